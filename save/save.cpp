// The save subsystem: its Parts land here as they are built.
namespace kv::save {
int placeholder() { return 0; }
}  // namespace kv::save
