#include "core/files.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/str_printf.h"
#include "platform/plat.h"

void buf_add(ByteBuf *b, const void *bytes, uint64_t length)
{
    if (b->len + length + 1 > b->cap) {
        uint64_t cap = b->cap ? b->cap : 256;
        while (cap < b->len + length + 1)
            cap *= 2;
        b->data = static_cast<char *>(realloc(b->data, cap));
        if (!b->data)
            abort();  // the launcher cannot go on without memory
        b->cap = cap;
    }
    if (length)
        memcpy(b->data + b->len, bytes, length);
    b->len += length;
    b->data[b->len] = 0;
}

void buf_printf(ByteBuf *b, const char *fmt, ...)
{
    char area[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(area, sizeof area, fmt, ap);
    va_end(ap);
    if (n <= 0)
        return;
    buf_add(b, area, n < static_cast<int>(sizeof area) ? static_cast<uint64_t>(n) : sizeof area - 1);
}

void buf_free(ByteBuf *b)
{
    free(b->data);
    memset(b, 0, sizeof *b);
}

void names_free(NameList *l)
{
    free(l->data);
    memset(l, 0, sizeof *l);
}

SDL_EnumerationResult collect(void *userdata, const char *, const char *fname)
{
    NameList *l = static_cast<NameList *>(userdata);
    // A cut name would name another entry: stop the listing instead.
    if (strlen(fname) >= sizeof l->data[0])
        return SDL_ENUM_FAILURE;
    if (l->count == l->capacity) {
        int cap = l->capacity ? l->capacity * 2 : 64;
        l->data = static_cast<char(*)[1024]>(realloc(l->data, static_cast<size_t>(cap) * 1024));
        if (!l->data)
            abort();
        l->capacity = cap;
    }
    str_copy(l->data[l->count++], 1024, fname);
    return SDL_ENUM_CONTINUE;
}

size_t str_copy(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return 0;
    size_t n = src ? strlen(src) : 0;
    if (n > size - 1)
        n = size - 1;
    if (n)
        memmove(dst, src, n);
    dst[n] = 0;
    return n;
}

int path_join(char *dst, size_t size, const char *a, const char *b)
{
    size_t alen = strlen(a);
    const char *sep = alen > 0 && (a[alen - 1] == '/' || a[alen - 1] == '\\') ? "" : "/";
    int n = snprintf(dst, size, "%s%s%s", a, sep, b);
    if (n >= 0 && static_cast<size_t>(n) < size)
        return 0;
    // A cut path names another file (or the folder itself): leave nothing that could be used.
    if (size)
        dst[0] = 0;
    return -1;
}

size_t utf16_len(const char *s)
{
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        if (*p >= 0xF0)
            n += 2;
        else if (*p < 0x80 || *p > 0xBF)
            n += 1;
    }
    return n;
}

size_t esc_bytes(char *dst, size_t size, const char *text, size_t len)
{
    if (size == 0)
        return 0;
    static const char hex[] = "0123456789abcdef";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t out = 0;
    for (size_t i = 0; i < len;) {
        unsigned char c = p[i];
        // A whole character's bytes: C1 controls are U+0080 to U+009F (C2 80 to C2 9F), the line
        // and paragraph separators U+2028 and U+2029 (E2 80 A8, E2 80 A9).
        size_t n = 0;
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            n = 1;
        else if (c == 0xC2 && i + 1 < len && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F)
            n = 2;
        else if (c == 0xE2 && i + 2 < len && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9))
            n = 3;
        char esc[12];
        size_t elen = 0;
        if (n == 0) {
            esc[elen++] = static_cast<char>(c);
            n = 1;
        } else if (c == '\n' || c == '\r') {
            esc[elen++] = '\\';
            esc[elen++] = c == '\n' ? 'n' : 'r';
        } else {
            for (size_t k = 0; k < n; k++) {
                esc[elen++] = '\\';
                esc[elen++] = 'x';
                esc[elen++] = hex[p[i + k] >> 4];
                esc[elen++] = hex[p[i + k] & 15];
            }
        }
        if (out + elen > size - 1)
            break;
        memcpy(dst + out, esc, elen);
        out += elen;
        i += n;
    }
    dst[out] = 0;
    return out;
}

