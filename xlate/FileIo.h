#pragma once
// File system access of the job runner and the batch loop; failures become our failure kinds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace Xlate {

// Far above any shader's size or any sensible jobs file or request line: it keeps a device such
// as /dev/zero, or a client that never ends its line, from growing memory until the process dies.
inline constexpr std::size_t MaxInputBytes = 64u << 20;

// Fails with IOException when the file holds more than maxBytes (a device such as /dev/zero never
// ends). With regularFileOnly, anything but a regular file (a FIFO, a device, a socket) fails at
// once with IOException, before a read could block.
std::vector<uint8_t> ReadAllBytes(const std::string& path, std::size_t maxBytes = SIZE_MAX,
                                  bool regularFileOnly = false);

// Creates the directory and any missing parents; an existing directory is fine.
void CreateDirectories(const std::string& path);

// Throws the failure kind that matches a file system error on path, with our text: file or
// directory not found, access denied, or an I/O failure. reading: path names a file to be read (a
// missing file in an existing folder is then "file not found").
[[noreturn]] void ThrowFileError(std::error_code ec, const std::string& path, bool reading);

// The directory joined with a file name.
std::string JoinPath(const std::string& directory, const std::string& name);

// Creates or truncates path, writes every byte and flushes it to the device before closing. A
// failure keeps the system's reason ("No space left on device") and removes nothing. Temporaries
// are written the same way.
void WriteAllBytes(const std::string& path, std::string_view bytes);

// Writes the bytes to a temporary of this process's own next to path ("<path>.<pid>.<n>.tmp", a
// new name for every write), flushed to the device, and returns its name; on a failure nothing of
// it stays.
std::string WriteTemporary(const std::string& path, std::string_view bytes);
// Renames the temporary over path; on a failure the temporary is removed.
void MoveIntoPlace(const std::string& temporary, const std::string& path);

// Removes what earlier writes of the files named left behind in the directory: the old fixed
// "<name>.tmp" and "<name>.<pid>.<n>.tmp" of processes that no longer run (or of this one, which
// has no write in flight when it calls this). Temporaries of running processes stay; failures to
// remove are ignored.
void RemoveStaleTemporaries(const std::string& directory, const std::vector<std::string>& names);

// The stale temporaries of output folders, found by one look at each folder and removed name by
// name as those names are written. A batch or a serve session keeps one, so that writing a job costs
// no walk over a folder that the earlier jobs have filled (one walk per job made a batch into one
// folder quadratic). A temporary that a process leaves behind after the folder was looked at waits
// for the next run. Whether its process still runs is asked when the name is written, as
// RemoveStaleTemporaries does.
class StaleTemporaries {
public:
    // Removes what RemoveStaleTemporaries would remove for these names, as far as the first look
    // at the folder found it.
    void Remove(const std::string& directory, const std::vector<std::string>& names);

private:
    struct Folder {
        // By the name whose temporaries they are ("<key>.spv", "<key>.res.json"): file names.
        std::unordered_map<std::string, std::vector<std::string>> Files;
    };
    std::unordered_map<std::string, Folder> folders_;
};

// Removes the file when it exists.
void RemoveIfPresent(const std::string& path);

} // namespace Xlate
