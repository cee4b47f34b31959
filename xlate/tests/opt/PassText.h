#pragma once
// Pass tests as text: the IR before a pass and the IR after it, in the printer's form. The pass
// must leave sound IR that the interpreter runs as it ran the IR before.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "common/IrInterpreter.h"
#include "common/IrReader.h"

namespace Kestrov::OptTest {

using PassOnBlocks = std::function<void(Arena&, std::vector<Graphics::Shader::IntermediateRepresentation::BasicBlock*>&)>;

// Reads before, runs pass over it and expects the result to print as after; the IR before and
// after the pass must run alike (same stores, same end) for a few inputs.
inline void ExpectPassText(std::string_view before, std::string_view after, const PassOnBlocks& pass) {
    namespace IR = Graphics::Shader::IntermediateRepresentation;
    Arena arena;
    std::vector<IR::BasicBlock*> blocks = TestKit::ReadIr(arena, before);
    ASSERT_EQ(IR::PrintIr(blocks), TestKit::IrText(before)) << "the IR before is not in the printer's form";
    ASSERT_EQ(IR::VerifyIrText(blocks, {.Ssa = true}), "");
    TestKit::IrProgram program{{blocks}};
    std::vector<TestKit::IrRunResult> runs;
    for (uint64_t seed = 1; seed <= 4; seed++) runs.push_back(TestKit::RunIr(program, {.Seed = seed}));

    pass(arena, blocks);

    EXPECT_EQ(IR::PrintIr(blocks), TestKit::IrText(after));
    EXPECT_EQ(IR::VerifyIrText(blocks, {.Ssa = true}), "");
    for (uint64_t seed = 1; seed <= 4; seed++) {
        EXPECT_EQ(TestKit::RunIr(program, {.Seed = seed}), runs[seed - 1]) << "seed " << seed;
    }
}

} // namespace Kestrov::OptTest
