#include "Shader/StructuredIr/AstOptimizer.h"

#include <deque>
#include <unordered_map>
#include <vector>

#include "Shader/IntermediateRepresentation/TextureFlags.h"
#include "Shader/StructuredIr/AstBlockVisitor.h"
#include "Shader/StructuredIr/AstHelper.h"
#include "Shader/StructuredIr/InstructionInfo.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

namespace IR = IntermediateRepresentation;
using IR::Instruction;
using IR::InstructionExtensions;
using IR::OperandType;
using IR::StorageKind;
using IR::TextureFlags;

namespace {

// What decides whether an expression may move from its assignment into a use.
enum ExpressionFlags : uint8_t {
    // Reads a local with other than exactly one definition: its value at the use may differ
    // (a phi temporary that a predecessor overwrote before the use, a goto flag).
    ReadsReassignedLocal = 1,
    // Loads writable memory or reads an image: a store, atomic, call or barrier between the
    // assignment and the use may change the value.
    ReadsMemory = 2,
    // Depends on which invocations run it together (votes, ballots, shuffles, derivatives,
    // implicit-LOD sampling): it must stay where the same invocations execute it.
    DependsOnConvergence = 4,
};

bool Has(TextureFlags flags, TextureFlags flag) {
    return (static_cast<int>(flags) & static_cast<int>(flag)) != 0;
}

uint8_t OwnFlags(AstOperation* operation) {
    Instruction base = IR::BaseInstruction(operation->Instruction);
    switch (base) {
    case Instruction::Load:
        return operation->StorageKind == StorageKind::ConstantBuffer || operation->StorageKind == StorageKind::Input ||
                       operation->StorageKind == StorageKind::InputPerPatch
                   ? 0
                   : ReadsMemory;
    case Instruction::ImageLoad: return ReadsMemory;
    case Instruction::VoteAll:
    case Instruction::VoteAllEqual:
    case Instruction::VoteAny:
    case Instruction::Ballot:
    case Instruction::SwizzleAdd:
    case Instruction::Shuffle:
    case Instruction::ShuffleDown:
    case Instruction::ShuffleUp:
    case Instruction::ShuffleXor:
    case Instruction::Ddx:
    case Instruction::Ddy:
    case Instruction::Lod: return DependsOnConvergence;
    case Instruction::TextureSample: {
        AstTextureOperation* texture = AsTextureOperation(operation);
        if (texture == nullptr) return DependsOnConvergence;
        bool explicitLod = Has(texture->Flags, TextureFlags::LodLevel) || Has(texture->Flags, TextureFlags::IntCoords) ||
                           Has(texture->Flags, TextureFlags::Gather) || Has(texture->Flags, TextureFlags::Derivatives);
        return explicitLod ? 0 : DependsOnConvergence;
    }
    default: return 0;
    }
}

bool IsMemoryFence(IAstNode* statement) {
    AstOperation* operation = AsOperation(statement);
    if (operation == nullptr) {
        if (AstAssignment* assignment = AsAssignment(statement)) operation = AsOperation(assignment->Source());
    }
    if (operation == nullptr) return false;
    Instruction base = IR::BaseInstruction(operation->Instruction);
    return base == Instruction::Store || InstructionExtensions::IsAtomic(base) || base == Instruction::Call ||
           base == Instruction::Barrier || base == Instruction::MemoryBarrier ||
           base == Instruction::GroupMemoryBarrier || base == Instruction::ImageStore ||
           base == Instruction::ImageAtomic || base == Instruction::FSIBegin || base == Instruction::FSIEnd;
}

// How many times the variable is read: an operation may read it in several source positions.
int ReadCount(AstOperand* variable) {
    int reads = 0;
    for (IAstNode* use : variable->UsingNodes()) {
        AstOperation* operation = AsOperation(use);
        if (operation == nullptr) {
            reads++;
            continue;
        }
        for (int i = 0; i < operation->SourcesCount(); i++) reads += operation->GetSource(i) == variable ? 1 : 0;
    }
    return reads;
}

bool IsDivergencePoint(IAstNode* statement) {
    if (AsBlock(statement) != nullptr) return true;
    AstOperation* operation = AsOperation(statement);
    if (operation == nullptr) return false;
    Instruction base = IR::BaseInstruction(operation->Instruction);
    return base == Instruction::LoopBreak || base == Instruction::LoopContinue || base == Instruction::Return ||
           base == Instruction::Discard;
}

// Where every statement and expression of one function stands, and what its expressions read.
// Statements are numbered in tree order once; removing statements later keeps the order of the
// rest, so the numbers and the prefix counts of fences stay valid for the whole run.
class PropagationGuard {
public:
    explicit PropagationGuard(AstBlock* mainBlock) {
        fencesBefore_.push_back(0);
        divergencesBefore_.push_back(0);
        // Pre-order: a block's number comes before its children's.
        std::vector<std::pair<AstBlock*, IAstNode*>> cursors{{mainBlock, mainBlock->First()}};
        while (!cursors.empty()) {
            auto& [block, node] = cursors.back();
            if (node == nullptr) {
                cursors.pop_back();
                continue;
            }
            IAstNode* statement = node;
            node = AstHelper::Next(statement);
            Number(statement);
            if (AstBlock* child = AsBlock(statement)) cursors.emplace_back(child, child->First());
        }
    }

