// The launcher's own files damaged outside it: current.txt that names no plain version, and an
// update journal cut short. Real programs on real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher_kit.h"
#include "tasks/journal.h"
#include "tasks/task.h"

namespace fs = std::filesystem;

namespace {

// Built once per test process: the installed release; made when a test first asks, the same
// folder updated to 0.2.0, and the same folder with an update stopped in its journal at a kill
// point (journal:1:rename: the journal written, nothing moved; journal:4:rename: three moves done).
struct World : InstalledRelease {
    World() { EXPECT_EQ(install_code, 0); }

    const std::string &updated()
    {
        if (updated_.empty()) {
            updated_ = root.at("updated");
            fs::copy(installed, updated_, fs::copy_options::recursive);
            EXPECT_EQ(run_program(updated_, {"--headless", "--do", "update"}), 0);
            EXPECT_EQ(run_program(updated_, {"--headless"}), 2);
        }
        return updated_;
    }

    struct Stop {
        std::string dir, journal;  // the folder, and the journal that the stopped update wrote
    };

    const Stop &stopped(const std::string &point = "journal:1:rename")
    {
        Stop &stop = stops_[point];
        if (stop.dir.empty()) {
            stop.dir = root.at("stopped-" + std::to_string(stops_.size()));
            fs::copy(installed, stop.dir, fs::copy_options::recursive);
            EXPECT_EQ(run_program(stop.dir, {"--headless", "--do", "update"}, {"QUILLFEN_LAUNCHER_KILL=" + point}), 99);
            stop.journal = read_text(stop.dir + "/update.journal");
            fs::remove_all(stop.dir + "/logs");
        }
        return stop;
    }

