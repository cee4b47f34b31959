#include "FileIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include "Common/Failures.h"

namespace Xlate {

using namespace Kestrov;
namespace fs = std::filesystem;

namespace {

std::string Full(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    return ec ? path : absolute.string();
}


std::error_code ErrorOf(int number) { return std::error_code(number, std::generic_category()); }
std::error_code LastError() { return ErrorOf(errno); }

[[noreturn]] void ThrowTooLarge(const std::string& path, std::size_t maxBytes) {
    throw IOException("The file '" + Full(path) + "' is larger than " + std::to_string(maxBytes) + " bytes.");
}

[[noreturn]] void ThrowNotRegular(const std::string& path) {
    throw IOException("The file '" + Full(path) + "' is not a regular file.");
}

// ---- Native files: descriptors, so that a write can be flushed to the device ----

#ifdef _WIN32
using ProcessId = unsigned long;

ProcessId OwnProcessId() { return GetCurrentProcessId(); }

bool ProcessRuns(unsigned long long id) {
    if (id == 0 || id > ULONG_MAX) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    BOOL known = GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return !known || code == STILL_ACTIVE;
}

int OpenForWriting(const std::string& path, bool exclusive) {
    int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (exclusive ? _O_EXCL : _O_TRUNC);
    return _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

int WriteSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int SyncToDevice(int fd) { return _commit(fd); }
int SyncDataToDevice(int fd) { return _commit(fd); }
int CloseFile(int fd) { return _close(fd); }

int OpenLockFile(const std::string& path) {
    return _open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int LockWholeFile(int fd) {
    OVERLAPPED from{};
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &from) ? 0 : -1;
}

// A rename is made durable by the file system's own log; there is no folder to flush.
int SyncDirectory(const std::string&) { return 0; }

// Whose pids a temporary's pid is: the computer's name.
std::string PidSpace() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

// No flush of a whole file system: the files are flushed one by one.
bool CanSyncFileSystems() { return false; }

// Windows starts no write-back ahead of the flush.
void StartWriteBack(int) {}
#else
using ProcessId = pid_t;

ProcessId OwnProcessId() { return getpid(); }

// Whose pids a temporary's pid is: the running kernel (its boot) and this process's pid namespace.
// Another machine, a container with a namespace of its own, or a boot since: its pids say nothing
// here.
std::string PidSpace() {
    std::string space;
    std::ifstream boot("/proc/sys/kernel/random/boot_id");
    std::getline(boot, space);
    char target[64] = {};
    ssize_t length = readlink("/proc/self/ns/pid", target, sizeof target - 1);
    if (length > 0) space += std::string(target, static_cast<std::size_t>(length));
    if (space.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0) space = host;
    }
    return space;
}

bool ProcessRuns(unsigned long long id) {
    if (id == 0 || id > static_cast<unsigned long long>(INT_MAX)) return false;
    if (kill(static_cast<pid_t>(id), 0) == 0) return true;
    // It exists but belongs to someone else.
    return errno == EPERM;
}

int OpenForWriting(const std::string& path, bool exclusive) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    int fd;
    do {
        fd = open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t WriteSome(int fd, const char* data, std::size_t size) {
    return write(fd, data, std::min<std::size_t>(size, std::size_t{1} << 30));
}

int SyncToDevice(int fd) {
    int result;
    do {
        result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The file's data and what is needed to read it back (its size), not its times.
int SyncDataToDevice(int fd) {
    int result;
    do {
#if defined(__linux__)
        result = fdatasync(fd);
#else
        result = fsync(fd);
#endif
    } while (result != 0 && errno == EINTR);
    return result;
}

int CloseFile(int fd) { return close(fd); }

int OpenLockFile(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // Another user's lock file that this one may only read: on a local file system flock needs no more.
    if (fd < 0 && errno == EACCES) {
        do {
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

int LockWholeFile(int fd) {
    int result;
    do {
        result = flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Flushes the folder's entries (the renames made in it); the reason of a failure, or 0.
int SyncDirectory(const std::string& directory) {
    int fd;
    do {
        fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    // EINVAL: a file system that has no flush for folders.
    int reason = SyncToDevice(fd) != 0 && errno != EINVAL ? errno : 0;
    close(fd);
    return reason;
}

// Whether syncfs reports the write errors of the files it flushes: Linux 5.8 on. An earlier kernel
// returns 0 after a failed write-back, so there each file is flushed on its own.
bool CanSyncFileSystems() {
#if defined(__linux__)
    static const bool reports = [] {
        utsname system{};
        if (uname(&system) != 0) return false;
        unsigned major = 0, minor = 0;
        if (std::sscanf(system.release, "%u.%u", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
#else
    return false;
#endif
}

// Flushes everything written to the file system that holds the open file, with one flush of the
// device; the reason of a failure, or 0. Its failure may be another file's (any write error on the
// file system since fd was opened).
int SyncFileSystemOf(int fd) {
#if defined(__linux__)
    int result;
    do {
        result = syncfs(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
#else
    (void)fd;
    return EINVAL;
#endif
}

// Starts writing the file's dirty pages to the device without waiting for them; a hint only (a
// later flush waits for them and reports their failure).
void StartWriteBack(int fd) {
#if defined(__linux__)
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}
#endif

// Writes every byte to the open file; on a failure the file is closed and the system's reason
// thrown.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto written = WriteSome(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            int reason = errno;
            CloseFile(fd);
            ThrowFileError(ErrorOf(reason), path, false);
        }
        if (written == 0) {
            CloseFile(fd);
            ThrowFileError(std::make_error_code(std::errc::io_error), path, false);
        }
        done += static_cast<std::size_t>(written);
    }
}

// The reason a flush of the file failed, or 0. A file that cannot be synchronised (EINVAL: a pipe
// or a special file) has nothing to flush.
int SyncFailure(int fd) { return SyncToDevice(fd) != 0 && errno != EINVAL ? errno : 0; }

// Some file systems report a failed write only when the file is closed.
int CloseFailure(int fd) { return CloseFile(fd) != 0 && errno != EINTR ? errno : 0; }

// Writes every byte to the open file, flushes it to the device and closes it; on a failure the
// file is closed and the system's reason thrown.
void WriteAllAndClose(int fd, std::string_view bytes, const std::string& path) {
    WriteAll(fd, bytes, path);
    if (int reason = SyncFailure(fd)) {
        CloseFile(fd);
        ThrowFileError(ErrorOf(reason), path, false);
    }
    if (int reason = CloseFailure(fd)) ThrowFileError(ErrorOf(reason), path, false);
}

bool DigitsOnly(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParsePid(std::string_view text, unsigned long long& pid) {
    if (!DigitsOnly(text)) return false;
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), pid);
    return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

// "<pid>.<n>" as earlier builds wrote it after a name; the pid, or nothing when middle has another
// form.
bool ParseTemporaryMiddle(std::string_view middle, unsigned long long& pid) {
    std::size_t dot = middle.find('.');
    if (dot == std::string_view::npos) return false;
    return DigitsOnly(middle.substr(dot + 1)) && ParsePid(middle.substr(0, dot), pid);
}

constexpr std::string_view TemporaryPrefix = ".quillfen_xlate.";
constexpr std::string_view TemporarySuffix = ".tmp";

// Eight hex digits that name where this process's pid is valid (PidSpace); they begin its token.
const std::string& OwnSpaceMark() {
    static const std::string mark = [] {
        // FNV-1a: the same text gives the same mark in every process.
        uint32_t hash = 2166136261u;
        for (char c : PidSpace()) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
        return std::string(text);
    }();
    return mark;
}

// Tells this process's temporaries from those of an earlier process that had the same pid: pids
// come round again, in a container often the very same few. It begins with the mark of where the
// pid is valid, so that a writer of another machine or container is not judged by our pids.
const std::string& OwnToken() {
    static const std::string token = [] {
        uint64_t value = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) << 20;
        try {
            std::random_device device;
            uint64_t high = device();
            uint64_t low = device();
            value ^= high << 32 | low;
        } catch (...) {
            // No source of randomness: the clocks alone.
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return OwnSpaceMark() + text;
    }();
    return token;
}

// How long a temporary of a writer whose pid cannot be checked here stays: far longer than a
// writer holds one (a group of jobs takes about a second) and than any flush takes.
constexpr auto ForeignTemporaryLife = std::chrono::hours(1);

bool OlderThan(const fs::path& path, std::chrono::hours age) {
    std::error_code ec;
    fs::file_time_type written = fs::last_write_time(path, ec);
    return !ec && fs::file_time_type::clock::now() - written > age;
}

// A temporary of the form NewTemporaryName writes, of a process that no longer runs or of an
// earlier process with this one's pid; one that a process of another machine or container wrote
// (another mark, see OwnToken) only once it is old.
bool IsStaleOwnForm(const fs::path& path) {
    std::string name = path.filename().string();
    std::string_view file = name;
    if (!file.starts_with(TemporaryPrefix) || !file.ends_with(TemporarySuffix)) return false;
    if (file.size() <= TemporaryPrefix.size() + TemporarySuffix.size()) return false;
    std::string_view middle =
        file.substr(TemporaryPrefix.size(), file.size() - TemporaryPrefix.size() - TemporarySuffix.size());
    std::size_t first = middle.find('.');
    std::size_t last = middle.rfind('.');
    if (first == std::string_view::npos || first == last) return false;
    std::string_view token = middle.substr(first + 1, last - first - 1);
    unsigned long long pid = 0;
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (!ParsePid(middle.substr(0, first), pid) || !DigitsOnly(middle.substr(last + 1)) || token.empty() ||
        !std::all_of(token.begin(), token.end(), hex)) {
        return false;
    }
    if (!token.starts_with(OwnSpaceMark())) return OlderThan(path, ForeignTemporaryLife);
    if (pid == static_cast<unsigned long long>(OwnProcessId())) return token != OwnToken();
    return !ProcessRuns(pid);
}

bool IsStaleTemporary(const std::string& file, const std::string& name) {
    if (file == name + ".tmp") return true;
    constexpr std::string_view suffix = ".tmp";
    if (file.size() <= name.size() + 1 + suffix.size()) return false;
    if (file.compare(0, name.size(), name) != 0 || file[name.size()] != '.') return false;
    if (!std::string_view(file).ends_with(suffix)) return false;
    std::string_view middle(file.data() + name.size() + 1, file.size() - name.size() - 1 - suffix.size());
    unsigned long long pid = 0;
    if (!ParseTemporaryMiddle(middle, pid)) return false;
    return pid == static_cast<unsigned long long>(OwnProcessId()) || !ProcessRuns(pid);
}

} // namespace

[[noreturn]] void ThrowFileError(std::error_code ec, const std::string& path, bool reading) {
    if (ec == std::errc::no_such_file_or_directory) {
        fs::path parent = fs::path(Full(path)).parent_path();
        std::error_code ignored;
        if (reading && (parent.empty() || fs::is_directory(parent, ignored))) {
            throw FileNotFoundException("Could not find file '" + Full(path) + "'.");
        }
        throw DirectoryNotFoundException("Could not find a part of the path '" + Full(path) + "'.");
    }
    if (ec == std::errc::permission_denied || ec == std::errc::is_a_directory ||
        ec == std::errc::operation_not_permitted) {
        throw UnauthorizedAccessException("Access to the path '" + Full(path) + "' is denied.");
    }
    throw IOException(ec.message() + " : '" + Full(path) + "'");
}

std::vector<uint8_t> ReadAllBytes(const std::string& path, std::size_t maxBytes, bool regularFileOnly) {
    if (path.empty()) throw ArgumentException("The value cannot be an empty string. (Parameter 'path')");
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) ThrowFileError(std::make_error_code(std::errc::is_a_directory), path, true);
    std::vector<uint8_t> bytes;
#ifdef _WIN32
    if (regularFileOnly && !fs::is_regular_file(fs::path(path), ec)) {
        if (!fs::exists(fs::path(path), ec)) {
            ThrowFileError(std::make_error_code(std::errc::no_such_file_or_directory), path, true);
        }
        ThrowNotRegular(path);
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) ThrowFileError(errno != 0 ? LastError() : std::make_error_code(std::errc::io_error), path, true);
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > maxBytes) ThrowTooLarge(path, maxBytes);
    }
    if (in.bad()) ThrowFileError(std::make_error_code(std::errc::io_error), path, true);
#else
    // Opening a FIFO for reading waits for a writer; without blocking it opens at once, and the
    // check below turns it away.
    int flags = O_RDONLY | O_CLOEXEC | (regularFileOnly ? O_NONBLOCK : 0);
    int fd;
    do {
        fd = open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowFileError(LastError(), path, true);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0) ThrowFileError(LastError(), path, true);
    if (S_ISDIR(status.st_mode)) ThrowFileError(std::make_error_code(std::errc::is_a_directory), path, true);
    if (regularFileOnly && !S_ISREG(status.st_mode)) ThrowNotRegular(path);
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowFileError(LastError(), path, true);
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (bytes.size() > maxBytes) ThrowTooLarge(path, maxBytes);
    }
#endif
    return bytes;
}

void CreateDirectories(const std::string& path) {
    if (path.empty()) throw ArgumentException("The value cannot be an empty string. (Parameter 'path')");
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
    if (ec) ThrowFileError(ec, path, false);
    if (!fs::is_directory(fs::path(path), ec)) {
        throw IOException("The file '" + Full(path) + "' already exists.");
    }
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return (fs::path(directory) / fs::path(name)).string();
}

void WriteAllBytes(const std::string& path, std::string_view bytes) {
    int fd = OpenForWriting(path, false);
    if (fd < 0) ThrowFileError(LastError(), path, false);
    WriteAllAndClose(fd, bytes, path);
}

std::string NewTemporaryName() {
    // Unique within the process by the counter and across processes by the pid and the token, so
    // that two writers never share a temporary.
    static std::atomic<unsigned long long> counter{0};
    return std::string(TemporaryPrefix) + std::to_string(static_cast<unsigned long long>(OwnProcessId())) + "." +
           OwnToken() + "." + std::to_string(counter++) + std::string(TemporarySuffix);
}

namespace {

std::exception_ptr FileErrorOf(int reason, const std::string& path) {
    try {
        ThrowFileError(ErrorOf(reason), path, false);
    } catch (...) {
        return std::current_exception();
    }
}

// Makes the replace of pairs in one folder one step for every writer of the folder: an advisory
// lock (flock) on the file ".quillfen_xlate.lock" in the folder, held while the pairs are put in
// place and let go when the holder closes it or its process ends, so a killed writer never leaves
// it held. The file stays; removing a lock file lets two writers lock two different files.
// Every local file system honours it between the processes of one machine. On NFS (Linux 2.6.12
// on) the client turns it into a lock on the whole file kept by the server's lock manager, so
// writers on different clients exclude one another too, unless the mount keeps locks on the client
// ("nolock", "local_lock=flock" or "all"), where each client locks only against itself; SMB mounts
// with "nobrl" behave the same. Where the file system has no locks at all (the lock fails, e.g.
// ENOLCK or EOPNOTSUPP), pairs are put in place without it: a lone writer is as safe as with it,
// but two writers of such a folder at once may leave a key with the pair of two jobs. The same
// holds on NFS for a writer that may only read the lock file (another user's): the server's lock
// needs the file open for writing.
class FolderLock {
public:
    explicit FolderLock(const std::string& directory) {
        std::string path = JoinPath(directory, ".quillfen_xlate.lock");
        fd_ = OpenLockFile(path);
        if (fd_ < 0) ThrowFileError(LastError(), path, false);
        // A failure leaves the folder unlocked (see above).
        (void)LockWholeFile(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { CloseFile(fd_); }

private:
    int fd_ = -1;
};

void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(fs::path(path), ignored);
}

} // namespace

ResultPairs::~ResultPairs() {
    for (Pair& pair : pairs_) Discard(pair);
}

void ResultPairs::Discard(Pair& pair) {
    for (File* file : {&pair.Module, &pair.Result}) {
        if (file->Descriptor >= 0) CloseFile(file->Descriptor);
        file->Descriptor = -1;
        if (!file->Temporary.empty()) RemoveQuietly(file->Temporary);
        file->Temporary.clear();
    }
}

std::size_t ResultPairs::Capacity() {
    constexpr long long Most = 256;
    constexpr long long KeptFree = 64;
#ifdef _WIN32
    long long limit = _getmaxstdio();
#else
    struct rlimit limits {};
    long long limit = getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur != RLIM_INFINITY
                          ? static_cast<long long>(std::min<rlim_t>(limits.rlim_cur, 1u << 20))
                          : Most * 2 + KeptFree;
#endif
    return static_cast<std::size_t>(std::clamp((limit - KeptFree) / 2, 1LL, Most));
}

void ResultPairs::Add(std::size_t tag, const std::string& directory, const std::string& moduleName,
                      std::string_view module, const std::string& resultName, std::string_view result) {
    Pair pair;
    pair.Tag = tag;
    pair.Directory = directory;
    pair.Module.Path = JoinPath(directory, moduleName);
    pair.Result.Path = JoinPath(directory, resultName);
    try {
        for (File* file : {&pair.Module, &pair.Result}) {
            std::string_view bytes = file == &pair.Module ? module : result;
            for (int attempt = 0;; attempt++) {
                std::string temporary = JoinPath(directory, NewTemporaryName());
                int fd = OpenForWriting(temporary, true);
                if (fd < 0) {
                    // A leftover of an earlier process with the same pid and token: take the next number.
                    if (errno == EEXIST && attempt < 64) continue;
                    ThrowFileError(LastError(), file->Path, false);
                }
                file->Temporary = temporary;
                // On a failure it is closed, and Discard removes it.
                WriteAll(fd, bytes, file->Path);
                file->Descriptor = fd;
                break;
            }
        }
    } catch (...) {
        Discard(pair);
        throw;
    }
    pairs_.push_back(std::move(pair));
}

// Makes every pending file's bytes durable and closes it.
// OwnFiles flushes each file on its own, so that the flush waits for nothing but the group's own
// writes: a flush of the whole file system (syncfs) also wrote out whatever other programs had
// left in the page cache, and beside a program that rewrote 200 MB every half second a serve
// answer took up to 150 ms instead of 2. (Writes that are on their way to the disk already, such as
// those that ext4 starts when a truncated file is closed, delay any flush alike.) Write-back of
// every file is started first, so that the device takes the group's writes together and the waits
// that follow overlap.
// FileSystems flushes each file system written to once for the group instead: every flush of a
// file waits for the device, which on a disk takes about as long as a translation, so a batch that
// flushed its groups file by file (write-back of all started first) took 1.6 to 2.2 times its time
// on a memory file system, against 1.0 to 1.4 with one flush of the file system per group. A batch
// pays for other programs' writes once per group, not per job, and its groups grow when a commit
// takes long. Such a flush may fail for any file's sake, also another program's; then each file is
// flushed on its own, which tells whose write failed.
void ResultPairs::FlushFiles() {
    bool flushed = false;
    if (scope_ == FlushScope::FileSystems && CanSyncFileSystems()) {
        flushed = true;
#if !defined(_WIN32)
        // The first file of each file system was opened before any other of the group there, so
        // its flush reports a failed write of every later one.
        std::vector<dev_t> devices;
        for (Pair& pair : pairs_) {
            struct stat status {};
            if (fstat(pair.Module.Descriptor, &status) != 0) {
                flushed = false;
                break;
            }
            if (std::find(devices.begin(), devices.end(), status.st_dev) != devices.end()) continue;
            devices.push_back(status.st_dev);
            int reason = Hooked(FlushTarget::FileSystem, pair.Module.Path);
            if (reason == 0) reason = SyncFileSystemOf(pair.Module.Descriptor);
            if (reason != 0) flushed = false;
        }
#endif
    }
    if (!flushed) {
        for (Pair& pair : pairs_) {
            for (File* file : {&pair.Module, &pair.Result}) StartWriteBack(file->Descriptor);
        }
    }
    for (Pair& pair : pairs_) {
        for (File* file : {&pair.Module, &pair.Result}) {
            if (!flushed && !pair.Error) {
                int reason = Hooked(FlushTarget::FileData, file->Path);
                if (reason == 0) reason = SyncDataToDevice(file->Descriptor) != 0 && errno != EINVAL ? errno : 0;
                if (reason != 0) pair.Error = FileErrorOf(reason, file->Path);
            }
            int reason = CloseFailure(file->Descriptor);
            file->Descriptor = -1;
            if (reason != 0 && !pair.Error) pair.Error = FileErrorOf(reason, file->Path);
        }
    }
}

std::vector<ResultPairs::Failure> ResultPairs::Commit() {
    std::vector<Failure> failures;
    if (pairs_.empty()) return failures;
    FlushFiles();

    std::vector<std::string> folders;
    for (const Pair& pair : pairs_) {
        if (std::find(folders.begin(), folders.end(), pair.Directory) == folders.end()) folders.push_back(pair.Directory);
    }
    for (const std::string& folder : folders) {
        bool placed = false;
        try {
            FolderLock lock(folder);
            for (Pair& pair : pairs_) {
                if (pair.Directory != folder || pair.Error) continue;
                try {
                    // The old result file goes first, so that no reader pairs the new module with it.
                    RemoveIfPresent(pair.Result.Path);
                    for (File* file : {&pair.Module, &pair.Result}) {
                        std::error_code ec;
                        fs::rename(fs::path(file->Temporary), fs::path(file->Path), ec);
                        if (ec) ThrowFileError(ec, file->Path, false);
                        file->Temporary.clear();
                    }
                    pair.Placed = true;
                    placed = true;
                } catch (...) {
                    pair.Error = std::current_exception();
                }
            }
        } catch (...) {
            for (Pair& pair : pairs_) {
                if (pair.Directory == folder && !pair.Error && !pair.Placed) pair.Error = std::current_exception();
            }
        }
        // The renames are durable only once the folder is. Until then a crash may undo the latest
        // of them (a journalling file system keeps a folder's changes in their order), which leaves
        // a key with its old pair, with a module but no result file, or with its new pair.
        if (placed) {
            int reason = Hooked(FlushTarget::Folder, folder);
            if (reason == 0) reason = SyncDirectory(folder);
            if (reason != 0) {
                std::exception_ptr error = FileErrorOf(reason, folder);
                for (Pair& pair : pairs_) {
                    if (pair.Directory == folder && pair.Placed) pair.Error = error;
                }
            }
        }
    }
    for (Pair& pair : pairs_) {
        if (!pair.Error) continue;
        Discard(pair);
        failures.push_back(Failure{pair.Tag, pair.Error});
    }
    pairs_.clear();
    return failures;
}

void RemoveStaleTemporaries(const std::string& directory, const std::vector<std::string>& names) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(directory), ec);
    if (ec) return;
    std::vector<fs::path> stale;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string file = it->path().filename().string();
        if (!file.ends_with(".tmp")) continue;
        std::error_code ignored;
        if (it->is_directory(ignored)) continue;
        bool isStale = IsStaleOwnForm(it->path());
        for (std::size_t i = 0; i < names.size() && !isStale; i++) isStale = IsStaleTemporary(file, names[i]);
        if (isStale) stale.push_back(it->path());
    }
    for (const fs::path& file : stale) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

namespace {

// The name a temporary of an earlier build belongs to when it has one of its forms ("<name>.tmp" or
// "<name>.<pid>.<n>.tmp", the name ending in ".spv" or ".res.json"), else nothing.
std::optional<std::string> OwnerOfTemporary(std::string_view file) {
    constexpr std::string_view suffix = ".tmp";
    if (!file.ends_with(suffix)) return std::nullopt;
    std::string_view rest = file.substr(0, file.size() - suffix.size());
    auto named = [](std::string_view name) { return name.ends_with(".spv") || name.ends_with(".res.json"); };
    if (named(rest)) return std::string(rest);
    // "<name>.<pid>.<n>": the name is what stands before the second-last dot.
    std::size_t last = rest.rfind('.');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    std::size_t middle = rest.rfind('.', last - 1);
    if (middle == std::string_view::npos) return std::nullopt;
    std::string_view name = rest.substr(0, middle);
    if (!named(name)) return std::nullopt;
    unsigned long long pid = 0;
    if (!ParseTemporaryMiddle(rest.substr(middle + 1), pid)) return std::nullopt;
    return std::string(name);
}

} // namespace

void StaleTemporaries::Remove(const std::string& directory, const std::vector<std::string>& names) {
    auto known = byDirectory_.find(directory);
    if (known != byDirectory_.end()) {
        folders_.splice(folders_.begin(), folders_, known->second);
    } else {
        if (folders_.size() >= MaxFolders) {
            byDirectory_.erase(folders_.back().Directory);
            folders_.pop_back();
        }
        Folder folder;
        folder.Directory = directory;
        std::error_code ec;
        fs::directory_iterator it(fs::path(directory), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string file = it->path().filename().string();
            if (!file.ends_with(".tmp")) continue;
            std::error_code ignored;
            if (it->is_directory(ignored)) continue;
            if (IsStaleOwnForm(it->path())) {
                fs::remove(it->path(), ignored);
                continue;
            }
            std::optional<std::string> owner = OwnerOfTemporary(file);
            if (owner) folder.Files[*owner].push_back(std::move(file));
        }
        folders_.push_front(std::move(folder));
        byDirectory_.emplace(folders_.front().Directory, folders_.begin());
    }
    std::unordered_map<std::string, std::vector<std::string>>& files = folders_.front().Files;
    if (files.empty()) return;
    for (const std::string& name : names) {
        auto entry = files.find(name);
        if (entry == files.end()) continue;
        std::vector<std::string> kept;
        for (const std::string& file : entry->second) {
            if (IsStaleTemporary(file, name)) {
                std::error_code ignored;
                fs::remove(fs::path(directory) / file, ignored);
            } else {
                // Its process still runs: it may be stale when this name comes round again.
                kept.push_back(file);
            }
        }
        if (kept.empty()) {
            files.erase(entry);
        } else {
            entry->second = std::move(kept);
        }
    }
}

void RemoveIfPresent(const std::string& path) {
    std::error_code ec;
    fs::remove(fs::path(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) ThrowFileError(ec, path, false);
}

} // namespace Xlate
