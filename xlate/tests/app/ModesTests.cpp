#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <streambuf>
#include <utility>

#include <sys/utsname.h>
#include <unistd.h>

#include "AppTestKit.h"
#include "Common/Failures.h"
#include "FileIo.h"
#include "common/Asm.h"

using namespace AppTest;
using namespace Xlate;
using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;

namespace {

struct Outcome {
    int code = 0;
    std::string out;
    std::string err;
};

Outcome RunMain(std::istream& in, const std::vector<std::string>& args,
                const Pipeline& pipeline = ProgramOf({1, 2, 3, 4})) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome run;
    run.code = Main(args, in, out, err, ServicesWith(pipeline, &err));
    run.out = out.str();
    run.err = err.str();
    return run;
}

Outcome RunMain(const std::vector<std::string>& args, const std::string& input = "",
                const Pipeline& pipeline = ProgramOf({1, 2, 3, 4})) {
    std::istringstream in(input);
    return RunMain(in, args, pipeline);
}

// Standard input made on the fly from runs of repeated text, so that a line of any length costs
// no memory of its own.
class GeneratedInput : public std::streambuf {
public:
    struct Run {
        std::string Text;
        std::size_t Times = 1;
    };
    explicit GeneratedInput(std::vector<Run> runs) : runs_(std::move(runs)) {}

protected:
    int_type underflow() override {
        chunk_.clear();
        while (chunk_.size() < 65536 && next_ < runs_.size()) {
            Run& run = runs_[next_];
            if (run.Times == 0) {
                next_++;
                continue;
            }
            std::size_t room = (65536 - chunk_.size()) / run.Text.size();
            std::size_t times = std::min(run.Times, std::max<std::size_t>(room, 1));
            if (run.Text.size() == 1) {
                chunk_.append(times, run.Text[0]);
            } else {
                for (std::size_t i = 0; i < times; i++) chunk_ += run.Text;
            }
            run.Times -= times;
        }
        if (chunk_.empty()) return traits_type::eof();
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    std::vector<Run> runs_;
    std::size_t next_ = 0;
    std::string chunk_;
};

std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + std::string(LineEnd);
    return text;
}

const std::string Usage = "usage: quillfen_xlate --serve | quillfen_xlate <jobs.json> <outdir>";

} // namespace

TEST(ModesTest, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {{}, {"--help"}, {"--SERVE"}, {"a", "b", "c"}, {"--serve", "a", "b"}};
    for (const auto& args : cases) {
        Outcome run = RunMain(args, "{}\n");
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, Lines({Usage}));
    }
}

TEST(ModesTest, ServeAnswersEveryNonEmptyLineWhateverItsLineEnd) {
    ScratchDir dir;
    std::string code = dir.Path("c.bin");
    WriteBytes(code, "12345678");
    Json job;
    job["code"] = code;
    Json keyed = job;
    keyed["key"] = "k";
    Json request;
    request["out"] = dir.Path("out/nested");
    request["job"] = keyed;
    std::string ok = request.dump();
    request["job"] = job;
    std::string keyless = request.dump();

    // LF, CR, CR LF, blank lines of each kind, and a last line without a line end.
    std::string input = "\n" + ok + "\r" + ok + "\r\n\r\n\n\r" + keyless + "\n" + ok;
    Outcome run = RunMain({"--serve"}, input);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, Lines({"ok k", "ok k", "ok ", "ok k"}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Files(dir.Path("out/nested")), (std::vector<std::string>{".res.json", ".spv", "k.res.json", "k.spv"}));

    EXPECT_EQ(RunMain({"--serve"}, "\n").out, "");
    EXPECT_EQ(RunMain({"--serve"}, "").out, "");
}

