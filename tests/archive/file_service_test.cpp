/*
 * Exercises the file service through its public calls: finding and loading a name across
 * compiler-delivered files, preload cache groups, packs and loose files, normalising names,
 * probing image and sound extensions, and mapping names to disk paths. Each test gets a fresh
 * title folder under the system temp directory, with engine state, file service and pack index
 * reset before the folders are assigned. Packs are written with the pack writer and indexed at
 * once, so lookups see them as soon as pack() returns. The contents() and probe() helpers turn
 * every outcome into a string, so a case table can hold the expected results.
 */
#include "archive/file_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/pack.h"
#include "archive/pack_writer.h"
#include "core/engine_state.h"
#include "core/process.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Blob = std::vector<std::uint8_t>;

// Copies the characters of a string into a byte vector, so literals can serve as pack entry
// contents.
Blob blob(std::string_view s) { return Blob(s.begin(), s.end()); }

class FileService : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name and process id keep tests and concurrent runs out of each other's folders;
        // the remove_all that follows clears what an earlier run with the same id left behind.
        root_ = fs::temp_directory_path() /
                ("kavrin-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        fs::remove_all(root_);
        dir_ = root_ / "title";
        fs::create_directories(dir_);
        // State is reset before the folders are set, so no index, listing or cache from a previous
        // test carries over.
        reset_engine_state();
        reset_file_service();
        pack_reset();
        // The folder ends in '/', and the work folder copies it, so loose names resolve relative
        // to dir_.
        process().exeFolder = dir_.string() + "/";
        file_sources().workFolder = process().exeFolder;
    }
    void TearDown() override {
        // Pack and service state are cleared before the files go; remove_all takes an error_code
        // so a failed delete cannot throw out of TearDown.
        pack_reset();
        reset_file_service();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void write(const fs::path& rel, std::string_view text) {
        fs::path p = dir_ / rel;
        // Missing parent folders are created, so nested names such as cg/title.png take one call;
        // trunc replaces an earlier file of the same name.
        fs::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
    }
    void pack(const std::string& rel, std::vector<pack::SourceFile> files) {
        std::string problem;
        // An ASSERT inside a helper returns only from the helper, so the calling test keeps
        // running and fails on its later checks.
        ASSERT_TRUE(pack::write_pack_file((dir_ / rel).string(), files, {}, problem)) << problem;
        // The index is rebuilt right after writing, so the new pack takes part in every lookup
        // that follows; 0 means no error.
        ASSERT_EQ(build_pack_index(), 0);
    }
    // The contents found for a name, or "<missing>".
    std::string contents(std::string_view name) {
        FileLocation loc;
        // Locating and loading are separate steps: a result of zero or less means no source had
        // the name, while a found location can still fail to load and is reported differently.
        if (locate_file(name, loc, true) <= 0) return "<missing>";
        if (load_file(loc, name) != kLoadOk) return "<unreadable>";
        return std::string(loc.data.begin(), loc.data.end());
    }
    // The name an image or sound probe finds, or "<none>".
    std::string probe(std::string_view name, int kind) {
        FileLocation loc;
        std::string found;
        // A result of 0 means a file was resolved, and found then holds its name with the
        // extension that matched.
        return resolve_media_name(loc, name, kind, found) == 0 ? found : "<none>";
    }

    // root_ holds everything the test creates; dir_ is root_/title, which leaves room in root_ for
    // files just outside the title folder.
    fs::path root_, dir_;
};

TEST_F(FileService, LooseFilesAndPacksTakeTurnsByStartMode) {
    write("cg/title.png", "loose");
    // The pack entry is named with a backslash and the loose file is written with '/', yet both
    // must answer the same lookup name.
    pack("data.kpf", {{"cg\\title.png", "", blob("packed"), -1}});
    struct Case {
        bool packaged, scriptsFromPacks, looseFirst, looseFirstPacked;
        const char* want;
    } cases[] = {
        {false, false, true, false, "loose"},   // development start, looseFirst
        {false, false, false, true, "packed"},  // looseFirstPacked does not apply to a development start
        {false, true, false, true, "loose"},    // scripts from packs, looseFirstPacked
        {false, true, true, false, "packed"},
        {true, true, true, true, "packed"},     // a packaged executable always prefers its pack
        {false, false, false, false, "packed"},
    };
    // Only the flags change between cases and nothing is rebuilt, so the order of sources is
    // decided at lookup time.
    for (const Case& c : cases) {
        process().packaged = c.packaged;
        file_sources().scriptsFromPacks = c.scriptsFromPacks;
        file_sources().looseFirst = c.looseFirst;
        file_sources().looseFirstPacked = c.looseFirstPacked;
        EXPECT_EQ(contents("cg\\title.png"), c.want)
            << c.packaged << c.scriptsFromPacks << c.looseFirst << c.looseFirstPacked;
    }
    // A file that only one source has is found whatever the order.
    write("only-loose.txt", "L");
    // Even a packaged run, where the pack is preferred, falls back to a loose file for a name that
    // the pack lacks.
    process().packaged = true;
    EXPECT_EQ(contents("only-loose.txt"), "L");
}

