// Helpers shared by the launcher's tests: scratch folders, whole-file text, ZIP archives.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string at(const std::string &rel) const { return path + "/" + rel; }
};

void write_text(const std::string &path, const std::string &text);
// The whole file, or "<missing>" when it cannot be read.
std::string read_text(const std::string &path);

struct ZipEntry {
    std::string name;
    std::string data;
    uint16_t method = 8;                 // 0 stored, 8 deflated, anything else as given
    std::optional<uint32_t> crc;         // a lie in place of the real CRC-32
    std::optional<uint32_t> usize;       // a lie in place of the real uncompressed size
    std::optional<uint32_t> csize;       // a lie in place of the real compressed size
    std::optional<std::string> packed;   // these bytes in place of the compressed data
    std::optional<uint32_t> offset;      // a lie in place of the local header's real offset
};

std::string deflate_raw(const std::string &data);

// A whole archive: local headers with data, the central directory and the end record.
std::string make_zip(const std::vector<ZipEntry> &entries, const std::string &comment = "");

// While it lives, no file of this process can grow past the given bytes: a write beyond them
// fails with "File too large", as on a drive that takes no file of that size (FAT32 and 4 GiB).
// A write failure that is not for want of space.
struct FileSizeLimit {
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    uint64_t old_limit_;
    void (*old_handler_)(int);
};
