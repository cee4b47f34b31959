#include "tasks/tools.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "platform/plat.h"
#include "core/settings.h"
#include "core/str_printf.h"
#include "tasks/task.h"

static const double GiB = 1073741824.0;

static void lower_copy(char *dst, size_t size, const char *src)
{
    size_t i = 0;
    for (; src[i] && i + 1 < size; i++) {
        char c = src[i];
        dst[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    dst[i] = 0;
}

int has(const ToolLines *lines, const char *pattern)
{
    for (int i = lines->count - 1; i >= 0; i--) {
        char low[TOOL_LINE_SIZE];
        lower_copy(low, sizeof low, lines->lines[i]);
        if (strstr(low, pattern))
            return i + 1;
    }
    return 0;
}

SDL_EnumerationResult add_size(void *total, const char *dirname, const char *fname)
{
    char path[1024];
    if (path_join(path, sizeof path, dirname, fname) != 0)
        return SDL_ENUM_CONTINUE;
    // A link could lead round in a circle; the extractor writes none.
    if (plat_is_link(path))
        return SDL_ENUM_CONTINUE;
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(path, &info))
        return SDL_ENUM_CONTINUE;
    if (info.type == SDL_PATHTYPE_FILE)
        *static_cast<uint64_t *>(total) += info.size;
    else if (info.type == SDL_PATHTYPE_DIRECTORY)
        SDL_EnumerateDirectory(path, add_size, total);
    return SDL_ENUM_CONTINUE;
}

static void keep_line(ToolLines *lines, const char *line)
{
    if (lines->count == TOOL_LINES) {
        memmove(lines->lines[0], lines->lines[1], sizeof lines->lines[0] * (TOOL_LINES - 1));
        lines->count--;
    }
    str_copy(lines->lines[lines->count++], TOOL_LINE_SIZE, line);
}

static void match_progress(const char *line, int rule, double romfs_bytes)
{
    int a = 0, b = 0;
    double gib = 0;
    switch (rule) {
    case RULE_EXTRACT:
        if (sscanf(line, " %d files, %lf GiB", &a, &gib) == 2)
            set_progress(gib * GiB / romfs_bytes);
        break;
    case RULE_CHUNKS:
        if ((sscanf(line, "emitted %d/%d chunks", &a, &b) == 2 && b != 0) ||
            (sscanf(line, "reusing %d of %d chunks", &a, &b) == 2 && b != 0))
            set_progress(static_cast<float>(a) / static_cast<float>(b));
        break;
    case RULE_COUNTS:
        if (sscanf(line, "[%d/%d]", &a, &b) == 2 && b != 0)
            set_progress(static_cast<float>(a) / static_cast<float>(b));
        break;
    default: break;
    }
}

// The kept line at a 1-based place.
static const char *line_at(const ToolLines *lines, int place) { return lines->lines[place - 1]; }

// The newest kept line with the first of the patterns that any line contains; none when none does.
static const char *first_match(const ToolLines *lines, const char *const *patterns)
{
    for (int i = 0; patterns[i]; i++) {
        int at = has(lines, patterns[i]);
        if (at)
            return line_at(lines, at);
    }
    return nullptr;
}

static void word_failure(const char *label, int code, const ToolLines *lines)
{
    uint32_t ucode = static_cast<uint32_t>(code);
    static const char *const memory[] = {"memoryerror", "out of memory", "bad_alloc", "cannot allocate memory",
                                         "not enough memory", nullptr};
    static const char *const disk[] = {"no space left", "not enough space on the disk", "errno 28", "winerror 112",
                                       "disk full", nullptr};
    static const char *const keys[] = {"keys file", "expected 'name = hex'", "is not hex", nullptr};
    static const char *const title[] = {"title key", "rights id", nullptr};
    if (ucode == 0xC0000017u || ucode == 0xC000012Du || first_match(lines, memory)) {
        fail("out of memory. %s needs about 1.5 GB per worker and %.1f GB are free now; close other programs and try "
             "again (log: logs/task.log)",
             label, static_cast<double>(plat_avail_memory()) / GiB);
        return;
    }
    if (first_match(lines, disk)) {
        fail("out of disk space on the launcher's drive: %.1f GB free. Free some space and try again",
             static_cast<double>(plat_free_disk(g_dir)) / GiB);
        return;
    }
    if (int at = has(lines, "keys file is not usable")) {
        const char *line = line_at(lines, at);
        char low[TOOL_LINE_SIZE];
        lower_copy(low, sizeof low, line);
        const char *from = strstr(low, "the keys");
        fail("%s", from ? line + (from - low) : line);
        return;
    }
    if (const char *line = first_match(lines, keys)) {
        fail("the keys file is not usable: %s", line);
        return;
    }
    if (const char *line = first_match(lines, title)) {
        fail("a title key is missing (keys file or ticket): %s", line);
        return;
    }
    if (int at = has(lines, "decompress")) {
        fail("%s", line_at(lines, at));
        return;
    }
    if (int at = has(lines, "mismatch")) {
        fail("the game files do not match the known-good dump of this version (%s). Dump them again", line_at(lines, at));
        return;
    }
    int at = has(lines, "error:");
    const char *detail = at ? line_at(lines, at) : lines->count ? line_at(lines, lines->count) : "no output";
    fail("%s failed (exit code %lld): %s", label, static_cast<long long>(ucode), detail);
}

int run_py(const char *toolchain, const char *label, const char *script, const char *const *args, int rule,
           double romfs_bytes, ToolLines *lines, const char *measure)
{
    char program[1024];
    path_join(program, sizeof program, toolchain, "bin/python.exe");
    const char *argv[7 + 32 + 1];
    int n = 0;
    const char *fixed[] = {program, "-E", "-s", "-u", "-X", "utf8", script};
    for (const char *a : fixed)
        argv[n++] = a;
    for (int i = 0; i < 32 && args && args[i] && args[i][0]; i++)
        argv[n++] = args[i];
    argv[n] = "";

    ByteBuf joined = {};
    for (int i = 0; i < n; i++) {
        if (i)
            buf_add(&joined, " ", 1);
        buf_add(&joined, argv[i], strlen(argv[i]));
    }
    ui_log("$ %s", joined.data);
    buf_free(&joined);

    // The tools see the toolchain first on PATH, and the system's own folders after it.
    char path_env[2048], toolchain_env[1100];
#ifdef _WIN32
    const char *root = SDL_getenv("SystemRoot");
    if (!root || !*root)
        root = "C:\\Windows";
    str_printf(path_env, sizeof path_env, "PATH=%s/bin;%s\\System32;%s", toolchain, root, root);
#else
    str_printf(path_env, sizeof path_env, "PATH=%s/bin:/usr/bin:/bin", toolchain);
#endif
    str_printf(toolchain_env, sizeof toolchain_env, "QUILLFEN_TOOLCHAIN=%s", toolchain);
    const char *env[] = {path_env, toolchain_env, ""};

    char cwd[1024];
    str_copy(cwd, sizeof cwd, P("work/src"));
    char msg[128] = "";
    ChildProc *child = plat_run_piped(argv, cwd, env, msg, sizeof msg);
    if (!child) {
        fail("cannot start %s: %s", program, msg);
        return -1;
    }

    static char line[4096];
    size_t len = 0;
    static char chunk[4096];
    Uint64 last_measure = 0;
    bool measured = false;
    bool child_ended = false;
    for (;;) {
        if (measure && (!measured || SDL_GetTicks() - last_measure > 1000)) {
            measured = true;
            last_measure = SDL_GetTicks();
            uint64_t sum = 0;
            SDL_EnumerateDirectory(measure, add_size, &sum);
            if (sum)
                set_progress(static_cast<double>(sum) / romfs_bytes);
        }
        int got = plat_proc_read(child, chunk, sizeof chunk);
        if (got < 0)
            break;
        if (got == 0) {
            // Something the tool started may hold the pipe open after the tool has ended: once
            // the tool is gone and its output drained, the run is over.
            if (child_ended)
                break;
            if (plat_proc_ended(child)) {
                child_ended = true;
                continue;
            }
            SDL_Delay(10);
            continue;
        }
        for (int i = 0; i < got; i++) {
            char c = chunk[i];
            if (c == '\r' || c == '\n') {
                if (len) {
                    line[len] = 0;
                    ui_log("%s", line);
                    keep_line(lines, line);
                    match_progress(line, rule, romfs_bytes);
                    len = 0;
                }
            } else if (len < sizeof line - 1) {
                line[len++] = c;
            }
        }
    }
    if (len) {
        line[len] = 0;
        ui_log("%s", line);
        keep_line(lines, line);
    }
    int code = plat_proc_wait(child);
    if (code == 0)
        return 0;
    word_failure(label, code, lines);
    return -1;
}
