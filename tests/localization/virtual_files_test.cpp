// The virtual file layer: pack entries opened by name part, served under
// fake handles, and a full table that falls through; then the layer
// installed in this process, where the engine's own image load shows the
// pack's picture in place of its file, and the entry calls work.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "l10n_env.h"
#include "translation.h"
#include "virtual_files.h"
#include "vzt_writer.h"
#include "znpk_writer.h"

using kestrav::fixtures::vzt_encode;
using kestrav::fixtures::VztPicture;
using kestrav::fixtures::ZnpkWriter;
using MyPack::PackReader;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes just the characters, with no terminating zero, so an entry's size equals its string's
// length.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

VztPicture solid(uint32_t side, uint32_t argb) {
    VztPicture p;
    p.width = p.height = side;
    p.pixels.assign(size_t(side) * side, argb);
    return p;
}

// 304 characters with the extension, so the name is over the 260-byte limit before a directory is
// put in front of it.
const std::string kLongName = std::string(300, 'L') + ".VZT";

Bytes layer_pack() {
    ZnpkWriter w;
    w.add("IMG.VZT", vzt_encode(solid(3, 0xFF0000FF)), MyPack::kKindZstd);
    w.add("PLAIN.TXT", text("0123456789abcdefghijklmnopqrstuvwxyz"), MyPack::kKindStored);
    // Its payload is given ready-made instead of being encoded from a picture. The tests need this
    // name to be found in the pack and its load to fail, which is a different path from a name
    // that is absent.
    w.add_payload("BAD.VZT", MyPack::kKindZstd, Bytes{0x40, 0, 0, 0, 0x28, 0xB5, 0x2F, 0xFD, 0});
    w.add(kLongName, text("long"), MyPack::kKindStored);
    // The text is UTF-8. The cast is needed where u8 literals have the type char8_t, which does
    // not convert to const char*.
    w.add("STRINGS.JSON", text(reinterpret_cast<const char*>(u8R"({"100": "你好", "266": "自己的"})")),
          MyPack::kKindZstd);
    return w.build();
}

// The reader is given a pointer and a length, so the bytes are static: they are built on the first
// call and stay valid for any reader, including the one handed to vfs_setup that lives on between
// tests.
std::unique_ptr<PackReader> open_layer_pack() {
    static const Bytes bytes = layer_pack();
    return PackReader::open_memory(bytes.data(), bytes.size());
}

