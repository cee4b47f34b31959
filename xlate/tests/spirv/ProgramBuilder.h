/*
 * Builds small structured programs in memory and hands them to the SPIR-V generator. A test makes
 * a builder for one stage, adds functions, creates operands and operations in the arena, and
 * appends them as statements to a function's blocks. The buffers and IO variables that those
 * operations use have to be registered as well, before Generate turns the program into module
 * bytes. The nodes live in the arena and the parameters point into the builder, so neither may be
 * used after the builder is gone.
 */
#pragma once
// Small structured programs built by hand for the back-end tests: the records a code generator
// receives, an arena for the AST, and one-line makers of operands, operations and statements.
#include "Common/Arena.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Spirv/SpirvGenerator.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"
#include "Shader/Translation/ShaderDefinitions.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace SpirvTests {

namespace Ir = Kestrov::Graphics::Shader::IntermediateRepresentation;
namespace Ast = Kestrov::Graphics::Shader::StructuredIr;
namespace Tr = Kestrov::Graphics::Shader::Translation;
namespace Sh = Kestrov::Graphics::Shader;
using Ir::Instruction;
using Ir::IoVariable;
using Ir::OperandType;
using Ir::StorageKind;
using Tr::AggregateType;

// The members are public so that a test can change state between construction and Generate. Do not
// move a builder: its parameters hold the addresses of its own usage and properties, and a moved
// one would still point at the old object.
class ProgramBuilder {
public:
    // A compute shader with the given work-group size.
    explicit ProgramBuilder(int sizeX = 1, int sizeY = 1, int sizeZ = 1)
        : definitions(std::make_unique<Tr::ShaderDefinitions>(Sh::ShaderStage::Compute, sizeX, sizeY, sizeZ)) {
        Init();
    }
    // A graphics shader of the given stage and state.
    ProgramBuilder(Sh::ShaderStage stage, const Sh::GpuGraphicsState& state, int invocations = 1,
                   Sh::OutputTopology outputTopology = Sh::OutputTopology::TriangleStrip, int maxOutputVertices = 3)
        : definitions(std::make_unique<Tr::ShaderDefinitions>(
              stage, state, false, invocations, outputTopology, maxOutputVertices,
              std::vector<Tr::ImapPixelType>(32, Tr::ImapPixelType(0x0A)), 1, false, false, false, 0, nullptr)) {
        Init();
    }

    // Declared first and so destroyed last, after the members that hold pointers to its nodes.
    Kestrov::Arena arena;
    std::unique_ptr<Tr::ShaderDefinitions> definitions;
    Tr::AttributeUsage usage{nullptr};
    Ast::ShaderProperties properties;
    Kestrov::Graphics::Shader::CodeGen::CodeGenParameters parameters;
    Ast::StructuredProgramInfo info;

    // A new function appended to the program; its main block is Main().
    Ast::StructuredFunction* AddFunction(AggregateType returnType = AggregateType::Void,
                                         std::vector<AggregateType> in = {}, std::vector<AggregateType> out = {}) {
        auto* block = arena.New<Ast::AstBlock>(Ast::AstBlockType::Main);
        // The name comes from the count before the function is appended, so the first is fun0 and
        // the number equals its index in info.Functions.
        std::string name = "fun" + std::to_string(info.Functions.size());
        auto* function = arena.New<Ast::StructuredFunction>(block, name, returnType, std::move(in), std::move(out));
        info.Functions.push_back(function);
        return function;
    }

    Ast::AstOperand* Const(int32_t value) { return arena.New<Ast::AstOperand>(OperandType::Constant, value); }
    // The operand stores the float's bit pattern, not a converted number: 2.0f becomes 0x40000000.
    // The instruction that uses the constant decides how the bits are read.
    Ast::AstOperand* ConstF(float value) {
        int32_t bits = 0;
        static_assert(sizeof bits == sizeof value);
        __builtin_memcpy(&bits, &value, sizeof bits);
        return Const(bits);
    }
    // The type is taken as given; nothing here compares it with the types passed to AddFunction.
    Ast::AstOperand* Argument(int index, AggregateType type) {
        auto* operand = arena.New<Ast::AstOperand>(OperandType::Argument, index);
        operand->VarType = type;
        return operand;
    }
    // Keep the returned operand and use it for both writes and reads of the variable. A second
    // call declares another local.
    Ast::AstOperand* Local(Ast::StructuredFunction* function, AggregateType type) {
        auto* operand = arena.New<Ast::AstOperand>(OperandType::LocalVariable, 0);
        operand->VarType = type;
        function->Locals.Add(operand);
        return operand;
    }

