#pragma once
#include <cstdint>
#include <vector>

#include "Shader/Decoders/Block.h"

namespace Kestrov::Graphics::Shader::Decoders {

enum class FunctionKind : std::uint8_t {
    Ordinary = 0,       // emitted; CAL emits a call
    Orphaned = 1,       // not emitted; CAL emits nothing
    InterlockBegin = 2, // not emitted; CAL emits FSIBegin
    InterlockEnd = 3,   // not emitted; CAL emits FSIEnd
};

class DecodedFunction {
public:
    explicit DecodedFunction(std::uint64_t address) : Address(address) {}
    DecodedFunction(const DecodedFunction&) = delete;
    DecodedFunction& operator=(const DecodedFunction&) = delete;

    std::uint64_t Address;
    int Id = -1;
    FunctionKind Kind = FunctionKind::Ordinary;

    // Ascending addresses; empty until SetBlocks.
    const std::vector<Block*>& Blocks() const { return blocks_; }
    bool HasBlocks() const { return blocksSet_; }
    // Fails (InvalidOperationException) when the blocks are already set.
    void SetBlocks(std::vector<Block*> blocks);

    // Every function that calls this one, in the order in which the calls were found.
    const std::vector<DecodedFunction*>& Callers() const { return callers_; }
    void AddCaller(DecodedFunction* caller);
    // Removing the last caller orphans the function; removing a non-caller changes nothing.
    void RemoveCaller(DecodedFunction* caller);

private:
    std::vector<Block*> blocks_;
    bool blocksSet_ = false;
    std::vector<DecodedFunction*> callers_;
};

} // namespace Kestrov::Graphics::Shader::Decoders
