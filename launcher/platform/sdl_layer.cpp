// The SDL3-shaped layer on Linux: POSIX file-system calls, plus SDL2 for time, environment, the
// program's folder and the lock (sdl2_glue.cpp). What needs nothing of the system is in
// sdl_common.cpp.
#include "platform/sdl_layer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sdl2_glue.h"
#include "platform/sdl_common.h"

// Puts the system's reason behind a short text, as in "cannot open a.txt: No such file or
// directory". It reads errno, so it must follow the failing call directly, before another call can
// change errno. The return value is SDL_SetError's false, which lets a caller fail in one
// statement.
static bool set_errno_error(const char *what, const char *path)
{
    return SDL_SetError("%s %s: %s", what, path, strerror(errno));
}

const char *SDL_getenv(const char *name) { return glue_getenv(name); }

Uint64 SDL_GetTicks(void) { return glue_ticks(); }

void SDL_Delay(Uint32 ms) { glue_delay(ms); }

const char *SDL_GetBasePath(void)
{
    // The static is filled once, on the first call, and C++ makes that start-up safe between
    // threads. The text is copied so that the glue's buffer can be freed at once, and the pointer
    // returned below stays valid while the program runs. A failed lookup is remembered too: base
    // stays empty and later calls fail without asking again.
    static const std::string base = [] {
        std::string s;
        char *p = glue_base_path();
        if (p) {
            s = p;
            glue_free(p);
        }
        return s;
    }();
    if (base.empty()) {
        SDL_SetError("the program's folder is unknown");
        return nullptr;
    }
    return base.c_str();
}

struct SDL_Mutex {
    void *m;
};

// The caller owns the result and gives it back to SDL_DestroyMutex. A null result may still be
// handed to the lock and unlock calls, which then do nothing, so a caller that needs the exclusion
// has to check it here.
SDL_Mutex *SDL_CreateMutex(void)
{
    void *m = glue_create_mutex();
    if (!m) {
        SDL_SetError("cannot create a mutex");
        return nullptr;
    }
    return new SDL_Mutex{m};
}

void SDL_LockMutex(SDL_Mutex *mutex)
{
    if (mutex)
        glue_lock(mutex->m);
}

void SDL_UnlockMutex(SDL_Mutex *mutex)
{
    if (mutex)
        glue_unlock(mutex->m);
}

void SDL_DestroyMutex(SDL_Mutex *mutex)
{
    if (!mutex)
        return;
    glue_destroy_mutex(mutex->m);
    delete mutex;
}

// ---- threads

struct SDL_Thread {
    void *t;
};

// A null fn takes the same path as a thread that could not start. On success the small wrapper
// lives until SDL_WaitThread, which frees it.
SDL_Thread *SDL_CreateThread(SDL_ThreadFunction fn, const char *name, void *data)
{
    void *t = fn ? glue_create_thread(fn, name ? name : "thread", data) : nullptr;
    if (!t) {
        SDL_SetError("cannot create the thread %s: %s", name ? name : "", glue_error());
        return nullptr;
    }
    return new SDL_Thread{t};
}

// Blocks until the thread has ended, then deletes the wrapper, so a thread may be waited for once
// and its pointer is dead afterwards.
void SDL_WaitThread(SDL_Thread *thread, int *status)
{
    if (!thread)
        return;
    glue_wait_thread(thread->t, status);
    delete thread;
}

// ---- file streams

SDL_IOStream *SDL_IOFromFile(const char *file, const char *mode)
{
    if (!file || !*file || !mode) {
        SDL_SetError("no file name");
        return nullptr;
    }
    // Close-on-exec from the start ("e"): a child started by another thread at this moment must
    // not inherit the stream.
    std::string m = mode;
    m += 'e';
    FILE *f = fopen(file, m.c_str());
    if (!f) {
        set_errno_error("cannot open", file);
        return nullptr;
    }
    return new SDL_IOStream{f};
}

SDL_IOStream *SDL_IOFromConstMem(const void *mem, size_t size)
{
    if (!mem && size) {
        SDL_SetError("no memory to read");
        return nullptr;
    }
    // fmemopen wants a buffer of at least one byte and never writes to it in mode "rb".
    static const char empty[1] = {0};
    FILE *f = fmemopen(const_cast<void *>(size ? mem : empty), size ? size : 1, "rb");
    if (!f) {
        SDL_SetError("cannot read from memory: %s", strerror(errno));
        return nullptr;
    }
    if (!size)
        fgetc(f);  // an empty stream starts at its end
    return new SDL_IOStream{f};
}

// Returns the new position counted from the start of the stream, whatever whence was, or -1 on
// failure.
Sint64 SDL_SeekIO(SDL_IOStream *context, Sint64 offset, SDL_IOWhence whence)
{
    if (!context)
        return -1;
    int w = whence == SDL_IO_SEEK_SET ? SEEK_SET : whence == SDL_IO_SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (fseeko(context->f, offset, w) != 0) {
        SDL_SetError("seek failed: %s", strerror(errno));
        return -1;
    }
    return ftello(context->f);
}

