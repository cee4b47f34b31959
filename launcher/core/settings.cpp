#include "core/settings.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "platform/plat.h"
#include "core/state.h"

LauncherSettings g_settings;

// ---- reading launcher.toml

namespace {

void put_utf8(char *out, size_t *len, size_t cap, uint32_t code)
{
    char tmp[4];
    size_t n;
    if (code < 0x80) {
        tmp[0] = static_cast<char>(code);
        n = 1;
    } else if (code < 0x800) {
        tmp[0] = static_cast<char>(0xC0 | (code >> 6));
        tmp[1] = static_cast<char>(0x80 | (code & 0x3F));
        n = 2;
    } else if (code < 0x10000) {
        tmp[0] = static_cast<char>(0xE0 | (code >> 12));
        tmp[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        tmp[2] = static_cast<char>(0x80 | (code & 0x3F));
        n = 3;
    } else {
        tmp[0] = static_cast<char>(0xF0 | ((code >> 18) & 0x07));
        tmp[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        tmp[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        tmp[3] = static_cast<char>(0x80 | (code & 0x3F));
        n = 4;
    }
    for (size_t i = 0; i < n; i++) {
        if (*len < cap)
            out[(*len)++] = tmp[i];
    }
}

// Reads the hex digits of a \u or \U escape; false unless all of them are there.
bool read_hex(const char *p, int digits, uint32_t *code)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; i++) {
        char c = p[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *code = v;
    return true;
}

// One quoted string starting at p (a single or double quote) into out (1024 bytes, longer text
// dropped). Returns the position after the closing quote, or none when it is missing.
const char *read_quoted(const char *p, char *out)
{
    const size_t cap = 1023;
    size_t len = 0;
    char q = *p++;
    for (;;) {
        char c = *p;
        if (!c) {
            out[len] = 0;
            return nullptr;
        }
        p++;
        if (c == q)
            break;
        if (q == '"' && c == '\\') {
            char e = *p;
            if (!e) {
                c = '\\';  // a backslash at the very end stays
            } else {
                p++;
                uint32_t code;
                if (e == 't')
                    c = '\t';
                else if (e == 'n')
                    c = '\n';
                else if (e == 'r')
                    c = '\r';
                else if (e == 'b')
                    c = '\b';
                else if (e == 'f')
                    c = '\f';
                else if (e == 'u' && read_hex(p, 4, &code)) {
                    p += 4;
                    put_utf8(out, &len, cap, code);
                    continue;
                } else if (e == 'U' && read_hex(p, 8, &code) && code <= 0x10FFFF) {
                    p += 8;
                    put_utf8(out, &len, cap, code);
                    continue;
                } else
                    c = e;
            }
        }
        if (len < cap)
            out[len++] = c;
    }
    out[len] = 0;
    return p;
}

void trim_copy(char *dst, size_t size, const char *begin, const char *end)
{
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        end--;
    size_t n = static_cast<size_t>(end - begin);
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, begin, n);
    dst[n] = 0;
}

// Reads one line into the record. What is wrong with it when it is malformed (and skipped, or
// read only up to the fault), else none.
const char *load_line(LauncherSettings *s, char *section, const char *line)
{
    if (line[0] == '[') {
        const char *close = strchr(line, ']');
        if (!close)
            return "opens a section without closing it";
        trim_copy(section, 64, line + 1, close);
        return nullptr;
    }
    const char *eq = strchr(line, '=');
    if (!eq)
        return "is neither a setting, a section nor a comment";
    char key[64];
    trim_copy(key, sizeof key, line, eq);
    const char *v = eq + 1;
    while (*v == ' ' || *v == '\t')
        v++;
    char full[160];
    snprintf(full, sizeof full, "%s.%s", section, key);
    char value[1024];
    if (strcmp(full, "game.updates") == 0 && *v == '[') {
        v++;
        for (;;) {
            while (*v == ' ' || *v == ',' || *v == '\t')
                v++;
            if (*v == ']')
                return nullptr;
            if (!*v)
                return "has a list without its closing ]";
            if (s->update_count >= MAX_UPDATES)
                return nullptr;  // the updates past the eighth are ignored
            if (*v != '\'' && *v != '"')
                return "has a list whose items are not all in quotes";
            v = read_quoted(v, value);
            if (!v)
                return "has a string without its closing quote";
            if (value[0])
                str_copy(s->updates[s->update_count++], sizeof s->updates[0], value);
        }
    }
    if (*v != '\'' && *v != '"')
        return "has a value that is not in quotes";
    if (!read_quoted(v, value))
        return "has a string without its closing quote";
    if (strcmp(full, "game.base") == 0)
        str_copy(s->base, sizeof s->base, value);
    else if (strcmp(full, "game.keys") == 0)
        str_copy(s->keys, sizeof s->keys, value);
    else if (strcmp(full, "update.api") == 0 && value[0])
        str_copy(s->api, sizeof s->api, value);
    else if (strcmp(full, "update.repo") == 0 && value[0])
        str_copy(s->repo, sizeof s->repo, value);
    return nullptr;
}

std::mutex g_problem_lock;
// The file and the problem that its last load found in this process, or empty after a load that
// found none.
std::string g_problem_path, g_problem;

// Logs what is wrong with the file, unless its last load said the same: the start-up and the task
// that follows read it once each in one run, and the window's tasks read it again each time. A
// file that was mended in between, or is damaged otherwise, is named again.
void note_problem(const char *path, const char *problem)
{
    {
        std::lock_guard<std::mutex> hold(g_problem_lock);
        bool told = problem[0] && g_problem_path == path && g_problem == problem;
        g_problem_path = path;
        g_problem = problem;
        if (told || !problem[0])
            return;
    }
    ui_log("%s%s", path, problem);
}

}  // namespace

void settings_load(LauncherSettings *s, const char *path)
{
    memset(s, 0, sizeof *s);
    str_copy(s->api, sizeof s->api, DEFAULT_API);
    str_copy(s->repo, sizeof s->repo, DEFAULT_REPO);
    uint64_t size = 0;
    char *text = read_file(path, &size);
    if (!text) {
        // A file that is not there is a first start; one that is there but cannot be read would
        // otherwise look like settings that were never chosen, and a check would fail on the
        // default API without a word about why.
        char why[1024];
        str_copy(why, sizeof why, error_reason(path));
        char problem[1200] = "";
        SDL_PathInfo info;
        if (SDL_GetPathInfo(path, &info)) {
            if (info.type == SDL_PATHTYPE_DIRECTORY)
                str_copy(problem, sizeof problem, " is a folder, not a settings file: the defaults are used");
            else
                snprintf(problem, sizeof problem, " cannot be read (%s): the defaults are used", why);
        }
        note_problem(path, problem);
        return;
    }
    char *end = text + size;
    char *line = text;
    // An editor may put a byte-order mark before the first line.
    if (size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        line += 3;
    char section[64] = "";
    int number = 0, damaged = 0, first_damaged = 0;
    const char *first_why = nullptr;
    while (line < end) {
        number++;
        char *lf = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        char *next = lf ? lf + 1 : end;
        if (lf)
            *lf = 0;
        // The lines are found by the file's size: a NUL byte spoils its own line, which is
        // skipped, and not the rest of the file.
        bool has_nul = memchr(line, 0, static_cast<size_t>((lf ? lf : end) - line)) != nullptr;
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        char *cr = strchr(p, '\r');
        if (cr)
            *cr = 0;
        const char *why = nullptr;
        if (has_nul)
            why = "holds a NUL byte";
        else if (*p && *p != '#')
            why = load_line(s, section, p);
        if (why && damaged++ == 0) {
            first_damaged = number;
            first_why = why;
        }
        line = next;
    }
    SDL_free(text);
    char problem[300] = "";
    if (damaged == 1)
        snprintf(problem, sizeof problem, " is damaged: line %d %s; that line is skipped", first_damaged, first_why);
    else if (damaged > 1)
        snprintf(problem, sizeof problem, " is damaged: line %d %s; it and %d more damaged lines are skipped",
                 first_damaged, first_why, damaged - 1);
    note_problem(path, problem);
}

// ---- writing launcher.toml

void put_quoted(ByteBuf *b, const char *text)
{
    buf_add(b, "\"", 1);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        unsigned char c = *p;
        switch (c) {
        case '"': buf_add(b, "\\\"", 2); break;
        case '\\': buf_add(b, "\\\\", 2); break;
        case '\n': buf_add(b, "\\n", 2); break;
        case '\r': buf_add(b, "\\r", 2); break;
        case '\t': buf_add(b, "\\t", 2); break;
        case '\b': buf_add(b, "\\b", 2); break;
        case '\f': buf_add(b, "\\f", 2); break;
        default:
            if (c < 0x20 || c == 0x7F)
                buf_printf(b, "\\u%04X", c);
            else
                buf_add(b, p, 1);
        }
    }
    buf_add(b, "\"", 1);
}

void put_str(ByteBuf *b, const char *text)
{
    bool plain = true;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p == '\'' || *p < 0x20 || *p == 0x7F)
            plain = false;
    }
    if (!plain) {
        put_quoted(b, text);
        return;
    }
    buf_printf(b, "'%s'", text);
}

