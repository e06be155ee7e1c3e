/*
 * Implements the script commands that write, load and discard save data, kept in blocks numbered
 * by DNO. A block holds one variable or element, a group of variables of one class and type, a
 * layer's pixels, or the pack of all memory saves. A write builds a block into g_state.pending.
 * When a memory number or file is given, every pending block goes into that memory save image or
 * into the file, merged with what the file holds, and the pending set is emptied. With neither,
 * the blocks wait for a later command. A load reads the whole file or memory image and finds the
 * block by DNO. It decompresses, decodes and checks the data before any variable or layer is
 * changed. Failures are reported, and the command returns -1.
 */
#include "save/save_data.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/file_io.h"
#include "base/sjis.h"
#include "base/text.h"
#include "archive/file_service.h"
#include "core/engine_state.h"
#include "graphics/commands/layer_commands.h"
#include "graphics/layer/layer_tree.h"
#include "platform/platform.h"
#include "script/command_names.h"
#include "script/commands.h"
#include "script/decode.h"
#include "script/script_set.h"
#include "script/variables.h"

namespace kv::save {

namespace fs = std::filesystem;

namespace {

// Holds the pending blocks by DNO and the memory save images for the whole process;
// reset_save_state empties both.
SaveState g_state;

constexpr std::string_view kCaption = "Error";

void box(std::string_view utf8) { showMessage(kCaption, sj(utf8)); }

// ---- what a command names ----------------------------------------------------------

// Where a load reads from, for messages: the save file's name, or the memory save.
struct Source {
    std::string name;       // Shift-JIS, for error messages
    std::string path;       // native path of a file; empty for a memory save
    bool memory = false;
    int memoryNumber = 0;
};

// Numbers 0 to kMemorySaves - 1 name a memory save. kPackMemoryNumber is accepted only where
// pack_allowed is true, which is the write command.
bool memory_number_ok(std::int64_t n, bool pack_allowed) {
    if ((n >= 0 && n < kMemorySaves) || (pack_allowed && n == kPackMemoryNumber)) return true;
    reportScriptErrorf(kErrMemoryNumber, 1, {static_cast<long long>(n)});
    return false;
}

// The Shift-JIS name is converted to UTF-8 and put under the save folder.
std::string file_path(const std::string& name) { return file_sources().saveFolder + sjis::to_utf8(name); }

NamedNode* named_layer(int name_pos, int number_pos, std::string& path) {
    path = layer::numbered_path(argument_text(name_pos), argument_given(number_pos), argument_int(number_pos));
    NamedNode* node = layer::find_layer(path);
    // A path that exists but has no layer is reported the same as a missing one.
    if (node == nullptr || layer::layer_of(node) == nullptr) {
        reportScriptErrorf(kErrLayerMissing, 1, {path});
        return nullptr;
    }
    return node;
}

// Names the target variable's type in the type-mismatch message.
const char* type_name(std::uint8_t type) {
    switch (type) {
        case kTypeInteger: return "整数型";
        case kTypeReal: return "実数型";
        case kTypeText: return "文字列型";
        default: return "未定義";
    }
}

// ---- building blocks -----------------------------------------------------------------

// The uncompressed data of a whole variable or of one element.
bool variable_data(std::uint32_t id, bool whole, std::int64_t element, std::vector<std::uint8_t>& out) {
    const VariableRecord* r = find_variable(id);
    // The element index is checked only for a single-element read; a whole variable needs just one
    // element or more.
    if (r == nullptr || r->type == kTypeNone || r->elementCount <= 0 ||
        (!whole && (element < 0 || element >= r->elementCount))) {
        reportScriptError(kErrorNoSuchVariable, 1);
        return false;
    }
    VariableWriter w;
    const std::int64_t first = whole ? 0 : element;
    const std::int64_t end = whole ? r->elementCount : element + 1;
    // A single element is written with no dimensions, and check_variable relies on that to tell it
    // from a whole variable.
    w.begin(r->type, r->dimensions, whole ? r->dimensionCount : 0);
    for (std::int64_t e = first; e < end; ++e) {
        if (r->type == kTypeInteger) w.integer(r->integers[static_cast<std::size_t>(e)]);
        else if (r->type == kTypeReal) w.real(r->reals[static_cast<std::size_t>(e)]);
        else w.text(text_element(id, e));
    }
    // finish fails when the data outgrows the writer's limit, and that is reported as too large.
    if (!w.finish()) {
        reportScriptError(kErrTooLarge, 1);
        return false;
    }
    out = std::move(w.bytes);
    return true;
}

// Reports a failed build: the compressor out of memory or no buffer for the block.
bool built(int rc) {
    if (rc == 0) return true;
    // Code -4 picks the first message; every other nonzero code picks the second.
    box(rc == -4 ? "圧縮エラー." : "メモリ不足です.");
    return false;
}

// The class and type of a group: the last given selector of each list wins.
bool group_selection(int& var_class, int& var_type) {
    namespace pos = arg::SaveWrite;
    // Classes are 1 to 4 and types 1 to 3 by position, with 0 meaning none. The positions form
    // three lists of four, so IntClass1 + 4*t + c means type t+1, class c+1. Example: only the
    // second selector of the second list given: class 2, type 2. The result is false when no class
    // was given.
    var_class = 0;
    var_type = 0;
    for (int c = 0; c < 4; ++c) {
        for (int first : {pos::IntClass1, pos::RealClass1, pos::TextClass1}) {
            if (argument_given(first + c)) var_class = c + 1;
        }
    }
    for (int t = 0; t < 3; ++t) {
        for (int c = 0; c < 4; ++c) {
            if (argument_given(pos::IntClass1 + 4 * t + c)) var_type = t + 1;
        }
    }
    return var_class != 0;
}

bool build_group(int var_class, int var_type, std::vector<std::uint8_t>& out) {
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> entries;
    // Ordinary variables only: system values are the engine's, not the title's.
    for (std::uint32_t id = kFirstOrdinaryVariable; id < variable_store_size() && id <= 0xFFFF; ++id) {
        const VariableRecord* r = find_variable(id);
        if (r->varClass != var_class || r->type != var_type || r->elementCount <= 0) continue;
        std::vector<std::uint8_t> data;
        // A variable that cannot be encoded fails the whole group, and no block is stored.
        if (!variable_data(id, true, 0, data)) return false;
        entries.emplace_back(static_cast<std::uint16_t>(id), std::move(data));
    }
    return built(build_group_block(entries, out));
}

std::vector<PendingRef> pending_blocks(std::uint32_t last) {
    std::vector<PendingRef> refs;
    // Only filled slots up to last are collected, in rising DNO order. A memory save passes
    // kLastMemorySaveDno; a file passes kLastDno.
    for (std::uint32_t d = kFirstDno; d <= last; ++d) {
        if (!g_state.pending[d].empty()) refs.push_back({d, g_state.pending[d]});
    }
    return refs;
}

void discard_pending() {
    // Swapping with an empty vector frees each buffer's memory, which clear would keep.
    for (auto& p : g_state.pending) std::vector<std::uint8_t>().swap(p);
}

bool read_whole(const std::string& path, std::vector<std::uint8_t>& out, int& error) {
    error = 0;
    // A folder opens as a stream too, and its "size" is the file system's end marker: it would
    // pass for a file too large for memory.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = EISDIR;
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        // Uses errno from the failed open when it is set, and EIO otherwise.
        error = errno != 0 ? errno : EIO;
        return false;
    }
    const std::uint64_t size = file_size(f);
    // A size past size_t, or a resize that fails, reports ENOMEM; cmd_save_load shows its own
    // message for that case.
    if (size > SIZE_MAX || !checked_resize(out, static_cast<std::size_t>(size))) {
        error = ENOMEM;
        return false;
    }
    if (!read_at(f, 0, out.data(), out.size())) {
        error = EIO;
        return false;
    }
    return true;
}

// 102140 with the name, the system error number and its text: the compiled script set's
// text for the C-library error numbers it has (0-36), the system's otherwise.
void report_create_failed(const std::string& name, int error) {
    const auto& texts = script_set().libraryErrorTexts;
    // Example: error 2 uses texts[2] when the script set has a non-empty text there; error 40
    // falls back to strerror.
    const std::string text = error >= 0 && static_cast<std::size_t>(error) < texts.size() && !texts[static_cast<std::size_t>(error)].empty()
                                 ? texts[static_cast<std::size_t>(error)]
                                 : sj(std::strerror(error));
    reportScriptErrorf(kErrCreateFailed, 1, {name, error, text});
}

// ---- restoring -------------------------------------------------------------------------

// The checks before a variable is touched, in the order the engine makes them.
bool check_variable(const VariableImage& img, Fault fault, std::uint32_t id, bool whole, const Source& src) {
    const VariableRecord* r = find_variable(id);
    if (r == nullptr || r->type == kTypeNone) {
        reportScriptError(kErrorNoSuchVariable, 1);
        return false;
    }
    if (id < kFirstOrdinaryVariable) {
        reportScriptError(kErrSystemValue, 1);  // system values are not restored
        return false;
    }
    if (fault == Fault::BadType) {
        reportScriptError(kErrBadData, 1);
        return false;
    }
    // A DataLayout fault skips the type comparison and is then reported as damage by the switch's
    // default case.
    if (img.type != r->type && fault != Fault::DataLayout) {
        reportScriptErrorf(kErrTypeMismatch, 1, {sj(type_name(r->type))});
        return false;
    }
    switch (fault) {
        case Fault::None: break;
        case Fault::BadDimensions: reportScriptError(kErrBadData, 1); return false;
        case Fault::TooLarge: reportScriptError(kErrTooLarge, 1); return false;
        default: reportScriptErrorf(kErrDamaged, 1, {src.name, fault_text(fault)}); return false;
    }
    if (whole) {
        if (img.dimensionCount != r->dimensionCount) {
            reportScriptError(kErrDimensionCount, 1);
            return false;
        }
        for (std::uint32_t i = 0; i < img.dimensionCount; ++i) {
            if (img.dimensions[i] != r->dimensions[i]) {
                reportScriptError(kErrDimensionSize, 1);
                return false;
            }
        }
        // Equal dimensions give equal counts; the element count is checked anyway.
        if (img.elementCount != static_cast<std::uint64_t>(r->elementCount)) {
            reportScriptError(kErrDimensionSize, 1);
            return false;
        }
    } else if (img.dimensionCount != 0) {
        reportScriptError(kErrDimensionCount, 1);
        return false;
    }
    // An image flagged longText stops the load with a warning box naming src.path, which is empty
    // for a memory save.
    if (img.longText) {
        box(std::string("※不正セーブファイルの可能性※\r\n\r\n[") + src.path +
            "]\r\n\r\nこのままこのセーブファイルを読み込むと、予期せぬ動作をおこなう恐れがあります。\r\n"
            "読み込みを強制的に中断します。");
        return false;
    }
    return true;
}

bool apply_variable(const VariableImage& img, std::uint32_t id, bool whole, std::int64_t element) {
    VariableRecord* r = variable_record(id);
    const std::int64_t first = whole ? 0 : element;
    // Runs only after check_variable has passed for this image, so a whole image fits the target.
    // An element index outside the variable is skipped and counts as success.
    if (first < 0 || first >= r->elementCount) return true;  // an element outside the variable: not stored
    for (std::uint64_t i = 0; i < img.elementCount; ++i) {
        const auto e = static_cast<std::size_t>(first) + i;
        if (r->type == kTypeInteger) r->integers[e] = img.integer(i);
        else if (r->type == kTypeReal) r->reals[e] = img.real(i);
        else {
            std::string_view t = img.text(i);
            // A failed text store stops here, with earlier elements already written.
            if (!store_text_bytes(id, static_cast<std::int64_t>(e), t.data(), static_cast<std::uint32_t>(t.size()))) {
                return false;
            }
        }
    }
    return true;
}

// The largest uncompressed variable data: type, count, eight sizes, data size, data.
constexpr std::uint64_t kMaxVariableBytes = 4 * 11 + std::uint64_t{kMaxVariableDataSize};

// Always returns false, so callers can return its result. The message for a memory save adds the
// DNO and the block's two sizes.
bool memory_short(const Source& src, std::uint32_t dno, const BlockView& b) {
    if (src.memory) {
        box(strprintf("[Load]メモリ不足エラーです。VAL_ID=%u :%u, %u", dno, b.payloadSize, b.uncompressedSize));
    } else {
        box("[Load]メモリ不足エラーです。");
    }
    return false;
}

// Decompresses one stored variable, reporting what goes wrong.
bool inflate_variable(Bytes compressed, std::uint32_t size, const Source& src, std::uint32_t dno, const BlockView& b,
                      std::vector<std::uint8_t>& out) {
    // The declared size is checked before decompressing, so a block claiming more than
    // kMaxVariableBytes is refused without allocating.
    if (size > kMaxVariableBytes) {
        reportScriptError(kErrTooLarge, 1);
        return false;
    }
    // kFastVariableData chooses the decompressor for all variable data, and the error prefix names
    // the same one.
    Fault f = kFastVariableData ? inflate_fast(compressed, size, out) : inflate_zlib(compressed, size, out);
    if (f == Fault::TooLarge) return memory_short(src, dno, b);
    if (f != Fault::None) {
        std::string what = std::string(kFastVariableData ? "Snp Uncompress Error. " : "Uncompress Error. ");
        reportScriptErrorf(kErrDamaged, 1, {src.name, what + std::string(fault_text(f))});
        return false;
    }
    return true;
}

bool restore_layer(const BlockView& b, const Source& src, std::uint32_t dno, NamedNode* node, const std::string& path) {
    // The limit is the header, 8 bytes and 8192 * 4 * 65536 = 2^31 bytes; a block claiming more is
    // reported as a damaged layer.
    if (b.uncompressedSize > kLayerHeaderSize + 8 + std::uint64_t{8192} * 4 * 65536) {
        reportScriptError(kErrLayerDamaged, 1);
        return false;
    }
    std::vector<std::uint8_t> raw;
    Fault f = block_data(b, raw);
    if (f == Fault::TooLarge) return memory_short(src, dno, b);
    if (f != Fault::None) {
        std::string what = std::string(kFastLayerData ? "Snp Uncompress Error. " : "Uncompress Error. ");
        reportScriptErrorf(kErrDamaged, 1, {src.name, what + std::string(fault_text(f))});
        return false;
    }
    LayerImage img;
    if (decode_layer(raw, img) != Fault::None) {
        reportScriptError(kErrLayerDamaged, 1);
        return false;
    }
    // The size check runs before the old layer is deleted, so a refused picture leaves the layer
    // in place.
    if (!layer::check_layer_width(img.width, img.height)) return false;
    // A new plain layer of the same path with default properties takes the old one's place.
    layer::delete_layer(node);
    NamedNode* fresh = layer::create_layer(path, 1);
    if (fresh == nullptr) return false;
    return layer::set_layer_image(fresh, img.pixels.data(), img.width, img.height, false);
}

bool restore_pack(const BlockView& b, const Source& src) {
    std::vector<PackEntry> entries;
    // The pack entries are read first; a fault there is reported as damage naming the source.
    if (Fault f = pack_entries(b, entries); f != Fault::None) {
        reportScriptErrorf(kErrDamaged, 1, {src.name, fault_text(f)});
        return false;
    }
    // Every save is decompressed before any is replaced: a damaged pack changes nothing.
    std::vector<std::vector<std::uint8_t>> images(kMemorySaves);
    for (int i = 0; i < kMemorySaves; ++i) {
        const PackEntry& e = entries[static_cast<std::size_t>(i)];
        // A zero-length entry leaves an empty image, so that memory save is empty after the load.
        if (e.length == 0) continue;
        Fault f = kFastMemoryPack ? inflate_fast(e.compressed, e.length, images[static_cast<std::size_t>(i)])
                                  : inflate_zlib(e.compressed, e.length, images[static_cast<std::size_t>(i)]);
        if (f == Fault::TooLarge) return memory_short(src, kPackDno, b);
        if (f != Fault::None) {
            std::string what = kFastMemoryPack ? "Uncompress Status Error 4. " : "Load Error. ";
            reportScriptErrorf(kErrDamaged, 1, {src.name, what + std::string(fault_text(f))});
            return false;
        }
    }
    // Every memory save is replaced together, only after all entries decompressed.
    for (int i = 0; i < kMemorySaves; ++i) g_state.memory[i] = std::move(images[static_cast<std::size_t>(i)]);
    return true;
}

// Restores every entry of a group block into the variables of its ids.
bool restore_group(const BlockView& b, const Source& src, std::uint32_t dno) {
    std::vector<GroupEntry> entries;
    if (Fault f = group_entries(b, entries); f != Fault::None) {
        reportScriptErrorf(kErrDamaged, 1, {src.name, fault_text(f)});
        return false;
    }
    // Every entry is decompressed, decoded and checked before any is applied, so a bad entry
    // leaves all variables unchanged.
    std::vector<VariableImage> images(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::uint8_t> raw;
        if (!inflate_variable(entries[i].compressed, entries[i].uncompressedSize, src, dno, b, raw)) return false;
        Fault f = decode_variable(std::move(raw), images[i]);
        if (!check_variable(images[i], f, entries[i].id, true, src)) return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!apply_variable(images[i], entries[i].id, true, 0)) return false;
    }
    return true;
}

}  // namespace

