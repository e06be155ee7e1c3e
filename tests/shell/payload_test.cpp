#include "shell/payload.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/writer.h"
#include "core/errors.h"
#include "core/process.h"
#include "shell/screensaver.h"
#include "shell_fixture.h"

namespace kv {
namespace {

// A minimal ELF64 image: the header, one program header covering 0x100 bytes,
// no sections. Its image length B is 0x100.
std::vector<std::uint8_t> tiny_elf() {
    Writer w;
    const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    w.bytes(Bytes(ident));
    w.u16(2);       // e_type
    w.u16(0x3E);    // e_machine
    w.u32(1);       // e_version
    w.u64(0);       // e_entry
    w.u64(64);      // e_phoff
    w.u64(0);       // e_shoff
    w.u32(0);       // e_flags
    w.u16(64);      // e_ehsize
    w.u16(56);      // e_phentsize
    w.u16(1);       // e_phnum
    w.u16(64);      // e_shentsize
    w.u16(0);       // e_shnum
    w.u16(0);       // e_shstrndx
    w.u32(1);       // p_type PT_LOAD
    w.u32(5);       // p_flags
    w.u64(0);       // p_offset
    w.u64(0);       // p_vaddr
    w.u64(0);       // p_paddr
    w.u64(0x100);   // p_filesz
    w.u64(0x100);   // p_memsz
    w.u64(0x1000);  // p_align
    w.zeros(0x100 - w.size());
    return w.take();
}

class Payload : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testing::make_temp_dir("payload"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::vector<std::uint8_t>& bytes) {
        std::string p = (dir_ / "exe").string();
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::filesystem::path dir_;
};

std::vector<std::uint8_t> with_payload(const char magic[4], std::uint32_t pack_off, std::uint32_t preview,
                                       std::size_t body) {
    auto exe = tiny_elf();
    Writer w;
    w.bytes(Bytes(exe));
    w.text(std::string_view(magic, 4));
    w.u32(pack_off);
    w.u32(preview);
    w.u32(0);
    w.zeros(body);
    return w.take();
}

TEST_F(Payload, ImageLengthComesFromTheElfHeaders) {
    EXPECT_EQ(elf_image_length(write(tiny_elf())), 0x100u);
    EXPECT_EQ(elf_image_length(write({'M', 'Z', 0, 0})), 0u);
    // The engine binary itself: its image is the whole file.
    std::string self = "/proc/self/exe";
    EXPECT_EQ(elf_image_length(self), std::filesystem::file_size(std::filesystem::read_symlink(self)));
}

TEST_F(Payload, DetectionCases) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        PayloadStatus status;
        bool screensaver;
    } cases[] = {
        {"no appended data", tiny_elf(), PayloadStatus::None, false},
        {"other magic", with_payload("EZID", 16, 0, 64), PayloadStatus::None, false},
        {"pack only", with_payload("DIZE", 16, 0, 64), PayloadStatus::Present, false},
        {"screensaver", with_payload("DIZE", 56, 40, 64), PayloadStatus::Present, true},
        {"pack offset outside", with_payload("DIZE", 5000, 0, 64), PayloadStatus::Damaged, false},
        {"preview outside", with_payload("DIZE", 16, 5000, 64), PayloadStatus::Damaged, false},
    };
    for (auto& c : cases) {
        PayloadResult r = detect_payload(write(c.file));
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.payload.preview_length != 0 && r.status == PayloadStatus::Present, c.screensaver) << c.name;
        if (r.status == PayloadStatus::Present) {
            EXPECT_EQ(r.payload.build_length, 0x100u) << c.name;
        }
    }
    // A header cut short after the magic.
    auto cut = tiny_elf();
    for (char ch : std::string("DIZE\x10\x00", 6)) cut.push_back(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(detect_payload(write(cut)).status, PayloadStatus::Damaged);
}

TEST_F(Payload, PreviewBitmapDecodesBottomUpRowsWithoutPadding) {
    Writer w;
    w.text("BM");
    w.u32(0);
    w.u32(0);
    w.u32(54);
    w.u32(40);
    w.u32(3);  // width 3: rows are 9 bytes, not padded to 12
    w.u32(2);
    w.u16(1);
    w.u16(24);
    w.zeros(24);
    for (int i = 0; i < 3; ++i) { w.u8(0); w.u8(0); w.u8(255); }    // bottom row: red
    for (int i = 0; i < 3; ++i) { w.u8(255); w.u8(0); w.u8(0); }    // top row: blue
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    ASSERT_TRUE(decode_preview_bitmap(w.data().data(), w.size(), width, height, px));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(px[0], 0xFF0000FFu);
    EXPECT_EQ(px[3], 0xFFFF0000u);
    // Truncated pixel data is refused.
    EXPECT_FALSE(decode_preview_bitmap(w.data().data(), w.size() - 1, width, height, px));
}

// A damaged preview picture is an error of the run (status 2), not a line and status 0.
TEST_F(Payload, DamagedPreviewEndsWithAnError) {
    const std::string exe = write(with_payload("DIZE", 56, 40, 64));  // the preview: 40 zero bytes, no "BM"
    reset_engine_state();
    process().payload = detect_payload(exe).payload;
    ASSERT_EQ(process().payload.preview_length, 40u);
    process().argumentCount = 3;
    process().arguments[1] = "/p";
    process().arguments[2] = "1234";
    int status = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_screensaver_arguments(exe, status));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(error_state().errorReported);
    EXPECT_NE(err.find("error 104010"), std::string::npos) << err;
    EXPECT_NE(err.find("exe (screensaver preview)"), std::string::npos) << err;
    reset_engine_state();
}

}  // namespace
}  // namespace kv
