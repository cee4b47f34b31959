/*
 * Runs the optimiser's pass table over the blocks of one function and implements the clean-up
 * sweep that the table calls. Rows run in table order: a function-wide row gets one call, while
 * neighbouring block-wide rows form a group that is finished on one block before the next block
 * starts. The sweep repeats until nothing changes. Its rewrites turn operations into copies, copy
 * propagation moves the readers to the copied operand, and removal then detaches the dead
 * definitions. All of this rests on operand use sets and defining nodes being accurate.
 */
#include "Shader/Translation/Optimizations/Optimizer.h"

#include <iterator>
#include <string>
#include <vector>

#include "Common/Failures.h"
#include "Common/StackScratch.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/Translation/Optimizations/BindlessElimination.h"
#include "Shader/Translation/Optimizations/BindlessToArray.h"
#include "Shader/Translation/Optimizations/BranchElimination.h"
#include "Shader/Translation/Optimizations/ConstantFolding.h"
#include "Shader/Translation/Optimizations/DoubleToFloat.h"
#include "Shader/Translation/Optimizations/GlobalToStorage.h"
#include "Shader/Translation/Optimizations/Simplification.h"
#include "Shader/Translation/Optimizations/Utils.h"
#include "Shader/Translation/Optimizations/XmadOptimizer.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

namespace {

// A definition that a sweep deletes on sight.
bool IsUnused(const INode* node) {
    // The three tests depend on each other. DestHasNoUses ignores non-local destinations and is
    // also true for a node with no destination, so DestIsLocalVar must hold too, or stores and
    // branches would count as unused.
    return !Optimizer::HasSideEffects(node) && Optimizer::DestIsLocalVar(node) && Optimizer::DestHasNoUses(node);
}

// Every source slot of node that holds from reads to instead.
void ReplaceSource(INode* node, const Operand* from, Operand* to) {
    // There is no stop at the first match, because one node can read the same operand twice, as in
    // a + a.
    for (int i = 0; i < node->SourcesCount(); i++) {
        if (node->GetSource(i) == from) node->SetSource(i, to);
    }
}

// Every reader of value reads replacement instead.
void ReplaceUses(Operand* value, Operand* replacement) {
    // The loop walks a copy of the use set, so rewriting a reader's slots cannot disturb the
    // iteration.
    StackScratch<256> scratch;
    for (INode* user : value->Uses().ToVector(scratch.Resource())) ReplaceSource(user, value, replacement);
}

// Components count from 0 for x, so 3 is w.
bool IsFragmentCoordW(const Operand* operand) {
    return operand != nullptr && Utils::IsInputLoad(operand->DefiningNode(), IoVariable::FragmentCoord, 3);
}

// Turns a pointer the context may leave null into a reference, throwing before any pass has
// touched the IR.
template <typename T>
T& Required(T* pointer, const char* what) {
    if (pointer == nullptr) throw ArgumentException(std::string("The optimiser needs the ") + what + ".");
    return *pointer;
}

} // namespace

namespace {

// What the rows of Passes.def run on: one function's context and what the optimiser takes from it.
struct OptimizerRun {
    TransformContext& Context;
    HelperFunctionManager& Helpers;
    ResourceManager& Resources;
    IGpuAccessor& Gpu;
    Arena& NodeArena;
    // Asked once, as the block-by-block passes start.
    bool HostSupportsShaderFloat64 = true;
};

// The runners of the optimiser's rows; the block-by-block ones get their block, the others none.
void RunXmadOptimizer(OptimizerRun& run, BasicBlock*) {
    // This runner walks the blocks itself and ignores its block argument, so it belongs in a
    // Function row. In a Block row it would process the whole function once for each block.
    for (BasicBlock* block : run.Context.Blocks) XmadOptimizer::RunPass(run.NodeArena, block);
}

// The real stage is passed on because the sweep's default is Fragment, which would enable the
// derivative match in other stages.
void RunOptimizationSweep(OptimizerRun& run, BasicBlock*) {
    Optimizer::RunOptimizationPasses(run.NodeArena, run.Context.Blocks, run.Resources, run.Context.Stage);
}

void RunGlobalToStorage(OptimizerRun& run, BasicBlock*) {
    GlobalToStorage::RunPass(run.NodeArena, run.Helpers, run.Context.Blocks, run.Resources,
                             run.Gpu, run.Context.TargetLanguage);
}

// The OpenGL variant works without the GPU accessor.
void RunBindlessToArray(OptimizerRun& run, BasicBlock* block) {
    if (run.Context.TargetHostApi != HostApi::OpenGL) {
        BindlessToArray::RunPass(run.NodeArena, block, run.Resources, run.Gpu);
    } else {
        BindlessToArray::RunPassOgl(run.NodeArena, block, run.Resources);
    }
}

void RunBindlessElimination(OptimizerRun& run, BasicBlock* block) {
    BindlessElimination::RunPass(run.NodeArena, block, run.Resources, run.Gpu);
}

void RunEliminateMultiplyByFragmentCoordW(OptimizerRun& run, BasicBlock* block) {
    if (run.Context.Stage == ShaderStage::Fragment) Optimizer::EliminateMultiplyByFragmentCoordW(block);
}

// Does nothing on a host with 64-bit floats. The answer must already be in run, which is why
// RunPass asks before it starts a group.
void RunDoubleToFloat(OptimizerRun& run, BasicBlock* block) {
    if (!run.HostSupportsShaderFloat64) DoubleToFloat::RunPass(run.NodeArena, run.Helpers, block);
}

// Function rows are called once with a null block, Block rows once for each block.
enum class PassScope { Function, Block };

// Form is the set of verify options the IR is checked against once this pass has run, and Name
// labels that check.
struct OptimizerPass {
    const char* Name;
    PassScope Scope;
    void (*Run)(OptimizerRun&, BasicBlock*);
    IntermediateRepresentation::IrVerifyOptions Form;
};

// Row order is run order. A Function row placed between two Block rows splits their group, so the
// first part then finishes on all blocks before the second part starts.
constexpr OptimizerPass OptimizerPasses[] = {
#define OPTIMIZER_PASS(name, scope, run, form) {name, PassScope::scope, &run, IrCheck::form},
#include "Shader/Translation/Passes.def"
};

} // namespace

