/*
 * Moves settings, system memory and the two bit blocks between the game record and system.dat, and
 * the access list between memory and access.dat. Loading parses an image, builds new bit blocks
 * and puts them into the record last; creating clears the record and sizes the blocks from the
 * data tables. Either way the record ends up owning both blocks, and saving system.dat refuses to
 * run without them. The access list has its own handle and its own load, save and free, and it
 * survives a create.
 */
#include "shell/system_data.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "shell/app_info.h"
#include "shell/file_replace.h"
#include "shell/system_data_format.h"
#include "util/log.h"
#include "vm/context.h"
#include "vm/scramble.h"

// Weak: the sound module's object provides them when it is linked.
extern void sysdata_sound_read(CommandContext*, const uint8_t*) __attribute__((weak));
extern void sysdata_sound_write(const CommandContext*, uint8_t*) __attribute__((weak));
extern void sysdata_sound_defaults(CommandContext*) __attribute__((weak));

namespace {

// Above these the table counts only warn (a fresh system.dat still follows them).
constexpr uint32_t kTextCountWarn = 200000;
constexpr uint32_t kFileCountWarn = 65536;
// No real table comes near a bit block of this size (134 million texts, 67
// million files): a count that asks for more is a damaged header, and the
// block stops here (the bit helpers stay bounded anyway). So no real
// system.dat is larger than kMaxSystemDat.
constexpr uint32_t kMaxBitsBytes = 16u << 20;
// Fixed part, the 4-byte size of the access bits, then two full blocks: 3878 + 4 + 2 * 16777216 =
// 33558314 bytes.
constexpr size_t kMaxSystemDat = sysdat::kFixedSize + 4 + 2 * (size_t)kMaxBitsBytes;
constexpr size_t kMaxAccessDat = 64u << 20;

const char kSystemDat[] = "system.dat";
const char kAccessDat[] = "access.dat";

// Kept for a build without the sound module, so that the stored sound
// settings survive a round trip unchanged.
uint8_t g_sound_block[sysdat::kSoundSize];

// snprintf returns the length it wanted, so n >= MAX_PATH means a cut-off path, which is refused
// rather than used. An empty save folder is refused too, since "\system.dat" would name the root
// of the current drive.
bool save_path(const char* name, char* out) {
    int n = snprintf(out, MAX_PATH, "%s\\%s", g_app_info.save_folder, name);
    return n > 0 && n < MAX_PATH && g_app_info.save_folder[0] != '\0';
}

// The accessors through which the code below reaches the bit blocks and the list handle of a
// record.
AccessState& access_of(GameState* record) { return record->context.access; }
const AccessState& access_of(const GameState* record) { return record->context.access; }

// The u32 at offset 12 of a table's header, and the table's data size.
bool read_table_count(const char* name, uint32_t* count, uint32_t* data_size) {
    FileInfo info{};
    HANDLE h = KivFileCreate(name, &info);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    // The seek adds info.offset because the table's data need not start at the beginning of the
    // opened file. The 16-byte minimum covers the count at bytes 12 to 15 and also keeps the
    // callers' size - 16 from wrapping below zero.
    if (info.size >= 16 && KivFileSetFilePointer(h, (LONG)(info.offset + 12), 0, nullptr, FILE_BEGIN)) {
        uint8_t bytes[4];
        DWORD read = 0;
        if (ReadFile(h, bytes, 4, &read, nullptr) && read == 4) {
            *count = sysdat::get_u32(bytes);
            *data_size = info.size;
            ok = true;
        }
    }
    CloseHandle(h);
    return ok;
}

// What the current Text.dat and File.dat need; 0 when a table cannot be read
// (the game then fails to load it anyway). File.dat's look-ups reach every
// name the file holds, whatever its header count says.
uint32_t needed_text_bits() {
    uint32_t count = 0, size = 0;
    return read_table_count("Text.dat", &count, &size) ? text_read_bits_size_for(count) : 0;
}
uint32_t needed_access_bits() {
    uint32_t count = 0, size = 0;
    if (!read_table_count("File.dat", &count, &size)) return 0;
    // A 16-byte header, then 32 bytes per name: a size of 336 gives 10 names. With a header count
    // of 8 the larger 10 is used, which needs 10 / 4 + 1 = 3 bytes.
    uint32_t names = (size - 16) / 32;
    return access_bits_size_for(count > names ? count : names);
}

void warn_box(const char* text) { MessageBoxA(GetActiveWindow(), text, "警告", MB_ICONEXCLAMATION); }

// A copy of `size` stored bytes in a cleared block of max(size, need) bytes.
uint8_t* grown_copy(const uint8_t* stored, uint32_t size, uint32_t need, uint32_t* out_size) {
    if (need > kMaxBitsBytes) need = kMaxBitsBytes;
    // Never shrinks: a table with fewer entries than before keeps all its stored bits. With 100
    // stored bytes and 120 needed, the last 20 stay zero, which reads as unread or not accessed.
    uint32_t n = size > need ? size : need;
    uint8_t* block = static_cast<uint8_t*>(KivMemoryAlloc(n, 1));
    if (!block) return nullptr;
    if (size) memcpy(block, stored, size);
    *out_size = n;
    return block;
}

// Values that later code uses as lengths or slot numbers.
void sanitise_settings(SystemSettings* s) {
    // name has no NUL at full length, so its length field is the only bound a reader has; a
    // damaged file must not push it past 32.
    for (SpeakerColour& c : s->speaker) {
        if (c.name_length > sizeof c.name) c.name_length = sizeof c.name;
    }
    // Slots 0 to 999 and the -1 for none pass; anything else becomes none.
    if (s->newest_save_slot < -1 || s->newest_save_slot > 999) s->newest_save_slot = -1;
}

// A bit block for a table count, at most kMaxBitsBytes.
uint32_t capped_bits(uint32_t size, const char* table, uint32_t count) {
    // Numbers past the cap get no bits: the helpers at the end ignore writes there and read them
    // as 0.
    if (size <= kMaxBitsBytes) return size;
    KivErrorLogPrintf("%s : count %u needs more bits than a real table, %u bytes kept", table, (unsigned)count,
                      (unsigned)kMaxBitsBytes);
    return kMaxBitsBytes;
}

void free_bits(AccessState& a) {
    // Pointers and sizes are reset together, so that system_data_ready turns false and the bit
    // helpers see no block instead of a freed one.
    KivMemoryFree(a.read_bits);
    a.read_bits = nullptr;
    a.read_size = 0;
    KivMemoryFree(a.access_bits);
    a.access_bits = nullptr;
    a.access_size = 0;
}

}  // namespace

