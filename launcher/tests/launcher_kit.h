// Fixtures for the tests of the launcher's tasks: a toolchain whose interpreter is this machine's
// python3, fake tools of a release, version folders, release archives and their descriptions on
// the test server, the real program in a folder of its own, and the in-process set-up of the
// launcher's globals.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "http_server.h"
#include "test_util.h"

// The game version that the fake version folders support.
extern const char *const k_base_id;
extern const char *const k_update_id;
extern const char *const k_display;
constexpr int k_game_version = 65536;
// The repository in the test settings.
extern const char *const k_repo;

#ifndef _WIN32
// A real python3 interpreter of this machine.
const std::string &python3();
#endif
std::string sha256_of(const std::string &bytes);

using Files = std::map<std::string, std::string>;
void write_files(const std::string &root, const Files &files);
void make_executable(const std::string &path);

// The files of a toolchain: toolchain.id and bin/python.exe, a script that starts python3.
Files toolchain_files(const std::string &id);
std::string toolchain_zip(const std::string &id);
void write_toolchain(const std::string &folder, const std::string &id);

struct ToolchainRef {
    std::string id;
    std::string asset;
    std::string zip;  // the archive's bytes
};
ToolchainRef make_toolchain(const std::string &id);

// versions/<version>/ as a release delivers it: game.json, toolchain.json, xlate/ and the fake
// tools, keyed by paths relative to the version folder.
Files version_files(const std::string &version, const ToolchainRef &toolchain);

// The user's own files in a folder: the base game, the update of the given version, the keys.
struct UserFiles {
    std::string base;
    std::string update;
    std::string keys;
};
UserFiles write_user_files(const std::string &folder, int update_version = k_game_version);
std::string settings_text(const UserFiles &user, const std::string &api, const std::string &repo = k_repo);

// The launcher program's bytes with a trailing mark of a version (the program ignores it).
std::string program_bytes(const std::string &version);
void place_program(const std::string &dir, const std::string &version);
// The version mark at the end of a program file, or "" when it has none.
std::string program_version(const std::string &path);

// The files that a release archive of the version holds at its top (program, libraries, readme).
Files top_files(const std::string &version);
// The release archive Quillfen-<version>-windows-x64.zip.
std::string release_archive(const std::string &version, const ToolchainRef &toolchain);
std::string archive_name(const std::string &version);
// release.json describing one archive.
std::string release_json(const std::string &version, const std::string &archive, bool with_size = true);

// Serves release v<version>: its assets under /dl/<repo>/<version>/<name> and its document at
// releases/tags/v<version> (and releases/latest when latest is set).
void serve_release(TestServer &server, const std::string &version, const Files &assets, bool latest,
                   const std::string &repo = k_repo);
std::string asset_path(const std::string &version, const std::string &name, const std::string &repo = k_repo);

// A folder as the user unzips release <version> into it: the program, the top files and
// versions/<version>/; plus launcher.toml with the user's files and the server.
void unzip_release_into(const std::string &dir, const std::string &version, const ToolchainRef &toolchain,
                        const UserFiles &user, const TestServer &server);

// Runs <dir>/Quillfen.exe (or the program of the given name there) with the arguments and waits
// for it; the exit code, or -1 when it did not end normally. The environment is the test's own
// without QUILLFEN_*, QF_* and SDL_* variables and without a display, plus free disk and memory
// figures that every machine passes, plus the extra NAME=value entries.
int run_program(const std::string &dir, const std::vector<std::string> &args,
                const std::vector<std::string> &env = {}, const std::string &name = "Quillfen.exe");

// The releases of InstalledRelease: the program's own version, as a fresh unzip of its release
// holds, and the latest.
extern const char *const k_old;
extern const char *const k_new;

// The release server with k_old (its toolchain) and the latest, k_new (its toolchain, archive and
// release.json), and a folder where a fresh unzip of k_old was installed by the program itself.
// Built once per test process by the tests that run the real program; they work on copies.
struct InstalledRelease {
    TestServer server;
    TempDir root;
    ToolchainRef tc_old, tc_new;
    UserFiles user = write_user_files(root.at("user"));
    std::string archive = release_archive(k_new, tc_new);
    std::string installed = root.at("installed");
    int install_code = -1;  // the program's exit code for the install

    explicit InstalledRelease(const std::string &tc_old_id = "tc-old-000000000000",
                              const std::string &tc_new_id = "tc-new-111111111111");
};

// How start_program_with runs the program.
struct StartOptions {
    std::vector<std::string> env;  // extra NAME=value entries, as for run_program
    std::string stderr_path;       // where its standard error goes (none: the test's own)
#ifndef _WIN32
    bool as_nobody = false;        // as the user nobody, when the test runs as root, so that
                                   // permissions bind it as they bind a user
#endif
};
// Starts <dir>/Quillfen.exe with the arguments as run_program does, without waiting (wait for it
// with wait_program): its process id, or -1.
int start_program_with(const std::string &dir, const std::vector<std::string> &args, const StartOptions &how);
// Waits for a program that start_program_with (or the window kit) started, at most a minute: its
// exit code, or -1 when it did not end by itself (then it has been killed).
int wait_program(int pid);
// Ends the started program at once, as the system's own kill does (SIGKILL; TerminateProcess):
// it gets no chance to clean up.
void kill_program(int pid);

// The folder as the program names itself in its logs and messages: the windowing library gives it
// the program's folder in the system's own form (on Windows with "\" separators).
std::string own_folder(const std::string &dir);

// The environment of a program run (see run_program).
std::vector<std::string> program_environment(const std::vector<std::string> &env);

// What the folder holds, one "name=version" per file that tells a version, in a fixed order;
// "current=<version>" first. A whole installation has one version throughout.
std::string installed_versions(const std::string &dir);
// The one version of a whole installation, or "" when the files disagree.
std::string whole_version(const std::string &dir);
// Paths below the folder whose names show staging or aside files.
std::vector<std::string> leftovers(const std::string &dir);

// An update journal as the launcher writes it: the lines given, then the line that ends every
// journal, with the number of its moves.
std::string with_end_line(const std::string &journal);

// In-process tests: the launcher's globals pointed at a folder, the status record cleared.
void use_folder(const std::string &dir, const char *version = "0.1.8");
std::string status_error();
std::string status_done();
std::vector<std::string> status_lines();
bool contains(const std::string &text, const std::string &part);
