// One launcher per folder: a second program started on the same folder leaves it to the first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_kit.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "window_kit.h"
#endif

namespace fs = std::filesystem;

namespace {

const char k_refusal[] = "Quillfen is already running in this folder";

// A fresh unzip of release 0.1.8 whose game runs until the file game/go appears; it says that it
// runs with game/started and that it has ended with game/ended.
struct Folder {
    TempDir d;
    TestServer server;
    std::string dir = d.at("l");

    Folder()
    {
        unzip_release_into(dir, "0.1.8", make_toolchain("tc-lock-000000000000"), write_user_files(d.at("user")), server);
#ifdef _WIN32
        write_text(dir + "/game/quillfen.exe", read_text(test_program(FAKE_PYTHON)));
#else
        write_text(dir + "/game/quillfen.exe",
                   "#!/bin/sh\ntouch started\nwhile [ ! -e go ]; do sleep 0.02; done\ntouch ended\n");
        make_executable(dir + "/game/quillfen.exe");
#endif
    }
    // A game that outlived its launcher ends before its folder goes.
    ~Folder()
    {
        if (fs::exists(dir + "/game/started")) {
            end_the_game();
            wait_for_file(dir + "/game/ended");
#ifdef _WIN32
            // A program's file cannot go while it runs: the game has said that it ends, and is
            // gone when its file can be deleted.
            std::error_code ec;
            for (int i = 0; i < 1000 && !fs::remove(dir + "/game/quillfen.exe", ec); i++)
                Sleep(10);
#endif
        }
    }
    // Starts a launcher that plays the game, and waits until the game runs.
    int start_playing()
    {
        int pid = start_program_with(dir, {"--headless", "--do", "play"}, {});
        EXPECT_TRUE(wait_for_file(dir + "/game/started"));
        return pid;
    }
    void end_the_game() { write_text(dir + "/game/go", ""); }
    std::string log() const { return read_log(dir + "/logs/launcher.log"); }
};

TEST(OneLauncher, ASecondOneIsRefusedWhileTheFirstRuns)
{
    Folder f;
    int first = f.start_playing();
    ASSERT_GT(first, 0);
    std::string log = f.log();
    ASSERT_TRUE(contains(log, "starting ")) << log;

    // Without a window: a word on standard error and exit code 1.
    std::string err = f.d.at("second.err");
    EXPECT_EQ(wait_program(start_program_with(f.dir, {"--headless", "--do", "check"}, {.stderr_path = err})), 1);
    EXPECT_EQ(read_log(err), std::string(k_refusal) + "\n");
#ifdef _WIN32
    // The Windows test build has no message box: where none can be shown, the window's start says
    // it on standard error too.
    EXPECT_EQ(wait_program(start_program_with(f.dir, {}, {.stderr_path = err})), 1);
    EXPECT_EQ(read_log(err), std::string(k_refusal) + "\n");
#else
    // In the window: a message box, and nothing on standard error.
    StandIn dialog;
    dialog.answer(1, 0);
    EXPECT_EQ(wait_program(start_program_with(f.dir, {}, {.env = {dialog.env()}, .stderr_path = err})), 1);
    EXPECT_EQ(dialog.args(1), std::string("--warning\n--title=Quillfen\n--text=") + k_refusal + "\n--no-markup\n--ok-label=OK\n");
    EXPECT_EQ(read_text(err), "");
#endif
    // Neither touched the first one's files: its log stays where and as it was.
    EXPECT_EQ(f.log(), log);
    EXPECT_FALSE(fs::exists(f.dir + "/logs/launcher.1.log"));

    f.end_the_game();
    EXPECT_EQ(wait_program(first), 0);
    // Once the first has ended, the folder is free.
    EXPECT_EQ(wait_program(start_program_with(f.dir, {"--headless"}, {.stderr_path = err})), 2);
    EXPECT_EQ(read_text(err), "");
    EXPECT_EQ(read_log(f.dir + "/logs/launcher.1.log"), log + "the game exited with code 0\ntask play done\n");
}

TEST(OneLauncher, AKilledOneLeavesTheFolderFree)
{
    // The lock goes with the process however it ends; the game that it started and left running
    // does not hold it.
    Folder f;
    int first = f.start_playing();
    ASSERT_GT(first, 0);
    kill_program(first);
    EXPECT_EQ(wait_program(first), -1);
    std::string err = f.d.at("second.err");
    EXPECT_EQ(wait_program(start_program_with(f.dir, {"--headless"}, {.stderr_path = err})), 2);
    EXPECT_EQ(read_text(err), "");
    EXPECT_TRUE(contains(f.log(), "version in use: 0.1.8\n")) << f.log();
}

TEST(OneLauncher, ALockFileThatCannotBeMadeKeepsNoLauncherOut)
{
    // Something else where launcher.lock would be: the launcher says what, leaves it as it is, and
    // does what it can.
    struct Case {
        const char *what;
        const char *kept;  // a file (relative to the scratch folder) that must stay as it was
        bool link;         // launcher.lock is a symbolic link to it, else a folder that holds it
        std::string why;   // after the launcher's folder
    };
    const Case cases[] = {
#ifdef _WIN32
        // A folder cannot be opened as a file: access is denied.
        {"a folder", "l/launcher.lock/inside", false,
         "/launcher.lock failed: error 5 " + system_text(ERROR_ACCESS_DENIED)},
#else
        {"a folder", "l/launcher.lock/inside", false, "/launcher.lock: Is a directory"},
        // Never followed: the launcher would lock, or make, a file somewhere else.
        {"a symbolic link", "elsewhere", true, "/launcher.lock is a symbolic link"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        write_text(f.d.at(c.kept), "x");
#ifndef _WIN32
        if (c.link) {
            ASSERT_EQ(symlink(f.d.at(c.kept).c_str(), (f.dir + "/launcher.lock").c_str()), 0);
        }
#endif
        f.end_the_game();  // before it starts: it ends at once
        EXPECT_EQ(run_program(f.dir, {"--headless", "--do", "play"}), 0);
#ifdef _WIN32
        std::string why = "opening " + own_folder(f.dir) + c.why;
#else
        std::string why = (c.link ? "" : "cannot open ") + f.dir + c.why;
#endif
        EXPECT_TRUE(contains(f.log(), "\n" + why + "; going on without keeping a second launcher out of this folder\n"))
            << f.log();
        EXPECT_TRUE(contains(f.log(), "\ntask play done\n")) << f.log();
        EXPECT_EQ(read_text(f.d.at(c.kept)), "x");
    }
}

#ifndef _WIN32
// Another user of the machine, in a child that has become the user nobody, tries what anyone may
// try with the owner's launcher.lock: see it, open it, and hold a shared lock on it (which is all
// that a descriptor needs), until the test lets it go.
struct Intruder {
    pid_t pid = -1;
    int go = -1;
    // Three letters: 's' it could see the file, 'o' open it, 'l' lock it; '-' where it could not.
    std::string saw = "???";

    explicit Intruder(const std::string &lock)
    {
        int report[2], hold[2];
        if (pipe(report) != 0 || pipe(hold) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(report[0]);
            close(hold[1]);
            char a[3] = {'-', '-', '-'};
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(126);
            struct stat st;
            if (stat(lock.c_str(), &st) == 0)
                a[0] = 's';
            int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                a[1] = 'o';
                if (flock(fd, LOCK_SH | LOCK_NB) == 0)
                    a[2] = 'l';
            }
            if (write(report[1], a, sizeof a) != sizeof a)
                _exit(3);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(report[1]);
        close(hold[0]);
        go = hold[1];
        char a[3];
        if (pid > 0 && read(report[0], a, sizeof a) == sizeof a)
            saw.assign(a, sizeof a);
        close(report[0]);
    }
    ~Intruder()
    {
        if (go >= 0)
            close(go);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    Intruder(const Intruder &) = delete;
    Intruder &operator=(const Intruder &) = delete;
};

TEST(OneLauncher, AnotherUserCannotKeepTheOwnerOut)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's try needs root, which can become that user (nobody)";
    struct Case {
        const char *what;
        mode_t left;  // the mode of a launcher.lock that an older launcher left, or 0 for none
    };
    const Case cases[] = {{"made by this launcher", 0}, {"left readable by everyone by an older launcher", 0644}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        // The scratch folder is its owner's alone: the other user must reach the file, or the test
        // proves nothing.
        ASSERT_EQ(chmod(f.d.path.c_str(), 0755), 0);
        ASSERT_EQ(chmod(f.dir.c_str(), 0755), 0);
        std::string lock = f.dir + "/launcher.lock";
        if (c.left) {
            write_text(lock, "");
            ASSERT_EQ(chmod(lock.c_str(), c.left), 0);
        }
        // The owner's launcher has been here once; then the other user tries while the owner's
        // next launcher starts.
        EXPECT_EQ(run_program(f.dir, {"--headless"}), 2);
        Intruder other(lock);
        ASSERT_EQ(other.saw[0], 's') << "the user nobody cannot reach " << lock << " (" << other.saw << ")";
        std::string err = f.d.at("owner.err");
        EXPECT_EQ(wait_program(start_program_with(f.dir, {"--headless"}, {.stderr_path = err})), 2);
        EXPECT_EQ(read_text(err), "");
        EXPECT_EQ(other.saw, "s--");
        struct stat st;
        ASSERT_EQ(stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}
#endif

TEST(OneLauncher, TheLauncherThatAnotherStartedWaitsForIt)
{
    // A relaunch: the new program, started with "--after" and the old one's process id while the
    // old one still holds the folder, waits for it to end and then goes on.
    Folder f;
    int first = f.start_playing();
    ASSERT_GT(first, 0);
    std::string err = f.d.at("second.err");
    int second = start_program_with(f.dir, {"--after", std::to_string(first), "--headless"}, {.stderr_path = err});
    f.end_the_game();
    EXPECT_EQ(wait_program(first), 0);
    EXPECT_EQ(wait_program(second), 2);
    EXPECT_EQ(read_text(err), "");
    EXPECT_TRUE(contains(read_log(f.dir + "/logs/launcher.1.log"), "task play done\n"));
    EXPECT_FALSE(contains(f.log(), "still running")) << f.log();
}

}  // namespace
