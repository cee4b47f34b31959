/*
 * Checks that the redundant links of an IR function agree with each other and returns a message
 * for each disagreement instead of stopping at the first. The first walk goes through the node
 * lists, records which block holds each node and derives the expected predecessors from the
 * successor edges. Later steps compare these with the stored predecessors, then compare the
 * operands that nodes read and write with the uses and definitions that the locals record. The Ssa
 * option adds stricter rules about registers and about how often a local is written.
 */
#include "common/IrVerifier.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::TestKit {

using namespace Graphics::Shader::IntermediateRepresentation;

std::vector<std::string> VerifyIr(std::span<BasicBlock* const> blocks, IrVerifyOptions options) {
    std::vector<std::string> problems;
    auto problem = [&](std::string text) { problems.push_back(std::move(text)); };

    // Membership in this map is what counts as being inside the function, and the value gives
    // predecessors a stable order for sorting.
    std::unordered_map<const BasicBlock*, int> position;
    for (std::size_t i = 0; i < blocks.size(); i++) position.emplace(blocks[i], static_cast<int>(i));
    // Filled by the walk over the lists below, and needed complete before the uses and definitions
    // of locals are checked against it.
    std::unordered_map<const INode*, int> nodeBlock;

    // Blocks, list links, successors.
    std::unordered_map<const BasicBlock*, std::vector<const BasicBlock*>> expectedPreds;
    for (std::size_t i = 0; i < blocks.size(); i++) {
        const BasicBlock* block = blocks[i];
        if (block->Index != static_cast<int>(i)) problem(fmt::format("block {}: Index is {}", i, block->Index));
        const NodeList& list = block->Operations;
        if (list.Block() != block) problem(fmt::format("block {}: node list names another block", i));
        int count = 0;
        const INode* previous = nullptr;
        bool seenOperation = false;
        for (const INode* node = list.First(); node != nullptr; node = node->NextNode()) {
            // Ends this walk when the links form a cycle. With a count of 3, four nodes are
            // examined and the fifth step stops, so the count comparison after the loop reports
            // the list as well.
            if (count > list.Count()) {
                problem(fmt::format("block {}: node list longer than its count (cycle?)", i));
                break;
            }
            if (node->PreviousNode() != previous) problem(fmt::format("block {}: node {} has a wrong previous link", i, count));
            if (node->OwnerList() != &list) problem(fmt::format("block {}: node {} names another list", i, count));
            // The insert fails when the node was met before, whether in an earlier block's list or
            // by coming round a cycle in this one.
            if (!nodeBlock.emplace(node, static_cast<int>(i)).second) {
                problem(fmt::format("block {}: node {} is also in another block", i, count));
            }
            if (node->IsPhi()) {
                // Phis must form an unbroken run at the head of the block, so the first node of
                // another kind closes it.
                if (seenOperation) problem(fmt::format("block {}: phi after an operation at node {}", i, count));
            } else {
                seenOperation = true;
            }
            previous = node;
            count++;
        }
        // For an empty list previous is still null, so the last link has to be null too.
        if (list.Last() != previous) problem(fmt::format("block {}: last link does not end the list", i));
        if (count != list.Count()) problem(fmt::format("block {}: count {} but {} nodes", i, list.Count(), count));

        // A block whose next and branch lead to the same target is recorded there twice, so that
        // target must also list it twice as a predecessor.
        for (const BasicBlock* succ : {block->Next(), block->Branch()}) {
            if (succ == nullptr) continue;
            if (!position.contains(succ)) {
                problem(fmt::format("block {}: successor outside the function", i));
                continue;
            }
            expectedPreds[succ].push_back(block);
        }
    }
    for (std::size_t i = 0; i < blocks.size(); i++) {
        std::vector<const BasicBlock*> expected = expectedPreds[blocks[i]];
        std::vector<const BasicBlock*> actual(blocks[i]->Predecessors().begin(), blocks[i]->Predecessors().end());
        // Both lists are sorted before they are compared, so the order of predecessors is not
        // checked, only which blocks occur and how often.
        std::sort(expected.begin(), expected.end(), [&](auto a, auto b) { return position[a] < position[b]; });
        for (const BasicBlock* pred : actual) {
            if (!position.contains(pred)) problem(fmt::format("block {}: predecessor outside the function", i));
        }
        // A stored predecessor may lie outside the function, so it is looked up with find and
        // sorts first as -1. Indexing the map would insert it at position 0 and make it look like
        // a member.
        std::sort(actual.begin(), actual.end(), [&](auto a, auto b) {
            auto pa = position.find(a), pb = position.find(b);
            return (pa == position.end() ? -1 : pa->second) < (pb == position.end() ? -1 : pb->second);
        });
        if (expected != actual) problem(fmt::format("block {}: predecessors do not match the edges into it", i));
    }

    // Definitions and uses of locals.
    std::unordered_map<const Operand*, int> writeCount;
    // The vector keeps the order in which locals first appear, so the messages come out in the
    // same order on each run, while the set only prevents duplicates.
    std::vector<const Operand*> locals;
    std::unordered_set<const Operand*> seen;
    for (std::size_t i = 0; i < blocks.size(); i++) {
        int n = 0;
        for (const INode* node : blocks[i]->Operations) {
            std::unordered_map<const Operand*, uint32_t> reads;
            for (int s = 0; s < node->SourcesCount(); s++) {
                const Operand* source = node->GetSource(s);
                if (source == nullptr) continue;
                if (options.Ssa && source->Type == OperandType::Register) {
                    problem(fmt::format("block {} node {}: register source left", i, n));
                }
                if (source->Type != OperandType::LocalVariable) continue;
                reads[source]++;
                if (seen.insert(source).second) locals.push_back(source);
            }
            for (const auto& [local, count] : reads) {
                // Reads are counted per node, so "Add %0, %0" must be recorded as 2 uses. This
                // finds reads that the local does not know about, and the loop over uses further
                // down finds the reverse.
                uint32_t recorded = local->Uses().ReadCount(node);
                if (recorded != count) {
                    problem(fmt::format("block {} node {}: reads a local {} times but its uses record {}", i, n, count, recorded));
                }
            }
            for (int d = 0; d < node->DestsCount(); d++) {
                const Operand* dest = node->GetDest(d);
                if (dest == nullptr) continue;
                if (options.Ssa && dest->Type == OperandType::Register) {
                    problem(fmt::format("block {} node {}: register destination left", i, n));
                }
                if (dest->Type != OperandType::LocalVariable) continue;
                if (seen.insert(dest).second) locals.push_back(dest);
                writeCount[dest]++;
                // A local records one defining node, so when two nodes write it at least one of
                // them is reported here, even without the Ssa option.
                if (dest->DefiningNode() != node) {
                    problem(fmt::format("block {} node {}: writes a local whose definition is another node", i, n));
                }
            }
            n++;
        }
    }
    for (const Operand* local : locals) {
        for (const INode* user : local->Uses()) {
            // The membership test comes first, and a foreign node is skipped without reading its
            // sources.
            if (!nodeBlock.contains(user)) {
                problem("a local's uses name a node outside the function");
                continue;
            }
            bool reads = false;
            for (int s = 0; s < user->SourcesCount(); s++) reads = reads || user->GetSource(s) == local;
            if (!reads) problem(fmt::format("block {}: a local's uses name a node that does not read it", nodeBlock[user]));
        }
        const INode* def = local->DefiningNode();
        // A local without a definition is accepted unless Ssa is set, and the definition is looked
        // into only when its node belongs to the function.
        if (def != nullptr) {
            if (!nodeBlock.contains(def)) {
                problem("a local's definition is a node outside the function");
            } else {
                bool writes = false;
                for (int d = 0; d < def->DestsCount(); d++) writes = writes || def->GetDest(d) == local;
                if (!writes) problem(fmt::format("block {}: a local's definition does not write it", nodeBlock[def]));
            }
        } else if (options.Ssa) {
            problem("a local is read but never defined");
        }
        // Indexing gives 0 for a local that is only read, so just those with two or more writes
        // are reported.
        if (options.Ssa && writeCount[local] > 1) problem(fmt::format("a local is written {} times", writeCount[local]));
    }
    return problems;
}

// Joins the messages with one per line. The result is empty when nothing was found, so a test can
// compare it with an empty string and see the messages on failure.
std::string VerifyIrText(std::span<BasicBlock* const> blocks, IrVerifyOptions options) {
    std::string text;
    for (const std::string& line : VerifyIr(blocks, options)) text += line + "\n";
    return text;
}

} // namespace Kestrov::TestKit