// The table and is_fake_handle_value work on 32-bit values, so a handle is narrowed here before it
// is passed to them.
uint32_t value(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

TEST(VirtualFiles, AnEntryOpensByItsNamePartInAnyCase) {
    auto pack = open_layer_pack();
    vfs::LockedHandleTable table;
    for (const char* name : {"plain.txt", "data\\sub\\Plain.Txt", "C:/games/x/PLAIN.TXT"}) {
        // Filled with sevens so that the zero offset checked below must have been written by the
        // open.
        FileInfo info{7, 7, 7};
        const HANDLE h = vfs::serve_open(pack.get(), &table, name, &info);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_TRUE(vfs::is_fake_handle_value(value(h))) << name;
        EXPECT_EQ(info.offset, 0u);
        // Ten digits and 26 letters make 36 bytes; the entry is stored uncompressed, so both sizes
        // agree.
        EXPECT_EQ(info.stored_size, 36u);
        EXPECT_EQ(info.size, 36u);
        char buffer[4];
        uint32_t got = 0;
        EXPECT_EQ(table.read(value(h), buffer, 4, &got), vfs::Outcome::Done);
        EXPECT_EQ(std::string(buffer, got), "0123");
        EXPECT_TRUE(vfs::serve_close(pack.get(), &table, h)) << name;
        EXPECT_FALSE(vfs::serve_close(pack.get(), &table, h)) << name << ": a second close is not ours";
    }
    EXPECT_EQ(table.count(), 0u);
}

TEST(VirtualFiles, WhatThePackCannotServeFallsThrough) {
    auto pack = open_layer_pack();
    vfs::LockedHandleTable table;
    FileInfo info{};
    EXPECT_EQ(vfs::serve_open(pack.get(), &table, "OTHER.VZT", &info), nullptr);
    EXPECT_EQ(vfs::serve_open(pack.get(), &table, "BAD.VZT", &info), nullptr) << "a corrupt entry";
    // The pack does hold this name, so the refusal comes from its length and not from a failed
    // search.
    EXPECT_EQ(vfs::serve_open(pack.get(), &table, ("dir\\" + kLongName).c_str(), &info), nullptr)
        << "a name part of 260 bytes or more";
    EXPECT_EQ(vfs::serve_open(pack.get(), &table, nullptr, &info), nullptr);
    EXPECT_EQ(vfs::serve_open(pack.get(), &table, "IMG.VZT", nullptr), nullptr);
    EXPECT_EQ(vfs::serve_open(nullptr, &table, "IMG.VZT", &info), nullptr);
    EXPECT_EQ(table.count(), 0u);
    // No failed open may keep a buffer, not even the corrupt entry, which is found before it
    // fails.
    EXPECT_EQ(pack->buffer_count(), 0u);
}

TEST(VirtualFiles, WithEveryHandleInUseTheNextOpenFallsThroughAtOnce) {
    auto pack = open_layer_pack();
    vfs::LockedHandleTable table;
    std::vector<HANDLE> open;
    FileInfo info{};
    // The same entry is opened again and again: each open takes a handle and a buffer of its own,
    // so the reader's count rises with the table's up to 512.
    for (uint32_t i = 0; i < vfs::kFakeHandleCount; ++i) {
        const HANDLE h = vfs::serve_open(pack.get(), &table, "IMG.VZT", &info);
        ASSERT_NE(h, nullptr) << i;
        open.push_back(h);
    }
    EXPECT_EQ(pack->buffer_count(), 512u);
    EXPECT_EQ(vfs::serve_open(pack.get(), &table, "IMG.VZT", &info), nullptr);
    EXPECT_EQ(pack->buffer_count(), 512u) << "the entry loaded for the refused open is released";
    for (HANDLE h : open) EXPECT_TRUE(vfs::serve_close(pack.get(), &table, h));
    EXPECT_EQ(pack->buffer_count(), 0u);
    // Closing gives handles back for reuse, so a table that was full once can serve again.
    EXPECT_NE(vfs::serve_open(pack.get(), &table, "IMG.VZT", &info), nullptr);
}

// From here on the layer is installed in this process, over the engine the
// tests started.
class InstalledLayer : public ::testing::Test {
protected:
    // The order matters: the engine's own picture has to be loaded and its pixels kept before
    // vfs_setup, because the layer then stays in place for the tests that follow. If an assertion
    // ends this early, attached_ stays false.
    static void SetUpTestSuite() {
        ASSERT_NE(l10n_test::engine(), nullptr);
        const std::string data = l10n_test::engine_data_dir();
        // The file is 2 x 2 and red while the pack's picture of that name is 3 x 3 and blue, so
        // size and colour both tell which one was shown.
        l10n_test::write_to(data + "\\IMG.VZT", vzt_encode(solid(2, 0xFFFF0000)));
        // A valid green picture on disk under the corrupt entry's name makes the fall through to
        // the file visible.
        l10n_test::write_to(data + "\\BAD.VZT", vzt_encode(solid(2, 0xFF00FF00)));
        KivHandle before = KivSpriteLoad(0, "img.vzt", 1);
        ASSERT_NE(before, 0u);
        before_ = l10n_test::sprite_pixels(before, 2, 2);
        KivSpriteRelease(0, before);
        attached_ = vfs::vfs_setup(open_layer_pack());
    }
    static std::vector<uint32_t> before_;
    static bool attached_;
};
std::vector<uint32_t> InstalledLayer::before_;
bool InstalledLayer::attached_;

TEST_F(InstalledLayer, TheEngineShowsThePacksImageInPlaceOfItsFile) {
    EXPECT_EQ(before_, std::vector<uint32_t>(4, 0xFFFF0000)) << "without the layer, the engine's file";
    ASSERT_TRUE(attached_);
    const KivHandle img = KivSpriteLoad(0, "img.vzt", 1);
    ASSERT_NE(img, 0u);
    EXPECT_EQ(l10n_test::sprite_pixels(img, 3, 3), std::vector<uint32_t>(9, 0xFF0000FF));
    const KivHandle bad = KivSpriteLoad(0, "BAD.VZT", 1);
    ASSERT_NE(bad, 0u);
    EXPECT_EQ(l10n_test::sprite_pixels(bad, 2, 2), std::vector<uint32_t>(4, 0xFF00FF00))
        << "a corrupt entry opens the engine's own file";
    KivSpriteRelease(0, img);
    KivSpriteRelease(0, bad);
    EXPECT_EQ(vfs::g_pack_reader.load()->buffer_count(), 0u) << "the engine closed what it opened";
    EXPECT_EQ(vfs::g_fake_handle_table.load()->count(), 0u);
}

TEST_F(InstalledLayer, FakeHandlesPassThroughTheInterceptedCalls) {
    ASSERT_TRUE(attached_);
    FileInfo info{};
    // Only the name part is looked up, so the directory in front of it does not matter.
    const HANDLE h = KivFileCreateEx("somewhere\\plain.txt", 0, 0, 0, 0, &info);
    ASSERT_TRUE(vfs::is_fake_handle_value(value(h)));
    EXPECT_EQ(info.size, 36u);
    char buffer[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "0123456789");
    // No seek in between: the handle keeps its own position, and this read goes on from byte 10.
    ASSERT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "abcdefghij");
    LARGE_INTEGER at{};
    EXPECT_TRUE(KivFileSetFilePointer(h, 0, 0, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "0123456789");
    // Only 0, 1 and 2 (FILE_BEGIN, FILE_CURRENT, FILE_END) are valid move methods.
    EXPECT_FALSE(KivFileSetFilePointer(h, 0, 0, &at, 3));
    // The two halves together make the 64-bit offset -1, which from the beginning would be a
    // position before the file.
    EXPECT_FALSE(KivFileSetFilePointer(h, -1, -1, &at, FILE_BEGIN));
    // Low half -4 and high half -1 form the 64-bit offset -4, so the position is 36 - 4 = 32 and
    // four bytes remain for the next read.
    EXPECT_TRUE(KivFileSetFilePointer(h, -4, -1, &at, FILE_END));
    EXPECT_EQ(at.QuadPart, 32);
    ASSERT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "wxyz");
    // At the end a read succeeds with zero bytes, as ReadFile does for a real file.
    ASSERT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(KivFileSetFilePointer(h, 1000, 0, nullptr, FILE_BEGIN)) << "past the end is allowed";
    // A leftover value that the read past the end has to overwrite with zero.
    got = 5;
    ASSERT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h)) << "a second close goes to the real function";

    // Real handles are untouched.
    const std::string path = l10n_test::write_to(l10n_test::scratch_dir() + "\\real.txt", text("real file"));
    HANDLE real = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(real, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ReadFile(real, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "real file");
    EXPECT_TRUE(CloseHandle(real));
}

