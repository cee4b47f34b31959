// Random branchy programs: the decoded blocks and edges must match a reference built from the
// leaders of the code (entry, branch targets, the words after conditional branches), whatever the
// order in which the decoder happened to find the blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "DecoderTestUtil.h"
#include "Shader/Instructions/InstTable.h"

namespace Kestrov::Graphics::Shader::Decoders {
namespace {

using Kestrov::Test::Asm;

struct RefBlock {
    std::uint64_t End = 0;
    std::vector<std::uint64_t> Successors;
};

// Instruction slots of a program: address -> word (scheduling words excluded).
std::map<std::uint64_t, std::uint64_t> Instructions(const std::vector<std::uint64_t>& words) {
    std::map<std::uint64_t, std::uint64_t> instructions;
    for (std::size_t slot = 0; slot < words.size(); slot++) {
        if (slot % 4 != 0) instructions[slot * 8] = words[slot];
    }
    return instructions;
}

std::map<std::uint64_t, RefBlock> Reference(const std::vector<std::uint64_t>& words) {
    auto instructions = Instructions(words);
    // Leaders: reached block starts. Found to a fixpoint, so discovery order plays no part.
    std::set<std::uint64_t> leaders{0};
    std::map<std::uint64_t, RefBlock> blocks;
    bool changed = true;
    while (changed) {
        changed = false;
        blocks.clear();
        std::deque<std::uint64_t> work{0};
        std::set<std::uint64_t> seen{0};
        while (!work.empty()) {
            std::uint64_t start = work.front();
            work.pop_front();
            RefBlock block;
            std::uint64_t address = start;
            bool ended = false;
            std::vector<std::uint64_t> successors;
            bool hasOps = false;
            while (true) {
                if (address != start && leaders.count(address)) break;
                if (address % 32 == 0) {
                    address += 8;
                    continue;
                }
                InstOp op = InstTable::GetOp(address, instructions.at(address));
                hasOps = true;
                address += 8;
                if (op.Name == InstName::Ssy) {
                    // A pushed address becomes a block of its own, without an edge.
                    std::uint64_t pushed = op.GetAbsoluteAddress();
                    if (leaders.insert(pushed).second) changed = true;
                    if (seen.insert(pushed).second) work.push_back(pushed);
                }
                if (HasFlag(op.Props, InstProps::Bra)) {
                    ended = true;
                    if (!Decoder::IsUnconditionalBranch(op)) successors.push_back(address);
                    if (op.Name == InstName::Bra) successors.push_back(op.GetAbsoluteAddress());
                    break;
                }
            }
            block.End = address;
            if (!ended && (hasOps || address > start)) successors.push_back(address);
            block.Successors = successors;
            for (std::uint64_t successor : successors) {
                if (leaders.insert(successor).second) changed = true;
                if (seen.insert(successor).second) work.push_back(successor);
            }
            blocks[start] = block;
        }
    }
    return blocks;
}

Asm RandomProgram(std::mt19937& random, int count, bool withPushes) {
    // Targets are addresses of any word, scheduling words included.
    const std::uint64_t codeEnd = static_cast<std::uint64_t>((count + (count + 2) / 3) * 8);
    auto pick = [&](int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); };
    Asm a;
    for (int i = 0; i < count - 1; i++) {
        std::uint64_t address = a.Here();
        int kind = pick(10);
        std::int64_t pred = pick(3) == 0 ? 7 : pick(7);
        if (kind < 3) {
            std::uint64_t target = static_cast<std::uint64_t>(pick(static_cast<int>(codeEnd / 8))) * 8;
            std::int64_t displacement = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(address + 8);
            a.Op("Bra", {{"Pred", pred}, {"Imm24", displacement}});
        } else if (kind == 3) {
            a.Op("Exit", {{"Pred", pred}});
        } else if (kind == 4 && withPushes) {
            std::uint64_t target = static_cast<std::uint64_t>(pick(static_cast<int>(codeEnd / 8))) * 8;
            a.Op("Ssy", {{"Imm24", static_cast<std::int64_t>(target) - static_cast<std::int64_t>(address + 8)}});
        } else if (kind == 5 && withPushes) {
            a.Op("Sync", {{"Pred", pred}});
        } else {
            a.Op("IaddR", {{"Dest", pick(8)}});
        }
    }
    a.Op("Exit");
    EXPECT_EQ(a.Words().size() * 8, codeEnd);
    return a;
}

// With SSY and SYNC the pushes add edges at the end of the successor lists: the edges of the
// reference come first, then one edge per sync target to its pushed address.
TEST(RandomGraphs, BlocksAndEdgesMatchTheLeaderReference) {
    std::mt19937 random(1234);
    std::size_t syncTargets = 0;
    std::size_t emptyBlocks = 0;
    for (int program = 0; program < 600; program++) {
        Asm a = RandomProgram(random, 8 + static_cast<int>(random() % 40), program % 2 == 1);
        SCOPED_TRACE("program " + std::to_string(program));
        auto expected = Reference(a.Words());
        auto d = DecodeAsm(a);
        ExpectSoundBlockGraph(*d->Program->EntryFunction);

        std::map<std::uint64_t, RefBlock> actual;
        for (const Block* block : d->Blocks()) {
            RefBlock ref;
            ref.End = block->EndAddress;
            ref.Successors = Addresses(block->Successors);
            std::size_t syncEdges = block->SyncTargets.Count();
            syncTargets += syncEdges;
            if (block->Ops.empty()) emptyBlocks++;
            ASSERT_LE(syncEdges, ref.Successors.size());
            std::size_t first = ref.Successors.size() - syncEdges;
            std::size_t k = first;
            for (const auto& [pushAddress, target] : block->SyncTargets) {
                EXPECT_EQ(ref.Successors[k++], target.PushOpInfo->Op.GetAbsoluteAddress());
            }
            ref.Successors.resize(first);
            actual[block->Address] = ref;
        }
        ASSERT_EQ(actual.size(), expected.size());
        for (const auto& [address, ref] : expected) {
            ASSERT_TRUE(actual.count(address)) << "no block at 0x" << std::hex << address;
            EXPECT_EQ(actual[address].End, ref.End) << "end of 0x" << std::hex << address;
            EXPECT_EQ(actual[address].Successors, ref.Successors) << "successors of 0x" << std::hex << address;
        }
    }
    // The programs do reach the cases that matter: consumed pushes and scheduling-word blocks.
    EXPECT_GT(syncTargets, 50u);
    EXPECT_GT(emptyBlocks, 50u);
    std::printf("random programs: %zu sync targets, %zu scheduling-word blocks\n", syncTargets, emptyBlocks);
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Decoders
