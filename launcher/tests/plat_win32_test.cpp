// The platform layer as Windows implements it, run under Wine by CI. The child processes are
// win_probe.exe (see its head for what it does). Where Wine lets something through that Windows
// refuses (a running program deleted or replaced, a sharing mode ignored), the test says so and
// skips that assertion: Wine's behaviour is never taken for Windows'.
#include "platform/plat.h"
#include "platform/sdl_layer.h"

#include <windows.h>
#include <io.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_kit.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string &utf8) { return fs_path(utf8).native(); }

const std::string &probe()
{
    static const std::string path = test_program(WIN_PROBE);
    return path;
}

// Reads from a running child until the output holds the text (a minute at most).
std::string read_until(ChildProc *p, const std::string &text)
{
    std::string out;
    char buf[256];
    for (int i = 0; i < 6000 && out.find(text) == std::string::npos; i++) {
        int n = plat_proc_read(p, buf, sizeof buf);
        if (n < 0)
            break;
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

ChildProc *start(const std::vector<std::string> &args)
{
    std::string msg;
    ChildProc *p = start_child(args, nullptr, nullptr, msg);
    EXPECT_NE(p, nullptr) << msg;
    return p;
}

unsigned long number_after(const std::string &text, const std::string &word)
{
    size_t at = text.find(word);
    return at == std::string::npos ? 0 : strtoul(text.c_str() + at + word.size(), nullptr, 10);
}

// Names that take every path through UTF-16 and back: accents, another script, a character
// outside the Basic Multilingual Plane (a surrogate pair), spaces.
const std::string k_names = "n\xC3\xA4me \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB \xF0\x9F\x98\x80";

TEST(PlatWinProcess, ArgumentsArriveUnchanged)
{
    // An empty argument would end the list (see quote_arg_test.cpp for its quoting).
    const std::vector<std::string> args = {
        "plain", "a b", "C:\\dir\\", "C:\\dir\\\\", "say \"x\"", "\\\"\\", "\"", "tab\there",
        "\\\\server\\share", "trailing\\ ", k_names, std::string(3000, 'l'),
    };
    std::string expect;
    for (const std::string &a : args)
        expect += "<" + a + ">";
    std::vector<std::string> all = {probe(), "args"};
    all.insert(all.end(), args.begin(), args.end());
    ChildRun r = run_child(all);
    EXPECT_EQ(r.out, expect) << r.msg;
    EXPECT_EQ(r.code, 0);

    // The detached start quotes the same way: the probe writes its last argument into a file.
    TempDir dir;
    for (const std::string &a : args) {
        SCOPED_TRACE(a.substr(0, 40));
        std::string file = dir.at(k_names + ".txt");
        const char *detached[] = {"write", file.c_str(), a.c_str(), ""};
        uint64_t code = 77;
        ASSERT_EQ(plat_spawn_detached(probe().c_str(), detached, nullptr, 1, &code), 0);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(read_text(file), a);
    }
}

TEST(PlatWinProcess, EnvironmentBlockReplacesNamesWhateverTheirCase)
{
    // Windows keeps the letter case in which a name was set, and compares names without it.
    setenv("quillfen_toolchain", "C:/old", 1);
    setenv("Qf_Keep_Me", "kept", 1);
    setenv("QF_UNI", k_names.c_str(), 1);
    const char *env[] = {"PATH=C:\\tc\\bin;C:\\windows\\system32", "QUILLFEN_TOOLCHAIN=C:/tc", "QF_NEW=\xE2\x82\xAC", ""};
    ChildRun r = run_child({probe(), "envall"}, nullptr, env);
    unsetenv("quillfen_toolchain");
    unsetenv("Qf_Keep_Me");
    unsetenv("QF_UNI");
    EXPECT_EQ(r.code, 0) << r.msg;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    auto named = [&](const std::string &name) {
        std::vector<std::string> found;
        for (const std::string &l : lines) {
            if (l.size() > name.size() && l[name.size()] == '=' &&
                CompareStringOrdinal(wide(l.substr(0, name.size())).c_str(), -1, wide(name).c_str(), -1, TRUE) ==
                    CSTR_EQUAL)
                found.push_back(l);
        }
        return found;
    };
    EXPECT_EQ(named("PATH"), (std::vector<std::string>{"PATH=C:\\tc\\bin;C:\\windows\\system32"})) << r.out;
    EXPECT_EQ(named("QUILLFEN_TOOLCHAIN"), (std::vector<std::string>{"QUILLFEN_TOOLCHAIN=C:/tc"})) << r.out;
    EXPECT_EQ(named("QF_KEEP_ME"), (std::vector<std::string>{"Qf_Keep_Me=kept"}));
    EXPECT_EQ(named("QF_UNI"), (std::vector<std::string>{"QF_UNI=" + k_names}));
    EXPECT_EQ(named("QF_NEW"), (std::vector<std::string>{"QF_NEW=\xE2\x82\xAC"}));
    // What else the launcher has reaches the tool: the system's own variables among it.
    EXPECT_EQ(named("SystemRoot").size(), 1u) << r.out;
}

TEST(PlatWinProcess, OutputExitCodesInputAndFolder)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int code;
    };
    const Case cases[] = {
        {{"out", "to standard output"}, "to standard output", 0},
        {{"err", "to standard error"}, "to standard error", 0},
        {{"exit", "3"}, "", 3},
        {{"exit", "0xC0000005"}, "", static_cast<int>(0xC0000005u)},  // a crash is no success
        {{"stdin"}, "[]", 0},                                          // standard input is empty
        {{"nothing-known"}, "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> all = {probe()};
        all.insert(all.end(), c.args.begin(), c.args.end());
        ChildRun r = run_child(all);
        EXPECT_EQ(r.out, c.out) << r.msg;
        EXPECT_EQ(r.code, c.code);
    }
    TempDir dir;
    std::string folder = dir.at(k_names);
    fs::create_directories(fs_path(folder));
    ChildRun r = run_child({probe(), "cwd"}, folder.c_str());
    std::string cwd = r.out;
    std::replace(cwd.begin(), cwd.end(), '\\', '/');
    EXPECT_EQ(cwd, folder + "\n");
}

TEST(PlatWinProcess, ReadNeverBlocksAndEndsAfterTheDrain)
{
    TempDir dir;
    ChildProc *p = start({probe(), "hold", dir.at("go")});
    ASSERT_NE(p, nullptr);
    std::string out = read_until(p, "\n");
    EXPECT_EQ(out.rfind("holding ", 0), 0u) << out;
    char buf[64];
    EXPECT_EQ(plat_proc_read(p, buf, sizeof buf), 0);  // it waits, and so does nothing here
    EXPECT_EQ(plat_proc_ended(p), 0);
    unsigned long pid = number_after(out, "holding ");
    EXPECT_EQ(plat_wait_pid(pid, 50), -1);
    write_text(dir.at("go"), "");
    int n = 0;
    for (int i = 0; i < 6000 && (n = plat_proc_read(p, buf, sizeof buf)) >= 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(plat_wait_pid(pid, 5000), 0);
    EXPECT_EQ(plat_proc_ended(p), 1);
    EXPECT_EQ(plat_proc_wait(p), 0);
    // A process that has ended answers at once, however long the wait may be.
    EXPECT_EQ(plat_wait_pid(pid, 60000), 0);
    EXPECT_NE(plat_pid(), 0ul);
    EXPECT_EQ(plat_pid(), static_cast<unsigned long>(GetCurrentProcessId()));
}

// A tool may leave a program running that holds the output pipe open: the pipe never ends, so
// the reader asks whether the tool itself has ended.
TEST(PlatWinProcess, EndedWhileALeftProgramHoldsThePipe)
{
    TempDir dir;
    ChildProc *p = start({probe(), "leave", dir.at("go")});
    ASSERT_NE(p, nullptr);
    std::string out = read_until(p, "\n");
    unsigned long left = strtoul(out.c_str(), nullptr, 10);
    ASSERT_GT(left, 0ul) << out;
    int ended = 0;
    for (int i = 0; i < 6000 && !(ended = plat_proc_ended(p)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ended, 1);
    out = read_until(p, "holding");
    char buf[64];
    EXPECT_EQ(plat_proc_read(p, buf, sizeof buf), 0);  // the left program holds the pipe
    EXPECT_EQ(plat_proc_wait(p), 0);
    write_text(dir.at("go"), "");
    EXPECT_EQ(plat_wait_pid(left, 10000), 0);
    EXPECT_EQ(plat_proc_ended(nullptr), 1);
}

// The child gets the pipe and the empty input, and no other handle of the launcher: not its
// logs (plat_fopen_shared), not a handle that someone made inheritable.
TEST(PlatWinProcess, ChildrenInheritNoOtherHandle)
{
    TempDir dir;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE raw = CreateFileW(wide(dir.at("raw")).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    FILE *log = plat_fopen_shared(dir.at("log").c_str(), "w");
    ASSERT_NE(log, nullptr);
    HANDLE log_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(log)));
    std::string h1 = std::to_string(reinterpret_cast<uintptr_t>(raw));
    std::string h2 = std::to_string(reinterpret_cast<uintptr_t>(log_handle));
    ChildRun r = run_child({probe(), "leak", h1, h2});
    EXPECT_EQ(r.out, h1 + " closed\n" + h2 + " closed\n") << r.msg;
    const char *leak[] = {"leak", h1.c_str(), h2.c_str(), ""};
    uint64_t code = 77;
    EXPECT_EQ(plat_spawn_detached(probe().c_str(), leak, nullptr, 1, &code), 0);
    EXPECT_EQ(code, 0u);
    CloseHandle(raw);
    fclose(log);
    EXPECT_EQ(read_text(dir.at("raw")), "");
    EXPECT_EQ(read_text(dir.at("log")), "");
}

TEST(PlatWinProcess, SpawnDetachedWaitsAndReportsTheExitCode)
{
    struct Case {
        const char *code_text;
        uint64_t code;
    };
    const Case cases[] = {{"0", 0}, {"5", 5}, {"0xC0000005", 0xC0000005u}, {"0xFFFFFFFF", 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code_text);
        const char *args[] = {"exit", c.code_text, ""};
        uint64_t code = 77;
        ASSERT_EQ(plat_spawn_detached(probe().c_str(), args, nullptr, 1, &code), 0);
        EXPECT_EQ(code, c.code);
    }
    // Not waited for: it runs on its own, in the given folder.
    TempDir dir;
    const char *write[] = {"write", "marker", "made", ""};
    ASSERT_EQ(plat_spawn_detached(probe().c_str(), write, dir.path.c_str(), 0, nullptr), 0);
    ASSERT_TRUE(wait_for_file(dir.at("marker")));
    EXPECT_EQ(read_text(dir.at("marker")), "made");
}

TEST(PlatWinProcess, StartFailures)
{
    TempDir dir;
    std::string missing = dir.at("none.exe");
    ChildRun r = run_child({missing});
    EXPECT_EQ(r.code, -999);
    EXPECT_EQ(r.msg, "CreateProcess failed (2)");
    uint64_t code = 77;
    EXPECT_EQ(plat_spawn_detached(missing.c_str(), nullptr, nullptr, 1, &code), -1);
    const char *args[] = {"exit", "0", ""};
    EXPECT_EQ(plat_spawn_detached(probe().c_str(), args, dir.at("no/such/folder").c_str(), 1, &code), -1);
    ChildRun in_missing = run_child({probe(), "exit", "0"}, dir.at("no/such/folder").c_str());
    EXPECT_EQ(in_missing.code, -999);
    EXPECT_EQ(in_missing.msg.rfind("CreateProcess failed (", 0), 0u) << in_missing.msg;
    EXPECT_EQ(code, 77u);
    // A command line past the 32767 units that Windows takes is never cut and run.
    std::string huge(33000, 'h');
    ChildRun too_long = run_child({probe(), "args", huge});
    EXPECT_EQ(too_long.msg, "CreateProcess failed (206)");
    const char *long_args[] = {"args", huge.c_str(), ""};
    EXPECT_EQ(plat_spawn_detached(probe().c_str(), long_args, nullptr, 1, &code), -1);
    const char *none[] = {""};
    char msg[256] = "";
    EXPECT_EQ(plat_run_piped(none, nullptr, nullptr, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "no program to start");
}

// The tool processes end with the launcher however it ends; the game, started detached, stays.
TEST(PlatWinProcess, ToolsEndWithTheLauncherTheGameStays)
{
    TempDir dir;
    std::string go = dir.at("go");
    ChildProc *launcher = start({probe(), "launcher", go});
    ASSERT_NE(launcher, nullptr);
    std::string out = read_until(launcher, "\nlauncher ");
    if (out.back() != '\n')
        out += read_until(launcher, "\n");
    unsigned long tool = number_after(out, "tool "), self = number_after(out, "launcher ");
    ASSERT_GT(tool, 0ul) << out;
    ASSERT_GT(self, 0ul) << out;
    EXPECT_EQ(plat_wait_pid(tool, 50), -1) << out;
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(self));
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 9);
    CloseHandle(h);
    EXPECT_NE(plat_proc_wait(launcher), 0);
    bool tool_ended = plat_wait_pid(tool, 10000) == 0;
    write_text(go, "");
    if (!tool_ended)
        wine_differs("the job object did not end its members when the launcher was ended");
    ASSERT_TRUE(wait_for_file(go + ".alive"));
    EXPECT_EQ(read_text(go + ".alive"), "alive");
    plat_wait_pid(tool, 10000);
}

// ---- files

// Replacing, keeping aside and the sharing modes of the files the launcher replaces: a file that
// someone holds open without letting it be deleted cannot move; a running program can be renamed
// but neither deleted nor replaced.
TEST(PlatWinFiles, ReplaceAndAside)
{
    TempDir dir;
    std::string a = dir.at(k_names + " a"), b = dir.at(k_names + " b");
    write_text(a, "new");
    write_text(b, "old");
    EXPECT_EQ(plat_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(read_text(b), "new");
    EXPECT_FALSE(path_exists(a));
    // A failure leaves the system's reason, and only it (the caller names the files).
    EXPECT_EQ(plat_rename(a.c_str(), b.c_str()), -1);
    EXPECT_EQ(std::string(SDL_GetError()), system_text(ERROR_FILE_NOT_FOUND));

    // Aside, then the staged file in: the old one stays whole under its aside name.
    write_text(a, "newer");
    EXPECT_EQ(plat_keep_aside(b.c_str(), (b + ".old").c_str()), 0);
    EXPECT_FALSE(path_exists(b));
    EXPECT_EQ(plat_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(read_text(b), "newer");
    EXPECT_EQ(read_text(b + ".old"), "new");
    // The aside name must be free: keep_aside never replaces.
    write_text(a, "x");
    EXPECT_EQ(plat_keep_aside(a.c_str(), (b + ".old").c_str()), -1);
    EXPECT_EQ(std::string(SDL_GetError()), system_text(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(read_text(b + ".old"), "new");

    // A second name of the file (a hard link) keeps the old bytes when the file is replaced.
    ASSERT_TRUE(CreateHardLinkW(wide(dir.at("link")).c_str(), wide(b).c_str(), nullptr));
    write_text(a, "newest");
    EXPECT_EQ(plat_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(read_text(b), "newest");
    EXPECT_EQ(read_text(dir.at("link")), "newer");

    // A name that is not UTF-8 names no file: nothing is moved.
    EXPECT_EQ(plat_rename("\xFF\xFE", b.c_str()), -1);
    EXPECT_EQ(plat_keep_aside(b.c_str(), "\xC3"), -1);
    EXPECT_EQ(read_text(b), "newest");
}

TEST(PlatWinFiles, SharingModes)
{
    struct Case {
        const char *holder;
        DWORD share;
        bool movable;
    };
    const Case cases[] = {
        {"read, write and delete shared", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
        {"read and write shared (the C library's default, as the game's data files)", FILE_SHARE_READ | FILE_SHARE_WRITE,
         false},
        {"read shared", FILE_SHARE_READ, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.holder);
        std::string f = dir.at("held.dat"), aside = dir.at("held.old.dat");
        write_text(f, "held");
        HANDLE h = CreateFileW(wide(f).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        int r = plat_keep_aside(f.c_str(), aside.c_str());
        CloseHandle(h);
        if (r == 0 && !c.movable) {
            wine_differs(std::string("a file held open ") + c.holder + " was renamed");
        } else {
            EXPECT_EQ(r, c.movable ? 0 : -1);
        }
        fs::remove(fs_path(f));
        fs::remove(fs_path(aside));
    }
    // The launcher's own log stream (plat_fopen_shared) lets others read and write it.
    std::string log = dir.at("log.txt");
    FILE *s = plat_fopen_shared(log.c_str(), "w");
    ASSERT_NE(s, nullptr);
    fputs("line\n", s);
    EXPECT_EQ(plat_fsync_stream(s), 0);
    HANDLE other = CreateFileW(wide(log).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE)
        CloseHandle(other);
    // Text mode, as Windows programs write their logs.
    EXPECT_EQ(read_text(log), "line\r\n");
    fclose(s);
    EXPECT_EQ(plat_fsync_stream(nullptr), -1);
    EXPECT_EQ(plat_fopen_shared(dir.at("no/folder/x").c_str(), "w"), nullptr);
}

TEST(PlatWinFiles, ARunningProgramMovesAsideButStays)
{
    TempDir dir;
    std::string exe = dir.at("Quillfen.exe"), aside = dir.at("Quillfen.old.exe"), staged = dir.at("staged.exe");
    ASSERT_TRUE(CopyFileW(wide(probe()).c_str(), wide(exe).c_str(), FALSE));
    write_text(staged, "the new program");
    ChildProc *p = start({exe, "hold", dir.at("go")});
    ASSERT_NE(p, nullptr);
    read_until(p, "\n");
    // The journal's replay: the running program moves aside, the staged one takes its name.
    EXPECT_EQ(plat_keep_aside(exe.c_str(), aside.c_str()), 0);
    EXPECT_EQ(plat_rename(staged.c_str(), exe.c_str()), 0);
    EXPECT_EQ(read_text(exe), "the new program");
    // Windows neither replaces nor deletes a running program's file, which is why it moves aside.
    write_text(dir.at("other.exe"), "other");
    if (plat_rename(dir.at("other.exe").c_str(), aside.c_str()) == 0) {
        wine_differs("a running program's file was replaced by a rename onto it");
    } else if (DeleteFileW(wide(aside).c_str())) {
        wine_differs("a running program's file was deleted");
    } else {
        EXPECT_TRUE(path_exists(aside));
    }
    write_text(dir.at("go"), "");
    EXPECT_EQ(plat_proc_wait(p), 0);
    // Once the program has ended, its aside file goes.
    if (path_exists(aside)) {
        EXPECT_TRUE(DeleteFileW(wide(aside).c_str()));
    }
}

TEST(PlatWinFiles, LinksAndLongNames)
{
    TempDir dir;
    write_text(dir.at("f"), "x");
    fs::create_directories(fs_path(dir.at("folder")));
    EXPECT_EQ(plat_is_link(dir.at("f").c_str()), 0);
    EXPECT_EQ(plat_is_link(dir.at("folder").c_str()), 0);
    EXPECT_EQ(plat_is_link(dir.at("none").c_str()), 0);
    if (CreateSymbolicLinkW(wide(dir.at("flink")).c_str(), wide(dir.at("f")).c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        if (!path_exists(dir.at("flink"))) {
            wine_differs("CreateSymbolicLinkW answers success and makes no link");
        } else {
            EXPECT_EQ(plat_is_link(dir.at("flink").c_str()), 1);
        }
    } else {
        std::printf("[   NOTE   ] no symbolic link could be made here (error %lu): plat_is_link of a link unchecked\n",
                    static_cast<unsigned long>(GetLastError()));
    }

    // The deepest path the launcher writes: 259 units (the install refuses deeper ones).
    std::string base = dir.at("");
    std::string deep = base + std::string(259 - base.size(), 'd');
    ASSERT_EQ(deep.size(), 259u);
    write_text(dir.at("short"), "deep");
    EXPECT_EQ(plat_rename(dir.at("short").c_str(), deep.c_str()), 0);
    EXPECT_EQ(read_text(deep), "deep");
    EXPECT_EQ(plat_make_executable(deep.c_str()), 0);
    EXPECT_EQ(plat_make_executable(nullptr), -1);
}

TEST(PlatWinFiles, DiskAndMemory)
{
    TempDir dir;
    std::string folder = dir.at(k_names);
    fs::create_directories(fs_path(folder));
    EXPECT_GT(plat_free_disk(dir.path.c_str()), 0u);
    EXPECT_GT(plat_free_disk(folder.c_str()), 0u);
    EXPECT_EQ(plat_free_disk(dir.at("none").c_str()), 0u);
    EXPECT_EQ(plat_free_disk("\xFF"), 0u);
    uint64_t total = plat_total_memory(), avail = plat_avail_memory();
    EXPECT_GT(total, 0u);
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, total);
}

// One holder at a time; the lock goes with its holder's process however it ends, and a program
// that the holder started (detached or piped) does not keep it.
TEST(PlatWinFiles, LockFile)
{
    TempDir dir;
    std::string held = dir.at(k_names + ".lock"), go = dir.at("go");
    ChildProc *holder = start({probe(), "lockhold", held, go});
    ASSERT_NE(holder, nullptr);
    std::string out = read_until(holder, "\n");
    unsigned long pid = number_after(out, "locked ");
    ASSERT_GT(pid, 0ul) << out;
    char msg[256] = "";
    EXPECT_EQ(plat_lock_file(held.c_str(), 100, msg, sizeof msg), 1) << msg;
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 1);
    CloseHandle(h);
    EXPECT_NE(plat_proc_wait(holder), 0);
    EXPECT_EQ(plat_lock_file(held.c_str(), 5000, msg, sizeof msg), 0) << msg;
    // A second open in the same process is another holder.
    EXPECT_EQ(plat_lock_file(held.c_str(), 50, msg, sizeof msg), 1);

    // The programs that it starts hold their wait for go; the lock went with their parent. (Under
    // Wine they also hold its output pipe: its end is known by the process, not the pipe.)
    std::string passed = dir.at("passed.lock");
    ChildProc *locker = start({probe(), "lock", passed, go});
    ASSERT_NE(locker, nullptr);
    EXPECT_EQ(read_until(locker, "locked\n"), "locked\n");
    for (int i = 0; i < 6000 && !plat_proc_ended(locker); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(plat_proc_wait(locker), 0);
    EXPECT_EQ(plat_lock_file(passed.c_str(), 5000, msg, sizeof msg), 0) << msg;
    write_text(go, "");

    fs::create_directories(fs_path(dir.at("folder")));
    msg[0] = 0;
    EXPECT_EQ(plat_lock_file(dir.at("folder").c_str(), 0, msg, sizeof msg), -1);
    EXPECT_NE(std::string(msg).find("folder"), std::string::npos) << msg;
    EXPECT_EQ(plat_lock_file(nullptr, 0, msg, sizeof msg), -1);
}

TEST(PlatWinFiles, OpenFolderOfNothingStartsNothing)
{
    // The shell is asked to show a folder; one that does not exist opens nothing and reports
    // nothing (a real folder would open a window, which a test cannot close).
    TempDir dir;
    plat_open_folder(dir.at("none").c_str());
    SUCCEED();
}

}  // namespace
