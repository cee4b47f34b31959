// The SDL3-shaped video services on Linux: windows, drawing, events and message boxes through
// SDL2 (sdl2_glue.cpp), and what SDL2 lacks done here: logical presentation, float colours, the
// 8 x 8 debug text, PNG pictures (libpng), BMP files, and dialogs through the desktop's dialog
// program.
#include "platform/sdl_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/font8x8.h"
#include "platform/sdl2_glue.h"

// The program's own environment, which run_dialog hands on unchanged so that the dialog program
// finds the same display and desktop session.
extern char **environ;

// ---- start-up

bool SDL_Init(SDL_InitFlags flags)
{
    // Without the video flag there is nothing to start, and the call succeeds.
    if (!(flags & SDL_INIT_VIDEO))
        return true;
    if (glue_video_init() != 0)
        return SDL_SetError("%s", glue_error());
    return true;
}

void SDL_Quit(void) { glue_video_quit(); }

// ---- windows and renderers

struct SDL_Window {
    void *w;
    std::string title;
};

// The size is kept beside the handle because apply_view and SDL_RenderFillRect need it while the
// texture is the render target.
struct SDL_Texture {
    void *t;
    int w, h;
};

// The drawing state that has to be remembered between calls. view_x, view_y and view_scale are
// results of apply_view, which must run again whenever the logical size, mode, scale or target
// changes. The font is made on first use and owned here. The window and the target are plain
// pointers that the renderer does not own, so a texture has to stay alive while it is the target.
struct SDL_Renderer {
    void *r;
    SDL_Window *window;
    int logical_w, logical_h;
    SDL_RendererLogicalPresentation mode;
    float scale_x, scale_y;  // the user's render scale
    SDL_Texture *target;
    Uint8 color[4];
    SDL_Texture *font;
    // The logical area as last applied: its corner in pixels and its pixels per logical unit.
    int view_x, view_y;
    float view_scale;
};

// Turns the glue's convention (0 is success) into this layer's (true is success), and copies the
// glue's error text to where SDL_GetError of this layer finds it.
static bool glue_result(int rc)
{
    if (rc != 0)
        return SDL_SetError("%s", glue_error());
    return true;
}

// Maps drawing coordinates to the target: the logical area, letterboxed and centred in the
// window's pixels, times the render scale; a texture target has no logical area.
static bool apply_view(SDL_Renderer *r)
{
    int ow = 0, oh = 0;
    if (r->target) {
        ow = r->target->w;
        oh = r->target->h;
    } else if (glue_output_size(r->r, &ow, &oh) != 0) {
        return SDL_SetError("%s", glue_error());
    }
    float s = 1;
    int vx = 0, vy = 0, vw = ow, vh = oh;
    if (!r->target && r->mode == SDL_LOGICAL_PRESENTATION_LETTERBOX && r->logical_w > 0 && r->logical_h > 0) {
        float sx = static_cast<float>(ow) / static_cast<float>(r->logical_w);
        float sy = static_cast<float>(oh) / static_cast<float>(r->logical_h);
        // The smaller ratio is the largest scale at which both sides fit. For 1280 x 720 on 1920 x
        // 1200 pixels the ratios are 1.5 and 1.67, so s is 1.5, the view is 1920 x 1080 and vy is
        // (1200 - 1080) / 2 = 60, a bar of 60 pixels above and below.
        s = sx < sy ? sx : sy;
        vw = static_cast<int>(static_cast<float>(r->logical_w) * s + 0.5f);
        vh = static_cast<int>(static_cast<float>(r->logical_h) * s + 0.5f);
        vx = (ow - vw) / 2;
        vy = (oh - vh) / 2;
    }
    // Stored without the user's render scale, which the functions that convert coordinates apply
    // as a separate factor.
    r->view_x = vx;
    r->view_y = vy;
    r->view_scale = s;
    return glue_result(glue_set_view(r->r, vx, vy, vw, vh, s * r->scale_x, s * r->scale_y));
}

bool SDL_CreateWindowAndRenderer(const char *title, int width, int height, SDL_WindowFlags window_flags,
                                 SDL_Window **window, SDL_Renderer **renderer)
{
    if (!window || !renderer)
        return SDL_SetError("no place for the window or the renderer");
    *window = nullptr;
    *renderer = nullptr;
    // Both results were set to null above, so a caller never sees an old pointer after a failure.
    void *w = glue_create_window(title ? title : "", width, height, (window_flags & SDL_WINDOW_HIGH_PIXEL_DENSITY) != 0);
    if (!w)
        return SDL_SetError("%s", glue_error());
    void *r = glue_create_renderer(w);
    if (!r) {
        SDL_SetError("%s", glue_error());
        // No wrapper exists yet at this point, so the bare window handle is destroyed directly.
        glue_destroy_window(w);
        return false;
    }
    *window = new SDL_Window{w, title ? title : ""};
    *renderer = new SDL_Renderer{r, *window, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED, 1, 1, nullptr, {0, 0, 0, 255},
                                 nullptr, 0, 0, 1};
    // Fills in the view for the new renderer: with no logical presentation it is the whole output
    // at scale 1.
    apply_view(*renderer);
    // The window shows only now, with the renderer made. SDL2 replaces a window's X window when a
    // renderer that draws with OpenGL comes to it (the software one presents through one too):
    // shown earlier, the first X window would appear and go again, and a click or a close that
    // the user or the desktop sent to it in that moment would be lost with it.
    glue_show_window(w);
    return true;
}

void SDL_DestroyTexture(SDL_Texture *texture)
{
    if (!texture)
        return;
    glue_destroy_texture(texture->t);
    delete texture;
}

