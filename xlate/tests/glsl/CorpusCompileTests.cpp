// Every job of the test data that translates to SPIR-V also translates to GLSL, and the text
// compiles with glslangValidator for the client and version that its header declares: the job
// runner's host is Vulkan, so the header says "#version 460 core" and the resources carry
// descriptor sets, which is GLSL for Vulkan (`-V --target-env vulkan1.1`, the environment of the
// translated modules). The same job gives the same text every time.
#include <gtest/gtest.h>

#include <string>

#include "GlslKit.h"

namespace GlslTests {
namespace {

using Kestrov::Graphics::Shader::Translation::TargetLanguage;

class CorpusCompile : public ::testing::TestWithParam<CorpusJob> {};

TEST_P(CorpusCompile, GlslCompilesWhereverSpirvTranslates) {
    const CorpusJob& job = GetParam();
    TranslationResult spirv = Translate(job, TargetLanguage::Spirv);
    TranslationResult glsl = Translate(job, TargetLanguage::Glsl);
    if (!glsl.Program) {
        if (!spirv.Program) GTEST_SKIP() << "neither back end translates this job: " << glsl.Error;
        FAIL() << "SPIR-V translates but GLSL fails: " << glsl.Error;
    }
    ASSERT_TRUE(glsl.Program->Code.has_value());
    const std::string& text = *glsl.Program->Code;
    ASSERT_EQ(text.rfind("#version 460 core\r\n", 0), 0u);

    GlslangResult compiled = CompileForVulkan(text, glsl.Program->Info.Stage);
    EXPECT_TRUE(compiled.Success) << compiled.Output << "\n" << text;

    TranslationResult again = Translate(job, TargetLanguage::Glsl);
    ASSERT_TRUE(again.Program.has_value());
    EXPECT_EQ(*again.Program->Code, text);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CorpusCompile, ::testing::ValuesIn(AllCorpusJobs()),
                         [](const ::testing::TestParamInfo<CorpusJob>& info) { return info.param.Label(); });

} // namespace
} // namespace GlslTests
