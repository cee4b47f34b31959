#pragma once
// A small frame for hand-built modules: the preamble and a void "main" whose body the test fills,
// then the entry point, the work-group size and the written module.
#include "Spv/Generator/Module.h"

#include <cstdint>
#include <vector>

namespace SpvTests {

namespace Spec = Spv::Spec;
using Spv::Generator::Instruction;
using Spv::Generator::IOperand;
using Spv::Generator::LiteralInteger;
using Spv::Generator::Module;

inline constexpr uint32_t Version13 = 0x00010300;

class ShaderFrame {
public:
    explicit ShaderFrame(Module& module) : m(module) {}

    // Capability Shader, Logical/GLSL450, and the void function "main" (not placed yet).
    void Declare() {
        m.AddCapability(Spec::Capability::Shader);
        m.SetMemoryModel(Spec::AddressingModel::Logical, Spec::MemoryModel::GLSL450);
        voidType = m.TypeVoid();
        Instruction* functionType = m.TypeFunction(voidType, false, {});
        main = m.Function(voidType, Spec::FunctionControlMask::MaskNone, functionType);
    }

    // Places main and its first label; the body follows.
    void Begin() {
        m.AddFunction(main);
        Instruction* entry = m.Label();
        m.AddLabel(entry);
    }

    // Ends main and declares it as a compute entry point with the given work-group size.
    std::vector<uint8_t> FinishCompute(std::vector<Instruction*> interfaces, int32_t sizeX, int32_t sizeY = 1,
                                       int32_t sizeZ = 1) {
        m.Return();
        m.FunctionEnd();
        m.AddEntryPoint(Spec::ExecutionModel::GLCompute, main, "main", interfaces);
        LiteralInteger* x = LiteralInteger::FromInt32(sizeX);
        LiteralInteger* y = LiteralInteger::FromInt32(sizeY);
        LiteralInteger* z = LiteralInteger::FromInt32(sizeZ);
        IOperand* size[] = {x, y, z};
        m.AddExecutionMode(main, Spec::ExecutionMode::LocalSize, size);
        return m.Generate();
    }

    // Ends main and declares it as a fragment entry point.
    std::vector<uint8_t> FinishFragment(std::vector<Instruction*> interfaces) {
        m.Return();
        m.FunctionEnd();
        m.AddEntryPoint(Spec::ExecutionModel::Fragment, main, "main", interfaces);
        m.AddExecutionMode(main, Spec::ExecutionMode::OriginUpperLeft, {});
        return m.Generate();
    }

    Module& m;
    Instruction* voidType = nullptr;
    Instruction* main = nullptr;
};

inline Instruction* U32(Module& m) {
    LiteralInteger* width = LiteralInteger::FromInt32(32);
    LiteralInteger* sign = LiteralInteger::FromBool(false);
    return m.TypeInt(width, sign);
}

inline Instruction* S32(Module& m) {
    LiteralInteger* width = LiteralInteger::FromInt32(32);
    LiteralInteger* sign = LiteralInteger::FromBool(true);
    return m.TypeInt(width, sign);
}

inline Instruction* F32(Module& m) {
    LiteralInteger* width = LiteralInteger::FromInt32(32);
    return m.TypeFloat(width);
}

inline Instruction* ConstU32(Module& m, uint32_t value) {
    Instruction* type = U32(m);
    LiteralInteger* literal = LiteralInteger::FromUInt32(value);
    return m.Constant(type, literal);
}

inline Instruction* ConstS32(Module& m, int32_t value) {
    Instruction* type = S32(m);
    LiteralInteger* literal = LiteralInteger::FromInt32(value);
    return m.Constant(type, literal);
}

} // namespace SpvTests
