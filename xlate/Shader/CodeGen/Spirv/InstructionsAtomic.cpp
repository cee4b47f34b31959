/*
 * Emits SPIR-V for atomics on storage pointers and for execution and memory barriers. An atomic
 * generator with one value operand hands a module member function to a shared helper, which
 * resolves the pointer, reads the value from the end of the source list and returns the old memory
 * contents, typed like the memory access. Compare-and-swap has its own helper because it reads two
 * operands. The barriers read no sources and return an empty result; the shader stage, and for the
 * control barrier also the host and the position in the code, decide what is emitted.
 */
#include "Shader/CodeGen/Spirv/InstructionsAtomic.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Shader/CodeGen/Spirv/Instructions.h"
#include "Shader/Translation/ShaderDefinitions.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv::AtomicGenerators {

using Spv::Generator::LiteralInteger;
using Translation::AggregateType;
using SpvInstruction = Spv::Generator::Instruction;

namespace {

using AtomicOp = SpvInstruction* (Spv::Generator::Module::*)(SpvInstruction*, SpvInstruction*, SpvInstruction*,
                                                             SpvInstruction*, SpvInstruction*);

// These are SPIR-V's own Scope numbers and reach the module unconverted, so they cannot be
// renumbered.
constexpr int32_t ScopeDevice = 1;
constexpr int32_t ScopeWorkgroup = 2;
constexpr int32_t ScopeInvocation = 4;
// AcquireRelease | WorkgroupMemory.
constexpr int32_t BarrierSemantics = 0x108;
// AcquireRelease | UniformMemory | WorkgroupMemory | AtomicCounterMemory | ImageMemory.
constexpr int32_t MemoryBarrierSemantics = 0xD48;

// Scopes and semantics are ids of 32-bit unsigned constants.
SpvInstruction* U32Constant(CodeGenContext& context, int32_t value) {
    SpvInstruction* type = context.TypeU32();
    LiteralInteger* literal = LiteralInteger::FromInt32(value);
    return context.Constant(type, literal);
}

ShaderStage Stage(CodeGenContext& context) {
    return context.Parameters->Definitions->Stage;
}

// The source fromEnd places before the last one, read as type: co_await it.
GeneratorTask<SpvInstruction*> LastSource(CodeGenContext& context, AstOperation& operation, AggregateType type,
                                          int fromEnd) {
    // Counting from the end skips the leading sources, however many the pointer uses. With 4
    // sources, fromEnd 0 gives index 3 and fromEnd 1 gives index 2.
    int index = operation.SourcesCount() - 1 - fromEnd;
    // Too few sources make the index negative. This is not a coroutine, so the throw happens at
    // the call, before anything is awaited.
    if (index < 0) throw ArgumentOutOfRangeException();
    return Instructions::GetSource(context, operation, type, index);
}

// Serves the atomics with a single value operand. The member pointer must name an instruction
// whose operands come in this order: result type, pointer, scope, semantics, value.
OperationTask GenerateAtomicMemoryBinary(CodeGenContext& context, AstOperation& operation, AtomicOp atomic) {
    // The pointer is resolved first because its AccessType decides the type in which the value is
    // read and the result is returned.
    StoragePointer access = co_await Instructions::GetStoragePointer(context, operation);
    SpvInstruction* value = co_await LastSource(context, operation, access.AccessType, 0);
    // Scope and semantics are made in separate statements, which fixes the order of the module
    // calls; as nested arguments, C++ would leave that order open.
    SpvInstruction* scope = U32Constant(context, ScopeDevice);
    // Semantics 0 is relaxed: the operation is atomic but orders no other memory access. Ordering
    // comes from the barrier generators below.
    SpvInstruction* semantics = U32Constant(context, 0);
    SpvInstruction* resultType = context.GetType(access.AccessType, 1);
    SpvInstruction* result = (context.*atomic)(resultType, access.Pointer, scope, semantics, value);
    co_return OperationResult{access.AccessType, result};
}

OperationTask GenerateAtomicMemoryCas(CodeGenContext& context, AstOperation& operation) {
    StoragePointer access = co_await Instructions::GetStoragePointer(context, operation);
    // The comparator stands before the last source and the new value is the last one. With 7 and 9
    // there, memory that holds 7 becomes 9 and other contents stay as they are.
    SpvInstruction* comparator = co_await LastSource(context, operation, access.AccessType, 1);
    SpvInstruction* value = co_await LastSource(context, operation, access.AccessType, 0);
    SpvInstruction* scope = U32Constant(context, ScopeDevice);
    SpvInstruction* semantics = U32Constant(context, 0);
    SpvInstruction* resultType = context.GetType(access.AccessType, 1);
    // SPIR-V takes the new value ahead of the comparator, the reverse of the source order, and
    // both have the same type, so a mix-up would go unnoticed here. The semantics appear twice,
    // for the equal and the unequal outcome.
    SpvInstruction* result =
        context.AtomicCompareExchange(resultType, access.Pointer, scope, semantics, semantics, value, comparator);
    co_return OperationResult{access.AccessType, result};
}

using Module = Spv::Generator::Module;

} // namespace

