// BAR, MEMBAR, DEPBAR, ATOM, ATOMS, RED (and the compare-and-swap forms), LDC, LDG, STG, LDL, STL, LDS and STS.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "EmitFloatKit.h"

namespace Kestrov::EmitFloat {
namespace {

// Rows that carry this setup run their word as part of a fragment shader. Shared memory
// instructions must fail there with a message that names the instruction and the stage, while LDL
// must still emit.
const Config kFragment = [] {
    Config config;
    config.Stage = ShaderStage::Fragment;
    return config;
}();

// A word's IR text, or the failure of its job ("Kind: message"). A word that emits passes no
// warning to the log: a warning would stand beside a placeholder.
struct Golden {
    const char* name;
    std::uint64_t word;
    // Compared with the whole output, so temporary numbers, labels and the order of instructions
    // all count. Not read when failure is set.
    const char* text;
    // Chooses the kind of check: {} leaves it empty and the word must emit text; anything else is
    // the exact failure expected.
    std::string failure;
    // The default lets a row end early. A row that emits under another setup still has to write {}
    // for failure first, because aggregate members are filled in order.
    Config setup = {};
};

// EXPECT_EQ does not end the function, so one run can show several broken rows of a table. An
// exception that escapes Emit does leave the loop, and the rows after it go unchecked.
void ExpectGoldens(const std::vector<Golden>& cases) {
    for (const Golden& c : cases) {
        if (!c.failure.empty()) {
            EXPECT_EQ(FailureOf(c.word, c.setup), c.failure) << c.name;
            continue;
        }
        // A new emission for each word starts the numbering again, so an expected text begins at
        // %0 and its loop label is L0 wherever the row stands in the table.
        Emission emission(c.setup);
        emission.Emit(c.word);
        EXPECT_EQ(emission.Text(), c.text) << c.name;
        EXPECT_EQ(emission.Logs(), std::vector<std::string>{}) << c.name;
    }
}

// Two kinds of failure are told apart. A mode that has a name but no translation, such as BarOp 1
// (ARV), gives NotImplementedException; a field value without a name, such as 6, gives
// InvalidOperationException and the message shows the number.
TEST(MemoryIr, Barriers) {
    ExpectGoldens({
        {"bar sync", Asm::Encode("Bar", {{"BarOp", 0}}), "Barrier\n", {}},
        {"bar arv is not supported", Asm::Encode("Bar", {{"BarOp", 1}}), "",
         "NotImplementedException: BAR.ARV at 0x0 is not supported."},
        {"bar red is not supported", Asm::Encode("Bar", {{"BarOp", 2}}), "",
         "NotImplementedException: BAR.RED at 0x0 is not supported."},
        {"bar with a mode without a name", Asm::Encode("Bar", {{"BarOp", 6}}), "",
         "InvalidOperationException: Invalid barrier mode: 6 at 0x0."},
        {"membar level 0 stays in the group", Asm::Encode("Membar", {{"Membar", 0}}), "GroupMemoryBarrier\n", {}},
        {"membar level 2", Asm::Encode("Membar", {{"Membar", 2}}), "MemoryBarrier\n", {}},
        {"depbar", Asm::Encode("Depbar"), "", {}},
    });
}

// The byte address is cut down in steps: with R1 = 0x14 and offset 8 it is 0x1C, word 7, so vector
// 7 >> 2 = 1 and component 7 & 3 = 3. For S16 the loaded word is shifted right by eight times the
// low two address bits: R1 = 4 with offset -2 is byte 2, a shift of 16. The load's first operand
// is 1 for slots 0, 2 and 3 alike, so it is not the slot number. Words aimed at RZ are skipped,
// which drops the second word of a 64-bit load into R254.
TEST(MemoryIr, ConstantBufferLoads) {
    ExpectGoldens({
        {"ldc: byte address to word, vector and component; slot to binding",
         Asm::Encode("Ldc", {{"Dest", 0}, {"SrcA", 1}, {"Offset", 8}, {"CbufSlot", 3}, {"LsSize", 4}}),
         "%0 = Add R1, 8\n%1 = ShiftRightU32 %0, 2\n%2 = Add %1, 0\n%3 = ShiftRightU32 %2, 2\n"
         "%4 = BitwiseAnd %2, 3\n%5 = Load.ConstantBuffer 1, 0, %3, %4\nR0 = Copy %5\n",
         {}},
        {"ldc.s16 with a negative offset extracts and sign-extends",
         Asm::Encode("Ldc", {{"Dest", 0}, {"SrcA", 1}, {"Offset", -2}, {"CbufSlot", 0}, {"LsSize", 3}}),
         "%0 = Add R1, -2\n%1 = ShiftRightU32 %0, 2\n%2 = Add %1, 0\n%3 = ShiftRightU32 %2, 2\n"
         "%4 = BitwiseAnd %2, 3\n%5 = Load.ConstantBuffer 1, 0, %3, %4\n%6 = BitwiseAnd %0, 3\n"
         "%7 = ShiftLeft %6, 3\n%8 = ShiftRightU32 %5, %7\n%9 = BitfieldExtractS32 %8, 0, 16\nR0 = Copy %9\n",
         {}},
        {"ldc.64 into R254 loads R254 only",
         Asm::Encode("Ldc", {{"Dest", 254}, {"SrcA", 255}, {"Offset", 0}, {"CbufSlot", 2}, {"LsSize", 5}}),
         "%0 = Add 0, 0\n%1 = ShiftRightU32 %0, 2\n%2 = Add %1, 0\n%3 = ShiftRightU32 %2, 2\n"
         "%4 = BitwiseAnd %2, 3\n%5 = Load.ConstantBuffer 1, 0, %3, %4\nR254 = Copy %5\n",
         {}},
        {"ldc into RZ: the address arithmetic but no load",
         Asm::Encode("Ldc", {{"Dest", 255}, {"SrcA", 1}, {"Offset", 4}, {"CbufSlot", 2}, {"LsSize", 4}}),
         "%0 = Add R1, 4\n%1 = ShiftRightU32 %0, 2\n", {}},
        {"ldc with the slot taken from a register fails: the buffer is chosen at run time",
         Asm::Encode("Ldc", {{"Dest", 0}, {"SrcA", 1}, {"Offset", 4}, {"CbufSlot", 2}, {"AddressMode", 2},
                             {"LsSize", 4}}),
         "", "NotImplementedException: LDC with the constant buffer slot taken from a register at 0x0 is not supported."},
        {"ldc with an indexed slot from RZ reads the slot of the field",
         Asm::Encode("Ldc", {{"Dest", 0}, {"SrcA", 255}, {"Offset", 4}, {"CbufSlot", 2}, {"AddressMode", 3},
                             {"LsSize", 4}}),
         "%0 = Add 0, 4\n%1 = ShiftRightU32 %0, 2\n%2 = Add %1, 0\n%3 = ShiftRightU32 %2, 2\n"
         "%4 = BitwiseAnd %2, 3\n%5 = Load.ConstantBuffer 1, 0, %3, %4\nR0 = Copy %5\n",
         {}},
        {"ldc.128 is not an LDC size",
         Asm::Encode("Ldc", {{"Dest", 0}, {"SrcA", 1}, {"CbufSlot", 2}, {"LsSize", 6}}), "",
         "InvalidOperationException: Invalid LDC size: B128 at 0x0."},
    });
}

// 18 is the first slot with no binding and 31 the highest the field can hold; 17, checked last, is
// the highest that must work. Together they catch a limit that is off by one in either direction.
TEST(MemoryIr, ConstantBufferSlotPastTheBindingsFailsTheJob) {
    // Slots are five bits wide; only 0-17 have bindings.
    for (int slot : {18, 31}) {
        Emission emission;
        EXPECT_THROW(emission.Emit(Asm::Encode("Ldc", {{"Dest", 0}, {"SrcA", 1}, {"CbufSlot", slot},
                                                       {"LsSize", 4}})),
                     ArgumentOutOfRangeException)
            << slot;
    }
    Emission last;
    EXPECT_NO_THROW(last.Emit(Asm::Encode("Ldc", {{"Dest", 0}, {"SrcA", 1}, {"CbufSlot", 17}, {"LsSize", 4}})));
}

// Local memory is read and written in whole words, so STL.U8 has to load the word, insert eight
// bits and store it back. On shared memory that sequence could undo a store that another
// invocation makes to a neighbouring byte in between; STS.U8 issues a single byte store at byte
// address %1 instead. The base register is copied once and each word adds its offset to the copy,
// 0 and then 4 for the 64-bit store.
TEST(MemoryIr, LocalAndSharedMemory) {
    ExpectGoldens({
        {"stl.u8: read the word, insert the byte, write the word",
         Asm::Encode("Stl", {{"Dest", 0}, {"SrcA", 1}, {"Offset", 1}, {"LsSize2", 0}}),
         "%0 = Copy R1\n%1 = Add %0, 1\n%2 = ShiftRightU32 %1, 2\n%3 = BitwiseAnd %1, 3\n%4 = ShiftLeft %3, 3\n"
         "%5 = Load.LocalMemory 0, %2\n%6 = BitwiseAnd R0, 255\n%7 = BitfieldInsert %5, %6, %4, 8\n"
         "Store.LocalMemory 0, %2, %7\n",
         {}},
        {"sts.u8: one byte store at the byte address",
         Asm::Encode("Sts", {{"Dest", 0}, {"SrcA", 1}, {"Offset", 1}, {"LsSize2", 0}}),
         "%0 = Copy R1\n%1 = Add %0, 1\n%2 = ShiftRightU32 %1, 2\n%3 = BitwiseAnd %1, 3\n%4 = ShiftLeft %3, 3\n"
         "Store.SharedMemory8 0, %1, R0\n",
         {}},
        {"sts.64 from R254 stores R254 into both words",
         Asm::Encode("Sts", {{"Dest", 254}, {"SrcA", 1}, {"LsSize2", 5}}),
         "%0 = Copy R1\n%1 = Add %0, 0\n%2 = ShiftRightU32 %1, 2\n%3 = BitwiseAnd %1, 3\n%4 = ShiftLeft %3, 3\n"
         "Store.SharedMemory 0, %2, R254\n%5 = Add %0, 4\n%6 = ShiftRightU32 %5, 2\n%7 = BitwiseAnd %5, 3\n"
         "%8 = ShiftLeft %7, 3\nStore.SharedMemory 0, %6, R254\n",
         {}},
        {"lds in a fragment shader", Asm::Encode("Lds", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 4}}), "",
         "InvalidOperationException: Lds instruction at 0x0 is not valid on \"Fragment\" stage.", kFragment},
        {"sts in a fragment shader", Asm::Encode("Sts", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 4}}), "",
         "InvalidOperationException: Sts instruction at 0x0 is not valid on \"Fragment\" stage.", kFragment},
        {"ldl runs in every stage", Asm::Encode("Ldl", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 4}}),
         "%0 = Copy R1\n%1 = Add %0, 0\n%2 = ShiftRightU32 %1, 2\n%3 = BitwiseAnd %1, 3\n%4 = ShiftLeft %3, 3\n"
         "%5 = Load.LocalMemory 0, %2\nR0 = Copy %5\n",
         {}, kFragment},
        {"ldl size 7", Asm::Encode("Ldl", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 7}}), "",
         "InvalidOperationException: Invalid load size: 7 at 0x0."},
        {"stl size 7", Asm::Encode("Stl", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 7}}), "",
         "InvalidOperationException: Invalid store size: 7 at 0x0."},
    });
}

