// The launcher's own files damaged outside it: current.txt that names no plain version, and an
// update journal cut short. Real programs on real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_kit.h"
#include "tasks/journal.h"
#include "tasks/task.h"

namespace fs = std::filesystem;

namespace {

// Built once per test process: the installed release; made when a test first asks, the same
// folder updated to 0.2.0, and the same folder stopped in an update's journal before its first
// rename (the journal written, nothing moved).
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

    const std::string &stopped()
    {
        if (stopped_.empty()) {
            stopped_ = root.at("stopped");
            fs::copy(installed, stopped_, fs::copy_options::recursive);
            EXPECT_EQ(run_program(stopped_, {"--headless", "--do", "update"}, {"QUILLFEN_LAUNCHER_KILL=journal:1:rename"}),
                      99);
            journal_ = read_text(stopped_ + "/update.journal");
            fs::remove_all(stopped_ + "/logs");
        }
        return stopped_;
    }

    // The stopped update's journal.
    const std::string &journal()
    {
        stopped();
        return journal_;
    }

private:
    std::string updated_, stopped_, journal_;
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

TEST(LocalState, AJournalCutInsideALineIsSetAsideAndOneUpdateRepairsTheFolder)
{
    // Every cut of the stopped update's journal that is not at the end of a line (the empty
    // journal too): the start replays none of it, sets it aside and leaves the old version whole.
    World &w = world();
    const std::string journal = w.journal();
    ASSERT_EQ(journal.rfind("# Written by the launcher", 0), 0u) << journal;
    std::vector<size_t> ends = line_ends(journal);
    TempDir light;
    const std::string stopped = light_copy_of(w.stopped(), light);
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < journal.size(); cut++) {
        if (std::find(ends.begin(), ends.end(), cut) == ends.end())
            cuts.push_back(cut);
    }
    EXPECT_EQ(cuts.size(), journal.size() + 1 - ends.size());
#ifdef _WIN32
    // Each start costs tens of milliseconds under Wine: there the first, middle and last cut
    // inside each line stand for the others, which the same check refuses on both systems.
    std::vector<size_t> some = {0};
    for (size_t line = 0, begin = 0; line < ends.size(); begin = ends[line++]) {
        for (size_t cut : {begin + 1, (begin + ends[line]) / 2, ends[line] - 1}) {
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

    // The same start of the program itself, on the whole folder, with the journal cut in its
    // second move.
    TempDir keep;
    std::string kept = copy_of(w.stopped(), keep);
    write_text(kept + "/update.journal", journal.substr(0, ends[1] + 20));
    EXPECT_EQ(run_program(kept, {"--headless"}), 2);
    EXPECT_TRUE(contains(launcher_log(kept), "\nerror: update.journal is damaged (its last line is cut off): it was not "
                                             "replayed and is kept as update.journal.damaged; an update repairs the "
                                             "installation\n"))
        << launcher_log(kept);
    {
        TempDir d;
        EXPECT_EQ(state_of(light_copy_of(kept, d)), after_start);
    }

    // The check asks for an update, though current.txt names 0.1.8 and the game is 0.1.8
    // throughout: the folder's state is not what current.txt says after an update stopped there.
    ASSERT_EQ(run_program(kept, {"--headless", "--do", "check"}), 0) << launcher_log(kept);
    EXPECT_TRUE(contains(launcher_log(kept), "the last update did not finish (update.journal.damaged): the "
                                             "installation needs an update\n"));
    ASSERT_EQ(run_program(kept, {"--headless", "--do", "update"}), 0) << launcher_log(kept);
    EXPECT_EQ(run_program(kept, {"--headless"}), 2);
    expect_whole_new(kept);
}

class JournalCutAtALine : public ::testing::TestWithParam<int> {};

TEST_P(JournalCutAtALine, EndsWholeAfterAtMostOneUpdate)
{
    // The journal cut after its n-th line: whole lines, replayed as they are. Moves without their
    // "current" line leave the folder part new; an update then makes it whole.
    World &w = world();
    const std::string journal = w.journal();
    std::vector<size_t> ends = line_ends(journal);
    ASSERT_EQ(ends.size(), 12u) << journal;  // the head, 9 moves, current and previous
    size_t lines = static_cast<size_t>(GetParam());
    TempDir d;
    std::string dir = copy_of(w.stopped(), d);
    write_text(dir + "/update.journal", journal.substr(0, ends[lines - 1]));
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
#ifdef _WIN32
    // A program cannot delete its own file while it runs: when this start's replay moved it aside,
    // the start after deletes the aside.
    if (path_exists(dir + "/Quillfen.old.exe")) {
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    }
#endif
    EXPECT_FALSE(fs::exists(dir + "/update.journal"));
    EXPECT_FALSE(fs::exists(dir + "/" + k_damaged_journal));
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    std::string whole = whole_version(dir);
    if (lines <= 1) {
        EXPECT_EQ(whole, k_old) << installed_versions(dir);  // no move: the old version throughout
    } else if (lines >= 11) {
        EXPECT_EQ(whole, k_new) << installed_versions(dir);
    } else {
        EXPECT_EQ(whole, "") << installed_versions(dir);
        ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
        EXPECT_EQ(run_program(dir, {"--headless"}), 2);
        expect_whole_new(dir);
    }
}

#ifdef _WIN32
// An update costs a second and more under Wine: there the cuts after which what the replay moves
// changes kind stand for the others (no move, the first and the last game file, the launcher's
// program, a library beside it, the readme, current and previous).
INSTANTIATE_TEST_SUITE_P(EveryLine, JournalCutAtALine, ::testing::Values(1, 2, 6, 7, 8, 10, 11, 12));
#else
INSTANTIATE_TEST_SUITE_P(EveryLine, JournalCutAtALine, ::testing::Range(1, 13));
#endif

TEST(LocalState, AnUpdateRepairsTheVersionInUse)
{
    // A damaged journal in a folder already on the latest release: the update installs that
    // release again and keeps the previous version.
    TempDir d;
    std::string dir = copy_of(world().updated(), d);
    write_text(dir + "/update.journal", "move\tgame/.stage/quillfen.exe\tgame/quill");
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_TRUE(contains(launcher_log(dir), "\nerror: update.journal is damaged (its last line is cut off): it was not "
                                            "replayed and is kept as update.journal.damaged; an update repairs the "
                                            "installation\n"))
        << launcher_log(dir);
    // The release is the version in use, and still the check asks for an update.
    ASSERT_EQ(run_program(dir, {"--headless", "--do", "check"}), 0) << launcher_log(dir);
    EXPECT_TRUE(contains(launcher_log(dir), "latest release 0.2.0, this folder 0.2.0\nthe last update did not finish "
                                            "(update.journal.damaged): the installation needs an update\n"))
        << launcher_log(dir);
    ASSERT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0) << launcher_log(dir);
    EXPECT_TRUE(contains(read_log(dir + "/logs/task.log"), "committed version 0.2.0\n"));
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    expect_whole_new(dir);
    // Whole again: the next update has nothing to do.
    EXPECT_EQ(run_program(dir, {"--headless", "--do", "update"}), 0);
    EXPECT_FALSE(contains(read_log(dir + "/logs/task.log"), "committed version"));
}

}  // namespace
