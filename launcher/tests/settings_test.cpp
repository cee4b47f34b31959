/*
 * Checks how the launcher's settings are written and read back, what its logs and the window's
 * line ring hold, and how long path results stay valid. Most tests put a file in a temporary
 * folder, run the launcher's own functions on it and compare the exact text that comes out. Code
 * that logs goes through run_launcher, which points g_dir at that folder for one simulated run.
 * Such a run may be a separate process, so its results come back as files, which the test reads
 * after the run has ended.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <sstream>
#include <string>

#include "core/state.h"
#include "test_util.h"

namespace {

// The launcher log opens once per process and run: each "run" of the launcher is a child process.
// Windows has no fork: there a run ends by closing the log and clearing what the run left in
// the status record, as a new process would start.
#ifdef _WIN32
void run_launcher(const std::string &dir, const std::function<void()> &body)
{
    // The body runs in the test's own process here, so the global folder must be put back for the
    // tests that follow.
    char saved[sizeof g_dir];
    str_copy(saved, sizeof saved, g_dir);
    str_copy(g_dir, sizeof g_dir, dir.c_str());
    body();
    launcher_log_close();
    // The mutex pointer is carried across the clearing, which would otherwise lose it.
    SDL_Mutex *m = g_status.mutex;
    memset(&g_status, 0, sizeof g_status);
    g_status.mutex = m;
    str_copy(g_dir, sizeof g_dir, saved);
}
#else
// What the body changes in g_dir, g_status or captured variables ends with the child, so nothing
// has to be restored. A failed expectation inside the body would not reach the parent either, so
// bodies write their results to files. An ASSERT here leaves only this function, and the calling
// test goes on.
void run_launcher(const std::string &dir, const std::function<void()> &body)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        str_copy(g_dir, sizeof g_dir, dir.c_str());
        body();
        // _exit skips the exit handlers and stream buffers copied from the test runner, which
        // belong to the parent.
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A child that crashed or left with another code fails the test, so a run that broke off is
    // not taken for a finished one.
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}
#endif

LauncherSettings load(const std::string &path)
{
    LauncherSettings s;
    memset(&s, 0x55, sizeof s);  // nothing of an earlier record may survive a load
    settings_load(&s, path.c_str());
    return s;
}

TEST(Settings, SavesTheExactTextAndReadsItBack)
{
    TempDir dir;
    std::string path = dir.at("launcher.toml");
    // The file does not exist yet, so this load shows the defaults: the standard addresses, no
    // updates and no base game.
    LauncherSettings s = load(path);
    EXPECT_STREQ(s.api, DEFAULT_API);
    EXPECT_STREQ(s.repo, DEFAULT_REPO);
    EXPECT_EQ(s.update_count, 0);
    EXPECT_STREQ(s.base, "");

    str_copy(s.base, sizeof s.base, "C:\\Games\\Tarvel 4\\base.nsp");
    // An apostrophe cannot stand inside a single-quoted TOML string, so this value is expected in
    // double quotes with its backslash doubled. The other paths keep single quotes, where a
    // backslash stands for itself.
    str_copy(s.updates[0], sizeof s.updates[0], "D:\\it's here.nsp");
    str_copy(s.updates[1], sizeof s.updates[1], "/home/me/u2.nsp");
    s.update_count = 2;
    str_copy(s.keys, sizeof s.keys, "C:\\keys\\prod.keys");
    ASSERT_EQ(settings_save(&s, path.c_str()), 0);
    EXPECT_EQ(read_text(path),
              "# Quillfen launcher settings, written by the launcher.\n"
              "# Paths to your own files. The launcher passes the keys file's path to the tools and never\n"
              "# copies, prints or uploads what is in it.\n"
              "\n"
              "[game]\n"
              "# Base game (NSP or XCI)\n"
              "base = 'C:\\Games\\Tarvel 4\\base.nsp'\n"
              "# Update files (NSP)\n"
              "updates = [\"D:\\\\it's here.nsp\", '/home/me/u2.nsp']\n"
              "# Keys dumped from your own console\n"
              "keys = 'C:\\keys\\prod.keys'\n"
              "\n"
              "[update]\n"
              "# Where updates come from: the GitHub API and the repository whose releases are used.\n"
              "api = '" DEFAULT_API "'\n"
              "repo = '" DEFAULT_REPO "'\n");
    LauncherSettings back = load(path);
    // Compares the whole records byte by byte, so what lies after the end of each string and in
    // the unused update slots must agree too, not only the visible text.
    EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);
}

TEST(Settings, AwkwardValuesRoundTripAndCannotAddKeys)
{
    // value is what goes into the settings field, and written is the exact literal expected in the
    // file, quotes included.
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "'plain'"},
        {"C:\\dir\\", "'C:\\dir\\'"},
        {"it's", "\"it's\""},
        {"say \"hi\" it's", "\"say \\\"hi\\\" it's\""},
        {"line\nfeed", "\"line\\nfeed\""},
        {"cr\rtab\tbell\x07", "\"cr\\rtab\\tbell\\u0007\""},
        {"x\n[update]\napi = 'http://evil'", "\"x\\n[update]\\napi = 'http://evil'\""},
        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
    };
    TempDir dir;
    std::string path = dir.at("launcher.toml");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The literal is checked on its own first, so a wrong quote shows up here and not only as
        // a failed round trip.
        ByteBuf b = {};
        put_str(&b, c.value.c_str());
        EXPECT_EQ(std::string(b.data, b.len), c.written);
        buf_free(&b);

        // Nothing has the name "none" in the folder, so each case starts from the defaults and not
        // from the case before.
        LauncherSettings s = load(dir.at("none"));
        str_copy(s.keys, sizeof s.keys, c.value.c_str());
        str_copy(s.base, sizeof s.base, c.value.c_str());
        ASSERT_EQ(settings_save(&s, path.c_str()), 0);
        LauncherSettings back = load(path);
        EXPECT_EQ(std::string(back.keys), c.value);
        EXPECT_EQ(std::string(back.base), c.value);
        // One value contains a line feed, a section header and an api line. Written raw, it would
        // be read back as a setting of its own; the default api shows that it stayed inside its
        // string.
        EXPECT_STREQ(back.api, DEFAULT_API);
    }
}

TEST(Settings, ReadsHandEditedFiles)
{
    // The fields after text are what the load must give. A setting that is missing, or whose line
    // is skipped, is expected at its default: empty for base and keys, the standard values for api
    // and repo.
    struct Case {
        const char *what;
        std::string text;
        std::string base, keys, api, repo;
        std::vector<std::string> updates;
    };
    const std::string d_api = DEFAULT_API, d_repo = DEFAULT_REPO;
    // An empty update takes no slot, ten updates keep the first eight, and an unclosed list keeps
    // the entries completed before the fault. The NUL case passes its length of 55, because a
    // string built from the bare literal would end at the NUL.
    const Case cases[] = {
        {"two updates", "[game]\nupdates = ['a.nsp', \"b.nsp\"]\n", "", "", d_api, d_repo, {"a.nsp", "b.nsp"}},
        {"empty first update", "[game]\nupdates = ['', 'b.nsp']\n", "", "", d_api, d_repo, {"b.nsp"}},
        {"second updates line adds", "[game]\nupdates = ['a']\nupdates = ['b']\n", "", "", d_api, d_repo, {"a", "b"}},
        {"ten updates", "[game]\nupdates = ['1','2','3','4','5','6','7','8','9','10']\n", "", "", d_api, d_repo,
         {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"unclosed update", "[game]\nupdates = ['a', 'b\n", "", "", d_api, d_repo, {"a"}},
        {"CR LF", "[game]\r\nbase = 'x.nsp'\r\nkeys = \"k\"\r\n\r\n[update]\r\nrepo = 'me/it'\r\n", "x.nsp", "k", d_api,
         "me/it", {}},
        {"empty api and repo keep defaults", "[update]\napi = ''\nrepo = \"\"\n", "", "", d_api, d_repo, {}},
        {"empty keys clears", "[game]\nkeys = 'k'\nkeys = ''\n", "", "", d_api, d_repo, {}},
        {"key outside a section", "base = 'x'\n[game]\n", "", "", d_api, d_repo, {}},
        {"comments, indents, spaces", "  # c\n\t[game]  \n  base   =   'b' # tail\nkeys='k'\n", "b", "k", d_api, d_repo,
         {}},
        {"malformed lines skipped",
         "[game]\n[broken\nbase 'x'\nbase = x\nbase = 'unclosed\nkeys = 'k'\n[other]\nbase = 'no'\n", "", "k", d_api, d_repo,
         {}},
        {"escapes", "[game]\nbase = \"a\\tb\\nc\\\\d\\qe\\\"f\"\nkeys = 'no\\tescape'\n", "a\tb\nc\\dqe\"f",
         "no\\tescape", d_api, d_repo, {}},
        {"backslash at the very end", "[game]\nbase = \"x\\", "", "", d_api, d_repo, {}},
        {"byte-order mark", "\xEF\xBB\xBF[game]\nbase = 'b'\n", "b", "", d_api, d_repo, {}},
        {"NUL spoils only its line", std::string("[game]\nbase = 'a\0b'\nkeys = 'k'\n[update]\nrepo = 'me/it'\n", 55),
         "", "k", d_api, "me/it", {}},
    };
    TempDir dir;
    std::string path = dir.at("launcher.toml");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(path, c.text);
        LauncherSettings s = load(path);
        EXPECT_EQ(s.base, c.base);
        EXPECT_EQ(s.keys, c.keys);
        EXPECT_EQ(s.api, c.api);
        EXPECT_EQ(s.repo, c.repo);
        // Only the first update_count slots are compared; what the others hold does not matter.
        std::vector<std::string> updates(s.updates, s.updates + s.update_count);
        EXPECT_EQ(updates, c.updates);
    }
    // A value longer than a path field is cut, not spilled.
    write_text(path, "[game]\nbase = '" + std::string(3000, 'p') + "'\n[update]\napi = '" + std::string(500, 'a') + "'\n");
    // Of 3000 characters 1023 are kept and of 500 there remain 255: the fields hold 1024 and 256
    // bytes, the last one for the terminator.
    LauncherSettings s = load(path);
    EXPECT_EQ(std::string(s.base), std::string(1023, 'p'));
    EXPECT_EQ(std::string(s.api), std::string(255, 'a'));
}

TEST(Settings, ADamagedFileIsNamedInTheLog)
{
    // A damaged launcher.toml is read as far as it can be, as before, and one line of the log
    // says which file and what is wrong with it: else a check fails later on the default API
    // with nothing that points here. The damaged lines themselves are not quoted.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x04\0", 20);
    // line is compared with the full text that follows the path in the log, so a second message or
    // a quoted piece of the file would fail the case.
    struct Case {
        const char *what;
        std::string text;  // none: launcher.toml is a folder
        std::string line;  // after the path; empty: no line
        std::string keys;
    };
    const Case cases[] = {
        {"whole", "[game]\nkeys = 'k'\n", "", "k"},
        {"binary", png, " is damaged: line 1 is neither a setting, a section nor a comment; it and 2 more damaged lines "
                        "are skipped", ""},
        {"unterminated string", "[game]\nbase = 'C:\\x.nsp\nkeys = 'k'\n",
         " is damaged: line 2 has a string without its closing quote; that line is skipped", "k"},
        {"NUL", std::string("[game]\nkeys = 'k'\nbase = 'a\0b'\n", 31),
         " is damaged: line 3 holds a NUL byte; that line is skipped", "k"},
        {"10 MiB of zero bytes after the settings", "[game]\nkeys = 'k'\n" + std::string(10 << 20, '\0'),
         " is damaged: line 3 holds a NUL byte; that line is skipped", "k"},
        {"several faults", "[game\n[game]\nbase 'x'\nbase = x\nupdates = ['a', b]\nupdates = ['c'\nkeys = 'k'\n",
         " is damaged: line 1 opens a section without closing it; it and 4 more damaged lines are skipped", "k"},
        {"a folder", "", " is a folder, not a settings file: the defaults are used", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so the log holds only what this case wrote.
        TempDir dir;
        std::string path = dir.at("launcher.toml");
        if (c.text.empty())
            write_text(path + "/inside", "x");
        else
            write_text(path, c.text);
        run_launcher(dir.path, [&] {
            LauncherSettings s = load(path);
            // The loaded record may live in a child process, so the value needed for the check is
            // passed back in a file.
            write_text(dir.at("keys"), s.keys);
        });
        EXPECT_EQ(read_text(dir.at("keys")), c.keys);
        std::string log = read_log(dir.at("logs/launcher.log"));
        // A file without faults writes no log line, and then the log file itself is not created.
        if (c.line.empty())
            EXPECT_EQ(log, "<missing>");
        else
            EXPECT_EQ(log, path + c.line + "\n");
    }
}

TEST(Settings, AProblemIsNamedOnceWhileItLasts)
{
    // The start-up and the task that follows each load the file in one run, and the window loads
    // it again for every task: a problem is one line until the file changes.
    TempDir dir;
    std::string path = dir.at("launcher.toml");
    const std::string damaged = "[game]\nbase 'x'\n", otherwise = "[game]\nkeys = 'k\n", whole = "[game]\nkeys = 'k'\n";
    const std::string folder = "";  // launcher.toml is a folder
    // Eight loads give four lines. The first damaged load is named and its repeat is silent, and
    // the same goes for the other fault. The whole file logs nothing but ends the problem, so the
    // same damage is named again after it. The folder is named once for its two loads.
    const std::string steps[] = {damaged, damaged, otherwise, otherwise, whole, damaged, folder, folder};
    run_launcher(dir.path, [&] {
        for (const std::string &text : steps) {
            // The path may be a file in one step and a folder in the next, so whatever is there is
            // removed before the new content is written.
            std::filesystem::remove_all(path);
            if (text.empty())
                write_text(path + "/inside", "x");
            else
                write_text(path, text);
            load(path);
        }
    });
    EXPECT_EQ(read_log(dir.at("logs/launcher.log")),
              path + " is damaged: line 2 is neither a setting, a section nor a comment; that line is skipped\n" + path +
                  " is damaged: line 2 has a string without its closing quote; that line is skipped\n" + path +
                  " is damaged: line 2 is neither a setting, a section nor a comment; that line is skipped\n" + path +
                  " is a folder, not a settings file: the defaults are used\n");
}

TEST(Settings, AFileThatCannotBeReadIsNamedWithTheReason)
{
    // The reason alone: the line names the file already.
    TempDir dir;
    std::string path = dir.at("launcher.toml");
    write_text(path, "[game]\nkeys = 'k'\n");
#ifndef _WIN32
    // Root reads any file: as root the load runs as the user nobody, who may reach the file and
    // write the log but not read the file.
    bool as_nobody = geteuid() == 0;
    // The folder must be open to the user nobody, or the load would fail on the way to the file
    // and not on the file itself.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    // As root, 0600 shuts out nobody while root keeps access. As an ordinary user, 0 takes the
    // right to read from the owner, who is the one running the test.
    ASSERT_EQ(chmod(path.c_str(), as_nobody ? 0600 : 0), 0);
    // The log folder is made beforehand and opened to everyone, because nobody could not create it
    // inside a folder owned by root.
    std::filesystem::create_directories(dir.at("logs"));
    ASSERT_EQ(chmod(dir.at("logs").c_str(), 0777), 0);
#endif
    run_launcher(dir.path, [&] {
#ifdef _WIN32
        // Stays in scope until the body ends, so the file is still held while settings_load tries
        // to read it.
        HeldOpen held(path);
#else
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. If a step fails, exit code 3 makes run_launcher report it, where going on as
        // root would read the file after all.
        if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
#endif
        LauncherSettings s = load(path);
        write_text(dir.at("logs/keys"), s.keys);
    });
    // The file does contain a key path, so an empty value shows that the defaults were used. The
    // result is written to logs because that is where the changed user may write.
    EXPECT_EQ(read_text(dir.at("logs/keys")), "");
    EXPECT_EQ(read_log(dir.at("logs/launcher.log")), path + " cannot be read (Permission denied): the defaults are used\n");
}

TEST(Logs, RotateOncePerRun)
{
    TempDir dir;
    run_launcher(dir.path, [] { launcher_log("first run %d", 1); });
    // The first line of a new run moves the old log aside. The second call must not do so again,
    // so both lines are expected together in launcher.log.
    run_launcher(dir.path, [] {
        launcher_log("second run");
        launcher_log("%s", "more");
    });
    EXPECT_EQ(read_log(dir.at("logs/launcher.1.log")), "first run 1\n");
    EXPECT_EQ(read_log(dir.at("logs/launcher.log")), "second run\nmore\n");

    // When the old log cannot be moved aside, the new run appends after a notice.
    remove_tree(dir.at("logs/launcher.1.log").c_str());
    // A folder with something in it now has the name of the old log, and a rename cannot replace
    // that.
    write_text(dir.at("logs/launcher.1.log/blocker"), "x");
    run_launcher(dir.path, [] { launcher_log("third run"); });
    EXPECT_EQ(read_log(dir.at("logs/launcher.log")),
              "second run\nmore\n---- launcher.log could not be moved to launcher.1.log: appending\nthird run\n");
}

TEST(Logs, WindowRingAndTaskLog)
{
    TempDir dir;
    run_launcher(dir.path, [&] {
        g_status.mutex = SDL_CreateMutex();
        g_task_log = fopen((dir.path + "/task.log").c_str(), "w");
        for (int i = 0; i < 205; i++)
            ui_log("line %d", i);
        // Longer than a slot of the ring but not too long for the files, so the ring and the task
        // log are expected to differ for this line.
        ui_log("%s", std::string(300, 'w').c_str());
        fclose(g_task_log);
        // Cleared right after the close, so that the next ui_log call does not write to a closed
        // stream.
        g_task_log = nullptr;
        ui_log("not in the task log");
        // Report the ring through a file for the parent to check.
        std::ostringstream ring;
        ring << g_status.line_start << " " << g_status.line_count << "\n";
        // Going from line_start and wrapping at STATUS_LINES reads the ring from the oldest line
        // to the newest.
        for (int i = 0; i < g_status.line_count; i++)
            ring << g_status.lines[(g_status.line_start + i) % STATUS_LINES] << "\n";
        write_text(dir.path + "/ring", ring.str());
    });
    std::string ring = read_text(dir.at("ring"));
    std::istringstream in(ring);
    int start = 0, count = 0;
    in >> start >> count;
    EXPECT_EQ(count, 200);
    EXPECT_EQ(start, 7);
    std::vector<std::string> lines;
    std::string line;
    // The stream still stands before the line feed that follows the two numbers. Without this
    // read, an empty line would come first in the list and shift the entries.
    std::getline(in, line);
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "line 7");
    EXPECT_EQ(lines[197], "line 204");
    // A ring line keeps 199 of the 300 characters, while the task log below must have all 300.
    EXPECT_EQ(lines[198], std::string(199, 'w'));
    EXPECT_EQ(lines[199], "not in the task log");

    std::string task = read_log(dir.at("task.log"));
    // Searching backwards from position 0 can only match at the start, so this tests that the log
    // begins with these lines.
    EXPECT_EQ(task.rfind("line 0\nline 1\n", 0), 0u);
    EXPECT_NE(task.find(std::string(300, 'w') + "\n"), std::string::npos);
    EXPECT_EQ(task.find("not in the task log"), std::string::npos);
    std::string log = read_log(dir.at("logs/launcher.log"));
    EXPECT_NE(log.find("line 0\n"), std::string::npos);
    // ui_log also writes to the launcher log, and goes on doing so when no task log is open.
    EXPECT_NE(log.find("not in the task log\n"), std::string::npos);
}

TEST(Logs, EveryCallIsOneLine)
{
    // A tag, a URL or a file name from a server or an archive, with a line feed, a carriage return
    // and a terminal's escape in it: each stays on its own line, its control characters escaped,
    // in the window's ring, in task.log and in launcher.log.
    TempDir dir;
    // The bytes C2 85 are the UTF-8 form of a control character that some terminals take as a new
    // line. The shown text expects both bytes escaped, as \xc2\x85.
    const char *hostile = "v1\nerror: forged\rgone\x1b[2K\xC2\x85 end";
    run_launcher(dir.path, [&] {
        g_status.mutex = SDL_CreateMutex();
        g_task_log = fopen((dir.path + "/task.log").c_str(), "w");
        ui_log("latest release %s", hostile);
        fclose(g_task_log);
        g_task_log = nullptr;
        launcher_log("downloading %s", hostile);
        // Written after both calls, so the count of 1 shows two things: the line feed did not
        // split the message over two slots, and launcher_log adds nothing to the ring.
        write_text(dir.path + "/ring", std::string(g_status.lines[0]) + "|" + std::to_string(g_status.line_count));
    });
    const std::string shown = "v1\\nerror: forged\\rgone\\x1b[2K\\xc2\\x85 end";
    EXPECT_EQ(read_text(dir.at("ring")), "latest release " + shown + "|1");
    EXPECT_EQ(read_log(dir.at("task.log")), "latest release " + shown + "\n");
    EXPECT_EQ(read_log(dir.at("logs/launcher.log")), "latest release " + shown + "\ndownloading " + shown + "\n");
}

TEST(Paths, TwelveResultsStayValid)
{
    str_copy(g_dir, sizeof g_dir, "/base");
    const char *p[13];
    // Twelve results can be held at the same time. One call more goes round to the first buffer,
    // so p[0] then holds the text for 12.
    for (int i = 0; i < 13; i++)
        p[i] = P("versions/%d/game.json", i);
    // Starts at 1 because the text of call 0 has been overwritten by now.
    for (int i = 1; i < 12; i++)
        EXPECT_EQ(std::string(p[i]), "/base/versions/" + std::to_string(i) + "/game.json");
    // The thirteenth call reused the first buffer.
    EXPECT_EQ(p[12], p[0]);
    EXPECT_STREQ(p[0], "/base/versions/12/game.json");
    // A path that does not fit comes back empty, never cut into the name of another file.
    EXPECT_EQ(std::string(P("%s", std::string(1017, 'y').c_str())), "/base/" + std::string(1017, 'y'));
    // "/base/" is 6 characters, so 1017 more make 1023 and fill the 1024-byte buffer with its
    // terminator. One more does not fit, and the result is empty.
    EXPECT_STREQ(P("%s", std::string(1018, 'y').c_str()), "");
    EXPECT_STREQ(P("%s", std::string(1100, 'y').c_str()), "");
    // This test sets g_dir in the test process itself and not through run_launcher, so it clears
    // it for the tests that follow.
    g_dir[0] = 0;
}

TEST(Secrets, NoLineOfTheKeyFileReachesLogsOrSettings)
{
    TempDir dir;
    const std::string key_lines[] = {
        "header_key = 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
        "key_area_key_application_00 = 0123456789abcdef0123456789abcdef",
        "titlekek_00 = fedcba9876543210fedcba9876543210",
    };
    std::string keys_path = dir.at("my keys/prod.keys");
    // The line endings are mixed, LF and CR LF.
    write_text(keys_path, key_lines[0] + "\n" + key_lines[1] + "\r\n" + key_lines[2] + "\n");
    run_launcher(dir.path, [&] {
        LauncherSettings s = load(dir.path + "/none");
        str_copy(s.keys, sizeof s.keys, keys_path.c_str());
        // P builds the path below g_dir, which run_launcher has set to the temporary folder. The
        // test finds the file there afterwards.
        settings_save(&s, P("launcher.toml"));
        LauncherSettings back = load(P("launcher.toml"));
        ui_log("keys: %s", back.keys);
        launcher_log("settings: %s", P("launcher.toml"));
    });
    std::string toml = read_text(dir.at("launcher.toml"));
    std::string log = read_log(dir.at("logs/launcher.log"));
    // The path must appear in both files. This shows that they were really written, so that
    // finding no key text in them below means something.
    EXPECT_NE(toml.find(keys_path), std::string::npos);
    EXPECT_NE(log.find(keys_path), std::string::npos);
    for (const std::string &secret : key_lines) {
        EXPECT_EQ(toml.find(secret), std::string::npos);
        EXPECT_EQ(log.find(secret), std::string::npos);
        // The part after "= " is searched for on its own as well, since a value logged without its
        // name would escape the search for the whole line. In the last entry the equals sign is at
        // index 12, so the value starts at 14.
        EXPECT_EQ(log.find(secret.substr(secret.find('=') + 2)), std::string::npos);
    }
}

}  // namespace
