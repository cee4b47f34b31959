// QUILLFEN_XLATE_VERIFY switches on the IR check for the jobs that the job runner starts, and it
// and QUILLFEN_XLATE_DUMP choose passes by name; they are read again for every job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestKit.h"

using namespace AppTest;
using namespace Xlate;
using namespace Kestrov::Graphics::Shader;
using Translation::TranslationOptions;

namespace {

// A compute job of one empty code file, with an output folder "out", both in dir.
Json EmptyComputeJob(const ScratchDir& dir) {
    std::string code = dir.Path("shader.bin");
    WriteBytes(code, std::string(16, '\0'));
    std::filesystem::create_directories(dir.Path("out"));
    Json job = Json::parse(R"({"key": "k", "stage": "cs"})");
    job["code"] = code;
    return job;
}

// Sets the environment variable, or removes it when value is null.
void SetOrUnset(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

} // namespace

TEST(VerifySwitchTest, EnvironmentTurnsOnTheIrCheckPerJob) {
    struct Row {
        const char* value; // null: not set
        bool verify;
    };
    const Row rows[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"yes", true}, {nullptr, false}};
    ScratchDir dir;
    Json job = EmptyComputeJob(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value != nullptr ? row.value : "(not set)");
        SetOrUnset("QUILLFEN_XLATE_VERIFY", row.value);
        std::optional<bool> seen;
        Pipeline pipeline = [&seen](IGpuAccessor& accessor, const TranslationOptions& options) {
            seen = options.VerifyIr;
            return ProgramOf({})(accessor, options);
        };
        EXPECT_EQ(Translate(job, dir.Path("out"), ServicesWith(pipeline)), std::nullopt);
        // A build with QUILLFEN_VERIFY_IR checks every translation.
        EXPECT_EQ(seen, row.verify || Translation::VerifyIrByDefault);
    }
    unsetenv("QUILLFEN_XLATE_VERIFY");
}

// "after:<pass>" in QUILLFEN_XLATE_VERIFY or QUILLFEN_XLATE_DUMP selects passes by name: the
// translation gets hooks that name them, the dump goes to the error stream; a name that is no pass
// fails the job with a text that lists the passes.
TEST(VerifySwitchTest, PassesSelectedByName) {
    struct Row {
        const char* verify; // null: not set
        const char* dump;   // null: not set
        std::vector<std::string> verifyAfter;
        std::vector<std::string> dumpAfter;
        const char* error; // the start of the job's error text; null: it succeeds
    };
    const Row rows[] = {
        {"after:GlobalToStorage", nullptr, {"GlobalToStorage"}, {}, nullptr},
        {"after:Ssa,after:ShufflePass", "after:TexturePass", {"Ssa", "ShufflePass"}, {"TexturePass"}, nullptr},
        {nullptr, "after:StructuringInput", {}, {"StructuringInput"}, nullptr},
        {"after:Sweep", nullptr, {}, {}, "ArgumentException: QUILLFEN_XLATE_VERIFY reads \"after:<pass>\""},
        {nullptr, "after:Emit", {}, {}, "ArgumentException: QUILLFEN_XLATE_DUMP reads \"after:<pass>\""},
        {nullptr, "GlobalToStorage", {}, {}, "ArgumentException: QUILLFEN_XLATE_DUMP reads \"after:<pass>\""},
        {nullptr, "after:Ssa,", {}, {}, "ArgumentException: QUILLFEN_XLATE_DUMP reads \"after:<pass>\""},
    };
    ScratchDir dir;
    Json job = EmptyComputeJob(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.verify ? row.verify : "-") + " " + (row.dump ? row.dump : "-"));
        SetOrUnset("QUILLFEN_XLATE_VERIFY", row.verify);
        SetOrUnset("QUILLFEN_XLATE_DUMP", row.dump);
        std::vector<std::string> verifyAfter;
        std::vector<std::string> dumpAfter;
        bool dumpsToErr = false;
        std::ostringstream err;
        Pipeline pipeline = [&](IGpuAccessor& accessor, const TranslationOptions& options) {
            if (options.Hooks != nullptr) {
                verifyAfter = options.Hooks->VerifyAfter;
                dumpAfter = options.Hooks->DumpAfter;
                dumpsToErr = options.Hooks->DumpTo == &err;
            }
            return ProgramOf({})(accessor, options);
        };
        std::optional<std::string> error = Translate(job, dir.Path("out"), ServicesWith(pipeline, &err));
        if (row.error == nullptr) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(verifyAfter, row.verifyAfter);
            EXPECT_EQ(dumpAfter, row.dumpAfter);
            EXPECT_EQ(dumpsToErr, !row.dumpAfter.empty());
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->substr(0, std::string(row.error).size()), row.error) << *error;
            EXPECT_NE(error->find("The passes: ControlFlowGraph RegisterUsage Ssa XmadOptimizer"), std::string::npos);
        }
    }
    unsetenv("QUILLFEN_XLATE_VERIFY");
    unsetenv("QUILLFEN_XLATE_DUMP");
}