    // The journal of the update stopped before its first rename.
    const std::string &journal() { return stopped().journal; }

private:
    std::string updated_;
    std::map<std::string, Stop> stops_;
};

World &world()
{
    static World w;
    return w;
}

std::string copy_of(const std::string &folder, const TempDir &d)
{
    std::string to = d.at("l");
    fs::copy(folder, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return to;
}

// The same without work/ and downloads/, which no start reads or changes: a quicker copy for a
// test that only starts the program.
std::string start_copy_of(const std::string &folder, const TempDir &d)
{
    std::string to = d.at("l");
    fs::create_directories(to);
    for (const auto &e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name != "work" && name != "downloads")
            fs::copy(e.path(), to + "/" + name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    return to;
}

// start_copy_of with every file larger than 64 KiB (the launcher's programs) replaced by a short
// text that stands for its contents, and ends as it does (the version mark of a program): the
// start only moves and deletes such files, never reads them, so it treats the copy as the folder,
// and a test can copy and compare it hundreds of times.
std::string light_copy_of(const std::string &folder, const TempDir &d)
{
    std::string to = start_copy_of(folder, d);
    for (const auto &e : fs::recursive_directory_iterator(to)) {
        if (e.is_symlink() || !e.is_regular_file() || e.file_size() <= (64u << 10))
            continue;
        std::string bytes = read_text(e.path().string());
        write_text(e.path().string(), "stands for " + sha256_of(bytes) + "\n" + bytes.substr(bytes.size() - 80));
    }
    return to;
}

std::string launcher_log(const std::string &dir) { return read_log(dir + "/logs/launcher.log"); }

// Where the moves of a journal put their files, in its order.
std::vector<std::string> move_destinations(const std::string &journal)
{
    std::vector<std::string> dests;
    for (size_t at = 0; (at = journal.find("move\t", at)) != std::string::npos; at++) {
        size_t tab = journal.find('\t', at + 5);
        dests.push_back(journal.substr(tab + 1, journal.find('\n', tab) - tab - 1));
    }
    return dests;
}

// The name that a move sets the old file aside under: ".old", and the digit given for a later
// aside, before the extension of the file's own name ("game/quillfen.old.exe", "tool.old1").
std::string aside_name(const std::string &dest, const char *digit = "")
{
    size_t slash = dest.rfind('/');
    size_t dot = dest.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = dest.size();
    return dest.substr(0, dot) + ".old" + digit + dest.substr(dot);
}

TEST(LocalState, ACurrentTxtThatIsNoPlainVersionNamesNoFolder)
{
    // The folder is on 0.2.0 with 0.1.8 as its previous version. A current.txt that names no plain
    // version is taken as naming none: the launcher runs from its own version, which stays, and
    // nothing outside versions/ and toolchain/ goes.
    static const char k_binary[] = "\x7f" "ELF\x02\x01\x01\0\0\0\n\x03\0>\0\x01\0\xff\xfe\x90\x90";
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"the folder above", "..\n0.1.8\n"},
        {"the versions folder itself", ".\n0.1.8\n"},
        {"a path to a version", "../versions/0.1.8\n0.2.0\n"},
        {"binary", std::string(k_binary, sizeof k_binary - 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::string dir = copy_of(world().updated(), d);
        write_text(dir + "/current.txt", c.text);
        std::vector<std::string> top = entries(dir), game = entries(dir + "/game");
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
        std::string log = launcher_log(dir);
        EXPECT_TRUE(contains(log, "\nversion in use: 0.1.8\n")) << log;
        EXPECT_FALSE(contains(log, "removing versions/0.1.8")) << log;
        EXPECT_EQ(read_text(dir + "/current.txt"), "0.1.8\n\n");
        EXPECT_TRUE(fs::is_regular_file(dir + "/versions/0.1.8/game.json"));
        EXPECT_EQ(entries(dir), top);
        EXPECT_EQ(entries(dir + "/game"), game);

        write_text(dir + "/game/go", "");  // the Windows stand-in game runs until it is there
        EXPECT_EQ(run_program(dir, {"--headless", "--do", "play"}), 0) << launcher_log(dir);
        EXPECT_TRUE(contains(launcher_log(dir), "the game exited with code 0\ntask play done\n"));
    }
}

TEST(LocalState, AStartRemovesTheAsidesOfWhatAnUpdateMovesButNoFolder)
{
    // The aside names of every destination of a real update's journal, as a replay leaves them;
    // beside them a folder of the user's whose name looks alike.
    World &w = world();
    const std::string journal = w.journal();
    TempDir d;
    std::string dir = start_copy_of(w.installed, d);
    std::vector<std::string> asides;
    for (const std::string &dest : move_destinations(journal)) {
        for (const char *digit : {"", "1", "9"}) {
            asides.push_back(aside_name(dest, digit));
            write_text(dir + "/" + asides.back(), "aside");
        }
    }
    ASSERT_EQ(asides.size(), 27u);
    write_text(dir + "/mods.old/pack/data.bin", "the user's");
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    for (const std::string &a : asides) {
        EXPECT_FALSE(fs::exists(dir + "/" + a)) << a;
        EXPECT_TRUE(contains(launcher_log(dir), "removed " + own_folder(dir) + "/" + a + "\n")) << a;
    }
    EXPECT_EQ(read_text(dir + "/mods.old/pack/data.bin"), "the user's");
}

TEST(LocalState, EveryFileThatAnUpdateMovesComesBackFromItsOnlyAside)
{
    // A stop between the two renames of a move on Windows leaves the old file only under its
    // aside name; unless a journal puts the new one there, the start puts the old one back. Every
    // destination of a real update's journal is such a file, the launcher's own program too
    // (started here under its aside name).
    World &w = world();
    const std::string journal = w.journal();
    TempDir d;
    std::string dir = start_copy_of(w.installed, d);
    std::vector<std::pair<std::string, std::string>> moved;  // destination, its contents
    for (const std::string &dest : move_destinations(journal)) {
        if (!fs::exists(fs_path(dir + "/" + dest)))
            continue;  // an update brings it; the install did not
        moved.emplace_back(dest, read_text(dir + "/" + dest));
        fs::rename(fs_path(dir + "/" + dest), fs_path(dir + "/" + aside_name(dest)));
    }
    ASSERT_GE(moved.size(), 6u);
    EXPECT_EQ(run_program(dir, {"--headless"}, {}, "Quillfen.old.exe"), 2);
    for (const auto &[dest, contents] : moved)
        EXPECT_EQ(read_text(dir + "/" + dest), contents) << dest;
}

// What a folder holds after a start: every path with its kind and contents, but the logs and the
// words of a damaged journal (only that there is one).
std::string state_of(const std::string &dir)
{
    std::vector<std::string> items;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        std::string rel = e.path().generic_string().substr(dir.size() + 1);
        if (rel == "logs" || rel.rfind("logs/", 0) == 0)
            continue;
        if (e.is_symlink())
            items.push_back(rel + " -> " + fs::read_symlink(e.path()).string());
        else if (e.is_directory())
            items.push_back(rel + "/");
        else if (rel == k_damaged_journal)
            items.push_back(rel);
        else
            items.push_back(rel + " " + sha256_of(read_text(e.path().string())));
    }
    std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string &i : items)
        out += i + "\n";
    return out;
}

// Where each line of the stopped update's journal ends (the offset after its line feed).
std::vector<size_t> line_ends(const std::string &text)
{
    std::vector<size_t> ends;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n')
            ends.push_back(i + 1);
    }
    return ends;
}