TEST(ModesTest, ServeFailuresAnswerWithTheKeyKnownSoFar) {
    ScratchDir dir;
    std::string out = dir.Path("o");
    struct Row {
        std::string line;
        std::string answerStart;
    };
    const Row rows[] = {
        {"{}", "fail ? KeyNotFoundException: "},
        {"not json", "fail ? JsonException: "},
        {"[1]", "fail ? InvalidOperationException: "},
        {R"({"job": 1, "out": "x"})", "fail ? InvalidOperationException: "},
        {R"({"job": null})", "fail ? InvalidOperationException: "},
        {R"({"job": {"key": 5}, "out": "x"})", "fail ? InvalidOperationException: "},
        {R"({"job": {"key": "a"}, "out": 7})", "fail ? InvalidOperationException: "},
        {R"({"job": {"key": "a"}})", "fail a KeyNotFoundException: The request has no \"out\"."},
        {R"({"job": {"key": "a"}, "out": null})", "fail a KeyNotFoundException: The request has no \"out\"."},
        {R"({"job": {"key": null}})", "fail  KeyNotFoundException: The request has no \"out\"."},
        {R"({"job": {"key": "a", "code": "missing"}, "out": ")" + out + R"("})", "fail a FileNotFoundException: "},
        {R"({"job": {"key": "a\nb", "code": "missing"}, "out": ")" + out + R"("})", "fail a?b ArgumentException: "},
        {R"({"job": {"key": "\u0000\t\r"}, "out": ")" + out + R"("})", "fail ??? ArgumentException: "},
        {R"({"job": {}, "out": "x"} // comment)", "fail ? JsonException: "},
        {R"({"job": {}, "out": "x",})", "fail ? JsonException: "},
        {std::string(65, '[') + std::string(65, ']'), "fail ? JsonException: "},
        // A NUL byte is a stray byte like any other, after a complete request or inside one.
        {std::string("{}\0 garbage", 11), "fail ? JsonException: parse error at line 1, column 3: "},
        {std::string(R"({"job": {"key": "a"}, "out": "x"})") + '\0', "fail ? JsonException: "},
        {std::string(R"({"job": {"key": "a"}, "out": "x"} )") + '\0' + "}", "fail ? JsonException: "},
        {std::string(R"({"job": {"key": "a)") + '\0' + R"("}, "out": "x"})", "fail ? JsonException: "},
        {std::string("[1,\0]", 5), "fail ? JsonException: parse error at line 1, column 4: "},
        {R"({"job": {"key": "a"}, "out": ")" + dir.Path("file") + R"(/sub"})", "fail a IOException: "},
    };
    WriteBytes(dir.Path("file"), "x");
    std::string input;
    for (const Row& row : rows) input += row.line + "\n";
    Outcome run = RunMain({"--serve"}, input);
    EXPECT_EQ(run.code, 0);
    std::istringstream answers(run.out);
    std::string answer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ASSERT_TRUE(std::getline(answers, answer));
        EXPECT_EQ(answer.substr(0, row.answerStart.size()), row.answerStart);
        EXPECT_TRUE(IsOneLineOfText(answer));
    }
    EXPECT_FALSE(std::getline(answers, answer));
    EXPECT_EQ(run.err, "");
}

// A client that never ends its line must not grow the server's memory without bound: a line past
// the cap is answered as a failure of its own and the server goes on with the next line.
TEST(ModesTest, ServeAnswersAnOverlongLineAndGoesOn) {
    using Run = GeneratedInput::Run;
    std::vector<Run> runs = {
        Run{"{}", 1}, Run{" ", MaxInputBytes - 1}, Run{"\r\n", 1}, // one byte over
        Run{"x", MaxInputBytes + 65536}, Run{"\n", 1},           // further over
        Run{"[]\n", 1},
    };
    GeneratedInput generated(std::move(runs));
    std::istream in(&generated);
    Outcome run = RunMain(in, {"--serve"});
    std::string tooLong = "fail ? IOException: The request line is longer than " + std::to_string(MaxInputBytes) +
                          " bytes.";
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, Lines({tooLong, tooLong,
                              "fail ? InvalidOperationException: The requested operation requires an element of "
                              "type 'Object', but the target element has type 'Array'."}));
}