int settings_save(const LauncherSettings *s, const char *path)
{
    ByteBuf b = {};
    buf_printf(&b, "# Quillfen launcher settings, written by the launcher.\n");
    buf_printf(&b, "# Paths to your own files. The launcher passes the keys file's path to the tools and never\n");
    buf_printf(&b, "# copies, prints or uploads what is in it.\n");
    buf_printf(&b, "\n[game]\n# Base game (NSP or XCI)\nbase = ");
    put_str(&b, s->base);
    buf_printf(&b, "\n# Update files (NSP)\nupdates = [");
    int count = s->update_count < 0 ? 0 : s->update_count > MAX_UPDATES ? MAX_UPDATES : s->update_count;
    for (int i = 0; i < count; i++) {
        if (i)
            buf_add(&b, ", ", 2);
        put_str(&b, s->updates[i]);
    }
    buf_printf(&b, "]\n# Keys dumped from your own console\nkeys = ");
    put_str(&b, s->keys);
    buf_printf(&b, "\n\n[update]\n# Where updates come from: the GitHub API and the repository whose releases are used.\napi = ");
    put_str(&b, s->api);
    buf_printf(&b, "\nrepo = ");
    put_str(&b, s->repo);
    buf_printf(&b, "\n");
    int r = write_file_atomic(path, b.data, b.len);
    buf_free(&b);
    return r;
}

