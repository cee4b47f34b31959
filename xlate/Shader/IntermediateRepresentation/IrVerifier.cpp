/*
 * Checks the consistency of one IR function and returns the problems found as text, in a fixed
 * order. A first walk tests blocks, list links and edges while it numbers the nodes; the
 * predecessor lists are then compared with the edges that walk collected. A second walk records
 * each appearance of a local as an event and compares each node's reads with the recorded uses.
 * The last stage groups the events by local and checks the opposite direction, from a local to its
 * users and its definition. Two sorted pointer tables link the stages, and each must be sealed
 * before it is searched.
 */
#include "Shader/IntermediateRepresentation/IrVerifier.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

namespace {

// Looks up small numbers by pointer: filled once, sorted, then only read. (Sorted by address, which
// is fine for lookups; nothing is ever listed in that order.)
template <typename T>
class PointerTable {
public:
    void Reserve(std::size_t count) { entries_.reserve(count); }
    void Add(const T* key, int value) { entries_.emplace_back(key, value); }
    void Seal() {
        // The sort must be stable: entries with equal keys keep the order they were added in, so
        // the lower bound in Find lands on the first one. std::less gives a total order even for
        // pointers into unrelated allocations, which a plain < does not promise.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return std::less<const T*>()(a.first, b.first); });
    }
    // The value added first for key, or -1.
    int Find(const T* key) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key, [](const Entry& entry, const T* k) {
            return std::less<const T*>()(entry.first, k);
        });
        return it != entries_.end() && it->first == key ? it->second : -1;
    }
    // Values of the later entries of keys added more than once.
    std::vector<int> Repeated() const {
        std::vector<int> values;
        // Equal keys are neighbours after Seal, so each entry that matches the one before it is a
        // repeat. A key added with values 2, 5 and 9 yields 5 and 9. The final sort puts the
        // values back in walk order, because address order can differ from run to run.
        for (std::size_t i = 1; i < entries_.size(); i++) {
            if (entries_[i].first == entries_[i - 1].first) values.push_back(entries_[i].second);
        }
        std::sort(values.begin(), values.end());
        return values;
    }

private:
    using Entry = std::pair<const T*, int>;
    std::vector<Entry> entries_;
};

// One appearance of a local in a node, in walk order.
struct LocalEvent {
    // OutArgument marks a source that the callee writes; it is counted as a write later, although
    // the node also holds it as a source.
    enum Kind : uint8_t { Read, Write, OutArgument };
    const Operand* Local;
    // Index of the event in the walk, so it is unique and sorting by it has no ties.
    uint32_t Order;
    Kind What;
};

// What the walk over the nodes learns about one local.
struct LocalFacts {
    const Operand* Local;
    uint32_t FirstSeen;
    // Counts destinations and out-arguments together, so a local filled by a call and also written
    // by another operation has 2.
    int Writes = 0;
    bool OutArgument = false;
};

// The callee's in-argument count when the call names a known function, else -1.
int CalleeInArguments(const Operation* operation, std::span<Function* const> functions) {
    // Source 0 of a call holds the callee's id as a constant. A negative id must be refused before
    // the cast to size_t, which would turn it into a huge index. An id past the end and a null
    // entry also give -1, which makes the caller fall back to its guess by definition.
    if (operation->SourcesCount() == 0) return -1;
    const Operand* callee = operation->GetSource(0);
    if (callee == nullptr || callee->Type != OperandType::Constant || callee->Value < 0 ||
        static_cast<std::size_t>(callee->Value) >= functions.size()) {
        return -1;
    }
    const Function* function = functions[static_cast<std::size_t>(callee->Value)];
    return function != nullptr ? function->InArgumentsCount : -1;
}

} // namespace

