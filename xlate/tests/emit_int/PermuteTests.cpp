// PRMT: byte permutation of Ra (bytes 0-3) and Rc (bytes 4-7) under a selector in operand B.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Failures.h"
#include "EmitIntKit.h"

namespace Kestrov::EmitInt {
namespace {

// Nibble i of the selector picks result byte i: bits 0..2 the byte, bit 3 its sign instead.
std::uint32_t ModelPrmt(std::uint32_t a, std::uint32_t selector, std::uint32_t c) {
    std::uint64_t bytes = (static_cast<std::uint64_t>(c) << 32) | a;
    std::uint32_t result = 0;
    for (int i = 0; i < 4; i++) {
        std::uint32_t nibble = (selector >> (i * 4)) & 0xF;
        auto byte = static_cast<std::uint32_t>((bytes >> ((nibble & 7) * 8)) & 0xFF);
        if ((nibble & 8) != 0) byte = (byte & 0x80) != 0 ? 0xFF : 0;
        result |= byte << (i * 8);
    }
    return result;
}

// Identity, each source alone, the half-word packs, byte reversal, sign replication of bytes
// with the sign set and clear, and mixed selectors (bits above the four nibbles are ignored).
const std::vector<std::uint32_t> kSelectors = {0x3210, 0x7654, 0x5410, 0x7632, 0x0123, 0x4567, 0x8888, 0xBA98,
                                               0xFEDC, 0x9C1F, 0x0000, 0xFFFF, 0x6E25, 0x1357, 0xD0B4, 0xABCD3210};
const std::uint32_t kA[] = {0x80FF7F01u, 0x12345678u};
const std::uint32_t kC[] = {0x7F80017Eu, 0xFEDCBA98u};

TEST(Prmt, EveryFormPermutesAsTheModel) {
    for (std::uint32_t selector : kSelectors) {
        for (int pair = 0; pair < 2; pair++) {
            std::uint32_t a = kA[pair], c = kC[pair];
            std::uint32_t expected = ModelPrmt(a, selector, c);
            std::string what = "selector " + std::to_string(selector) + " pair " + std::to_string(pair);

            State r;
            r.Gpr = {{2, a}, {3, selector}, {4, c}};
            EmitAndRun(Asm::Encode("PrmtR", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}}), r);
            EXPECT_EQ(r.R(1), expected) << "PrmtR " << what;

            State rc;
            rc.Gpr = {{2, a}, {4, selector}};
            rc.Cbuf[{3, 5}] = c;
            EmitAndRun(
                Asm::Encode("PrmtRc", {{"Dest", 1}, {"SrcA", 2}, {"SrcC", 4}, {"CbufSlot", 3}, {"CbufOffset", 5}}), rc);
            EXPECT_EQ(rc.R(1), expected) << "PrmtRc " << what;

            State cb;
            cb.Gpr = {{2, a}, {4, c}};
            cb.Cbuf[{3, 5}] = selector;
            EmitAndRun(
                Asm::Encode("PrmtC", {{"Dest", 1}, {"SrcA", 2}, {"SrcC", 4}, {"CbufSlot", 3}, {"CbufOffset", 5}}), cb);
            EXPECT_EQ(cb.R(1), expected) << "PrmtC " << what;

            State imm;
            imm.Gpr = {{2, a}, {4, c}};
            EmitAndRun(Asm::Encode("PrmtI", {{"Dest", 1}, {"SrcA", 2}, {"Imm20", selector & 0xFFFF}, {"SrcC", 4}}),
                       imm);
            EXPECT_EQ(imm.R(1), expected) << "PrmtI " << what;
        }
    }
}

// An immediate selector is resolved at translation time: one extract per byte.
TEST(Prmt, ImmediateSelectorsPickTheirBytesDirectly) {
    EXPECT_EQ(EmitText(Asm::Encode("PrmtI", {{"Dest", 1}, {"SrcA", 2}, {"Imm20", 0x9B40}, {"SrcC", 4}})),
              "%0 = BitfieldExtractU32 R2, 0, 8\n"
              "%1 = BitfieldExtractU32 R4, 0, 8\n"
              "%2 = BitfieldInsert %0, %1, 8, 8\n"
              "%3 = BitfieldExtractS32 R2, 31, 1\n"
              "%4 = BitwiseAnd %3, 255\n"
              "%5 = BitfieldInsert %2, %4, 16, 8\n"
              "%6 = BitfieldExtractS32 R2, 15, 1\n"
              "%7 = BitwiseAnd %6, 255\n"
              "%8 = BitfieldInsert %5, %7, 24, 8\n"
              "R1 = Copy %8\n");
}

