#include "tasks/task.h"

#include <math.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tasks/check_update.h"
#include "core/files.h"
#include "tasks/install.h"
#include "tasks/journal.h"
#include "platform/plat.h"
#include "core/settings.h"
#include "core/str_printf.h"

char g_version[64];
char g_settings_path[1024];
const char *g_game_args[MAX_GAME_ARGS + 1] = {""};

static SDL_Thread *g_thread;

static const char *const k_words[] = {nullptr, "install", "update", "check", "play"};

const char *task_word(int32_t kind)
{
    return kind >= TASK_INSTALL && kind <= TASK_PLAY ? k_words[kind] : nullptr;
}

int32_t task_kind(const char *word)
{
    for (int32_t k = TASK_INSTALL; k <= TASK_PLAY; k++) {
        if (word && strcmp(word, k_words[k]) == 0)
            return k;
    }
    return TASK_NONE;
}

void version_in_use(char out[64])
{
    SDL_LockMutex(g_status.mutex);
    str_copy(out, 64, g_version);
    SDL_UnlockMutex(g_status.mutex);
}

void set_version_in_use(const char *version)
{
    SDL_LockMutex(g_status.mutex);
    str_copy(g_version, sizeof g_version, version);
    SDL_UnlockMutex(g_status.mutex);
}

void step(int index, int count, const char *label)
{
    SDL_LockMutex(g_status.mutex);
    g_status.step_index = index;
    g_status.step_count = count;
    str_copy(g_status.step, sizeof g_status.step, label);
    g_status.progress = -1;
    SDL_UnlockMutex(g_status.mutex);
    ui_log("== %s", label);
}

// Records the first failure and logs this one; msg is escaped already, and its line feeds (only
// fail_lines leaves any) separate lines of their own.
static void report(const char *msg)
{
    SDL_LockMutex(g_status.mutex);
    if (!g_status.has_error) {
        g_status.has_error = 1;
        str_printf(g_status.error, sizeof g_status.error, "%s: %s", g_status.step[0] ? g_status.step : "Launcher", msg);
    }
    SDL_UnlockMutex(g_status.mutex);
    const char *line = msg;
    for (bool first = true;; first = false) {
        const char *lf = strchr(line, '\n');
        int len = static_cast<int>(lf ? lf - line : static_cast<ptrdiff_t>(strlen(line)));
        if (first)
            ui_log("error: %.*s", len, line);
        else
            ui_log("%.*s", len, line);
        if (!lf)
            break;
        line = lf + 1;
    }
}

void fail(const char *fmt, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // One line in the window and the logs, whatever a tag, a URL or a file name in it holds.
    char msg[2048];
    esc_text(msg, sizeof msg, text);
    report(msg);
}

void fail_lines(const char *text)
{
    char msg[2048];
    size_t out = 0;
    for (const char *line = text;;) {
        const char *lf = strchr(line, '\n');
        size_t len = lf ? static_cast<size_t>(lf - line) : strlen(line);
        out += esc_bytes(msg + out, sizeof msg - out, line, len);
        if (!lf || out + 1 >= sizeof msg - 1)
            break;
        msg[out++] = '\n';
        msg[out] = 0;
        line = lf + 1;
    }
    report(msg);
}

void kill_point(const char *point)
{
    const char *want = SDL_getenv("QUILLFEN_LAUNCHER_KILL");
    if (!want || strcmp(want, point) != 0)
        return;
    ui_log("QUILLFEN_LAUNCHER_KILL=%s: ending the process here", point);
    _Exit(99);
}

void set_progress(double value)
{
    if (value != -1) {
        if (!(value > 0))  // also NaN
            value = 0;
        else if (value > 1)
            value = 1;
    }
    SDL_LockMutex(g_status.mutex);
    g_status.progress = static_cast<float>(value);
    SDL_UnlockMutex(g_status.mutex);
}

