#pragma once
// A hand-built IR function and the translation objects that the optimiser needs around it:
//
//   OptIr ir;
//   BasicBlock* b0 = ir.NewBlock();
//   Operand* x = ir.Input(b0, 3);
//   Operand* y = ir.Emit(b0, Instruction::Copy, {x});
//   ir.Emit0(b0, Instruction::Store, {ir.Const(0), y}, StorageKind::Output);
//   ir.Optimize();                       // the fixed-point loop
//   EXPECT_EQ(ir.Print(), "...");
//
// Blocks get their Index from their position; successors are set with SetNext / SetBranch.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"
#include "Shader/Translation/FeatureFlags.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/HostApi.h"
#include "Shader/Translation/Optimizations/Optimizer.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/ResourceReservations.h"
#include "Shader/Translation/TransformContext.h"
#include "common/AsmAccessor.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::OptTest {

namespace IR = Graphics::Shader::IntermediateRepresentation;
namespace Tr = Graphics::Shader::Translation;
using Graphics::Shader::ShaderStage;
using IR::BasicBlock;
using IR::INode;
using IR::Instruction;
using IR::IoVariable;
using IR::Operand;
using IR::OperandHelper;
using IR::Operation;
using IR::PhiNode;
using IR::StorageKind;
using Tr::Optimizations::Optimizer;

// The accessor of the tests: counts how often the optimiser asks about 64-bit floats.
class OptAccessor : public Test::AsmAccessor {
public:
    OptAccessor() : AsmAccessor({}) {}
    bool SupportsFloat64 = true;
    int Float64Questions = 0;
    bool QueryHostSupportsShaderFloat64() override {
        Float64Questions++;
        return SupportsFloat64;
    }
};

class OptIr {
public:
    OptIr() : resourceManager(ShaderStage::Compute, accessor, reservations), helpers(arena, functions, ShaderStage::Compute) {}
    OptIr(const OptIr&) = delete;
    OptIr& operator=(const OptIr&) = delete;

    BasicBlock* NewBlock() {
        BasicBlock* block = arena.New<BasicBlock>(static_cast<int>(blocks.size()));
        blocks.push_back(block);
        return block;
    }

    Operand* Local() { return OperandHelper::LocalVariable(arena); }
    Operand* Const(int32_t value) { return OperandHelper::Constant(arena, value); }
    Operand* ConstF(float value) { return OperandHelper::ConstantFloat(arena, value); }
    Operand* Undef() { return OperandHelper::Undefined(arena); }
    Operand* Label() { return OperandHelper::Label(arena); }

    // Appends an operation with a new local destination and returns the destination.
    Operand* Emit(BasicBlock* block, Instruction inst, std::initializer_list<Operand*> sources,
                  StorageKind kind = StorageKind::None) {
        Operand* dest = Local();
        block->Operations.AddLast(arena.New<Operation>(inst, kind, dest, sources));
        return dest;
    }
    // The same, returning the operation.
    Operation* EmitOp(BasicBlock* block, Instruction inst, std::initializer_list<Operand*> sources,
                      StorageKind kind = StorageKind::None) {
        return Emit(block, inst, sources, kind)->DefiningNode()->AsOperation();
    }
    // An operation with the given destination (none, a label for branches).
    Operation* Emit0(BasicBlock* block, Instruction inst, std::initializer_list<Operand*> sources,
                     StorageKind kind = StorageKind::None, Operand* dest = nullptr) {
        Operation* operation = arena.New<Operation>(inst, kind, dest, sources);
        block->Operations.AddLast(operation);
        return operation;
    }
    // An operation with several destinations and an index.
    Operation* EmitMulti(BasicBlock* block, Instruction inst, int index, std::initializer_list<Operand*> dests,
                         std::initializer_list<Operand*> sources) {
        Operation* operation = arena.New<Operation>(inst, index, Operation::Operands(dests.begin(), dests.size()),
                                                    Operation::Operands(sources.begin(), sources.size()));
        block->Operations.AddLast(operation);
        return operation;
    }

    // Load.Input of a user attribute word (variable 0 is never an input the passes look for).
    Operand* Input(BasicBlock* block, int word) {
        Operand* address = Const(word);
        return Emit(block, Instruction::Load, {address}, StorageKind::Input);
    }
    // Load.Input of a built-in variable's component.
    Operand* InputVar(BasicBlock* block, IoVariable variable, int component) {
        Operand* var = Const(static_cast<int>(variable));
        Operand* comp = Const(component);
        return Emit(block, Instruction::Load, {var, comp}, StorageKind::Input);
    }
    void Output(BasicBlock* block, int word, Operand* value) {
        Operand* address = Const(word);
        Emit0(block, Instruction::Store, {address, value}, StorageKind::Output);
    }
    Operation* Return(BasicBlock* block) { return Emit0(block, Instruction::Return, {}); }

    // A phi with the given (block, operand) sources, placed after the block's other phis.
    Operand* Phi(BasicBlock* block, std::initializer_list<std::pair<BasicBlock*, Operand*>> sources) {
        Operand* dest = Local();
        PhiNode* phi = arena.New<PhiNode>(dest);
        for (const auto& [from, operand] : sources) phi->AddSource(from, operand);
        INode* position = block->Operations.First();
        while (position != nullptr && position->IsPhi()) position = position->NextNode();
        if (position == nullptr) {
            block->Operations.AddLast(phi);
        } else {
            block->Operations.AddBefore(position, phi);
        }
        return dest;
    }

    void Optimize() { Optimizer::RunOptimizationPasses(arena, blocks, resourceManager); }

    void RunPass(ShaderStage stage, Tr::HostApi hostApi = Tr::HostApi::Vulkan, Tr::IrCheck check = {}) {
        Tr::TransformContext context(arena, &helpers, blocks, nullptr, &resourceManager, &accessor, usedFeatures,
                                     hostApi, Tr::TargetLanguage::Spirv, stage);
        context.Check = std::move(check);
        Optimizer::RunPass(context);
    }

    std::string Print() const { return IR::PrintIr(blocks); }
    std::string Verify() const { return IR::VerifyIrText(blocks, {.Ssa = true}); }

    Arena arena;
    std::vector<BasicBlock*> blocks;
    OptAccessor accessor;
    Tr::ResourceReservations reservations{false, false};
    Tr::ResourceManager resourceManager;
    std::vector<IR::Function*> functions;
    Tr::HelperFunctionManager helpers;
    Tr::FeatureFlags usedFeatures = Tr::FeatureFlags::None;
};

} // namespace Kestrov::OptTest
