/*
 * Loads the character plug-in, checks its entry table and drives one player per layer.
 * start_bridge opens the library and requires every entry in kRequired. attach_device then makes a
 * manager at the device's size, and load_character makes players only once a manager exists. A
 * player is held both in its layer's tiles and in one of kPlayerSlots slots; feed_frame,
 * characters_changing and release_all walk those slots. feed_frame stores each slot's elapsed
 * milliseconds as pending time, which render_character or the next feed_frame hands to the player.
 * EMOTE_SET finds its layer by path and forwards each given argument to that layer's player.
 */
#include "graphics/gpu/character_bridge.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "archive/file_service.h"
#include "base/sjis.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "graphics/gpu/device_internal.h"
#include "graphics/gpu/kavrin_character.h"
#include "graphics/layer/layer_tree.h"
#include "platform/platform.h"
#include "script/command_names.h"
#include "script/decode.h"
#include "script/variables.h"

namespace kv::gpu::bridge {

namespace {

// The entries the engine calls; a plug-in missing any of them is not used.
constexpr int kRequired[] = {
    KV_CHARACTER_CREATE_MANAGER, KV_CHARACTER_RELEASE_MANAGER, KV_CHARACTER_MANAGER_START, KV_CHARACTER_LOAD,
    KV_CHARACTER_RELEASE,        KV_CHARACTER_SHOW,            KV_CHARACTER_COEF1,         KV_CHARACTER_COEF3,
    KV_CHARACTER_COEF2,          KV_CHARACTER_POSITION,        KV_CHARACTER_SCALE,         KV_CHARACTER_ANGLE,
    KV_CHARACTER_PARAMETER,      KV_CHARACTER_SWITCH_ON,       KV_CHARACTER_SWITCH_OFF,    KV_CHARACTER_MOTION_START,
    KV_CHARACTER_ANIMATING,      KV_CHARACTER_MOTION_STOP,     KV_CHARACTER_TRIGGER,       KV_CHARACTER_PROGRESS,
    KV_CHARACTER_MOVING,         KV_CHARACTER_DRAW,
};

// Every pointer stays null until resolve has confirmed that the table answers all of kRequired;
// start_bridge resets the whole set to {} when a plug-in is refused.
struct Entries {
    KvCharacterCreateManager createManager = nullptr;
    KvCharacterManagerCall releaseManager = nullptr;
    KvCharacterManagerStart managerStart = nullptr;
    KvCharacterLoad load = nullptr;
    KvCharacterPlayerCall release = nullptr, show = nullptr, switchOff = nullptr, trigger = nullptr, draw = nullptr;
    KvCharacterPlayerFloat coef1 = nullptr, coef2 = nullptr, coef3 = nullptr, progress = nullptr;
    KvCharacterPosition position = nullptr;
    KvCharacterFloatTwoWords scale = nullptr, angle = nullptr;
    KvCharacterParameter parameter = nullptr;
    KvCharacterSwitchOn switchOn = nullptr;
    KvCharacterMotionStart motionStart = nullptr;
    KvCharacterMotionStop motionStop = nullptr;
    KvCharacterAnimating animating = nullptr;
    KvCharacterMoving moving = nullptr;
};

// The bridge's shared state. slots[i] is the layer whose player owns slot i, or nullptr when the
// slot is free. advance[i] is that slot's pending time in milliseconds. device carries the size
// and the transform that set_transform rewrites before each draw.
struct CharacterBridge {
    ~CharacterBridge() { platform::close_library(library); }
    bool active = false;
    void* library = nullptr;
    Entries entries;
    // 0 means no manager: load_character then leaves the layer as its blank 2 x 2 picture.
    std::uint32_t manager = 0;
    std::array<layer::Layer*, kPlayerSlots> slots{};
    std::array<float, kPlayerSlots> advance{};
    KvCharacterDevice device{};
    // A framebuffer that is not complete is traced once per engine, not once per frame.
    bool targetFailureTraced = false;
    // Before the first frame there is no previous clock value, so the first elapsed time is taken
    // as 16 ms.
    bool clockStarted = false;
    std::uint32_t lastFrame = 0;  // the clock at the previous frame
};

// One record per engine state; its destructor closes the plug-in library.
CharacterBridge& bridge() {
    static EngineRecord<CharacterBridge> r;
    return *r;
}

// The target function type comes from the field passed as `out`, so each take line must name the
// entry that matches its field's type.
template <class Fn>
void take(KvCharacterEntryTable table, int number, Fn& out) {
    out = reinterpret_cast<Fn>(const_cast<void*>(table(number)));
}

// Every required number is checked before any entry is taken, so a refused plug-in leaves `e`
// untouched. An entry added to Entries needs a place both in kRequired and in the take list.
bool resolve(KvCharacterEntryTable table, Entries& e) {
    for (int number : kRequired) {
        if (table(number) == nullptr) {
            trace("character bridge", "the plug-in has no entry %d; the bridge stays inactive", number);
            return false;
        }
    }
    take(table, KV_CHARACTER_CREATE_MANAGER, e.createManager);
    take(table, KV_CHARACTER_RELEASE_MANAGER, e.releaseManager);
    take(table, KV_CHARACTER_MANAGER_START, e.managerStart);
    take(table, KV_CHARACTER_LOAD, e.load);
    take(table, KV_CHARACTER_RELEASE, e.release);
    take(table, KV_CHARACTER_SHOW, e.show);
    take(table, KV_CHARACTER_SWITCH_OFF, e.switchOff);
    take(table, KV_CHARACTER_TRIGGER, e.trigger);
    take(table, KV_CHARACTER_DRAW, e.draw);
    take(table, KV_CHARACTER_COEF1, e.coef1);
    take(table, KV_CHARACTER_COEF2, e.coef2);
    take(table, KV_CHARACTER_COEF3, e.coef3);
    take(table, KV_CHARACTER_PROGRESS, e.progress);
    take(table, KV_CHARACTER_POSITION, e.position);
    take(table, KV_CHARACTER_SCALE, e.scale);
    take(table, KV_CHARACTER_ANGLE, e.angle);
    take(table, KV_CHARACTER_PARAMETER, e.parameter);
    take(table, KV_CHARACTER_SWITCH_ON, e.switchOn);
    take(table, KV_CHARACTER_MOTION_START, e.motionStart);
    take(table, KV_CHARACTER_MOTION_STOP, e.motionStop);
    take(table, KV_CHARACTER_ANIMATING, e.animating);
    take(table, KV_CHARACTER_MOVING, e.moving);
    return true;
}

// A linear search over all slots. slot_of(nullptr) gives the first free slot, which is how
// load_character finds room for a new player; the result is -1 when none matches.
int slot_of(const layer::Layer* l) {
    const CharacterBridge& b = bridge();
    for (int i = 0; i < kPlayerSlots; ++i)
        if (b.slots[static_cast<std::size_t>(i)] == l) return i;
    return -1;
}

// 0 when the layer has no tiles or its tiles hold no player.
std::uint32_t player_of(layer::Layer& l) {
    LayerTiles* t = existing_tiles(l);
    return t != nullptr ? t->player : 0;
}

// The player of `l` goes; the layer becomes an ordinary layer again.
void release_player(layer::Layer& l) {
    LayerTiles* t = existing_tiles(l);
    if (t == nullptr || t->player == 0) return;
    const std::uint32_t player = t->player;
    t->player = 0;
    forget_player(&l, player);
    l.gpuKind = layer::GpuKind::Cpu;
}

// The transform a character is drawn with: the world (a turn about z by `angle` degrees),
// a look-at view whose first element is negated, and the projection, in this order.
void set_transform(KvCharacterDevice& d, double w, double h, double ox, double oy, double angle) {
    // With no height, the projection's x scale h / w would be 0 and the eye would sit at z 0; both
    // sizes become 1 instead.
    if (h == 0) w = h = 1;
    // Degrees to radians, negated: an angle of 90 gives a = -pi/2.
    const double a = -2 * 3.14159265358979323846 * angle / 360;
    const double world[4][4] = {{std::cos(a), std::sin(a), 0, 0}, {-std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0},
                                {0, 0, 0, 1}};
    // The eye sits half a unit off, shifted by the offset, at half the height. For a 1280 x 720
    // device with ox = oy = 0 it is at (-0.5, 0.5, 360).
    const double ex = -0.5 - ox, ey = 0.5 - oy, ez = h / 2;
    // Left-handed look-at along -z with up (0, -1, 0): the axes are x, -y, -z.
    const double view[4][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {-ex, ey, ez, 1}};
    // x is scaled by the aspect h / w (0.5625 for 1280 x 720), and the third column puts z into w,
    // so the divide is by depth.
    const double projection[4][4] = {{h / w, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}};
    double wv[4][4] = {}, m[4][4] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) wv[i][j] += world[i][k] * view[k][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) m[i][j] += wv[i][k] * projection[k][j];
    // Row vectors times m is column-major m for column vectors. The device's rows count
    // downwards from clip-space -1, so y turns over.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) d.transform[i * 4 + j] = static_cast<float>(j == 1 ? -m[i][j] : m[i][j]);
}

// Shift-JIS to UTF-8 for the motion names.
std::string utf8_of(std::string_view sjis_text) { return sjis::to_utf8(sjis_text); }

}  // namespace

