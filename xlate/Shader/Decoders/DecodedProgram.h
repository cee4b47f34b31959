#pragma once
// What the decoder returns: the shader's functions in discovery order and what it learnt on the
// way. Functions, blocks and push records live in the job's arena.
#include <cstdint>
#include <vector>

#include "Common/OrderedMap.h"
#include "Shader/Decoders/DecodedFunction.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/FeatureFlags.h"
#include "Shader/Translation/IoUsage.h"

namespace Kestrov::Graphics::Shader::Decoders {

struct DecodedProgram {
    DecodedProgram(DecodedFunction* entryFunction, OrderedMap<std::uint64_t, DecodedFunction*> functionsByAddress,
                   Translation::AttributeUsage attributeUsage, Translation::FeatureFlags usedFeatures,
                   int constantBuffer1Size, std::uint8_t clipDistanceMask)
        : EntryFunction(entryFunction),
          FunctionsByAddress(std::move(functionsByAddress)),
          AttributeUsage(std::move(attributeUsage)),
          UsedFeatures(usedFeatures),
          ConstantBuffer1Size(constantBuffer1Size),
          ClipDistanceMask(clipDistanceMask) {}

    DecodedFunction* EntryFunction;
    OrderedMap<std::uint64_t, DecodedFunction*> FunctionsByAddress; // discovery order
    std::vector<DecodedFunction*> FunctionsById;                   // index = id
    Translation::AttributeUsage AttributeUsage;
    Translation::FeatureFlags UsedFeatures;
    int ConstantBuffer1Size; // highest (byte offset + 4) read by the jump-table search
    std::uint8_t ClipDistanceMask;

    // Null when no function starts at the address.
    DecodedFunction* GetFunctionByAddress(std::uint64_t address) const {
        DecodedFunction* const* function = FunctionsByAddress.TryGet(address);
        return function == nullptr ? nullptr : *function;
    }

    Translation::IoUsage GetIoUsage() const {
        return Translation::IoUsage{UsedFeatures, ClipDistanceMask, AttributeUsage.UsedOutputAttributes};
    }

    // Ids are handed out in call order: 0, 1, 2 ...
    void AssignFunctionId(DecodedFunction* function) {
        function->Id = static_cast<int>(FunctionsById.size());
        FunctionsById.push_back(function);
    }

    // The functions in discovery order.
    std::vector<DecodedFunction*> Functions() const {
        std::vector<DecodedFunction*> functions;
        functions.reserve(FunctionsByAddress.Count());
        for (const auto& [address, function] : FunctionsByAddress) functions.push_back(function);
        return functions;
    }
};

} // namespace Kestrov::Graphics::Shader::Decoders
