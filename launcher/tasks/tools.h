// Runs one Python tool of the release with the toolchain's interpreter and follows its output.
#pragma once

#include <stdint.h>

#include "platform/sdl_layer.h"

enum { TOOL_LINES = 40, TOOL_LINE_SIZE = 400 };

// The last 40 output lines of the current tool.
struct ToolLines {
    char lines[TOOL_LINES][TOOL_LINE_SIZE];
    int32_t count;
};

enum ProgressRule { RULE_NONE = 0, RULE_EXTRACT = 1, RULE_CHUNKS = 2, RULE_COUNTS = 3 };

// args: the script's arguments, ended by an empty entry (at most 32). measure: a folder whose
// total file size, against romfs_bytes, is the progress (or none). 0 when the tool ends with
// code 0, else -1 after one fail call.
int run_py(const char *toolchain, const char *label, const char *script, const char *const *args, int rule,
           double romfs_bytes, ToolLines *lines, const char *measure);
// The 1-based place of the newest line that contains the (lower-case) pattern, 0 when none does.
int has(const ToolLines *lines, const char *pattern);
// Directory-enumeration callback: adds the sizes of the files below an entry to *(uint64_t *)total.
SDL_EnumerationResult add_size(void *total, const char *dirname, const char *fname);
