#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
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

std::error_code ErrorOf(int number) { return std::error_code(number, std::generic_category()); }
std::error_code LastError() { return ErrorOf(errno); }

[[noreturn]] void ThrowTooLarge(const std::string& path, std::size_t maxBytes) {
    throw IOException("The file '" + Full(path) + "' is larger than " + std::to_string(maxBytes) + " bytes.");
}

[[noreturn]] void ThrowNotRegular(const std::string& path) {
    throw IOException("The file '" + Full(path) + "' is not a regular file.");
}

// ---- Writing through descriptors, which report why a write failed ----

#ifdef _WIN32
int OpenForWriting(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int WriteSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int CloseFile(int fd) { return _close(fd); }
#else
int OpenForWriting(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t WriteSome(int fd, const char* data, std::size_t size) {
    return write(fd, data, std::min<std::size_t>(size, std::size_t{1} << 30));
}

int CloseFile(int fd) { return close(fd); }
#endif

// Writes every byte to the open file and closes it; on a failure the file is closed and the
// system's reason thrown ("No space left on device", not a bare I/O error).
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
    // Some file systems report a failed write only when the file is closed.
    if (CloseFile(fd) != 0 && errno != EINTR) ThrowFileError(LastError(), path, false);
}

} // namespace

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
    int fd = OpenForWriting(path);
    if (fd < 0) ThrowFileError(LastError(), path, false);
    WriteAllAndClose(fd, bytes, path);
}

void WriteTemporary(const std::string& path, std::string_view bytes) {
    std::string temporary = path + ".tmp";
    int fd = OpenForWriting(temporary);
    if (fd < 0) ThrowFileError(LastError(), temporary, false);
    try {
        WriteAllAndClose(fd, bytes, temporary);
    } catch (...) {
        std::error_code ignored;
        fs::remove(fs::path(temporary), ignored);
        throw;
    }
}

void MoveIntoPlace(const std::string& path) {
    std::string temporary = path + ".tmp";
    std::error_code ec;
    fs::rename(fs::path(temporary), fs::path(path), ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(fs::path(temporary), ignored);
        ThrowFileError(ec, path, false);
    }
}

void RemoveIfPresent(const std::string& path) {
    std::error_code ec;
    fs::remove(fs::path(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) ThrowFileError(ec, path, false);
}

} // namespace Xlate
