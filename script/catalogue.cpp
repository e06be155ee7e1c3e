/*
 * Builds a fixed table that maps each script command slot to a name and an ordered argument list,
 * and answers lookups by slot, by command name and by argument name. build gives every slot a
 * placeholder name, then overwrites the names and argument lists it knows. Where arguments are
 * spread out, put places them at chosen positions and fills the positions between them with
 * unnamed GAP entries. table runs build once on first use, extends the CALL and RETURN lists with
 * 48 parameters and keeps the result for the rest of the program. Lookups compare names without
 * regard to ASCII case and return the first match; catalogue_command_defs copies the whole table
 * into owning strings.
 */
#include "script/catalogue.h"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

namespace kv {

namespace {

constexpr CatalogueArg I(std::string_view n, std::uint8_t check = 0) { return {n, 0, check, ArgUse::Plain}; }
constexpr CatalogueArg T(std::string_view n) { return {n, 1, 0, ArgUse::Plain}; }
constexpr CatalogueArg OUT(std::string_view n) { return {n, 0, 0, ArgUse::Output}; }
constexpr CatalogueArg REAL(std::string_view n) { return {n, 2, 0, ArgUse::Real}; }
constexpr CatalogueArg NUM(std::string_view n) { return {n, 2, 0, ArgUse::Number}; }
constexpr CatalogueArg LIT(std::string_view n) { return {n, 2, 0, ArgUse::Literal}; }
constexpr CatalogueArg TGT(std::string_view n) { return {n, 2, 0, ArgUse::Target}; }
// GAP has an empty name, which catalogue_argument skips, so no name can reach a position filled
// with it.
constexpr CatalogueArg GAP{"", 0, 0, ArgUse::Plain};
// Range check codes (range_check in script/decode.cpp) used below by name.
constexpr std::uint8_t kAtLeast0 = 1, kAtLeast1 = 2, kVolume = 12, kPanOrFrequency = 14, kDataNumber = 16;
// SET_OPTION_FLAGS names the flags of slots 1 to 97 (positions 3 to 99).
constexpr std::size_t kMaxFlagPositions = 98;

// Argument lists with positions spread out: fills the unused positions.
void put(std::vector<CatalogueArg>& args, std::size_t position, CatalogueArg a) {
    // Grows the list only when the position lies past its end, filling the new positions with GAP;
    // a position already in the list is overwritten. For example, put at 24 on an 11-entry list
    // leaves positions 11 to 23 as GAP.
    if (args.size() <= position) args.resize(position + 1, GAP);
    args[position] = a;
}

// Each list index is an argument position, so the order of the entries and every GAP in a list fix
// where each argument sits; reordering the entries or dropping a GAP moves every later argument to
// another index.
std::array<CatalogueCommand, kCommandSlots> build() {
    std::array<CatalogueCommand, kCommandSlots> c;
    auto named = [&](int slot, std::string_view name) {
        c[static_cast<std::size_t>(slot)].name = name;
    };
    auto args = [&](int slot) -> std::vector<CatalogueArg>& { return c[static_cast<std::size_t>(slot)].args; };
    // named and the argument builders take string_views, so these strings are kept static; any
    // view the table keeps of them then stays valid after build returns.
    static const std::array<std::string, kCommandSlots> unused = [] {
        std::array<std::string, kCommandSlots> u;
        for (int i = 0; i < kCommandSlots; ++i) u[static_cast<std::size_t>(i)] = "UNUSED_" + std::to_string(i);
        return u;
    }();
    // Every slot gets a placeholder first, so a slot that is not named below answers to "UNUSED_"
    // plus its number (slot 16 as "UNUSED_16"); the named calls that follow overwrite it.
    for (int i = 0; i < kCommandSlots; ++i) named(i, unused[static_cast<std::size_t>(i)]);
    // Several slots share one name here, and catalogue_slot returns the lowest of them, so "NOP"
    // finds 0 and "DECODE_ONLY" finds 15.
    for (int i : {0, 9, 77, 80, 82, 83, 84}) named(i, "NOP");
    for (int i : {15, 66, 67, 68, 76, 88, 99, 101}) named(i, "DECODE_ONLY");
    named(51, "MARKER");

    named(1, "LAYER_SET");
    named(2, "LAYER_IMAGE_OP");
    named(3, "LAYER_DELETE");
    named(4, "LAYER_QUERY");
    named(5, "CLIPBOARD_SET");
    named(6, "CLIPBOARD_GET");
    named(7, "FILE_READ_FIELDS");
    named(8, "FILE_FIELD_COUNT");
    named(10, "MESSAGE_DIALOG");
    named(12, "EMOTE_SET");
    named(14, "SET_OPTION_FLAGS");
    named(20, "FILE_OPERATION");
    named(21, "FILE_QUERY");
    named(22, "FLASH_OPEN");
    named(23, "FLASH_CLOSE");
    named(24, "FLASH_QUERY");
    named(26, "FONT_SET");
    named(27, "FONT_QUERY");
    named(49, "SET_INPUT_MODES");
    named(54, "SAVE_LOAD");
    named(60, "MATH_FUNCTION");
    named(61, "ARRAY_COMPUTE");
    named(62, "MENU_ITEM_SET");
    named(63, "MENU_POPUP");
    named(64, "MENU_DELETE");
    named(65, "MENU_QUERY");
    named(69, "CURSOR_SET");
    named(70, "MCI_PLAY");
    named(71, "MCI_STOP");
    named(72, "MCI_QUERY");
    named(73, "VIDEO_PLAY");
    named(74, "VIDEO_STOP");
    named(75, "VIDEO_QUERY");
    named(78, "REGISTRY_READ");
    named(86, "SAVE_WRITE");
    named(87, "SAVE_DISCARD");
    named(89, "SOUND_SET");
    named(90, "SOUND_DELETE");
    named(91, "SOUND_QUERY");
    named(93, "DISPLAY_RESET");
    named(95, "TASK_SET");
    named(96, "TASK_END");
    named(97, "TASK_QUERY");
    named(98, "FILE_READ_LINES");
    named(100, "TRAY_ICON");
    named(105, "WINDOW_SET");
    named(106, "WINDOW_HIDE");
    named(107, "WINDOW_QUERY");
    named(109, "LAYER_FILE_OP");
    named(110, "LAYER_MISC");
    named(111, "LAYER_INFO");

    // Flow control.
    named(11, "BLOCK_TEST");
    args(11) = {I("condition"), TGT("else")};
    named(13, "END_PROGRAM");
    args(13) = {I("restart")};
    named(42, "JUMP");
    args(42) = {T("label")};
    named(43, "CALL");
    args(43) = {T("label")};
    named(44, "BLOCK_BEGIN");
    args(44) = {I("condition"), TGT("else"), TGT("end")};
    named(45, "BLOCK_EXIT");
    named(46, "BLOCK_BREAK");
    args(46) = {I("levels")};
    named(47, "BLOCK_RESTART");
    args(47) = {I("levels")};
    named(48, "BLOCK_END");
    named(52, "LABEL_EXISTS");
    args(52) = {T("label"), OUT("result"), I("request")};
    named(55, "REPEAT_BEGIN");
    args(55) = {I("count"), TGT("end")};
    named(56, "REPEAT_BREAK");
    args(56) = {I("levels")};
    named(57, "REPEAT_NEXT");
    args(57) = {I("levels")};
    named(58, "REPEAT_END");
    named(79, "RETURN");
    named(94, "SCRIPT_INFO");
    args(94) = {I("file_name"), I("count"), I("value"), I("emote"), I("script"), OUT("result")};
    named(104, "WAIT");
    // Both take check code 1, the same value as kAtLeast0.
    args(104) = {I("frames", 1), I("ms", 1)};

    // Variables.
    named(25, "DECLARE_REAL");
    args(25) = {TGT("target"), TGT("value")};
    named(50, "DECLARE_INT");
    args(50) = {TGT("target"), TGT("value")};
    named(92, "DECLARE_TEXT");
    args(92) = {TGT("target"), TGT("value")};
    named(53, "ASSIGN");
    args(53) = {TGT("target"), TGT("value")};
    named(102, "VAR_UTILITY");
    args(102) = {OUT("source"),      OUT("dest"),       I("remove"),      I("substring"), I("start", 1),
                 I("count", 1),         I("convert"),      I("upper"),       I("upper_mb"),  I("lower"),
                 I("lower_mb"),      I("full_width"),   I("half_width"),  I("resize"),    I("insert", 1),
                 I("delete", 1),        I("reset"),        I("int_class1"),  I("int_class2"), I("int_class3"),
                 I("int_class4"),    I("real_class1"),  I("real_class2"), I("real_class3"), I("real_class4"),
                 I("text_class1"),   I("text_class2"),  I("text_class3"), I("text_class4")};
    named(103, "VARIABLE_INFO");
    args(103) = {OUT("source"), OUT("dest"),   I("type"),    I("char_width"), I("dimensions"), I("size1"),
                 I("size2"),    I("size3"),    I("size4"),   I("size5"),      I("size6"),      I("size7"),
                 I("size8"),    I("length"),   I("find"),    I("smallest"),   I("char_code"),  I("int_value"),
                 REAL("real_value"), T("text_value"), I("from"), I("to")};

    // Layers.
    args(1) = {T("path"),        I("number"),  I("visible"), I("alpha"), I("x"),     I("y"),
               I("priority"),    I("saturation"), I("tone"), I("width"), I("height")};
    // The first put grows the 11-entry list to 25 entries; positions 11 to 23, 49 and 55 stay GAP.
    for (auto [pos, a] : std::initializer_list<std::pair<std::size_t, CatalogueArg>>{
             {24, I("texture_level")}, {25, I("gpu_sprite")}, {26, I("copy_frame")}, {27, I("present")},
             {28, I("x_fine")},        {29, I("y_fine")},     {30, I("scale_x")},    {31, I("scale_y")},
             {32, I("rotation_z")},    {33, I("rotation_y")}, {34, I("rotation_x")}, {35, I("origin_x")},
             {36, I("origin_y")},      {37, I("place_x")},    {38, I("place_y")},    {39, I("place_z")},
             {40, I("gpu_saturation")}, {41, I("gpu_tone")},  {42, I("gpu_flag")},   {43, T("second_layer")},
             {44, I("gpu_level")},     {45, I("smooth")},     {46, T("image")},      {47, T("share")},
             {48, T("alpha_mask")},    {50, I("mask_progress")}, {51, T("mask")},    {52, I("mask_number")},
             {53, I("mask_softness")}, {54, I("blend")},      {56, I("user1")},      {57, I("user2")}})
        put(args(1), pos, a);
    // LAYER_IMAGE_OP: the common arguments, then one argument per operation (the first
    // given one, in the engine's order, runs).
    args(2) = {T("source"),     T("dest1"),     T("dest2"),      T("dest3"),       I("source_number"),
               I("dest1_number"), I("dest2_number"), I("dest3_number"), GAP,       I("level"),
               I("second"),     T("text"),      I("left"),       I("top"),         I("right"),
               I("bottom"),     I("width"),     I("height"),     I("left_fine"),   I("top_fine"),
               I("right_fine"), I("bottom_fine"), I("width_fine"), I("height_fine"), I("resize_nearest"),
               I("resize_bilinear"), I("resize_bicubic"), I("resize_supersample"), I("resize_lanczos"),
               I("rotate"),     I("rotate_smooth"), I("saturation"), I("tone"),    I("sepia"),
               I("paste"),      I("paste_both"), I("cross_fade"), I("nothing"),    I("difference_key"),
               I("equality_key"), I("trim"),    I("pad"),        I("brightness"),  I("threshold"),
               I("flip_vertical"), I("flip_horizontal"), I("mosaic"), I("blur"),  I("blur_horizontal"),
               I("blur_vertical"), I("box_blur"), I("alpha_blur"), I("alpha_box_blur"), I("shuffle"),
               I("wave_horizontal"), I("wave_vertical"), I("wave"), I("invert"),  I("fill_colour"),
               I("set_alpha"),  I("fill_value"), I("alpha_ramp"), I("twirl"),     I("font"),
               I("draw_text"),  I("copy_with_properties"), I("copy"), I("exchange"), I("exchange_all"),
               I("gpu_paste"),  I("capture")};
    args(3) = {T("path"), I("number")};
    // Cell strips.
    args(109) = {T("path"), I("number"), T("file"), I("cell")};
    args(110) = {T("path"), I("number")};
    args(111) = {T("path"), I("number"), OUT("result"), I("count"), I("value1"), I("value2"), I("value3")};
    args(4) = {T("path"),     I("number"),       I("exists"),     I("visible"),    I("alpha"),
               I("x"),        I("y"),            I("priority"),   GAP,             I("mask_progress"),
               I("mask"),     I("mask_softness"), I("blend"),     I("width"),      I("height"),
               I("scale_x"),  I("scale_y"),      I("place_x"),    I("place_y"),    I("place_z"),
               I("gpu_kind"), I("mouse_colour"), I("mouse_alpha"), I("mouse_pixel"), I("colour_at"),
               I("alpha_box"), I("user1"),       I("user2"),      I("find_user"),  I("child_count"),
               I("child_name"), I("child_is_set"), I("position"), OUT("result"),   I("px"),
               I("py")};
    {
        // SET_OPTION_FLAGS: the flag of command slot k at position k + 2.
        static const std::array<std::string, kMaxFlagPositions> flag_names = [] {
            std::array<std::string, kMaxFlagPositions> n;
            for (std::size_t k = 1; k < n.size(); ++k) n[k] = "slot" + std::to_string(k);
            return n;
        }();
        // flag_names[0] stays empty and is never placed. The first put, at position 3, fills
        // positions 0 to 2 with GAP, and the last one, for k = 97, makes the list 100 entries
        // long.
        for (std::size_t k = 1; k < flag_names.size(); ++k) put(args(14), k + 2, I(flag_names[k]));
    }

    // Engine shell.
    named(28, "FRAME_RATE_SET");
    args(28) = {I("rate"), I("skip")};
    named(116, "SYSTEM_FUNCTION");
    args(116) = {I("function"), OUT("result"), I("num1"), I("num2"), I("num3"), I("num4")};
    // The six listed arguments take positions 0 to 5, so these two puts leave positions 6 to 21 as
    // GAP.
    put(args(116), 22, T("text1"));
    put(args(116), 23, T("text2"));

    // Input and windows.
    args(49) = {I("keyboard"), I("joystick"), I("mouse")};
    args(69) = {I("mode"),     I("hide_delay"), I("show_on_move"), I("show_on_button"), I("show_on_wheel"), I("x"),
                I("y"),        I("shape"),      I("hot_x"),        I("hot_y"),          T("layer")};
    args(105) = {I("window"),       I("title"),         I("opacity"),       I("visible"),        I("x"),
                 I("y"),            I("z_order"),       I("width"),         I("height"),         I("screen_width"),
                 I("screen_height"), I("foreground"),   I("maximize_box"),  I("screen_mode"),    I("minimize"),
                 I("toggle_maximize"), I("maximize_allowed"), I("minimize_allowed"), I("close_mode"), I("flash"),
                 I("flash_interval"), T("layer"),       T("menu"),          T("shape"),          T("drag_handle"),
                 I("resizable")};
    // Replaces the entry at position 1, which the list above set through I, with a text argument
    // of the same name; title keeps its position but now has value type 1.
    args(105)[1] = T("title");
    args(106) = {I("window")};
    args(107) = {I("window"), OUT("result"), I("open"), I("opacity"), I("visible"), I("active"), I("title"),
                 I("x"), I("y")};
    // The list above ends at position 8 (y), and position 9 stays GAP, so catalogue_argument(107,
    // "width") returns 10.
    put(args(107), 10, I("width"));
    put(args(107), 11, I("height"));
    put(args(107), 12, I("client_width"));
    put(args(107), 13, I("client_height"));
    put(args(107), 14, I("monitor"));
    put(args(107), 15, I("full_screen"));
    put(args(107), 16, I("maximized"));
    put(args(107), 17, I("minimized"));

    // Text buffer.
    named(81, "TEXT_FLUSH");
    named(108, "TEXT_APPEND");
    args(108) = {LIT("text")};
    named(112, "TEXT_APPEND_VALUE");
    args(112) = {TGT("value")};

    // Tasks.
    args(95) = {T("name"), I("enable_a"), I("enable_b"), I("priority")};
    // The ints go to positions 4 to 13 and the reals to 14 to 23. With label at 34, state at 35
    // and run_now at 37, positions 24 to 33 and 36 stay GAP.
    for (std::size_t k = 0; k < 10; ++k) {
        static constexpr std::string_view ints[] = {"int1", "int2", "int3", "int4", "int5",
                                                    "int6", "int7", "int8", "int9", "int10"};
        static constexpr std::string_view reals[] = {"real1", "real2", "real3", "real4", "real5",
                                                     "real6", "real7", "real8", "real9", "real10"};
        put(args(95), 4 + k, I(ints[k]));
        put(args(95), 14 + k, I(reals[k]));  // integers, turned into reals by the handler
    }
    put(args(95), 34, T("label"));
    put(args(95), 35, T("state"));
    put(args(95), 37, I("run_now"));
    args(96) = {T("name")};
    args(97) = {T("name"),      OUT("result"),     I("exists"),      I("enable_a"),    I("enable_b"),
                I("priority"),  I("file"),         I("script"),      I("line"),        I("outer_file"),
                I("outer_script"), I("outer_line"), I("text_word1"), I("text_word2"),  GAP,
                GAP,            I("block_depth"),  I("call_depth"),  I("repeat_depth"), I("state")};

    // Utilities.
    args(5) = {I("request"), T("text")};
    args(6) = {I("request"), OUT("result")};
    args(7) = {T("file"), OUT("array")};
    // The GAP at position 1 puts result at position 2.
    args(8) = {T("file"), GAP, OUT("result")};
    args(98) = {T("file"), OUT("array"), I("reset_text")};
    args(78) = {T("key"), T("name"), OUT("result")};
    args(60) = {OUT("result"), NUM("x"),     NUM("y"),     T("text"),   I("sin"),    I("asin"),  I("sinh"),
                I("cos"),      I("acos"),    I("cosh"),    I("tan"),    I("atan"),   I("atan2"), I("tanh"),
                I("value"),    I("abs"),     I("exp"),     I("ln"),     I("log10"),  I("pow"),   I("random"),
                I("crc32"),    I("calculate")};
    args(61) = {OUT("source"), OUT("dest")};

    // Files.
    args(20) = {T("path"),  T("dest"),  T("folder"), I("make_folder"), I("copy"), I("delete"), I("open"),
                I("open_wait"), T("parameters"), I("quality"), T("layer"), I("number"), I("bmp"), I("png"),
                I("jpeg"), I("webp"), I("preload_image"), I("preload_sound")};
    args(21) = {T("folder"), T("file"), T("image"), T("sound"), I("exists"), I("size"), I("program"),
                OUT("result")};

    // Menus, the notification icon and message dialogs.
    args(10) = {T("caption"), T("text")};
    // caption and text take positions 0 and 1; positions 2 to 8 and 12 stay GAP.
    for (auto [pos, a] : std::initializer_list<std::pair<std::size_t, CatalogueArg>>{
             {9, T("initial")},       {10, OUT("input_result")}, {11, OUT("result")}, {13, I("ok_cancel")},
             {14, I("yes_no")},       {15, I("yes_no_cancel")},  {16, I("input")},    {17, I("max_length")},
             {18, I("default_button")}, {19, I("icon")},         {20, I("off")}})
        put(args(10), pos, a);
    args(62) = {T("path"), T("caption"), I("priority"), I("visible"), I("enabled"), I("checked"), I("command")};
    args(63) = {T("path"), I("show")};
    args(64) = {T("path")};
    args(65) = {OUT("result"), T("path"), I("caption"), I("exists"), I("priority"), I("visible"), I("enabled"),
                I("checked"), I("command")};
    args(100) = {I("show"), T("tooltip"), T("layer"), T("menu")};

    // Display settings.
    args(93) = {I("block_screensaver"), I("run_inactive"), I("width"), I("height"),
                I("timer1"),            I("timer2"),       I("timer3"), I("timer4")};

    // Sound.
    args(89) = {T("path"),           I("on"),                   T("file"),             I("play"),
                I("pause"),          I("fade", kAtLeast0),      I("start", kAtLeast0), I("loop_start", kAtLeast0),
                I("loop_end", kAtLeast0), I("play_count", kAtLeast0), I("volume", kVolume),
                I("pan", kPanOrFrequency), I("frequency", kPanOrFrequency), I("noop")};
    args(90) = {T("path")};
    args(91) = {T("path"),        I("loaded"),     I("on"),         I("playing"),     I("paused"),
                I("volume"),      I("pan"),        I("frequency"),  I("file"),        I("kind"),
                I("start"),       I("loop_start"), I("loop_end"),   I("play_count"),  I("plays_done"),
                I("position"),    I("length"),     I("channels"),   I("bits"),        I("sample_rate"),
                I("level_left"),  I("level_right"), I("decode_status"), OUT("result")};

    // Video, window movies and Flash movies.
    args(73) = {T("layer"), I("number"), T("file"), GAP, I("width"), I("height")};
    args(75) = {I("playing"), I("sample"), I("height"), I("volume"), T("mpeg_type"), OUT("result")};
    args(70) = {T("file"), I("play"), I("x"), I("y"), I("width"), I("height"), I("volume", kVolume)};
    args(72) = {I("playing"), I("x"), I("y"), I("width"), I("height"), I("volume"), T("mpeg_type"), OUT("result")};
    args(22) = {T("file"), I("open"), I("x"), I("y"), I("width"), I("height"), I("tag")};
    args(24) = {I("playing"), I("movie_value"), I("x"), I("y"), I("width"), I("height"), I("frame"), I("tag"),
                I("total_frames"), OUT("result")};

    // Animated characters.
    args(12) = {T("layer"),    I("number"),  I("coef1"),   I("coef2"),   I("coef3"),   I("switch"),
                I("switch1"),  I("switch2"), I("switch3"), I("switch4"), I("switch5"), I("trigger"),
                T("motion"),   I("start"),   I("time"),    OUT("names"), OUT("values"), I("count")};

    // Fonts.
    args(26) = {I("slot"),      I("font", kAtLeast1), T("face"),     I("antialias"), I("colour1"), I("colour2"),
                I("gradient"),  I("rotation"),        I("overlay"),  I("size"),      I("line_size"), I("bold")};
    args(27) = {I("font"),      I("face"),        I("antialias"),   I("colour1"),     I("colour2"),
                I("gradient"),  I("rotation"),    I("overlay"),     I("size"),        I("line_size"),
                I("bold"),      I("font_count"),  I("zero"),        I("non_japanese"), I("advance"),
                I("glyph_height"), GAP,           T("text"),        OUT("result")};

    // Save data.
    args(86) = {T("file"),         I("memory"),       I("dno", kDataNumber), OUT("variable"), T("layer"),
                I("number"),       I("int_class1"),   I("int_class2"),  I("int_class3"),  I("int_class4"),
                I("real_class1"),  I("real_class2"),  I("real_class3"), I("real_class4"), I("text_class1"),
                I("text_class2"),  I("text_class3"),  I("text_class4")};
    // SAVE_LOAD has the same first six positions, names and checks as SAVE_WRITE, so each shared
    // argument is found at the same index in both commands.
    args(54) = {T("file"), I("memory"), I("dno", kDataNumber), OUT("variable"), T("layer"), I("number")};
    return c;
}

// The lambda runs once, on the first call (a function-local static is initialized thread-safely),
// and every later call returns the same table. References handed out by catalogue_command
// therefore stay valid for the life of the program.
const std::array<CatalogueCommand, kCommandSlots>& table() {
    static const std::array<CatalogueCommand, kCommandSlots> t = [] {
        auto c = build();
        // Calls and returns: 16 integer, 16 real and 16 text parameters or values.
        auto& call = c[43].args;
        // build gave CALL only its label. resize(1) keeps the label at position 0 so that the
        // parameters follow it, while RETURN starts empty.
        call.resize(1);
        auto& ret = c[79].args;
        ret.clear();
        static const std::array<std::string, 48> names = [] {
            std::array<std::string, 48> n;
            for (int i = 0; i < 16; ++i) {
                n[static_cast<std::size_t>(i)] = "int" + std::to_string(i + 1);
                n[static_cast<std::size_t>(16 + i)] = "real" + std::to_string(i + 1);
                n[static_cast<std::size_t>(32 + i)] = "text" + std::to_string(i + 1);
            }
            return n;
        }();
        // The comma pushes each parameter to both lists, in the order integers, reals, texts. CALL
        // gets int1 at 1, real1 at 17 and text1 at 33; RETURN gets the same names one position
        // lower, such as real1 at 16.
        for (std::size_t i = 0; i < 16; ++i) call.push_back(I(names[i])), ret.push_back(I(names[i]));
        for (std::size_t i = 16; i < 32; ++i) call.push_back(REAL(names[i])), ret.push_back(REAL(names[i]));
        for (std::size_t i = 32; i < 48; ++i) call.push_back(T(names[i])), ret.push_back(T(names[i]));
        return c;
    }();
    return t;
}

// Compares names for equality without regard to ASCII case. Lowercase letters a to z are raised to
// uppercase by subtracting 32, while every other byte, including those above 127, must match
// exactly; names of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

const CatalogueCommand& catalogue_command(int slot) {
    // A slot outside 0 to kCommandSlots - 1 is looked up as slot 0, a NOP with no arguments,
    // instead of indexing past the table; the caller gets no sign that the slot was out of range.
    if (slot < 0 || slot >= kCommandSlots) slot = 0;
    return table()[static_cast<std::size_t>(slot)];
}

int catalogue_argument(int slot, std::string_view name) {
    const auto& args = catalogue_command(slot).args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // GAP entries are skipped by their empty name, so an empty search name matches nothing.
        // The first matching position wins, and -1 means the command has no such argument; for
        // example, catalogue_argument(14, "slot1") returns 3.
        if (!args[i].name.empty() && same_name(args[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

int catalogue_slot(std::string_view name) {
    for (int i = 0; i < kCommandSlots; ++i) {
        // Scans the slots in order and returns the first match, so a name shared by several slots
        // resolves to the lowest of them; -1 when no slot has the name.
        if (same_name(table()[static_cast<std::size_t>(i)].name, name)) return i;
    }
    return -1;
}

std::vector<CommandDef> catalogue_command_defs() {
    std::vector<CommandDef> defs;
    for (const CatalogueCommand& c : table()) {
        CommandDef d;
        d.name = std::string(c.name);
        // One definition per slot, in slot order, with placeholders and NOPs included. GAP
        // positions become definitions with an empty name, so each argument's index still equals
        // its position; the ArgUse is not carried over.
        for (const CatalogueArg& a : c.args) d.args.push_back(ArgDef{std::string(a.name), a.valueType, a.checkCode});
        defs.push_back(std::move(d));
    }
    return defs;
}

}  // namespace kv
