// The helper functions of the global-to-storage pass: the storage-buffer access of one global
// operation, built once per shape and function, for accesses that one storage-buffer operation in
// place cannot do.
#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/Optimizations/GlobalToStorage.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

namespace {

// The sub-word kinds. Storage is addressed a whole word at a time below, so these need a bit
// offset within the word, and a store of one must preserve the rest of that word.
bool IsSmallKind(StorageKind kind) {
    return kind == StorageKind::GlobalMemoryS8 || kind == StorageKind::GlobalMemoryS16 ||
           kind == StorageKind::GlobalMemoryU8 || kind == StorageKind::GlobalMemoryU16;
}

// Tells apart helpers that share an instruction and differ only in access width or sign. Other
// kinds, the plain word access included, add nothing to the name.
const char* StorageKindSuffix(StorageKind kind) {
    switch (kind) {
    case StorageKind::GlobalMemoryS8: return "S8";
    case StorageKind::GlobalMemoryS16: return "S16";
    case StorageKind::GlobalMemoryU8: return "U8";
    case StorageKind::GlobalMemoryU16: return "U16";
    default: return "";
    }
}

// The value operands of a helper: the compare value (compare-and-swap only) and the value that a
// store or atomic writes, as arguments from firstIndex on.
void MakeValueArguments(Arena& arena, Instruction inst, int firstIndex, Operand*& compare, Operand*& value,
                        int& argumentCount) {
    // The order here fixes the helper's signature, so a call has to pass its values the same way.
    // With firstIndex 2, a compare-and-swap gets compare as argument 2, value as argument 3 and a
    // count of 4; a load leaves both null and the count at 2.
    compare = nullptr;
    value = nullptr;
    argumentCount = firstIndex;
    // Tested ahead of IsAtomic, which also covers compare-and-swap and would give it only one
    // value argument.
    if (inst == Instruction::AtomicCompareAndSwap) {
        compare = OperandHelper::Argument(arena, argumentCount++);
        value = OperandHelper::Argument(arena, argumentCount++);
    } else if (inst == Instruction::Store || InstructionExtensions::IsAtomic(inst)) {
        value = OperandHelper::Argument(arena, argumentCount++);
    }
}

// Turns the operations gathered in the emitter into blocks, so it has to run after the last Return
// is emitted. returnsValue must agree with the kind of Return used in the body.
Function* BuildFunction(Arena& arena, EmitterContext& context, std::string name, bool returnsValue,
                        int inArguments) {
    ControlFlowGraph cfg = ControlFlowGraph::Create(arena, context.GetOperations());
    return arena.New<Function>(cfg.Blocks, std::move(name), returnsValue, inArguments, 0);
}

} // namespace

// A linear search whose target comparison depends on order: {A, B} does not match {B, A}, so a
// list has to be sorted before it is looked up or added. A miss sets functionId to -1.
bool GtsContext::TryGetFunctionId(const Operation* operation, bool multiTarget, std::span<const uint32_t> targets,
                                  int& functionId) const {
    for (const StorageHelperEntry& entry : GeneratedHelpers) {
        if (entry.Inst == operation->Inst && entry.StorageKind == operation->StorageKind &&
            entry.MultiTarget == multiTarget && std::ranges::equal(entry.Targets, targets)) {
            functionId = entry.FunctionId;
            return true;
        }
    }
    functionId = -1;
    return false;
}

int GtsContext::AddFunction(const Operation* operation, bool multiTarget, std::span<const uint32_t> targets,
                            Function* function) {
    int functionId = HelperFunctionManager.AddFunction(function);
    // The targets are copied because the span may view a caller's local array, as it does for
    // single-target helpers, while the entry lives as long as the context.
    GeneratedHelpers.push_back(StorageHelperEntry{std::vector<uint32_t>(targets.begin(), targets.end()), functionId,
                                                  operation->Inst, operation->StorageKind, multiTarget});
    return functionId;
}

