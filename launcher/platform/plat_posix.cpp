// The platform layer on POSIX systems, so that the launcher runs and is tested on Linux.
//
// Windows ends the tool processes with the launcher through a job object. Here a small guardian
// process, forked at plat_init, holds the read end of a pipe whose write end only the launcher
// has; the launcher tells it the process group of every child it starts. When the launcher ends,
// however it ends, the kernel closes that write end, the guardian reads end-of-file and kills the
// groups that are still registered.
#include "platform/plat.h"
#include "platform/plat_url.h"
#include "platform/printf_format.h"
#include "platform/put_msg.h"
#include "platform/sdl_layer.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

extern char **environ;

struct ChildProc {
    pid_t pid;
    int fd;
    bool reaped;  // plat_proc_ended has collected its end
    int status;   // waitpid's status once reaped, -1 when it could not be read
};

// ---- the guardian

static int g_guard_fd = -1;
static std::mutex g_guard_lock;

// Runs in the forked guardian: only async-signal-safe calls, no allocation.
[[noreturn]] static void guardian_main(int rfd)
{
    setsid();
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    // Keep no other descriptor of the launcher open (its children's pipes among them).
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536)
        max_fd = 65536;
    for (int fd = 3; fd < max_fd; fd++) {
        if (fd != rfd)
            close(fd);
    }
    enum { max_groups = 1024 };
    static pid_t groups[max_groups];
    int count = 0;
    char line[32];
    int len = 0;
    for (;;) {
        char c;
        ssize_t n = read(rfd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c != '\n') {
            if (len < static_cast<int>(sizeof line) - 1)
                line[len++] = c;
            continue;
        }
        line[len] = 0;
        len = 0;
        pid_t pgid = 0;
        for (int i = 1; line[i] >= '0' && line[i] <= '9'; i++)
            pgid = pgid * 10 + (line[i] - '0');
        if (pgid <= 1)
            continue;
        if (line[0] == '+' && count < max_groups) {
            groups[count++] = pgid;
        } else if (line[0] == '-') {
            for (int i = 0; i < count; i++) {
                if (groups[i] == pgid) {
                    groups[i] = groups[--count];
                    break;
                }
            }
        }
    }
    for (int i = 0; i < count; i++)
        kill(-groups[i], SIGKILL);
    _exit(0);
}

static void guard_send(char sign, pid_t pgid)
{
    std::lock_guard<std::mutex> hold(g_guard_lock);
    if (g_guard_fd < 0)
        return;
    char line[32];
    int n = snprintf(line, sizeof line, "%c%ld\n", sign, static_cast<long>(pgid));
    ssize_t w;
    do {
        w = write(g_guard_fd, line, static_cast<size_t>(n));
    } while (w < 0 && errno == EINTR);
}

void plat_init(void)
{
    std::lock_guard<std::mutex> hold(g_guard_lock);
    if (g_guard_fd >= 0)
        return;
    // A guardian that has ended must not end the launcher by SIGPIPE on the next registration.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    pid_t pid = fork();
    if (pid == 0)
        guardian_main(fds[0]);
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        return;
    }
    g_guard_fd = fds[1];
}

// ---- machine facts and files

// The tests of the install pipeline run on machines of every size: QUILLFEN_TEST_FREE_DISK and
// QUILLFEN_TEST_AVAIL_MEMORY (bytes, decimal) stand in for the machine's own figures.
static bool test_figure(const char *name, uint64_t *out)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return false;
    *out = strtoull(v, nullptr, 10);
    return true;
}