size_t esc_text(char *dst, size_t size, const char *text)
{
    return esc_bytes(dst, size, text ? text : "", text ? strlen(text) : 0);
}

void size_text(char *dst, size_t size, uint64_t bytes, bool round_up)
{
    const bool gb = bytes >= (uint64_t{1} << 30);
    const uint64_t unit = gb ? uint64_t{1} << 30 : uint64_t{1} << 20;
    // Tenths of the unit, counted in integers: a double printed with "%.1f" rounds 19.96 up to
    // 20.0, beside a need of 20.
    uint64_t rest = (bytes % unit) * 10;
    uint64_t tenths = bytes / unit * 10 + rest / unit;
    if (round_up && rest % unit)
        tenths++;
    snprintf(dst, size, "%llu.%u %s", static_cast<unsigned long long>(tenths / 10), static_cast<unsigned>(tenths % 10),
             gb ? "GB" : "MB");
}

static uint64_t read_number(const char **s)
{
    uint64_t v = 0;
    while (**s >= '0' && **s <= '9') {
        uint64_t d = static_cast<uint64_t>(**s - '0');
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
        (*s)++;
    }
    return v;
}

int version_cmp(const char *a, const char *b)
{
    if (*a == 'v')
        a++;
    if (*b == 'v')
        b++;
    while (*a || *b) {
        uint64_t na = read_number(&a);
        uint64_t nb = read_number(&b);
        if (na != nb)
            return na < nb ? -1 : 1;
        if (*a == '.')
            a++;
        if (*b == '.')
            b++;
        bool a_odd = *a && !(*a >= '0' && *a <= '9');
        bool b_odd = *b && !(*b >= '0' && *b <= '9');
        if (a_odd || b_odd)
            return strcmp(a, b);
    }
    return 0;
}

const char *error_reason(const char *path)
{
    const char *text = SDL_GetError();
    size_t n = path ? strlen(path) : 0;
    for (const char *at = n ? strstr(text, path) : nullptr; at; at = strstr(at + 1, path)) {
        if ((at == text || at[-1] == ' ') && at[n] == ':' && at[n + 1] == ' ')
            return at + n + 2;
    }
    return text;
}

static SDL_PathType path_type(const char *path)
{
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(path, &info))
        return SDL_PATHTYPE_NONE;
    return info.type;
}

int file_exists(const char *path) { return path_type(path) == SDL_PATHTYPE_FILE ? 1 : 0; }

int dir_exists(const char *path) { return path_type(path) == SDL_PATHTYPE_DIRECTORY ? 1 : 0; }

int mkdirs(const char *path)
{
    if (dir_exists(path))
        return 0;
    return SDL_CreateDirectory(path) ? 0 : -1;
}

int remove_tree(const char *path)
{
    // A link (or junction) is removed itself; what it points to is never touched.
    if (plat_is_link(path))
        return SDL_RemovePath(path) ? 0 : -1;
    SDL_PathType type = path_type(path);
    if (type == SDL_PATHTYPE_NONE)
        return 0;
    if (type == SDL_PATHTYPE_DIRECTORY) {
        NameList names = {};
        SDL_EnumerateDirectory(path, collect, &names);
        for (int i = 0; i < names.count; i++) {
            char sub[1024];
            // An entry whose path does not fit stays; the folder then stays too.
            if (path_join(sub, sizeof sub, path, names.data[i]) == 0)
                remove_tree(sub);
        }
        names_free(&names);
    }
    return SDL_RemovePath(path) ? 0 : -1;
}

int copy_file(const char *src, const char *dst)
{
    char parent[1024];
    if (strlen(dst) >= sizeof parent)
        return -1;
    str_copy(parent, sizeof parent, dst);
    char *slash = strrchr(parent, '/');
    char *backslash = strrchr(parent, '\\');
    if (backslash && (!slash || backslash > slash))
        slash = backslash;
    // A parent that cannot be made is why the copy fails: its reason, not the copy's "no such
    // file", is the error text then.
    char parent_error[1024] = "";
    if (slash && slash != parent) {
        *slash = 0;
        if (!dir_exists(parent) && !SDL_CreateDirectory(parent))
            str_copy(parent_error, sizeof parent_error, SDL_GetError());
    }
    if (copy_retry(src, dst))
        return 0;
    if (parent_error[0])
        SDL_SetError("%s", parent_error);
    return -1;
}