// With rows Function, Block, Block, Function, the index goes 0, 1, 3: row 0 runs once, rows 1 and
// 2 run as a pair on each block, then row 3 runs once.
void Optimizer::RunPass(TransformContext& context) {
    OptimizerRun run{context, Required(context.HelperFunctionManager, "helper-function manager"),
                     Required(context.ResourceManager, "resource manager"),
                     Required(context.GpuAccessor, "GPU accessor"), context.NodeArena};
    const IrCheck& check = context.Check;
    std::span<BasicBlock* const> blocks = context.Blocks;
    std::span<const OptimizerPass> passes = OptimizerPasses;

    // The header has no increment because a group moves the index by its whole length.
    for (std::size_t i = 0; i < passes.size();) {
        if (passes[i].Scope == PassScope::Function) {
            passes[i].Run(run, nullptr);
            check.After(passes[i].Name, blocks, passes[i].Form);
            i++;
            continue;
        }
        // A group of block-by-block passes: they run one after another on each block.
        std::size_t end = i;
        while (end < passes.size() && passes[end].Scope == PassScope::Block) end++;
        // Asked once for the group, not for each block, and before the first pass that reads it.
        run.HostSupportsShaderFloat64 = run.Gpu.QueryHostSupportsShaderFloat64();
        for (BasicBlock* block : blocks) {
            IrCheck::BlockWatch watch = check.Watch(block);
            for (std::size_t k = i; k < end; k++) {
                passes[k].Run(run, block);
                watch.After(passes[k].Name, blocks, passes[k].Form);
            }
        }
        // The group holds at least row i, so end - 1 is a valid index. A group of one names the
        // same pass twice.
        std::string group = std::string("the block-by-block passes (") + passes[i].Name + " to " +
                            passes[end - 1].Name + ")";
        check.CheckOnly(group, blocks, IrCheck::SsaBeforeSweep);
        i = end;
    }
}

// Folding and simplification do not report changes themselves. A copy that simplification leaves
// in a local variable is removed in the same visit, and that removal sets modified and brings
// another sweep. The next sweep also picks up definitions that lost their last reader behind the
// current position.
void Optimizer::RunOptimizationPasses(Arena& arena, std::span<BasicBlock* const> blocks,
                                      ResourceManager& resourceManager, ShaderStage stage) {
    const bool derivatives = stage == ShaderStage::Fragment;
    bool modified;
    do {
        modified = false;
        for (BasicBlock* block : blocks) {
            INode* node = block->Operations.First();
            while (node != nullptr) {
                // Handling the node may unlink it.
                INode* next = node->NextNode();
                bool unused = IsUnused(node);

                if (node->IsPhi() || unused) {
                    // An unused phi goes without propagation, since it has no readers to redirect.
                    if (node->IsPhi() && !unused) unused = PropagatePhi(node->AsPhi());
                    if (unused) {
                        RemoveNode(block, node);
                        modified = true;
                    }
                    node = next;
                    continue;
                }

                Operation* operation = node->AsOperation();
                // Both rewrites come before the Copy test so that their result is handled in this
                // visit: x + 0 becomes a copy of x, its readers move to x, and the node is gone.
                ConstantFolding::RunPass(arena, resourceManager, operation);
                Simplification::RunPass(operation);

                // A result that goes to something other than a local variable, or nowhere, has no
                // complete set of readers here, so even a plain copy must stay.
                if (!DestIsLocalVar(operation)) {
                    node = next;
                    continue;
                }

                if (operation->Inst == Instruction::Copy) {
                    PropagateCopy(operation);
                    RemoveNode(block, operation);
                    modified = true;
                } else if ((operation->Inst == Instruction::PackHalf2x16 && PropagatePack(operation)) ||
                           (derivatives && operation->Inst == Instruction::ShuffleXor && MatchDdxOrDdy(operation))) {
                    // Other readers, such as a store of the packed value, keep the node alive. The
                    // change still counts, because some readers were rewritten.
                    if (DestHasNoUses(operation)) RemoveNode(block, operation);
                    modified = true;
                }
                node = next;
            }

            // Comes after the block's nodes so that the branch is judged with this sweep's
            // rewrites already in its condition.
            if (BranchElimination::RunPass(block)) {
                INode* branch = block->GetLastOp();
                if (branch != nullptr) RemoveNode(block, branch);
                modified = true;
            }
        }
    } while (modified);
}

