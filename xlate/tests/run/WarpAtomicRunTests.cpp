// Assembled compute shaders for the atomic, warp and video instructions, translated by the program
// and run on the CPU Vulkan driver against results computed here:
// - every atomic operation and type on storage buffers (addresses traced to one buffer), on global
//   addresses picked at run time between two buffers (the helper functions' range checks), and
//   on shared memory, each lane on its own word (old values and results exact) and all lanes on
//   one word (order-independent results), plus reductions;
// - compare-and-swap (ATOM.CAS and ATOMS.CAS) on the same three kinds of address, matching on
//   some lanes and not on others;
// - votes (ALL, ANY, EQ, inverted and PT sources) with their ballots;
// - shuffles in all four modes with lane, delta or mask and clamp operands from registers and
//   immediates, inside segments of 8 lanes;
// - FSWZADD with several masks, and VMAD, VMNMX and VSETP forms.
// The subgroup operations give the same results for host subgroups of 8 to 32 lanes: votes and
// ballots are taken over data that is uniform within aligned blocks of 32 lanes or mixed within
// every block of 8, ballots are read back as the byte of the lane's block of 8, and shuffles stay
// inside segments of 8 lanes.
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/SpirvVal.h"
#include "common/VideoModel.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

constexpr int SrLaneId = 0;

struct Shader {
    std::string Name;
    Asm Code;
    uint32_t SharedBytes = 0;
    std::vector<RunBuffer> Buffers;
    // Whether the module must call helper functions (the storage range checks for addresses that
    // no single buffer explains, the machine shuffles) or must not.
    bool ExpectsCalls = false;
};

// ---- Atomics ----

constexpr int OpAdd = 0, OpMin = 1, OpMax = 2, OpAnd = 5, OpOr = 6, OpXor = 7, OpExch = 8;
constexpr int SizeU32 = 0, SizeS32 = 1;

struct AtomicPair {
    int Op;
    int Size;
};

// Every operation that maps to a host atomic, with both 32-bit types. (INC, DEC and the float
// additions are compare-and-swap loops, which AtomicLoopRunTests runs; a 64-bit size fails the
// job, which the emitter tests show.)
std::vector<AtomicPair> AtomicPairs() {
    std::vector<AtomicPair> pairs;
    for (int op : {OpAdd, OpMin, OpMax, OpAnd, OpOr, OpXor, OpExch}) {
        for (int size : {SizeU32, SizeS32}) pairs.push_back({op, size});
    }
    return pairs;
}

bool Valid(const AtomicPair& p) {
    return p.Size == SizeU32 || p.Size == SizeS32;
}

// One lane's operation on a word: a reduction over all lanes uses it too, so exchange has no
// order-independent result there and is left out.
uint32_t Apply(const AtomicPair& p, uint32_t old, uint32_t value) {
    bool isSigned = p.Size == SizeS32;
    switch (p.Op) {
    case OpAdd: return old + value;
    case OpMin:
        return isSigned ? static_cast<uint32_t>(std::min(static_cast<int32_t>(old), static_cast<int32_t>(value)))
                        : std::min(old, value);
    case OpMax:
        return isSigned ? static_cast<uint32_t>(std::max(static_cast<int32_t>(old), static_cast<int32_t>(value)))
                        : std::max(old, value);
    case OpAnd: return old & value;
    case OpOr: return old | value;
    case OpXor: return old ^ value;
    default: return value;
    }
}

bool Reduced(const AtomicPair& p) {
    return p.Op != OpExch;
}

// Values with both signs, small and large, and a few equal ones so that min and max see ties.
std::vector<uint32_t> AtomicValues() {
    std::vector<uint32_t> values = Inputs(11, Lanes);
    for (uint32_t g = 0; g < Lanes; g++) {
        if (g % 5 == 0) values[g] &= 0xFF;
        if (g % 7 == 0) values[g] = 0x80000000u;
    }
    return values;
}

// Memory words k * 128 + g in buffer 0, one lane each, changed by ATOM at a traced address; the
// old values go to buffer 2; all lanes reduce into word k of buffer 3 with RED.
Shader AtomicsOnStorageBuffers() {
    Shader s;
    s.Name = "AtomicsOnStorageBuffers";
    std::vector<AtomicPair> pairs = AtomicPairs();
    const int count = static_cast<int>(pairs.size());
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 1);
    Load(a, 6, 4);
    Address(a, 8, 0);
    Address(a, 10, 2);
    a.Op("MovC", {{"Dest", 12}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(3)}})
        .Op("MovC", {{"Dest", 13}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(3) + 1}});
    for (int k = 0; k < count; k++) {
        a.Op("Atom", {{"Dest", 7}, {"SrcA", 8}, {"SrcB", 6}, {"Offset", k * Lanes * 4}, {"E", 1},
                      {"AtomSize", pairs[k].Size}, {"AtomOp", pairs[k].Op}});
        Store(a, 7, 10, k * Lanes * 4);
        if (Reduced(pairs[k])) {
            a.Op("Red", {{"Dest", 6}, {"SrcA", 12}, {"Offset", k * 4}, {"E", 1}, {"RedSize", pairs[k].Size},
                         {"RedOp", pairs[k].Op}});
        }
    }
    a.Op("Exit");

    std::vector<uint32_t> values = AtomicValues();
    std::vector<uint32_t> memory = Inputs(12, count * Lanes);
    std::vector<uint32_t> reduced = Inputs(13, count);
    std::vector<uint32_t> finalMemory = memory, old(count * Lanes, 0), finalReduced = reduced;
    for (int k = 0; k < count; k++) {
        for (uint32_t g = 0; g < Lanes; g++) {
            uint32_t& word = finalMemory[k * Lanes + g];
            if (!Valid(pairs[k])) continue;
            old[k * Lanes + g] = word;
            word = Apply(pairs[k], word, values[g]);
            if (Reduced(pairs[k])) finalReduced[k] = Apply(pairs[k], finalReduced[k], values[g]);
        }
    }
    s.Buffers.push_back(InOut(0, memory, finalMemory));
    s.Buffers.push_back(Storage(1, values));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(count * Lanes, 0xCDCDCDCD), old));
    s.Buffers.push_back(InOut(3, reduced, finalReduced));
    return s;
}

