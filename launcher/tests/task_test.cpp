/*
 * Runs the launcher's tasks in process and checks what they leave behind: the shared g_status,
 * g_version and g_settings, the task log, and the files in a scratch folder. A test points the
 * launcher at its folder with use_folder, which also clears the status of the run before, then
 * lays out files and starts a task. task_run works through to the end and returns the result,
 * while task_start returns with the task still running and needs a task_wait. Where a task needs
 * releases, a local TestServer answers, and its address reaches the task through launcher.toml.
 */
#include "tasks/task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_kit.h"
#include "core/settings.h"
#include "tasks/journal.h"

namespace fs = std::filesystem;

namespace {

TEST(Task, WordsAndKinds)
{
    EXPECT_EQ(task_kind("install"), TASK_INSTALL);
    EXPECT_EQ(task_kind("update"), TASK_UPDATE);
    EXPECT_EQ(task_kind("check"), TASK_CHECK);
    EXPECT_EQ(task_kind("play"), TASK_PLAY);
    // Words match by exact case, and an unknown or empty word gives TASK_NONE rather than an
    // error.
    EXPECT_EQ(task_kind("Install"), TASK_NONE);
    EXPECT_EQ(task_kind(""), TASK_NONE);
    EXPECT_STREQ(task_word(TASK_UPDATE), "update");
    EXPECT_EQ(task_word(TASK_NONE), nullptr);
}

TEST(Task, OnlyTheFirstFailureIsShown)
{
    TempDir d;
    use_folder(d.path);
    // With no step begun yet, the shown error takes the prefix "Launcher: "; after a step it takes
    // that step's title. The log lines carry neither prefix.
    fail("before any step");
    step(2, 8, "Toolchain");
    fail("second %d", 2);
    EXPECT_EQ(status_error(), "Launcher: before any step");
    std::vector<std::string> lines = status_lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"error: before any step", "== Toolchain", "error: second 2"}));
    EXPECT_EQ(g_status.step_index, 2);
    EXPECT_EQ(g_status.step_count, 8);
    // A new step starts at -1, the one negative value that set_progress also lets through.
    EXPECT_EQ(g_status.progress, -1.0f);
    // The first error sticks until the status is cleared, so without this call the long message
    // below would never be shown.
    use_folder(d.path);
    step(1, 1, "Playing");
    fail("%s", std::string(3000, 'x').c_str());
    // The shown error is cut at 2047 characters, prefix included: "Playing: " takes 9, which
    // leaves 2038 of the 3000 x's.
    EXPECT_EQ(status_error(), "Playing: " + std::string(2047 - 9, 'x'));
}

TEST(Task, AFailureIsOneLineUnlessItQuotesLines)
{
    TempDir d;
    use_folder(d.path);
    step(1, 11, "Checking for updates");
    // A line feed from a server's text cannot put a line of its own below the error.
    fail("the latest release's tag is not a plain version: %s", "v1\nerror: forged");
    // The line feed comes out as two characters, a backslash and an n, so the message still takes
    // up one line.
    EXPECT_EQ(status_error(), "Checking for updates: the latest release's tag is not a plain version: v1\\nerror: forged");
    // Lines quoted from a file stay lines, each escaped on its own.
    fail_lines("the game stopped. The end of its log:\nfirst\x1b[1m\nlast\r");
    std::vector<std::string> lines = status_lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"== Checking for updates",
                                               "error: the latest release's tag is not a plain version: v1\\nerror: forged",
                                               "error: the game stopped. The end of its log:", "first\\x1b[1m",
                                               "last\\r"}));
    use_folder(d.path);
    fail_lines("head\nline\x07\n");
    // Here the failure is the first one, so its text is shown: the line feeds survive, the last
    // one included, and the 0x07 byte becomes the four characters \x07.
    EXPECT_EQ(status_error(), "Launcher: head\nline\\x07\n");
}

TEST(Task, ProgressIsClamped)
{
    TempDir d;
    use_folder(d.path);
    // -3 goes up to 0 and 7 down to 1, but exactly -1 passes unchanged. 0.0 / 0.0 is NaN, which
    // compares false with everything, so plain range tests would let it through; it has to become
    // 0.
    for (auto [in, out] : std::vector<std::pair<double, float>>{{0.25, 0.25f}, {-3, 0}, {7, 1}, {-1, -1}, {0.0 / 0.0, 0}}) {
        set_progress(in);
        EXPECT_EQ(g_status.progress, out) << in;
    }
}

TEST(Task, InstallWithoutItsVersionFolder)
{
    TempDir d;
    use_folder(d.path, "0.3.0");
    EXPECT_EQ(task_run(TASK_INSTALL), -1);
    EXPECT_EQ(status_error(), "Launcher: this folder has no versions/0.3.0: unzip the whole release archive here");
    EXPECT_EQ(g_status.task, 0);
    // The folder is checked before the first step, which is why the step title is still empty and
    // the error says "Launcher".
    EXPECT_EQ(g_status.step[0], 0);
    std::string task = read_log(d.at("logs/task.log"));
    EXPECT_EQ(task, "task install started (version 0.3.0)\n"
                    "error: this folder has no versions/0.3.0: unzip the whole release archive here\n"
                    "task install failed\n");
}

