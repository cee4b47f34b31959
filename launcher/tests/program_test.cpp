// Headless runs of the real program: exit codes, logs and the files left behind.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_kit.h"

#ifndef _WIN32
// POSIX leaves this declaration to the program. The last test hands it to posix_spawn, so that the
// child gets this process's environment.
extern char **environ;
#endif

namespace fs = std::filesystem;

namespace {

// Tests copy its folder and work on their copy.
InstalledRelease &world()
{
    // Built by the first test that asks and shared by the rest of the run, so the release is
    // installed once. Whatever a test changes here, such as the server's routes and request
    // counts, is still there for the tests after it.
    static InstalledRelease w;
    return w;
}

// The copy lies in the folder "l" inside d and lives as long as d does. The settings file comes
// along, so the copied launcher asks the same server.
std::string copy_installed(const TempDir &d)
{
    std::string to = d.at("l");
    fs::copy(fs_path(world().installed), fs_path(to), fs::copy_options::recursive);
    return to;
}

// Gives the state before an install: the old release is unpacked and nothing is built. The server
// is shared, so a test that needs other answers passes another repo and routes those answers under
// that name.
std::string fresh_unzip(const TempDir &d, const std::string &repo = k_repo)
{
    std::string to = d.at("l");
    unzip_release_into(to, k_old, world().tc_old, world().user, world().server);
    write_text(to + "/launcher.toml", settings_text(world().user, world().server.base(), repo));
    return to;
}

std::string launcher_log(const std::string &dir) { return read_log(dir + "/logs/launcher.log"); }
// The program keeps this log for an install or an update. After a check the file does not exist.
std::string task_log(const std::string &dir) { return read_log(dir + "/logs/task.log"); }

// Splits at line feeds and drops them. "a\n\nb\n" gives "a", "" and "b": an empty line in the
// middle counts, the end after the last line feed does not. Empty text gives an empty list, on
// which front() and back() must not be called.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        // A last line without a line feed is kept too. For "ab", lf becomes 2 and at becomes 3,
        // which ends the loop.
        if (lf == std::string::npos)
            lf = text.size();
        out.push_back(text.substr(at, lf - at));
        at = lf + 1;
    }
    return out;
}

// Reduces a task log to the titles of its steps in the order they began, so that one comparison
// catches a step that is missing, extra or out of place.
std::vector<std::string> steps_of(const std::string &log)
{
    std::vector<std::string> steps;
    for (const std::string &line : lines_of(log)) {
        // With 0 as its start, rfind can match only at the beginning of the line, so a "== "
        // inside a tool's output is not taken for a step. "== Toolchain" gives "Toolchain".
        if (line.rfind("== ", 0) == 0)
            steps.push_back(line.substr(3));
    }
    return steps;
}

// An install logs exactly these titles in this order. An update puts its own three before them and
// then rebuilds the game through the same steps.
const std::vector<std::string> k_pipeline = {"Checking settings and space", "Toolchain", "Checking the game files",
                                             "Extracting the game data", "Generating C from the game code",
                                             "Compiling the game", "Shader translator", "Installing"};

// Runs nothing itself unless it is the first to call world(): it inspects the folder that the
// shared install left. If it fails, the tests that copy this folder start from a broken state as
// well.
TEST(Program, InstallFromAFreshFolder)
{
    InstalledRelease &w = world();
    // The rest reads files that exist only after a finished install, so the test stops here and
    // shows the log.
    ASSERT_EQ(w.install_code, 0) << launcher_log(w.installed);
    EXPECT_EQ(whole_version(w.installed), k_old) << installed_versions(w.installed);
    // The first line is the version in use, the second the one before it. A first install has
    // none, hence the empty second line; after an update the file reads "0.2.0\n0.1.8\n".
    EXPECT_EQ(read_text(w.installed + "/current.txt"), "0.1.8\n\n");
    // A toolchain's folder is named by the first 16 characters of its id, so toolchains with
    // different ids can lie side by side.
    EXPECT_TRUE(fs::is_regular_file(w.installed + "/toolchain/" + w.tc_old.id.substr(0, 16) + "/toolchain.id"));
    // The toolchain's archive must not stay behind once the install is done.
    EXPECT_FALSE(fs::exists(w.installed + "/downloads/" + w.tc_old.asset));
    EXPECT_TRUE(fs::is_directory(w.installed + "/profile"));
    EXPECT_TRUE(leftovers(w.installed).empty());
    std::string log = task_log(w.installed);
    EXPECT_EQ(lines_of(log).front(), "task install started (version 0.1.8)");
    EXPECT_EQ(lines_of(log).back(), "task install done");
    EXPECT_EQ(steps_of(log), k_pipeline);
    EXPECT_TRUE(contains(log, "emitted 2/2 chunks"));
    EXPECT_TRUE(contains(log, "committed version 0.1.8"));
    EXPECT_EQ(lines_of(launcher_log(w.installed)).front(), "Quillfen launcher 0.1.8 in " + own_folder(w.installed));
}

