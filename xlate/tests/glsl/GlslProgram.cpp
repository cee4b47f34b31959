/*
 * Builds a shader's structured AST by hand and turns it into GLSL text. A constructor makes the
 * shader definitions, then Init points the generator's parameters at them and creates function 0.
 * The makers allocate nodes in the program's arena, and a node joins the program when Fill puts it
 * in a block or another node takes it as a source; resources go separately into the properties.
 * Generate prints everything that info and parameters describe, while Expression prints a single
 * node. Lines and MainBody cut generated text into pieces that a test can compare.
 */
#include "GlslProgram.h"

#include <bit>

#include "Shader/CodeGen/Glsl/GlslGenerator.h"
#include "Shader/CodeGen/Glsl/InstGen.h"

namespace GlslTests {

// Capabilities that are not set here keep the defaults of HostCapabilities. A test that needs
// another host changes its program's copy through Capabilities() before it generates.
Kestrov::Graphics::Shader::CodeGen::HostCapabilities PipelineCapabilities() {
    Kestrov::Graphics::Shader::CodeGen::HostCapabilities capabilities;
    capabilities.SupportsFragmentShaderInterlock = true;
    capabilities.SupportsGeometryShaderPassthrough = true;
    capabilities.SupportsShaderBallot = true;
    capabilities.SupportsDivergentBarriers = true;
    capabilities.SupportsTextureShadowLod = true;
    capabilities.SupportsViewportMask = true;
    return capabilities;
}

GlslProgram::GlslProgram(int sizeX, int sizeY, int sizeZ)
    : definitions(std::make_unique<Tr::ShaderDefinitions>(ShaderStage::Compute, sizeX, sizeY, sizeZ)) {
    Init();
}

// The 32 pixel input types all start as 0xAA; a test that needs another value changes
// definitions->ImapTypes afterwards. The state is handed over here, so fill it in before making
// the program.
GlslProgram::GlslProgram(ShaderStage stage, const Sh::GpuGraphicsState& state, int invocations,
                         Sh::OutputTopology outputTopology, int maxOutputVertices,
                         const std::vector<Tr::TransformFeedbackOutput>* transformFeedback, bool passthrough)
    : definitions(std::make_unique<Tr::ShaderDefinitions>(
          stage, state, passthrough, invocations, outputTopology, maxOutputVertices,
          std::vector<Tr::ImapPixelType>(32, Tr::ImapPixelType(0xAA)), 1, false, false, false, 0,
          transformFeedback)) {
    Init();
}

// parameters holds raw pointers to this object's own members, so a program must stay at one
// address: a copy or a move would leave them aimed at the old object. AddFunction finds
// info.Functions empty here, which makes main function 0.
void GlslProgram::Init() {
    parameters.AttributeUsage = &usage;
    parameters.Definitions = definitions.get();
    parameters.Properties = &properties;
    parameters.HostCapabilities = PipelineCapabilities();
    parameters.TargetHostApi = Tr::HostApi::Vulkan;
    main = AddFunction();
}

// The name uses the count of functions before this one is added, so main is fun0 and the next is
// fun1. A call refers to a function by that same position, so the list must not be reordered.
Ast::StructuredFunction* GlslProgram::AddFunction(AggregateType returnType, std::vector<AggregateType> in,
                                                  std::vector<AggregateType> out) {
    auto* block = arena.New<Ast::AstBlock>(Ast::AstBlockType::Main);
    std::string name = "fun" + std::to_string(info.Functions.size());
    auto* function = arena.New<Ast::StructuredFunction>(block, name, returnType, std::move(in), std::move(out));
    info.Functions.push_back(function);
    return function;
}

Ast::AstOperand* GlslProgram::Const(int32_t value) { return arena.New<Ast::AstOperand>(OperandType::Constant, value); }

// Constants are stored as 32-bit integers, so a float goes in as its bit pattern: 1.0f becomes
// 0x3F800000. Nothing in the operand marks it as a float; its type comes from where it is used.
Ast::AstOperand* GlslProgram::ConstF(float value) { return Const(std::bit_cast<int32_t>(value)); }

Ast::AstOperand* GlslProgram::Undefined() { return arena.New<Ast::AstOperand>(OperandType::Undefined, 0); }

Ast::AstOperand* GlslProgram::Argument(int index) {
    return arena.New<Ast::AstOperand>(OperandType::Argument, index);
}

// Every local carries the value 0 and is told apart by its address, so use the returned pointer
// wherever the same variable is meant.
Ast::AstOperand* GlslProgram::Local(AggregateType type, Ast::StructuredFunction* function) {
    auto* operand = arena.New<Ast::AstOperand>(OperandType::LocalVariable, 0);
    operand->VarType = type;
    (function ? function : main)->Locals.Add(operand);
    return operand;
}

Ast::AstOperation* GlslProgram::Op(Instruction instruction, std::initializer_list<Ast::IAstNode*> sources) {
    return arena.New<Ast::AstOperation>(instruction, sources);
}

// The vector supplies the source count, which this constructor takes beside the sources
// themselves.
Ast::AstOperation* GlslProgram::Memory(Instruction instruction, StorageKind kind,
                                       std::initializer_list<Ast::IAstNode*> sources) {
    std::vector<Ast::IAstNode*> list(sources);
    return arena.New<Ast::AstOperation>(instruction, kind, false, Ast::AstOperation::Sources(list),
                                        static_cast<int>(list.size()));
}

// The sources go in unchecked, so they must already be in the order the generator reads them. A
// samplerBinding of -1 means that no separate sampler is named.
Ast::AstTextureOperation* GlslProgram::Texture(Instruction instruction, SamplerType type, TextureFormat format,
                                               TextureFlags flags, int binding, int index,
                                               std::initializer_list<Ast::IAstNode*> sources, int samplerBinding) {
    std::vector<Ast::IAstNode*> list(sources);
    return arena.New<Ast::AstTextureOperation>(instruction, type, format, flags, 0, binding, 0, samplerBinding, index,
                                               Ast::AstOperation::Sources(list));
}

Ast::AstAssignment* GlslProgram::Assign(Ast::IAstNode* destination, Ast::IAstNode* source) {
    return arena.New<Ast::AstAssignment>(destination, source);
}

Ast::AstBlock* GlslProgram::Block(Ast::AstBlockType type, Ast::IAstNode* condition) {
    return arena.New<Ast::AstBlock>(type, condition);
}

// Statements are appended in list order after those already in the block, so repeated calls carry
// on where the last one stopped.
Ast::AstBlock* GlslProgram::Fill(Ast::AstBlock* block, std::initializer_list<Ast::IAstNode*> statements) {
    for (Ast::IAstNode* statement : statements) block->AddLast(statement);
    return block;
}

// Length 0 leaves the array without a fixed size. Std430 places 32-bit elements 4 bytes apart,
// where std140 would place them 16 apart, so index n is word n of the buffer.
void GlslProgram::AddStorageWords(int binding, const std::string& name, AggregateType element) {
    Ast::StructureType type({Ast::StructureField(AggregateType::Array | element, "data", 0)});
    properties.AddOrUpdateStorageBuffer(Ast::BufferDefinition(Ast::BufferLayout::Std430, 0, binding, name, type));
}

void GlslProgram::AddConstantVectors(int binding, const std::string& name, int count) {
    Ast::StructureType type(
        {Ast::StructureField(AggregateType::Array | AggregateType::Vector4 | AggregateType::FP32, "data", count)});
    properties.AddOrUpdateConstantBuffer(Ast::BufferDefinition(Ast::BufferLayout::Std140, 0, binding, name, type));
}

void GlslProgram::AddSharedWords(const std::string& name, int count) {
    properties.AddSharedMemory(Ast::MemoryDefinition(name, AggregateType::Array | AggregateType::U32, count));
}

void GlslProgram::AddLocalWords(const std::string& name, int count) {
    properties.AddLocalMemory(Ast::MemoryDefinition(name, AggregateType::Array | AggregateType::U32, count));
}

namespace {

// A texture or image of set 0.
Sh::TextureDefinition Definition(int binding, const std::string& name, SamplerType type, int arrayLength) {
    Sh::TextureDefinition definition;
    definition.Set = 0;
    definition.Binding = binding;
    definition.ArrayLength = arrayLength;
    definition.Name = name;
    definition.Type = type;
    return definition;
}

} // namespace

void GlslProgram::AddTexture(int binding, const std::string& name, SamplerType type, int arrayLength,
                             bool separate) {
    Sh::TextureDefinition definition = Definition(binding, name, type, arrayLength);
    definition.Separate = separate;
    properties.AddOrUpdateTexture(definition);
}

void GlslProgram::AddImage(int binding, const std::string& name, SamplerType type, TextureFormat format,
                           int arrayLength) {
    Sh::TextureDefinition definition = Definition(binding, name, type, arrayLength);
    definition.Format = format;
    properties.AddOrUpdateImage(definition);
}

std::string GlslProgram::Generate() { return Glsl::GlslGenerator::Generate(info, parameters); }

std::string GlslProgram::Expression(Ast::IAstNode* node) {
    Glsl::CodeGenContext context(info, parameters);
    for (Ast::StructuredFunction* function : info.Functions) {
        for (const Ast::AstOperand* local : function->Locals) context.OperandManager.DeclareLocal(local);
    }
    context.CurrentFunction = main;
    return Glsl::InstGen::GetExpression(context, node).value_or("<none>");
}

// "a\r\nb\r\n" gives "a" and "b": after the second ending, start equals the size and the loop
// stops without adding an empty line. A last line without an ending is still kept, and an empty
// text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> MainBody(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    std::vector<std::string> body;
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != "void main()") i++;
    // Skips "void main()" and its opening brace. If main is not found, i ends beyond the last line
    // and both loops below stop at once, which gives an empty body.
    i += 2;
    // Local declarations come first: a type, a name "temp_N" and ";".
    while (i < lines.size() && lines[i].find(" temp_") != std::string::npos && lines[i].find('=') == std::string::npos &&
           lines[i].find('(') == std::string::npos) {
        // An assignment to a temp has "=" and a call has "(", so neither is mistaken for a
        // declaration.
        i++;
    }
    // The last line is left out as main's closing brace, which relies on main being the last
    // function in the text.
    for (; i + 1 < lines.size(); i++) body.push_back(lines[i]);
    return body;
}

} // namespace GlslTests
