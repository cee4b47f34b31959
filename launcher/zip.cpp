/*
 * Unpacks a zip archive into a folder, taking the list of entries from the central directory at
 * the end of the file instead of scanning from the front. unzip opens the archive, owns the two
 * heap buffers and releases everything after extract returns, so extract can give up at whatever
 * point it has reached. extract finds the end record, checks the directory's bounds, surveys it
 * once for the progress total and the longest name, then walks it again and passes each file to
 * copy_entry. A failure leaves its text in msg and comes back as -1, and files written before it
 * stay on disk. The copy buffers are static, so only one extraction may run at a time.
 */
#include "zip.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "files.h"
#include "printf_format.h"
#include "sdl_layer.h"

namespace {

const uint32_t sig_end = 0x06054B50;
const uint32_t sig_central = 0x02014B50;
const uint32_t sig_local = 0x04034B50;
// 22 fixed bytes plus a comment of up to 65535, the most a 16-bit length can state.
const size_t max_tail = 65557;  // the end record with the longest comment
const size_t piece = 65536;
// Counted in UTF-16 units: the classic Windows limit of 260 less the terminating null.
const size_t deepest = 259;

uint32_t rd16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

// Little-endian, low half first: the bytes 50 4B 05 06 give 0x06054B50, which is sig_end.
uint32_t rd32(const uint8_t *p) { return rd16(p) | rd16(p + 2) << 16; }

int fail(char *msg, size_t msg_size, const char *fmt, ...) LAUNCHER_PRINTF(3, 4);

// Returns -1 whatever happens, so a caller can report and leave in one statement. A null or
// zero-sized msg loses the text but not the failure.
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

// A short read counts as failure, so on true the whole of buf is filled.
bool read_at(SDL_IOStream *io, uint64_t offset, void *buf, size_t len)
{
    if (SDL_SeekIO(io, static_cast<Sint64>(offset), SDL_IO_SEEK_SET) < 0)
        return false;
    return SDL_ReadIO(io, buf, len) == len;
}

// Refuses empty and absolute names, and names with a colon, a backslash or a ".." component. Only
// a whole component counts: "a/../b" is refused, "a..b/c" is not.
bool unsafe_name(const char *name)
{
    if (!name[0] || name[0] == '/' || name[0] == '\\' || strchr(name, ':') || strchr(name, '\\'))
        return true;
    for (const char *c = name;;) {
        const char *slash = strchr(c, '/');
        size_t len = slash ? static_cast<size_t>(slash - c) : strlen(c);
        if (len == 2 && c[0] == '.' && c[1] == '.')
            return true;
        if (!slash)
            return false;
        c = slash + 1;
    }
}

// Borrows its three strings from extract's locals, so an Entry lasts for one turn of the directory
// loop.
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
    // Static to keep 128 KiB off the stack.
    static uint8_t in[piece];
    static uint8_t out[piece];
    if (SDL_SeekIO(in_io, static_cast<Sint64>(e.data_start), SDL_IO_SEEK_SET) < 0)
        return fail(msg, msg_size, "%s: %s cut short", e.archive, e.name);
    bool deflated = e.method == 8;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    // Negative window bits select raw deflate with a 32 KiB window; zip entries carry no zlib
    // header, and a positive value would reject them.
    if (deflated && inflateInit2(&zs, -15) != Z_OK)
        return fail(msg, msg_size, "%s: %s does not inflate", e.archive, e.name);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t remaining = e.csize;
    uint64_t produced = 0;
    bool ended = false;
    int result = 0;
    // Every output byte passes through here, so the size limit, the CRC and the count stay in
    // step. On false, result is already set.
    auto emit = [&](const uint8_t *p, size_t n) {
        // An entry that grows past its declared size is damaged; stop before it fills the disk.
        if (produced + n > e.usize) {
            result = fail(msg, msg_size, "%s: %s fails its CRC", e.archive, e.name);
            return false;
        }
        if (n && SDL_WriteIO(out_io, p, n) != n) {
            result = fail(msg, msg_size, "cannot write %s (disk full?)", e.out_path);
            return false;
        }
        crc = crc32(crc, p, static_cast<uInt>(n));
        produced += n;
        return true;
    };
    // A deflated entry goes on until its stream ends, even with no input left. One with a
    // compressed size of 0 therefore enters once, gets Z_BUF_ERROR and fails as ending early; a
    // stored one of size 0 skips the loop.
    while (result == 0 && (remaining > 0 || (deflated && !ended))) {
        size_t n = remaining < piece ? static_cast<size_t>(remaining) : piece;
        if (n > 0 && SDL_ReadIO(in_io, in, n) != n) {
            result = fail(msg, msg_size, "%s: %s cut short", e.archive, e.name);
            break;
        }
        remaining -= n;
        if (!deflated) {
            // The return value can be ignored, because the loop condition tests result.
            emit(in, n);
            continue;
        }
        if (ended)
            continue;  // bytes after the end of the stream are read and ignored
        zs.next_in = in;
        zs.avail_in = static_cast<uInt>(n);
        // One piece of input may fill the output buffer many times over. A full buffer means more
        // may be waiting, so inflate is called again before the next read.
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
        // Without this a truncated stream would loop forever, since the outer condition holds
        // until ended is set.
        if (result == 0 && !ended && remaining == 0)
            result = fail(msg, msg_size, "%s: %s ends early", e.archive, e.name);
    }
    // The loop breaks instead of returning so that zlib's state is released here on failure too.
    if (deflated)
        inflateEnd(&zs);
    if (result == 0 && (produced != e.usize || crc != e.crc))
        result = fail(msg, msg_size, "%s: %s fails its CRC", e.archive, e.name);
    return result;
}

