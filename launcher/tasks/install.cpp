#include "tasks/install.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "tasks/journal.h"
#include "core/json.h"
#include "platform/plat.h"
#include "tasks/release.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "core/str_printf.h"
#include "tasks/task.h"
#include "tasks/tools.h"
#include "core/zip.h"

static const double GiB = 1073741824.0;

int read_game(const char *version, GameInfo *gi)
{
    memset(gi, 0, sizeof *gi);
    char *text = read_file(P("versions/%s/game.json", version), nullptr);
    JsonItem *doc = text ? json_parse(text) : nullptr;
    SDL_free(text);
    const char *base = json_str(doc, "base_id");
    const char *update = json_str(doc, "update_id");
    const char *display = json_str(doc, "display");
    JsonItem *number = json_get(doc, "version");
    // A title id cut to fit would name another folder than the one the release means.
    bool ok = base && update && display && number && strlen(base) < sizeof gi->base_id &&
              strlen(update) < sizeof gi->update_id;
    if (ok) {
        str_copy(gi->base_id, sizeof gi->base_id, base);
        str_copy(gi->update_id, sizeof gi->update_id, update);
        str_copy(gi->display, sizeof gi->display, display);
        double v = number->num;
        gi->version = v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<int32_t>(v) : 0;
        JsonItem *romfs = json_get(doc, "romfs_bytes");
        gi->romfs_bytes = romfs && romfs->kind == JSON_NUMBER ? romfs->num : 11811160064.0;
        // The title ids name folders under work/extract.
        ok = plain_name(gi->base_id) && plain_name(gi->update_id);
    }
    json_free(doc);
    if (!ok) {
        fail("versions/%s/game.json is missing or damaged; unzip the release again", version);
        return -1;
    }
    return 0;
}

int write_extract_config(void)
{
    static LauncherSettings s;
    SDL_LockMutex(g_status.mutex);
    s = g_settings;
    SDL_UnlockMutex(g_status.mutex);
    // Every value goes through put_quoted, which escapes control characters too: no path can end
    // its line and add a setting of its own.
    ByteBuf b = {};
    buf_printf(&b, "# Written by the launcher from launcher.toml for tools/extract.py.\n[input]\nbase = ");
    put_quoted(&b, s.base);
    buf_printf(&b, "\nupdates = [");
    for (int i = 0; i < s.update_count && i < MAX_UPDATES; i++) {
        if (i)
            buf_add(&b, ", ", 2);
        put_quoted(&b, s.updates[i]);
    }
    buf_printf(&b, "]\nkeys = ");
    put_quoted(&b, s.keys);
    buf_printf(&b, "\n\n[work]\ndir = ");
    put_quoted(&b, P("work"));
    buf_printf(&b, "\n");
    int r = write_file(P("work/extract.toml"), b.data, b.len);
    buf_free(&b);
    if (r != 0) {
        fail("cannot write work/extract.toml: %s", SDL_GetError());
        return -1;
    }
    return 0;
}

