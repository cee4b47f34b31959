/*
 * Lets a test build a small function by hand, apply a transform pass to it and look at the outcome
 * as text, as verifier messages or by running it. The Emit calls append operations to blocks,
 * Context bundles the kit's own state for a pass, and Run applies the pass to those blocks in
 * place, so Print, Verify and Interpret show what it left. Host answers and usedFeatures have to
 * be set before Run, since passes are switched on by them. Context also makes the resources if
 * nothing has asked for them yet.
 */
#pragma once
// A hand-built IR function with everything a transform pass needs around it: an accessor whose
// host answers and log the test sets, resources with or without the vertex-as-compute
// reservations, definitions, a function list for the helpers, and the used features.
//
//   PassIr ir(ShaderStage::Compute);
//   BasicBlock* b = ir.NewBlock();
//   ir.Emit0(b, Instruction::Store, {...}, StorageKind::SharedMemory8);
//   ir.Run<SharedStoreSmallIntCas>();
//   EXPECT_EQ(ir.Print(), "...");
#include <initializer_list>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/TransformContext.h"
#include "Shader/Translation/Transforms/TransformPasses.h"
#include "common/AsmAccessor.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::TransformTest {

namespace IR = Graphics::Shader::IntermediateRepresentation;
namespace Tr = Graphics::Shader::Translation;
using Graphics::Shader::ShaderStage;
using IR::BasicBlock;
using IR::Instruction;
using IR::IoVariable;
using IR::Operand;
using IR::Operation;
using IR::StorageKind;
using Tr::FeatureFlags;

// Each query returns the public field as it stands when the pass asks, so a test may set the
// fields at any time before Run. The defaults describe a host with neither limitation and with 32
// lanes.
class PassAccessor : public Test::AsmAccessor {
public:
    PassAccessor() : AsmAccessor({}) {}
    bool ReducedPrecision = false;
    bool VectorIndexingBroken = false;
    int SubgroupSize = 32;
    std::vector<std::string> Logged;
    bool QueryHostReducedPrecision() override { return ReducedPrecision; }
    bool QueryHostVectorIndexingBroken() override { return VectorIndexingBroken; }
    int QueryHostSubgroupSize() override { return SubgroupSize; }
    void Log(const std::string& message) override { Logged.push_back(message); }
};

class PassIr {
public:
    // Definitions of a compute shader of that stage; SetDefinitions replaces them.
    explicit PassIr(ShaderStage stage, bool vertexAsCompute = false)
        : stage(stage), definitions(stage, 1, 1, 1), reservations(false, vertexAsCompute),
          functions{nullptr}, helpers(arena, functions, stage) {}
    // The helpers work on this object's arena and function list, so a copy would add its functions
    // to the original.
    PassIr(const PassIr&) = delete;
    PassIr& operator=(const PassIr&) = delete;

    // The resources, made on first use so that a test can fill the reservations' offset maps first.
    Tr::ResourceManager& Resources() {
        if (resourceManager == nullptr) {
            resourceManager = arena.New<Tr::ResourceManager>(stage, accessor, reservations);
        }
        return *resourceManager;
    }

    BasicBlock* NewBlock() {
        BasicBlock* block = arena.New<BasicBlock>(static_cast<int>(blocks.size()));
        // The previous block falls through to the new one unless the test has already given it a
        // successor. A block that must go elsewhere needs its SetNext before the next block is
        // made.
        if (!blocks.empty() && blocks.back()->Next() == nullptr) blocks.back()->SetNext(block);
        blocks.push_back(block);
        return block;
    }

    Operand* Local() { return IR::OperandHelper::LocalVariable(arena); }
    Operand* Const(int32_t value) { return IR::OperandHelper::Constant(arena, value); }
    Operand* ConstF(float value) { return IR::OperandHelper::ConstantFloat(arena, value); }
    Operand* Cbuf(int slot, int word) { return IR::OperandHelper::ConstantBuffer(arena, slot, word); }