// ---------------------------------------------------------------------------

void system_settings_defaults(SystemSettings* s) {
    // Fields not set below, the speaker table among them, start at zero.
    memset(s, 0, sizeof *s);
    s->effect_enable = 1;
    s->aspect_position = 1;
    s->newest_save_slot = -1;
    s->auto_time = 50;
    s->text_speed = 50;
    s->text_window_base = -1;
    s->text_window_alpha = -1;
}

// The extra byte covers the remainder of the division and leaves room for the number equal to the
// count: 7 texts need 1 byte, 8 texts need 2.
uint32_t text_read_bits_size_for(uint32_t text_count) { return text_count / 8 + 1; }
// Two bits per file make four files to a byte: 10 files need 10 / 4 + 1 = 3 bytes.
uint32_t access_bits_size_for(uint32_t file_count) { return file_count / 4 + 1; }

// Both blocks are required, because system_data_save copies both; one alone counts as not ready.
bool system_data_ready(const GameState* record) {
    return access_of(record).read_bits != nullptr && access_of(record).access_bits != nullptr;
}

void system_data_free(GameState* record) { free_bits(access_of(record)); }

// Works in two phases. The first reads, parses and allocates into locals, and each failure frees
// what it holds and returns; the second changes the record and has no way to fail. A new check
// belongs in the first phase, or a failed load could leave the record half changed.
bool system_data_load(GameState* record) {
    char path[MAX_PATH];
    uint8_t* file = nullptr;
    size_t size = 0;
    FileReadResult r =
        save_path(kSystemDat, path) ? file_read_whole(path, kMaxSystemDat, &file, &size) : FileReadResult::OpenFailed;
    if (r == FileReadResult::OpenFailed) {
        log_error_log("システムファイルの読み込みに失敗。[file open error]");
        return false;
    }
    if (r != FileReadResult::Ok) {
        log_error_log("システムファイルの読み込みに失敗。[file read error]");
        return false;
    }
    sysdat::View view;
    // The stored sizes are held to the cap here because grown_copy limits only the needed size,
    // not the stored one.
    if (sysdat::parse(file, size, &view) != sysdat::ParseResult::Ok || view.text_bits_size > kMaxBitsBytes ||
        view.access_bits_size > kMaxBitsBytes) {
        KivMemoryFree(file);
        log_error_log("システムファイルの読み込みに失敗。[file size error]");
        return false;
    }

    // A system.dat from before a table update may hold fewer bits than the
    // tables now need: grow the blocks, keeping what was stored.
    uint32_t read_size = 0, access_size = 0;
    uint8_t* read_bits = grown_copy(view.text_bits, view.text_bits_size, needed_text_bits(), &read_size);
    if (!read_bits) {
        KivMemoryFree(file);
        log_error_log("システムファイルの読み込みに失敗。[memory allocate error : 0x00]");
        return false;
    }
    uint8_t* access_bits = grown_copy(view.access_bits, view.access_bits_size, needed_access_bits(), &access_size);
    if (!access_bits) {
        KivMemoryFree(read_bits);
        KivMemoryFree(file);
        log_error_log("システムファイルの読み込みに失敗。[memory allocate error : 0x01]");
        return false;
    }

    // Everything is read and checked: only now does the record change.
    AccessState& a = access_of(record);
    // The old blocks go only now, when both replacements exist.
    free_bits(a);
    memcpy(&record->settings, view.settings, sysdat::kSettingsSize);
    // Has to follow the copy, since it corrects the values just taken from the file.
    sanitise_settings(&record->settings);
    // A weak function that was not linked has a null address, so this tests whether the sound
    // module is present.
    if (sysdata_sound_read) {
        sysdata_sound_read(&record->context, view.sound);
    } else {
        memcpy(g_sound_block, view.sound, sizeof g_sound_block);
    }
    // Read byte-wise through get_u32 because the words start at offset 1826 of the image, which is
    // not a multiple of 4.
    for (size_t i = 0; i < sysdat::kMemoryWords; ++i)
        record->context.memory.system_memory[i] = sysdat::get_u32(view.memory + 4 * i);
    // Ownership of both blocks passes to the record; system_data_free or the next load or create
    // releases them.
    a.read_bits = read_bits;
    a.read_size = read_size;
    a.access_bits = access_bits;
    a.access_size = access_size;
    // The view's pointers lie inside this buffer, so it can be freed only after the last block has
    // been copied out.
    KivMemoryFree(file);

    // The engine keeps its own state for these three settings and has to be told the loaded
    // values.
    KivEffectEnable(record->settings.effect_enable);
    KivWindowChangeMode(record->settings.window_mode);
    KivCursorSetAutoHideTime(record->settings.cursor_hide_time);
    return true;
}