// Even lanes change their words in buffer 0, odd lanes theirs in buffer 3: the two addresses meet
// at a phi, so only a run-time range check against both candidate buffers tells them apart.
Shader AtomicsOnMergedGlobalAddresses() {
    Shader s;
    s.Name = "AtomicsOnMergedGlobalAddresses";
    s.ExpectsCalls = true;
    std::vector<AtomicPair> pairs = AtomicPairs();
    const int count = static_cast<int>(pairs.size());
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 1);
    Load(a, 6, 4);
    Address(a, 10, 2);
    EvenOrOddAddress(a);
    for (int k = 0; k < count; k++) {
        a.Op("Atom", {{"Dest", 7}, {"SrcA", 18}, {"SrcB", 6}, {"Offset", k * Lanes * 4}, {"E", 1},
                      {"AtomSize", pairs[k].Size}, {"AtomOp", pairs[k].Op}});
        Store(a, 7, 10, k * Lanes * 4);
    }
    a.Op("Exit");

    std::vector<uint32_t> values = AtomicValues();
    std::vector<uint32_t> even = Inputs(14, count * Lanes), odd = Inputs(15, count * Lanes);
    std::vector<uint32_t> finalEven = even, finalOdd = odd, old(count * Lanes, 0);
    for (int k = 0; k < count; k++) {
        for (uint32_t g = 0; g < Lanes; g++) {
            uint32_t& word = (g % 2 == 0 ? finalEven : finalOdd)[k * Lanes + g];
            if (!Valid(pairs[k])) continue;
            old[k * Lanes + g] = word;
            word = Apply(pairs[k], word, values[g]);
        }
    }
    s.Buffers.push_back(InOut(0, even, finalEven));
    s.Buffers.push_back(Storage(1, values));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(count * Lanes, 0xCDCDCDCD), old));
    s.Buffers.push_back(InOut(3, odd, finalOdd));
    return s;
}

// The same operations with ATOMS on shared memory: each group copies its lanes' words from
// buffer 0 into shared memory (thread 0 also the reduction words, from buffer 4), waits, works on
// them, waits, and copies them back; thread 0 writes the group's reductions to buffer 3.
Shader AtomicsOnSharedMemory() {
    Shader s;
    s.Name = "AtomicsOnSharedMemory";
    std::vector<AtomicPair> pairs = AtomicPairs();
    const int count = static_cast<int>(pairs.size());
    // Own words: k * 64 + thread; reduction words follow.
    const int reducedWord = count * static_cast<int>(Local);
    s.SharedBytes = (static_cast<uint32_t>(reducedWord + count) * 4 + 255) / 256 * 256;
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 1);
    Load(a, 6, 4);
    Address(a, 8, 0);
    Address(a, 10, 2);
    a.Op("ShlI", {{"Dest", 12}, {"SrcA", Tid}, {"Imm20", 2}})
        .Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", Tid}, {"Imm20", 0}, {"IComp", 2}, {"SrcPred", PT}})
        .Op("MovC", {{"Dest", 14}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(4)}})
        .Op("MovC", {{"Dest", 15}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(4) + 1}})
        // R16:R17 = the group's reduction words in buffer 3.
        .Op("ShlI", {{"Dest", 20}, {"SrcA", CtaId}, {"Imm20", 2}})
        .Op("ImulI", {{"Dest", 20}, {"SrcA", 20}, {"Imm20", count}});
    Address(a, 16, 3, 20);
    for (int k = 0; k < count; k++) {
        Load(a, 7, 8, k * Lanes * 4);
        a.Op("Sts", {{"Dest", 7}, {"SrcA", 12}, {"Offset", k * static_cast<int>(Local) * 4}, {"LsSize2", B32}});
        a.Op("Ldg", {{"Dest", 7}, {"SrcA", 14}, {"Offset", k * 4}, {"E", 1}, {"LsSize", B32}, {"Pred", 0}});
        a.Op("Sts", {{"Dest", 7}, {"SrcA", RZ}, {"Offset", (reducedWord + k) * 4}, {"LsSize2", B32}, {"Pred", 0}});
    }
    a.Op("Bar", {{"BarOp", 0}});
    for (int k = 0; k < count; k++) {
        // The immediate is a word offset.
        a.Op("Atoms", {{"Dest", 7}, {"SrcA", 12}, {"SrcB", 6}, {"Offset", k * static_cast<int>(Local)},
                       {"AtomsSize", pairs[k].Size}, {"AtomOp", pairs[k].Op}});
        Store(a, 7, 10, k * Lanes * 4);
        if (Reduced(pairs[k])) {
            a.Op("Atoms", {{"Dest", RZ}, {"SrcA", RZ}, {"SrcB", 6}, {"Offset", reducedWord + k},
                           {"AtomsSize", pairs[k].Size}, {"AtomOp", pairs[k].Op}});
        }
    }
    a.Op("Bar", {{"BarOp", 0}});
    for (int k = 0; k < count; k++) {
        a.Op("Lds", {{"Dest", 7}, {"SrcA", 12}, {"Offset", k * static_cast<int>(Local) * 4}, {"LsSize2", B32}});
        Store(a, 7, 8, k * Lanes * 4);
        a.Op("Lds", {{"Dest", 7}, {"SrcA", RZ}, {"Offset", (reducedWord + k) * 4}, {"LsSize2", B32}, {"Pred", 0}});
        Store(a, 7, 16, k * 4, 0);
    }
    a.Op("Exit");

    std::vector<uint32_t> values = AtomicValues();
    std::vector<uint32_t> memory = Inputs(16, count * Lanes);
    std::vector<uint32_t> reducedInit = Inputs(17, count);
    std::vector<uint32_t> finalMemory = memory, old(count * Lanes, 0), reduced(Groups * count);
    for (uint32_t group = 0; group < Groups; group++) {
        for (int k = 0; k < count; k++) reduced[group * count + k] = reducedInit[k];
    }
    for (int k = 0; k < count; k++) {
        for (uint32_t g = 0; g < Lanes; g++) {
            uint32_t& word = finalMemory[k * Lanes + g];
            if (!Valid(pairs[k])) continue;
            old[k * Lanes + g] = word;
            word = Apply(pairs[k], word, values[g]);
            uint32_t& sum = reduced[g / Local * count + k];
            if (Reduced(pairs[k])) sum = Apply(pairs[k], sum, values[g]);
        }
    }
    s.Buffers.push_back(InOut(0, memory, finalMemory));
    s.Buffers.push_back(Storage(1, values));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(count * Lanes, 0xCDCDCDCD), old));
    s.Buffers.push_back(InOut(3, std::vector<uint32_t>(Groups * count, 0xCDCDCDCD), reduced));
    s.Buffers.push_back(Storage(4, reducedInit));
    return s;
}

