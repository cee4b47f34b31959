// The Windows test build's stand-in for the windowing library's non-window services: error text,
// environment, time, the program's folder, lock, threads, file streams, paths and folders. The
// release links the real SDL3, which Debian lacks; with this the portable parts (files, ZIP,
// settings, journal, tasks) run as Windows programs on Windows' own file semantics (UTF-16 names,
// renames that replace, files that cannot go while open). It proves nothing about SDL3 itself.
// What needs nothing of the system (memory, the error text, a stream's reads, writes and close)
// is the Linux layer's own, from platform/sdl_common.cpp.
#include "platform/sdl_common.h"
#include "platform/sdl_layer.h"
#include "platform/win_text.h"

#include <windows.h>
#include <errno.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Callers run this straight after the failed call, because the reason is read from the thread's
// last-error value. It hands back what SDL_SetError returns, so a failing function can report and
// leave in one statement.
bool win_fail(const char *what, const char *path)
{
    // The code is taken first, before another call can overwrite the last error.
    DWORD code = GetLastError();
    char text[256];
    system_text(code, nullptr, text, sizeof text);
    return SDL_SetError("%s %s: error %lu %s", what, path ? path : "", static_cast<unsigned long>(code), text);
}

// The counterpart of win_fail for C runtime calls, which leave their reason in errno and not in
// GetLastError.
bool errno_fail(const char *what, const char *path)
{
    return SDL_SetError("%s %s: %s", what, path ? path : "", strerror(errno));
}

}  // namespace

// The process's environment block (what SetEnvironmentVariableW changes and children inherit),
// as UTF-8. Each value stays readable until the same name is read again with another value.
const char *SDL_getenv(const char *name)
{
    static std::mutex lock;
    // A map node does not move when other names are added, so reading one variable leaves the text
    // returned for another in place.
    static std::map<std::string, std::vector<std::string>> seen;
    std::wstring w = wide(name);
    if (w.empty())
        return nullptr;
    // With no buffer the call returns the size needed, terminator included: "abc" gives 4 and an
    // empty variable gives 1, so 0 means the variable could not be read.
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0)
        return nullptr;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(w.c_str(), value.data(), n);
    // The second call returns the length without the terminator, 3 for "abc", so the spare zero is
    // dropped here.
    value.resize(n);
    std::string v = narrow(value.c_str());
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> &kept = seen[name];
    // A string is added only when the value changed. Repeated reads of an unchanged variable
    // return the same pointer and store nothing more.
    if (kept.empty() || kept.back() != v)
        kept.push_back(v);
    return kept.back().c_str();
}

Uint64 SDL_GetTicks(void)
{
    // The clock starts at the first call, not at process start, so that call returns about 0.
    static const ULONGLONG start = GetTickCount64();
    return GetTickCount64() - start;
}

void SDL_Delay(Uint32 ms) { Sleep(ms); }

const char *SDL_GetBasePath(void)
{
    // Worked out once and kept in a static, so the returned pointer stays valid while the program
    // runs.
    static const std::string base = [] {
        std::vector<wchar_t> path(32768);
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result as large as the buffer means the path was cut. It is treated as unknown, since
        // a shortened path could name another folder.
        if (n == 0 || n >= path.size())
            return std::string();
        std::wstring w(path.data(), n);
        // The last separator is kept in the result: "C:\app\test.exe" gives "C:\app\", ready for a
        // file name to be appended.
        size_t slash = w.find_last_of(L"\\/");
        return slash == std::wstring::npos ? std::string() : narrow(w.substr(0, slash + 1).c_str());
    }();
    if (base.empty()) {
        SDL_SetError("the program's folder is unknown");
        return nullptr;
    }
    return base.c_str();
}

struct SDL_Mutex {
    // Recursive, so a thread that holds the lock may take it again. It must then unlock as many
    // times as it locked.
    std::recursive_mutex m;
};

SDL_Mutex *SDL_CreateMutex(void) { return new SDL_Mutex; }