bool system_data_create(GameState* record) {
    // Must come before the memset below, which would wipe the only pointers to the blocks.
    free_bits(access_of(record));
    // The record is cleared whole; an access list that already exists stays.
    uint32_t list = access_of(record).list;
    // Clears far more than the settings: the whole context goes, system memory included. Only the
    // list handle is carried across, as losing it would leak the list and its entries.
    memset(record, 0, sizeof *record);
    access_of(record).list = list;
    system_settings_defaults(&record->settings);
    if (sysdata_sound_defaults) {
        sysdata_sound_defaults(&record->context);
    } else {
        memset(g_sound_block, 0, sizeof g_sound_block);
    }

    FileInfo info{};
    HANDLE h = KivFileCreate("Script.src", &info);
    bool stamp_ok = false;
    if (h != INVALID_HANDLE_VALUE) {
        uint8_t bytes[4];
        DWORD read = 0;
        // The stamp is the word at bytes 4 to 7 of the script, hence the minimum size of 8.
        stamp_ok = info.size >= 8 && KivFileSetFilePointer(h, (LONG)(info.offset + 4), 0, nullptr, FILE_BEGIN) &&
                   ReadFile(h, bytes, 4, &read, nullptr) && read == 4;
        if (stamp_ok) record->settings.build_stamp = sysdat::get_u32(bytes);
        CloseHandle(h);
    }
    // From here a failure leaves a cleared record with default settings but no complete pair of
    // bit blocks, so a later system_data_save writes nothing.
    if (!stamp_ok) {
        log_error_log("システムファイルの作成に失敗。[Script.rc]");
        return false;
    }

    AccessState& a = access_of(record);
    uint32_t count = 0, size = 0;
    if (!read_table_count("Text.dat", &count, &size)) {
        log_error_log("システムファイルの作成に失敗。[Text.dat]");
        return false;
    }
    if (count > kTextCountWarn) warn_box("テキストワード数が基準値をオーバーしました。\n管理者に報告してください。");
    a.read_size = capped_bits(text_read_bits_size_for(count), "Text.dat", count);
    a.read_bits = static_cast<uint8_t*>(KivMemoryAlloc(a.read_size, 1));
    if (!a.read_bits) {
        a.read_size = 0;
        log_error_log("システムファイルの作成に失敗。[メモリ不足 : 0x00]");
        return false;
    }

    if (!read_table_count("File.dat", &count, &size)) {
        // Releases the text bits allocated above, so that a failed create leaves no block behind.
        free_bits(a);
        log_error_log("システムファイルの作成に失敗。[File.dat]");
        return false;
    }
    if (count >= kFileCountWarn) warn_box("画像ファイル数が基準値をオーバーしました。\n管理者に報告してください。");
    uint32_t names = (size - 16) / 32;
    // Uses the larger of the header count and the names present, as needed_access_bits does, so
    // that a fresh file and a loaded one get the same room.
    a.access_size = capped_bits(access_bits_size_for(count > names ? count : names), "File.dat", count);
    a.access_bits = static_cast<uint8_t*>(KivMemoryAlloc(a.access_size, 1));
    if (!a.access_bits) {
        free_bits(a);
        log_error_log("システムファイルの作成に失敗。[メモリ不足 : 0x01]");
        return false;
    }

    // A failed first write is not fatal: the game runs, and the save at the
    // end tries again.
    system_data_save(record);
    log_error_log("システムファイルを作成。");
    return true;
}

