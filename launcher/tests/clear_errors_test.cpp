// Runs of the real program on damaged or read-only local state: each failure names its cause, and
// nothing is lost or left behind.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_kit.h"
#ifndef _WIN32
#include "window_kit.h"
#endif

namespace fs = std::filesystem;

namespace {

// A fresh unzip of release 0.1.8 with an installed game, the user's files and a server that
// offers release k_new (0.2.0) in the repository of the settings.
struct Folder {
    TempDir d;
    TestServer server;
    ToolchainRef tc = make_toolchain("tc-errors-0000000000");
    std::string dir = d.at("l");

    explicit Folder(const std::string &repo = k_repo)
    {
        UserFiles user = write_user_files(d.at("user"));
        unzip_release_into(dir, "0.1.8", tc, user, server);
        write_text(dir + "/launcher.toml", settings_text(user, server.base(), repo));
        write_text(dir + "/game/quillfen.exe", "#!/bin/sh\nexit 0\n");
        make_executable(dir + "/game/quillfen.exe");
    }
    std::string log() const { return read_log(dir + "/logs/launcher.log"); }
    std::string last_log_line() const
    {
        std::string text = log();
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
};

TEST(ClearErrors, ASettingsFileThatIsAFolder)
{
    // Said in the log and left as it is: no launcher.toml.tmp is written beside it.
    Folder f;
    fs::remove(f.dir + "/launcher.toml");
    write_text(f.dir + "/launcher.toml/inside", "x");
    EXPECT_EQ(run_program(f.dir, {"--headless"}), 2);
    EXPECT_TRUE(contains(f.log(), "\n" + own_folder(f.dir) + "/launcher.toml is a folder, not a settings file: the defaults are used\n"))
        << f.log();
    EXPECT_FALSE(fs::exists(f.dir + "/launcher.toml.tmp"));
    EXPECT_EQ(read_text(f.dir + "/launcher.toml/inside"), "x");
}

TEST(ClearErrors, AReleaseArchiveWithoutASizeIsNotDownloaded)
{
    // The declared size is what stops a server that sends without end.
    const std::string name = archive_name(k_new);
    struct Case {
        const char *what;
        std::string size;  // the member as release.json has it
    };
    const Case cases[] = {{"no size", ""}, {"size 0", ", \"size\": 0"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string repo = "test/no-size-" + std::to_string(n++);
        Folder f(repo);
        std::string archive = release_archive(k_new, f.tc);
        std::string rel = std::string("{\"version\": \"") + k_new + "\", \"assets\": {\"" + name + "\": {\"sha256\": \"" +
                          sha256_of(archive) + "\"" + c.size + "}}}\n";
        serve_release(f.server, k_new, {{"release.json", rel}, {name, archive}}, true, repo);
        EXPECT_EQ(run_program(f.dir, {"--headless", "--do", "update"}), 1);
        EXPECT_EQ(f.last_log_line(), "Checking for updates: release.json of 0.2.0 gives no size for " + name +
                                         ": an archive of unknown size is not downloaded");
        EXPECT_EQ(f.server.count(asset_path(k_new, name, repo)), 0);
        EXPECT_FALSE(fs::exists(f.dir + "/downloads/" + name + ".part"));
    }
}

TEST(ClearErrors, ADamagedSettingsFileIsNamedOnceInARun)
{
    // The start-up reads launcher.toml and the task reads it again: its damage is one line.
    Folder f;
    write_text(f.dir + "/launcher.toml", read_text(f.dir + "/launcher.toml") + "a damaged line\n");
    Reply latest;
    latest.body = "{\"tag_name\": \"v0.1.8\"}";
    f.server.route(std::string("/repos/") + k_repo + "/releases/latest", latest);
    EXPECT_EQ(run_program(f.dir, {"--headless", "--do", "check"}), 0);
    std::string log = f.log();
    const std::string damaged = own_folder(f.dir) + "/launcher.toml is damaged: line ";
    size_t at = log.find(damaged);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(damaged, at + 1), std::string::npos) << log;
    EXPECT_TRUE(contains(log, "\ntask check done\n")) << log;
}

TEST(ClearErrors, AnUpdateThatCannotPutItsVersionInPlaceSaysWhy)
{
    // A file where the versions folder should be: the unpacked version can be neither moved nor
    // copied there.
    Folder f;
    serve_release(f.server, k_new,
                  {{"release.json", release_json(k_new, release_archive(k_new, f.tc))},
                   {archive_name(k_new), release_archive(k_new, f.tc)}},
                  true);
    fs::remove_all(f.dir + "/versions");
    write_text(f.dir + "/versions", "x");
    EXPECT_EQ(run_program(f.dir, {"--headless", "--do", "update"}), 1);
#ifdef _WIN32
    std::string reason = "error 3 " + system_text(ERROR_PATH_NOT_FOUND);
#else
    std::string reason = "Not a directory";
#endif
    EXPECT_EQ(f.last_log_line(), "Unpacking: cannot put versions/0.2.0 in place: cannot create " + own_folder(f.dir) +
                                     "/versions/0.2.0: " + reason);
    EXPECT_EQ(read_text(f.dir + "/versions"), "x");
}

#ifdef _WIN32
TEST(ClearErrors, ALogThatAnotherProgramHoldsIsReportedOnStandardError)
{
    // Windows' own way to a log that cannot be written: another program (an editor, a virus
    // scanner) has it open for itself. It can be neither moved aside nor opened: without a window
    // its reason and then its lines go to standard error, and the other program's file stays.
    Folder f;
    write_text(f.dir + "/logs/launcher.log", "the other program's\n");
    Reply latest;
    latest.body = "{\"tag_name\": \"v0.1.8\"}";
    f.server.route(std::string("/repos/") + k_repo + "/releases/latest", latest);
    TempDir out;
    std::string err = out.at("err");
    {
        HeldOpen held(f.dir + "/logs/launcher.log");
        EXPECT_EQ(wait_program(start_program_with(f.dir, {"--headless", "--do", "check"}, {.stderr_path = err})), 0);
    }
    std::string text = read_log(err);
    EXPECT_EQ(text.rfind("logs/launcher.log cannot be written (cannot open " + own_folder(f.dir) +
                             "/logs/launcher.log: Permission denied); its lines follow here\nQuillfen launcher 0.1.8 in " +
                             own_folder(f.dir) + "\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(contains(text, "\nlatest release 0.1.8, this folder 0.1.8\ntask check done\n")) << text;
    EXPECT_EQ(f.log(), "the other program's\n");
    EXPECT_FALSE(fs::exists(f.dir + "/logs/launcher.1.log"));
}
#else
// On Windows a folder's read-only attribute keeps no writer out, and the access lists that do are
// not applied under Wine: read-only folders are tried here only.

// Makes the folder read-only for the program that start_program_with runs as nobody: as root only the
// folders on the way need to let it in; otherwise the write permissions go.
struct ReadOnly {
    std::vector<std::string> paths;
    explicit ReadOnly(const std::vector<std::string> &open_ways, const std::string &dir)
    {
        for (const std::string &p : open_ways)
            chmod(p.c_str(), 0755);
        if (geteuid() != 0) {
            for (const auto &e : fs::recursive_directory_iterator(dir))
                paths.push_back(e.path().string());
            paths.push_back(dir);
            for (const std::string &p : paths)
                fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                fs::perm_options::remove);
        }
    }
    ~ReadOnly()
    {
        for (const std::string &p : paths)
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
    }
};

TEST(ClearErrors, AnUpdateOnAReadOnlyFolderSaysWhy)
{
    // The log cannot be written there: without a window its reason and then its lines go to
    // standard error, so the update does not fail without a word.
    Folder f;
    serve_release(f.server, k_new,
                  {{"release.json", release_json(k_new, release_archive(k_new, f.tc))},
                   {archive_name(k_new), release_archive(k_new, f.tc)}},
                  true);
    ReadOnly ro({f.d.path}, f.dir);
    TempDir out;
    std::string err = out.at("err");
    EXPECT_EQ(wait_program(start_program_with(f.dir, {"--headless", "--do", "update"}, {.stderr_path = err, .as_nobody = true})),
              1);
    std::string text = read_text(err);
    EXPECT_EQ(text.rfind("logs/launcher.log cannot be written (cannot create " + f.dir +
                             "/logs: Permission denied); its lines follow here\nQuillfen launcher 0.1.8 in " + f.dir + "\n",
                         0),
              0u)
        << text;
    // Nor can launcher.lock be made there: the launcher goes on without it.
    EXPECT_TRUE(contains(text, "\ncannot open " + f.dir + "/launcher.lock: Permission denied; going on without keeping "
                               "a second launcher out of this folder\n"))
        << text;
    EXPECT_TRUE(contains(text, "\ntask update failed\nDownloading: cannot write " + f.dir + "/downloads/" +
                                   archive_name(k_new) + ".part: "))
        << text;
    EXPECT_FALSE(fs::exists(f.dir + "/logs"));
}

TEST(ClearErrors, ADamagedJournalInAReadOnlyFolderStopsNoPlayOrCheck)
{
    // It cannot be set aside there; nothing of it is replayed, and neither task needs it: play
    // starts the game, the check asks for an update.
    Folder f;
    serve_release(f.server, k_new,
                  {{"release.json", release_json(k_new, release_archive(k_new, f.tc))},
                   {archive_name(k_new), release_archive(k_new, f.tc)}},
                  true);
    write_text(f.dir + "/update.journal", "move\tgame/.stage/quillfen.exe\tgame/quill");
    ReadOnly ro({f.d.path}, f.dir);
    TempDir out;
    struct Run {
        const char *task;
        std::string says;
    };
    const Run runs[] = {
        {"play", "\ntask play started (version 0.1.8)\n"},
        {"check", "\nthe installation may be part old, part new (update.journal is damaged: its last line is cut off): "
                  "it needs an update\n"},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.task);
        std::string err = out.at(std::string(r.task) + ".err");
        EXPECT_EQ(wait_program(start_program_with(f.dir, {"--headless", "--do", r.task}, {.stderr_path = err, .as_nobody = true})),
                  0)
            << read_text(err);
        std::string text = read_text(err);
        EXPECT_TRUE(contains(text, "\nerror: update.journal is damaged (its last line is cut off) and cannot be renamed to "
                                   "update.journal.damaged: Permission denied; it was not replayed, and an update "
                                   "repairs the installation\n"))
            << text;
        EXPECT_TRUE(contains(text, r.says)) << text;
        EXPECT_TRUE(contains(text, std::string("\ntask ") + r.task + " done\n")) << text;
    }
    EXPECT_EQ(read_text(f.dir + "/update.journal"), "move\tgame/.stage/quillfen.exe\tgame/quill");
}

TEST(ClearErrors, TheWindowShowsWhyItsLogCannotBeWritten)
{
    Folder f;
    StandIn dialog;
    dialog.answer(1, 0);
    fs::path stand_in = fs::path(dialog.program()).parent_path();
    chmod(stand_in.c_str(), 0777);  // the stand-in, run as nobody, notes its call there
    ReadOnly ro({f.d.path, stand_in.parent_path().string()}, f.dir);
    // The box comes first; then the window cannot open here, where there is no display.
    EXPECT_EQ(wait_program(start_program_with(f.dir, {}, {.env = {dialog.env()}, .as_nobody = true})), 1);
    EXPECT_EQ(dialog.args(1), "--warning\n--title=Quillfen\n--text=The launcher cannot write its log, logs/launcher.log: "
                              "cannot create " + f.dir + "/logs: Permission denied\n--no-markup\n--ok-label=OK\n");
}

#endif

}  // namespace
