// Speed of loading STRINGS.JSON: 100,000 members, about 3 MB, against the
// JSON parse alone on the same bytes in the same run. Not a timed test; run
// it by hand under Wine and compare best rounds:
//   localization_tests.exe --gtest_also_run_disabled_tests --gtest_filter=*DISABLED_Bench*
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "pack_reader.h"
#include "translation.h"
#include "znpk_writer.h"

namespace {

double now_ms() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return 1000.0 * double(t.QuadPart) / double(f.QuadPart);
}

// Members "7" .. in order, each a short line of Chinese.
std::string big_strings_json(int members) {
    static const char* const kWords[] = {"你好", "世界", "今天", "天气", "很好", "我们", "一起", "出发", "。", "，"};
    std::string json = "{";
    for (int i = 0; i < members; ++i) {
        if (i) json += ",\n";
        json += "\"" + std::to_string(7 + i) + "\": \"";
        for (int w = 0; w < 2 + i % 3; ++w) json += kWords[(i * 7 + w) % 10];
        json += "\"";
    }
    return json + "}";
}

TEST(StringsJson, DISABLED_BenchLoadAgainstTheParseAlone) {
    const std::string json = big_strings_json(100000);
    kestrav::fixtures::ZnpkWriter w;
    w.add("STRINGS.JSON", std::vector<uint8_t>(json.begin(), json.end()));
    const std::vector<uint8_t> pack_bytes = w.build();
    std::unique_ptr<MyPack::PackReader> pack = MyPack::PackReader::open_memory(pack_bytes.data(), pack_bytes.size());

    double parse = 1e9, load = 1e9, whole = 1e9;
    size_t entries = 0;
    for (int round = 0; round < 7; ++round) {
        double t0 = now_ms();
        cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
        cJSON_Delete(root);
        parse = std::min(parse, now_ms() - t0);

        // What strings_json_load does once it has the bytes: parse, walk,
        // convert to the ANSI code page, insert, add the marker, publish.
        t0 = now_ms();
        auto map = std::make_unique<l10n::TranslationMap>();
        l10n::ConversionBuffers buffers;
        l10n::read_strings_json(json.data(), json.size(), map.get(), l10n::utf8_to_ansi, &buffers);
        l10n::add_marker(map.get());
        std::atomic<const l10n::TranslationMap*> published{nullptr};
        published.store(map.get(), std::memory_order_release);
        load = std::min(load, now_ms() - t0);
        entries = map->size();

        // And with the entry taken out of the pack (zstd) and copied first.
        t0 = now_ms();
        MyPack::LoadedEntry e{};
        ASSERT_TRUE(pack->load("STRINGS.JSON", e));
        std::vector<char> copy(e.data, e.data + e.size);
        pack->release(e);
        auto map2 = std::make_unique<l10n::TranslationMap>();
        l10n::ConversionBuffers buffers2;
        l10n::read_strings_json(copy.data(), copy.size(), map2.get(), l10n::utf8_to_ansi, &buffers2);
        l10n::add_marker(map2.get());
        whole = std::min(whole, now_ms() - t0);
    }
    EXPECT_EQ(entries, 100000u) << "266 is among them";
    printf("STRINGS.JSON: %zu bytes, %zu entries (pack entry %zu bytes)\n", json.size(), entries, pack_bytes.size());
    printf("  cJSON_ParseWithLength + cJSON_Delete alone: %8.1f ms\n", parse);
    printf("  parse, convert, map and publish:            %8.1f ms  (%.2f x the parse)\n", load, load / parse);
    printf("  the same from the zstd pack entry:          %8.1f ms  (%.2f x the parse)\n", whole, whole / parse);
}

}  // namespace