// Only the first folder whose library opens is examined. A library that opens but lacks the entry
// table, or any required entry, ends the search with false, and the engine folder is not tried.
bool start_bridge(const std::string& title_folder, const std::string& engine_folder) {
    CharacterBridge& b = bridge();
    // An active bridge is not opened twice.
    if (b.active) return true;
    for (const std::string& folder : {title_folder, engine_folder}) {
        if (folder.empty()) continue;
        std::string path = folder;
        // path is not empty here, because empty folders are skipped above.
        if (path.back() != '/') path += '/';
        path += kPluginName;
        std::string why;
        void* library = platform::open_library(path, why);
        if (library == nullptr) continue;
        auto table = reinterpret_cast<KvCharacterEntryTable>(platform::library_entry(library, "kavrin_character_entry"));
        if (table == nullptr || !resolve(table, b.entries)) {
            if (table == nullptr) trace("character bridge", "%s has no kavrin_character_entry", path.c_str());
            b.entries = {};
            platform::close_library(library);
            return false;
        }
        b.library = library;
        b.active = true;
        return true;
    }
    return false;
}

bool active() { return bridge().active; }

// Callers in device.cpp call this only when the bridge is active, because the entries are null
// otherwise. Players of an earlier manager go first through release_all. The device record is
// rebuilt from scratch with the version, size and a unit transform.
int attach_device(int width, int height) {
    release_all();
    CharacterBridge& b = bridge();
    b.device = {};
    b.device.version = KV_CHARACTER_VERSION;
    b.device.width = static_cast<std::uint32_t>(width);
    b.device.height = static_cast<std::uint32_t>(height);
    set_transform(b.device, 1, 1, 0, 0, 0);
    b.manager = b.entries.createManager(&b.device);
    if (b.manager == 0) return 1;
    b.entries.managerStart(b.manager, 0);
    return 0;
}

