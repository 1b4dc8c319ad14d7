// The snapshot: the whole game state serialized into the save buffer at each
// save point, and the state rebuilt from a snapshot image. The layout is
// drawn in save_format.h; the module blocks come from the module table.
#include <string.h>

#include "kiv.h"
#include "save/rle.h"
#include "save/save.h"
#include "save/save_block.h"
#include "save/save_format.h"
#include "vm/context.h"
#include "vm/modules.h"

// Each of these arrays is written and read back as one block, so a changed size would move
// everything behind it in the file. The build stops here instead.
static_assert(sizeof(ScriptMemory::user_memory) == savefmt::kUserMemoryWords * 4);
static_assert(sizeof(ScriptMemory::memory_stack) == savefmt::kMemoryStackLevels * savefmt::kMemoryStackLevelBytes);
static_assert(sizeof(ScriptMemory::string_registers) == savefmt::kStringRegisters * savefmt::kStringRegisterBytes);
static_assert(sizeof(ScriptMemory::value_stack) == savefmt::kValueStackSlots * 4);
static_assert(sizeof(ScriptMemory::local_stack) == savefmt::kLocalStackWords * 4);
static_assert(sizeof(SaveController::save_text) == savefmt::kSaveTextBytes);
// store_prev_data may pack a full save buffer, so the target has to hold the packed bound of that
// size.
static_assert(kPrevBufferBytes >= rle_packed_bound(kSaveBufferBytes));

namespace {

constexpr uint32_t kInputGuardMs = 100;

savefmt::CodeBounds code_bounds(const CommandContext* c) { return {c->machine.code_base, c->machine.size}; }

void write_header(CommandContext* c, SaveOut& out) {
    const SaveController& s = c->save_controller;
    // The order of these writes is the file format. A field moved or added here shifts all that
    // follows and has to be matched in savefmt::read_frame.
    out.u32(0);  // lock word
    out.u32(s.title_text);
    out.put(s.save_text, savefmt::kSaveTextBytes);
    out.u32(s.mosaic);
    out.u32(s.resume_pc);
    out.u32(s.after_load_label);
    out.u32(s.thumb_width);
    out.u32(s.thumb_height);
    out.u32(s.thumb_bytes);
    out.u32(s.capture);
    if (s.thumb_pixels) {
        out.put(s.thumb_pixels, s.thumb_bytes);
    } else {
        // Never the case after init; keeps the stated size true regardless.
        for (uint32_t i = 0; i < s.thumb_bytes / 4; ++i) out.u32(0);
    }
}

void write_machine(CommandContext* c, SaveOut& out) {
    const ScriptMemory& m = c->memory;
    // Whole arrays are written, whatever the depths say is in use, so this part has a fixed size.
    out.put(m.user_memory, sizeof(m.user_memory));
    out.u32(m.memory_stack_depth);
    out.put(m.memory_stack, sizeof(m.memory_stack));
    out.u32(m.string_next);
    out.put(m.string_registers, sizeof(m.string_registers));
    out.i32(c->layer_priority_base);
    out.u32(c->key_cancel[0]);
    out.u32(m.stack_depth);
    out.put(m.value_stack, sizeof(m.value_stack));
    out.u32(m.ebp);
    out.u32(m.esp);
    out.put(m.local_stack, sizeof(m.local_stack));
}

void write_returns(CommandContext* c, SaveOut& out) {
    // Without a list the count is 0. A null entry still writes a 0, so the count matches the
    // values that follow. Entries A, B, C from the head are written as C, B, A.
    int n = c->call_list ? KivListGetDataCount(c->call_list, kTagDataEntry) : 0;
    out.u32((uint32_t)n);
    for (int i = n - 1; i >= 0; --i) {
        const DataEntry* e = static_cast<const DataEntry*>(KivListGetData(c->call_list, kTagDataEntry, (uint32_t)i));
        out.u32(e ? e->return_pc : 0);
    }
}

void apply_frame(CommandContext* c, const savefmt::Frame& f, uint32_t* fresh_pixels) {
    SaveController& s = c->save_controller;
    s.title_text = f.title;
    memcpy(s.save_text, f.save_text, sizeof(s.save_text));
    // The bytes come from a file and need not end in a zero, so one is forced; the string
    // registers below get the same.
    s.save_text[sizeof(s.save_text) - 1] = 0;
    s.mosaic = f.mosaic;
    s.resume_pc = f.resume_pc;
    s.after_load_label = f.after_load;
    s.thumb_width = f.thumb_width;
    s.thumb_height = f.thumb_height;
    s.capture = f.capture;
    // Null means that the present block already has the right size and is reused. Otherwise the
    // controller takes ownership of the new block here.
    if (fresh_pixels) {
        KivMemoryFree(s.thumb_pixels);
        s.thumb_pixels = fresh_pixels;
    }
    s.thumb_bytes = f.thumb_bytes;
    if (f.thumb_bytes) memcpy(s.thumb_pixels, f.pixels, f.thumb_bytes);

    ScriptMemory& m = c->memory;
    memcpy(m.user_memory, f.user_memory, sizeof(m.user_memory));
    m.memory_stack_depth = f.memory_stack_depth;
    memcpy(m.memory_stack, f.memory_stack, sizeof(m.memory_stack));
    m.string_next = f.string_next;
    memcpy(m.string_registers, f.string_registers, sizeof(m.string_registers));
    for (auto& r : m.string_registers) r[kStringRegisterBytes - 1] = 0;
    c->layer_priority_base = f.priority_base;
    c->key_cancel[0] = f.key_cancel;  // the engine is not told again
    m.stack_depth = f.stack_depth;
    memcpy(m.value_stack, f.value_stack, sizeof(m.value_stack));
    m.ebp = f.ebp;
    m.esp = f.esp;
    memcpy(m.local_stack, f.local_stack, sizeof(m.local_stack));
}

void apply_returns(CommandContext* c, const savefmt::Tail& t) {
    // Written farthest-from-the-head first, so pushing each at the head
    // gives the saved order back.
    for (uint32_t i = 0; i < t.count; ++i)
        data_entry_push(c, kTagDataEntry, kestrav::load_u32(t.pcs + 4 * i), kEntryPlain);
}

void refuse_load(const char* reason) { KivDebugPrintf(0, 0, "load error : %s", reason); }

}  // namespace

// ---------------------------------------------------------------------------
// The controller's life

bool saveload_init(CommandContext* c) {
    // Frees the blocks of an earlier init, so a second call does not lose them, and sets the
    // cursor to 0.
    saveload_release(c);
    SaveController& s = c->save_controller;
    s.resume_pc = 0;
    s.prev_raw_size = 0;
    s.prev_packed_size = 0;
    s.snapshot_ready = 0;
    s.overflowed = 0;
    s.save_point_lock = 0;
    s.capture = 1;
    s.after_load_label = kAfterLoadNone;
    s.thumb_width = kThumbnailWidth;
    s.thumb_height = kThumbnailHeight;
    s.thumb_bytes = kThumbnailWidth * kThumbnailHeight * 4;
    s.save_buffer = static_cast<uint8_t*>(KivMemoryAlloc(kSaveBufferBytes, 1));
    s.prev_buffer = static_cast<uint8_t*>(KivMemoryAlloc(kPrevBufferBytes, 1));
    s.thumb_pixels = static_cast<uint32_t*>(KivMemoryAlloc(s.thumb_bytes, 0));
    // The controller ends up with all three blocks or, after any failure, with none.
    if (s.save_buffer && s.prev_buffer && s.thumb_pixels) return true;
    saveload_release(c);
    return false;
}

void saveload_release(CommandContext* c) {
    SaveController& s = c->save_controller;
    KivMemoryFree(s.thumb_pixels);
    KivMemoryFree(s.prev_buffer);
    KivMemoryFree(s.save_buffer);
    s.thumb_pixels = nullptr;
    s.prev_buffer = nullptr;
    s.save_buffer = nullptr;
    s.snapshot_ready = 0;
    s.prev_raw_size = 0;
    s.cursor = 0;
    s.end = 0;
}

// Puts the flags back to their starting values but leaves the buffers, the thumbnail and its size,
// and the cursor alone.
void saveload_reset(CommandContext* c) {
    SaveController& s = c->save_controller;
    s.after_load_label = kAfterLoadNone;
    s.snapshot_ready = 0;
    s.overflowed = 0;
    s.save_point_lock = 0;
    s.capture = 1;
}

// ---------------------------------------------------------------------------
// Snapshot

void save_thumbnail_capture(CommandContext* c) {
    SaveController& s = c->save_controller;
    if (!s.thumb_pixels || !s.thumb_bytes) return;
    if (s.mosaic || game_state_of(c)->settings.mosaic_thumbnails) {
        KivThumbnailCreateMosaic(s.thumb_pixels, s.thumb_bytes, s.thumb_width, s.thumb_height, kMosaicBlock);
    } else {
        KivThumbnailCreate(s.thumb_pixels, s.thumb_bytes, s.thumb_width, s.thumb_height);
    }
}

void save_state_serialize(CommandContext* c) {
    SaveController& s = c->save_controller;
    if (!s.save_buffer) return;
    // Has to come before the header, which contains the pixels.
    if (s.capture) save_thumbnail_capture(c);
    // Writing starts at the cursor, not at 0, so a caller that wants a fresh snapshot clears it
    // first, as save_point_at does.
    SaveOut out(s.save_buffer, kSaveBufferBytes, s.cursor);
    write_header(c, out);
    write_machine(c, out);
    modules_save(c, out);
    write_returns(c, out);
    s.cursor = out.cursor();
    // snapshot_ready is set whether or not everything fitted, so code that uses the buffer tests
    // this mark as well.
    s.overflowed = out.overflowed();
    s.snapshot_ready = 1;
}

void save_point_at(CommandContext* c, uint32_t pc) {
    SaveController& s = c->save_controller;
    // While locked or skipping a scene, the last snapshot and its resume position stay as they
    // were.
    if (s.save_point_lock || c->scene_skip) return;
    // Set before serializing because the header stores it.
    s.resume_pc = pc;
    s.cursor = 0;
    save_state_serialize(c);
}