int relaunch(void)
{
    char program[1024];
    path_join(program, sizeof program, g_dir, "Quillfen.exe");
    char pid[32];
    snprintf(pid, sizeof pid, "%lu", plat_pid());
    const char *args[] = {"--after", pid, ""};
    if (plat_spawn_detached(program, args, g_dir, 0, nullptr) != 0) {
        launcher_log("cannot start the new launcher %s", program);
        return -1;
    }
    return 0;
}

static int thread_main(void *data)
{
    task_run(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
    return 0;
}

int task_start(int32_t kind)
{
    SDL_LockMutex(g_status.mutex);
    bool busy = g_status.task != 0;
    if (!busy)
        g_status.task = kind;  // the window turns its buttons off in this frame already
    SDL_UnlockMutex(g_status.mutex);
    if (busy)
        return -1;
    // A finished thread is joined before the next one starts.
    if (g_thread) {
        SDL_WaitThread(g_thread, nullptr);
        g_thread = nullptr;
    }
    g_thread = SDL_CreateThread(thread_main, "task", reinterpret_cast<void *>(static_cast<intptr_t>(kind)));
    if (g_thread)
        return 0;
    // No thread will ever clear the mark: the window would stay busy with every button off. The
    // task ends here instead, failed before its first step.
    char why[1024];
    str_copy(why, sizeof why, SDL_GetError());
    const char *word = task_word(kind);
    SDL_LockMutex(g_status.mutex);
    g_status.task = 0;
    g_status.step[0] = 0;
    g_status.done[0] = 0;
    g_status.step_index = g_status.step_count = 0;
    g_status.progress = -1;
    g_status.has_error = 0;
    SDL_UnlockMutex(g_status.mutex);
    fail("cannot start the %s task: %s", word ? word : "?", why);
    return -1;
}

void task_wait(void)
{
    if (g_thread) {
        SDL_WaitThread(g_thread, nullptr);
        g_thread = nullptr;
    }
}

int task_run(int32_t kind)
{
    SDL_LockMutex(g_status.mutex);
    g_status.task = kind;
    g_status.has_error = 0;
    g_status.step[0] = 0;
    g_status.done[0] = 0;
    g_status.error[0] = 0;
    g_status.step_index = g_status.step_count = 0;
    g_status.progress = -1;
    SDL_UnlockMutex(g_status.mutex);

    // The user may have edited launcher.toml since it was read.
    static LauncherSettings fresh;
    settings_load(&fresh, P("launcher.toml"));
    SDL_LockMutex(g_status.mutex);
    g_settings = fresh;
    SDL_UnlockMutex(g_status.mutex);

    if (kind == TASK_INSTALL || kind == TASK_UPDATE) {
        mkdirs(P("logs"));
        FILE *log = plat_fopen_shared(P("logs/task.log"), "w");
        SDL_LockMutex(g_status.mutex);
        g_task_log = log;
        SDL_UnlockMutex(g_status.mutex);
    }
    char version[64];
    version_in_use(version);
    const char *word = task_word(kind);
    ui_log("task %s started (version %s)", word ? word : "?", version);

    int result = 0;
    // A journal that the start-up could not finish (a file was held open, say) is finished
    // before any task builds on what it would have changed. A damaged one that could not be set
    // aside (a read-only folder) is never replayed: the start-up reported it, a check asks for an
    // update, and the update's own journal takes its place.
    char damage[400];
    if (file_exists(P("update.journal")) && !journal_damaged(damage, sizeof damage)) {
        int replay = apply_journal();
        if (replay < 0) {
            result = -1;
        } else if (replay > 0) {
            SDL_LockMutex(g_status.mutex);
            g_status.relaunch = 1;
            SDL_UnlockMutex(g_status.mutex);
        }
        version_in_use(version);
    }
    if (result == 0) {
        switch (kind) {
        case TASK_INSTALL:
            if (!dir_exists(P("versions/%s", version))) {
                fail("this folder has no versions/%s: unzip the whole release archive here", version);
                result = -1;
            } else {
                result = build_and_install(version, 1, 8, nullptr, nullptr);
                if (result == 0) {
                    SDL_LockMutex(g_status.mutex);
                    str_copy(g_status.done, sizeof g_status.done, "Installed. Press Play.");
                    SDL_UnlockMutex(g_status.mutex);
                }
            }
            break;
        case TASK_UPDATE: result = task_update(); break;
        case TASK_CHECK: result = task_check(); break;
        case TASK_PLAY: result = task_play(); break;
        default:
            fail("no such task");
            result = -1;
        }
    }

    // The last line and the end of the task's mark under one hold of the lock: whoever has read
    // that the task is done or failed finds no task running (the window's buttons answer, a
    // close asks no question).
    SDL_LockMutex(g_status.mutex);
    ui_log("task %s %s", word ? word : "?", result == 0 ? "done" : "failed");
    // The error's line feeds are its own (fail_lines): each line of it is a line of the log.
    for (const char *line = g_status.error; result != 0;) {
        const char *lf = strchr(line, '\n');
        launcher_log("%.*s", static_cast<int>(lf ? lf - line : static_cast<ptrdiff_t>(strlen(line))), line);
        if (!lf)
            break;
        line = lf + 1;
    }
    FILE *log = g_task_log;
    g_task_log = nullptr;
    g_status.task = 0;
    SDL_UnlockMutex(g_status.mutex);
    if (log)
        fclose(log);
    return result == 0 ? 0 : -1;
}

// ---- play

// The end of the game's log: its last 12 lines (13 when it does not end with a line feed).
static const char *log_tail(const char *text, uint64_t size)
{
    int feeds = 0;
    for (uint64_t i = size; i > 0; i--) {
        if (text[i - 1] == '\n' && ++feeds == 13)
            return text + i;
    }
    return text;
}

int task_play(void)
{
    char version[64];
    version_in_use(version);
    GameInfo gi;
    if (read_game(version, &gi) != 0)
        return -1;
    step(1, 1, "Playing");
    char program[1024], cwd[1024], exefs[1024], romfs[1024], profile[1024];
    str_copy(program, sizeof program, P("game/quillfen.exe"));
    if (!file_exists(program)) {
        fail("the game is not installed yet: press Install");
        return -1;
    }
    str_copy(cwd, sizeof cwd, P("game"));
    str_copy(exefs, sizeof exefs, P("work/extract/%s/v%ld/exefs", gi.update_id, static_cast<long>(gi.version)));
    str_copy(romfs, sizeof romfs, P("work/extract/%s/v%ld/romfs", gi.update_id, static_cast<long>(gi.version)));
    str_copy(profile, sizeof profile, P("profile"));
    mkdirs(profile);

    const char *args[7 + MAX_GAME_ARGS + 1];
    int n = 0;
    args[n++] = "--exefs";
    args[n++] = exefs;
    args[n++] = "--romfs";
    args[n++] = romfs;
    args[n++] = "--profile";
    args[n++] = profile;
    for (int i = 0; i < MAX_GAME_ARGS && g_game_args[i] && g_game_args[i][0]; i++)
        args[n++] = g_game_args[i];
    args[n] = "";

    ui_log("starting %s", program);
    uint64_t code = 0;
    if (plat_spawn_detached(program, args, cwd, 1, &code) != 0) {
        fail("cannot start %s", program);
        return -1;
    }
    ui_log("the game exited with code %lld", static_cast<long long>(code));
    if (code == 0)
        return 0;

    uint64_t size = 0;
    // A game's log can grow without bound; its last lines are all that is shown.
    char *log = read_file_tail(P("game/logs/quillfen.log"), 64 * 1024, &size);
    char text[1600];
    snprintf(text, sizeof text, "the game stopped with exit code %lld (0x%llx). The end of game/logs/quillfen.log:\n%s",
             static_cast<long long>(code), static_cast<unsigned long long>(code & 0xFFFFFFFFu),
             log ? log_tail(log, size) : "(no log)");
    SDL_free(log);
    // The game's own lines follow the message, each on a line of its own.
    fail_lines(text);
    return -1;
}
