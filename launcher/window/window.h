// The launcher's window: opened by main after the start-up when "--headless" is not given, and
// drawn anew in every pass of its event loop from copies of the shared records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "platform/sdl_layer.h"

extern SDL_Window *g_win;
extern SDL_Renderer *g_ren;
extern SDL_Texture *g_bg;
extern const char *g_bg_note;
// The last mouse position in logical coordinates, and a left press since the last frame.
extern float g_mx, g_my;
extern int g_click;
// The pending window shot of "--shot", or none, and the tick count it waits for.
extern const char *g_shot;
extern uint64_t g_shot_at;
// Frames drawn since the start (read by the tests from another thread).
extern std::atomic<uint64_t> g_frames;

// The built-in background (generated at build time).
extern const unsigned char art_background_png[];
extern const size_t art_background_png_size;

// Runs the window until the user quits; first_task (a TaskKind, or 0) starts at once. Returns
// the exit code.
int run_window(int32_t first_task);

// The parts of run_window: the video system, the window and its presentation (0, or the exit
// code 1 after logging or showing why); the background from background.png, else the given
// built-in picture, else the pattern; and the end.
int window_open(void);
void window_background(const void *art, size_t art_size);
void window_close(void);

// Draws and presents one frame and handles its clicks.
void frame(void);
// The number of lines that an error text takes in the status panel (at most 6).
int wrapped(float x, float y, const unsigned char colour[4], const char *text, int draw);
// What text_fit shows of a text for at most max characters.
void fit_text(char *out, size_t out_size, const char *text, int max);
// The open-file dialog's callback: row 0 the base game, 1 the updates, 2 the keys file.
void picked(void *row, const char *const *list, int filter);
