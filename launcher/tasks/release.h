// The release API (GitHub releases) and verified downloads.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "core/files.h"
#include "core/json.h"
#include "core/sha256.h"

// The receiver of one HTTP body: in memory (body) or into a file (out).
struct SinkState {
    ByteBuf body;
    SDL_IOStream *out;
    Sha256Context sha;
    uint64_t total;
    bool write_failed;
    // The most bytes the body may have (0: any number); a body that would pass it is stopped
    // before the bytes that pass it are kept, and too_long is set.
    uint64_t limit;
    bool too_long;
    // What the system said when the write failed.
    char write_error[256];
};

// The most an API answer or release.json may have. A release document takes about a kilobyte per
// asset (GitHub allows 1000) and its notes at most 125000 characters: ours are a few kilobytes,
// the largest possible about 1.5 MB. 4 MiB refuses no real release and keeps a hostile answer
// from filling the memory.
enum : uint64_t { JSON_ANSWER_LIMIT = 4u << 20 };

// The API URL of a request path ("releases/latest", "releases/tags/v1.0").
void api_url(char *out, size_t size, const char *path);
// Asks for the latest release; 0 with its version and the document (the caller frees it).
int check_latest(char version[64], JsonItem **doc);
JsonItem *get_json(const char *url);
// 0 when dest holds the file whose SHA-256 (and size, when not 0) match.
int download(const char *url, const char *dest, const char *sha256, uint64_t size);
int sink(void *state, const void *data, size_t len, uint64_t content_length);
void zip_progress(uint64_t done, uint64_t total);
// True when the file exists and its SHA-256 (and size, when not 0) match.
bool file_matches(const char *path, const char *sha256, uint64_t size);
