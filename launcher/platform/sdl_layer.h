// The launcher's view of its windowing library: the file, path, directory, glob, copy,
// environment, time, lock, thread and error-text services, and the window, drawing, event, message
// box and file dialog services, with the names and shapes of SDL3.
//
// Debian 12 ships no SDL3, so on Linux these are our own functions (over SDL2 and POSIX). They
// have C++ linkage on purpose: SDL2 exports C functions with some of the same names
// (SDL_GetError, SDL_Delay, SDL_free, ...), and mangled names keep the two apart in one program.
// A Windows build that has the real SDL3 headers uses those instead.
#pragma once

#if defined(_WIN32) && __has_include(<SDL3/SDL.h>)
#include <SDL3/SDL.h>
#else

#include <cstddef>
#include <cstdint>

#include "platform/printf_format.h"

typedef uint8_t Uint8;
typedef uint16_t Uint16;
typedef uint32_t Uint32;
typedef uint64_t Uint64;
typedef int32_t Sint32;
typedef int64_t Sint64;
typedef int64_t SDL_Time;

// ---- memory and error text
void *SDL_malloc(size_t size);
void SDL_free(void *mem);
// The error text is per thread. SDL_SetError always returns false, so a failing function can
// end with "return SDL_SetError(...)".
bool SDL_SetError(const char *fmt, ...) LAUNCHER_PRINTF(1, 2);
const char *SDL_GetError(void);
bool SDL_ClearError(void);

// ---- environment and time
const char *SDL_getenv(const char *name);
Uint64 SDL_GetTicks(void);
void SDL_Delay(Uint32 ms);
// The folder of the running program, ending in "/"; owned by the library.
const char *SDL_GetBasePath(void);

// ---- lock (a recursive mutex, as SDL3's is; a null mutex is accepted and does nothing)
struct SDL_Mutex;
SDL_Mutex *SDL_CreateMutex(void);
void SDL_LockMutex(SDL_Mutex *mutex);
void SDL_UnlockMutex(SDL_Mutex *mutex);
void SDL_DestroyMutex(SDL_Mutex *mutex);

// ---- threads
struct SDL_Thread;
typedef int (*SDL_ThreadFunction)(void *data);
// Starts fn(data) on a new thread; none when it cannot be created.
SDL_Thread *SDL_CreateThread(SDL_ThreadFunction fn, const char *name, void *data);
// Waits for the thread to end, stores what fn returned (when status is given) and frees it.
void SDL_WaitThread(SDL_Thread *thread, int *status);

// ---- file streams
struct SDL_IOStream;
enum SDL_IOWhence { SDL_IO_SEEK_SET, SDL_IO_SEEK_CUR, SDL_IO_SEEK_END };
// Modes as fopen's ("rb", "wb", "ab", "r+b", ...).
SDL_IOStream *SDL_IOFromFile(const char *file, const char *mode);
size_t SDL_ReadIO(SDL_IOStream *context, void *ptr, size_t size);
size_t SDL_WriteIO(SDL_IOStream *context, const void *ptr, size_t size);
Sint64 SDL_SeekIO(SDL_IOStream *context, Sint64 offset, SDL_IOWhence whence);
Sint64 SDL_TellIO(SDL_IOStream *context);
Sint64 SDL_GetIOSize(SDL_IOStream *context);
bool SDL_FlushIO(SDL_IOStream *context);
// Closes and frees the stream; false when buffered data could not be written.
bool SDL_CloseIO(SDL_IOStream *context);
// The whole file, with one NUL byte after it (not counted); free with SDL_free.
void *SDL_LoadFile(const char *file, size_t *datasize);

