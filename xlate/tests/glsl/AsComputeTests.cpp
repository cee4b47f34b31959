// Vertex and geometry shaders of the test data translated to run as compute shaders: the GLSL
// of such a translation (buffer textures for the vertex data, storage buffers for the outputs)
// compiles as a compute shader of 32 x 32 x 1 invocations wherever the SPIR-V one translates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GlslKit.h"

namespace GlslTests {
namespace {

using Kestrov::Graphics::Shader::ShaderStage;
using Kestrov::Graphics::Shader::Translation::TargetLanguage;

std::vector<CorpusJob> VertexAndGeometryJobs() {
    std::vector<CorpusJob> jobs;
    for (const CorpusJob& job : AllCorpusJobs()) {
        std::string stage = JobStage(job);
        if (stage == "vs" || stage == "gs") jobs.push_back(job);
    }
    return jobs;
}

class AsCompute : public ::testing::TestWithParam<CorpusJob> {};

TEST_P(AsCompute, GlslCompilesAsAComputeShader) {
    const CorpusJob& job = GetParam();
    TranslationResult glsl = TranslateAsCompute(job, TargetLanguage::Glsl);
    if (!glsl.Program) {
        TranslationResult spirv = TranslateAsCompute(job, TargetLanguage::Spirv);
        if (!spirv.Program) GTEST_SKIP() << "neither back end translates it: " << glsl.Error;
        FAIL() << "SPIR-V translates but GLSL fails: " << glsl.Error;
    }
    const std::string& text = *glsl.Program->Code;
    EXPECT_NE(text.find("\r\nlayout (local_size_x = 32, local_size_y = 32, local_size_z = 1) in;\r\n"),
              std::string::npos);
    GlslangResult compiled = CompileForVulkan(text, ShaderStage::Compute);
    EXPECT_TRUE(compiled.Success) << compiled.Output << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Jobs, AsCompute, ::testing::ValuesIn(VertexAndGeometryJobs()),
                         [](const ::testing::TestParamInfo<CorpusJob>& info) { return info.param.Label(); });

} // namespace
} // namespace GlslTests
