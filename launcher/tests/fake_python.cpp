// The Windows tests' stand-in for the toolchain's interpreter (bin/python.exe) and the game it
// builds. Started as "python.exe [options] SCRIPT ARGS...", it does what the fake tools of the
// test kit (launcher_kit.cpp) do in Python, chosen by the script's name: tools/extract.py,
// recomp/gen.py and tools/build_game.py, the version taken from the script's VERSION line, with
// the same QF_FAKE_FAIL and QF_FAKE_HOLD. Started under any other name it is the game: it writes
// "started" into its folder and waits (a minute at most) until "go" is there, then writes "ended"
// and ends with the exit code that "go" holds (0 when it is empty).
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Filled once by main before it picks a tool; extract, gen and build then read their options from
// here, through arg or directly, so they take no argument list.
std::vector<std::string> g_args;  // after the script

std::string utf8(const std::wstring &w)
{
    // u8string yields char8_t elements, which do not convert to std::string, so the bytes are
    // copied over unchanged.
    std::u8string s = fs::path(w).u8string();
    return std::string(s.begin(), s.end());
}

// The inverse of utf8. Going through u8string matters: a path built from a plain std::string would
// be read in the active code page and garble names outside it.
fs::path path_of(const std::string &utf8_path) { return fs::path(std::u8string(utf8_path.begin(), utf8_path.end())); }

