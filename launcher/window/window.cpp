// The launcher's window: opening it, its background, the event loop, and the frame that draws
// everything anew from copies of the status and settings records. Buttons are functions that
// draw themselves and answer whether they were clicked in this pass.
#include "window/window.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "tasks/journal.h"
#include "window/pattern.h"
#include "platform/plat.h"
#include "core/settings.h"
#include "core/str_printf.h"
#include "tasks/task.h"

// Opens an SDL window and runs the launcher's user interface on one thread, while tasks work on
// another. run_window collects events into g_mx, g_my and g_click, then calls frame, which draws
// everything and acts on the click through the buttons' return values. Task state and settings are
// shared, so they are read and written under g_status.mutex; frame copies them and draws without
// the lock. window_open must succeed before the background is loaded or a frame drawn, and
// window_close comes last.
SDL_Window *g_win;
SDL_Renderer *g_ren;
SDL_Texture *g_bg;
// Points to a string literal, so it is never freed; null means that frame shows no note.
const char *g_bg_note;
float g_mx, g_my;
int g_click;
const char *g_shot;
uint64_t g_shot_at;
std::atomic<uint64_t> g_frames;

namespace {

typedef unsigned char Colour[4];

const Colour k_white = {240, 248, 240, 255};
const Colour k_muted = {175, 200, 180, 255};
const Colour k_gold = {250, 210, 90, 255};

void set_colour(const Colour c) { SDL_SetRenderDrawColor(g_ren, c[0], c[1], c[2], c[3]); }

// A colour's alpha counts only while the blend mode is SDL_BLENDMODE_BLEND, which frame sets after
// drawing the background.
void fill(float x, float y, float w, float h, const Colour c)
{
    set_colour(c);
    SDL_FRect r = {x, y, w, h};
    SDL_RenderFillRect(g_ren, &r);
}

// Text at a scale: the position is given in window coordinates and divided by the scale, which
// the renderer multiplies back.
void text(float x, float y, float scale, const Colour c, const char *s)
{
    set_colour(c);
    SDL_SetRenderScale(g_ren, scale, scale);
    SDL_RenderDebugText(g_ren, x / scale, y / scale, s);
    SDL_SetRenderScale(g_ren, 1, 1);
}

// The shadow is drawn first, so that the text lies on top; large text gets a wider offset.
void text_shadow(float x, float y, float scale, const Colour c, const char *s)
{
    const Colour shadow = {15, 35, 25, 190};
    float o = scale > 3 ? 4.0f : 2.0f;
    text(x + o, y + o, scale, shadow, s);
    text(x, y, scale, c, s);
}

// The caller picks max to suit the box: a debug character is 8 units wide, so 41 characters at
// scale 2 take 656 units.
void text_fit(float x, float y, float scale, const Colour c, const char *s, int max)
{
    char shown[2048];
    fit_text(shown, sizeof shown, s, max);
    text(x, y, scale, c, shown);
}

// Draws the button and returns nonzero when this frame's click falls on it. hover includes
// enabled, so a disabled button never reports a click. The right and lower edges are outside. The
// label is centred at 16 units a character: "Play" takes 64, so in a width of 230 it starts 83
// from the left.
int button(float x, float y, float w, float h, const char *label, int enabled, int primary)
{
    int hover = enabled && g_mx >= x && g_mx < x + w && g_my >= y && g_my < y + h;
    const Colour disabled = {60, 70, 64, 200}, gold = {235, 185, 45, 255}, gold_hover = {250, 205, 70, 255},
                 green = {62, 118, 76, 240}, green_hover = {90, 150, 100, 240};
    fill(x, y, w, h, !enabled ? disabled : primary ? (hover ? gold_hover : gold) : (hover ? green_hover : green));
    const Colour shade = {0, 0, 0, 60};
    fill(x, y + h - 3, w, 3, shade);
    const Colour grey = {150, 160, 150, 255}, dark = {40, 30, 10, 255}, light = {240, 250, 240, 255};
    float chars = static_cast<float>(strlen(label));
    text(x + (w - 16 * chars) / 2, y + (h - 16) / 2, 2, !enabled ? grey : primary ? dark : light, label);
    return hover && g_click;
}

// The dialog returns before the user has chosen and SDL goes on using the filters until the
// callback runs, so they must outlive choose.
const SDL_DialogFileFilter k_game[] = {{"Switch game (NSP, XCI)", "nsp;xci"}, {"All files", "*"}};
const SDL_DialogFileFilter k_upd[] = {{"Switch update (NSP)", "nsp"}, {"All files", "*"}};
const SDL_DialogFileFilter k_keys[] = {{"Keys (prod.keys)", "keys;txt"}, {"All files", "*"}};

// The row number travels through the dialog as its user pointer, and picked turns it back into a
// number. Only the update row lets the user select several files.
void choose(int row)
{
    const SDL_DialogFileFilter *filters = row == 0 ? k_game : row == 1 ? k_upd : k_keys;
    SDL_ShowOpenFileDialog(picked, reinterpret_cast<void *>(static_cast<intptr_t>(row)), g_win, filters, 2, nullptr,
                           row == 1);
}

// Must run before SDL_RenderPresent, after which the drawn pixels can no longer be relied on. A
// failed read leaves s null, which SDL_DestroySurface accepts.
void save_shot(void)
{
    SDL_Surface *s = SDL_RenderReadPixels(g_ren, nullptr);
    if (s && SDL_SaveBMP(s, g_shot))
        launcher_log("saved the window to %s", g_shot);
    else
        launcher_log("--shot %s: %s", g_shot, error_reason(g_shot));
    SDL_DestroySurface(s);
    g_shot = nullptr;  // never tried again
}

}  // namespace

