#include "Shader/IntermediateRepresentation/IrVerifier.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

namespace {

// What the walk over the nodes learns about one local; kept in order of first appearance.
struct LocalFacts {
    const Operand* Local;
    int Writes = 0;
    bool OutArgument = false;
};

// The callee's in-argument count when the call names a known function, else -1.
int CalleeInArguments(const INode* node, std::span<Function* const> functions) {
    const Operation* operation = node->AsOperation();
    if (operation == nullptr || operation->Instruction != Instruction::Call || operation->SourcesCount() == 0) {
        return -1;
    }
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

    // Lookups only: nothing below iterates these maps, so the problems keep the order of the IR.
    std::unordered_map<const BasicBlock*, int> position;
    for (std::size_t i = 0; i < blocks.size(); i++) position.emplace(blocks[i], static_cast<int>(i));
    std::unordered_map<const INode*, int> nodeBlock;
    auto positionOf = [&](const BasicBlock* block) {
        auto it = position.find(block);
        return it == position.end() ? -1 : it->second;
    };

    // Blocks, list links, successors.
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
            if (count > list.Count()) {
                problem(fmt::format("block {}: node list longer than its count (cycle?)", i));
                break;
            }
            if (node->PreviousNode() != previous) problem(fmt::format("block {}: node {} has a wrong previous link", i, count));
            if (node->OwnerList() != &list) problem(fmt::format("block {}: node {} names another list", i, count));
            if (!nodeBlock.emplace(node, static_cast<int>(i)).second) {
                problem(fmt::format("block {}: node {} is also in another block", i, count));
            }
            if (const PhiNode* phi = node->AsPhi()) {
                if (seenOperation) problem(fmt::format("block {}: phi after an operation at node {}", i, count));
                for (int s = 0; s < phi->SourcesCount(); s++) {
                    if (positionOf(phi->GetBlock(s)) < 0) {
                        problem(fmt::format("block {}: phi at node {} names a block outside the function", i, count));
                    }
                }
            } else {
                seenOperation = true;
            }
            previous = node;
            count++;
        }
        if (list.Last() != previous) problem(fmt::format("block {}: last link does not end the list", i));
        if (count != list.Count()) problem(fmt::format("block {}: count {} but {} nodes", i, list.Count(), count));

        for (const BasicBlock* succ : {block->Next(), block->Branch()}) {
            if (succ == nullptr) continue;
            int at = positionOf(succ);
            if (at < 0) {
                problem(fmt::format("block {}: successor outside the function", i));
                continue;
            }
            expectedPreds[static_cast<std::size_t>(at)].push_back(block);
        }
    }
    auto byPosition = [&](const BasicBlock* a, const BasicBlock* b) { return positionOf(a) < positionOf(b); };
    for (std::size_t i = 0; i < blocks.size(); i++) {
        std::vector<const BasicBlock*>& expected = expectedPreds[i];
        std::vector<const BasicBlock*> actual(blocks[i]->Predecessors().begin(), blocks[i]->Predecessors().end());
        for (const BasicBlock* pred : actual) {
            if (positionOf(pred) < 0) problem(fmt::format("block {}: predecessor outside the function", i));
        }
        std::stable_sort(expected.begin(), expected.end(), byPosition);
        std::stable_sort(actual.begin(), actual.end(), byPosition);
        if (expected != actual) problem(fmt::format("block {}: predecessors do not match the edges into it", i));
    }

    // Definitions and uses of locals.
    std::vector<LocalFacts> locals;
    std::unordered_map<const Operand*, std::size_t> localIndex;
    auto factsOf = [&](const Operand* local) -> LocalFacts& {
        auto [it, added] = localIndex.emplace(local, locals.size());
        if (added) locals.push_back(LocalFacts{local});
        return locals[it->second];
    };
    std::vector<std::pair<const Operand*, uint32_t>> reads;
    for (std::size_t i = 0; i < blocks.size(); i++) {
        int n = 0;
        for (const INode* node : blocks[i]->Operations) {
            reads.clear();
            const Operation* operation = node->AsOperation();
            bool call = operation != nullptr && operation->Instruction == Instruction::Call;
            int inArguments = call ? CalleeInArguments(node, options.Functions) : -1;
            for (int s = 0; s < node->SourcesCount(); s++) {
                const Operand* source = node->GetSource(s);
                if (source == nullptr) continue;
                if (options.Ssa && source->Type == OperandType::Register) {
                    problem(fmt::format("block {} node {}: register source left", i, n));
                }
                if (source->Type != OperandType::LocalVariable) continue;
                LocalFacts& facts = factsOf(source);
                // An out-argument is still a source (its use is recorded) but the callee writes it.
                bool outArgument = call && s > 0 &&
                                   (inArguments >= 0 ? s > inArguments : source->DefiningNode() == nullptr);
                if (outArgument) {
                    facts.Writes++;
                    facts.OutArgument = true;
                }
                auto read = std::find_if(reads.begin(), reads.end(), [&](const auto& r) { return r.first == source; });
                if (read == reads.end()) {
                    reads.emplace_back(source, 1);
                } else {
                    read->second++;
                }
            }
            bool mayBeDetached = options.MayBeDetached != nullptr && !reads.empty() && options.MayBeDetached(node);
            if (mayBeDetached) {
                for (const auto& read : reads) mayBeDetached = mayBeDetached && read.first->Uses().ReadCount(node) == 0;
            }
            for (const auto& [local, count] : reads) {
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
                factsOf(dest).Writes++;
                if (dest->DefiningNode() != node) {
                    problem(fmt::format("block {} node {}: writes a local whose definition is another node", i, n));
                }
            }
            n++;
        }
    }
    for (const LocalFacts& facts : locals) {
        const Operand* local = facts.Local;
        for (const INode* user : local->Uses()) {
            auto at = nodeBlock.find(user);
            if (at == nodeBlock.end()) {
                problem("a local's uses name a node outside the function");
                continue;
            }
            bool reads = false;
            for (int s = 0; s < user->SourcesCount() && !reads; s++) reads = user->GetSource(s) == local;
            if (!reads) problem(fmt::format("block {}: a local's uses name a node that does not read it", at->second));
        }
        const INode* def = local->DefiningNode();
        if (def != nullptr) {
            auto at = nodeBlock.find(def);
            if (at == nodeBlock.end()) {
                problem("a local's definition is a node outside the function");
            } else {
                bool writes = false;
                for (int d = 0; d < def->DestsCount() && !writes; d++) writes = def->GetDest(d) == local;
                if (!writes) problem(fmt::format("block {}: a local's definition does not write it", at->second));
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
    for (const std::string& line : VerifyIr(blocks, options)) text += line + "\n";
    return text;
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