// ---- Compare-and-swap ----

// Per lane: the compare value (buffer 1, word g) and the new value (word Lanes + g), and memory
// words that equal the compare value for some lanes and not for others.
struct CasInputs {
    std::vector<uint32_t> Operands;          // compare values, then new values
    std::vector<uint32_t> Memory;            // CasForms words per lane, form-major
    std::vector<uint32_t> FinalMemory, Old;
};

constexpr int CasForms = 2;

// Form 0 matches on lanes that are not multiples of 3, form 1 on even lanes.
bool CasMatches(int form, uint32_t g) {
    return form == 0 ? g % 3 != 0 : g % 2 == 0;
}

CasInputs MakeCasInputs(uint32_t seed) {
    CasInputs in;
    in.Operands = Inputs(seed, Lanes * 2);
    in.Memory = Inputs(seed + 1, CasForms * Lanes);
    for (int form = 0; form < CasForms; form++) {
        for (uint32_t g = 0; g < Lanes; g++) {
            uint32_t& word = in.Memory[form * Lanes + g];
            // A word that differs from the compare value in one bit only, where it must not match.
            word = CasMatches(form, g) ? in.Operands[g] : in.Operands[g] ^ (1u << (g % 32));
        }
    }
    in.FinalMemory = in.Memory;
    in.Old = in.Memory;
    for (size_t i = 0; i < in.Memory.size(); i++) {
        uint32_t g = static_cast<uint32_t>(i % Lanes);
        if (in.Memory[i] == in.Operands[g]) in.FinalMemory[i] = in.Operands[Lanes + g];
    }
    return in;
}

// R6 = the compare value, R7 = the new value: ATOM.CAS reads them as the pair Rb, Rb + 1.
void LoadCasOperands(Asm& a) {
    Address(a, 4, 1);
    Load(a, 6, 4);
    Load(a, 7, 4, static_cast<int>(Lanes) * 4);
}

// ATOM.CAS (U32 without offset, S32 with one) on each lane's words of buffer 0 at a traced
// address; the old values go to buffer 2.
Shader CompareAndSwapOnStorageBuffers() {
    Shader s;
    s.Name = "CompareAndSwapOnStorageBuffers";
    Asm& a = s.Code;
    GlobalIndex(a);
    LoadCasOperands(a);
    Address(a, 8, 0);
    Address(a, 10, 2);
    for (int form = 0; form < CasForms; form++) {
        a.Op("AtomCas", {{"Dest", 12}, {"SrcA", 8}, {"SrcB", 6}, {"Offset", form * static_cast<int>(Lanes) * 4},
                         {"E", 1}, {"AtomSize", form == 0 ? SizeU32 : SizeS32}});
        Store(a, 12, 10, form * static_cast<int>(Lanes) * 4);
    }
    a.Op("Exit");

    CasInputs in = MakeCasInputs(51);
    s.Buffers.push_back(InOut(0, in.Memory, in.FinalMemory));
    s.Buffers.push_back(Storage(1, in.Operands));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(in.Old.size(), 0xCDCDCDCD), in.Old));
    return s;
}

// Even lanes swap in buffer 0, odd lanes in buffer 3, through one address that only a run-time
// range check resolves (the helper functions carry the compare value as an argument).
Shader CompareAndSwapOnMergedGlobalAddresses() {
    Shader s;
    s.Name = "CompareAndSwapOnMergedGlobalAddresses";
    s.ExpectsCalls = true;
    Asm& a = s.Code;
    GlobalIndex(a);
    LoadCasOperands(a);
    Address(a, 10, 2);
    EvenOrOddAddress(a);
    for (int form = 0; form < CasForms; form++) {
        a.Op("AtomCas", {{"Dest", 12}, {"SrcA", 18}, {"SrcB", 6}, {"Offset", form * static_cast<int>(Lanes) * 4},
                         {"E", 1}});
        Store(a, 12, 10, form * static_cast<int>(Lanes) * 4);
    }
    a.Op("Exit");

    CasInputs in = MakeCasInputs(61);
    std::vector<uint32_t> other = Inputs(63, in.Memory.size());
    std::vector<uint32_t> even = other, odd = other, finalEven = other, finalOdd = other;
    for (size_t i = 0; i < in.Memory.size(); i++) {
        bool isEven = i % Lanes % 2 == 0;
        (isEven ? even : odd)[i] = in.Memory[i];
        (isEven ? finalEven : finalOdd)[i] = in.FinalMemory[i];
    }
    s.Buffers.push_back(InOut(0, even, finalEven));
    s.Buffers.push_back(Storage(1, in.Operands));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(in.Old.size(), 0xCDCDCDCD), in.Old));
    s.Buffers.push_back(InOut(3, odd, finalOdd));
    return s;
}

