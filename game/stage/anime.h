// .ani players: up to 128 animations, each running one .ani program (with up
// to 8 sub-animations) on one image object. A player is named by its handle,
// table index + 1, which the image keeps in its `anime` field (0 = none).
//
// A loaded player waits deferred until the sprite queue shows its picture
// (anime_start); only a leading block between opcodes 252 and 253 runs at
// load. Players live across frames only: they are not saved.
#pragma once
#include <stdint.h>

struct CommandContext;
struct ImageObject;

constexpr uint32_t kAnimePlayerCount = 128;
constexpr uint32_t kAnimeSubCount = 8;

// Player states.
enum AnimeState : uint32_t {
    kAnimeFresh = 0,  // a sub-animation not yet run
    kAnimeFirstBlock = 1,
    kAnimeRunning = 2,
    kAnimeWaiting = 3,   // the program pauses, its elements run
    kAnimeDeferred = 4,  // until the sprite queue starts it
};

// Starts name + ".ani" on the image (releasing the image's player first).
// Nothing starts when the table is full or the file cannot be read; the
// image's `anime` is then 0.
void anime_load(const char* name, ImageObject* image);
// The same in the stage's order of arguments.
inline void anime_attach(ImageObject* image, const char* name) { anime_load(name, image); }
// Starts a deferred player; a handle of 0 or of a record not in use does nothing.
void anime_start(uint32_t handle);
// Ends a player: its running elements apply their full values, which the
// image keeps only when the program asked for it (opcode 19).
void anime_release(uint32_t handle);
// Per frame: every player's sub-animations, then the player.
void anime_update_all(CommandContext* context);
// Every player (game end and every reset).
void anime_release_all(CommandContext* context);

// Module 3's sp_set_anime.
int cmd_sp_set_anime(CommandContext* c);

// Tests: the state of a handle's record, -1 when it is not in use.
int anime_state_of(uint32_t handle);
uint32_t anime_players_in_use();
