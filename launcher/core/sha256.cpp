/*
 * Computes SHA-256 digests from data fed in pieces or from a whole file. Starting a context loads
 * the initial state; updates gather bytes into a 64-byte block and compress each one that fills;
 * finishing pads the remainder, compresses the last one or two blocks and prints the state as hex.
 * All progress lives in the caller's context, so it must be initialised before the first update
 * and again before reuse after finishing.
 */
#include "core/sha256.h"

#include <stdio.h>
#include <string.h>

#include "platform/sdl_layer.h"

static const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31: a shift by 32 bits is undefined for a 32-bit value.
static inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void compress(uint32_t state[8], const uint8_t block[64])
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++) {
        // Words are read big-endian whatever the host's byte order: bytes 61 62 63 80 give
        // 0x61626380.
        w[i] = static_cast<uint32_t>(block[i * 4]) << 24 | static_cast<uint32_t>(block[i * 4 + 1]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 8 | static_cast<uint32_t>(block[i * 4 + 3]);
    }
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + S1 + ch + K[i] + w[i];
        uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains this block to those before it; sums wrap
    // modulo 2^32.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void sha256_init(Sha256Context *c)
{
    static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(c->state, iv, sizeof iv);
    c->total = 0;
    c->count = 0;
}

void sha256_update(Sha256Context *c, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    c->total += len;
    while (len > 0) {
        size_t take = 64 - c->count;
        if (take > len)
            take = len;
        memcpy(c->block + c->count, p, take);
        c->count += take;
        p += take;
        len -= take;
        // A full block is compressed at once, so count is 0 to 63 between calls and sha256_hex has
        // room for its 0x80 byte.
        if (c->count == 64) {
            compress(c->state, c->block);
            c->count = 0;
        }
    }
}

void sha256_hex(Sha256Context *c, char out[65])
{
    uint64_t bits = c->total * 8;
    c->block[c->count++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte message leaves count at 56 and fits; a 56-byte
    // one leaves 57 and takes a second block.
    if (c->count > 56) {
        memset(c->block + c->count, 0, 64 - c->count);
        compress(c->state, c->block);
        c->count = 0;
    }
    memset(c->block + c->count, 0, 56 - c->count);
    for (int i = 0; i < 8; i++)
        c->block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    compress(c->state, c->block);
    c->count = 0;
    // Each call writes 8 digits and a NUL that the next overwrites; the last NUL lands in out[64].
    for (int i = 0; i < 8; i++)
        snprintf(out + i * 8, 9, "%08x", static_cast<unsigned>(c->state[i]));
}

int sha256_file(const char *path, char out[65])
{
    // One static buffer serves every call, so calls must not overlap.
    static uint8_t chunk[1048576];
    SDL_IOStream *io = SDL_IOFromFile(path, "rb");
    if (!io)
        return -1;
    Sha256Context c;
    sha256_init(&c);
    for (;;) {
        size_t n = SDL_ReadIO(io, chunk, sizeof chunk);
        if (n == 0)
            break;
        sha256_update(&c, chunk, n);
    }
    SDL_CloseIO(io);
    sha256_hex(&c, out);
    return 0;
}
