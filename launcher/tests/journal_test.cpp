#include "tasks/journal.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher_kit.h"
#include "tasks/task.h"

namespace fs = std::filesystem;

namespace {

const char k_head[] = "# Written by the launcher: the moves that install version 2.0. Finished on the next start if "
                      "they were stopped.\n";

TEST(Journal, MovesStagedFilesAndWritesCurrent)
{
    TempDir d;
    use_folder(d.path, "1.0");
    write_files(d.path, {{"game/.stage/quillfen.exe", "new game"}, {"game/quillfen.exe", "old game"},
                         {".stage/README.txt", "new readme"}, {".stage/tool", "new tool"}, {"tool", "old tool"},
                         {"versions/2.0/game.json", "{}"}});
    write_text(d.at("update.journal"), with_end_line(std::string(k_head) +
                                                 "move\tgame/.stage/quillfen.exe\tgame/quillfen.exe\n"
                                                 "\n"
                                                 "move\t.stage/README.txt\tREADME.txt\n"
                                                 "move\t.stage/tool\ttool\n"
                                                 "current\t2.0\n"
                                                 "previous\t1.0\n"));
    EXPECT_EQ(apply_journal(), 0);
    EXPECT_EQ(read_text(d.at("game/quillfen.exe")), "new game");
    EXPECT_EQ(read_text(d.at("game/quillfen.old.exe")), "old game");  // moved aside, deleted at a later start
    EXPECT_EQ(read_text(d.at("README.txt")), "new readme");
    EXPECT_EQ(read_text(d.at("tool")), "new tool");
    EXPECT_EQ(read_text(d.at("tool.old")), "old tool");
    EXPECT_EQ(read_text(d.at("current.txt")), "2.0\n1.0\n");
    EXPECT_STREQ(g_version, "2.0");
    EXPECT_FALSE(fs::exists(d.at("update.journal")));
    EXPECT_FALSE(fs::exists(d.at("game/.stage")));
    EXPECT_FALSE(fs::exists(d.at(".stage")));
    std::vector<std::string> lines = status_lines();
    EXPECT_EQ(lines.front(), "update.journal found: finishing it");
    EXPECT_EQ(lines.back(), "journal done: version 2.0");
}

TEST(Journal, AsideNames)
{
    struct Case {
        const char *dest;
        std::vector<std::string> taken;  // aside names already in the way, as files or folders
        const char *aside;
    };
    const Case cases[] = {
        {"game/quillfen.exe", {}, "game/quillfen.old.exe"},
        {"README.txt", {}, "README.old.txt"},
        {"game/v1.2/plain", {}, "game/v1.2/plain.old"},
        {"game/a.b.dll", {}, "game/a.b.old.dll"},
        // Whatever lies at the aside name is deleted first, a whole folder too.
        {"game/quillfen.exe", {"game/quillfen.old.exe/sub/f"}, "game/quillfen.old.exe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        TempDir d;
        use_folder(d.path);
        write_files(d.path, {{std::string("stage/x"), "new"}, {c.dest, "old"}});
        for (const std::string &t : c.taken)
            write_text(d.at(t), "in the way");
        write_text(d.at("update.journal"), with_end_line(std::string("move\tstage/x\t") + c.dest + "\n"));
        ASSERT_EQ(apply_journal(), 0) << status_error();
        EXPECT_EQ(read_text(d.at(c.dest)), "new");
        EXPECT_EQ(read_text(d.at(c.aside)), "old");
    }
}

TEST(Journal, AlreadyMovedFilesCountAsDone)
{
    TempDir d;
    use_folder(d.path, "1.0");
    write_files(d.path, {{"game/quillfen.exe", "new game"}, {"Quillfen.exe", "new launcher"}, {"current.txt", "1.0\n\n"}});
    write_text(d.at("update.journal"), with_end_line(std::string(k_head) + "move\tgame/.stage/quillfen.exe\tgame/quillfen.exe\n"
                                                                   "move\t.stage/Quillfen.exe\tQuillfen.exe\n"
                                                                   "current\t2.0\n"));
    // The launcher was replaced by an earlier replay: the program running now is the new one.
    EXPECT_EQ(apply_journal(), 0);
    EXPECT_EQ(read_text(d.at("game/quillfen.exe")), "new game");
    EXPECT_EQ(read_text(d.at("current.txt")), "2.0\n\n");
    EXPECT_FALSE(fs::exists(d.at("update.journal")));
    EXPECT_EQ(entries(d.at("game")), std::vector<std::string>{"quillfen.exe"});
}

TEST(Journal, ReplacingTheLauncherAsksForARestart)
{
    TempDir d;
    use_folder(d.path);
    write_files(d.path, {{".stage/Quillfen.exe", "new launcher"}, {"Quillfen.exe", "old launcher"}});
    write_text(d.at("update.journal"), with_end_line("move\t.stage/Quillfen.exe\tQuillfen.exe\n"));
    EXPECT_EQ(apply_journal(), 1);
    EXPECT_EQ(read_text(d.at("Quillfen.exe")), "new launcher");
    EXPECT_EQ(read_text(d.at("Quillfen.old.exe")), "old launcher");
    // No "current" line: current.txt and the version in use stay.
    EXPECT_FALSE(fs::exists(d.at("current.txt")));
    EXPECT_STREQ(g_version, "0.1.8");
}

// Replays the journal in a process that the kill point ends. Windows has no fork (a death test
// there runs the whole test again in a new process, in a scratch folder of its own): there the
// launcher's entry replays it at its start, from a copy in the folder.
void replay_until_killed(const TempDir &d, const std::string &point)
{
#ifdef _WIN32
    fs::copy_file(fs_path(test_program(QUILLFEN_PROGRAM)), fs_path(d.at("runner.exe")));
    EXPECT_EQ(run_program(d.path, {"--headless"}, {"QUILLFEN_LAUNCHER_KILL=" + point}, "runner.exe"), 99);
    fs::remove(fs_path(d.at("runner.exe")));
#else
    (void)d;  // the process is a fork of this one, which works in the folder already
    setenv("QUILLFEN_LAUNCHER_KILL", point.c_str(), 1);
    EXPECT_EXIT(apply_journal(), ::testing::ExitedWithCode(99), "");
    unsetenv("QUILLFEN_LAUNCHER_KILL");
#endif
}

TEST(Journal, AStopAtARenameLeavesEveryFileInPlace)
{
    // The launcher's program, a library beside it and a game file: wherever the replay stops,
    // each is there (old or new; on Windows the one being moved may be under its aside name),
    // so the program starts and finishes the journal.
    const std::vector<std::string> dests = {"game/quillfen.exe", "Quillfen.exe", "SDL3.dll"};
    std::string journal;
    for (const std::string &dest : dests) {
        std::string staged = (dest.rfind("game/", 0) == 0 ? "game/.stage/" : ".stage/") + dest.substr(dest.find('/') + 1);
        journal += "move\t" + staged + "\t" + dest + "\n";
    }
    journal = with_end_line(journal + "current\t2.0\n");
    for (size_t stop = 1; stop <= dests.size(); stop++) {
        SCOPED_TRACE(stop);
        TempDir d;
        use_folder(d.path, "1.0");
        Files files = {{"versions/2.0/game.json", "{}"}, {"current.txt", "1.0\n\n"}};
        for (const std::string &dest : dests) {
            std::string staged = (dest.rfind("game/", 0) == 0 ? "game/.stage/" : ".stage/") + dest.substr(dest.find('/') + 1);
            files[dest] = "old " + dest;
            files[staged] = "new " + dest;
        }
        write_files(d.path, files);
        write_text(d.at("update.journal"), journal);
        const std::string point = "journal:" + std::to_string(stop) + ":rename";
        replay_until_killed(d, point);
        for (size_t i = 0; i < dests.size(); i++) {
#ifdef _WIN32
            // Windows replaces no file in use in one step: the old file moved aside, and the stop
            // came before the staged one took its name. The old file is whole under its aside
            // name, and the journal still holds the move.
            if (i + 1 == stop) {
                EXPECT_FALSE(path_exists(d.at(dests[i])));
                std::string aside = dests[i];
                aside.insert(aside.rfind('.'), ".old");
                EXPECT_EQ(read_text(d.at(aside)), "old " + dests[i]);
                continue;
            }
#endif
            EXPECT_EQ(read_text(d.at(dests[i])), (i + 1 < stop ? "new " : "old ") + dests[i]);
        }
        EXPECT_TRUE(contains(read_text(d.at("logs/launcher.log")), "QUILLFEN_LAUNCHER_KILL=" + point));

        // The next replay finishes it.
        use_folder(d.path, "1.0");
        // It asks for a restart when it is the replay that moves the program (the second move).
        EXPECT_EQ(apply_journal(), stop <= 2 ? 1 : 0) << status_error();
        for (const std::string &dest : dests)
            EXPECT_EQ(read_text(d.at(dest)), "new " + dest);
        EXPECT_EQ(read_text(d.at("current.txt")), "2.0\n\n");
    }
}

TEST(Journal, NoJournalDoesNothing)
{
    TempDir d;
    use_folder(d.path);
    write_text(d.at("game/.stage/x"), "staged");
    EXPECT_EQ(apply_journal(), 0);
    EXPECT_TRUE(fs::exists(d.at("game/.stage/x")));
    EXPECT_TRUE(status_lines().empty());
}

TEST(Journal, AFailedMoveStopsTheReplay)
{
    // A destination whose aside names are all too long for the file system cannot be moved aside,
    // as one held open by a running game cannot on Windows.
    const std::string held = "game/" + std::string(248, 'q') + ".exe";
    struct Case {
        const char *name;
        std::string journal;
        std::string error;
    };
    const Case cases[] = {
        {"cannot move aside",
         "move\tgame/.stage/a.dll\tgame/a.dll\nmove\tgame/.stage/held\t" + held +
             "\nmove\tgame/.stage/b.dll\tgame/b.dll\ncurrent\t2.0\n",
         "Launcher: cannot move " + held + " aside (is the game running?)"},
        {"cannot move into place",
         "move\tgame/.stage/a.dll\tgame/a.dll\nmove\tgame/.stage/held\tgame/no/such/folder/x\n"
         "move\tgame/.stage/b.dll\tgame/b.dll\ncurrent\t2.0\n",
         "Launcher: cannot move game/.stage/held to game/no/such/folder/x: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path, "1.0");
        write_files(d.path, {{"game/.stage/a.dll", "new a"}, {"game/.stage/held", "new held"},
                             {"game/.stage/b.dll", "new b"}, {"game/b.dll", "old b"}, {held, "old held"},
                             {"current.txt", "1.0\n\n"}});
        const std::string journal = with_end_line(c.journal);
        write_text(d.at("update.journal"), journal);
        EXPECT_EQ(apply_journal(), -1);
        // The second ends with the system's reason.
        if (c.error.back() == ' ') {
            EXPECT_GT(status_error().size(), c.error.size()) << status_error();
        }
        EXPECT_EQ(status_error().substr(0, c.error.size()), c.error);
        EXPECT_EQ(read_text(d.at("game/a.dll")), "new a");    // done before the failure
        EXPECT_EQ(read_text(d.at("game/b.dll")), "old b");    // not tried after it
        EXPECT_EQ(read_text(d.at(held)), "old held");
        EXPECT_EQ(read_text(d.at("current.txt")), "1.0\n\n");
        EXPECT_STREQ(g_version, "1.0");
        EXPECT_EQ(read_text(d.at("update.journal")), journal);
        EXPECT_TRUE(fs::exists(d.at("game/.stage/b.dll")));
    }
}

TEST(Journal, CurrentTxtThatCannotBeWritten)
{
    TempDir d;
    use_folder(d.path, "1.0");
    fs::create_directories(d.at("current.txt.tmp/x"));
    write_text(d.at("update.journal"), with_end_line("current\t2.0\n"));
    EXPECT_EQ(apply_journal(), -1);
    EXPECT_EQ(status_error(), "Launcher: cannot write current.txt");
    EXPECT_TRUE(fs::exists(d.at("update.journal")));
    EXPECT_STREQ(g_version, "1.0");
}

TEST(Journal, AJournalThatIsNotWholeIsSetAsideUnplayed)
{
    const std::string good = "move\tgame/.stage/quillfen.exe\tgame/quillfen.exe\n";
    struct Case {
        const char *name;
        std::string journal;
        std::string why;
    };
    const Case cases[] = {
        {"empty", "", "it is empty"},
        {"a NUL byte", good + std::string("current\t2.0\n\0\0\0", 16), "it holds a NUL byte"},
        // A file cut short: its last move would rename the staged file to a cut name, or onto the
        // folder game/.
        {"cut in a destination", good + "move\tgame/.stage/SDL3.dll\tgame/SD", "its last line is cut off"},
        {"cut after a folder", good + "move\tgame/.stage/SDL3.dll\tgame", "its last line is cut off"},
        {"cut in the version", good + "current\t2.", "its last line is cut off"},
        {"a destination that is a folder", good + "move\tgame/.stage/SDL3.dll\tgame\n", "line 2: game is a folder"},
        {"a source that is a folder", "move\tgame/.stage\tgame/x\n", "line 1: game/.stage is a folder"},
        {"a folder's path", "move\tgame/.stage/SDL3.dll\tgame/\n", "line 1: game/ is not a file path inside the folder"},
        {"an absolute path", "move\tgame/.stage/SDL3.dll\t/tmp/x\n", "line 1: /tmp/x is not a file path inside the folder"},
        {"the folder above", "move\tgame/.stage/SDL3.dll\tgame/../../x\n",
         "line 1: game/../../x is not a file path inside the folder"},
        {"a source above", "move\t../x\tgame/x\n", "line 1: ../x is not a file path inside the folder"},
        {"a backslash", "move\tgame/.stage/SDL3.dll\tgame\\x\n", "line 1: game\\x is not a file path inside the folder"},
        {"a drive", "move\tgame/.stage/SDL3.dll\tC:x\n", "line 1: C:x is not a file path inside the folder"},
        {"a third value", "move\tgame/.stage/SDL3.dll\tgame/x\ty\n", "line 1: game/x\ty is not a file path inside the folder"},
        {"a carriage return", "move\tgame/.stage/SDL3.dll\tgame/x\r\n", "line 1: game/x\\r is not a file path inside the folder"},
        {"a move without a destination", good + "move\tgame/.stage/SDL3.dll\n",
         "line 2 is not a move, current or previous line"},
        {"an unknown key", good + "mpve\tgame/.stage/SDL3.dll\tgame/SDL3.dll\n", "line 2 is not a move, current or previous line"},
        {"a line without a tab", good + "move game/.stage/SDL3.dll game/SDL3.dll\n",
         "line 2 is not a move, current or previous line"},
        {"a current folder above", good + "current\t..\n", "line 2: .. is not a plain version"},
        {"a previous path", good + "current\t2.0\nprevious\t../versions/1.0\n", "line 3: ../versions/1.0 is not a plain version"},
        {"a version too long", good + "current\t" + std::string(64, '2') + "\n",
         "line 2: " + std::string(64, '2') + " is not a plain version"},
        {"two versions", good + "current\t2.0\t3.0\n", "line 2 is not a move, current or previous line"},
        // Cut after a whole line, a journal parses: its end line is what it lacks.
        {"no end line", good + "current\t2.0\n", "it ends without its end line"},
        {"cut after its head", k_head, "it ends without its end line"},
        {"an end line that counts other moves", good + "# End of the journal. Moves: 2\n",
         "line 2: its end line does not give the number of moves before it (1)"},
        {"an end line without its number", good + "# End of the journal. Moves: \n", "it ends without its end line"},
        {"a line after the end line", with_end_line(good) + "current\t2.0\n", "line 2: its end line is not its last line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path, "1.0");
        write_files(d.path, {{"game/.stage/quillfen.exe", "new game"}, {"game/quillfen.exe", "old game"},
                             {"game/.stage/SDL3.dll", "new sdl"}, {"game/SDL3.dll", "old sdl"},
                             {"current.txt", "1.0\n\n"}, {"versions/1.0/game.json", "{}"}});
        write_text(d.at("update.journal"), c.journal);
        EXPECT_EQ(apply_journal(), -1);
        EXPECT_EQ(status_error(), "Launcher: update.journal is damaged (" + c.why +
                                      "): it was not replayed and is kept as update.journal.damaged; an update "
                                      "repairs the installation");
        // Nothing of it was done: the installation is the old one throughout.
        EXPECT_EQ(read_text(d.at("game/quillfen.exe")), "old game");
        EXPECT_EQ(read_text(d.at("game/SDL3.dll")), "old sdl");
        EXPECT_EQ(read_text(d.at("current.txt")), "1.0\n\n");
        EXPECT_STREQ(g_version, "1.0");
        EXPECT_FALSE(fs::exists(d.at("update.journal")));
        EXPECT_EQ(read_text(d.at("update.journal.damaged")), c.journal);
        EXPECT_EQ(entries(d.at("game")), (std::vector<std::string>{".stage", "SDL3.dll", "quillfen.exe"}));

        // The start that finds it goes on without it: the staging goes, the old version stays.
        write_text(d.at("update.journal"), c.journal);
        use_folder(d.path, "1.0");
        tasks_startup();
        EXPECT_STREQ(g_version, "1.0");
        EXPECT_EQ(entries(d.at("game")), (std::vector<std::string>{"SDL3.dll", "quillfen.exe"}));
        EXPECT_EQ(read_text(d.at("update.journal.damaged")), c.journal);
        EXPECT_TRUE(contains(read_text(d.at("logs/launcher.log")), "\nerror: update.journal is damaged ("));
    }
}

#ifndef _WIN32
// Wine makes no links, and Windows only with a privilege that a user rarely has.
TEST(Journal, AMoveThroughALinkIsRefused)
{
    // Paths inside the folder as text that reach outside it through a link: nothing of such a
    // journal is done, and nothing outside changes.
    struct Case {
        const char *name;
        std::string link, target;  // the link in the folder, and what it points to in outside/
        std::string journal;
        std::string why;
    };
    const Case cases[] = {
        {"a destination in a linked folder", "lnk", "", "move\tgame/.stage/SDL3.dll\tlnk/victim.txt\n",
         "line 1: lnk/victim.txt passes through lnk, a link"},
        {"a linked staging folder", "game/.stage", "", "move\tgame/.stage/victim.txt\tgame/SDL3.dll\n",
         "line 1: game/.stage/victim.txt passes through game/.stage, a link"},
        {"a staged file that is a link", "game/.stage/SDL3.dll", "victim.txt",
         "move\tgame/.stage/SDL3.dll\tgame/SDL3.dll\n", "line 1: game/.stage/SDL3.dll is a link"},
        {"the journal itself", "update.journal", "journal", "", "it is a link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path, "1.0");
        write_files(d.path, {{"game/SDL3.dll", "old sdl"}, {"outside/victim.txt", "the user's"},
                             {"outside/journal", with_end_line("move\tgame/.stage/SDL3.dll\tgame/SDL3.dll\n")}});
        if (c.link != "game/.stage")
            fs::create_directories(d.at("game/.stage"));
        if (c.link.rfind("game/.stage", 0) != 0)
            write_text(d.at("game/.stage/SDL3.dll"), "new sdl");
        fs::create_symlink(d.at("outside/" + c.target), d.at(c.link));
        if (!c.journal.empty())
            write_text(d.at("update.journal"), with_end_line(c.journal));
        EXPECT_EQ(apply_journal(), -1);
        EXPECT_EQ(status_error(), "Launcher: update.journal is damaged (" + c.why +
                                      "): it was not replayed and is kept as update.journal.damaged; an update "
                                      "repairs the installation");
        EXPECT_EQ(entries(d.at("outside")), (std::vector<std::string>{"journal", "victim.txt"}));
        EXPECT_EQ(read_text(d.at("outside/victim.txt")), "the user's");
        EXPECT_EQ(read_text(d.at("game/SDL3.dll")), "old sdl");
        EXPECT_FALSE(path_exists(d.at("update.journal")));
    }
}

TEST(Journal, ADestinationThatIsALinkIsReplacedItself)
{
    // The rename replaces the link, never what it points to; the aside it leaves is a link too,
    // which the next start removes as a link.
    TempDir d;
    use_folder(d.path, "1.0");
    write_files(d.path, {{"game/.stage/SDL3.dll", "new sdl"}, {"outside/victim.txt", "the user's"},
                         {"versions/1.0/game.json", "{}"}, {"current.txt", "1.0\n\n"}});
    fs::create_symlink(d.at("outside/victim.txt"), d.at("game/SDL3.dll"));
    write_text(d.at("update.journal"), with_end_line("move\tgame/.stage/SDL3.dll\tgame/SDL3.dll\n"));
    EXPECT_EQ(apply_journal(), 0) << status_error();
    EXPECT_EQ(read_text(d.at("game/SDL3.dll")), "new sdl");
    EXPECT_FALSE(fs::is_symlink(d.at("game/SDL3.dll")));
    EXPECT_EQ(read_text(d.at("outside/victim.txt")), "the user's");
    EXPECT_TRUE(fs::is_symlink(d.at("game/SDL3.old.dll")));
    use_folder(d.path, "1.0");
    tasks_startup();
    EXPECT_FALSE(path_exists(d.at("game/SDL3.old.dll")));
    EXPECT_EQ(read_text(d.at("outside/victim.txt")), "the user's");
}
#endif

TEST(Journal, ReadCurrent)
{
    struct Case {
        const char *name;
        std::string text;  // "<missing>": no file
        std::string cur, prev;
    };
    const Case cases[] = {
        {"two lines", "2.0\n1.0\n", "2.0", "1.0"},
        {"CR LF", "2.0\r\n1.0\r\n", "2.0", "1.0"},
        {"no previous", "2.0\n\n", "2.0", ""},
        {"no line feed", "2.0", "2.0", ""},
        {"second line without its line feed", "2.0\n1.0", "2.0", "1.0"},
        {"empty", "", "", ""},
        {"missing", "<missing>", "", ""},
        {"63 characters", std::string(63, 'c') + "\n" + std::string(15, 'p') + "\n", std::string(63, 'c'),
         std::string(15, 'p')},
        // Cut to fit, a value would name another folder: too long reads as none.
        {"too long", std::string(64, 'c') + "\n" + std::string(16, 'p') + "\n", "", ""},
        // Whatever is not a plain version reads as none: the start-up then falls back as for a
        // version folder that is not there, and prunes nothing by it.
        {"the folder above", "..\n0.1.8\n", "", "0.1.8"},
        {"the folder itself", ".\n", "", ""},
        {"a path", "../versions/0.1.8\n", "", ""},
        {"a path as previous", "0.2.0\n../versions\n", "0.2.0", ""},
        {"a backslash", "0.2.0\\..\n", "", ""},
        {"control characters", std::string("0.2\x01\n0.1\x7f\n"), "", ""},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\n\xff\xfe", 12), "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path);
        if (c.text != "<missing>")
            write_text(d.at("current.txt"), c.text);
        char cur[64], prev[16];
        read_current(cur, prev, sizeof prev);
        EXPECT_EQ(cur, c.cur);
        EXPECT_EQ(prev, c.prev);
    }
}

TEST(Startup, RemovesLeftOverAsideFiles)
{
    TempDir d;
    use_folder(d.path);
    // Files named as a replay names its asides, in the folder and in game/.
    const std::vector<std::string> removed = {"Quillfen.old.exe",      "Quillfen.old2.exe",  "SDL3.old9.dll",
                                              "README.old.txt",        "game/quillfen.old.exe", "game/save.old3.dat",
                                              "x.old",                 "game/quillfen.old12.exe"};
    // Other names, a file in a folder below, and a folder: the replay's asides are files (or links)
    // in the two folders themselves.
    const std::vector<std::string> kept = {"notes.older.txt", "sub/Quillfen.old.exe", "mods.old/pack/data.bin",
                                           "game/SDL3.old.dll/inside"};
    for (const std::string &n : removed)
        write_text(d.at(n), "x");
    for (const std::string &n : kept)
        write_text(d.at(n), "x");
    // The files themselves are there: their asides are left-overs.
    for (const char *n : {"Quillfen.exe", "SDL3.dll", "README.txt", "game/quillfen.exe"})
        write_text(d.at(n), "in place");
    write_text(d.at("outside/target"), "the user's");
#ifndef _WIN32
    // Wine makes no links, and Windows only with a privilege that a user rarely has.
    fs::create_symlink(d.at("outside/target"), d.at("game/quillfen.old2.exe"));
    fs::create_directory_symlink(d.at("outside"), d.at("game/quillfen.old3.exe"));
#endif
    tasks_startup();
    for (const std::string &n : removed)
        EXPECT_FALSE(fs::exists(d.at(n))) << n;
    for (const std::string &n : kept)
        EXPECT_TRUE(fs::exists(d.at(n))) << n;
#ifndef _WIN32
    // A link goes as a link: what it points to stays.
    EXPECT_FALSE(path_exists(d.at("game/quillfen.old2.exe")));
    EXPECT_FALSE(path_exists(d.at("game/quillfen.old3.exe")));
#endif
    EXPECT_EQ(read_text(d.at("outside/target")), "the user's");
    EXPECT_TRUE(contains(read_log(d.at("logs/launcher.log")), "removed " + d.at("game/quillfen.old.exe") + "\n"));
}

TEST(Startup, AnAsideWhoseFileIsMissingGoesBack)
{
    // What a stop between the two renames of a move leaves on Windows, with a journal that is not
    // replayed: the old files only under their aside names. They go back to their names (the
    // aside without a digit first, as the replay tries them); an aside of a file that no install
    // moves in is a left-over all the same.
    TempDir d;
    use_folder(d.path);
    write_files(d.path, {{"versions/0.1.8/game.json", "{}"}, {"current.txt", "0.1.8\n\n"},
                         {"game/quillfen.old1.exe", "older game"}, {"game/quillfen.old.exe", "old game"},
                         {"Quillfen.old.exe", "old launcher"}, {"SDL3.dll", "in place"}, {"SDL3.old.dll", "old"},
                         {"game/save.old.dat", "a left-over"}, {"game/.stage/quillfen.exe", "new game"},
                         {"update.journal", "move\tgame/.stage/quillfen.exe\tgame/quill"}});
    tasks_startup();
    EXPECT_EQ(read_text(d.at("game/quillfen.exe")), "old game");
    EXPECT_EQ(read_text(d.at("Quillfen.exe")), "old launcher");
    EXPECT_EQ(read_text(d.at("SDL3.dll")), "in place");
    for (const char *gone : {"game/quillfen.old.exe", "game/quillfen.old1.exe", "Quillfen.old.exe", "SDL3.old.dll",
                             "game/save.old.dat", "game/save.dat", "game/.stage"})
        EXPECT_FALSE(path_exists(d.at(gone))) << gone;
    EXPECT_TRUE(contains(read_log(d.at("logs/launcher.log")),
                         "\ngame/quillfen.exe was missing: its old file " + d.at("game/quillfen.old.exe") +
                             " is back in its place, and the installation needs an update\n"));
    // The cut journal marked the folder already: it is kept as it was.
    EXPECT_EQ(read_text(d.at("update.journal.damaged")), "move\tgame/.stage/quillfen.exe\tgame/quill");
}

TEST(Startup, AnOldFilePutBackMarksTheInstallation)
{
    // A file of a finished update lost before the next start: its old copy goes back only with
    // the installation marked as one that an update must repair. Where the mark cannot be
    // written, the old copy stays under its aside name, and no start deletes it.
    struct Case {
        const char *name;
        bool mark_blocked;
    };
    for (const Case &c : {Case{"marked", false}, Case{"the mark cannot be written", true}}) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path);
        write_files(d.path, {{"versions/0.1.8/game.json", "{}"}, {"current.txt", "0.1.8\n\n"},
                             {"game/quillfen.old.exe", "old game"}, {"game/SDL3.dll", "new sdl"},
                             {"game/SDL3.old.dll", "old sdl"}});
        if (c.mark_blocked)
            fs::create_directories(d.at("update.journal.damaged.tmp/x"));
        for (int start = 0; start < 2; start++) {
            use_folder(d.path);
            tasks_startup();
            EXPECT_FALSE(path_exists(d.at("game/SDL3.old.dll")));
            if (c.mark_blocked) {
                EXPECT_FALSE(path_exists(d.at("game/quillfen.exe")));
                EXPECT_EQ(read_text(d.at("game/quillfen.old.exe")), "old game");
                EXPECT_FALSE(path_exists(d.at("update.journal.damaged")));
            } else {
                EXPECT_EQ(read_text(d.at("game/quillfen.exe")), "old game");
                EXPECT_FALSE(path_exists(d.at("game/quillfen.old.exe")));
                EXPECT_EQ(read_text(d.at("update.journal.damaged")),
                          "# game/quillfen.exe was missing at a start, and its old file went back in its place; an "
                          "update repairs the installation.\n");
            }
        }
    }
}

std::string toolchain_json(const std::string &id) { return "{\"id\": \"" + id + "\"}"; }

TEST(Startup, PrunesVersionsAndToolchains)
{
    const std::string long_id = "tcC-long-id-1234567890";
    struct Case {
        const char *name;
        std::string current;  // current.txt; "<missing>" for none
        Files files;
        std::vector<std::string> versions, toolchains;  // what stays
        std::string in_use;
    };
    const Files all = {
        {"versions/0.2.0/toolchain.json", toolchain_json("tcB")},
        {"versions/0.3.0/toolchain.json", toolchain_json(long_id)},
        {"versions/0.4.0/toolchain.json", toolchain_json("tcD")},
        {"toolchain/tcA/toolchain.id", "tcA"},
        {"toolchain/tcB/toolchain.id", "tcB"},
        {"toolchain/tcC-long-id-1234/toolchain.id", long_id},
        {"toolchain/" + long_id + "/toolchain.id", long_id},
        {"toolchain/tcD/toolchain.id", "tcD"},
    };
    Files with_own = all;
    with_own["versions/0.1.8/toolchain.json"] = toolchain_json("tcA");
    const std::vector<std::string> every_version = {"0.2.0", "0.3.0", "0.4.0"};
    const std::vector<std::string> every_toolchain = {"tcA", "tcB", "tcC-long-id-1234", long_id, "tcD"};
    const Case cases[] = {
        {"current and previous stay", "0.3.0\n0.2.0\n", with_own, {"0.2.0", "0.3.0"},
         {"tcB", "tcC-long-id-1234", long_id}, "0.3.0"},
        {"no previous", "0.2.0\n\n", all, {"0.2.0"}, {"tcB"}, "0.2.0"},
        {"CR LF", "0.2.0\r\n0.3.0\r\n", all, {"0.2.0", "0.3.0"}, {"tcB", "tcC-long-id-1234", long_id}, "0.2.0"},
        {"no current.txt", "<missing>", all, every_version, every_toolchain, "0.1.8"},
        {"an empty current.txt", "", all, every_version, every_toolchain, "0.1.8"},
        // A fresh folder of the launcher's own version takes it as current.
        {"the launcher's own version", "<missing>", with_own, {"0.1.8"}, {"tcA"}, "0.1.8"},
        {"current without a toolchain id", "0.2.0\n0.1.8\n",
         {{"versions/0.1.8/toolchain.json", toolchain_json("tcA")}, {"versions/0.2.0/toolchain.json", "damaged"},
          {"versions/0.3.0/x", ""}, {"toolchain/tcA/toolchain.id", "tcA"}, {"toolchain/tcZ/toolchain.id", "tcZ"}},
         {"0.1.8", "0.2.0"}, {"tcA", "tcZ"}, "0.2.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path);
        write_files(d.path, c.files);
        if (c.current != "<missing>")
            write_text(d.at("current.txt"), c.current);
        tasks_startup();
        EXPECT_EQ(entries(d.at("versions")), c.versions);
        std::vector<std::string> tc = c.toolchains;
        std::sort(tc.begin(), tc.end());
        EXPECT_EQ(entries(d.at("toolchain")), tc);
        EXPECT_STREQ(g_version, c.in_use.c_str());
    }
}

TEST(Startup, CurrentTxtThatNamesNoFolderFallsBackToTheLauncher)
{
    TempDir d;
    use_folder(d.path);
    write_files(d.path, {{"versions/0.1.8/game.json", "{}"}, {"versions/1.0/game.json", "{}"}, {"current.txt", "2.0\n1.0\n"}});
    tasks_startup();
    EXPECT_STREQ(g_version, "0.1.8");
    EXPECT_EQ(read_text(d.at("current.txt")), "0.1.8\n\n");
    EXPECT_EQ(entries(d.at("versions")), std::vector<std::string>{"0.1.8"});
}

TEST(Startup, NeverPrunesTheVersionInUse)
{
    // current.txt names a version that is gone and cannot be rewritten: the launcher runs from
    // its own version, which stays, whatever current.txt says.
    TempDir d;
    use_folder(d.path);
    write_files(d.path, {{"versions/0.1.8/game.json", "{}"}, {"versions/1.0/game.json", "{}"}, {"current.txt", "2.0\n\n"}});
    fs::create_directories(d.at("current.txt.tmp/x"));
    tasks_startup();
    EXPECT_STREQ(g_version, "0.1.8");
    EXPECT_EQ(read_text(d.at("current.txt")), "2.0\n\n");
    EXPECT_EQ(entries(d.at("versions")), std::vector<std::string>{"0.1.8"});
}

TEST(Startup, FinishesTheJournalFirst)
{
    TempDir d;
    use_folder(d.path);
    write_files(d.path, {{"versions/0.1.8/game.json", "{}"}, {"versions/0.2.0/game.json", "{}"},
                         {"current.txt", "0.1.8\n\n"}, {"Quillfen.exe", "old"}, {".stage/Quillfen.exe", "new"},
                         {"update.journal", with_end_line("move\t.stage/Quillfen.exe\tQuillfen.exe\ncurrent\t0.2.0\nprevious\t0.1.8\n")}});
    tasks_startup();
    EXPECT_STREQ(g_version, "0.2.0");
    EXPECT_EQ(g_status.relaunch, 1);
    EXPECT_EQ(read_text(d.at("Quillfen.exe")), "new");
    // The aside copy of the replaced program goes in the same start.
    EXPECT_FALSE(fs::exists(d.at("Quillfen.old.exe")));
    EXPECT_EQ(entries(d.at("versions")), (std::vector<std::string>{"0.1.8", "0.2.0"}));
}

#ifdef _WIN32
// Holds dest open as the running game does, without letting it be deleted or renamed: the replay
// cannot move it aside under any of its names until it is released.
std::map<std::string, HANDLE> g_held;

void block_aside(const TempDir &d, const std::string &dest_stem, const std::string &ext)
{
    std::string dest = d.at(dest_stem + ext);
    HANDLE h = CreateFileW(fs_path(dest).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    g_held[dest] = h;
}

void release_aside(const TempDir &d, const std::string &dest_stem, const std::string &ext)
{
    std::string dest = d.at(dest_stem + ext);
    CloseHandle(g_held[dest]);
    g_held.erase(dest);
}
#else
// Makes every aside name of dest a folder that the launcher cannot delete: one of its paths is
// longer than the launcher's paths may be. The replay then cannot move dest aside, as on Windows
// when the game holds the file open, until the folders are gone.
void block_aside(const TempDir &d, const std::string &dest_stem, const std::string &ext)
{
    for (const char *digit : {"", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
        std::string deep = d.at(dest_stem + ".old" + digit + ext);
        for (int i = 0; i < 6; i++)
            deep += "/" + std::string(200, 'd');
        fs::create_directories(deep);
    }
}

void release_aside(const TempDir &d, const std::string &dest_stem, const std::string &ext)
{
    for (const char *digit : {"", "1", "2", "3", "4", "5", "6", "7", "8", "9"})
        fs::remove_all(d.at(dest_stem + ".old" + digit + ext));
}
#endif

TEST(Startup, AReplayBlockedThenReleased)
{
    // An update to 0.2.0 committed; its first move is held. While it is held, every start keeps
    // the new version's folder and toolchain, which the journal installs; once released, the
    // start finishes the journal and current.txt, the game and versions/ agree.
    TempDir d;
    use_folder(d.path);
    write_files(d.path, {{"versions/0.1.8/toolchain.json", toolchain_json("tcA")},
                         {"versions/0.2.0/toolchain.json", toolchain_json("tcB")},
                         {"versions/0.1.7/toolchain.json", toolchain_json("tcZ")},
                         {"toolchain/tcA/toolchain.id", "tcA"},
                         {"toolchain/tcB/toolchain.id", "tcB"},
                         {"toolchain/tcZ/toolchain.id", "tcZ"},
                         {"current.txt", "0.1.8\n0.1.7\n"},
                         {"game/quillfen.exe", "game 0.1.8"},
                         {"game/.stage/quillfen.exe", "game 0.2.0"},
                         {"Quillfen.exe", "launcher 0.1.8"},
                         {".stage/Quillfen.exe", "launcher 0.2.0"}});
    const std::string journal = with_end_line(std::string(k_head) + "move\tgame/.stage/quillfen.exe\tgame/quillfen.exe\n"
                                                            "move\t.stage/Quillfen.exe\tQuillfen.exe\n"
                                                            "current\t0.2.0\nprevious\t0.1.8\n");
    write_text(d.at("update.journal"), journal);
    block_aside(d, "game/quillfen", ".exe");
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        use_folder(d.path);
        tasks_startup();
        EXPECT_EQ(status_error(), "Launcher: cannot move game/quillfen.exe aside (is the game running?)");
        EXPECT_STREQ(g_version, "0.1.8");
        EXPECT_EQ(read_text(d.at("update.journal")), journal);
        EXPECT_EQ(read_text(d.at("current.txt")), "0.1.8\n0.1.7\n");
        EXPECT_EQ(read_text(d.at("game/quillfen.exe")), "game 0.1.8");
        EXPECT_EQ(entries(d.at("versions")), (std::vector<std::string>{"0.1.7", "0.1.8", "0.2.0"}));
        EXPECT_EQ(entries(d.at("toolchain")), (std::vector<std::string>{"tcA", "tcB", "tcZ"}));
    }

    release_aside(d, "game/quillfen", ".exe");
    use_folder(d.path);
    tasks_startup();
    EXPECT_EQ(status_error(), "");
    EXPECT_STREQ(g_version, "0.2.0");
    EXPECT_EQ(g_status.relaunch, 1);
    EXPECT_FALSE(fs::exists(d.at("update.journal")));
    EXPECT_EQ(read_text(d.at("current.txt")), "0.2.0\n0.1.8\n");
    EXPECT_EQ(read_text(d.at("game/quillfen.exe")), "game 0.2.0");
    EXPECT_EQ(read_text(d.at("Quillfen.exe")), "launcher 0.2.0");
    // Now that current.txt names the new version, the start prunes by it.
    EXPECT_EQ(entries(d.at("versions")), (std::vector<std::string>{"0.1.8", "0.2.0"}));
    EXPECT_EQ(entries(d.at("toolchain")), (std::vector<std::string>{"tcA", "tcB"}));
}

TEST(Startup, StagingWithoutAJournalIsRemoved)
{
    struct Case {
        const char *name;
        std::string journal;  // empty: none
        bool staging_stays;
    };
    const Case cases[] = {
        {"a build stopped before its commit", "", false},
        {"a journal that cannot finish", with_end_line("move\tgame/.stage/x\tgame/no/folder/x\ncurrent\t0.1.8\n"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path);
        write_files(d.path, {{"game/.stage/x", "staged"}, {".stage/Quillfen.exe", "staged"}});
        if (!c.journal.empty())
            write_text(d.at("update.journal"), c.journal);
        tasks_startup();
        EXPECT_EQ(fs::exists(d.at("game/.stage/x")), c.staging_stays);
        EXPECT_EQ(fs::exists(d.at(".stage/Quillfen.exe")), c.staging_stays);
        EXPECT_EQ(fs::exists(d.at("update.journal")), c.staging_stays);
        EXPECT_EQ(g_status.relaunch, 0);
    }
}

TEST(Startup, PlainNames)
{
    for (const char *ok : {"0.2.0", "1.0-rc1", "v2", "0100AAAA00000800", "a_b", "toolchain-x.zip"})
        EXPECT_TRUE(plain_name(ok)) << ok;
    for (const char *bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:x", ".hidden", "-rf", "a b", "a\nb", "é"})
        EXPECT_FALSE(plain_name(bad)) << bad;
}

}  // namespace
