#pragma once
// Global memory to storage buffers. Maxwell code reaches storage buffers through 64-bit addresses
// whose base the driver keeps in a constant buffer (low word, high word, then the size); the host
// binds storage buffers by number. The pass traces each global access back to the constant-buffer
// word that holds its base, declares one storage buffer per distinct base and rewrites the access
// in place, or calls a generated helper when the access is narrower than a word, needs a
// compare-and-swap loop, or could reach several buffers.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TargetLanguage.h"

namespace Kestrov::Graphics::Shader::Translation {
class EmitterContext;
}

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

// The outcome of a base-address search. CbSlot -1 means nothing was found.
struct SearchResult {
    // Byte offset of the address from the base; may be null.
    IntermediateRepresentation::Operand* OffsetOperand = nullptr;
    int CbSlot = -1;
    // Word offset of the base's low word in that constant buffer.
    int CbWordOffset = 0;
    // Constant byte offset still to be added to OffsetOperand.
    int AddedOffset = 0;

    static SearchResult NotFound() { return SearchResult{}; }
    bool Found() const { return CbSlot != -1; }
    // Names one storage buffer: the word offset in bits 16-31, the slot in bits 0-15.
    uint32_t PackedTarget() const {
        return ((static_cast<uint32_t>(CbWordOffset) & 0xFFFFu) << 16) | (static_cast<uint32_t>(CbSlot) & 0xFFFFu);
    }
};

enum class LsMemoryType : int {
    Local = 0,
    Shared = 1,
};

// A local or shared memory location that a base address was stored to. BaseOperand is the
// variable part of a shared-memory offset (null for local memory) and compares by identity.
struct LsKey {
    IntermediateRepresentation::Operand* BaseOperand = nullptr;
    int ConstantOffset = 0;
    LsMemoryType MemoryType = LsMemoryType::Local;

    friend bool operator==(const LsKey&, const LsKey&) = default;
};

struct LsKeyHash {
    std::size_t operator()(const LsKey& key) const {
        std::size_t h = std::hash<const void*>()(key.BaseOperand);
        h = h * 31 + std::hash<int>()(key.ConstantOffset);
        return h * 31 + std::hash<int>()(static_cast<int>(key.MemoryType));
    }
};

// One helper generated during a RunPass call; a later access with the same instruction, storage
// kind, multi-target flag and sorted target list calls the same helper.
struct StorageHelperEntry {
    std::vector<uint32_t> Targets;
    int FunctionId = 0;
    IntermediateRepresentation::Instruction Inst = IntermediateRepresentation::Instruction::Load;
    IntermediateRepresentation::StorageKind StorageKind = IntermediateRepresentation::StorageKind::None;
    bool MultiTarget = false;
};

// The state of one RunPass call, and so of one function.
class GtsContext {
public:
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using Function = IntermediateRepresentation::Function;

    GtsContext(Arena& arena, Translation::HelperFunctionManager& helperFunctionManager)
        : HelperFunctionManager(helperFunctionManager), arena_(arena) {}

    Translation::HelperFunctionManager& HelperFunctionManager;
    std::vector<StorageHelperEntry> GeneratedHelpers;
    // The base addresses stored to each local or shared memory location, by packed target.
    std::unordered_map<LsKey, std::map<uint32_t, SearchResult>, LsKeyHash> SlotTargets;

    // The job's arena, where the pass builds its new IR and its helper functions.
    Arena& GetArena() const { return arena_; }

    void AddMemoryTargetCb(LsMemoryType type, Operand* baseOperand, int constOffset, uint32_t target,
                           const SearchResult& result);
    // Found only when exactly one buffer's base was stored to the location.
    bool TryGetMemoryTargetCb(LsMemoryType type, Operand* baseOperand, int constOffset, SearchResult& result) const;

    // -1 when no helper of this shape was generated yet.
    bool TryGetFunctionId(const Operation* operation, bool multiTarget, std::span<const uint32_t> targets,
                          int& functionId) const;
    // Appends the function to the translation's function list and records it; returns its id.
    int AddFunction(const Operation* operation, bool multiTarget, std::span<const uint32_t> targets,
                    Function* function);

private:
    Arena& arena_;
};

struct GlobalToStorage {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using INode = IntermediateRepresentation::INode;
    using Instruction = IntermediateRepresentation::Instruction;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using StorageKind = IntermediateRepresentation::StorageKind;

    // Rewrites the function's global-memory accesses into storage-buffer accesses.
    static void RunPass(Arena& arena, HelperFunctionManager& helperFunctionManager,
                        std::span<IntermediateRepresentation::BasicBlock* const> blocks, ResourceManager& resourceManager,
                        IGpuAccessor& gpuAccessor, TargetLanguage targetLanguage);

    // The entry to continue after, or null when no storage buffer could be reserved.
    static INode* ReplaceGlobalMemoryWithStorage(GtsContext& context, ResourceManager& resourceManager,
                                                 IGpuAccessor& gpuAccessor, TargetLanguage targetLanguage,
                                                 BasicBlock* block, INode* entry);

    static bool CanUseInlineStorageOp(const Operation* operation, TargetLanguage targetLanguage);
    static INode* GenerateInlineStorageOp(Arena& arena, ResourceManager& resourceManager, INode* entry,
                                          Operation* operation, Operand* offset, const SearchResult& result);
    // offset null: the call passes both address words instead.
    static INode* GenerateCallStorageOp(Arena& arena, INode* entry, Operation* operation, Operand* offset,
                                        int functionId);

    // Base-address searches.
    static SearchResult FindUniqueBaseAddressCb(GtsContext& context, BasicBlock* block, Operand* address,
                                                bool needsOffset);
    static SearchResult FindBaseAddressCbFromMemory(GtsContext& context, Operation* operation, int constOffset,
                                                    bool needsOffset);
    static SearchResult GetBaseAddressCbWithOffset(Operand* baseAddress, Operand* offset, int constOffset);

    // Memory locations.
    static bool TryGetMemoryOffsets(const Operation* operation, LsMemoryType& type, Operand*& baseOperand,
                                    int& constOffset);
    static bool TryGetSharedMemoryOffsets(const Operation* operation, Operand*& baseOperand, int& constOffset);
    static bool TryGetLocalMemoryOffset(const Operation* operation, int& constOffset);

    // Helper generation.
    static bool TryGenerateSingleTargetStorageOp(GtsContext& context, ResourceManager& resourceManager,
                                                 TargetLanguage targetLanguage, Operation* operation,
                                                 const SearchResult& result, int& functionId);
    static bool TryGenerateMultiTargetStorageOp(GtsContext& context, ResourceManager& resourceManager,
                                                IGpuAccessor& gpuAccessor, TargetLanguage targetLanguage,
                                                BasicBlock* block, Operation* operation, int& functionId);
    static bool TryGenerateStorageOp(ResourceManager& resourceManager, TargetLanguage targetLanguage,
                                     EmitterContext& context, Instruction inst, StorageKind storageKind,
                                     Operand* offset, Operand* compare, Operand* value, const SearchResult& result,
                                     Operand*& resultValue);
    static Operand* GenerateAtomicCasLoop(EmitterContext& context, Operand* wordOffset, int binding,
                                          const std::function<Operand*(Operand*)>& getNewValue);
    static std::string GetFunctionName(const Operation* operation, bool multiTarget,
                                       std::span<const uint32_t> targets);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