void SDL_DestroyRenderer(SDL_Renderer *renderer)
{
    if (!renderer)
        return;
    // The font texture was made with this renderer, so it goes before it. It is null when no text
    // was ever drawn, which SDL_DestroyTexture accepts.
    SDL_DestroyTexture(renderer->font);
    glue_destroy_renderer(renderer->r);
    delete renderer;
}

void SDL_DestroyWindow(SDL_Window *window)
{
    if (!window)
        return;
    glue_destroy_window(window->w);
    delete window;
}

// The new size and mode take effect at once through apply_view. A width or height of 0 or less
// switches the letterboxing off, whatever the mode.
bool SDL_SetRenderLogicalPresentation(SDL_Renderer *renderer, int w, int h, SDL_RendererLogicalPresentation mode)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    renderer->logical_w = w;
    renderer->logical_h = h;
    renderer->mode = mode;
    return apply_view(renderer);
}

bool SDL_SetRenderVSync(SDL_Renderer *renderer, int vsync)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    // Reduced to on or off: any value other than 0 turns it on.
    return glue_result(glue_set_vsync(renderer->r, vsync != 0));
}

bool SDL_SetRenderScale(SDL_Renderer *renderer, float scale_x, float scale_y)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    // Written as "not above 0" so that NaN is refused as well. The scale is later a divisor in
    // SDL_RenderFillRect and SDL_ConvertEventToRenderCoordinates, which 0 would break.
    if (!(scale_x > 0) || !(scale_y > 0))
        return SDL_SetError("the render scale must be above 0");
    renderer->scale_x = scale_x;
    renderer->scale_y = scale_y;
    return apply_view(renderer);
}

// ---- surfaces, PNG and BMP

static int bytes_per_pixel(SDL_PixelFormat f) { return f == SDL_PIXELFORMAT_RGB24 ? 3 : f == SDL_PIXELFORMAT_RGBA32 ? 4 : 0; }

// Makes a zeroed surface whose rows follow each other without padding: an RGB24 surface 5 pixels
// wide has a pitch of 15. The caller frees it with SDL_DestroySurface.
SDL_Surface *SDL_CreateSurface(int width, int height, SDL_PixelFormat format)
{
    int bpp = bytes_per_pixel(format);
    // The limit of 65536 a side keeps the pitch, at most 65536 * 4 = 262144, well inside an int.
    if (width <= 0 || height <= 0 || bpp == 0 || width > 65536 || height > 65536) {
        SDL_SetError("cannot make a surface of %d x %d pixels in that format", width, height);
        return nullptr;
    }
    size_t pitch = static_cast<size_t>(width) * static_cast<size_t>(bpp);
    void *pixels = calloc(pitch, static_cast<size_t>(height));
    if (!pixels) {
        SDL_SetError("out of memory");
        return nullptr;
    }
    return new SDL_Surface{format, width, height, static_cast<int>(pitch), pixels};
}

void SDL_DestroySurface(SDL_Surface *surface)
{
    if (!surface)
        return;
    free(surface->pixels);
    delete surface;
}

// Decodes through libpng's simplified interface in two steps: the first reads the header for the
// size, the second writes the pixels straight into a new surface. Each way out after a failure
// releases what had been made until then, and the error text has libpng's own reason where libpng
// was the one to fail.
static SDL_Surface *decode_png(const void *data, size_t size)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        SDL_SetError("not a PNG picture that can be read (%s)", image.message);
        return nullptr;
    }
    // Has to come after the first step, which fills in the format of the file itself. Asking for
    // RGBA makes libpng convert grey, palette and opaque pictures, so the surface has one layout
    // whatever the file held.
    image.format = PNG_FORMAT_RGBA;
    // A size beyond the range of int turns negative in the cast, and SDL_CreateSurface refuses it
    // together with those above its limit.
    SDL_Surface *s = SDL_CreateSurface(static_cast<int>(image.width), static_cast<int>(image.height), SDL_PIXELFORMAT_RGBA32);
    if (!s) {
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, s->pixels, s->pitch, nullptr)) {
        SDL_SetError("a damaged PNG picture (%s)", image.message);
        png_image_free(&image);
        SDL_DestroySurface(s);
        return nullptr;
    }
    return s;
}