// Runs the emitted IR and compares values where the goldens compare text. Sub-word accesses work
// on one 32-bit word: address >> 2 picks it and (address & 3) * 8 is the shift. Byte 7 is in word
// 1 with a shift of 24, so 0x80011234 gives 0x80, or 0xFFFFFF80 when the load is signed.
TEST(MemoryValues, SmallLoadsAndStores) {
    struct Case {
        const char* name;
        std::uint64_t word;
        // Goes into R1; the instruction adds its own Offset field. Address 8 with offset -3 is
        // byte 5, which is byte 1 of word 1.
        std::uint32_t address;
        std::uint32_t r0;
        // The key of the cell in the machine, with the word index as its second number: byte 8 is
        // word 2, hence [0x0, 0x2] in the LDS case.
        std::string cell;
        std::uint32_t before;
        std::uint32_t r0After;
        // Equal to before in the load cases, which checks that a load leaves memory as it was. In
        // the store cases only the addressed bits differ: 0xCD at shift 8 turns 0x11223344 into
        // 0x1122CD44, and the 0xAB above it in the register is masked off.
        std::uint32_t cellAfter;
    };
    // The signed loads read values whose top bit is set, since with a clear one they would agree
    // with the unsigned loads and prove nothing about sign extension.
    const Case cases[] = {
        {"ldl.s16 at a byte address ending in 2 takes bits 16..31, sign-extended",
         Asm::Encode("Ldl", {{"Dest", 0}, {"SrcA", 1}, {"Offset", 2}, {"LsSize2", 3}}), 4, 0, "LocalMemory [0x0, 0x1]",
         0x80011234u, 0xFFFF8001u, 0x80011234u},
        {"ldl.u8 of byte 3", Asm::Encode("Ldl", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 0}}), 7, 0,
         "LocalMemory [0x0, 0x1]", 0x80011234u, 0x80u, 0x80011234u},
        {"ldl.s8 of byte 3", Asm::Encode("Ldl", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 1}}), 7, 0,
         "LocalMemory [0x0, 0x1]", 0x80011234u, 0xFFFFFF80u, 0x80011234u},
        {"lds.u16 of the low half", Asm::Encode("Lds", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 2}}), 8, 0,
         "SharedMemory [0x0, 0x2]", 0x80011234u, 0x1234u, 0x80011234u},
        {"stl.u8 into byte 1 keeps the other bytes",
         Asm::Encode("Stl", {{"Dest", 0}, {"SrcA", 1}, {"Offset", -3}, {"LsSize2", 0}}), 8, 0xABCDu,
         "LocalMemory [0x0, 0x1]", 0x11223344u, 0xABCDu, 0x1122CD44u},
        {"stl.s16 into the high half", Asm::Encode("Stl", {{"Dest", 0}, {"SrcA", 1}, {"LsSize2", 3}}), 6,
         0xFFFF8001u, "LocalMemory [0x0, 0x1]", 0x11223344u, 0xFFFF8001u, 0x80013344u},
    };
    for (const Case& c : cases) {
        Machine m;
        m.Gpr[1] = c.address;
        m.Gpr[0] = c.r0;
        m.Cells[c.cell] = c.before;
        EmitAndRun(c.word, m);
        EXPECT_EQ(m.R(0), c.r0After) << c.name << std::hex << " got " << m.R(0);
        EXPECT_EQ(m.Cells[c.cell], c.cellAfter) << c.name << std::hex << " got " << m.Cells[c.cell];
    }
}