// Encodes the whole image in memory first and hands it to file_replace_write in one piece. The
// window mode is taken from the engine just before, so a change made during play is stored.
bool system_data_save(GameState* record) {
    // Nothing was loaded or created (a start-up that failed early): writing
    // now would replace a good file with empty settings.
    if (!system_data_ready(record)) return false;
    const AccessState& a = access_of(record);
    record->settings.window_mode = (uint32_t)KivCheckWindowMode();

    char path[MAX_PATH];
    size_t size = sysdat::encoded_size(a.read_size, a.access_size);
    // encoded_size gives 0 on overflow, and the allocator takes a 32-bit size; either case leaves
    // image null and ends in the logged failure below.
    uint8_t* image = size && size <= 0xFFFFFFFFu ? static_cast<uint8_t*>(KivMemoryAlloc((uint32_t)size, 1)) : nullptr;
    bool ok = false;
    if (image && save_path(kSystemDat, path)) {
        uint8_t sound[sysdat::kSoundSize];
        if (sysdata_sound_write) {
            // Cleared first so that bytes the sound module does not write reach the file as zero,
            // not as leftover stack contents.
            memset(sound, 0, sizeof sound);
            sysdata_sound_write(&record->context, sound);
        } else {
            memcpy(sound, g_sound_block, sizeof sound);
        }
        sysdat::encode(image, reinterpret_cast<const uint8_t*>(&record->settings), sound,
                       record->context.memory.system_memory, a.read_bits, a.read_size, a.access_bits, a.access_size);
        ok = file_replace_write(path, image, size);
    }
    KivMemoryFree(image);
    if (!ok) log_error_log("システムファイルの読み込みに失敗 [file open error]");
    return ok;
}

