// The few services that the SDL3-shaped layer takes from SDL2. This file alone includes SDL2's
// header, because SDL2 declares some of the layer's names with other shapes (SDL_GetTicks returns
// 32 bits there, SDL_GetBasePath hands over its string).
#include <SDL2/SDL.h>

#include "platform/sdl2_glue.h"

// Whole seconds and the remainder are scaled apart, because elapsed * 1000 would overflow 64 bits
// after about 213 days of a 1 GHz counter. With frequency 1000000000 and elapsed 1234567890 the
// sum is 1000 + 234 = 1234. Whole seconds convert exactly, so only the last division rounds, and
// it rounds down. The frequency must not be zero.
unsigned long long glue_ms_from_counter(unsigned long long elapsed, unsigned long long frequency)
{
    return elapsed / frequency * 1000 + elapsed % frequency * 1000 / frequency;
}

// Not SDL_GetTicks64: SDL2 adds the whole seconds since its start and the nanosecond difference
// divided towards zero, which rounds up while the clock's nanoseconds are below the start's, so
// its ticks run up to 1 ms ahead for part of each second and two readings 20 ms apart may differ
// by 19. One elapsed count, floored, keeps every difference at least the time that passed.
unsigned long long glue_ticks(void)
{
    // The first call sets the start before the second reading is taken, so the unsigned difference
    // cannot wrap. C++ makes this initialisation happen once even when threads race to it.
    static const Uint64 start = SDL_GetPerformanceCounter();
    return glue_ms_from_counter(SDL_GetPerformanceCounter() - start, SDL_GetPerformanceFrequency());
}

void glue_delay(unsigned ms) { SDL_Delay(ms); }

const char *glue_getenv(const char *name) { return SDL_getenv(name); }

char *glue_base_path(void) { return SDL_GetBasePath(); }

// Takes back what glue_base_path and glue_read_pixels hand out: that memory comes from SDL2's
// allocator and must return to it.
void glue_free(void *p) { SDL_free(p); }

void *glue_create_mutex(void) { return SDL_CreateMutex(); }

// The owning thread may lock again, and must then call glue_unlock once for each lock before
// another thread gets in.
void glue_lock(void *m) { SDL_LockMutex(static_cast<SDL_mutex *>(m)); }

void glue_unlock(void *m) { SDL_UnlockMutex(static_cast<SDL_mutex *>(m)); }

void glue_destroy_mutex(void *m) { SDL_DestroyMutex(static_cast<SDL_mutex *>(m)); }

void *glue_create_thread(int (*fn)(void *), const char *name, void *data) { return SDL_CreateThread(fn, name, data); }

// Waiting also releases the thread object, so a thread is either waited for or detached, once, and
// its handle is dead afterwards. A null status discards the thread's result.
void glue_wait_thread(void *thread, int *status) { SDL_WaitThread(static_cast<SDL_Thread *>(thread), status); }

void glue_detach_thread(void *thread) { SDL_DetachThread(static_cast<SDL_Thread *>(thread)); }

// ---- video

const char *glue_error(void) { return SDL_GetError(); }

int glue_video_init(void)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return -1;
    // Without a display SDL2 falls back to drawing into memory, and the launcher would run with
    // no window that anyone could see or close.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = SDL_getenv("SDL_VIDEODRIVER");
    // A memory driver is refused only when SDL2 picked it by itself. SDL_VIDEODRIVER=dummy passes,
    // while a variable that is set but empty counts as not asked.
    if (driver && (!asked || !*asked) && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        // Shut down before the message is set, so that nothing in the shutdown can replace the
        // text glue_error reports.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // An empty variable counts as unset. When both hold a name, the message gives the one in
        // DISPLAY.
        const char *x = SDL_getenv("DISPLAY"), *wl = SDL_getenv("WAYLAND_DISPLAY");
        if ((x && *x) || (wl && *wl))
            SDL_SetError("cannot open a window on the display %s", x && *x ? x : wl);
        else
            SDL_SetError("no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)");
        return -1;
    }
    return 0;
}

// Ends all of SDL2's subsystems, not just video, however often they were started.
void glue_video_quit(void) { SDL_Quit(); }