TEST(ModesTest, ServeAnswerIsOneLineEvenForMultiLineMessages) {
    Pipeline failing = [](IGpuAccessor&, const Translation::TranslationOptions&) -> ShaderProgram {
        throw InvalidOperationException("one\rtwo\nthree");
    };
    ScratchDir dir;
    WriteBytes(dir.Path("c"), "");
    Json request;
    request["out"] = dir.Path();
    request["job"] = {{"key", "k"}, {"code", dir.Path("c")}};
    Outcome run = RunMain({"--serve"}, request.dump() + "\n", failing);
    EXPECT_EQ(run.out, Lines({"fail k InvalidOperationException: one"}));
}

// An answer or a failure line is one line of valid UTF-8 without control characters, whatever a
// key, a path or the JSON reader's excerpt of the input brings into it: a control (C0, DEL, C1)
// shows as '?', and so does each byte that is not part of well-formed UTF-8. Before, a key with
// U+0085 and the excerpt of a request or a jobs file with a stray byte were echoed raw, and a client
// that decodes strictly stopped at that line. Branch targets are hexadecimal like the addresses
// beside them (they were decimal: "Branch target 4112 of the BRA at 0x8").
TEST(ModesTest, FailureLinesAreOneLineOfValidUtf8) {
    ScratchDir dir;
    using Kestrov::Test::Asm;
    auto writeCode = [&](const std::string& name, const Asm& a) {
        std::vector<uint8_t> bytes = a.Bytes();
        WriteBytes(dir.Path(name), std::string(bytes.begin(), bytes.end()));
        return dir.Path(name);
    };
    std::string exit = writeCode("exit.bin", Asm().Op("Exit"));
    std::string past = writeCode("past.bin", Asm().Op("Bra", {{"Imm24", 0x1000}}).Op("Exit"));
    std::string before = writeCode("before.bin", Asm().Op("Bra", {{"Imm24", -0x7FFFFF}}).Op("Exit"));
    WriteBytes(dir.Path("file"), "x");
    std::string out = dir.Path("out");
    // An output folder whose name is not UTF-8 (as a command line may give it), where a directory
    // stands in the way of the job's result file.
    std::string notUtf8 = dir.Path("out\xE6\x97");
    std::filesystem::create_directories(notUtf8 + "/k.res.json/in_the_way");
    const std::string keyRefused = "ArgumentException: The job's \"key\" is not a plain file name: it must be valid "
                                   "UTF-8, must not be \".\" or \"..\" and must not hold \"/\", \"\\\", \":\" or a "
                                   "control character.";
    const std::string badByte = "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last "
                                "read: '\"zz?'";
    const std::string c1InExcerpt = "syntax error while parsing value - invalid string: control character U+0001 "
                                    "(SOH) must be escaped to \\u0001; last read: '\"?<U+0001>'";
    struct Row {
        std::vector<std::string> args; // {"--serve"}, or a batch's jobs file and output folder
        std::string input;             // serve: the request line; batch: the jobs file's text (none if empty)
        std::string line;              // the answer, or the batch's line on standard error
    };
    auto serve = [&](const std::string& job, const std::string& answer, const std::string& folder) {
        return Row{{"--serve"}, R"({"job": )" + job + R"(, "out": ")" + folder + R"("})", answer};
    };
    auto batch = [&](const std::string& jobs, const std::string& line, const std::string& folder,
                     const std::string& jobsFile = "jobs.json") {
        return Row{{dir.Path(jobsFile), folder}, jobs, line};
    };
    std::string c1Key = R"({"key": "a\u0085b\u007Fc\u009F", "code": ")" + exit + R"("})";
    std::string c1Code = R"({"key": "k", "code": ")" + dir.Path("miss\\u0085ing") + R"("})";
    std::string c1CodeShown = "FileNotFoundException: Could not find file '" + dir.Path("miss?ing") + "'.";
    std::string exitJob = R"({"key": "k", "code": ")" + exit + R"(", "stage": "cs"})";
    std::string pastJob = R"({"key": "k", "code": ")" + past + R"(", "stage": "cs"})";
    std::string pastShown = "ArgumentOutOfRangeException: Branch target 0x1010 of the BRA at 0x8 lies outside the "
                            "code (0x18 bytes).";
    std::string beforeJob = R"({"key": "k", "code": ")" + before + R"(", "stage": "cs"})";
    std::string beforeShown = "ArgumentOutOfRangeException: Branch target -0x7FFFEF of the BRA at 0x8 lies outside "
                              "the code (0x18 bytes).";
    const Row rows[] = {
        serve(c1Key, "fail a?b?c? " + keyRefused, out),
        batch("[" + c1Key + "]", "failed a?b?c?: " + keyRefused, out),
        serve(R"({"key": "zz)" "\xFF" R"("})", "fail ? JsonException: parse error at line 1, column 20: " + badByte,
              out),
        batch(R"([{"key": "zz)" "\xFF" R"("}])", "quillfen_xlate: JsonException: parse error at line 1, column 13: " +
                                                   badByte, out),
        serve("\"\xC2\x85\x01\"", "fail ? JsonException: parse error at line 1, column 12: " + c1InExcerpt, out),
        batch("[\"\xC2\x85\x01\"]", "quillfen_xlate: JsonException: parse error at line 1, column 5: " + c1InExcerpt,
              out),
        serve(c1Code, "fail k " + c1CodeShown, out),
        batch("[" + c1Code + "]", "failed k: " + c1CodeShown, out),
        serve(exitJob, "fail k IOException: Not a directory : '" + dir.Path("file/?") + "'",
              dir.Path("file/\\u0085")),
        batch("[]", "quillfen_xlate: IOException: Not a directory : '" + dir.Path("file/?") + "'",
              dir.Path("file/\xC2\x85")),
        batch("", "quillfen_xlate: FileNotFoundException: Could not find file '" + dir.Path("no?.json") + "'.", out,
              "no\xFF.json"),
        batch("[" + exitJob + "]",
              "failed k: IOException: Directory not empty : '" + dir.Path("out??") + "/k.res.json'", notUtf8),
        serve(pastJob, "fail k " + pastShown, out),
        batch("[" + pastJob + "]", "failed k: " + pastShown, out),
        serve(beforeJob, "fail k " + beforeShown, out),
        batch("[" + beforeJob + "]", "failed k: " + beforeShown, out),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.input));
        bool serving = row.args.size() == 1;
        if (!serving && !row.input.empty()) WriteBytes(row.args[0], row.input);
        Outcome run = RunMain(row.args, serving ? row.input + "\n" : "", RunPipeline);
        EXPECT_EQ(serving ? run.out : run.err, Lines({row.line}));
        EXPECT_EQ(serving ? run.err : "", "");
        for (const std::string* stream : {&run.out, &run.err}) {
            std::istringstream lines(*stream);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_TRUE(IsOneLineOfText(line)) << ::testing::PrintToString(line);
            }
        }
    }
}