// Exit code 2 means that the start went well but no known task was named, as opposed to 0 for a
// finished task and 1 for a failed one. Other tests use such a run as a plain "next start".
TEST(Program, NoTaskNamed)
{
    // No task at all, an unknown name, "--do" without its value, and an unknown name followed by
    // "--after" without its value. An option cut off at the end must neither crash the program nor
    // start a task.
    const std::vector<std::vector<std::string>> cases = {
        {"--headless"},
        {"--headless", "--do", "nothing"},
        {"--headless", "--do"},
        {"--do", "nothing", "--headless", "--after"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.back());
        TempDir d;
        std::string dir = fresh_unzip(d);
        // The start-up housekeeping runs all the same: a pending journal is finished.
        write_text(dir + "/.stage/README.txt", "README 0.1.9\n");
        // A move is three fields split by tabs: the word, the staged file and its destination,
        // both relative to the launcher's folder.
        write_text(dir + "/update.journal", with_end_line("move\t.stage/README.txt\tREADME.txt\n"));
        EXPECT_EQ(run_program(dir, args), 2);
        // The staged text has replaced the old one, which shows that the journal was replayed
        // although the run then ended with 2.
        EXPECT_EQ(read_text(dir + "/README.txt"), "README 0.1.9\n");
        EXPECT_TRUE(leftovers(dir).empty());
        // The journal holds no "current" line, so replaying it must leave the version in use
        // alone.
        EXPECT_EQ(read_text(dir + "/current.txt"), "0.1.8\n\n");
        EXPECT_TRUE(contains(launcher_log(dir), "version in use: 0.1.8\n"));
    }
}

// A start without a task is enough to write the file. Without it the default address applies
// instead of the test server's, so the test names no task that would send a request.
TEST(Program, SettingsFileWrittenWhenMissing)
{
    TempDir d;
    std::string dir = fresh_unzip(d);
    fs::remove(dir + "/launcher.toml");
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    std::string text = read_text(dir + "/launcher.toml");
    // Finding the text at position 0 means that the file begins with it.
    EXPECT_EQ(text.rfind("# Quillfen launcher settings, written by the launcher.\n", 0), 0u);
    EXPECT_TRUE(contains(text, "api = 'https://api.github.com'"));
}