bool copy_retry(const char *src, const char *dst)
{
    // A virus scanner or an indexer may hold the destination for a moment after it was written.
    Uint32 wait = 100;
    for (int attempt = 1;; attempt++) {
        if (SDL_CopyFile(src, dst))
            return true;
        if (attempt == 6) {
            SDL_Delay(3200);
            return false;
        }
        SDL_Delay(wait);
        wait *= 2;
    }
}

int write_file(const char *path, const void *bytes, uint64_t length)
{
    SDL_IOStream *io = SDL_IOFromFile(path, "wb");
    if (!io)
        return -1;
    // The first step that fails is the reason: a write that failed fails the flush and the close
    // after it too, which would say it again in other words.
    char why[1024] = "";
    if (SDL_WriteIO(io, bytes, length) != length)
        str_copy(why, sizeof why, SDL_GetError());
    if (!SDL_FlushIO(io) && !why[0])
        str_copy(why, sizeof why, SDL_GetError());
    if (!SDL_CloseIO(io) && !why[0])
        str_copy(why, sizeof why, SDL_GetError());
    if (!why[0])
        return 0;
    SDL_SetError("%s", why);
    return -1;
}

int write_file_atomic(const char *path, const void *bytes, uint64_t length)
{
    char tmp[1100];
    int n = snprintf(tmp, sizeof tmp, "%s.tmp", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) {
        SDL_SetError("the path is too long: %s", path);
        return -1;
    }
    FILE *f = plat_fopen_shared(tmp, "wb");
    if (!f) {
        SDL_SetError("cannot open %s: %s", tmp, strerror(errno));
        return -1;
    }
    char why[1024] = "";
    if (fwrite(bytes, 1, length, f) != length)
        str_printf(why, sizeof why, "cannot write %s: %s", tmp, strerror(errno));
    // The data must be on the disk before the rename makes it the file: after a power cut the
    // path holds the old or the new contents, never an empty file.
    if (plat_fsync_stream(f) != 0 && !why[0])
        str_printf(why, sizeof why, "cannot write %s: %s", tmp, strerror(errno));
    if (fclose(f) != 0 && !why[0])
        str_printf(why, sizeof why, "cannot write %s: %s", tmp, strerror(errno));
    if (!why[0]) {
        if (plat_rename(tmp, path) == 0)
            return 0;
        str_printf(why, sizeof why, "cannot rename %s: %s", tmp, SDL_GetError());
    }
    // A write that failed (a full disk, a path that is a folder) leaves no temporary behind; the
    // removal's own error text must not take the place of the reason.
    SDL_RemovePath(tmp);
    SDL_SetError("%s", why);
    return -1;
}

char *read_file(const char *path, uint64_t *size)
{
    size_t n = 0;
    char *data = static_cast<char *>(SDL_LoadFile(path, &n));
    if (data && size)
        *size = n;
    return data;
}

char *read_file_tail(const char *path, uint64_t max, uint64_t *size)
{
    SDL_IOStream *io = SDL_IOFromFile(path, "rb");
    if (!io)
        return nullptr;
    Sint64 total = SDL_GetIOSize(io);
    // An empty file is read as empty: the tail of nothing is nothing, not a failure.
    uint64_t want = total >= 0 && static_cast<uint64_t>(total) < max ? static_cast<uint64_t>(total) : max;
    char *data = total < 0 ? nullptr : static_cast<char *>(SDL_malloc(want + 1));
    bool ok = data && SDL_SeekIO(io, total - static_cast<Sint64>(want), SDL_IO_SEEK_SET) >= 0;
    size_t n = ok ? SDL_ReadIO(io, data, want) : 0;
    SDL_CloseIO(io);
    if (!ok) {
        SDL_free(data);
        return nullptr;
    }
    data[n] = 0;
    if (size)
        *size = n;
    return data;
}

