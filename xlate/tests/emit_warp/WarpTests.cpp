// FSWZADD, SHFL and VOTE: instruction words through the opcode table to IR text, and votes and
// ballots run on every lane of host subgroups of 32, 64 and 128 lanes, where each group of 32
// lanes must behave as one warp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Failures.h"
#include "WarpKit.h"

namespace Kestrov::EmitWarp {
namespace {

// Register index 255 reads as 0 and drops whatever is written to it; the expected texts below
// depend on both.
constexpr int RZ = 255;
// Predicate index 7 as a destination drops the result, so no copy to it is printed.
constexpr int PT = 7;

// The flag comparisons read R1 after the copy, not the temporary %0, so CC0 (zero) and CC1
// (negative) describe what the register really holds. The mask passes through unchanged and prints
// in decimal: 0xE4 is 228 and 0x1B is 27.
TEST(Fswzadd, AddsWithTheMaskAndSetsFlagsFromTheWrittenRegister) {
    struct Case {
        const char* Name;
        std::uint64_t Word;
        const char* Text;
    };
    const Case cases[] = {
        {"plain", Asm::Encode("Fswzadd", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"Imm8", 0xE4}}),
         "%0 = SwizzleAdd R2, R3, 228\n"
         "R1 = Copy %0\n"},
        {"flags", Asm::Encode("Fswzadd", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"Imm8", 0xE4}, {"WriteCC", 1}}),
         "%0 = SwizzleAdd R2, R3, 228\n"
         "R1 = Copy %0\n"
         "%1 = CompareEqual.FP32 R1, 0\n"
         "CC0 = Copy %1\n"
         "%2 = CompareLess.FP32 R1, 0\n"
         "CC1 = Copy %2\n"},
        // RZ reads as 0 after the dropped write: zero set, negative clear.
        {"flags of RZ", Asm::Encode("Fswzadd", {{"Dest", RZ}, {"SrcA", RZ}, {"SrcB", 3}, {"Imm8", 0x1B}, {"WriteCC", 1}}),
         "%0 = SwizzleAdd 0, R3, 27\n"
         "%1 = CompareEqual.FP32 0, 0\n"
         "CC0 = Copy %1\n"
         "%2 = CompareLess.FP32 0, 0\n"
         "CC1 = Copy %2\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(EmitText(c.Word), c.Text) << c.Name;
}

// Modes 0 to 3 select Shuffle, ShuffleUp, ShuffleDown and ShuffleXor. BFixShfl replaces the SrcB
// register with Imm5 and CFixShfl replaces SrcC with Imm13, independently of each other and of the
// mode. Cases that leave ShflMode out expect the mode 0 form.
TEST(Shfl, ModesAndOperandForms) {
    struct Case {
        const char* Name;
        std::uint64_t Word;
        const char* Text;
    };
    // The control immediate reaches the operation with all its bits: 0x1C1F stays 0x1c1f and is
    // not split or masked. 0x1F is printed as 31, so the printer's number format differs between
    // the two cases.
    const Case cases[] = {
        {"index, registers", Asm::Encode("Shfl", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}, {"ShflMode", 0}, {"DestPred", 0}}),
         "%0, %1 = Shuffle R2, R3, R4\nR1 = Copy %0\nP0 = Copy %1\n"},
        {"up", Asm::Encode("Shfl", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}, {"ShflMode", 1}, {"DestPred", 0}}), "%0, %1 = ShuffleUp R2, R3, R4\nR1 = Copy %0\nP0 = Copy %1\n"},
        {"down", Asm::Encode("Shfl", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}, {"ShflMode", 2}, {"DestPred", 0}}),
         "%0, %1 = ShuffleDown R2, R3, R4\nR1 = Copy %0\nP0 = Copy %1\n"},
        {"butterfly", Asm::Encode("Shfl", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}, {"ShflMode", 3}, {"DestPred", 0}}),
         "%0, %1 = ShuffleXor R2, R3, R4\nR1 = Copy %0\nP0 = Copy %1\n"},
        {"lane immediate", Asm::Encode("Shfl", {{"Dest", 1}, {"SrcA", 2}, {"Imm5", 31}, {"BFixShfl", 1}, {"SrcC", 4}, {"DestPred", 0}}),
         "%0, %1 = Shuffle R2, 31, R4\nR1 = Copy %0\nP0 = Copy %1\n"},
        {"control immediate", Asm::Encode("Shfl", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"Imm13", 0x1C1F}, {"CFixShfl", 1}, {"ShflMode", 2}, {"DestPred", 0}}),
         "%0, %1 = ShuffleDown R2, R3, 0x1c1f\nR1 = Copy %0\nP0 = Copy %1\n"},
        {"both immediate", Asm::Encode("Shfl", {{"Dest", 1}, {"SrcA", 2}, {"Imm5", 16}, {"BFixShfl", 1}, {"Imm13", 0x1F}, {"CFixShfl", 1}, {"ShflMode", 3}, {"DestPred", 0}}),
         "%0, %1 = ShuffleXor R2, 16, 31\nR1 = Copy %0\nP0 = Copy %1\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(EmitText(c.Word), c.Text) << c.Name;

    // A PT predicate destination and an RZ register destination drop their copies.
    EXPECT_EQ(EmitText(Asm::Encode("Shfl", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}, {"DestPred", PT}})),
              "%0, %1 = Shuffle R2, R3, R4\nR1 = Copy %0\n");
    // The shuffle still defines both %0 and %1 when one of them has no destination, so the
    // surviving copy keeps its temporary's number.
    EXPECT_EQ(EmitText(Asm::Encode("Shfl", {{"Dest", RZ}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}, {"DestPred", 2}})),
              "%0, %1 = Shuffle R2, R3, R4\nP2 = Copy %1\n");
}

