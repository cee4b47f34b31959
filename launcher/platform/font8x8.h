// The 8 x 8 bitmap font of the debug text (font8x8.cpp).
#pragma once

enum { FONT8X8_GLYPHS = 96 };

// The eight rows of a character's glyph, top first; bit 0x80 is the leftmost column. A code point
// outside printable ASCII gets the box glyph.
const unsigned char (&font8x8_glyph(unsigned code_point))[8];
