/*
 * Carries the working state with which basic blocks and their operations are turned into an AST,
 * one function after another. A function is opened with EnterFunction and closed with
 * LeaveFunction; in between, blocks are entered, branches are examined for do-while and if shapes,
 * and AddNode appends to whichever block CurrentBlock points at. Jumps that need a goto are
 * tracked through GotoLabels and Gotos. Info gathers the program-wide result, while
 * constant-buffer bindings are requested through an interface.
 */
#pragma once
// The state of structuring one translation; the per-function part is reset by EnterFunction.
#include <cstdint>
#include <memory_resource>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/StructuredIr/GotoStatement.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/ShaderDefinitions.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// What structuring asks of the translation's resource manager: the binding of a constant-buffer
// slot (declared on first use), and the record of the bindings that the program reads.
class IConstantBufferBindings {
public:
    // Lets an implementation be destroyed through this interface; the context itself only refers
    // to one and does not own it.
    virtual ~IConstantBufferBindings() = default;
    virtual int GetConstantBufferBinding(int slot) = 0;
    // Takes a binding, not a slot. Both are plain ints, so passing the slot given to
    // GetConstantBufferBinding would compile unnoticed.
    virtual void AddUsedConstantBufferBinding(int binding) = 0;
};

class StructuredProgramContext {
public:
    // Groups the same three values as CurrentBlock, CurrentEndIndex and LoopEndIndex, so that an
    // outer block's state can sit in EnclosingBlocks while a nested block is current.
    struct EnclosingBlock {
        AstBlock* Block;
        int EndIndex;
        int LoopEndIndex;
    };

    // The arena, definitions and resourceManager are kept as references and must outlive the
    // context. No member holds attributeUsage.
    StructuredProgramContext(Arena& arena, const Translation::AttributeUsage& attributeUsage,
                             const Translation::ShaderDefinitions& definitions,
                             IConstantBufferBindings& resourceManager, bool debugMode);

    Arena& NodeArena;

    // Keyed by block address, so iteration order can vary between runs; output must not depend on
    // it.
    std::unordered_set<const IntermediateRepresentation::BasicBlock*> LoopTails;
    std::vector<EnclosingBlock> EnclosingBlocks;
    // In the job arena: one entry per local of the shader.
    std::pmr::unordered_map<const IntermediateRepresentation::Operand*, AstOperand*> LocalOperands;
    std::unordered_map<int, AstAssignment*> GotoLabels;
    std::vector<GotoStatement> Gotos;
    AstBlock* CurrentBlock = nullptr;
    StructuredFunction* CurrentFunction = nullptr;
    // Its Functions are pointers into the translation's arena, so a copy of Info is usable only as
    // long as that arena.
    StructuredProgramInfo Info;
    const Translation::ShaderDefinitions& Definitions;
    IConstantBufferBindings& ResourceManager;
    int CurrentEndIndex = 0;
    int LoopEndIndex = 0;
    bool DebugMode;

    void EnterFunction(int blocksCount, std::string name, Translation::AggregateType returnType,
                       std::vector<Translation::AggregateType> inArguments,
                       std::vector<Translation::AggregateType> outArguments);
    void LeaveFunction();

    void EnterBlock(IntermediateRepresentation::BasicBlock* block);
    void LookForDoWhileStatements(IntermediateRepresentation::BasicBlock* block);
    void LookForIfStatements(IntermediateRepresentation::BasicBlock* block,
                             IntermediateRepresentation::Operation* branch);

    AstAssignment* GetGotoTempAsg(int blockIndex);
    void AddGotoTempReset(IntermediateRepresentation::BasicBlock* block, AstAssignment* label);

    void NewBlock(AstBlockType type, IAstNode* condition, int endIndex);
    IAstNode* GetBranchCond(AstBlockType type, IntermediateRepresentation::Operation* branch);

    AstOperand* NewTemp(Translation::AggregateType type);
    AstOperand* GetOperand(IntermediateRepresentation::Operand* operand);
    // The wider IAstNode return type allows a result that is not an AstOperand, which GetOperand
    // cannot give.
    IAstNode* GetOperandOrCbLoad(IntermediateRepresentation::Operand* operand);

    // CurrentBlock starts as null and is not checked here, so a block must be current before the
    // first call.
    void AddNode(IAstNode* node) { CurrentBlock->AddLast(node); }
    // Returns a copy of the list, so a caller can walk it while Gotos itself grows or is cleared.
    std::vector<GotoStatement> GetGotos() const { return Gotos; }

    // Remembered answers of the type-from-use search for the current function.
    std::unordered_map<const IntermediateRepresentation::Operand*, Translation::AggregateType> VarTypeFromUses;
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