// Builds or reuses a helper for an access whose buffer is known at translation time. Argument 0 is
// the byte offset into the bound buffer and the values start at argument 1. As the offset is an
// argument and not part of the lookup, accesses at different offsets into one buffer share the
// helper.
bool GlobalToStorage::TryGenerateSingleTargetStorageOp(GtsContext& context, ResourceManager& resourceManager,
                                                       TargetLanguage targetLanguage, Operation* operation,
                                                       const SearchResult& result, int& functionId) {
    const uint32_t targets[] = {result.PackedTarget()};
    if (context.TryGetFunctionId(operation, false, targets, functionId)) return true;

    Arena& arena = context.GetArena();
    Operand* offset = OperandHelper::Argument(arena, 0);
    Operand* compare = nullptr;
    Operand* value = nullptr;
    int argumentCount = 0;
    MakeValueArguments(arena, operation->Inst, 1, compare, value, argumentCount);

    EmitterContext emitter(arena);
    Operand* resultValue = nullptr;
    // Fails when no binding can be had for the buffer. Nothing is recorded then, and the 0 left in
    // functionId is no usable id, so callers must go by the return value.
    if (!TryGenerateStorageOp(resourceManager, targetLanguage, emitter, operation->Inst,
                              operation->StorageKind, offset, compare, value, result, resultValue)) {
        functionId = 0;
        return false;
    }
    // A load or atomic sets resultValue and a store leaves it null, which also decides below
    // whether the function is declared as returning a value.
    if (resultValue != nullptr) {
        emitter.Return(resultValue);
    } else {
        emitter.Return();
    }

    std::string name = GetFunctionName(operation, false, targets);
    Function* function = BuildFunction(arena, emitter, std::move(name), resultValue != nullptr, argumentCount);
    functionId = context.AddFunction(operation, false, targets, function);
    return true;
}