    Operand* Emit(BasicBlock* block, Instruction inst, std::initializer_list<Operand*> sources,
                  StorageKind kind = StorageKind::None) {
        Operand* dest = Local();
        block->Operations.AddLast(arena.New<Operation>(inst, kind, dest, sources));
        return dest;
    }
    // For instructions without a result. The operation itself is returned since there is no
    // destination to hand on.
    Operation* Emit0(BasicBlock* block, Instruction inst, std::initializer_list<Operand*> sources,
                     StorageKind kind = StorageKind::None) {
        Operation* operation = arena.New<Operation>(inst, kind, nullptr, sources);
        block->Operations.AddLast(operation);
        return operation;
    }
    Operation* EmitMulti(BasicBlock* block, Instruction inst, std::initializer_list<Operand*> dests,
                         std::initializer_list<Operand*> sources) {
        Operation* operation = arena.New<Operation>(inst, 0, Operation::Operands(dests.begin(), dests.size()),
                                                    Operation::Operands(sources.begin(), sources.size()));
        block->Operations.AddLast(operation);
        return operation;
    }
    Operand* LoadInput(BasicBlock* block, IoVariable variable, std::initializer_list<int> indices) {
        // The variable's number comes first and the indices follow in order, so UserDefined with
        // {0, 0} prints as Load.Input 37, 0, 0.
        std::vector<Operand*> sources{Const(static_cast<int>(variable))};
        for (int index : indices) sources.push_back(Const(index));
        Operand* dest = Local();
        block->Operations.AddLast(arena.New<Operation>(Instruction::Load, StorageKind::Input, dest,
                                                       Operation::Operands(sources)));
        return dest;
    }

    // usedFeatures is shared and not copied: flags a pass adds to the context appear in this
    // object and count for the next Run.
    Tr::TransformContext Context(Tr::TargetLanguage language = Tr::TargetLanguage::Spirv) {
        return Tr::TransformContext(arena, &helpers, blocks, &definitions, &Resources(), &accessor, usedFeatures,
                                    Tr::HostApi::Vulkan, language, stage);
    }

    template <typename TPass>
    void Run(Tr::TargetLanguage language = Tr::TargetLanguage::Spirv) {
        Tr::TransformContext context = Context(language);
        Tr::Transforms::TransformPasses::RunPass<TPass>(context);
    }

    std::string Print() const { return Graphics::Shader::IntermediateRepresentation::PrintIr(blocks); }
    // Index 0 has no function behind it, so helpers are printed from 1, the number their calls
    // show.
    std::string PrintFunction(std::size_t index) const { return Graphics::Shader::IntermediateRepresentation::PrintIr(functions.at(index)->Blocks); }
    std::string Verify() const { return Graphics::Shader::IntermediateRepresentation::VerifyIrText(blocks); }
    // Runs the function under test with the helpers it calls.
    TestKit::IrRunResult Interpret(uint64_t seed = 0) const {
        TestKit::IrProgram program;
        program.Functions.push_back(blocks);
        // A helper's place in the program has to equal the number in its calls, so the blocks
        // under test go in first as 0 and helper i follows at i.
        for (std::size_t i = 1; i < functions.size(); i++) program.Functions.push_back(functions[i]->Blocks);
        return TestKit::RunIr(program, {.Seed = seed});
    }

    // Declared first so that it outlives the members that refer to it. Blocks, operands and the
    // resource manager are allocated in it and are not deleted singly.
    Arena arena;
    ShaderStage stage;
    Tr::ShaderDefinitions definitions;
    PassAccessor accessor;
    Tr::ResourceReservations reservations;
    Tr::ResourceManager* resourceManager = nullptr;
    std::vector<BasicBlock*> blocks;
    std::vector<IR::Function*> functions;
    Tr::HelperFunctionManager helpers;
    FeatureFlags usedFeatures = FeatureFlags::None;
};

} // namespace Kestrov::TransformTest