// Collects the rest of the stream from its current position, since the decoder wants the picture
// in one block of memory.
SDL_Surface *SDL_LoadPNG_IO(SDL_IOStream *src, bool closeio)
{
    if (!src) {
        SDL_SetError("no stream to read a picture from");
        return nullptr;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = SDL_ReadIO(src, chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // Closed before decoding, so a stream handed over with closeio is gone even when the picture
    // turns out to be unreadable.
    if (closeio)
        SDL_CloseIO(src);
    return decode_png(bytes.data(), bytes.size());
}

SDL_Surface *SDL_LoadPNG(const char *file)
{
    size_t size = 0;
    void *data = SDL_LoadFile(file, &size);
    if (!data)
        return nullptr;
    SDL_Surface *s = decode_png(data, size);
    SDL_free(data);
    return s;
}

// BMP numbers are stored low byte first whatever the processor's own order: 0x1234 becomes the
// bytes 34 12.
static void put16(unsigned char *p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

static void put32(unsigned char *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Builds the whole file in memory, a 54-byte header and then the pixels, and writes it in one go.
// The alpha of an RGBA32 surface is dropped.
bool SDL_SaveBMP(SDL_Surface *surface, const char *file)
{
    int bpp = surface ? bytes_per_pixel(surface->format) : 0;
    if (bpp == 0)
        return SDL_SetError("no surface to save");
    // Rows from the bottom up, blue-green-red, each padded to four bytes.
    uint32_t row = (static_cast<uint32_t>(surface->w) * 3 + 3) & ~3u;
    uint32_t size = 54 + row * static_cast<uint32_t>(surface->h);
    std::vector<unsigned char> out(size, 0);
    unsigned char *h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, size);
    put32(h + 10, 54);
    put32(h + 14, 40);
    put32(h + 18, static_cast<uint32_t>(surface->w));
    // A positive height is what tells a BMP reader that the bottom row comes first, so it belongs
    // with the reversed row order in the loop below.
    put32(h + 22, static_cast<uint32_t>(surface->h));
    put16(h + 26, 1);
    put16(h + 28, 24);
    put32(h + 34, row * static_cast<uint32_t>(surface->h));
    put32(h + 38, 2835);  // 72 dots per inch
    put32(h + 42, 2835);
    for (int y = 0; y < surface->h; y++) {
        const unsigned char *src = static_cast<const unsigned char *>(surface->pixels) + static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
        // The top row of the surface, y = 0, goes to the last row of the file. The padding bytes
        // keep the 0 they were created with.
        unsigned char *dst = h + 54 + static_cast<size_t>(surface->h - 1 - y) * row;
        for (int x = 0; x < surface->w; x++) {
            // bpp steps over the alpha byte when there is one, so the same loop serves both
            // formats while it swaps red and blue.
            dst[3 * x] = src[bpp * x + 2];
            dst[3 * x + 1] = src[bpp * x + 1];
            dst[3 * x + 2] = src[bpp * x];
        }
    }
    SDL_IOStream *io = SDL_IOFromFile(file, "wb");
    if (!io)
        return false;
    bool ok = SDL_WriteIO(io, out.data(), out.size()) == out.size();
    // The stream is closed even after a failed write, and the close counts towards the result
    // because buffered bytes may reach the disk only then.
    if (!SDL_CloseIO(io))
        ok = false;
    return ok;
}

// ---- textures and drawing

SDL_Texture *SDL_CreateTexture(SDL_Renderer *renderer, SDL_PixelFormat format, SDL_TextureAccess access, int w, int h)
{
    if (!renderer) {
        SDL_SetError("no renderer");
        return nullptr;
    }
    // Pictures come in through SDL_CreateTextureFromSurface; empty textures are drawn into.
    if (access != SDL_TEXTUREACCESS_TARGET || bytes_per_pixel(format) != 4) {
        SDL_SetError("only RGBA32 render targets can be made empty");
        return nullptr;
    }
    void *t = glue_create_target(renderer->r, w, h);
    if (!t) {
        SDL_SetError("%s", glue_error());
        return nullptr;
    }
    return new SDL_Texture{t, w, h};
}

// Makes a texture with the surface's size and pixels. The last argument tells the glue the byte
// layout: 1 for RGB24, 2 for RGBA32. The surface still belongs to the caller, as font_texture
// shows by destroying its own right after this call.
SDL_Texture *SDL_CreateTextureFromSurface(SDL_Renderer *renderer, SDL_Surface *surface)
{
    if (!renderer || !surface || bytes_per_pixel(surface->format) == 0) {
        SDL_SetError("no renderer or surface");
        return nullptr;
    }
    void *t = glue_texture_from_pixels(renderer->r, surface->w, surface->h, surface->pitch, surface->pixels,
                                       surface->format == SDL_PIXELFORMAT_RGB24 ? 1 : 2);
    if (!t) {
        SDL_SetError("%s", glue_error());
        return nullptr;
    }
    return new SDL_Texture{t, surface->w, surface->h};
}

bool SDL_SetTextureScaleMode(SDL_Texture *texture, SDL_ScaleMode scale_mode)
{
    if (!texture)
        return SDL_SetError("no texture");
    return glue_result(glue_texture_linear(texture->t, scale_mode == SDL_SCALEMODE_LINEAR));
}

bool SDL_SetTextureBlendMode(SDL_Texture *texture, SDL_BlendMode blend_mode)
{
    if (!texture)
        return SDL_SetError("no texture");
    // Two modes are told apart: SDL_BLENDMODE_BLEND turns blending on, and any other value turns
    // it off.
    return glue_result(glue_texture_blend(texture->t, blend_mode == SDL_BLENDMODE_BLEND));
}

bool SDL_SetRenderTarget(SDL_Renderer *renderer, SDL_Texture *texture)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    if (glue_set_target(renderer->r, texture ? texture->t : nullptr) != 0)
        return SDL_SetError("%s", glue_error());
    // Recorded only after SDL2 has switched, so a failed call leaves the stored target as it was.
    // apply_view then reads this field to choose between the texture's size and the window's.
    renderer->target = texture;
    // SDL2 keeps the draw colour per renderer, the view per target.
    return apply_view(renderer);
}

bool SDL_SetRenderDrawBlendMode(SDL_Renderer *renderer, SDL_BlendMode blend_mode)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    return glue_result(glue_draw_blend(renderer->r, blend_mode == SDL_BLENDMODE_BLEND));
}

bool SDL_SetRenderDrawColor(SDL_Renderer *renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    // Kept here as well as in SDL2, because SDL_RenderDebugText tints the font texture with it.
    renderer->color[0] = r;
    renderer->color[1] = g;
    renderer->color[2] = b;
    renderer->color[3] = a;
    return glue_result(glue_draw_color(renderer->r, r, g, b, a));
}

// A channel of 0 to 1 (beyond it clamped) to the nearest of 0 to 255.
static Uint8 channel(float v)
{
    // Written this way round so that NaN gives 0 along with negative values, as converting NaN to
    // an integer is undefined.
    if (!(v > 0))
        return 0;
    if (v >= 1)
        return 255;
    // Adding one half before the cut rounds to the nearest: 0.5 gives 127.5 + 0.5 = 128, and 0.2
    // gives 51.
    return static_cast<Uint8>(v * 255.0f + 0.5f);
}

bool SDL_SetRenderDrawColorFloat(SDL_Renderer *renderer, float r, float g, float b, float a)
{
    return SDL_SetRenderDrawColor(renderer, channel(r), channel(g), channel(b), channel(a));
}

bool SDL_RenderClear(SDL_Renderer *renderer)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    // The window may have changed its size in pixels since the last frame.
    if (!apply_view(renderer))
        return false;
    return glue_result(glue_clear(renderer->r));
}