// For a store the Dest field names the register to read. Size 6 is four words, and a run that
// starts at RZ gives zero for each of them. Byte address 0x40 is word 0x10, so the words are 0x10
// to 0x13; comparing the whole trace also fixes their order.
TEST(MemoryValues, StoresFromRzWriteZeros) {
    Machine m;
    m.Gpr[1] = 0x40;
    EmitAndRun(Asm::Encode("Sts", {{"Dest", 255}, {"SrcA", 1}, {"LsSize2", 6}}), m);
    EXPECT_EQ(m.Trace, (std::vector<std::string>{
                           "Store SharedMemory [0x0, 0x10] = 0x0", "Store SharedMemory [0x0, 0x11] = 0x0",
                           "Store SharedMemory [0x0, 0x12] = 0x0", "Store SharedMemory [0x0, 0x13] = 0x0"}));
}

// INC, DEC and the float additions become a compare-and-swap loop: compute the new value from the
// one last seen, swap, and try again if the swap returned something else. The comparison must come
// before Rd takes the returned value, or it would compare that value with itself and the loop
// would end after one failed try. The operand is copied first because Rd may be the same register,
// as in the atom.dec case. With operand 5, INC turns 4 into 5 and 5 into 0; DEC turns 3 into 2,
// and 0 or 9 into 5.
TEST(MemoryIr, Atomics) {
    ExpectGoldens({
        {"atom: the signed offset field 0xFFFFF adds -1",
         Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"Offset", -1}, {"AtomOp", 0}, {"AtomSize", 0}}),
         "%0 = Add R2, -1\n%1 = AtomicAdd.GlobalMemory %0, 0, R4\nR0 = Copy %1\n", {}},
        {"red: the same field is unsigned and adds 1048575",
         Asm::Encode("Red", {{"Dest", 4}, {"SrcA", 2}, {"Offset", 0xFFFFF}, {"RedOp", 0}, {"RedSize", 0}}),
         "%0 = Add R2, 0xfffff\n%1 = AtomicAdd.GlobalMemory %0, 0, R4\n", {}},
        {"atom min signed and max unsigned",
         Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 1}, {"AtomSize", 1}}),
         "%0 = Add R2, 0\n%1 = AtomicMinS32.GlobalMemory %0, 0, R4\nR0 = Copy %1\n", {}},
        {"atom.inc: a compare-and-swap loop that wraps at the operand, carrying the value seen in Rd",
         Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 3}}),
         "%0 = Add R2, 0\n%1 = Copy R4\n%2 = Load.GlobalMemory %0, 0\nR0 = Copy %2\nMarkLabel L0\n"
         "%3 = CompareGreaterOrEqualU32 R0, %1\n%4 = Add R0, 1\n%5 = ConditionalSelect %3, 0, %4\n"
         "%6 = AtomicCompareAndSwap.GlobalMemory %0, 0, R0, %5\n%7 = CompareNotEqual %6, R0\nR0 = Copy %6\n"
         "BranchIfTrue L0, %7\n",
         {}},
        {"atom.dec: wraps at 0 and above the operand; the operand is read before Rd changes",
         Asm::Encode("Atom", {{"Dest", 4}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 4}}),
         "%0 = Add R2, 0\n%1 = Copy R4\n%2 = Load.GlobalMemory %0, 0\nR4 = Copy %2\nMarkLabel L0\n"
         "%3 = CompareEqual R4, 0\n%4 = CompareGreaterU32 R4, %1\n%5 = BitwiseOr %3, %4\n%6 = Subtract R4, 1\n"
         "%7 = ConditionalSelect %5, %1, %6\n%8 = AtomicCompareAndSwap.GlobalMemory %0, 0, R4, %7\n"
         "%9 = CompareNotEqual %8, R4\nR4 = Copy %8\nBranchIfTrue L0, %9\n",
         {}},
        {"atom.add.f32: float additions",
         Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 0}, {"AtomSize", 3}}),
         "%0 = Add R2, 0\n%1 = Copy R4\n%2 = Load.GlobalMemory %0, 0\nR0 = Copy %2\nMarkLabel L0\n"
         "%3 = Add.FP32 R0, %1\n%4 = AtomicCompareAndSwap.GlobalMemory %0, 0, R0, %3\n%5 = CompareNotEqual %4, R0\n"
         "R0 = Copy %4\nBranchIfTrue L0, %5\n",
         {}},
        {"atom.add.f16x2: each half added in its own half",
         Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 0}, {"AtomSize", 4}}),
         "%0 = Add R2, 0\n%1 = Copy R4\n%2 = Load.GlobalMemory %0, 0\nR0 = Copy %2\nMarkLabel L0\n"
         "%3 = UnpackHalf2x16 R0\n%4 = UnpackHalf2x16[1] R0\n%5 = UnpackHalf2x16 %1\n%6 = UnpackHalf2x16[1] %1\n"
         "%7 = Add.FP32 %3, %5\n%8 = Add.FP32 %4, %6\n%9 = PackHalf2x16 %7, %8\n"
         "%10 = AtomicCompareAndSwap.GlobalMemory %0, 0, R0, %9\n%11 = CompareNotEqual %10, R0\nR0 = Copy %10\n"
         "BranchIfTrue L0, %11\n",
         {}},
        {"atoms.inc: the same loop on shared memory",
         Asm::Encode("Atoms", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"AtomOp", 3}}),
         "%0 = ShiftRightU32 R1, 2\n%1 = Add %0, 0\n%2 = Copy R2\n%3 = Load.SharedMemory 0, %1\nR0 = Copy %3\n"
         "MarkLabel L0\n%4 = CompareGreaterOrEqualU32 R0, %2\n%5 = Add R0, 1\n%6 = ConditionalSelect %4, 0, %5\n"
         "%7 = AtomicCompareAndSwap.SharedMemory 0, %1, R0, %6\n%8 = CompareNotEqual %7, R0\nR0 = Copy %7\n"
         "BranchIfTrue L0, %8\n",
         {}},
        {"red.inc: no result, so the word is read anew in every iteration",
         Asm::Encode("Red", {{"Dest", 4}, {"SrcA", 2}, {"RedOp", 3}, {"RedSize", 0}}),
         "%0 = Add R2, 0\nMarkLabel L0\n%1 = Load.GlobalMemory %0, 0\n%2 = CompareGreaterOrEqualU32 %1, R4\n"
         "%3 = Add %1, 1\n%4 = ConditionalSelect %2, 0, %3\n%5 = AtomicCompareAndSwap.GlobalMemory %0, 0, %1, %4\n"
         "%6 = CompareNotEqual %5, %1\nBranchIfTrue L0, %6\n",
         {}},
        {"atom.inc.s32 is not built", Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 3}, {"AtomSize", 1}}),
         "", "NotImplementedException: ATOM.INC with size S32 at 0x0 is not supported."},
        {"atom.safeadd is not built", Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 10}}),
         "", "NotImplementedException: ATOM.SAFEADD with size U32 at 0x0 is not supported."},
        {"atom.min.f32 is not built",
         Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 1}, {"AtomSize", 3}}), "",
         "NotImplementedException: ATOM.MIN with size F32FtzRn at 0x0 is not supported."},
        {"red.and.f32 is not built", Asm::Encode("Red", {{"Dest", 4}, {"SrcA", 2}, {"RedOp", 5}, {"RedSize", 3}}), "",
         "NotImplementedException: RED.AND with size F32FtzRn at 0x0 is not supported."},
        {"atom with an operation without a name",
         Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 12}}), "",
         "InvalidOperationException: Invalid atomic operation: 12 at 0x0."},
        {"atoms adds its immediate to the word index",
         Asm::Encode("Atoms", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Offset", 3}, {"AtomOp", 8}}),
         "%0 = ShiftRightU32 R1, 2\n%1 = Add %0, 3\n%2 = AtomicSwap.SharedMemory 0, %1, R2\nR0 = Copy %2\n", {}},
        {"atoms in a fragment shader", Asm::Encode("Atoms", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}}), "",
         "InvalidOperationException: Atoms instruction at 0x0 is not valid on \"Fragment\" stage.", kFragment},
    });
}

