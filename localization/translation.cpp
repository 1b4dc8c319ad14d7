/*
 * Replaces the game's texts with translations as the game fetches them. strings_json_load takes
 * STRINGS.JSON out of the pack, which vfs_setup must have published by then, and publishes the
 * finished map through one atomic pointer. Once install_text_hook has attached, each fetch runs
 * the real function first and then overwrites the text behind the record's 4-byte number if the
 * map has that number. A fetch before publication finds no map and keeps the game's text.
 */
#include "translation.h"

#include <windows.h>

#include <string.h>

#include <memory>
#include <vector>

#include "kivhook.h"
#include "virtual_files.h"

namespace l10n {
namespace {

constexpr uint32_t kStringRegisterBit = 0x10000000u;
constexpr uint32_t kValueNone = 0x0FFFFFFFu;

// Takes the entry's bytes out of the pack into a buffer of their own.
std::vector<char> strings_json_bytes() {
    std::vector<char> bytes;
    // Must start null: pack_entry_load refuses a slot that already holds a record.
    MyPack::LoadedEntry* slot = nullptr;
    if (!vfs::pack_entry_load("STRINGS.JSON", &slot)) return bytes;
    // Gives the entry back on every way out, also when assign throws.
    struct Free {
        MyPack::LoadedEntry** slot;
        ~Free() { vfs::pack_entry_free(slot); }
    } free_slot{&slot};
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    // The load also succeeds with an empty record when the entry could not be read, so size and
    // data are checked here.
    if (vfs::pack_entry_size(&slot, &size) && vfs::pack_entry_data(&slot, &data) && data != nullptr && size > 0)
        bytes.assign(data, data + size);
    return bytes;
}

bool g_utf8_code_page;

}  // namespace

std::atomic<const TranslationMap*> g_translation_map{nullptr};
GetTextRecordFn g_real_get_text_record;

bool utf8_to_ansi(const char* utf8, std::string* out, void* user) {
    out->clear();
    ConversionBuffers local;
    ConversionBuffers& buffers = user ? *static_cast<ConversionBuffers*>(user) : local;
    // Length -1 makes both conversions count the terminator: 0 is a failure, 1 an empty text,
    // which succeeds with out left empty.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (wide <= 1) return wide == 1;
    // The buffers only grow and may still hold the tail of a longer text, so the counts, not the
    // vector sizes, bound this one.
    if (buffers.wide.size() < static_cast<size_t>(wide)) buffers.wide.resize(static_cast<size_t>(wide));
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, buffers.wide.data(), wide) != wide) return false;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, buffers.wide.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return bytes == 1;
    if (buffers.ansi.size() < static_cast<size_t>(bytes)) buffers.ansi.resize(static_cast<size_t>(bytes));
    if (WideCharToMultiByte(CP_ACP, 0, buffers.wide.data(), wide, buffers.ansi.data(), bytes, nullptr, nullptr) !=
        bytes)
        return false;
    out->assign(buffers.ansi.data(), static_cast<size_t>(bytes - 1));
    return true;
}

size_t ansi_char_length(const unsigned char* p, size_t left) {
    if (g_utf8_code_page || GetACP() == CP_UTF8) {
        const unsigned char b = p[0];
        // The lead byte gives the length: 0xE5 means 3 bytes, or 2 if only 2 are left.
        const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return n <= left ? n : left;
    }
    return IsDBCSLeadByteEx(CP_ACP, p[0]) && left >= 2 ? 2 : 1;
}

bool strings_json_load() {
    g_utf8_code_page = GetACP() == CP_UTF8;
    std::unique_ptr<TranslationMap> map;
    try {
        map.reset(new TranslationMap);
        const std::vector<char> json = strings_json_bytes();
        ConversionBuffers buffers;
        if (!json.empty())
            read_strings_json(json.data(), json.size(), map.get(), g_utf8_code_page ? nullptr : utf8_to_ansi, &buffers);
        // Comes after the file's members because emplace keeps an existing 266.
        add_marker(map.get());
    } catch (...) {
        // Out of memory half-way: no translations rather than some.
        try {
            map.reset(new TranslationMap);
            add_marker(map.get());
        } catch (...) {
            // Not even the marker fits in memory: the pointer stays as it was, and lookups cope
            // with null.
            return true;
        }
    }
    // The map is complete before this store, and lookups take no lock, so it must not be changed
    // or freed afterwards.
    g_translation_map.store(map.release(), std::memory_order_release);
    return true;
}

const std::string* translation_lookup(int32_t number) {
    const TranslationMap* map = g_translation_map.load(std::memory_order_acquire);
    if (map == nullptr) return nullptr;
    const auto found = map->find(number);
    return found == map->end() ? nullptr : &found->second;
}

void translate_text_record(char* destination, uint32_t value, uint32_t length, uint32_t result) {
    if ((value & kStringRegisterBit) || value == kValueNone) return;
    // Four bytes of number and one terminator are the least a record can hold.
    if (destination == nullptr || length < 5) return;
    uint32_t number;
    memcpy(&number, destination, 4);
    // The fetch returns the number it copied; a refused fetch leaves an
    // empty record under 0, which is no text of the table.
    if (number != result || (result == 0 && destination[4] == '\0')) return;
    const std::string* text = translation_lookup(static_cast<int32_t>(number));
    // With length 10, five bytes are left for text: three double-byte characters are cut to two,
    // and the terminator goes to offset 8.
    if (text) write_translation(destination, length, *text, ansi_char_length);
}

// The game gets the real result unchanged, and no exception may leave through its call.
uint32_t __cdecl hook_get_text_record(char* destination, const void* script_data, uint32_t value, uint32_t length) {
    const uint32_t result = g_real_get_text_record(destination, script_data, value, length);
    try {
        translate_text_record(destination, value, length, result);
    } catch (...) {}
    return result;
}

bool install_text_hook(const KestravSeams* seams) {
    if (seams == nullptr || seams->get_text_record == nullptr) return false;
    // Set before the attach, which takes this pointer as its target and redirects it to the real
    // code.
    g_real_get_text_record = seams->get_text_record;
    if (DetourTransactionBegin() != NO_ERROR) return false;
    // A failed attach makes the commit fail and change nothing.
    DetourAttach(reinterpret_cast<void**>(&g_real_get_text_record), reinterpret_cast<void*>(&hook_get_text_record));
    return DetourTransactionCommit() == NO_ERROR;
}

}  // namespace l10n