// The rectangles are repacked as x, y, w, h arrays for the glue. An array is filled and passed
// only when its rectangle was given, otherwise null goes on to mean the whole texture or the whole
// target.
bool SDL_RenderTexture(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_FRect *srcrect, const SDL_FRect *dstrect)
{
    if (!renderer || !texture)
        return SDL_SetError("no renderer or texture");
    float src[4], dst[4];
    if (srcrect) {
        src[0] = srcrect->x;
        src[1] = srcrect->y;
        src[2] = srcrect->w;
        src[3] = srcrect->h;
    }
    if (dstrect) {
        dst[0] = dstrect->x;
        dst[1] = dstrect->y;
        dst[2] = dstrect->w;
        dst[3] = dstrect->h;
    }
    return glue_result(glue_copy(renderer->r, texture->t, srcrect ? src : nullptr, dstrect ? dst : nullptr));
}

bool SDL_RenderFillRect(SDL_Renderer *renderer, const SDL_FRect *rect)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    if (!rect) {
        float w = renderer->target ? static_cast<float>(renderer->target->w) : static_cast<float>(renderer->logical_w);
        float h = renderer->target ? static_cast<float>(renderer->target->h) : static_cast<float>(renderer->logical_h);
        // The coordinates are multiplied by the render scale when drawn, so the size is divided by
        // it first. A logical area of 1280 x 720 at scale 2 is filled by a rectangle of 640 x 360.
        return glue_result(glue_fill_rect(renderer->r, 0, 0, w / renderer->scale_x, h / renderer->scale_y));
    }
    return glue_result(glue_fill_rect(renderer->r, rect->x, rect->y, rect->w, rect->h));
}

bool SDL_RenderLine(SDL_Renderer *renderer, float x1, float y1, float x2, float y2)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    return glue_result(glue_line(renderer->r, x1, y1, x2, y2));
}

bool SDL_RenderGeometry(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Vertex *vertices, int num_vertices,
                        const int *indices, int num_indices)
{
    if (!renderer || !vertices || num_vertices < 3)
        return SDL_SetError("no renderer or too few vertices");
    // The glue has its own vertex type with colours in bytes, so the vertices are converted into a
    // temporary array. Positions and texture coordinates pass through unchanged. Indices are
    // handed on as they are, and their count becomes 0 when there are none.
    std::vector<GlueVertex> v(static_cast<size_t>(num_vertices));
    for (int i = 0; i < num_vertices; i++) {
        const SDL_Vertex &s = vertices[i];
        v[static_cast<size_t>(i)] = {s.position.x,      s.position.y,      channel(s.color.r), channel(s.color.g),
                                     channel(s.color.b), channel(s.color.a), s.tex_coord.x,      s.tex_coord.y};
    }
    return glue_result(glue_geometry(renderer->r, texture ? texture->t : nullptr, v.data(), num_vertices, indices,
                                     indices ? num_indices : 0));
}

// The glyphs in one texture: 16 cells across, 6 down, white where lit and clear elsewhere, so
// that the texture's colour and alpha modulation give the text its colour.
static SDL_Texture *font_texture(SDL_Renderer *r)
{
    // Built once per renderer and reused. When making it fails the field stays null, so the next
    // text call tries again.
    if (r->font)
        return r->font;
    SDL_Surface *s = SDL_CreateSurface(16 * 8, 6 * 8, SDL_PIXELFORMAT_RGBA32);
    if (!s)
        return nullptr;
    for (int g = 0; g < FONT8X8_GLYPHS; g++) {
        // Cell g holds the character 32 + g, and the last cell holds the box. The box is fetched
        // with 0xFFFF, a code outside the printable range. SDL_RenderDebugText counts on this same
        // order when it picks a cell.
        const unsigned char(&rows)[8] = font8x8_glyph(g == FONT8X8_GLYPHS - 1 ? 0xFFFFu : static_cast<unsigned>(32 + g));
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) {
                // Row g / 16 and column g % 16 of the grid, in steps of 8 pixels. "A" is 65, so g
                // is 33 and its cell starts at x = 8, y = 16.
                unsigned char *p = static_cast<unsigned char *>(s->pixels) + static_cast<size_t>((g / 16) * 8 + y) * static_cast<size_t>(s->pitch) +
                                   static_cast<size_t>((g % 16) * 8 + x) * 4;
                p[0] = p[1] = p[2] = 255;
                // The highest bit of a row byte is the leftmost pixel.
                p[3] = (rows[y] & (0x80 >> x)) ? 255 : 0;
            }
        }
    }
    r->font = SDL_CreateTextureFromSurface(r, s);
    // The surface is no longer needed, whether or not the texture could be made from it.
    SDL_DestroySurface(s);
    if (r->font) {
        // Blending lets the clear pixels of a cell show what lies behind the text, and nearest
        // scaling keeps the glyph edges sharp when the render scale enlarges them.
        SDL_SetTextureBlendMode(r->font, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(r->font, SDL_SCALEMODE_NEAREST);
    }
    return r->font;
}