// Bits 52..54 of the compiled 32-bit ATOMS.CAS; the opcode table leaves them open.
constexpr std::uint64_t kAtomsCasForm = std::uint64_t{4} << 52;

// Encode leaves the form bits at 0, and the translator rejects an ATOMS.CAS without them. They are
// ORed in, so this helper can set them but not clear them: a test of form 0 has to call
// Asm::Encode itself.
std::uint64_t AtomsCas(std::initializer_list<Asm::Field> fields) {
    return Asm::Encode("AtomsCas", fields) | kAtomsCasForm;
}

// One swap instruction and no loop. The new value comes from Rb + 1, except that RZ has no
// successor: with Rb = RZ both operands are 0, and with Rb = R254 the next register is RZ and
// reads as 0. A result for RZ is dropped but the swap stays. ATOM.CAS adds its offset to the byte
// address, while ATOMS.CAS shifts first, so offset 9 moves it by 36 bytes.
TEST(MemoryIr, CompareAndSwap) {
    ExpectGoldens({
        {"atom.cas: the compare value in Rb, the new value in Rb + 1",
         Asm::Encode("AtomCas", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"Offset", -8}}),
         "%0 = Add R2, -8\n%1 = AtomicCompareAndSwap.GlobalMemory %0, 0, R4, R5\nR0 = Copy %1\n", {}},
        {"atom.cas.s32 is the same swap; RZ as Rb swaps 0 for 0",
         Asm::Encode("AtomCas", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 255}, {"AtomSize", 1}}),
         "%0 = Add R2, 0\n%1 = AtomicCompareAndSwap.GlobalMemory %0, 0, 0, 0\nR0 = Copy %1\n", {}},
        {"atom.cas into RZ with Rb = R254: the new value comes from RZ",
         Asm::Encode("AtomCas", {{"Dest", 255}, {"SrcA", 2}, {"SrcB", 254}}),
         "%0 = Add R2, 0\n%1 = AtomicCompareAndSwap.GlobalMemory %0, 0, R254, 0\n", {}},
        {"atoms.cas: the immediate is a word offset, added after the shift",
         AtomsCas({{"Dest", 8}, {"SrcA", 8}, {"SrcB", 0}, {"Offset", 9}}),
         "%0 = ShiftRightU32 R8, 2\n%1 = Add %0, 9\n%2 = AtomicCompareAndSwap.SharedMemory 0, %1, R0, R1\n"
         "R8 = Copy %2\n",
         {}},
        {"atoms.cas.s32 with a negative offset",
         AtomsCas({{"Dest", 3}, {"SrcA", 1}, {"SrcB", 6}, {"Offset", -1}, {"AtomsSize", 1}}),
         "%0 = ShiftRightU32 R1, 2\n%1 = Add %0, -1\n%2 = AtomicCompareAndSwap.SharedMemory 0, %1, R6, R7\n"
         "R3 = Copy %2\n",
         {}},
        {"atoms.cas in a fragment shader", AtomsCas({{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}}), "",
         "InvalidOperationException: AtomsCas instruction at 0x0 is not valid on \"Fragment\" stage.", kFragment},
    });
}

