// The background that the launcher draws itself when no picture loads: a dusk gradient, glowing
// motes, leaf blades and blossoms, the same at every start because its random numbers come from
// a fixed seed.
#include "window/pattern.h"

#include <stdint.h>

// Paints the fallback background into a texture, back to front: sky, motes, blades, blossoms.
// draw_pattern resets the generator, then each shape takes its place, size and tint from
// pattern_u, so the picture depends on the exact order and number of those calls: one more call
// early on shifts everything drawn after it. The shapes are triangle fans whose outlines come from
// pattern_sin and pattern_cos.
static uint32_t rng_state = 0x9E3779B9u;

static uint32_t next(void)
{
    // A xorshift step: the state must not be zero, since zero would only yield zero again. The
    // seed is not, and these shifts never turn a nonzero state into zero.
    uint32_t x = rng_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rng_state = x;
    return x;
}

// Keeps 24 bits because a float holds that many exactly. The largest result is 16777215 /
// 16777216, so it never rounds up to 1.
float pattern_u(void) { return static_cast<float>(next() & 0xFFFFFFu) / 16777216.0f; }

void pattern_reseed(void) { rng_state = 0x9E3779B9u; }

// Sine and cosine of our own: the C library picks among versions by processor (with fused
// multiply-add or without), and their last bits may differ, which would move a pixel here and
// there between machines. These use plain double arithmetic, the same everywhere.
static double sin_reduced(double x)  // |x| <= pi / 4
{
    // The Taylor series in nested form: each divisor is the next pair of factorial factors, 6 = 2
    // * 3, 20 = 4 * 5, up to 156 = 12 * 13.
    double x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110 * (1 - x2 / 156))))));
}

static double cos_reduced(double x)  // |x| <= pi / 4
{
    double x2 = x * x;
    return 1 - x2 / 2 * (1 - x2 / 12 * (1 - x2 / 30 * (1 - x2 / 56 * (1 - x2 / 90 * (1 - x2 / 132 * (1 - x2 / 182))))));
}

// Takes off the nearest multiple q of pi / 2 and picks the series and sign by quadrant. For the
// sine of 3.0, k is 1.91, q is 2 and r is -0.1416, so quadrant 2 gives -sin(r) = 0.141. The cosine
// is the sine one quadrant on. Adding 4 before the second remainder keeps a negative q in 0 to 3:
// -1 becomes 3.
static double sin_cos(double x, bool want_cos)
{
    const double half_pi = 1.5707963267948966;
    double k = x / half_pi;
    long q = static_cast<long>(k >= 0 ? k + 0.5 : k - 0.5);
    double r = x - static_cast<double>(q) * half_pi;
    int quadrant = static_cast<int>(((q % 4) + 4) % 4);
    if (want_cos)
        quadrant = (quadrant + 1) % 4;
    switch (quadrant) {
    case 0: return sin_reduced(r);
    case 1: return cos_reduced(r);
    case 2: return -sin_reduced(r);
    default: return -cos_reduced(r);
    }
}

float pattern_sin(float x) { return static_cast<float>(sin_cos(x, false)); }

float pattern_cos(float x) { return static_cast<float>(sin_cos(x, true)); }

void disc(SDL_Renderer *ren, float x, float y, float r, SDL_FColor colour)
{
    SDL_Vertex v[41];
    int idx[120];
    float sx = 0, sy = 0;
    for (int i = 0; i < 40; i++) {
        float a = static_cast<float>(i) * 6.2832f / 40.0f;
        v[i + 1] = {{x + r * pattern_cos(a), y + r * pattern_sin(a)}, colour, {0, 0}};
        sx += v[i + 1].position.x;
        sy += v[i + 1].position.y;
    }
    // The hub of the fan is the mean of the rim points; the last triangle goes back to point 1 to
    // close the circle.
    v[0] = {{sx / 40.0f, sy / 40.0f}, colour, {0, 0}};
    for (int i = 1; i <= 40; i++) {
        idx[3 * (i - 1)] = 0;
        idx[3 * (i - 1) + 1] = i;
        idx[3 * (i - 1) + 2] = i == 40 ? 1 : i + 1;
    }
    SDL_RenderGeometry(ren, nullptr, v, 41, idx, 120);
}

static void line(SDL_Renderer *ren, float x1, float y1, float x2, float y2, SDL_FColor c)
{
    SDL_SetRenderDrawColorFloat(ren, c.r, c.g, c.b, c.a);
    SDL_RenderLine(ren, x1, y1, x2, y2);
}

