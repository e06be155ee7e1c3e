#pragma once
// The animated-character bridge: a plug-in library (libkvcharacter.so, docs/plugins.md)
// owns the character players; the bridge loads it, makes and releases players, gives each
// a layer, draws it into the layer's texture, feeds it time and forwards EMOTE_SET.
// Without the plug-in the bridge is inactive and a .psb file loads as a 2 x 2 picture.
#include <cstdint>
#include <string>

#include "core/node_tree.h"
#include "graphics/layer/layer.h"

namespace kv::gpu::bridge {

inline constexpr const char* kPluginName = "libkvcharacter.so";
inline constexpr int kPlayerSlots = 128;

// Looks for the plug-in in the title folder, then in the engine's folder. True when active.
bool start_bridge(const std::string& title_folder, const std::string& engine_folder);
bool active();
// The device is ready: a fresh manager. 0 success, 1 failure.
int attach_device(int width, int height);
// Every player and the manager go (device loss, shutdown).
void release_all();
// The layer loader's hook for a located .psb file.
int load_character(NamedNode* node, const std::string& found);
// Draws the layer's player into its texture (before the layer is drawn).
void render_character(layer::Layer& l);
// A layer with a player is going: the player goes with it.
void forget_player(layer::Layer* owner, std::uint32_t player);
// A copy operation hands the source layer's player to `dest`: a player `dest` had goes,
// `dest` becomes the character layer (and takes the source's slot), the source a GPU
// sprite without a player. False (nothing changed) when the source has no player.
bool move_player(layer::Layer& source, layer::Layer& dest);
// Frame pacing, with the engine's clock: pending time is fed, then every player gets the
// milliseconds since the previous frame.
void feed_frame(std::uint32_t now_ms);
// Whether any character is still changing (the frame step then redraws).
bool characters_changing();
// EMOTE_SET (slot 12).
int cmd_emote_set();

}  // namespace kv::gpu::bridge
