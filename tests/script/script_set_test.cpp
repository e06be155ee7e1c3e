/*
 * Tests the compiled script set format end to end: the fixture's tables are written by the kbn
 * writer into the title folder's kvbin files and read back by the loader. SetUp fills every table
 * kind with values that can be recognised later: a jump to a constant label, a call with a
 * parameter word, a jump whose label comes from a variable, a block with targets, and variables in
 * three scopes. The round trip can then check labels resolved at load and definitions applied by
 * scope. The read and write helpers let tests compare exact bytes with the layout, or damage one
 * file and expect the start to fail with a given error. fresh() builds a new engine over the same
 * folder, so a second load sees only what is on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/file_service.h"
#include "base/hash.h"
#include "base/writer.h"
#include "script/runtime.h"
#include "script_fixture.h"

namespace kv {
namespace {

using kbn::Arg;

class ScriptSet : public testing::ScriptEngine {
protected:
    void SetUp() override {
        ScriptEngine::SetUp();
        tables_.errors = {{555001, "first %s"}, {555002, "second"}};
        tables_.libraryErrorTexts[0] = "No error";
        tables_.libraryErrorTexts[36] = "Last";
        tables_.table256[7] = 77;
        // Variable ids 1100-1102 lie below this bound, and the damage case that writes 1201 breaks
        // it.
        tables_.highestVariableId = 1200;
        tables_.setValue = 99;
        kbn::Instruction jump = testing::op(42, 7);
        jump.args.push_back(Arg{0, 3, 0, kbn::expr_text("LOOP"), false, 0});
        kbn::Instruction call = testing::op(43, 8);
        call.paramWord = kbn::param_word(2, 5, 1);
        call.args.push_back(Arg{0, 3, 0, kbn::expr_text("SUB"), false, 0});
        call.args.push_back(Arg{1, 1, 0, kbn::expr_int(5), false, 0});
        kbn::Instruction computed = testing::op(42, 9);
        // A label read from variable 1100 can't be known at load time, so this jump has to stay
        // unresolved.
        std::vector<std::uint8_t> e = kbn::expr_variable(1100);
        computed.args.push_back(Arg{0, 3, 0, e, false, 0});
        kbn::Instruction block = testing::op(44, 10);
        block.args = {Arg{0, 1, 0, kbn::expr_int(1), false, 0}, Arg{1, 0, 0, {}, true, 0}, Arg{2, 0, 0, {}, true, 4}};
        // Script values 11 and 22 come back as scriptValues, and the backslash in the second name
        // is kept as written.
        tables_.scripts = {{"start.txt", 11, {jump, call, computed, block, testing::op(0, 12)}},
                         {"sub\\other.txt", 22, {testing::op(0, 1)}}};
        // LOOP targets instruction 3 of script 0 with block depth 1 and repeat depth 2. SUB
        // targets instruction 0 of script 1.
        tables_.labels = {{"SYSTEM_START", 0, 0, 0, 0}, {"LOOP", 3, 0, 1, 2}, {"SUB", 0, 1, 0, 0}};
        // The second field is the scope and the third the script number: 1100 (scope 1) and 1102
        // (scope 3) belong to the start, and 1101 (scope 2) to script 1.
        tables_.variables = {
            {1, 1, 0, 1100, 1, {}, 42, 0.0, {}},
            {2, 2, 1, 1101, 2, {3, 4}, 0, 2.5, {}},
            {3, 3, 0, 1102, 3, {}, 0, 0.0, kbn::expr_text("hi")},
        };
    }

    // Every definition the loader applies, in order. It is static so that record_definition can
    // serve as the hook without an object.
    static std::vector<VariableDefinition> g_applied;
    static bool record_definition(const VariableDefinition& d) {
        g_applied.push_back(d);
        return true;
    }

    // A new engine over the same title folder.
    void fresh() {
        // After the engine reset, the platform and work folder are set again, and the error table,
        // script set and task tree are rebuilt empty. The next load then depends only on the
        // files.
        reset_engine_state();
        engine().os = plat_.get();
        file_sources().workFolder = dir_.string() + "/";
        clear_error_table();
        reset_script_set();
        destroy_task_tree();
        ASSERT_TRUE(create_task_tree());
    }
    std::filesystem::path kbin(const std::string& name) { return dir_ / "kvbin" / name; }
    std::vector<std::uint8_t> read(const std::string& name) {
        std::ifstream f(kbin(name), std::ios::binary);
        // Reads the whole file as bytes; if the file is missing, the result is empty.
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // trunc replaces the old contents, so a shorter mutated file leaves no stale tail behind.
        std::ofstream f(kbin(name), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};
std::vector<VariableDefinition> ScriptSet::g_applied;

TEST_F(ScriptSet, WriterAndLoaderRoundTrip) {
    g_applied.clear();
    variable_hooks().apply_definition = record_definition;
    ASSERT_TRUE(load());
    const CompiledScriptSet& s = script_set();
    EXPECT_EQ(error_text(555001), "first %s");
    // Every slot of the plain fixture set is loaded, each named CMD<n> with one argument "value".
    EXPECT_EQ(s.commands.size(), 121u);
    EXPECT_EQ(command_name(42), "CMD42");
    EXPECT_EQ(argument_name(42, 0), "value");
    EXPECT_EQ(s.libraryErrorTexts[36], "Last");
    EXPECT_EQ(s.table256[7], 77);
    EXPECT_EQ(s.highestVariableId, 1200u);
    EXPECT_EQ(s.setValue, 99u);
    EXPECT_EQ(script_file_name(1), "sub\\other.txt");
    EXPECT_EQ(s.scriptValues, (std::vector<std::uint32_t>{11, 22}));
    ASSERT_EQ(s.variables.size(), 3u);
    EXPECT_EQ(s.variables[1].dimensions, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(s.variables[1].realValue, 2.5);
    // Start applies scopes 1 and 3; loading script 0 then applies nothing more (the scope-2 entry is script 1's).
    ASSERT_EQ(g_applied.size(), 2u);
    EXPECT_EQ(g_applied[0].variableId, 1100);
    EXPECT_EQ(g_applied[1].variableId, 1102);
    EXPECT_EQ(g_applied[1].textExpression.size(), kbn::expr_text("hi").size());

    // SYSTEM points at SYSTEM_START; its body is loaded.
    ScriptTask* sys = task_of(find_task("SYSTEM"));
    ASSERT_NE(sys, nullptr);
    ASSERT_NE(sys->body, nullptr);
    const ScriptBody& b = *sys->body;
    EXPECT_EQ(b.instructionCount, 5u);
    // One source line per instruction, in instruction order.
    EXPECT_EQ(b.lines, (std::vector<std::uint32_t>{7, 8, 9, 10, 12}));
    EXPECT_EQ(b.paramWords[1], kbn::param_word(2, 5, 1));
    EXPECT_EQ(b.argCounts[3], 3);
    EXPECT_EQ(b.records[b.firstArg[3] + 2].length, 4u);  // the block's end target
    // Constant labels were pre-resolved at load.
    std::int32_t loop = find_label("LOOP", 4);
    std::int32_t sub = find_label("SUB", 3);
    ASSERT_GE(loop, 0);
    ASSERT_GE(sub, 0);
    // A constant label resolved at load is stored in the record's length field as the flag plus
    // the label's index.
    EXPECT_EQ(b.records[b.firstArg[0]].length, kResolvedLabelFlag + static_cast<std::uint32_t>(loop));
    // For the call, the resolved label index is read back through word2 instead.
    EXPECT_EQ(b.records[b.firstArg[1]].word2(), sub == 0 ? 0 : sub);
    EXPECT_EQ(b.records[b.firstArg[1] + 1].kind, 1);  // only the label argument is touched
    // A jump whose label expression reads a variable stays unresolved.
    EXPECT_LT(b.records[b.firstArg[2]].length, kResolvedLabelFlag);
    // The depths written for LOOP in SetUp survive the load.
    EXPECT_EQ(s.labels[static_cast<std::size_t>(loop)].blockDepth, 1);
    EXPECT_EQ(s.labels[static_cast<std::size_t>(loop)].repeatDepth, 2);
}

TEST_F(ScriptSet, BodiesLoadOnceAndApplyTheirLocalVariablesOnce) {
    g_applied.clear();
    variable_hooks().apply_definition = record_definition;
    ASSERT_TRUE(load());
    g_applied.clear();
    // Script 1's body isn't loaded at the start; placing a task in it loads it.
    EXPECT_EQ(script_set().bodies[1], nullptr);
    NamedNode* a = create_task("a", 1);
    NamedNode* b = create_task("b", 1);
    ASSERT_TRUE(set_task_position(*task_of(a), 1, 0));
    const ScriptBody* first = script_set().bodies[1].get();
    // Once the file is deleted, the second placement can only succeed by reusing the cached body.
    std::filesystem::remove(kbin("kvt00001.kbn"));  // a second load would now fail
    ASSERT_TRUE(set_task_position(*task_of(b), 1, 0));
    EXPECT_EQ(script_set().bodies[1].get(), first);
    EXPECT_EQ(task_of(b)->body, first);
    // g_applied was cleared after the start, so only script 1's scope-2 definition can appear
    // here, and only once across both placements.
    ASSERT_EQ(g_applied.size(), 1u);
    EXPECT_EQ(g_applied[0].variableId, 1101);
    EXPECT_EQ(g_applied[0].scope, 2);
}

TEST_F(ScriptSet, LabelLookupScansFromTheBucketStartToTheEnd) {
    // A name whose hash has top byte 0 exercises bucket 0, which is always taken as 0.
    std::string zero;
    // Tries L0, L1 and so on until a name's murmur2 hash has top byte 0, since the top byte picks
    // the bucket.
    for (int i = 0; zero.empty(); ++i) {
        std::string n = "L" + std::to_string(i);
        if ((murmur2(n) >> 24) == 0) zero = n;
    }
    tables_.labels.push_back({zero, 1, 0, 0, 0});
    ASSERT_TRUE(write_script_set_to(tables_, dir_.string()));
    std::vector<std::uint8_t> kvl = read("kvl.kbn");
    // Offset 12 is bucket 0's start: an 8-byte header plus the 4-byte label count, as
    // LabelFileBytesMatchTheLayout reads it.
    store_u32(kvl.data() + 12, 3);  // bucket 0 claims to start at record 3
    write("kvl.kbn", kvl);
    add_start_ = false;
    ASSERT_TRUE(load_compiled_script_set());
    CompiledScriptSet& s = script_set();
    EXPECT_EQ(s.bucketStart[0], 0u);
    std::int32_t z = find_label(zero.data(), zero.size());
    ASSERT_GE(z, 0);
    EXPECT_EQ(s.labels[static_cast<std::size_t>(z)].name, zero);
    // A label sitting in the wrong bucket is still found when it lies after the bucket start...
    std::int32_t loop = find_label("LOOP", 4);
    ASSERT_GE(loop, 0);
    std::uint32_t top = murmur2("LOOP") >> 24;
    // The lookup compares names from the bucket start through the end of all labels, so a start of
    // 0 finds LOOP wherever it lies.
    s.bucketStart[top] = 0;
    EXPECT_EQ(find_label("LOOP", 4), loop);
    // ...and not when it lies before it.
    s.bucketStart[top] = static_cast<std::uint32_t>(loop) + 1;
    EXPECT_EQ(find_label("LOOP", 4), -1);
    s.bucketStart[top] = static_cast<std::uint32_t>(s.labels.size());
    EXPECT_EQ(find_label("LOOP", 4), -1);
    EXPECT_EQ(find_label("NOPE", 4), -1);
}

TEST_F(ScriptSet, BodyBytesMatchTheLayout) {
    // One instruction (command 9, one argument, parameter word 0x0102) with the
    // expression "B 5", line 3, scrambled with key 0x11223344.
    kbn::Script script{"x.txt", 0, {testing::op(9, 3)}};
    script.instructions[0].paramWord = 0x0102;
    std::vector<std::uint8_t> expr;
    kbn::emit(expr, 'B', {5});
    script.instructions[0].args.push_back(Arg{2, 1, 4, expr, false, 0});
    // The 32-byte header is plain. From offset 32 on, byte i is XORed with k[i % 4], so zero bytes
    // show up as bare key bytes.
    std::vector<std::uint8_t> got = kbn::write_body(script, 0x11223344);
    const std::uint8_t k[4] = {0x11, 0x22, 0x33, 0x44};
    std::vector<std::uint8_t> want = {
        'K', 'V', 'R', 'N', 0x2B, 0x02, 0, 0,  // tag, version 555
        1, 0, 0, 0,                            // instruction count
        4, 0, 0, 0,                            // instruction section size
        12, 0, 0, 0,                           // argument records
        4, 0, 0, 0,                            // expression pool
        4, 0, 0, 0,                            // line numbers
        0, 0, 0, 0,
        // instruction: command, argument count, parameter word
        static_cast<std::uint8_t>(9 ^ k[0]), static_cast<std::uint8_t>(1 ^ k[1]),
        static_cast<std::uint8_t>(0x02 ^ k[2]), static_cast<std::uint8_t>(0x01 ^ k[3]),
        // argument record: id, unused, kind, operator, length 4, offset 0
        static_cast<std::uint8_t>(2 ^ k[0]), static_cast<std::uint8_t>(0 ^ k[1]),
        static_cast<std::uint8_t>(1 ^ k[2]), static_cast<std::uint8_t>(4 ^ k[3]),
        static_cast<std::uint8_t>(4 ^ k[0]), k[1], k[2], k[3], k[0], k[1], k[2], k[3],
        // expression pool: 'B', length 1, operand 5
        static_cast<std::uint8_t>('B' ^ k[0]), static_cast<std::uint8_t>(1 ^ k[1]), static_cast<std::uint8_t>(0 ^ k[2]),
        static_cast<std::uint8_t>(5 ^ k[3]),
        // line 3
        static_cast<std::uint8_t>(3 ^ k[0]), k[1], k[2], k[3],
    };
    EXPECT_EQ(got, want);
}

TEST_F(ScriptSet, LabelFileBytesMatchTheLayout) {
    kbn::ScriptSetTables s;
    s.labels = {{"AB", 0x01020304, 7, 2, 3}};
    std::vector<std::uint8_t> got = kbn::write_labels(s);
    std::uint32_t h = murmur2("AB");
    // An 8-byte header, a 4-byte count and 256 four-byte bucket starts, then one record: a length
    // byte, 2 name bytes, hash 4, target 4, script 2, and one byte each for block and repeat
    // depth, which is 2 + 13.
    ASSERT_EQ(got.size(), 8u + 4 + 1024 + 2 + 13);
    Reader r{Bytes(got)};
    r.skip(8);
    EXPECT_EQ(r.u32(), 1u);
    // Each bucket other than the label's starts at 1, the label count, so its scan finds nothing.
    for (std::uint32_t b = 0; b < 256; ++b) EXPECT_EQ(r.u32(), b == (h >> 24) ? 0u : 1u) << b;
    EXPECT_EQ(r.u8(), 2);
    EXPECT_EQ(r.u8(), 'A');
    EXPECT_EQ(r.u8(), 'B');
    EXPECT_EQ(r.u32(), h);
    EXPECT_EQ(r.u32(), 0x01020304u);
    EXPECT_EQ(r.u16(), 7);
    EXPECT_EQ(r.u8(), 2);
    EXPECT_EQ(r.u8(), 3);
    EXPECT_TRUE(r.ok());
}

// Damaged files: each case changes one file and names the error the start must end with.
struct Damage {
    const char* name;
    const char* file;
    void (*mutate)(std::vector<std::uint8_t>&);
    int code;
};

// Each case damages one file; a null mutate deletes the file instead. The code is the error number
// the start must report.
const Damage kDamage[] = {
    {"set header truncated", "kvt.kbn", [](auto& b) { b.resize(10); }, 105010},
    {"wrong set version", "kvt.kbn", [](auto& b) { b[4] = 0x2A; }, 105000},
    {"too many variables", "kvt.kbn", [](auto& b) { store_u32(b.data() + 8, 0x10000); }, 105010},
    {"error table over 256 entries", "kve.kbn", [](auto& b) { store_u32(b.data() + 8, 257); }, 105010},
    {"error text unterminated", "kve.kbn", [](auto& b) { b.pop_back(); }, 105010},
    {"command count too large", "kvc.kbn", [](auto& b) { store_u32(b.data() + 8, 500); }, 105010},
    {"command file truncated", "kvc.kbn", [](auto& b) { b.resize(b.size() - 100); }, 105010},
    {"script count too large", "kvt_list.kbn", [](auto& b) { store_u32(b.data() + 8, 0x7FFFFFFF); }, 105010},
    {"script number equal to the count", "kvt_list.kbn", [](auto& b) { store_u32(b.data() + 12, 2); }, 901030},
    {"script name length past the end", "kvt_list.kbn", [](auto& b) { store_u32(b.data() + 16, 0xFFFFFFF0); }, 105010},
    {"variable id above the highest", "kvv.kbn", [](auto& b) { store_u16(b.data() + 14, 1201); }, 900070},
    {"variable dimensions past the end", "kvv.kbn", [](auto& b) { b.resize(b.size() - 3); }, 105010},
    {"label count too large", "kvl.kbn", [](auto& b) { store_u32(b.data() + 8, 1000); }, 105010},
    {"label in a missing script", "kvl.kbn",
     [](auto& b) {
         // The first record's script number (after name, hash and target).
         std::size_t at = 1036 + 1 + b[1036] + 8;
         // Records begin at 1036 (8 + 4 + 1024), and the length byte at b[1036] gives how far the
         // name reaches.
         store_u16(b.data() + at, 9);
     },
     105010},
    {"body sizes past the end", "kvt00000.kbn", [](auto& b) { store_u32(b.data() + 20, 0x7FFFFFFF); }, 105010},
    {"body instruction size inconsistent", "kvt00000.kbn", [](auto& b) { store_u32(b.data() + 12, 8); }, 105010},
    {"command index 121", "kvt00000.kbn",
     [](auto& b) { b[32] = static_cast<std::uint8_t>(121 ^ 0x6B); }, 105010},
    {"argument count past the records", "kvt00000.kbn",
     [](auto& b) { b[33] = static_cast<std::uint8_t>(200 ^ 0x76); }, 105010},
    {"expression outside the pool", "kvt00000.kbn",
     [](auto& b) {
         // First argument record's offset field (record section starts after 5 instructions).
         std::size_t at = 32 + 20 + 8;
         // Flipping a bit in a scrambled byte flips the same bit of the plain value, so offset 0
         // becomes 0x40000000.
         b[at + 3] ^= 0x40;
     },
     105010},
    {"block target past the body", "kvt00000.kbn",
     [](auto& b) {
         // Record 2 of the block instruction (records: jump 1, call 2, computed 1, block 3).
         std::size_t at = 32 + 20 + 12 * 6 + 4;
         // Flipping bit 6 of the target's low byte turns 4 into 68, past the five-instruction
         // body.
         b[at] ^= 0x40;
     },
     105010},
    {"missing body", "kvt00000.kbn", nullptr, 104060},
    {"missing label table", "kvl.kbn", nullptr, 104060},
};

TEST_F(ScriptSet, DamagedFilesEndTheStartWithAnError) {
    for (const Damage& d : kDamage) {
        fresh();
        // load() writes the undamaged tables again, so each case damages a fresh copy.
        ASSERT_TRUE(load()) << d.name << " (the undamaged set must load)";
        fresh();
        if (d.mutate != nullptr) {
            // The damaged file is loaded through load_compiled_script_set, so the writer doesn't
            // overwrite the change.
            auto bytes = read(d.file);
            d.mutate(bytes);
            write(d.file, bytes);
        } else {
            std::filesystem::remove(kbin(d.file));
        }
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(load_compiled_script_set()) << d.name;
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("error " + std::to_string(d.code) + ":"), std::string::npos) << d.name << ": " << err;
        // Each failed start also sets quitRequested.
        EXPECT_EQ(engine().quitRequested, 1) << d.name;
    }
}

TEST_F(ScriptSet, MissingStartLabelIsReported) {
    add_start_ = false;
    tables_.labels = {{"OTHER", 0, 0, 0, 0}};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 105020:"), std::string::npos) << err;
}

TEST_F(ScriptSet, ScriptKeyMustMatch) {
    // The files are scrambled with this key while the runtime still uses its own, so the start
    // fails.
    tables_.key = 0x01020304;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load());  // the default key unscrambles garbage
    ::testing::internal::GetCapturedStderr();
    fresh();
    // The key is set after fresh(), and the files already on disk then load.
    script_runtime().scriptKey = 0x01020304;
    EXPECT_TRUE(load_compiled_script_set());
}

}  // namespace
}  // namespace kv