uint64_t plat_free_disk(const char *path)
{
    uint64_t figure;
    if (test_figure("QUILLFEN_TEST_FREE_DISK", &figure))
        return figure;
    struct statvfs st;
    if (!path || statvfs(path, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

static uint64_t meminfo(const char *key)
{
    FILE *f = fopen("/proc/meminfo", "re");
    if (!f)
        return 0;
    char line[256];
    uint64_t kib = 0;
    size_t klen = strlen(key);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, key, klen) == 0 && line[klen] == ':') {
            kib = strtoull(line + klen + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return kib * 1024;
}

uint64_t plat_avail_memory(void)
{
    uint64_t figure;
    if (test_figure("QUILLFEN_TEST_AVAIL_MEMORY", &figure))
        return figure;
    return meminfo("MemAvailable");
}

uint64_t plat_total_memory(void) { return meminfo("MemTotal"); }

// The system's reason for the call that just failed, as the error text (SDL_GetError): the
// caller's message names the files.
static int errno_reason(void)
{
    SDL_SetError("%s", strerror(errno));
    return -1;
}

int plat_rename(const char *from, const char *to)
{
    if (!from || !to) {
        SDL_SetError("no file named");
        return -1;
    }
    if (rename(from, to) != 0)
        return errno_reason();
    // The move itself lives in the destination's folder: sync it so that it survives a power cut.
    std::string dir = to;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return 0;
}

int plat_keep_aside(const char *path, const char *aside)
{
    if (!path || !aside) {
        SDL_SetError("no file named");
        return -1;
    }
    if (link(path, aside) != 0) {
        // A file system without hard links: the old file need not be kept, since the rename that
        // follows replaces it at once (rename replaces a running program too).
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)
            return 0;
        return errno_reason();
    }
    return 0;
}

FILE *plat_fopen_shared(const char *path, const char *mode)
{
    if (!path || !mode)
        return nullptr;
    std::string m = mode;
    m += 'e';  // close-on-exec: children never inherit the launcher's logs
    return fopen(path, m.c_str());
}

int plat_fsync_stream(FILE *f)
{
    if (!f || fflush(f) != 0 || fsync(fileno(f)) != 0)
        return -1;
    return 0;
}

int plat_is_link(const char *path)
{
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

int plat_lock_file(const char *path, uint32_t ms, char *msg, size_t msg_size)
{
    if (!path) {
        put_msg(msg, msg_size, "no lock file named");
        return -1;
    }
    // O_CLOEXEC: a game or tool that outlives the launcher must not keep the folder locked.
    // Only the owner may open it: flock asks for no more than a descriptor, so a file that others
    // can read would let any user of the machine hold the folder against its owner.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        struct stat link_st;
        if (err == ELOOP && lstat(path, &link_st) == 0 && S_ISLNK(link_st.st_mode))
            put_msg(msg, msg_size, "%s is a symbolic link", path);
        else
            put_msg(msg, msg_size, "cannot open %s: %s", path, strerror(err));
        return -1;
    }
    // A lock file of an older launcher was made readable by everyone: it becomes the owner's
    // alone. Another user's file is left as it is (only its owner could change it).
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0700);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;  // the descriptor stays open, and the lock with it, until the process ends
        int err = errno;
        if (err == EINTR)
            continue;
        if (err != EWOULDBLOCK) {
            put_msg(msg, msg_size, "cannot lock %s: %s", path, strerror(err));
            close(fd);
            return -1;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= static_cast<int64_t>(ms)) {
            close(fd);
            return 1;
        }
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int plat_make_executable(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return -1;
    // Execute for whoever may read it.
    mode_t mode = st.st_mode | ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2);
    return chmod(path, mode & 07777) == 0 ? 0 : -1;
}

unsigned long plat_pid(void) { return static_cast<unsigned long>(getpid()); }

static bool pid_gone(pid_t pid)
{
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid)  // our own child that has ended
        return true;
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // Someone else's child that has ended but is not yet reaped counts as ended.
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    FILE *f = fopen(path, "re");
    if (!f)
        return false;
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *close_paren = strrchr(buf, ')');
    return close_paren && close_paren[1] == ' ' && (close_paren[2] == 'Z' || close_paren[2] == 'X');
}

int plat_wait_pid(unsigned long pid, uint32_t ms)
{
    if (pid == 0 || pid > 0x7fffffffUL)
        return 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (pid_gone(static_cast<pid_t>(pid)))
            return 0;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= ms)
            return -1;
        struct timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

// ---- processes

static std::vector<char *> arg_vector(const char *program, const char *const *args)
{
    std::vector<char *> v;
    if (program)
        v.push_back(const_cast<char *>(program));
    for (int i = 0; args && args[i] && args[i][0]; i++)
        v.push_back(const_cast<char *>(args[i]));
    v.push_back(nullptr);
    return v;
}

