/*
 * Turns global memory accesses into storage buffer accesses by tracing each address back to the
 * constant-buffer words that hold its base. RunPass walks the blocks in the given order. Stores of
 * such addresses to shared or local memory are recorded in GtsContext, so that a later load from
 * the same location can be traced too; a store visited after the load does not help it. A traced
 * access becomes an inline storage operation or a call of a generated function, and one that
 * cannot be resolved is logged and replaced by zero or removed.
 */
#include "Shader/Translation/Optimizations/GlobalToStorage.h"

#include <initializer_list>
#include <string>

#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/Translation/Optimizations/Utils.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

namespace {

// All five kinds are candidates, but CanUseInlineStorageOp accepts only the first; the 8-bit and
// 16-bit ones go through a function.
bool IsGlobalMemory(StorageKind kind) {
    return kind == StorageKind::GlobalMemory || kind == StorageKind::GlobalMemoryS8 ||
           kind == StorageKind::GlobalMemoryS16 || kind == StorageKind::GlobalMemoryU8 ||
           kind == StorageKind::GlobalMemoryU16;
}

bool IsLocal(const Operand* operand) { return operand != nullptr && operand->IsLocal(); }
bool IsConstant(const Operand* operand) { return operand != nullptr && operand->Type == OperandType::Constant; }
bool IsConstantBuffer(const Operand* operand) {
    return operand != nullptr && operand->Type == OperandType::ConstantBuffer;
}

bool IsAdd(const Operation* operation) {
    return operation != nullptr && operation->Inst == Instruction::Add && operation->SourcesCount() == 2;
}

// For an Add of a constant and a local variable, in either order: the two of them.
bool TryGetConstantAndLocal(const Operation* add, Operand*& constant, Operand*& local) {
    if (!IsAdd(add)) return false;
    Operand* x = add->GetSource(0);
    Operand* y = add->GetSource(1);
    if (IsLocal(x) && IsConstant(y)) {
        local = x;
        constant = y;
        return true;
    }
    if (IsLocal(y) && IsConstant(x)) {
        local = y;
        constant = x;
        return true;
    }
    return false;
}

Operation* NewOperation(Arena& arena, Instruction inst, Operand* dest, std::initializer_list<Operand*> sources) {
    return arena.New<Operation>(inst, dest, Operation::Operands(sources.begin(), sources.size()));
}

// Address offsets wrap at 32 bits. The sum is done unsigned because signed overflow is undefined
// in C++.
int WrappingAdd(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

} // namespace

// Keeps, for each memory location, the distinct base addresses stored there. One base seen twice
// with different offsets remains a single target but loses its offset, while a second base makes
// the location ambiguous for TryGetMemoryTargetCb.
void GtsContext::AddMemoryTargetCb(LsMemoryType type, Operand* baseOperand, int constOffset, uint32_t target,
                                   const SearchResult& result) {
    LsKey key{baseOperand, constOffset, type};
    auto found = SlotTargets.find(key);
    if (found == SlotTargets.end()) {
        SlotTargets[key].emplace(target, result);
        return;
    }
    std::map<uint32_t, SearchResult>& targets = found->second;
    auto existing = targets.find(target);
    if (existing == targets.end()) {
        targets.emplace(target, result);
        return;
    }
    SearchResult& stored = existing->second;
    // An offset already dropped stays dropped, and an identical store adds nothing.
    if (stored.OffsetOperand == nullptr ||
        (stored.OffsetOperand == result.OffsetOperand && stored.AddedOffset == result.AddedOffset)) {
        return;
    }
    // The location held this base with differing offsets: only uses that need no offset may rely
    // on it.
    stored = SearchResult{nullptr, result.CbSlot, result.CbWordOffset, 0};
}

// Succeeds only if every recorded store to the location held the same base. The result may still
// have a null OffsetOperand, which the caller has to check.
bool GtsContext::TryGetMemoryTargetCb(LsMemoryType type, Operand* baseOperand, int constOffset,
                                      SearchResult& result) const {
    auto found = SlotTargets.find(LsKey{baseOperand, constOffset, type});
    if (found == SlotTargets.end() || found->second.size() != 1) return false;
    const SearchResult& only = found->second.begin()->second;
    if (only.CbSlot == -1) return false;
    result = only;
    return true;
}

void GlobalToStorage::RunPass(Arena& arena, HelperFunctionManager& helperFunctionManager,
                              std::span<BasicBlock* const> blocks, ResourceManager& resourceManager,
                              IGpuAccessor& gpuAccessor, TargetLanguage targetLanguage) {
    GtsContext context(arena, helperFunctionManager);

    for (BasicBlock* block : blocks) {
        INode* node = block->Operations.First();
        while (node != nullptr) {
            // Taken before the node is touched, since the failure path below can delete it.
            INode* next = node->NextNode();
            Operation* operation = node->IsPhi() ? nullptr : node->AsOperation();
            if (operation == nullptr) {
                node = next;
                continue;
            }

            if (IsGlobalMemory(operation->StorageKind)) {
                INode* continueAfter = ReplaceGlobalMemoryWithStorage(context, resourceManager, gpuAccessor,
                                                                      targetLanguage, block, node);
                if (continueAfter != nullptr) {
                    // Continues behind the replacement, so operations inserted by this pass are
                    // not visited again.
                    node = continueAfter->NextNode();
                    continue;
                }
                const char* name = InstructionName(operation->Inst);
                std::string instName = name != nullptr ? name : std::to_string(static_cast<int>(operation->Inst));
                gpuAccessor.Log("Failed to reserve storage buffer for global memory operation \"" + instName + "\".");
                if (operation->Dest() != nullptr) {
                    // A Copy has no storage: nothing after this pass may take it for a global access.
                    operation->StorageKind = StorageKind::None;
                    // The destination may still be read, so it needs a definition; an unresolved
                    // load therefore reads 0. Without a destination the operation can simply go.
                    operation->TurnInto(Instruction::Copy, OperandHelper::Constant(arena, 0));
                } else {
                    Utils::DeleteNode(node, operation);
                }
            } else if (operation->Inst == Instruction::Store &&
                       (operation->StorageKind == StorageKind::SharedMemory ||
                        operation->StorageKind == StorageKind::LocalMemory)) {
                LsMemoryType type;
                Operand* baseOperand = nullptr;
                int constOffset = 0;
                if (operation->SourcesCount() != 0 &&
                    TryGetMemoryOffsets(operation, type, baseOperand, constOffset)) {
                    // The stored value is the last source. It may be the low word of an address
                    // that the shader parks in memory and loads again later.
                    Operand* value = operation->GetSource(operation->SourcesCount() - 1);
                    // No offset is demanded here: the base alone is worth recording, even when the
                    // value was itself loaded from a location with differing offsets.
                    SearchResult result = FindUniqueBaseAddressCb(context, block, value, false);
                    if (result.Found()) {
                        context.AddMemoryTargetCb(type, baseOperand, constOffset, result.PackedTarget(), result);
                    }
                }
            }
            node = next;
        }
    }
}

// Returns the entry after which the walk continues, or null when the access could not be replaced.
// The unique base is tried first; without one, a function that covers several possible targets is
// the fallback.
INode* GlobalToStorage::ReplaceGlobalMemoryWithStorage(GtsContext& context, ResourceManager& resourceManager,
                                                       IGpuAccessor& gpuAccessor, TargetLanguage targetLanguage,
                                                       BasicBlock* block, INode* entry) {
    Arena& arena = context.GetArena();
    Operation* operation = entry->AsOperation();
    Operand* address = operation->GetSource(0);

    SearchResult result = FindUniqueBaseAddressCb(context, block, address, true);
    if (!result.Found()) {
        int functionId = 0;
        if (TryGenerateMultiTargetStorageOp(context, resourceManager, gpuAccessor, targetLanguage, block, operation,
                                            functionId)) {
            // A null offset makes the call pass the original address words, because no single base
            // exists to measure an offset from.
            return GenerateCallStorageOp(arena, entry, operation, nullptr, functionId);
        }
        return nullptr;
    }

    Operand* offset = result.OffsetOperand;
    if (gpuAccessor.QueryHasUnalignedStorageBuffer()) {
        // The host binds the buffer from its base rounded down to the alignment.
        int alignment = gpuAccessor.QueryHostStorageBufferOffsetAlignment();
        Operand* baseAddress = OperandHelper::ConstantBuffer(arena, result.CbSlot, result.CbWordOffset);
        // Negating the alignment gives a mask that clears the low bits if it is a power of two: 16
        // becomes 0xFFFFFFF0.
        Operand* mask = OperandHelper::Constant(arena, static_cast<int>(0u - static_cast<uint32_t>(alignment)));
        Operand* alignedBase = OperandHelper::LocalVariable(arena);
        Operand* alignedOffset = OperandHelper::LocalVariable(arena);
        entry->OwnerList()->AddBefore(
            entry, NewOperation(arena, Instruction::BitwiseAnd, alignedBase, {baseAddress, mask}));
        // The offset is recomputed from the full address, so the traced operand and its added
        // constant are not needed. With alignment 16, base 0x1008 and address 0x1010, the aligned
        // base is 0x1000 and the offset 0x10.
        entry->OwnerList()->AddBefore(
            entry, NewOperation(arena, Instruction::Subtract, alignedOffset, {address, alignedBase}));
        offset = alignedOffset;
    } else if (result.AddedOffset != 0) {
        // The traced offset comes in two parts, an operand and a constant gathered on the way;
        // they are summed here in front of the access.
        Operand* added = OperandHelper::Constant(arena, result.AddedOffset);
        Operand* sum = OperandHelper::LocalVariable(arena);
        entry->OwnerList()->AddBefore(entry, NewOperation(arena, Instruction::Add, sum, {offset, added}));
        offset = sum;
    }

    if (CanUseInlineStorageOp(operation, targetLanguage)) {
        return GenerateInlineStorageOp(arena, resourceManager, entry, operation, offset, result);
    }

    int functionId = 0;
    if (TryGenerateSingleTargetStorageOp(context, resourceManager, targetLanguage, operation, result, functionId)) {
        return GenerateCallStorageOp(arena, entry, operation, offset, functionId);
    }
    return nullptr;
}

// Inline form needs plain 32-bit global memory. Signed atomic minimum and maximum are inlined for
// SPIR-V only; other targets get them through a function.
bool GlobalToStorage::CanUseInlineStorageOp(const Operation* operation, TargetLanguage targetLanguage) {
    if (operation->StorageKind != StorageKind::GlobalMemory) return false;
    bool signedMinMax =
        operation->Inst == Instruction::AtomicMaxS32 || operation->Inst == Instruction::AtomicMinS32;
    return !signedMinMax || targetLanguage == TargetLanguage::Spirv;
}

// Builds the access as binding, field 0, word offset and then the data operands. Returns null,
// with nothing inserted by this method, when no binding can be had for the base.
INode* GlobalToStorage::GenerateInlineStorageOp(Arena& arena, ResourceManager& resourceManager, INode* entry,
                                                Operation* operation, Operand* offset, const SearchResult& result) {
    Instruction inst = operation->Inst;
    // Atomics count as writes, as they modify the buffer even when only their result is used.
    bool write = inst == Instruction::Store || InstructionExtensions::IsAtomic(inst);
    int binding = 0;
    if (!resourceManager.TryGetStorageBufferBinding(result.CbSlot, result.CbWordOffset, write, binding)) {
        return nullptr;
    }

    Operand* wordOffset = OperandHelper::LocalVariable(arena);
    std::vector<Operand*> sources{OperandHelper::Constant(arena, binding), OperandHelper::Constant(arena, 0),
                                  wordOffset};
    int count = operation->SourcesCount();
    // Compare-and-swap carries two data operands, the last two sources in their original order.
    // Other atomics and stores carry one, and a load none.
    if (inst == Instruction::AtomicCompareAndSwap && count >= 2) {
        sources.push_back(operation->GetSource(count - 2));
        sources.push_back(operation->GetSource(count - 1));
    } else if (inst != Instruction::Load && count >= 1) {
        sources.push_back(operation->GetSource(count - 1));
    }

    Operand* two = OperandHelper::Constant(arena, 2);
    // The traced offset counts bytes and the buffer is indexed in words: byte 12 becomes word 3.
    entry->OwnerList()->AddBefore(entry,
                                  NewOperation(arena, Instruction::ShiftRightU32, wordOffset, {offset, two}));
    Operation* storageOp = arena.New<Operation>(inst, StorageKind::StorageBuffer, operation->Dest(),
                                                Operation::Operands(sources));
    INode* storageEntry = entry->OwnerList()->AddBefore(entry, storageOp);
    Utils::DeleteNode(entry, operation);
    return storageEntry;
}

// Replaces the access by a Call whose first source is the function id. With an offset the
// arguments are that offset and the data operands; without one, all the original sources.
INode* GlobalToStorage::GenerateCallStorageOp(Arena& arena, INode* entry, Operation* operation, Operand* offset,
                                              int functionId) {
    std::vector<Operand*> sources{OperandHelper::Constant(arena, functionId)};
    if (offset != nullptr) {
        // The offset takes the place of the two address words.
        sources.push_back(offset);
        for (int i = 2; i < operation->SourcesCount(); i++) sources.push_back(operation->GetSource(i));
    } else {
        for (int i = 0; i < operation->SourcesCount(); i++) sources.push_back(operation->GetSource(i));
    }

    if (operation->Dest() != nullptr) {
        Operand* result = OperandHelper::LocalVariable(arena);
        entry->OwnerList()->AddBefore(
            entry, arena.New<Operation>(Instruction::Call, result, Operation::Operands(sources)));
        operation->StorageKind = StorageKind::None;
        // The call writes a new local and the old operation becomes a Copy of it, so the
        // destination keeps its defining operation and entry stays valid as the point to continue
        // from.
        operation->TurnInto(Instruction::Copy, result);
        return entry;
    }

    INode* callEntry = entry->OwnerList()->AddBefore(
        entry, arena.New<Operation>(Instruction::Call, static_cast<Operand*>(nullptr), Operation::Operands(sources)));
    Utils::DeleteNode(entry, operation);
    return callEntry;
}

// Recognizes a bare constant-buffer word, a word plus an offset, either of these with a constant
// added on top, and a load from a tracked memory location. For (word + v) + 16 the result has v as
// the offset operand and 16 as the added offset.
SearchResult GlobalToStorage::FindUniqueBaseAddressCb(GtsContext& context, BasicBlock* block, Operand* address,
                                                      bool needsOffset) {
    address = Utils::FindLastOperation(address, block);
    if (IsConstantBuffer(address)) {
        // The address is the base itself, so a constant 0 stands for the offset and the callers
        // still get an operand to work with.
        return GetBaseAddressCbWithOffset(address, OperandHelper::Constant(context.GetArena(), 0), 0);
    }

    Operation* add = Utils::DefiningOperation(address);
    if (!IsAdd(add)) return FindBaseAddressCbFromMemory(context, add, 0, needsOffset);

    Operand* x = add->GetSource(0);
    Operand* y = add->GetSource(1);
    int constOffset = 0;

    Operand* constant = nullptr;
    Operand* local = nullptr;
    if (TryGetConstantAndLocal(add, constant, local)) {
        Operand* baseAddress = Utils::FindLastOperation(local, block);
        // First reading: the local is the base and the constant is the whole offset, so nothing is
        // left to add.
        SearchResult result = GetBaseAddressCbWithOffset(baseAddress, constant, 0);
        if (result.Found()) return result;

        // Second reading: the local is itself a sum or a loaded address. The constant is
        // remembered and the search moves one level down, no further.
        constOffset = constant->Value;
        add = Utils::DefiningOperation(baseAddress);
        if (!IsAdd(add)) return FindBaseAddressCbFromMemory(context, add, constOffset, needsOffset);
        x = add->GetSource(0);
        y = add->GetSource(1);
    }

    // When both are constant-buffer words, the second is taken as the base.
    if (IsConstantBuffer(x) && !IsConstantBuffer(y)) return GetBaseAddressCbWithOffset(x, y, constOffset);
    // Also reached when neither source is a constant-buffer word; the check inside then reports
    // not found.
    return GetBaseAddressCbWithOffset(y, x, constOffset);
}

// Resolves an address that was loaded from shared or local memory through the stores recorded for
// that location. Anything but such a load ends the search.
SearchResult GlobalToStorage::FindBaseAddressCbFromMemory(GtsContext& context, Operation* operation,
                                                          int constOffset, bool needsOffset) {
    if (operation == nullptr) return SearchResult::NotFound();
    LsMemoryType type;
    Operand* baseOperand = nullptr;
    int memoryOffset = 0;
    if (!TryGetMemoryOffsets(operation, type, baseOperand, memoryOffset)) return SearchResult::NotFound();
    SearchResult result;
    if (!context.TryGetMemoryTargetCb(type, baseOperand, memoryOffset, result)) return SearchResult::NotFound();
    // The base is known but its offset differed between stores. That suffices for recording
    // another store, not for replacing an access.
    if (result.OffsetOperand == nullptr && needsOffset) return SearchResult::NotFound();
    // Constants accumulate: an address stored with 16 added and loaded with 32 more ends up at 48.
    result.AddedOffset = WrappingAdd(result.AddedOffset, constOffset);
    return result;
}

SearchResult GlobalToStorage::GetBaseAddressCbWithOffset(Operand* baseAddress, Operand* offset, int constOffset) {
    // A base address is two words, low word first, so it starts at an even word.
    if (!IsConstantBuffer(baseAddress) || (baseAddress->GetCbufOffset() & 1) != 0) return SearchResult::NotFound();
    return SearchResult{offset, baseAddress->GetCbufSlot(), baseAddress->GetCbufOffset(), constOffset};
}

// Reduces a load or a store to the same location key, which is what lets the two find each other
// in the context. The outputs count only when it returns true.
bool GlobalToStorage::TryGetMemoryOffsets(const Operation* operation, LsMemoryType& type, Operand*& baseOperand,
                                          int& constOffset) {
    if (operation->Inst != Instruction::Load && operation->Inst != Instruction::Store) return false;
    if (operation->StorageKind == StorageKind::SharedMemory) {
        type = LsMemoryType::Shared;
        return TryGetSharedMemoryOffsets(operation, baseOperand, constOffset);
    }
    if (operation->StorageKind == StorageKind::LocalMemory) {
        type = LsMemoryType::Local;
        // Local memory is addressed by a constant alone, so the key has no base operand.
        baseOperand = nullptr;
        return TryGetLocalMemoryOffset(operation, constOffset);
    }
    return false;
}

// Expects a word index computed as a byte address shifted right by 2 and keeps the byte address:
// (v + 8) >> 2 gives base v and offset 8.
bool GlobalToStorage::TryGetSharedMemoryOffsets(const Operation* operation, Operand*& baseOperand,
                                                int& constOffset) {
    baseOperand = nullptr;
    constOffset = 0;
    if (operation->SourcesCount() < 2) return false;

    const Operation* shift = Utils::DefiningOperation(operation->GetSource(1));
    // The shift must be by exactly 2. With any other form baseOperand stays null and the method
    // ends in false.
    if (shift != nullptr && shift->Inst == Instruction::ShiftRightU32 && shift->SourcesCount() == 2 &&
        IsConstant(shift->GetSource(1)) && shift->GetSource(1)->Value == 2) {
        baseOperand = shift->GetSource(0);
    }

    Operand* constant = nullptr;
    Operand* local = nullptr;
    if (TryGetConstantAndLocal(Utils::DefiningOperation(baseOperand), constant, local)) {
        baseOperand = local;
        constOffset = constant->Value;
    }
    // Only a local can serve as the base, since the key relies on the same operand turning up in
    // both the store and the load.
    return IsLocal(baseOperand);
}

bool GlobalToStorage::TryGetLocalMemoryOffset(const Operation* operation, int& constOffset) {
    // An index known only at run time could hit any location, so such an access is not tracked.
    if (operation->SourcesCount() < 2 || !IsConstant(operation->GetSource(1))) return false;
    constOffset = operation->GetSource(1)->Value;
    return true;
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