void *glue_create_window(const char *title, int w, int h, int high_density)
{
    // The size is in window points. With high density the drawing area may have more pixels than
    // that, so pixel sizes have to come from glue_output_size.
    return SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                            SDL_WINDOW_HIDDEN | (high_density ? SDL_WINDOW_ALLOW_HIGHDPI : 0));
}

void glue_show_window(void *window) { SDL_ShowWindow(static_cast<SDL_Window *>(window)); }

void glue_destroy_window(void *window) { SDL_DestroyWindow(static_cast<SDL_Window *>(window)); }

void glue_window_size(void *window, int *w, int *h) { SDL_GetWindowSize(static_cast<SDL_Window *>(window), w, h); }

// Index -1 takes the first rendering driver that fits, and flags of 0 require neither acceleration
// nor vsync.
void *glue_create_renderer(void *window) { return SDL_CreateRenderer(static_cast<SDL_Window *>(window), -1, 0); }

void glue_destroy_renderer(void *renderer) { SDL_DestroyRenderer(static_cast<SDL_Renderer *>(renderer)); }

int glue_output_size(void *renderer, int *w, int *h)
{
    return SDL_GetRendererOutputSize(static_cast<SDL_Renderer *>(renderer), w, h);
}

int glue_set_vsync(void *renderer, int on) { return SDL_RenderSetVSync(static_cast<SDL_Renderer *>(renderer), on); }

int glue_set_view(void *renderer, int x, int y, int w, int h, float scale_x, float scale_y)
{
    SDL_Renderer *r = static_cast<SDL_Renderer *>(renderer);
    // SDL2 takes the viewport in scaled coordinates: set it at scale 1, then the scale.
    SDL_Rect view = {x, y, w, h};
    // The scale of an earlier call is still in force here: left at 2, it would put a view with x =
    // 100 at pixel 200. A failure after this point can leave the scale at 1.
    if (SDL_RenderSetScale(r, 1, 1) != 0 || SDL_RenderSetViewport(r, &view) != 0)
        return -1;
    return SDL_RenderSetScale(r, scale_x, scale_y);
}

void *glue_texture_from_pixels(void *renderer, int w, int h, int pitch, const void *pixels, int format)
{
    // The surface only borrows the caller's pixels, which are read and not changed, hence the
    // const_cast. A format other than 1 is taken as four bytes a pixel, and pitch is the length of
    // a row in bytes.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void *>(pixels), w, h, format == 1 ? 24 : 32, pitch,
                                                        format == 1 ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32);
    if (!s)
        return nullptr;
    SDL_Texture *t = SDL_CreateTextureFromSurface(static_cast<SDL_Renderer *>(renderer), s);
    // The texture has its own copy by now, so the caller may free the pixels after the return.
    // This frees the surface alone, also when no texture could be made and t is null.
    SDL_FreeSurface(s);
    return t;
}

void *glue_create_target(void *renderer, int w, int h)
{
    // A new target's contents are undefined until something is drawn, so clear it first.
    return SDL_CreateTexture(static_cast<SDL_Renderer *>(renderer), SDL_PIXELFORMAT_ARGB8888,
                             SDL_TEXTUREACCESS_TARGET, w, h);
}

void glue_destroy_texture(void *texture) { SDL_DestroyTexture(static_cast<SDL_Texture *>(texture)); }

int glue_texture_size(void *texture, int *w, int *h)
{
    return SDL_QueryTexture(static_cast<SDL_Texture *>(texture), nullptr, nullptr, w, h);
}

