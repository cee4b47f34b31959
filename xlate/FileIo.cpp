#include "FileIo.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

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

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

} // namespace

std::vector<uint8_t> ReadAllBytes(const std::string& path, std::size_t maxBytes) {
    if (path.empty()) throw ArgumentException("The value cannot be an empty string. (Parameter 'path')");
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) ThrowFileError(std::make_error_code(std::errc::is_a_directory), path, true);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) ThrowFileError(errno != 0 ? LastError() : std::make_error_code(std::errc::io_error), path, true);
    std::vector<uint8_t> bytes;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > maxBytes) {
            throw IOException("The file '" + Full(path) + "' is larger than " + std::to_string(maxBytes) + " bytes.");
        }
    }
    if (in.bad()) ThrowFileError(std::make_error_code(std::errc::io_error), path, true);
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

void WriteTemporary(const std::string& path, std::string_view bytes) {
    std::string temporary = path + ".tmp";
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) ThrowFileError(errno != 0 ? LastError() : std::make_error_code(std::errc::io_error), temporary, false);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::error_code ignored;
        fs::remove(fs::path(temporary), ignored);
        ThrowFileError(std::make_error_code(std::errc::io_error), temporary, false);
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