// A check succeeds whether or not a newer release exists; only a failed request gives exit code 1.
TEST(Program, Check)
{
    InstalledRelease &w = world();
    Reply same;
    same.body = "{\"tag_name\": \"v0.1.8\", \"assets\": []}";
    // The route goes under a repo name of its own, so the release that other tests find under
    // k_repo stays as it is. "test/none" gets no route, which makes the server answer "not found".
    w.server.route("/repos/test/same/releases/latest", same);
    struct Case {
        const char *repo;
        int code;
        std::string line;
    };
    const Case cases[] = {
        {k_repo, 0, "latest release 0.2.0, this folder 0.1.8"},
        {"test/same", 0, "latest release 0.1.8, this folder 0.1.8"},
        {"test/none", 1, "error: not found: " + w.server.base() + "/repos/test/none/releases/latest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.repo);
        TempDir d;
        std::string dir = fresh_unzip(d, c.repo);
        EXPECT_EQ(run_program(dir, {"--headless", "--do", "check"}), c.code);
        std::string log = launcher_log(dir);
        EXPECT_TRUE(contains(log, c.line + "\n")) << log;
        EXPECT_TRUE(contains(log, std::string("task check ") + (c.code ? "failed" : "done") + "\n")) << log;
        // A check is no install or update: it keeps no task log.
        EXPECT_FALSE(fs::exists(dir + "/logs/task.log"));
    }
}

// Three ways for an install to end early: refused before its first step, killed in the middle, and
// failed by a tool. None of them may leave a game folder or a journal behind.
TEST(Program, InstallFailures)
{
    struct Case {
        const char *name;
        // Extra environment entries for the program. QUILLFEN_LAUNCHER_KILL names a point at which
        // it ends itself with code 99. QF_FAKE_FAIL has three fields split by "|": the tool that
        // fails, the text it prints and its exit code.
        std::vector<std::string> env;
        bool without_versions;
        int code;
        std::string line;  // in the launcher log
    };
    // The message's prefix tells how far the task came: "Launcher:" when no step had begun,
    // otherwise the title of the step that failed. A "step:" kill point comes after the step's
    // heading is logged, so both lines are expected together.
    const Case cases[] = {
        {"no version folder", {}, true, 1,
         "Launcher: this folder has no versions/0.1.8: unzip the whole release archive here"},
        {"stopped at the compile", {"QUILLFEN_LAUNCHER_KILL=step:compile"}, false, 99,
         "== Compiling the game\nQUILLFEN_LAUNCHER_KILL=step:compile: ending the process here"},
        {"the compile fails", {"QF_FAKE_FAIL=build|error: cc1 died|1"}, false, 1,
         "Compiling the game: The compile failed (exit code 1): error: cc1 died"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::string dir = fresh_unzip(d);
        if (c.without_versions)
            fs::remove_all(dir + "/versions");
        EXPECT_EQ(run_program(dir, {"--headless", "--do", "install"}, c.env), c.code);
        std::string log = launcher_log(dir);
        EXPECT_TRUE(contains(log, c.line + "\n")) << log;
        // Game files reach this folder in the last step, through the journal, so an install that
        // stops at the compile must not even have created it.
        EXPECT_FALSE(fs::exists(dir + "/game"));
        EXPECT_FALSE(fs::exists(dir + "/update.journal"));
        if (c.without_versions) {
            // The missing version folder is noticed before the pipeline begins, so no step heading
            // was written.
            EXPECT_TRUE(steps_of(task_log(dir)).empty());
        }
    }
}

// The game is a shell script here; on Windows the stand-in game starts and ends (see
// task_test.cpp), and the layer's tests cover what a started program is given.
#ifndef _WIN32
// A game that writes down how it was started, prints a log (a line of 100,000 bytes, then 20 short
// lines: longer than the part of it that the launcher reads) and ends with a code.
void place_fake_game(const std::string &dir, int code)
{
    // The script writes to relative paths, so its files land in the game folder only if the
    // launcher starts it there. printf puts each argument on a line of its own, which tells one
    // argument with a space from two arguments.
    write_text(dir + "/game/quillfen.exe", "#!/bin/sh\n"
                                           "pwd > started-in.txt\n"
                                           "printf '%s\\n' \"$@\" > arguments.txt\n"
                                           "mkdir -p logs\n"
                                           "head -c 100000 /dev/zero | tr '\\0' x > logs/quillfen.log\n"
                                           "echo >> logs/quillfen.log\n"
                                           "i=1; while [ $i -le 20 ]; do echo \"log line $i\"; i=$((i+1)); done >> logs/quillfen.log\n"
                                           "exit " + std::to_string(code) + "\n");
    // Without execute permission the system would refuse to start the script, and the tests would
    // see a failed start instead of the game's own exit code.
    make_executable(dir + "/game/quillfen.exe");
}

TEST(Program, Play)
{
    TempDir d;
    std::string dir = copy_installed(d);
    place_fake_game(dir, 0);
    // What follows "--" is meant for the game, not for the launcher.
    std::vector<std::string> args = {"--headless", "--do", "play", "--"};
    // Sends arg1, "two words", arg3 and so on up to arg40: one argument with a space, and more of
    // them than the launcher passes on.
    for (int i = 1; i <= 40; i++)
        args.push_back(i == 2 ? "two words" : "arg" + std::to_string(i));
    EXPECT_EQ(run_program(dir, args), 0);
    std::string work = dir + "/work/extract/" + k_update_id + "/v65536";
    // The launcher's own three options come first, each followed by an absolute path, and the
    // player's arguments after them.
    std::string expected = "--exefs\n" + work + "/exefs\n--romfs\n" + work + "/romfs\n--profile\n" + dir + "/profile\n";
    // Of the 40 arguments the first 31 reach the game. The other nine are left out, and the run
    // still succeeds.
    for (int i = 1; i <= 31; i++)
        expected += (i == 2 ? "two words" : "arg" + std::to_string(i)) + "\n";
    EXPECT_EQ(read_text(dir + "/game/arguments.txt"), expected);
    EXPECT_EQ(read_text(dir + "/game/started-in.txt"), dir + "/game\n");
    std::string log = launcher_log(dir);
    // One string spans the three lines, so their order is checked and nothing may stand between
    // them.
    EXPECT_TRUE(contains(log, "starting " + dir + "/game/quillfen.exe\nthe game exited with code 0\ntask play done\n")) << log;
}

TEST(Program, PlayFailures)
{
    std::string tail;
    for (int i = 9; i <= 20; i++)
        tail += "log line " + std::to_string(i) + "\n";
    struct Case {
        const char *name;
        int game;  // the game's exit code, or -1 for no game
        bool damage_game_json;
        std::string error;
    };
    // In the last row a working game is in place, so the failure can come only from game.json. Its
    // message has no "Playing:" prefix, because that file is read before the step begins.
    const Case cases[] = {
        {"the game fails", 3, false,
         "Playing: the game stopped with exit code 3 (0x3). The end of game/logs/quillfen.log:\n" + tail},
        {"no game", -1, false, "Playing: the game is not installed yet: press Install"},
        {"damaged game.json", 0, true, "Launcher: versions/0.1.8/game.json is missing or damaged; unzip the release again"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::string dir = copy_installed(d);
        if (c.game >= 0)
            place_fake_game(dir, c.game);
        else
            fs::remove(dir + "/game/quillfen.exe");
        // A lone brace is not complete JSON, so the file exists but cannot be parsed.
        if (c.damage_game_json)
            write_text(dir + "/versions/0.1.8/game.json", "{");
        EXPECT_EQ(run_program(dir, {"--headless", "--do", "play"}), 1);
        std::string log = launcher_log(dir);
        EXPECT_TRUE(contains(log, "task play failed\n" + c.error + "\n")) << log;
    }
}
#endif

TEST(Program, Update)
{
    InstalledRelease &w = world();
    TempDir d;
    std::string dir = copy_installed(d);
    // Kept for a comparison further down: neither the update nor the start after it may touch the
    // user's settings.
    std::string settings = read_text(dir + "/launcher.toml");
    ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
    EXPECT_EQ(whole_version(dir), k_new) << installed_versions(dir);
    EXPECT_EQ(read_text(dir + "/current.txt"), "0.2.0\n0.1.8\n");
    // The archive and the folder it was unpacked into are working files, and both must be gone
    // when the update ends.
    EXPECT_FALSE(fs::exists(dir + "/downloads/" + archive_name(k_new)));
    EXPECT_FALSE(fs::exists(dir + "/downloads/stage-0.2.0"));
    EXPECT_TRUE(fs::exists(dir + "/toolchain/" + w.tc_new.id.substr(0, 16) + "/toolchain.id"));
    std::string log = task_log(dir);
    // An update is these three steps followed by the whole install pipeline, since the new
    // version's game is rebuilt from its beginning.
    std::vector<std::string> steps = {"Checking for updates", "Downloading", "Unpacking"};
    steps.insert(steps.end(), k_pipeline.begin(), k_pipeline.end());
    EXPECT_EQ(steps_of(log), steps);
    // The logged hash must be that of the archive the server holds, which ties the check to the
    // bytes that were really sent.
    EXPECT_TRUE(contains(log, "checked " + own_folder(dir) + "/downloads/" + archive_name(k_new) + ": sha256 " +
                                  sha256_of(w.archive)));
    EXPECT_TRUE(contains(log, "journal done: version 0.2.0\ntask update done\n")) << log;

    // The next start deletes what the replaced files left and keeps both versions.
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_TRUE(leftovers(dir).empty());
    // The replaced version and its toolchain are now the previous ones that current.txt names, so
    // the clean-up must spare them.
    EXPECT_TRUE(fs::is_directory(dir + "/versions/0.1.8"));
    EXPECT_TRUE(fs::is_directory(dir + "/toolchain/" + w.tc_old.id.substr(0, 16)));
    EXPECT_EQ(read_text(dir + "/launcher.toml"), settings);
    // The running program's version and the folder's are separate values. A difference is noted in
    // the log and does not stop the start.
    EXPECT_TRUE(contains(launcher_log(dir), "note: this launcher is 0.1.8, the folder is on 0.2.0\n"));

    // Up to date now.
    EXPECT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0);
    // The comparison uses the folder's version, 0.2.0, not the program's own 0.1.8. Otherwise this
    // second update would build everything again.
    EXPECT_TRUE(contains(launcher_log(dir), "latest release 0.2.0, this folder 0.2.0\ntask update done\n"));
}

// Each row is a release that must be refused for one reason, or an update asked for before any
// install. The same checks follow for all of them: exit code 1, the exact message, and an
// installation that did not change.
TEST(Program, UpdateRefusals)
{
    InstalledRelease &w = world();
    const std::string name = archive_name(k_new);
    const std::string rel = release_json(k_new, w.archive);
    std::string tampered = w.archive;
    // Flips one bit in the middle. The size stays the same and release.json still describes the
    // untouched archive, so only the hash can tell the two apart.
    tampered[tampered.size() / 2] ^= 1;
    // A valid zip that lacks the version's files. Its row serves a release.json made for this very
    // archive, so size and hash match and the refusal has to come from the unpacking.
    std::string without_version = make_zip({{.name = "Quillfen.exe", .data = "x"}});
    struct Case {
        const char *name;
        Files assets;
        std::string tag;
        std::string error;  // "*" first: only the beginning
        bool fresh;         // not installed
    };
    const Case cases[] = {
        {"not installed", {{"release.json", rel}, {name, w.archive}}, k_new,
         "Checking for updates: install the game first; the update rebuilds an installed game", true},
        {"no release.json", {{name, w.archive}}, k_new,
         "Checking for updates: release 0.2.0 has no release.json or " + name, false},
        {"no archive", {{"release.json", rel}}, k_new, "Checking for updates: release 0.2.0 has no release.json or " + name,
         false},
        {"release.json of another version", {{"release.json", release_json("0.2.1", w.archive)}, {name, w.archive}},
         k_new, "Checking for updates: release.json of 0.2.0 does not describe " + name, false},
        {"a tampered archive", {{"release.json", rel}, {name, tampered}}, k_new,
         "*Downloading: the download of " + w.server.base(), false},
        {"an archive without the version", {{"release.json", release_json(k_new, without_version)}, {name, without_version}},
         k_new, "Unpacking: " + name + " does not hold version 0.2.0", false},
        {"a tag that is a path", {{"release.json", rel}, {name, w.archive}}, "../../escape",
         "Checking for updates: the latest release's tag is not a plain version: v../../escape", false},
        // A line feed in the tag (escaped in the release document) stays escaped in every log.
        {"a tag with a line feed", {{"release.json", rel}, {name, w.archive}}, "0.2.0\\nerror: forged",
         "Checking for updates: the latest release's tag is not a plain version: v0.2.0\\nerror: forged", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets its own repo, "test/refusal-0", "test/refusal-1" and so on, because
        // routes on the shared server outlive the row that set them.
        std::string repo = "test/refusal-" + std::to_string(n++);
        serve_release(w.server, c.tag, c.assets, true, repo);
        TempDir d;
        std::string dir = c.fresh ? fresh_unzip(d, repo) : copy_installed(d);
        // A copied installation still names the default repo, so its settings are pointed at this
        // row's release.
        write_text(dir + "/launcher.toml", settings_text(w.user, w.server.base(), repo));
        // This start does its housekeeping before the snapshot is taken. Without it, changes made
        // by the start-up could be mistaken for changes made by the refused update.
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
        std::string before = installed_versions(dir);
        EXPECT_EQ(run_program(dir, {"--headless", "--do", "update"}), 1);
        std::vector<std::string> log = lines_of(launcher_log(dir));
        ASSERT_FALSE(log.empty());
        // A starred text ends in something that varies, so only the beginning of the log's last
        // line is compared.
        if (c.error[0] == '*')
            EXPECT_EQ(log.back().rfind(c.error.substr(1), 0), 0u) << log.back();
        else
            EXPECT_EQ(log.back(), c.error);
        // Both logs are searched, since the tag reaches each of them. An unescaped line feed would
        // leave a line that begins with "error: forged" and looks like the launcher's own.
        for (const std::string &text : {launcher_log(dir), task_log(dir)}) {
            for (const std::string &line : lines_of(text))
                EXPECT_NE(line.rfind("error: forged", 0), 0u) << text;
        }
        // Nothing of the release ran or changed the installation.
        EXPECT_FALSE(contains(task_log(dir), "\n$ ")) << task_log(dir);
        EXPECT_EQ(installed_versions(dir), before);
        EXPECT_FALSE(fs::exists(dir + "/versions/0.2.0"));
        // The launcher's folder is "l" inside d. A path built from the tag, such as
        // l/versions/../../escape, would end up beside it as d/escape.
        EXPECT_FALSE(fs::exists(d.at("escape")));
        EXPECT_FALSE(fs::exists(dir + "/downloads/" + name + ".part"));
    }
}

TEST(Program, UpdateUsesAnEarlierDownload)
{
    InstalledRelease &w = world();
    const std::string name = archive_name(k_new);
    TempDir d;
    std::string dir = copy_installed(d);
    // The complete archive is in place before the update starts, under the name that the download
    // would have given it.
    write_text(dir + "/downloads/" + name, w.archive);
    // The server counts requests over all tests so far, so only the difference means something.
    int before = w.server.count(asset_path(k_new, name));
    ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
    // No request for the archive was made: a file that is already there and matches is used as it
    // is.
    EXPECT_EQ(w.server.count(asset_path(k_new, name)), before);
    EXPECT_EQ(whole_version(dir), k_new);
}

TEST(Program, AFailedUpdateKeepsTheInstalledVersion)
{
    TempDir d;
    std::string dir = copy_installed(d);
    // The generator fails after the new version has been unpacked, so the version folder is
    // already in place when the update gives up.
    EXPECT_EQ(run_program(dir, {"--headless", "--do", "update"}, {"QF_FAKE_FAIL=gen|error: out of chunks|1"}), 1);
    EXPECT_TRUE(contains(launcher_log(dir), "Generating C from the game code: The generator failed (exit code 1): error: out of chunks\n"));
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_EQ(whole_version(dir), k_old) << installed_versions(dir);
    EXPECT_TRUE(leftovers(dir).empty());
    // The version folder that the failed update put in place is neither current nor previous: the
    // next start removes it.
    EXPECT_FALSE(fs::exists(dir + "/versions/0.2.0"));
    EXPECT_TRUE(fs::exists(dir + "/versions/0.1.8"));
}

// ---- every kill point of an update, and of an install

struct KillRow {
    // The name given to "--do": "update" starts from an installed copy, "install" from a fresh
    // unzip.
    const char *task;
    // "step:x" stops when step x begins, before the journal is carried out. "journal:N" stops once
    // N moves are done, and "journal:N:rename" in the middle of move N.
    const char *point;
    bool whole_after;  // the interrupted task's result stands after the next start
};

// GoogleTest finds this by the argument's type, so it must stay in KillRow's namespace. Without it
// a failing row would be printed as raw bytes.
void PrintTo(const KillRow &row, std::ostream *os) { *os << row.task << " " << row.point; }

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and the names
// must differ. {"update", "step:update-check"} becomes "update_step_update_check".
std::string row_name(const ::testing::TestParamInfo<KillRow> &info)
{
    std::string n = std::string(info.param.task) + "_" + info.param.point;
    for (char &c : n) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return n;
}

class KillPoints : public ::testing::TestWithParam<KillRow> {};

// The exact journal expected, so a change in the launcher's wording or in the order of its moves
// must be made here as well. The order also gives the numbers in the kill points their meaning.
std::string journal_text(bool update)
{
    std::string version = update ? k_new : k_old;
    std::string text = "# Written by the launcher: the moves that install version " + version +
                       ". Finished on the next start if they were stopped.\n";
    // Moves 1 to 5, for the update and the install alike.
    for (const char *f : {"quillfen.exe", "SDL3.dll", "libiconv-2.dll", "quillfen_xlate.exe", "quillfen_xlate.id"})
        text += std::string("move\tgame/.stage/") + f + "\tgame/" + f + "\n";
    if (update) {
        // Moves 6 to 9, for an update only: number 6 replaces the launcher's own program and
        // number 9, the readme, is the last.
        for (const char *f : {"Quillfen.exe", "SDL3.dll", "libiconv-2.dll", "README.txt"})
            text += std::string("move\t.stage/") + f + "\t" + f + "\n";
    }
    text += "current\t" + version + "\n";
    if (update)
        text += "previous\t0.1.8\n";
    return with_end_line(text);
}

// Kills the task at one point, checks that nothing was lost, lets the next start settle the
// matter, and then runs the task again to its end. An interrupted task must come out either wholly
// done or wholly undone.
TEST_P(KillPoints, TheInstallationStaysWhole)
{
    const KillRow &row = GetParam();
    bool update = std::string(row.task) == "update";
    TempDir d;
    std::string dir = update ? copy_installed(d) : fresh_unzip(d);
    std::string settings = read_text(dir + "/launcher.toml");
    std::string point = row.point;
    // Records what exists before the task. In a fresh folder the game files are missing from the
    // start, so they must not be asked for after the kill.
    std::vector<std::string> present;
    for (const char *name : {"Quillfen.exe", "SDL3.dll", "libiconv-2.dll", "README.txt", "current.txt", "launcher.toml",
                             "game/quillfen.exe", "game/SDL3.dll", "game/libiconv-2.dll", "game/quillfen_xlate.exe",
                             "game/quillfen_xlate.id"}) {
        if (fs::is_regular_file(dir + "/" + name))
            present.push_back(name);
    }

    EXPECT_EQ(run_program(dir, {"--headless", "--do", row.task}, {"QUILLFEN_LAUNCHER_KILL=" + point}), 99);
    EXPECT_TRUE(contains(launcher_log(dir), "QUILLFEN_LAUNCHER_KILL=" + point + ": ending the process here\n"));
    // Wherever the process stopped, nothing that was there is missing: above all the launcher's
    // program, which must start to finish what was interrupted. On Windows the file that a
    // ":rename" point stopped in the middle of its move is under its aside name; when that is the
    // launcher's program, Quillfen.old.exe is the program that starts.
    std::string starter = "Quillfen.exe";
    for (const std::string &name : present) {
        if (fs::is_regular_file(fs_path(dir + "/" + name)))
            continue;
#ifdef _WIN32
        std::string aside = name;
        // Puts ".old" before the last dot: "Quillfen.exe" becomes "Quillfen.old.exe".
        aside.insert(aside.rfind('.'), ".old");
        if (point.ends_with(":rename") && fs::is_regular_file(fs_path(dir + "/" + aside))) {
            if (name == "Quillfen.exe")
                starter = aside;
            continue;
        }
#endif
        ADD_FAILURE() << name << " is missing";
    }
    // Asking the program for its version proves that it is whole and can run, which the presence
    // of a file alone would not.
    EXPECT_NE(program_version(dir + "/" + starter), "");
    if (point == "journal:1") {
        // The journal is not shortened as moves are done. After move 1 it still lists all of them,
        // so the replay has to cope with a move whose staged file is already gone.
        EXPECT_EQ(read_text(dir + "/update.journal"), journal_text(update));
    }

    // The next start finishes or drops what was interrupted.
    EXPECT_EQ(run_program(dir, {"--headless"}, {}, starter), 2);
#ifdef _WIN32
    // A program cannot delete its own file while it runs: when this start ran as the aside program,
    // or its replay moved the program aside, the start after deletes the aside file.
    if (path_exists(dir + "/Quillfen.old.exe")) {
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    }
#endif
    // Kept journal: the task's version. Stopped before it: an update falls back to 0.1.8, and an
    // install leaves no game at all, which the empty string stands for.
    std::string expected = update ? (row.whole_after ? k_new : k_old) : (row.whole_after ? k_old : "");
    if (expected.empty()) {
        EXPECT_FALSE(fs::exists(dir + "/game/quillfen.exe"));
        EXPECT_FALSE(fs::exists(dir + "/game/quillfen_xlate.exe"));
        // The unzipped release already names 0.1.8 here, so this file alone does not say that a
        // game is installed.
        EXPECT_EQ(read_text(dir + "/current.txt"), "0.1.8\n\n");
    } else {
        EXPECT_EQ(whole_version(dir), expected) << installed_versions(dir);
        EXPECT_EQ(read_text(dir + "/current.txt"), expected == k_new ? "0.2.0\n0.1.8\n" : "0.1.8\n\n");
    }
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_EQ(read_text(dir + "/launcher.toml"), settings);

    // The task can be run again to its end.
    EXPECT_EQ(run_program(dir, {"--headless", "--do", row.task}), 0) << launcher_log(dir);
    // A start after the finished task removes what replaced files left behind, so the leftovers
    // are counted only after it.
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_EQ(whole_version(dir), update ? k_new : k_old) << installed_versions(dir);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// The boundary lies between "step:commit" and "journal:1". Up to the first, the next start drops
// the work; from the second on, it completes it. An install has five moves, so "journal:5" is its
// last.
const KillRow k_rows[] = {
    {"update", "step:update-check", false},
    {"update", "step:download", false},
    {"update", "step:unpack", false},
    {"update", "step:check", false},
    {"update", "step:toolchain", false},
    {"update", "step:exefs", false},
    {"update", "step:extract", false},
    {"update", "step:generate", false},
    {"update", "step:compile", false},
    {"update", "step:translator", false},
    {"update", "step:install", false},
    {"update", "step:commit", false},
    // At the rename of a staged file its old file is still in place: a game file, the launcher's
    // program, a library beside it and the last move.
    {"update", "journal:1:rename", true},
    {"update", "journal:6:rename", true},
    {"update", "journal:7:rename", true},
    {"update", "journal:9:rename", true},
    {"update", "journal:1", true},
    {"update", "journal:2", true},
    {"update", "journal:3", true},
    {"update", "journal:4", true},
    {"update", "journal:5", true},
    {"update", "journal:6", true},
    {"update", "journal:7", true},
    {"update", "journal:8", true},
    {"update", "journal:9", true},
    {"install", "step:toolchain", false},
    {"install", "step:commit", false},
    {"install", "journal:1", true},
    {"install", "journal:3", true},
    {"install", "journal:5", true},
};

// Each row becomes a test of its own that can be run by name, such as
// Tasks/KillPoints.TheInstallationStaysWhole/update_journal_1.
INSTANTIATE_TEST_SUITE_P(Tasks, KillPoints, ::testing::ValuesIn(k_rows), row_name);

// ---- restarts of the launcher

TEST(Program, RelaunchAfterTheLauncherWasReplaced)
{
    TempDir d;
    std::string dir = fresh_unzip(d);
    // The staged program reports 0.1.9, so the checks below can tell which of the two lies under
    // the name Quillfen.exe.
    write_text(dir + "/.stage/Quillfen.exe", program_bytes("0.1.9"));
    // The permission is set on the staged file because a rename carries it along to the final
    // name.
    make_executable(dir + "/.stage/Quillfen.exe");
    write_text(dir + "/update.journal", with_end_line("move\t.stage/Quillfen.exe\tQuillfen.exe\n"));
    // Without "--headless" the replaced program starts the new one, which waits for this one.
    EXPECT_EQ(run_program(dir, {}), 0);
    // The new program is still running when run_program returns, so its log has to be waited for.
    // This text comes when it tries to open a window, after its start-up work.
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "SDL_Init: ")) << launcher_log(dir);
    EXPECT_EQ(program_version(dir + "/Quillfen.exe"), "0.1.9");
    // The second start moved the first one's log to this name, so the two programs' lines can be
    // checked apart.
    std::string first = read_log(dir + "/logs/launcher.1.log");
    // The version is empty because the journal has no "current" line.
    EXPECT_TRUE(contains(first, "journal done: version \n")) << first;
    EXPECT_FALSE(contains(first, "SDL_Init")) << first;
    // The new program waited for the old one, which had ended.
    EXPECT_FALSE(contains(launcher_log(dir), "still running"));
    EXPECT_FALSE(fs::exists(dir + "/Quillfen.old.exe"));
}

TEST(Program, TheAsideProgramFinishesAnUpdateStoppedBetweenTwoRenames)
{
    // Where the system refuses to replace a running program (Windows), the replay renames it
    // aside before it renames the new one in. A stop between the two leaves Quillfen.old.exe, the
    // whole old program: started, it finishes the journal and starts the new program.
    TempDir d;
    std::string dir = fresh_unzip(d);
    // Builds by hand, on any system, the state that such a stop leaves: no Quillfen.exe, the old
    // program under its aside name and the new one still staged.
    fs::rename(dir + "/Quillfen.exe", dir + "/Quillfen.old.exe");
    write_text(dir + "/.stage/Quillfen.exe", program_bytes("0.1.9"));
    make_executable(dir + "/.stage/Quillfen.exe");
    write_text(dir + "/update.journal", with_end_line("move\t.stage/Quillfen.exe\tQuillfen.exe\n"));
    EXPECT_EQ(run_program(dir, {}, {}, "Quillfen.old.exe"), 0);
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "SDL_Init: ")) << launcher_log(dir);
    EXPECT_EQ(program_version(dir + "/Quillfen.exe"), "0.1.9");
    EXPECT_TRUE(contains(read_log(dir + "/logs/launcher.1.log"), "journal done: version \n"))
        << read_log(dir + "/logs/launcher.1.log") << "---\n" << launcher_log(dir);
    EXPECT_FALSE(fs::exists(dir + "/update.journal"));
    // The new program's start deleted the aside program, which had ended.
    EXPECT_FALSE(fs::exists(dir + "/Quillfen.old.exe"));
}