// dir is a reference so that unzip can free the directory whichever return is taken.
int extract(SDL_IOStream *io, const char *archive, const char *target, unzip_progress progress,
            char *msg, size_t msg_size, uint8_t *tail, uint8_t *&dir)
{
    Sint64 file_size = SDL_GetIOSize(io);
    // An unknown size is treated as 0, which ends below as "not a zip archive".
    if (file_size < 0)
        file_size = 0;
    size_t tail_len = static_cast<uint64_t>(file_size) < max_tail ? static_cast<size_t>(file_size) : max_tail;
    uint64_t tail_start = static_cast<uint64_t>(file_size) - tail_len;
    if (!read_at(io, tail_start, tail, tail_len))
        tail_len = 0;
    long found = -1;
    // Searches backwards from the last place where a 22-byte record fits. The index is signed
    // because a file shorter than 22 bytes starts it below zero.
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
    // These all-ones values mark fields whose real value is in a zip64 record.
    if (entries == 0xFFFF || dir_offset == 0xFFFFFFFF)
        return fail(msg, msg_size, "%s needs zip64, which the launcher does not read", archive);
    // The directory must lie before the end record, inside the file: a lying size must not make
    // us allocate or read gigabytes.
    uint64_t end_pos = tail_start + static_cast<uint64_t>(found);
    // Added in 64 bits: an offset of 0xFFFFFFF0 plus a size of 0x20 would wrap to 0x10 in 32 bits
    // and pass.
    if (static_cast<uint64_t>(dir_offset) + dir_size > end_pos)
        return fail(msg, msg_size, "%s: damaged central directory", archive);
    // malloc(0) may return null, which would be taken for a lack of memory.
    dir = static_cast<uint8_t *>(malloc(dir_size ? dir_size : 1));
    if (!dir)
        abort();
    if (!read_at(io, dir_offset, dir, dir_size))
        return fail(msg, msg_size, "%s: central directory cut short", archive);
    if (entries == 0)
        return 0;

    // Survey: the progress total and the longest name, for the depth check.
    uint64_t total = 0;
    uint64_t longest_pos = 0;
    uint32_t longest_len = 0;
    uint64_t pos = 0;
    // The survey just stops at a header that does not fit; the second walk reports the damage.
    for (uint32_t i = 0; i < entries && pos + 46 <= dir_size; i++) {
        const uint8_t *h = dir + pos;
        uint32_t name_len = rd16(h + 28);
        total += rd32(h + 24);
        if (pos + 46 + name_len <= dir_size && name_len > longest_len) {
            longest_len = name_len;
            longest_pos = pos + 46;
        }
        pos += 46 + name_len + rd16(h + 30) + rd16(h + 32);
    }
    if (longest_len > 0) {
        char name[1024];
        size_t n = longest_len < sizeof name ? longest_len : sizeof name - 1;
        memcpy(name, dir + longest_pos, n);
        name[n] = 0;
        char target_cut[1024];
        str_copy(target_cut, sizeof target_cut, target);
        char path[1024];
        path_join(path, sizeof path, target_cut, name);
        size_t units = utf16_len(path);
        // Checked before the first file is written, so a folder that is too deep leaves nothing
        // half unpacked.
        if (units > deepest) {
            return fail(msg, msg_size,
                        "the folder is too deep for Windows: %s would be %zu characters long, and Windows "
                        "allows %d. Move the launcher's folder to a shorter path, such as C:\\Quillfen, "
                        "and try again",
                        path, units, static_cast<int>(deepest));
        }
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
        // Leaves room for the terminating null, so 1023 bytes is the longest name accepted.
        if (name_len >= 1024)
            return fail(msg, msg_size, "%s: name too long", archive);
        char name[1024];
        memcpy(name, h + 46, name_len);
        name[name_len] = 0;
        if (unsafe_name(name))
            return fail(msg, msg_size, "%s: refusing entry %s", archive, name);
        // Advanced before the directory case below continues the loop.
        pos += 46 + name_len + rd16(h + 30) + rd16(h + 32);
        char out_path[1024];
        path_join(out_path, sizeof out_path, target, name);
        size_t name_strlen = strlen(name);
        // The index is in range because unsafe_name has refused the empty name. A trailing slash
        // marks a folder, which has no data to copy.
        if (name[name_strlen - 1] == '/') {
            mkdirs(out_path);
            continue;
        }
        // Sizes and CRC come from the central directory, since a local header may hold zeros when
        // the archive was written as a stream.
        Entry e{archive, name, out_path, rd16(h + 10), rd32(h + 16), rd32(h + 20), rd32(h + 24), 0};
        if (e.method != 0 && e.method != 8)
            return fail(msg, msg_size, "%s: %s uses compression method %u", archive, name, e.method);
        uint8_t local[30];
        uint32_t local_offset = rd32(h + 42);
        if (!read_at(io, local_offset, local, sizeof local) || rd32(local) != sig_local)
            return fail(msg, msg_size, "%s: damaged entry %s", archive, name);
        // The local header has its own name and extra lengths, which may differ from the
        // directory's. With an offset of 100, a 5-byte name and 28 extra bytes, the data starts at
        // 163.
        e.data_start = static_cast<uint64_t>(local_offset) + 30 + rd16(local + 26) + rd16(local + 28);

        char parent[1024];
        // Archives may leave out folder entries, so the parent is created for each file.
        str_copy(parent, sizeof parent, out_path);
        char *slash = strrchr(parent, '/');
        if (slash && slash != parent) {
            *slash = 0;
            mkdirs(parent);
        }
        SDL_IOStream *out_io = SDL_IOFromFile(out_path, "wb");
        if (!out_io)
            return fail(msg, msg_size, "cannot write %s: %s", out_path, SDL_GetError());
        int r = copy_entry(io, out_io, e, msg, msg_size);
        // Closing flushes buffered data and can fail by itself. The stream is closed in either
        // case, and an earlier error keeps its message.
        if (!SDL_CloseIO(out_io) && r == 0)
            r = fail(msg, msg_size, "cannot write %s (disk full?)", out_path);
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
        return fail(msg, msg_size, "cannot open %s: %s", archive, SDL_GetError());
    uint8_t *tail = static_cast<uint8_t *>(malloc(max_tail));
    if (!tail)
        abort();
    // Null until extract allocates it, so the free below does nothing after an early failure.
    uint8_t *dir = nullptr;
    int r = extract(io, archive, target, progress, msg, msg_size, tail, dir);
    free(dir);
    free(tail);
    SDL_CloseIO(io);
    return r;
}
