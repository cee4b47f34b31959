// One launcher per folder: a second program started on the same folder leaves it to the first.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_kit.h"
#include "window_kit.h"

namespace fs = std::filesystem;

namespace {

const char k_refusal[] = "Quillfen is already running in this folder";

// Waits at most a minute for the file.
bool wait_file(const std::string &path)
{
    for (int i = 0; i < 6000 && !fs::exists(path); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

// A fresh unzip of release 0.1.8 whose game runs until the file game/go appears; it says that it
// runs with game/started and that it has ended with game/ended.
struct Folder {
    TempDir d;
    TestServer server;
    std::string dir = d.at("l");

    Folder()
    {
        unzip_release_into(dir, "0.1.8", make_toolchain("tc-lock-000000000000"), write_user_files(d.at("user")), server);
        write_text(dir + "/game/quillfen.exe",
                   "#!/bin/sh\ntouch started\nwhile [ ! -e go ]; do sleep 0.02; done\ntouch ended\n");
        make_executable(dir + "/game/quillfen.exe");
    }
    // A game that outlived its launcher ends before its folder goes.
    ~Folder()
    {
        if (fs::exists(dir + "/game/started")) {
            end_the_game();
            wait_file(dir + "/game/ended");
        }
    }
    // Starts a launcher that plays the game, and waits until the game runs.
    int start_playing()
    {
        int pid = start_program(dir, {"--headless", "--do", "play"});
        EXPECT_TRUE(wait_file(dir + "/game/started"));
        return pid;
    }
    void end_the_game() { write_text(dir + "/game/go", ""); }
    std::string log() const { return read_text(dir + "/logs/launcher.log"); }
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
    EXPECT_EQ(read_text(err), std::string(k_refusal) + "\n");
    // In the window: a message box, and nothing on standard error.
    StandIn dialog;
    dialog.answer(1, 0);
    EXPECT_EQ(wait_program(start_program_with(f.dir, {}, {.env = {dialog.env()}, .stderr_path = err})), 1);
    EXPECT_EQ(dialog.args(1), std::string("--warning\n--title=Quillfen\n--text=") + k_refusal + "\n--no-markup\n--ok-label=OK\n");
    EXPECT_EQ(read_text(err), "");
    // Neither touched the first one's files: its log stays where and as it was.
    EXPECT_EQ(f.log(), log);
    EXPECT_FALSE(fs::exists(f.dir + "/logs/launcher.1.log"));

    f.end_the_game();
    EXPECT_EQ(wait_program(first), 0);
    // Once the first has ended, the folder is free.
    EXPECT_EQ(wait_program(start_program_with(f.dir, {"--headless"}, {.stderr_path = err})), 2);
    EXPECT_EQ(read_text(err), "");
    EXPECT_EQ(read_text(f.dir + "/logs/launcher.1.log"), log + "the game exited with code 0\ntask play done\n");
}

TEST(OneLauncher, AKilledOneLeavesTheFolderFree)
{
    // The lock goes with the process however it ends; the game that it started and left running
    // does not hold it.
    Folder f;
    int first = f.start_playing();
    ASSERT_GT(first, 0);
    kill(first, SIGKILL);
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
    EXPECT_TRUE(contains(f.log(), "\ncannot open " + f.dir + "/launcher.lock: Is a directory; going on without keeping "
                                  "a second launcher out of this folder\n"))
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
    EXPECT_TRUE(contains(read_text(f.dir + "/logs/launcher.1.log"), "task play done\n"));
    EXPECT_FALSE(contains(f.log(), "still running")) << f.log();
}

}  // namespace