void fit_text(char *out, size_t out_size, const char *s, int max)
{
    size_t len = strlen(s);
    // Keeps the end of the text, where a path has its file name: with max 41, a path of 50
    // characters becomes "..." and its last 38. A max below 3 has no room for the dots, so the
    // text is not shortened.
    if (max < 3 || len <= static_cast<size_t>(max))
        str_copy(out, out_size, s);
    else
        str_printf(out, out_size, "...%s", s + len - static_cast<size_t>(max - 3));
}

// Returns the line count and draws only if draw is set, so that frame can size the error box
// before filling it. Text beyond the sixth line is dropped.
int wrapped(float x, float y, const unsigned char colour[4], const char *s, int draw)
{
    if (!*s)
        return 0;
    int lines = 0;
    for (;;) {
        size_t len = strcspn(s, "\n");
        size_t take = len;
        if (len > 61) {
            take = 61;
            // Breaks at the last space from position 61 down to 31, else cuts at 61 characters.
            // With 70 characters and spaces at 40 and 58, the first line takes 58 and the second
            // the 11 after the space.
            for (size_t i = 61; i >= 31; i--) {
                if (s[i] == ' ') {
                    take = i;
                    break;
                }
            }
        }
        lines++;
        if (draw) {
            char line[256];
            size_t n = take < sizeof line - 1 ? take : sizeof line - 1;
            memcpy(line, s, n);
            line[n] = 0;
            text(x, y, 2, colour, line);
        }
        s += take;
        // Skips the break itself and any run of spaces or newlines, so blank lines in the text
        // take no room.
        while (*s == ' ' || *s == '\n')
            s++;
        if (!*s)
            return lines;
        y += 24;
        if (lines == 6)
            return 6;
    }
}

// SDL may call this from another thread, hence the lock around the settings. A null list means an
// error and an empty one a cancelled dialog; both leave the settings as they were.
void picked(void *row, const char *const *list, int)
{
    if (!list || !list[0])
        return;
    intptr_t r = reinterpret_cast<intptr_t>(row);
    SDL_LockMutex(g_status.mutex);
    if (r == 0) {
        str_copy(g_settings.base, sizeof g_settings.base, list[0]);
    } else if (r == 2) {
        str_copy(g_settings.keys, sizeof g_settings.keys, list[0]);
    } else if (r == 1) {
        // A new choice replaces the whole earlier list; files past MAX_UPDATES are ignored.
        memset(g_settings.updates, 0, sizeof g_settings.updates);
        int n = 0;
        for (; n < MAX_UPDATES && list[n]; n++)
            str_copy(g_settings.updates[n], sizeof g_settings.updates[n], list[n]);
        g_settings.update_count = n;
    }
    // Saved while the lock is held, so the settings cannot change halfway through the write. If it
    // fails, the choice still holds in memory.
    if (settings_save(&g_settings, g_settings_path) != 0)
        launcher_log("cannot write %s: %s", g_settings_path, error_reason(g_settings_path));
    SDL_UnlockMutex(g_status.mutex);
}