// Builds a vote on P2 with the vote result in destPred and the ballot in rd. Passing RZ as rd
// leaves only the vote, and PT as destPred leaves only the ballot.
std::uint64_t Vote(int mode, int rd, bool inverted = false, int destPred = 1) {
    return Asm::Encode("Vote", {{"Dest", rd}, {"VoteMode", mode}, {"SrcPred", 2}, {"SrcPredInv", inverted ? 1 : 0},
                                {"DestPred", destPred}});
}

TEST(Vote, WarpSizedHostsVoteAndBallotDirectly) {
    struct Case {
        int Mode;
        int Rd;
        bool Inverted;
        int DestPred;
        const char* Text;
    };
    // Modes 0, 1 and 2 are all, any and all-equal. An inverted source is negated first, so vote
    // and ballot both see the negated value, and the vote is written before the ballot.
    const Case cases[] = {
        {0, RZ, false, 1, "%0 = VoteAll P2\nP1 = Copy %0\n"},
        {1, RZ, true, 1, "%0 = BitwiseNot P2\n%1 = VoteAny %0\nP1 = Copy %1\n"},
        {2, 5, false, 1, "%0 = VoteAllEqual P2\nP1 = Copy %0\n%1 = Ballot P2\nR5 = Copy %1\n"},
        // Mode 3 has no vote; with the predicate result going to PT only the ballot is written.
        {3, 5, true, PT, "%0 = BitwiseNot P2\n%1 = Ballot %0\nR5 = Copy %1\n"},
    };
    // A subgroup of at most 32 lanes fits in one ballot word, so no word has to be selected and
    // both sizes expect the same text.
    for (int size : {8, 32}) {
        for (const Case& c : cases) {
            EXPECT_EQ(EmitText(Vote(c.Mode, c.Rd, c.Inverted, c.DestPred), size), c.Text)
                << "mode " << c.Mode << " size " << size;
        }
    }
}

// The native vote would span the whole host subgroup, so the vote is worked out from the ballot
// word of the lane's own 32: "any" becomes word != 0. On 64 lanes, lane 40 gives 40 & 32 = 32,
// which is nonzero and selects Ballot[1]. On 128 lanes, lane 100 gives 100 >> 5 = 3, so the chain
// of selects ends on Ballot[3]; lanes 0 to 31 match no comparison and keep the first word.
TEST(Vote, WideHostsTakeTheBallotWordOfTheLanesGroup) {
    // 64 lanes: bit 5 of the lane index picks the word.
    EXPECT_EQ(EmitText(Vote(1, RZ), 64),
              "%0 = Load.Input 28\n"
              "%1 = Ballot P2\n"
              "%2 = Ballot[1] P2\n"
              "%3 = BitwiseAnd %0, 32\n"
              "%4 = ConditionalSelect %3, %2, %1\n"
              "%5 = CompareNotEqual %4, 0\n"
              "P1 = Copy %5\n");
    // 128 lanes: the lane index >> 5 picks one of four words.
    EXPECT_EQ(EmitText(Vote(3, 5, false, PT), 128),
              "%0 = Load.Input 28\n"
              "%1 = ShiftRightU32 %0, 5\n"
              "%2 = Ballot P2\n"
              "%3 = CompareEqual %1, 1\n"
              "%4 = Ballot[1] P2\n"
              "%5 = ConditionalSelect %3, %4, %2\n"
              "%6 = CompareEqual %1, 2\n"
              "%7 = Ballot[2] P2\n"
              "%8 = ConditionalSelect %6, %7, %5\n"
              "%9 = CompareEqual %1, 3\n"
              "%10 = Ballot[3] P2\n"
              "%11 = ConditionalSelect %9, %10, %8\n"
              "%12 = Load.Input 28\n"
              "%13 = ShiftRightU32 %12, 5\n"
              "%14 = Ballot P2\n"
              "%15 = CompareEqual %13, 1\n"
              "%16 = Ballot[1] P2\n"
              "%17 = ConditionalSelect %15, %16, %14\n"
              "%18 = CompareEqual %13, 2\n"
              "%19 = Ballot[2] P2\n"
              "%20 = ConditionalSelect %18, %19, %17\n"
              "%21 = CompareEqual %13, 3\n"
              "%22 = Ballot[3] P2\n"
              "%23 = ConditionalSelect %21, %22, %20\n"
              "R5 = Copy %23\n");
}

