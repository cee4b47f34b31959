/*
 * Stores a function's blocks once and keeps its caller list free of duplicates, so that a single
 * removal drops a caller entirely.
 */
#include "Shader/Decoders/DecodedFunction.h"

#include <algorithm>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::Decoders {

void DecodedFunction::SetBlocks(std::vector<Block*> blocks) {
    if (blocksSet_) {
        throw InvalidOperationException("Blocks have already been set.");
    }
    blocks_ = std::move(blocks);
    blocksSet_ = true;
}

void DecodedFunction::AddCaller(DecodedFunction* caller) {
    if (std::find(callers_.begin(), callers_.end(), caller) == callers_.end()) {
        callers_.push_back(caller);
    }
}

void DecodedFunction::RemoveCaller(DecodedFunction* caller) {
    auto found = std::find(callers_.begin(), callers_.end(), caller);
    if (found == callers_.end()) return;
    callers_.erase(found);
    // Losing the last caller overwrites Kind whatever it was, the interlock kinds included. An
    // entry function without callers returns above and keeps its kind.
    if (callers_.empty()) {
        Kind = FunctionKind::Orphaned;
    }
}

} // namespace Kestrov::Graphics::Shader::Decoders