// ---- paths and folders
enum SDL_PathType { SDL_PATHTYPE_NONE, SDL_PATHTYPE_FILE, SDL_PATHTYPE_DIRECTORY, SDL_PATHTYPE_OTHER };
struct SDL_PathInfo {
    SDL_PathType type;
    Uint64 size;
    SDL_Time create_time;
    SDL_Time modify_time;
    SDL_Time access_time;
};
// Follows symbolic links, as SDL3 does.
bool SDL_GetPathInfo(const char *path, SDL_PathInfo *info);
// Creates the folder and its missing parents; true when it exists as a folder afterwards.
bool SDL_CreateDirectory(const char *path);
// Removes a file, a link or an empty folder.
bool SDL_RemovePath(const char *path);
bool SDL_RenamePath(const char *oldpath, const char *newpath);
bool SDL_CopyFile(const char *oldpath, const char *newpath);

enum SDL_EnumerationResult { SDL_ENUM_CONTINUE, SDL_ENUM_SUCCESS, SDL_ENUM_FAILURE };
typedef SDL_EnumerationResult (*SDL_EnumerateDirectoryCallback)(void *userdata, const char *dirname,
                                                                const char *fname);
// Calls back once per entry ("." and ".." left out) with dirname ending in "/". False when the
// folder cannot be read or a callback answered SDL_ENUM_FAILURE.
bool SDL_EnumerateDirectory(const char *path, SDL_EnumerateDirectoryCallback callback, void *userdata);

typedef Uint32 SDL_GlobFlags;
#define SDL_GLOB_CASEINSENSITIVE (1u << 0)
// Every path below the folder (relative, "/"-separated) that matches the pattern ("*" and "?"
// stop at "/"; a null pattern matches all). Only folders that can hold a match are listed. One
// allocation, freed with SDL_free.
char **SDL_GlobDirectory(const char *path, const char *pattern, SDL_GlobFlags flags, int *count);

// ---- video: start-up, windows and renderers
//
// Here the renderer draws through SDL2's; the layer adds what SDL2 lacks or shapes otherwise:
// logical presentation, float colours, the 8x8 debug text, PNG loading, BMP saving, message boxes
// with the desktop's dialog program, and the open-file dialog.
typedef Uint32 SDL_InitFlags;
#define SDL_INIT_VIDEO 0x00000020u
// Starts the video part. A display must be there: a fallback without one (SDL2's offscreen or
// dummy driver) is refused unless SDL_VIDEODRIVER asks for it.
bool SDL_Init(SDL_InitFlags flags);
void SDL_Quit(void);

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

typedef Uint64 SDL_WindowFlags;
#define SDL_WINDOW_HIGH_PIXEL_DENSITY 0x0000000000002000ull

bool SDL_CreateWindowAndRenderer(const char *title, int width, int height, SDL_WindowFlags window_flags,
                                 SDL_Window **window, SDL_Renderer **renderer);
void SDL_DestroyRenderer(SDL_Renderer *renderer);
void SDL_DestroyWindow(SDL_Window *window);

enum SDL_RendererLogicalPresentation {
    SDL_LOGICAL_PRESENTATION_DISABLED,
    SDL_LOGICAL_PRESENTATION_LETTERBOX,  // the largest size of the same shape that fits, centred
};
// Drawing coordinates run over w x h on the window, whatever its size in pixels.
bool SDL_SetRenderLogicalPresentation(SDL_Renderer *renderer, int w, int h, SDL_RendererLogicalPresentation mode);
bool SDL_SetRenderVSync(SDL_Renderer *renderer, int vsync);
// Multiplies every coordinate that follows (text included) by the scale.
bool SDL_SetRenderScale(SDL_Renderer *renderer, float scale_x, float scale_y);

struct SDL_Rect {
    int x, y, w, h;
};
struct SDL_FPoint {
    float x, y;
};
struct SDL_FRect {
    float x, y, w, h;
};
// Colour channels from 0 to 1.
struct SDL_FColor {
    float r, g, b, a;
};
struct SDL_Vertex {
    SDL_FPoint position;
    SDL_FColor color;
    SDL_FPoint tex_coord;
};

