/*
 * Builds the input of a structuring run by hand and passes it on. A test first makes its blocks,
 * then appends operations to them in execution order, links the blocks, wraps them in a function
 * and hands that to the structuring call. Nodes come from one arena owned by the fixture, so the
 * raw pointers a test holds are good until the test ends. Constant-buffer use is recorded in the
 * bindings object as a side effect of structuring.
 */
#pragma once
// Small IR building kit for the structuring tests: blocks linked by hand, operations on locals
// and registers, and a one-call structuring with recorded constant-buffer use.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/StructuredIr/StructuredProgram.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/ShaderDefinitions.h"

namespace Kestrov::StructuredTests {

namespace IR = Graphics::Shader::IntermediateRepresentation;
namespace SIR = Graphics::Shader::StructuredIr;
using IR::Instruction;
using IR::StorageKind;

// Constant buffer slot s has binding 10 + s.
class RecordingBindings : public SIR::IConstantBufferBindings {
public:
    int GetConstantBufferBinding(int slot) override { return 10 + slot; }
    // Receives the binding, not the slot, so use of slot 2 shows up as 12; repeated reports
    // collapse into one entry.
    void AddUsedConstantBufferBinding(int binding) override { Used.insert(binding); }
    std::set<int> Used;
};

class StructuringFixture : public ::testing::Test {
protected:
    Arena arena;
    RecordingBindings bindings;
    Graphics::Shader::Translation::ShaderDefinitions definitions{Graphics::Shader::ShaderStage::Compute, 1, 1, 1};
    Graphics::Shader::Translation::AttributeUsage attributeUsage{nullptr};

    // count blocks with Index set; nothing linked.
    std::vector<IR::BasicBlock*> Blocks(int count) {
        std::vector<IR::BasicBlock*> blocks;
        // A block's index equals its position in the vector, so b[2] is block 2; a count of zero
        // gives an empty vector.
        for (int i = 0; i < count; i++) blocks.push_back(arena.New<IR::BasicBlock>(i));
        return blocks;
    }
    IR::Operand* Local() { return IR::OperandHelper::LocalVariable(arena); }
    IR::Operand* Const(int value) { return IR::OperandHelper::Constant(arena, value); }
    IR::Operand* Arg(int index) { return IR::OperandHelper::Argument(arena, index); }

    // Appends at the tail, so the order of calls is the order of execution within the block. Pass
    // a null dest for operations without a result, such as branches.
    IR::Operation* Op(IR::BasicBlock* block, Instruction inst, IR::Operand* dest, std::initializer_list<IR::Operand*> sources) {
        auto* op = arena.New<IR::Operation>(inst, dest, sources);
        block->Operations.AddLast(op);
        return op;
    }
    IR::Operation* Mem(IR::BasicBlock* block, Instruction inst, StorageKind kind, IR::Operand* dest,
                       std::initializer_list<IR::Operand*> sources) {
        auto* op = arena.New<IR::Operation>(inst, kind, dest, sources);
        block->Operations.AddLast(op);
        return op;
    }
    void Store(IR::BasicBlock* block, int address, IR::Operand* value) {
        Mem(block, Instruction::Store, StorageKind::LocalMemory, nullptr, {Const(address), value});
    }
    // Makes a new destination on each call, so loading the same address twice gives two distinct
    // locals.
    IR::Operand* Load(IR::BasicBlock* block, int address) {
        IR::Operand* dest = Local();
        Mem(block, Instruction::Load, StorageKind::LocalMemory, dest, {Const(address)});
        return dest;
    }
    // Ends block with a branch to target (and, when conditional, falls through to next).
    void Branch(IR::BasicBlock* block, Instruction inst, IR::BasicBlock* target, IR::Operand* condition = nullptr,
                IR::BasicBlock* next = nullptr) {
        if (condition) Op(block, inst, nullptr, {condition});
        else Op(block, inst, nullptr, {});
        block->SetBranch(target);
        // A null next leaves an existing fall-through link in place. After FallThrough, an
        // unconditional branch from block 2 to block 4 still has its link to block 3 until the
        // test calls SetNext(nullptr).
        if (next) block->SetNext(next);
    }
    IR::PhiNode* Phi(IR::BasicBlock* block, IR::Operand* dest,
                     std::initializer_list<std::pair<IR::BasicBlock*, IR::Operand*>> sources) {
        auto* phi = arena.New<IR::PhiNode>(dest);
        for (auto [from, value] : sources) phi->AddSource(from, value);
        if (block->Operations.First()) {
            // Keeps phis together at the head of the block in creation order: with P1, P2, Add the
            // new phi lands after P2, and with no leading phi it goes before the first operation.
            IR::INode* at = block->Operations.First();
            while (at->NextNode() && at->NextNode()->IsPhi()) at = at->NextNode();
            if (at->IsPhi()) block->Operations.AddAfter(at, phi);
            else block->Operations.AddFirst(phi);
        } else {
            block->Operations.AddFirst(phi);
        }
        return phi;
    }
    // Links each block to the next by fall-through, except the last and except those given.
    void FallThrough(const std::vector<IR::BasicBlock*>& blocks, std::initializer_list<int> except = {}) {
        // Written as i + 1 < size because size() - 1 would wrap around for an empty vector. With
        // four blocks and except {1}, the links made are 0 to 1 and 2 to 3.
        for (std::size_t i = 0; i + 1 < blocks.size(); i++) {
            bool skip = false;
            for (int e : except) skip |= static_cast<std::size_t>(e) == i;
            if (!skip) blocks[i]->SetNext(blocks[i + 1]);
        }
    }

    IR::Function* Function(std::vector<IR::BasicBlock*> blocks, int inArgs = 0, int outArgs = 0,
                           bool returnsValue = false, std::string name = "fun0") {
        return arena.New<IR::Function>(std::move(blocks), std::move(name), returnsValue, inArgs, outArgs);
    }

    // Takes mutable functions, so run the IR interpreter for the expected result before this call,
    // as the tests do. Recorded bindings accumulate over several calls within one test.
    SIR::StructuredProgramInfo* Structure(std::vector<IR::Function*> functions,
                                          Graphics::Shader::Translation::TargetLanguage language =
                                              Graphics::Shader::Translation::TargetLanguage::Spirv,
                                          bool debug = false) {
        return SIR::StructuredProgram::MakeStructuredProgram(arena, functions, attributeUsage, definitions, bindings,
                                                             language, debug);
    }
};

} // namespace Kestrov::StructuredTests