// ATOMS.CAS on each thread's words in shared memory (copied in from buffer 0 and back out), with
// the byte address in Ra and the word offset in the immediate.
Shader CompareAndSwapOnSharedMemory() {
    Shader s;
    s.Name = "CompareAndSwapOnSharedMemory";
    s.SharedBytes = CasForms * Local * 4;
    const int local = static_cast<int>(Local);
    Asm& a = s.Code;
    GlobalIndex(a);
    LoadCasOperands(a);
    Address(a, 8, 0);
    Address(a, 10, 2);
    a.Op("ShlI", {{"Dest", 12}, {"SrcA", Tid}, {"Imm20", 2}});
    for (int form = 0; form < CasForms; form++) {
        Load(a, 13, 8, form * static_cast<int>(Lanes) * 4);
        a.Op("Sts", {{"Dest", 13}, {"SrcA", 12}, {"Offset", form * local * 4}, {"LsSize2", B32}});
    }
    a.Op("Bar", {{"BarOp", 0}});
    for (int form = 0; form < CasForms; form++) {
        a.Word(Asm::Encode("AtomsCas", {{"Dest", 13}, {"SrcA", 12}, {"SrcB", 6}, {"Offset", form * local},
                                        {"AtomsSize", form == 0 ? SizeU32 : SizeS32}}) |
               (std::uint64_t{4} << 52));
        Store(a, 13, 10, form * static_cast<int>(Lanes) * 4);
    }
    a.Op("Bar", {{"BarOp", 0}});
    for (int form = 0; form < CasForms; form++) {
        a.Op("Lds", {{"Dest", 13}, {"SrcA", 12}, {"Offset", form * local * 4}, {"LsSize2", B32}});
        Store(a, 13, 8, form * static_cast<int>(Lanes) * 4);
    }
    a.Op("Exit");

    CasInputs in = MakeCasInputs(71);
    s.Buffers.push_back(InOut(0, in.Memory, in.FinalMemory));
    s.Buffers.push_back(Storage(1, in.Operands));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(in.Old.size(), 0xCDCDCDCD), in.Old));
    return s;
}

// ---- Warp instructions ----

// R20 = the lane's index in its subgroup; R21 = the bit position of its block of 8 lanes in a
// ballot word.
void LaneAndBlock(Asm& a) {
    a.Op("S2r", {{"Dest", 20}, {"SReg", SrLaneId}})
        .Op("Lop32i", {{"Dest", 21}, {"SrcA", 20}, {"Imm32", 0x18}, {"LogicOp", 0}});
}

// Rd = the byte of ballot word rs that belongs to the lane's block of 8.
void BlockByte(Asm& a, int rd, int rs) {
    a.Op("ShrR", {{"Dest", rd}, {"SrcA", rs}, {"SrcB", 21}})
        .Op("Lop32i", {{"Dest", rd}, {"SrcA", rd}, {"Imm32", 0xFF}, {"LogicOp", 0}});
}

// Whether lane g votes true: blocks of 32 lanes that are all true, all false, or mixed in every
// block of 8 (two patterns).
bool VoteOf(uint32_t g) {
    switch (g / 32 % 4) {
    case 0: return true;
    case 1: return false;
    case 2: return g % 8 < 3;
    default: return g % 8 == 7;
    }
}

Shader WarpVotes() {
    Shader s;
    s.Name = "WarpVotes";
    Asm& a = s.Code;
    GlobalIndex(a);
    LaneAndBlock(a);
    Address(a, 4, 0);
    Load(a, 6, 4);
    a.Op("Lop32i", {{"Dest", 7}, {"SrcA", 6}, {"Imm32", 1}, {"LogicOp", 0}})
        .Op("IsetpI", {{"DestPred", 1}, {"DestPredInv", PT}, {"SrcA", 7}, {"Imm20", 0}, {"IComp", 5}, {"SrcPred", PT}})
        .Op("Vote", {{"Dest", 8}, {"VoteMode", 0}, {"SrcPred", 1}, {"DestPred", 2}})
        .Op("Vote", {{"Dest", RZ}, {"VoteMode", 1}, {"SrcPred", 1}, {"DestPred", 3}})
        .Op("Vote", {{"Dest", 9}, {"VoteMode", 2}, {"SrcPred", 1}, {"DestPred", 4}})
        .Op("Vote", {{"Dest", 10}, {"VoteMode", 2}, {"SrcPred", 1}, {"SrcPredInv", 1}, {"DestPred", 5}})
        .Op("Vote", {{"Dest", 11}, {"VoteMode", 0}, {"SrcPred", PT}, {"DestPred", 6}})
        .Op("P2rI", {{"Dest", 12}, {"SrcA", RZ}, {"Imm20", 0x7E}})
        // A vote whose predicate is both source and destination: the ballot is of the predicate
        // as it was before the vote.
        .Op("Vote", {{"Dest", 18}, {"VoteMode", 0}, {"SrcPred", 1}, {"DestPred", 1}});
    BlockByte(a, 13, 8);
    BlockByte(a, 14, 9);
    BlockByte(a, 15, 10);
    BlockByte(a, 16, 11);
    BlockByte(a, 19, 18);
    a.Op("ShlI", {{"Dest", 17}, {"SrcA", Gid}, {"Imm20", 5}});
    Address(a, 22, 1, 17);
    for (int i = 0; i < 5; i++) Store(a, 12 + i, 22, i * 4);
    Store(a, 19, 22, 5 * 4);
    a.Op("Exit");

    std::vector<uint32_t> in = Inputs(21, Lanes);
    for (uint32_t g = 0; g < Lanes; g++) in[g] = (in[g] & ~1u) | (VoteOf(g) ? 1u : 0u);
    constexpr uint32_t Words = 8;
    std::vector<uint32_t> expected(Lanes * Words, 0xCDCDCDCD);
    for (uint32_t g = 0; g < Lanes; g++) {
        uint32_t first = g & ~7u;
        uint32_t ballot = 0;
        for (uint32_t other = first; other < first + 8; other++) ballot |= (VoteOf(other) ? 1u : 0u) << (other - first);
        bool all = ballot == 0xFF, any = ballot != 0, equal = all || !any;
        uint32_t preds = (VoteOf(g) ? 1u << 1 : 0) | (all ? 1u << 2 : 0) | (any ? 1u << 3 : 0) |
                         (equal ? 1u << 4 : 0) | (equal ? 1u << 5 : 0) | (1u << 6);
        // The ballots of ALL, EQ, inverted EQ, PT, and ALL of the predicate it writes.
        const uint32_t words[] = {preds, ballot, ballot, ~ballot & 0xFF, 0xFF, ballot};
        for (uint32_t i = 0; i < 6; i++) expected[g * Words + i] = words[i];
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes * Words, 0xCDCDCDCD), expected));
    return s;
}

