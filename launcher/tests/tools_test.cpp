/*
 * Runs small Python scripts through run_py in a scratch launcher folder and checks how their
 * output becomes kept lines, log lines, progress and error text. ToolFixture builds the folder and
 * a toolchain, and its run method writes the script and makes the call. Results come back by two
 * ways: the return value and ToolLines belong to the call, while the error, log and progress are
 * read from the launcher's shared status. That status and the environment belong to the whole
 * process, so a step or a starting progress has to be set before the run, and variables are unset
 * afterwards.
 */
#include "tasks/tools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "launcher_kit.h"
#include "tasks/task.h"

namespace {

// A launcher folder with a toolchain and a work/src for one tool script.
struct ToolFixture {
    // Must stay the first member: toolchain's initializer calls dir.at, and members are built in
    // the order they are declared.
    TempDir dir;
    std::string toolchain = dir.at("toolchain/tc");
    ToolLines lines = {};

    ToolFixture()
    {
        // Pins the free memory and disk figures, so that the out-of-memory and out-of-disk
        // messages can be compared word for word: 3221225472 / 1073741824 = 3.0 and 1610612736 /
        // 1073741824 = 1.5.
        use_folder(dir.path);
        write_toolchain(toolchain, "tc");
        setenv("QUILLFEN_TEST_AVAIL_MEMORY", "3221225472", 1);  // 3.0 GB
        setenv("QUILLFEN_TEST_FREE_DISK", "1610612736", 1);     // 1.5 GB
    }
    ~ToolFixture()
    {
        unsetenv("QUILLFEN_TEST_AVAIL_MEMORY");
        unsetenv("QUILLFEN_TEST_FREE_DISK");
    }

    // Returns what run_py returns: 0 when the tool succeeds, -1 when it fails. The script needs no
    // imports of its own for os, subprocess and sys, because that line is put before it.
    int run(const std::string &script, int rule = RULE_NONE, double romfs_bytes = 1, const char *measure = nullptr,
            std::vector<const char *> args = {})
    {
        write_text(dir.at("work/src/tools/t.py"), "import os, subprocess, sys\n" + script);
        // An empty string ends the argument list and is not passed to the tool, so an empty
        // argument cannot be tested this way. The vector is taken by value, so the caller's list
        // stays as it was.
        args.push_back("");
        lines.count = 0;
        return run_py(toolchain.c_str(), "The compile", "tools/t.py", args.data(), rule, romfs_bytes, &lines, measure);
    }

