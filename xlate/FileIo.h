#pragma once
// File system access of the job runner and the batch loop; failures become our failure kinds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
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
// failure keeps the system's reason ("No space left on device") and removes nothing.
void WriteAllBytes(const std::string& path, std::string_view bytes);

// The result pairs ("<key>.spv" and "<key>.res.json") of one or more jobs on their way into their
// folders. Add writes a pair's two files under temporary names of this process in the pair's folder;
// Commit makes every pending file durable (file by file, or with one flush of each file system for
// the group: FlushScope), puts each pair in place as one step for every writer of its folder (under
// the folder's lock, see FileIo.cpp), and then makes the folders durable. So after a crash or a
// power loss a key holds a whole pair of one job, or the pair it held before, or a module without
// its result file (a reader takes that key as absent), never a pair of two jobs.
// A pair that fails on its way (a write error found at the flush, a name its folder refuses) fails
// alone: it leaves no temporary behind, and the other pairs of the group go on.
class ResultPairs {
public:
    struct Failure {
        std::size_t Tag;
        std::exception_ptr Error;
    };

    // How a commit makes the pending files durable: each file on its own (fdatasync), or each
    // file system that holds some with one flush (syncfs; see FlushFiles for what each costs).
    enum class FlushScope { OwnFiles, FileSystems };
    // What a commit flushes to the device: the bytes of a file (named by the path it takes), the
    // entries of a folder (the renames made in it), or everything written to the file system that
    // holds the file named.
    enum class FlushTarget { FileData, Folder, FileSystem };
    // Called before each flush of a commit. A result other than 0 is taken as that flush's failure
    // (an errno value) and the flush is not made. For tests: which flushes a commit makes, and what
    // a failed one does.
    using FlushHook = std::function<int(FlushTarget target, const std::string& path)>;

    explicit ResultPairs(FlushScope scope, FlushHook hook = nullptr) : scope_(scope), hook_(std::move(hook)) {}
    ResultPairs(const ResultPairs&) = delete;
    ResultPairs& operator=(const ResultPairs&) = delete;
    // Pairs that were never committed leave nothing behind.
    ~ResultPairs();

    // Writes both files under temporary names in the directory, not yet flushed; the tag names the
    // pair in Commit's failures. On a failure nothing of the pair stays and the failure is thrown.
    void Add(std::size_t tag, const std::string& directory, const std::string& moduleName, std::string_view module,
             const std::string& resultName, std::string_view result);
    // The pairs added since the last commit.
    std::size_t Size() const { return pairs_.size(); }
    // How many pairs may wait for a commit: each holds two open files until then, and the process
    // keeps room below its limit of open files for everything else.
    static std::size_t Capacity();
    // Puts every pending pair in place, durably; returns the pairs that failed, in the order added.
    std::vector<Failure> Commit();

private:
    struct File {
        std::string Temporary; // the full path of the temporary while it exists, else empty
        std::string Path;
        int Descriptor = -1;
    };
    struct Pair {
        std::size_t Tag = 0;
        std::string Directory;
        File Module;
        File Result;
        std::exception_ptr Error;
        bool Placed = false;
    };
    void FlushFiles();
    void Discard(Pair& pair);
    // The hook's failure for the flush, or 0.
    int Hooked(FlushTarget target, const std::string& path) const { return hook_ ? hook_(target, path) : 0; }
    FlushScope scope_;
    FlushHook hook_;
    std::vector<Pair> pairs_;
};

// The name of a new temporary of this process: ".quillfen_xlate.<pid>.<token>.<n>.tmp", where the
// token is this process's own (so a later process with the same pid tells them apart) and n counts
// the process's temporaries. It names no key, so a key whose result names fit in a folder always
// has room for its temporaries.
std::string NewTemporaryName();

// Removes what earlier writes left behind in the directory: temporaries of ours (above) whose
// process no longer runs, and, of the files named, the forms that earlier builds wrote ("<name>.tmp"
// and "<name>.<pid>.<n>.tmp" of processes that no longer run, or of this one). Temporaries of
// running processes stay; failures to remove are ignored.
void RemoveStaleTemporaries(const std::string& directory, const std::vector<std::string>& names);

// The stale temporaries of output folders, found by one look at each folder. A batch or a serve
// session keeps one, so that writing a job costs no walk over a folder that the earlier jobs have
// filled (one walk per job made a batch into one folder quadratic). Our own form goes at that
// look; the forms that name a key are removed name by name as those names are written. A
// temporary that a process leaves behind after the folder was looked at waits for the next run.
// Whether its process still runs is asked when the name is removed, as RemoveStaleTemporaries does.
// A session may write to any number of folders, so the record keeps the MaxFolders used last; a
// folder it has forgotten is looked at anew when it is written again.
class StaleTemporaries {
public:
    static constexpr std::size_t MaxFolders = 256;

    StaleTemporaries() = default;
    // The index points into the record's own list.
    StaleTemporaries(const StaleTemporaries&) = delete;
    StaleTemporaries& operator=(const StaleTemporaries&) = delete;

    // Removes what RemoveStaleTemporaries would remove for these names, as far as the first look
    // at the folder found it.
    void Remove(const std::string& directory, const std::vector<std::string>& names);
    // The folders remembered.
    std::size_t Folders() const { return folders_.size(); }

private:
    struct Folder {
        std::string Directory;
        // By the name whose temporaries they are ("<key>.spv", "<key>.res.json"): file names.
        std::unordered_map<std::string, std::vector<std::string>> Files;
    };
    // The folder used last first.
    std::list<Folder> folders_;
    // Keys view the folders' own Directory.
    std::unordered_map<std::string_view, std::list<Folder>::iterator> byDirectory_;
};

// Removes the file when it exists.
void RemoveIfPresent(const std::string& path);

} // namespace Xlate
