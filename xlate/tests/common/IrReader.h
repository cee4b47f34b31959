#pragma once
// Reads IR from the text that the IR printer writes (IrPrinter.h), so that a pass test can be the
// IR before the pass and the IR after it, both as text:
//
//   Arena arena;
//   std::vector<BasicBlock*> blocks = ReadIr(arena, R"(
//       block 0
//         %0 = Add 2, 3
//         Return %0
//   )");
//   ... run the pass ...
//   EXPECT_EQ(PrintIr(blocks), IrText(R"(
//       block 0
//         Return 5
//   )"));
//
// Every node gets the operation kind that its text shows (phi, comment, texture operation or
// plain); locals with one number are one operand, and so are labels; every other operand is made
// anew where it appears. Edges come from the block headers, and each block's predecessors come
// in the order its "preds" list gives. Text that the printer cannot have written fails with
// std::invalid_argument naming the line.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::TestKit {

// The blocks of one function, as PrintIr prints them.
std::vector<Graphics::Shader::IntermediateRepresentation::BasicBlock*> ReadIr(Arena& arena, std::string_view text);

// A flat operation list, as PrintOperations prints it.
std::vector<Graphics::Shader::IntermediateRepresentation::Operation*> ReadOperations(Arena& arena,
                                                                                     std::string_view text);

// The printer's form of IR text written with any indentation (a raw string in a test): block
// headers start their line, nodes are indented by two spaces, blank lines go.
std::string IrText(std::string_view text);

} // namespace Kestrov::TestKit