// The old value reaches Rd either way; memory changes only when it equals the compare value. The
// first two words are the shared_atomics case's: slots[(l + 1) & 63] (index address in R8) and
// slots[l] (in R9), both word 9 + the index.
TEST(MemoryValues, CompareAndSwapSwapsOnlyOnEqual) {
    struct Case {
        const char* name;
        std::uint64_t word;
        int addressRegister;
        std::uint32_t address;
        // For ATOMS.CAS, byte address 5 * 4 is word 5, and the word offset 9 makes it 0xe. For
        // ATOM.CAS it is 0x100 + 4 in bytes, with the high address word second.
        const char* cell;
        std::uint32_t memory, compare, value, expectedMemory;
        // In the first row this is the address register itself, so the address has to be used
        // before the result overwrites it.
        int dest;
    };
    // With E set the address is 64 bits wide and its high word comes from the register after SrcA,
    // R9. The loop does not set R9, and the expected cells rely on it reading as 0.
    const std::uint64_t atomCas =
        Asm::Encode("AtomCas", {{"Dest", 5}, {"SrcA", 8}, {"SrcB", 0}, {"Offset", 4}, {"E", 1}});
    const Case cases[] = {
        {"compiled atoms.cas, unequal", 0xee40000240070808ull, 8, 5 * 4, "SharedMemory [0x0, 0xe]", 15, 0xFFFFFFFFu, 7,
         15, 8},
        {"compiled atoms.cas, equal", 0xee40000240070905ull, 9, 5 * 4, "SharedMemory [0x0, 0xe]", 0x1234, 0x1234,
         0x1235, 0x1235, 5},
        {"atom.cas.e, equal", atomCas, 8, 0x100, "GlobalMemory [0x104, 0x0]", 3, 3, 4, 4, 5},
        {"atom.cas.e, unequal", atomCas, 8, 0x100, "GlobalMemory [0x104, 0x0]", 2, 3, 4, 2, 5},
    };
    for (const Case& c : cases) {
        Machine m;
        m.Gpr[c.addressRegister] = c.address;
        m.Gpr[0] = c.compare;
        m.Gpr[1] = c.value;
        m.Cells[c.cell] = c.memory;
        EmitAndRun(c.word, m);
        // The trace must hold the swap alone: a separate load and store could give the same values
        // and pass the two checks below.
        EXPECT_EQ(m.Trace, std::vector<std::string>{std::string("AtomicCompareAndSwap ") + c.cell}) << c.name;
        EXPECT_EQ(m.Cells[c.cell], c.expectedMemory) << c.name;
        EXPECT_EQ(m.R(c.dest), c.memory) << c.name;
    }
}

