/*
 * Rewrites a block tree so that the listed gotos disappear, taking them from last to first.
 * Eliminate compares how deep the jump's and the label's blocks lie, moves the jump outward to a
 * block that also contains the label, lifts it above the label when it is backward, moves it
 * inward, and at last encloses what stands between the two. Conditions met on the way inward are
 * widened with the goto's flag. CountPendingLabels must run before the first goto, because Enclose
 * and MoveOutward consult its counts, and LabelReached lowers them once a goto is done.
 */
#include "Shader/StructuredIr/GotoElimination.h"

#include "Common/Failures.h"
#include "Shader/StructuredIr/AstHelper.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

namespace IR = IntermediateRepresentation;
using IR::Instruction;

namespace {

// Counts the block itself, so the root has level 1, its child blocks level 2, and null gives 0.
int Level(const AstBlock* block) {
    int level = 0;
    for (const AstBlock* b = block; b != nullptr; b = b->Parent()) level++;
    return level;
}

bool IsLogicalNot(IAstNode* node) {
    AstOperation* operation = AsOperation(node);
    return operation != nullptr && operation->Instruction == Instruction::LogicalNot;
}

} // namespace

AstBlock* GotoElimination::ParentBlock(IAstNode* node) { return node ? node->Parent() : nullptr; }

// True when one block is a proper ancestor of the other. The deeper one climbs until it drops
// below the level of the shallower: with levels 4 and 2, the blocks at levels 4, 3 and 2 are
// compared. Equal levels give false, even for the same block.
bool GotoElimination::DirectlyRelated(AstBlock* a, AstBlock* b, int levelA, int levelB) {
    if (levelA == levelB) return false;
    AstBlock* x = levelA > levelB ? a : b;
    AstBlock* y = levelA > levelB ? b : a;
    int lx = levelA > levelB ? levelA : levelB;
    int ly = levelA > levelB ? levelB : levelA;
    while (lx >= ly && x != nullptr) {
        if (x == y) return true;
        x = x->Parent();
        lx--;
    }
    return false;
}

// Blocks in separate branches of the tree: neither the same block nor one above the other.
static bool IndirectlyRelated(AstBlock* a, AstBlock* b, int levelA, int levelB) {
    return a != b && !GotoElimination::DirectlyRelated(a, b, levelA, levelB);
}

// Lists the blocks from bottom up to, but not including, top. The innermost comes first, so back()
// is the child of top that leads to bottom, and a reverse walk goes downward. Equal arguments give
// an empty path.
std::vector<AstBlock*> GotoElimination::BackwardsPath(AstBlock* top, AstBlock* bottom) {
    std::vector<AstBlock*> path;
    for (AstBlock* block = bottom; block != top; block = block->Parent()) {
        if (block == nullptr) throw InvalidOperationException("The label is not inside the jump's block.");
        path.push_back(block);
    }
    return path;
}

// Negations are compared by the node they negate, since two separately made negations of one flag
// are different nodes. Other conditions match by node identity.
bool GotoElimination::IsSameCond(IAstNode* left, IAstNode* right) {
    if (IsLogicalNot(left)) {
        AstOperation* l = AsOperation(left);
        AstOperation* r = AsOperation(right);
        return r != nullptr && r->Instruction == l->Instruction && r->SourcesCount() > 0 && l->SourcesCount() > 0 &&
               l->GetSource(0) == r->GetSource(0);
    }
    return left == right;
}

bool GotoElimination::BlockMatches(IAstNode* node, AstBlockType type, IAstNode* condition) {
    AstBlock* block = AsBlock(node);
    return block != nullptr && block->BlockType == type && IsSameCond(block->Condition(), condition);
}

bool GotoElimination::ContainsCondComb(IAstNode* condition, Instruction combiner, IAstNode* newCondition) {
    while (AstOperation* operation = AsOperation(condition)) {
        if (operation->SourcesCount() != 2) break;
        if (operation->Instruction == combiner && IsSameCond(operation->GetSource(1), newCondition)) return true;
        condition = operation->GetSource(0);
    }
    return false;
}

// Strips one negation, so that separately made negations of flag f yield equal keys: and-combining
// not f gives {LogicalAnd, f, true}.
GotoElimination::Combination GotoElimination::CombinationOf(Instruction combiner, IAstNode* condition) {
    if (IsLogicalNot(condition)) {
        AstOperation* negation = AsOperation(condition);
        if (negation->SourcesCount() > 0) return Combination{combiner, negation->GetSource(0), true};
    }
    return Combination{combiner, condition, false};
}

