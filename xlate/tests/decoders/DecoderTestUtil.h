/*
 * Runs the decoder on a byte buffer and checks the block graph that comes out. Decoded owns
 * everything a decoding run works with, and its Decode must succeed before the lookups by function
 * or block address are used. DecodeAsm does both steps for assembled code starting at offset zero,
 * while tests with a header in front or an expected failure build a Decoded themselves. Addresses
 * turns block lists into plain values to compare, and ExpectSoundBlockGraph checks rules that hold
 * whatever the code was.
 */
#pragma once
// Decoding fixtures for the decoder tests: decode assembled or copied code, and check that the
// block graph of a decoded function is sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shader/Decoders/Decoder.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"

namespace Kestrov::Graphics::Shader::Decoders {

struct Decoded {
    Decoded(std::vector<std::uint8_t> code, std::vector<std::uint8_t> c1, ShaderStage stage)
        : Accessor(std::move(code), std::move(c1)),
          Definitions(stage == ShaderStage::Compute
                          ? Translation::ShaderDefinitions(stage, 1, 1, 1)
                          : Translation::ShaderDefinitions(stage, IGpuAccessor::DefaultGraphicsState(), false, 1,
                                                           OutputTopology::TriangleStrip, 1, {}, 0, false, false,
                                                           false, 0, nullptr)) {}

    // Members are destroyed in reverse order, so the program declared last goes before the arena
    // its decoding was given.
    Arena JobArena;
    Kestrov::Test::AsmAccessor Accessor;
    Translation::ShaderDefinitions Definitions;
    std::optional<DecodedProgram> Program;

    DecodedProgram& Decode(std::uint64_t startAddress = 0) {
        // The decoder runs before emplace touches the optional, so a failure during the first run
        // leaves Program empty. A second run replaces the earlier program.
        Program.emplace(Decoder::Decode(Definitions, Accessor, startAddress, JobArena));
        return *Program;
    }

    // The address must be the exact start of a decoded function, since any other one gives a null
    // function here.
    const std::vector<Block*>& Blocks(std::uint64_t function = 0) const {
        return Program->GetFunctionByAddress(function)->Blocks();
    }

    // Matches block starts only: with a block from 0x18 to 0x28, asking for 0x20 gives null.
    Block* BlockAt(std::uint64_t address, std::uint64_t function = 0) const {
        for (Block* block : Blocks(function)) {
            if (block->Address == address) return block;
        }
        return nullptr;
    }
};

inline std::unique_ptr<Decoded> DecodeAsm(const Kestrov::Test::Asm& code, std::vector<std::uint8_t> c1 = {},
                                          ShaderStage stage = ShaderStage::Compute) {
    auto decoded = std::make_unique<Decoded>(code.Bytes(), std::move(c1), stage);
    decoded->Decode();
    return decoded;
}

// Keeps order and duplicates, so comparing the result also checks the order in which edges were
// recorded.
inline std::vector<std::uint64_t> Addresses(const std::vector<Block*>& blocks) {
    std::vector<std::uint64_t> addresses;
    for (const Block* block : blocks) addresses.push_back(block->Address);
    return addresses;
}

// The invariants of a decoded function: blocks sorted and disjoint, ops inside their block and
// in order, every edge listed on both ends as often, push ops in their holder block, and every
// sync target recorded as a consumer of its push.
inline void ExpectSoundBlockGraph(const DecodedFunction& function) {
    const std::vector<Block*>& blocks = function.Blocks();
    for (std::size_t i = 0; i < blocks.size(); i++) {
        const Block* block = blocks[i];
        SCOPED_TRACE("block at 0x" + std::to_string(block->Address));
        EXPECT_LE(block->Address, block->EndAddress);
        if (i + 1 < blocks.size()) {
            // A gap is allowed, because code that no path reaches belongs to no block.
            EXPECT_LE(block->EndAddress, blocks[i + 1]->Address);
        }
        for (std::size_t k = 0; k < block->Ops.size(); k++) {
            EXPECT_GE(block->Ops[k].Address, block->Address);
            EXPECT_LT(block->Ops[k].Address, block->EndAddress);
            if (k > 0) {
                EXPECT_LT(block->Ops[k - 1].Address, block->Ops[k].Address);
            }
        }
        for (const Block* successor : block->Successors) {
            EXPECT_TRUE(std::find(blocks.begin(), blocks.end(), successor) != blocks.end());
            // Counting instead of searching allows two edges between the same pair of blocks, as
            // long as both ends list two.
            auto edges = std::count(block->Successors.begin(), block->Successors.end(), successor);
            auto back = std::count(successor->Predecessors.begin(), successor->Predecessors.end(), block);
            EXPECT_EQ(edges, back) << "edge to 0x" << std::hex << successor->Address;
        }
        for (const Block* predecessor : block->Predecessors) {
            // The same comparison from the other end catches a predecessor entry whose block has
            // no matching successor; the loop above would not visit it.
            auto edges = std::count(predecessor->Successors.begin(), predecessor->Successors.end(), block);
            auto back = std::count(block->Predecessors.begin(), block->Predecessors.end(), predecessor);
            EXPECT_EQ(edges, back) << "edge from 0x" << std::hex << predecessor->Address;
        }
        for (const PushOpInfo* push : block->PushOps) {
            EXPECT_GE(push->Op.Address, block->Address);
            EXPECT_LT(push->Op.Address, block->EndAddress);
        }
        for (const auto& [address, target] : block->SyncTargets) {
            EXPECT_EQ(target.PushOpInfo->Op.Address, address);
            // A split that moved the sync targets but left the push naming the left block as
            // consumer would fail here.
            EXPECT_NE(target.PushOpInfo->FindConsumer(block), nullptr);
        }
    }
}

} // namespace Kestrov::Graphics::Shader::Decoders
