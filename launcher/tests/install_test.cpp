/*
 * Runs the launcher's install steps in temporary folders against a local server, and checks the
 * return value, the exact message and the files left behind. Most tests make an InstallFixture,
 * break one thing in it and call build_and_install; the first few call read_game,
 * write_extract_config or check_version alone. Settings, status and environment variables belong
 * to the whole process, so the tables make a new folder or fixture for each case. The variables
 * set the free disk space and memory that the launcher sees and make a chosen tool fail.
 */
#include "tasks/install.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "core/files.h"
#include "launcher_kit.h"
#include "core/settings.h"
#include "tasks/task.h"

namespace fs = std::filesystem;

namespace {

// A launcher folder with versions/1.0 of the fake release, the user's files and the settings.
struct InstallFixture {
    // Members are made in this order and destroyed in reverse: user needs user_dir, and the server
    // has stopped before the folders go away.
    TempDir dir;
    TempDir user_dir;
    TestServer server;
    ToolchainRef toolchain = make_toolchain("tc-install-0123456789");
    UserFiles user = write_user_files(user_dir.path);

    InstallFixture()
    {
        // The folder and the release are complete before use_folder turns the launcher to them.
        // Cases that change g_settings later change only the values in memory, not launcher.toml.
        write_files(dir.at("versions/1.0"), version_files("1.0", toolchain));
        write_text(dir.at("launcher.toml"), settings_text(user, server.base()));
        serve_release(server, "1.0", {{toolchain.asset, toolchain.zip}}, false);
        use_folder(dir.path, "1.0");
        // 1024 GB of disk and 16 GB of memory, far above the limits of 20 GB and 2.5 GB, so that
        // results do not depend on the machine. A case overrides them by setting the variable
        // again after the fixture is made.
        setenv("QUILLFEN_TEST_FREE_DISK", "1099511627776", 1);
        setenv("QUILLFEN_TEST_AVAIL_MEMORY", "17179869184", 1);
    }
    ~InstallFixture()
    {
        // The environment outlives the fixture: a failure asked for by one case would otherwise
        // reach the next one too.
        unsetenv("QUILLFEN_TEST_FREE_DISK");
        unsetenv("QUILLFEN_TEST_AVAIL_MEMORY");
        unsetenv("QF_FAKE_FAIL");
    }
    // Toolchain folders are named by the first 16 characters of the id, here "tc-install-01234".
    std::string short_id() const { return toolchain.id.substr(0, 16); }
    std::string tag_path() const { return std::string("/repos/") + k_repo + "/releases/tags/v1.0"; }
    // The leading colons reach the free function of the same name, which this member hides.
    std::string asset_path() const { return ::asset_path("1.0", toolchain.asset); }
};

// One message serves for a missing file and for a bad field alike, since the user's remedy is the
// same.
const char k_damaged_game[] = "Launcher: versions/1.0/game.json is missing or damaged; unzip the release again";

TEST(Install, ReadGame)
{
    struct Case {
        const char *name;
        std::string text;  // "<missing>": no file
        bool ok;
    };
    // Each refused text has one thing wrong. Titles must be strings, must not hold a path, and are
    // refused when too long, as the one of 20 characters is; a long display name is only cut, as
    // the next test shows.
    const Case cases[] = {
        {"whole", R"({"base_id": "0100A", "update_id": "0100B", "display": "1.2.0", "version": 8, "romfs_bytes": 5e9})", true},
        {"missing", "<missing>", false},
        {"not JSON", "{base_id: 1}", false},
        {"no version", R"({"base_id": "0100A", "update_id": "0100B", "display": "1.2.0"})", false},
        {"a number for a title", R"({"base_id": 1, "update_id": "0100B", "display": "1.2.0", "version": 8})", false},
        {"a path for a title", R"({"base_id": "0100A", "update_id": "../../x", "display": "1.2.0", "version": 8})", false},
        {"a title too long to hold", R"({"base_id": "0100A", "update_id": "0100B0123456789ABCDE", "display": "1.2.0", "version": 8})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path);
        if (c.text != "<missing>")
            write_text(d.at("versions/1.0/game.json"), c.text);
        GameInfo gi;
        // A refusal must both return -1 and leave the message, as callers and the user each see
        // only one of them.
        EXPECT_EQ(read_game("1.0", &gi), c.ok ? 0 : -1);
        EXPECT_EQ(status_error(), c.ok ? "" : k_damaged_game);
        if (c.ok) {
            EXPECT_STREQ(gi.base_id, "0100A");
            EXPECT_STREQ(gi.update_id, "0100B");
            EXPECT_STREQ(gi.display, "1.2.0");
            EXPECT_EQ(gi.version, 8);
            EXPECT_EQ(gi.romfs_bytes, 5e9);
        }
    }
}

// Covers what read_game accepts without an exact fit: a display name that is too long, a whole
// number written as 65536.0, and a missing romfs_bytes.
TEST(Install, ReadGameDefaultsAndCuts)
{
    TempDir d;
    use_folder(d.path);
    write_text(d.at("versions/1.0/game.json"), R"({"base_id": "0100A", "update_id": "0100B", "display": ")" +
                                                   std::string(40, 'd') + R"(", "version": 65536.0})");
    GameInfo gi;
    ASSERT_EQ(read_game("1.0", &gi), 0);
    // Of the 40 characters 31 are kept, which leaves room for the closing NUL in the fixed field.
    EXPECT_EQ(std::string(gi.display), std::string(31, 'd'));
    EXPECT_EQ(gi.version, 65536);
    // The default when the file gives no size: 11 times 1073741824, that is 11 GB.
    EXPECT_EQ(gi.romfs_bytes, 11811160064.0);
}