// Builds or reuses a helper that picks the buffer at run time. It takes the full 64-bit address in
// arguments 0 and 1, with the values from argument 2, and tests the address against each candidate
// buffer in turn, accessing the first one that contains it.
bool GlobalToStorage::TryGenerateMultiTargetStorageOp(GtsContext& context, ResourceManager& resourceManager,
                                                      IGpuAccessor& gpuAccessor, TargetLanguage targetLanguage,
                                                      BasicBlock* block, Operation* operation, int& functionId) {
    Arena& arena = context.GetArena();
    std::vector<uint32_t> targets;
    auto addTarget = [&targets](uint32_t target) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
    };

    // The candidates: the base that the address itself traces to, or, when it merges at a phi, the
    // bases of every value that reaches the phi (through nested phis too).
    Operand* address = operation->GetSource(0);
    // Looks through the addition of a constant, so that phi + 0x10 is still recognised as a merge.
    // The constant can be dropped because only the bases are wanted here; the helper receives the
    // complete address at run time. A sum of two locals is left as it is.
    if (address != nullptr && address->IsLocal() && address->DefiningNode() != nullptr &&
        !address->DefiningNode()->IsPhi()) {
        const Operation* add = address->DefiningNode()->AsOperation();
        if (add->Inst == Instruction::Add && add->SourcesCount() == 2) {
            Operand* x = add->GetSource(0);
            Operand* y = add->GetSource(1);
            bool xLocal = x != nullptr && x->IsLocal();
            bool yLocal = y != nullptr && y->IsLocal();
            bool xConstant = x != nullptr && x->Type == OperandType::Constant;
            bool yConstant = y != nullptr && y->Type == OperandType::Constant;
            if (xLocal && yConstant) address = x;
            else if (yLocal && xConstant) address = y;
        }
    }

    // Phis in a loop can refer to themselves or to each other. Queueing each one only on its first
    // visit makes the walk end.
    std::set<const PhiNode*> visited;
    std::deque<PhiNode*> queue;
    if (address != nullptr && address->IsLocal() && address->DefiningNode() != nullptr &&
        address->DefiningNode()->IsPhi()) {
        PhiNode* phi = address->DefiningNode()->AsPhi();
        visited.insert(phi);
        queue.push_back(phi);
    } else {
        // Searches from the original operand, not the one with the constant stripped. The final
        // false says that no offset is needed, as the helper works it out from the address.
        SearchResult result = FindUniqueBaseAddressCb(context, block, operation->GetSource(0), false);
        if (result.Found()) addTarget(result.PackedTarget());
    }

    while (!queue.empty()) {
        PhiNode* phi = queue.front();
        queue.pop_front();
        for (int i = 0; i < phi->SourcesCount(); i++) {
            // Each phi source is searched from the block it arrives from, since that is where its
            // value is available.
            BasicBlock* sourceBlock = phi->GetBlock(i);
            Operand* source = phi->GetSource(i);
            SearchResult result = FindUniqueBaseAddressCb(context, sourceBlock, source, false);
            // A source that yields neither a base nor a nested phi is passed over, so the
            // candidate list can be incomplete. An address outside the listed buffers falls
            // through to the end of the helper.
            if (result.Found()) {
                addTarget(result.PackedTarget());
            } else if (source != nullptr && source->IsLocal() && source->DefiningNode() != nullptr &&
                       source->DefiningNode()->IsPhi()) {
                PhiNode* nested = source->DefiningNode()->AsPhi();
                if (visited.insert(nested).second) queue.push_back(nested);
            }
        }
    }

    // A sorted list makes the lookup and the name independent of the order in which sources were
    // visited. It also fixes the order of the range tests: by word offset first, as that sits in
    // the high bits, then by slot.
    std::sort(targets.begin(), targets.end());
    // Translation goes on with an empty list. The helper then has no range tests and just returns,
    // with 0 if a value is expected.
    if (targets.empty()) {
        const char* name = InstructionName(operation->Inst);
        std::string instName = name != nullptr ? name : std::to_string(static_cast<int>(operation->Inst));
        gpuAccessor.Log("Failed to find storage buffer for global memory operation \"" + instName + "\".");
    }

    // This lookup has to wait until the candidates are known, because the sorted list is part of
    // what identifies a helper.
    if (context.TryGetFunctionId(operation, true, targets, functionId)) return true;

    Operand* addressLow = OperandHelper::Argument(arena, 0);
    Operand* addressHigh = OperandHelper::Argument(arena, 1);
    Operand* compare = nullptr;
    Operand* value = nullptr;
    int argumentCount = 0;
    MakeValueArguments(arena, operation->Inst, 2, compare, value, argumentCount);
    bool returnsValue = operation->Dest() != nullptr;

    EmitterContext emitter(arena);
    for (uint32_t target : targets) {
        // Undoes PackedTarget: 0x00440001 is slot 1, word 68. The base's low word is then at word
        // 68, its high word at 69 and the size at 70.
        int slot = static_cast<int>(target & 0xFFFFu);
        int wordOffset = static_cast<int>(target >> 16);
        Operand* baseLow = OperandHelper::ConstantBuffer(arena, slot, wordOffset);
        Operand* baseHigh = OperandHelper::ConstantBuffer(arena, slot, wordOffset + 1);
        Operand* size = OperandHelper::ConstantBuffer(arena, slot, wordOffset + 2);

        // 0 <= address - base < size over 64 bits: a true comparison is -1, so adding the borrow
        // of the low words takes it out of the high word.
        Operand* difference = emitter.ISubtract(addressLow, baseLow);
        Operand* borrow = emitter.ICompareLessUnsigned(addressLow, baseLow);
        Operand* inLow = emitter.ICompareLessUnsigned(difference, size);
        Operand* high = emitter.IAdd(addressHigh, borrow);
        Operand* inHigh = emitter.ICompareEqual(high, baseHigh);
        Operand* inRange = emitter.BitwiseAnd(inLow, inHigh);

        Operand* notInRange = emitter.Label();
        // Skips this buffer's access and goes on to the next test. The access path always returns
        // before the label, so one call touches at most one buffer.
        emitter.BranchIfFalse(notInRange, inRange);

        // The offset is taken from the base rounded down to the host's alignment, which must be a
        // power of two for the mask to work. With alignment 16 the mask is 0xFFFFFFF0: base 0x1238
        // rounds to 0x1230, and address 0x1240 gives byte offset 0x10, not 8.
        int alignment = gpuAccessor.QueryHostStorageBufferOffsetAlignment();
        Operand* mask = emitter.Constant(static_cast<int>(0u - static_cast<uint32_t>(alignment)));
        Operand* alignedBase = emitter.BitwiseAnd(baseLow, mask);
        Operand* byteOffset = emitter.ISubtract(addressLow, alignedBase);

        Operand* resultValue = nullptr;
        // One buffer without a binding abandons the whole helper, even if code for earlier targets
        // has been emitted; the function is never built or recorded.
        if (!TryGenerateStorageOp(resourceManager, targetLanguage, emitter, operation->Inst,
                                  operation->StorageKind, byteOffset, compare, value,
                                  SearchResult{nullptr, slot, wordOffset, 0}, resultValue)) {
            functionId = 0;
            return false;
        }
        // The function returns a value exactly when the replaced operation has a destination.
        if (returnsValue && resultValue != nullptr) {
            emitter.Return(resultValue);
        } else {
            emitter.Return();
        }
        emitter.MarkLabel(notInRange);
    }
    // Reached when the address lies in none of the candidate buffers: a store is dropped, and an
    // operation with a destination gets 0.
    if (returnsValue) {
        emitter.Return(emitter.Constant(0));
    } else {
        emitter.Return();
    }

    std::string name = GetFunctionName(operation, true, targets);
    Function* function = BuildFunction(arena, emitter, std::move(name), returnsValue, argumentCount);
    functionId = context.AddFunction(operation, true, targets, function);
    return true;
}

