#pragma once
// The sound engine: the sound tree (its folder "S0"), the request ring the sound
// commands post into, and the sound thread that executes the requests, runs the volume
// ramps, follows the play positions and refills the outputs. The shell calls these in
// its start-up and shutdown order.
#include <cstdint>
#include <string>

#include "audio/sound_object.h"

namespace kv::audio {

// --audio-out FILE: the output is also written to FILE (before start-up).
void set_capture_path(const std::string& path);

// The sound tree with the folder "S0". False when it cannot be made.
bool create_sound_tree();
// Opens the output for sound modes 1 and 2. False only when mode 2 cannot have sound
// (the start fails); mode 1 without a device runs silent.
bool start_sound_output();
// Prepares the ring and starts the sound thread; then the keep-alive sound.
bool start_sound_thread();
// Asks the sound thread to end and waits until it has (shutdown).
void stop_sound_thread();
// True from create_sound_tree to release_sound_output.
bool sound_tree_exists();
// Closes the output and frees the tree (shutdown, after the thread).
void release_sound_output();

// The sound commands (SOUND_SET, SOUND_DELETE, SOUND_QUERY).
void add_sound_commands();

// ---- used by the commands ----------------------------------------------------------------
// Posts a request under the engine lock (the caller holds it). The sequence number of the
// request, or -1 after reporting a ring overrun (110200).
std::int64_t post_request(NamedNode* target, Opcode op, std::int32_t param, std::string text = {},
                          std::shared_ptr<const std::vector<std::uint8_t>> image = {});
// Waits (without the lock) until the request has been executed or the thread has ended.
void wait_for_request(std::int64_t sequence);
// Waits until the sound is Idle or the thread has ended.
void wait_until_idle(NamedNode* node);
// Frees a node of the sound tree; requests still aimed at it are dropped. Lock held.
void free_sound_node(NamedNode* node);
// A fresh node's record.
SoundObject* attach_sound(NamedNode* node);
// True while the sound thread runs (it has not ended after an error or at shutdown).
bool sound_thread_running();

// ---- tests ---------------------------------------------------------------------------------
// Runs one pass of the sound thread on the calling thread (the thread must not run).
int run_sound_pass_for_test();

}  // namespace kv::audio