// Each slotted layer loses its player and the slot is freed; the manager goes after all its
// players.
void release_all() {
    CharacterBridge& b = bridge();
    if (!b.active) return;
    for (layer::Layer*& l : b.slots) {
        if (l != nullptr) release_player(*l);
        l = nullptr;
    }
    if (b.manager != 0) b.entries.releaseManager(b.manager);
    b.manager = 0;
}

// Called by release_player and by a layer's tiles as they are destroyed. Every slot naming the
// owner is freed, but the plug-in is asked to release the player only while the bridge is active.
void forget_player(layer::Layer* owner, std::uint32_t player) {
    CharacterBridge& b = bridge();
    for (layer::Layer*& l : b.slots)
        if (l == owner) l = nullptr;
    if (b.active && player != 0) b.entries.release(player);
}

// The destination's own player is released before the hand-over. The slot is retargeted to the
// destination, so feed_frame keeps advancing the moved player.
bool move_player(layer::Layer& source, layer::Layer& dest) {
    CharacterBridge& b = bridge();
    LayerTiles* from = existing_tiles(source);
    if (!b.active || &source == &dest || source.gpuKind != layer::GpuKind::Character || from == nullptr ||
        from->player == 0)
        return false;
    release_player(dest);
    const std::uint32_t player = from->player;
    from->player = 0;
    tiles_of(dest).player = player;
    dest.gpuKind = layer::GpuKind::Character;
    for (layer::Layer*& l : b.slots)
        if (l == &source) l = &dest;
    source.gpuKind = layer::GpuKind::Sprite;
    return true;
}

