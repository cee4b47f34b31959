/*
 * Builds releases of the launcher out of text files and zips, serves them over a test HTTP server,
 * and runs the launcher program against them in scratch folders. The same version string is
 * written into the program, libraries, tools and xlate files, and the fake tools copy it into the
 * game they build, so reading it back shows which release each installed file came from. Programs
 * run with a filtered environment: run_program waits for the end, while start_program_with is to
 * be followed by wait_program, also after kill_program. In-process tests call use_folder before
 * they touch the launcher's globals, and a listener clears those after each test.
 */
#include "launcher_kit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "core/files.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "tasks/task.h"

#ifndef _WIN32
// POSIX leaves it to the program to declare environ itself.
extern char **environ;
#endif

namespace fs = std::filesystem;

// The header's extern declarations give these const pointers external linkage. The ids go both
// into game.json and into the user's files, which is why the fake extraction accepts the update.
const char *const k_base_id = "0100AAAA00000000";
const char *const k_update_id = "0100AAAA00000800";
const char *const k_display = "1.2.0";
const char *const k_repo = "test/quillfen";

#ifndef _WIN32
const std::string &python3()
{
    // The search runs once per process. If it throws, the static stays uninitialised and the next
    // call searches again.
    static const std::string path = [] {
        if (access("/usr/bin/python3", X_OK) == 0)
            return std::string("/usr/bin/python3");
        std::string found;
        // Asking the interpreter for sys.executable gives its full path, which the toolchain
        // script can exec whatever PATH the launcher hands to it.
        FILE *p = popen("python3 -c 'import sys; print(sys.executable)' 2>/dev/null", "r");
        if (p) {
            char line[1024];
            if (fgets(line, sizeof line, p))
                found = line;
            pclose(p);
        }
        // fgets keeps the line end, which would otherwise become part of the path. No output at
        // all leaves the string empty and leads to the throw below.
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r'))
            found.pop_back();
        if (found.empty())
            throw std::runtime_error("the launcher's tests need python3");
        return found;
    }();
    return path;
}
#endif

std::string sha256_of(const std::string &bytes)
{
    Sha256Context c;
    sha256_init(&c);
    sha256_update(&c, bytes.data(), bytes.size());
    // 64 hex digits for the 32-byte digest, and the terminating zero.
    char hex[65];
    sha256_hex(&c, hex);
    return hex;
}

void write_files(const std::string &root, const Files &files)
{
    for (const auto &[rel, text] : files)
        write_text(root + "/" + rel, text);
}

#ifdef _WIN32
void make_executable(const std::string &) {}

Files toolchain_files(const std::string &id)
{
    // The stand-in that does in C++ what the fake tools below do in Python.
    static const std::string stand_in = read_text(test_program(FAKE_PYTHON));
    // The key is the same bin/python.exe as on the other systems, so the launcher finds its
    // interpreter at one path everywhere.
    return {
        {"toolchain.id", id + "\nbuilt for the launcher's tests\n"},
        {"bin/python.exe", stand_in},
    };
}
#else
void make_executable(const std::string &path) { chmod(path.c_str(), 0755); }

Files toolchain_files(const std::string &id)
{
    // exec replaces the shell, so the interpreter keeps the process id that the launcher started,
    // and its exit code and signals arrive directly. "$@" passes arguments with spaces on unsplit.
    return {
        {"toolchain.id", id + "\nbuilt for the launcher's tests\n"},
        {"bin/python.exe", "#!/bin/sh\nexec '" + python3() + "' \"$@\"\n"},
    };
}
#endif

std::string toolchain_zip(const std::string &id)
{
    std::vector<ZipEntry> entries;
    for (const auto &[name, data] : toolchain_files(id))
        entries.push_back({.name = name, .data = data});
    return make_zip(entries);
}

void write_toolchain(const std::string &folder, const std::string &id)
{
    write_files(folder, toolchain_files(id));
    // Comes after the writing, because chmod needs the file to exist.
    make_executable(folder + "/bin/python.exe");
}

ToolchainRef make_toolchain(const std::string &id)
{
    // For the id "tc-old-000000000000" the asset is "toolchain-tc-old-000000000000.zip".
    // toolchain.json, the served assets and the hash all take their values from this one record,
    // so they agree.
    return {id, "toolchain-" + id + ".zip", toolchain_zip(id)};
}

// ---- the fake tools