void frame(void)
{
    SDL_SetRenderDrawBlendMode(g_ren, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 255);
    SDL_RenderClear(g_ren);
    if (g_bg) {
        SDL_FRect all = {0, 0, 1100, 680};
        SDL_RenderTexture(g_ren, g_bg, nullptr, &all);
    }
    SDL_SetRenderDrawBlendMode(g_ren, SDL_BLENDMODE_BLEND);

    // About 53 KB, copied once per frame: static, off the stack.
    static TaskStatus st;
    static LauncherSettings set;
    char version[64];
    // One lock covers all three copies, so they belong to the same moment, and the slow drawing
    // below does not hold up the task thread.
    SDL_LockMutex(g_status.mutex);
    st = g_status;
    set = g_settings;
    str_copy(version, sizeof version, g_version);
    SDL_UnlockMutex(g_status.mutex);
    int busy = st.task != 0;
    int installed = tasks_installed();

    text_shadow(40, 34, 6, k_gold, "QUILLFEN");
    char line[2048];
    str_printf(line, sizeof line, "Tarvel 4 on PC, built from your own game files.   v%s", version);
    text_shadow(42, 92, 2, k_white, line);

    const Colour panel = {8, 22, 16, 185};
    fill(30, 128, 1040, 190, panel);
    static const char *const labels[3] = {"Base game", "Update", "Keys file"};
    char updates[2048] = "";
    for (int i = 0; i < set.update_count && i < MAX_UPDATES; i++) {
        if (i > 0)
            strncat(updates, " + ", sizeof updates - strlen(updates) - 1);
        strncat(updates, set.updates[i], sizeof updates - strlen(updates) - 1);
    }
    const char *values[3] = {set.base, updates, set.keys};
    for (int i = 0; i < 3; i++) {
        float y = 146.0f + 56.0f * static_cast<float>(i);
        text(50, y + 10, 2, k_muted, labels[i]);
        const Colour box = {0, 0, 0, 90};
        fill(220, y, 680, 38, box);
        if (values[i][0])
            text_fit(232, y + 11, 2, k_white, values[i], 41);
        else
            text(232, y + 11, 2, k_muted, "not chosen");
        if (button(916, y, 150, 38, "Choose", !busy, 0))
            choose(i);
    }

    if (button(30, 336, 230, 56, "Play", !busy && installed, 1))
        task_start(TASK_PLAY);
    if (button(276, 336, 250, 56, installed ? "Rebuild" : "Install", !busy, 0))
        task_start(TASK_INSTALL);
    char update_label[96];
    if (st.update_available)
        str_printf(update_label, sizeof update_label, "Update to %s", st.latest);
    else
        str_copy(update_label, sizeof update_label, "Check updates");
    if (button(542, 336, 300, 56, update_label, !busy, 0))
        task_start(st.update_available ? TASK_UPDATE : TASK_CHECK);
    if (button(858, 336, 212, 56, "Folder", 1, 0))
        plat_open_folder(g_dir);

    const Colour status_panel = {8, 22, 16, 200};
    fill(30, 410, 1040, 232, status_panel);
    float y;
    if (st.step[0]) {
        if (st.step_count >= 2)
            snprintf(line, 220, "Step %d of %d: %s", st.step_index, st.step_count, st.step);
        else
            snprintf(line, 220, "%s", st.step);
        text(46, 424, 2, busy ? k_gold : k_white, line);
        y = 450;
        if (busy) {
            const Colour trough = {0, 0, 0, 120}, bar = {120, 200, 110, 255};
            fill(46, 450, 1008, 12, trough);
            // Negative progress means an unknown amount: a block 120 wide sweeps the trough every
            // 1.6 seconds. Its travel is 888 = 1008 - 120, so it stops at the right edge; halfway
            // through, it starts at 46 + 444 = 490. Otherwise progress is a fraction, and 0.25
            // fills 252 units.
            if (st.progress < 0) {
                float at = static_cast<float>(SDL_GetTicks() % 1600) / 1600.0f;
                fill(46 + 888 * at, 450, 120, 12, bar);
            } else {
                fill(46, 450, 1008 * st.progress, 12, bar);
            }
            y = 472;
        }
    } else {
        text(46, 424, 2, k_white, installed ? "Ready." : "Choose your files, then press Install.");
        y = 454;
    }
    if (st.has_error) {
        const Colour red = {110, 28, 28, 200}, accent = {235, 85, 70, 255}, pale = {255, 228, 220, 255};
        int n = wrapped(0, 0, pale, st.error, 0);
        // Each line takes 24 units plus 16 of margin, so three lines make 88; an empty error still
        // gets a box of 40.
        float h = n >= 2 ? 24.0f * static_cast<float>(n) + 16 : 40;
        fill(40, y, 1020, h, red);
        fill(40, y, 4, h, accent);
        wrapped(58, y + 12, pale, st.error, 1);
        y += h + 10;
    } else if (st.done[0]) {
        const Colour green = {170, 240, 160, 255};
        text(46, y, 2, green, st.done);
        y += 26;
    }
    // The log gets whatever height is left above 636. From y = 454 that is 182 / 12, so 15 lines;
    // below a tall error box it may be none.
    int n = static_cast<int>((636 - y) / 12);
    if (n > 0) {
        int count = n < st.line_count ? n : st.line_count;
        // Shows the newest lines, oldest of them first. lines is a ring that starts at line_start:
        // with 15 of 20 lines shown, i runs from 5 to 19.
        for (int i = st.line_count - count; i < st.line_count; i++) {
            text_fit(46, y, 1.5f, k_muted, st.lines[(st.line_start + i) % STATUS_LINES], 85);
            y += 12;
        }
    }

    if (g_bg_note) {
        const Colour note = {200, 215, 200, 160};
        text(30, 658, 1, note, g_bg_note);
    }
    if (g_shot && SDL_GetTicks() >= g_shot_at)
        save_shot();
    SDL_RenderPresent(g_ren);
    // Cleared only after every button has seen it, so one press acts in one frame.
    g_click = 0;
    g_frames++;
}

