#pragma once
// Builds each IR helper function once per translation, appends it to the translation's function
// list and hands out its number (its position in that list), the callee of an IR Call.
#include <functional>
#include <map>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/HelperFunctionName.h"

namespace Kestrov::Graphics::Shader::Translation {

class EmitterContext;

class HelperFunctionManager {
public:
    using Function = IntermediateRepresentation::Function;
    using Operand = IntermediateRepresentation::Operand;

    HelperFunctionManager(Arena& arena, std::vector<Function*>& functions, ShaderStage stage);

    // ConvertDoubleToFloat, ConvertFloatToDouble, TexelFetchScale and TextureSizeUnscale.
    int GetOrCreateFunctionId(HelperFunctionName functionName);
    // The shared-memory helpers, per shared memory id.
    int GetOrCreateFunctionId(HelperFunctionName functionName, int id);
    // The shuffles; keyed by name only, so the first request's subgroup size is the one built in.
    int GetOrCreateShuffleFunctionId(HelperFunctionName functionName, int subgroupSize);

    // The bit position of a byte or half-word inside its 32-bit word.
    static Operand* GetBitOffset(EmitterContext& context, Operand* byteOffset);

    // Appends a function that a pass built itself (the storage-buffer access helpers, which the
    // pass caches on its own) and returns its id.
    int AddFunction(Function* function);

private:
    int Register(int key, Function* function);

    Function* GenerateFunction(HelperFunctionName functionName);
    Function* GenerateFunction(HelperFunctionName functionName, int id);
    Function* GenerateShuffleFunction(HelperFunctionName functionName, int subgroupSize);

    Function* GenerateConvertDoubleToFloatFunction();
    Function* GenerateConvertFloatToDoubleFunction();
    Function* GenerateSharedAtomicSigned(int id, bool isMin);
    Function* GenerateSharedStore(int id, int bitSize);
    Function* GenerateShuffle(int subgroupSize);
    Function* GenerateShuffleDown(int subgroupSize);
    Function* GenerateShuffleUp(int subgroupSize);
    Function* GenerateShuffleXor(int subgroupSize);
    Function* GenerateShuffleCommon(HelperFunctionName functionName, int subgroupSize);
    Function* GenerateTexelFetchScaleFunction();
    Function* GenerateTextureSizeUnscaleFunction();

    static Operand* GenerateLoadSubgroupLaneId(EmitterContext& context, int subgroupSize);
    static Operand* GenerateSubgroupShuffleIndex(EmitterContext& context, Operand* srcThreadId, int subgroupSize);
    Operand* GetScaleIndex(EmitterContext& context, Operand* index) const;
    static Operand* GenerateSharedAtomicCasLoop(EmitterContext& context, Operand* wordOffset, int id,
                                                const std::function<Operand*(Operand*)>& op);

    Function* MakeFunction(EmitterContext& context, std::string name, bool returnsValue, int inArguments,
                           int outArguments);

    Arena& arena_;
    std::vector<Function*>& functions_;
    std::map<int, int> functionIds_;
    ShaderStage stage_;
};

} // namespace Kestrov::Graphics::Shader::Translation
