// The audio subsystem: its Parts land here as they are built.
namespace kv::audio {
int placeholder() { return 0; }
}  // namespace kv::audio