TEST(ModesTest, BatchCountsAndReportsFailuresInOrder) {
    ScratchDir dir;
    std::string code = dir.Path("c.bin");
    WriteBytes(code, "");
    Json jobs = Json::array();
    jobs.push_back({{"key", "a"}, {"code", code}});
    jobs.push_back({{"key", "b"}, {"code", dir.Path("missing")}});
    jobs.push_back({{"key", "c"}, {"code", code}});
    jobs.push_back(5);
    jobs.push_back(nullptr);
    jobs.push_back({{"key", 7}, {"code", code}});
    jobs.push_back({{"code", code}});
    WriteBytes(dir.Path("jobs.json"), "\xEF\xBB\xBF" + jobs.dump());

    Outcome run = RunMain({dir.Path("jobs.json"), dir.Path("out/deep")});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, Lines({"translated 3, failed 4"}));
    std::istringstream err(run.err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 33), "failed b: FileNotFoundException: ");
    EXPECT_EQ(lines[1], "failed : InvalidOperationException: The requested operation requires an element of type "
                        "'Object', but the target element has type 'Number'.");
    EXPECT_EQ(lines[2].substr(0, 34), "failed : InvalidOperationException");
    EXPECT_EQ(lines[3].substr(0, 35), "failed : InvalidOperationException:");
    EXPECT_EQ(Files(dir.Path("out/deep")),
              (std::vector<std::string>{".res.json", ".spv", "a.res.json", "a.spv", "c.res.json", "c.spv"}));
}

