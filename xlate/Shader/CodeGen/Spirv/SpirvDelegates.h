/*
 * Binds names to member functions of the SPIR-V module builder, grouped by operand count, so that
 * one routine can emit many different operations. A caller picks a field, then applies it to a
 * module object with the result type first and the operands after it. The table holds no module
 * and no instruction, only pointers set by the default initializers, so one instance can serve
 * several modules.
 */
#pragma once
// The module operations that the shared instruction-generator routines are handed, as member
// pointers: made once, called as (context.*operation)(resultType, operands...).
#include "Spv/Generator/Module.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

// The alias of a field fixes its signature: an overloaded Module function is resolved by it, and a
// mismatch fails to compile. Atomic and Quaternary are the same C++ type, so the compiler will not
// notice one passed for the other. Default arguments do not apply through a member pointer, so
// each operand must be given.
struct SpirvDelegates {
    using Instruction = Spv::Generator::Instruction;
    using Module = Spv::Generator::Module;
    // (result type, value)
    using Unary = Instruction* (Module::*)(Instruction*, Instruction*);
    // (result type, a, b)
    using Binary = Instruction* (Module::*)(Instruction*, Instruction*, Instruction*);
    // (result type, pointer, scope, semantics, value)
    using Atomic = Instruction* (Module::*)(Instruction*, Instruction*, Instruction*, Instruction*, Instruction*);
    // (result type, a, b, c)
    using Ternary = Instruction* (Module::*)(Instruction*, Instruction*, Instruction*, Instruction*);
    // (result type, base, insert, offset, count)
    using Quaternary = Instruction* (Module::*)(Instruction*, Instruction*, Instruction*, Instruction*, Instruction*);

    // Names with the Glsl prefix are instructions of the GLSL extended set, the others core SPIR-V
    // opcodes. Operand kind is part of the operation, hence separate F and S forms.
    Unary GlslFAbs = &Module::GlslFAbs;
    Unary GlslSAbs = &Module::GlslSAbs;
    Unary GlslCeil = &Module::GlslCeil;
    Unary GlslCos = &Module::GlslCos;
    Unary GlslExp2 = &Module::GlslExp2;
    Unary GlslFloor = &Module::GlslFloor;
    Unary GlslLog2 = &Module::GlslLog2;
    Unary FNegate = &Module::FNegate;
    Unary SNegate = &Module::SNegate;
    Unary GlslInverseSqrt = &Module::GlslInverseSqrt;
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    Unary GlslRoundEven = &Module::GlslRoundEven;
    Unary GlslSin = &Module::GlslSin;
    Unary GlslSqrt = &Module::GlslSqrt;
    Unary GlslTrunc = &Module::GlslTrunc;
    Unary LogicalNot = &Module::LogicalNot;
    Unary DPdx = &Module::DPdx;
    Unary DPdy = &Module::DPdy;
    Unary BitCount = &Module::BitCount;
    Unary BitReverse = &Module::BitReverse;
    // Flips the bits of an integer; LogicalNot above is the one for booleans.
    Unary Not = &Module::Not;

    // Comparisons need a boolean result type, not the type of their operands. The FOrd forms are
    // false when either operand is NaN, even FOrdNotEqual.
    Binary FOrdEqual = &Module::FOrdEqual;
    Binary IEqual = &Module::IEqual;
    Binary FOrdGreaterThan = &Module::FOrdGreaterThan;
    Binary SGreaterThan = &Module::SGreaterThan;
    Binary FOrdGreaterThanEqual = &Module::FOrdGreaterThanEqual;
    Binary SGreaterThanEqual = &Module::SGreaterThanEqual;
    Binary FOrdLessThan = &Module::FOrdLessThan;
    Binary SLessThan = &Module::SLessThan;
    Binary FOrdLessThanEqual = &Module::FOrdLessThanEqual;
    Binary SLessThanEqual = &Module::SLessThanEqual;
    Binary FOrdNotEqual = &Module::FOrdNotEqual;
    Binary INotEqual = &Module::INotEqual;
    Binary UGreaterThanEqual = &Module::UGreaterThanEqual;
    Binary UGreaterThan = &Module::UGreaterThan;
    Binary ULessThanEqual = &Module::ULessThanEqual;
    Binary ULessThan = &Module::ULessThan;
    Binary FAdd = &Module::FAdd;
    Binary IAdd = &Module::IAdd;
    Binary FDiv = &Module::FDiv;
    Binary SDiv = &Module::SDiv;
    Binary GlslFMax = &Module::GlslFMax;
    Binary GlslSMax = &Module::GlslSMax;
    Binary GlslFMin = &Module::GlslFMin;
    Binary GlslSMin = &Module::GlslSMin;
    // The result takes the sign of the divisor: -1 mod 3 gives 2.
    Binary FMod = &Module::FMod;
    Binary FMul = &Module::FMul;
    Binary IMul = &Module::IMul;
    Binary FSub = &Module::FSub;
    Binary ISub = &Module::ISub;
    Binary LogicalAnd = &Module::LogicalAnd;
    // On booleans this is exclusive or.
    Binary LogicalNotEqual = &Module::LogicalNotEqual;
    Binary LogicalOr = &Module::LogicalOr;
    Binary BitwiseAnd = &Module::BitwiseAnd;
    Binary BitwiseXor = &Module::BitwiseXor;
    Binary BitwiseOr = &Module::BitwiseOr;
    Binary ShiftLeftLogical = &Module::ShiftLeftLogical;
    // Copies the sign bit in, so -8 shifted by 1 gives -4; the logical form below shifts in zeros
    // and gives 0x7FFFFFFC.
    Binary ShiftRightArithmetic = &Module::ShiftRightArithmetic;
    Binary ShiftRightLogical = &Module::ShiftRightLogical;
    Binary GlslUMax = &Module::GlslUMax;
    Binary GlslUMin = &Module::GlslUMin;

    // Atomics return the value held in memory before the operation.
    Atomic AtomicIAdd = &Module::AtomicIAdd;
    Atomic AtomicAnd = &Module::AtomicAnd;
    Atomic AtomicSMin = &Module::AtomicSMin;
    Atomic AtomicUMin = &Module::AtomicUMin;
    Atomic AtomicSMax = &Module::AtomicSMax;
    Atomic AtomicUMax = &Module::AtomicUMax;
    Atomic AtomicOr = &Module::AtomicOr;
    Atomic AtomicExchange = &Module::AtomicExchange;
    Atomic AtomicXor = &Module::AtomicXor;

    Ternary GlslFClamp = &Module::GlslFClamp;
    Ternary GlslSClamp = &Module::GlslSClamp;
    Ternary GlslFma = &Module::GlslFma;
    // Operands are base, offset and count. Four bits at offset 4 of 0xF0 give -1 here and 15 with
    // the unsigned form.
    Ternary BitFieldSExtract = &Module::BitFieldSExtract;
    Ternary BitFieldUExtract = &Module::BitFieldUExtract;
    Ternary GlslUClamp = &Module::GlslUClamp;

    // Inserting 0xF at offset 4 with count 4 into 0 gives 0xF0; the other bits of the base are
    // kept.
    Quaternary BitFieldInsert = &Module::BitFieldInsert;
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
