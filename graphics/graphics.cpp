// The graphics subsystem: its Parts land here as they are built.
namespace kv::graphics {
int placeholder() { return 0; }
}  // namespace kv::graphics
