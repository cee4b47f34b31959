// The launcher's entry: the command line, the start-up, and then one task without a window or
// the window itself.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "tasks/journal.h"
#include "platform/plat.h"
#include "core/settings.h"
#include "tasks/task.h"
#include "window/window.h"

namespace {

struct Options {
    bool headless = false;
    int32_t task = TASK_NONE;
    const char *shot = nullptr;
    uint64_t shot_after = 0;
    unsigned long after = 0;
};

Options parse(int argc, char **argv)
{
    Options o;
    int games = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        bool has_value = i + 1 < argc;
        if (strcmp(a, "--headless") == 0) {
            o.headless = true;
        } else if (strcmp(a, "--do") == 0 && has_value) {
            o.task = task_kind(argv[++i]);
        } else if (strcmp(a, "--shot") == 0 && has_value) {
            o.shot = argv[++i];
        } else if (strcmp(a, "--shot-after") == 0 && has_value) {
            o.shot_after = strtoull(argv[++i], nullptr, 10);
        } else if (strcmp(a, "--after") == 0 && has_value) {
            o.after = strtoul(argv[++i], nullptr, 10);
        } else if (strcmp(a, "--") == 0) {
            for (i++; i < argc && games < MAX_GAME_ARGS; i++)
                g_game_args[games++] = argv[i];
            break;
        }
    }
    g_game_args[games] = "";
    return o;
}

// Says that another launcher has the folder: in a message box, or on standard error without a
// window (and there too when the box cannot be shown).
void refuse(bool headless)
{
    const char text[] = "Quillfen is already running in this folder";
    if (headless || !SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Quillfen", text, nullptr))
        fprintf(stderr, "%s\n", text);
}

}  // namespace

int main(int argc, char **argv)
{
    Options o = parse(argc, argv);
    bool after_timed_out = o.after != 0 && plat_wait_pid(o.after, 15000) != 0;
    plat_init();

    const char *base = SDL_GetBasePath();
    str_copy(g_dir, sizeof g_dir, base && *base ? base : ".");
    size_t len = strlen(g_dir);
    while (len > 1 && (g_dir[len - 1] == '/' || g_dir[len - 1] == '\\'))
        g_dir[--len] = 0;
    path_join(g_settings_path, sizeof g_settings_path, g_dir, "launcher.toml");
    g_headless = o.headless ? 1 : 0;

    // One launcher per folder: two at once would rename, unpack and move each other's files, and
    // each would move the other's log aside. A second one leaves everything as it is and ends. A
    // launcher started by the one it replaces waits a little longer: the old one may still be on
    // its way out.
    char lock_msg[512] = "";
    int locked = plat_lock_file(P("launcher.lock"), o.after != 0 ? 5000 : 0, lock_msg, sizeof lock_msg);
    if (locked == 1) {
        refuse(o.headless);
        return 1;
    }

    tasks_startup();
    // A lock file that cannot be made (a read-only folder, a folder of that name) must not keep
    // the launcher from what it can still do there, such as playing.
    if (locked < 0)
        launcher_log("%s; going on without keeping a second launcher out of this folder", lock_msg);
    if (after_timed_out)
        launcher_log("the launcher that started this one (process %lu) is still running", o.after);
    const char *log_problem = launcher_log_problem();
    if (log_problem && !o.headless) {
        char text[1200];
        snprintf(text, sizeof text, "The launcher cannot write its log, logs/launcher.log: %s", log_problem);
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Quillfen", text, nullptr);
    }
    settings_load(&g_settings, g_settings_path);
    // Only where nothing is: a launcher.toml that is a folder or cannot be read stays as it is.
    if (!SDL_GetPathInfo(g_settings_path, nullptr))
        settings_save(&g_settings, g_settings_path);

    if (g_status.relaunch && !o.headless) {
        // The journal replaced this program: the new one takes over. When it cannot start, the
        // log says so and the exit code tells it.
        return relaunch() == 0 ? 0 : 1;
    }
    g_status.relaunch = 0;

    if (o.headless) {
        if (o.task == TASK_NONE)
            return 2;
        return task_run(o.task) == 0 ? 0 : 1;
    }
    g_shot = o.shot;
    g_shot_at = o.shot_after;
    return run_window(o.task);
}