TEST(Program, AFailedRelaunchIsReported)
{
    TempDir d;
    std::string dir = fresh_unzip(d);
    // The move itself succeeds, since the replay does not look into the file. It is the start of
    // the new program that fails.
    write_text(dir + "/.stage/Quillfen.exe", "not a program");
    write_text(dir + "/update.journal", with_end_line("move\t.stage/Quillfen.exe\tQuillfen.exe\n"));
    // With no new program to hand over to, the old one must report the failure through its exit
    // code as well as in its log.
    EXPECT_EQ(run_program(dir, {}), 1);
    EXPECT_TRUE(contains(launcher_log(dir), "cannot start the new launcher " + own_folder(dir) + "/Quillfen.exe\n"))
        << launcher_log(dir);
}

TEST(Program, WindowedStartWithoutAWindow)
{
    TempDir d;
    std::string dir = fresh_unzip(d);
    // Without "--headless" the program needs a window even for a check, and where SDL cannot start
    // it ends with 1 instead of going on unseen.
    EXPECT_EQ(run_program(dir, {"--do", "check"}), 1);
    EXPECT_TRUE(contains(launcher_log(dir), "\nSDL_Init: "));
}

TEST(Program, WaitsForTheLauncherThatStartedIt)
{
    // A process of our own that ends soon; the program waits for it before its start.
#ifdef _WIN32
    std::wstring line = L"\"" + fs_path(test_program(WIN_PROBE)).native() + L"\" sleep 300";
    STARTUPINFOW si = {};
    // CreateProcessW needs the structure's size filled in.
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Only the process handle is needed later. It stays open so that the state can be asked for
    // after the process has ended.
    CloseHandle(pi.hThread);
    unsigned long pid = pi.dwProcessId;
#else
    pid_t pid;
    // The list must end with a null pointer. posix_spawn takes pointers to non-const text, hence
    // the cast in the call.
    const char *argv[] = {"/bin/sleep", "0.3", nullptr};
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ), 0);
#endif
    TempDir d;
    std::string dir = fresh_unzip(d);
    EXPECT_EQ(run_program(dir, {"--after", std::to_string(pid), "--headless"}), 2);
    // It had ended before the program went on.
#ifdef _WIN32
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
#else
    int st;
    // WNOHANG makes waitpid return 0 for a child that still runs, so getting the pid back proves
    // that it had ended. Until this call the ended child remains as a zombie, which the launcher
    // must not take for a running process.
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), pid);
#endif
    EXPECT_FALSE(contains(launcher_log(dir), "still running"));
}

}  // namespace
