#pragma once
namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

enum class OperandType : int {
    Argument = 0,
    Constant = 1,
    ConstantBuffer = 2,
    Label = 3,
    LocalVariable = 4,
    Register = 5,
    Undefined = 6,
};

// Name of the type, or nullptr for a value without one.
const char* OperandTypeName(OperandType type);

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
