#include "tasks/journal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "core/json.h"
#include "platform/plat.h"
#include "core/settings.h"
#include "core/str_printf.h"
#include "tasks/task.h"

bool plain_name(const char *s)
{
    if (!s || !*s)
        return false;
    for (const char *p = s; *p; p++) {
        char c = *p;
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && !(p != s && (c == '.' || c == '-' || c == '_')))
            return false;
    }
    return true;
}

bool plain_version(const char *s) { return plain_name(s) && strlen(s) <= 63; }

// Copies the text up to the first line feed, cut at a carriage return; returns what follows the
// line feed, or none.
static const char *take_line(const char *p, char *out, size_t size)
{
    const char *lf = strchr(p, '\n');
    size_t n = lf ? static_cast<size_t>(lf - p) : strlen(p);
    const char *cr = static_cast<const char *>(memchr(p, '\r', n));
    if (cr)
        n = static_cast<size_t>(cr - p);
    if (size) {
        if (n > size - 1)
            n = size - 1;
        memcpy(out, p, n);
        out[n] = 0;
    }
    return lf ? lf + 1 : nullptr;
}

// take_line for a version: a value that is not a plain version, or does not fit, reads as none.
// The version names a folder that the start-up runs from and prunes by: a damaged current.txt
// ("..", a path, binary bytes, a name cut to fit) must not name any other.
static const char *take_version(const char *p, char *out, size_t size)
{
    char v[65];
    const char *rest = take_line(p, v, sizeof v);
    if (!plain_version(v) || strlen(v) >= size)
        v[0] = 0;
    str_copy(out, size, v);
    return rest;
}

void read_current(char cur[64], char *prev, size_t prev_size)
{
    cur[0] = 0;
    if (prev && prev_size)
        prev[0] = 0;
    char *text = read_file(P("current.txt"), nullptr);
    if (!text)
        return;
    const char *rest = take_version(text, cur, 64);
    if (rest && prev && prev_size)
        take_version(rest, prev, prev_size);
    SDL_free(text);
}

// The destination with ".old" (and a digit, when given) put before its extension.
static void aside_name(char *out, size_t size, const char *dest, const char *digit)
{
    const char *slash = strrchr(dest, '/');
    const char *backslash = strrchr(dest, '\\');
    if (backslash && (!slash || backslash > slash))
        slash = backslash;
    const char *dot = strrchr(dest, '.');
    if (dot && slash && dot < slash)
        dot = nullptr;
    if (!dot)
        dot = dest + strlen(dest);
    str_printf(out, size, "%.*s.old%s%s", static_cast<int>(dot - dest), dest, digit, dot);
}

static bool anything_at(const char *path)
{
    return plat_is_link(path) || SDL_GetPathInfo(path, nullptr);
}

