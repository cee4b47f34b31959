// Bridge from the SDL3-shaped layer to SDL2 (see sdl2_glue.cpp).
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
