#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppTestKit.h"
#include "Common/Failures.h"
#include "common/Asm.h"
#include "common/SpirvVal.h"

using namespace AppTest;
using namespace Xlate;
using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using Translation::TranslationFlags;
using Translation::TranslationOptions;

namespace {

// A job whose code file exists in the scratch directory.
struct JobFixture {
    ScratchDir dir;
    std::string code = dir.Path("shader.bin");
    std::string out = dir.Path("out");
    JobFixture() {
        WriteBytes(code, std::string(16, '\0'));
        std::filesystem::create_directories(out);
    }
    Json Job(const std::string& extra = "") const {
        Json job = Json::parse("{" + extra + "}");
        job["code"] = code;
        return job;
    }
};

} // namespace

TEST(JobRunnerTest, WritesModuleAndResultWithWhatTheAccessorWasAsked) {
    JobFixture f;
    Json job = f.Job(R"("key": "k1", "stage": "cs", "c1": "00000000000000000000000000000000")");
    Pipeline pipeline = [](IGpuAccessor& accessor, const TranslationOptions&) {
        accessor.ConstantBuffer1Read(0x40);
        accessor.QuerySamplerType(0x5A + 2 * 9, 2);
        accessor.QuerySamplerType(0x5A + 2 * 3, 2);
        accessor.QueryTextureFormat(0x5A + 2 * 3, 2);
        std::vector<BufferDescriptor> cbufs = {BufferDescriptor{0, 1, 1, 0, 0, BufferDescriptorFlags::None}};
        ShaderProgramInfo info(cbufs, {}, {}, {}, ShaderStage::Compute, 1, 0, 0, false, false, false, false, 0, 0);
        return ShaderProgram(info, Translation::TargetLanguage::Spirv, std::nullopt, std::vector<uint8_t>{1, 2, 3, 0});
    };
    EXPECT_EQ(Translate(job, f.out, ServicesWith(pipeline)), std::nullopt);
    EXPECT_EQ(Files(f.out), (std::vector<std::string>{"k1.res.json", "k1.spv"}));
    EXPECT_EQ(ReadText(f.out + "/k1.spv"), std::string("\x01\x02\x03\x00", 4));
    std::string result = ReadText(f.out + "/k1.res.json");
    std::string expected = std::string("{") + LineEnd.data() + "  \"key\": \"k1\"," + LineEnd.data();
    EXPECT_EQ(result.substr(0, expected.size()), expected);
    EXPECT_NE(result.find("\"c1 read out of range \\u002B40 (c1 is 16 bytes)\""), std::string::npos);
    EXPECT_NE(result.find("\"image handle 60 slot 3 has no format, taken as R8G8B8A8Unorm\""), std::string::npos);
    EXPECT_NE(result.find("\"tex_queried\": [" + std::string(LineEnd) + "    3," + std::string(LineEnd) + "    9"),
              std::string::npos);
    EXPECT_EQ(result.back(), '}');
}

TEST(JobRunnerTest, OptionsFollowDebugAndStage) {
    struct Row {
        const char* extra;
        TranslationFlags flags;
    };
    const Row rows[] = {
        {"", TranslationFlags::DebugMode},
        {R"("debug": null, "stage": null)", TranslationFlags::DebugMode},
        {R"("debug": true, "stage": "cs")", TranslationFlags::DebugMode | TranslationFlags::Compute},
        {R"("debug": false, "stage": "cs")", TranslationFlags::Compute},
        {R"("debug": false, "stage": "CS")", TranslationFlags::None},
        {R"("stage": "vs")", TranslationFlags::DebugMode},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra);
        JobFixture f;
        TranslationOptions seen{};
        Pipeline pipeline = [&seen](IGpuAccessor& accessor, const TranslationOptions& options) {
            seen = options;
            return ProgramOf({})(accessor, options);
        };
        EXPECT_EQ(Translate(f.Job(row.extra), f.out, ServicesWith(pipeline)), std::nullopt);
        EXPECT_EQ(seen.Flags, row.flags);
        EXPECT_EQ(seen.TargetLanguage, Translation::TargetLanguage::Spirv);
        EXPECT_EQ(seen.TargetHostApi, Translation::HostApi::Vulkan);
    }
}

