// Tasks: the one running install, update, check or play, its status record and the reporting
// functions that every task uses.
#pragma once

#include <stdint.h>

#include "platform/printf_format.h"
#include "core/state.h"

enum TaskKind : int32_t { TASK_NONE = 0, TASK_INSTALL = 1, TASK_UPDATE = 2, TASK_CHECK = 3, TASK_PLAY = 4 };

enum { MAX_GAME_ARGS = 31 };

// The version folder versions/<name> that the launcher builds from (guarded by the status lock).
extern char g_version[64];
// launcher.toml in the launcher's folder.
extern char g_settings_path[1024];
// The arguments for the game, ended by an empty entry.
extern const char *g_game_args[MAX_GAME_ARGS + 1];

// "install", "update", "check", "play"; none for anything else.
const char *task_word(int32_t kind);
// The kind that a word of "--do" names, TASK_NONE for any other word.
int32_t task_kind(const char *word);

// Starts the task on the task thread; -1 when a task runs or the thread cannot be created.
int task_start(int32_t kind);
// Waits for the task thread, if any, and forgets it.
void task_wait(void);
// Runs one task to its end on the calling thread; 0 when it succeeded.
int task_run(int32_t kind);

void step(int index, int count, const char *label);
// Records the task's first failure for the window and logs every one. The message is one line:
// control characters in it (from a tag, a URL, a file name) are escaped.
void fail(const char *fmt, ...) LAUNCHER_PRINTF(1, 2);
// fail for a text of several lines (a message and the lines it quotes from a file): each line is
// escaped on its own, and the window and the logs show them one below the other.
void fail_lines(const char *text);
// Ends the process here, with code 99, when QUILLFEN_LAUNCHER_KILL names the point.
void kill_point(const char *point);
// The progress bar: 0 to 1 (a value outside is clamped), or -1 for no measure.
void set_progress(double value);
// The version in use, read under the lock.
void version_in_use(char out[64]);
void set_version_in_use(const char *version);
// Starts the launcher's program again, outside the job, with "--after" and this process's id.
int relaunch(void);

int task_play(void);