void expect_whole_new(const std::string &dir)
{
    EXPECT_EQ(whole_version(dir), k_new) << installed_versions(dir);
    EXPECT_EQ(read_text(dir + "/current.txt"), "0.2.0\n0.1.8\n");
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir + "/" + k_damaged_journal));
}

// The message of a start that finds the journal damaged and sets it aside.
std::string set_aside_line(const std::string &why)
{
    return "\nerror: update.journal is damaged (" + why +
           "): it was not replayed and is kept as update.journal.damaged; an update repairs the installation\n";
}

// What a check logs for an installation that only an update makes whole.
std::string needs_update_line(const std::string &why = k_damaged_journal)
{
    return "\nthe installation may be part old, part new (" + why + "): it needs an update\n";
}

// A folder on version in_use that only an update makes whole: the check asks for one, and one
// update makes it whole on 0.2.0.
void expect_one_update_repairs(const std::string &dir, const std::string &in_use)
{
    ASSERT_EQ(run_program(dir, {"--headless", "--do", "check"}), 0) << launcher_log(dir);
    EXPECT_TRUE(contains(launcher_log(dir), "\nlatest release 0.2.0, this folder " + in_use + needs_update_line()))
        << launcher_log(dir);
    ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
    EXPECT_TRUE(contains(read_log(dir + "/logs/task.log"), "committed version 0.2.0\n"));
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    expect_whole_new(dir);
}

TEST(LocalState, AJournalCutAnywhereIsSetAsideAndOneUpdateRepairsTheFolder)
{
    // Every cut of the stopped update's journal, inside a line or at a line's end (the empty
    // journal too): the start replays none of it, sets it aside and leaves the old version whole.
    World &w = world();
    const std::string journal = w.journal();
    ASSERT_EQ(journal.rfind("# Written by the launcher", 0), 0u) << journal;
    std::vector<size_t> ends = line_ends(journal);
    ASSERT_EQ(ends.size(), 13u) << journal;  // the head, 9 moves, current, previous and the end
    TempDir light;
    const std::string stopped = light_copy_of(w.stopped().dir, light);
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < journal.size(); cut++)
        cuts.push_back(cut);
#ifdef _WIN32
    // Each start costs tens of milliseconds under Wine: there every line's end and the first,
    // middle and last cut inside each line stand for the others, which the same check refuses on
    // both systems.
    std::vector<size_t> some = {0};
    for (size_t line = 0, begin = 0; line < ends.size(); begin = ends[line++]) {
        for (size_t cut : {begin, begin + 1, (begin + ends[line]) / 2, ends[line] - 1}) {
            if (cut > some.back() && cut < ends[line])
                some.push_back(cut);
        }
    }
    cuts = some;
#endif
    std::string after_start;
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        TempDir d;
        std::string dir = d.at("l");
        fs::copy(stopped, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        write_text(dir + "/update.journal", journal.substr(0, cut));
        use_folder(dir);
        tasks_startup();
        EXPECT_TRUE(contains(status_error(), "Launcher: update.journal is damaged (")) << status_error();
        EXPECT_STREQ(g_version, k_old);
        EXPECT_EQ(read_text(dir + "/" + k_damaged_journal), journal.substr(0, cut));
        std::string state = state_of(dir);
        if (after_start.empty()) {
            after_start = state;
            EXPECT_EQ(whole_version(dir), k_old) << installed_versions(dir);
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        }
        // Every such cut leaves the same folder (the old version whole, no staging, no aside
        // file): one update below stands for them all.
        EXPECT_EQ(state, after_start);
        if (HasFailure())
            break;
    }

    // The same start of the program itself, on the whole folder, with the journal cut just after
    // its "current" line: replayed as it stood, it wrote 0.2.0 without a previous version and
    // pruned 0.1.8 and its toolchain.
    TempDir keep;
    std::string kept = copy_of(w.stopped().dir, keep);
    write_text(kept + "/update.journal", journal.substr(0, ends[10]));
    EXPECT_EQ(run_program(kept, {"--headless"}), 2);
    EXPECT_TRUE(contains(launcher_log(kept), set_aside_line("it ends without its end line"))) << launcher_log(kept);
    {
        TempDir d;
        EXPECT_EQ(state_of(light_copy_of(kept, d)), after_start);
    }

    // The check asks for an update, though current.txt names 0.1.8 and the game is 0.1.8
    // throughout: the folder's state is not what current.txt says after an update stopped there.
    expect_one_update_repairs(kept, k_old);
}