// Emits the access itself for both kinds of helper. Only the slot and word offset of result are
// read, so offset must already be the final byte offset, with any AddedOffset included. The
// binding is requested before anything is emitted, so a false return leaves the emitter untouched.
bool GlobalToStorage::TryGenerateStorageOp(ResourceManager& resourceManager, TargetLanguage targetLanguage,
                                           EmitterContext& context, Instruction inst, StorageKind storageKind,
                                           Operand* offset, Operand* compare, Operand* value,
                                           const SearchResult& result, Operand*& resultValue) {
    resultValue = nullptr;
    // Atomics count as writes even when their result is all that is used, so the buffer is
    // requested as writable for them too.
    bool write = inst == Instruction::Store || InstructionExtensions::IsAtomic(inst);
    int binding = 0;
    if (!resourceManager.TryGetStorageBufferBinding(result.CbSlot, result.CbWordOffset, write, binding)) {
        return false;
    }

    // Storage is indexed in words: byte offset 0x16 becomes word 5. The two bits lost here matter
    // only to sub-word accesses, which derive their bit offset from the unshifted offset.
    Operand* wordOffset = context.ShiftRightU32(offset, context.Constant(2));

    if (InstructionExtensions::IsAtomic(inst)) {
        if (IsSmallKind(storageKind)) throw NotImplementedException();
        // Signed order matters here: the minimum of 0xFFFFFFFF and 1 is 0xFFFFFFFF as signed
        // values but 1 as unsigned. Except for Spirv, the comparison is therefore done with
        // explicit signed operations inside a compare-and-swap loop.
        if ((inst == Instruction::AtomicMinS32 || inst == Instruction::AtomicMaxS32) &&
            targetLanguage != TargetLanguage::Spirv) {
            bool isMin = inst == Instruction::AtomicMinS32;
            resultValue = GenerateAtomicCasLoop(context, wordOffset, binding, [&](Operand* memoryValue) {
                return isMin ? context.IMinimumS32(memoryValue, value) : context.IMaximumS32(memoryValue, value);
            });
        } else {
            Arena& arena = context.GetArena();
            Operand* bindingOperand = context.Constant(binding);
            Operand* field = context.Constant(0);
            resultValue = context.LocalVariable();
            // Operand order is binding, field 0, word offset, then compare for a compare-and-swap,
            // and the new value last.
            std::vector<Operand*> sources{bindingOperand, field, wordOffset};
            if (inst == Instruction::AtomicCompareAndSwap) sources.push_back(compare);
            sources.push_back(value);
            context.AddOperation(arena.New<Operation>(inst, StorageKind::StorageBuffer, resultValue,
                                                      Operation::Operands(sources)));
        }
        return true;
    }

    if (inst == Instruction::Store) {
        int bitSize = 32;
        if (storageKind == StorageKind::GlobalMemoryS8 || storageKind == StorageKind::GlobalMemoryU8) bitSize = 8;
        if (storageKind == StorageKind::GlobalMemoryS16 || storageKind == StorageKind::GlobalMemoryU16) bitSize = 16;
        if (bitSize == 32) {
            context.Store(StorageKind::StorageBuffer, binding, context.Constant(0), wordOffset, value);
        } else {
            // A sub-word store has to merge into the word around it, and a plain load and store
            // could lose a concurrent write to a neighbouring byte. With bit offset 16, storing
            // the byte 0xAB into 0x11223344 gives 0x11AB3344. The old value the loop returns is
            // ignored, so resultValue stays null.
            Operand* bitOffset = HelperFunctionManager::GetBitOffset(context, offset);
            GenerateAtomicCasLoop(context, wordOffset, binding, [&](Operand* memoryValue) {
                return context.BitfieldInsert(memoryValue, value, bitOffset, context.Constant(bitSize));
            });
        }
        return true;
    }

    if (inst == Instruction::Load) {
        Operand* loaded = context.Load(StorageKind::StorageBuffer, binding, context.Constant(0), wordOffset);
        if (IsSmallKind(storageKind)) {
            Operand* bitOffset = HelperFunctionManager::GetBitOffset(context, offset);
            switch (storageKind) {
            case StorageKind::GlobalMemoryS8:
            case StorageKind::GlobalMemoryS16: {
                // The sign bits shifted in at the top do no harm, as the extract keeps the low 8
                // or 16 bits and extends from their own top bit. For 0x00800000 at bit offset 16,
                // an S8 load gives -128 and a U8 load 128.
                Operand* shifted = context.ShiftRightS32(loaded, bitOffset);
                int bits = storageKind == StorageKind::GlobalMemoryS8 ? 8 : 16;
                loaded = context.BitfieldExtractS32(shifted, context.Constant(0), context.Constant(bits));
                break;
            }
            default: {
                Operand* shifted = context.ShiftRightU32(loaded, bitOffset);
                int mask = storageKind == StorageKind::GlobalMemoryU8 ? 0xFF : 0xFFFF;
                loaded = context.BitwiseAnd(shifted, context.Constant(mask));
                break;
            }
            }
        }
        resultValue = loaded;
    }
    return true;
}

