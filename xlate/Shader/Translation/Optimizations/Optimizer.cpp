#include "Shader/Translation/Optimizations/Optimizer.h"

#include <iterator>
#include <string>
#include <vector>

#include "Common/Failures.h"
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
    return !Optimizer::HasSideEffects(node) && Optimizer::DestIsLocalVar(node) && Optimizer::DestHasNoUses(node);
}

// Every source slot of node that holds from reads to instead.
void ReplaceSource(INode* node, const Operand* from, Operand* to) {
    for (int i = 0; i < node->SourcesCount(); i++) {
        if (node->GetSource(i) == from) node->SetSource(i, to);
    }
}

// Every reader of value reads replacement instead.
void ReplaceUses(Operand* value, Operand* replacement) {
    for (INode* user : value->Uses().ToVector()) ReplaceSource(user, value, replacement);
}

bool IsFragmentCoordW(const Operand* operand) {
    return operand != nullptr && Utils::IsInputLoad(operand->DefiningNode(), IoVariable::FragmentCoord, 3);
}

template <typename T>
T& Required(T* pointer, const char* what) {
    if (pointer == nullptr) throw ArgumentException(std::string("The optimiser needs the ") + what + ".");
    return *pointer;
}

} // namespace

void Optimizer::RunPass(TransformContext& context) {
    HelperFunctionManager& helperFunctionManager = Required(context.HelperFunctionManager, "helper-function manager");
    ResourceManager& resourceManager = Required(context.ResourceManager, "resource manager");
    IGpuAccessor& gpuAccessor = Required(context.GpuAccessor, "GPU accessor");
    Arena& arena = context.NodeArena;
    const IrCheck& check = context.Check;
    std::span<BasicBlock* const> blocks = context.Blocks;

    for (BasicBlock* block : blocks) XmadOptimizer::RunPass(arena, block);
    check.After("XmadOptimizer", blocks, IrCheck::SsaBeforeSweep);

    RunOptimizationPasses(arena, blocks, resourceManager);
    check.After("Optimizer.RunOptimizationPasses", blocks);

    GlobalToStorage::RunPass(arena, helperFunctionManager, blocks, resourceManager, gpuAccessor,
                             context.TargetLanguage);
    check.After("GlobalToStorage", blocks, IrCheck::SsaBeforeSweep);

    bool hostSupportsShaderFloat64 = gpuAccessor.QueryHostSupportsShaderFloat64();

    // These run block by block, one after another on each block.
    for (BasicBlock* block : blocks) {
        IrCheck::BlockWatch watch = check.Watch(block);
        if (context.TargetHostApi != HostApi::OpenGL) {
            BindlessToArray::RunPass(arena, block, resourceManager, gpuAccessor);
        } else {
            BindlessToArray::RunPassOgl(arena, block, resourceManager);
        }
        watch.After("BindlessToArray", blocks, IrCheck::SsaBeforeSweep);

        BindlessElimination::RunPass(arena, block, resourceManager, gpuAccessor);
        watch.After("BindlessElimination", blocks, IrCheck::SsaBeforeSweep);

        if (context.Stage == ShaderStage::Fragment) {
            EliminateMultiplyByFragmentCoordW(block);
            watch.After("Optimizer.EliminateMultiplyByFragmentCoordW", blocks, IrCheck::SsaBeforeSweep);
        }

        if (!hostSupportsShaderFloat64) {
            DoubleToFloat::RunPass(arena, helperFunctionManager, block);
            watch.After("DoubleToFloat", blocks, IrCheck::SsaBeforeSweep);
        }
    }
    check.After("the block-by-block passes (BindlessToArray to DoubleToFloat)", blocks, IrCheck::SsaBeforeSweep);

    // Again: the passes above leave copies and dead definitions behind.
    RunOptimizationPasses(arena, blocks, resourceManager);
    check.After("Optimizer.RunOptimizationPasses (second sweep)", blocks);
}

void Optimizer::RunOptimizationPasses(Arena& arena, std::span<BasicBlock* const> blocks,
                                      ResourceManager& resourceManager) {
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
                    if (node->IsPhi() && !unused) unused = PropagatePhi(node->AsPhi());
                    if (unused) {
                        RemoveNode(block, node);
                        modified = true;
                    }
                    node = next;
                    continue;
                }

                Operation* operation = node->AsOperation();
                ConstantFolding::RunPass(arena, resourceManager, operation);
                Simplification::RunPass(operation);

                if (!DestIsLocalVar(operation)) {
                    node = next;
                    continue;
                }

                if (operation->Instruction == Instruction::Copy) {
                    PropagateCopy(operation);
                    RemoveNode(block, operation);
                    modified = true;
                } else if ((operation->Instruction == Instruction::PackHalf2x16 && PropagatePack(operation)) ||
                           (operation->Instruction == Instruction::ShuffleXor && MatchDdxOrDdy(operation))) {
                    if (DestHasNoUses(operation)) RemoveNode(block, operation);
                    modified = true;
                }
                node = next;
            }

            if (BranchElimination::RunPass(block)) {
                INode* branch = block->GetLastOp();
                if (branch != nullptr) RemoveNode(block, branch);
                modified = true;
            }
        }
    } while (modified);
}

