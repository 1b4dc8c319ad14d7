// The player-name area of the command context. Kept apart from
// player_name.h because context.h places it and must not see the rest.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct PlayerNameEdit;

// The name field: 31 bytes and the terminator.
constexpr uint32_t kPlayerNameFieldBytes = 32;
constexpr uint32_t kPlayerNameMax = kPlayerNameFieldBytes - 1;

struct PlayerName {
    PlayerNameEdit* box;               // while a name box is open
    uint32_t length;                   // bytes of name
    uint32_t changed;                  // the name the last check accepted differs from the stored one
    char name[kPlayerNameFieldBytes];  // NUL-terminated, in the process's multibyte code page
};

static_assert(offsetof(PlayerName, name) == 12, "PlayerName");
static_assert(sizeof(PlayerName) == 44, "PlayerName");