// ---- surfaces (pixels in memory) and pictures
enum SDL_PixelFormat : Uint32 {
    SDL_PIXELFORMAT_UNKNOWN,
    SDL_PIXELFORMAT_RGB24,   // bytes red, green, blue
    SDL_PIXELFORMAT_RGBA32,  // bytes red, green, blue, alpha
};
struct SDL_Surface {
    SDL_PixelFormat format;
    int w, h;
    int pitch;  // bytes from one row to the next
    void *pixels;
};
SDL_Surface *SDL_CreateSurface(int width, int height, SDL_PixelFormat format);
void SDL_DestroySurface(SDL_Surface *surface);
// A stream over bytes that the caller keeps alive while the stream is open.
SDL_IOStream *SDL_IOFromConstMem(const void *mem, size_t size);
// A PNG picture as an RGBA32 surface.
SDL_Surface *SDL_LoadPNG(const char *file);
SDL_Surface *SDL_LoadPNG_IO(SDL_IOStream *src, bool closeio);
// Writes an uncompressed 24-bit BMP file.
bool SDL_SaveBMP(SDL_Surface *surface, const char *file);

// ---- textures and drawing
enum SDL_TextureAccess { SDL_TEXTUREACCESS_STATIC, SDL_TEXTUREACCESS_STREAMING, SDL_TEXTUREACCESS_TARGET };
enum SDL_ScaleMode { SDL_SCALEMODE_NEAREST, SDL_SCALEMODE_LINEAR };
typedef Uint32 SDL_BlendMode;
#define SDL_BLENDMODE_NONE 0x00000000u
#define SDL_BLENDMODE_BLEND 0x00000001u