SaveState& save_state() { return g_state; }

// Empties the pending blocks and the memory saves and frees their memory.
void reset_save_state() {
    discard_pending();
    for (auto& m : g_state.memory) std::vector<std::uint8_t>().swap(m);
}

// Slashes become backslashes and ASCII letters lower case. The length is checked before ".sd" is
// added, so the limit does not count the extension. A backslash that is not the trail byte of a
// two-byte character is refused. Example: "Game1" becomes "game1.sd".
bool complete_save_name(std::string_view name, std::string& out) {
    out.assign(name);
    sjis::replace_single(out, '/', '\\');
    sjis::to_lower_ascii(out);
    if (out.size() > kMaxNameLength) {
        reportScriptError(kErrNameTooLong, 1);
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\\' && !sjis::is_trail_at(out, i)) {
            reportScriptError(kErrNameBackslash, 1);
            return false;
        }
    }
    // A name shorter than three bytes always gets the extension; "x.SD" is already lowered to
    // "x.sd" and kept.
    if (out.size() < 3 || out.compare(out.size() - 3, 3, ".sd") != 0) out += ".sd";
    return true;
}

bool flush_to_file(const std::string& path, const std::string& name) {
    // Every pending block, up to the last DNO, goes into the file.
    const std::vector<PendingRef> blocks = pending_blocks(kLastDno);
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    // An existing file is read whole and merged with the pending blocks. A read failure is
    // reported like a failed create, with its error number.
    if (fs::exists(path, ec)) {
        std::vector<std::uint8_t> old;
        int error = 0;
        if (!read_whole(path, old, error)) {
            report_create_failed(name, error);
            return false;
        }
        std::uint32_t bad_dno = 0;
        switch (merge_file(old, blocks, bytes, bad_dno)) {
            case Fault::None: break;
            case Fault::Signature: reportScriptError(kErrSignature, 1); return false;
            case Fault::Version: reportScriptError(kErrVersion, 1); return false;
            case Fault::BadDno: box(strprintf("( DNO = %u ) 不正なDNO番号を検出しました。", bad_dno)); return false;
            case Fault::TooLarge: box("メモリ不足です."); return false;
            default: reportScriptErrorf(kErrDamaged, 1, {name, "the file's blocks reach past its end"}); return false;
        }
    } else {
        fs::create_directories(fs::path(path).parent_path(), ec);  // a failure shows when the file is written
        if (!new_file(blocks, bytes)) {
            box("メモリ不足です.");
            return false;
        }
    }
    int error = 0;
    // The file is touched only here, after the whole image is built, so any read, merge or build
    // failure above leaves it as it was.
    if (!platform::replace_file_durably(path, bytes.data(), bytes.size(), error)) {
        report_create_failed(name, error);
        return false;
    }
    return true;
}