Sint64 SDL_TellIO(SDL_IOStream *context) { return context ? ftello(context->f) : -1; }

Sint64 SDL_GetIOSize(SDL_IOStream *context)
{
    if (!context)
        return -1;
    struct stat st;
    if (fstat(fileno(context->f), &st) != 0) {
        SDL_SetError("cannot read the size: %s", strerror(errno));
        return -1;
    }
    return st.st_size;
}

bool SDL_FlushIO(SDL_IOStream *context)
{
    if (!context || fflush(context->f) != 0)
        return SDL_SetError("flush failed: %s", strerror(errno));
    return true;
}

// Reads until a read comes up short instead of asking for the size first. A file of 100000 bytes
// fills the first 65536, the buffer doubles to 131072, and the second read adds 34464 and ends the
// loop. The buffer is one byte larger than cap throughout, which keeps room for the final NUL.
void *SDL_LoadFile(const char *file, size_t *datasize)
{
    SDL_IOStream *io = SDL_IOFromFile(file, "rb");
    if (!io)
        return nullptr;
    size_t cap = 65536, len = 0;
    char *data = static_cast<char *>(malloc(cap + 1));
    bool no_memory = data == nullptr;
    while (!no_memory) {
        size_t n = fread(data + len, 1, cap - len, io->f);
        len += n;
        if (len < cap)
            break;
        cap *= 2;
        char *grown = static_cast<char *>(realloc(data, cap + 1));
        // When realloc fails the old block is still allocated, so data keeps pointing to it and
        // the failure path below frees it.
        no_memory = grown == nullptr;
        if (grown)
            data = grown;
    }
    bool failed = no_memory || ferror(io->f) != 0;
    SDL_CloseIO(io);
    if (failed) {
        free(data);
        if (no_memory)
            SDL_SetError("%s is too large to read into memory", file);
        else
            set_errno_error("cannot read", file);
        return nullptr;
    }
    data[len] = 0;
    if (datasize)
        *datasize = len;
    return data;
}

// ---- paths and folders

bool SDL_GetPathInfo(const char *path, SDL_PathInfo *info)
{
    // Stands in for a missing info, so that a caller can use the function as a plain test of
    // whether the path exists.
    SDL_PathInfo dummy;
    if (!info)
        info = &dummy;
    // Cleared before the stat, so on failure the type reads SDL_PATHTYPE_NONE and the size and
    // times are 0.
    memset(info, 0, sizeof *info);
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return set_errno_error("cannot stat", path ? path : "");
    info->type = S_ISREG(st.st_mode) ? SDL_PATHTYPE_FILE
                 : S_ISDIR(st.st_mode) ? SDL_PATHTYPE_DIRECTORY
                                       : SDL_PATHTYPE_OTHER;
    info->size = S_ISREG(st.st_mode) ? static_cast<Uint64>(st.st_size) : 0;
    // Times are nanoseconds since 1970 in one 64-bit number: 2 s and 5 ns become 2000000005. The
    // cast comes before the multiplication so that the product is made in 64 bits.
    info->create_time = static_cast<SDL_Time>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    info->modify_time = static_cast<SDL_Time>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info->access_time = static_cast<SDL_Time>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    return true;
}

bool SDL_CreateDirectory(const char *path)
{
    if (!path || !*path)
        return SDL_SetError("no folder name");
    std::string p = path;
    // Create every prefix that ends before a "/", then the whole path.
    for (size_t i = 1; i <= p.size(); i++) {
        // For "/a/b" the loop stops at i = 2 with "/a" and at i = 4 with "/a/b". Starting at 1
        // keeps a leading "/" from giving an empty prefix.
        if (i < p.size() && p[i] != '/')
            continue;
        std::string prefix = p.substr(0, i);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return set_errno_error("cannot create", prefix.c_str());
    }
    struct stat st;
    // mkdir answers EEXIST for a plain file as well as for a folder, and the loop accepts both.
    // This check tells them apart.
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return SDL_SetError("cannot create %s: a file is in the way", path);
    return true;
}

bool SDL_RemovePath(const char *path)
{
    if (!path)
        return SDL_SetError("no path");
    struct stat st;
    // lstat looks at the link itself, so a link to a folder goes to unlink and its target stays. A
    // real folder goes to rmdir, which refuses one that still has entries.
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (rmdir(path) != 0)
            return set_errno_error("cannot remove", path);
        return true;
    }
    if (unlink(path) != 0)
        return set_errno_error("cannot remove", path);
    return true;
}

// POSIX rename replaces an existing file at newpath in one step, but fails when the two paths are
// on different file systems.
bool SDL_RenamePath(const char *oldpath, const char *newpath)
{
    if (rename(oldpath, newpath) != 0)
        return set_errno_error("cannot rename", oldpath);
    return true;
}