// The set is filled from the existing condition on the first call for a block and afterwards grows
// here alone. Changing a block's condition by another route after that would leave the set out of
// date.
void GotoElimination::CombineCondition(AstBlock* block, Instruction combiner, IAstNode* addition) {
    auto [entry, first] = combinations_.try_emplace(block);
    std::set<Combination>& known = entry->second;
    if (first) {
        // The spine as it stands before this elimination combined anything into it.
        IAstNode* condition = block->Condition();
        // Source 1 is the combined condition and source 0 the rest of the spine. For ((a || b) &&
        // c) this records c with the and, then b with the or; a plain flag a at the base is not
        // recorded.
        while (AstOperation* operation = AsOperation(condition)) {
            if (operation->SourcesCount() != 2) break;
            known.insert(CombinationOf(operation->Instruction, operation->GetSource(1)));
            condition = operation->GetSource(0);
        }
    }
    if (!known.insert(CombinationOf(combiner, addition)).second) return;
    if (combiner == Instruction::LogicalOr) block->OrCondition(arena_, addition);
    else block->AndCondition(arena_, addition);
}

// Moves the siblings from first up to last (exclusive) into a block of the given type that takes
// their place; a null last means up to the end. An empty range returns null and changes nothing.
// For an if block the condition is inverted, because the statements must run when the jump is not
// taken.
AstBlock* GotoElimination::Enclose(AstBlock* block, AstBlockType type, IAstNode* condition, IAstNode* first,
                                   IAstNode* last) {
    if (first == last || first == nullptr) return nullptr;
    if (type == AstBlockType::If) condition = AstHelper::InverseCond(arena_, condition);
    // When the range is exactly one block of the same type and condition, it is reused instead of
    // being wrapped again.
    if (AstHelper::Next(first) == last && BlockMatches(first, type, condition)) return AsBlock(first);
    auto* enclosing = arena_.New<AstBlock>(type, condition);
    // The new block goes in before the statements move out, while first still marks the position.
    block->AddBefore(first, enclosing);
    IAstNode* node = first;
    int pendingLabels = 0;
    while (node != last) {
        if (node == nullptr) throw InvalidOperationException("The end of the enclosed range is not in the block.");
        // Read before the move: afterwards the node's next sibling is looked up in the new block,
        // not the old one.
        IAstNode* next = AstHelper::Next(node);
        pendingLabels += PendingLabelsIn(node);
        block->Remove(node);
        enclosing->AddLast(node);
        node = next;
    }
    // The counts of the blocks above stay right as they are, since the labels remain below them.
    if (pendingLabels != 0) pendingBelow_[enclosing] = pendingLabels;
    if (type == AstBlockType::DoWhile) KeepOuterLoopExits(enclosing);
    return enclosing;
}

void GotoElimination::KeepOuterLoopExits(AstBlock* loop) {
    // The breaks and continues that now stand in the new loop without a loop of their own
    // between, in tree order. Each sits alone in an if block on the flag of the jump that it
    // carries out of (or back to the top of) the loop around.
    std::vector<AstOperation*> exits;
    // An explicit stack of sibling positions stands in for recursion. Nested do-while blocks are
    // not entered, because the breaks and continues in them belong to those loops.
    std::vector<IAstNode*> cursors{loop->First()};
    while (!cursors.empty()) {
        IAstNode* node = cursors.back();
        if (node == nullptr) {
            cursors.pop_back();
            continue;
        }
        cursors.back() = AstHelper::Next(node);
        if (AstBlock* block = AsBlock(node)) {
            if (block->BlockType != AstBlockType::DoWhile) cursors.push_back(block->First());
        } else if (AstOperation* operation = AsOperation(node)) {
            if (operation->Instruction == Instruction::LoopBreak || operation->Instruction == Instruction::LoopContinue) {
                exits.push_back(operation);
            }
        }
    }
    // Inside, each leaves the new loop; right after it, the same test leaves or continues the
    // loop around, which the exit was meant for.
    IAstNode* after = loop;
    std::vector<std::pair<Instruction, IAstNode*>> repeated;
    for (AstOperation* exit : exits) {
        AstBlock* guard = exit->Parent();
        IAstNode* condition = guard->Condition();
        if (guard->BlockType != AstBlockType::If || condition == nullptr) {
            throw InvalidOperationException("A loop exit is not guarded by its flag.");
        }
        // A continue left here would restart the new loop, so a break takes its place. The removed
        // node is still read below, for the kind of exit to repeat after the loop.
        if (exit->Instruction == Instruction::LoopContinue) {
            guard->AddBefore(exit, arena_.New<AstOperation>(Instruction::LoopBreak, std::initializer_list<IAstNode*>{}));
            guard->Remove(exit);
        }
        // Exits of the same kind on the same condition share one check. Two breaks and a continue,
        // all on flag f, produce two checks: one break and one continue.
        std::pair<Instruction, IAstNode*> key{exit->Instruction, condition};
        bool known = false;
        for (const auto& entry : repeated) known |= entry == key;
        if (known) continue;
        repeated.push_back(key);
        auto* check = arena_.New<AstBlock>(AstBlockType::If, condition);
        loop->Parent()->AddAfter(after, check);
        check->AddLast(arena_.New<AstOperation>(exit->Instruction, std::initializer_list<IAstNode*>{}));
        // Moving the anchor on keeps the checks in the tree order of the exits.
        after = check;
    }
}