// ---------------------------------------------------------------------------
// Access list

namespace {

// Shared by loading and adding; quiet suppresses the message box, so that a load reports a failure
// once in the log. Names already in the list are not looked for, so a caller that wants no
// duplicates has to call access_list_find first.
bool access_list_push(GameState* record, const char* name, uint8_t state, bool quiet) {
    AccessState& a = access_of(record);
    if (!a.list || !name) return false;
    // Looks at 33 bytes at most, enough to tell a name of 32 characters, which fits without a NUL,
    // from a longer one, which is refused rather than cut.
    size_t length = strnlen(name, sizeof(AccessEntry::name) + 1);
    if (length > sizeof(AccessEntry::name)) return false;
    AccessEntry* entry = static_cast<AccessEntry*>(KivMemoryAlloc(sizeof(AccessEntry), 1));
    if (!entry) {
        if (!quiet)
            MessageBoxA(GetActiveWindow(), "メモリが不足している可能性があります。[]", g_app_info.product_name,
                        MB_ICONEXCLAMATION);
        return false;
    }
    // Copies only the characters; the cleared block supplies the NUL padding that goes to
    // access.dat with the entry.
    memcpy(entry->name, name, length);
    entry->state = state;
    // The list owns the entry once the push succeeds; until then it has to be freed here.
    if (!KivListPush(a.list, entry, kTagAccessEntry)) {
        KivMemoryFree(entry);
        return false;
    }
    return true;
}

}  // namespace

bool access_list_load(GameState* record) {
    AccessState& a = access_of(record);
    if (a.list) access_list_free(record);
    // Created before the file is opened, so that entries can be added even when access.dat is
    // missing and this returns false.
    a.list = KivListCreate();
    char path[MAX_PATH];
    uint8_t* file = nullptr;
    size_t size = 0;
    if (!a.list || !save_path(kAccessDat, path) ||
        file_read_whole(path, kMaxAccessDat, &file, &size) != FileReadResult::Ok)
        return false;
    unscramble_data(file, (uint32_t)size);
    bool ok = true;
    size_t n = accessdat::record_count(size);
    for (size_t i = 0; i < n; ++i) {
        char name[accessdat::kNameSize + 1];
        uint8_t state = accessdat::read_record(file, i, name);
        // Stops at the first failure; entries pushed so far stay in the list.
        if (!access_list_push(record, name, state, true)) {
            // One line for the whole file rather than a box per entry.
            log_error_log("メモリが不足している可能性があります。[access.dat %u/%u]", (unsigned)i, (unsigned)n);
            ok = false;
            break;
        }
    }
    KivMemoryFree(file);
    return ok;
}

bool access_list_save(GameState* record) {
    AccessState& a = access_of(record);
    // The list never existed (the first frame did not get this far): keep
    // whatever access.dat holds.
    if (!a.list) return false;
    char path[MAX_PATH];
    if (!save_path(kAccessDat, path)) return false;
    uint32_t n = (uint32_t)KivListGetDataCount(a.list, kTagAccessEntry);
    size_t size = (size_t)n * accessdat::kRecordSize;
    uint8_t* image = static_cast<uint8_t*>(KivMemoryAlloc((uint32_t)size, 1));
    if (!image) return false;
    size_t i = 0;
    // The i < n test keeps the copy inside the image, which was sized for n records.
    for (KivHandle node = KivListFind(a.list, kTagAccessEntry); node && i < n; node = KivListFindNext(node)) {
        const AccessEntry* e = static_cast<const AccessEntry*>(KivListGetData(node, 0, 0));
        if (!e) continue;
        memcpy(image + i * accessdat::kRecordSize, e, accessdat::kRecordSize);
        ++i;
    }
    // Nodes without data were skipped, so the size follows the records really copied: 3 records
    // give 99 bytes. Scrambling comes last and covers exactly the bytes written.
    size = i * accessdat::kRecordSize;
    scramble_data(image, (uint32_t)size);
    bool ok = file_replace_write(path, image, size);
    KivMemoryFree(image);
    return ok;
}