static void blade(SDL_Renderer *ren)
{
    const float pi = 3.1415927f;
    // d, from 0.25 to 1.1, acts as nearness: a larger d puts the blade lower and makes it taller,
    // greener and more opaque.
    float d = pattern_u() * 0.85f + 0.25f;
    float y = d * 680.0f;
    float h = 30.0f + d * (20.0f + 120.0f * pattern_u());
    float c1 = pattern_u();
    float c2 = pattern_u();
    float c3 = pattern_u();
    float x = pattern_u() * 1100.0f;
    float w = pattern_u() * 0.12f + 0.18f;
    float width = h * w;
    float angle = pattern_u() * 0.9f - 1.9f;
    if (pattern_u() >= 0.5f)
        angle += 0.6f;
    float c = pattern_cos(angle), s = pattern_sin(angle);

    SDL_FColor colour = {0.15f + 0.35f * d * c2, 0.35f + 0.45f * c1, 0.10f + 0.12f * c3, 0.18f + 0.45f * d};
    SDL_Vertex v[65];
    int idx[64 * 3];
    float sx = 0, sy = 0;
    for (int k = 0; k < 64; k++) {
        // Points 0 to 31 run from base to tip on one side, 32 to 63 back on the other. The sine
        // brings the width to zero at both ends, and the 0.35 taper narrows the tip half.
        float f = k < 32 ? static_cast<float>(k) / 31.0f : 1.0f - static_cast<float>(k - 32) / 31.0f;
        float side = k < 32 ? width : -width;
        float along = (f - 0.5f) * h;
        float across = (1.0f - 0.35f * f) * pattern_sin(pi * f) * side;
        v[k + 1] = {{x + along * c - across * s, y + along * s + across * c}, colour, {0, 0}};
        sx += v[k + 1].position.x;
        sy += v[k + 1].position.y;
    }
    v[0] = {{sx / 64.0f, sy / 64.0f}, colour, {0, 0}};
    for (int i = 1; i <= 64; i++) {
        idx[3 * (i - 1)] = 0;
        idx[3 * (i - 1) + 1] = i;
        idx[3 * (i - 1) + 2] = i == 64 ? 1 : i + 1;
    }
    SDL_RenderGeometry(ren, nullptr, v, 65, idx, 64 * 3);
    line(ren, x - 0.5f * h * c, y - 0.5f * h * s, x + 0.45f * h * c, y + 0.45f * h * s,
         {colour.r * 0.7f, colour.g * 0.8f, colour.b * 0.7f, colour.a * 1.2f});
}

SDL_Texture *draw_pattern(SDL_Renderer *ren)
{
    SDL_Texture *t = SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 1100, 680);
    if (!t)
        return nullptr;
    pattern_reseed();
    SDL_SetRenderTarget(ren, t);
    SDL_SetRenderDrawBlendMode(ren, SDL_BLENDMODE_BLEND);

    const SDL_FColor corner[4] = {{0.05f, 0.16f, 0.20f, 1}, {0.08f, 0.20f, 0.28f, 1}, {0.10f, 0.26f, 0.12f, 1}, {0.07f, 0.22f, 0.10f, 1}};
    const SDL_Vertex sky[4] = {{{0, 0}, corner[0], {0, 0}}, {{1100, 0}, corner[1], {0, 0}},
                               {{1100, 680}, corner[2], {0, 0}}, {{0, 680}, corner[3], {0, 0}}};
    const int sky_idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(ren, nullptr, sky, 4, sky_idx, 6);

    for (int i = 0; i < 70; i++) {
        float x = pattern_u() * 1100.0f;
        float y = pattern_u() * 680.0f * 0.7f;
        float r = pattern_u() * 2.5f + 1.0f;
        float a = pattern_u() * 0.15f + 0.10f;
        disc(ren, x, y, r, {1.0f, 0.95f, 0.7f, a});
    }
    for (int i = 0; i < 150; i++)
        blade(ren);
    const SDL_FColor palette[3] = {{0.92f, 0.30f, 0.25f, 0.75f}, {0.98f, 0.82f, 0.25f, 0.75f}, {0.35f, 0.55f, 0.95f, 0.75f}};
    for (int k = 0; k < 26; k++) {
        float bx = pattern_u() * 1100.0f;
        float by = (0.55f + 0.45f * pattern_u()) * 680.0f;
        float r = 4.0f + 6.0f * pattern_u();
        float ex = bx + 3.0f - 6.0f * pattern_u();
        float ey = by + 20.0f + 30.0f * pattern_u();
        // The stem goes first so that the blossom covers its upper end.
        line(ren, bx, by, ex, ey, {0.25f, 0.45f, 0.18f, 0.7f});
        disc(ren, bx, by, r, palette[k % 3]);
        disc(ren, bx - 0.3f * r, by - 0.3f * r, 0.35f * r, {1, 1, 1, 0.35f});
    }
    SDL_SetRenderTarget(ren, nullptr);
    return t;
}