namespace {

// Shared by the three tools: QF_FAKE_FAIL=<tool>|<line>|<code> makes that tool print the line and
// end with the code, so that the tests can make any step fail in any of its worded ways.
// QF_FAKE_HOLD=<tool>|<file> makes it print "holding <its process id>" and wait until the file
// exists, so that a test can act while the step runs.
const char *const k_tool_head = R"PY(import json, os, shutil, sys
VERSION = "@VERSION@"
ARGS = sys.argv[1:]

def arg(name):
    return ARGS[ARGS.index(name) + 1]

def fake_hold(tool):
    spec = os.environ.get("QF_FAKE_HOLD", "")
    if spec:
        which, path = spec.split("|")
        if which == tool:
            import time
            print("holding %d" % os.getpid(), flush=True)
            while not os.path.exists(path):
                time.sleep(0.02)

def fake_fail(tool):
    fake_hold(tool)
    spec = os.environ.get("QF_FAKE_FAIL", "")
    if spec:
        which, line, code = spec.split("|")
        if which == tool:
            print(line)
            sys.exit(int(code))
)PY";

// Opens game.json by a relative path, so it has to run in the version folder. The inputs are the
// one-line texts of write_user_files, split into words. An update of another version leaves an
// empty output folder and ends with code 1; a missing input ends with 2. Without --no-romfs it
// also writes three files of 1000 bytes into a .partial folder and moves them into place when
// complete, removing an older romfs first because a directory can't replace one that has contents.
// The first progress line reads "1 files, 0.000000931 GiB".
const char *const k_extract = R"PY(
try:
    import tomllib
    def load(path):
        with open(path, "rb") as f:
            return tomllib.load(f)
except ImportError:
    import ast, re
    def load(path):
        cfg, section = {}, None
        for line in open(path, encoding="utf-8"):
            line = line.strip()
            if line.startswith("["):
                section = cfg.setdefault(line.strip("[]"), {})
            elif "=" in line and section is not None:
                key, value = line.split("=", 1)
                value = value.strip()
                if value.startswith("["):
                    section[key.strip()] = [ast.literal_eval(v) for v in re.findall(r'"(?:[^"\\]|\\.)*"', value)]
                else:
                    section[key.strip()] = ast.literal_eval(value)
        return cfg

check_only = "--no-romfs" in ARGS
fake_fail("extract-check" if check_only else "extract")
cfg = load(arg("--config"))
inp = cfg["input"]
for path in [inp["base"], inp["keys"]] + inp["updates"]:
    if not os.path.isfile(path):
        print("error: cannot open " + path)
        sys.exit(2)
work = cfg["work"]["dir"]
wanted = json.load(open("game.json"))
base_title = open(inp["base"]).read().split()[1]
os.makedirs(os.path.join(work, "extract", base_title), exist_ok=True)
for update in inp["updates"]:
    _, title, version = open(update).read().split()
    out = os.path.join(work, "extract", title, version)
    if title == wanted["update_id"] and version != "v%d" % wanted["version"]:
        os.makedirs(out, exist_ok=True)
        print("error: update %s is not the supported version" % version)
        sys.exit(1)
    os.makedirs(os.path.join(out, "exefs"), exist_ok=True)
    with open(os.path.join(out, "exefs", "main"), "w") as f:
        f.write("main of %s %s\n" % (title, version))
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump({"title": title, "version": version}, f)
    if not check_only:
        partial = os.path.join(work, "extract", title, version + ".partial")
        os.makedirs(os.path.join(partial, "romfs"), exist_ok=True)
        for i in range(3):
            with open(os.path.join(partial, "romfs", "file%d.bin" % i), "w") as f:
                f.write("x" * 1000)
            print(" %d files, %.9f GiB" % (i + 1, (i + 1) * 1000 / 2**30))
        shutil.rmtree(os.path.join(out, "romfs"), ignore_errors=True)
        os.replace(os.path.join(partial, "romfs"), os.path.join(out, "romfs"))
        shutil.rmtree(partial)
print("the game files are there" if check_only else "extracted")
)PY";

// Needs the exefs/main that the extraction wrote, and leaves game.c, which the build step looks
// for in turn. The two progress lines stand around the writing, so a reader of the output sees a
// step half done and then done.
const char *const k_gen = R"PY(
fake_fail("gen")
exefs, out = arg("--exefs"), arg("--out")
if not os.path.isfile(os.path.join(exefs, "main")):
    print("error: no main in " + exefs)
    sys.exit(1)
os.makedirs(out, exist_ok=True)
print("emitted 1/2 chunks")
with open(os.path.join(out, "game.c"), "w") as f:
    f.write("/* game %s */\n" % VERSION)
print("emitted 2/2 chunks")
)PY";

// Checks the results of both earlier steps before it writes anything, so a step that was skipped
// shows up as an error here. Each of its three outputs carries the version in a form that told()
// can read back, the program in its second line.
const char *const k_build = R"PY(
fake_fail("build")
gen, out, exefs, romfs = arg("--gen"), arg("--out"), arg("--exefs"), arg("--romfs")
for need in [os.path.join(gen, "game.c"), os.path.join(exefs, "main")]:
    if not os.path.isfile(need):
        print("error: missing " + need)
        sys.exit(1)