// A label counts once however many gotos target it: three gotos waiting for one label still give
// 1.
int GotoElimination::PendingLabelsIn(IAstNode* node) const {
    if (AstBlock* block = AsBlock(node)) {
        auto found = pendingBelow_.find(block);
        return found == pendingBelow_.end() ? 0 : found->second;
    }
    if (AstAssignment* assignment = AsAssignment(node)) {
        auto found = pending_.find(assignment);
        return found != pending_.end() && found->second > 0 ? 1 : 0;
    }
    return 0;
}

IAstNode* GotoElimination::FirstHoldingPendingLabel(IAstNode* first, IAstNode* last) const {
    for (IAstNode* node = first; node != last && node != nullptr; node = AstHelper::Next(node)) {
        if (PendingLabelsIn(node) != 0) return node;
    }
    return last;
}

void GotoElimination::CountPendingLabels(std::span<GotoStatement> gotos) {
    for (GotoStatement& stmt : gotos) {
        // The old count is tested, so a label enters the list with its first goto. Two gotos to
        // the same label leave a count of 2 and one list entry.
        if (stmt.Target != nullptr && pending_[stmt.Target]++ == 0) labels_.push_back(stmt.Target);
    }
    AstBlock* root = nullptr;
    // Climbing from a label that has a parent finds the root; one such label is enough, as the
    // tree is shared.
    for (AstAssignment* label : labels_) {
        for (AstBlock* block = label->Parent(); block != nullptr; block = block->Parent()) root = block;
        if (root != nullptr) break;
    }
    if (root == nullptr) return;
    // Post-order over the tree: a block's count is the sum of its children's.
    std::vector<std::pair<AstBlock*, IAstNode*>> cursors{{root, root->First()}};
    while (!cursors.empty()) {
        auto& [block, node] = cursors.back();
        if (node == nullptr) {
            AstBlock* done = block;
            cursors.pop_back();
            int count = pendingBelow_[done];
            if (!cursors.empty() && count != 0) pendingBelow_[cursors.back().first] += count;
            continue;
        }
        // block and node are references into the cursor stack. The position is advanced before a
        // child is pushed, because the push may reallocate the stack and invalidate both.
        IAstNode* current = node;
        node = AstHelper::Next(current);
        if (AstBlock* child = AsBlock(current)) {
            cursors.emplace_back(child, child->First());
        } else if (int count = PendingLabelsIn(current); count != 0) {
            pendingBelow_[block] += count;
        }
    }
}

// The counts of the blocks above fall when the last goto to the label is done, since they count
// labels, not gotos. The climb uses the current parents, so it covers blocks made while this goto
// was moved.
void GotoElimination::LabelReached(GotoStatement& stmt) {
    auto found = pending_.find(stmt.Target);
    if (found == pending_.end() || found->second == 0) return;
    if (--found->second != 0) return;
    for (AstBlock* block = stmt.Target->Parent(); block != nullptr; block = block->Parent()) pendingBelow_[block]--;
}

// Puts an if block on the flag, holding the single instruction, right after the jump. The jump
// stays where it is.
void GotoElimination::EncloseSingleInst(GotoStatement& stmt, Instruction inst) {
    AstBlock* block = ParentBlock(stmt.Jump);
    auto* ifBlock = arena_.New<AstBlock>(AstBlockType::If, stmt.Flag());
    block->AddAfter(stmt.Jump, ifBlock);
    ifBlock->AddLast(arena_.New<AstOperation>(inst, std::initializer_list<IAstNode*>{}));
}

