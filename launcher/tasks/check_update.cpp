#include "tasks/check_update.h"

#include <stdio.h>
#include <string.h>

#include "core/files.h"
#include "tasks/install.h"
#include "tasks/journal.h"
#include "core/json.h"
#include "platform/plat.h"
#include "tasks/release.h"
#include "core/settings.h"
#include "core/str_printf.h"
#include "tasks/task.h"
#include "core/zip.h"

static void set_done(const char *fmt, const char *value)
{
    SDL_LockMutex(g_status.mutex);
    str_printf(g_status.done, sizeof g_status.done, fmt, value);
    SDL_UnlockMutex(g_status.mutex);
}

// Why the installation needs an update whatever the latest release is (into why), or false: it is
// marked as part old, part new, or a damaged journal that could not be set aside is still there.
static bool needs_repair(char *why, size_t size)
{
    if (repair_marked()) {
        str_copy(why, size, k_damaged_journal);
        return true;
    }
    char damage[400];
    if (journal_damaged(damage, sizeof damage)) {
        str_printf(why, size, "update.journal is damaged: %s", damage);
        return true;
    }
    return false;
}

int task_check(void)
{
    step(1, 1, "Checking for updates");
    char latest[64];
    JsonItem *doc = nullptr;
    if (check_latest(latest, &doc) != 0)
        return -1;
    json_free(doc);
    char in_use[64];
    version_in_use(in_use);
    // A damaged journal or an old file put back may have left the installation part old, part
    // new, whatever current.txt says: only an update makes it whole again.
    char why[512];
    bool repair = needs_repair(why, sizeof why);
    if (repair)
        ui_log("the installation may be part old, part new (%s): it needs an update", why);
    SDL_LockMutex(g_status.mutex);
    if (repair) {
        g_status.update_available = 1;
        str_printf(g_status.done, sizeof g_status.done, "The installation needs an update: updating to %s repairs it.",
                   latest);
    } else if (g_status.update_available)
        str_printf(g_status.done, sizeof g_status.done, "Version %s is out.", latest);
    else
        str_printf(g_status.done, sizeof g_status.done, "Up to date (%s).", in_use);
    SDL_UnlockMutex(g_status.mutex);
    return 0;
}

// Empties downloads/ once an update has finished or found nothing to do: the archives, their
// unpacked stages and the cut downloads of releases that no task installs now would otherwise stay
// for good (a later release has other names). Only the toolchain archive of the version in use
// stays, which an install of that version takes instead of downloading it again.
static void clean_downloads(void)
{
    char in_use[64];
    version_in_use(in_use);
    char keep[256] = "";
    char *text = read_file(P("versions/%s/toolchain.json", in_use), nullptr);
    JsonItem *doc = text ? json_parse(text) : nullptr;
    SDL_free(text);
    const char *asset = json_str(doc, "asset");
    if (asset && plain_name(asset))
        str_copy(keep, sizeof keep, asset);
    json_free(doc);
    NameList names = {};
    SDL_EnumerateDirectory(P("downloads"), collect, &names);
    for (int i = 0; i < names.count; i++) {
        const char *name = names.data[i];
        if (strcmp(name, keep) == 0 || strchr(name, '/') || strchr(name, '\\'))
            continue;
        launcher_log("removing downloads/%s", name);
        remove_tree(P("downloads/%s", name));
    }
    names_free(&names);
}

// The "browser_download_url" of the first asset with that name, or none.
static const char *asset_url(const JsonItem *release, const char *name)
{
    JsonItem *assets = json_get(release, "assets");
    for (JsonItem *e = assets ? assets->child : nullptr; e; e = e->next) {
        const char *n = json_str(e, "name");
        if (n && strcmp(n, name) == 0)
            return json_str(e, "browser_download_url");
    }
    return nullptr;
}