if not os.path.isdir(romfs):
    print("error: no romfs at " + romfs)
    sys.exit(1)
os.makedirs(out, exist_ok=True)
print("[1/3] compiling")
with open(os.path.join(out, "quillfen.exe"), "w") as f:
    f.write("#!/bin/sh\n# game %s\nexit 0\n" % VERSION)
os.chmod(os.path.join(out, "quillfen.exe"), 0o755)
print("[2/3] linking")
with open(os.path.join(out, "SDL3.dll"), "w") as f:
    f.write("SDL3 %s\n" % VERSION)
with open(os.path.join(out, "libiconv-2.dll"), "w") as f:
    f.write("iconv %s\n" % VERSION)
print("[3/3] done")
)PY";

// Each round searches from the start again, so the version must not itself contain the
// placeholder, or the loop would not end. The 9 is the placeholder's length.
std::string with_version(std::string text, const std::string &version)
{
    size_t at;
    while ((at = text.find("@VERSION@")) != std::string::npos)
        text.replace(at, 9, version);
    return text;
}

const std::string &program_image()
{
    // Reads the program once per process, since every placed copy and every archive needs its
    // bytes. read_text answers "<missing>" for a file that isn't there; throwing keeps that text
    // from being cached and handed out as a program.
    static const std::string image = [] {
        std::string bytes = read_text(test_program(QUILLFEN_PROGRAM));
        if (bytes == "<missing>")
            throw std::runtime_error("the launcher program was not built: " + test_program(QUILLFEN_PROGRAM));
        return bytes;
    }();
    return image;
}

// An array and not a pointer, so that sizeof gives its length: 25 with the terminating zero, 24
// characters of mark.
const char k_mark[] = "\n#quillfen-test-version ";

}  // namespace

Files version_files(const std::string &version, const ToolchainRef &toolchain)
{
    // Only the head holds the placeholder. The tool bodies use its VERSION variable, so they are
    // appended unchanged.
    std::string head = with_version(k_tool_head, version);
    // The hash and size in toolchain.json are computed from the very bytes that get served, so a
    // download can be checked against them. The 3000 in romfs_bytes is the three files of 1000
    // bytes that the fake extraction writes; change both together.
    return {
        {"game.json", std::string("{\"base_id\": \"") + k_base_id + "\", \"update_id\": \"" + k_update_id +
                          "\", \"display\": \"" + k_display + "\", \"version\": " + std::to_string(k_game_version) +
                          ", \"romfs_bytes\": 3000}\n"},
        {"toolchain.json", "{\"id\": \"" + toolchain.id + "\", \"asset\": \"" + toolchain.asset + "\", \"sha256\": \"" +
                               sha256_of(toolchain.zip) + "\", \"size\": " + std::to_string(toolchain.zip.size()) +
                               "}\n"},
        {"xlate/quillfen_xlate.exe", "xlate " + version + "\n"},
        {"xlate/quillfen_xlate.id", "xlate-id " + version + "\n"},
        {"tools/extract.py", head + k_extract},
        {"recomp/gen.py", head + k_gen},
        {"tools/build_game.py", head + k_build},
    };
}

UserFiles write_user_files(const std::string &folder, int update_version)
{
    // The fake extraction splits these texts at spaces: the update reads "update 0100AAAA00000800
    // v65536" by default. Another update_version makes that tool refuse it, which is how a test
    // gets an unsupported update.
    UserFiles u{folder + "/Tarvel 4 base.nsp", folder + "/Tarvel 4 update.nsp", folder + "/prod.keys"};
    write_text(u.base, std::string("base ") + k_base_id + "\n");
    write_text(u.update, std::string("update ") + k_update_id + " v" + std::to_string(update_version) + "\n");
    write_text(u.keys, "header_key = 00112233\n");
    return u;
}

std::string settings_text(const UserFiles &user, const std::string &api, const std::string &repo)
{
    LauncherSettings s = {};
    str_copy(s.base, sizeof s.base, user.base.c_str());
    str_copy(s.updates[0], sizeof s.updates[0], user.update.c_str());
    // Has to match the number of slots filled above.
    s.update_count = 1;
    str_copy(s.keys, sizeof s.keys, user.keys.c_str());
    str_copy(s.api, sizeof s.api, api.c_str());
    str_copy(s.repo, sizeof s.repo, repo.c_str());
    // The same text that the launcher writes; saved through a scratch file.
    TempDir scratch;
    settings_save(&s, scratch.at("launcher.toml").c_str());
    return read_text(scratch.at("launcher.toml"));
}

// For 0.1.8 the file ends in "\n#quillfen-test-version 0.1.8\n". The program's own bytes in front
// stay as they were built.
std::string program_bytes(const std::string &version) { return program_image() + k_mark + version + "\n"; }

