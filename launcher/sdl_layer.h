// The launcher's view of its windowing library: the file, path, directory, glob, copy,
// environment, time, lock and error-text services, with the names and shapes of SDL3.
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

#include "printf_format.h"

typedef uint8_t Uint8;
typedef uint16_t Uint16;
typedef uint32_t Uint32;
typedef uint64_t Uint64;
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

#endif
