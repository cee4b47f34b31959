#pragma once
// Removes the jumps that structuring left: each jump is moved through the block tree until it
// stands in its label's block, then the statements between jump and label are enclosed in an if
// block (forward) or a do-while block (backward) on the goto's flag.
#include <compare>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "Common/Arena.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/StructuredIr/GotoStatement.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

class GotoElimination {
public:
    static void Eliminate(Arena& arena, std::span<GotoStatement> gotos);

    static bool DirectlyRelated(AstBlock* a, AstBlock* b, int levelA, int levelB);
    static bool IsSameCond(IAstNode* left, IAstNode* right);
    static bool BlockMatches(IAstNode* node, AstBlockType type, IAstNode* condition);
    static bool ContainsCondComb(IAstNode* condition, IntermediateRepresentation::Instruction combiner,
                                 IAstNode* newCondition);
    static AstBlock* ParentBlock(IAstNode* node);
    static std::vector<AstBlock*> BackwardsPath(AstBlock* top, AstBlock* bottom);

private:
    explicit GotoElimination(Arena& arena) : arena_(arena) {}

    void Lift(GotoStatement& stmt);
    void MoveOutward(GotoStatement& stmt, int gotoLevel, int labelLevel);
    void MoveInward(GotoStatement& stmt);
    AstBlock* EncloseDoWhile(GotoStatement& stmt, AstBlock* block, IAstNode* first);
    void EncloseSingleInst(GotoStatement& stmt, IntermediateRepresentation::Instruction inst);
    AstBlock* Enclose(AstBlock* block, AstBlockType type, IAstNode* condition, IAstNode* first, IAstNode* last);
    // Keeps the loop breaks and continues that a new loop encloses aimed at the loop around it.
    void KeepOuterLoopExits(AstBlock* loop);
    // How many labels that a jump still has to reach lie in node or below it.
    int PendingLabelsIn(IAstNode* node) const;
    // The first of the siblings from first up to last (exclusive) that holds a pending label;
    // last when none does.
    IAstNode* FirstHoldingPendingLabel(IAstNode* first, IAstNode* last) const;
    void CountPendingLabels(std::span<GotoStatement> gotos);
    // The goto is eliminated: its label is pending no more unless another goto targets it.
    void LabelReached(GotoStatement& stmt);
    // Or-combines (or and-combines) addition into block's condition unless the same combination
    // already stands on its left spine.
    void CombineCondition(AstBlock* block, IntermediateRepresentation::Instruction combiner, IAstNode* addition);

    // One combination on a condition's left spine: the combiner and the combined condition,
    // a negation by the node it negates (negations are made anew for each combination).
    struct Combination {
        IntermediateRepresentation::Instruction Combiner;
        const IAstNode* Base;
        bool Negated;
        friend auto operator<=>(const Combination&, const Combination&) = default;
    };
    static Combination CombinationOf(IntermediateRepresentation::Instruction combiner, IAstNode* condition);

    Arena& arena_;
    // Per label, the gotos that target it and are not eliminated yet ("pending"), with the
    // labels in goto order: control can still enter the statements around such a label from
    // elsewhere. Per block, the pending labels below it; a node keeps the labels below it for
    // good, because moves only ever put a new block between a node and its parent.
    std::unordered_map<const AstAssignment*, int> pending_;
    std::vector<AstAssignment*> labels_;
    std::unordered_map<const AstBlock*, int> pendingBelow_;
    // Per block, the combinations on its condition's spine: asking a block about a flag costs one
    // lookup, not a walk down a spine that grows with every goto that enters it.
    std::unordered_map<const AstBlock*, std::set<Combination>> combinations_;
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