    // Copies only the first count entries; what lies behind them is not part of this run.
    std::vector<std::string> kept() const
    {
        return std::vector<std::string>(lines.lines, lines.lines + lines.count);
    }
};

TEST(ToolRunner, FailuresAreWordedFromTheLastLines)
{
    struct Case {
        const char *name;
        std::string script;
        std::string error;  // empty: the tool succeeds
    };
    const std::string many_lines = "print('MemoryError')\nfor i in range(40): print('line %d' % i)\nsys.exit(1)\n";
    // Several rows fix which line wins when more than one could. Memory beats a keys line printed
    // earlier, a "keys file" line beats a newer "not hex" line, and the newest "error:" line beats
    // a plain line printed after it. Only without any of these is the newest line quoted.
    const Case cases[] = {
        {"success whatever it printed", "print('MemoryError: not really')\n", ""},
        {"memory", "print('Traceback (most recent call last):')\nprint('MemoryError')\nsys.exit(1)\n",
         "The compile: out of memory. The compile needs about 1.5 GB per worker and 3.0 GB are free now; close other "
         "programs and try again (log: logs/task.log)"},
        {"memory before keys", "print('keys file is not usable')\nprint('std::bad_alloc')\nsys.exit(3)\n",
         "The compile: out of memory. The compile needs about 1.5 GB per worker and 3.0 GB are free now; close other "
         "programs and try again (log: logs/task.log)"},
        {"disk", "print('OSError: [Errno 28] No space left on device')\nsys.exit(1)\n",
         "The compile: out of disk space on the launcher's drive: 1.5 GB free. Free some space and try again"},
        {"keys not usable", "print('error: The keys file is not usable: header_key is missing')\nsys.exit(1)\n",
         "The compile: The keys file is not usable: header_key is missing"},
        {"keys syntax", "print(\"prod.keys line 3: expected 'name = hex'\")\nsys.exit(1)\n",
         "The compile: the keys file is not usable: prod.keys line 3: expected 'name = hex'"},
        {"keys hex", "print('line 3: the value is not hex')\nsys.exit(1)\n",
         "The compile: the keys file is not usable: line 3: the value is not hex"},
        {"keys file first among the patterns",
         "print('a keys file line')\nprint('the value is not hex')\nsys.exit(1)\n",
         "The compile: the keys file is not usable: a keys file line"},
        {"title key", "print('error: no Title Key for this title')\nsys.exit(1)\n",
         "The compile: a title key is missing (keys file or ticket): error: no Title Key for this title"},
        {"rights id", "print('unknown rights id 0100')\nsys.exit(1)\n",
         "The compile: a title key is missing (keys file or ticket): unknown rights id 0100"},
        {"decompress", "print('error: cannot decompress section 2')\nsys.exit(1)\n",
         "The compile: error: cannot decompress section 2"},
        {"mismatch", "print('sha256 mismatch in romfs')\nsys.exit(1)\n",
         "The compile: the game files do not match the known-good dump of this version (sha256 mismatch in romfs). "
         "Dump them again"},
        {"newest error line", "print('error: first')\nprint('error: second')\nprint('after')\nsys.exit(4)\n",
         "The compile: The compile failed (exit code 4): error: second"},
        {"newest line", "print('one')\nprint('two')\nsys.exit(4)\n", "The compile: The compile failed (exit code 4): two"},
        {"no output", "sys.exit(1)\n", "The compile: The compile failed (exit code 1): no output"},
        {"final line without a line feed", "print('one')\nsys.stdout.write('last words')\nsys.exit(2)\n",
         "The compile: The compile failed (exit code 2): last words"},
        {"ended by a signal", "os.kill(os.getpid(), 9)\n",
         "The compile: The compile failed (exit code " + std::to_string(128 + SIGKILL) + "): no output"},
        {"only the last 40 lines count", many_lines, "The compile: The compile failed (exit code 1): line 39"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolFixture f;
        // The step's name is the text before the first colon in the expected errors; the tests
        // that set no step expect "Launcher:" there.
        step(6, 8, "The compile");
        int r = f.run(c.script);
        EXPECT_EQ(r, c.error.empty() ? 0 : -1);
        // Checked for successes too: a tool that prints "MemoryError" but exits with 0 must leave
        // the error empty.
        EXPECT_EQ(status_error(), c.error);
    }
}

TEST(ToolRunner, LinesAreKeptAndLogged)
{
    ToolFixture f;
    // A carriage return ends a line just as a line feed does, so "c\rd" gives two lines, and the
    // blank line between "b" and "c" is dropped. "last" has no line end and is still kept.
    ASSERT_EQ(f.run("sys.stdout.write('a\\r\\nb\\r\\n\\r\\nc\\rd\\n' + 'x' * 5000 + '\\nlast')\n"), 0);
    std::vector<std::string> kept = f.kept();
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept[0], "a");
    EXPECT_EQ(kept[1], "b");
    EXPECT_EQ(kept[2], "c");
    EXPECT_EQ(kept[3], "d");
    EXPECT_EQ(kept[4], std::string(399, 'x'));  // an over-long line is cut
    EXPECT_EQ(kept[5], "last");
    std::vector<std::string> log = status_lines();
    // The command line comes first, then the six kept lines, hence at least seven.
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[0].rfind("$ " + f.toolchain + "/bin/python.exe -E -s -u -X utf8 tools/t.py", 0), 0u) << log[0];
    EXPECT_EQ(log[1], "a");
    EXPECT_EQ(log.back(), "last");
}