// The source lane of a machine shuffle in a warp of 32 and whether it is valid, for lane l with
// operand b and control word c (clamp bits 0..4, segment mask bits 8..12).
struct ShuffleResult {
    uint32_t Source;
    bool Valid;
};

ShuffleResult MachineShuffle(int mode, uint32_t l, uint32_t b, uint32_t c) {
    uint32_t clamp = c & 0x1F, segMask = (c >> 8) & 0x1F;
    uint32_t minLane = l & segMask, maxLane = (clamp & ~segMask) | minLane;
    switch (mode) {
    case 0: {
        uint32_t src = (b & ~segMask) | minLane;
        return {src, src <= maxLane};
    }
    case 1: {
        uint32_t src = l - b;
        return {src, static_cast<int32_t>(src) >= static_cast<int32_t>(minLane)};
    }
    case 2: {
        uint32_t src = l + b;
        return {src, src <= maxLane};
    }
    default: {
        uint32_t src = l ^ b;
        return {src, src <= maxLane};
    }
    }
}

struct ShuffleForm {
    int Mode;
    int BRegister; // -1: the immediate
    int BImmediate;
    int CRegister;
    int CImmediate;
    std::function<uint32_t(uint32_t lane)> B; // the lane operand the test sets up, per lane of 32
    uint32_t C;
};

// The lane operand and the control word from registers or immediates: the immediates share
// their bits with the register fields.
std::uint64_t ShflWord(const ShuffleForm& f, int pred) {
    bool bReg = f.BRegister >= 0, cReg = f.CRegister >= 0;
    if (bReg && cReg) {
        return Asm::Encode("Shfl", {{"Dest", 7}, {"SrcA", 6}, {"ShflMode", f.Mode}, {"DestPred", pred},
                                    {"SrcB", f.BRegister}, {"SrcC", f.CRegister}});
    }
    if (bReg) {
        return Asm::Encode("Shfl", {{"Dest", 7}, {"SrcA", 6}, {"ShflMode", f.Mode}, {"DestPred", pred},
                                    {"SrcB", f.BRegister}, {"Imm13", f.CImmediate}, {"CFixShfl", 1}});
    }
    if (cReg) {
        return Asm::Encode("Shfl", {{"Dest", 7}, {"SrcA", 6}, {"ShflMode", f.Mode}, {"DestPred", pred},
                                    {"Imm5", f.BImmediate}, {"BFixShfl", 1}, {"SrcC", f.CRegister}});
    }
    return Asm::Encode("Shfl", {{"Dest", 7}, {"SrcA", 6}, {"ShflMode", f.Mode}, {"DestPred", pred},
                                {"Imm5", f.BImmediate}, {"BFixShfl", 1}, {"Imm13", f.CImmediate}, {"CFixShfl", 1}});
}

// Segments of 8 lanes (segment mask 0x18) keep every shuffle inside the lane's block of 8.
Shader WarpShuffles() {
    Shader s;
    s.Name = "WarpShuffles";
    s.ExpectsCalls = true;
    Asm& a = s.Code;
    GlobalIndex(a);
    LaneAndBlock(a);
    Address(a, 4, 0);
    Load(a, 6, 4);
    // R24 = lane * 3 & 7, R25 = lane & 7, R26 = 1 + (lane & 1), R27 = 2, R28 = 0x1803.
    a.Op("IscaddR", {{"Dest", 24}, {"SrcA", 20}, {"SrcB", 20}, {"Shift", 1}})
        .Op("Lop32i", {{"Dest", 24}, {"SrcA", 24}, {"Imm32", 7}, {"LogicOp", 0}})
        .Op("Lop32i", {{"Dest", 25}, {"SrcA", 20}, {"Imm32", 7}, {"LogicOp", 0}})
        .Op("Lop32i", {{"Dest", 26}, {"SrcA", 20}, {"Imm32", 1}, {"LogicOp", 0}})
        .Op("IaddI", {{"Dest", 26}, {"SrcA", 26}, {"Imm20", 1}})
        .Op("Mov32i", {{"Dest", 27}, {"Imm32", 2}})
        .Op("Mov32i", {{"Dest", 28}, {"Imm32", 0x1803}});
    const std::vector<ShuffleForm> forms = {
        {0, 24, 0, -1, 0x1807, [](uint32_t l) { return l * 3 & 7; }, 0x1807},
        {0, 25, 0, 28, 0, [](uint32_t l) { return l & 7; }, 0x1803},
        {0, -1, 6, -1, 0x1806, [](uint32_t) { return 6u; }, 0x1806},
        {1, -1, 2, -1, 0x1800, [](uint32_t) { return 2u; }, 0x1800},
        {1, 26, 0, 28, 0, [](uint32_t l) { return 1 + (l & 1); }, 0x1803},
        {2, 26, 0, -1, 0x1807, [](uint32_t l) { return 1 + (l & 1); }, 0x1807},
        {2, -1, 3, 28, 0, [](uint32_t) { return 3u; }, 0x1803},
        {3, -1, 5, -1, 0x1807, [](uint32_t) { return 5u; }, 0x1807},
        {3, 27, 0, 28, 0, [](uint32_t) { return 2u; }, 0x1803},
    };
    const int words = 12;
    a.Op("ImulI", {{"Dest", 17}, {"SrcA", Gid}, {"Imm20", words * 4}});
    Address(a, 22, 1, 17);
    for (size_t i = 0; i < forms.size(); i++) {
        const ShuffleForm& f = forms[i];
        int pred = static_cast<int>(i % 6);
        a.Word(ShflWord(f, pred));
        Store(a, 7, 22, static_cast<int>(i) * 4);
        // The validity predicates of forms 0-5 and then of the rest, packed after each group.
        if (pred == 5 || i + 1 == forms.size()) {
            a.Op("P2rI", {{"Dest", 8}, {"SrcA", RZ}, {"Imm20", (1 << (pred + 1)) - 1}});
            Store(a, 8, 22, (i < 6 ? 9 : 10) * 4);
        }
    }
    a.Op("Exit");

    std::vector<uint32_t> in = Inputs(31, Lanes);
    std::vector<uint32_t> expected(Lanes * words, 0xCDCDCDCD);
    for (uint32_t g = 0; g < Lanes; g++) {
        uint32_t block = g & ~31u, l = g & 31u;
        uint32_t predicates[2] = {0, 0};
        for (size_t i = 0; i < forms.size(); i++) {
            ShuffleResult r = MachineShuffle(forms[i].Mode, l, forms[i].B(l), forms[i].C);
            expected[g * words + i] = r.Valid ? in[block + (r.Source & 31)] : in[g];
            if (r.Valid) predicates[i < 6 ? 0 : 1] |= 1u << (i % 6);
        }
        expected[g * words + 9] = predicates[0];
        expected[g * words + 10] = predicates[1];
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes * words, 0xCDCDCDCD), expected));
    return s;
}