// Makes the statements from first up to the jump repeat while the flag is set. If block already is
// a loop starting at first, it is reused: its condition is or-combined with the flag, and a
// continue on the flag follows the jump, unless the jump ends the loop and the flag is already the
// whole condition.
AstBlock* GotoElimination::EncloseDoWhile(GotoStatement& stmt, AstBlock* block, IAstNode* first) {
    if (block->BlockType == AstBlockType::DoWhile && first == block->First()) {
        if (!(stmt.Jump == block->Last() && block->Condition() == stmt.Flag())) {
            EncloseSingleInst(stmt, Instruction::LoopContinue);
        }
        CombineCondition(block, Instruction::LogicalOr, stmt.Flag());
        return block;
    }
    return Enclose(block, AstBlockType::DoWhile, stmt.Flag(), first, stmt.Jump);
}

// Turns a backward goto into a forward one. The statements from the child that contains the label
// up to the jump become a loop on the flag, and the jump moves to the top of that loop. On the
// next pass the set flag leads from there down to the label, along the path that MoveInward then
// prepares.
void GotoElimination::Lift(GotoStatement& stmt) {
    AstBlock* block = ParentBlock(stmt.Jump);
    std::vector<AstBlock*> path = BackwardsPath(block, ParentBlock(stmt.Target));
    if (path.empty()) throw InvalidOperationException("The label is not below the jump's block.");
    IAstNode* s = path.back();
    // An else must directly follow its if, so the loop has to start at the if and take in both.
    if (AsBlock(s)->BlockType == AstBlockType::Else) {
        s = AstHelper::Previous(s);
        if (AstBlock* ifBlock = AsBlock(s); ifBlock == nullptr || ifBlock->BlockType != AstBlockType::If) {
            throw InvalidOperationException("Found an else without a matching if.");
        }
    }
    AstBlock* loop = EncloseDoWhile(stmt, block, s);
    if (loop == nullptr) throw InvalidOperationException("The loop around the label could not be made.");
    // The jump marks the end of the enclosed range, so it can be moved only after the loop exists.
    block->Remove(stmt.Jump);
    loop->AddFirst(stmt.Jump);
    stmt.IsBackward = false;
}

// Moves the jump up to labelLevel. Loops on the way are left first, by a break on the flag; the
// remaining levels are climbed one at a time, with the statements skipped by the jump enclosed in
// an if block.
void GotoElimination::MoveOutward(GotoStatement& stmt, int gotoLevel, int labelLevel) {
    AstBlock* origin = ParentBlock(stmt.Jump);
    AstBlock* block = origin;
    int level = gotoLevel;
    {
        AstBlock* c = origin;
        int cl = gotoLevel;
        // Goes through all loops below the label's level, not just the nearest. With the jump at
        // level 5, the label at level 2 and a loop at level 4, the jump lands after the loop, at
        // level 3. The break also leaves the if blocks inside the loop, so these need no
        // enclosing.
        while (c != nullptr && cl > labelLevel) {
            AstBlock* parent = c->Parent();
            if (c->BlockType == AstBlockType::DoWhile && parent != nullptr) {
                EncloseSingleInst(stmt, Instruction::LoopBreak);
                ParentBlock(stmt.Jump)->Remove(stmt.Jump);
                parent->AddAfter(c, stmt.Jump);
                block = parent;
                level = cl - 1;
            }
            c = parent;
            cl--;
        }
    }
    bool tryElse = stmt.IsUnconditional() && origin->BlockType == AstBlockType::If;
    while (level > labelLevel) {
        AstBlock* rest = Enclose(block, AstBlockType::If, stmt.Flag(), AstHelper::Next(stmt.Jump), nullptr);
        // The statements after an unconditional jump run only when control enters them through
        // a label; it then reaches the end of the if block, and what follows must not be made
        // its else.
        if (block == origin && PendingLabelsIn(rest) != 0) tryElse = false;
        block->Remove(stmt.Jump);
        IAstNode* child = block;
        // The jump goes behind an else that follows, so that the if and its else stay adjacent.
        AstBlock* following = AsBlock(AstHelper::Next(block));
        if (following != nullptr && following->BlockType == AstBlockType::Else) child = following;
        block = block->Parent();
        if (block == nullptr) throw InvalidOperationException("The jump left the main block.");
        block->AddAfter(child, stmt.Jump);
        level--;
        // child equals origin only on the step that leaves the original if block, and only if that
        // block has no else yet.
        if (tryElse && child == origin) {
            IAstNode* last = ParentBlock(stmt.Target) == block && !stmt.IsBackward ? stmt.Target : nullptr;
            // Control enters at a pending label from elsewhere, so the else ends before it
            // (before its if block when it is an else).
            last = FirstHoldingPendingLabel(AstHelper::Next(stmt.Jump), last);
            if (AstBlock* holder = AsBlock(last); holder != nullptr && holder->BlockType == AstBlockType::Else) {
                last = AstHelper::Previous(holder);
            }
            AstBlock* elseBlock = Enclose(block, AstBlockType::Else, nullptr, AstHelper::Next(stmt.Jump), last);
            if (elseBlock != nullptr) {
                // The else was built behind the jump; moving the jump past it puts the else right
                // after its if.
                block->Remove(stmt.Jump);
                block->AddAfter(elseBlock, stmt.Jump);
            }
        }
    }
}

