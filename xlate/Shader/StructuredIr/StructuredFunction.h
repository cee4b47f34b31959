/*
 * Holds the signature, body and locals of one function while its tree is being built. The argument
 * types are kept in two lists but addressed through one running index, which GetArgumentType
 * splits again.
 */
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Common/Failures.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// One function of the structured program: its main block and every local that its statements use.
class StructuredFunction {
public:
    StructuredFunction(AstBlock* mainBlock, std::string name, Translation::AggregateType returnType,
                       std::vector<Translation::AggregateType> inArgumentTypes,
                       std::vector<Translation::AggregateType> outArgumentTypes)
        : MainBlock(mainBlock), Name(std::move(name)), ReturnType(returnType),
          InArgumentTypes(std::move(inArgumentTypes)), OutArgumentTypes(std::move(outArgumentTypes)) {}

    AstBlock* MainBlock;
    std::string Name;
    Translation::AggregateType ReturnType;
    std::vector<Translation::AggregateType> InArgumentTypes;
    std::vector<Translation::AggregateType> OutArgumentTypes;
    // A set, so a local that is added twice is still listed once.
    InsertionOrderedSet<AstOperand> Locals;

    // In-arguments come first, then out-arguments.
    Translation::AggregateType GetArgumentType(int index) const {
        // With two in-arguments and one out-argument, index 1 is an in-argument, index 2 gives
        // outIndex 0, and index 3 throws. A negative index fails the first test and throws before
        // outIndex is used.
        int inCount = static_cast<int>(InArgumentTypes.size());
        if (index >= 0 && index < inCount) return InArgumentTypes[static_cast<std::size_t>(index)];
        int outIndex = index - inCount;
        if (index < 0 || outIndex >= static_cast<int>(OutArgumentTypes.size())) throw IndexOutOfRangeException();
        return OutArgumentTypes[static_cast<std::size_t>(outIndex)];
    }
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
