/*
 * Appends the lock helpers of a pixel interlock section to a program as labelled Maxwell
 * instructions. The address helper leaves its results in R4:R5 and R6, and "begin" loads from
 * R4:R5 and compares with R6, so the helpers share one register convention. "begin" calls
 * "lastWarp" by label and branches on the P1 it leaves.
 */
#include "common/InterlockCode.h"

#include <cstdint>

namespace Kestrov::Test {

namespace {
// Register 255 reads as zero and predicate 7 as true.
constexpr int RZ = 255;
constexpr int PT = 7;
} // namespace

// The index is the low byte of R0 times 256 plus the low byte of R1, scaled by 4: bytes 2 and 3
// give 515, so offset 2060. The low add writes the carry that the later X add takes into R5, so
// nothing between them may write the condition code.
void AppendGetAddressHelper(Asm& code, const std::string& label, int iadd32iDest) {
    code.Label(label)
        .Op("S2r", {{"Dest", 0}, {"SReg", 28}})
        .Op("S2r", {{"Dest", 1}, {"SReg", 15}})
        .Op("Lop32i", {{"Dest", 2}, {"SrcA", 0}, {"Imm32", 0xFF}})
        .Op("Lop32i", {{"Dest", 3}, {"SrcA", 1}, {"Imm32", 0xFF}})
        .Op("IscaddR", {{"Dest", 2}, {"SrcA", 2}, {"SrcB", 3}, {"Shift", 8}})
        .Op("IscaddC", {{"Dest", 4}, {"SrcA", 2}, {"CbufOffset", 404}, {"Shift", 2}, {"WriteCC", 1}})
        .Op("ShrI", {{"Dest", 6}, {"SrcA", 1}, {"Imm20", 16}, {"M", 1}})
        .Op("Lop32i", {{"Dest", 7}, {"SrcA", 1}, {"Imm32", 0xFE00}})
        .Op("Iadd32i", {{"Dest", iadd32iDest}, {"SrcA", 7}, {"Imm32", 0x200}})
        .Op("IaddC", {{"Dest", 5}, {"SrcA", RZ}, {"CbufOffset", 405}, {"X", 1}})
        .Op("Ret", {{"Dest", 15}});
}

// The highest set bit of the vote mask is compared with the thread's own number: mask 0110 gives
// 2, so P1 holds only in thread 2.
void AppendIsLastWarpThread(Asm& code) {
    code.Label("lastWarp")
        .Op("S2r", {{"Dest", 0}, {"SReg", 19}})
        .Op("LopR", {{"Dest", 1}, {"SrcA", RZ}, {"SrcB", 0}, {"NegB", 1}, {"LogicOp", 3}, {"DestPred", PT}})
        .Op("IsetpR", {{"DestPred", 0}, {"SrcA", 1}, {"SrcB", RZ}, {"SrcPred", PT}, {"IComp", 5}})
        .Op("Vote", {{"Dest", 2}, {"SrcPred", 0}, {"VoteMode", 1}, {"DestPred", PT}})
        .Op("FloR", {{"Dest", 3}, {"SrcB", 2}})
        .Op("S2r", {{"Dest", 4}, {"SReg", 0}})
        .Op("IsetpR", {{"DestPred", 1}, {"SrcA", 3}, {"SrcB", 4}, {"SrcPred", PT}, {"IComp", 2}})
        .Op("Ret", {{"Dest", 15}});
}

// The word is tested once before the loop, and the loop has no exit but a match: 0x00050003
// matches when R6 is 5.
void AppendInterlockBegin(Asm& code) {
    const uint64_t cachedLoad = uint64_t{1} << 46;
    code.Label("begin")
        .Op("Cal", "lastWarp", {{"Pred", 0}, {"Dest", 0x40}}) // bit 6: the form these helpers use
        .Op("Ret", {{"Dest", 15}, {"Pred", 1}, {"PredInv", 1}})
        .Word(Asm::Encode("Ldg", {{"Dest", 9}, {"SrcA", 4}, {"E", 1}, {"LsSize", 4}}) | cachedLoad)
        .Op("ShrI", {{"Dest", 10}, {"SrcA", 9}, {"Imm20", 16}, {"M", 1}})
        .Op("IsetpR", {{"DestPred", 2}, {"SrcA", 10}, {"SrcB", 6}, {"SrcPred", PT}, {"IComp", 2}})
        .Op("Ret", {{"Dest", 15}, {"Pred", 2}})
        .Label("wait")
        .Word(Asm::Encode("Ldg", {{"Dest", 9}, {"SrcA", 4}, {"E", 1}, {"LsSize", 4}}) | cachedLoad)
        .Op("ShrI", {{"Dest", 10}, {"SrcA", 9}, {"Imm20", 16}, {"M", 1}})
        .Op("IsetpR", {{"DestPred", 3}, {"SrcA", 10}, {"SrcB", 6}, {"SrcPred", PT}, {"IComp", 2}})
        .Op("Bra", "wait", {{"Pred", 3}, {"PredInv", 1}})
        .Op("Ret", {{"Dest", 15}});
}

} // namespace Kestrov::Test