// The layer, file name and memory number are checked before any block is built, so a bad argument
// stores nothing. Returns 0, or -1 after an error has been reported.
int cmd_save_write() {
    if (decode_arguments(Slot::SaveWrite) != 0) return -1;
    namespace pos = arg::SaveWrite;
    NamedNode* layer_node = nullptr;
    std::string layer_path;
    if (argument_given(pos::Layer) && (layer_node = named_layer(pos::Layer, pos::Number, layer_path)) == nullptr) {
        return -1;
    }
    std::string name;
    if (argument_given(pos::File) &&
        !complete_save_name({argument_text(pos::File), argument_text_length(pos::File)}, name)) {
        return -1;
    }
    const bool to_memory = argument_given(pos::Memory);
    const std::int64_t memory = argument_int(pos::Memory);
    if (to_memory && !memory_number_ok(memory, true)) return -1;
    // The pack of all memory saves becomes the pending block at kPackDno and the command returns
    // at once. Only a later file save writes it out.
    if (to_memory && memory == kPackMemoryNumber) {
        std::vector<std::uint8_t> block;
        if (!built(build_pack_block(g_state.memory, block))) return -1;
        g_state.pending[kPackDno] = std::move(block);
        return 0;
    }
    if (argument_given(pos::Dno)) {
        const std::int64_t dno = argument_int(pos::Dno);
        if (dno < kFirstDno || dno > kLastDno) {  // the argument's range check reports this first
            reportScriptErrorf(kErrNoBlock, 1, {static_cast<long long>(dno)});
            return -1;
        }
        std::vector<std::uint8_t>& slot = g_state.pending[static_cast<std::size_t>(dno)];
        // A DNO can be pending only once; saving it again before a flush or a discard is an error.
        if (!slot.empty()) {
            reportScriptErrorf(kErrAlreadyPending, 1, {static_cast<long long>(dno)});
            return -1;
        }
        std::vector<std::uint8_t> block;
        int var_class = 0, var_type = 0;
        // A class selector wins over a layer, and a layer wins over a variable.
        if (group_selection(var_class, var_type)) {
            if (!build_group(var_class, var_type, block)) return -1;
        } else if (layer_node != nullptr) {
            const layer::Layer& l = *layer::layer_of(layer_node);
            // A layer with no pixels of its own is stored as 0 by 0.
            const int w = l.ownPixels ? l.ownPixels.width() : 0, h = l.ownPixels ? l.ownPixels.height() : 0;
            if (!built(build_layer_block(w, h, l.ownPixels.data(), block))) return -1;
        } else {
            if (!argument_given(pos::Variable)) {
                reportScriptError(kErrorNoSuchVariable, 1);
                return -1;
            }
            const VariableTarget t = argument_target(pos::Variable);
            std::vector<std::uint8_t> data;
            // t.lvalue is passed as whole: the whole variable, otherwise only element t.element.
            if (!variable_data(t.id, t.lvalue, t.element, data)) return -1;
            if (!built(build_variable_block(static_cast<std::uint16_t>(t.id), data, block))) return -1;
        }
        slot = std::move(block);
    }
    if (to_memory) {
        std::vector<std::uint8_t> image;
        // Only pending blocks up to kLastMemorySaveDno go into the image, which replaces the whole
        // memory save. After that, every pending block is dropped, including those above that DNO.
        if (!new_file(pending_blocks(kLastMemorySaveDno), image)) {
            box("メモリ不足です.");
            return -1;
        }
        g_state.memory[static_cast<std::size_t>(memory)] = std::move(image);
        discard_pending();
    } else if (argument_given(pos::File)) {
        if (!flush_to_file(file_path(name), name)) return -1;
        // Pending blocks are dropped only after a successful flush; a failed one keeps them for
        // another try.
        discard_pending();
    }
    return 0;
}