void SDL_LockMutex(SDL_Mutex *mutex)
{
    if (mutex)
        mutex->m.lock();
}

void SDL_UnlockMutex(SDL_Mutex *mutex)
{
    if (mutex)
        mutex->m.unlock();
}

void SDL_DestroyMutex(SDL_Mutex *mutex) { delete mutex; }

// The new thread writes status and SDL_WaitThread reads it only after the join, so the field needs
// no lock of its own.
struct SDL_Thread {
    std::thread t;
    int status = 0;
};

SDL_Thread *SDL_CreateThread(SDL_ThreadFunction fn, const char *name, void *data)
{
    if (!fn) {
        SDL_SetError("cannot create the thread %s: no function", name ? name : "");
        return nullptr;
    }
    SDL_Thread *t = new SDL_Thread;
    // The object is on the heap, so the captured pointer stays good after this function returns.
    // The thread touches only status, which is why it may start running before the assignment to
    // t->t is finished.
    t->t = std::thread([t, fn, data] { t->status = fn(data); });
    return t;
}

void SDL_WaitThread(SDL_Thread *thread, int *status)
{
    if (!thread)
        return;
    // The join must come before status is read and before the delete, because destroying a
    // std::thread that was not joined ends the program. The handle is gone afterwards, so a thread
    // is waited for once.
    thread->t.join();
    if (status)
        *status = thread->status;
    delete thread;
}

// ---- file streams

SDL_IOStream *SDL_IOFromFile(const char *file, const char *mode)
{
    if (!file || !mode) {
        SDL_SetError("no file or mode");
        return nullptr;
    }
    // Not inherited by the tools the launcher starts.
    std::string m = std::string(mode) + "N";
    // Names and modes are converted from UTF-8, so names outside the system code page open
    // correctly. _SH_DENYNO lets others open the file for reading and writing meanwhile.
    FILE *f = _wfsopen(wide(file).c_str(), wide(m.c_str()).c_str(), _SH_DENYNO);
    if (!f) {
        errno_fail("cannot open", file);
        return nullptr;
    }
    return new SDL_IOStream{f};
}

Sint64 SDL_SeekIO(SDL_IOStream *context, Sint64 offset, SDL_IOWhence whence)
{
    if (!context)
        return -1;
    // A whence that is neither the start nor the current position counts as the end.
    int w = whence == SDL_IO_SEEK_SET ? SEEK_SET : whence == SDL_IO_SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (_fseeki64(context->f, offset, w) != 0)
        return -1;
    return _ftelli64(context->f);
}

Sint64 SDL_TellIO(SDL_IOStream *context) { return context ? _ftelli64(context->f) : -1; }

Sint64 SDL_GetIOSize(SDL_IOStream *context)
{
    if (!context)
        return -1;
    // Bytes still in the stream's buffer are unknown to the descriptor, so they are written out
    // before its length is asked.
    fflush(context->f);
    return _filelengthi64(_fileno(context->f));
}

bool SDL_FlushIO(SDL_IOStream *context)
{
    if (!context || fflush(context->f) != 0)
        return SDL_SetError("flush failed: %s", strerror(errno));
    return true;
}

// Reads to the end in chunks without asking for the size first. The buffer has one zero byte more
// than datasize reports, so text can be used as a C string, and an empty file gives a one-byte
// buffer, not null.
void *SDL_LoadFile(const char *file, size_t *datasize)
{
    SDL_IOStream *io = SDL_IOFromFile(file, "rb");
    if (!io)
        return nullptr;
    std::string data;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, io->f)) > 0)
        data.append(chunk, n);
    // fread returns 0 both at the end and on an error. The two are told apart here, while the
    // stream is still open.
    bool bad = ferror(io->f) != 0;
    SDL_CloseIO(io);
    if (bad) {
        errno_fail("cannot read", file);
        return nullptr;
    }
    char *out = static_cast<char *>(SDL_malloc(data.size() + 1));
    memcpy(out, data.data(), data.size());
    out[data.size()] = 0;
    if (datasize)
        *datasize = data.size();
    return out;
}

