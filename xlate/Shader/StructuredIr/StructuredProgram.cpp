/*
 * Walks each IR function block by block and builds its statement tree in the arena. Each operation
 * either goes to the context as a branch, which shapes the nesting, or becomes statements through
 * AddOperation; gotos are then eliminated and the tree is optimized before the function joins the
 * program info. Along the way AddOperation collects what the program uses: input and output
 * variables, constant buffer bindings and helper functions. Types are settled where a local is
 * assigned, so the order of operations matters: a later one reads the VarType that an earlier one
 * left on its sources.
 */
#include "Shader/StructuredIr/StructuredProgram.h"

#include <bit>
#include <unordered_set>
#include <vector>

#include "Common/Failures.h"
#include "Common/StackScratch.h"
#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/StructuredIr/AstOptimizer.h"
#include "Shader/StructuredIr/GotoElimination.h"
#include "Shader/StructuredIr/InstructionInfo.h"
#include "Shader/StructuredIr/PhiFunctions.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

namespace IR = IntermediateRepresentation;
using IR::Instruction;
using IR::IoVariable;
using IR::OperandType;
using IR::StorageKind;
using Translation::AggregateType;
using Translation::TargetLanguage;

StructuredProgramInfo* StructuredProgram::MakeStructuredProgram(Arena& arena, std::span<IR::Function* const> functions,
                                                                const Translation::AttributeUsage& attributeUsage,
                                                                const Translation::ShaderDefinitions& definitions,
                                                                IConstantBufferBindings& resourceManager,
                                                                TargetLanguage targetLanguage, bool debugMode) {
    auto* context = arena.New<StructuredProgramContext>(arena, attributeUsage, definitions, resourceManager, debugMode);
    for (IR::Function* function : functions) {
        // Arguments are all typed S32, as is a returned value. A negative count is raised to 0
        // first, since the cast to an unsigned size would otherwise ask for a huge vector.
        std::vector<AggregateType> inArguments(static_cast<std::size_t>(std::max(function->InArgumentsCount, 0)),
                                               AggregateType::S32);
        std::vector<AggregateType> outArguments(static_cast<std::size_t>(std::max(function->OutArgumentsCount, 0)),
                                                AggregateType::S32);
        AggregateType returnType = function->ReturnsValue ? AggregateType::S32 : AggregateType::Void;
        // Must come before any block is entered: it clears the state left by the previous function
        // and sets the outermost end index to the number of blocks.
        context->EnterFunction(static_cast<int>(function->Blocks.size()), function->Name, returnType,
                               std::move(inArguments), std::move(outArguments));
        // Phis have to be gone before the loop below, which accepts operations only and throws on
        // any other node.
        PhiFunctions::Remove(arena, function->Blocks);
        for (IR::BasicBlock* block : function->Blocks) {
            // Closes the constructs that end at this block and opens a loop that starts here, so
            // it has to run before the block's first operation is added.
            context->EnterBlock(block);
            for (IR::INode* node : block->Operations) {
                IR::Operation* operation = node->AsOperation();
                if (operation == nullptr) throw InvalidCastException("A phi node is left after phi removal.");
                Instruction inst = operation->Inst;
                // A branch gives no ordinary statement. The context turns it into an if block, a
                // loop condition or a goto.
                if (inst == Instruction::Branch || inst == Instruction::BranchIfFalse ||
                    inst == Instruction::BranchIfTrue) {
                    context->LookForIfStatements(block, operation);
                } else {
                    AddOperation(*context, operation, targetLanguage, functions);
                }
            }
        }
        // The gotos are complete only after the last block, because a later block can still jump
        // back to an earlier one.
        std::vector<GotoStatement> gotos = context->GetGotos();
        GotoElimination::Eliminate(arena, gotos);
        AstOptimizer::Optimize(*context);
        context->LeaveFunction();
    }
    // The context dies with the arena; the program info is one of its fields.
    return &context->Info;
}