TEST_F(FileService, ExtensionProbingFollowsTheConfiguredOrder) {
    write("cg/bg.png", "png");
    write("cg/bg.bmp", "bmp");
    write("cg/only.webp", "webp");
    write("se/click.wav", "wav");
    write("se/click.ogg", "ogg");
    write("se/beep.wav", "wav");
    struct Case {
        // Each byte is an extension code, tried in order; going by the rows, image code 1 finds
        // .png, 2 finds .bmp and 6 finds .webp, and sound code 1 finds .ogg and 2 finds .wav.
        std::array<std::uint8_t, 8> images;
        std::array<std::uint8_t, 4> sounds;
        const char* name;
        int kind;
        const char* want;
    } cases[] = {
        {{2, 1, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "cg\\bg", kMediaImage, "cg\\bg.bmp"},
        {{1, 2, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "cg\\bg", kMediaImage, "cg\\bg.png"},
        {{9, 0, 2, 1, 0, 0, 0, 0}, {1, 2, 0, 0}, "CG/BG", kMediaImage, "cg\\bg.bmp"},  // unknown bytes skipped
        {{1, 2, 3, 4, 5, 0, 0, 6}, {1, 2, 0, 0}, "cg\\only", kMediaImage, "<none>"},   // the 8th byte is not used
        {{1, 2, 3, 4, 5, 6, 0, 0}, {1, 2, 0, 0}, "cg\\only", kMediaImage, "cg\\only.webp"},
        {{2, 1, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "cg\\bg.PNG", kMediaImage, "cg\\bg.png"},  // has its extension
        {{1, 2, 0, 0, 0, 0, 0, 0}, {2, 1, 0, 0}, "se\\click", kMediaSound, "se\\click.wav"},
        {{1, 2, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "se\\click", kMediaSound, "se\\click.ogg"},
        {{1, 2, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 2}, "se\\beep", kMediaSound, "<none>"},  // the 3rd byte is not used
        {{1, 2, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "se\\click.wav", kMediaAny, "se\\click.wav"},
        {{1, 2, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "se\\click", kMediaAny, "<none>"},  // any kind: never probed
        {{1, 2, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0}, "cg\\bg.bmp", kMediaSound, "<none>"},
    };
    // The files on disk stay the same from case to case, so only the configured order decides, for
    // example, whether bg.png or bg.bmp is reported.
    for (const Case& c : cases) {
        file_sources().imageOrder = c.images;
        file_sources().soundOrder = c.sounds;
        EXPECT_EQ(probe(c.name, c.kind), c.want) << c.name;
    }
}

TEST_F(FileService, NamesAreNormalised) {
    const std::string so = "\x83\x5C";  // a double-byte character whose trail byte is '\'
    const std::string ka = "\x83\x4A";  // ... and one whose trail byte is 'J'
    struct Case {
        std::string in, want;
    } cases[] = {
        {"BG\\..\\bg\\.\\Title", "bg\\title"},
        {"/cg/a/", "cg\\a"},
        {":/cg/a", "cg\\a"},
        {":cg\\a", "cg\\a"},
        {"..\\..\\secret.txt", "secret.txt"},  // ".." never climbs above the start
        {"a/b/../../../c", "c"},
        {"My Folder\\A B.PNG", "my folder\\a b.png"},
        {so + "\\X", so + "\\x"},
        {ka + "A", ka + "a"},
        {"a\\.", "a"},
    };
    // The table shows lower-casing, '/' turned into '\', a leading ':' and leading or trailing
    // separators dropped, '.' removed and '..' taking off one component; a double-byte character
    // keeps its trail byte, so a '\' trail byte does not split the name and a 'J' trail byte is
    // not lower-cased.
    for (const Case& c : cases) EXPECT_EQ(normalize_name(c.in), c.want) << c.in;
}

// Secret files are placed both in root_ and in root_/outside, so a '..' that got above dir_ would
// find one; every escaping name must come back missing.
TEST_F(FileService, DotComponentsResolveInsideTheTitleFolder) {
    write("cg/bg.png", "bg");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret.png") << "secret";
    std::ofstream(root_ / "secret.png") << "secret";
    // Once '..' and '.' are resolved, the probe reports the plain name cg\bg.png.
    EXPECT_EQ(probe("cg\\..\\cg\\.\\bg", kMediaImage), "cg\\bg.png");
    EXPECT_EQ(contents("cg\\..\\cg\\.\\bg.png"), "bg");
    EXPECT_EQ(contents("..\\secret.png"), "<missing>");
    EXPECT_EQ(contents("..\\outside\\secret.png"), "<missing>");
    EXPECT_EQ(contents("cg\\..\\..\\secret.png"), "<missing>");
}

TEST_F(FileService, LooseNamesMatchIgnoringCaseAndFoldersAreNotFiles) {
    write("CG/Title.PNG", "title");
    // folder.png is created as a directory: its name matches on disk, but it must count as a file
    // neither for loading nor for probing.
    fs::create_directories(dir_ / "cg2" / "folder.png");
    EXPECT_EQ(contents("cg\\title.png"), "title");
    EXPECT_EQ(contents("cg2\\folder.png"), "<missing>");
    EXPECT_EQ(probe("cg2\\folder", kMediaImage), "<none>");
    // The type code of a loose file follows its extension.
    FileLocation loc;
    ASSERT_EQ(locate_file("cg\\title.png", loc, true), kSourceLoose);
    EXPECT_EQ(loc.type, kFilePng);
    // A file written after its folder was listed is found.
    EXPECT_EQ(contents("cg\\new.txt"), "<missing>");
    write("CG/New.TXT", "new");
    // The first lookup listed cg before New.TXT existed; forgetting the listings between the write
    // and the next lookup makes cg be listed again with the new file in it.
    forget_loose_listings();
    EXPECT_EQ(contents("cg\\new.txt"), "new");
}

TEST_F(FileService, PreloadKeepsTheNewest512PerGroup) {
    char name[32];
    // 513 files, 000 to 512, are preloaded in order into group 1, one more than the group holds,
    // so exactly the first one is dropped.
    for (int i = 0; i <= 512; ++i) {
        std::snprintf(name, sizeof name, "p/%03d.png", i);
        write(name, std::to_string(i));
    }
    for (int i = 0; i <= 512; ++i) {
        std::snprintf(name, sizeof name, "p\\%03d", i);
        // Preloaded names carry no extension; the image probe adds .png, as the stored names show.
        ASSERT_EQ(cache_preload(1, name, kMediaImage), 0);
    }
    const CacheGroup& g = cache_group(1);
    ASSERT_EQ(g.files.size(), kCacheGroupLimit);
    EXPECT_EQ(g.files.front().name, "p\\001.png");  // the first one preloaded was dropped
    EXPECT_EQ(g.files.back().name, "p\\512.png");
    EXPECT_EQ(g.files.back().type, kFilePng);
    // Preloading a file already in the group moves it to the end without growing the group.
    ASSERT_EQ(cache_preload(1, "P\\005", kMediaImage), 0);
    EXPECT_EQ(g.files.size(), kCacheGroupLimit);
    EXPECT_EQ(g.files.back().name, "p\\005.png");
    EXPECT_EQ(g.files[3].name, "p\\004.png");
    EXPECT_EQ(g.files[4].name, "p\\006.png");
    // The cache is tried first: its copy is read even after the disk file changed.
    write("p/005.png", "changed");
    EXPECT_EQ(contents("p\\005.png"), "5");
    // Group 0 stays empty: a preload fills only the group it names.
    EXPECT_EQ(cache_group(0).files.size(), 0u);
    // Unresolvable names and groups outside 0-3 do nothing.
    EXPECT_EQ(cache_preload(2, "p\\missing", kMediaImage), 0);
    EXPECT_EQ(cache_group(2).files.size(), 0u);
    EXPECT_EQ(cache_preload(4, "p\\000", kMediaImage), 0);
}

TEST_F(FileService, CompilerDeliveredFilesComeBeforePacksAndLooseFiles) {
    write("kvbin/kvt.kbn", "loose");
    // The compiler entry is stored in capitals and still answers the lower-case lookup.
    compiler_files().push_back({"KVBIN\\KVT.KBN", blob("compiler")});
    FileLocation loc;
    // The compiler source is reported even when the third argument is false.
    EXPECT_EQ(locate_file("kvbin\\kvt.kbn", loc, false), kSourceCompiler);
    EXPECT_EQ(contents("kvbin\\kvt.kbn"), "compiler");
}

TEST_F(FileService, DiskPathsStayInsideTheTitleFolders) {
    // titleDataFolder is a second allowed root outside dir_: an absolute path inside it comes back
    // unchanged.
    file_sources().titleDataFolder = (root_ / "data").string() + "/";
    fs::create_directories(root_ / "data");
    fs::create_directories(dir_ / "Save");
    fs::create_directories(root_ / "outside");
    // link leads outside and dangling leads nowhere; neither may resolve to a path that goes
    // through it.
    fs::create_symlink(root_ / "outside", dir_ / "link");
    fs::create_symlink(root_ / "nowhere", dir_ / "dangling");
    const std::string title = dir_.string();
    struct Case {
        std::string in, want;
    } cases[] = {
        {"save\\a.dat", title + "/Save/a.dat"},           // existing components match ignoring case
        {"new\\deeper\\b.dat", title + "/new/deeper/b.dat"},
        {"..\\..\\etc\\passwd", title + "/etc/passwd"},   // ".." stops at the title folder
        {"\\etc\\passwd", ""},                            // an absolute path elsewhere
        {"link\\x", ""},                                  // a symbolic link that leads out
        {"dangling\\x", ""},
        {(root_ / "data" / "x.dat").string(), (root_ / "data" / "x.dat").string()},
    };
    // An empty result means refused; a returned path uses '/' and the on-disk case of existing
    // components, so save\a.dat becomes <title>/Save/a.dat.
    for (const Case& c : cases) EXPECT_EQ(resolve_disk_path(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kv
