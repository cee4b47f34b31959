#pragma once
// Splits the Maxwell machine code of one shader into functions and basic blocks, following
// direct branches, calls, reconvergence pushes, fall-through and recognised BRX jump tables.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/Arena.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Translation/ShaderDefinitions.h"

namespace Kestrov::Graphics::Shader::Decoders {

class Decoder {
public:
    // Decodes the code that the accessor serves from byte startAddress on; every address in the
    // result is relative to startAddress. Blocks, functions and IR locals are made in the arena.
    // Fails when a path runs past the end of the code, when a branch, call, push or jump-table
    // target lies outside the code or between two instruction words, and on broken decoder
    // invariants.
    static DecodedProgram Decode(Translation::ShaderDefinitions& definitions, IGpuAccessor& gpuAccessor,
                                 std::uint64_t startAddress, Arena& arena);

    // Constant buffers hold at most 64 KiB: jump-table reads never go past that.
    static constexpr int MaxConstantBuffer1Size = 0x10000;

    enum class MergeType { Brk = 0, Cont = 1, Sync = 2 };

    // The decoding state that outlives single blocks.
    class Context {
    public:
        Context(IGpuAccessor& gpuAccessor, Arena& arena);

        Translation::AttributeUsage AttributeUsage;
        IGpuAccessor& GpuAccessor;
        Arena& JobArena;
        Translation::FeatureFlags UsedFeatures = Translation::FeatureFlags::None;
        int ConstantBuffer1Size = 0;
        std::uint8_t ClipDistanceMask = 0;

        // The code served from the start address, fetched once.
        std::vector<std::uint64_t> Code;
        std::uint64_t CodeSize = 0; // bytes

        // Bytes of constant buffer 1 that jump tables may read: MaxConstantBuffer1Size, or the
        // size that an accessor implementing IConstantBuffer1Bounds reports.
        int ConstantBuffer1Limit = MaxConstantBuffer1Size;

        // The word at a byte address relative to the start; fails past the end of the code.
        std::uint64_t ReadCode(std::uint64_t address) const;

        // A branch, call or push target of op; fails as CheckTarget does.
        std::uint64_t GetTarget(const InstOp& op) const;

        // target, a place where op sends control ("what" names it in the failure: "Branch target",
        // "Jump table target"). Fails (ArgumentOutOfRangeException) when it lies before the start
        // of the code or at or past its end, and (ArgumentException) when it is not a multiple of
        // 8, before any block is made or split there.
        std::uint64_t CheckTarget(std::int64_t target, const InstOp& op, const char* what) const;

        // Raises ConstantBuffer1Size and reads one word through the accessor.
        int ReadConstantBuffer1(int offset);
    };

    struct BlockLocation {
        Decoders::Block* Block = nullptr; // null: not found
        int Index = 0;

        bool IsImmInst(InstName name) const {
            const InstOp& op = Block->Ops[static_cast<std::size_t>(Index)];
            return op.Name == name && HasFlag(op.Props, InstProps::Ib);
        }

        template <typename TView>
        TView GetOp() const {
            return TView(Block->Ops[static_cast<std::size_t>(Index)].Encoding);
        }
    };

    static void FillBlock(Translation::ShaderDefinitions& definitions, Context& context, Block* block,
                          std::uint64_t limitAddress);
    static void SetUserAttributeUses(Translation::ShaderDefinitions& definitions, Context& context,
                                     InstName name, std::uint64_t opCode);

    // Whether a filled block of the sorted list contains address; index is the last position
    // examined (0 for an empty list).
    static bool BinarySearch(const std::vector<Block*>& blocks, std::uint64_t address, int& index);

    static bool IsUnconditional(const InstOp& op);
    static bool IsUnconditionalBranch(const InstOp& op);

    static MergeType GetMergeTypeFromPush(InstName name);
    static MergeType GetMergeTypeFromPop(InstName name);

    // Follows every path from one push instruction of a block and records the BRK, CONT and SYNC
    // blocks that consume it.
    static void PropagatePushOp(Context& context, const std::unordered_map<std::uint64_t, Block*>& blocks,
                                Block* block, int pushOpIndex);

    // Adds the table targets of BRX instructions that have none yet; true when a table was found.
    static bool FindBrxTargets(Context& context, const std::vector<Block*>& blocks,
                               const std::function<Block*(std::uint64_t)>& getBlock);

    struct BrxRange {
        int Offset = 0;
        int Count = 0;
    };
    static BrxRange FindBrxTargetRange(Block* block, int brxReg);

    static BlockLocation FindFirstRegWrite(std::unordered_set<Block*>& visited, BlockLocation location, int regIndex);
    static bool WritesToRegister(const InstOp& op, int regIndex);
};

} // namespace Kestrov::Graphics::Shader::Decoders
