/*
 * Turns the code words of a shader into a control flow graph, one function at a time. Decode runs
 * a queue of functions, grown by CAL targets, and for each function a queue of blocks, grown by
 * branches, pushes, fall-through and jump tables. FillBlock reads the instructions and gathers
 * feature and attribute use in the shared Context. When the block queue is empty, PropagatePushOp
 * links BRK, CONT and SYNC to their push targets, and FindBrxTargets then searches backwards over
 * the predecessor edges, including those just added. New table targets start another round.
 */
#include "Shader/Decoders/Decoder.h"

#include <algorithm>
#include <deque>
#include <string>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Decoders/ConstantBuffer1Bounds.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"

namespace Kestrov::Graphics::Shader::Decoders {

using Translation::FeatureFlags;
using Translation::ShaderDefinitions;

Decoder::Context::Context(IGpuAccessor& gpuAccessor, Arena& arena)
    : AttributeUsage(&gpuAccessor), GpuAccessor(gpuAccessor), JobArena(arena) {}

std::uint64_t Decoder::Context::ReadCode(std::uint64_t address) const {
    if (address > CodeSize) {
        throw ArgumentOutOfRangeException("Code address 0x" + fmt::format("{:X}", address) +
                                          " is past the end of the code.");
    }
    // The check above guarantees address <= CodeSize, so this subtraction cannot wrap. An address
    // equal to CodeSize passes the first check and fails here.
    if (CodeSize - address < 8) {
        throw IndexOutOfRangeException("Instruction at 0x" + fmt::format("{:X}", address) +
                                       " runs past the end of the code.");
    }
    // Eight bytes make one word: address 0x18 gives index 3 and shift 0.
    std::size_t index = static_cast<std::size_t>(address >> 3);
    unsigned shift = static_cast<unsigned>(address & 7) * 8;
    if (shift == 0) return Code[index];
    // No block starts between two words (CheckTarget sees to it); read as the bytes lie all the same.
    return (Code[index] >> shift) | (Code[index + 1] << (64 - shift));
}

std::uint64_t Decoder::Context::CheckTarget(std::int64_t target, const InstOp& op, const char* what) const {
    std::string name = ToString(op.Name);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (target < 0 || static_cast<std::uint64_t>(target) >= CodeSize) {
        // In hexadecimal like the addresses beside it; a target before the start as "-0x...".
        std::uint64_t magnitude = static_cast<std::uint64_t>(target);
        // Negating in unsigned arithmetic is defined even for the smallest 64-bit value. A target
        // of -8 is printed as "-0x8".
        if (target < 0) magnitude = 0 - magnitude;
        throw ArgumentOutOfRangeException(
            fmt::format("{} {}0x{:X} of the {} at 0x{:X} lies outside the code (0x{:X} bytes).", what,
                        target < 0 ? "-" : "", magnitude, name, op.Address, CodeSize));
    }
    // Instructions lie on 8-byte boundaries: decoding from anywhere else would read the halves of
    // two words as one, and the block that holds the target could not be split there.
    if ((target & 7) != 0) {
        throw ArgumentException(fmt::format("{} 0x{:X} of the {} at 0x{:X} is not a multiple of 8.", what, target, name,
                                            op.Address));
    }
    return static_cast<std::uint64_t>(target);
}

std::uint64_t Decoder::Context::GetTarget(const InstOp& op) const {
    // Computed without wrapping: a displacement that reaches before the start (into a graphics
    // shader's header, say) or past the end fails instead of landing somewhere else.
    std::int64_t displacement = InstBra(op.Encoding).Imm24();
    // Displacements count from the following instruction: an op at 0x48 with Imm24 0x10 goes to
    // 0x50 + 0x10 = 0x60. Calls and pushes are read through the same InstBra view.
    std::int64_t next = static_cast<std::int64_t>(op.Address + 8);
    return CheckTarget(next + displacement, op, "Branch target");
}

int Decoder::Context::ReadConstantBuffer1(int offset) {
    // The high-water mark is kept in bytes and includes the word itself: reading offset 8 raises
    // it to at least 12. It ends up in DecodedProgram.
    if (ConstantBuffer1Size < offset + 4) ConstantBuffer1Size = offset + 4;
    return GpuAccessor.ConstantBuffer1Read(offset);
}

DecodedProgram Decoder::Decode(ShaderDefinitions& definitions, IGpuAccessor& gpuAccessor, std::uint64_t startAddress,
                               Arena& arena) {
    Context context(gpuAccessor, arena);
    context.Code = gpuAccessor.GetCode(startAddress, 8);
    context.CodeSize = static_cast<std::uint64_t>(context.Code.size()) * 8;
    // The interface is optional, hence the cast; an accessor without it leaves the limit at its
    // default. The clamp turns a negative size into 0 and cuts larger ones to 64 KiB.
    if (const auto* bounds = dynamic_cast<const IConstantBuffer1Bounds*>(&gpuAccessor)) {
        context.ConstantBuffer1Limit = std::clamp(bounds->ConstantBuffer1Size(), 0, MaxConstantBuffer1Size);
    }

    OrderedMap<std::uint64_t, DecodedFunction*> functionsByAddress;
    std::deque<DecodedFunction*> functionQueue;

    // Returns the one function that starts at the address, and queues it when first seen. This
    // makes recursion and repeated calls harmless: each function is decoded once, which SetBlocks
    // relies on.
    auto enqueueFunction = [&](std::uint64_t address) {
        if (DecodedFunction** existing = functionsByAddress.TryGet(address)) return *existing;
        DecodedFunction* function = arena.New<DecodedFunction>(address);
        functionsByAddress.Add(address, function);
        functionQueue.push_back(function);
        return function;
    };

    DecodedFunction* entry = enqueueFunction(0);

    while (!functionQueue.empty()) {
        DecodedFunction* currentFunction = functionQueue.front();
        functionQueue.pop_front();

        std::vector<Block*> blocks;
        std::deque<Block*> workQueue;
        // The map belongs to the current function, so code reached from two functions gets
        // separate blocks in each.
        std::unordered_map<std::uint64_t, Block*> blockMap;

        // A new block is queued and mapped at once but stays unfilled until it is popped. Edges
        // can therefore point to it before its instructions are known, and a second request for
        // the address returns the same block.
        auto getBlock = [&](std::uint64_t address) {
            auto found = blockMap.find(address);
            if (found != blockMap.end()) return found->second;
            Block* block = arena.New<Block>(address);
            workQueue.push_back(block);
            blockMap.emplace(address, block);
            return block;
        };
        auto addEdge = [](Block* from, Block* to) {
            from->Successors.push_back(to);
            to->Predecessors.push_back(from);
        };

        getBlock(currentFunction->Address);

        bool hasNewTarget;
        do {
            while (!workQueue.empty()) {
                Block* currBlock = workQueue.front();
                workQueue.pop_front();

                int index;
                // A hit means that control enters the middle of a block that is already filled.
                // That block is split, and currBlock goes straight after it to keep the list in
                // ascending order. FillBlock is skipped, so Split has to leave currBlock complete.
                if (BinarySearch(blocks, currBlock->Address, index)) {
                    Block* nBlock = blocks[static_cast<std::size_t>(index)];
                    // getBlock makes one block per address and queues it once, so an equal start
                    // address here means that this invariant was broken.
                    if (nBlock->Address == currBlock->Address) {
                        throw InvalidOperationException("Found duplicate block address on the list.");
                    }
                    nBlock->Split(currBlock);
                    blocks.insert(blocks.begin() + index + 1, currBlock);
                    continue;
                }

                // Decoding must stop where the next known block starts, or the two would overlap.
                // After a miss, index is a neighbour of the gap, on either side: with blocks
                // 0x08-0x30 and 0x80-0xA0, looking up 0x40 ends at index 1, whose start 0x80
                // becomes the limit. With no later block there is no limit.
                std::uint64_t limitAddress = UINT64_MAX;
                if (static_cast<std::size_t>(index) != blocks.size()) {
                    Block* nBlock = blocks[static_cast<std::size_t>(index)];
                    if (nBlock->Address < currBlock->Address &&
                        static_cast<std::size_t>(index) + 1 < blocks.size()) {
                        limitAddress = blocks[static_cast<std::size_t>(index) + 1]->Address;
                    } else if (nBlock->Address > currBlock->Address) {
                        limitAddress = nBlock->Address;
                    }
                }

                FillBlock(definitions, context, currBlock, limitAddress);

                if (!currBlock->Ops.empty()) {
                    // Push targets need blocks now because PropagatePushOp looks them up by
                    // address. They get no edge from the pushing block; the edge comes from the
                    // block that consumes the push.
                    for (PushOpInfo* pushOp : currBlock->PushOps) {
                        getBlock(context.GetTarget(pushOp->Op));
                    }

                    InstOp lastOp = currBlock->GetLastOp();
                    if (lastOp.Name == InstName::Cal) {
                        // A call target becomes a function of its own and not a successor of this
                        // block. AddCaller ignores repeats, so several calls from one function
                        // count as one caller.
                        DecodedFunction* callee = enqueueFunction(context.GetTarget(lastOp));
                        callee->AddCaller(currentFunction);
                    } else if (lastOp.Name == InstName::Bra) {
                        addEdge(currBlock, getBlock(context.GetTarget(lastOp)));
                    }

                    if (!IsUnconditionalBranch(lastOp)) {
                        Block* next = getBlock(currBlock->EndAddress);
                        // The fall-through block goes to the front, ahead of a branch target added
                        // above. PropagatePushOp reads it as Successors[0] whenever HasNext is
                        // true; a conditional BRA thus ends with next, then target.
                        currBlock->Successors.insert(currBlock->Successors.begin(), next);
                        next->Predecessors.push_back(currBlock);
                    }
                } else if (currBlock->EndAddress > currBlock->Address) {
                    // Only a scheduling word before the next block: control still falls through,
                    // whichever of the two blocks was found first.
                    Block* next = getBlock(currBlock->EndAddress);
                    // This is the same front position as for a block with instructions, so that
                    // Successors[0] means fall-through here too.
                    currBlock->Successors.insert(currBlock->Successors.begin(), next);
                    next->Predecessors.push_back(currBlock);
                }

                // The index from the search is still valid, since getBlock changes the queue and
                // the map but not this list. It names a neighbour, so comparing start addresses
                // decides between inserting after and before it.
                if (blocks.empty()) {
                    blocks.push_back(currBlock);
                } else if (blocks[static_cast<std::size_t>(index)]->Address < currBlock->Address) {
                    blocks.insert(blocks.begin() + index + 1, currBlock);
                } else {
                    blocks.insert(blocks.begin() + index, currBlock);
                }
            }

            // Propagation waits for the queue to run empty because it looks up push targets and
            // walks edges. It repeats over the whole list after each jump-table round, since new
            // blocks can contain further consumers; the SyncTargets check keeps known ones from
            // being added twice.
            for (Block* block : blocks) {
                int pushOpCount = static_cast<int>(block->PushOps.size());
                for (int pushOpIndex = 0; pushOpIndex < pushOpCount; pushOpIndex++) {
                    PropagatePushOp(context, blockMap, block, pushOpIndex);
                }
            }

            // Table targets are queued through getBlock, and the outer loop decodes them. They may
            // split existing blocks or lead to further BRX instructions. A BRX that has received
            // targets is skipped in the next round.
            hasNewTarget = FindBrxTargets(context, blocks, getBlock);
        } while (hasNewTarget);

        currentFunction->SetBlocks(std::move(blocks));
    }

    return DecodedProgram(entry, std::move(functionsByAddress), std::move(context.AttributeUsage),
                          context.UsedFeatures, context.ConstantBuffer1Size, context.ClipDistanceMask);
}

// Blocks are treated as half-open ranges, so an address equal to EndAddress belongs to the
// following block. After a miss, index is the last position probed, which lies directly beside the
// insertion point, though it may be on either side of it.
bool Decoder::BinarySearch(const std::vector<Block*>& blocks, std::uint64_t address, int& index) {
    index = 0;
    int low = 0;
    int high = static_cast<int>(blocks.size()) - 1;
    while (low <= high) {
        int middle = low + ((high - low) >> 1);
        const Block* block = blocks[static_cast<std::size_t>(middle)];
        index = middle;
        if (address < block->Address) {
            high = middle - 1;
        } else if (address < block->EndAddress) {
            return true;
        } else {
            low = middle + 1;
        }
    }
    return false;
}

// Appends instructions until one with the Bra property has been taken in or the limit is reached.
// Without a limit, code that lacks such an instruction ends in the exception from ReadCode.
void Decoder::FillBlock(ShaderDefinitions& definitions, Context& context, Block* block, std::uint64_t limitAddress) {
    std::uint64_t address = block->Address;
    // Stop when fewer than 8 bytes remain before the limit; written so that it cannot wrap.
    while (address <= limitAddress && limitAddress - address >= 8) {
        if ((address & 0x1F) == 0) {
            // A scheduling word stands at every 32-byte boundary; it is not an instruction.
            address += 8;
            // Going through the loop test again lets a limit directly behind the scheduling word
            // end the block. From 0x20 with limit 0x28 the block has no instructions but
            // EndAddress 0x28, the case that Decode handles separately.
            continue;
        }

        std::uint64_t opCode = context.ReadCode(address);
        InstOp op = InstTable::GetOp(address, opCode);

        if (HasFlag(op.Props, InstProps::TexB)) {
            context.UsedFeatures |= FeatureFlags::Bindless;
        }

        switch (op.Name) {
        case InstName::Ald:
        case InstName::Ast:
        case InstName::Ipa:
            SetUserAttributeUses(definitions, context, op.Name, opCode);
            break;
        case InstName::Pbk:
        case InstName::Pcnt:
        case InstName::Ssy:
            // Pushes are kept in code order; PropagatePushOp depends on that order to rebuild the
            // stack. The records are made in the arena because SyncTargets and consumers refer to
            // them after this call.
            block->PushOps.push_back(context.JobArena.New<PushOpInfo>(op));
            break;
        case InstName::Shfl:
            context.UsedFeatures |= FeatureFlags::Shuffle;
            break;
        case InstName::Ldl:
        case InstName::Stl:
            context.UsedFeatures |= FeatureFlags::LocalMemory;
            break;
        case InstName::Atoms:
        case InstName::AtomsCas:
        case InstName::Lds:
        case InstName::Sts:
            context.UsedFeatures |= FeatureFlags::SharedMemory;
            break;
        case InstName::Atom:
        case InstName::AtomCas:
        case InstName::Red:
        case InstName::Stg:
        case InstName::SuatomB:
        case InstName::Suatom:
        case InstName::SuatomB2:
        case InstName::SuatomCasB:
        case InstName::SuatomCas:
        case InstName::SuredB:
        case InstName::Sured:
        case InstName::SustDB:
        case InstName::SustD:
        case InstName::SustB:
        case InstName::Sust:
            context.UsedFeatures |= FeatureFlags::Store;
            break;
        default:
            break;
        }

        block->Ops.push_back(op);
        address += 8;
        // The test follows the append, so the branch is the last op of its block and EndAddress
        // points just past it.
        if (HasFlag(op.Props, InstProps::Bra)) break;
    }
    block->EndAddress = address;
}

// Records which attributes an ALD, AST or IPA touches. ALD and AST cover AlSize + 1 consecutive
// 4-byte elements, so AlSize 3 means four; IPA covers one.
void Decoder::SetUserAttributeUses(ShaderDefinitions& definitions, Context& context, InstName name,
                                   std::uint64_t opCode) {
    int count = 1;
    bool isStore = false;
    bool indexed;
    bool perPatch = false;
    int offset;

    if (name == InstName::Ast) {
        InstAst op(opCode);
        count = op.AlSize() + 1;
        offset = op.Imm11();
        // Register 255 is the zero register and adds nothing to the address, so it does not make
        // the access indexed.
        indexed = op.Imm11() == 0 && !op.P() && op.SrcA() != 255;
        perPatch = op.P();
        isStore = true;
    } else if (name == InstName::Ald) {
        InstAld op(opCode);
        count = op.AlSize() + 1;
        offset = op.Imm11();
        indexed = op.Imm11() == 0 && !op.P() && op.SrcA() != 255;
        perPatch = op.P();
        // An ALD can also read outputs. Treating it as a store puts the attribute into the output
        // sets, so the flag here means "touches an output".
        isStore = op.O();
    } else {
        InstIpa op(opCode);
        offset = op.Imm10();
        indexed = op.Idx();
    }

    // With an index register the attribute is unknown at decode time, so the whole input or output
    // side is marked as used. The flag goes into the caller's definitions and outlasts this
    // decoding.
    if (indexed) {
        if (isStore) {
            context.AttributeUsage.SetAllOutputUserAttributes();
            definitions.OutputIndexing = true;
        } else {
            context.AttributeUsage.SetAllInputUserAttributes();
            definitions.InputIndexing = true;
        }
        return;
    }

    ShaderStage stage = definitions.Stage;
    for (int elemIndex = 0; elemIndex < count; elemIndex++) {
        int attr = offset + elemIndex * 4;

        // The range holds 32 attributes of 16 bytes. Offset 0x9C gives userAttr 0x1C, thus index 1
        // and component 3. Inputs are recorded by component, outputs by whole attribute in a
        // 32-bit mask.
        if (!perPatch && attr >= 0x80 && attr <= 0x27F) {
            int userAttr = attr - 0x80;
            int index = userAttr / 16;
            if (isStore) {
                context.AttributeUsage.UsedOutputAttributes |= 1 << index;
            } else {
                context.AttributeUsage.SetInputUserAttribute(index, (userAttr >> 2) & 3);
            }
        }

        // Per-patch attributes are counted from 0x18, also in steps of 16 bytes: 0x2C gives 0x14 /
        // 16 = index 1. The sets absorb repeated accesses.
        if (perPatch && attr >= 0x18 && attr <= 0x1FF) {
            int index = (attr - 0x18) / 16;
            if (isStore) {
                context.AttributeUsage.UsedOutputAttributesPerPatch.insert(index);
            } else {
                context.AttributeUsage.UsedInputAttributesPerPatch.insert(index);
            }
        }

        // The same offset can set different features depending on direction and stage. The element
        // loop tests every offset of a wide access, so one starting at 0x70 also reaches 0x74.
        if (!isStore) {
            if (attr == 0x2E8 || (attr >= 0x280 && attr <= 0x2BF) || (attr >= 0x300 && attr <= 0x39F)) {
                context.UsedFeatures |= FeatureFlags::FixedFuncAttr;
            } else if ((attr == 0x70 || attr == 0x74) && stage == ShaderStage::Fragment) {
                context.UsedFeatures |= FeatureFlags::FragCoordXY;
            } else if (attr == 0x2F8 && stage == ShaderStage::Vertex) {
                context.UsedFeatures |= FeatureFlags::InstanceId;
            }
        } else {
            if (attr == 0x64 && stage != ShaderStage::Compute && stage != ShaderStage::Fragment) {
                context.UsedFeatures |= FeatureFlags::RtLayer;
            } else if (attr == 0x68 && stage != ShaderStage::Fragment) {
                context.UsedFeatures |= FeatureFlags::ViewportIndex;
            } else if (attr == 0x3A0 && stage != ShaderStage::Fragment) {
                context.UsedFeatures |= FeatureFlags::ViewportMask;
            } else if (attr >= 0x2C0 && attr <= 0x2DC && (attr & 3) == 0 &&
                       (stage == ShaderStage::Vertex || stage == ShaderStage::TessellationControl ||
                        stage == ShaderStage::TessellationEvaluation || stage == ShaderStage::Geometry)) {
                // Eight consecutive 4-byte slots map to bits 0 to 7, which fills the mask exactly:
                // a store to 0x2C8 sets bit 2.
                context.ClipDistanceMask = static_cast<std::uint8_t>(context.ClipDistanceMask |
                                                                     (1u << ((attr - 0x2C0) / 4)));
            }
        }
    }
}

// Predicate 7 is the constant true predicate, so an instruction is unconditional when it names it
// without inversion. BRA and EXIT carry a condition code as well, which must also be T.
bool Decoder::IsUnconditional(const InstOp& op) {
    InstBra condOp(op.Encoding);
    if ((op.Name == InstName::Bra || op.Name == InstName::Exit) && condOp.Ccc() != Ccc::T) {
        return false;
    }
    return condOp.Pred() == 7 && !condOp.PredInv();
}

// True when control cannot fall through. Decode then leaves out the edge to the next block, so a
// wrong true here would lose the code behind the instruction.
bool Decoder::IsUnconditionalBranch(const InstOp& op) {
    return IsUnconditional(op) && HasFlag(op.Props, InstProps::Bra);
}

// FillBlock records PBK, PCNT and SSY as pushes, so the default case stands for SSY.
Decoder::MergeType Decoder::GetMergeTypeFromPush(InstName name) {
    switch (name) {
    case InstName::Pbk: return MergeType::Brk;
    case InstName::Pcnt: return MergeType::Cont;
    default: return MergeType::Sync;
    }
}

// PropagatePushOp calls this for BRK, CONT and SYNC, which leaves SYNC for the default.
Decoder::MergeType Decoder::GetMergeTypeFromPop(InstName name) {
    switch (name) {
    case InstName::Brk: return MergeType::Brk;
    case InstName::Cont: return MergeType::Cont;
    default: return MergeType::Sync;
    }
}

namespace {

// Besides blocks to visit, the work list of PropagatePushOp holds undo records: TrimStack removes
// entries that a block pushed, PushBack restores an entry that it popped.
enum class StateKind { Visit, TrimStack, PushBack };

struct BranchEntry {
    std::uint64_t Address;
    Decoder::MergeType Type;
};

// Value depends on Kind: the stack size to return to for TrimStack, the pushed address for
// PushBack. Block is null in both kinds of undo record.
struct PathBlockState {
    Decoders::Block* Block = nullptr;
    StateKind Kind = StateKind::Visit;
    std::uint64_t Value = 0;
    Decoder::MergeType MergeType = Decoder::MergeType::Brk;

