// Buffers, bounded strings and paths, version comparison, file and folder services, and the
// folder mirror that keeps work/src equal to a version folder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/printf_format.h"
#include "platform/sdl_layer.h"

// A growable byte buffer; zero-filled it is empty and valid. data is NUL-terminated once
// anything was added.
struct ByteBuf {
    char *data;
    uint64_t len;
    uint64_t cap;
};

// The entry names of one folder (see collect).
struct NameList {
    char (*data)[1024];
    int count;
    int capacity;
};

void buf_add(ByteBuf *b, const void *bytes, uint64_t length);
void buf_printf(ByteBuf *b, const char *fmt, ...) LAUNCHER_PRINTF(2, 3);
void buf_free(ByteBuf *b);
void names_free(NameList *l);
// Directory-enumeration callback: appends fname to the NameList in userdata and goes on.
SDL_EnumerationResult collect(void *userdata, const char *dirname, const char *fname);

size_t str_copy(char *dst, size_t size, const char *src);
// a, "/" unless a ends in "/" or "\\", and b. 0, or -1 when that does not fit into size bytes:
// then dst is left empty, because a cut path names another file.
int path_join(char *dst, size_t size, const char *a, const char *b);
size_t utf16_len(const char *s);
// Copies len bytes of text into dst (cut to size - 1 bytes, never inside an escape), with every
// character that could end a line or steer a terminal written as an escape: line feed and
// carriage return as \n and \r, the other control characters (C0 but the tab, DEL, C1) and the
// Unicode line and paragraph separators as \xNN per byte. Texts from the network or from files
// pass through it before they are logged or shown, so that none can forge a line of its own.
// Returns the bytes written.
size_t esc_bytes(char *dst, size_t size, const char *text, size_t len);
// esc_bytes of a whole NUL-terminated text.
size_t esc_text(char *dst, size_t size, const char *text);
// A size for a message: GB (2^30 bytes) from 1 GB on, MB (2^20 bytes) below, one decimal, rounded
// up or down. A need rounded up beside a supply rounded down never reads the same when the supply
// falls short.
void size_text(char *dst, size_t size, uint64_t bytes, bool round_up);
int version_cmp(const char *a, const char *b);

// The reason in the error text (SDL_GetError) of a failed operation on path, for a message that
// names the path itself: the layer's texts name the path they failed on ("cannot open <path>:
// <reason>"), which such a message would say twice. A text that names another path (a parent
// folder, a temporary) or none comes whole. It lives in the error text: use it at once.
const char *error_reason(const char *path);

int file_exists(const char *path);
int dir_exists(const char *path);
// mkdirs, write_file and write_file_atomic leave the reason of a failure in the error text.
int mkdirs(const char *path);
int remove_tree(const char *path);
int copy_file(const char *src, const char *dst);
bool copy_retry(const char *src, const char *dst);
int write_file(const char *path, const void *bytes, uint64_t length);
int write_file_atomic(const char *path, const void *bytes, uint64_t length);
// An owned, NUL-terminated copy of the whole file (free with SDL_free), or none.
char *read_file(const char *path, uint64_t *size);
// The same for at most the last `max` bytes of the file, for files that may grow without bound.
char *read_file_tail(const char *path, uint64_t max, uint64_t *size);

int sync_tree(const char *src, const char *dst, int *counter);
int copy_tree(const char *src, const char *dst);
int sync_dir(const char *src, const char *dst, int *counter);