// Batch mode puts its jobs' files in place a group at a time. Every job is still reported as its
// own: a failure found when its group is committed (a result name that a directory holds, a name
// too long for the folder) is its job's, the jobs around it keep their files, and the failure lines
// keep the jobs' order whether a job failed in its translation or at the commit.
TEST(ModesTest, BatchReportsEveryJobOfAGroupInOrder) {
    ScratchDir dir;
    std::string code = dir.Path("c.bin");
    WriteBytes(code, "");
    std::string out = dir.Path("out");
    std::filesystem::create_directories(out);
    long longest = pathconf(out.c_str(), _PC_NAME_MAX);
    Json jobs = Json::array();
    std::vector<std::string> expectedLines;
    std::vector<std::string> expectedFiles;
    int succeeded = 0;
    for (int i = 0; i < 150; i++) {
        std::string key = "j" + std::to_string(i);
        if (i == 140) key = std::string(static_cast<std::size_t>(longest) - 8, 'k');
        jobs.push_back({{"key", key}, {"code", i % 10 == 3 ? dir.Path("missing") : code}});
        if (i % 10 == 3) {
            expectedLines.push_back("failed " + key + ": FileNotFoundException: Could not find file '" +
                                    dir.Path("missing") + "'.");
        } else if (i % 10 == 6) {
            std::filesystem::create_directories(out + "/" + key + ".res.json/in_the_way");
            expectedLines.push_back("failed " + key + ": IOException: Directory not empty : '" + out + "/" + key +
                                    ".res.json'");
            expectedFiles.push_back(key + ".res.json");
        } else if (i == 140) {
            expectedLines.push_back("failed " + key + ": IOException: File name too long : '" + out + "/" + key +
                                    ".res.json'");
        } else {
            succeeded++;
            expectedFiles.push_back(key + ".res.json");
            expectedFiles.push_back(key + ".spv");
        }
    }
    WriteBytes(dir.Path("jobs.json"), jobs.dump());
    Outcome run = RunMain({dir.Path("jobs.json"), out}, "", ProgramOf({3, 1}));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, Lines({"translated " + std::to_string(succeeded) + ", failed " +
                              std::to_string(150 - succeeded)}));
    std::istringstream err(run.err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    EXPECT_EQ(lines, expectedLines);
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(Files(out), expectedFiles);
    EXPECT_EQ(ReadText(out + "/j149.spv"), "\x03\x01");
}

TEST(ModesTest, BatchOfNothing) {
    ScratchDir dir;
    WriteBytes(dir.Path("jobs.json"), " [ ] ");
    Outcome run = RunMain({dir.Path("jobs.json"), dir.Path("made")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, Lines({"translated 0, failed 0"}));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("made")));
}

TEST(ModesTest, BatchThatCannotStartTranslatesNothing) {
    ScratchDir dir;
    WriteBytes(dir.Path("object.json"), R"({"key": "a"})");
    WriteBytes(dir.Path("broken.json"), R"([{"key": "a"},])");
    WriteBytes(dir.Path("ok.json"), "[]");
    WriteBytes(dir.Path("blocker"), "");
    WriteBytes(dir.Path("nul.json"), std::string("[]\0 trailing", 13));
    const std::vector<std::vector<std::string>> cases = {
        {dir.Path("missing.json"), dir.Path("o1")},
        {dir.Path("object.json"), dir.Path("o2")},
        {dir.Path("broken.json"), dir.Path("o3")},
        {dir.Path("ok.json"), dir.Path("blocker/o4")},
        {dir.Path("nul.json"), dir.Path("o6")},
        {"/dev/zero", dir.Path("o7")}, // never ends: read up to the cap
        {"--serve", dir.Path("o5")}, // two arguments: a batch whose jobs file is named "--serve"
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        Outcome run = RunMain(args);
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, 16), "quillfen_xlate: ");
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
        EXPECT_FALSE(std::filesystem::exists(args[1]));
    }
}

