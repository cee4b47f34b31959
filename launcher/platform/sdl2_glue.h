// Bridge from the SDL3-shaped layer to SDL2 (see sdl2_glue.cpp): plain types only, because the
// layer and SDL2 use some of the same names for different things.
#pragma once

unsigned long long glue_ticks(void);  // milliseconds since the first call, floored
// Whole milliseconds in `elapsed` counts of a counter that runs at `frequency` counts a second.
unsigned long long glue_ms_from_counter(unsigned long long elapsed, unsigned long long frequency);
void glue_delay(unsigned ms);
const char *glue_getenv(const char *name);
char *glue_base_path(void);  // free with glue_free
void glue_free(void *p);
void *glue_create_mutex(void);  // recursive
void glue_lock(void *m);
void glue_unlock(void *m);
void glue_destroy_mutex(void *m);
void *glue_create_thread(int (*fn)(void *), const char *name, void *data);
void glue_wait_thread(void *thread, int *status);
void glue_detach_thread(void *thread);

// ---- video (handles are SDL2's objects)
struct GlueVertex {
    float x, y;
    unsigned char r, g, b, a;
    float u, v;
};
enum GlueEventType { GLUE_EVENT_NONE, GLUE_EVENT_QUIT, GLUE_EVENT_MOTION, GLUE_EVENT_BUTTON_DOWN, GLUE_EVENT_BUTTON_UP };
struct GlueEvent {
    int type;
    unsigned window_id;
    float x, y;  // window points
    int button;
    int clicks;
    unsigned long long timestamp;
};
struct GlueButton {
    unsigned flags;
    int id;
    const char *text;
};

const char *glue_error(void);
int glue_video_init(void);  // 0, or -1 with glue_error
void glue_video_quit(void);
void *glue_create_window(const char *title, int w, int h, int high_density);  // hidden
void glue_show_window(void *window);
void glue_destroy_window(void *window);
void glue_window_size(void *window, int *w, int *h);
void *glue_create_renderer(void *window);
void glue_destroy_renderer(void *renderer);
int glue_output_size(void *renderer, int *w, int *h);
int glue_set_vsync(void *renderer, int on);
// The area (in pixels of the target) that drawing goes to, and the factor for coordinates.
int glue_set_view(void *renderer, int x, int y, int w, int h, float scale_x, float scale_y);
// format 1: RGB24, 2: RGBA32 (byte order)
void *glue_texture_from_pixels(void *renderer, int w, int h, int pitch, const void *pixels, int format);
void *glue_create_target(void *renderer, int w, int h);
void glue_destroy_texture(void *texture);
int glue_texture_size(void *texture, int *w, int *h);
int glue_texture_linear(void *texture, int linear);
int glue_texture_blend(void *texture, int blend);
int glue_texture_mod(void *texture, unsigned char r, unsigned char g, unsigned char b, unsigned char a);
int glue_set_target(void *renderer, void *texture);
int glue_draw_blend(void *renderer, int blend);
int glue_draw_color(void *renderer, unsigned char r, unsigned char g, unsigned char b, unsigned char a);
int glue_clear(void *renderer);
// src and dst: x, y, w, h, or none for the whole texture or target
int glue_copy(void *renderer, void *texture, const float *src, const float *dst);
int glue_fill_rect(void *renderer, float x, float y, float w, float h);
int glue_line(void *renderer, float x1, float y1, float x2, float y2);
int glue_geometry(void *renderer, void *texture, const GlueVertex *v, int n, const int *indices, int ni);
// RGB24 pixels of the current view (rows of 3 * w bytes), to be freed with glue_free.
void *glue_read_pixels(void *renderer, int *w, int *h);
void glue_present(void *renderer);
int glue_wait_event(GlueEvent *e, int timeout_ms);  // 1 when one arrived
int glue_poll_event(GlueEvent *e);
int glue_push_event(const GlueEvent *e);
unsigned glue_window_id(void *window);
// SDL2's own message box: 0 with the chosen id, or -1.
int glue_message_box(unsigned flags, const char *title, const char *message, void *window, int n,
                     const GlueButton *buttons, int *id);