OperationTask GenerateAtomicAdd(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicIAdd);
}
OperationTask GenerateAtomicAnd(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicAnd);
}
OperationTask GenerateAtomicCompareAndSwap(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryCas(context, operation);
}
// Signedness lies in the chosen instruction: for the bits 0xFFFFFFFF and 1 the signed maximum is
// 1, as it compares -1 with 1, while the unsigned maximum is 0xFFFFFFFF.
OperationTask GenerateAtomicMaxS32(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicSMax);
}
OperationTask GenerateAtomicMaxU32(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicUMax);
}
OperationTask GenerateAtomicMinS32(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicSMin);
}
OperationTask GenerateAtomicMinU32(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicUMin);
}
OperationTask GenerateAtomicOr(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicOr);
}
// An exchange stores its operand unconditionally, so it fits the single-value helper.
OperationTask GenerateAtomicSwap(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicExchange);
}
OperationTask GenerateAtomicXor(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateAtomicMemoryBinary(context, operation, &Module::AtomicXor);
}

OperationTask GenerateBarrier(CodeGenContext& context, AstOperation&) {
    // Without divergent barriers on the host, only a barrier that every invocation of the work
    // group reaches is kept: at the entry function's top level, before any return.
    bool uniform = context.ActiveBlock != nullptr && context.ActiveBlock->BlockType == StructuredIr::AstBlockType::Main &&
                   !context.ReturnEmitted && context.InEntryFunction;
    // A dropped barrier is not an error: the shader goes on without it and the caller gets an
    // empty result. Hosts with divergent barriers keep it inside branches and loops as well.
    if (!context.Parameters->HostCapabilities.SupportsDivergentBarriers && !uniform) co_return OperationResult{};
    // Vulkan has work groups only in compute and tessellation control shaders, and the latter
    // take no workgroup memory scope: their barrier orders the patch outputs by itself. Elsewhere
    // there is no group to wait for.
    bool compute = Stage(context) == ShaderStage::Compute;
    if (!compute && Stage(context) != ShaderStage::TessellationControl) co_return OperationResult{};
    SpvInstruction* execution = U32Constant(context, ScopeWorkgroup);
    // Compute gets workgroup scope with semantics 0x108, tessellation control gets invocation
    // scope with semantics 0. The execution scope is the work group for both.
    SpvInstruction* memory = U32Constant(context, compute ? ScopeWorkgroup : ScopeInvocation);
    SpvInstruction* semantics = U32Constant(context, compute ? BarrierSemantics : 0);
    context.ControlBarrier(execution, memory, semantics);
    co_return OperationResult{};
}

OperationTask GenerateGroupMemoryBarrier(CodeGenContext& context, AstOperation&) {
    // Only compute shaders may name the workgroup memory scope; the others order memory for the
    // whole device, which includes their group.
    bool compute = Stage(context) == ShaderStage::Compute;
    SpvInstruction* scope = U32Constant(context, compute ? ScopeWorkgroup : ScopeDevice);
    // The same mask serves both scopes. This instruction waits for no other invocation; it only
    // orders memory accesses.
    SpvInstruction* semantics = U32Constant(context, MemoryBarrierSemantics);
    context.MemoryBarrier(scope, semantics);
    co_return OperationResult{};
}

// Uses device scope in every stage, so it needs no stage check, unlike the group barrier.
OperationTask GenerateMemoryBarrier(CodeGenContext& context, AstOperation&) {
    SpvInstruction* scope = U32Constant(context, ScopeDevice);
    SpvInstruction* semantics = U32Constant(context, MemoryBarrierSemantics);
    context.MemoryBarrier(scope, semantics);
    co_return OperationResult{};
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv::AtomicGenerators
