/*
 * Gives the launcher's tests their scratch folders, file reading and writing, handmade ZIP
 * archives, child processes and ways to make file access fail. Paths are UTF-8 strings with "/"
 * separators and become filesystem paths through fs_path, so one test text works on Windows and
 * elsewhere. Folders, limits and locks are held by objects that set them up in the constructor and
 * undo them in the destructor, so a test that ends early still cleans up. Reading a file that
 * cannot be opened gives the text "<missing>" instead of an exception, which the waiting helpers
 * rely on.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

#include "platform/plat.h"

std::filesystem::path fs_path(const std::string &utf8)
{
    // Built from char8_t, the path is taken as UTF-8; plain char would be read in the system's
    // code page on Windows.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

#ifdef _WIN32
static std::string utf8_of(const std::filesystem::path &p)
{
    std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}
#endif

TempDir::TempDir()
{
#ifdef _WIN32
    // "/" separators, as the launcher writes its paths.
    std::string base = utf8_of(std::filesystem::temp_directory_path());
    // Stops at three characters so that a drive root such as "C:/" keeps its slash.
    while (base.size() > 3 && base.back() == '/')
        base.pop_back();
    std::random_device seed;
    std::mt19937_64 rng(seed() ^ GetCurrentProcessId() ^ GetTickCount64());
    for (int tries = 0;; tries++) {
        char name[40];
        snprintf(name, sizeof name, "/quillfen-launcher-%08llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFu));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another try and two test processes never share a folder.
        if (std::filesystem::create_directory(fs_path(base + name), ec)) {
            path = base + name;
            break;
        }
        if (tries > 100)
            throw std::runtime_error("cannot make a scratch folder in " + base);
    }
#else
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quillfen-launcher-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path = buf.data();
#endif
}

TempDir::~TempDir()
{
    std::error_code ec;
    // With an error code this does not throw, which a destructor must not do; a folder that cannot
    // be removed stays behind silently.
    std::filesystem::remove_all(fs_path(path), ec);
}

// Makes missing parent folders and replaces an existing file. Binary mode keeps line feeds as
// given, and the stream is closed on return, so a program started next sees the whole text.
void write_text(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(fs_path(path).parent_path());
    std::ofstream f(fs_path(path), std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_log(const std::string &path)
{
    std::string text = read_text(path);
#ifdef _WIN32
    // Erasing the carriage return leaves "at" on the line feed, where the search goes on. A
    // carriage return on its own stays in the text.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;)
        text.erase(at, 1);
#endif
    return text;
}

bool path_exists(const std::string &path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return std::filesystem::symlink_status(fs_path(path), ec).type() != std::filesystem::file_type::not_found &&
           !ec;
}

// Returns the bytes unchanged. An empty file gives "" and one that cannot be opened gives
// "<missing>", so a comparison tells the two apart.
std::string read_text(const std::string &path)
{
#ifdef _WIN32
    // A test looks and never gets in the way: opened with every sharing mode, the file can still
    // be renamed or deleted by the program under test while the test reads it (the C runtime's
    // streams deny that, and the launcher's log rotation then found its log held).
    HANDLE h = CreateFileW(fs_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string text;
    char buf[65536];
    DWORD got = 0;
    // A successful read of 0 bytes is the end of the file; a failed read also ends the loop and
    // keeps what was read so far.
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        text.append(buf, got);
    CloseHandle(h);
    return text;
#else
    std::ifstream f(fs_path(path), std::ios::binary);
    if (!f)
        return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
#endif
}

std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (std::filesystem::is_directory(fs_path(folder))) {
        for (const auto &e : std::filesystem::directory_iterator(fs_path(folder)))
            names.push_back(e.path().filename().string());
    }
    // The order of a directory iterator is unspecified, so the names are sorted to compare with a
    // fixed list. A missing folder gives an empty one.
    std::sort(names.begin(), names.end());
    return names;
}

bool wait_for_file(const std::string &path)
{
    // 6000 waits of 10 ms: false after about a minute.
    for (int i = 0; i < 6000; i++) {
        if (path_exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Reads the whole file again on each try, so text still being written is found once it is
// complete. The wait may begin before the file exists, since that reads as "<missing>".
bool wait_for_text(const std::string &path, const std::string &text)
{
    for (int i = 0; i < 6000; i++) {
        if (read_log(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Appends the low 16 bits, low byte first, whatever the machine's own byte order; higher bits are
// dropped. put32 builds on it: 0x04034B50 becomes the bytes 50 4B 03 04, the "PK" that opens a ZIP
// entry.
static void put16(std::string &s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

static void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

static std::string raw_deflate(const std::string &data)
{
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    // The negative window size leaves out the zlib header and checksum, as ZIP's method 8
    // requires.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so the single Z_FINISH call below can write everything;
    // the string is then cut to the bytes really produced.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string deflate_raw(const std::string &data) { return raw_deflate(data); }

// Builds the archive in memory: the entries with their data, then the central directory, then the
// end record with the comment. The optional fields of a ZipEntry replace computed values, so a
// test can make an archive whose headers contradict its data. Counts take 16 bits and sizes 32,
// with no ZIP64 form.
std::string make_zip(const std::vector<ZipEntry> &entries, const std::string &comment)
{
    std::string body, central;
    for (const ZipEntry &e : entries) {
        uint32_t crc = e.crc ? *e.crc
                             : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()),
                                                           static_cast<uInt>(e.data.size())));
        std::string packed = e.packed ? *e.packed : e.method == 8 ? raw_deflate(e.data) : e.data;
        uint32_t usize = e.usize ? *e.usize : static_cast<uint32_t>(e.data.size());
        uint32_t csize = e.csize ? *e.csize : static_cast<uint32_t>(packed.size());
        // Taken before the header is added, so it is where this entry starts. A stored entry "a"
        // holding "hi" takes 30 + 1 + 2 bytes, which puts the next one at 33.
        uint32_t offset = static_cast<uint32_t>(body.size());
        put32(body, 0x04034B50);
        put16(body, 20);
        put16(body, 0);
        put16(body, e.method);
        put32(body, 0);
        put32(body, crc);
        // The local header gets the real packed size even when csize is set; that override, like
        // the one for the offset, reaches only the central directory. crc and usize go into both.
        put32(body, static_cast<uint32_t>(packed.size()));
        put32(body, usize);
        put16(body, static_cast<uint32_t>(e.name.size()));
        put16(body, 0);
        body += e.name;
        body += packed;

        put32(central, 0x02014B50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, e.method);
        put32(central, 0);
        put32(central, crc);
        put32(central, csize);
        put32(central, usize);
        put16(central, static_cast<uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, e.offset ? *e.offset : offset);
        central += e.name;
    }
    std::string out = body + central;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    // The central directory directly follows the entries, so their total size is its offset.
    put32(out, static_cast<uint32_t>(body.size()));
    put16(out, static_cast<uint32_t>(comment.size()));
    out += comment;
    return out;
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    // The signal would end the process; ignored, the write fails with EFBIG instead.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    old_limit_ = r.rlim_cur;
    // Only the soft limit is lowered. The hard one stays, because an ordinary process could not
    // raise it again afterwards.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = old_limit_;
    // The limit goes back before the signal handler does, so no write can meet the low limit while
    // the signal would end the process.
    setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, old_handler_);
}
#else
// The system's own words for an error code, without the line break and spaces at the end, so that
// they can be compared with a message that quotes them. An unknown code gives "".
std::string system_text(unsigned long code)
{
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Opens the file, making it and its folders if needed. "share" decides what others may do with it
// while the handle is open.
static HANDLE open_for_test(const std::string &path, DWORD share)
{
    std::filesystem::create_directories(fs_path(path).parent_path());
    HANDLE h = CreateFileW(fs_path(path).native().c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    return h;
}

// With a share mode of 0, other attempts to open the file fail until this object is gone.
HeldOpen::HeldOpen(const std::string &path) : handle_(open_for_test(path, 0)) {}

HeldOpen::~HeldOpen() { CloseHandle(handle_); }

// Others can still open, rename or delete the file; it is reading or writing from the offset on
// that fails.
LockedFrom::LockedFrom(const std::string &path, uint64_t offset)
    : handle_(open_for_test(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
{
    OVERLAPPED at = {};
    // The offset is passed in two halves: 0x100000005 becomes 5 here and 1 in OffsetHigh.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // A gigabyte: past anything a test writes.
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1u << 30, 0, &at)) {
        // An object whose constructor throws gets no destructor call, so the handle must be closed
        // here.
        CloseHandle(handle_);
        throw std::runtime_error("cannot lock " + path);
    }
}

// There is no separate unlock: the system drops the lock with the handle.
LockedFrom::~LockedFrom() { CloseHandle(handle_); }
#endif

std::string test_program(const std::string &name)
{
#ifdef _WIN32
    // A path with a drive letter is used as it is; other names are looked for beside the running
    // test program.
    if (name.size() > 2 && name[1] == ':')
        return name;
    std::vector<wchar_t> self(32768);
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    return utf8_of(std::filesystem::path(std::wstring(self.data(), n)).parent_path()) + "/" + name;
#else
    return name;
#endif
}

ChildProc *start_child(const std::vector<std::string> &args, const char *cwd, const char *const *env,
                       std::string &msg)
{
    std::vector<const char *> argv;
    // The pointers borrow from args, which outlives the call below.
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back("");
    char text[256] = "";
    ChildProc *p = plat_run_piped(argv.data(), cwd, env, text, sizeof text);
    msg = p ? "" : text;
    return p;
}

ChildRun run_child(const std::vector<std::string> &args, const char *cwd, const char *const *env)
{
    std::string msg;
    ChildProc *p = start_child(args, cwd, env, msg);
    // An exit code of -999 with a message marks a child that never started.
    if (!p)
        return {"", -999, msg};
    std::string out;
    char buf[4096];
    for (;;) {
        // Below zero the output has ended, zero means nothing has arrived yet, and above zero is a
        // count of bytes.
        int n = plat_proc_read(p, buf, sizeof buf);
        if (n < 0)
            break;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    // The wait comes after the output has been read to its end: a child blocked on a full pipe
    // would never exit.
    return {out, plat_proc_wait(p), ""};
}

bool under_wine()
{
#ifdef _WIN32
    // Wine's ntdll exports this function and the one in Windows does not. The answer is worked out
    // once and kept.
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
#else
    return false;
#endif
}

// For a check whose result came out other than Windows gives it: under Wine it prints a note and
// the test goes on, anywhere else it is a failure.
void wine_differs(const std::string &what)
{
    if (!under_wine()) {
        ADD_FAILURE() << what;
        return;
    }
    printf("[   NOTE   ] Wine differs from Windows here, not checked: %s\n", what.c_str());
}

#ifdef _WIN32
static std::wstring wide(const char *s)
{
    std::filesystem::path p = fs_path(s ? s : "");
    return p.native();
}

int setenv(const char *name, const char *value, int overwrite)
{
    // With no buffer the call returns the size needed, which counts the ending zero, so even an
    // empty variable gives more than 0 and is kept.
    if (!overwrite && GetEnvironmentVariableW(wide(name).c_str(), nullptr, 0) != 0)
        return 0;
    // This changes the process environment that the Windows calls and child processes see, not the
    // C runtime's own copy behind getenv.
    return SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) ? 0 : -1;
}

// A null value removes the variable, whereas an empty string would leave it set.
int unsetenv(const char *name) { return SetEnvironmentVariableW(wide(name).c_str(), nullptr) ? 0 : -1; }
#endif