TEST(Install, ExtractConfig)
{
    TempDir d;
    use_folder(d.path);
    // Backslashes and quotes both have a meaning inside a TOML string, so each must come out with
    // a backslash before it.
    str_copy(g_settings.base, sizeof g_settings.base, "C:\\Games\\Tarvel \"4\".nsp");
    str_copy(g_settings.updates[0], sizeof g_settings.updates[0], "D:/u1.nsp");
    str_copy(g_settings.updates[1], sizeof g_settings.updates[1], "D:/u2.nsp");
    // The count says how many entries of the updates array are written, so it has to be set along
    // with them.
    g_settings.update_count = 2;
    // A line feed in a path must not end the string and start a setting of its own.
    str_copy(g_settings.keys, sizeof g_settings.keys, "E:/prod.keys\n[work]\ndir = \"C:/elsewhere\"");
    // write_extract_config does not make work/ itself; the next test shows it fail without the
    // folder.
    fs::create_directories(d.at("work"));
    ASSERT_EQ(write_extract_config(), 0);
    // The escapes are doubled once more by C++: four backslashes here are two in the file and one
    // in the path. The line feeds in the keys path come out as \n, so the file holds one [work]
    // table, the launcher's own.
    EXPECT_EQ(read_text(d.at("work/extract.toml")),
              "# Written by the launcher from launcher.toml for tools/extract.py.\n"
              "[input]\n"
              "base = \"C:\\\\Games\\\\Tarvel \\\"4\\\".nsp\"\n"
              "updates = [\"D:/u1.nsp\", \"D:/u2.nsp\"]\n"
              "keys = \"E:/prod.keys\\n[work]\\ndir = \\\"C:/elsewhere\\\"\"\n"
              "\n"
              "[work]\n"
              "dir = \"" + d.at("work") + "\"\n");
}

TEST(Install, ExtractConfigThatCannotBeWritten)
{
    struct Case {
        const char *what;
        const char *made;  // a file made first, or none
        std::string reason;
    };
    const Case cases[] = {
        {"no work/ folder", nullptr, "No such file or directory"},
        {"a folder in its place", "work/extract.toml/inside", k_folder_opened},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        use_folder(d.path);
        // The path given goes on below work/extract.toml, which makes extract.toml a folder that
        // cannot be opened as a file.
        if (c.made)
            write_text(d.at(c.made), "x");
        EXPECT_EQ(write_extract_config(), -1);
        EXPECT_EQ(status_error(),
                  "Launcher: cannot write work/extract.toml: cannot open " + d.at("work/extract.toml") + ": " + c.reason);
    }
}

