// Helpers shared by the launcher's tests: scratch folders, whole-file text, ZIP archives, and
// the few calls that differ between the POSIX and the Windows builds of the tests.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <filesystem>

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

// A UTF-8 path as the file system library takes it (on Windows a narrow path would be read in the
// ANSI code page).
std::filesystem::path fs_path(const std::string &utf8);

void write_text(const std::string &path, const std::string &text);
// A log's text with its line ends as "\n": Windows writes the launcher's logs as text files,
// whose lines end in CR LF.
std::string read_log(const std::string &path);
// Whether anything (a link too, not followed) is at the path.
bool path_exists(const std::string &path);
// The C library's reason when a folder is opened as a file to write.
#ifdef _WIN32
inline const char k_folder_opened[] = "Permission denied";
#else
inline const char k_folder_opened[] = "Is a directory";
#endif
// The whole file, or "<missing>" when it cannot be read.
std::string read_text(const std::string &path);
// The names in the folder, sorted; none when it is no folder.
std::vector<std::string> entries(const std::string &folder);
// Wait at most a minute: until something is at the path; until the file (a log: see read_log)
// holds the text. Whether it came.
bool wait_for_file(const std::string &path);
bool wait_for_text(const std::string &path, const std::string &text);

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

// What the system says of a write that FileSizeLimit (POSIX) or LockedFrom (Windows) refuses.
#ifdef _WIN32
constexpr const char *k_write_refused = "Permission denied";
#else
constexpr const char *k_write_refused = "File too large";
#endif
// Wine lets such a write through where Windows refuses it (for wine_differs).
constexpr const char *k_locked_write_went_through = "a write into bytes that another handle has locked went through";

#ifndef _WIN32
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
#else
// The system's own text for a Windows error code, as FormatMessage gives it, without its line end.
std::string system_text(unsigned long code);

// While it lives, the file (made when missing) is open in this process without sharing: opening,
// renaming or deleting it elsewhere fails with a sharing violation, as while another program (an
// editor, a virus scanner) holds it for itself.
struct HeldOpen {
    explicit HeldOpen(const std::string &path);
    ~HeldOpen();
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;

private:
    void *handle_;
};

// While it lives, a handle of its own holds an exclusive lock on the bytes of the file (made when
// missing) from the offset on, which others may still open and write below it: a write that
// reaches the locked bytes fails, as when a backup program or a virus scanner has locked part of
// the file. A write failure that is not for want of space.
struct LockedFrom {
    LockedFrom(const std::string &path, uint64_t offset);
    ~LockedFrom();
    LockedFrom(const LockedFrom &) = delete;
    LockedFrom &operator=(const LockedFrom &) = delete;

private:
    void *handle_;
};
#endif

// A program built beside the tests: an absolute path is kept, a bare name is looked up in the
// test program's own folder.
std::string test_program(const std::string &name);

// Children of the platform layer's plat_run_piped, args[0] the program.
struct ChildProc;
// Starts the child, its output piped; none when it cannot be started, with the layer's reason in msg.
ChildProc *start_child(const std::vector<std::string> &args, const char *cwd, const char *const *env,
                       std::string &msg);
// A child's whole output and exit code; code -999 when it could not be started, msg then says why.
struct ChildRun {
    std::string out;
    int code;
    std::string msg;
};
// Runs the child, reading until its output ends (bounded by the child's own end).
ChildRun run_child(const std::vector<std::string> &args, const char *cwd = nullptr, const char *const *env = nullptr);

// Whether the Windows tests run under Wine (never true on POSIX). Only to choose what a test
// cannot check there: where Wine lets through what Windows refuses, or lacks what Windows has.
bool under_wine();
// Prints that Wine differs from Windows in what, which the test therefore does not check; fails
// the test when it does not run under Wine.
void wine_differs(const std::string &what);

#ifdef _WIN32
// The process environment (which children inherit and the launcher's getenv reads), in UTF-8.
int setenv(const char *name, const char *value, int overwrite);
int unsetenv(const char *name);
#endif