// Sizes and forms that a 32-bit swap on 32-bit words cannot express fail the job and name the
// instruction.
TEST(MemoryIr, WideCompareAndSwapFailsTheJob) {
    struct Case {
        std::uint64_t word;
        const char* message;
    };
    // The size fields are numbered differently: 3 is F32FtzRn in AtomSize but S64 in AtomsSize,
    // and S64 is 5 in AtomSize. A size with no name, 7, is shown as a number. The last two rows
    // call Asm::Encode directly, because AtomsCas would turn a form of 0 into 4 and that row would
    // no longer fail on its form bits.
    const Case cases[] = {
        {Asm::Encode("AtomCas", {{"SrcB", 4}, {"AtomSize", 2}}), "ATOM.CAS with size U64 at 0x0 is not supported."},
        {Asm::Encode("AtomCas", {{"SrcB", 4}, {"AtomSize", 5}}), "ATOM.CAS with size S64 at 0x0 is not supported."},
        {Asm::Encode("AtomCas", {{"SrcB", 4}, {"AtomSize", 3}}), "ATOM.CAS with size F32FtzRn at 0x0 is not supported."},
        {Asm::Encode("AtomCas", {{"SrcB", 4}, {"AtomSize", 7}}), "ATOM.CAS with size 7 at 0x0 is not supported."},
        {AtomsCas({{"SrcB", 4}, {"AtomsSize", 2}}), "ATOMS.CAS with size U64 at 0x0 is not supported."},
        {AtomsCas({{"SrcB", 4}, {"AtomsSize", 3}}), "ATOMS.CAS with size S64 at 0x0 is not supported."},
        {Asm::Encode("AtomsCas", {{"SrcB", 4}}), "ATOMS.CAS with 0 in bits 52..54 at 0x0 is not supported."},
        {Asm::Encode("AtomsCas", {{"SrcB", 4}}) | (std::uint64_t{5} << 52),
         "ATOMS.CAS with 5 in bits 52..54 at 0x0 is not supported."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureOf(c.word), std::string("NotImplementedException: ") + c.message);
    }
}