// ---- paths and folders

static SDL_Time file_time(const FILETIME &t)
{
    // 100 ns units since 1601 to nanoseconds since 1970.
    uint64_t v = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // One second after the start of 1970 is 10,000,000 units past the offset, which becomes
    // 1,000,000,000 ns. The subtraction is signed, so earlier dates come out negative.
    return (static_cast<SDL_Time>(v) - 116444736000000000LL) * 100;
}

bool SDL_GetPathInfo(const char *path, SDL_PathInfo *info)
{
    SDL_PathInfo dummy;
    // A caller that only wants to know whether the path exists may pass null.
    if (!info)
        info = &dummy;
    memset(info, 0, sizeof *info);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!path || !*path || !GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a))
        return win_fail("cannot stat", path);
    bool dir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info->type = dir ? SDL_PATHTYPE_DIRECTORY : SDL_PATHTYPE_FILE;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The cast comes before
    // the shift, which would otherwise be done in 32 bits.
    info->size = dir ? 0 : (static_cast<Uint64>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    info->create_time = file_time(a.ftCreationTime);
    info->modify_time = file_time(a.ftLastWriteTime);
    info->access_time = file_time(a.ftLastAccessTime);
    return true;
}

bool SDL_CreateDirectory(const char *path)
{
    if (!path || !*path)
        return SDL_SetError("no folder name");
    std::string p = path;
    // Each prefix that ends at a separator or at the end of the path is created in turn: "C:/a/b"
    // skips "C:", then makes "C:/a" and "C:/a/b". Starting at 1 keeps a leading slash from giving
    // an empty prefix.
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/' && p[i] != '\\')
            continue;
        std::string prefix = p.substr(0, i);
        if (prefix.size() == 2 && prefix[1] == ':')
            continue;  // a drive
        if (!CreateDirectoryW(wide(prefix.c_str()).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return win_fail("cannot create", prefix.c_str());
    }
    // ERROR_ALREADY_EXISTS is also reported when a file has the name, so the final path is checked
    // to be a folder.
    DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        return SDL_SetError("cannot create %s: a file is in the way", path);
    return true;
}

bool SDL_RemovePath(const char *path)
{
    if (!path)
        return SDL_SetError("no path");
    std::wstring w = wide(path);
    DWORD a = GetFileAttributesW(w.c_str());
    // Folders and files need different calls, and RemoveDirectoryW takes only an empty folder. A
    // missing path goes on to DeleteFileW, which fails and supplies the reason.
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!RemoveDirectoryW(w.c_str()))
            return win_fail("cannot remove", path);
        return true;
    }
    if (!DeleteFileW(w.c_str()))
        return win_fail("cannot remove", path);
    return true;
}

bool SDL_RenamePath(const char *oldpath, const char *newpath)
{
    if (!MoveFileExW(wide(oldpath).c_str(), wide(newpath).c_str(), MOVEFILE_REPLACE_EXISTING))
        return win_fail("cannot rename", oldpath);
    return true;
}

bool SDL_CopyFile(const char *oldpath, const char *newpath)
{
    // FALSE lets the copy overwrite an existing target.
    if (!CopyFileW(wide(oldpath).c_str(), wide(newpath).c_str(), FALSE))
        return win_fail("cannot copy", oldpath);
    return true;
}

// The names are collected and the search handle closed before anything is returned, so a caller
// may change the folder while it goes through them. ok tells a folder that could not be read from
// an empty one.
static std::vector<std::string> list_folder(const std::string &dir, bool *ok)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(wide((dir + "/*").c_str()).c_str(), &fd);
    *ok = h != INVALID_HANDLE_VALUE;
    if (!*ok)
        return names;
    do {
        if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0)
            names.push_back(narrow(fd.cFileName));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