// Writes straight to the handle, past the C and C++ streams. A line reaches a pipe at once, keeps
// its bare "\n", and cannot be left in a buffer when fake_fail ends the process.
void say(const std::string &line)
{
    std::string text = line + "\n";
    DWORD done;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

std::string env(const char *name)
{
    wchar_t value[4096];
    std::wstring w = path_of(name).native();
    DWORD n = GetEnvironmentVariableW(w.c_str(), value, 4096);
    // Zero means unset or empty. A value that does not fit makes the call return the size it
    // needs, 4096 or more, and counts as unset too.
    return n == 0 || n >= 4096 ? std::string() : utf8(std::wstring(value, n));
}

// A file that cannot be opened reads as "", the same as an empty one, so callers that must tell
// the two apart check is_regular_file first.
std::string read(const std::string &path)
{
    std::ifstream f(path_of(path), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Makes no folders: the callers create the parent first. Binary mode keeps "\n" a single byte.
void write(const std::string &path, const std::string &text)
{
    std::ofstream f(path_of(path), std::ios::binary | std::ios::trunc);
    f << text;
}

std::string arg(const std::string &name)
{
    // The last argument is not tried as a name, since no value can follow it. The first match
    // wins, and a missing option gives "".
    for (size_t i = 0; i + 1 < g_args.size(); i++) {
        if (g_args[i] == name)
            return g_args[i + 1];
    }
    return "";
}

// Keeps empty parts: "a||b" gives "a", "" and "b". Empty text gives one empty part, not none, so
// an unset variable fails both size checks in fake_fail.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(sep, at)) != std::string::npos; at = next + 1)
        parts.push_back(text.substr(at, next - at));
    parts.push_back(text.substr(at));
    return parts;
}

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

void wait_for(const std::string &path)
{
    // 6000 sleeps of 10 ms. Running out of time looks the same to the caller as finding the file.
    for (int i = 0; i < 6000 && !fs::exists(path_of(path)); i++)
        Sleep(10);
}

void fake_fail(const std::string &tool)
{
    // The form is "tool|path": the process names its id, then waits for that path to appear.
    // Holding comes before failing, so one run can do both.
    std::vector<std::string> hold = split(env("QF_FAKE_HOLD"), '|');
    if (hold.size() == 2 && hold[0] == tool) {
        say("holding " + std::to_string(GetCurrentProcessId()));
        wait_for(hold[1]);
    }
    // The form is "tool|line|code": "gen|no space|3" makes gen print "no space" and exit with 3.
    // Each tool calls this before it reads or writes files, so a forced failure leaves no output.
    std::vector<std::string> fail = split(env("QF_FAKE_FAIL"), '|');
    if (fail.size() == 3 && fail[0] == tool) {
        say(fail[1]);
        ExitProcess(static_cast<UINT>(atoi(fail[2].c_str())));
    }
}

// The TOML basic strings that the launcher writes (put_quoted): the value after "key = ", or
// each string of an array.
std::vector<std::string> toml_strings(const std::string &text, const std::string &key)
{
    std::vector<std::string> out;
    // The newline in front keeps "dir" from matching the end of a longer key.
    size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos)
        return out;
    // Skips the newline, the key and the three characters of " = ": 8 for "base".
    at += key.size() + 4;
    size_t end = text.find('\n', at);
    // Each opening quote up to the end of the line starts a string, so a single value gives one
    // entry and an array one per element. An array has to stand on one line.
    for (size_t i = at; i < end; i++) {
        if (text[i] != '"')
            continue;
        std::string s;
        for (i++; i < end && text[i] != '"'; i++) {
            if (text[i] != '\\') {
                s += text[i];
                continue;
            }
            // Taking the next character here keeps an escaped quote from ending the string. A
            // character with no case of its own, such as a quote or backslash, stands for itself.
            char c = text[++i];
            if (c == 'n')
                s += '\n';
            else if (c == 'r')
                s += '\r';
            else if (c == 't')
                s += '\t';
            else if (c == 'b')
                s += '\b';
            else if (c == 'f')
                s += '\f';
            else if (c == 'u') {
                // The four hex digits become one byte: 001b gives 0x1b.
                s += static_cast<char>(strtol(text.substr(i + 1, 4).c_str(), nullptr, 16));
                i += 4;
            } else
                s += c;
        }
        out.push_back(s);
    }
    return out;
}

std::string json_value(const std::string &text, const std::string &key)
{
    size_t at = text.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    // The 3 covers the key's two quotes and the colon. A quoted value is returned without its
    // quotes and with escapes left as they are; another value runs to the next comma or brace.
    at = text.find_first_not_of(' ', at + key.size() + 3);
    if (text[at] == '"')
        return text.substr(at + 1, text.find('"', at + 1) - at - 1);
    return text.substr(at, text.find_first_of(",}", at) - at);
}

int extract()
{
    bool check_only = false;
    for (const std::string &a : g_args)
        check_only |= a == "--no-romfs";
    // The check has its own name, so a test can hold or fail it without touching the full
    // extraction.
    fake_fail(check_only ? "extract-check" : "extract");
    std::string cfg = read(arg("--config"));
    std::vector<std::string> base = toml_strings(cfg, "base"), keys = toml_strings(cfg, "keys");
    std::vector<std::string> updates = toml_strings(cfg, "updates"), work = toml_strings(cfg, "dir");
    // Updates may be absent; the other three must each give exactly one string.
    if (base.size() != 1 || keys.size() != 1 || work.size() != 1) {
        say("error: the configuration is incomplete");
        return 2;
    }
    std::vector<std::string> inputs = {base[0], keys[0]};
    inputs.insert(inputs.end(), updates.begin(), updates.end());
    // All inputs are checked before anything is written, so a missing one leaves the work folder
    // as it was.
    for (const std::string &p : inputs) {
        if (!fs::is_regular_file(path_of(p))) {
            say("error: cannot open " + p);
            return 2;
        }
    }
    std::string wanted = read("game.json");
    std::string wanted_update = json_value(wanted, "update_id"), wanted_version = json_value(wanted, "version");
    std::string extract_dir = work[0] + "/extract";
    // An input file holds words: the second is the title and, in an update, the third is the
    // version.
    fs::create_directories(path_of(extract_dir + "/" + words(read(base[0]))[1]));
    for (const std::string &update : updates) {
        std::vector<std::string> w = words(read(update));
        std::string title = w[1], version = w[2];
        std::string out = extract_dir + "/" + title + "/" + version;
        // game.json has the version without the "v" that the update carries: "1.2" there accepts
        // "v1.2" here. Only the title named by update_id is held to it. A refused update leaves
        // its folder behind, empty.
        if (title == wanted_update && version != "v" + wanted_version) {
            fs::create_directories(path_of(out));
            say("error: update " + version + " is not the supported version");
            return 1;
        }
        fs::create_directories(path_of(out + "/exefs"));
        write(out + "/exefs/main", "main of " + title + " " + version + "\n");
        write(out + "/manifest.json", "{\"title\": \"" + title + "\", \"version\": \"" + version + "\"}");
        if (!check_only) {
            // The romfs is built beside its final place and moved in when complete, so a run
            // stopped while writing leaves no half-filled romfs under the real name.
            std::string partial = extract_dir + "/" + title + "/" + version + ".partial";
            fs::create_directories(path_of(partial + "/romfs"));
            for (int i = 0; i < 3; i++) {
                write(partial + "/romfs/file" + std::to_string(i) + ".bin", std::string(1000, 'x'));
                char line[64];
                // A running total: the third line reads " 3 files, 0.000002794 GiB", from 3000
                // bytes.
                snprintf(line, sizeof line, " %d files, %.9f GiB", i + 1, (i + 1) * 1000 / 1073741824.0);
                say(line);
            }
            // A romfs from an earlier run has to go first, as a rename does not replace a folder
            // that has files in it.
            fs::remove_all(path_of(out + "/romfs"));
            fs::rename(path_of(partial + "/romfs"), path_of(out + "/romfs"));
            fs::remove_all(path_of(partial));
        }
    }
    say(check_only ? "the game files are there" : "extracted");
    return 0;
}

// Needs the exefs/main that extract wrote and leaves the game.c that build asks for, so the tools
// run in the order extract, gen, build.
int gen(const std::string &version)
{
    fake_fail("gen");
    std::string exefs = arg("--exefs"), out = arg("--out");
    if (!fs::is_regular_file(path_of(exefs + "/main"))) {
        say("error: no main in " + exefs);
        return 1;
    }
    fs::create_directories(path_of(out));
    say("emitted 1/2 chunks");
    write(out + "/game.c", "/* game " + version + " */\n");
    say("emitted 2/2 chunks");
    return 0;
}

int build(const std::string &version, const std::wstring &self)
{
    fake_fail("build");
    std::string gen_dir = arg("--gen"), out = arg("--out"), exefs = arg("--exefs"), romfs = arg("--romfs");
    for (const std::string &need : {gen_dir + "/game.c", exefs + "/main"}) {
        if (!fs::is_regular_file(path_of(need))) {
            say("error: missing " + need);
            return 1;
        }
    }
    if (!fs::is_directory(path_of(romfs))) {
        say("error: no romfs at " + romfs);
        return 1;
    }
    fs::create_directories(path_of(out));
    say("[1/3] compiling");
    // The game: this program, with the version marked at its end as the kit marks programs.
    std::ifstream me(fs::path(self), std::ios::binary);
    std::ostringstream bytes;
    bytes << me.rdbuf();
    // Bytes after the end of a Windows program do not stop it from starting. Under its new name
    // the copy takes the game branch in main.
    write(out + "/quillfen.exe", bytes.str() + "\n#quillfen-test-version " + version + "\n");
    say("[2/3] linking");
    write(out + "/SDL3.dll", "SDL3 " + version + "\n");
    write(out + "/libiconv-2.dll", "iconv " + version + "\n");
    say("[3/3] done");
    return 0;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring self = wargv[0];
    std::vector<wchar_t> module(32768);
    DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    // The module's full path replaces the first command-line word, which can be relative or lack
    // ".exe"; build later opens this path to copy the program.
    self = std::wstring(module.data(), n);
    if (fs::path(self).filename() != L"python.exe") {
        // These names are relative, so whoever starts the game chooses the folder by its working
        // directory. If "go" never comes, it reads as empty and the exit code is 0.
        write("started", "");
        wait_for("go");
        write("ended", "");
        return atoi(read("go").c_str());
    }
    int i = 1;
    // The interpreter's own options: -E -s -u and -X with its value.
    while (i < argc && wargv[i][0] == L'-') {
        // The value of -X is a separate word without a dash; if it were not skipped too, it would
        // be taken for the script.
        if (std::wstring(wargv[i]) == L"-X")
            i++;
        i++;
    }
    if (i >= argc) {
        say("error: no script");
        return 2;
    }
    std::string script = utf8(wargv[i]);
    for (i++; i < argc; i++)
        g_args.push_back(utf8(wargv[i]));
    std::string text = read(script);
    std::string version;
    // The text searched for is 11 characters long, so the version starts at + 11 and ends before
    // the next quote. A script without it gives an empty version.
    size_t at = text.find("VERSION = \"");
    if (at != std::string::npos)
        version = text.substr(at + 11, text.find('"', at + 11) - at - 11);
    // Only the file name decides, so the script may lie in any folder, though it must be readable
    // there for its version to be found.
    std::string name = fs::path(path_of(script)).filename().string();
    if (name == "extract.py")
        return extract();
    if (name == "gen.py")
        return gen(version);
    if (name == "build_game.py")
        return build(version, self);
    say("error: the stand-in runs no script " + script);
    return 2;
}
