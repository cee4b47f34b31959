// The few services that the SDL3-shaped layer takes from SDL2. This file alone includes SDL2's
// header, because SDL2 declares some of the layer's names with other shapes (SDL_GetTicks returns
// 32 bits there, SDL_GetBasePath hands over its string).
#include <SDL2/SDL.h>

#include "sdl2_glue.h"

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
    static const Uint64 start = SDL_GetPerformanceCounter();
    return glue_ms_from_counter(SDL_GetPerformanceCounter() - start, SDL_GetPerformanceFrequency());
}

void glue_delay(unsigned ms) { SDL_Delay(ms); }

const char *glue_getenv(const char *name) { return SDL_getenv(name); }

char *glue_base_path(void) { return SDL_GetBasePath(); }

void glue_free(void *p) { SDL_free(p); }

void *glue_create_mutex(void) { return SDL_CreateMutex(); }

void glue_lock(void *m) { SDL_LockMutex(static_cast<SDL_mutex *>(m)); }

void glue_unlock(void *m) { SDL_UnlockMutex(static_cast<SDL_mutex *>(m)); }

void glue_destroy_mutex(void *m) { SDL_DestroyMutex(static_cast<SDL_mutex *>(m)); }

void *glue_create_thread(int (*fn)(void *), const char *name, void *data) { return SDL_CreateThread(fn, name, data); }

void glue_wait_thread(void *thread, int *status) { SDL_WaitThread(static_cast<SDL_Thread *>(thread), status); }
