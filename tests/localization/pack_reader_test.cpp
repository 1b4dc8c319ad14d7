// The module's pack reader: from a file, from memory and from the module's
// own resource; what load keeps and release frees; and the one refusal of
// a pack that does not pass its index check.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "l10n_env.h"
#include "module_resource.h"
#include "pack_reader.h"
#include "znpk_writer.h"

using kestrav::fixtures::ZnpkWriter;
using MyPack::LoadedEntry;
using MyPack::PackReader;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes three_kinds() {
    ZnpkWriter w;
    w.add("STORED.BIN", text("stored bytes"), MyPack::kKindStored);
    w.add("LZ4.BIN", text(std::string(400, 'l') + "end"), MyPack::kKindLz4);
    w.add("STRINGS.JSON", text("{\"1\": \"one\"}"), MyPack::kKindZstd);
    w.add("EMPTY.BIN", Bytes{}, MyPack::kKindZstd);
    // The first four bytes are a raw size of 16, and the three after them are no zstd frame. The
    // index check does not look at payloads, so the pack opens and only this entry's load fails.
    w.add_payload("BROKEN.BIN", MyPack::kKindZstd, Bytes{0x10, 0, 0, 0, 1, 2, 3});
    return w.build();
}

// The size is passed because entry data carry no terminator of their own.
std::string bytes_of(const LoadedEntry& e) { return std::string(reinterpret_cast<const char*>(e.data), e.size); }

// Turns the outcome of an open into a text, so one comparison checks both the exception's type and
// its message. It takes a plain function pointer, so the lambdas given to it can capture nothing.
std::string refusal(void (*open)()) {
    try {
        open();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (...) {
        return "another exception";
    }
    return "no exception";
}

// Runs the same checks however the pack was opened. It needs the entries of three_kinds and a
// reader without live buffers, since it compares exact buffer counts.
void check_entries(PackReader& pack) {
    LoadedEntry e{};
    ASSERT_TRUE(pack.load("STORED.BIN", e));
    EXPECT_EQ(bytes_of(e), "stored bytes");
    EXPECT_EQ(e.buffer_id, 0u) << "stored data are served in place";
    EXPECT_EQ(pack.buffer_count(), 0u);
    EXPECT_TRUE(pack.release(e));
    EXPECT_EQ(pack.buffer_count(), 0u);

    // Both entries are held at the same time, so the count and the differing ids show that each
    // load has a buffer of its own.
    LoadedEntry a{}, b{};
    ASSERT_TRUE(pack.load("LZ4.BIN", a));
    ASSERT_TRUE(pack.load("STRINGS.JSON", b));
    EXPECT_EQ(bytes_of(a), std::string(400, 'l') + "end");
    EXPECT_EQ(bytes_of(b), "{\"1\": \"one\"}");
    EXPECT_NE(a.buffer_id, 0u);
    EXPECT_NE(a.buffer_id, b.buffer_id);
    EXPECT_EQ(pack.buffer_count(), 2u);
    LoadedEntry again{};
    ASSERT_TRUE(pack.load("STRINGS.JSON", again));
    EXPECT_NE(again.data, b.data) << "no cache: every load decompresses again";
    EXPECT_EQ(pack.buffer_count(), 3u);
    // release clears the caller's entry, so the loop goes through pointers to the originals;
    // copies would leave a, b and again with their old values.
    for (LoadedEntry* x : {&a, &b, &again}) {
        EXPECT_TRUE(pack.release(*x));
        EXPECT_EQ(x->data, nullptr);
        EXPECT_EQ(x->buffer_id, 0u);
    }
    EXPECT_EQ(pack.buffer_count(), 0u);
    LoadedEntry stale{3, nullptr, 12345};
    EXPECT_TRUE(pack.release(stale)) << "an unknown id changes nothing";

    // The size and id start at 9, so the zeros below prove that load wrote them.
    LoadedEntry empty{9, nullptr, 9};
    EXPECT_TRUE(pack.load("EMPTY.BIN", empty));
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.buffer_id, 0u);
    // Three ways to fail on one entry: a payload that does not decode, a name in the wrong case,
    // and a null name.
    LoadedEntry broken{};
    EXPECT_FALSE(pack.load("BROKEN.BIN", broken));
    EXPECT_FALSE(pack.load("strings.json", broken));
    EXPECT_FALSE(pack.load(nullptr, broken));
    EXPECT_EQ(pack.buffer_count(), 0u) << "failed loads keep nothing";
    // contains asks only whether the index has the name, so it is true even for an entry whose
    // load fails.
    EXPECT_TRUE(pack.contains("BROKEN.BIN"));
    EXPECT_FALSE(pack.contains("NONE"));
}