TEST(JobRunnerTest, KeylessJobWritesDotFilesAndNullKey) {
    JobFixture f;
    EXPECT_EQ(Translate(f.Job(R"("stage": "CS")"), f.out, ServicesWith(ProgramOf({9}))), std::nullopt);
    EXPECT_EQ(Files(f.out), (std::vector<std::string>{".res.json", ".spv"}));
    std::string result = ReadText(f.out + "/.res.json");
    EXPECT_NE(result.find("\"key\": null,"), std::string::npos);
    EXPECT_NE(result.find("\"stage\": \"CS\","), std::string::npos);
}

TEST(JobRunnerTest, FailuresBecomeErrorTextsAndWriteNothing) {
    struct Row {
        std::string job; // "CODE" stands for the path of an existing code file
        std::string errorStart;
    };
    const Row rows[] = {
        {R"({"key": "k"})", "ArgumentNullException: "},
        {R"({"key": "k", "code": ""})", "ArgumentException: "},
        {R"({"key": "k", "code": "missing.bin"})", "FileNotFoundException: Could not find file '"},
        {R"({"key": "k", "code": "no/such/dir/missing.bin"})", "DirectoryNotFoundException: "},
        {R"({"key": "k", "code": "."})", "UnauthorizedAccessException: "},
        // Only regular files are read: a FIFO would block the reader until some writer came.
        {R"({"key": "k", "code": "/dev/zero"})", "IOException: The file '/dev/zero' is not a regular file."},
        {R"({"key": "k", "code": "/dev/null"})", "IOException: The file '/dev/null' is not a regular file."},
        {R"({"key": "k", "code": "FIFO"})", "IOException: The file '"},
        {R"({"key": 5, "code": "CODE"})", "InvalidOperationException: The requested operation requires an element of type 'String', but the target element has type 'Number'."},
        {R"({"key": "k", "code": 1})", "InvalidOperationException: "},
        {R"({"key": "k", "code": "CODE", "stage": ["cs"]})", "InvalidOperationException: "},
        {R"({"key": "k", "code": "CODE", "debug": "yes"})", "InvalidOperationException: The requested operation requires an element of type 'Boolean', but the target element has type 'String'."},
        {R"({"key": "k", "code": "CODE", "c1": "XYZ"})", "FormatException: "},
        // A graphics job whose code is shorter than its 80-byte program header.
        {R"({"key": "k", "code": "CODE"})", "IndexOutOfRangeException: Index was outside the bounds of the array."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.job);
        JobFixture f;
        std::string text = row.job;
        auto at = text.find("CODE");
        if (at != std::string::npos) text.replace(at, 4, f.code);
        at = text.find("FIFO");
        if (at != std::string::npos) {
            std::string fifo = f.dir.Path("fifo");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            text.replace(at, 4, fifo);
        }
        std::optional<std::string> error = Translate(Json::parse(text), f.out, ServicesWith(RunPipeline));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->substr(0, row.errorStart.size()), row.errorStart);
        EXPECT_TRUE(Files(f.out).empty());
    }
}

TEST(JobRunnerTest, KeysMustBePlainFileNames) {
    // Control characters are judged as code points (C0, DEL, C1); bytes that are not UTF-8 (a
    // stray continuation byte, a cut-off, overlong or surrogate sequence, a value past U+10FFFF)
    // fail as well.
    const std::string bad[] = {"/abs", "a/b", "a\\b", "c:x", ".", "..", "tab\there", "nl\n", std::string("nul\0", 4),
                               "del\x7F", "c1\xC2\x85", "c1\xC2\x80", "c1\xC2\x9F", "stray\x80", "\xFF", "cut\xE6\x97",
                               "\xC3", "overlong\xC0\xAF", "\xE0\x80\xAF", "surrogate\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const std::string& key : bad) {
        SCOPED_TRACE(key);
        JobFixture f;
        Json job = f.Job();
        job["key"] = key;
        std::optional<std::string> error = Translate(job, f.out, ServicesWith(ProgramOf({1})));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->substr(0, 19), "ArgumentException: ");
        EXPECT_TRUE(Files(f.out).empty());
    }
    // Letters of any script, U+00A0 (just past the C1 controls), a character outside the BMP.
    for (std::string key : {"...", "a.b", "k\xC3\xA9", " spaced ", "-", "\xE6\x97\xA5\xE6\x9C\xAC", "\xC4\x81",
                            "\xC2\xA0", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF"}) {
        SCOPED_TRACE(key);
        JobFixture f;
        Json job = f.Job();
        job["key"] = key;
        EXPECT_EQ(Translate(job, f.out, ServicesWith(ProgramOf({1}))), std::nullopt);
        EXPECT_EQ(Files(f.out), (std::vector<std::string>{key + ".res.json", key + ".spv"}));
    }
}