Shader SwizzleAdd() {
    Shader s;
    s.Name = "SwizzleAdd";
    const std::vector<int> masks = {0xE4, 0x1B, 0x00, 0xFF, 0x6C};
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 0);
    Load(a, 6, 4);
    Load(a, 7, 4, static_cast<int>(Lanes) * 4);
    a.Op("ImulI", {{"Dest", 17}, {"SrcA", Gid}, {"Imm20", static_cast<int>(masks.size()) * 4}});
    Address(a, 22, 1, 17);
    for (size_t i = 0; i < masks.size(); i++) {
        a.Op("Fswzadd", {{"Dest", 8}, {"SrcA", 6}, {"SrcB", 7}, {"Imm8", masks[i]}});
        Store(a, 8, 22, static_cast<int>(i) * 4);
    }
    a.Op("Exit");

    std::vector<uint32_t> in(Lanes * 2);
    for (uint32_t g = 0; g < Lanes; g++) {
        in[g] = Bits(static_cast<float>(g) * 0.5f - 17.0f);
        in[Lanes + g] = Bits(static_cast<float>(g % 9) * 4.0f + 0.25f);
    }
    const float xSigns[] = {1.0f, -1.0f, 1.0f, 0.0f};
    const float ySigns[] = {1.0f, 1.0f, -1.0f, 1.0f};
    std::vector<uint32_t> expected(Lanes * masks.size());
    for (uint32_t g = 0; g < Lanes; g++) {
        for (size_t i = 0; i < masks.size(); i++) {
            uint32_t index = (static_cast<uint32_t>(masks[i]) >> ((g & 3) * 2)) & 3;
            float x = std::bit_cast<float>(in[g]), y = std::bit_cast<float>(in[Lanes + g]);
            expected[g * masks.size() + i] = Bits(x * xSigns[index] + y * ySigns[index]);
        }
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(expected.size(), 0), expected));
    return s;
}

// ---- Video instructions ----