int plat_spawn_detached(const char *program, const char *const *args, const char *cwd, int wait,
                        uint64_t *exit_code)
{
    if (!program || !*program)
        return -1;
    std::vector<char *> argv = arg_vector(program, args);
    // A close-on-exec pipe carries the errno of a failed start back; end-of-file means it started.
    int errpipe[2];
    if (pipe2(errpipe, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(errpipe[0]);
        close(errpipe[1]);
        return -1;
    }
    if (pid == 0) {
        // The program starts as from a fresh shell: default signal dispositions (the launcher
        // ignores SIGPIPE) and nothing blocked, and no descriptor of the launcher but 0 to 2.
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig = 1; sig < NSIG; sig++)
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (errpipe[1] > 3)
            close_range(3, static_cast<unsigned>(errpipe[1]) - 1, 0);
        close_range(static_cast<unsigned>(errpipe[1]) + 1, ~0U, 0);
        // Its own session: outside the launcher's process groups and the guardian's reach.
        setsid();
        if (!wait) {
            // Fork once more so that the program is not our child and never waits to be reaped.
            pid_t grandchild = fork();
            if (grandchild != 0)
                _exit(grandchild < 0 ? 127 : 0);
        }
        int err = 0;
        if (cwd && *cwd && chdir(cwd) != 0)
            err = errno;
        if (!err) {
            execv(program, argv.data());
            err = errno;
        }
        ssize_t ignored = write(errpipe[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(errpipe[1]);
    int err = 0;
    ssize_t n;
    do {
        n = read(errpipe[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(errpipe[0]);
    int st = 0;
    pid_t w;
    if (!wait || n > 0) {
        do {
            w = waitpid(pid, &st, 0);
        } while (w < 0 && errno == EINTR);
        return n > 0 ? -1 : 0;
    }
    do {
        w = waitpid(pid, &st, 0);
    } while (w < 0 && errno == EINTR);
    if (w != pid)
        return -1;
    uint64_t code;
    if (WIFEXITED(st))
        code = static_cast<uint64_t>(WEXITSTATUS(st));
    else if (WIFSIGNALED(st))
        code = 128 + static_cast<uint64_t>(WTERMSIG(st));
    else
        return -1;
    if (exit_code)
        *exit_code = code;
    return 0;
}

static bool same_name(const char *entry, const char *other)
{
    const char *e1 = strchr(entry, '=');
    const char *e2 = strchr(other, '=');
    size_t n1 = e1 ? static_cast<size_t>(e1 - entry) : strlen(entry);
    size_t n2 = e2 ? static_cast<size_t>(e2 - other) : strlen(other);
    return n1 == n2 && strncasecmp(entry, other, n1) == 0;
}

ChildProc *plat_run_piped(const char *const *args, const char *cwd, const char *const *env, char *msg,
                          size_t msg_size)
{
    if (!args || !args[0] || !args[0][0]) {
        put_msg(msg, msg_size, "no program to start");
        return nullptr;
    }
    std::vector<char *> argv = arg_vector(nullptr, args);

    // The environment: the launcher's own, less every variable that a given entry names, then
    // the given entries in their order. At most 16 entries, as on Windows.
    std::vector<const char *> given;
    for (int i = 0; env && i < 16 && env[i] && env[i][0]; i++)
        given.push_back(env[i]);
    std::vector<char *> envp;
    for (char **e = environ; e && *e; e++) {
        bool replaced = false;
        for (const char *g : given)
            replaced = replaced || same_name(*e, g);
        if (!replaced)
            envp.push_back(*e);
    }
    for (const char *g : given)
        envp.push_back(const_cast<char *>(g));
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        put_msg(msg, msg_size, "pipe failed (%d)", errno);
        return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    if (cwd && *cwd)
        posix_spawn_file_actions_addchdir_np(&fa, cwd);
    // Only the pipe and /dev/null: a descriptor that someone opened without close-on-exec must
    // not reach the tool either.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that the guardian can end it with everything it starts.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // The caller's message names the program.
        put_msg(msg, msg_size, "posix_spawn failed (%d: %s)", rc, strerror(rc));
        return nullptr;
    }
    guard_send('+', pid);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return new ChildProc{pid, fds[0], false, -1};
}

int plat_proc_read(ChildProc *p, char *buf, int size)
{
    if (!p || !buf || size <= 0)
        return -1;
    for (;;) {
        ssize_t n = read(p->fd, buf, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return -1;  // every writer has closed it and it is drained
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int plat_proc_ended(ChildProc *p)
{
    if (!p || p->reaped)
        return 1;
    int st = 0;
    pid_t w;
    do {
        w = waitpid(p->pid, &st, WNOHANG);
    } while (w < 0 && errno == EINTR);
    if (w == 0)
        return 0;
    p->reaped = true;
    p->status = w == p->pid ? st : -1;
    return 1;
}

int plat_proc_wait(ChildProc *p)
{
    if (!p)
        return -1;
    int st = p->status;
    if (!p->reaped) {
        pid_t w;
        do {
            w = waitpid(p->pid, &st, 0);
        } while (w < 0 && errno == EINTR);
        if (w < 0)
            st = -1;
    }
    close(p->fd);
    guard_send('-', p->pid);
    delete p;
    if (st == -1)
        return -1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

void plat_open_folder(const char *folder)
{
    const char *args[] = {folder, ""};
    plat_spawn_detached("/usr/bin/xdg-open", args, nullptr, 0, nullptr);
}

// ---- HTTP

namespace {

struct HttpState {
    CURL *curl;
    plat_http_sink sink;
    void *ctx;
    bool not_ok;   // the answer is not 200: its body is not read
    bool stopped;  // the sink asked to stop
    std::string location;  // the answer's Location header
};

// Keeps the Location header: libcurl reports a redirect's target only for a transfer that it
// finished, and we stop reading any answer but 200 before its body.
size_t http_header(char *data, size_t size, size_t nmemb, void *userdata)
{
    HttpState *s = static_cast<HttpState *>(userdata);
    size_t len = size * nmemb;
    std::string line(data, len);
    if (line.rfind("HTTP/", 0) == 0)
        s->location.clear();
    else if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) {
        size_t b = 9, e = line.size();
        while (b < e && (line[b] == ' ' || line[b] == '\t'))
            b++;
        while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ' || line[e - 1] == '\t'))
            e--;
        s->location = line.substr(b, e - b);
    }
    return len;
}

size_t http_write(char *data, size_t size, size_t nmemb, void *userdata)
{
    HttpState *s = static_cast<HttpState *>(userdata);
    size_t len = size * nmemb;
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        s->not_ok = true;
        return 0;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    uint64_t content_length = announced > 0 ? static_cast<uint64_t>(announced) : 0;
    if (s->sink && s->sink(s->ctx, data, len, content_length) != 0) {
        s->stopped = true;
        return 0;
    }
    return len;
}

}  // namespace

int plat_http_get(const char *url, const char *accept, plat_http_sink sink, void *ctx, char *msg,
                  size_t msg_size)
{
    static std::once_flag curl_once;
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::string current = url ? url : "";
    UrlParts parts;
    if (url_split(current.c_str(), &parts) != 0) {
        put_msg(msg, msg_size, "parsing the URL failed: error %d %s", CURLE_URL_MALFORMAT,
                curl_easy_strerror(CURLE_URL_MALFORMAT));
        return -1;
    }
    if (!url_allowed(&parts)) {
        url_parts_free(&parts);
        put_msg(msg, msg_size, "refusing plain HTTP to another machine: %s", current.c_str());
        return -1;
    }
    // One handle for every hop, as one session: its connections are reused where they can be.
    CURL *curl = curl_easy_init();
    if (!curl) {
        url_parts_free(&parts);
        put_msg(msg, msg_size, "opening the request failed: error %d %s", CURLE_FAILED_INIT,
                curl_easy_strerror(CURLE_FAILED_INIT));
        return -1;
    }
    char errbuf[CURL_ERROR_SIZE] = "";
    char agent[64];
    snprintf(agent, sizeof agent, "Quillfen-Launcher/%s", LAUNCHER_VERSION);
    struct curl_slist *headers = nullptr;
    std::string accept_line;
    if (accept && *accept) {
        accept_line = std::string("Accept: ") + accept;
        headers = curl_slist_append(headers, accept_line.c_str());
    }
    HttpState state{curl, sink, ctx, false, false, {}};
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Redirects are followed here, not by libcurl, so that every hop passes the plain-HTTP rule.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // The target is already free of dot segments; libcurl sends it as it is.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Resolving and connecting may take 15 s each.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    // Nothing arriving for 60 s ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // No cookies (no cookie engine is started) and no authentication of any kind.
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, http_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, http_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);

    int result = -1;
    for (int hop = 0;; hop++) {
        // libcurl gets the URL rebuilt from the checked parts, so that it connects to exactly
        // the host that passed the check.
        std::string request_url = std::string(parts.https ? "https://" : "http://") + parts.host + ":" +
                                  std::to_string(parts.port) + parts.target;
        url_parts_free(&parts);
        curl_easy_setopt(curl, CURLOPT_URL, request_url.c_str());
        errbuf[0] = 0;
        state.not_ok = false;
        state.location.clear();
        // Each hop answers for itself: a failure after a redirect is that hop's failure, never
        // the status of the redirect before it.
        result = -1;
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (state.stopped) {
            put_msg(msg, msg_size, "the download was stopped");
            break;
        }
        if (rc != CURLE_OK && !state.not_ok) {
            const char *what = status == 200 ? "reading the download" : "the request";
            put_msg(msg, msg_size, "%s failed: error %d %s", what, static_cast<int>(rc),
                    errbuf[0] ? errbuf : curl_easy_strerror(rc));
            break;
        }
        result = static_cast<int>(status);
        bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || state.location.empty() || hop >= 10)
            break;
        char *next = url_resolve(current.c_str(), state.location.c_str());
        int split = next ? url_split(next, &parts) : -1;
        current = next ? next : state.location;
        free(next);
        if (split != 0) {
            put_msg(msg, msg_size, "parsing the URL failed: error %d %s", CURLE_URL_MALFORMAT,
                    curl_easy_strerror(CURLE_URL_MALFORMAT));
            result = -1;
            break;
        }
        if (!url_allowed(&parts)) {
            url_parts_free(&parts);
            put_msg(msg, msg_size, "refusing plain HTTP to another machine: %s", current.c_str());
            result = -1;
            break;
        }
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return result;
}