    // Whether the expression of assignment may replace every use of variable.
    bool CanPropagate(AstAssignment* assignment, AstOperand* variable) {
        uint8_t flags = FlagsOf(assignment);
        if (flags & ReadsReassignedLocal) return false;
        if (flags == 0) return true;
        auto own = numbers_.find(assignment);
        if (own == numbers_.end() || assignment->Parent() == nullptr) return false;
        for (IAstNode* use : variable->UsingNodes()) {
            IAstNode* owner = OwnerOf(use);
            AstBlock* block = nullptr;
            int position = 0;
            if (!Locate(owner, block, position) || block != assignment->Parent() || position <= own->second) return false;
            if ((flags & ReadsMemory) && Count(fencesBefore_, own->second, position) != 0) return false;
            if ((flags & DependsOnConvergence) && Count(divergencesBefore_, own->second, position) != 0) return false;
        }
        return true;
    }

    // Records that the expression of assignment now stands where variable was read.
    void Propagated(AstAssignment* assignment, const std::vector<IAstNode*>& uses) {
        uint8_t flags = FlagsOf(assignment);
        IAstNode* newOwner = nullptr;
        for (IAstNode* use : uses) {
            IAstNode* owner = OwnerOf(use);
            if (owner != nullptr) flags_[owner] |= flags;
            newOwner = owner;
        }
        forwarded_[assignment] = uses.size() == 1 ? newOwner : nullptr;
    }

private:
    void Number(IAstNode* statement) {
        int number = static_cast<int>(fencesBefore_.size()) - 1;
        numbers_.emplace(statement, number);
        fencesBefore_.push_back(fencesBefore_.back() + (IsMemoryFence(statement) ? 1 : 0));
        divergencesBefore_.push_back(divergencesBefore_.back() + (IsDivergencePoint(statement) ? 1 : 0));
        uint8_t flags = 0;
        if (AstAssignment* assignment = AsAssignment(statement)) {
            flags = WalkExpression(assignment->Source(), statement);
        } else if (AstOperation* operation = AsOperation(statement)) {
            for (int i = 0; i < operation->SourcesCount(); i++) flags |= WalkExpression(operation->GetSource(i), statement);
        } else if (AstBlock* block = AsBlock(statement)) {
            flags = WalkExpression(block->Condition(), statement);
        }
        flags_[statement] = flags;
    }

    uint8_t WalkExpression(IAstNode* root, IAstNode* owner) {
        uint8_t flags = 0;
        std::vector<IAstNode*> pending{root};
        while (!pending.empty()) {
            IAstNode* node = pending.back();
            pending.pop_back();
            if (AstOperand* operand = AsOperand(node)) {
                if (operand->Kind == OperandType::LocalVariable && operand->DefiningNodes().Count() != 1) {
                    flags |= ReadsReassignedLocal;
                }
            } else if (AstOperation* operation = AsOperation(node)) {
                auto [entry, added] = exprOwners_.emplace(operation, owner);
                if (!added) {
                    // Already met through another statement: shared, so no single owner.
                    entry->second = nullptr;
                    continue;
                }
                flags |= OwnFlags(operation);
                for (int i = 0; i < operation->SourcesCount(); i++) pending.push_back(operation->GetSource(i));
            }
        }
        return flags;
    }

    uint8_t FlagsOf(IAstNode* statement) const {
        auto found = flags_.find(statement);
        return found == flags_.end() ? uint8_t{ReadsReassignedLocal} : found->second;
    }

    // The statement or block whose evaluation evaluates node, or null when unknown.
    IAstNode* OwnerOf(IAstNode* node) {
        if (AsBlock(node) != nullptr || node->Parent() != nullptr) return node;
        auto found = exprOwners_.find(node);
        if (found == exprOwners_.end()) return nullptr;
        IAstNode* owner = Resolve(found->second);
        found->second = owner;
        return owner;
    }

    // Follows statements whose expression moved elsewhere, compressing the path it walked.
    IAstNode* Resolve(IAstNode* statement) {
        std::vector<IAstNode*> walked;
        while (statement != nullptr) {
            auto next = forwarded_.find(statement);
            if (next == forwarded_.end()) break;
            walked.push_back(statement);
            statement = next->second;
        }
        for (IAstNode* s : walked) forwarded_[s] = statement;
        return statement;
    }

    // The block that evaluates owner and its place there; false when it is not one fixed place (a
    // loop condition, evaluated on every iteration, or a statement no longer in the tree).
    bool Locate(IAstNode* owner, AstBlock*& block, int& position) const {
        if (owner == nullptr || owner->Parent() == nullptr) return false;
        if (AstBlock* conditioned = AsBlock(owner)) {
            if (conditioned->BlockType != AstBlockType::If && conditioned->BlockType != AstBlockType::Else) return false;
        }
        auto found = numbers_.find(owner);
        if (found == numbers_.end()) return false;
        block = owner->Parent();
        position = found->second;
        return true;
    }