// The next code point of UTF-8 text; a byte that starts no valid sequence counts as one.
static unsigned next_code_point(const unsigned char *&p)
{
    unsigned c = *p++;
    // The number of bytes that should follow, judged by the first byte. Bytes from 0xF8 up also
    // fall into the branch for 2, which is why they are turned away separately below. 0x80 to 0xC1
    // give 0 and are refused by the next test.
    int more = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (c >= 0x80 && more == 0)
        return 0xFFFD;
    if (c >= 0xF8)
        return 0xFFFD;
    // Keeps the payload bits of the first byte. For "é", bytes C3 A9, that is 3, and the loop
    // makes (3 << 6) | 0x29 = 0xE9.
    unsigned cp = more == 3 ? c & 0x07 : more == 2 ? c & 0x0F : more == 1 ? c & 0x1F : c;
    for (int i = 0; i < more; i++) {
        // The byte that breaks the sequence is not consumed, so it is read as the start of the
        // next character. This also stops at the NUL at the end of the text, so a sequence cut
        // short never reads beyond it.
        if ((*p & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp;
}

// Draws one cell of the font texture per code point, tinted with the current draw colour. The
// 8-unit cells are in drawing coordinates, so logical size and render scale enlarge them. Text is
// laid out in a single line: a line feed is outside the printable range and shows as the box.
bool SDL_RenderDebugText(SDL_Renderer *renderer, float x, float y, const char *str)
{
    if (!renderer || !str)
        return SDL_SetError("no renderer or text");
    SDL_Texture *font = font_texture(renderer);
    if (!font)
        return false;
    const Uint8 *c = renderer->color;
    // The glyphs are white, so modulating them gives exactly the draw colour. It is set anew on
    // each call because the colour may have changed since the last text.
    if (glue_texture_mod(font->t, c[0], c[1], c[2], c[3]) != 0)
        return SDL_SetError("%s", glue_error());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(str);
    for (int i = 0; *p; i++) {
        unsigned cp = next_code_point(p);
        int g = cp >= 32 && cp <= 126 ? static_cast<int>(cp - 32) : FONT8X8_GLYPHS - 1;
        // A space draws nothing, but i still counts it, so the next character lands one cell
        // further on.
        if (cp == ' ')
            continue;
        float src[4] = {static_cast<float>((g % 16) * 8), static_cast<float>((g / 16) * 8), 8, 8};
        float dst[4] = {x + static_cast<float>(8 * i), y, 8, 8};
        if (glue_copy(renderer->r, font->t, src, dst) != 0)
            return SDL_SetError("%s", glue_error());
    }
    return true;
}

// Reads the pixels through the glue and copies the wanted part into a new surface that the caller
// frees. The glue's buffer has w * 3 bytes per row without padding, and the row offsets below
// depend on that.
SDL_Surface *SDL_RenderReadPixels(SDL_Renderer *renderer, const SDL_Rect *rect)
{
    if (!renderer) {
        SDL_SetError("no renderer");
        return nullptr;
    }
    int w = 0, h = 0;
    void *pixels = glue_read_pixels(renderer->r, &w, &h);
    if (!pixels) {
        SDL_SetError("%s", glue_error());
        return nullptr;
    }
    SDL_Rect area = {0, 0, w, h};
    if (rect) {
        // In logical units, as the rest of the drawing.
        float s = renderer->view_scale * renderer->scale_x;
        // With a view scale of 1.5 and a render scale of 2, s is 3, and the rectangle 10, 20, 100,
        // 50 becomes 30, 60, 300, 150 in pixels. Fractions are cut off.
        area = {static_cast<int>(static_cast<float>(rect->x) * s), static_cast<int>(static_cast<float>(rect->y) * s),
                static_cast<int>(static_cast<float>(rect->w) * s), static_cast<int>(static_cast<float>(rect->h) * s)};
        // A rectangle that reaches outside is refused, not clipped, because the row copies below
        // would otherwise run out of the buffer.
        if (area.x < 0 || area.y < 0 || area.w <= 0 || area.h <= 0 || area.x + area.w > w || area.y + area.h > h) {
            glue_free(pixels);
            SDL_SetError("the rectangle is not inside the view");
            return nullptr;
        }
    }
    SDL_Surface *s = SDL_CreateSurface(area.w, area.h, SDL_PIXELFORMAT_RGB24);
    if (s) {
        for (int y = 0; y < area.h; y++)
            memcpy(static_cast<unsigned char *>(s->pixels) + static_cast<size_t>(y) * static_cast<size_t>(s->pitch),
                   static_cast<unsigned char *>(pixels) + (static_cast<size_t>(area.y + y) * static_cast<size_t>(w) + static_cast<size_t>(area.x)) * 3,
                   static_cast<size_t>(area.w) * 3);
    }
    // Reached with or without a surface, so the buffer is released even when SDL_CreateSurface
    // failed and null is returned.
    glue_free(pixels);
    return s;
}

bool SDL_RenderPresent(SDL_Renderer *renderer)
{
    if (!renderer)
        return SDL_SetError("no renderer");
    glue_present(renderer->r);
    return true;
}

// ---- events

static bool from_glue(const GlueEvent &g, SDL_Event *e)
{
    // A caller may pass no event when it just wants to know that one arrived.
    if (!e)
        return true;
    // Clears the whole union first, so members that a given type does not set read as 0.
    memset(e, 0, sizeof *e);
    switch (g.type) {
    case GLUE_EVENT_QUIT: e->type = SDL_EVENT_QUIT; break;
    case GLUE_EVENT_MOTION:
        e->type = SDL_EVENT_MOUSE_MOTION;
        e->motion.windowID = g.window_id;
        e->motion.x = g.x;
        e->motion.y = g.y;
        break;
    case GLUE_EVENT_BUTTON_DOWN:
    case GLUE_EVENT_BUTTON_UP:
        e->type = g.type == GLUE_EVENT_BUTTON_DOWN ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e->button.windowID = g.window_id;
        e->button.button = static_cast<Uint8>(g.button);
        e->button.down = g.type == GLUE_EVENT_BUTTON_DOWN;
        e->button.clicks = static_cast<Uint8>(g.clicks);
        e->button.x = g.x;
        e->button.y = g.y;
        break;
    // Still reported as an event, so a loop that polls until false goes on to the events queued
    // behind it.
    default: e->type = SDL_EVENT_FIRST; break;  // one that the launcher does not handle
    }
    // Each event struct starts with type and timestamp, so writing through common sets the
    // timestamp of whichever member is in use.
    e->common.timestamp = g.timestamp;
    return true;
}

bool SDL_WaitEventTimeout(SDL_Event *event, Sint32 timeout_ms)
{
    GlueEvent g;
    if (!glue_wait_event(&g, timeout_ms))
        return false;
    return from_glue(g, event);
}

bool SDL_PollEvent(SDL_Event *event)
{
    GlueEvent g;
    if (!glue_poll_event(&g))
        return false;
    return from_glue(g, event);
}

bool SDL_PushEvent(SDL_Event *event)
{
    if (!event)
        return SDL_SetError("no event");
    // Starts from zeros, so fields that a type does not use have a fixed value. The event's own
    // timestamp is not passed on, nor is down, since from_glue derives down from the type again.
    GlueEvent g = {};
    switch (event->type) {
    case SDL_EVENT_QUIT: g.type = GLUE_EVENT_QUIT; break;
    case SDL_EVENT_MOUSE_MOTION:
        g.type = GLUE_EVENT_MOTION;
        g.window_id = event->motion.windowID;
        g.x = event->motion.x;
        g.y = event->motion.y;
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
        g.type = event->type == SDL_EVENT_MOUSE_BUTTON_DOWN ? GLUE_EVENT_BUTTON_DOWN : GLUE_EVENT_BUTTON_UP;
        g.window_id = event->button.windowID;
        g.button = event->button.button;
        g.clicks = event->button.clicks;
        g.x = event->button.x;
        g.y = event->button.y;
        break;
    default: return SDL_SetError("this event cannot be pushed");
    }
    return glue_result(glue_push_event(&g));
}

// Undoes the mapping of apply_view for mouse events, changing them in place, so it must be called
// once per event. Other types are left alone and count as success. It uses the view as last
// applied, which SDL_RenderClear refreshes for each frame.
bool SDL_ConvertEventToRenderCoordinates(SDL_Renderer *renderer, SDL_Event *event)
{
    if (!renderer || !event)
        return SDL_SetError("no renderer or event");
    float *x = nullptr, *y = nullptr;
    if (event->type == SDL_EVENT_MOUSE_MOTION) {
        x = &event->motion.x;
        y = &event->motion.y;
    } else if (event->type == SDL_EVENT_MOUSE_BUTTON_DOWN || event->type == SDL_EVENT_MOUSE_BUTTON_UP) {
        x = &event->button.x;
        y = &event->button.y;
    } else {
        return true;
    }
    // Window points to pixels (they differ on a display of high pixel density), then to the
    // logical area and the render scale.
    int ww = 0, wh = 0, ow = 0, oh = 0;
    glue_window_size(renderer->window->w, &ww, &wh);
    glue_output_size(renderer->r, &ow, &oh);
    // Take a window of 800 x 600 points with 1600 x 1200 pixels and a logical area of 1280 x 720:
    // the view scale is 1.25 and view_y is 150. The point 400, 300 becomes pixel 800, 600, then
    // 800 / 1.25 = 640 and (600 - 150) / 1.25 = 360, the middle of the area. A point on the bars
    // comes out below 0 or beyond the logical size.
    float px = ww > 0 ? *x * static_cast<float>(ow) / static_cast<float>(ww) : *x;
    float py = wh > 0 ? *y * static_cast<float>(oh) / static_cast<float>(wh) : *y;
    *x = (px - static_cast<float>(renderer->view_x)) / renderer->view_scale / renderer->scale_x;
    *y = (py - static_cast<float>(renderer->view_y)) / renderer->view_scale / renderer->scale_y;
    return true;
}

// ---- the desktop's dialog program
//
// Message boxes and the file dialog run zenity, the dialog program of GNOME that other desktops
// install too (SDL2 itself runs it for message boxes on Wayland). The launcher's tests put a
// stand-in program of their own in its place with QUILLFEN_TEST_DIALOG; then SDL2's own message
// box is never tried.

namespace {

// How one run ended. started false means that the program never ran and problem says why. started
// true with exit_code -1 means that it ran but gave no exit code, and problem says why. Otherwise
// exit_code and out hold its answer.
struct DialogRun {
    bool started = false;
    int exit_code = -1;
    std::string out;
    std::string problem;  // why it did not start or did not end normally
};

// Picks the program and tells the caller which case it is. A variable that is set but empty counts
// as not set.
const char *dialog_program(bool *for_test)
{
    const char *t = getenv("QUILLFEN_TEST_DIALOG");
    *for_test = t && *t;
    return *for_test ? t : "zenity";
}

// Starts the program, collects what it prints and waits for it to end, so it blocks for as long as
// the dialog is open. args[0] is the program, searched for in PATH.
DialogRun run_dialog(const std::vector<std::string> &args)
{
    DialogRun run;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of any child that another thread starts meanwhile. A
    // foreign copy of the write end would hold the pipe open and keep the read loop below from
    // seeing its end.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.problem = strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate on descriptor 1 does not inherit close-on-exec, so the pipe stays open as the
    // program's standard output. Its standard input reads from /dev/null.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A new program inherits the signal mask and the ignored signals of the thread that starts it.
    // An empty mask and default handling make sure that it can be ended by signals as usual.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> argv;
    // The pointers refer into args, which outlives the call. posix_spawnp takes non-const
    // pointers, hence the cast.
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Closed before reading: while this process held its own write end, read would never report
    // the end of the output.
    close(fds[1]);
    // posix_spawnp returns its error number and does not set errno, so rc is what gets translated.
    if (rc != 0) {
        close(fds[0]);
        run.problem = rc == ENOENT ? "it is not installed" : strerror(rc);
        return run;
    }
    run.started = true;
    char buf[4096];
    for (;;) {
        // The output is read to its end before waiting. The other way round, a program that filled
        // the pipe would block on writing while this side blocked on waiting for it. A read
        // interrupted by a signal is simply repeated.
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            run.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int st = 0;
    // Collects the ended child, which would otherwise stay behind as a zombie process.
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            run.problem = strerror(errno);
            return run;
        }
    }
    if (WIFEXITED(st))
        run.exit_code = WEXITSTATUS(st);
    else
        run.problem = "it was ended by a signal";
    return run;
}

std::string chomp(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace

bool SDL_ShowMessageBox(const SDL_MessageBoxData *data, int *buttonid)
{
    if (!data || data->numbuttons < 1 || !data->buttons)
        return SDL_SetError("a message box needs a button");
    // The Return key answers with the button that it defaults to (else the first), Escape and
    // closing the box with the one that Escape defaults to (else the last other one).
    const SDL_MessageBoxButtonData *ret = &data->buttons[0], *esc = nullptr;
    for (int i = 0; i < data->numbuttons; i++) {
        if (data->buttons[i].flags & SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT)
            ret = &data->buttons[i];
    }
    for (int i = 0; i < data->numbuttons; i++) {
        // Skipping ret keeps one button from taking both roles, even when it has both flags.
        if ((data->buttons[i].flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT) && &data->buttons[i] != ret)
            esc = &data->buttons[i];
    }
    for (int i = data->numbuttons - 1; !esc && i >= 0; i--) {
        if (&data->buttons[i] != ret)
            esc = &data->buttons[i];
    }
    const char *kind = (data->flags & SDL_MESSAGEBOX_ERROR) ? "error" : (data->flags & SDL_MESSAGEBOX_WARNING) ? "warning" : "information";
    bool for_test;
    const char *program = dialog_program(&for_test);
    std::vector<std::string> args = {program};
    // Two or more buttons need the question dialog, which has an OK and a cancel side. Its icon is
    // then set to match the kind of message, which a one-button dialog shows by itself.
    if (esc) {
        args.push_back("--question");
        args.push_back(std::string("--icon-name=dialog-") + kind);
    } else {
        // The option is called --info while the icon name has the full word, hence the exception
        // for "information".
        args.push_back(std::string("--") + (kind[0] == 'i' ? "info" : kind));
    }
    args.push_back(std::string("--title=") + (data->title ? data->title : ""));
    args.push_back(std::string("--text=") + (data->message ? data->message : ""));
    // Titles, paths and error texts may contain "&" or "<", which would otherwise be taken for
    // markup.
    args.push_back("--no-markup");
    args.push_back(std::string("--ok-label=") + (ret->text ? ret->text : ""));
    if (esc)
        args.push_back(std::string("--cancel-label=") + (esc->text ? esc->text : ""));
    for (int i = 0; i < data->numbuttons; i++) {
        if (&data->buttons[i] != ret && &data->buttons[i] != esc)
            args.push_back(std::string("--extra-button=") + (data->buttons[i].text ? data->buttons[i].text : ""));
    }
    DialogRun run = run_dialog(args);
    if (!run.started) {
        if (for_test)
            return SDL_SetError("cannot start the dialog program %s: %s", program, run.problem.c_str());
        // The fallback to SDL2's own box passes on at most the first 16 buttons. The strings are
        // not copied, as they have to last just for this call.
        GlueButton buttons[16];
        int n = data->numbuttons < 16 ? data->numbuttons : 16;
        for (int i = 0; i < n; i++)
            buttons[i] = {data->buttons[i].flags, data->buttons[i].buttonID, data->buttons[i].text};
        int id = -1;
        if (glue_message_box(data->flags, data->title, data->message, data->window ? data->window->w : nullptr, n, buttons, &id) != 0)
            return SDL_SetError("%s", glue_error());
        if (buttonid)
            *buttonid = id;
        return true;
    }
    // 0 and 1 are the two codes that carry an answer. Other codes, and the -1 left by a signal,
    // mean that the user was never properly asked, so no button is reported.
    if (run.exit_code != 0 && run.exit_code != 1)
        return SDL_SetError("the dialog program %s failed (%s)", program,
                            run.problem.empty() ? ("exit code " + std::to_string(run.exit_code)).c_str() : run.problem.c_str());
    // Code 1 is the cancel button or a closed box. With a single button there is no esc, and
    // closing the box counts as pressing that button.
    const SDL_MessageBoxButtonData *chosen = run.exit_code == 0 ? ret : esc ? esc : ret;
    std::string out = chomp(run.out);
    // An extra button also ends with code 1 but prints its label, which is how it is told from
    // cancel. The line end is removed first so that the label compares equal to the button's text.
    for (int i = 0; run.exit_code == 1 && !out.empty() && i < data->numbuttons; i++) {
        if (data->buttons[i].text && out == data->buttons[i].text)
            chosen = &data->buttons[i];
    }
    if (buttonid)
        *buttonid = chosen->buttonID;
    return true;
}

bool SDL_ShowSimpleMessageBox(SDL_MessageBoxFlags flags, const char *title, const char *message, SDL_Window *window)
{
    // One button with both flags makes Return, Escape and closing the box all lead to it. No
    // button id is asked for, so the result tells just whether the box could be shown.
    const SDL_MessageBoxButtonData ok = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
    const SDL_MessageBoxData data = {flags, window, title, message, 1, &ok, nullptr};
    return SDL_ShowMessageBox(&data, nullptr);
}

namespace {

// What the dialog thread needs, held in its own copies since SDL_ShowOpenFileDialog has long
// returned by then. The thread deletes it. If the thread cannot start, the function that made it
// does.
struct FileDialog {
    SDL_DialogFileCallback callback;
    void *userdata;
    std::vector<std::string> args;
    std::string title;  // of the parent window, for the box that says why the dialog failed
    bool for_test;
};

// Runs the dialog and calls back exactly once, in one of three ways: a list of paths, an empty
// list for a cancelled dialog, or null after a failure. The callback runs on this thread, and the
// list and its strings last only until it returns.
int file_dialog_thread(void *p)
{
    FileDialog *d = static_cast<FileDialog *>(p);
    DialogRun run = run_dialog(d->args);
    if (!run.started) {
        std::string why = "cannot show the file dialog: the program " + d->args[0] + " that shows it cannot start (" +
                          run.problem + "); install zenity";
        fprintf(stderr, "%s\n", why.c_str());
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, d->title.c_str(), why.c_str(), nullptr);
        // Set after the message box, which may set an error text of its own, and on this thread,
        // because the text is per thread and the callback reads it here.
        SDL_SetError("%s", why.c_str());
        d->callback(d->userdata, nullptr, -1);
    } else if (run.exit_code == 0) {
        std::vector<std::string> paths;
        size_t at = 0;
        // One path per line. "/a/x.nsp\n/b/y.nsp\n" gives two paths: the second line feed moves at
        // to the end of the text and the loop stops. A last line without a line feed is taken too.
        while (at < run.out.size()) {
            size_t lf = run.out.find('\n', at);
            if (lf == std::string::npos)
                lf = run.out.size();
            std::string line = chomp(run.out.substr(at, lf - at));
            if (!line.empty())
                paths.push_back(line);
            at = lf + 1;
        }
        // Built in a second pass, once paths is complete. Strings added later could move the
        // earlier ones and leave their pointers dangling.
        std::vector<const char *> list;
        for (const std::string &s : paths)
            list.push_back(s.c_str());
        list.push_back(nullptr);
        d->callback(d->userdata, list.data(), -1);
    } else if (run.exit_code == 1) {
        // Exit code 1 is a cancelled dialog: a list with nothing but its end mark, which the
        // callback can tell from the null of a failure.
        const char *none[] = {nullptr};
        d->callback(d->userdata, none, -1);
    } else {
        SDL_SetError("the file dialog failed (%s)",
                     run.problem.empty() ? ("exit code " + std::to_string(run.exit_code)).c_str() : run.problem.c_str());
        d->callback(d->userdata, nullptr, -1);
    }
    delete d;
    return 0;
}

}  // namespace

void SDL_ShowOpenFileDialog(SDL_DialogFileCallback callback, void *userdata, SDL_Window *window,
                            const SDL_DialogFileFilter *filters, int nfilters, const char *default_location,
                            bool allow_many)
{
    // With no callback the outcome could not be reported to anyone, so no dialog is opened.
    if (!callback)
        return;
    FileDialog *d = new FileDialog{callback, userdata, {}, window ? window->title : "", false};
    d->args.push_back(dialog_program(&d->for_test));
    d->args.push_back("--file-selection");
    if (allow_many) {
        d->args.push_back("--multiple");
        // Asks for one path per line, the form that file_dialog_thread splits. The two must change
        // together.
        d->args.push_back("--separator=\n");
    }
    if (default_location && *default_location)
        d->args.push_back(std::string("--filename=") + default_location);
    for (int i = 0; filters && i < nfilters; i++) {
        // "nsp;xci" becomes "*.nsp *.xci"; "*" stays.
        std::string globs;
        const char *p = filters[i].pattern ? filters[i].pattern : "*";
        // For "nsp;xci" the first turn takes 3 characters and adds "*.nsp", then steps over the
        // ";". The second adds " *.xci" and stops at the end of the text. A filter without a
        // pattern counts as "*".
        while (*p) {
            size_t n = strcspn(p, ";");
            std::string one(p, n);
            globs += (globs.empty() ? "" : " ") + (one == "*" ? one : "*." + one);
            p += n;
            if (*p)
                p++;
        }
        d->args.push_back(std::string("--file-filter=") + (filters[i].name ? filters[i].name : "") + " | " + globs);
    }
    // From here on d belongs to the new thread, which may already have deleted it when this call
    // returns, so d must not be touched after a success.
    void *t = glue_create_thread(file_dialog_thread, "dialog", d);
    if (!t) {
        SDL_SetError("cannot start the file dialog: %s", glue_error());
        // The one case in which the callback runs on the caller's own thread, before this function
        // returns. It must therefore not wait for a lock that the caller holds.
        callback(userdata, nullptr, -1);
        delete d;
        return;
    }
    // Nobody waits for this thread, so detaching lets its resources go when it ends.
    glue_detach_thread(t);
}
