namespace kv::script {
int placeholder() { return 0; }
}  // namespace kv::script