    // Marked statements strictly between two numbers.
    static int Count(const std::vector<int>& before, int from, int to) {
        return before[static_cast<std::size_t>(to)] - before[static_cast<std::size_t>(from) + 1];
    }

    std::unordered_map<const IAstNode*, int> numbers_;
    std::vector<int> fencesBefore_;
    std::vector<int> divergencesBefore_;
    std::unordered_map<const IAstNode*, uint8_t> flags_;
    std::unordered_map<const IAstNode*, IAstNode*> exprOwners_;
    std::unordered_map<const IAstNode*, IAstNode*> forwarded_;
};

} // namespace

bool AstOptimizer::HasSideEffects(IAstNode* node) {
    AstOperation* operation = AsOperation(node);
    if (operation == nullptr) return false;
    Instruction inst = operation->Instruction;
    return InstructionExtensions::IsAtomic(inst) || inst == Instruction::Call || inst == Instruction::ImageAtomic;
}

bool AstOptimizer::IsWorthPropagating(IAstNode* source) {
    AstOperation* operation = AsOperation(source);
    if (operation == nullptr) return false;
    if (operation->Instruction == Instruction::Copy) return true;
    return InstructionInfo::IsUnary(operation->Instruction) && operation->SourcesCount() > 0 &&
           AsOperand(operation->GetSource(0)) != nullptr;
}

void AstOptimizer::PropagateExpression(AstOperand* variable, IAstNode* source) {
    for (IAstNode* use : variable->UsingNodes().ToVector()) {
        if (AstBlock* block = AsBlock(use)) {
            block->SetCondition(source);
        } else if (AstOperation* operation = AsOperation(use)) {
            for (int i = 0; i < operation->SourcesCount(); i++) {
                if (operation->GetSource(i) == variable) operation->SetSource(i, source);
            }
        } else if (AstAssignment* assignment = AsAssignment(use)) {
            assignment->SetSource(source);
        }
    }
}

void AstOptimizer::Optimize(StructuredProgramContext& context) {
    AstBlock* mainBlock = context.CurrentFunction->MainBlock;
    if (!context.DebugMode) {
        PropagationGuard guard(mainBlock);
        AstBlockVisitor visitor(mainBlock);
        for (IAstNode* node : visitor.Visit()) {
            AstAssignment* assignment = AsAssignment(node);
            if (assignment == nullptr) continue;
            AstOperand* variable = AsOperand(assignment->Destination);
            if (variable == nullptr) continue;
            IAstNode* source = assignment->Source();
            bool effects = HasSideEffects(source);
            // One using node may read the variable in two places (x * x). Moved there, the
            // expression is generated once per read, so a chain of such squares would double with
            // every link; only an expression read exactly once moves whatever its shape.
            bool worth = !effects && ((variable->UsingNodes().Count() == 1 && ReadCount(variable) == 1) ||
                                      IsWorthPropagating(source));
            if (worth && variable->DefiningNodes().Count() == 1) {
                bool passedToCall = false;
                for (IAstNode* use : variable->UsingNodes()) {
                    AstOperation* operation = AsOperation(use);
                    if (operation != nullptr && operation->Instruction == Instruction::Call) passedToCall = true;
                }
                if (!passedToCall && guard.CanPropagate(assignment, variable)) {
                    std::vector<IAstNode*> uses = variable->UsingNodes().ToVector();
                    PropagateExpression(variable, source);
                    guard.Propagated(assignment, uses);
                }
            }
            if (variable->Kind == OperandType::LocalVariable && !effects && variable->UsingNodes().Empty()) {
                visitor.CurrentBlock->Remove(assignment);
                context.CurrentFunction->Locals.Remove(variable);
            }
        }
    }
    RemoveEmptyBlocks(context.NodeArena, mainBlock);
}

void AstOptimizer::RemoveEmptyBlocks(Arena& arena, AstBlock* mainBlock) {
    std::deque<AstBlock*> queue{mainBlock};
    while (!queue.empty()) {
        AstBlock* block = queue.front();
        queue.pop_front();
        for (IAstNode* child : *block) {
            if (AstBlock* childBlock = AsBlock(child)) queue.push_back(childBlock);
        }
        AstBlock* parent = block->Parent();
        if (parent == nullptr || block->Count() != 0) continue;
        if (block->BlockType == AstBlockType::If) {
            AstBlock* elseBlock = AsBlock(AstHelper::Next(block));
            if (elseBlock != nullptr && elseBlock->BlockType == AstBlockType::Else) {
                elseBlock->SetCondition(AstHelper::InverseCond(arena, block->Condition()));
                elseBlock->BlockType = AstBlockType::If;
            }
            parent->Remove(block);
        } else if (block->BlockType == AstBlockType::Else) {
            parent->Remove(block);
        }
    }
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
