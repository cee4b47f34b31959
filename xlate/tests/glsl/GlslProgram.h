#pragma once
// Small structured programs built by hand for the GLSL tests: the records the generator receives,
// an arena for the AST, one-line makers of operands, operations and statements, and the text of a
// whole program or of one expression.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"
#include "Shader/Translation/ShaderDefinitions.h"

namespace GlslTests {

namespace Ir = Kestrov::Graphics::Shader::IntermediateRepresentation;
namespace Ast = Kestrov::Graphics::Shader::StructuredIr;
namespace Tr = Kestrov::Graphics::Shader::Translation;
namespace Sh = Kestrov::Graphics::Shader;
namespace Glsl = Kestrov::Graphics::Shader::CodeGen::Glsl;
using Ir::Instruction;
using Ir::IoVariable;
using Ir::OperandType;
using Ir::StorageKind;
using Ir::TextureFlags;
using Sh::SamplerType;
using Sh::ShaderStage;
using Sh::TextureFormat;
using Tr::AggregateType;

// The host capabilities that the pipeline fixes (reduced precision and float64 off).
Kestrov::Graphics::Shader::CodeGen::HostCapabilities PipelineCapabilities();

class GlslProgram {
public:
    // A compute shader with the given work-group size.
    explicit GlslProgram(int sizeX = 1, int sizeY = 1, int sizeZ = 1);
    // A graphics shader of the given stage and state.
    GlslProgram(ShaderStage stage, const Sh::GpuGraphicsState& state = {}, int invocations = 1,
                Sh::OutputTopology outputTopology = Sh::OutputTopology::TriangleStrip, int maxOutputVertices = 3,
                const std::vector<Tr::TransformFeedbackOutput>* transformFeedback = nullptr,
                bool passthrough = false);

    Kestrov::Arena arena;
    std::unique_ptr<Tr::ShaderDefinitions> definitions;
    Tr::AttributeUsage usage{nullptr};
    Ast::ShaderProperties properties;
    Kestrov::Graphics::Shader::CodeGen::CodeGenParameters parameters;
    Ast::StructuredProgramInfo info;
    // Function 0, made with the program.
    Ast::StructuredFunction* main;

    Kestrov::Graphics::Shader::CodeGen::HostCapabilities& Capabilities() { return parameters.HostCapabilities; }

    Ast::StructuredFunction* AddFunction(AggregateType returnType = AggregateType::Void,
                                         std::vector<AggregateType> in = {}, std::vector<AggregateType> out = {});

    Ast::AstOperand* Const(int32_t value);
    Ast::AstOperand* ConstF(float value);
    Ast::AstOperand* Undefined();
    Ast::AstOperand* Argument(int index);
    // A new local of main (or of the function), declared in this order: temp_0, temp_1, ...
    Ast::AstOperand* Local(AggregateType type, Ast::StructuredFunction* function = nullptr);

    Ast::AstOperation* Op(Instruction instruction, std::initializer_list<Ast::IAstNode*> sources);
    Ast::AstOperation* Memory(Instruction instruction, StorageKind kind, std::initializer_list<Ast::IAstNode*> sources);
    Ast::AstOperation* Load(StorageKind kind, std::initializer_list<Ast::IAstNode*> sources) {
        return Memory(Instruction::Load, kind, sources);
    }
    Ast::AstOperation* Store(StorageKind kind, std::initializer_list<Ast::IAstNode*> sources) {
        return Memory(Instruction::Store, kind, sources);
    }
    Ast::AstTextureOperation* Texture(Instruction instruction, SamplerType type, TextureFormat format,
                                      TextureFlags flags, int binding, int index,
                                      std::initializer_list<Ast::IAstNode*> sources, int samplerBinding = -1);
    Ast::AstAssignment* Assign(Ast::IAstNode* destination, Ast::IAstNode* source);
    Ast::AstBlock* Block(Ast::AstBlockType type, Ast::IAstNode* condition = nullptr);
    static Ast::AstBlock* Fill(Ast::AstBlock* block, std::initializer_list<Ast::IAstNode*> statements);
    // Appends statements to main's block.
    void Add(std::initializer_list<Ast::IAstNode*> statements) { Fill(main->MainBlock, statements); }

    // Resources in set 0 (the pipeline's numbering is the binding's own).
    void AddStorageWords(int binding, const std::string& name, AggregateType element = AggregateType::U32);
    void AddConstantVectors(int binding, const std::string& name, int count);
    void AddSharedWords(const std::string& name, int count);
    void AddLocalWords(const std::string& name, int count);
    void AddTexture(int binding, const std::string& name, SamplerType type, int arrayLength = 1,
                    bool separate = false);
    void AddImage(int binding, const std::string& name, SamplerType type, TextureFormat format, int arrayLength = 1);

    std::string Generate();

    // The text of one expression of main, with main's locals named as a whole program names them.
    std::string Expression(Ast::IAstNode* node);

private:
    void Init();
};

// The lines of a text that ends each line with "\r\n" (the last line too).
std::vector<std::string> Lines(const std::string& text);

// The lines of main's body (between its braces), without the local declarations.
std::vector<std::string> MainBody(const std::string& text);

} // namespace GlslTests