// A task finishes a journal that the start-up could not before it builds on the folder.
TEST(Task, APendingJournalIsFinishedFirst)
{
    TempDir d;
    TestServer server;
    use_folder(d.path, "0.1.8");
    write_files(d.path, {{"versions/0.1.8/game.json", "{}"}, {"versions/0.2.0/game.json", "{}"},
                         {"game/.stage/quillfen.exe", "game 0.2.0"}, {"game/quillfen.exe", "game 0.1.8"},
                         {"update.journal", with_end_line("move\tgame/.stage/quillfen.exe\tgame/quillfen.exe\ncurrent\t0.2.0\nprevious\t0.1.8\n")}});
    UserFiles user = write_user_files(d.at("user"));
    write_text(d.at("launcher.toml"), settings_text(user, server.base()));
    Reply latest;
    latest.body = "{\"tag_name\": \"v0.2.0\"}";
    server.route(std::string("/repos/") + k_repo + "/releases/latest", latest);
    ASSERT_EQ(task_run(TASK_CHECK), 0) << status_error();
    EXPECT_EQ(read_text(d.at("game/quillfen.exe")), "game 0.2.0");
    EXPECT_EQ(read_text(d.at("current.txt")), "0.2.0\n0.1.8\n");
    EXPECT_FALSE(fs::exists(d.at("update.journal")));
    EXPECT_STREQ(g_version, "0.2.0");
    // The server's latest release is 0.2.0 and the folder began at 0.1.8. "Up to date" can come
    // out only if the journal was finished, and g_version moved on, before the versions were
    // compared.
    EXPECT_EQ(status_done(), "Up to date (0.2.0).");
    std::vector<std::string> lines = status_lines();
    // An assertion that ends the test, since indexing a shorter list below would be undefined.
    ASSERT_GE(lines.size(), 4u);
    // The start line is logged before the journal is touched, so it still names the old version.
    EXPECT_EQ(lines[0], "task check started (version 0.1.8)");
    EXPECT_EQ(lines[1], "update.journal found: finishing it");
    EXPECT_EQ(lines.back(), "task check done");
}

TEST(Task, APendingJournalThatFailsFailsTheTask)
{
    TempDir d;
    use_folder(d.path, "0.1.8");
    // The folder game/none does not exist, so the move cannot succeed.
    write_files(d.path, {{"game/.stage/x", "x"}, {"update.journal", with_end_line("move\tgame/.stage/x\tgame/none/x\ncurrent\t0.2.0\n")}});
    EXPECT_EQ(task_run(TASK_PLAY), -1);
    // The system's reason follows.
    EXPECT_EQ(status_error().rfind("Launcher: cannot move game/.stage/x to game/none/x: ", 0), 0u) << status_error();
    // The journal stays after a failed move, so a later start or task can try it again.
    EXPECT_TRUE(fs::exists(d.at("update.journal")));
    // The play task itself did not start.
    for (const std::string &line : status_lines())
        EXPECT_EQ(line.find("Playing"), std::string::npos) << line;
}

TEST(Task, CheckFindsANewerRelease)
{
    TempDir d;
    TestServer server;
    use_folder(d.path, "0.1.8");
    write_text(d.at("launcher.toml"), settings_text(write_user_files(d.at("user")), server.base()));
    Reply latest;
    latest.body = "{\"tag_name\": \"v0.10.0\"}";
    server.route(std::string("/repos/") + k_repo + "/releases/latest", latest);
    ASSERT_EQ(task_run(TASK_CHECK), 0);
    // The tag's leading "v" is dropped before the version is compared and shown.
    EXPECT_EQ(status_done(), "Version 0.10.0 is out.");
    EXPECT_EQ(g_status.update_available, 1);
    EXPECT_STREQ(g_status.latest, "0.10.0");
    // The settings were read again at the task's start.
    EXPECT_STREQ(g_settings.api, server.base().c_str());
}

TEST(Task, OneTaskAtATime)
{
    TempDir d;
    use_folder(d.path, "1.0");
    write_files(d.path, {{"versions/1.0/game.json", version_files("1.0", make_toolchain("t"))["game.json"]}});
    // A game that runs until the test lets it end.
#ifdef _WIN32
    write_text(d.at("game/quillfen.exe"), read_text(test_program(FAKE_PYTHON)));
#else
    // The script writes "started" to its working folder, and the test looks for it in game/, so
    // this also shows that the game is started from there.
    write_text(d.at("game/quillfen.exe"), "#!/bin/sh\ntouch started\nwhile [ ! -e go ]; do sleep 0.01; done\n");
#endif
    make_executable(d.at("game/quillfen.exe"));
    ASSERT_EQ(task_start(TASK_PLAY), 0);
    EXPECT_EQ(g_status.task, TASK_PLAY);
    // Waits up to about a minute (12000 times 5 ms) for proof that the game itself runs;
    // task_start returns before that.
    for (int i = 0; i < 12000 && !fs::exists(d.at("game/started")); i++)
        SDL_Delay(5);
    ASSERT_TRUE(fs::exists(d.at("game/started")));
    // A refused start must leave the running task alone, so the status still names the play task
    // afterwards.
    EXPECT_EQ(task_start(TASK_CHECK), -1);
    EXPECT_EQ(g_status.task, TASK_PLAY);
    // This file ends the game's loop. It has to come before task_wait, which would otherwise wait
    // for a game that never ends.
    write_text(d.at("game/go"), "");
    task_wait();
    EXPECT_EQ(g_status.task, 0);
    EXPECT_EQ(status_error(), "");
    EXPECT_TRUE(fs::is_directory(d.at("profile")));
    std::vector<std::string> lines = status_lines();
    EXPECT_EQ(lines.back(), "task play done");
}