int cmd_save_load() {
    if (decode_arguments(Slot::SaveLoad) != 0) return -1;
    namespace pos = arg::SaveLoad;
    NamedNode* layer_node = nullptr;
    std::string layer_path;
    if (argument_given(pos::Layer)) {
        layer_node = named_layer(pos::Layer, pos::Number, layer_path);
        if (layer_node == nullptr) return -1;
        if (layer::is_set(layer_node)) {  // a restored layer is a plain layer
            reportScriptErrorf(kErrLayerMissing, 1, {layer_path});
            return -1;
        }
    }
    Source src;
    std::vector<std::uint8_t> file_bytes;
    Bytes data;
    // A memory number wins over a file name. The pack number is refused as a load source.
    if (argument_given(pos::Memory)) {
        const std::int64_t n = argument_int(pos::Memory);
        if (!memory_number_ok(n, false)) return -1;
        src.memory = true;
        src.memoryNumber = static_cast<int>(n);
        src.name = std::string("memory save ").append(std::to_string(n));
        data = g_state.memory[static_cast<std::size_t>(n)];
        if (data.empty()) {  // nothing saved there: nothing to read
            reportScriptError(kErrNoBlock, 1);
            return -1;
        }
    } else if (argument_given(pos::File)) {
        if (!complete_save_name({argument_text(pos::File), argument_text_length(pos::File)}, src.name)) return -1;
        src.path = file_path(src.name);
        int error = 0;
        if (!read_whole(src.path, file_bytes, error)) {
            if (error == ENOMEM) box("[Load]メモリ不足エラーです。");
            else reportScriptErrorf(kErrOpenFailed, 1, {src.name});
            return -1;
        }
        data = file_bytes;
    } else {
        reportScriptError(kErrNoSource, 1);
        return -1;
    }
    FileView file;
    switch (open_file(data, file)) {
        case Fault::None: break;
        case Fault::Signature: reportScriptError(kErrSignature, 1); return -1;
        case Fault::Version: reportScriptError(kErrVersion, 1); return -1;
        // Every other opening fault is reported as a truncated file.
        default: reportScriptErrorf(kErrDamaged, 1, {src.name, fault_text(Fault::Truncated)}); return -1;
    }
    const std::int64_t dno = argument_int(pos::Dno);
    BlockView block;
    // A DNO outside the block range counts as missing.
    const Fault found = dno >= kFirstDno && dno <= kLastDno ? find_block(file, static_cast<std::uint32_t>(dno), block)
                                                             : Fault::Missing;
    if (found == Fault::Missing) {
        reportScriptError(kErrNoBlock, 1);
        return -1;
    }
    if (found != Fault::None) {
        reportScriptErrorf(kErrDamaged, 1, {src.name, fault_text(found)});
        return -1;
    }
    const auto d = static_cast<std::uint32_t>(dno);
    // The pack block is restored only from a file; in a memory save that DNO falls through to the
    // kind checks.
    if (!src.memory && d == kPackDno) return restore_pack(block, src) ? 0 : -1;
    if (block.kind == static_cast<std::uint8_t>(Kind::Group)) {
        if (!restore_group(block, src, d)) return -1;
        return 1;  // the task's turn ends after a group load
    }
    if (block.kind == static_cast<std::uint8_t>(Kind::Layer)) {
        // A layer block needs a layer argument to load into.
        if (layer_node == nullptr) {
            reportScriptError(kErrNotVariableData, 1);
            return -1;
        }
        return restore_layer(block, src, d, layer_node, layer_path) ? 0 : -1;
    }
    if (block.kind != static_cast<std::uint8_t>(Kind::Variable)) {
        reportScriptErrorf(kErrDamaged, 1, {src.name, "a block of an unknown kind"});
        return -1;
    }
    // A variable block cannot be loaded into a layer.
    if (layer_node != nullptr) {
        reportScriptError(kErrNotLayerData, 1);
        return -1;
    }
    if (!argument_given(pos::Variable)) {
        reportScriptError(kErrorNoSuchVariable, 1);
        return -1;
    }
    std::vector<std::uint8_t> raw;
    if (!inflate_variable(block.payload, block.uncompressedSize, src, d, block, raw)) return -1;
    VariableImage img;
    const Fault f = decode_variable(std::move(raw), img);
    const VariableTarget t = argument_target(pos::Variable);
    // All checks run against the target variable before apply_variable changes anything.
    if (!check_variable(img, f, t.id, t.lvalue, src)) return -1;
    return apply_variable(img, t.id, t.lvalue, t.element) ? 0 : -1;
}

// Drops every pending block without writing it.
int cmd_save_discard() {
    discard_pending();
    return 0;
}

void add_save_commands() {
    static const CommandBinding kSaveCommands[] = {{Slot::SaveWrite, cmd_save_write},
                                                   {Slot::SaveLoad, cmd_save_load},
                                                   {Slot::SaveDiscard, cmd_save_discard}};
    add_command_bindings(kSaveCommands, static_cast<int>(std::size(kSaveCommands)));
}

}  // namespace kv::save