void place_program(const std::string &dir, const std::string &version)
{
    write_text(dir + "/Quillfen.exe", program_bytes(version));
    make_executable(dir + "/Quillfen.exe");
}

std::string program_version(const std::string &path)
{
    std::string bytes = read_text(path);
    // The last mark counts, should the bytes in front contain the same text. One more than 80
    // bytes from the end is not taken for a trailing mark: 0.1.8 needs 30 bytes, 24 for the mark,
    // 5 for the version and 1 for the line end. A missing file has no mark and gives "" too.
    size_t at = bytes.rfind(k_mark);
    if (at == std::string::npos || bytes.size() - at > 80)
        return "";
    std::string v = bytes.substr(at + sizeof k_mark - 1);
    while (!v.empty() && v.back() == '\n')
        v.pop_back();
    return v;
}

Files top_files(const std::string &version)
{
    // The first words differ from those of the game's own libraries ("launcher-SDL3" against
    // "SDL3"), so the two sets never have equal contents. They must stay free of spaces, because
    // told() takes what follows the first space as the version.
    return {
        {"SDL3.dll", "launcher-SDL3 " + version + "\n"},
        {"libiconv-2.dll", "launcher-iconv " + version + "\n"},
        {"README.txt", "README " + version + "\n"},
    };
}

std::string archive_name(const std::string &version) { return "Quillfen-" + version + "-windows-x64.zip"; }

std::string release_archive(const std::string &version, const ToolchainRef &toolchain)
{
    std::vector<ZipEntry> entries;
    // Method 0 is ZIP's stored, uncompressed form; the other entries keep the default of ZipEntry.
    entries.push_back({.name = "Quillfen.exe", .data = program_bytes(version), .method = 0});
    for (const auto &[name, data] : top_files(version))
        entries.push_back({.name = name, .data = data});
    // The keys are relative to the version folder, so game.json of 0.2.0 becomes
    // versions/0.2.0/game.json.
    for (const auto &[name, data] : version_files(version, toolchain))
        entries.push_back({.name = "versions/" + version + "/" + name, .data = data});
    return make_zip(entries);
}

std::string release_json(const std::string &version, const std::string &archive, bool with_size)
{
    // The hash is taken from the archive passed in, so a test can describe other bytes than it
    // serves. Without with_size the size field is left out altogether, not set to zero.
    std::string entry = "{\"sha256\": \"" + sha256_of(archive) + "\"";
    if (with_size)
        entry += ", \"size\": " + std::to_string(archive.size());
    entry += "}";
    return "{\"version\": \"" + version + "\", \"assets\": {\"" + archive_name(version) + "\": " + entry + "}}\n";
}

std::string asset_path(const std::string &version, const std::string &name, const std::string &repo)
{
    // Release 0.2.0 has its release.json at /dl/test/quillfen/0.2.0/release.json. The version
    // stands here without the "v" that its tag has.
    return "/dl/" + repo + "/" + version + "/" + name;
}

void serve_release(TestServer &server, const std::string &version, const Files &assets, bool latest,
                   const std::string &repo)
{
    // The document has the shape of GitHub's release API: a tag, and assets with name, size and
    // download URL. It is put together while the assets are being routed, so that each listed
    // asset is also served.
    std::string doc = "{\"tag_name\": \"v" + version + "\", \"name\": \"Quillfen " + version + "\", \"assets\": [";
    bool first = true;
    for (const auto &[name, data] : assets) {
        Reply r;
        r.body = data;
        server.route(asset_path(version, name, repo), r);
        // The URL is absolute and uses the same asset_path as the route above, so the two can't
        // drift apart. The comma goes before each entry but the first, which keeps the list valid
        // JSON for any number of assets, none included.
        doc += std::string(first ? "" : ", ") + "{\"name\": \"" + name + "\", \"size\": " + std::to_string(data.size()) +
               ", \"browser_download_url\": \"" + server.base() + asset_path(version, name, repo) + "\"}";
        first = false;
    }
    doc += "]}\n";
    Reply r;
    r.body = doc;
    server.route("/repos/" + repo + "/releases/tags/v" + version, r);
    // The latest route answers with the same document as the tag. A later call for the same
    // repository with latest set registers that path again.
    if (latest)
        server.route("/repos/" + repo + "/releases/latest", r);
}

void unzip_release_into(const std::string &dir, const std::string &version, const ToolchainRef &toolchain,
                        const UserFiles &user, const TestServer &server)
{
    // Writes neither current.txt nor a game folder: those are left for the program's own install.
    // The settings point its api at the test server.
    place_program(dir, version);
    write_files(dir, top_files(version));
    write_files(dir + "/versions/" + version, version_files(version, toolchain));
    write_text(dir + "/launcher.toml", settings_text(user, server.base()));
}