    void RestoreStackState(std::vector<BranchEntry>& branchStack) const {
        if (Kind == StateKind::PushBack) {
            branchStack.push_back(BranchEntry{Value, MergeType});
        } else if (Kind == StateKind::TrimStack) {
            while (branchStack.size() > Value) branchStack.pop_back();
        }
    }
};

// Decode makes a block for each push target before propagation starts, so a miss is a broken
// invariant and not a property of the shader.
Block* LookUpBlock(const std::unordered_map<std::uint64_t, Block*>& blocks, std::uint64_t address) {
    auto found = blocks.find(address);
    if (found == blocks.end()) {
        throw KeyNotFoundException(fmt::format("No block at pushed address 0x{:X}.", address));
    }
    return found->second;
}

} // namespace

// Walks depth-first from the pushing block while simulating the stack of reconvergence addresses.
// One stack serves all paths: undo records on the work list bring it back to the right state
// before the walk turns to another path. Only consumers of the chosen push are recorded; later
// pushes are simulated to find the right match.
void Decoder::PropagatePushOp(Context& context, const std::unordered_map<std::uint64_t, Block*>& blocks, Block* block,
                              int pushOpIndex) {
    PushOpInfo* pushOpInfo = block->PushOps[static_cast<std::size_t>(pushOpIndex)];
    InstOp pushOp = pushOpInfo->Op;
    Block* target = LookUpBlock(blocks, context.GetTarget(pushOp));

    std::vector<PathBlockState> workQueue;
    std::unordered_set<Block*> visited;
    std::vector<BranchEntry> branchStack;

    auto pushVisit = [&](Block* next) {
        if (visited.count(next) == 0) workQueue.push_back(PathBlockState{next, StateKind::Visit, 0, MergeType::Brk});
    };

    pushVisit(block);

    while (!workQueue.empty()) {
        PathBlockState state = workQueue.back();
        workQueue.pop_back();
        if (state.Kind != StateKind::Visit) {
            state.RestoreStackState(branchStack);
            continue;
        }

        Block* current = state.Block;
        // Two paths may queue a block before either reaches it, so the test in pushVisit is not
        // enough. Marking on arrival makes each block run once and ends loops.
        if (!visited.insert(current).second) continue;

        if (!current->PushOps.empty()) {
            // The list is last in, first out, so this record lies beneath the successors queued
            // below and runs after they have been explored, removing exactly what this block
            // pushed.
            workQueue.push_back(PathBlockState{nullptr, StateKind::TrimStack, branchStack.size(), MergeType::Brk});
            // In the starting block the pushes before pushOpIndex are left out, which puts the
            // push being propagated at the bottom of the stack. An empty stack after a match
            // therefore identifies it.
            for (std::size_t index = static_cast<std::size_t>(pushOpIndex); index < current->PushOps.size(); index++) {
                const InstOp& op = current->PushOps[index]->Op;
                branchStack.push_back(BranchEntry{context.GetTarget(op), GetMergeTypeFromPush(op.Name)});
            }
        }

        // Blocks reached later contribute their pushes from the first one on.
        pushOpIndex = 0;

        bool hasNext = current->HasNext();
        // Queued first and thus visited last. For a conditional BRK, CONT or SYNC the PushBack
        // records lie above it, so the fall-through path sees the stack as it was before the pop.
        if (hasNext) pushVisit(current->Successors.at(0));

        InstOp lastOp = current->GetLastOp();
        if (lastOp.Name == InstName::Brk || lastOp.Name == InstName::Cont || lastOp.Name == InstName::Sync) {
            MergeType popType = GetMergeTypeFromPop(lastOp.Name);
            bool found = false;
            std::uint64_t poppedAddress = 0;
            while (!branchStack.empty()) {
                BranchEntry popped = branchStack.back();
                branchStack.pop_back();
                // Entries of other types above the match are discarded too, as when BRK leaves an
                // open SSY region. With SSY over PBK, BRK pops SSY, then PBK; the records run in
                // reverse and restore PBK, then SSY.
                workQueue.push_back(PathBlockState{nullptr, StateKind::PushBack, popped.Address, popped.Type});
                if (popped.Type == popType) {
                    found = true;
                    poppedAddress = popped.Address;
                    break;
                }
            }
            if (!found) continue;

            if (!branchStack.empty()) {
                // The address of a push made on the way: the walk continues there.
                pushVisit(LookUpBlock(blocks, poppedAddress));
            } else if (!current->SyncTargets.ContainsKey(pushOp.Address)) {
                // The bottom entry: the push being propagated is consumed here.
                int pushOpId = static_cast<int>(current->SyncTargets.Count());
                current->SyncTargets.Add(pushOp.Address, SyncTarget{pushOpInfo, pushOpId});
                pushOpInfo->Consumers.emplace_back(current,
                                                   IntermediateRepresentation::OperandHelper::LocalVariable(context.JobArena));
                // These edges make the jump visible to the predecessor search for jump tables.
                // Later propagations do not follow them from here, since a popping block continues
                // through the popped address and its fall-through.
                target->Predecessors.push_back(current);
                current->Successors.push_back(target);
            }
        } else {
            // A copy is sorted because the block's own list must keep the fall-through in front.
            // Queuing from high to low address makes the lowest one the first to be visited.
            std::vector<Block*> successors = current->Successors;
            std::stable_sort(successors.begin(), successors.end(),
                             [](const Block* a, const Block* b) { return a->Address > b->Address; });
            for (Block* successor : successors) {
                if (hasNext && successor == current->Successors[0]) continue;
                pushVisit(successor);
            }
        }
    }
}

bool Decoder::FindBrxTargets(Context& context, const std::vector<Block*>& blocks,
                             const std::function<Block*(std::uint64_t)>& getBlock) {
    bool hasNewTarget = false;
    // getBlock may only queue new blocks, so the list itself does not change here.
    for (Block* block : blocks) {
        InstOp lastOp = block->GetLastOp();
        bool hasNext = block->HasNext();
        // A BRX with a successor beyond its fall-through has already been resolved. This check
        // keeps later rounds from adding the same edges again and lets the loop in Decode end.
        if (lastOp.Name != InstName::Brx || block->Successors.size() != (hasNext ? 1u : 0u)) continue;

        // The table entries are byte offsets from the BRX's own branch target.
        std::int64_t baseOffset = static_cast<std::int64_t>(lastOp.Address + 8) + InstBra(lastOp.Encoding).Imm24();
        BrxRange range = FindBrxTargetRange(block, InstBrx(lastOp.Encoding).SrcA());
        if (range.Count != 0) hasNewTarget = true;

        // Several table entries often lead to the same case; the set keeps this to one edge per
        // target.
        std::unordered_set<std::uint64_t> seen;
        for (int i = 0; i < range.Count; i++) {
            int entryOffset = range.Offset + i * 4;
            // The cast through uint32 zero-extends the entry, so 0xFFFFFFF8 is a large offset and
            // not -8. For a BRX at 0x50 with Imm24 0, an entry of 0x30 gives target 0x58 + 0x30 =
            // 0x88.
            std::int64_t entry = static_cast<std::uint32_t>(context.ReadConstantBuffer1(entryOffset));
            if (entryOffset + 4 > context.ConstantBuffer1Limit) {
                // Past the end of the buffer: this read was the last, the rest would be the same.
                i = range.Count;
            }
            std::uint64_t targetAddress = context.CheckTarget(baseOffset + entry, lastOp, "Jump table target");
            if (!seen.insert(targetAddress).second) continue;
            Block* target = getBlock(targetAddress);
            target->Predecessors.push_back(block);
            block->Successors.push_back(target);
        }
    }
    return hasNewTarget;
}

// Recognises a jump table by tracing the BRX register backwards: an LDC from constant buffer 1,
// its index from a left shift by 2, and that from an unsigned minimum with an immediate. A chain
// that differs yields Count 0, and the BRX gets no targets.
Decoder::BrxRange Decoder::FindBrxTargetRange(Block* block, int brxReg) {
    std::unordered_set<Block*> visited;

    BlockLocation ldcLocation = FindFirstRegWrite(visited, BlockLocation{block, static_cast<int>(block->Ops.size())},
                                                  brxReg);
    if (ldcLocation.Block == nullptr || ldcLocation.Block->Ops[static_cast<std::size_t>(ldcLocation.Index)].Name !=
                                            InstName::Ldc) {
        return {};
    }
    InstLdc ldc = ldcLocation.GetOp<InstLdc>();
    if (ldc.CbufSlot() != 1 || ldc.AddressMode() != 0) return {};

    BlockLocation shlLocation = FindFirstRegWrite(visited, ldcLocation, ldc.SrcA());
    if (shlLocation.Block == nullptr || !shlLocation.IsImmInst(InstName::Shl)) return {};
    InstShlI shl = shlLocation.GetOp<InstShlI>();
    // A shift by 2 multiplies the index by 4, the size of one table entry, which FindBrxTargets
    // assumes when it steps through the table.
    if (shl.Imm20() != 2) return {};

    BlockLocation imnmxLocation = FindFirstRegWrite(visited, shlLocation, shl.SrcA());
    if (imnmxLocation.Block == nullptr || !imnmxLocation.IsImmInst(InstName::Imnmx)) return {};
    InstImnmxI imnmx = imnmxLocation.GetOp<InstImnmxI>();
    // With the true predicate IMNMX selects the minimum, which bounds the index from above. An
    // immediate of 5 allows indices 0 to 5, hence the + 1 for a Count of 6.
    if (imnmx.Signed() || imnmx.SrcPred() != 7 || imnmx.SrcPredInv()) return {};

    // The LDC offset is unsigned here: the table lies at a byte offset 0 .. 65535.
    return BrxRange{ldc.Offset() & 0xFFFF, imnmx.Imm20() + 1};
}

// Searches breadth-first against the control flow: first the instructions above the location, then
// whole predecessor blocks. The visited set is shared by the three searches of one chain, so a
// later search does not enter blocks that an earlier one has marked.
Decoder::BlockLocation Decoder::FindFirstRegWrite(std::unordered_set<Block*>& visited, BlockLocation location,
                                                  int regIndex) {
    std::deque<BlockLocation> toVisit;
    toVisit.push_back(location);
    visited.insert(location.Block);

    while (!toVisit.empty()) {
        BlockLocation current = toVisit.front();
        toVisit.pop_front();

        // Starting one below Index leaves out the instruction itself. An LDC that overwrites its
        // own index register is thus not mistaken for the source of that index.
        for (int index = current.Index - 1; index >= 0; index--) {
            if (WritesToRegister(current.Block->Ops[static_cast<std::size_t>(index)], regIndex)) {
                return BlockLocation{current.Block, index};
            }
        }

        for (Block* predecessor : current.Block->Predecessors) {
            if (visited.insert(predecessor).second) {
                toVisit.push_back(BlockLocation{predecessor, static_cast<int>(predecessor->Ops.size())});
            }
        }
    }

    return BlockLocation{};
}

bool Decoder::WritesToRegister(const InstOp& op, int regIndex) {
    if (!HasFlag(op.Props, InstProps::Rd) && !HasFlag(op.Props, InstProps::Rd2)) return false;
    // The second destination register sits in bits 28 to 35, the first in the lowest 8 bits.
    if (HasFlag(op.Props, InstProps::Rd2) && static_cast<int>((op.Encoding >> 28) & 0xFF) == regIndex) return true;
    return static_cast<int>(op.Encoding & 0xFF) == regIndex;
}

} // namespace Kestrov::Graphics::Shader::Decoders