// The copy itself stays in the block for the caller to remove. With a = copy b and c = a + a, c
// becomes b + b.
void Optimizer::PropagateCopy(Operation* copy) {
    Operand* dest = copy->Dest();
    if (dest == nullptr || copy->SourcesCount() == 0) return;
    ReplaceUses(dest, copy->GetSource(0));
}

bool Optimizer::PropagatePhi(PhiNode* phi) {
    // Sources are compared by value for constants, so a phi of two separate operands that both
    // hold 5 qualifies. A phi of x and its own result does not.
    if (phi->SourcesCount() == 0 || !Utils::AreAllSourcesTheSameOperand(phi)) return false;
    Operand* source = phi->GetSource(0);
    // A phi that only reads itself (a block reached only round its own back edge) has no value
    // to hand on; removing it would leave its readers without a definition.
    if (source == phi->Dest()) return false;
    ReplaceUses(phi->Dest(), source);
    return true;
}

// With p = pack(a, b), an unpack of p with Index 1 becomes a copy of b and one with Index 0 a copy
// of a. Other readers of p are left alone, so the pack may still be needed afterwards.
bool Optimizer::PropagatePack(Operation* pack) {
    Operand* dest = pack->Dest();
    if (dest == nullptr || pack->SourcesCount() < 2) return false;
    Operand* low = pack->GetSource(0);
    Operand* high = pack->GetSource(1);
    bool modified = false;
    StackScratch<256> scratch;
    for (INode* user : dest->Uses().ToVector(scratch.Resource())) {
        Operation* unpack = user->AsOperation();
        if (unpack == nullptr || unpack->Inst != Instruction::UnpackHalf2x16 || unpack->SourcesCount() == 0 ||
            unpack->GetSource(0) != dest) {
            continue;
        }
        unpack->TurnInto(Instruction::Copy, unpack->Index == 1 ? high : low);
        modified = true;
    }
    return modified;
}

// The lane constant decides which derivative is possible: XOR with 1 pairs lanes 0-1 and 2-3, XOR
// with 2 pairs 0-2 and 1-3. The swizzle mask must then agree with it, so a lane of 1 with the mask
// for Ddy is left as it is.
bool Optimizer::MatchDdxOrDdy(Operation* shuffle) {
    if (shuffle->SourcesCount() < 3 || shuffle->Dest() == nullptr) return false;
    Operand* value = shuffle->GetSource(0);
    Operand* lane = shuffle->GetSource(1);
    Operand* mask = shuffle->GetSource(2);
    bool ddx = Utils::IsConstant(lane, 1);
    bool ddy = Utils::IsConstant(lane, 2);
    if (!(ddx || ddy) || !Utils::IsConstant(mask, 0x1C03)) return false;

    Operand* result = shuffle->Dest();
    bool modified = false;
    StackScratch<256> scratch;
    for (INode* user : result->Uses().ToVector(scratch.Resource())) {
        Operation* swizzle = user->AsOperation();
        if (swizzle == nullptr || swizzle->Inst != Instruction::SwizzleAdd || swizzle->SourcesCount() != 3) {
            continue;
        }
        Operand* swizzleMask = swizzle->GetSource(2);
        // Slot order matters: the shuffled value must come first and the unshuffled one second.
        // The same operands the other way round are not matched.
        if (swizzle->GetSource(0) != result || swizzle->GetSource(1) != value || swizzleMask == nullptr ||
            swizzleMask->Type != OperandType::Constant) {
            continue;
        }
        if (ddx && swizzleMask->Value == 0x99) {
            swizzle->TurnInto(Instruction::Ddx, value);
            modified = true;
        } else if (ddy && swizzleMask->Value == 0xA5) {
            swizzle->TurnInto(Instruction::Ddy, value);
            modified = true;
        }
    }
    return modified;
}

