#include "FileIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
int CloseFile(int fd) { return _close(fd); }
#else
using ProcessId = pid_t;

ProcessId OwnProcessId() { return getpid(); }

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

int CloseFile(int fd) { return close(fd); }
#endif

// Writes every byte to the open file, flushes it to the device and closes it; on a failure the
// file is closed and the system's reason thrown.
void WriteAllAndClose(int fd, std::string_view bytes, const std::string& path) {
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
    // A file that cannot be synchronised (EINVAL: a pipe or a special file) has nothing to flush.
    if (SyncToDevice(fd) != 0 && errno != EINVAL) {
        int reason = errno;
        CloseFile(fd);
        ThrowFileError(ErrorOf(reason), path, false);
    }
    // Some file systems report a failed write only when the file is closed.
    if (CloseFile(fd) != 0 && errno != EINTR) ThrowFileError(LastError(), path, false);
}

// "<pid>.<n>" as written by WriteTemporary; the pid, or nothing when middle has another form.
bool ParseTemporaryMiddle(std::string_view middle, unsigned long long& pid) {
    std::size_t dot = middle.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == middle.size()) return false;
    std::string_view first = middle.substr(0, dot);
    std::string_view second = middle.substr(dot + 1);
    auto digitsOnly = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digitsOnly(first) || !digitsOnly(second)) return false;
    auto parsed = std::from_chars(first.data(), first.data() + first.size(), pid);
    return parsed.ec == std::errc() && parsed.ptr == first.data() + first.size();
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

std::string WriteTemporary(const std::string& path, std::string_view bytes) {
    // Unique within the process by the counter and across processes by the pid, so that two
    // writers of the same key never share a temporary.
    static std::atomic<unsigned long long> counter{0};
    std::string prefix = path + "." + std::to_string(static_cast<unsigned long long>(OwnProcessId())) + ".";
    for (int attempt = 0;; attempt++) {
        std::string temporary = prefix + std::to_string(counter++) + ".tmp";
        int fd = OpenForWriting(temporary, true);
        if (fd < 0) {
            // A leftover of an earlier process with the same pid: take the next number.
            if (errno == EEXIST && attempt < 64) continue;
            ThrowFileError(LastError(), temporary, false);
        }
        try {
            WriteAllAndClose(fd, bytes, temporary);
        } catch (...) {
            std::error_code ignored;
            fs::remove(fs::path(temporary), ignored);
            throw;
        }
        return temporary;
    }
}

void MoveIntoPlace(const std::string& temporary, const std::string& path) {
    std::error_code ec;
    fs::rename(fs::path(temporary), fs::path(path), ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(fs::path(temporary), ignored);
        ThrowFileError(ec, path, false);
    }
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
        for (const std::string& name : names) {
            if (IsStaleTemporary(file, name)) {
                stale.push_back(it->path());
                break;
            }
        }
    }
    for (const fs::path& file : stale) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

namespace {

// The name a temporary belongs to when it has one of our forms ("<name>.tmp" or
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
    auto found = folders_.find(directory);
    if (found == folders_.end()) {
        Folder folder;
        std::error_code ec;
        fs::directory_iterator it(fs::path(directory), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string file = it->path().filename().string();
            std::optional<std::string> owner = OwnerOfTemporary(file);
            if (!owner) continue;
            std::error_code ignored;
            if (it->is_directory(ignored)) continue;
            folder.Files[*owner].push_back(std::move(file));
        }
        found = folders_.emplace(directory, std::move(folder)).first;
    }
    std::unordered_map<std::string, std::vector<std::string>>& files = found->second.Files;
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