TEST(JobRunnerTest, ErrorTextKeepsTheFirstLineOnly) {
    JobFixture f;
    Pipeline failing = [](IGpuAccessor&, const TranslationOptions&) -> ShaderProgram {
        throw InvalidCastException("first\r\nsecond\nthird");
    };
    EXPECT_EQ(Translate(f.Job(), f.out, ServicesWith(failing)), "InvalidCastException: first\r");
    Pipeline foreign = [](IGpuAccessor&, const TranslationOptions&) -> ShaderProgram {
        throw std::out_of_range("vector index");
    };
    EXPECT_EQ(Translate(f.Job(), f.out, ServicesWith(foreign)),
              "ArgumentOutOfRangeException: Specified argument was out of the range of valid values.");
    Pipeline noModule = [](IGpuAccessor&, const TranslationOptions&) {
        return ShaderProgram(EmptyInfo(), Translation::TargetLanguage::Glsl, std::string("void main() {}"), std::nullopt);
    };
    EXPECT_EQ(Translate(f.Job(), f.out, ServicesWith(noModule)).value_or("").substr(0, 27), "InvalidOperationException: ");
}

// A job that meets a failure of the standard library, {fmt} or the JSON library fails with one of
// our kinds and our text, never with the library's words (nor a bare "std::exception"), and never
// ends the process.
TEST(JobRunnerTest, LibraryFailuresBecomeOurKinds) {
    JobFixture f;
    ScratchDir scratch;
    std::filesystem::create_directories(scratch.Path("folder"));
    const std::string missingFile = scratch.Path("folder/missing");
    const std::string missingFolder = scratch.Path("nowhere/missing");
    struct Case {
        const char* what;
        std::function<void()> hit;
        std::string expected;
    };
    const std::string outOfRange = "ArgumentOutOfRangeException: Specified argument was out of the range of valid values.";
    const std::string outOfMemory =
        "OutOfMemoryException: Insufficient memory to continue the execution of the program.";
    const std::string json = "JsonException: The JSON value could not be converted.";
    const std::string invalidCast = "InvalidCastException: Specified cast is not valid.";
    const std::string overflow = "OverflowException: Arithmetic operation resulted in an overflow.";
    const std::string invalidOperation =
        "InvalidOperationException: Operation is not valid due to the current state of the object.";
    const Case cases[] = {
        {"vector at", [] { (void)std::vector<int>(2).at(2); }, outOfRange},
        {"string at", [] { (void)std::string("ab").at(5); }, outOfRange},
        {"map at", [] { (void)std::map<int, int>().at(1); }, outOfRange},
        {"stoi out of range", [] { (void)std::stoi("99999999999999"); }, outOfRange},
        {"stoi of no number", [] { (void)std::stoi("x"); }, "ArgumentException: Value does not fall within the expected range."},
        {"bad_alloc", [] { throw std::bad_alloc(); }, outOfMemory},
        {"array new length", [] { throw std::bad_array_new_length(); }, outOfMemory},
        {"reserve past max_size", [] { std::vector<int>().reserve(SIZE_MAX); }, outOfMemory},
        {"json member at", [] { (void)Json::parse("{}").at("x"); }, json},
        {"json type", [] { (void)Json(1).get<std::string>(); }, json},
        {"json parse", [] { Json parsed = Json::parse("["); }, json},
        {"file in a folder", [&] { (void)std::filesystem::file_size(missingFile); },
         "FileNotFoundException: Could not find file '" + missingFile + "'."},
        {"file in no folder", [&] { (void)std::filesystem::file_size(missingFolder); },
         "DirectoryNotFoundException: Could not find a part of the path '" + missingFolder + "'."},
        {"stream", [&] {
             std::ifstream in;
             in.exceptions(std::ios::failbit);
             in.open(missingFile);
         },
         "IOException: I/O error occurred."},
        {"optional", [] { (void)std::optional<int>().value(); },
         "InvalidOperationException: Nullable object must have a value."},
        {"variant", [] { (void)std::get<float>(std::variant<int, float>(1)); }, invalidCast},
        {"bad_cast", [] { throw std::bad_cast(); }, invalidCast},
        {"empty function", [] { std::function<void()>()(); },
         "NullReferenceException: Object reference not set to an instance of an object."},
        {"bitset", [] { (void)std::bitset<80>().set().to_ullong(); }, overflow},
        {"format", [] { (void)fmt::format(fmt::runtime("{"), 1); },
         "FormatException: The input string was not in a correct format."},
        {"plain std::exception", [] { throw std::exception(); }, invalidOperation},
        {"runtime_error", [] { throw std::runtime_error("internal words"); }, invalidOperation},
        {"not an exception", [] { throw 42; }, invalidOperation},
    };
    for (const Case& c : cases) {
        Pipeline failing = [&](IGpuAccessor&, const TranslationOptions&) -> ShaderProgram {
            c.hit();
            return ShaderProgram(EmptyInfo(), Translation::TargetLanguage::Spirv, std::nullopt, std::vector<uint8_t>{});
        };
        std::ostringstream err;
        EXPECT_EQ(Translate(f.Job(R"("key": "k")"), f.out, ServicesWith(failing, &err, true)), c.expected) << c.what;
        EXPECT_FALSE(std::filesystem::exists(f.out + "/k.spv")) << c.what;
        // The stack trace, for a developer, keeps the library's own words.
        if (std::string(c.what) == "runtime_error") {
            EXPECT_NE(err.str().find("internal words"), std::string::npos);
        }
    }
}