// Operations are rewritten in place and none is unlinked, so walking the list directly is fine.
// The product and the reciprocal stay behind for a sweep to delete if nothing else reads them.
void Optimizer::EliminateMultiplyByFragmentCoordW(BasicBlock* block) {
    for (INode* node : block->Operations) {
        if (Operation* operation = node->AsOperation()) EliminateMultiplyByFragmentCoordW(operation);
    }
}

// With input 6 and w 0.5 the product is 3, the reciprocal 2 and the result 6 again. The operand
// order is fixed: w * input, or the reciprocal on the left, does not match.
void Optimizer::EliminateMultiplyByFragmentCoordW(Operation* operation) {
    const Instruction multiply = Instruction::Multiply | Instruction::FP32;
    if (operation->Inst != multiply || operation->SourcesCount() != 2) return;

    // (x * w) first...
    const Operation* product = Utils::DefiningOperation(operation->GetSource(0));
    if (product == nullptr || product->Inst != multiply || product->SourcesCount() != 2) return;
    Operand* input = product->GetSource(0);
    if (input == nullptr || !Utils::IsInputLoad(input->DefiningNode()) || !IsFragmentCoordW(product->GetSource(1))) {
        return;
    }

    // ...then (1.0 / w).
    const Operation* reciprocal = Utils::DefiningOperation(operation->GetSource(1));
    if (reciprocal == nullptr || reciprocal->Inst != (Instruction::Divide | Instruction::FP32) ||
        reciprocal->SourcesCount() != 2) {
        return;
    }
    // 0x3F800000 is the bit pattern of 1.0f; constants are compared as raw integers.
    if (!Utils::IsConstant(reciprocal->GetSource(0), 0x3F800000) || !IsFragmentCoordW(reciprocal->GetSource(1))) return;

    operation->TurnInto(Instruction::Copy, input);
}

// An empty destination slot does not count against the node, but having no slots at all gives
// false.
bool Optimizer::DestIsLocalVar(const INode* node) {
    if (node->DestsCount() == 0) return false;
    for (int i = 0; i < node->DestsCount(); i++) {
        const Operand* dest = node->GetDest(i);
        if (dest != nullptr && !dest->IsLocal()) return false;
    }
    return true;
}

// Non-local destinations are skipped rather than counted as read, so callers must check
// DestIsLocalVar as well.
bool Optimizer::DestHasNoUses(const INode* node) {
    for (int i = 0; i < node->DestsCount(); i++) {
        const Operand* dest = node->GetDest(i);
        if (dest != nullptr && dest->IsLocal() && !dest->Uses().Empty()) return false;
    }
    return true;
}

// False does not mean a node can go: an operation that writes no destination can get false here
// too, and DestIsLocalVar is what keeps it.
bool Optimizer::HasSideEffects(const INode* node) {
    if (node == nullptr || node->IsPhi()) return false;
    Instruction inst = node->AsOperation()->Inst;
    // The atomics count with any type flag: a float atomic still writes memory.
    bool atomic = InstructionExtensions::IsAtomic(inst);
    return atomic || inst == Instruction::Call || inst == Instruction::ImageAtomic;
}

// Removing c from a chain a, b = a + 1, c = b * 2 detaches c from b, which queues b if c was its
// last reader; b then detaches from a, and so on. Because only the entry is unlinked, a next
// pointer the caller saved earlier stays valid.
void Optimizer::RemoveNode(BasicBlock* block, INode* entry) {
    block->Operations.Remove(entry);
    // Nodes are taken in the order they were queued. Most removals free nothing further, so the
    // queue starts in place and reaches the heap only for long dead chains.
    INode* inPlace[16];
    std::vector<INode*> more;
    std::size_t queued = 1;
    std::size_t taken = 0;
    inPlace[0] = entry;
    auto push = [&](INode* node) {
        if (queued < std::size(inPlace)) {
            inPlace[queued] = node;
        } else {
            more.push_back(node);
        }
        queued++;
    };
    while (taken < queued) {
        // The first 16 nodes sit in the array, so the node with index 16 is more[0].
        INode* node = taken < std::size(inPlace) ? inPlace[taken] : more[taken - std::size(inPlace)];
        taken++;
        for (int i = 0; i < node->SourcesCount(); i++) {
            Operand* source = node->GetSource(i);
            if (source == nullptr || !source->IsLocal()) continue;
            // A definition is queued only once its use set has become empty, so one with another
            // reader ends the chain here.
            if (!source->DetachUse(node) || !source->Uses().Empty()) continue;
            // Only a definition that the next sweep deletes may lose its own reads: one that
            // still has a read destination (a texture sample whose other components are used)
            // stays, and its sources must keep knowing it.
            INode* definition = source->DefiningNode();
            if (definition != nullptr && IsUnused(definition)) push(definition);
        }
    }
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