int glue_texture_linear(void *texture, int linear)
{
    return SDL_SetTextureScaleMode(static_cast<SDL_Texture *>(texture), linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

int glue_texture_blend(void *texture, int blend)
{
    return SDL_SetTextureBlendMode(static_cast<SDL_Texture *>(texture), blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
}

int glue_texture_mod(void *texture, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    SDL_Texture *t = static_cast<SDL_Texture *>(texture);
    // Both factors multiply the texture's own values, with 255 leaving them unchanged. If the
    // alpha call fails, the new colour factor stays in place.
    if (SDL_SetTextureColorMod(t, r, g, b) != 0)
        return -1;
    return SDL_SetTextureAlphaMod(t, a);
}

// A null texture turns drawing back to the window. SDL2 starts a texture target with the full
// texture as viewport and scale 1, so call glue_set_view after this, not before.
int glue_set_target(void *renderer, void *texture)
{
    return SDL_SetRenderTarget(static_cast<SDL_Renderer *>(renderer), static_cast<SDL_Texture *>(texture));
}

int glue_draw_blend(void *renderer, int blend)
{
    return SDL_SetRenderDrawBlendMode(static_cast<SDL_Renderer *>(renderer), blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
}

int glue_draw_color(void *renderer, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    return SDL_SetRenderDrawColor(static_cast<SDL_Renderer *>(renderer), r, g, b, a);
}

// Fills the whole target with the last glue_draw_color, regardless of the viewport.
int glue_clear(void *renderer) { return SDL_RenderClear(static_cast<SDL_Renderer *>(renderer)); }

int glue_copy(void *renderer, void *texture, const float *src, const float *dst)
{
    SDL_Rect s;
    // SDL2 takes the source in whole texels, so each number is cut on its own: x 10.7 and width
    // 5.6 become 10 and 5. The destination keeps its fractions.
    if (src)
        s = {static_cast<int>(src[0]), static_cast<int>(src[1]), static_cast<int>(src[2]), static_cast<int>(src[3])};
    SDL_FRect d;
    if (dst)
        d = {dst[0], dst[1], dst[2], dst[3]};
    return SDL_RenderCopyF(static_cast<SDL_Renderer *>(renderer), static_cast<SDL_Texture *>(texture), src ? &s : nullptr,
                           dst ? &d : nullptr);
}

int glue_fill_rect(void *renderer, float x, float y, float w, float h)
{
    SDL_FRect r = {x, y, w, h};
    return SDL_RenderFillRectF(static_cast<SDL_Renderer *>(renderer), &r);
}

int glue_line(void *renderer, float x1, float y1, float x2, float y2)
{
    return SDL_RenderDrawLineF(static_cast<SDL_Renderer *>(renderer), x1, y1, x2, y2);
}

int glue_geometry(void *renderer, void *texture, const GlueVertex *v, int n, const int *indices, int ni)
{
    // At least one element is requested, so an n of 0 does not ask for zero bytes and a negative n
    // does not turn into a huge size.
    SDL_Vertex *sv = static_cast<SDL_Vertex *>(SDL_malloc(sizeof(SDL_Vertex) * static_cast<size_t>(n > 0 ? n : 1)));
    if (!sv)
        return SDL_OutOfMemory();
    for (int i = 0; i < n; i++)
        sv[i] = {{v[i].x, v[i].y}, {v[i].r, v[i].g, v[i].b, v[i].a}, {v[i].u, v[i].v}};
    // SDL2 copies the vertices into its command queue during the call, so the array can be freed
    // before anything is presented.
    int r = SDL_RenderGeometry(static_cast<SDL_Renderer *>(renderer), static_cast<SDL_Texture *>(texture), sv, n, indices, ni);
    SDL_free(sv);
    return r;
}

void *glue_read_pixels(void *renderer, int *w, int *h)
{
    SDL_Renderer *r = static_cast<SDL_Renderer *>(renderer);
    // At scale 1 the viewport comes back in pixels; SDL2 reads the whole viewport when no
    // rectangle is given.
    float sx, sy;
    // Kept so that the caller's scale can be put back below, whichever branch runs.
    SDL_RenderGetScale(r, &sx, &sy);
    SDL_RenderSetScale(r, 1, 1);
    SDL_Rect view;
    SDL_RenderGetViewport(r, &view);
    void *pixels = nullptr;
    // An empty view is an error with its own message, and pixels stays null.
    if (view.w <= 0 || view.h <= 0) {
        SDL_SetError("nothing to read");
    } else if (!(pixels = SDL_malloc(static_cast<size_t>(view.w) * static_cast<size_t>(view.h) * 3))) {
        SDL_OutOfMemory();
    } else if (SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGB24, pixels, view.w * 3) != 0) {
        SDL_free(pixels);
        // Null is the only sign of failure: w and h are filled in either way.
        pixels = nullptr;
    }
    SDL_RenderSetScale(r, sx, sy);
    *w = view.w;
    *h = view.h;
    return pixels;
}

void glue_present(void *renderer) { SDL_RenderPresent(static_cast<SDL_Renderer *>(renderer)); }

static int convert_event(const SDL_Event &in, GlueEvent *out)
{
    *out = {};
    // SDL2's event time counts milliseconds from its own start, not from the first glue_ticks
    // call.
    out->timestamp = in.common.timestamp;
    switch (in.type) {
    case SDL_QUIT: out->type = GLUE_EVENT_QUIT; return 1;
    case SDL_MOUSEMOTION:
        out->type = GLUE_EVENT_MOTION;
        out->window_id = in.motion.windowID;
        out->x = static_cast<float>(in.motion.x);
        out->y = static_cast<float>(in.motion.y);
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->type = in.type == SDL_MOUSEBUTTONDOWN ? GLUE_EVENT_BUTTON_DOWN : GLUE_EVENT_BUTTON_UP;
        out->window_id = in.button.windowID;
        out->x = static_cast<float>(in.button.x);
        out->y = static_cast<float>(in.button.y);
        out->button = in.button.button;
        out->clicks = in.button.clicks;
        return 1;
    // Still 1, because 0 means that no event came: a loop polling until 0 would otherwise stop
    // with events left in the queue.
    default: out->type = GLUE_EVENT_NONE; return 1;
    }
}

int glue_wait_event(GlueEvent *e, int timeout_ms)
{
    SDL_Event in;
    if (!SDL_WaitEventTimeout(&in, timeout_ms))
        return 0;
    return convert_event(in, e);
}

int glue_poll_event(GlueEvent *e)
{
    SDL_Event in;
    if (!SDL_PollEvent(&in))
        return 0;
    return convert_event(in, e);
}

int glue_push_event(const GlueEvent *e)
{
    SDL_Event out;
    SDL_zero(out);
    switch (e->type) {
    case GLUE_EVENT_QUIT: out.type = SDL_QUIT; break;
    case GLUE_EVENT_MOTION:
        out.type = SDL_MOUSEMOTION;
        out.motion.windowID = e->window_id;
        // Fractions are dropped, so 12.7 arrives as 12.
        out.motion.x = static_cast<Sint32>(e->x);
        out.motion.y = static_cast<Sint32>(e->y);
        break;
    case GLUE_EVENT_BUTTON_DOWN:
    case GLUE_EVENT_BUTTON_UP:
        out.type = e->type == GLUE_EVENT_BUTTON_DOWN ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        out.button.windowID = e->window_id;
        out.button.button = static_cast<Uint8>(e->button);
        out.button.state = e->type == GLUE_EVENT_BUTTON_DOWN ? SDL_PRESSED : SDL_RELEASED;
        out.button.clicks = static_cast<Uint8>(e->clicks);
        out.button.x = static_cast<Sint32>(e->x);
        out.button.y = static_cast<Sint32>(e->y);
        break;
    default: return SDL_SetError("this event cannot be pushed");
    }
    // SDL_PushEvent gives 1 when queued, 0 when an event filter dropped it and a negative number
    // on error; the last two both become -1. SDL2 stamps the time itself, so e->timestamp is not
    // carried over.
    return SDL_PushEvent(&out) == 1 ? 0 : -1;
}

unsigned glue_window_id(void *window) { return SDL_GetWindowID(static_cast<SDL_Window *>(window)); }

int glue_message_box(unsigned flags, const char *title, const char *message, void *window, int n,
                     const GlueButton *buttons, int *id)
{
    SDL_MessageBoxButtonData data[16];
    // Buttons past the sixteenth are left out, which keeps the loop inside data.
    if (n > 16)
        n = 16;
    for (int i = 0; i < n; i++)
        data[i] = {buttons[i].flags, buttons[i].id, buttons[i].text};
    // The call below blocks until the box closes, so the local array and the caller's texts need
    // to last only that long.
    SDL_MessageBoxData box = {flags, static_cast<SDL_Window *>(window), title, message, n, data, nullptr};
    return SDL_ShowMessageBox(&box, id);
}
