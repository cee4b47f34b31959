// The journal's replay of the launcher's own program as Windows makes it, with the launcher's
// real entry (quillfen_headless.exe: the program without its window) running from the folder:
// the running program can only be renamed aside, and a stop between that rename and the one
// that follows leaves Quillfen.old.exe, which finishes the journal when it is started.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_kit.h"

namespace fs = std::filesystem;

namespace {

std::string log_of(const std::string &dir, const char *name = "launcher.log")
{
    return read_log(dir + "/logs/" + name);
}

// A folder as an update to 0.1.9 left it: the program 0.1.8 and the staged 0.1.9, the journal
// that moves it.
std::string staged_update(const TempDir &d)
{
    std::string dir = d.at("l");
    place_program(dir, "0.1.8");
    write_text(dir + "/.stage/Quillfen.exe", program_bytes("0.1.9"));
    write_text(dir + "/update.journal", with_end_line("move\t.stage/Quillfen.exe\tQuillfen.exe\n"));
    return dir;
}

TEST(JournalOnWindows, TheRunningProgramMovesAside)
{
    TempDir d;
    std::string dir = staged_update(d);
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_EQ(program_version(dir + "/Quillfen.exe"), "0.1.9");
    EXPECT_FALSE(path_exists(dir + "/update.journal"));
    EXPECT_TRUE(contains(log_of(dir), "journal done: version \n")) << log_of(dir);
    // Its own old file could not go while it ran; the next start deletes it.
    if (!path_exists(dir + "/Quillfen.old.exe")) {
        wine_differs("the running program's aside file was deleted");
    } else {
        EXPECT_EQ(program_version(dir + "/Quillfen.old.exe"), "0.1.8");
    }
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_FALSE(path_exists(dir + "/Quillfen.old.exe"));
    EXPECT_TRUE(contains(log_of(dir), "Quillfen.old.exe\n")) << log_of(dir);
}

TEST(JournalOnWindows, TheAsideProgramFinishesAnUpdateStoppedBetweenTwoRenames)
{
    TempDir d;
    std::string dir = staged_update(d);
    // The replay stopped right after the program moved aside: no Quillfen.exe at all.
    EXPECT_EQ(run_program(dir, {"--headless"}, {"QUILLFEN_LAUNCHER_KILL=journal:1:rename"}), 99);
    EXPECT_FALSE(path_exists(dir + "/Quillfen.exe"));
    EXPECT_EQ(program_version(dir + "/Quillfen.old.exe"), "0.1.8");
    EXPECT_TRUE(path_exists(dir + "/update.journal"));

    // Started (as its shortcut cannot, but the user can), the aside program finishes the journal
    // and starts the new program, which waits for it to end and deletes it.
    EXPECT_EQ(run_program(dir, {}, {}, "Quillfen.old.exe"), 0);
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "SDL_Init: ")) << log_of(dir);
    EXPECT_EQ(program_version(dir + "/Quillfen.exe"), "0.1.9");
    EXPECT_FALSE(path_exists(dir + "/update.journal"));
    std::string first = log_of(dir, "launcher.1.log");
    EXPECT_TRUE(contains(first, "journal done: version \n")) << first;
    EXPECT_FALSE(contains(log_of(dir), "still running")) << log_of(dir);
    EXPECT_FALSE(path_exists(dir + "/Quillfen.old.exe"));
}

}  // namespace