bool SDL_EnumerateDirectory(const char *path, SDL_EnumerateDirectoryCallback callback, void *userdata)
{
    if (!path || !callback)
        return SDL_SetError("no folder or callback");
    std::string dirname = path;
    // "dir//" becomes "dir", while a lone "/" stays. One slash is added again below, so the
    // callback gets "dir/".
    while (dirname.size() > 1 && (dirname.back() == '/' || dirname.back() == '\\'))
        dirname.pop_back();
    bool ok;
    std::vector<std::string> names = list_folder(dirname, &ok);
    if (!ok)
        return win_fail("cannot read", path);
    dirname += '/';
    SDL_EnumerationResult r = SDL_ENUM_CONTINUE;
    // The first answer other than SDL_ENUM_CONTINUE ends the loop. Only SDL_ENUM_FAILURE makes the
    // function fail; stopping early with success returns true.
    for (size_t i = 0; i < names.size() && r == SDL_ENUM_CONTINUE; i++)
        r = callback(userdata, dirname.c_str(), names[i].c_str());
    if (r == SDL_ENUM_FAILURE)
        return SDL_SetError("enumerating %s was stopped", path);
    return true;
}

namespace {

// "*" and "?" within one component of the name, "/" never matched by either.
bool match(const char *p, const char *s, bool fold)
{
    for (; *p; p++, s++) {
        if (*p == '*') {
            // The star is tried at each length, the empty one first: for "*.nsp" and "a.nsp" the
            // rest of the pattern fails at "a" and matches at ".nsp". It gives up at a slash or at
            // the end of the name.
            for (const char *t = s;; t++) {
                if (match(p + 1, t, fold))
                    return true;
                if (!*t || *t == '/')
                    return false;
            }
        }
        if (!*s)
            return false;
        if (*p == '?') {
            if (*s == '/')
                return false;
            continue;
        }
        char a = *p, b = *s;
        // Folding covers the ASCII letters only; other bytes must be equal.
        if (fold && a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (fold && b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    // The pattern is used up, so the name must be too: "ab" does not match "abc".
    return !*s;
}

// Shared by the whole recursion: parts holds the pattern's components, indexed by depth, and found
// collects the results. A null pattern matches each entry.
struct GlobWalk {
    const char *pattern;
    bool fold;
    std::vector<std::string> parts;
    std::vector<std::string> found;
};

void glob_walk(GlobWalk &w, const std::string &dir, const std::string &rel, size_t depth)
{
    bool ok;
    for (const std::string &n : list_folder(dir, &ok)) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        // The whole relative path is matched here, while the test for going deeper looks at a
        // single component.
        if (!w.pattern || match(w.pattern, r.c_str(), w.fold))
            w.found.push_back(r);
        // With the parts "a" and "*.txt" only a folder matching "a" is entered at depth 0, and
        // nothing is entered at depth 1, since deeper paths could not match.
        if (w.pattern && (depth + 1 >= w.parts.size() || !match(w.parts[depth].c_str(), n.c_str(), w.fold)))
            continue;
        std::string full = dir + "/" + n;
        DWORD a = GetFileAttributesW(wide(full.c_str()).c_str());
        // Links and junctions may be reported but are not entered, so one that points back up the
        // tree cannot make the walk endless.
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
            glob_walk(w, full, r, depth + 1);
    }
}

}  // namespace

char **SDL_GlobDirectory(const char *path, const char *pattern, SDL_GlobFlags flags, int *count)
{
    if (count)
        *count = 0;
    DWORD a = path ? GetFileAttributesW(wide(path).c_str()) : INVALID_FILE_ATTRIBUTES;
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        win_fail("cannot read", path);
        return nullptr;
    }
    GlobWalk w{pattern, (flags & SDL_GLOB_CASEINSENSITIVE) != 0, glob_parts(pattern), {}};
    std::string root = path;
    // glob_walk puts its own slash after the folder, so trailing ones are removed first.
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    glob_walk(w, root, "", 0);
    return glob_list(w.found, count);
}
