// The fallback background (pattern.cpp).
#pragma once

#include "platform/sdl_layer.h"

// Draws the pattern into a new 1100 x 680 texture with the renderer, from the generator's seed;
// none when the texture cannot be made. Leaves the window as the render target.
SDL_Texture *draw_pattern(SDL_Renderer *ren);
// A filled circle of 40 rim points in the colour.
void disc(SDL_Renderer *ren, float x, float y, float r, SDL_FColor colour);
// The generator: the next fraction (0 <= u < 1), and a return to the seed.
float pattern_u(void);
void pattern_reseed(void);
float pattern_sin(float x);
float pattern_cos(float x);