TEST(PackReader, OpensAFileAndServesEveryKind) {
    const std::string path = l10n_test::write_to(l10n_test::scratch_dir() + "\\three.pck", three_kinds());
    std::unique_ptr<PackReader> pack = PackReader::open_file(path.c_str());
    ASSERT_NE(pack, nullptr);
    check_entries(*pack);
}

TEST(PackReader, OpensMemoryAndTheModulesResource) {
    const Bytes bytes = three_kinds();
    std::unique_ptr<PackReader> pack = PackReader::open_memory(bytes.data(), bytes.size());
    check_entries(*pack);

    // The module with the pack written in as its RCDATA 1001.
    const std::string module = l10n_test::scratch_dir() + "\\with_pack.dll";
    std::string error;
    ASSERT_TRUE(kestrav::fixtures::write_module_with_pack(std::string(KESTRAV_BIN_DIR) + "\\kestrav_chs.dll", module,
                                                          bytes, &error))
        << error;
    // As a data file the module is only mapped for its resources; its entry point does not run.
    HMODULE image = LoadLibraryExA(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1001), reinterpret_cast<LPCSTR>(RT_RCDATA));
    ASSERT_NE(found, nullptr);
    const void* start = LockResource(LoadResource(image, found));
    // The exact size matters, because the last entry has no next offset and runs to the end of the
    // pack. Padding counted in here would lengthen it.
    ASSERT_EQ(SizeofResource(image, found), bytes.size());
    std::unique_ptr<PackReader> from_resource = PackReader::open_memory(start, SizeofResource(image, found));
    check_entries(*from_resource);
    // The reader was opened on memory inside the mapped module, so it has to go before FreeLibrary
    // unmaps it.
    from_resource.reset();
    FreeLibrary(image);
}

TEST(PackReader, EveryFailureIsTheOneRefusal) {
    // Static, so that the lambdas below can use it without a capture. It is set anew before each
    // open.
    static std::string path;
    const Bytes good = three_kinds();
    // One byte less than the 12-byte header.
    path = l10n_test::write_to(l10n_test::scratch_dir() + "\\short.pck", Bytes(good.begin(), good.begin() + 11));
    EXPECT_EQ(refusal([] { PackReader::open_file(path.c_str()); }), "Error initialize pack") << "11 bytes";
    path = l10n_test::scratch_dir() + "\\missing.pck";
    EXPECT_EQ(refusal([] { PackReader::open_file(path.c_str()); }), "Error initialize pack") << "no file";
    Bytes cut = good;
    cut.resize(40);  // the index of five records runs to 72
    path = l10n_test::write_to(l10n_test::scratch_dir() + "\\cut.pck", cut);
    EXPECT_EQ(refusal([] { PackReader::open_file(path.c_str()); }), "Error initialize pack") << "truncated index";
    EXPECT_EQ(refusal([] { PackReader::open_memory(nullptr, 100); }), "Error initialize pack");
    // The last entry's name moved to the pack's last byte, which is no NUL.
    static Bytes bad;
    bad = good;
    bad.push_back('N');
    const uint32_t last = static_cast<uint32_t>(bad.size() - 1);
    // The name offset is the first word of a record, so the fifth record's is at 12 + 4 * 12 = 60,
    // written lowest byte first.
    for (int i = 0; i < 4; ++i) bad[12 + 4 * 12 + i] = static_cast<uint8_t>(last >> (8 * i));
    EXPECT_EQ(refusal([] { PackReader::open_memory(bad.data(), bad.size()); }), "Error initialize pack")
        << "a name without terminator at the end";
}

TEST(PackReader, LoadsAndReleasesOnManyThreadsAtOnce) {
    const Bytes bytes = three_kinds();
    std::unique_ptr<PackReader> pack = PackReader::open_memory(bytes.data(), bytes.size());
    // The workers only count what went wrong and the main thread does the asserting. Eight threads
    // may add to the count at once, so it is atomic.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                LoadedEntry e{};
                // Both names are compressed entries, so a buffer id of 0 is wrong here too. The
                // bytes are compared only after a good load.
                if (!pack->load(i % 2 ? "LZ4.BIN" : "STRINGS.JSON", e) || e.buffer_id == 0) ++wrong;
                else if (bytes_of(e) != (i % 2 ? std::string(400, 'l') + "end" : "{\"1\": \"one\"}")) ++wrong;
                pack->release(e);
            }
        });
    }
    // Every thread must be joined before the counts are read, and before the vector is destroyed,
    // since destroying a joinable std::thread ends the program.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // After 8 * 300 loads, a count of 0 means that no release was lost between threads.
    EXPECT_EQ(pack->buffer_count(), 0u);
}

}  // namespace
