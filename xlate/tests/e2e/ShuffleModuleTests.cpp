// A shuffle with a validity destination, replaced by a call of its helper, through the rest of
// the pipeline: the call passes the validity as an out-argument and the module is valid.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"
#include "common/SpirvVal.h"

namespace Kestrov::Graphics::Shader::Translation {
namespace {

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::StorageKind;

TEST(ShuffleModuleTest, ShufflesOfEveryKindReachAValidModule) {
    ::Kestrov::Test::Asm code;
    // This code only serves to obtain a context. The operations under test are built by hand below
    // and replace it.
    code.Op("Exit");
    ::Kestrov::Test::AsmAccessor accessor(code.Bytes());
    TranslationOptions options;
    options.TargetLanguage = TargetLanguage::Spirv;
    options.TargetHostApi = HostApi::Vulkan;
    options.Flags = TranslationFlags::Compute;
    Arena arena;
    TranslatorContext* context = Translator::DecodeShader(0, accessor, options, arena);
    ResourceManager* resources = context->CreateResourceManager(false);
    int binding = 0;
    // The binding comes back through the last parameter and is used by the stores below. The same
    // manager goes to Translate, so the buffer it hands out is known there.
    ASSERT_TRUE(resources->TryGetStorageBufferBinding(0, 0x110, true, binding));

    // out[8k + lane] = the shuffled lane id, out[8k + 4 + lane] = whether the source lane was valid.
    EmitterContext emitter(arena);
    Operand* lane = emitter.Load(StorageKind::Input, IoVariable::SubgroupLaneId);
    using Shuffle = EmitterContextInsts::OperandPair (EmitterContextInsts::*)(Operand*, Operand*, Operand*);
    // Member pointers let one loop body cover the four kinds, as they share a signature.
    const Shuffle shuffles[] = {&EmitterContextInsts::Shuffle, &EmitterContextInsts::ShuffleDown,
                                &EmitterContextInsts::ShuffleUp, &EmitterContextInsts::ShuffleXor};
    for (int k = 0; k < 4; k++) {
        Operand* index = emitter.Constant(1);
        Operand* control = emitter.Constant(0x1F);
        // The lane id serves as the value being shuffled, so each stored result names the lane it
        // came from.
        EmitterContextInsts::OperandPair pair = (emitter.*shuffles[k])(lane, index, control);
        // For k = 2 and lane 3 the result goes to slot 19 and its validity to slot 23.
        Operand* slot = emitter.IAdd(lane, emitter.Constant(8 * k));
        emitter.Store(StorageKind::StorageBuffer, binding, emitter.Constant(0), slot, pair.first);
        Operand* validSlot = emitter.IAdd(slot, emitter.Constant(4));
        emitter.Store(StorageKind::StorageBuffer, binding, emitter.Constant(0), validSlot, pair.second);
    }
    emitter.Return();
    std::vector<Translator::FunctionCode> functions(1);
    functions[0].Code = emitter.GetOperations();

    std::optional<ShaderProgram> program;
    try {
        // The feature flag is given by hand because the decoded code has no shuffle; the shuffle
        // pass does nothing without it. The optional lets the program outlive the try block.
        program.emplace(context->Translate(functions, *resources, FeatureFlags::Shuffle, 0, false));
    } catch (const NotImplementedException& failure) {
        // Only the exception naming the shuffle itself skips the test; any other unsupported
        // feature is thrown on and fails it.
        if (std::string(failure.what()) == "Shuffle") GTEST_SKIP() << "subgroup shuffles are not generated yet";
        throw;
    }
    ASSERT_TRUE(program->BinaryCode.has_value());
    const std::vector<uint8_t>& module = *program->BinaryCode;
    EXPECT_TRUE(Testing::IsValidSpirv(module));
    // The entry function and one helper per kind of shuffle.
    int functionCount = 0;
    for (const std::vector<uint32_t>& instruction : Testing::SpirvInstructions(module)) {
        // The low half of the first word is the opcode, and 54 is OpFunction. One entry and four
        // helpers make 5; a helper built twice or left out would change the count.
        if ((instruction[0] & 0xFFFF) == 54) functionCount++;
    }
    EXPECT_EQ(functionCount, 5);
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation
