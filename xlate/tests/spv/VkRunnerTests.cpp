// Compute modules built with the module builder, run on the CPU Vulkan driver.
#include "ComputeModule.h"

#include "common/SpirvVal.h"
#include "common/VkCompute.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace SpvTests {
namespace {

using Kestrov::Testing::FromBytes;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::ToBytes;
using Kestrov::Testing::VkBufferBinding;
using Kestrov::Testing::VkBufferKind;

// Makes a new literal object on each call, which is fine because the module compares literals by
// content.
LiteralInteger* Int(int32_t value) {
    return LiteralInteger::FromInt32(value);
}

// The variable points to the whole block. The elementPointer type points to one u32 in the same
// storage class, and it is the result type an access chain needs when it reaches into the block.
struct BufferDecl {
    Instruction* variable;
    Instruction* elementPointer;
};

// A block with one member, a runtime array of u32 (storage) or a single u32 (uniform), at the given
// set and binding.
BufferDecl DeclareBuffer(Module& m, Spec::StorageClass storage, int32_t set, int32_t binding) {
    Instruction* u32 = U32(m);
    Instruction* member = u32;
    if (storage == Spec::StorageClass::StorageBuffer) {
        // An unchanged bound means the array type already existed and was decorated earlier. In
        // SharedReverseModule the input buffer declares it, and the output buffer finds it again;
        // decorating it then would put a second ArrayStride on the same id.
        uint32_t before = m.Bound();
        member = m.TypeRuntimeArray(u32);
        // Decorate the array type once, when it is first declared.
        if (m.Bound() != before) m.Decorate(member, Spec::Decoration::ArrayStride, Int(4));
    }
    Instruction* members[] = {member};
    // The struct is forced so that every buffer has a block type of its own. A shared one would
    // collect the Block and Offset decorations again with each buffer.
    Instruction* block = m.TypeStruct(true, members);
    m.Decorate(block, Spec::Decoration::Block);
    m.MemberDecorate(block, Int(0), Spec::Decoration::Offset, Int(0));
    Instruction* blockPointer = m.TypePointer(storage, block);
    Instruction* variable = m.Variable(blockPointer, storage);
    m.Decorate(variable, Spec::Decoration::DescriptorSet, Int(set));
    m.Decorate(variable, Spec::Decoration::Binding, Int(binding));
    m.AddGlobalVariable(variable);
    Instruction* elementPointer = m.TypePointer(storage, u32);
    return {variable, elementPointer};
}

// The returned variable must also go into the list given to FinishCompute, because the entry point
// has to name the inputs it uses.
Instruction* DeclareBuiltIn(Module& m, Spec::BuiltIn builtIn) {
    Instruction* u32 = U32(m);
    Instruction* uvec3 = m.TypeVector(u32, Int(3));
    Instruction* pointer = m.TypePointer(Spec::StorageClass::Input, uvec3);
    Instruction* variable = m.Variable(pointer, Spec::StorageClass::Input);
    LiteralInteger* which = LiteralInteger::FromEnum(builtIn);
    m.Decorate(variable, Spec::Decoration::BuiltIn, which);
    m.AddGlobalVariable(variable);
    return variable;
}

// The x component of a uvec3 built-in input.
Instruction* LoadX(Module& m, Instruction* builtIn) {
    // Asking for the types again is cheap and exact: de-duplication returns the ids DeclareBuiltIn
    // used, so the load's type matches the variable's.
    Instruction* u32 = U32(m);
    Instruction* uvec3 = m.TypeVector(u32, Int(3));
    Instruction* vector = m.Load(uvec3, builtIn);
    // The index is a literal and not a constant's id, as OpCompositeExtract takes its indices
    // directly.
    LiteralInteger* first[] = {Int(0)};
    return m.CompositeExtract(u32, vector, first);
}

// data[gid.x] = data[gid.x] * 2 over one storage buffer.
std::vector<uint8_t> DoublingModule(int32_t binding) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    Instruction* u32 = U32(m);
    BufferDecl data = DeclareBuffer(m, Spec::StorageClass::StorageBuffer, 0, binding);
    Instruction* globalId = DeclareBuiltIn(m, Spec::BuiltIn::GlobalInvocationId);
    // Index 0 selects the block's only member. SPIR-V requires a struct index to be a constant, so
    // it cannot be computed in the shader.
    Instruction* zero = ConstU32(m, 0);
    Instruction* two = ConstU32(m, 2);

    frame.Begin();
    Instruction* index = LoadX(m, globalId);
    // Two steps: member 0 of the block, then the array element at the invocation's x. The
    // resulting pointer serves both the load and the store.
    Instruction* element = m.AccessChain(data.elementPointer, data.variable, zero, index);
    Instruction* value = m.Load(u32, element);
    // Integer multiplication keeps the low 32 bits, which DoublesEachElement relies on.
    Instruction* doubled = m.IMul(u32, value, two);
    m.Store(element, doubled);
    return frame.FinishCompute({globalId}, 64);
}

// Reverses each group of 64 through shared memory and adds a uniform value:
// shared[lid] = in[gid]; barrier; out[gid] = shared[63 - lid] + addend.
std::vector<uint8_t> SharedReverseModule() {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    Instruction* u32 = U32(m);
    // Set and binding pairs are (0, 0) for the input, (0, 2) for the uniform and (1, 3) for the
    // output. The test that runs this module has to bind its buffers to the same pairs.
    BufferDecl input = DeclareBuffer(m, Spec::StorageClass::StorageBuffer, 0, 0);
    BufferDecl addend = DeclareBuffer(m, Spec::StorageClass::Uniform, 0, 2);
    BufferDecl output = DeclareBuffer(m, Spec::StorageClass::StorageBuffer, 1, 3);
    Instruction* globalId = DeclareBuiltIn(m, Spec::BuiltIn::GlobalInvocationId);
    Instruction* localId = DeclareBuiltIn(m, Spec::BuiltIn::LocalInvocationId);
    // An array length is the id of a constant in SPIR-V, unlike a vector's component count, which
    // is a literal. This 64, the 63 below and the local size given to FinishCompute belong
    // together and must change together.
    Instruction* sixtyFour = ConstU32(m, 64);
    Instruction* sharedType = m.TypeArray(u32, sixtyFour);
    Instruction* sharedPointer = m.TypePointer(Spec::StorageClass::Workgroup, sharedType);
    Instruction* shared = m.Variable(sharedPointer, Spec::StorageClass::Workgroup);
    m.AddGlobalVariable(shared);
    Instruction* sharedElementPointer = m.TypePointer(Spec::StorageClass::Workgroup, u32);
    Instruction* zero = ConstU32(m, 0);
    Instruction* last = ConstU32(m, 63);
    Instruction* workgroup = ConstU32(m, static_cast<uint32_t>(Spec::Scope::Workgroup));
    // Acquire-release on workgroup memory makes the stores before the barrier visible to the loads
    // after it in the other invocations of the group.
    Instruction* semantics = ConstU32(
        m, static_cast<uint32_t>(Spec::MemorySemanticsMask::AcquireRelease | Spec::MemorySemanticsMask::WorkgroupMemory));

    frame.Begin();
    Instruction* gid = LoadX(m, globalId);
    Instruction* lid = LoadX(m, localId);
    Instruction* source = m.AccessChain(input.elementPointer, input.variable, zero, gid);
    Instruction* value = m.Load(u32, source);
    // One index is enough, because the shared variable is the array itself with no block around
    // it.
    Instruction* slot = m.AccessChain(sharedElementPointer, shared, lid);
    m.Store(slot, value);
    // Without the barrier an invocation could read slot 63 - lid before its partner has stored
    // there. Both the execution scope and the memory scope are the workgroup.
    m.ControlBarrier(workgroup, workgroup, semantics);
    // With a local size of 64, lid runs from 0 to 63, so the difference also stays in 0 to 63 and
    // cannot wrap.
    Instruction* mirrored = m.ISub(u32, last, lid);
    Instruction* otherSlot = m.AccessChain(sharedElementPointer, shared, mirrored);
    Instruction* other = m.Load(u32, otherSlot);
    Instruction* addendPointer = m.AccessChain(addend.elementPointer, addend.variable, zero);
    Instruction* add = m.Load(u32, addendPointer);
    Instruction* sum = m.IAdd(u32, other, add);
    Instruction* target = m.AccessChain(output.elementPointer, output.variable, zero, gid);
    m.Store(target, sum);
    return frame.FinishCompute({globalId, localId}, 64);
}

TEST(VkRunner, DoublesEachElement) {
    std::vector<uint8_t> module = DoublingModule(1);
    ASSERT_TRUE(IsValidSpirv(module));
    KESTROV_VK_RUNNER_OR_SKIP(runner);

    std::vector<uint32_t> values(256);
    // The values cross the middle of the 32-bit range: element 0 doubles to 0xFFFFFF00, while
    // element 128 is 0x80000000 and wraps to 0. The expected values wrap the same way in unsigned
    // arithmetic.
    std::iota(values.begin(), values.end(), 0x7FFFFF80u);
    std::vector<VkBufferBinding> buffers(1);
    buffers[0].Binding = 1;
    buffers[0].Data = ToBytes<uint32_t>(values);
    // Four groups of 64 invocations cover the 256 elements once each. The run writes the results
    // back into the buffer's Data.
    runner->Run(module, buffers, 4);
    std::vector<uint32_t> result = FromBytes<uint32_t>(buffers[0].Data);
    ASSERT_EQ(result.size(), values.size());
    for (size_t i = 0; i < values.size(); i++) EXPECT_EQ(result[i], values[i] * 2u) << "element " << i;
}

TEST(VkRunner, SharedMemoryBarrierAndUniformAcrossSets) {
    std::vector<uint8_t> module = SharedReverseModule();
    ASSERT_TRUE(IsValidSpirv(module));
    KESTROV_VK_RUNNER_OR_SKIP(runner);

    const uint32_t groups = 3;
    std::vector<uint32_t> input(64 * groups);
    std::iota(input.begin(), input.end(), 1000u);
    const uint32_t addend[] = {7};
    std::vector<VkBufferBinding> buffers(3);
    buffers[0] = {0, 0, VkBufferKind::Storage, ToBytes<uint32_t>(input)};
    buffers[1] = {0, 2, VkBufferKind::Uniform, ToBytes<uint32_t>(addend)};
    // The output starts with a fill pattern, so an element the shader did not write would read
    // 0xCDCDCDCD instead of a plausible sum.
    buffers[2] = {1, 3, VkBufferKind::Storage, std::vector<uint8_t>(input.size() * 4, 0xCD)};
    runner->Run(module, buffers, groups);

    std::vector<uint32_t> output = FromBytes<uint32_t>(buffers[2].Data);
    ASSERT_EQ(output.size(), input.size());
    for (uint32_t i = 0; i < input.size(); i++) {
        uint32_t group = i / 64;
        // Reversal stays within a group. For i = 70 the group is 1 and the mirrored index is 64 +
        // (63 - 6) = 121, so the expected output is 1121 + 7 = 1128.
        uint32_t mirrored = group * 64 + (63 - i % 64);
        EXPECT_EQ(output[i], input[mirrored] + 7) << "element " << i;
    }
    // The input buffer is read back unchanged.
    EXPECT_EQ(FromBytes<uint32_t>(buffers[0].Data), input);
}

// A module that is not whole words is refused before it reaches the driver, and the runner stays
// usable afterwards.
TEST(VkRunner, MalformedModuleThrowsAndRunnerRecovers) {
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    // Six bytes make one and a half words.
    const std::vector<uint8_t> torn = {0x03, 0x02, 0x23, 0x07, 0x00, 0x03};
    std::vector<VkBufferBinding> none;
    EXPECT_THROW(runner->Run(torn, none, 1), std::runtime_error);

    // The same runner is used again, so state left behind by the refused module would show here.
    // The binding is 0, which the binding record below has without being set.
    std::vector<uint8_t> module = DoublingModule(0);
    ASSERT_TRUE(IsValidSpirv(module));
    std::vector<uint32_t> values(64, 21);
    std::vector<VkBufferBinding> buffers(1);
    buffers[0].Data = ToBytes<uint32_t>(values);
    runner->Run(module, buffers, 1);
    EXPECT_EQ(FromBytes<uint32_t>(buffers[0].Data), std::vector<uint32_t>(64, 42));
}

// Every run goes through the Vulkan validation layer, and what it reports fails that run, not a
// later one: a storage buffer bound as a uniform buffer, which lavapipe would run without a word.
TEST(VkRunner, ValidationErrorsFailTheRunThatMadeThem) {
    std::vector<uint8_t> module = DoublingModule(0);
    ASSERT_TRUE(IsValidSpirv(module));
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    std::vector<uint32_t> values(64, 21);
    std::vector<VkBufferBinding> misbound(1);
    misbound[0] = {0, 0, VkBufferKind::Uniform, ToBytes<uint32_t>(values)};
    try {
        runner->Run(module, misbound, 1);
        // Not fatal, so the second run below is still checked when the first one raises nothing.
        ADD_FAILURE() << "a storage buffer bound as a uniform buffer ran without an error";
    } catch (const std::runtime_error& failure) {
        std::string text = failure.what();
        EXPECT_NE(text.find("the Vulkan validation layer reported"), std::string::npos) << text;
        // VUID- starts the identifiers of Vulkan's valid-usage rules, so this shows that the
        // layer's own text is passed on and not only a general failure.
        EXPECT_NE(text.find("VUID-"), std::string::npos) << text;
    }

    // The same module with the right kind of buffer must now succeed. An error kept from the
    // previous run would make this one throw.
    std::vector<VkBufferBinding> buffers(1);
    buffers[0].Data = ToBytes<uint32_t>(values);
    runner->Run(module, buffers, 1);
    EXPECT_EQ(FromBytes<uint32_t>(buffers[0].Data), std::vector<uint32_t>(64, 42));
}

} // namespace
} // namespace SpvTests