void save_text_store(CommandContext* c, const char* text) {
    if (!text) return;
    SaveController& s = c->save_controller;
    size_t n = strnlen(text, sizeof(s.save_text));
    // No terminator was found within the array's size, so the text and its zero do not fit. The
    // old text then stays whole rather than being replaced by a cut one.
    if (n >= sizeof(s.save_text)) return;
    memset(s.save_text, 0, sizeof(s.save_text));
    memcpy(s.save_text, text, n);
}

// ---------------------------------------------------------------------------
// Rebuilding

bool save_state_deserialize(CommandContext* c, const uint8_t* bytes, uint32_t size) {
    SaveController& s = c->save_controller;
    if (!s.save_buffer || !bytes) {
        refuse_load("no save buffer");
        return false;
    }
    if (size > kSaveBufferBytes) {
        refuse_load("larger than the save buffer");
        return false;
    }
    const savefmt::CodeBounds code = code_bounds(c);
    SaveIn in(bytes, size);
    savefmt::Frame frame;
    savefmt::Tail tail;
    uint64_t modules_at = 0;
    bool ok = savefmt::read_frame(in, code, &frame);
    if (ok) {
        modules_at = in.offset();
        // With false the blocks are only checked, which also moves the reader on to the tail.
        // After the reset they are read again from modules_at with true.
        ok = modules_restore(c, in, false);
        if (!ok) in.fail("a module block was refused");
    }
    ok = ok && savefmt::read_tail(in, code, &tail);
    if (!ok) {
        refuse_load(in.error());
        return false;
    }
    // Everything that can fail happens before the reset.
    uint32_t* fresh_pixels = nullptr;
    // Only the byte count matters: 160 x 120 and 120 x 160 both take 76800 bytes and share a
    // block. An empty thumbnail asks for 4 bytes, so that a null result can only mean failure.
    if (frame.thumb_bytes != s.thumb_bytes || !s.thumb_pixels) {
        fresh_pixels = static_cast<uint32_t*>(KivMemoryAlloc(frame.thumb_bytes ? frame.thumb_bytes : 4, 0));
        if (!fresh_pixels) {
            refuse_load("no memory for the thumbnail");
            return false;
        }
    }

    reset_game_state(c);
    // Follows the reset so that the loaded values are the ones that remain.
    apply_frame(c, frame, fresh_pixels);
    SaveIn again(bytes, size);
    again.seek(modules_at);
    if (!modules_restore(c, again, true)) refuse_load("a module block changed between its check and its reading");
    apply_returns(c, tail);
    // save_state_restore passes the save buffer itself, and memcpy must not be given overlapping
    // memory. The copy waits until nothing reads `bytes` any more.
    if (bytes != s.save_buffer) memcpy(s.save_buffer, bytes, size);
    s.end = size;
    s.cursor = size;
    c->machine.pc = frame.resume_pc;
    return true;
}

void save_after_load(CommandContext* c) {
    SaveController& s = c->save_controller;
    c->input_guard.start = KivtimeGetTime();
    c->input_guard.length = kInputGuardMs;
    // Without its return record the routine's return would reset the game:
    // then it does not run.
    if (s.after_load_label == kAfterLoadNone || !data_entry_push(c, kTagDataEntry, c->machine.pc, kEntryPlain)) {
        // The pc is left at the resume position, where the script goes on after the yield.
        c->machine.yield = 1;
        return;
    }
    // The return record pushed above holds the resume position, so the routine runs first and then
    // returns there. The label is an offset: base 4096 and label 32 give 4128, while resume_pc is
    // already a full position.
    c->machine.pc = c->machine.code_base + s.after_load_label;
}

void save_state_restore(CommandContext* c) {
    SaveController& s = c->save_controller;
    // Refused before anything is reset, so the running game goes on unchanged.
    if (s.overflowed) {
        refuse_load("the snapshot did not fit the save buffer");
        return;
    }
    if (!save_state_deserialize(c, s.save_buffer, s.cursor)) return;
    // The image just rebuilt is still in the save buffer and counts as the current snapshot.
    s.snapshot_ready = 1;
    save_after_load(c);
}

// ---------------------------------------------------------------------------
// Prev data

void store_prev_data(CommandContext* c) {
    SaveController& s = c->save_controller;
    // Cleared first, so each early return below leaves both sizes at 0 and no old data is taken
    // for new.
    s.prev_raw_size = 0;
    s.prev_packed_size = 0;
    if (!s.save_buffer || !s.prev_buffer || s.overflowed) return;
    // Rounded up to whole 4-byte words for packing: a cursor of 1001 packs 1004 bytes, while
    // prev_raw_size still records 1001.
    uint32_t size = (s.cursor + 3) & ~3u;
    uint32_t packed = rle_compress(s.prev_buffer, kPrevBufferBytes, s.save_buffer, size);
    if (packed == 0) return;
    s.prev_packed_size = packed;
    s.prev_raw_size = s.cursor;
}
