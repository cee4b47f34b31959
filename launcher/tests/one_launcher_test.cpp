// One launcher per folder: a second program started on the same folder leaves it to the first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_kit.h"
#ifdef _WIN32
#include <windows.h>
#else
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
    // A folder where launcher.lock would be: the launcher says so and does what it can.
    Folder f;
    write_text(f.dir + "/launcher.lock/inside", "x");
    f.end_the_game();  // before it starts: it ends at once
    EXPECT_EQ(run_program(f.dir, {"--headless", "--do", "play"}), 0);
#ifdef _WIN32
    // A folder cannot be opened as a file: access is denied.
    std::string why = "opening " + own_folder(f.dir) + "/launcher.lock failed: error 5 " + system_text(ERROR_ACCESS_DENIED);
#else
    std::string why = "cannot open " + f.dir + "/launcher.lock: Is a directory";
#endif
    EXPECT_TRUE(contains(f.log(), "\n" + why + "; going on without keeping a second launcher out of this folder\n"))
        << f.log();
    EXPECT_TRUE(contains(f.log(), "\ntask play done\n")) << f.log();
    EXPECT_EQ(read_text(f.dir + "/launcher.lock/inside"), "x");
}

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