int task_update(void)
{
    step(1, 11, "Checking for updates");
    kill_point("step:update-check");
    char version[64];
    JsonItem *doc = nullptr;
    if (check_latest(version, &doc) != 0)
        return -1;
    char in_use[64];
    version_in_use(in_use);
    // An installation that may be part old, part new gets the release again even when it is the
    // version in use.
    char why[512];
    bool repair = needs_repair(why, sizeof why);
    if (version_cmp(version, in_use) <= 0 && !repair) {
        json_free(doc);
        clean_downloads();
        set_done("Up to date (%s).", in_use);
        return 0;
    }
    if (repair)
        ui_log("the installation may be part old, part new (%s): the update makes it whole", why);
    if (!file_exists(P("game/quillfen.exe"))) {
        json_free(doc);
        fail("install the game first; the update rebuilds an installed game");
        return -1;
    }
    char archive_name[128];
    str_printf(archive_name, sizeof archive_name, "Quillfen-%s-windows-x64.zip", version);
    char release_url[2048] = "", archive_url[2048] = "";
    const char *r = asset_url(doc, "release.json");
    const char *a = asset_url(doc, archive_name);
    if (r)
        str_copy(release_url, sizeof release_url, r);
    if (a)
        str_copy(archive_url, sizeof archive_url, a);
    json_free(doc);
    if (!r || !a) {
        fail("release %s has no release.json or %s", version, archive_name);
        return -1;
    }

    JsonItem *desc = get_json(release_url);
    if (!desc)
        return -1;
    char sha[80] = "";
    int64_t size = 0;
    {
        const char *described = json_str(desc, "version");
        JsonItem *entry = json_get(json_get(desc, "assets"), archive_name);
        const char *h = json_str(entry, "sha256");
        bool ok = described && strcmp(described, version) == 0 && h && json_int(entry, "size", 0, INT64_MAX, &size) >= 0;
        if (ok)
            str_copy(sha, sizeof sha, h);
        json_free(desc);
        if (!ok) {
            fail("release.json of %s does not describe %s", version, archive_name);
            return -1;
        }
    }
    // The declared size bounds the download: without one, a server could send without end.
    if (size <= 0) {
        fail("release.json of %s gives no size for %s: an archive of unknown size is not downloaded", version,
             archive_name);
        return -1;
    }

    step(2, 11, "Downloading");
    kill_point("step:download");
    mkdirs(P("downloads"));
    char archive[1024];
    str_copy(archive, sizeof archive, P("downloads/%s", archive_name));
    // Nothing of the archive runs before its SHA-256 and size match release.json.
    if (file_matches(archive, sha, static_cast<uint64_t>(size)))
        ui_log("using %s, downloaded before", archive_name);
    else if (download(archive_url, archive, sha, static_cast<uint64_t>(size)) != 0)
        return -1;

    step(3, 11, "Unpacking");
    kill_point("step:unpack");
    char stage[1024];
    str_copy(stage, sizeof stage, P("downloads/stage-%s", version));
    remove_tree(stage);
    char msg[512] = "";
    if (unzip(archive, stage, zip_progress, msg, sizeof msg) != 0) {
        fail("%s", msg);
        return -1;
    }
    char staged_version[1100], staged_launcher[1100];
    str_printf(staged_version, sizeof staged_version, "%s/versions/%s", stage, version);
    str_printf(staged_launcher, sizeof staged_launcher, "%s/Quillfen.exe", stage);
    if (!dir_exists(staged_version) || !file_exists(staged_launcher)) {
        fail("%s does not hold version %s", archive_name, version);
        return -1;
    }
    char target[1024];
    str_copy(target, sizeof target, P("versions/%s", version));
    remove_tree(target);
    mkdirs(P("versions"));
    if (plat_rename(staged_version, target) != 0 && copy_tree(staged_version, target) != 0) {
        // The copy is the last way: its reason is the one that counts.
        fail("cannot put versions/%s in place: %s", version, SDL_GetError());
        return -1;
    }

    char previous[64];
    version_in_use(previous);
    // A repair that installs the version in use again keeps the previous version it had.
    if (strcmp(previous, version) == 0) {
        char cur[64];
        read_current(cur, previous, sizeof previous);
    }
    if (build_and_install(version, 4, 11, stage, previous) != 0)
        return -1;

    clean_downloads();
    // Only the mark the launcher writes, a file: a folder of that name is the user's.
    if (repair_marked())
        SDL_RemovePath(P("%s", k_damaged_journal));
    SDL_LockMutex(g_status.mutex);
    str_printf(g_status.done, sizeof g_status.done, "Updated to %s.", version);
    g_status.update_available = 0;
    g_status.relaunch = 1;
    SDL_UnlockMutex(g_status.mutex);
    return 0;
}
