// SHA-256 (FIPS 180-4), fed as data arrives or over a whole file.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Sha256Context {
    uint32_t state[8];
    uint64_t total;
    uint8_t block[64];
    uint64_t count;
};

void sha256_init(Sha256Context *c);
void sha256_update(Sha256Context *c, const void *data, size_t len);
// Finishes the hash (the context is used up) and writes 64 lower-case hex digits and a NUL.
void sha256_hex(Sha256Context *c, char out[65]);
int sha256_file(const char *path, char out[65]);
