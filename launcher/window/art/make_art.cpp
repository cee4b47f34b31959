// Draws the launcher's built-in background, a dusk over rolling hills, and writes it as PNG bytes
// in a C++ source file (art_background_png, art_background_png_size) that the program links.
// Run at build time: the picture lives in this code, not in the repository.
//
// Only plain arithmetic and our own sine: the C library's may differ in the last bit between
// processors, and the picture must be the same on every machine that builds it.
//
// make_art <out.cpp> [<out.png>]
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

const int W = 1100, H = 680;

double sine(double x)
{
    const double two_pi = 6.283185307179586;
    double k = x / two_pi;
    x -= two_pi * static_cast<double>(static_cast<long>(k >= 0 ? k + 0.5 : k - 0.5));  // now |x| <= pi
    double x2 = x * x, term = x, sum = x;
    for (int n = 1; n < 12; n++) {
        term *= -x2 / ((2.0 * n) * (2.0 * n + 1));
        sum += term;
    }
    return sum;
}

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

uint32_t g_seed = 20240611u;
double rnd()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return static_cast<double>(g_seed >> 8) / 16777216.0;
}

// The top of a hill layer at column x.
double ridge(double x, double base, double a1, double f1, double p1, double a2, double f2, double p2)
{
    return base + a1 * sine(x * f1 + p1) + a2 * sine(x * f2 + p2);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: make_art <out.cpp> [<out.png>]\n");
        return 2;
    }
    std::vector<Rgb> px(static_cast<size_t>(W) * H);
    const Rgb top = {14, 28, 52}, mid = {58, 62, 100}, low = {222, 142, 96};
    const double sun_x = 760, sun_y = 372, sun_r = 46;
    for (int y = 0; y < H; y++) {
        double t = static_cast<double>(y) / 430.0;
        Rgb sky = t < 0.55 ? mix(top, mid, t / 0.55) : mix(mid, low, clamp01((t - 0.55) / 0.45));
        for (int x = 0; x < W; x++) {
            double dx = x - sun_x, dy = y - sun_y;
            double d2 = dx * dx + dy * dy;
            double glow = 0.55 / (1.0 + d2 / (150.0 * 150.0));
            Rgb c = mix(sky, {255, 196, 128}, glow);
            // The sun's disc with a soft rim.
            double rim = clamp01(sun_r + 0.5 - __builtin_sqrt(d2));
            c = mix(c, {255, 226, 160}, rim);
            px[static_cast<size_t>(y) * W + x] = c;
        }
    }
    // Stars in the upper sky, fading towards the horizon.
    for (int i = 0; i < 140; i++) {
        int x = static_cast<int>(rnd() * W);
        int y = static_cast<int>(rnd() * 260);
        double b = (0.35 + 0.65 * rnd()) * (1.0 - y / 300.0);
        Rgb &p = px[static_cast<size_t>(y) * W + x];
        p = mix(p, {255, 250, 230}, b);
    }
    struct Layer {
        double base, a1, f1, p1, a2, f2, p2;
        Rgb colour;
    };
    const Layer layers[] = {
        {430, 26, 0.0061, 0.4, 12, 0.017, 1.9, {92, 88, 118}},
        {488, 34, 0.0047, 2.2, 14, 0.013, 0.3, {46, 74, 70}},
        {566, 40, 0.0036, 4.1, 16, 0.011, 2.7, {22, 46, 34}},
        {640, 22, 0.0072, 1.1, 9, 0.023, 5.0, {12, 28, 20}},
    };
    for (const Layer &l : layers) {
        for (int x = 0; x < W; x++) {
            double top_y = ridge(x, l.base, l.a1, l.f1, l.p1, l.a2, l.f2, l.p2);
            for (int y = 0; y < H; y++) {
                double cover = clamp01(y + 0.5 - top_y);
                if (cover <= 0)
                    continue;
                // A little lighter at the ridge, as if the low sun caught it.
                double lit = clamp01(1.0 - (y - top_y) / 40.0) * 0.18;
                Rgb c = mix(l.colour, {255, 190, 120}, lit);
                Rgb &p = px[static_cast<size_t>(y) * W + x];
                p = mix(p, c, cover);
            }
        }
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(W) * H * 3);
    for (size_t i = 0; i < px.size(); i++) {
        rgb[3 * i] = static_cast<unsigned char>(px[i].r + 0.5);
        rgb[3 * i + 1] = static_cast<unsigned char>(px[i].g + 0.5);
        rgb[3 * i + 2] = static_cast<unsigned char>(px[i].b + 0.5);
    }

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        fprintf(stderr, "make_art: %s\n", image.message);
        return 1;
    }
    std::vector<unsigned char> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) {
        fprintf(stderr, "make_art: %s\n", image.message);
        return 1;
    }
    png.resize(size);

    FILE *out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out, "// Written by make_art: the launcher's built-in background, a PNG picture.\n"
                 "#include <stddef.h>\n\nextern const unsigned char art_background_png[] = {");
    for (size_t i = 0; i < png.size(); i++)
        fprintf(out, "%s0x%02x,", i % 16 == 0 ? "\n    " : " ", png[i]);
    fprintf(out, "\n};\nextern const size_t art_background_png_size = %zu;\n", png.size());
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (argc > 2) {
        FILE *f = fopen(argv[2], "wb");
        if (!f || fwrite(png.data(), 1, png.size(), f) != png.size() || fclose(f) != 0) {
            perror(argv[2]);
            return 1;
        }
    }
    return 0;
}
