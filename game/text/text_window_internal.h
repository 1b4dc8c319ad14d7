// Between the text window's files: the links with their fallbacks, and the
// steps the line commands and the set-up commands share.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "text/text_window.h"

// Backlog operations.
enum HistoryOp : int {
    kHistoryName = 1,
    kHistoryText = 2,
    kHistoryVoice = 3,
    kHistoryOpen = 4,
    kHistoryClose = 5,
};

// The backlog's suspend flag, or the window's own while there is no backlog.
uint32_t* text_history_suspend(CommandContext* c);
// A backlog write, skipped while suspended.
void text_history(CommandContext* c, const char* text, int operation);
uint32_t* text_voice_cut(CommandContext* c);
void text_fire_end(CommandContext* c);
void text_release_voices(CommandContext* c);

// A value's text record (its number, then the text) into size bytes, cut at
// a glyph boundary when the record is longer.
uint32_t text_record(CommandContext* c, uint32_t value, char* record, size_t size);
// Appends whole tags and glyphs to a NUL-terminated buffer while they fit;
// false when something was left out.
bool text_append(char* buffer, size_t capacity, const char* text);
// A name value into a 256-byte name ("/n" the player's), applying the
// speaker's colours; false when it gives no name.
bool text_name_resolve(CommandContext* c, TextWindow* w, uint32_t name_value, char* out);
// graphic.dat's file in place of a name (kFileNameBytes) it has a record
// of; record is zero when it has none.
struct GraphicRecord;
void text_picture_lookup(char* name, GraphicRecord* record);
// text_expand with the context given.
void text_expand_in(CommandContext* c, char* destination, const char* source);