// Returns 0 with a plain layer when the image is set but there is no active bridge, manager or
// layer record. Returns 1 when the file cannot be found or read, and -1 after a failure has been
// reported.
int load_character(NamedNode* node, const std::string& found) {
    CharacterBridge& b = bridge();
    const std::uint8_t blank[16] = {};
    // 16 zero bytes make a transparent 2 x 2 picture of four BGRA pixels, so the layer has pixels
    // before any player exists.
    if (!layer::set_layer_image(node, blank, 2, 2, true)) return -1;
    layer::Layer* l = layer::layer_of(node);
    if (!b.active || b.manager == 0 || l == nullptr) return 0;
    l->gpuKind = layer::GpuKind::Character;
    FileLocation loc;
    std::string located;
    if (resolve_media_name(loc, found, kMediaImage, located) != 0 || load_file(loc, located) != kLoadOk) return 1;
    release_player(*l);
    // release_player has just set the layer back to Cpu, so the kind is set again before the
    // player is made.
    l->gpuKind = layer::GpuKind::Character;
    std::uint32_t player = 0;
    bool ok = false;
    b.entries.load(b.manager, loc.data.data(), static_cast<std::uint32_t>(loc.data.size()), &player);
    loc.data = {};  // the plug-in copied what it keeps
    // Either failure, a player not made or no free slot, shows its own message and then the
    // general load failure.
    if (player == 0) {
        showMessage("", sj("EmotePlayer読み込みに失敗しました."));
    } else {
        tiles_of(*l).player = player;
        const int slot = slot_of(nullptr);
        if (slot < 0) {
            showMessage("", sj("EmotePlayer最大読込数をオーバーしました."));
        } else {
            b.slots[static_cast<std::size_t>(slot)] = l;
            b.advance[static_cast<std::size_t>(slot)] = 0;
            // Each of the three coefficients starts at 0.5.
            b.entries.coef1(player, 0.5f);
            b.entries.coef2(player, 0.5f);
            b.entries.coef3(player, 0.5f);
            ok = true;
        }
    }
    if (!ok) {
        showMessagef("", "%s", (sj("E-mote 読込に失敗しました. = ") + found).c_str());
        return -1;
    }
    // The scale stays 0 until the first render_character sets it from the layer's scaleX.
    b.entries.scale(player, 0.0f, 0, 0);
    b.entries.show(player);
    // The character draws into one tile of the window's size.
    return upload_layer(*l, 0, device_width(), device_height()) == 0 ? 0 : -1;
}