static bool same_contents(const char *a, const char *b)
{
    static char chunk_a[65536];
    static char chunk_b[65536];
    SDL_IOStream *fa = SDL_IOFromFile(a, "rb");
    SDL_IOStream *fb = SDL_IOFromFile(b, "rb");
    bool same = fa && fb;
    while (same) {
        size_t na = SDL_ReadIO(fa, chunk_a, sizeof chunk_a);
        size_t nb = SDL_ReadIO(fb, chunk_b, sizeof chunk_b);
        if (na != nb || memcmp(chunk_a, chunk_b, na) != 0)
            same = false;
        if (na < sizeof chunk_a)
            break;
    }
    if (fa)
        SDL_CloseIO(fa);
    if (fb)
        SDL_CloseIO(fb);
    return same;
}

static int sync_fail(const char *what, const char *path)
{
    char err[512];
    str_copy(err, sizeof err, error_reason(path));
    SDL_SetError("%s %s: %s", what, path, err);
    return -1;
}

// The entry's path in the source and in the mirror; -1 with the error text set when either
// does not fit.
static int join_both(char *s, char *d, const char *src, const char *dst, const char *name)
{
    // The reason first: the error text has room for about a kilobyte, and these paths are longer.
    if (path_join(s, 1024, src, name) != 0) {
        SDL_SetError("the path is too long: %s/%s", src, name);
        return -1;
    }
    if (path_join(d, 1024, dst, name) != 0) {
        SDL_SetError("the path is too long: %s/%s", dst, name);
        return -1;
    }
    return 0;
}

int sync_dir(const char *src, const char *dst, int *counter)
{
    // A link in the mirror is replaced, never followed: through it the mirror's copies and
    // deletions would reach files outside it.
    if (plat_is_link(dst) || !dir_exists(dst)) {
        // A file where the mirror needs a folder goes first.
        if (path_type(dst) != SDL_PATHTYPE_NONE || plat_is_link(dst))
            remove_tree(dst);
        if (!SDL_CreateDirectory(dst))
            return sync_fail("cannot create", dst);
    }
    NameList names = {};
    if (!SDL_EnumerateDirectory(src, collect, &names)) {
        names_free(&names);
        return sync_fail("cannot read", src);
    }
    int result = 0;
    for (int i = 0; i < names.count && result == 0; i++) {
        char s[1024], d[1024];
        if (join_both(s, d, src, dst, names.data[i]) != 0) {
            result = -1;
            break;
        }
        SDL_PathInfo si, di;
        if (!SDL_GetPathInfo(s, &si))
            si.type = SDL_PATHTYPE_NONE;
        if (si.type == SDL_PATHTYPE_DIRECTORY) {
            result = sync_dir(s, d, counter);
            continue;
        }
        bool link = plat_is_link(d);
        bool have = !link && SDL_GetPathInfo(d, &di);
        if (have && di.type == SDL_PATHTYPE_FILE && di.size == si.size && same_contents(s, d))
            continue;
        // A folder where the source has a file would make every copy attempt fail.
        if (link || (have && di.type == SDL_PATHTYPE_DIRECTORY))
            remove_tree(d);
        (*counter)++;
        if (!copy_retry(s, d))
            result = sync_fail("cannot copy to", d);
    }
    names_free(&names);
    if (result != 0)
        return result;

    if (!SDL_EnumerateDirectory(dst, collect, &names)) {
        names_free(&names);
        return sync_fail("cannot read", dst);
    }
    for (int i = 0; i < names.count && result == 0; i++) {
        if (strcmp(names.data[i], "__pycache__") == 0)
            continue;
        char s[1024], d[1024];
        if (join_both(s, d, src, dst, names.data[i]) != 0) {
            result = -1;
            break;
        }
        if (SDL_GetPathInfo(s, nullptr))
            continue;
        (*counter)++;
        if (remove_tree(d) != 0)
            result = sync_fail("cannot remove", d);
    }
    names_free(&names);
    return result;
}

int sync_tree(const char *src, const char *dst, int *counter)
{
    *counter = 0;
    return sync_dir(src, dst, counter);
}

int copy_tree(const char *src, const char *dst)
{
    int count = 0;
    return sync_tree(src, dst, &count);
}
