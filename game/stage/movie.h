// Movies and movie sprites (module 11): a full-screen movie that holds the
// game while the engine plays it, and layers whose picture is a movie
// sprite, with loop points, played, stopped, locked and waited for.
#pragma once

struct CommandContext;

// Forgets the movie sprite msp_wait waits for (every reset).
void msp_wait_clear();

int cmd_movie_play(CommandContext* c);
int cmd_msp_set(CommandContext* c);
int cmd_msp_cls(CommandContext* c);
int cmd_msp_wait(CommandContext* c);
int cmd_msp_lock(CommandContext* c);
int cmd_msp_unlock(CommandContext* c);
int cmd_msp_play(CommandContext* c);
int cmd_msp_stop(CommandContext* c);