    Ast::AstOperation* Op(Instruction instruction, std::initializer_list<Ast::IAstNode*> sources) {
        return arena.New<Ast::AstOperation>(instruction, sources);
    }
    // For operations that also need a storage kind; Op makes those without one. The source count
    // is taken from the list, so it cannot differ from the sources given.
    Ast::AstOperation* Memory(Instruction instruction, StorageKind kind, std::initializer_list<Ast::IAstNode*> sources) {
        std::vector<Ast::IAstNode*> list(sources);
        return arena.New<Ast::AstOperation>(instruction, kind, false, Ast::AstOperation::Sources(list),
                                            static_cast<int>(list.size()));
    }
    Ast::AstOperation* Load(StorageKind kind, std::initializer_list<Ast::IAstNode*> sources) {
        return Memory(Instruction::Load, kind, sources);
    }
    Ast::AstOperation* Store(StorageKind kind, std::initializer_list<Ast::IAstNode*> sources) {
        return Memory(Instruction::Store, kind, sources);
    }
    Ast::AstAssignment* Assign(Ast::IAstNode* destination, Ast::IAstNode* source) {
        return arena.New<Ast::AstAssignment>(destination, source);
    }
    // The condition stays null for a block that has none, such as an else or a main block.
    Ast::AstBlock* Block(Ast::AstBlockType type, Ast::IAstNode* condition = nullptr) {
        return arena.New<Ast::AstBlock>(type, condition);
    }
    // Appends the statements to the block, in order; returns the block.
    static Ast::AstBlock* Fill(Ast::AstBlock* block, std::initializer_list<Ast::IAstNode*> statements) {
        for (Ast::IAstNode* statement : statements) block->AddLast(statement);
        return block;
    }

    // The x component of the invocation's global id, as the load a translated shader would use.
    Ast::AstOperation* GlobalIdX() {
        // The input is registered together with the load, so a caller cannot forget it. Calling
        // this repeatedly adds the same definition again and makes a new load node.
        info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::GlobalId));
        return Load(StorageKind::Input, {Const(int(IoVariable::GlobalId)), Const(0)});
    }

    // A std430 storage buffer whose one field is an unsized array of 32-bit words.
    void AddStorageWords(int binding, AggregateType element = AggregateType::U32) {
        // Length 0 marks the array as unsized. The binding number is part of the name, so buffers
        // at different bindings get different names.
        Ast::StructureType type({Ast::StructureField(AggregateType::Array | element, "data", 0)});
        properties.AddOrUpdateStorageBuffer(
            Ast::BufferDefinition(Ast::BufferLayout::Std430, 0, binding, "s_buffer" + std::to_string(binding), type));
    }
    // A std140 constant buffer of `count` four-float vectors.
    void AddConstantVectors(int binding, int count) {
        Ast::StructureType type(
            {Ast::StructureField(AggregateType::Array | AggregateType::Vector4 | AggregateType::FP32, "data", count)});
        properties.AddOrUpdateConstantBuffer(
            Ast::BufferDefinition(Ast::BufferLayout::Std140, 0, binding, "c_buffer" + std::to_string(binding), type));
    }
    // storage word [index] := value, as a statement.
    Ast::AstOperation* StoreWord(int binding, Ast::IAstNode* index, Ast::IAstNode* value) {
        // The sources go from the outside in: the buffer's binding, field 0, the array index, then
        // the value. The binding must be one that AddStorageWords registers before Generate.
        return Store(StorageKind::StorageBuffer, {Const(binding), Const(0), index, value});
    }
    // Component `component` of constant vector [index].
    Ast::AstOperation* LoadConstant(int binding, Ast::IAstNode* index, int component) {
        // Same order as in StoreWord, with the vector component as the last step. The buffer comes
        // from AddConstantVectors.
        return Load(StorageKind::ConstantBuffer, {Const(binding), Const(0), index, Const(component)});
    }

    std::vector<uint8_t> Generate() {
        // Failures leave as exceptions: a program nested too deeply, for example, throws
        // InvalidOperationException.
        return Kestrov::Graphics::Shader::CodeGen::Spirv::SpirvGenerator::Generate(info, parameters);
    }

private:
    void Init() {
        parameters.AttributeUsage = &usage;
        parameters.Definitions = definitions.get();
        parameters.Properties = &properties;
        // The host claims these features in every test, so a capability that is absent from a
        // module is absent because the shader did not need it.
        parameters.HostCapabilities.SupportsFragmentShaderInterlock = true;
        parameters.HostCapabilities.SupportsGeometryShaderPassthrough = true;
        parameters.HostCapabilities.SupportsShaderBallot = true;
        parameters.HostCapabilities.SupportsDivergentBarriers = true;
        parameters.HostCapabilities.SupportsTextureShadowLod = true;
        parameters.HostCapabilities.SupportsViewportMask = true;
        // A test for another API must overwrite this after construction and before Generate.
        parameters.TargetHostApi = Tr::HostApi::Vulkan;
    }
};

} // namespace SpirvTests
