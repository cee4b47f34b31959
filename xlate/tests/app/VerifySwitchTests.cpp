// QUILLFEN_XLATE_VERIFY switches on the IR check for the jobs that the job runner starts; it is
// read again for every job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "AppTestKit.h"

using namespace AppTest;
using namespace Xlate;
using namespace Kestrov::Graphics::Shader;
using Translation::TranslationOptions;

TEST(VerifySwitchTest, EnvironmentTurnsOnTheIrCheckPerJob) {
    struct Row {
        const char* value; // null: not set
        bool verify;
    };
    const Row rows[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"yes", true}, {nullptr, false}};
    ScratchDir dir;
    std::string code = dir.Path("shader.bin");
    WriteBytes(code, std::string(16, '\0'));
    std::filesystem::create_directories(dir.Path("out"));
    Json job = Json::parse(R"({"key": "k", "stage": "cs"})");
    job["code"] = code;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value != nullptr ? row.value : "(not set)");
        if (row.value != nullptr) {
            setenv("QUILLFEN_XLATE_VERIFY", row.value, 1);
        } else {
            unsetenv("QUILLFEN_XLATE_VERIFY");
        }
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