const char *const k_old = "0.1.8";
const char *const k_new = "0.2.0";

// Members are initialised in the order of their declaration, not of this list. The archive is made
// from tc_new and the user files from root, so both must stay declared after what they use.
InstalledRelease::InstalledRelease(const std::string &tc_old_id, const std::string &tc_new_id)
    : tc_old(make_toolchain(tc_old_id)), tc_new(make_toolchain(tc_new_id))
{
    // The old release offers its toolchain alone, without an archive or release.json; the new one
    // has all three and is the latest.
    serve_release(server, k_old, {{tc_old.asset, tc_old.zip}}, false);
    serve_release(server, k_new,
                  {{tc_new.asset, tc_new.zip}, {"release.json", release_json(k_new, archive)},
                   {archive_name(k_new), archive}},
                  true);
    unzip_release_into(installed, k_old, tc_old, user, server);
    // Runs last, when the releases are served and the folder is filled. The code is only stored,
    // so a test has to check it before it relies on the installed folder.
    install_code = run_program(installed, {"--headless", "--do", "install"});
}

std::string own_folder(const std::string &dir)
{
#ifdef _WIN32
    std::string own = dir;
    std::replace(own.begin(), own.end(), '/', '\\');
    return own;
#else
    return dir;
#endif
}

namespace {

std::vector<std::string> own_environment()
{
    std::vector<std::string> all;
#ifdef _WIN32
    // The block is a row of zero-terminated strings closed by an empty one, so the loop steps over
    // each string and its zero. Entries are turned into UTF-8 to match the strings the tests pass.
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *e = block; e && *e; e += wcslen(e) + 1) {
        std::u8string u = fs::path(e).u8string();
        all.emplace_back(u.begin(), u.end());
    }
    // The block is a copy made for the caller, who has to free it.
    if (block)
        FreeEnvironmentStringsW(block);
#else
    for (char **e = environ; *e; e++)
        all.push_back(*e);
#endif
    return all;
}

}  // namespace