void Optimizer::PropagateCopy(Operation* copy) {
    Operand* dest = copy->Dest();
    if (dest == nullptr || copy->SourcesCount() == 0) return;
    ReplaceUses(dest, copy->GetSource(0));
}

bool Optimizer::PropagatePhi(PhiNode* phi) {
    if (phi->SourcesCount() == 0 || !Utils::AreAllSourcesTheSameOperand(phi)) return false;
    Operand* source = phi->GetSource(0);
    // A phi that only reads itself (a block reached only round its own back edge) has no value
    // to hand on; removing it would leave its readers without a definition.
    if (source == phi->Dest()) return false;
    ReplaceUses(phi->Dest(), source);
    return true;
}

bool Optimizer::PropagatePack(Operation* pack) {
    Operand* dest = pack->Dest();
    if (dest == nullptr || pack->SourcesCount() < 2) return false;
    Operand* low = pack->GetSource(0);
    Operand* high = pack->GetSource(1);
    bool modified = false;
    for (INode* user : dest->Uses().ToVector()) {
        Operation* unpack = user->AsOperation();
        if (unpack == nullptr || unpack->Instruction != Instruction::UnpackHalf2x16 || unpack->SourcesCount() == 0 ||
            unpack->GetSource(0) != dest) {
            continue;
        }
        unpack->TurnInto(Instruction::Copy, unpack->Index == 1 ? high : low);
        modified = true;
    }
    return modified;
}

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
    for (INode* user : result->Uses().ToVector()) {
        Operation* swizzle = user->AsOperation();
        if (swizzle == nullptr || swizzle->Instruction != Instruction::SwizzleAdd || swizzle->SourcesCount() != 3) {
            continue;
        }
        Operand* swizzleMask = swizzle->GetSource(2);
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

void Optimizer::EliminateMultiplyByFragmentCoordW(BasicBlock* block) {
    for (INode* node : block->Operations) {
        if (Operation* operation = node->AsOperation()) EliminateMultiplyByFragmentCoordW(operation);
    }
}

void Optimizer::EliminateMultiplyByFragmentCoordW(Operation* operation) {
    const Instruction multiply = Instruction::Multiply | Instruction::FP32;
    if (operation->Instruction != multiply || operation->SourcesCount() != 2) return;

    // (x * w) first...
    const Operation* product = Utils::DefiningOperation(operation->GetSource(0));
    if (product == nullptr || product->Instruction != multiply || product->SourcesCount() != 2) return;
    Operand* input = product->GetSource(0);
    if (input == nullptr || !Utils::IsInputLoad(input->DefiningNode()) || !IsFragmentCoordW(product->GetSource(1))) {
        return;
    }

    // ...then (1.0 / w).
    const Operation* reciprocal = Utils::DefiningOperation(operation->GetSource(1));
    if (reciprocal == nullptr || reciprocal->Instruction != (Instruction::Divide | Instruction::FP32) ||
        reciprocal->SourcesCount() != 2) {
        return;
    }
    if (!Utils::IsConstant(reciprocal->GetSource(0), 0x3F800000) || !IsFragmentCoordW(reciprocal->GetSource(1))) return;

    operation->TurnInto(Instruction::Copy, input);
}

bool Optimizer::DestIsLocalVar(const INode* node) {
    if (node->DestsCount() == 0) return false;
    for (int i = 0; i < node->DestsCount(); i++) {
        const Operand* dest = node->GetDest(i);
        if (dest != nullptr && !dest->IsLocal()) return false;
    }
    return true;
}

bool Optimizer::DestHasNoUses(const INode* node) {
    for (int i = 0; i < node->DestsCount(); i++) {
        const Operand* dest = node->GetDest(i);
        if (dest != nullptr && dest->IsLocal() && !dest->Uses().Empty()) return false;
    }
    return true;
}

bool Optimizer::HasSideEffects(const INode* node) {
    if (node == nullptr || node->IsPhi()) return false;
    Instruction inst = node->AsOperation()->Instruction;
    // The atomics count with any type flag: a float atomic still writes memory.
    bool atomic = InstructionExtensions::IsAtomic(inst);
    return atomic || inst == Instruction::Call || inst == Instruction::ImageAtomic;
}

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
        INode* node = taken < std::size(inPlace) ? inPlace[taken] : more[taken - std::size(inPlace)];
        taken++;
        for (int i = 0; i < node->SourcesCount(); i++) {
            Operand* source = node->GetSource(i);
            if (source == nullptr || !source->IsLocal()) continue;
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