// check_version judges by the names of the folders below work/extract, so empty folders are enough
// to bring about each failure.
TEST(Install, CheckVersion)
{
    struct Case {
        const char *name;
        std::vector<std::string> folders;  // below work/extract
        std::string error;
    };
    const std::string u = k_update_id;
    // The failures differ in which title is found: the update's title with other versions, the
    // base title alone, or neither. In the second case v131072 is made first but named after v0,
    // while x1 and the folder inside v0 are left out, as only v folders directly below the title
    // count.
    const Case cases[] = {
        {"supported", {u + "/v65536"}, ""},
        {"other versions", {u + "/v131072", u + "/v0", u + "/x1", u + "/v0/deeper"},
         "Launcher: unsupported game version: the update files are v0, v131072; Quillfen supports only 1.2.0 "
         "(v65536). Choose the 1.2.0 update"},
        {"no update", {k_base_id}, "Launcher: no Tarvel 4 update among the update files; Quillfen needs the 1.2.0 update (v65536)"},
        {"no game", {"0100FFFF00000000"}, std::string("Launcher: the base game file holds no Tarvel 4 (title ") + k_base_id + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        use_folder(d.path);
        for (const std::string &f : c.folders)
            fs::create_directories(d.at("work/extract/" + f));
        // Only the supported case gets a manifest, so the others have to fail on the folder names.
        if (c.error.empty())
            write_text(d.at("work/extract/" + u + "/v65536/manifest.json"), "{}");
        // Filled by hand, so that this test does not rest on read_game or on a game.json.
        GameInfo gi = {};
        str_copy(gi.base_id, sizeof gi.base_id, k_base_id);
        str_copy(gi.update_id, sizeof gi.update_id, k_update_id);
        str_copy(gi.display, sizeof gi.display, k_display);
        gi.version = k_game_version;
        EXPECT_EQ(check_version(&gi), c.error.empty() ? 0 : -1);
        EXPECT_EQ(status_error(), c.error);
    }
}

// Step 1 passes when the build goes on to the toolchain, which fails here for want of one.
const char k_passed[] = "Toolchain: versions/1.0/toolchain.json is missing or damaged; unzip the release again";

TEST(Install, SettingsAndSpace)
{
    struct Case {
        const char *name;
        std::function<void(InstallFixture &)> setup;
        // The paths lie in temporary folders that exist only once the case runs, so the table
        // holds placeholders that the loop fills in.
        std::string error;  // with {base}, {keys}, {update}
    };
    const std::string check = "Checking settings and space: ";
    // A GB is 1073741824 bytes here and the limits are inclusive: 2684354560 bytes, exactly 2.5
    // GB, pass, and one byte less is refused and shown as 2.4 GB. Amounts below one GB are shown
    // in MB, so 536870912 bytes read as 512.0 MB.
    const Case cases[] = {
        {"all there", [](InstallFixture &) {}, k_passed},
        {"no base", [](InstallFixture &) { g_settings.base[0] = 0; }, check + "choose your base game file (NSP or XCI) first"},
        {"no keys", [](InstallFixture &) { g_settings.keys[0] = 0; }, check + "choose your keys file first"},
        {"base gone", [](InstallFixture &f) { fs::remove(f.user.base); }, check + "the base game file is not there: {base}"},
        {"keys gone", [](InstallFixture &f) { fs::remove(f.user.keys); }, check + "the keys file is not there: {keys}"},
        {"no update", [](InstallFixture &) { g_settings.update_count = 0; },
         check + "choose the 1.2.0 update file too: Quillfen supports only that version"},
        {"second update gone",
         [](InstallFixture &f) {
             // The second path is the first with ".2" added, a file that was never made. The
             // message must name it, which shows that the check goes past the first update.
             str_copy(g_settings.updates[1], sizeof g_settings.updates[1], (f.user.update + ".2").c_str());
             g_settings.update_count = 2;
         },
         check + "the update file is not there: {update}.2"},
        {"disk below 20 GB", [](InstallFixture &) { setenv("QUILLFEN_TEST_FREE_DISK", "21367462707", 1); },
         check + "out of disk space: the install needs about 20 GB free on the launcher's drive and 19.9 GB are"},
        // What is there is rounded down: a byte short of 20 GB never reads as 20.0 GB.
        {"a byte below 20 GB", [](InstallFixture &) { setenv("QUILLFEN_TEST_FREE_DISK", "21474836479", 1); },
         check + "out of disk space: the install needs about 20 GB free on the launcher's drive and 19.9 GB are"},
        {"less than a GB", [](InstallFixture &) { setenv("QUILLFEN_TEST_FREE_DISK", "536870912", 1); },
         check + "out of disk space: the install needs about 20 GB free on the launcher's drive and 512.0 MB are"},
        {"6 GB with the game data extracted",
         [](InstallFixture &f) {
             // 6442450944 bytes are exactly 6 GB. That is enough only because the extracted romfs
             // folder of the supported version is there; without it the need is 20 GB.
             setenv("QUILLFEN_TEST_FREE_DISK", "6442450944", 1);
             fs::create_directories(f.dir.at(std::string("work/extract/") + k_update_id + "/v65536/romfs"));
         },
         k_passed},
        {"below 6 GB with the game data extracted",
         [](InstallFixture &f) {
             // One byte less than 6 GB, refused and rounded down to 5.9 GB in the message.
             setenv("QUILLFEN_TEST_FREE_DISK", "6442450943", 1);
             fs::create_directories(f.dir.at(std::string("work/extract/") + k_update_id + "/v65536/romfs"));
         },
         check + "out of disk space: the install needs about 6 GB free on the launcher's drive and 5.9 GB are"},
        {"memory of 2.5 GB", [](InstallFixture &) { setenv("QUILLFEN_TEST_AVAIL_MEMORY", "2684354560", 1); }, k_passed},
        {"memory below 2.5 GB", [](InstallFixture &) { setenv("QUILLFEN_TEST_AVAIL_MEMORY", "2684354559", 1); },
         check + "out of memory: building needs at least 2.5 GB of free memory and 2.4 GB are free. Close other "
                 "programs and try again"},
        {"memory below a GB", [](InstallFixture &) { setenv("QUILLFEN_TEST_AVAIL_MEMORY", "805306368", 1); },
         check + "out of memory: building needs at least 2.5 GB of free memory and 768.0 MB are free. Close other "
                 "programs and try again"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so that its destructor clears the variables of this case before
        // the next one starts.
        InstallFixture f;
        fs::remove(f.dir.at("versions/1.0/toolchain.json"));
        // Runs after the fixture has set everything up, so what the case changes is what the build
        // sees.
        c.setup(f);
        // Even the cases that pass step 1 return -1, because the toolchain step fails; only the
        // message tells the two apart.
        EXPECT_EQ(build_and_install("1.0", 1, 8, nullptr, nullptr), -1);
        std::string error = c.error;
        // Replaces the first occurrence of each placeholder, which is enough as no message holds
        // the same one twice. Text after it stays, so "{update}.2" becomes the path of the second
        // update.
        for (auto [key, value] : {std::pair<std::string, std::string>{"{base}", f.user.base},
                                  {"{keys}", f.user.keys}, {"{update}", f.user.update}}) {
            if (size_t at = error.find(key); at != std::string::npos)
                error.replace(at, key.size(), value);
        }
        EXPECT_EQ(status_error(), error);
    }
}

TEST(Install, LauncherFolderPathLength)
{
    TempDir base;
    // Characters outside ASCII count in UTF-16 code units: é one, the emoji two.
    const std::string wide = "\xC3\xA9\xF0\x9F\x98\x80";
    // The slash adds one unit and the wide characters three. With a temporary path of 20 units, 24
    // are used and the folder of 100 gets 76 times "x".
    size_t used = utf16_len(base.path.c_str()) + 1 + 3;
    // Keeps the subtraction below from going under zero, which as a size_t would ask for an
    // enormous string.
    if (used + 10 > 100)
        GTEST_SKIP() << "the temporary folder's path is too long for this test";
    // The last length allowed and the first one refused. The wide characters take six bytes but
    // three units, so a check that counted bytes would wrongly refuse the folder of 100.
    for (size_t length : {100u, 101u}) {
        SCOPED_TRACE(length);
        std::string folder = base.path + "/" + wide + std::string(length - used, 'x');
        ASSERT_EQ(utf16_len(folder.c_str()), length);
        write_text(folder + "/versions/1.0/game.json", version_files("1.0", make_toolchain("t"))["game.json"]);
        // No launcher.toml is written, so no base game is chosen: at 100 the build gets past the
        // length check and stops at that setting instead.
        use_folder(folder, "1.0");
        EXPECT_EQ(build_and_install("1.0", 1, 8, nullptr, nullptr), -1);
        if (length == 100)
            EXPECT_EQ(status_error(), "Checking settings and space: choose your base game file (NSP or XCI) first");
        else
            EXPECT_EQ(status_error(),
                      "Checking settings and space: the launcher's folder path is 101 characters long, and the "
                      "install takes at most 100, because Windows opens no file whose path is longer than 259. Move "
                      "the launcher's folder to a shorter path, such as C:\\Quillfen, and try again");
    }
}

// The toolchain step; the build is stopped by the next tool so that only this step is seen.
TEST(Install, Toolchain)
{
    struct Case {
        const char *name;
        std::function<void(InstallFixture &)> setup;
        // A leading * means that the status only has to begin with the text after it, for messages
        // whose end varies.
        std::string error;  // empty: the toolchain is in place
        int requests;       // of the archive
    };
    // The message of the step after the toolchain: seeing it proves that the toolchain step
    // succeeded.
    const std::string stopped = "Checking the game files: Checking the game files failed (exit code 1): error: stopped here";
    // The number of requests matters as much as the message: it shows whether a toolchain or
    // archive already on the disk was used or the archive was fetched again.
    const Case cases[] = {
        {"downloaded", [](InstallFixture &) {}, stopped, 1},
        {"already there",
         [](InstallFixture &f) { write_toolchain(f.dir.at("toolchain/" + f.short_id()), f.toolchain.id); }, stopped, 0},
        {"another toolchain in its folder",
         [](InstallFixture &f) { write_toolchain(f.dir.at("toolchain/" + f.short_id()), "tc-install-other"); }, stopped, 1},
        {"a whole-id folder is renamed",
         [](InstallFixture &f) { write_toolchain(f.dir.at("toolchain/" + f.toolchain.id), f.toolchain.id); }, stopped, 0},
        {"an earlier download is used",
         [](InstallFixture &f) { write_text(f.dir.at("downloads/" + f.toolchain.asset), f.toolchain.zip); }, stopped, 0},
        {"a damaged earlier download is fetched again",
         [](InstallFixture &f) { write_text(f.dir.at("downloads/" + f.toolchain.asset), f.toolchain.zip + "x"); },
         stopped, 1},
        {"the release has no such asset", [](InstallFixture &f) { serve_release(f.server, "1.0", {}, false); },
         "Toolchain: release v1.0 has no toolchain-tc-install-0123456789.zip", 0},
        {"the release is not there", [](InstallFixture &f) { f.server.route(f.tag_path(), Reply{404, "", {}, Reply::Whole}); },
         "*Toolchain: not found: ", 0},
        {"the archive does not match",
         [](InstallFixture &f) { serve_release(f.server, "1.0", {{f.toolchain.asset, f.toolchain.zip + "x"}}, false); },
         "*Toolchain: the download of ", 1},
        {"the archive holds another toolchain",
         [](InstallFixture &f) {
             // toolchain.json carries the checksum of this other archive, so the download passes
             // that check and only the id inside the archive gives it away.
             std::string other = toolchain_zip("tc-install-other");
             write_text(f.dir.at("versions/1.0/toolchain.json"),
                        "{\"id\": \"" + f.toolchain.id + "\", \"asset\": \"" + f.toolchain.asset +
                            "\", \"sha256\": \"" + sha256_of(other) + "\"}");
             serve_release(f.server, "1.0", {{f.toolchain.asset, other}}, false);
         },
         "Toolchain: toolchain-tc-install-0123456789.zip holds another toolchain", 1},
        {"an asset name that leaves downloads/",
         [](InstallFixture &f) {
             // The asset name becomes a file name below downloads/, so one with ../ in it makes
             // the whole toolchain.json count as damaged, before anything is requested.
             write_text(f.dir.at("versions/1.0/toolchain.json"),
                        R"({"id": "tc-install-0123456789", "asset": "../../escape.zip", "sha256": "00"})");
         },
         "Toolchain: versions/1.0/toolchain.json is missing or damaged; unzip the release again", 0},
        {"an id too long to hold",
         [](InstallFixture &f) {
             // The id has 141 characters and begins like the real one. It must be refused, not
             // cut, since a cut id would no longer be the one the release names.
             write_text(f.dir.at("versions/1.0/toolchain.json"),
                        "{\"id\": \"tc-install-0123456789" + std::string(120, 'x') + "\", \"asset\": \"" +
                            f.toolchain.asset + "\", \"sha256\": \"00\"}");
         },
         "Toolchain: versions/1.0/toolchain.json is missing or damaged; unzip the release again", 0},
        {"an id that leaves toolchain/",
         [](InstallFixture &f) {
             // The id becomes a folder name below toolchain/, so it may not lead out of there
             // either.
             write_text(f.dir.at("versions/1.0/toolchain.json"), R"({"id": "../x", "asset": "t.zip", "sha256": "00"})");
         },
         "Toolchain: versions/1.0/toolchain.json is missing or damaged; unzip the release again", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        c.setup(f);
        // The form is tool, output and exit code, parted by bars: extract-check prints "error:
        // stopped here" and ends with 1.
        setenv("QF_FAKE_FAIL", "extract-check|error: stopped here|1", 1);
        EXPECT_EQ(build_and_install("1.0", 1, 8, nullptr, nullptr), -1);
        if (c.error[0] == '*')
            EXPECT_EQ(status_error().rfind(c.error.substr(1), 0), 0u) << status_error();
        else
            EXPECT_EQ(status_error(), c.error);
        // Checked for failed cases too: a broken archive is requested once and not again within
        // the same build.
        EXPECT_EQ(f.server.count(f.asset_path()), c.requests);
        std::string folder = f.dir.at("toolchain/" + f.short_id());
        if (c.error == stopped) {
            // rfind with position 0 tests for a prefix, so whatever follows the id in the file
            // does not matter. This also shows that a folder holding another id was replaced,
            // although its short name was right.
            EXPECT_EQ(read_text(folder + "/toolchain.id").rfind(f.toolchain.id, 0), 0u);
#ifndef _WIN32
            struct stat st;
            ASSERT_EQ(stat((folder + "/bin/python.exe").c_str(), &st), 0);
            // The launcher has to run this program, so on Linux the file must be executable by its
            // owner.
            EXPECT_TRUE(st.st_mode & S_IXUSR);
#endif
            // However the toolchain came to its place, nothing on the way to it may stay: neither
            // the archive, nor the .partial folder, nor a folder under the whole id.
            EXPECT_FALSE(fs::exists(f.dir.at("downloads/" + f.toolchain.asset)));
            EXPECT_FALSE(fs::exists(folder + ".partial"));
            EXPECT_FALSE(fs::exists(f.dir.at("toolchain/" + f.toolchain.id)));
            // Step 2 also mirrors the version folder and writes the extractor's configuration.
            EXPECT_EQ(read_text(f.dir.at("work/src/game.json")), read_text(f.dir.at("versions/1.0/game.json")));
            EXPECT_NE(read_text(f.dir.at("work/extract.toml")).find(f.user.keys), std::string::npos);
        }
    }
}

TEST(Install, AnotherVersionOfTheUpdateIsNamed)
{
    InstallFixture f;
    // Writes the user's files once more with an update of version 131072. The fixture's settings
    // are not touched, so the build finds the new version behind the paths it already has.
    write_user_files(f.user_dir.path, 131072);
    EXPECT_EQ(build_and_install("1.0", 1, 8, nullptr, nullptr), -1);
    // The tool's own failure is logged, but the message shown says which version was found.
    EXPECT_EQ(status_error(), "Checking the game files: unsupported game version: the update files are v131072; "
                              "Quillfen supports only 1.2.0 (v65536). Choose the 1.2.0 update");
    // The raw failure of the tool must stay in the log even though a clearer message replaces it
    // as the status.
    bool tool_failure_logged = false;
    for (const std::string &line : status_lines())
        tool_failure_logged |= line == "error: Checking the game files failed (exit code 1): error: update v131072 is "
                                       "not the supported version";
    EXPECT_TRUE(tool_failure_logged);
}

// Lets one tool after another fail and checks that its own words and exit code reach the user
// under the name of the step.
TEST(Install, ToolFailuresEndTheBuild)
{
    struct Case {
        const char *fake;
        std::string error;
    };
    // The first case is the exception: an error 28 in the tool's output is turned into the
    // launcher's own message about disk space. Its 1024.0 GB come from the fixture's variable, not
    // from the real drive.
    const Case cases[] = {
        {"extract|OSError: [Errno 28] No space left on device|1",
         "Extracting the game data: out of disk space on the launcher's drive: 1024.0 GB free. Free some space and try again"},
        {"gen|error: chunk 3 does not parse|1", "Generating C from the game code: The generator failed (exit code 1): error: chunk 3 does not parse"},
        {"build|error: link failed|2", "Compiling the game: The compile failed (exit code 2): error: link failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fake);
        InstallFixture f;
        setenv("QF_FAKE_FAIL", c.fake, 1);
        EXPECT_EQ(build_and_install("1.0", 1, 8, nullptr, nullptr), -1);
        EXPECT_EQ(status_error(), c.error);
        // These steps come before the installing, so a failure in them must leave neither a game
        // folder nor a journal of an update begun.
        EXPECT_FALSE(fs::exists(f.dir.at("game")));
        EXPECT_FALSE(fs::exists(f.dir.at("update.journal")));
    }
}

TEST(Install, NoTranslator)
{
    InstallFixture f;
    // The .id file alone is removed; that is enough for the translator to count as not there.
    fs::remove(f.dir.at("versions/1.0/xlate/quillfen_xlate.id"));
    // The third argument is the number of the first step and the fourth the total, for a build
    // that is part of a longer run. The translator is the seventh step of a build, so counting
    // from 4 it is 4 + 6 = 10 of 11.
    EXPECT_EQ(build_and_install("1.0", 4, 11, nullptr, nullptr), -1);
    EXPECT_EQ(status_error(), "Shader translator: versions/1.0/xlate/ has no translator; unzip the release again");
    EXPECT_EQ(g_status.step_index, 10);
    EXPECT_EQ(g_status.step_count, 11);
    EXPECT_FALSE(fs::exists(f.dir.at("game")));
}

#ifndef _WIN32
// Sets or clears the immutable flag of a folder (chattr +i): nothing, not even root, can make or
// remove an entry in it then. False where the file system or the process cannot.
bool set_immutable(const std::string &path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The other flags of the folder are kept, as the call below writes the whole set back.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // Tried only if the flags could be read: otherwise flags would still be 0 and the call would
    // wipe the ones the folder has.
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}
#endif

TEST(Install, ACopyThatFailsSaysWhatTheSystemSaid)
{
    // The staging copies fail for want of permission or for a file in the way, not for want of
    // space: the message gives the system's reason, never a guess.
    enum class Way { game_is_a_file, immutable_game, staged_file_held };
    struct Case {
        const char *what;
        Way way;
        // Decides whether the expected message has a second part that names the folder, between
        // the file to be copied and the reason.
        bool at_stage;       // the reason is that game/.stage cannot be made
        std::string reason;  // the system's words
    };
#ifdef _WIN32
    // No flag keeps everyone out of a folder on Windows, but a file that another program holds
    // open for itself can be neither deleted nor written over. The folder's reason is whatever
    // Windows says for a file on the way.
    const Case cases[] = {
        {"game is a file", Way::game_is_a_file, true, ""},
        {"a staged file is held open", Way::staged_file_held, false, system_text(ERROR_SHARING_VIOLATION)},
    };
#else
    // A file named game gives "Not a directory" when a folder is to be made below it, while the
    // immutable flag gives a refusal of permission that holds for root as well.
    const Case cases[] = {
        {"game/ is immutable", Way::immutable_game, true, "Operation not permitted"},
        {"game is a file", Way::game_is_a_file, true, "Not a directory"},
    };
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        std::string game = f.dir.at("game");
        int r = 0;
        if (c.way == Way::game_is_a_file) {
            write_text(game, "a file");
            r = build_and_install("1.0", 1, 8, nullptr, nullptr);
        } else if (c.way == Way::staged_file_held) {
#ifdef _WIN32
            // Lives to the end of this branch, so the file stays held for the whole build and is
            // released before the checks.
            HeldOpen held(game + "/.stage/quillfen.exe");
            r = build_and_install("1.0", 1, 8, nullptr, nullptr);
#endif
        } else {
#ifndef _WIN32
            fs::create_directory(game);
            // Needs a file system with this flag and the right to set it. Where either is lacking
            // the case is left out with a note, and the test does not fail.
            if (!set_immutable(game, true)) {
                std::cout << "the immutable flag cannot be set here: " << c.what << " is not tried\n";
                continue;
            }
            r = build_and_install("1.0", 1, 8, nullptr, nullptr);
            // Cleared before the checks, because an immutable folder could not be removed with the
            // fixture.
            set_immutable(game, false);
#endif
        }
        EXPECT_EQ(r, -1);
        // The compiled game lies in a folder named after the update's title and version, and the
        // message gives the full path of the file being copied.
        std::string build = f.dir.at(std::string("work/build/") + k_update_id + "-v" + std::to_string(k_game_version));
        std::string head = "Installing: cannot copy " + build + "/quillfen.exe: ";
        if (c.at_stage)
            head += "cannot create " + game + "/.stage: ";
#ifdef _WIN32
        // Windows has its own words for the reason, so only the beginning is compared exactly; the
        // rest must hold the system's text and must not speak of space.
        EXPECT_EQ(status_error().rfind(head, 0), 0u) << status_error();
        EXPECT_TRUE(contains(status_error().substr(head.size()), c.reason)) << status_error();
        EXPECT_FALSE(contains(status_error(), "space")) << status_error();
#else
        EXPECT_EQ(status_error(), head + c.reason);
#endif
        // The journal must not exist yet when staging fails, as nothing of the installed game has
        // been replaced.
        EXPECT_FALSE(fs::exists(f.dir.at("update.journal")));
    }
}

TEST(Install, AToolchainFolderThatCannotBeRenamedSaysWhy)
{
    // A toolchain folder under its whole id that cannot take the short name is logged with the
    // reason, and the build goes on with a fresh toolchain; an unpacked toolchain that cannot take
    // its folder's place ends the build with the reason.
    enum class Way { a_file_at_the_short_name, an_old_folder_that_stays };
    struct Case {
        const char *what;
        Way way;
        // Compared with the log and not with the status, because in the case of the file at the
        // short name the build goes on and the status ends up with a later message.
        std::string line;  // of the log, with {id}, {short} and {folder}
    };
#ifdef _WIN32
    // A file that another program holds keeps its folder: Windows replaces no folder that holds
    // anything. (Wine moves a folder onto a file where Windows refuses it: a file at the short
    // name is tried on Linux only.)
    const Case cases[] = {
        {"an old folder that holds a file another program holds", Way::an_old_folder_that_stays,
         "error: cannot rename {folder}.partial: " + system_text(ERROR_ACCESS_DENIED)},
    };
#else
    const Case cases[] = {
        {"a file at the short name", Way::a_file_at_the_short_name,
         "cannot rename toolchain/{id} to {short}: Not a directory"},
        {"an old folder that is immutable", Way::an_old_folder_that_stays,
         "error: cannot rename {folder}.partial: Operation not permitted"},
    };
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        std::string folder = f.dir.at("toolchain/" + f.short_id());
        // Stops a build that gets past the toolchain at the next tool, so that both ways end with
        // -1.
        setenv("QF_FAKE_FAIL", "extract-check|error: stopped here|1", 1);
        int r = 0;
        if (c.way == Way::a_file_at_the_short_name) {
            // The folder has the right id under its long name, and the file written next blocks
            // the short name, so the rename must fail.
            write_toolchain(f.dir.at("toolchain/" + f.toolchain.id), f.toolchain.id);
            write_text(folder, "x");
            r = build_and_install("1.0", 1, 8, nullptr, nullptr);
            // A message from the step after the toolchain: the failed rename was only logged, and
            // a toolchain was put in place all the same.
            EXPECT_EQ(status_error(), "Checking the game files: Checking the game files failed (exit code 1): error: stopped here");
        } else {
#ifdef _WIN32
            write_text(folder + "/held", "x");
            HeldOpen held(folder + "/held");
            r = build_and_install("1.0", 1, 8, nullptr, nullptr);
#else
            // The folder has no toolchain.id, so a new toolchain is unpacked beside it as
            // .partial; the immutable flag then keeps it from being replaced.
            fs::create_directories(folder);
            if (!set_immutable(folder, true)) {
                std::cout << "the immutable flag cannot be set here: " << c.what << " is not tried\n";
                continue;
            }
            r = build_and_install("1.0", 1, 8, nullptr, nullptr);
            // Cleared at once, or the temporary folder could not be removed.
            set_immutable(folder, false);
#endif
        }
        EXPECT_EQ(r, -1);
        std::string line = c.line;
        // Unused placeholders are simply not found, so one list serves for the lines of both
        // systems.
        for (auto [key, value] : {std::pair<std::string, std::string>{"{id}", f.toolchain.id}, {"{short}", f.short_id()},
                                  {"{folder}", folder}}) {
            if (size_t at = line.find(key); at != std::string::npos)
                line.replace(at, key.size(), value);
        }
        std::string log = read_log(f.dir.at("logs/launcher.log"));
        // The line feeds on both sides make the line match as a whole and not as a part of a
        // longer one.
        EXPECT_TRUE(contains(log, "\n" + line + "\n")) << log;
    }
}

// The one build here that runs to its end: it checks the installed files, that nothing temporary
// stays, and the order of the steps.
TEST(Install, AWholeBuild)
{
    InstallFixture f;
    ASSERT_EQ(build_and_install("1.0", 1, 8, nullptr, nullptr), 0) << status_error();
#ifdef _WIN32
    EXPECT_EQ(program_version(f.dir.at("game/quillfen.exe")), "1.0");
#else
    EXPECT_EQ(read_text(f.dir.at("game/quillfen.exe")), "#!/bin/sh\n# game 1.0\nexit 0\n");
#endif
    // The texts name the version, which shows that the libraries and the translator were taken
    // from the folder of release 1.0.
    EXPECT_EQ(read_text(f.dir.at("game/SDL3.dll")), "SDL3 1.0\n");
    EXPECT_EQ(read_text(f.dir.at("game/libiconv-2.dll")), "iconv 1.0\n");
    EXPECT_EQ(read_text(f.dir.at("game/quillfen_xlate.exe")), "xlate 1.0\n");
    EXPECT_EQ(read_text(f.dir.at("game/quillfen_xlate.id")), "xlate-id 1.0\n");
    // The version that is now installed, followed by an empty second line.
    EXPECT_EQ(read_text(f.dir.at("current.txt")), "1.0\n\n");
    EXPECT_TRUE(fs::is_directory(f.dir.at("profile")));
    // An empty list means that the build has cleaned up after itself in the whole launcher folder.
    EXPECT_EQ(leftovers(f.dir.path), std::vector<std::string>{});
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(f.dir.at("game/quillfen.exe").c_str(), &st), 0);
    // The copy into game/ must keep or set the execute bit, or the game could not be started on
    // Linux.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
#endif
    std::vector<std::string> steps;
    for (const std::string &line : status_lines()) {
        // Each step logs a heading that begins with "== "; cutting these three characters leaves
        // the step's name.
        if (line.rfind("== ", 0) == 0)
            steps.push_back(line.substr(3));
    }
    // The full order matters, since each step uses what the ones before it have made.
    EXPECT_EQ(steps, (std::vector<std::string>{"Checking settings and space", "Toolchain", "Checking the game files",
                                               "Extracting the game data", "Generating C from the game code",
                                               "Compiling the game", "Shader translator", "Installing"}));
    // Counting began at 1, so the last of the eight steps has number 8.
    EXPECT_EQ(g_status.step_index, 8);
}

}  // namespace