// A 64-bit atomic on 32-bit words would change half the value: the job fails and names the
// instruction, whatever the operation.
TEST(MemoryIr, WideAtomicsFailTheJob) {
    struct Case {
        std::uint64_t word;
        const char* message;
    };
    // The rows cover operations that have an atomic instruction, such as ADD and EXCH, and also
    // INC, which is emitted as a loop at 32 bits, so the size has to be refused on both routes.
    const Case cases[] = {
        {Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 0}, {"AtomSize", 2}}),
         "ATOM.ADD with size U64 at 0x0 is not supported."},
        {Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 1}, {"AtomSize", 5}}),
         "ATOM.MIN with size S64 at 0x0 is not supported."},
        {Asm::Encode("Red", {{"Dest", 4}, {"SrcA", 2}, {"RedOp", 6}, {"RedSize", 2}}),
         "RED.OR with size U64 at 0x0 is not supported."},
        {Asm::Encode("Atoms", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"AtomOp", 8}, {"AtomsSize", 3}}),
         "ATOMS.EXCH with size S64 at 0x0 is not supported."},
        {Asm::Encode("Atoms", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"AtomOp", 2}, {"AtomsSize", 2}}),
         "ATOMS.MAX with size U64 at 0x0 is not supported."},
        {Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"AtomOp", 3}, {"AtomSize", 2}}),
         "ATOM.INC with size U64 at 0x0 is not supported."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureOf(c.word), std::string("NotImplementedException: ") + c.message);
    }
}

// The addition carries exactly when the low sum is below the offset, both taken as unsigned. For
// offset 16 a carry adds 1 to the high word. A negative offset has a high word of -1, so a carry
// gives 0 and its absence -1: low 0x100 with -4 gives 0xFC, below 0xFFFFFFFC, and the high word
// stays; low 0 gives 0xFFFFFFFC, not below it, and the high word drops by 1. Small sizes use typed
// accesses, with no shift or insert.
TEST(MemoryIr, GlobalMemory) {
    ExpectGoldens({
        {"ldg.e: carry of the low word into the high word",
         Asm::Encode("Ldg", {{"Dest", 0}, {"SrcA", 2}, {"Offset", 16}, {"E", 1}, {"LsSize", 4}}),
         "%0 = Add R2, 16\n%1 = CompareLessU32 %0, 16\n%2 = ConditionalSelect %1, 1, 0\n%3 = Add R3, %2\n"
         "%4 = Copy R2\n%5 = Add %4, 16\n%6 = Load.GlobalMemory %5, %3\nR0 = Copy %6\n",
         {}},
        {"ldg.e with a negative offset: the carry cancels the borrow of the high word",
         Asm::Encode("Ldg", {{"Dest", 0}, {"SrcA", 2}, {"Offset", -4}, {"E", 1}, {"LsSize", 4}}),
         "%0 = Add R2, -4\n%1 = CompareLessU32 %0, -4\n%2 = ConditionalSelect %1, 0, -1\n%3 = Add R3, %2\n"
         "%4 = Copy R2\n%5 = Add %4, -4\n%6 = Load.GlobalMemory %5, %3\nR0 = Copy %6\n",
         {}},
        {"ldg.u8 without E: high word 0",
         Asm::Encode("Ldg", {{"Dest", 0}, {"SrcA", 2}, {"Offset", 3}, {"LsSize", 0}}),
         "%0 = Add R2, 3\n%1 = Copy R2\n%2 = Add %1, 3\n%3 = Load.GlobalMemoryU8 %2, 0\nR0 = Copy %3\n", {}},
        {"stg.s16", Asm::Encode("Stg", {{"Dest", 5}, {"SrcA", 2}, {"LsSize", 3}}),
         "%0 = Add R2, 0\n%1 = Copy R2\n%2 = Add %1, 0\nStore.GlobalMemoryS16 %2, 0, R5\n", {}},
        {"stg size 7", Asm::Encode("Stg", {{"Dest", 5}, {"SrcA", 2}, {"LsSize", 7}}), "",
         "InvalidOperationException: Invalid store size: 7 at 0x0."},
        {"ldg.e with Ra = R254: the high word is 0 plus the carry",
         Asm::Encode("Ldg", {{"Dest", 0}, {"SrcA", 254}, {"E", 1}, {"LsSize", 4}}),
         "%0 = Add R254, 0\n%1 = CompareLessU32 %0, 0\n%2 = ConditionalSelect %1, 1, 0\n%3 = Add 0, %2\n"
         "%4 = Copy R254\n%5 = Add %4, 0\n%6 = Load.GlobalMemory %5, %3\nR0 = Copy %6\n",
         {}},
    });
}

