#pragma once
// The state of one SPIR-V generation. It is the module under construction, so every builder
// operation is called on it directly; on top of the module it keeps what the declarations
// declared, converts AST operands and operation results into values of a requested type, and keeps
// the labels of the AST blocks from which structured control flow is emitted.
#include "Common/OrderedMap.h"
#include "Shader/CodeGen/Spirv/GeneratorTask.h"
#include "Shader/CodeGen/Spirv/OperationResult.h"
#include "Shader/CodeGen/Spirv/SpirvDelegates.h"
#include "Shader/SamplerType.h"
#include "Shader/SetBindingPair.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/StructuredIr/IoDefinition.h"
#include "Shader/StructuredIr/StructuredFunction.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"
#include "Shader/Translation/AggregateType.h"
#include "Spv/Generator/Module.h"

#include <array>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kestrov::Graphics::Shader::CodeGen {
// The record the generator step hands to a code generator; defined by the translation pipeline.
struct CodeGenParameters;
} // namespace Kestrov::Graphics::Shader::CodeGen

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

// One declared texture. For a separate sampler both type members are the OpTypeSampler.
struct SamplerDeclaration {
    Spv::Generator::Instruction* ImageTypeInst = nullptr;
    Spv::Generator::Instruction* SampledImageTypeInst = nullptr;
    Spv::Generator::Instruction* ElementPointerType = nullptr;
    Spv::Generator::Instruction* Variable = nullptr;
    // The variable is an array (its length is not 1).
    bool Indexed = false;
};

// One declared storage image.
struct ImageDeclaration {
    Spv::Generator::Instruction* ImageTypeInst = nullptr;
    Spv::Generator::Instruction* ElementPointerType = nullptr;
    Spv::Generator::Instruction* Variable = nullptr;
    bool Indexed = false;
};

class CodeGenContext : public Spv::Generator::Module {
public:
    using Instruction = Spv::Generator::Instruction;
    using AggregateType = Translation::AggregateType;

    static constexpr uint32_t SpirvVersion = 0x00010300;

    // Label bookkeeping of one AST block: one label per entry into the block. A label carries no
    // id until it is placed, so it can be named as a branch target before its block is emitted.
    struct BlockState {
        std::vector<Instruction*> EntryLabels;
        int EnterCount = 0;

        // The label of entry number index, making unplaced labels until the list is long enough.
        Instruction* GetLabel(CodeGenContext& context, int index);
    };

    struct FunctionEntry {
        StructuredIr::StructuredFunction* Function = nullptr;
        Instruction* SpvFunction = nullptr;
    };

    CodeGenContext(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters* parameters,
                   InstructionPool* instructionPool, LiteralPool* literalPool);

    void StartFunction(bool isMainFunction);
    // Places the label of the block's next entry and makes the block the active one.
    void EnterBlock(StructuredIr::AstBlock* block);
    BlockState& GetBlockStateLazy(const StructuredIr::AstBlock* block);
    // Ends the current SPIR-V block with a branch to a new one, which begins here.
    Instruction* NewBlock();
    // Input, output, per-patch input and per-patch output variables, each in declaration order.
    std::vector<Instruction*> GetMainInterface() const;

    Instruction* Get(AggregateType type, StructuredIr::IAstNode* node);
    Instruction* GetWithType(StructuredIr::IAstNode* node, AggregateType& type);
    Instruction* GetUndefined(AggregateType type);
    Instruction* GetConstant(AggregateType type, const StructuredIr::AstOperand& operand);
    Instruction* GetLocal(AggregateType type, const StructuredIr::AstOperand& operand);
    Instruction* GetArgument(AggregateType type, const StructuredIr::AstOperand& operand);
    Instruction* GetType(AggregateType type, int length = 1);
    Instruction* BitcastIfNeeded(AggregateType destination, AggregateType source, Instruction* value);
    // The scalar and vector types of the code generator come from a table here after their first
    // declaration, instead of being made, hashed and looked up in the module on every use.
    Instruction* TypeS32() { return GetType(AggregateType::S32); }
    Instruction* TypeU32() { return GetType(AggregateType::U32); }
    Instruction* TypeBool() { return GetType(AggregateType::Bool); }
    Instruction* TypeVoid() { return GetType(AggregateType::Void); }

    const StructuredIr::StructuredProgramInfo& ProgramInfo;
    const CodeGenParameters* Parameters;

    OrderedMap<int, Instruction*> CbufVariables;
    OrderedMap<int, Instruction*> SbufVariables;
    OrderedMap<int, Instruction*> LocalMemoryVariables;
    OrderedMap<int, Instruction*> SharedMemoryVariables;
    OrderedMap<SetBindingPair, SamplerType> SamplerKinds;
    OrderedMap<SetBindingPair, SamplerDeclaration> SamplerDecls;
    std::set<SetBindingPair> StencilTextures;
    OrderedMap<SetBindingPair, ImageDeclaration> ImageDecls;
    OrderedMap<StructuredIr::IoDefinition, Instruction*> InputVariables;
    OrderedMap<StructuredIr::IoDefinition, Instruction*> OutputVariables;
    OrderedMap<StructuredIr::IoDefinition, Instruction*> PatchInputVariables;
    OrderedMap<StructuredIr::IoDefinition, Instruction*> PatchOutputVariables;
    StructuredIr::StructuredFunction* ActiveFunction = nullptr;
    // The function's locals and their variables, sorted by local for lookup (one allocation per
    // function rather than one per local); a local without a variable fails.
    std::vector<std::pair<const StructuredIr::AstOperand*, Instruction*>> LocalVariables;
    Instruction* LocalVariable(const StructuredIr::AstOperand* local) const;
    OrderedMap<int, Instruction*> ArgumentVariables;
    OrderedMap<int, FunctionEntry> FunctionTable;
    // Looked up only, never enumerated.
    std::unordered_map<const StructuredIr::AstBlock*, BlockState> BlockStates;
    // Per DoWhile block: its loop header label and its continue label.
    std::unordered_map<const StructuredIr::AstBlock*, std::pair<Instruction*, Instruction*>> LoopContinueLabels;
    StructuredIr::AstBlock* ActiveBlock = nullptr;
    bool InEntryFunction = false;
    bool ReturnEmitted = false;
    bool NonUniformDeclared = false;
    SpirvDelegates OpDelegates;

    // Where the instruction generators' frames live.
    FrameAllocator& Frames() { return frames_; }

private:
    Instruction** CachedType(AggregateType type);
    Instruction* DeclareType(AggregateType type);

    FrameAllocator frames_;
    // By element type (AggregateType::Void to U32), then by component count less one.
    std::array<std::array<Instruction*, 4>, 7> typeCache_{};
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