Shader VideoInstructions() {
    using Kestrov::TestKit::VmadForm;
    using Kestrov::TestKit::VmnmxForm;
    Shader s;
    s.Name = "VideoInstructions";
    const std::vector<VmadForm> vmads = {
        {0, 2, 0, 0, false, true, 0},   {14, 8, 1, 1, true, true, 0}, {4, 12, 2, 2, true, true, 0},
        {6, 6, 3, 0, true, true, 0},    {9, 13, 0, 2, false, true, 0}, {1, 0, 3, 1, true, true, 0},
        // Immediate B 0x8001: its bits 8..10 stand in the select's low bits.
        {9, 8 | 0, 0, 0, false, false, 0x8001}, {5, 0 | 6, 2, 0, true, false, 0x06FE},
    };
    const std::vector<VmnmxForm> vmnmxs = {
        {12, 13, 1, false, false, false}, {0, 14, 4, true, false, false}, {6, 6, 7, true, true, true},
        {9, 1, 5, false, false, true},    {5, 10, 6, true, true, false},  {14, 3, 0, false, true, false},
        {8, 11, 2, true, false, true},    {2, 4, 3, false, false, false},
    };
    struct Vsetp {
        int ASelect, BSelect, Cond, Bop;
    };
    const std::vector<Vsetp> vsetps = {{1, 9, 1, 0}, {14, 0, 2, 1}, {12, 13, 6, 2}, {6, 6, 4, 0}, {8, 10, 5, 0}};
    const int words = static_cast<int>(vmads.size() + vmnmxs.size() + vsetps.size());

    Asm& a = s.Code;
    GlobalIndex(a);
    a.Op("ImulI", {{"Dest", 17}, {"SrcA", Gid}, {"Imm20", 12}});
    Address(a, 4, 0, 17);
    Load(a, 8, 4, 0);
    Load(a, 9, 4, 4);
    Load(a, 10, 4, 8);
    a.Op("ImulI", {{"Dest", 18}, {"SrcA", Gid}, {"Imm20", words * 4}})
        // P3 = bit 0 of C: the source predicate of the comparisons.
        .Op("Lop32i", {{"Dest", 11}, {"SrcA", 10}, {"Imm32", 1}, {"LogicOp", 0}})
        .Op("IsetpI", {{"DestPred", 3}, {"DestPredInv", PT}, {"SrcA", 11}, {"Imm20", 0}, {"IComp", 5}, {"SrcPred", PT}});
    Address(a, 22, 1, 18);
    int slot = 0;
    for (const VmadForm& f : vmads) {
        if (f.BVideo) {
            a.Op("Vmad", {{"Dest", 7}, {"SrcA", 8}, {"SrcB", 9}, {"SrcC", 10}, {"ASelect", f.ASelect},
                          {"BSelect", f.BSelect}, {"BVideo", 1}, {"Mode", f.Mode}, {"Scale", f.Scale},
                          {"Sat", f.Sat ? 1 : 0}});
        } else {
            a.Op("Vmad", {{"Dest", 7}, {"SrcA", 8}, {"Imm16", f.Imm16}, {"BSelect", f.BSelect}, {"SrcC", 10},
                          {"ASelect", f.ASelect}, {"Mode", f.Mode}, {"Scale", f.Scale}, {"Sat", f.Sat ? 1 : 0}});
        }
        Store(a, 7, 22, slot++ * 4);
    }
    for (const VmnmxForm& f : vmnmxs) {
        a.Op("Vmnmx", {{"Dest", 7}, {"SrcA", 8}, {"SrcB", 9}, {"SrcC", 10}, {"ASelect", f.ASelect},
                       {"BSelect", f.BSelect}, {"BVideo", 1}, {"VideoOp", f.Op}, {"Mn", f.Max ? 1 : 0},
                       {"Sat", f.Sat ? 1 : 0}, {"DFormat", f.SignedDest ? 1 : 0}});
        Store(a, 7, 22, slot++ * 4);
    }
    for (const Vsetp& f : vsetps) {
        a.Op("Vsetp", {{"SrcA", 8}, {"SrcB", 9}, {"ASelect", f.ASelect}, {"BSelect", f.BSelect}, {"BVideo", 1},
                       {"VComp", f.Cond}, {"SrcPred", 3}, {"Bop", f.Bop}, {"DestPred", 0}, {"DestPredInv", 1}})
            .Op("P2rI", {{"Dest", 7}, {"SrcA", RZ}, {"Imm20", 3}});
        Store(a, 7, 22, slot++ * 4);
    }
    a.Op("Exit");


    // Inputs: the edge values of every part, then mixed words.
    const std::vector<uint32_t> edges = {0u,          0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00FF00FFu,
                                         0xFF00FF00u, 0x80808080u, 0x7F7F7F7Fu, 0x00018000u, 0x12345678u};
    std::vector<uint32_t> in = Inputs(41, Lanes * 3);
    for (uint32_t g = 0; g < Lanes; g++) {
        for (uint32_t r = 0; r < 3; r++) {
            if ((g + r) % 3 == 0) in[g * 3 + r] = edges[(g / 3 + r * 7) % edges.size()];
        }
    }
    std::vector<uint32_t> expected(Lanes * words);
    for (uint32_t g = 0; g < Lanes; g++) {
        uint32_t ra = in[g * 3], rb = in[g * 3 + 1], rc = in[g * 3 + 2];
        size_t w = 0;
        for (const VmadForm& f : vmads) expected[g * words + w++] = Kestrov::TestKit::ModelVmad(f, ra, rb, rc);
        for (const VmnmxForm& f : vmnmxs) expected[g * words + w++] = Kestrov::TestKit::ModelVmnmx(f, ra, rb, rc);
        bool source = (rc & 1) != 0;
        for (const Vsetp& f : vsetps) {
            bool cmp = Kestrov::TestKit::ModelVsetpCompare(f.ASelect, f.BSelect, f.Cond, ra, rb);
            auto combine = [&](bool x) { return f.Bop == 0 ? x && source : f.Bop == 1 ? x || source : x != source; };
            expected[g * words + w++] = (combine(cmp) ? 1u : 0u) | (combine(!cmp) ? 2u : 0u);
        }
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes * words, 0xCDCDCDCD), expected));
    return s;
}

std::vector<std::function<Shader()>> Shaders() {
    return {AtomicsOnStorageBuffers,
            AtomicsOnMergedGlobalAddresses,
            AtomicsOnSharedMemory,
            CompareAndSwapOnStorageBuffers,
            CompareAndSwapOnMergedGlobalAddresses,
            CompareAndSwapOnSharedMemory,
            WarpVotes,
            WarpShuffles,
            SwizzleAdd,
            VideoInstructions};
}

nlohmann::json JobOf(const Shader& s, int subgroup) {
    return {{"key", s.Name}, {"code", "code.bin"}, {"stage", "cs"}, {"c1", ""}, {"local", {Local, 1, 1}},
            {"shared", s.SharedBytes}, {"subgroup", subgroup}};
}

RunDescription RunOf(const Shader& s) {
    RunDescription run;
    run.Dispatch = {Groups, 1, 1};
    run.Local = {Local, 1, 1};
    run.NumWorkGroupsCb0Offset = 0x0C;
    run.Buffers = s.Buffers;
    return run;
}

size_t FunctionCalls(const std::vector<uint8_t>& module) {
    size_t calls = 0;
    for (const auto& words : SpirvInstructions(module)) {
        calls += (words[0] & 0xFFFF) == static_cast<uint32_t>(spv::Op::OpFunctionCall);
    }
    return calls;
}

class WarpAtomicRunTest : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

// The lavapipe subgroup has 8 lanes; the job says so. Each shader is translated with debug
// statements and without them.
TEST_P(WarpAtomicRunTest, OutputsMatchTheHostComputation) {
    auto [index, debug] = GetParam();
    Shader shader = Shaders()[index]();
    nlohmann::json job = JobOf(shader, 8);
    job["debug"] = debug;
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, job, shader.Code.Bytes());
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));
    EXPECT_EQ(FunctionCalls(translated.Module) != 0, shader.ExpectsCalls);

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    std::vector<std::string> problems = RunAndCompare(*runner, translated, RunOf(shader));
    std::string lines;
    for (const std::string& problem : problems) lines += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << lines;
}