SDL_Texture *SDL_CreateTexture(SDL_Renderer *renderer, SDL_PixelFormat format, SDL_TextureAccess access, int w, int h);
SDL_Texture *SDL_CreateTextureFromSurface(SDL_Renderer *renderer, SDL_Surface *surface);
void SDL_DestroyTexture(SDL_Texture *texture);
bool SDL_SetTextureScaleMode(SDL_Texture *texture, SDL_ScaleMode scale_mode);
bool SDL_SetTextureBlendMode(SDL_Texture *texture, SDL_BlendMode blend_mode);
// None draws to the window again.
bool SDL_SetRenderTarget(SDL_Renderer *renderer, SDL_Texture *texture);
bool SDL_SetRenderDrawBlendMode(SDL_Renderer *renderer, SDL_BlendMode blend_mode);
bool SDL_SetRenderDrawColor(SDL_Renderer *renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
bool SDL_SetRenderDrawColorFloat(SDL_Renderer *renderer, float r, float g, float b, float a);
// Fills the whole target, outside the logical area too.
bool SDL_RenderClear(SDL_Renderer *renderer);
// None for srcrect takes the whole texture, none for dstrect the whole target.
bool SDL_RenderTexture(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_FRect *srcrect, const SDL_FRect *dstrect);
bool SDL_RenderFillRect(SDL_Renderer *renderer, const SDL_FRect *rect);
bool SDL_RenderLine(SDL_Renderer *renderer, float x1, float y1, float x2, float y2);
// Triangles: three indices each (or three vertices each without indices).
bool SDL_RenderGeometry(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Vertex *vertices, int num_vertices,
                        const int *indices, int num_indices);
#define SDL_DEBUG_TEXT_FONT_CHARACTER_SIZE 8
// UTF-8 text in the draw colour, one 8 x 8 cell per character; a character outside printable
// ASCII shows as a box.
bool SDL_RenderDebugText(SDL_Renderer *renderer, float x, float y, const char *str);
// The pixels of the logical area (the whole target when none is set) as an RGB24 surface.
SDL_Surface *SDL_RenderReadPixels(SDL_Renderer *renderer, const SDL_Rect *rect);
bool SDL_RenderPresent(SDL_Renderer *renderer);

// ---- events
enum SDL_EventType : Uint32 {
    SDL_EVENT_FIRST = 0,
    SDL_EVENT_QUIT = 0x100,
    SDL_EVENT_MOUSE_MOTION = 0x400,
    SDL_EVENT_MOUSE_BUTTON_DOWN,
    SDL_EVENT_MOUSE_BUTTON_UP,
};
typedef Uint32 SDL_WindowID;
#define SDL_BUTTON_LEFT 1
struct SDL_CommonEvent {
    Uint32 type;
    Uint64 timestamp;
};
struct SDL_QuitEvent {
    Uint32 type;
    Uint64 timestamp;
};
// Coordinates in window points until SDL_ConvertEventToRenderCoordinates.
struct SDL_MouseMotionEvent {
    Uint32 type;
    Uint64 timestamp;
    SDL_WindowID windowID;
    float x, y;
};
struct SDL_MouseButtonEvent {
    Uint32 type;
    Uint64 timestamp;
    SDL_WindowID windowID;
    Uint8 button;
    bool down;
    Uint8 clicks;
    float x, y;
};
union SDL_Event {
    Uint32 type;
    SDL_CommonEvent common;
    SDL_QuitEvent quit;
    SDL_MouseMotionEvent motion;
    SDL_MouseButtonEvent button;
    Uint8 padding[128];
};
// True when an event arrived within the time (in milliseconds).
bool SDL_WaitEventTimeout(SDL_Event *event, Sint32 timeout_ms);
bool SDL_PollEvent(SDL_Event *event);
// Puts an event (quit, mouse motion or button) into the queue; any thread may call it.
bool SDL_PushEvent(SDL_Event *event);
// Mouse positions become coordinates of the renderer's logical area and scale.
bool SDL_ConvertEventToRenderCoordinates(SDL_Renderer *renderer, SDL_Event *event);

// ---- message boxes
//
// Shown by the desktop's dialog program (zenity) when there is one, else by SDL2 itself.
typedef Uint32 SDL_MessageBoxFlags;
#define SDL_MESSAGEBOX_ERROR 0x00000010u
#define SDL_MESSAGEBOX_WARNING 0x00000020u
#define SDL_MESSAGEBOX_INFORMATION 0x00000040u
typedef Uint32 SDL_MessageBoxButtonFlags;
#define SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT 0x00000001u
#define SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT 0x00000002u
struct SDL_MessageBoxButtonData {
    SDL_MessageBoxButtonFlags flags;
    int buttonID;
    const char *text;
};
struct SDL_MessageBoxData {
    SDL_MessageBoxFlags flags;
    SDL_Window *window;
    const char *title;
    const char *message;
    int numbuttons;
    const SDL_MessageBoxButtonData *buttons;
    const void *colorScheme;  // not used
};
// Blocks until the user answers; buttonid gets the chosen button's id.
bool SDL_ShowMessageBox(const SDL_MessageBoxData *messageboxdata, int *buttonid);
bool SDL_ShowSimpleMessageBox(SDL_MessageBoxFlags flags, const char *title, const char *message, SDL_Window *window);

// ---- the open-file dialog
struct SDL_DialogFileFilter {
    const char *name;
    const char *pattern;  // extensions separated by ";", or "*"
};
// filelist: the chosen paths ended by none; an empty list when the user cancelled; none when the
// dialog failed (SDL_GetError on the calling thread says why). filter: the chosen filter's index,
// or -1 when that is not known.
typedef void (*SDL_DialogFileCallback)(void *userdata, const char *const *filelist, int filter);
// Returns at once; the callback runs later, on a thread of the layer.
void SDL_ShowOpenFileDialog(SDL_DialogFileCallback callback, void *userdata, SDL_Window *window,
                            const SDL_DialogFileFilter *filters, int nfilters, const char *default_location,
                            bool allow_many);

#endif
