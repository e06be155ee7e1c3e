// The device's side of the layer commands: LAYER_SET's GPU arguments, LAYER_IMAGE_OP's
// sprite paste and layer render, EMOTE_SET and the character loader.
#include <iterator>

#include "core/errors.h"
#include "graphics/commands/image_ops.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/gpu/character_bridge.h"
#include "graphics/gpu/device_internal.h"
#include "graphics/gpu/gpu.h"
#include "graphics/layer/layer_tree.h"
#include "script/commands.h"
#include "script/decode.h"

namespace kv::gpu {

void choose_capture_layer(layer::Layer* l, bool on);
int render_layer_into(NamedNode* source, NamedNode* dest);
int paste_into_tiles(layer::Layer& source, layer::Layer& dest);

namespace {

// The tile limits LAYER_SET uploads with.
constexpr int kLayerSetTileWidth = 512, kLayerSetTileHeight = 256;

int gpu_layer_set(NamedNode* node) {
    namespace pos = arg::LayerSet;
    if (!device_on()) return 0;
    layer::Layer* l = layer::layer_of(node);
    if (l == nullptr) {
        if (argument_given(pos::GpuSprite) && argument_int(pos::GpuSprite) == 1) showMessage("Error", "CG_TEX エラー.");
        return 0;
    }
    if (l->gpuKind != layer::GpuKind::Cpu) request_redraw();
    if (argument_given(pos::TextureLevel))
        l->gpuParams.levelSelector = static_cast<std::int32_t>(argument_int(pos::TextureLevel) - 1);
    if (argument_given(pos::GpuSprite) && argument_int(pos::GpuSprite) == 1) {
        if (l->gpuKind == layer::GpuKind::Cpu) {
            // The layer leaves the software composition: what it covered is drawn again.
            layer::mark_node_dirty(node);
            l->gpuKind = layer::GpuKind::Sprite;
        }
        upload_layer(*l, l->gpuParams.levelSelector, kLayerSetTileWidth, kLayerSetTileHeight);
    }
    if (argument_given(pos::CopyFrame)) {
        choose_capture_layer(l, argument_int(pos::CopyFrame) == 1);
        request_redraw();
    }
    if (argument_given(pos::Present) && argument_int(pos::Present) != 0) render_frame();
    return 0;
}

int op_sprite_paste(layer::ImageOp& op) {
    layer::Layer* s = layer::layer_of(op.source);
    layer::Layer* d = op.destCount > 0 ? layer::layer_of(op.dest[0]) : nullptr;
    if (!device_on() || s == nullptr || d == nullptr) return 0;
    request_redraw();
    return paste_into_tiles(*s, *d);
}

int op_layer_render(layer::ImageOp& op) {
    if (!device_on() || op.destCount == 0) return 0;
    return render_layer_into(op.source, op.dest[0]);
}

// The copy operations move a character's player along: the destination gets a tile of
// the window's size for it, the source becomes a GPU sprite of its own image (its old tile
// held the character's picture).
void move_player_on_copy(NamedNode* source, NamedNode* dest) {
    layer::Layer* s = layer::layer_of(source);
    layer::Layer* d = layer::layer_of(dest);
    if (!device_on() || s == nullptr || d == nullptr || !bridge::move_player(*s, *d)) return;
    upload_layer(*d, 0, device_width(), device_height());
    upload_layer(*s, s->gpuParams.levelSelector, kLayerSetTileWidth, kLayerSetTileHeight);
    layer::mark_node_dirty(source);
    layer::mark_node_dirty(dest);
    request_redraw();
}

}  // namespace

void add_emote_command() {
    static const CommandBinding kCommands[] = {{Slot::EmoteSet, bridge::cmd_emote_set}};
    add_command_bindings(kCommands, static_cast<int>(std::size(kCommands)));
}

void add_gpu_commands() {
    layer::set_gpu_layer_hook(gpu_layer_set);
    layer::set_gpu_operations(op_sprite_paste, op_layer_render);
    layer::set_character_loader(bridge::active() ? bridge::load_character : nullptr);
    layer::set_player_move(bridge::active() ? move_player_on_copy : nullptr);
}

}  // namespace kv::gpu
