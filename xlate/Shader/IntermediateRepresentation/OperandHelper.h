#pragma once
// Operand factories. Every call makes a new operand in the job's arena.
#include <bit>
#include <cstdint>

#include "Common/Arena.h"
#include "Shader/Decoders/Register.h"
#include "Shader/IntermediateRepresentation/Operand.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

struct OperandHelper {
    static Operand* Argument(Arena& arena, int index) { return arena.New<Operand>(OperandType::Argument, index); }
    static Operand* Constant(Arena& arena, int32_t value) { return arena.New<Operand>(OperandType::Constant, value); }
    static Operand* ConstantFloat(Arena& arena, float value) {
        return arena.New<Operand>(OperandType::Constant, std::bit_cast<int32_t>(value));
    }
    // Slot in bits 27-31, word offset in bits 0-26.
    static Operand* ConstantBuffer(Arena& arena, int slot, int wordOffset) {
        uint32_t value = (static_cast<uint32_t>(slot) << 27) | static_cast<uint32_t>(wordOffset);
        return arena.New<Operand>(OperandType::ConstantBuffer, static_cast<int32_t>(value));
    }
    static Operand* Label(Arena& arena) { return arena.New<Operand>(OperandType::Label, 0); }
    static Operand* LocalVariable(Arena& arena) { return arena.New<Operand>(OperandType::LocalVariable, 0); }
    static Operand* Undefined(Arena& arena) { return arena.New<Operand>(OperandType::Undefined, 0); }
    // RZ reads as the constant 0 and PT as the constant -1, so neither ever appears as a register.
    static Operand* Register(Arena& arena, Decoders::Register reg) {
        if (reg.IsRZ()) return Constant(arena, 0);
        if (reg.IsPT()) return Constant(arena, -1);
        return arena.New<Operand>(reg);
    }
    static Operand* Register(Arena& arena, int index, Decoders::RegisterType type) {
        return Register(arena, Decoders::Register(index, type));
    }
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