class JournalCutAtALine : public ::testing::TestWithParam<int> {};

TEST_P(JournalCutAtALine, IsSetAsideAndOneUpdateMakesTheFolderWhole)
{
    // An update stopped after three of its moves, its journal then cut after its n-th line: whole
    // lines, which parse, but without the line that ends the journal. Replayed as they stand,
    // most left the folder part old, part new with nothing to tell. The start sets them aside, the
    // check asks for an update, and the update makes the folder whole; the whole journal is
    // replayed.
    World &w = world();
    const World::Stop &stop = w.stopped("journal:4:rename");
    std::vector<size_t> ends = line_ends(stop.journal);
    ASSERT_EQ(ends.size(), 13u) << stop.journal;
    size_t lines = static_cast<size_t>(GetParam());
    TempDir d;
    std::string dir = copy_of(stop.dir, d);
    write_text(dir + "/update.journal", stop.journal.substr(0, ends[lines - 1]));
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
#ifdef _WIN32
    // A program cannot delete its own file while it runs: when this start's replay moved it aside,
    // the start after deletes the aside.
    if (path_exists(dir + "/Quillfen.old.exe")) {
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    }
#endif
    EXPECT_FALSE(fs::exists(dir + "/update.journal"));
    if (lines == ends.size()) {
        EXPECT_FALSE(fs::exists(dir + "/" + k_damaged_journal));
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        expect_whole_new(dir);
        return;
    }
    EXPECT_TRUE(contains(launcher_log(dir), set_aside_line("it ends without its end line"))) << launcher_log(dir);
    EXPECT_EQ(whole_version(dir), "") << installed_versions(dir);
    EXPECT_EQ(read_text(dir + "/current.txt"), "0.1.8\n\n");
    expect_one_update_repairs(dir, k_old);
}

#ifdef _WIN32
// An update costs a second and more under Wine: there the cuts after which what the replay moved
// changed kind stand for the others (no move, the first and the last game file, the launcher's
// program, a library beside it, the readme, current and previous, and the whole journal).
INSTANTIATE_TEST_SUITE_P(EveryLine, JournalCutAtALine, ::testing::Values(1, 2, 6, 7, 8, 10, 11, 12, 13));
#else
INSTANTIATE_TEST_SUITE_P(EveryLine, JournalCutAtALine, ::testing::Range(1, 14));
#endif

TEST(LocalState, AnUpdateRepairsTheVersionInUse)
{
    // A damaged journal in a folder already on the latest release: the update installs that
    // release again and keeps the previous version.
    TempDir d;
    std::string dir = copy_of(world().updated(), d);
    write_text(dir + "/update.journal", "move\tgame/.stage/quillfen.exe\tgame/quill");
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_TRUE(contains(launcher_log(dir), set_aside_line("its last line is cut off"))) << launcher_log(dir);
    // The release is the version in use, and still the check asks for an update.
    expect_one_update_repairs(dir, k_new);
    // Whole again: the next update has nothing to do.
    EXPECT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0);
    EXPECT_FALSE(contains(read_log(dir + "/logs/task.log"), "committed version"));
}

TEST(LocalState, AFileLostAfterAnUpdateComesBackOnlyWithTheRepairAskedFor)
{
    // A finished update's game program lost before the next start (a virus scanner took it, or
    // the user): the start puts 0.1.8's back so that the game starts, and marks the folder, so
    // that the check asks for an update and the update installs 0.2.0 again.
    World &w = world();
    TempDir d;
    std::string dir = copy_of(w.installed, d);
    ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
    ASSERT_TRUE(fs::exists(dir + "/game/quillfen.old.exe"));
    fs::remove(dir + "/game/quillfen.exe");
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_EQ(read_text(dir + "/game/quillfen.exe"), read_text(w.installed + "/game/quillfen.exe"));
    EXPECT_TRUE(contains(launcher_log(dir), "\ngame/quillfen.exe was missing: its old file " + own_folder(dir) +
                                                "/game/quillfen.old.exe is back in its place, and the installation "
                                                "needs an update\n"))
        << launcher_log(dir);
    expect_one_update_repairs(dir, k_new);
}

