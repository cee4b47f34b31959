// The passes by name through the whole pipeline: an observer sees them in the order of the pass
// table, and checking or dumping after every one of them leaves the module as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Accessor.h"
#include "Json.h"
#include "Pipeline.h"
#include "Shader/Translation/PassHooks.h"

namespace {

using Xlate::Json;
using namespace Kestrov::Graphics::Shader;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A corpus shader with loops and calls: several blocks.
std::vector<uint8_t> Translate(const Translation::PassHooks* hooks) {
    std::string dir = std::string(XLATE_TEST_DATA) + "/corpus/ctrl_functions";
    Json job = Json::parse(ReadFile(dir + "/job.json"));
    // Unlike a batch job, the description keeps its relative code name, so the directory is added
    // here.
    std::string code = ReadFile(dir + "/" + job["code"].get<std::string>());
    Xlate::Accessor accessor(std::vector<uint8_t>(code.begin(), code.end()), job);
    Translation::TranslationOptions options{Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan,
                                            Translation::TranslationFlags::Compute |
                                                Translation::TranslationFlags::DebugMode};
    // Only the pointer is handed on, so the caller's hooks must live until the pipeline returns.
    // Null runs without hooks.
    options.Hooks = hooks;
    ShaderProgram program = Xlate::RunPipeline(accessor, options);
    // A missing module becomes an empty vector, which the comparison test rules out before it
    // compares anything.
    return program.BinaryCode.value_or(std::vector<uint8_t>{});
}

TEST(PassHooksTest, TheObserverSeesThePassesInTableOrder) {
    std::vector<std::string> seen;
    Translation::PassHooks hooks;
    // The name arrives as a view, so it is copied into an owned string.
    hooks.Observe = [&seen](std::string_view pass) { seen.emplace_back(pass); };
    Translate(&hooks);

    std::vector<std::string> firstSeen;
    for (const std::string& pass : seen) {
        // A pass may be reported more than once, so only its first sighting counts: A, B, A, C
        // becomes A, B, C.
        if (std::find(firstSeen.begin(), firstSeen.end(), pass) == firstSeen.end()) firstSeen.push_back(pass);
    }
    std::vector<std::string> table(Translation::PassNames().begin(), Translation::PassNames().end());
    // Equality also demands that each pass of the table ran at least once for this shader and that
    // no unlisted name was reported.
    EXPECT_EQ(firstSeen, table);
}

TEST(PassHooksTest, CheckingAndDumpingAfterEveryPassLeaveTheModuleAlone) {
    std::vector<uint8_t> plain = Translate(nullptr);
    ASSERT_FALSE(plain.empty());

    Translation::PassHooks hooks;
    std::ostringstream dumped;
    // Every pass except Emit is both checked and dumped, so the run below exercises the two hooks
    // together.
    for (std::string_view pass : Translation::PassNames()) {
        if (pass == "Emit") continue;
        hooks.VerifyAfter.emplace_back(pass);
        hooks.DumpAfter.emplace_back(pass);
    }
    hooks.DumpTo = &dumped;
    // The hooks must only read the IR; a change made by a check or a dump would show up as
    // different bytes.
    EXPECT_EQ(Translate(&hooks), plain);
    // A sample of the passes, enough to show that dumps were really written and the equality above
    // isn't that of two plain runs.
    for (const char* heading : {"// IR after ControlFlowGraph: fun0\n", "// IR after GlobalToStorage: fun0\n",
                                "// IR after ShufflePass: fun0\n", "// IR after StructuringInput: fun0\n"}) {
        EXPECT_NE(dumped.str().find(heading), std::string::npos) << heading;
    }
}

} // namespace