// A 64-bit address plus the immediate offset, as the IR computes it, for every instruction that
// forms one.
TEST(MemoryValues, SixtyFourBitAddressArithmetic) {
    struct Case {
        std::uint32_t low, high;
        int offset;
        std::uint32_t expectedLow, expectedHigh;
    };
    // The rows sit on both sides of the carry and the borrow: -4 from 0x100 stays within the low
    // word, -4 from 0 takes 1 from the high word, and 0xFFFFFFFC + 8 = 4 adds 1 to it. All ones
    // plus 1, and 0 minus 1, wrap at 64 bits. The offset -0x80000 is the lowest that ATOM's signed
    // 20-bit field can hold.
    const Case cases[] = {
        {0x100u, 1u, -4, 0xFCu, 1u},
        {0x0u, 1u, -4, 0xFFFFFFFCu, 0u},
        {0xFFFFFFFCu, 1u, 8, 0x4u, 2u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0x0u, 0x0u},
        {0x0u, 0x0u, -1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x10u, 5u, 0, 0x10u, 5u},
        {0x80000000u, 3u, -0x80000, 0x7FF80000u, 3u},
    };
    for (const Case& c : cases) {
        std::string cell = fmt::format("GlobalMemory [{:#x}, {:#x}]", c.expectedLow, c.expectedHigh);
        auto run = [&](std::uint64_t word) {
            Machine m;
            m.Gpr[2] = c.low;
            m.Gpr[3] = c.high;
            // The value STG writes, seen as 0x9 in its trace, and the operand of the atomics; for
            // ATOM.CAS it is the compare value.
            m.Gpr[4] = 9;
            EmitAndRun(word, m);
            return m.Trace;
        };
        std::string where = fmt::format("{:#x}:{:#x} + {}", c.high, c.low, c.offset);
        EXPECT_EQ(run(Asm::Encode("Ldg", {{"Dest", 0}, {"SrcA", 2}, {"Offset", c.offset}, {"E", 1}, {"LsSize", 4}})),
                  std::vector<std::string>{"Load " + cell})
            << "ldg " << where;
        EXPECT_EQ(run(Asm::Encode("Stg", {{"Dest", 4}, {"SrcA", 2}, {"Offset", c.offset}, {"E", 1}, {"LsSize", 4}})),
                  std::vector<std::string>{"Store " + cell + " = 0x9"})
            << "stg " << where;
        EXPECT_EQ(run(Asm::Encode("Atom", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"Offset", c.offset}, {"E", 1}})),
                  std::vector<std::string>{"AtomicAdd " + cell})
            << "atom " << where;
        EXPECT_EQ(run(Asm::Encode("AtomCas", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"Offset", c.offset}, {"E", 1}})),
                  std::vector<std::string>{"AtomicCompareAndSwap " + cell})
            << "atom.cas " << where;
        // RED adds its offset as an unsigned field, as the atomics goldens show with 0xFFFFF, so
        // it cannot take the negative rows.
        if (c.offset >= 0) {
            EXPECT_EQ(run(Asm::Encode("Red", {{"Dest", 4}, {"SrcA", 2}, {"Offset", c.offset}, {"E", 1}})),
                      std::vector<std::string>{"AtomicAdd " + cell})
                << "red " << where;
        }
    }
}

// The high word is computed once, from the first address, and shared by the words that follow.
// With low 0xFFFFFFF0 and offset 8 the low words are 0xFFFFFFF8, 0xFFFFFFFC, 0 and 4, all with
// high word 7: the wrap between the second and third does not reach it. Carrying for each word
// would show 8 in the last two.
TEST(MemoryValues, WideGlobalLoadsShareOneHighWord) {
    // The later words add 4, 8 and 12 to the low word without carrying.
    Machine m;
    m.Gpr[2] = 0xFFFFFFF0u;
    m.Gpr[3] = 7;
    EmitAndRun(Asm::Encode("Ldg", {{"Dest", 8}, {"SrcA", 2}, {"Offset", 8}, {"E", 1}, {"LsSize", 6}}), m);
    EXPECT_EQ(m.Trace, (std::vector<std::string>{
                           "Load GlobalMemory [0xfffffff8, 0x7]", "Load GlobalMemory [0xfffffffc, 0x7]",
                           "Load GlobalMemory [0x0, 0x7]", "Load GlobalMemory [0x4, 0x7]"}));

    // Without E the high word is 0 whatever the next register holds; RZ as the address register
    // leaves the offset alone.
    Machine n;
    n.Gpr[3] = 7;
    EmitAndRun(Asm::Encode("Ldg", {{"Dest", 8}, {"SrcA", 255}, {"Offset", 0x40}, {"LsSize", 5}}), n);
    EXPECT_EQ(n.Trace, (std::vector<std::string>{"Load GlobalMemory [0x40, 0x0]", "Load GlobalMemory [0x44, 0x0]"}));
}

} // namespace
} // namespace Kestrov::EmitFloat
