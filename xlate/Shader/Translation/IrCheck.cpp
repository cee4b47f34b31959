#include "Shader/Translation/IrCheck.h"

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/Translation/Optimizations/Optimizer.h"

namespace Kestrov::Graphics::Shader::Translation {

bool IrCheck::IsUnusedDefinition(const IntermediateRepresentation::INode* node) {
    using Optimizations::Optimizer;
    return !Optimizer::HasSideEffects(node) && Optimizer::DestIsLocalVar(node) && Optimizer::DestHasNoUses(node);
}

void IrCheck::Verify(std::string_view pass, int block,
                     std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                     IntermediateRepresentation::IrVerifyOptions options) const {
    if (Functions != nullptr) options.Functions = *Functions;
    std::vector<std::string> problems = IntermediateRepresentation::VerifyIr(blocks, options);
    if (problems.empty()) return;

    std::string message = fmt::format("IR check after {}", pass);
    if (block >= 0) message += fmt::format(" (block {})", block);
    message += fmt::format(": {}: {}", Function, problems.front());
    if (problems.size() > 1) message += fmt::format(" (and {} more)", problems.size() - 1);
    // The job's error text is the first line; the rest is for whoever reads the full failure.
    message += "\n";
    for (const std::string& problem : problems) message += problem + "\n";
    message += IntermediateRepresentation::PrintIr(blocks);
    throw InvalidOperationException(message);
}

} // namespace Kestrov::Graphics::Shader::Translation