TEST(JobRunnerTest, StackTraceOnlyWhenAsked) {
    JobFixture f;
    Pipeline failing = [](IGpuAccessor&, const TranslationOptions&) -> ShaderProgram {
        throw KeyNotFoundException("missing\nmore detail");
    };
    std::ostringstream quiet;
    Translate(f.Job(), f.out, ServicesWith(failing, &quiet, false));
    EXPECT_EQ(quiet.str(), "");

    std::ostringstream err;
    EXPECT_EQ(Translate(f.Job(), f.out, ServicesWith(failing, &err, true)), "KeyNotFoundException: missing");
    std::string trace = err.str();
    EXPECT_EQ(trace.substr(0, 42), "KeyNotFoundException: missing\nmore detail\n");
    EXPECT_NE(trace.find("   at "), std::string::npos);
    EXPECT_TRUE(trace.ends_with(std::string(LineEnd)));
}

TEST(JobRunnerTest, ReplacesOlderResultsAndLeavesNoTemporaries) {
    JobFixture f;
    WriteBytes(f.out + "/k.spv", "old module");
    WriteBytes(f.out + "/k.res.json", "old result");
    EXPECT_EQ(Translate(f.Job(R"("key": "k")"), f.out, ServicesWith(ProgramOf({7, 7}))), std::nullopt);
    EXPECT_EQ(Files(f.out), (std::vector<std::string>{"k.res.json", "k.spv"}));
    EXPECT_EQ(ReadText(f.out + "/k.spv"), "\x07\x07");
    EXPECT_NE(ReadText(f.out + "/k.res.json"), "old result");

    // A result file that cannot be replaced (a directory that is not empty is in its way): neither
    // new file appears and no temporary stays.
    std::filesystem::create_directories(f.out + "/j.res.json/in_the_way");
    std::optional<std::string> error = Translate(f.Job(R"("key": "j")"), f.out, ServicesWith(ProgramOf({1})));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->substr(0, 13), "IOException: ");
    EXPECT_EQ(Files(f.out), (std::vector<std::string>{"j.res.json", "k.res.json", "k.spv"}));
}