std::vector<std::string> program_environment(const std::vector<std::string> &env)
{
    std::vector<std::string> entries;
    for (const std::string &e : own_environment()) {
        // Nothing of the test's own display, dialog or SDL settings: a program opens a window
        // only where a test gives it one.
        const char *c = e.c_str();
        // Names given with their "=" match one variable exactly; the others are prefixes that drop
        // a whole family. The lengths have to follow the texts when one is changed.
        if (strncmp(c, "QUILLFEN_", 9) != 0 && strncmp(c, "QF_", 3) != 0 && strncmp(c, "SDL_", 4) != 0 &&
            strncmp(c, "DISPLAY=", 8) != 0 && strncmp(c, "WAYLAND_DISPLAY=", 16) != 0)
            entries.push_back(e);
    }
    // Added after the filter, which would drop them for their prefix, and before the extras, so
    // that a test can replace them. The figures are 2 to the power of 40 and of 34.
    entries.push_back("QUILLFEN_TEST_FREE_DISK=1099511627776");
    entries.push_back("QUILLFEN_TEST_AVAIL_MEMORY=17179869184");
    for (const std::string &extra : env) {
        // The name is kept with its "=", so QF_FAKE_FAIL=build|no|3 removes only entries that
        // start with "QF_FAKE_FAIL=". An extra therefore replaces an inherited or default entry,
        // and of two extras with one name the later wins. Each extra must have the form
        // NAME=value.
        std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(entries, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        entries.push_back(extra);
    }
    return entries;
}

#ifdef _WIN32
namespace {

// The command line in the quoting that the program's start-up reads back.
std::wstring command_line(const std::wstring &program, const std::vector<std::string> &args)
{
    std::wstring cmd;
    std::vector<std::wstring> all = {program};
    for (const std::string &a : args)
        all.push_back(fs_path(a).native());
    for (const std::wstring &a : all) {
        // Each argument is quoted, needed or not, so an empty one still arrives as an argument and
        // spaces don't split it.
        cmd += cmd.empty() ? L"\"" : L" \"";
        size_t slashes = 0;
        for (wchar_t c : a) {
            if (c == L'\\') {
                slashes++;
                continue;
            }
            // Backslashes are special only in front of a quote. There they are doubled and one
            // more escapes the quote: a\"b becomes a\\\"b. Before any other character they are
            // written as counted.
            cmd.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
            slashes = 0;
            cmd += c;
        }
        cmd.append(slashes * 2, L'\\');
        cmd += L'"';
    }
    return cmd;
}

std::wstring environment_block(const std::vector<std::string> &env)
{
    // Each entry ends with a zero and one more zero closes the block. The string holds zeros
    // inside, so it has to be passed on by data(), not copied as a C string.
    std::wstring block;
    for (const std::string &e : program_environment(env)) {
        block += fs_path(e).native();
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The programs that start_program_with started and no wait_program has waited for yet: their
// handles (which keep their ids from being reused) and whether kill_program ended them.
struct Started {
    // Owned by the map entry until wait_program takes the entry out and closes the handle.
    HANDLE process;
    // Makes wait_program answer -1 for a killed program, since TerminateProcess gives it an
    // ordinary exit code of 1.
    bool killed;
};
// Keyed by process id. No lock guards it, so start, wait and kill must not run on several threads
// at once.
std::map<int, Started> g_started;

}  // namespace

int run_program(const std::string &dir, const std::vector<std::string> &args, const std::vector<std::string> &env,
                const std::string &name)
{
    std::wstring program = fs_path(dir + "/" + name).make_preferred().native();
    // CreateProcessW may write into the command line it is given, so this has to be a buffer of
    // our own that can be changed.
    std::wstring cmd = command_line(program, args);
    std::wstring block = environment_block(env);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    DWORD code = 0;
    // Waits without a limit, unlike wait_program, so a program that hangs holds up the whole test
    // run.
    bool ended = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return ended ? static_cast<int>(code) : -1;
}

int start_program_with(const std::string &dir, const std::vector<std::string> &args, const StartOptions &how)
{
    std::wstring program = fs_path(dir + "/Quillfen.exe").make_preferred().native();
    std::wstring cmd = command_line(program, args);
    std::wstring block = environment_block(how.env);
    PROCESS_INFORMATION pi;
    BOOL started;
    // Without a file the program shares the test's console and inherits no handles at all.
    if (how.stderr_path.empty()) {
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        started = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                 block.data(), nullptr, &si, &pi);
    } else {
        // Standard error into the file, nothing in or out otherwise; the child inherits these two
        // handles and none of the test's (its server's sockets among them).
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        // The test can read the log while the program is still writing it, and can rename or
        // delete it.
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE err = CreateFileW(fs_path(how.stderr_path).native().c_str(), GENERIC_WRITE, share, &sa, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, share, &sa, OPEN_EXISTING, 0, nullptr);
        // Either one may have failed alone, so the other is closed before giving up.
        if (err == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) {
            if (err != INVALID_HANDLE_VALUE)
                CloseHandle(err);
            if (nul != INVALID_HANDLE_VALUE)
                CloseHandle(nul);
            return -1;
        }
        HANDLE inherit[2] = {err, nul};
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports how many bytes the list for one
        // attribute needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> area(size);
        auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(area.data());
        bool list_made = InitializeProcThreadAttributeList(list, 1, 0, &size);
        // The list keeps a pointer to the inherit array and doesn't copy it, so the array has to
        // live until the list is deleted.
        started = list_made && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                         sizeof inherit, nullptr, nullptr);
        STARTUPINFOEXW si = {};
        // The size of the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT
        // makes Windows read lpAttributeList.
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = nul;
        si.StartupInfo.hStdOutput = nul;
        si.StartupInfo.hStdError = err;
        si.lpAttributeList = list;
        // Inheritance has to be TRUE for the handle list to work; the list then narrows it to the
        // two handles named.
        started = started && CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                            CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                                            nullptr, &si.StartupInfo, &pi);
        if (list_made)
            DeleteProcThreadAttributeList(list);
        // The child has its own copies by now, so these are closed whether the start worked or
        // not.
        CloseHandle(err);
        CloseHandle(nul);
    }
    if (!started)
        return -1;
    CloseHandle(pi.hThread);
    int pid = static_cast<int>(pi.dwProcessId);
    // The process handle stays open here and is closed by wait_program, so each started program
    // needs one wait.
    g_started[pid] = {pi.hProcess, false};
    return pid;
}