namespace {

// What a session's commits flushed to the device, in order: "data <path>" for a file's bytes (the
// path it takes), "folder <path>" for a folder's entries, "other <path>" for anything else (a
// flush of the file system that holds the file). At a folder's flush, the files whose bytes were
// flushed must be in place: "placed" follows when they are, "not placed" when one is missing.
struct FlushLog {
    std::vector<std::string> Events;
    std::vector<std::string> Flushed; // data flushed whose folder has not been flushed since

    ResultPairs::FlushHook Hook(std::function<int(const std::string&)> fail = nullptr) {
        return [this, fail](ResultPairs::FlushTarget target, const std::string& path) {
            using Target = ResultPairs::FlushTarget;
            std::string kind = target == Target::FileData ? "data " : target == Target::Folder ? "folder " : "other ";
            Events.push_back(kind + path);
            if (target == Target::FileData) Flushed.push_back(path);
            if (target == Target::Folder) {
                bool placed = true;
                std::vector<std::string> elsewhere;
                for (const std::string& file : Flushed) {
                    if (std::filesystem::path(file).parent_path() != std::filesystem::path(path)) {
                        elsewhere.push_back(file);
                    } else if (!std::filesystem::exists(file)) {
                        placed = false;
                    }
                }
                Flushed = elsewhere;
                Events.push_back(placed ? "placed" : "not placed");
            }
            return fail ? fail(kind + path) : 0;
        };
    }
};

std::string ServeRequest(const std::string& key, const std::string& code, const std::string& out) {
    Json request;
    request["job"] = {{"key", key}, {"code", code}};
    request["out"] = out;
    return request.dump() + "\n";
}

} // namespace

// A request is made durable by flushing its own files only: its two temporaries, then (once they
// are in place) its folder. A flush of the whole file system also waited for everything that
// other programs had written there (beside a busy writer a hundred times as long). Batch mode
// flushes the file system once per group instead (file by file a batch on a disk took twice its
// time on a memory file system), and each folder once its group's pairs are in place.
TEST(ModesTest, ServeFlushesOnlyTheRequestsOwnFiles) {
    ScratchDir dir;
    std::string code = dir.Path("c.bin");
    WriteBytes(code, "");
    std::string a = dir.Path("a");
    std::string b = dir.Path("b");
    FlushLog serve;
    Services services = ServicesWith(ProgramOf({1}));
    services.Flush = serve.Hook();
    std::istringstream requests(ServeRequest("k", code, a) + ServeRequest("m", code, b) + ServeRequest("k", code, a));
    std::ostringstream out, err;
    EXPECT_EQ(Main({"--serve"}, requests, out, err, services), 0);
    EXPECT_EQ(out.str(), Lines({"ok k", "ok m", "ok k"}));
    const std::vector<std::string> pairInA = {"data " + a + "/k.spv", "data " + a + "/k.res.json", "folder " + a,
                                              "placed"};
    std::vector<std::string> expected = pairInA;
    for (const std::string& event :
         {"data " + b + "/m.spv", "data " + b + "/m.res.json", "folder " + b, std::string("placed")}) {
        expected.push_back(event);
    }
    expected.insert(expected.end(), pairInA.begin(), pairInA.end());
    EXPECT_EQ(serve.Events, expected);

    // A batch of 300 jobs, in groups of any size. Before Linux 5.8 syncfs reports no write errors,
    // and batch mode flushes file by file there too.
    utsname system{};
    unsigned major = 0, minor = 0;
    ASSERT_EQ(uname(&system), 0);
    ASSERT_EQ(std::sscanf(system.release, "%u.%u", &major, &minor), 2);
    if (major < 5 || (major == 5 && minor < 8)) return;
    Json jobs = Json::array();
    for (int i = 0; i < 300; i++) jobs.push_back({{"key", "j" + std::to_string(i)}, {"code", code}});
    WriteBytes(dir.Path("jobs.json"), jobs.dump());
    std::string folder = dir.Path("batch");
    FlushLog batch;
    services.Flush = batch.Hook();
    std::istringstream none;
    EXPECT_EQ(Main({dir.Path("jobs.json"), folder}, none, out, err, services), 0);
    ASSERT_FALSE(batch.Events.empty());
    ASSERT_EQ(batch.Events.size() % 3, 0u) << "a file system, its folder, placed: per group";
    for (std::size_t i = 0; i < batch.Events.size(); i += 3) {
        EXPECT_TRUE(batch.Events[i].starts_with("other " + folder + "/j")) << batch.Events[i];
        EXPECT_EQ(batch.Events[i + 1], "folder " + folder);
        EXPECT_EQ(batch.Events[i + 2], "placed");
    }
    EXPECT_EQ(Files(folder).size(), 600u);
}