// Draws only when the bridge is active and the layer has a player and at least one texture. The
// framebuffer is made on first use around the layer's one tile and is kept in the tiles, whose
// release_textures deletes it.
void render_character(layer::Layer& l) {
    CharacterBridge& b = bridge();
    const std::uint32_t player = player_of(l);
    LayerTiles* t = existing_tiles(l);
    if (!b.active || player == 0 || t == nullptr || t->textures.empty()) return;
    if (t->framebuffer == 0) {
        glGenFramebuffers(1, &t->framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->textures[0], 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE && !b.targetFailureTraced) {
        b.targetFailureTraced = true;
        trace("character bridge", "SetRenderTarget Error.");
    }
    const int w = device_width(), h = device_height();
    glViewport(0, 0, w, h);
    // Mid grey with zero alpha is the background the plug-in draws over.
    glClearColor(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // placeX and placeY are hundredths of a unit, halved: placeX 2000 gives px 10, passed negated
    // as x -10.
    const float px = static_cast<float>(l.placeX) / 100.0f * 0.5f;
    const float py = static_cast<float>(l.placeY) / 100.0f * 0.5f;
    b.entries.position(player, -px, py, 0.0f, 0);
    // scaleX 10000 is a scale of 1; rotationX is in hundredths of a degree, so 9000 gives an angle
    // of -pi/2.
    b.entries.scale(player, static_cast<float>(l.scaleX) / 10000.0f, 0, 0);
    b.entries.angle(player, -l.rotationX * 3.1415927f / 180.0f / 100.0f, 0, 0);
    set_transform(b.device, w, h, static_cast<double>(l.xFine) / 100.0 - static_cast<double>(px) - w * 0.5,
                  static_cast<double>(l.yFine) / 100.0 - static_cast<double>(py) - h * 0.5, 0);
    const int slot = slot_of(&l);
    // Pending time that feed_frame has not yet given is given before the draw, so the picture
    // matches the clock; the slot is then emptied.
    if (slot >= 0 && b.advance[static_cast<std::size_t>(slot)] != 0) {
        b.entries.progress(player, b.advance[static_cast<std::size_t>(slot)] * 0.06f);
        b.advance[static_cast<std::size_t>(slot)] = 0;
    }
    b.entries.draw(player);
    // Restores the device's frame target and viewport, because draw_set draws the layer's tiles
    // into it right after this.
    glBindFramebuffer(GL_FRAMEBUFFER, render_framebuffer());
    glViewport(0, 0, w, h);
}

// Unsigned subtraction keeps the elapsed time right when the clock wraps.
void feed_frame(std::uint32_t now_ms) {
    CharacterBridge& b = bridge();
    if (!b.active) return;
    const std::uint32_t elapsed_ms = b.clockStarted ? now_ms - b.lastFrame : 16;
    b.clockStarted = true;
    b.lastFrame = now_ms;
    for (int i = 0; i < kPlayerSlots; ++i) {
        layer::Layer* l = b.slots[static_cast<std::size_t>(i)];
        float& pending = b.advance[static_cast<std::size_t>(i)];
        const std::uint32_t player = l != nullptr ? player_of(*l) : 0;
        if (player == 0) continue;
        // Pending milliseconds times 0.06 are given to the player, so 16 ms become 0.96.
        if (pending != 0) b.entries.progress(player, pending * 0.06f);
        // The new pending time replaces the old rather than adding to it; a gap over 10000 ms
        // counts as 16 ms.
        pending = static_cast<float>(elapsed_ms > 10000 ? 16 : elapsed_ms);
    }
}

bool characters_changing() {
    CharacterBridge& b = bridge();
    if (!b.active) return false;
    for (layer::Layer* l : b.slots) {
        const std::uint32_t player = l != nullptr ? player_of(*l) : 0;
        if (player == 0) continue;
        // Only the low byte of each answer counts, and 1 means changing; the empty name asks about
        // the player as a whole.
        if ((b.entries.moving(player) & 0xFF) == 1 || (b.entries.animating(player, "") & 0xFF) == 1) return true;
    }
    return false;
}

// "bg" with Number 5 names "bg.5". Nothing is done, with 0 returned, when no layer is found, the
// bridge is inactive or the layer has no player.
int cmd_emote_set() {
    namespace pos = arg::EmoteSet;
    if (decode_arguments(Slot::EmoteSet) != 0) return -1;
    std::string path(argument_text(pos::Layer), argument_text_length(pos::Layer));
    if (argument_given(pos::Number)) {
        path += '.';
        path += std::to_string(argument_int(pos::Number));
    }
    layer::Layer* l = layer::layer_of(layer::find_layer(path));
    CharacterBridge& b = bridge();
    const std::uint32_t player = l != nullptr && b.active ? player_of(*l) : 0;
    if (player == 0) return 0;
    const Entries& e = b.entries;
    // A motion needs both its name and Start: 1 starts the motion, and any other value stops it.
    if (argument_given(pos::Motion) && argument_given(pos::Start)) {
        const std::string name = utf8_of({argument_text(pos::Motion), argument_text_length(pos::Motion)});
        if (argument_int(pos::Start) == 1) e.motionStart(player, name.c_str(), 1);
        else e.motionStop(player, name.c_str());
    }
    if (argument_given(pos::Trigger) && argument_int(pos::Trigger) == 1) e.trigger(player);
    // Coefficients are ten-thousandths: 5000 gives 0.5.
    auto coefficient = [](int position) { return static_cast<float>(argument_int(position)) / 10000.0f; };
    if (argument_given(pos::Coef1)) e.coef1(player, coefficient(pos::Coef1));
    if (argument_given(pos::Coef2)) e.coef2(player, coefficient(pos::Coef2));
    if (argument_given(pos::Coef3)) e.coef3(player, coefficient(pos::Coef3));
    if (argument_given(pos::Switch)) {
        if (argument_int(pos::Switch) != 0) {
            // Switch values that are not given default to 0 for the first and 1 for the others.
            auto value = [](int position, float fallback) {
                return argument_given(position) ? static_cast<float>(argument_int(position)) : fallback;
            };
            e.switchOn(player, value(pos::Switch1, 0), value(pos::Switch2, 1), value(pos::Switch3, 1),
                       value(pos::Switch4, 1), value(pos::Switch5, 1));
        } else {
            e.switchOff(player);
        }
    }
    if (argument_given(pos::Names) && argument_given(pos::Values)) {
        const std::uint32_t names = argument_target(pos::Names).id, values = argument_target(pos::Values).id;
        const VariableRecord* nr = find_variable(names);
        const VariableRecord* vr = find_variable(values);
        // Names must be a text variable and Values a real variable; otherwise the parameters are
        // skipped without a report.
        if (nr == nullptr || vr == nullptr || nr->type != kTypeText || vr->type != kTypeReal) return 0;
        std::int64_t n = argument_given(pos::Count) ? argument_int(pos::Count) : 0;
        // The count is clamped to the given Count (0 when absent), each variable's element count
        // and 255. For example, Count 10 with 4 names gives 4.
        n = std::min({n, nr->elementCount, vr->elementCount, std::int64_t{255}});
        const float time = static_cast<float>(argument_given(pos::Time) ? argument_int(pos::Time) : 0) * 0.06f;
        for (std::int64_t i = 0; i < n; ++i) {
            const char* name = text_element(names, i);
            // The first missing or empty name ends the list.
            if (name == nullptr || name[0] == '\0') break;
            e.parameter(player, name, static_cast<float>(vr->reals[static_cast<std::size_t>(i)]), time, 0);
        }
    }
    return 0;
}

}  // namespace kv::gpu::bridge