// Walks from the jump's block down to the label's. At each step the next block is opened to the
// flag, the statements before it are skipped when the flag is set, and the jump becomes its first
// statement. A do-while needs no change of condition, since its body is entered before the test.
void GotoElimination::MoveInward(GotoStatement& stmt) {
    AstBlock* block = ParentBlock(stmt.Jump);
    std::vector<AstBlock*> path = BackwardsPath(block, ParentBlock(stmt.Target));
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        AstBlock* child = *it;
        IAstNode* last = child;
        if (child->BlockType == AstBlockType::If) {
            CombineCondition(child, Instruction::LogicalOr, stmt.Flag());
        } else if (child->BlockType == AstBlockType::Else) {
            AstBlock* ifBlock = AsBlock(AstHelper::Previous(child));
            if (ifBlock == nullptr || ifBlock->BlockType != AstBlockType::If) {
                throw InvalidOperationException("Found an else without a matching if.");
            }
            // An else runs when its if does not. With if condition c and flag f, c && !f is false
            // whenever f is set, so control enters the else.
            AstOperation* notFlag = AstHelper::InverseCond(arena_, stmt.Flag());
            CombineCondition(ifBlock, Instruction::LogicalAnd, notFlag);
            last = ifBlock;
        }
        Enclose(block, AstBlockType::If, stmt.Flag(), AstHelper::Next(stmt.Jump), last);
        block->Remove(stmt.Jump);
        child->AddFirst(stmt.Jump);
        block = child;
    }
}

void GotoElimination::Eliminate(Arena& arena, std::span<GotoStatement> gotos) {
    GotoElimination elimination(arena);
    elimination.CountPendingLabels(gotos);
    for (auto it = gotos.rbegin(); it != gotos.rend(); ++it) {
        GotoStatement& stmt = *it;
        AstBlock* gb = ParentBlock(stmt.Jump);
        AstBlock* lb = ParentBlock(stmt.Target);
        if (gb == nullptr || lb == nullptr) throw InvalidOperationException("A goto or its label is not in a block.");
        int gl = Level(gb);
        int ll = Level(lb);

        if (IndirectlyRelated(gb, lb, gl, ll)) {
            AstBlock* d = gb;
            int dl = gl;
            // Climbs to the nearest block that contains both. With the jump at level 4, the label
            // at level 3 and a shared block at level 2, dl goes from 4 to 3 to 2.
            do {
                d = d->Parent();
                dl--;
            } while (d != nullptr && !DirectlyRelated(d, lb, dl, ll));
            if (d == nullptr) throw InvalidOperationException("A goto and its label share no block.");
            elimination.MoveOutward(stmt, gl, dl);
            gl = dl;
            gb = d;
            AstBlock* elseBlock = AsBlock(AstHelper::Previous(stmt.Jump));
            // MoveOutward can leave the jump behind an else that holds the label, so the goto now
            // points backward. The label's block and level are read again because new blocks may
            // have been put above it.
            if (elseBlock != nullptr && elseBlock->BlockType == AstBlockType::Else) {
                lb = ParentBlock(stmt.Target);
                ll = Level(lb);
                if (!IndirectlyRelated(elseBlock, lb, dl + 1, ll)) stmt.IsBackward = true;
            }
        }

        if (DirectlyRelated(gb, lb, gl, ll)) {
            if (gl > ll) {
                elimination.MoveOutward(stmt, gl, ll);
            } else {
                // Lift must come first: MoveInward expects the label to lie after the jump.
                if (stmt.IsBackward) elimination.Lift(stmt);
                elimination.MoveInward(stmt);
            }
        }

        gb = ParentBlock(stmt.Jump);
        // Jump and label are siblings by now. In the backward case the label is the loop's first
        // statement and resets the flag on each pass; in the forward case it stays outside the if
        // block, so the reset runs whether or not the jump is taken.
        if (stmt.IsBackward) {
            elimination.EncloseDoWhile(stmt, gb, stmt.Target);
        } else {
            elimination.Enclose(gb, AstBlockType::If, stmt.Flag(), AstHelper::Next(stmt.Jump), stmt.Target);
        }
        gb->Remove(stmt.Jump);
        elimination.LabelReached(stmt);
    }
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