// Mode 3 names no vote: a predicate that it would write fails the job rather than keep its value.
TEST(Vote, InvalidModeWithAPredicateFailsTheJob) {
    // Size 32 takes the direct vote and size 64 the ballot word path; both must reject the mode.
    // The helper's default destination P1 is what makes the predicate result needed here.
    for (int size : {32, 64}) {
        Emission emission(size);
        try {
            emission.Emit(Vote(3, RZ));
            ADD_FAILURE() << "translates";
        } catch (const InvalidOperationException& e) {
            // The message carries the mode and the address of the instruction, which is 0 for the
            // single word emitted.
            EXPECT_EQ(std::string(e.what()), "Invalid vote operation: 3 at 0x0.");
        }
    }
}

// The predicate of each lane for one pattern of votes: groups of 32 that are all true, all false
// or mixed, so that every mode has groups with either answer.
bool Votes(int pattern, int lane) {
    // Integer division numbers the warps: lanes 0 to 31 are group 0, lanes 32 to 63 group 1.
    int group = lane / 32;
    // Shifting by the pattern gives every group each of the four kinds once over patterns 0 to 3.
    // Group 1 is all false in pattern 0 and all true in pattern 3, where (1 + 3) % 4 is 0.
    int kind = (group + pattern) % 4;
    switch (kind) {
    case 0: return true;
    case 1: return false;
    // This counts from lane 0 of the subgroup, so neighbouring groups get different words: group 0
    // starts with bit 0 set, group 1 with bit 1 (lane 33). Reading a neighbour's word would
    // therefore show up.
    case 2: return lane % 3 == 0;
    // Only the last lane of the group votes true, so the ballot is 0x80000000 and the top bit must
    // survive.
    default: return lane % 32 == 31;
    }
}

// Compares the emitted operations with a plain loop over each lane's own group. Mode 3 is left out
// because it fails when a predicate is written, and sizes below 32 because the reference loop
// reads 32 whole lanes per group.
TEST(Vote, EveryGroupOf32LanesVotesAsOneWarp) {
    for (int size : {32, 64, 128}) {
        for (int mode = 0; mode < 3; mode++) {
            for (int pattern = 0; pattern < 4; pattern++) {
                SCOPED_TRACE("size " + std::to_string(size) + " mode " + std::to_string(mode) + " pattern " +
                             std::to_string(pattern));
                Emission emission(size);
                emission.Emit(Vote(mode, 5, true));
                std::vector<Lane> lanes(static_cast<size_t>(size));
                // The source predicate is inverted by the instruction.
                for (int lane = 0; lane < size; lane++) lanes[lane].Pred[2] = Votes(pattern, lane) ? 0u : ~0u;
                // The list must run on all lanes together, since a ballot gathers its bits from
                // every lane's P2. Results land in the same lane objects that held the inputs.
                RunLanes(emission.Context(), lanes);
                // Each lane is checked, not one per group, because the word selection depends on
                // the lane's own index.
                for (int lane = 0; lane < size; lane++) {
                    // Rounds down to the group's first lane: lane 70 gives 70 / 32 * 32 = 64.
                    int first = lane / 32 * 32;
                    std::uint32_t ballot = 0;
                    bool all = true, any = false;
                    for (int other = first; other < first + 32; other++) {
                        bool vote = Votes(pattern, other);
                        // Ballot bits count from the start of the group, so lane 70 sets bit 6,
                        // not bit 70.
                        if (vote) ballot |= 1u << (other - first);
                        all = all && vote;
                        any = any || vote;
                    }
                    // All-equal holds when the votes are all true or all false, hence all || !any.
                    bool expected = mode == 0 ? all : mode == 1 ? any : all || !any;
                    ASSERT_EQ(lanes[lane].P(1), expected) << "lane " << lane;
                    ASSERT_EQ(lanes[lane].R(5), ballot) << "lane " << lane;
                }
            }
        }
    }
}

} // namespace
} // namespace Kestrov::EmitWarp
