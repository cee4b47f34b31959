// launcher.toml, the launcher's logs, and P, the path formatter for files under the launcher's
// folder.
#pragma once

#include <stdint.h>

#include "core/files.h"

#define DEFAULT_API "https://api.github.com"
#define DEFAULT_REPO "quillfen/quillfen"

enum { MAX_UPDATES = 8 };

struct LauncherSettings {
    char base[1024];
    char updates[MAX_UPDATES][1024];
    int32_t update_count;
    char keys[1024];
    char api[256];
    char repo[128];
};

extern LauncherSettings g_settings;

// Defaults first; a missing or unreadable file leaves them, a malformed line is skipped. A file
// that is there but cannot be read, or has malformed lines, is named in one line of the log
// (ui_log) with what is wrong with it, once while the loads that follow in this process find the
// same; the lines themselves are never quoted, since a user may have pasted anything into them.
void settings_load(LauncherSettings *s, const char *path);
int settings_save(const LauncherSettings *s, const char *path);
// Appends one TOML value: '...' when that reads back unchanged, else a double-quoted string
// with escapes.
void put_str(ByteBuf *b, const char *text);
// Appends a double-quoted TOML string; every control character is escaped, so no text can
// end the line and start a key of its own.
void put_quoted(ByteBuf *b, const char *text);

// The log functions write one line per call: control characters in the formatted text are
// escaped (esc_text), so a line feed in it shows as \n and starts no line.
void launcher_log(const char *fmt, ...) LAUNCHER_PRINTF(1, 2);
// Closes logs/launcher.log; the next line opens (and rotates) it again under the launcher's
// folder of that moment. For tests that run the launcher's parts in several folders.
void launcher_log_close(void);
// Why logs/launcher.log cannot be written in this run (its folder or the file cannot be made),
// or none while it can. Its lines are lost then, or with g_headless written to standard error,
// after one line that gives this reason.
const char *launcher_log_problem(void);
void ui_log(const char *fmt, ...) LAUNCHER_PRINTF(1, 2);
// g_dir joined with the formatted text; the empty string when that would not fit into 1023
// bytes (a cut path would name another file). The result lives in one of 12 buffers of the
// calling thread: it is overwritten by that thread's twelfth next call, so never keep it across
// a call that may use P; copy a path that must live longer.
const char *P(const char *fmt, ...) LAUNCHER_PRINTF(1, 2);
