// The text subsystem: its Parts land here as they are built.
namespace kv::text {
int placeholder() { return 0; }
}  // namespace kv::text