// ---- logs

namespace {

std::mutex g_log_lock;
FILE *g_log;
// Why the log could not be opened at its last try, or empty; and whether standard error has been
// told so in this run.
char g_log_problem[1100];
bool g_log_problem_told;

}  // namespace

// A line that the log cannot take: without a window it goes to standard error, after one line
// that says why, so that a run that fails there does not end without a word.
static void log_lost(const char *line)
{
    if (!g_headless)
        return;
    if (!g_log_problem_told) {
        fprintf(stderr, "logs/launcher.log cannot be written (%s); its lines follow here\n", g_log_problem);
        g_log_problem_told = true;
    }
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
}

static void log_line(const char *line)
{
    std::lock_guard<std::mutex> hold(g_log_lock);
    if (!g_log) {
        char dir[1024], log_path[1024], old_path[1024];
        // A folder too deep for the log's path loses the lines rather than writing elsewhere.
        if (path_join(dir, sizeof dir, g_dir, "logs") != 0 ||
            path_join(log_path, sizeof log_path, g_dir, "logs/launcher.log") != 0 ||
            path_join(old_path, sizeof old_path, g_dir, "logs/launcher.1.log") != 0) {
            str_copy(g_log_problem, sizeof g_log_problem, "the launcher's folder path is too long for it");
            log_lost(line);
            return;
        }
        // The first thing that fails is the reason: a logs/ that cannot be made leaves the open
        // only "no such file".
        bool made = mkdirs(dir) == 0;
        if (!made)
            str_copy(g_log_problem, sizeof g_log_problem, SDL_GetError());
        bool moved = true;
        if (file_exists(log_path))
            moved = plat_rename(log_path, old_path) == 0;
        g_log = plat_fopen_shared(log_path, moved ? "w" : "a");
        if (!g_log) {
            int err = errno;
            if (made)
                snprintf(g_log_problem, sizeof g_log_problem, "cannot open %s: %s", log_path, strerror(err));
            log_lost(line);
            return;
        }
        g_log_problem[0] = 0;
        if (!moved)
            fputs("---- launcher.log could not be moved to launcher.1.log: appending\n", g_log);
    }
    fputs(line, g_log);
    fputc('\n', g_log);
    fflush(g_log);
}

void launcher_log_close(void)
{
    std::lock_guard<std::mutex> hold(g_log_lock);
    if (g_log)
        fclose(g_log);
    g_log = nullptr;
    g_log_problem[0] = 0;
    g_log_problem_told = false;
}

const char *launcher_log_problem(void)
{
    std::lock_guard<std::mutex> hold(g_log_lock);
    return g_log_problem[0] ? g_log_problem : nullptr;
}

// Every call writes one line: whatever the formatted text holds (a tag, a URL or a file name
// from a server, an archive or a file), its control characters are escaped, so that it can
// neither end the line early and forge one of its own nor rewrite what a terminal shows.
static void format_line(char *line, size_t size, const char *fmt, va_list ap)
{
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    esc_text(line, size, text);
}

void launcher_log(const char *fmt, ...)
{
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    format_line(line, sizeof line, fmt, ap);
    va_end(ap);
    log_line(line);
}

void ui_log(const char *fmt, ...)
{
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    format_line(line, sizeof line, fmt, ap);
    va_end(ap);
    SDL_LockMutex(g_status.mutex);
    int slot;
    if (g_status.line_count == STATUS_LINES) {
        slot = g_status.line_start;
        g_status.line_start = (g_status.line_start + 1) % STATUS_LINES;
    } else {
        slot = (g_status.line_start + g_status.line_count) % STATUS_LINES;
        g_status.line_count++;
    }
    str_copy(g_status.lines[slot], STATUS_LINE_SIZE, line);
    if (g_task_log) {
        fputs(line, g_task_log);
        fputc('\n', g_task_log);
        fflush(g_task_log);
    }
    SDL_UnlockMutex(g_status.mutex);
    launcher_log("%s", line);
}

const char *P(const char *fmt, ...)
{
    static thread_local char bufs[12][1024];
    static thread_local unsigned next;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char *out = bufs[next % 12];
    next++;
    // A path that does not fit comes back empty, which names no file, rather than cut, which
    // would name another one. path_join empties it too.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        out[0] = 0;
    else
        path_join(out, sizeof bufs[0], g_dir, text);
    return out;
}