int wait_program(int pid)
{
    auto it = g_started.find(pid);
    if (it == g_started.end())
        return -1;
    Started p = it->second;
    // The entry goes before the wait, so a second wait for the same id finds nothing and returns
    // -1.
    g_started.erase(it);
    DWORD code = 0;
    bool ended = WaitForSingleObject(p.process, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(p.process, &code);
    if (!ended) {
        TerminateProcess(p.process, 1);
        // Termination is only requested by the call above. Waiting for the end makes sure that the
        // program is gone when this returns.
        WaitForSingleObject(p.process, INFINITE);
    }
    CloseHandle(p.process);
    return ended && !p.killed ? static_cast<int>(code) : -1;
}

void kill_program(int pid)
{
    auto it = g_started.find(pid);
    if (it == g_started.end())
        return;
    // The entry and its handle stay for wait_program, which also confirms that the process has
    // ended.
    TerminateProcess(it->second.process, 1);
    it->second.killed = true;
}
#else
namespace {

// The argument and environment vectors that exec takes for a program run (see run_program),
// pointing into the texts kept beside them.
struct ExecVectors {
    // These own the texts. Neither may change once argv and envp are filled, as a string that
    // moves can take its characters with it.
    std::vector<std::string> args, env;
    std::vector<char *> argv, envp;

    ExecVectors(const std::string &program, const std::vector<std::string> &program_args,
                const std::vector<std::string> &extra_env)
        : env(program_environment(extra_env))
    {
        args = {program};
        args.insert(args.end(), program_args.begin(), program_args.end());
        // Pointers are taken only when args is complete, because inserting more could move the
        // strings.
        for (std::string &a : args)
            argv.push_back(a.data());
        // exec finds the end of both vectors by a null pointer.
        argv.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    // A copy's pointers would still lead into the strings of the object it was copied from.
    ExecVectors(const ExecVectors &) = delete;
    ExecVectors &operator=(const ExecVectors &) = delete;
};

}  // namespace

int run_program(const std::string &dir, const std::vector<std::string> &args, const std::vector<std::string> &env,
                const std::string &name)
{
    std::string program = dir + "/" + name;
    ExecVectors v(program, args, env);
    pid_t pid;
    // posix_spawn returns the error number itself and not -1, so any value but 0 is a failure.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, v.argv.data(), v.envp.data()) != 0)
        return -1;
    int st = 0;
    // A signal can interrupt the wait; only then is it repeated.
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int start_program_with(const std::string &dir, const std::vector<std::string> &args, const StartOptions &how)
{
    // Everything the child needs is made before the fork: between fork and exec it only calls
    // what is safe in a copy of a process with threads.
    std::string program = dir + "/Quillfen.exe";
    ExecVectors v(program, args, how.env);
    int err = -1;
    if (!how.stderr_path.empty()) {
        // O_CLOEXEC closes this descriptor at exec. The copy that dup2 makes as descriptor 2
        // doesn't inherit the flag and stays open in the program.
        err = open(how.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (err < 0)
            return -1;
    }
    // Only root can change its user, so elsewhere the option has no effect and the program runs as
    // the test's user.
    bool drop = how.as_nobody && geteuid() == 0;
    pid_t pid = fork();
    if (pid == 0) {
        if (err >= 0)
            dup2(err, 2);
        // The order matters: after setuid the process no longer has the right to change its
        // groups. Ending with 126 keeps the program from running as root when one of the calls
        // fails.
        if (drop && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        execve(program.c_str(), v.argv.data(), v.envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and buffered output that
        // the child copied from the test. The caller still has a valid process id here and learns
        // of the failure as 127 from wait_program.
        _exit(127);
    }
    if (err >= 0)
        close(err);
    return pid > 0 ? pid : -1;
}

int wait_program(int pid)
{
    // 6000 rounds of 10 ms make the minute, plus the time the calls take.
    for (int i = 0; i < 6000; i++) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // Happens for an id that is not a child of this process or that was already waited for.
        if (r < 0 && errno != EINTR)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // Collects the killed child, so that it doesn't remain as a zombie.
    waitpid(pid, nullptr, 0);
    return -1;
}

// The child isn't collected here, so its id stays taken until wait_program is called, which then
// returns -1 because a signal ended it.
void kill_program(int pid) { kill(pid, SIGKILL); }
#endif

namespace {

// The version that a file's text tells: the word after its first space, up to a line end.
std::string told(const std::string &path)
{
    std::string text = read_text(path);
    if (text == "<missing>")
        return "missing";
    // Skips the ten characters of "#!/bin/sh\n" and the "# " after it, leaving "game 0.1.8\nexit
    // 0\n". Unskipped, the first line end would come before the first space and the answer would
    // be "?".
    if (text.rfind("#!/bin/sh\n# game ", 0) == 0)
        text = text.substr(12);
    // The Windows stand-in game: a program with the version marked at its end.
    if (std::string marked = program_version(path); !marked.empty())
        return marked;
    size_t sp = text.find(' ');
    size_t lf = text.find('\n');
    // The text must have a space and after it a line end; "README 0.1.8\n" gives 0.1.8, while a
    // text cut off before its line end gives "?".
    if (sp == std::string::npos || lf == std::string::npos || lf < sp)
        return "?";
    return text.substr(sp + 1, lf - sp - 1);
}

}  // namespace

std::string installed_versions(const std::string &dir)
{
    std::string current = read_text(dir + "/current.txt");
    // Only the first line counts; without a line end, find returns npos and the whole text is
    // taken.
    current = current == "<missing>" ? "missing" : current.substr(0, current.find('\n'));
    std::string out = "current=" + current;
    // A program that is missing or has no mark shows as an empty value here, where the other files
    // say "missing".
    out += " Quillfen.exe=" + program_version(dir + "/Quillfen.exe");
    for (const char *name : {"SDL3.dll", "libiconv-2.dll", "README.txt", "game/quillfen.exe", "game/SDL3.dll",
                             "game/libiconv-2.dll", "game/quillfen_xlate.exe", "game/quillfen_xlate.id"})
        out += std::string(" ") + name + "=" + told(dir + "/" + name);
    return out;
}

std::string whole_version(const std::string &dir)
{
    std::string all = installed_versions(dir);
    std::string first;
    size_t at = 0;
    while (at < all.size()) {
        // Reads the name=version pairs back, which works because neither names nor versions hold
        // spaces. In "current=0.1.8 Quillfen.exe=..." eq is 7 and end is 13, so the value is the 5
        // characters from 8 on, and the next pair starts at 14.
        size_t eq = all.find('=', at);
        size_t end = all.find(' ', eq);
        if (end == std::string::npos)
            end = all.size();
        std::string v = all.substr(eq + 1, end - eq - 1);
        if (first.empty())
            first = v;
        else if (v != first)
            return "";
        at = end + 1;
    }
    // Agreement among the files isn't enough: the version's own folder has to be there too.
    return fs::is_directory(fs_path(dir + "/versions/" + first)) ? first : "";
}

std::vector<std::string> leftovers(const std::string &dir)
{
    std::vector<std::string> found;
    // Throws when the folder doesn't exist, so a wrong path can't pass for a folder without
    // leftovers.
    for (const auto &e : fs::recursive_directory_iterator(fs_path(dir))) {
        // UTF-8 with "/" separators on every system, so tests can compare the paths with plain
        // literals.
        std::u8string n8 = e.path().filename().u8string(), r8 = fs::relative(e.path(), fs_path(dir)).generic_u8string();
        std::string name(n8.begin(), n8.end()), rel(r8.begin(), r8.end());
        // Tests each entry's own name, so a .stage folder is reported but the files in it only if
        // their names match as well. ".old" counts anywhere in a name, the last two only at its
        // end.
        if (name == ".stage" || name.find(".old") != std::string::npos || name == "update.journal" ||
            name.ends_with(".tmp") || name.ends_with(".partial"))
            found.push_back(rel);
    }
    return found;
}

std::string with_end_line(const std::string &journal)
{
    int moves = 0;
    // Counts "move" plus a tab only at the start of a line, so the same text within a path adds
    // nothing. "move\ta\tb\nmove\tc\td\n" gives 2. The journal passed in has to end with a line
    // end, or the closing line would run on from its last one.
    for (size_t at = 0; (at = journal.find("move\t", at)) != std::string::npos; at++)
        moves += at == 0 || journal[at - 1] == '\n';
    return journal + "# End of the journal. Moves: " + std::to_string(moves) + "\n";
}

void use_folder(const std::string &dir, const char *version)
{
    // The log of an earlier folder is closed before the globals turn to the new one.
    launcher_log_close();
    if (!g_status.mutex)
        g_status.mutex = SDL_CreateMutex();
    // The mutex is carried over the memset, which would otherwise lose it. The clearing itself
    // takes no lock, so no launcher task may be running at this point.
    SDL_Mutex *m = g_status.mutex;
    memset(&g_status, 0, sizeof g_status);
    g_status.mutex = m;
    str_copy(g_dir, sizeof g_dir, dir.c_str());
    // Built from g_dir, so it has to follow the copy above, and the settings can be loaded only
    // after it.
    path_join(g_settings_path, sizeof g_settings_path, g_dir, "launcher.toml");
    settings_load(&g_settings, g_settings_path);
    str_copy(g_version, sizeof g_version, version);
}

std::string status_error() { return g_status.has_error ? g_status.error : ""; }

std::string status_done() { return g_status.done; }

std::vector<std::string> status_lines()
{
    std::vector<std::string> out;
    // The lines form a ring with the oldest at line_start. The remainder wraps the index past the
    // last slot to 0, so the result runs from oldest to newest.
    for (int i = 0; i < g_status.line_count; i++)
        out.push_back(g_status.lines[(g_status.line_start + i) % STATUS_LINES]);
    return out;
}

// An empty part is found in every text.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

namespace {

// A test that ran the launcher's parts in its own folder leaves no log open and no status behind
// for the next test.
class CloseLogAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        // Runs after every test of the program, including those that never called use_folder; the
        // mutex may then still be null and is kept as it is.
        launcher_log_close();
        SDL_Mutex *m = g_status.mutex;
        memset(&g_status, 0, sizeof g_status);
        g_status.mutex = m;
    }
};

// The constant exists for its initialiser, which adds the listener before main runs the tests.
// GoogleTest takes ownership of the listener and deletes it.
const bool k_listener_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CloseLogAfterEachTest);
    return true;
}();

}  // namespace