static bool IsIoStorage(StorageKind kind) {
    return kind == StorageKind::Input || kind == StorageKind::InputPerPatch || kind == StorageKind::Output ||
           kind == StorageKind::OutputPerPatch;
}

static AstTextureOperation* NewTextureOperation(StructuredProgramContext& context, const IR::TextureOperation& texture,
                                                std::span<IAstNode* const> sources) {
    return context.NodeArena.New<AstTextureOperation>(texture.Inst, texture.Type, texture.Format, texture.Flags,
                                                      texture.Set, texture.Binding, texture.SamplerSet,
                                                      texture.SamplerBinding, texture.Index,
                                                      AstOperation::Sources(sources));
}

static AstOperation* NewPlainOperation(StructuredProgramContext& context, const IR::Operation& operation,
                                       std::span<IAstNode* const> sources) {
    // The sources span can be longer than SourcesCount(), as AddOperation appends the out
    // destinations to it. Passing the count separately keeps the border between real sources and
    // out destinations.
    auto* result = context.NodeArena.New<AstOperation>(operation.Inst, operation.StorageKind,
                                                       operation.ForcePrecise, AstOperation::Sources(sources),
                                                       operation.SourcesCount());
    result->Index = operation.Index;
    return result;
}

void StructuredProgram::AddOperation(StructuredProgramContext& context, IR::Operation* operation,
                                     TargetLanguage targetLanguage, std::span<IR::Function* const> functions) {
    Arena& arena = context.NodeArena;
    Instruction inst = operation->Inst;
    StorageKind storageKind = operation->StorageKind;
    bool isLoadOrStore = inst == Instruction::Load || inst == Instruction::Store;

    // Source 0 of an input or output access holds the variable, source 1 the location and source 2
    // the component. Location and component stay 0 unless the variable is declared per location.
    if (isLoadOrStore && IsIoStorage(storageKind)) {
        auto ioVariable = static_cast<IoVariable>(operation->GetSource(0)->Value);
        bool isOutput = storageKind == StorageKind::Output || storageKind == StorageKind::OutputPerPatch;
        int location = 0;
        int component = 0;
        if (context.Definitions.HasPerLocationInputOrOutput(ioVariable, isOutput)) {
            location = operation->GetSource(1)->Value;
            if (operation->SourcesCount() > 2) {
                IR::Operand* componentSource = operation->GetSource(2);
                // The component becomes part of the definition only for a constant component of a
                // user defined variable that transform feedback captures as a single component. In
                // the other cases it stays 0, so accesses to different components of one location
                // yield the same definition.
                if (componentSource->Type == OperandType::Constant && ioVariable == IoVariable::UserDefined &&
                    context.Definitions.HasTransformFeedbackOutputs(isOutput) &&
                    context.Definitions.GetTransformFeedbackOutputComponents(location, componentSource->Value) == 1) {
                    component = componentSource->Value;
                }
            }
        }
        context.Info.IoDefinitions.Add(IoDefinition(storageKind, ioVariable, location, component));
    }

    // Only a constant binding can be recorded here. Constant buffer operands that are not yet
    // loads are recorded by GetOperandOrCbLoad instead.
    if (isLoadOrStore && storageKind == StorageKind::ConstantBuffer &&
        operation->GetSource(0)->Type == OperandType::Constant) {
        context.ResourceManager.AddUsedConstantBufferBinding(operation->GetSource(0)->Value);
    }

    bool vectorDest = IsVectorDestInst(inst);
    int sourcesCount = operation->SourcesCount();
    // The first destination is the assignment target and the rest are passed as extra sources.
    // With 2 sources and 3 destinations there are 2 out destinations and 4 slots. Vector
    // instructions have none, since their destinations are the components of one result.
    int outDestsCount = operation->DestsCount() != 0 && !vectorDest ? operation->DestsCount() - 1 : 0;
    StackScratch<256> scratch;
    std::pmr::vector<IAstNode*> sources(static_cast<std::size_t>(sourcesCount + outDestsCount), nullptr,
                                        scratch.Resource());

    if (inst == Instruction::Call && targetLanguage == TargetLanguage::Spirv) {
        // Source 0 of a call is the function id, and the callee's in-argument count is needed
        // below, so an id outside the function list throws before it is used as an index.
        int functionId = operation->GetSource(0)->Value;
        if (functionId < 0 || static_cast<std::size_t>(functionId) >= functions.size()) {
            throw ArgumentOutOfRangeException("Index was out of range. Must be non-negative and less than the size of the collection. (Parameter 'index')");
        }
        int inArgumentsCount = functions[static_cast<std::size_t>(functionId)]->InArgumentsCount;
        sources[0] = arena.New<AstOperand>(OperandType::Constant, functionId);
        for (int k = 1; k < sourcesCount; k++) {
            IAstNode* source = context.GetOperandOrCbLoad(operation->GetSource(k));
            // Source k is argument k - 1. With 2 in-arguments and 4 sources, sources 1 and 2 are
            // copied into new S32 temporaries, assigned just ahead of the call, while source 3 is
            // passed as it is.
            if (k - 1 < inArgumentsCount) {
                AstOperand* temp = context.NewTemp(AggregateType::S32);
                context.AddNode(arena.New<AstAssignment>(temp, source));
                sources[static_cast<std::size_t>(k)] = temp;
            } else {
                sources[static_cast<std::size_t>(k)] = source;
            }
        }
    } else {
        for (int k = 0; k < sourcesCount; k++) {
            sources[static_cast<std::size_t>(k)] = context.GetOperandOrCbLoad(operation->GetSource(k));
        }
    }

    for (int j = 0; j < outDestsCount; j++) {
        AstOperand* out = context.GetOperand(operation->GetDest(1 + j));
        // The instruction writes the out destination, so its type comes from the operand slot it
        // occupies: with 2 sources, the first one is looked up at slot 2. An empty destination
        // stays a null entry, which keeps the later slots in place.
        if (out != nullptr) out->VarType = InstructionInfo::GetSrcVarType(inst, sourcesCount + j);
        sources[static_cast<std::size_t>(sourcesCount + j)] = out;
    }

    IR::TextureOperation* texture = operation->AsTexture();
    // For the vector instructions Index is a component mask, and its set bits give the number of
    // components: 0b1011 gives 3 and so a Vector3. With a single bit set, the result takes the
    // scalar path below.
    int components = std::popcount(static_cast<uint32_t>(operation->Index));

    if (vectorDest && components > 1) {
        AggregateType elementType = InstructionInfo::GetDestVarType(inst);
        // What an image load returns depends on the image format, so the type table's answer is
        // replaced.
        if (texture != nullptr && inst == Instruction::ImageLoad) {
            elementType = TextureFormatExtensions::GetComponentType(texture->Format);
        }
        AstOperation* value = texture != nullptr ? NewTextureOperation(context, *texture, sources)
                                                 : NewPlainOperation(context, *operation, sources);
        AggregateType vectorSize = components == 2   ? AggregateType::Vector2
                                   : components == 3 ? AggregateType::Vector3
                                                     : AggregateType::Vector4;
        AstOperand* vector = context.NewTemp(elementType | vectorSize);
        // The whole vector is assigned to a temporary first, so the operation runs once however
        // many components are extracted from it.
        context.AddNode(arena.New<AstAssignment>(vector, value));
        for (int i = 0; i < operation->DestsCount(); i++) {
            AstOperand* dest = context.GetOperand(operation->GetDest(i));
            if (dest == nullptr) continue;
            dest->VarType = elementType;
            // Destination i takes element i of the packed result, not bit i of the mask: for mask
            // 0b1010, destination 0 takes element 0 and destination 1 takes element 1. Empty
            // destinations are skipped without shifting the others.
            auto* index = arena.New<AstOperand>(OperandType::Constant, i);
            auto* extract = arena.New<AstOperation>(Instruction::VectorExtract, std::initializer_list<IAstNode*>{vector, index});
            context.AddNode(arena.New<AstAssignment>(dest, extract));
        }
    } else if (operation->Dest() != nullptr) {
        // A call whose first destination is empty returns nothing; it is a statement below.
        AstOperand* dest = context.GetOperand(operation->GetDest(0));
        // Bitwise operations on booleans become logical ones, and the destination type is then
        // looked up for the logical instruction. One source that is not a plain operand, such as a
        // constant buffer load, is enough to keep the bitwise form.
        if ((inst == Instruction::BitwiseAnd || inst == Instruction::BitwiseExclusiveOr ||
             inst == Instruction::BitwiseNot || inst == Instruction::BitwiseOr) &&
            AreAllSourceTypesEqual(sources, AggregateType::Bool)) {
            inst = GetLogicalFromBitwiseInst(inst);
        }
        // These two only pass a value on and say nothing about its type, so it is taken from how
        // the destination is used later. A select used as a float also gets the FP32 flag on its
        // instruction.
        if (inst == Instruction::ConditionalSelect || inst == Instruction::Copy) {
            AggregateType type = GetVarTypeFromUses(context, operation->GetDest(0));
            if (inst == Instruction::ConditionalSelect && type == AggregateType::FP32) inst |= Instruction::FP32;
            dest->VarType = type;
        } else {
            dest->VarType = InstructionInfo::GetDestVarType(inst);
        }
        IAstNode* value;
        if (texture != nullptr) {
            value = NewTextureOperation(context, *texture, sources);
            if (inst == Instruction::ImageLoad) dest->VarType = TextureFormatExtensions::GetComponentType(texture->Format);
        } else if (inst == Instruction::Copy) {
            if (sources.empty()) throw IndexOutOfRangeException();
            // A copy needs no operation node; the destination is assigned directly from the
            // source.
            value = sources[0];
        } else {
            AstOperation* plain = NewPlainOperation(context, *operation, sources);
            // The node was built with the instruction of the IR operation, so a logical form or an
            // added FP32 flag has to be written over it.
            plain->Instruction = inst;
            value = plain;
        }
        context.AddNode(arena.New<AstAssignment>(dest, value));
    } else if (inst == Instruction::Comment) {
        IR::CommentNode* comment = operation->AsComment();
        if (comment == nullptr) throw InvalidCastException();
        context.AddNode(arena.New<AstComment>(comment->Comment));
    } else if (texture != nullptr) {
        // Without a destination the operation is still added as a statement, so that its effect is
        // not lost.
        context.AddNode(NewTextureOperation(context, *texture, sources));
    } else {
        context.AddNode(NewPlainOperation(context, *operation, sources));
    }

    // Read again from the IR operation because inst may have been rewritten above.
    Instruction own = operation->Inst;
    UsedHelperFunctions& used = context.Info.UsedHelperFunctions;
    if (own == Instruction::FSIBegin || own == Instruction::FSIEnd) used |= UsedHelperFunctions::FSI;
    else if (own == Instruction::MultiplyHighS32) used |= UsedHelperFunctions::MultiplyHighS32;
    else if (own == Instruction::MultiplyHighU32) used |= UsedHelperFunctions::MultiplyHighU32;
    else if (own == Instruction::SwizzleAdd) used |= UsedHelperFunctions::SwizzleAdd;
}