TEST(LocalState, WhatLiesInTheJournalsWayBlocksNoTaskForGood)
{
    // A folder where the journal goes, or where a damaged journal would be set aside: the start
    // says so; play and check go on, the check asking for an update; the update repairs the
    // folder, or names what is in its way and why.
    struct Case {
        const char *name;
        std::vector<std::string> folders;  // made in the folder, each holding a file of the user's
        std::string journal;               // update.journal; none when empty
        std::string start_error;
        std::string check_why;
        std::string update_error;  // none: the update makes the folder whole
    };
    const Case cases[] = {
        {"a folder named update.journal",
         {"update.journal"},
         "",
         "update.journal is damaged (it is a folder): it was not replayed and is left as it is; move it away, then an "
         "update repairs the installation",
         "update.journal is damaged: it is a folder",
         "Installing: cannot write update.journal: "},
        {"a folder where a damaged journal goes aside",
         {"update.journal.damaged"},
         "move\tgame/.stage/quillfen.exe\tgame/quill",
         "update.journal is damaged (its last line is cut off) and cannot be renamed to update.journal.damaged: ",
         "update.journal is damaged: its last line is cut off",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::string dir = copy_of(world().updated(), d);
        for (const std::string &f : c.folders)
            write_text(dir + "/" + f + "/mine.txt", "the user's");
        if (!c.journal.empty())
            write_text(dir + "/update.journal", c.journal);
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
        EXPECT_TRUE(contains(launcher_log(dir), "\nerror: " + c.start_error)) << launcher_log(dir);
        write_text(dir + "/game/go", "");  // the Windows stand-in game runs until it is there
        EXPECT_EQ(run_program(dir, {"--headless", "--do", "play"}), 0) << launcher_log(dir);
        ASSERT_EQ(run_program(dir, {"--headless", "--do", "check"}), 0) << launcher_log(dir);
        EXPECT_TRUE(contains(launcher_log(dir), needs_update_line(c.check_why))) << launcher_log(dir);
        if (c.update_error.empty()) {
            ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
            EXPECT_EQ(run_program(dir, {"--headless"}), 2);
            EXPECT_EQ(whole_version(dir), k_new) << installed_versions(dir);
            ASSERT_EQ(run_program(dir, {"--headless", "--do", "check"}), 0) << launcher_log(dir);
            EXPECT_TRUE(contains(launcher_log(dir), "\nlatest release 0.2.0, this folder 0.2.0\ntask check done\n"))
                << launcher_log(dir);
        } else {
            EXPECT_EQ(run_program(dir, {"--headless", "--do", "update"}), 1);
            std::string log = launcher_log(dir);
            std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
            EXPECT_EQ(last.rfind(c.update_error, 0), 0u) << log;
            EXPECT_GT(last.size(), c.update_error.size() + 1) << log;  // and the system's reason
        }
        for (const std::string &f : c.folders)
            EXPECT_EQ(read_text(dir + "/" + f + "/mine.txt"), "the user's");
    }
}

TEST(LocalState, NothingOfAReleaseNotBeingInstalledStaysInDownloads)
{
    // An update stopped in its replay: the next start finishes it, and the update after, which
    // has nothing to do, clears what the stopped one downloaded and unpacked. A finished update
    // clears what earlier ones left, cut downloads too.
    World &w = world();
    {
        TempDir d;
        std::string dir = copy_of(w.installed, d);
        EXPECT_EQ(run_program(dir, {"--headless", "--do", "update"}, {"QUILLFEN_LAUNCHER_KILL=journal:3"}), 99);
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
        ASSERT_TRUE(fs::exists(dir + "/downloads/" + archive_name(k_new)));
        ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
        EXPECT_TRUE(contains(read_log(dir + "/logs/task.log"), "\nlatest release 0.2.0, this folder 0.2.0\n"));
        EXPECT_EQ(entries(dir + "/downloads"), std::vector<std::string>{});
        expect_whole_new(dir);
    }
    {
        TempDir d;
        std::string dir = copy_of(w.installed, d);
        for (const char *left : {"Quillfen-0.1.9-windows-x64.zip", "Quillfen-0.1.9-windows-x64.zip.part",
                                 "stage-0.1.9/versions/0.1.9/game.json", "tc-older.zip.part"})
            write_text(dir + "/downloads/" + left, "left by an earlier update");
        ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
        EXPECT_EQ(entries(dir + "/downloads"), std::vector<std::string>{});
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
        expect_whole_new(dir);
    }
}

}  // namespace