int window_open(void)
{
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        launcher_log("SDL_Init: %s", SDL_GetError());
        return 1;
    }
    if (!SDL_CreateWindowAndRenderer("Quillfen", 1100, 680, SDL_WINDOW_HIGH_PIXEL_DENSITY, &g_win, &g_ren)) {
        char why[1024];
        // Copied first, because later SDL calls may overwrite the error text.
        str_copy(why, sizeof why, SDL_GetError());
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillfen", why, nullptr);
        SDL_Quit();
        return 1;
    }
    // Lets all drawing and hit tests use 1100 x 680 units, whatever the window's real pixel size.
    SDL_SetRenderLogicalPresentation(g_ren, 1100, 680, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    SDL_SetRenderVSync(g_ren, 1);
    return 0;
}

void window_background(const void *art, size_t art_size)
{
    char user[1024];
    int has_user = path_join(user, sizeof user, g_dir, "background.png") == 0 && file_exists(user);
    // Pass 0 tries the user's picture and pass 1 the built-in one. A missing background.png skips
    // pass 0 without a log line, while one that does not load is logged and falls through to pass
    // 1.
    for (int c = has_user ? 0 : 1; c < 2; c++) {
        SDL_Surface *s = c == 0 ? SDL_LoadPNG(user) : SDL_LoadPNG_IO(SDL_IOFromConstMem(art, art_size), true);
        if (!s) {
            launcher_log("background: %s: %s", c == 0 ? user : "built-in art", SDL_GetError());
            continue;
        }
        SDL_Texture *t = SDL_CreateTextureFromSurface(g_ren, s);
        SDL_DestroySurface(s);
        if (!t)
            continue;
        SDL_SetTextureScaleMode(t, SDL_SCALEMODE_LINEAR);
        g_bg = t;
        g_bg_note = c == 0 ? "Background: background.png" : nullptr;
        return;
    }
    g_bg_note = "Background: a pattern drawn by the launcher (the built-in art did not load)";
    // May be null too; frame then leaves the window black behind the panels.
    g_bg = draw_pattern(g_ren);
}

