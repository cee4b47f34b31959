#include "platform/plat.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "test_util.h"

namespace {

// A child that must start: the layer's reason when it did not.
ChildRun run_started(const std::vector<std::string> &args, const char *cwd = nullptr, const char *const *env = nullptr)
{
    ChildRun r = run_child(args, cwd, env);
    EXPECT_NE(r.code, -999) << r.msg;
    return r;
}

TEST(PlatProcess, OutputExitCodesAndSignals)
{
    struct Case {
        const char *script;
        std::string out;
        int code;
    };
    const Case cases[] = {
        {"echo out; echo err >&2; exit 3", "out\nerr\n", 3},
        {"exit 0", "", 0},
        {"read line; echo \"[$line]\"", "[]\n", 0},  // standard input is empty
        {"echo before; kill -KILL $$", "before\n", 128 + SIGKILL},  // an end by a signal is no success
        {"kill -TERM $$", "", 128 + SIGTERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        ChildRun r = run_started({"/bin/sh", "-c", c.script});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.code, c.code);
    }
}

TEST(PlatProcess, ArgumentsArriveUnchanged)
{
    ChildRun r = run_started({"/bin/sh", "-c", "printf '<%s>' \"$@\"", "sh", "a b", "C:\\dir\\", "say \"x\"", "\\\"\\"});
    EXPECT_EQ(r.out, "<a b><C:\\dir\\><say \"x\"><\\\"\\>");
    EXPECT_EQ(r.code, 0);
}

TEST(PlatProcess, EnvironmentAndFolder)
{
    setenv("Path", "/launcher/path", 1);
    setenv("quillfen_toolchain", "/old", 1);
    setenv("QUILLFEN_KEEP_ME", "kept", 1);
    const char *env[] = {"PATH=/usr/bin:/bin", "QUILLFEN_TOOLCHAIN=/tc", ""};
    ChildRun r = run_started({"/usr/bin/env"}, nullptr, env);
    unsetenv("Path");
    unsetenv("quillfen_toolchain");
    unsetenv("QUILLFEN_KEEP_ME");
    EXPECT_NE(r.out.find("\nPATH=/usr/bin:/bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nQUILLFEN_TOOLCHAIN=/tc\n"), std::string::npos);
    EXPECT_NE(r.out.find("QUILLFEN_KEEP_ME=kept\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Path="), std::string::npos);
    EXPECT_EQ(r.out.find("quillfen_toolchain="), std::string::npos);

    TempDir dir;
    ChildRun pwd = run_started({"/bin/pwd"}, dir.path.c_str());
    EXPECT_EQ(pwd.out, dir.path + "\n");
}

TEST(PlatProcess, ReadNeverBlocksAndEndsAfterTheDrain)
{
    const char *args[] = {"/bin/sh", "-c", "sleep 0.3; echo late", ""};
    char msg[256];
    ChildProc *p = plat_run_piped(args, nullptr, nullptr, msg, sizeof msg);
    ASSERT_NE(p, nullptr) << msg;
    char buf[64];
    EXPECT_EQ(plat_proc_read(p, buf, sizeof buf), 0);
    std::string out;
    for (int i = 0; i < 500; i++) {
        int n = plat_proc_read(p, buf, sizeof buf);
        if (n < 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(out, "late\n");
    EXPECT_EQ(plat_proc_wait(p), 0);
}

TEST(PlatProcess, StartFailures)
{
    const char *args[] = {"/no/such/program", ""};
    char msg[256] = "";
    EXPECT_EQ(plat_run_piped(args, nullptr, nullptr, msg, sizeof msg), nullptr);
    // The caller names the program; the layer says why.
    EXPECT_STREQ(msg, "posix_spawn failed (2: No such file or directory)");
    uint64_t code = 77;
    EXPECT_EQ(plat_spawn_detached("/no/such/program", nullptr, nullptr, 1, &code), -1);
    EXPECT_EQ(plat_spawn_detached("/bin/sh", nullptr, "/no/such/folder", 1, &code), -1);
    EXPECT_EQ(code, 77u);
}

// A tool may leave a program running that holds the output pipe open: the pipe never ends, so
// the reader asks whether the tool itself has ended.
TEST(PlatProcess, EndedWhileALeftProgramHoldsThePipe)
{
    TempDir dir;
    const char *args[] = {"/bin/sh", "-c", "sleep 60 & echo $!; while [ ! -e go ]; do sleep 0.01; done", ""};
    char msg[256];
    ChildProc *p = plat_run_piped(args, dir.path.c_str(), nullptr, msg, sizeof msg);
    ASSERT_NE(p, nullptr) << msg;
    std::string out;
    char buf[64];
    for (int i = 0; i < 1000 && out.find('\n') == std::string::npos; i++) {
        int n = plat_proc_read(p, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t left = static_cast<pid_t>(atol(out.c_str()));
    ASSERT_GT(left, 0) << out;
    EXPECT_EQ(plat_proc_ended(p), 0);  // it waits for the file "go"

    write_text(dir.at("go"), "");
    int ended = 0;
    for (int i = 0; i < 1000 && !ended; i++) {
        ended = plat_proc_ended(p);
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(plat_proc_ended(p), 1);
    // The pipe has not ended: the left program holds it.
    EXPECT_EQ(plat_proc_read(p, buf, sizeof buf), 0);
    EXPECT_EQ(plat_proc_wait(p), 0);
    kill(left, SIGKILL);
    EXPECT_EQ(plat_proc_ended(nullptr), 1);

    // An exit code collected by plat_proc_ended is the one that plat_proc_wait returns.
    const char *fail[] = {"/bin/sh", "-c", "exit 7", ""};
    p = plat_run_piped(fail, nullptr, nullptr, msg, sizeof msg);
    ASSERT_NE(p, nullptr) << msg;
    for (int i = 0; i < 1000 && !plat_proc_ended(p); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(plat_proc_wait(p), 7);
}

// A started program gets no descriptor of the launcher but 0 to 2 (not its logs, not a file
// being written, not one that a library opened without close-on-exec), and default signal
// handling with nothing blocked although the launcher ignores SIGPIPE.
TEST(PlatProcess, ChildrenStartClean)
{
    TempDir dir;
    int raw = open(dir.at("raw").c_str(), O_WRONLY | O_CREAT, 0644);  // no close-on-exec
    ASSERT_GE(raw, 0);
    FILE *log = plat_fopen_shared(dir.at("log").c_str(), "a");
    ASSERT_NE(log, nullptr);
    SDL_IOStream *io = SDL_IOFromFile(dir.at("tmp").c_str(), "wb");
    ASSERT_NE(io, nullptr);
    struct sigaction ignore = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    // A probe program reports its state the moment it starts: a shell would not do, as it blocks
    // every signal for a moment around each fork.
    for (int piped = 0; piped < 2; piped++) {
        SCOPED_TRACE(piped ? "plat_run_piped" : "plat_spawn_detached");
        std::string report = dir.at(piped ? "piped" : "detached");
        const char *args[] = {PROC_PROBE, report.c_str(), ""};
        ChildProc *p = nullptr;
        if (piped) {
            char msg[256];
            p = plat_run_piped(args, dir.path.c_str(), nullptr, msg, sizeof msg);
            ASSERT_NE(p, nullptr) << msg;
            EXPECT_EQ(plat_proc_wait(p), 0);
        } else {
            ASSERT_EQ(plat_spawn_detached(PROC_PROBE, args + 1, dir.path.c_str(), 0, nullptr), 0);
        }
        std::string text = read_text(report);
        for (int i = 0; i < 1000 && text == "<missing>"; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = read_text(report);
        }
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        ASSERT_EQ(lines.size(), 3u) << text;
        EXPECT_EQ(lines[0], "0 1 2");
        // Only the classic signals (1 to 31): glibc's posix_spawn leaves its own internal ones ignored.
        EXPECT_EQ(strtoull(lines[1].c_str(), nullptr, 16) & 0x7FFFFFFFull, 0u) << "ignored: " << lines[1];
        EXPECT_EQ(strtoull(lines[2].c_str(), nullptr, 16) & 0x7FFFFFFFull, 0u) << "blocked: " << lines[2];
    }

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    SDL_CloseIO(io);
    fclose(log);
    close(raw);
}

TEST(PlatProcess, SpawnDetached)
{
    uint64_t code = 0;
    const char *exit5[] = {"-c", "exit 5", ""};
    ASSERT_EQ(plat_spawn_detached("/bin/sh", exit5, nullptr, 1, &code), 0);
    EXPECT_EQ(code, 5u);
    const char *killed[] = {"-c", "kill -KILL $$", ""};
    ASSERT_EQ(plat_spawn_detached("/bin/sh", killed, nullptr, 1, &code), 0);
    EXPECT_EQ(code, 128u + SIGKILL);

    TempDir dir;
    const char *touch[] = {"-c", "echo made > marker", ""};
    ASSERT_EQ(plat_spawn_detached("/bin/sh", touch, dir.path.c_str(), 0, nullptr), 0);
    for (int i = 0; i < 500 && read_text(dir.at("marker")) != "made\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_text(dir.at("marker")), "made\n");
}

TEST(PlatProcess, WaitPid)
{
    EXPECT_NE(plat_pid(), 0ul);
    pid_t quick = fork();
    if (quick == 0)
        _exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(plat_wait_pid(static_cast<unsigned long>(quick), 5000), 0);

    pid_t slow = fork();
    if (slow == 0) {
        sleep(5);
        _exit(0);
    }
    EXPECT_EQ(plat_wait_pid(static_cast<unsigned long>(slow), 100), -1);
    kill(slow, SIGKILL);
    EXPECT_EQ(plat_wait_pid(static_cast<unsigned long>(slow), 5000), 0);
}

// The tool processes end with the launcher however it ends; the game, started detached, stays.
TEST(PlatProcess, ChildrenEndWithTheLauncher)
{
    TempDir dir;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        close(report[0]);
        plat_init();
        const char *args[] = {"/bin/sh", "-c", "sleep 30 & echo $! $$; exec sleep 31", ""};
        char msg[256];
        ChildProc *p = plat_run_piped(args, nullptr, nullptr, msg, sizeof msg);
        if (!p)
            _exit(1);
        std::string line;
        char buf[64];
        for (int i = 0; i < 500 && line.find('\n') == std::string::npos; i++) {
            int n = plat_proc_read(p, buf, sizeof buf);
            if (n > 0)
                line.append(buf, static_cast<size_t>(n));
            else
                usleep(10000);
        }
        const char *game[] = {"-c", "sleep 0.5; echo alive > survivor", ""};
        plat_spawn_detached("/bin/sh", game, dir.path.c_str(), 0, nullptr);
        std::string pids = line.substr(0, line.find('\n') + 1);
        ssize_t w = write(report[1], pids.data(), pids.size());
        (void)w;
        pause();  // until the test kills this "launcher"
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buf[128];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        if (text.find('\n') != std::string::npos)
            break;
    }
    close(report[0]);
    unsigned long grandchild = 0, child = 0;
    ASSERT_EQ(sscanf(text.c_str(), "%lu %lu", &grandchild, &child), 2) << text;
    EXPECT_EQ(plat_wait_pid(child, 50), -1);
    EXPECT_EQ(plat_wait_pid(grandchild, 50), -1);

    kill(launcher, SIGKILL);
    int st;
    waitpid(launcher, &st, 0);
    EXPECT_EQ(plat_wait_pid(child, 5000), 0);
    EXPECT_EQ(plat_wait_pid(grandchild, 5000), 0);
    for (int i = 0; i < 500 && read_text(dir.at("survivor")) != "alive\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_text(dir.at("survivor")), "alive\n");
}

TEST(PlatMachine, DiskMemoryRenameLinks)
{
    TempDir dir;
    EXPECT_GT(plat_free_disk(dir.path.c_str()), 0u);
    EXPECT_EQ(plat_free_disk(dir.at("none").c_str()), 0u);
    uint64_t total = plat_total_memory(), avail = plat_avail_memory();
    EXPECT_GT(total, 0u);
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, total);

    write_text(dir.at("a"), "new");
    write_text(dir.at("b"), "old");
    EXPECT_EQ(plat_rename(dir.at("a").c_str(), dir.at("b").c_str()), 0);
    EXPECT_EQ(read_text(dir.at("b")), "new");
    EXPECT_EQ(read_text(dir.at("a")), "<missing>");
    EXPECT_EQ(plat_rename(dir.at("a").c_str(), dir.at("b").c_str()), -1);

    ASSERT_EQ(symlink(dir.at("b").c_str(), dir.at("link").c_str()), 0);
    EXPECT_EQ(plat_is_link(dir.at("link").c_str()), 1);
    EXPECT_EQ(plat_is_link(dir.at("b").c_str()), 0);
    EXPECT_EQ(plat_is_link(dir.at("none").c_str()), 0);

    FILE *f = plat_fopen_shared(dir.at("s").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    EXPECT_EQ(plat_fsync_stream(f), 0);
    EXPECT_EQ(read_text(dir.at("s")), "x");
    fclose(f);
}

// One holder at a time, whether the other is this process (another open of the file) or a
// child; the lock goes with its holder's process, and a folder in the way is an error.
// A failed rename or aside leaves the system's reason, and only it (the caller names the files),
// as the error text.
TEST(PlatMachine, RenameAndAsideSayWhy)
{
    TempDir dir;
    write_text(dir.at("f"), "x");
    write_text(dir.at("taken"), "y");
    write_text(dir.at("folder/inside"), "z");
    struct Case {
        const char *what;
        int (*call)(const char *, const char *);
        const char *from, *to;
        const char *reason;
    };
    const Case cases[] = {
        {"rename of nothing", plat_rename, "none", "g", "No such file or directory"},
        {"rename onto a folder", plat_rename, "f", "folder", "Is a directory"},
        {"rename below a file", plat_rename, "f", "taken/g", "Not a directory"},
        {"aside onto a name that is taken", plat_keep_aside, "f", "taken", "File exists"},
        {"aside of nothing", plat_keep_aside, "none", "g", "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SDL_ClearError();
        EXPECT_EQ(c.call(dir.at(c.from).c_str(), dir.at(c.to).c_str()), -1);
        EXPECT_STREQ(SDL_GetError(), c.reason);
    }
    EXPECT_EQ(read_text(dir.at("f")), "x");
    EXPECT_EQ(read_text(dir.at("taken")), "y");
}

TEST(PlatMachine, LockFile)
{
    TempDir dir;
    std::string path = dir.at("lock");
    char msg[256] = "";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = plat_lock_file(path.c_str(), 0, nullptr, 0) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || c != 'y')
            _exit(3);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(plat_lock_file(path.c_str(), 100, msg, sizeof msg), 1) << msg;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(plat_lock_file(path.c_str(), 5000, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(plat_lock_file(path.c_str(), 50, msg, sizeof msg), 1);

    ASSERT_EQ(mkdir(dir.at("folder").c_str(), 0755), 0);
    msg[0] = 0;
    EXPECT_EQ(plat_lock_file(dir.at("folder").c_str(), 0, msg, sizeof msg), -1);
    EXPECT_NE(strstr(msg, "folder"), nullptr) << msg;

    // A link is never followed: it is named as what it is, and what it points to stays as it was.
    write_text(dir.at("target"), "t");
    ASSERT_EQ(symlink(dir.at("target").c_str(), dir.at("link").c_str()), 0);
    EXPECT_EQ(plat_lock_file(dir.at("link").c_str(), 0, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), dir.at("link") + " is a symbolic link");
    ASSERT_EQ(symlink(dir.at("nowhere").c_str(), dir.at("dangling").c_str()), 0);
    EXPECT_EQ(plat_lock_file(dir.at("dangling").c_str(), 0, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), dir.at("dangling") + " is a symbolic link");
    EXPECT_FALSE(path_exists(dir.at("nowhere")));
    EXPECT_EQ(read_text(dir.at("target")), "t");
}

// The lock needs what only the owner has: a lock file that others could open would let them hold
// it against the owner (flock asks for a descriptor, nothing more).
TEST(PlatMachine, OnlyTheOwnerCanOpenTheLockFile)
{
    struct Case {
        const char *what;
        int left;  // the mode of a lock file that is there already, or -1 for none
    };
    const Case cases[] = {{"made", -1}, {"readable by everyone", 0644}, {"writable by the group", 0660}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.at("lock");
        if (c.left >= 0) {
            write_text(path, "");
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.left)), 0);
        }
        // The lock goes with the process that takes it: a child takes it here.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(plat_lock_file(path.c_str(), 0, nullptr, 0) == 0 ? 0 : 3);
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

}  // namespace