// The search follows, from each operand, its first use that decides anything: a copy into a new
// local continues from that local, a copy into a non-local or any other reading operation gives the
// type. A walk that never had to skip a copy into a local already seen gives the same answer from
// every operand on its chain, so those answers are remembered and reused; that keeps long copy
// chains (a value carried unchanged through many phis) linear.
AggregateType StructuredProgram::GetVarTypeFromUses(StructuredProgramContext& context, IR::Operand* dest) {
    auto known = context.VarTypeFromUses.find(dest);
    if (known != context.VarTypeFromUses.end()) return known->second;

    std::unordered_set<const IR::Operand*> visited{dest};
    std::vector<const IR::Operand*> chain{dest};
    bool skippedVisited = false;
    AggregateType result = AggregateType::S32;
    IR::Operand* current = dest;
    while (current != nullptr) {
        // The start operand was already looked up before the loop; only operands reached later can
        // end the walk early with a remembered answer.
        if (current != dest) {
            auto remembered = context.VarTypeFromUses.find(current);
            if (remembered != context.VarTypeFromUses.end()) {
                result = remembered->second;
                break;
            }
        }
        IR::Operand* next = nullptr;
        bool found = false;
        for (IR::INode* use : current->Uses()) {
            IR::Operation* operation = use->AsOperation();
            if (operation == nullptr) continue;
            if (operation->Inst == Instruction::Copy) {
                IR::Operand* copyDest = operation->Dest();
                if (copyDest == nullptr) continue;
                if (copyDest->Type == OperandType::LocalVariable) {
                    // Stopping at the first new local makes this a single path, not a tree: the
                    // remaining uses of the current operand are not looked at. The visited set
                    // ends the walk when copies form a cycle, as phis of a loop can.
                    if (visited.count(copyDest) == 0) {
                        next = copyDest;
                        break;
                    }
                    skippedVisited = true;
                    continue;
                }
                result = OperandInfo::GetVarType(copyDest->Type);
                found = true;
                break;
            }
            // Only the first position that reads the operand counts. If the table has no type for
            // it, the search moves on to the next use.
            for (int k = 0; k < operation->SourcesCount(); k++) {
                if (operation->GetSource(k) != current) continue;
                // A use past the instruction's row in the type table tells nothing: skip it.
                std::optional<AggregateType> type = InstructionInfo::TryGetSrcVarType(operation->Inst, k);
                if (type) {
                    result = *type;
                    found = true;
                }
                break;
            }
            if (found) break;
        }
        if (found) break;
        // No use gave a type or led further, as for a value that is never read.
        if (next == nullptr) {
            result = AggregateType::S32;
            break;
        }
        visited.insert(next);
        chain.push_back(next);
        current = next;
    }
    // In a cycle the answer can depend on the start. If a is copied to b and b back to a, a walk
    // from a skips b's copy and goes on with b's other uses, while a walk from b ends with a's.
    // Such a result holds for the start alone and is not stored.
    if (!skippedVisited) {
        for (const IR::Operand* operand : chain) context.VarTypeFromUses[operand] = result;
    }
    return result;
}

bool StructuredProgram::AreAllSourceTypesEqual(std::span<IAstNode* const> sources, AggregateType type) {
    // An empty list gives true. A source that is null or an operation gives false, as only plain
    // operands carry a type to compare.
    for (IAstNode* source : sources) {
        AstOperand* operand = AsOperand(source);
        if (operand == nullptr || operand->VarType != type) return false;
    }
    return true;
}

bool StructuredProgram::IsVectorDestInst(Instruction inst) {
    // These return several components at once, which is why AddOperation treats their destinations
    // as parts of one vector.
    return inst == Instruction::ImageLoad || inst == Instruction::TextureSample;
}

Instruction StructuredProgram::GetLogicalFromBitwiseInst(Instruction inst) {
    switch (inst) {
    case Instruction::BitwiseAnd: return Instruction::LogicalAnd;
    case Instruction::BitwiseExclusiveOr: return Instruction::LogicalExclusiveOr;
    case Instruction::BitwiseNot: return Instruction::LogicalNot;
    case Instruction::BitwiseOr: return Instruction::LogicalOr;
    default: break;
    }
    // Reached only by an instruction outside the four that AddOperation tests for before calling.
    throw ArgumentException("Unexpected instruction \"" + InstructionText(inst) + "\".");
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
