#include "core/zip.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "core/files.h"
#include "platform/plat.h"
#include "platform/printf_format.h"
#include "platform/sdl_layer.h"

namespace {

const uint32_t sig_end = 0x06054B50;
const uint32_t sig_central = 0x02014B50;
const uint32_t sig_local = 0x04034B50;
const size_t max_tail = 65557;  // the end record with the longest comment
const size_t piece = 65536;
const size_t deepest = 259;

uint32_t rd16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

uint32_t rd32(const uint8_t *p) { return rd16(p) | rd16(p + 2) << 16; }

int fail(char *msg, size_t msg_size, const char *fmt, ...) LAUNCHER_PRINTF(3, 4);

int fail(char *msg, size_t msg_size, const char *fmt, ...)
{
    if (msg && msg_size) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(msg, msg_size, fmt, ap);
        va_end(ap);
    }
    return -1;
}

bool read_at(SDL_IOStream *io, uint64_t offset, void *buf, size_t len)
{
    if (SDL_SeekIO(io, static_cast<Sint64>(offset), SDL_IO_SEEK_SET) < 0)
        return false;
    return SDL_ReadIO(io, buf, len) == len;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(const char *a, size_t alen, const char *lower_word)
{
    if (alen != strlen(lower_word))
        return false;
    for (size_t i = 0; i < alen; i++) {
        if (lower(a[i]) != lower_word[i])
            return false;
    }
    return true;
}

// A name that Windows opens as a device whatever folder it stands in: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM and LPT with a digit or a superscript 1 to 3, in any letter case, also
// with an extension ("aux.py") or spaces before it.
bool device_name(const char *c, size_t len)
{
    size_t base = 0;
    while (base < len && c[base] != '.')
        base++;
    while (base > 0 && c[base - 1] == ' ')
        base--;
    if (same_word(c, base, "con") || same_word(c, base, "prn") || same_word(c, base, "aux") ||
        same_word(c, base, "nul") || same_word(c, base, "conin$") || same_word(c, base, "conout$"))
        return true;
    if (base < 4 || !(same_word(c, 3, "com") || same_word(c, 3, "lpt")))
        return false;
    if (base == 4)
        return c[3] >= '0' && c[3] <= '9';
    // Superscript one, two and three in UTF-8.
    return base == 5 && static_cast<unsigned char>(c[3]) == 0xC2 &&
           (static_cast<unsigned char>(c[4]) == 0xB9 || static_cast<unsigned char>(c[4]) == 0xB2 ||
            static_cast<unsigned char>(c[4]) == 0xB3);
}

// name holds name_len bytes and a NUL after them.
bool unsafe_name(const char *name, size_t name_len)
{
    // A NUL byte inside would cut the name short: the entry would land under another name.
    if (strlen(name) != name_len)
        return true;
    if (!name[0] || name[0] == '/' || name[0] == '\\' || strchr(name, ':') || strchr(name, '\\'))
        return true;
    // Control characters and DEL go the way of ':' and '\\': Windows forbids the control characters
    // in names, and neither belongs in the name of a file that a release ships.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++) {
        if (*c < 0x20 || *c == 0x7F)
            return true;
    }
    for (const char *c = name;;) {
        const char *slash = strchr(c, '/');
        size_t len = slash ? static_cast<size_t>(slash - c) : strlen(c);
        if (len == 2 && c[0] == '.' && c[1] == '.')
            return true;
        if (device_name(c, len))
            return true;
        if (!slash)
            return false;
        c = slash + 1;
    }
}

// UTF-16 code units of len bytes of UTF-8 (as utf16_len counts them, NUL bytes included).
size_t utf16_units(const uint8_t *p, size_t len)
{
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (p[i] >= 0xF0)
            n += 2;
        else if (p[i] < 0x80 || p[i] > 0xBF)
            n += 1;
    }
    return n;
}

// The nearest folder that exists at or above path, for asking how much space its drive has.
void existing_folder(char *out, size_t size, const char *path)
{
    str_copy(out, size, path);
    while (out[0] && !dir_exists(out)) {
        char *slash = strrchr(out, '/');
        char *backslash = strrchr(out, '\\');
        if (backslash && (!slash || backslash > slash))
            slash = backslash;
        if (!slash) {
            str_copy(out, size, ".");
            return;
        }
        slash[slash == out ? 1 : 0] = 0;
    }
    if (!out[0])
        str_copy(out, size, ".");
}

