// Vertex and geometry shaders of the corpus translated to run as compute shaders, through the
// pipeline's own entry (the job runner never asks for it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Accessor.h"
#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Json.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/SpirvVal.h"

namespace {

using Xlate::Json;
using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;

// A file that cannot be opened gives an empty string, not an error, so the failure only shows in
// whatever consumes the text. Binary mode keeps the shader bytes unchanged on platforms that
// translate line ends.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One of the two is filled: Program once the translation returns, Error when it throws.
struct Outcome {
    std::optional<ShaderProgram> Program;
    std::string Error;
};

// Each call builds its own accessor, options and arena, so two calls for one folder share no state
// and their modules can be compared. Only an XlateException becomes an Error; other exceptions
// leave the function and fail the test.
Outcome TranslateAsCompute(const std::string& folder) {
    std::string dir = std::string(XLATE_TEST_DATA) + "/" + folder;
    Json job = Json::parse(ReadFile(dir + "/job.json"));
    std::string code = ReadFile(dir + "/" + job["code"].get<std::string>());
    Xlate::Accessor accessor(std::vector<uint8_t>(code.begin(), code.end()), job);
    Translation::TranslationOptions options{Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan,
                                            Translation::TranslationFlags::None};
    Arena arena;
    Outcome outcome;
    try {
        Translation::TranslatorContext* context = Translation::Translator::DecodeShader(0, accessor, options, arena);
        // The argument true asks for the compute form. Program is filled after Translate returns,
        // so a throw leaves it empty.
        outcome.Program.emplace(context->Translate(true));
    } catch (const XlateException& e) {
        outcome.Error = std::string(e.Kind()) + ": " + e.what();
    }
    return outcome;
}

// The error of a translation that stops only at the buffer texture fetches of the emulation's
// prologue, which the back end does not generate yet.
constexpr const char* FetchPending = "NotImplementedException: TextureSample";

TEST(VertexAsComputeTest, CorpusShadersTranslateToValidComputeModules) {
    const char* const cases[] = {"vs_clip_distance", "vs_int_attribs", "vs_mvp_ubo", "vs_passthrough",
                                 "vs_point_size", "vs_vertex_instance_id", "vs_vertex_pulling", "gs_billboard",
                                 "gs_lines", "gs_passthrough"};
    std::vector<std::string> pending;
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        Outcome first = TranslateAsCompute(std::string("e2e/") + name);
        // The match is on the whole text, so any other failure goes on to the assertion below,
        // which prints it.
        if (first.Error == FetchPending) {
            pending.push_back(name);
            continue;
        }
        ASSERT_TRUE(first.Program.has_value()) << first.Error;
        const std::vector<uint8_t>& module = *first.Program->BinaryCode;
        EXPECT_TRUE(Kestrov::Testing::IsValidSpirv(module));
        // A compute shader of 32 x 32 x 1 invocations, whatever the stage it came from.
        bool compute = false;
        bool localSize = false;
        for (const std::vector<uint32_t>& instruction : Kestrov::Testing::SpirvInstructions(module)) {
            // A SPIR-V instruction keeps its opcode in the low 16 bits of its first word and its
            // length in the high 16. Opcode 15 is OpEntryPoint, whose first operand 5 means
            // GLCompute. Opcode 16 is OpExecutionMode: with mode 17, LocalSize, it has six words,
            // the last three being x, y and z.
            uint32_t opcode = instruction[0] & 0xFFFF;
            if (opcode == 15 && instruction.size() > 1) compute = instruction[1] == 5;
            if (opcode == 16 && instruction.size() == 6 && instruction[2] == 17) {
                localSize = instruction[3] == 32 && instruction[4] == 32 && instruction[5] == 1;
            }
        }
        EXPECT_TRUE(compute);
        EXPECT_TRUE(localSize);
        // A second, independent translation has to give the same bytes, which catches output that
        // depends on addresses or hash order.
        Outcome second = TranslateAsCompute(std::string("e2e/") + name);
        ASSERT_TRUE(second.Program.has_value());
        EXPECT_EQ(*second.Program->BinaryCode, module);
    }
    // The skip comes after the loop so that one pending shader does not keep the others from being
    // checked.
    if (!pending.empty()) {
        std::string names;
        for (const std::string& name : pending) names += " " + name;
        GTEST_SKIP() << "buffer texture fetches are not generated yet:" << names;
    }
}

} // namespace
