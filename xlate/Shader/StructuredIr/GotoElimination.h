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
    // Per block, the combinations on its condition's spine: asking a block about a flag costs one
    // lookup, not a walk down a spine that grows with every goto that enters it.
    std::unordered_map<const AstBlock*, std::set<Combination>> combinations_;
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