void window_close(void)
{
    // Textures belong to the renderer and the renderer to the window, so they go in that order,
    // with SDL_Quit last.
    SDL_DestroyTexture(g_bg);
    g_bg = nullptr;
    g_bg_note = nullptr;
    SDL_DestroyRenderer(g_ren);
    g_ren = nullptr;
    SDL_DestroyWindow(g_win);
    g_win = nullptr;
    SDL_Quit();
}

namespace {

int32_t running_task(void)
{
    SDL_LockMutex(g_status.mutex);
    int32_t task = g_status.task;
    SDL_UnlockMutex(g_status.mutex);
    return task;
}

// A quit request: at once, unless a task other than play runs; then only when the user says so.
bool want_quit(void)
{
    int32_t task = running_task();
    if (task == TASK_NONE || task == TASK_PLAY)
        return true;
    const SDL_MessageBoxButtonData buttons[2] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, "Keep going"},
                                                 {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "Stop and quit"}};
    const SDL_MessageBoxData box = {SDL_MESSAGEBOX_WARNING, g_win, "Quillfen",
                                    "A task is running. Quitting stops it; the game you had before stays as it was.",
                                    2, buttons, nullptr};
    // Only button 1 means quit; if the box cannot be shown, the launcher stays open.
    int id = 0;
    return SDL_ShowMessageBox(&box, &id) && id == 1;
}

void handle(SDL_Event *e, bool *quit)
{
    // Turns window positions into the logical units that button compares against.
    SDL_ConvertEventToRenderCoordinates(g_ren, e);
    switch (e->type) {
    case SDL_EVENT_MOUSE_MOTION:
        g_mx = e->motion.x;
        g_my = e->motion.y;
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (e->button.button == SDL_BUTTON_LEFT) {
            g_mx = e->button.x;
            g_my = e->button.y;
            g_click = 1;
        }
        break;
    case SDL_EVENT_QUIT:
        // Once quitting is agreed, further quit events in the same batch do not ask again.
        if (!*quit)
            *quit = want_quit();
        break;
    default: break;
    }
}

}  // namespace

int run_window(int32_t first_task)
{
    int rc = window_open();
    if (rc != 0)
        return rc;
    window_background(art_background_png, art_background_png_size);
    if (first_task != TASK_NONE)
        task_start(first_task);
    bool quit = false;
    for (;;) {
        SDL_Event e;
        // Waits at most 33 ms, so progress keeps moving without input, then empties the queue, so
        // that one frame answers all waiting events.
        if (SDL_WaitEventTimeout(&e, 33)) {
            do
                handle(&e, &quit);
            while (SDL_PollEvent(&e));
        }
        SDL_LockMutex(g_status.mutex);
        // Waits for the task to be over as well as for the flag, and comes before the quit test,
        // so a relaunch wins over a quit in the same pass.
        bool restart = g_status.relaunch && g_status.task == 0;
        SDL_UnlockMutex(g_status.mutex);
        if (restart) {
            task_wait();
            frame();
            // Copied so that the lock is not held while the message box waits for the user.
            char done[sizeof g_status.done];
            SDL_LockMutex(g_status.mutex);
            str_copy(done, sizeof done, g_status.done);
            SDL_UnlockMutex(g_status.mutex);
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Quillfen", done, g_win);
            relaunch();  // a failure is in the log; this launcher ends all the same
            frame();
            window_close();
            return 0;
        }
        frame();
        if (quit) {
            // Read after frame, because a click in the same batch may have started a task there.
            bool running = running_task() != TASK_NONE;
            window_close();
            // The task thread may be anywhere: in a file write, a download, a wait for a tool.
            // Returning from main would run the program's clean-up under its feet, so the process
            // ends here as if killed; every step of a task is made to survive that, and the tool
            // processes end with the launcher.
            if (running)
                _Exit(0);
            task_wait();
            return 0;
        }
    }
}