static int compare_names(const void *a, const void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

int check_version(const GameInfo *gi)
{
    long v = static_cast<long>(gi->version);
    if (file_exists(P("work/extract/%s/v%ld/manifest.json", gi->update_id, v)))
        return 0;
    char list[256] = "";
    NameList names = {};
    SDL_EnumerateDirectory(P("work/extract/%s", gi->update_id), collect, &names);
    if (names.count)
        qsort(names.data, static_cast<size_t>(names.count), sizeof *names.data, compare_names);
    size_t len = 0;
    for (int i = 0; i < names.count; i++) {
        if (names.data[i][0] != 'v')
            continue;
        int n = snprintf(list + len, sizeof list - len, "%s%s", len ? ", " : "", names.data[i]);
        if (n < 0 || static_cast<size_t>(n) >= sizeof list - len)
            break;
        len += static_cast<size_t>(n);
    }
    names_free(&names);
    if (list[0])
        fail("unsupported game version: the update files are %s; Quillfen supports only %s (v%ld). Choose the %s update",
             list, gi->display, v, gi->display);
    else if (dir_exists(P("work/extract/%s", gi->base_id)))
        fail("no Tarvel 4 update among the update files; Quillfen needs the %s update (v%ld)", gi->display, v);
    else
        fail("the base game file holds no Tarvel 4 (title %s)", gi->base_id);
    return -1;
}

// Step 1: the settings, the disk and the memory.
static int check_settings_and_space(const GameInfo *gi)
{
    static LauncherSettings s;
    SDL_LockMutex(g_status.mutex);
    s = g_settings;
    SDL_UnlockMutex(g_status.mutex);
    size_t dir_len = utf16_len(g_dir);
    if (dir_len > 100) {
        fail("the launcher's folder path is %zu characters long, and the install takes at most %d, because Windows "
             "opens no file whose path is longer than %d. Move the launcher's folder to a shorter path, such as "
             "C:\\Quillfen, and try again",
             dir_len, 100, 259);
        return -1;
    }
    if (!s.base[0]) {
        fail("choose your base game file (NSP or XCI) first");
        return -1;
    }
    if (!s.keys[0]) {
        fail("choose your keys file first");
        return -1;
    }
    if (!file_exists(s.base)) {
        fail("the base game file is not there: %s", s.base);
        return -1;
    }
    if (!file_exists(s.keys)) {
        fail("the keys file is not there: %s", s.keys);
        return -1;
    }
    if (s.update_count < 1) {
        fail("choose the %s update file too: Quillfen supports only that version", gi->display);
        return -1;
    }
    for (int i = 0; i < s.update_count && i < MAX_UPDATES; i++) {
        if (!file_exists(s.updates[i])) {
            fail("the update file is not there: %s", s.updates[i]);
            return -1;
        }
    }
    // What is there is shown rounded down (size_text): beside a need of 20 GB, 19.96 GB reads
    // 19.9 GB, not 20.0 GB, and less than a GB reads in MB.
    uint64_t free_bytes = plat_free_disk(g_dir);
    double free_gb = static_cast<double>(free_bytes) / GiB;
    double need = dir_exists(P("work/extract/%s/v%ld/romfs", gi->update_id, static_cast<long>(gi->version))) ? 6 : 20;
    char free_text[32];
    size_text(free_text, sizeof free_text, free_bytes, false);
    ui_log("free disk %s (need %.0f), memory %.1f of %.1f GB free", free_text, need,
           static_cast<double>(plat_avail_memory()) / GiB, static_cast<double>(plat_total_memory()) / GiB);
    if (free_gb < need) {
        fail("out of disk space: the install needs about %.0f GB free on the launcher's drive and %s are", need,
             free_text);
        return -1;
    }
    uint64_t avail_bytes = plat_avail_memory();
    if (static_cast<double>(avail_bytes) / GiB < 2.5) {
        char avail_text[32];
        size_text(avail_text, sizeof avail_text, avail_bytes, false);
        fail("out of memory: building needs at least 2.5 GB of free memory and %s are free. Close other programs and "
             "try again",
             avail_text);
        return -1;
    }
    return 0;
}

// True when the folder's toolchain.id begins with the whole id.
static bool toolchain_complete(const char *folder, const char *id)
{
    char path[1100];
    str_printf(path, sizeof path, "%s/toolchain.id", folder);
    char *text = read_file(path, nullptr);
    bool ok = text && strncmp(text, id, strlen(id)) == 0;
    SDL_free(text);
    return ok;
}

// Step 2: the toolchain in place, work/src mirrored, work/extract.toml written. The toolchain's
// folder goes to toolchain_dir.
static int prepare_toolchain(const char *version, char *toolchain_dir, size_t size)
{
    char id[128] = "", asset[256] = "", sha[80] = "";
    int64_t archive_size = 0;
    bool ok = false;
    {
        char *text = read_file(P("versions/%s/toolchain.json", version), nullptr);
        JsonItem *doc = text ? json_parse(text) : nullptr;
        SDL_free(text);
        const char *i = json_str(doc, "id");
        const char *a = json_str(doc, "asset");
        const char *h = json_str(doc, "sha256");
        // Cut to fit, an id or asset name would name another folder or file than the release's.
        if (i && a && h && strlen(i) < sizeof id && strlen(a) < sizeof asset && strlen(h) < sizeof sha &&
            json_int(doc, "size", 0, INT64_MAX, &archive_size) >= 0) {
            str_copy(id, sizeof id, i);
            str_copy(asset, sizeof asset, a);
            str_copy(sha, sizeof sha, h);
            // The id and the asset name folders and files of the launcher's own.
            ok = plain_name(id) && plain_name(asset);
        }
        json_free(doc);
    }
    if (!ok) {
        fail("versions/%s/toolchain.json is missing or damaged; unzip the release again", version);
        return -1;
    }
    char short_id[17];
    str_copy(short_id, sizeof short_id, id);
    char folder[1024];
    str_copy(folder, sizeof folder, P("toolchain/%s", short_id));
    str_copy(toolchain_dir, size, folder);
    if (strlen(id) > 16 && !dir_exists(folder) && dir_exists(P("toolchain/%s", id))) {
        if (plat_rename(P("toolchain/%s", id), folder) == 0)
            launcher_log("renamed toolchain/%s to %s", id, short_id);
        else
            launcher_log("cannot rename toolchain/%s to %s: %s", id, short_id, SDL_GetError());
    }

    if (toolchain_complete(folder, id)) {
        ui_log("toolchain %.16s is there", id);
    } else {
        mkdirs(P("downloads"));
        char archive[1024];
        str_copy(archive, sizeof archive, P("downloads/%s", asset));
        // A finished earlier download is used again, once its SHA-256 and size are checked.
        if (!file_matches(archive, sha, static_cast<uint64_t>(archive_size))) {
            char tag[80], path[128], url[1024];
            str_printf(tag, sizeof tag, "v%s", version);
            str_printf(path, sizeof path, "releases/tags/%s", tag);
            api_url(url, sizeof url, path);
            ui_log("toolchain %.16s: looking for %s in release %s", id, asset, tag);
            JsonItem *doc = get_json(url);
            if (!doc)
                return -1;
            const char *asset_url = nullptr;
            for (JsonItem *e = json_get(doc, "assets") ? json_get(doc, "assets")->child : nullptr; e; e = e->next) {
                const char *name = json_str(e, "name");
                if (name && strcmp(name, asset) == 0) {
                    asset_url = json_str(e, "browser_download_url");
                    break;
                }
            }
            if (!asset_url) {
                json_free(doc);
                fail("release %s has no %s", tag, asset);
                return -1;
            }
            int r = download(asset_url, archive, sha, static_cast<uint64_t>(archive_size));
            json_free(doc);
            if (r != 0)
                return -1;
        }
        char partial[1100];
        str_printf(partial, sizeof partial, "%s.partial", folder);
        remove_tree(partial);
        ui_log("unpacking the toolchain");
        char msg[512] = "";
        if (unzip(archive, partial, zip_progress, msg, sizeof msg) != 0) {
            fail("%s", msg);
            return -1;
        }
        if (!toolchain_complete(partial, id)) {
            fail("%s holds another toolchain", asset);
            return -1;
        }
        char python[1200];
        str_printf(python, sizeof python, "%s/bin/python.exe", partial);
        plat_make_executable(python);
        remove_tree(folder);
        if (plat_rename(partial, folder) != 0) {
            fail("cannot rename %s: %s", partial, SDL_GetError());
            return -1;
        }
        SDL_RemovePath(archive);
    }

    mkdirs(P("work"));
    int changed = 0;
    if (sync_tree(P("versions/%s", version), P("work/src"), &changed) != 0) {
        fail("cannot sync work/src: %s", SDL_GetError());
        return -1;
    }
    ui_log("work/src synced from versions/%s: %d files changed", version, changed);
    return write_extract_config();
}

static void clear_error(void)
{
    SDL_LockMutex(g_status.mutex);
    g_status.has_error = 0;
    SDL_UnlockMutex(g_status.mutex);
}

// Step 8: stage the new files, write the journal and replay it.
static int stage_and_commit(const char *version, const char *build, const char *stage, const char *previous)
{
    remove_tree(P("game/.stage"));
    remove_tree(P(".stage"));
    mkdirs(P("game/.stage"));

    struct Move {
        char src[1024];
        const char *dest;
    };
    // journal.cpp lists these destinations too (k_installed_files); a test checks that they agree.
    Move moves[9];
    int n = 0;
    str_printf(moves[n].src, sizeof moves[n].src, "%s/quillfen.exe", build);
    moves[n++].dest = "game/quillfen.exe";
    str_printf(moves[n].src, sizeof moves[n].src, "%s/SDL3.dll", build);
    moves[n++].dest = "game/SDL3.dll";
    str_printf(moves[n].src, sizeof moves[n].src, "%s/libiconv-2.dll", build);
    moves[n++].dest = "game/libiconv-2.dll";
    str_copy(moves[n].src, sizeof moves[n].src, P("versions/%s/xlate/quillfen_xlate.exe", version));
    moves[n++].dest = "game/quillfen_xlate.exe";
    str_copy(moves[n].src, sizeof moves[n].src, P("versions/%s/xlate/quillfen_xlate.id", version));
    moves[n++].dest = "game/quillfen_xlate.id";
    if (stage) {
        static const char *const top[] = {"Quillfen.exe", "SDL3.dll", "libiconv-2.dll", "README.txt"};
        for (const char *name : top) {
            char src[1024];
            str_printf(src, sizeof src, "%s/%s", stage, name);
            if (!file_exists(src))
                continue;
            str_copy(moves[n].src, sizeof moves[n].src, src);
            moves[n++].dest = name;
        }
    }

    ByteBuf journal = {};
    buf_printf(&journal,
               "# Written by the launcher: the moves that install version %s. Finished on the next start if they "
               "were stopped.\n",
               version);
    int result = 0;
    for (int i = 0; i < n && result == 0; i++) {
        const char *dest = moves[i].dest;
        const char *last = strrchr(dest, '/');
        char staged[1024];
        str_printf(staged, sizeof staged, "%s/%s", strncmp(dest, "game/", 5) == 0 ? "game/.stage" : ".stage",
                 last ? last + 1 : dest);
        char staged_path[1024];
        str_copy(staged_path, sizeof staged_path, P("%s", staged));
        if (copy_file(moves[i].src, staged_path) != 0) {
            fail("cannot copy %s: %s", moves[i].src, SDL_GetError());
            result = -1;
            break;
        }
        // The programs must start wherever files carry a permission to run (an archive's entries
        // carry none).
        size_t dlen = strlen(dest);
        if (dlen > 4 && strcmp(dest + dlen - 4, ".exe") == 0)
            plat_make_executable(staged_path);
        buf_printf(&journal, "move\t%s\t%s\n", staged, dest);
    }
    if (result == 0) {
        buf_printf(&journal, "current\t%s\n", version);
        if (previous && previous[0])
            buf_printf(&journal, "previous\t%s\n", previous);
        char end[64];
        journal_end(end, sizeof end, n);
        buf_add(&journal, end, strlen(end));
        kill_point("step:commit");
        if (write_file_atomic(P("update.journal"), journal.data, journal.len) != 0) {
            fail("cannot write update.journal: %s", SDL_GetError());
            result = -1;
        }
    }
    buf_free(&journal);
    if (result != 0)
        return -1;
    ui_log("committed version %s", version);
    if (apply_journal() < 0)
        return -1;
    mkdirs(P("profile"));
    return 0;
}

int build_and_install(const char *version, int first_step, int step_count, const char *stage, const char *previous)
{
    GameInfo gi;
    if (read_game(version, &gi) != 0)
        return -1;
    auto at = [&](int n, const char *label, const char *point) {
        step(first_step + n - 1, step_count, label);
        kill_point(point);
    };
    long v = static_cast<long>(gi.version);
    const char *u = gi.update_id;

    at(1, "Checking settings and space", "step:check");
    if (check_settings_and_space(&gi) != 0)
        return -1;

    at(2, "Toolchain", "step:toolchain");
    char toolchain[1024];
    if (prepare_toolchain(version, toolchain, sizeof toolchain) != 0)
        return -1;

    char config[1024], exefs[1024], romfs[1024], generated[1024], build[1024], partial_romfs[1024];
    str_copy(config, sizeof config, P("work/extract.toml"));
    str_copy(exefs, sizeof exefs, P("work/extract/%s/v%ld/exefs", u, v));
    str_copy(romfs, sizeof romfs, P("work/extract/%s/v%ld/romfs", u, v));
    str_copy(generated, sizeof generated, P("work/generated/%s-v%ld", u, v));
    str_copy(build, sizeof build, P("work/build/%s-v%ld", u, v));
    str_copy(partial_romfs, sizeof partial_romfs, P("work/extract/%s/v%ld.partial/romfs", u, v));
    static ToolLines lines;

    at(3, "Checking the game files", "step:exefs");
    lines.count = 0;
    {
        const char *args[] = {"--config", config, "--no-romfs", ""};
        if (run_py(toolchain, "Checking the game files", "tools/extract.py", args, RULE_NONE, gi.romfs_bytes, &lines,
                   nullptr) != 0) {
            // The extractor found the update's title but another version of it: say which.
            if (!dir_exists(P("work/extract/%s/v%ld", u, v)) && dir_exists(P("work/extract/%s", u))) {
                clear_error();
                return check_version(&gi);
            }
            return -1;
        }
        if (check_version(&gi) != 0)
            return -1;
    }

    at(4, "Extracting the game data", "step:extract");
    lines.count = 0;
    {
        const char *args[] = {"--config", config, ""};
        if (run_py(toolchain, "Extracting", "tools/extract.py", args, RULE_EXTRACT, gi.romfs_bytes, &lines,
                   partial_romfs) != 0)
            return -1;
    }

    at(5, "Generating C from the game code", "step:generate");
    lines.count = 0;
    {
        const char *args[] = {"--exefs", exefs, "--out", generated, ""};
        if (run_py(toolchain, "The generator", "recomp/gen.py", args, RULE_CHUNKS, gi.romfs_bytes, &lines, nullptr) != 0)
            return -1;
    }

    at(6, "Compiling the game", "step:compile");
    lines.count = 0;
    {
        const char *args[] = {"--gen", generated, "--out", build, "--exefs", exefs, "--romfs", romfs, ""};
        if (run_py(toolchain, "The compile", "tools/build_game.py", args, RULE_COUNTS, gi.romfs_bytes, &lines,
                   nullptr) != 0)
            return -1;
    }

    at(7, "Shader translator", "step:translator");
    if (!file_exists(P("versions/%s/xlate/quillfen_xlate.exe", version)) ||
        !file_exists(P("versions/%s/xlate/quillfen_xlate.id", version))) {
        fail("versions/%s/xlate/ has no translator; unzip the release again", version);
        return -1;
    }
    ui_log("translator from versions/%s/xlate", version);

    at(8, "Installing", "step:install");
    return stage_and_commit(version, build, stage, previous);
}