// What an aside name may carry after ".old", in the order that move_aside tries them.
static const char *const k_aside_digits[] = {"", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

// Keeps the old file under the first aside name that can be cleared (plat_keep_aside): on POSIX
// it stays at dest as well, until the staged file replaces it in one rename.
static int move_aside(const char *dest)
{
    for (const char *digit : k_aside_digits) {
        char aside[1100];
        aside_name(aside, sizeof aside, dest, digit);
        remove_tree(aside);
        if (anything_at(aside))
            continue;
        if (plat_keep_aside(dest, aside) == 0)
            return 0;
    }
    return -1;
}

// A path of a "move" line: relative, plain names joined by "/", and short enough to name a file
// inside the folder (P leaves a path that does not fit empty).
static bool journal_path(const char *p)
{
    if (!*p || !P("%s", p)[0])
        return false;
    for (const char *part = p;;) {
        const char *end = strchr(part, '/');
        size_t n = end ? static_cast<size_t>(end - part) : strlen(part);
        if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.'))
            return false;
        for (size_t i = 0; i < n; i++) {
            unsigned char c = static_cast<unsigned char>(part[i]);
            if (c < 0x20 || c == 0x7f || c == '\\' || c == ':')
                return false;
        }
        if (!end)
            return true;
        part = end + 1;
    }
}

// The first folder on the way to p (p itself too, with whole) that is a symbolic link or a
// junction, into at; false when there is none. A move through one would rename files outside the
// folder. The last name of a destination may be a link: the rename replaces the link itself,
// never what it points to.
static bool link_on_path(const char *p, bool whole, char *at, size_t at_size)
{
    for (const char *slash = strchr(p, '/');; slash = strchr(slash + 1, '/')) {
        if (!slash && !whole)
            return false;
        str_printf(at, at_size, "%.*s", static_cast<int>(slash ? slash - p : static_cast<ptrdiff_t>(strlen(p))), p);
        if (plat_is_link(P("%s", at)))
            return true;
        if (!slash)
            return false;
    }
}

// The last line of every journal that the launcher writes, with the number of its moves. A journal
// cut after a whole line (a disk, a copy, a sync tool) parses line by line like a whole one: only
// this line tells them apart. Older readers skip it as a comment.
static const char k_journal_end[] = "# End of the journal. Moves: ";

void journal_end(char *out, size_t size, int moves) { str_printf(out, size, "%s%d\n", k_journal_end, moves); }

// Whether the journal can be replayed as it stands; when not, why (into why). The launcher writes
// it whole and atomically, so a journal that fails here was damaged outside the launcher (a cut
// file, a disk error, a link put in its way): replaying part of it would leave the folder part
// old, part new, or rename staged files to cut names, onto a folder or outside the folder.
static bool journal_whole(const char *text, uint64_t size, char *why, size_t why_size)
{
    if (size == 0) {
        str_copy(why, why_size, "it is empty");
        return false;
    }
    if (memchr(text, 0, size)) {
        str_copy(why, why_size, "it holds a NUL byte");
        return false;
    }
    if (text[size - 1] != '\n') {
        str_copy(why, why_size, "its last line is cut off");
        return false;
    }
    int number = 0, moves = 0;
    for (const char *line = text; *line;) {
        const char *lf = strchr(line, '\n');
        size_t len = static_cast<size_t>(lf - line);
        const char *next = lf + 1;
        number++;
        const size_t end_len = sizeof k_journal_end - 1;
        if (len > end_len && memcmp(line, k_journal_end, end_len) == 0) {
            char count[16];
            str_printf(count, sizeof count, "%d", moves);
            if (len != end_len + strlen(count) || memcmp(line + end_len, count, strlen(count)) != 0) {
                str_printf(why, why_size, "line %d: its end line does not give the number of moves before it (%d)",
                           number, moves);
                return false;
            }
            if (*next) {
                str_printf(why, why_size, "line %d: its end line is not its last line", number);
                return false;
            }
            return true;
        }
        if (len == 0 || line[0] == '#') {
            line = next;
            continue;
        }
        char copy[2100];
        if (len >= sizeof copy) {
            str_printf(why, why_size, "line %d is too long", number);
            return false;
        }
        memcpy(copy, line, len);
        copy[len] = 0;
        char *first = strchr(copy, '\t');
        char *second = first ? strchr(first + 1, '\t') : nullptr;
        if (first)
            *first++ = 0;
        if (second)
            *second++ = 0;
        if (first && second && strcmp(copy, "move") == 0) {
            const char *paths[] = {first, second};
            for (const char *p : paths) {
                if (!journal_path(p)) {
                    str_printf(why, why_size, "line %d: %.200s is not a file path inside the folder", number, p);
                    return false;
                }
                char link[1024];
                if (link_on_path(p, p == first, link, sizeof link)) {
                    if (strcmp(link, p) == 0)
                        str_printf(why, why_size, "line %d: %.200s is a link", number, p);
                    else
                        str_printf(why, why_size, "line %d: %.200s passes through %.200s, a link", number, p, link);
                    return false;
                }
                if (dir_exists(P("%s", p))) {
                    str_printf(why, why_size, "line %d: %.200s is a folder", number, p);
                    return false;
                }
            }
            moves++;
        } else if (first && !second && (strcmp(copy, "current") == 0 || strcmp(copy, "previous") == 0)) {
            if (!plain_version(first)) {
                str_printf(why, why_size, "line %d: %.200s is not a plain version", number, first);
                return false;
            }
        } else {
            str_printf(why, why_size, "line %d is not a move, current or previous line", number);
            return false;
        }
        line = next;
    }
    str_copy(why, why_size, "it ends without its end line");
    return false;
}

// The whole journal at path (free with SDL_free), or none with why it is damaged. What is not a
// regular file there is no journal the launcher wrote.
static char *read_journal(const char *path, uint64_t *size, char *why, size_t why_size)
{
    if (plat_is_link(path)) {
        str_copy(why, why_size, "it is a link");
        return nullptr;
    }
    if (dir_exists(path)) {
        str_copy(why, why_size, "it is a folder");
        return nullptr;
    }
    char *text = read_file(path, size);
    if (!text) {
        str_printf(why, why_size, "it cannot be read: %s", SDL_GetError());
        return nullptr;
    }
    if (!journal_whole(text, *size, why, why_size)) {
        SDL_free(text);
        return nullptr;
    }
    return text;
}

bool journal_damaged(char *why, size_t why_size)
{
    char path[1024];
    str_copy(path, sizeof path, P("update.journal"));
    if (!anything_at(path))
        return false;
    uint64_t size = 0;
    char *text = read_journal(path, &size, why, why_size);
    SDL_free(text);
    return !text;
}

int apply_journal(void)
{
    char journal[1024];
    str_copy(journal, sizeof journal, P("update.journal"));
    if (!anything_at(journal))
        return 0;
    uint64_t size = 0;
    char why[400];
    char *text = read_journal(journal, &size, why, sizeof why);
    if (!text) {
        // A folder is no journal of the launcher's: it stays where it is (the update names it when
        // it is in the way). A damaged journal is kept for a look at what happened; nothing of it
        // is replayed. The update that repairs the installation deletes it.
        if (dir_exists(journal) && !plat_is_link(journal)) {
            fail("update.journal is damaged (%s): it was not replayed and is left as it is; move it away, then an "
                 "update repairs the installation",
                 why);
        } else if (plat_rename(journal, P("%s", k_damaged_journal)) != 0) {
            fail("update.journal is damaged (%s) and cannot be renamed to %s: %s; it was not replayed, and an update "
                 "repairs the installation",
                 why, k_damaged_journal, SDL_GetError());
        } else {
            fail("update.journal is damaged (%s): it was not replayed and is kept as %s; an update repairs the "
                 "installation",
                 why, k_damaged_journal);
        }
        return -1;
    }
    ui_log("update.journal found: finishing it");
    char current[64] = "", previous[64] = "";
    int launcher_moved = 0;
    int moves = 0;
    int result = 0;
    for (char *line = text; line && result == 0;) {
        char *lf = strchr(line, '\n');
        if (lf)
            *lf = 0;
        char *next = lf ? lf + 1 : nullptr;
        char *tab = strchr(line, '\t');
        if (!*line || !tab) {
            line = next;
            continue;
        }
        *tab = 0;
        const char *key = line;
        char *first = tab + 1;
        char *second = strchr(first, '\t');
        if (second)
            *second++ = 0;
        if (strcmp(key, "current") == 0) {
            str_copy(current, sizeof current, first);
        } else if (strcmp(key, "previous") == 0) {
            str_copy(previous, sizeof previous, first);
        } else if (strcmp(key, "move") == 0 && second) {
            char staged[1024], dest[1024];
            str_copy(staged, sizeof staged, P("%s", first));
            str_copy(dest, sizeof dest, P("%s", second));
            if (file_exists(staged)) {
                // The destination keeps a file until the staged one replaces it: the launcher's
                // program and what it needs to start are there whenever the process may stop.
                if (file_exists(dest) && move_aside(dest) != 0) {
                    fail("cannot move %s aside (is the game running?)", second);
                    result = -1;
                    break;
                }
                char point[40];
                str_printf(point, sizeof point, "journal:%d:rename", moves + 1);
                kill_point(point);
                if (plat_rename(staged, dest) != 0) {
                    fail("cannot move %s to %s: %s", first, second, SDL_GetError());
                    result = -1;
                    break;
                }
                // Only a program replaced by this replay needs a restart: one moved by an
                // earlier, interrupted replay is the program running now.
                if (strcmp(second, "Quillfen.exe") == 0)
                    launcher_moved = 1;
            }
            // A staged file that is gone was moved by an earlier, interrupted replay.
            moves++;
            char point[32];
            str_printf(point, sizeof point, "journal:%d", moves);
            kill_point(point);
        }
        line = next;
    }
    SDL_free(text);
    if (result != 0)
        return -1;
    if (current[0]) {
        char body[160];
        int n = snprintf(body, sizeof body, "%s\n%s\n", current, previous);
        if (write_file_atomic(P("current.txt"), body, static_cast<uint64_t>(n)) != 0) {
            fail("cannot write current.txt");
            return -1;
        }
        set_version_in_use(current);
    }
    SDL_RemovePath(journal);
    remove_tree(P("game/.stage"));
    remove_tree(P(".stage"));
    ui_log("journal done: version %s", current);
    return launcher_moved;
}

// The files that an install moves in (install.cpp, stage_and_commit): the destinations of a
// journal's moves.
static const char *const k_installed_files[] = {"game/quillfen.exe", "game/SDL3.dll", "game/libiconv-2.dll",
                                                "game/quillfen_xlate.exe", "game/quillfen_xlate.id", "Quillfen.exe",
                                                "SDL3.dll", "libiconv-2.dll", "README.txt"};

bool repair_marked(void)
{
    const char *mark = P("%s", k_damaged_journal);
    return plat_is_link(mark) || file_exists(mark);
}

// Marks the installation as one that only an update makes whole (see k_damaged_journal): true when
// it is marked, false (logged) when the mark cannot be written.
static bool mark_for_repair(const char *what)
{
    if (repair_marked())
        return true;
    char body[1400];
    str_printf(body, sizeof body, "# %s; an update repairs the installation.\n", what);
    if (write_file_atomic(P("%s", k_damaged_journal), body, strlen(body)) == 0)
        return true;
    launcher_log("cannot write %s: %s", k_damaged_journal, SDL_GetError());
    return false;
}

// The aside that holds the only copy of an installed file (name) that is missing: the first aside
// name that is a regular file, in the order that the replay tries them. False when the file is
// there or has no such aside.
static bool only_copy_of(const char *name, char dest[1024], char aside[1100])
{
    str_copy(dest, 1024, P("%s", name));
    if (!dest[0] || anything_at(dest))
        return false;
    for (const char *digit : k_aside_digits) {
        aside_name(aside, 1100, dest, digit);
        if (!plat_is_link(aside) && file_exists(aside))
            return true;
    }
    return false;
}

// Whether path is the only copy of an installed file that is missing, which no start deletes.
static bool is_only_copy(const char *path)
{
    for (const char *name : k_installed_files) {
        char dest[1024], aside[1100];
        if (only_copy_of(name, dest, aside) && strcmp(aside, path) == 0)
            return true;
    }
    return false;
}

// Windows renames the old file aside before it renames the staged file in (plat_keep_aside): a
// stop between the two leaves a file that an install moves in only under its aside name, and a
// journal that is not replayed (a damaged one) puts no staged file there. An installed file can
// also be lost after a finished update (a virus scanner that takes a freshly built program, the
// user). Either way the aside is the installation's only copy of the file: it goes back to its
// name, so that the program still starts, but only with the installation marked as part old, part
// new, so that a check says so and the next update installs the version in use again. Where the
// mark cannot be written the aside stays as it is.
static void put_back_asides(void)
{
    for (const char *name : k_installed_files) {
        char dest[1024], aside[1100];
        if (!only_copy_of(name, dest, aside))
            continue;
        char what[1300];
        str_printf(what, sizeof what, "%s was missing at a start, and its old file went back in its place", name);
        if (!mark_for_repair(what))
            continue;
        if (plat_rename(aside, dest) == 0)
            launcher_log("%s was missing: its old file %s is back in its place, and the installation needs an update",
                         name, aside);
        else
            launcher_log("%s is missing, and its old file %s cannot go back in its place: %s", name, aside,
                         SDL_GetError());
    }
}

void remove_old_files(const char *folder_path)
{
    // A copy: the caller's path may be one of P's buffers, which is_only_copy's calls of P reuse.
    char folder[1024];
    str_copy(folder, sizeof folder, folder_path);
    // Only the folder's own entries: the launcher's folder holds the whole extracted game below
    // work/, which a recursive walk would visit at every start.
    NameList names = {};
    SDL_EnumerateDirectory(folder, collect, &names);
    for (int i = 0; i < names.count; i++) {
        const char *name = names.data[i];
        const char *p = strstr(name, ".old");
        if (!p)
            continue;
        p += 4;
        while (*p >= '0' && *p <= '9')
            p++;
        if (*p && *p != '.')
            continue;
        char path[1024];
        if (path_join(path, sizeof path, folder, name) != 0)
            continue;
        // The replay's asides are files, or links where the file it replaced was one: a link goes
        // as a link (what it points to stays), a folder of that name is not an aside.
        if (!plat_is_link(path) && !file_exists(path))
            continue;
        if (is_only_copy(path))
            continue;
        if (SDL_RemovePath(path))
            launcher_log("removed %s", path);
    }
    names_free(&names);
}

// The "id" of versions/<version>/toolchain.json, or empty.
static void toolchain_id(const char *version, char id[80])
{
    id[0] = 0;
    char *text = read_file(P("versions/%s/toolchain.json", version), nullptr);
    if (!text)
        return;
    JsonItem *doc = json_parse(text);
    SDL_free(text);
    const char *v = json_str(doc, "id");
    if (v)
        str_copy(id, 80, v);
    json_free(doc);
}

static bool same_name(const char *a, const char *b) { return a[0] && strcmp(a, b) == 0; }

static bool names_toolchain(const char *name, const char *id)
{
    if (!id[0])
        return false;
    char short_id[17];
    str_copy(short_id, sizeof short_id, id);
    return strcmp(name, id) == 0 || strcmp(name, short_id) == 0;
}

static void prune(const char *cur, const char *prev, const char *in_use)
{
    char cur_id[80] = "", prev_id[80] = "";
    NameList names = {};
    SDL_EnumerateDirectory(P("versions"), collect, &names);
    for (int i = 0; i < names.count; i++) {
        const char *name = names.data[i];
        if (strchr(name, '/') || strchr(name, '\\'))
            continue;
        bool is_cur = same_name(cur, name);
        bool is_prev = same_name(prev, name);
        if (is_cur)
            toolchain_id(name, cur_id);
        if (is_prev)
            toolchain_id(name, prev_id);
        // The version the launcher runs from stays too, whatever current.txt says.
        if (is_cur || is_prev || same_name(in_use, name))
            continue;
        launcher_log("removing versions/%s", name);
        remove_tree(P("versions/%s", name));
    }
    names_free(&names);
    if (!cur_id[0])
        return;
    SDL_EnumerateDirectory(P("toolchain"), collect, &names);
    for (int i = 0; i < names.count; i++) {
        const char *name = names.data[i];
        if (strchr(name, '/') || strchr(name, '\\'))
            continue;
        if (names_toolchain(name, cur_id) || names_toolchain(name, prev_id))
            continue;
        launcher_log("removing toolchain/%s", name);
        remove_tree(P("toolchain/%s", name));
    }
    names_free(&names);
}

int tasks_installed(void) { return file_exists(P("game/quillfen.exe")); }

void tasks_startup(void)
{
    if (!g_status.mutex)
        g_status.mutex = SDL_CreateMutex();
    launcher_log("Quillfen launcher %s in %s", LAUNCHER_VERSION, g_dir);
    int replay = apply_journal();
    // Staging that no journal names is what a build left when it was stopped before its commit.
    bool pending = file_exists(P("update.journal"));
    if (!pending) {
        remove_tree(P("game/.stage"));
        remove_tree(P(".stage"));
    }

    char cur[64], prev[64];
    read_current(cur, nullptr, 0);
    if (cur[0] && dir_exists(P("versions/%s", cur))) {
        set_version_in_use(cur);
    } else {
        set_version_in_use(LAUNCHER_VERSION);
        if (dir_exists(P("versions/%s", LAUNCHER_VERSION))) {
            const char body[] = LAUNCHER_VERSION "\n\n";
            write_file_atomic(P("current.txt"), body, sizeof body - 1);
        }
    }
    char in_use[64];
    version_in_use(in_use);
    if (strcmp(in_use, LAUNCHER_VERSION) != 0)
        launcher_log("note: this launcher is %s, the folder is on %s", LAUNCHER_VERSION, in_use);

    put_back_asides();
    remove_old_files(g_dir);
    remove_old_files(P("game"));

    // A journal that could not finish (a file held open) installs a version that current.txt does
    // not name yet: its folder and toolchain must outlive this start. Only after a whole replay,
    // or with none pending, does current.txt tell what stays.
    read_current(cur, prev, sizeof prev);
    if (cur[0] && replay >= 0 && !pending)
        prune(cur, prev, in_use);
    if (replay > 0) {
        SDL_LockMutex(g_status.mutex);
        g_status.relaunch = 1;
        SDL_UnlockMutex(g_status.mutex);
    }
    launcher_log("version in use: %s", in_use);
}