// Eight threads with one handle each stay far below the 512 in the table, so a refused open here
// cannot be put down to a full table. Failures are added up in an atomic and checked once, after
// the joins.
TEST_F(InstalledLayer, OpensReadsAndClosesOnManyThreadsAtOnce) {
    ASSERT_TRUE(attached_);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i) {
                FileInfo info{};
                const HANDLE h = KivFileCreateEx(i % 2 ? "IMG.VZT" : "PLAIN.TXT", 0, 0, 0, 0, &info);
                if (!vfs::is_fake_handle_value(value(h))) {
                    ++wrong;
                    continue;
                }
                // One byte more than the entry holds: the read must stop at info.size by itself
                // instead of filling the request.
                std::vector<char> data(info.size + 1);
                DWORD got = 0;
                if (!ReadFile(h, data.data(), info.size + 1, &got, nullptr) || got != info.size) ++wrong;
                // Even rounds open PLAIN.TXT, whose start is known; for the picture just the
                // length is compared.
                if (i % 2 == 0 && std::string(data.data(), 4) != "0123") ++wrong;
                if (!CloseHandle(h)) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(vfs::g_fake_handle_table.load()->count(), 0u);
    EXPECT_EQ(vfs::g_pack_reader.load()->buffer_count(), 0u);
}

TEST_F(InstalledLayer, TheEntryCallsServeThePack) {
    // The slot has to be null before a load. A load into a used slot is refused and leaves the
    // held entry alone, so it is not lost.
    MyPack::LoadedEntry* slot = nullptr;
    ASSERT_TRUE(vfs::pack_entry_load("STRINGS.JSON", &slot));
    ASSERT_NE(slot, nullptr);
    MyPack::LoadedEntry* held = slot;
    EXPECT_FALSE(vfs::pack_entry_load("PLAIN.TXT", &slot)) << "the slot is not empty";
    EXPECT_EQ(slot, held);
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    ASSERT_TRUE(vfs::pack_entry_size(&slot, &size));
    ASSERT_TRUE(vfs::pack_entry_data(&slot, &data));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 7), "{\"100\":");
    // Freeing sets the slot back to null, which is why a second free and a size query then fail
    // and the slot can be loaded again.
    EXPECT_TRUE(vfs::pack_entry_free(&slot));
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(vfs::pack_entry_free(&slot));
    EXPECT_FALSE(vfs::pack_entry_size(&slot, &size));
    // An entry that cannot be loaded leaves the empty record.
    ASSERT_TRUE(vfs::pack_entry_load("BAD.VZT", &slot));
    ASSERT_TRUE(vfs::pack_entry_size(&slot, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(vfs::pack_entry_free(&slot));
    EXPECT_EQ(vfs::g_pack_reader.load()->buffer_count(), 0u);
}

TEST_F(InstalledLayer, TranslationsLoadFromThePack) {
    ASSERT_TRUE(l10n::strings_json_load());
    // Lookup goes by the number that is the key in the JSON. The two characters take three bytes
    // each in the pack's UTF-8 and two each in the result.
    const std::string* hello = l10n::translation_lookup(100);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(*hello, "\xC4\xE3\xBA\xC3") << "GBK under code page 936";
    const std::string* own = l10n::translation_lookup(266);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(*own, "\xD7\xD4\xBC\xBA\xB5\xC4") << "the file's own 266 stays";
    EXPECT_EQ(l10n::translation_lookup(101), nullptr);
    EXPECT_EQ(vfs::g_pack_reader.load()->buffer_count(), 0u) << "the entry was freed after its copy";
}

}  // namespace