// Runs that were killed left temporaries behind. Temporaries of ours whose process has ended (or
// that an earlier process with this one's pid left) go when the folder is first written; those of
// running processes stay. The forms that earlier builds wrote name their key: writing a key removes
// those of its two files that no running process owns, and other keys' stay. A batch or serve
// session looks at the folder once (its memory of the folder is given in the services) and removes
// the same files.
TEST(JobRunnerTest, StaleTemporariesGoWhenTheFolderOrTheirKeyIsWritten) {
    for (bool session : {false, true}) {
        SCOPED_TRACE(session ? "one look per session" : "one look per job");
        JobFixture f;
        pid_t ended = fork();
        if (ended == 0) _exit(0);
        ASSERT_GT(ended, 0);
        ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
        std::string gone = std::to_string(ended);
        std::string own = std::to_string(getpid());
        // This process's own form, with another token: what an earlier process with this pid left.
        std::string ours = NewTemporaryName();
        ASSERT_EQ(ours.substr(0, 16 + own.size() + 1), ".quillfen_xlate." + own + ".");
        std::string token = ours.substr(16 + own.size() + 1);
        token = token.substr(0, token.find('.'));
        // A token begins with eight hex digits that name where its pid is valid (this machine's
        // boot and pid namespace): "ours" here, another machine or container's elsewhere.
        std::string mark = token.substr(0, 8);
        std::string otherMark = mark == "00000000" ? "11111111" : "00000000";
        std::string otherToken = mark + (token.substr(8) == "5a" ? "5b" : "5a");
        const std::vector<std::string> stale = {".quillfen_xlate." + gone + "." + mark + "5a.0.tmp",
                                                ".quillfen_xlate." + own + "." + otherToken + ".3.tmp"};
        const std::vector<std::string> staleOfKey = {"k.spv.tmp", "k.res.json.tmp", "k.spv." + gone + ".0.tmp",
                                                     "k.res.json." + gone + ".17.tmp", "k.spv." + own + ".99999.tmp"};
        // Process 1 always runs; "kk" and "k.spv.x" are other keys; the rest are not of our forms,
        // or were written by a live writer of another machine or container whose pid says nothing
        // here (it may well be running there).
        const std::vector<std::string> kept = {".quillfen_xlate.1." + mark + "5a.0.tmp", "k.spv.1.5.tmp",
                                               "kk.spv." + gone + ".0.tmp", "k.spv.x.spv." + gone + ".0.tmp",
                                               "k.spv." + gone + ".tmp", "k.spv.x.1.tmp",
                                               ".quillfen_xlate." + gone + ".5g.0.tmp",
                                               ".quillfen_xlate." + gone + ".0.tmp", "quillfen_xlate." + gone + ".5a.0.tmp",
                                               ".quillfen_xlate." + gone + "." + otherMark + "5a.0.tmp",
                                               ".quillfen_xlate." + own + "." + otherMark + "5a.1.tmp"};
        // What a writer of another machine or container left two hours ago: no writer holds one
        // that long.
        const std::vector<std::string> staleForeign = {".quillfen_xlate." + gone + "." + otherMark + "5a.2.tmp",
                                                       ".quillfen_xlate." + own + "." + otherMark + "5a.3.tmp"};
        for (const auto* names : {&stale, &staleOfKey, &kept, &staleForeign}) {
            for (const std::string& name : *names) WriteBytes(f.out + "/" + name, "torn");
        }
        for (const std::string& name : staleForeign) {
            std::filesystem::path path = f.out + "/" + name;
            std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(2));
        }
        StaleTemporaries temporaries;
        Services services = ServicesWith(ProgramOf({5}));
        if (session) services.Temporaries = &temporaries;
        // Another key first: a session looks at the folder then, and no more.
        EXPECT_EQ(Translate(f.Job(R"("key": "a")"), f.out, services), std::nullopt);
        std::vector<std::string> expected = kept;
        for (const std::string& name : staleOfKey) expected.push_back(name);
        for (const char* name : {"a.res.json", "a.spv"}) expected.push_back(name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(f.out), expected);
        EXPECT_EQ(Translate(f.Job(R"("key": "k")"), f.out, services), std::nullopt);
        expected = kept;
        for (const char* name : {"a.res.json", "a.spv", "k.res.json", "k.spv"}) expected.push_back(name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(f.out), expected);
        // Written again: nothing else goes, and nothing comes back.
        EXPECT_EQ(Translate(f.Job(R"("key": "k")"), f.out, services), std::nullopt);
        EXPECT_EQ(Files(f.out), expected);
    }
}