std::vector<std::string> VerifyIr(std::span<BasicBlock* const> blocks, IrVerifyOptions options) {
    std::vector<std::string> problems;
    auto problem = [&](std::string text) { problems.push_back(std::move(text)); };

    // Maps a block to its place in the span; -1 from Find therefore means that the block is not
    // part of the function. This must be complete before the walk, since phis and edges can name
    // later blocks.
    PointerTable<BasicBlock> position;
    position.Reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); i++) position.Add(blocks[i], static_cast<int>(i));
    position.Seal();

    // Blocks, list links, successors. Every node is numbered in walk order.
    PointerTable<INode> nodeNumber;
    // Both vectors are indexed by node number, so they must grow in step with nodeNumber: one
    // entry for each Add.
    std::vector<int> nodeBlock;
    std::vector<std::pair<int, int>> nodePlace; // block, index in the block
    std::vector<std::vector<const BasicBlock*>> expectedPreds(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); i++) {
        const BasicBlock* block = blocks[i];
        if (block->Index != static_cast<int>(i)) problem(fmt::format("block {}: Index is {}", i, block->Index));
        const NodeList& list = block->Operations;
        if (list.Block() != block) problem(fmt::format("block {}: node list names another block", i));
        int count = 0;
        const INode* previous = nullptr;
        bool seenOperation = false;
        for (const INode* node = list.First(); node != nullptr; node = node->NextNode()) {
            // Stops a walk over a cyclic list. With a count of 3, nodes 0 to 3 are still visited,
            // so a list with one node too many ends normally and is reported by the count check
            // below; a fifth step ends the walk here.
            if (count > list.Count()) {
                problem(fmt::format("block {}: node list longer than its count (cycle?)", i));
                break;
            }
            if (node->PreviousNode() != previous) problem(fmt::format("block {}: node {} has a wrong previous link", i, count));
            if (node->OwnerList() != &list) problem(fmt::format("block {}: node {} names another list", i, count));
            nodeNumber.Add(node, static_cast<int>(nodeBlock.size()));
            nodeBlock.push_back(static_cast<int>(i));
            nodePlace.emplace_back(static_cast<int>(i), count);
            if (const PhiNode* phi = node->AsPhi()) {
                if (seenOperation) problem(fmt::format("block {}: phi after an operation at node {}", i, count));
                for (int s = 0; s < phi->SourcesCount(); s++) {
                    if (position.Find(phi->GetBlock(s)) < 0) {
                        problem(fmt::format("block {}: phi at node {} names a block outside the function", i, count));
                    }
                }
            } else {
                seenOperation = true;
            }
            previous = node;
            count++;
        }
        // For an empty list previous is still null, so the last link has to be null too.
        if (list.Last() != previous) problem(fmt::format("block {}: last link does not end the list", i));
        if (count != list.Count()) problem(fmt::format("block {}: count {} but {} nodes", i, list.Count(), count));

        // Next and Branch are recorded separately: a block whose two successors are both block 5
        // adds itself twice to the expected predecessors of block 5.
        for (const BasicBlock* succ : {block->Next(), block->Branch()}) {
            if (succ == nullptr) continue;
            int at = position.Find(succ);
            if (at < 0) {
                problem(fmt::format("block {}: successor outside the function", i));
                continue;
            }
            expectedPreds[static_cast<std::size_t>(at)].push_back(block);
        }
    }
    nodeNumber.Seal();
    // A node reached more than once was added under several numbers; each number after the first
    // is reported at its own place.
    for (int repeated : nodeNumber.Repeated()) {
        auto [block, index] = nodePlace[static_cast<std::size_t>(repeated)];
        problem(fmt::format("block {}: node {} is also in another block", block, index));
    }

    // Predecessor lists are compared without regard to their order, but with regard to duplicates:
    // [3, 1, 3] matches edges 1, 3, 3, while [1, 3] does not. Blocks outside the function have
    // position -1 and sort first; they also make the lists differ, because the expected side holds
    // blocks of the function only.
    auto byPosition = [&](const BasicBlock* a, const BasicBlock* b) { return position.Find(a) < position.Find(b); };
    for (std::size_t i = 0; i < blocks.size(); i++) {
        std::vector<const BasicBlock*>& expected = expectedPreds[i];
        std::vector<const BasicBlock*> actual(blocks[i]->Predecessors().begin(), blocks[i]->Predecessors().end());
        for (const BasicBlock* pred : actual) {
            if (position.Find(pred) < 0) problem(fmt::format("block {}: predecessor outside the function", i));
        }
        std::stable_sort(expected.begin(), expected.end(), byPosition);
        std::stable_sort(actual.begin(), actual.end(), byPosition);
        if (expected != actual) problem(fmt::format("block {}: predecessors do not match the edges into it", i));
    }

    // Reads, writes and definitions as the nodes see them.
    std::vector<LocalEvent> events;
    // The distinct locals that the current node reads, with how often it reads each. It is cleared
    // for each node and filled in source order, which keeps the messages in a fixed order.
    std::vector<std::pair<const Operand*, uint32_t>> reads;
    for (std::size_t i = 0; i < blocks.size(); i++) {
        int n = 0;
        for (const INode* node : blocks[i]->Operations) {
            reads.clear();
            const Operation* operation = node->AsOperation();
            bool call = operation != nullptr && operation->Inst == Instruction::Call;
            int inArguments = call ? CalleeInArguments(operation, options.Functions) : -1;
            for (int s = 0; s < node->SourcesCount(); s++) {
                const Operand* source = node->GetSource(s);
                if (source == nullptr) continue;
                if (options.Ssa && source->Type == OperandType::Register) {
                    problem(fmt::format("block {} node {}: register source left", i, n));
                }
                if (source->Type != OperandType::LocalVariable) continue;
                // An out-argument is still a source (its use is recorded) but the callee writes it.
                bool outArgument = call && s > 0 &&
                                   (inArguments >= 0 ? s > inArguments : source->DefiningNode() == nullptr);
                auto order = static_cast<uint32_t>(events.size());
                events.push_back(LocalEvent{source, order, outArgument ? LocalEvent::OutArgument : LocalEvent::Read});
                auto read = std::find_if(reads.begin(), reads.end(), [&](const auto& r) { return r.first == source; });
                if (read == reads.end()) {
                    reads.emplace_back(source, 1);
                } else {
                    read->second++;
                }
            }
            bool mayBeDetached = options.MayBeDetached != nullptr && !reads.empty() && options.MayBeDetached(node);
            // The exemption holds only for a node that is missing from the use sets of all its
            // locals. If it reads a twice and b once, and the uses record 0 and 1, it is half
            // detached and the mismatch for a is still reported.
            if (mayBeDetached) {
                for (const auto& read : reads) mayBeDetached = mayBeDetached && read.first->Uses().ReadCount(node) == 0;
            }
            for (const auto& [local, count] : reads) {
                // The counts must agree exactly: an addition of a local to itself reads it twice
                // and needs two recorded reads, or removing one source would drop the node from
                // the uses too early.
                uint32_t recorded = local->Uses().ReadCount(node);
                if (recorded != count && !mayBeDetached) {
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
                auto order = static_cast<uint32_t>(events.size());
                events.push_back(LocalEvent{dest, order, LocalEvent::Write});
                // A local has one definition link, so if two nodes write it, at least one of them
                // is reported here, even without the Ssa option.
                if (dest->DefiningNode() != node) {
                    problem(fmt::format("block {} node {}: writes a local whose definition is another node", i, n));
                }
            }
            n++;
        }
    }

    // One entry per local, in order of first appearance.
    std::stable_sort(events.begin(), events.end(), [](const LocalEvent& a, const LocalEvent& b) {
        return std::less<const Operand*>()(a.Local, b.Local);
    });
    std::vector<LocalFacts> locals;
    for (const LocalEvent& event : events) {
        if (locals.empty() || locals.back().Local != event.Local) locals.push_back(LocalFacts{event.Local, event.Order});
        LocalFacts& facts = locals.back();
        facts.FirstSeen = std::min(facts.FirstSeen, event.Order);
        if (event.What != LocalEvent::Read) facts.Writes++;
        if (event.What == LocalEvent::OutArgument) facts.OutArgument = true;
    }
    std::sort(locals.begin(), locals.end(),
              [](const LocalFacts& a, const LocalFacts& b) { return a.FirstSeen < b.FirstSeen; });

    for (const LocalFacts& facts : locals) {
        const Operand* local = facts.Local;
        for (const INode* user : local->Uses()) {
            // Find compares addresses and does not look into the node, so user is dereferenced
            // only once it is known to be in the function. The same order is kept for the
            // definition below.
            int number = nodeNumber.Find(user);
            if (number < 0) {
                problem("a local's uses name a node outside the function");
                continue;
            }
            bool reads = false;
            for (int s = 0; s < user->SourcesCount() && !reads; s++) reads = user->GetSource(s) == local;
            if (!reads) {
                problem(fmt::format("block {}: a local's uses name a node that does not read it",
                                    nodeBlock[static_cast<std::size_t>(number)]));
            }
        }
        const INode* def = local->DefiningNode();
        if (def != nullptr) {
            int number = nodeNumber.Find(def);
            if (number < 0) {
                problem("a local's definition is a node outside the function");
            } else {
                bool writes = false;
                for (int d = 0; d < def->DestsCount() && !writes; d++) writes = def->GetDest(d) == local;
                if (!writes) {
                    problem(fmt::format("block {}: a local's definition does not write it",
                                        nodeBlock[static_cast<std::size_t>(number)]));
                }
            }
        } else if (options.Ssa && !facts.OutArgument) {
            problem("a local is read but never defined");
        }
        if (options.Ssa && facts.Writes > 1) problem(fmt::format("a local is written {} times", facts.Writes));
    }
    return problems;
}

std::string VerifyIrText(std::span<BasicBlock* const> blocks, IrVerifyOptions options) {
    std::string text;
    // Each problem ends with a line break, the last one included, so a function without problems
    // gives an empty string.
    for (const std::string& line : VerifyIr(blocks, options)) text += line + "\n";
    return text;
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