// Emits a read-modify-write loop and returns the value the word held just before the successful
// write, as an atomic does. getNewValue is called once, during translation; the operations it
// emits land inside the loop and run on every pass.
Operand* GlobalToStorage::GenerateAtomicCasLoop(EmitterContext& context, Operand* wordOffset, int binding,
                                                const std::function<Operand*(Operand*)>& getNewValue) {
    Operand* loopHead = context.Label();
    // The label has to precede the load, so that a retry computes from the current word and not
    // the stale one.
    context.MarkLabel(loopHead);
    Operand* oldValue = context.Load(StorageKind::StorageBuffer, binding, context.Constant(0), wordOffset);
    Operand* newValue = getNewValue(oldValue);
    Operand* casResult = context.AtomicCompareAndSwap(StorageKind::StorageBuffer, binding, context.Constant(0),
                                                      wordOffset, oldValue, newValue);
    // A differing result means another invocation wrote in between. For a maximum with 9: 5 is
    // loaded, another write makes it 7, the swap returns 7 and the loop repeats; the second pass
    // stores 9 and returns 7.
    Operand* changed = context.ICompareNotEqual(casResult, oldValue);
    context.BranchIfTrue(loopHead, changed);
    return oldValue;
}

// Joins the parts that identify a helper in the lookup, so helpers of different shape get
// different names. Each target adds its slot and word offset in decimal: 0x00440001 becomes
// "_c1o68".
std::string GlobalToStorage::GetFunctionName(const Operation* operation, bool multiTarget,
                                             std::span<const uint32_t> targets) {
    const char* instName = InstructionName(operation->Inst);
    std::string name = instName != nullptr ? instName : std::to_string(static_cast<int>(operation->Inst));
    name += StorageKindSuffix(operation->StorageKind);
    if (multiTarget) name += "Multi";
    for (uint32_t target : targets) {
        name += "_c" + std::to_string(target & 0xFFFFu) + "o" + std::to_string(target >> 16);
    }
    return name;
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