// What the job's host subgroup size changes. Up to 32 lanes the warp instructions map directly to
// subgroup operations, so the module is the same for 8, 16 and 32 lanes, and the run at
// lavapipe's 8 lanes stands for the others. Wider hosts vote through the ballot word of the
// lane's group of 32 (two or four ballot words) and shuffle within it.
struct SubgroupFacts {
    size_t Votes = 0;              // OpGroupNonUniformAll, Any and AllEqual
    uint32_t HighestBallotWord = 0; // the highest word extracted from a ballot
    size_t Shuffles = 0;
};

SubgroupFacts FactsOf(const std::vector<uint8_t>& module) {
    SubgroupFacts facts;
    std::vector<uint32_t> ballots;
    for (const auto& words : SpirvInstructions(module)) {
        auto op = static_cast<spv::Op>(words[0] & 0xFFFF);
        if (op == spv::Op::OpGroupNonUniformAll || op == spv::Op::OpGroupNonUniformAny ||
            op == spv::Op::OpGroupNonUniformAllEqual) {
            facts.Votes++;
        }
        if (op == spv::Op::OpGroupNonUniformShuffle) facts.Shuffles++;
        if (op == spv::Op::OpGroupNonUniformBallot) ballots.push_back(words[2]);
        if (op == spv::Op::OpCompositeExtract && words.size() == 5 &&
            std::find(ballots.begin(), ballots.end(), words[3]) != ballots.end()) {
            facts.HighestBallotWord = std::max(facts.HighestBallotWord, words[4]);
        }
    }
    return facts;
}

TEST(SubgroupSizes, WarpSizedHostsGetOneModuleAndWiderHostsVoteThroughBallotWords) {
    struct Program {
        std::string Name;
        nlohmann::json Job;
        std::vector<uint8_t> Code;
    };
    std::vector<Program> programs;
    for (const char* name : {"sg_vote", "sg_shuffle_xor"}) {
        std::filesystem::path folder = std::filesystem::path(XLATE_TEST_DATA) / "run" / name;
        programs.push_back({name, LoadJob(folder), {}});
    }
    for (const auto& make : {WarpVotes, WarpShuffles}) {
        Shader shader = make();
        programs.push_back({shader.Name, JobOf(shader, 8), shader.Code.Bytes()});
    }
    for (const Program& program : programs) {
        SCOPED_TRACE(program.Name);
        auto translate = [&](int subgroup) {
            nlohmann::json job = program.Job;
            job["subgroup"] = subgroup;
            TranslateOutcome outcome =
                program.Code.empty() ? TranslateJob(XLATE_BINARY, job) : TranslateCode(XLATE_BINARY, job, program.Code);
            EXPECT_TRUE(outcome.Success) << outcome.Error;
            if (!outcome.Success) return std::vector<uint8_t>{};
            EXPECT_TRUE(IsValidSpirv(outcome.Success->Module)) << "subgroup " << subgroup;
            return outcome.Success->Module;
        };
        std::vector<uint8_t> at8 = translate(8);
        ASSERT_FALSE(at8.empty());
        EXPECT_EQ(translate(16), at8);
        EXPECT_EQ(translate(32), at8);
        SubgroupFacts narrow = FactsOf(at8);
        EXPECT_EQ(narrow.HighestBallotWord, 0u);
        for (int wide : {64, 128}) {
            SCOPED_TRACE(wide);
            SubgroupFacts facts = FactsOf(translate(wide));
            EXPECT_EQ(facts.Votes, 0u);
            uint32_t words = narrow.Votes != 0 ? (wide == 64 ? 1u : 3u) : 0u;
            EXPECT_EQ(facts.HighestBallotWord, words);
            EXPECT_EQ(facts.Shuffles, narrow.Shuffles);
        }
    }
}

// shared_atomics swaps one slot per invocation with ATOMS.CAS (slots[l], word 2 of each
// invocation's four in ssbo1, must end as the exchanged value + 1) after a swap that never
// matches. The corpus run compares everything; this names the slots when they go wrong.
TEST(SharedAtomicsCase, TheAtomsCasSlotsHoldTheSwappedValue) {
    std::filesystem::path folder = std::filesystem::path(XLATE_TEST_DATA) / "run" / "shared_atomics";
    RunDescription run = LoadRunDescription(folder);
    TranslateOutcome outcome = TranslateJob(XLATE_BINARY, LoadJob(folder));
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    ASSERT_TRUE(IsValidSpirv(outcome.Success->Module));
    size_t swaps = 0;
    for (const auto& words : SpirvInstructions(outcome.Success->Module)) {
        swaps += (words[0] & 0xFFFF) == static_cast<uint32_t>(spv::Op::OpAtomicCompareExchange);
    }
    EXPECT_EQ(swaps, 2u);
    KESTROV_VK_RUNNER_OR_SKIP(runner);

    std::set<uint32_t> slots;
    for (uint32_t invocation = 0; invocation < Lanes; invocation++) slots.insert(invocation * 16 + 8);
    RunDescription onlySlots = run;
    size_t regions = 0;
    for (RunBuffer& buffer : onlySlots.Buffers) {
        for (CompareRegion& region : buffer.Compare) {
            regions += buffer.Name == "ssbo1";
            for (uint32_t offset = region.Offset; offset < region.Offset + region.Size; offset += 4) {
                if (buffer.Name != "ssbo1" || slots.count(offset) == 0) region.Unchecked.insert(offset);
            }
        }
    }
    ASSERT_EQ(regions, 1u);
    std::vector<std::string> problems = RunAndCompare(*runner, *outcome.Success, onlySlots);
    std::string lines;
    for (const std::string& problem : problems) lines += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << lines;
}

INSTANTIATE_TEST_SUITE_P(Assembled, WarpAtomicRunTest,
                         ::testing::Combine(::testing::Range(size_t(0), Shaders().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             return Shaders()[std::get<0>(info.param)]().Name +
                                    (std::get<1>(info.param) ? "" : "_debug_off");
                         });

} // namespace