// Entries are separate allocations, so each is popped and freed before the list itself is
// released. The zeroed handle makes a second call do nothing and makes access_list_save leave the
// file alone.
void access_list_free(GameState* record) {
    AccessState& a = access_of(record);
    if (!a.list) return;
    while (void* entry = KivListPop(a.list, kTagAccessEntry)) KivMemoryFree(entry);
    KivListRelease(a.list);
    a.list = 0;
}

AccessEntry* access_list_find(GameState* record, const char* name) {
    AccessState& a = access_of(record);
    if (!a.list || !name) return nullptr;
    for (KivHandle node = KivListFind(a.list, kTagAccessEntry); node; node = KivListFindNext(node)) {
        AccessEntry* e = static_cast<AccessEntry*>(KivListGetData(node, 0, 0));
        // Bounded to 32 bytes because a stored name of full length has no NUL. The returned entry
        // still belongs to the list and is valid only until it is freed.
        if (e && strncmp(e->name, name, sizeof e->name) == 0) return e;
    }
    return nullptr;
}

bool access_list_add(GameState* record, const char* name, uint8_t state) {
    return access_list_push(record, name, state, false);
}

uint32_t access_list_count(GameState* record) {
    AccessState& a = access_of(record);
    return a.list ? (uint32_t)KivListGetDataCount(a.list, kTagAccessEntry) : 0;
}

// ---------------------------------------------------------------------------
// Bits

void text_read_set(GameState* record, uint32_t t) {
    AccessState& a = access_of(record);
    // Text 10 is bit 2 of byte 1, mask 0x04. A number past the block is dropped.
    if (a.read_bits && t / 8 < a.read_size) a.read_bits[t / 8] |= (uint8_t)(1u << (t % 8));
}

bool text_read_test(const GameState* record, uint32_t t) {
    const AccessState& a = access_of(record);
    return a.read_bits && t / 8 < a.read_size && (a.read_bits[t / 8] >> (t % 8)) & 1;
}

uint32_t access_bits_get(const GameState* record, uint32_t index) {
    const AccessState& a = access_of(record);
    if (!a.access_bits || index / 4 >= a.access_size) return 0;
    // Index 6 lies in byte 1 at shift 4, so its field is bits 4 and 5.
    return (a.access_bits[index / 4] >> (2 * (index % 4))) & 3u;
}

void access_bits_put(GameState* record, uint32_t index, uint32_t field) {
    AccessState& a = access_of(record);
    if (!a.access_bits || index / 4 >= a.access_size) return;
    unsigned shift = 2 * (index % 4);
    uint8_t& b = a.access_bits[index / 4];
    // Clears the two bits of this index before setting them, leaving the other three fields of the
    // byte alone. For index 6 the mask is 0x30.
    b = (uint8_t)((b & ~(3u << shift)) | ((field & 3u) << shift));
}

void access_mark(GameState* record, uint32_t index) {
    uint32_t field = access_bits_get(record, index);
    // The new bit is set only on the first access: 0 becomes 3, while 1 stays 1, so a file whose
    // new bit was cleared does not turn new again.
    if (!(field & kAccessAccessed)) field |= kAccessAccessed | kAccessNew;
    access_bits_put(record, index, field);
}

void access_bits_set_all(GameState* record) {
    AccessState& a = access_of(record);
    // Gives every index the field 3, both accessed and new.
    if (a.access_bits) memset(a.access_bits, 0xFF, a.access_size);
}
