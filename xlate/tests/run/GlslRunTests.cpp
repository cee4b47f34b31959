// The run of a case's GLSL source on the same driver, which tells this host's deviations from the
// translation's faults: it must bind what the reference run bound, and refuse what it cannot.
#include "common/CorpusRun.h"
#include "common/GlslRun.h"
#include "common/VkCompute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace Kestrov::Testing;

// A folder of GLSL sources written by the test, removed afterwards.
class GlslFiles {
public:
    GlslFiles() : folder_(fs::temp_directory_path() / ("xlate_glsl_test_" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
    }
    ~GlslFiles() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path Write(const std::string& name, const std::string& text) const {
        fs::path path = folder_ / (name + ".comp");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    fs::path folder_;
};

std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
    return ToBytes(std::span<const uint32_t>(words));
}

RunBuffer Buffer(const char* name, const char* kind, int binding, const std::vector<uint32_t>& words,
                 bool output = false) {
    RunBuffer buffer;
    buffer.Name = name;
    buffer.Kind = kind;
    buffer.Binding = binding;
    buffer.Data = Words(words);
    buffer.Size = static_cast<uint32_t>(buffer.Data.size());
    if (output) {
        buffer.Output = true;
        buffer.Expected = buffer.Data;
        CompareRegion region;
        region.Size = buffer.Size;
        buffer.Compare.push_back(region);
    }
    return buffer;
}

// Inputs, a uniform block and an output that starts with its own contents, listed out of binding
// order, and one buffer that the source does not declare.
RunDescription ThreeGroups() {
    RunDescription run;
    run.Dispatch = {3, 1, 1};
    run.Local = {4, 1, 1};
    run.Buffers.push_back(Buffer("ubo2", "ubo", 2, {3, 100, 0, 0}));
    run.Buffers.push_back(Buffer("ssbo1", "ssbo", 1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, true));
    // 13 words: the bound range, not a buffer rounded up to 16 bytes, makes the array's length().
    run.Buffers.push_back(Buffer("ssbo0", "ssbo", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    run.Buffers.push_back(Buffer("ssbo3", "ssbo", 3, {7, 7, 7, 7}));
    return run;
}

const char* const Header = R"(#version 450
layout(local_size_x = 4) in;
layout(std430, binding = 0) readonly buffer Src { uint v[]; } src;
layout(std140, binding = 2) uniform Params { uint scale; uint bias; } params;
layout(std430, binding = 1) buffer Dst { uint r[]; } dst;
)";

TEST(GlslRunTest, BindsTheRunsBuffersAtTheirGlslBindings) {
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    GlslFiles files;
    std::vector<uint8_t> module = CompileGlsl(files.Write("mad", std::string(Header) + R"(
void main() {
    uint i = gl_GlobalInvocationID.x;
    dst.r[i] = dst.r[i] + src.v[i] * params.scale + params.bias + gl_NumWorkGroups.x * 1000u +
               uint(src.v.length()) * 100000u;
}
)"));
    RunDescription run = ThreeGroups();
    RunContents contents = RunGlsl(*runner, module, run);
    ASSERT_EQ(contents.size(), run.Buffers.size());
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 12; i++) expected.push_back(10 * (i + 1) + (i + 1) * 3 + 100 + 3000 + 1300000);
    EXPECT_EQ(FromBytes<uint32_t>(contents[1]), expected);
    // What the shader only reads, or does not declare, comes back as it went in.
    EXPECT_EQ(contents[0], run.Buffers[0].Data);
    EXPECT_EQ(contents[2], run.Buffers[2].Data);
    EXPECT_EQ(contents[3], run.Buffers[3].Data);
}

// A run of the GLSL that lacks a buffer, binds one as the other kind or leaves images unbound would
// differ from the reference by itself, and so excuse the translated module: it is refused.
TEST(GlslRunTest, RefusesSourcesThatTheRunDoesNotFit) {
    struct Row {
        const char* Name;
        const char* Declaration;
        const char* Use; // so that the compiler keeps the declaration
        const char* Message;
    };
    const Row rows[] = {
        {"a binding the run lacks", "layout(std430, binding = 5) buffer Extra { uint e[]; } extra;", "extra.e[0]",
         "binding 5, for which the run has no buffer"},
        {"a uniform block where the run has a storage buffer", "layout(std140, binding = 3) uniform U { uint u; } un;",
         "un.u", "as a uniform buffer, the run has \"ssbo\""},
        // The run has no images: neither a storage image nor a texture finds one.
        {"an image", "layout(binding = 4, r32ui) uniform uimage2D image;", "imageLoad(image, ivec2(0)).x",
         "image at set 0 binding 68, for which the run has no image"},
        {"a sampler", "layout(binding = 4) uniform sampler2D tex;", "uint(texture(tex, vec2(0)).x)",
         "tex at set 0 binding 4, for which the run has no image"},
    };
    GlslFiles files;
    RunDescription run = ThreeGroups();
    for (const Row& row : rows) {
        std::vector<uint8_t> module = CompileGlsl(files.Write(
            "refused", std::string(Header) + row.Declaration + "\nvoid main() { dst.r[0] = src.v[0] + " + row.Use + "; }\n"));
        try {
            GlslBindings(module, run);
            GlslImageBindings(module, run);
            ADD_FAILURE() << row.Name << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.Message), std::string::npos) << row.Name << ": " << error.what();
        }
    }

    // A source that leaves out an output of the run would leave it as it went in.
    std::vector<uint8_t> module = CompileGlsl(files.Write("no_output", R"(#version 450
layout(local_size_x = 4) in;
layout(std430, binding = 0) buffer Src { uint v[]; } src;
void main() { src.v[gl_GlobalInvocationID.x] = 1u; }
)"));
    try {
        GlslBindings(module, run);
        ADD_FAILURE() << "a source without the run's output was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("no buffer at binding 1, where the run has the output ssbo1"),
                  std::string::npos)
            << error.what();
    }
}

// A source that is missing or does not compile fails the check loudly rather than excusing
// nothing or everything; the compiler's messages name the line.
TEST(GlslRunTest, CompileFailuresAreErrors) {
    GlslFiles files;
    struct Row {
        const char* Name;
        fs::path Source;
        const char* Message;
    };
    const Row rows[] = {
        {"a syntax error", files.Write("broken", "#version 450\nvoid main() { int x = ; }\n"), "ERROR: 0:2:"},
        {"no source", fs::temp_directory_path() / "xlate_no_such_source.comp", "no GLSL source at"},
    };
    for (const Row& row : rows) {
        try {
            CompileGlsl(row.Source);
            ADD_FAILURE() << row.Name << ": compiled";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.Message), std::string::npos) << row.Name << ": " << error.what();
        }
    }
}

} // namespace