// The temporaries name no key, so every key whose two result names fit in the folder can be
// written (keys of 233 to 246 bytes failed when a temporary was "<key>.res.json.<pid>.<n>.tmp").
// A key whose result names do not fit fails with the system's reason and the result file's name,
// and leaves nothing behind.
TEST(JobRunnerTest, EveryKeyWhoseResultNamesFitIsWritten) {
    JobFixture f;
    long longest = pathconf(f.out.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 40);
    std::size_t fits = static_cast<std::size_t>(longest) - std::string(".res.json").size();
    for (std::size_t length : {fits - 22, fits - 13, fits - 1, fits}) {
        SCOPED_TRACE(length);
        std::string key(length, 'k');
        EXPECT_EQ(Translate(f.Job(R"("key": ")" + key + "\""), f.out, ServicesWith(ProgramOf({4}))), std::nullopt);
        EXPECT_EQ(Files(f.out), (std::vector<std::string>{key + ".res.json", key + ".spv"}));
        EXPECT_EQ(ReadText(f.out + "/" + key + ".spv"), "\x04");
        std::filesystem::remove(f.out + "/" + key + ".spv");
        std::filesystem::remove(f.out + "/" + key + ".res.json");
    }
    // Only the module's name fits, then neither.
    for (std::size_t length : {fits + 1, fits + 5, fits + 9}) {
        SCOPED_TRACE(length);
        std::string key(length, 'k');
        std::optional<std::string> error =
            Translate(f.Job(R"("key": ")" + key + "\""), f.out, ServicesWith(ProgramOf({4})));
        EXPECT_EQ(error, "IOException: File name too long : '" + f.out + "/" + key + ".res.json'");
        EXPECT_TRUE(Files(f.out).empty());
    }
}

TEST(JobRunnerTest, SameJobSameBytes) {
    JobFixture f;
    Json job = f.Job(R"("key": "k", "c1": "00")");
    Pipeline pipeline = [](IGpuAccessor& accessor, const TranslationOptions& options) {
        accessor.ConstantBuffer1Read(8);
        accessor.QuerySamplerType(0x60, 2);
        return ProgramOf({1, 2})(accessor, options);
    };
    ASSERT_EQ(Translate(job, f.out, ServicesWith(pipeline)), std::nullopt);
    std::string first = ReadText(f.out + "/k.res.json");
    ASSERT_EQ(Translate(job, f.out, ServicesWith(pipeline)), std::nullopt);
    EXPECT_EQ(ReadText(f.out + "/k.res.json"), first);
}

// "gather_bias" is bounded where the job is read, as the other numbers of a job are: up to 31
// sub-texel bits a gather is nudged by a finite fraction of a texel, and anything else fails the
// job alone with the bound in its text (2147483647 overflowed the addition that makes the nudge:
// the sanitizer build aborted the batch, and the release build nudged gathers by infinity).
TEST(JobRunnerTest, GatherBiasOutsideItsBitsFailsItsJob) {
    JobFixture f;
    Kestrov::Test::Asm a;
    // TLD4 of the 2D texture in slot 2, its four values stored to shared memory.
    a.Op("Tld4", {{"Dest", 4}, {"SrcA", 0}, {"SrcB", 255}, {"TexDim", 2}, {"WMask", 0xF}, {"TexHandle", 94}})
        .Op("Sts", {{"Dest", 4}, {"SrcA", 255}, {"LsSize2", 6}})
        .Op("Exit");
    std::vector<uint8_t> code = a.Bytes();
    WriteBytes(f.code, std::string(code.begin(), code.end()));
    std::string unbiased;
    for (long long bias : {0LL, 8LL, 31LL, 32LL, -1LL, 2147483647LL, -2147483648LL}) {
        SCOPED_TRACE(bias);
        Json job = f.Job(R"("key": "g", "stage": "cs", "tex": {"2": "2d"}, "shared": 16)");
        job["gather_bias"] = bias;
        std::optional<std::string> error = Translate(job, f.out, ServicesWith(RunPipeline));
        if (bias < 0 || bias > 31) {
            EXPECT_EQ(error, "ArgumentOutOfRangeException: The job's \"gather_bias\" precision " + std::to_string(bias) +
                                 " is outside 0 to 31 bits.");
            continue;
        }
        ASSERT_EQ(error, std::nullopt);
        std::string module = ReadText(f.out + "/g.spv");
        EXPECT_TRUE(Kestrov::Testing::IsValidSpirv(std::vector<uint8_t>(module.begin(), module.end())));
        if (bias == 0) unbiased = module;
        else EXPECT_NE(module, unbiased);
    }
}