bool SDL_CopyFile(const char *oldpath, const char *newpath)
{
    SDL_IOStream *in = SDL_IOFromFile(oldpath, "rb");
    if (!in)
        return false;
    SDL_IOStream *out = SDL_IOFromFile(newpath, "wb");
    if (!out) {
        SDL_CloseIO(in);
        return false;
    }
    // The copy keeps the source's permission bits: a copied tool or program must still start.
    struct stat st;
    bool ok = true;
    // The mode is set on the open file because fopen creates it with default bits cut down by the
    // umask. The mask 0777 leaves out the set-user-id, set-group-id and sticky bits. If this step
    // fails, no content is copied.
    if (fstat(fileno(in->f), &st) != 0 || fchmod(fileno(out->f), st.st_mode & 0777) != 0)
        ok = set_errno_error("cannot copy the permissions to", newpath);
    // Static storage keeps 64 KiB off the stack, and thread_local gives each thread its own
    // buffer, so copies on two threads do not mix.
    static thread_local char chunk[65536];
    while (ok) {
        size_t n = fread(chunk, 1, sizeof chunk, in->f);
        if (n > 0 && fwrite(chunk, 1, n, out->f) != n) {
            ok = set_errno_error("cannot write", newpath);
            break;
        }
        // A short read means either the end of the file or an error, and ferror tells which.
        if (n < sizeof chunk) {
            if (ferror(in->f))
                ok = set_errno_error("cannot read", oldpath);
            break;
        }
    }
    SDL_CloseIO(in);
    // Closing writes out what is still buffered, so a full disk may show up only here. Testing ok
    // keeps an earlier error text from being replaced.
    if (!SDL_CloseIO(out) && ok)
        ok = set_errno_error("cannot write", newpath);
    return ok;
}

bool SDL_EnumerateDirectory(const char *path, SDL_EnumerateDirectoryCallback callback, void *userdata)
{
    if (!path || !callback)
        return SDL_SetError("no folder or callback");
    DIR *d = opendir(path);
    if (!d)
        return set_errno_error("cannot read", path);
    std::string dirname = path;
    if (dirname.empty() || dirname.back() != '/')
        dirname += '/';
    SDL_EnumerationResult r = SDL_ENUM_CONTINUE;
    while (r == SDL_ENUM_CONTINUE) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        // SDL_ENUM_SUCCESS ends the loop early and still counts as success. The name belongs to
        // the open directory stream, so a callback that needs it later must copy it.
        r = callback(userdata, dirname.c_str(), e->d_name);
    }
    closedir(d);
    if (r == SDL_ENUM_FAILURE)
        return SDL_SetError("enumerating %s was stopped", path);
    return true;
}

namespace {

// What stays the same through the whole recursion, plus the growing result. A null pattern matches
// all paths and also lifts the limit on depth.
struct GlobWalk {
    const char *pattern;
    int fnflags;
    std::vector<std::string> parts;  // the pattern's components between "/"
    std::vector<std::string> found;
};

// "*" and "?" never match "/", so a path matches only when it has as many components as the
// pattern and each matches its own: the walk goes into a folder only when the pattern's
// component at that depth matches its name and the pattern goes deeper. Start-up clean-up asks
// for "*.old" in folders that hold the whole extracted game.
void glob_walk(GlobWalk &w, const std::string &dir, const std::string &rel, size_t depth)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    // The names are gathered and the folder closed before any descent, so the recursion holds one
    // folder open at a time however deep it goes.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string &n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        if (!w.pattern || fnmatch(w.pattern, r.c_str(), w.fnflags) == 0)
            w.found.push_back(r);
        if (w.pattern && (depth + 1 >= w.parts.size() || fnmatch(w.parts[depth].c_str(), n.c_str(), w.fnflags) != 0))
            continue;
        std::string full = dir + "/" + n;
        struct stat st;
        // Links to folders are not walked into: a link cycle would never end.
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            glob_walk(w, full, r, depth + 1);
    }
}

}  // namespace

char **SDL_GlobDirectory(const char *path, const char *pattern, SDL_GlobFlags flags, int *count)
{
    // Set before the first check, so that count is 0 on the failure return too.
    if (count)
        *count = 0;
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_errno_error("cannot read", path ? path : "");
        return nullptr;
    }
    // FNM_PATHNAME is what stops "*" and "?" at a "/", a rule that the walk's pruning by depth
    // relies on.
    GlobWalk w{pattern, FNM_PATHNAME | ((flags & SDL_GLOB_CASEINSENSITIVE) ? FNM_CASEFOLD : 0), glob_parts(pattern), {}};
    std::string root = path;
    // "/data//" becomes "/data", because the walk adds its own "/" before each name. The root
    // folder "/" itself is kept.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    glob_walk(w, root, "", 0);
    return glob_list(w.found, count);
}