// A flush that fails fails its job alone, never reported as success: a file's flush before the
// pair is put in place leaves the key's old pair and no temporary; the folder's flush after it
// fails the job although its pair is in place (it may not survive a crash).
TEST(ModesTest, AFailedFlushFailsItsJobAlone) {
    ScratchDir dir;
    std::string code = dir.Path("c.bin");
    WriteBytes(code, "");
    std::string out = dir.Path("out");
    std::filesystem::create_directories(out);
    WriteBytes(out + "/k.spv", "old module");
    WriteBytes(out + "/k.res.json", "old result");
    struct Row {
        std::string failing; // the flush that fails
        std::string answer;
        std::string module;   // what k.spv then holds
    };
    const Row rows[] = {
        {"data " + out + "/k.res.json", "fail k IOException: Input/output error : '" + out + "/k.res.json'",
         "old module"},
        {"data " + out + "/k.spv", "fail k IOException: Input/output error : '" + out + "/k.spv'", "old module"},
        {"folder " + out, "fail k IOException: Input/output error : '" + out + "'", "\x02"},
        {"", "ok k", "\x02"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failing);
        FlushLog log;
        Services services = ServicesWith(ProgramOf({2}));
        services.Flush = log.Hook([&](const std::string& flush) { return flush == row.failing ? EIO : 0; });
        std::istringstream requests(ServeRequest("k", code, out));
        std::ostringstream answers, err;
        EXPECT_EQ(Main({"--serve"}, requests, answers, err, services), 0);
        EXPECT_EQ(answers.str(), Lines({row.answer}));
        EXPECT_EQ(Files(out), (std::vector<std::string>{"k.res.json", "k.spv"}));
        EXPECT_EQ(ReadText(out + "/k.spv"), row.module);
    }

    // A batch's flush of the file system may fail for any file's sake, also another program's: then
    // each file is flushed on its own, and only the job whose file fails that fails.
    Json jobs = Json::array();
    for (const char* key : {"a", "b", "c"}) jobs.push_back({{"key", key}, {"code", code}});
    WriteBytes(dir.Path("jobs.json"), jobs.dump());
    std::string batchOut = dir.Path("batch");
    FlushLog log;
    Services services = ServicesWith(ProgramOf({2}));
    services.Flush = log.Hook([&](const std::string& flush) {
        return flush.starts_with("other ") || flush == "data " + batchOut + "/b.spv" ? EIO : 0;
    });
    std::istringstream none;
    std::ostringstream summary, err;
    EXPECT_EQ(Main({dir.Path("jobs.json"), batchOut}, none, summary, err, services), 1);
    EXPECT_EQ(summary.str(), Lines({"translated 2, failed 1"}));
    EXPECT_EQ(err.str(), Lines({"failed b: IOException: Input/output error : '" + batchOut + "/b.spv'"}));
    EXPECT_EQ(Files(batchOut), (std::vector<std::string>{"a.res.json", "a.spv", "c.res.json", "c.spv"}));
}