TEST(Task, AnEmptyGameLogIsShownAsEmpty)
{
    // A log that is there but empty is shown as it is; only a log that is not there is "(no log)".
    const std::string head = "Playing: the game stopped with exit code 3 (0x3). The end of game/logs/quillfen.log:\n";
    // One run of a game that fails, with or without a log file, and the whole error expected from
    // it.
    struct Case {
        const char *what;
        bool log;  // an empty game/logs/quillfen.log is there
        std::string error;
    };
    const Case cases[] = {
        {"empty log", true, head},
        {"no log", false, head + "(no log)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case, so the log written for the first cannot turn up in
        // the second.
        TempDir d;
        use_folder(d.path, "1.0");
        write_files(d.path, {{"versions/1.0/game.json", version_files("1.0", make_toolchain("t"))["game.json"]}});
        if (c.log)
            write_text(d.at("game/logs/quillfen.log"), "");
        // A game that ends with exit code 3.
#ifdef _WIN32
        write_text(d.at("game/quillfen.exe"), read_text(test_program(FAKE_PYTHON)));
        write_text(d.at("game/go"), "3");
#else
        write_text(d.at("game/quillfen.exe"), "#!/bin/sh\nexit 3\n");
        make_executable(d.at("game/quillfen.exe"));
#endif
        EXPECT_EQ(task_run(TASK_PLAY), -1);
        EXPECT_EQ(status_error(), c.error);
    }
}

// The tasks in process against the release server, as the window runs them: install 0.1.8 from a
// fresh unzip, update to the latest release 0.2.0 (the launcher's own program among the files
// it replaces), start the game.
TEST(Task, InstallUpdateAndPlay)
{
    TempDir d;
    TestServer server;
    // The two releases use different toolchains, so the update has to fetch the new one and cannot
    // get by with what the install left.
    ToolchainRef tc_old = make_toolchain("tc-old-000000000000"), tc_new = make_toolchain("tc-new-111111111111");
    std::string archive = release_archive("0.2.0", tc_new);
    serve_release(server, "0.1.8", {{tc_old.asset, tc_old.zip}}, false);
    serve_release(server, "0.2.0",
                  {{tc_new.asset, tc_new.zip}, {"release.json", release_json("0.2.0", archive)},
                   {archive_name("0.2.0"), archive}},
                  true);
    std::string dir = d.at("l");
    unzip_release_into(dir, "0.1.8", tc_old, write_user_files(d.at("user")), server);
    // The free disk space is given as 1 TiB (2 to the 40th) and the available memory as 16 GiB (2
    // to the 34th), so the result does not hang on the machine running the test.
    setenv("QUILLFEN_TEST_FREE_DISK", "1099511627776", 1);
    setenv("QUILLFEN_TEST_AVAIL_MEMORY", "17179869184", 1);

    use_folder(dir, "0.1.8");
    ASSERT_EQ(task_run(TASK_INSTALL), 0) << status_error();
    EXPECT_EQ(whole_version(dir), "0.1.8") << installed_versions(dir);

    // Clears the status and log lines of the install, so what is read after the update belongs to
    // the update alone.
    use_folder(dir, "0.1.8");
    ASSERT_EQ(task_run(TASK_UPDATE), 0) << status_error();
    EXPECT_EQ(whole_version(dir), "0.2.0") << installed_versions(dir);
    EXPECT_STREQ(g_version, "0.2.0");
    // The current version comes first and the one before it second.
    EXPECT_EQ(read_text(dir + "/current.txt"), "0.2.0\n0.1.8\n");
    EXPECT_FALSE(fs::exists(fs_path(dir + "/downloads/" + archive_name("0.2.0"))));

    // The next start deletes what the replaced files left behind.
    use_folder(dir, "0.2.0");
    tasks_startup();
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_STREQ(g_version, "0.2.0");

    use_folder(dir, "0.2.0");
    // Written before the task starts: task_run returns only once the game has ended, so nothing
    // could write it later.
    write_text(dir + "/game/go", "");  // the Windows stand-in game waits for it
    EXPECT_EQ(task_run(TASK_PLAY), 0) << status_error();
    EXPECT_EQ(status_lines().back(), "task play done");
    // The environment belongs to the whole process, so the values are taken out again before other
    // tests run.
    unsetenv("QUILLFEN_TEST_FREE_DISK");
    unsetenv("QUILLFEN_TEST_AVAIL_MEMORY");
}

}  // namespace