// The other modes take bits 0..1 of the selector (c) and give result byte i the byte of a fixed rule.
std::uint32_t ModelPrmtMode(int mode, std::uint32_t a, std::uint32_t selector, std::uint32_t c) {
    std::uint64_t bytes = (static_cast<std::uint64_t>(c) << 32) | a;
    int control = static_cast<int>(selector & 3);
    // Rows of the byte each result byte takes, result bytes 3 down to 0, one row per control value.
    static const int table[6][4][4] = {
        {{3, 2, 1, 0}, {4, 3, 2, 1}, {5, 4, 3, 2}, {6, 5, 4, 3}}, // forward 4 extract
        {{5, 6, 7, 0}, {6, 7, 0, 1}, {7, 0, 1, 2}, {0, 1, 2, 3}}, // backward 4 extract
        {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}, // replicate 8
        {{3, 2, 1, 0}, {3, 2, 1, 1}, {3, 2, 2, 2}, {3, 3, 3, 3}}, // edge clamp left
        {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 1, 0}, {3, 2, 1, 0}}, // edge clamp right
        {{1, 0, 1, 0}, {3, 2, 3, 2}, {1, 0, 1, 0}, {3, 2, 3, 2}}, // replicate 16
    };
    std::uint32_t result = 0;
    for (int i = 0; i < 4; i++) {
        int index = table[mode - 1][control][3 - i];
        result |= static_cast<std::uint32_t>((bytes >> (index * 8)) & 0xFF) << (i * 8);
    }
    return result;
}

TEST(Prmt, EveryModeOfEveryFormPermutesAsTheModel) {
    for (int mode = 1; mode <= 6; mode++) {
        for (std::uint32_t selector : {0u, 1u, 2u, 3u, 0xFFFFFFFCu, 0x7654321u, 0xABCDu}) {
            for (int pair = 0; pair < 2; pair++) {
                std::uint32_t a = kA[pair], c = kC[pair];
                std::uint32_t expected = ModelPrmtMode(mode, a, selector, c);
                SCOPED_TRACE(testing::Message() << "mode " << mode << " selector " << selector << " pair " << pair);
                State r;
                r.Gpr = {{2, a}, {3, selector}, {4, c}};
                EmitAndRun(Asm::Encode("PrmtR", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}, {"PMode", mode}}),
                           r);
                EXPECT_EQ(r.R(1), expected);
                State rc;
                rc.Gpr = {{2, a}, {4, selector}};
                rc.Cbuf[{3, 5}] = c;
                EmitAndRun(Asm::Encode("PrmtRc", {{"Dest", 1}, {"SrcA", 2}, {"SrcC", 4}, {"CbufSlot", 3},
                                                  {"CbufOffset", 5}, {"PMode", mode}}),
                           rc);
                EXPECT_EQ(rc.R(1), expected);
                State cb;
                cb.Gpr = {{2, a}, {4, c}};
                cb.Cbuf[{3, 5}] = selector;
                EmitAndRun(Asm::Encode("PrmtC", {{"Dest", 1}, {"SrcA", 2}, {"SrcC", 4}, {"CbufSlot", 3},
                                                 {"CbufOffset", 5}, {"PMode", mode}}),
                           cb);
                EXPECT_EQ(cb.R(1), expected);
                State imm;
                imm.Gpr = {{2, a}, {4, c}};
                EmitAndRun(Asm::Encode("PrmtI", {{"Dest", 1}, {"SrcA", 2}, {"Imm20", selector & 0xFFFF}, {"SrcC", 4},
                                                 {"PMode", mode}}),
                           imm);
                EXPECT_EQ(imm.R(1), expected);
            }
        }
    }
}

TEST(Prmt, ModeSevenFailsTheJob) {
    Emission emission;
    try {
        emission.Emit(Asm::Encode("PrmtR", {{"Dest", 1}, {"SrcA", 2}, {"SrcB", 3}, {"SrcC", 4}, {"PMode", 7}}), 0x48);
        ADD_FAILURE() << "no failure";
    } catch (const NotImplementedException& e) {
        // Named by its address, as every form that fails the job is.
        EXPECT_EQ(std::string(e.what()), "PRMT with mode 7 at 0x48 is not supported.");
        EXPECT_EQ(emission.context.OperationsCount(), 0);
    }
}

} // namespace
} // namespace Kestrov::EmitInt