// Where one entry's local header and data lie in the archive.
struct Span {
    uint64_t start, end;
    uint64_t name_pos;
    uint32_t name_len;
};

struct Entry {
    const char *archive;
    const char *name;
    const char *out_path;
    uint32_t method;
    uint32_t crc;
    uint64_t csize;
    uint64_t usize;
    uint64_t data_start;
};

// Copies one entry's data into its open output file.
int copy_entry(SDL_IOStream *in_io, SDL_IOStream *out_io, const Entry &e, char *msg, size_t msg_size)
{
    static uint8_t in[piece];
    static uint8_t out[piece];
    if (SDL_SeekIO(in_io, static_cast<Sint64>(e.data_start), SDL_IO_SEEK_SET) < 0)
        return fail(msg, msg_size, "%s: %s cut short", e.archive, e.name);
    bool deflated = e.method == 8;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (deflated && inflateInit2(&zs, -15) != Z_OK)
        return fail(msg, msg_size, "%s: %s does not inflate", e.archive, e.name);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t remaining = e.csize;
    uint64_t produced = 0;
    bool ended = false;
    int result = 0;
    auto emit = [&](const uint8_t *p, size_t n) {
        // An entry that grows past its declared size is damaged; stop before it fills the disk.
        if (produced + n > e.usize) {
            result = fail(msg, msg_size, "%s: %s is larger than the archive declares", e.archive, e.name);
            return false;
        }
        if (n && SDL_WriteIO(out_io, p, n) != n) {
            result = fail(msg, msg_size, "cannot write %s: %s", e.out_path, SDL_GetError());
            return false;
        }
        crc = crc32(crc, p, static_cast<uInt>(n));
        produced += n;
        return true;
    };
    while (result == 0 && (remaining > 0 || (deflated && !ended))) {
        size_t n = remaining < piece ? static_cast<size_t>(remaining) : piece;
        if (n > 0 && SDL_ReadIO(in_io, in, n) != n) {
            result = fail(msg, msg_size, "%s: %s cut short", e.archive, e.name);
            break;
        }
        remaining -= n;
        if (!deflated) {
            emit(in, n);
            continue;
        }
        if (ended)
            continue;  // bytes after the end of the stream are read and ignored
        zs.next_in = in;
        zs.avail_in = static_cast<uInt>(n);
        for (;;) {
            zs.next_out = out;
            zs.avail_out = piece;
            int r = inflate(&zs, Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                ended = true;
            else if (r != Z_OK && r != Z_BUF_ERROR) {
                result = fail(msg, msg_size, "%s: %s does not inflate", e.archive, e.name);
                break;
            }
            if (!emit(out, piece - zs.avail_out))
                break;
            // Z_BUF_ERROR: nothing more can be done with this piece.
            if (ended || r == Z_BUF_ERROR || zs.avail_out != 0)
                break;
        }
        if (result == 0 && !ended && remaining == 0)
            result = fail(msg, msg_size, "%s: %s ends early", e.archive, e.name);
    }
    if (deflated)
        inflateEnd(&zs);
    if (result == 0 && (produced != e.usize || crc != e.crc))
        result = fail(msg, msg_size, "%s: %s fails its CRC", e.archive, e.name);
    return result;
}

int extract(SDL_IOStream *io, const char *archive, const char *target, unzip_progress progress,
            char *msg, size_t msg_size, uint8_t *tail, uint8_t *&dir)
{
    Sint64 file_size = SDL_GetIOSize(io);
    if (file_size < 0)
        file_size = 0;
    size_t tail_len = static_cast<uint64_t>(file_size) < max_tail ? static_cast<size_t>(file_size) : max_tail;
    uint64_t tail_start = static_cast<uint64_t>(file_size) - tail_len;
    if (!read_at(io, tail_start, tail, tail_len))
        tail_len = 0;
    long found = -1;
    for (long i = static_cast<long>(tail_len) - 22; i >= 0; i--) {
        if (rd32(tail + i) == sig_end) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return fail(msg, msg_size, "%s is not a zip archive", archive);
    const uint8_t *end = tail + found;
    uint32_t entries = rd16(end + 10);
    uint32_t dir_size = rd32(end + 12);
    uint32_t dir_offset = rd32(end + 16);
    if (entries == 0xFFFF || dir_offset == 0xFFFFFFFF)
        return fail(msg, msg_size, "%s needs zip64, which the launcher does not read", archive);
    // The directory must lie before the end record, inside the file: a lying size must not make
    // us allocate or read gigabytes.
    uint64_t end_pos = tail_start + static_cast<uint64_t>(found);
    if (static_cast<uint64_t>(dir_offset) + dir_size > end_pos)
        return fail(msg, msg_size, "%s: damaged central directory", archive);
    dir = static_cast<uint8_t *>(malloc(dir_size ? dir_size : 1));
    if (!dir)
        abort();
    if (!read_at(io, dir_offset, dir, dir_size))
        return fail(msg, msg_size, "%s: central directory cut short", archive);
    if (entries == 0)
        return 0;

    // Survey: the progress total, the path that will be deepest, and where each entry's data
    // lies. Nothing is written before all three have been checked.
    uint64_t total = 0;
    uint64_t deepest_pos = 0;
    uint32_t deepest_len = 0;
    size_t deepest_units = 0;
    size_t target_units = utf16_len(target);
    size_t target_len = strlen(target);
    bool target_sep = !(target_len > 0 && (target[target_len - 1] == '/' || target[target_len - 1] == '\\'));
    std::vector<Span> spans;
    uint64_t pos = 0;
    for (uint32_t i = 0; i < entries && pos + 46 <= dir_size; i++) {
        const uint8_t *h = dir + pos;
        uint32_t name_len = rd16(h + 28);
        total += rd32(h + 24);
        if (pos + 46 + name_len <= dir_size && name_len > 0) {
            // Every name is measured: the one with the most bytes need not be the longest path.
            size_t units = target_units + (target_sep ? 1 : 0) + utf16_units(dir + pos + 46, name_len);
            if (units > deepest_units) {
                deepest_units = units;
                deepest_len = name_len;
                deepest_pos = pos + 46;
            }
            uint8_t local[30];
            uint32_t local_offset = rd32(h + 42);
            bool folder = dir[pos + 46 + name_len - 1] == '/';
            if (!folder && read_at(io, local_offset, local, sizeof local) && rd32(local) == sig_local) {
                uint64_t data = static_cast<uint64_t>(local_offset) + 30 + rd16(local + 26) + rd16(local + 28);
                spans.push_back(Span{local_offset, data + rd32(h + 20), pos + 46, name_len});
            }
        }
        pos += 46 + name_len + rd16(h + 30) + rd16(h + 32);
    }
    if (deepest_units > deepest) {
        ByteBuf path = {};
        buf_add(&path, target, target_len);
        if (target_sep)
            buf_add(&path, "/", 1);
        char shown[4100];
        esc_bytes(shown, sizeof shown, reinterpret_cast<const char *>(dir + deepest_pos), deepest_len);
        buf_add(&path, shown, strlen(shown));
        fail(msg, msg_size,
             "the folder is too deep for Windows: %s would be %zu characters long, and Windows allows %d. Move the "
             "launcher's folder to a shorter path, such as C:\\Quillfen, and try again",
             path.data, deepest_units, static_cast<int>(deepest));
        buf_free(&path);
        return -1;
    }
    // Entries that share their data would let a small archive write without end: each entry's
    // local header and data must be its own.
    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    for (size_t i = 0; i + 1 < spans.size(); i++) {
        if (spans[i].end > spans[i + 1].start) {
            const Span &bad = spans[i + 1];
            char name[1024];
            esc_bytes(name, sizeof name, reinterpret_cast<const char *>(dir + bad.name_pos), bad.name_len);
            return fail(msg, msg_size, "%s: damaged entry %s", archive, name);
        }
    }
    char folder[1024];
    existing_folder(folder, sizeof folder, target);
    uint64_t free_bytes = plat_free_disk(folder);
    // 0 means the space cannot be told; the writes then find out for themselves.
    if (free_bytes > 0 && total > free_bytes) {
        // The need rounded up, the space rounded down: the two never read the same.
        char need[32], have[32];
        size_text(need, sizeof need, total, true);
        size_text(have, sizeof have, free_bytes, false);
        return fail(msg, msg_size, "out of disk space: %s unpacks to %s and %s has %s free. Free some space and try again",
                    archive, need, folder, have);
    }

    uint64_t done = 0;
    pos = 0;
    for (uint32_t i = 0; i < entries; i++) {
        if (pos + 46 > dir_size)
            return fail(msg, msg_size, "%s: damaged central directory", archive);
        const uint8_t *h = dir + pos;
        if (pos + 46 + rd16(h + 28) > dir_size || rd32(h) != sig_central)
            return fail(msg, msg_size, "%s: damaged central directory", archive);
        uint32_t name_len = rd16(h + 28);
        if (name_len >= 1024)
            return fail(msg, msg_size, "%s: name too long", archive);
        char name[1024];
        memcpy(name, h + 46, name_len);
        name[name_len] = 0;
        // The name as messages show it: whole (a NUL byte in it cuts nothing) and on one line.
        char shown[4100];
        esc_bytes(shown, sizeof shown, name, name_len);
        if (unsafe_name(name, name_len))
            return fail(msg, msg_size, "%s: refusing entry %s", archive, shown);
        pos += 46 + name_len + rd16(h + 30) + rd16(h + 32);
        char out_path[1024];
        if (path_join(out_path, sizeof out_path, target, name) != 0)
            return fail(msg, msg_size, "%s: name too long", archive);
        size_t name_strlen = strlen(name);
        if (name[name_strlen - 1] == '/') {
            mkdirs(out_path);
            continue;
        }
        // The output path as messages show it: the entry's part escaped, as its name is.
        char shown_path[5200];
        esc_text(shown_path, sizeof shown_path, out_path);
        Entry e{archive, shown, shown_path, rd16(h + 10), rd32(h + 16), rd32(h + 20), rd32(h + 24), 0};
        if (e.method != 0 && e.method != 8)
            return fail(msg, msg_size, "%s: %s uses compression method %u", archive, shown, e.method);
        uint8_t local[30];
        uint32_t local_offset = rd32(h + 42);
        if (!read_at(io, local_offset, local, sizeof local) || rd32(local) != sig_local)
            return fail(msg, msg_size, "%s: damaged entry %s", archive, shown);
        e.data_start = static_cast<uint64_t>(local_offset) + 30 + rd16(local + 26) + rd16(local + 28);

        char parent[1024];
        str_copy(parent, sizeof parent, out_path);
        char *slash = strrchr(parent, '/');
        if (slash && slash != parent) {
            *slash = 0;
            mkdirs(parent);
        }
        SDL_IOStream *out_io = SDL_IOFromFile(out_path, "wb");
        if (!out_io) {
            // The library's text names the raw path too: the message names it once, escaped.
            char why[5200];
            esc_text(why, sizeof why, error_reason(out_path));
            return fail(msg, msg_size, "cannot write %s: %s", shown_path, why);
        }
        int r = copy_entry(io, out_io, e, msg, msg_size);
        if (!SDL_CloseIO(out_io) && r == 0) {
            char why[5200];
            esc_text(why, sizeof why, SDL_GetError());
            r = fail(msg, msg_size, "cannot write %s: %s", shown_path, why);
        }
        done += e.usize;
        if (progress)
            progress(done, total);
        if (r != 0)
            return -1;
    }
    return 0;
}

}  // namespace

int unzip(const char *archive, const char *target, unzip_progress progress, char *msg, size_t msg_size)
{
    SDL_IOStream *io = SDL_IOFromFile(archive, "rb");
    if (!io)
        return fail(msg, msg_size, "cannot open %s: %s", archive, error_reason(archive));
    uint8_t *tail = static_cast<uint8_t *>(malloc(max_tail));
    if (!tail)
        abort();
    uint8_t *dir = nullptr;
    int r = extract(io, archive, target, progress, msg, msg_size, tail, dir);
    free(dir);
    free(tail);
    SDL_CloseIO(io);
    return r;
}