TEST(ToolRunner, ProgressRules)
{
    struct Case {
        const char *name;
        int rule;
        std::string lines;
        double romfs_bytes;
        float progress;
    };
    const double GiB = 1073741824.0;
    // Progress is the part done over the whole, held at 1: 3.5 GiB of 7 GiB gives 0.5, and 9 of 7
    // gives 1. A line that does not fit the rule, or a whole of zero, leaves the -1 set before the
    // run.
    const Case cases[] = {
        {"extraction", RULE_EXTRACT, " 12 files, 3.5 GiB", 7 * GiB, 0.5f},
        {"extraction above the whole", RULE_EXTRACT, "9 files, 9.0 GiB", 7 * GiB, 1.0f},
        {"extraction needs both fields", RULE_EXTRACT, " 12 files", 7 * GiB, -1.0f},
        {"chunks emitted", RULE_CHUNKS, "emitted 1/4 chunks", 1, 0.25f},
        {"chunks reused", RULE_CHUNKS, "reusing 3 of 4 chunks", 1, 0.75f},
        {"chunks of none", RULE_CHUNKS, "emitted 1/0 chunks", 1, -1.0f},
        {"counts", RULE_COUNTS, "[3/4] cc game.c", 1, 0.75f},
        {"counts above the whole", RULE_COUNTS, "[7/5] link", 1, 1.0f},
        {"counts of none", RULE_COUNTS, "[3/0] link", 1, -1.0f},
        {"counts not at the start", RULE_COUNTS, "step [3/4]", 1, -1.0f},
        {"no rule", RULE_NONE, "[3/4] emitted 1/4 chunks", 1, -1.0f},
        {"the newest line counts", RULE_COUNTS, "[1/4]\\n[2/4]", 1, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolFixture f;
        // Progress outlives a fixture, so without this reset a row that expects -1 would see the
        // previous row's value.
        set_progress(-1);
        // The text goes between single quotes in the script, so a row must not hold one; "\\n"
        // reaches Python as an escape and prints two lines.
        ASSERT_EQ(f.run("print('" + c.lines + "')\n", c.rule, c.romfs_bytes), 0);
        EXPECT_FLOAT_EQ(g_status.progress, c.progress);
    }
}

TEST(ToolRunner, ExtractionProgressFromThePartialFolder)
{
    ToolFixture f;
    write_text(f.dir.at("work/extract/partial/romfs/a.bin"), std::string(1000, 'a'));
    write_text(f.dir.at("work/extract/partial/romfs/sub/b.bin"), std::string(500, 'b'));
    set_progress(-1);
    std::string measure = f.dir.at("work/extract/partial/romfs");
    // The script prints nothing, so the progress can come only from the measured folder: 1000 +
    // 500 bytes, subfolder included, of 3000 is 0.5.
    ASSERT_EQ(f.run("pass\n", RULE_EXTRACT, 3000, measure.c_str()), 0);
    EXPECT_FLOAT_EQ(g_status.progress, 0.5f);
}

TEST(ToolRunner, EnvironmentFolderAndArguments)
{
    ToolFixture f;
    // Differs from the variable that run_py sets only in case; the tool must see the launcher's
    // value and not this inherited one, while an unrelated variable passes through.
    setenv("quillfen_toolchain", "inherited", 1);
    setenv("QF_KEPT", "kept", 1);
    int r = f.run("print('cwd=' + os.getcwd())\n"
                  "print('tc=' + os.environ.get('QUILLFEN_TOOLCHAIN', '-'))\n"
                  "print('lower=' + os.environ.get('quillfen_toolchain', '-'))\n"
                  "print('path=' + os.environ.get('PATH', '-'))\n"
                  "print('kept=' + os.environ.get('QF_KEPT', '-'))\n"
                  "print('flags=%d%d%d' % (sys.flags.ignore_environment, sys.flags.no_user_site, sys.flags.utf8_mode))\n"
                  "print('args=' + '|'.join(sys.argv[1:]))\n",
                  RULE_NONE, 1, nullptr, {"--out", "a b", "C:\\dir\\"});
    // Unset before the first ASSERT, which would leave the test on failure and let the variables
    // reach later tests.
    unsetenv("quillfen_toolchain");
    unsetenv("QF_KEPT");
    ASSERT_EQ(r, 0) << status_error();
    std::vector<std::string> kept = f.kept();
    ASSERT_EQ(kept.size(), 7u);
    EXPECT_EQ(kept[0], "cwd=" + f.dir.at("work/src"));
    EXPECT_EQ(kept[1], "tc=" + f.toolchain);
    EXPECT_EQ(kept[2], "lower=-");
    EXPECT_EQ(kept[3], "path=" + f.toolchain + "/bin:/usr/bin:/bin");
    // One digit each for -E, -s and -X utf8 on the interpreter's command line.
    EXPECT_EQ(kept[4], "kept=kept");
    EXPECT_EQ(kept[5], "flags=111");
    // The space and the trailing backslash arrive unchanged.
    EXPECT_EQ(kept[6], "args=--out|a b|C:\\dir\\");
}

TEST(ToolRunner, AnInterpreterThatCannotStart)
{
    ToolFixture f;
    std::string missing = f.dir.at("toolchain/none");
    const char *args[] = {""};
    ToolLines lines = {};
    // Called directly because the fixture's run always passes its own toolchain, which does exist.
    EXPECT_EQ(run_py(missing.c_str(), "Extracting", "tools/t.py", args, RULE_NONE, 1, &lines, nullptr), -1);
    EXPECT_EQ(status_error(), "Launcher: cannot start " + missing + "/bin/python.exe: posix_spawn failed (2: No such file or directory)");
}

// A tool that leaves a process behind which still holds its output: the run ends with the tool.
TEST(ToolRunner, EndsWithTheToolThoughItsOutputStaysOpen)
{
    ToolFixture f;
    // The sleeping child inherits both output streams and keeps them open for ten minutes, so a
    // run that waited for the end of the output would hang here. Its id is printed so that the
    // test can end it.
    int r = f.run("p = subprocess.Popen(['sleep', '600'], stdout=sys.stdout, stderr=sys.stderr)\n"
                  "print('left %d' % p.pid)\n"
                  "sys.exit(5)\n");
    EXPECT_EQ(r, -1);
    std::vector<std::string> kept = f.kept();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].rfind("left ", 0), 0u);
    // Skips the five characters of "left " to get the process id; the prefix was asserted above,
    // so the number starts there.
    kill(std::stoi(kept[0].substr(5)), SIGKILL);
    EXPECT_EQ(status_error(), "Launcher: The compile failed (exit code 5): " + kept[0]);
}

}  // namespace
