#pragma once
// The state of one GLSL generation: the program text and its indentation, the function being
// printed, the operand manager that names the program's locals, and the parameters of the call.
#include <deque>
#include <exception>
#include <string>
#include <unordered_map>

#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Glsl/OperandManager.h"
#include "Shader/CodeGen/Glsl/Text.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

// The texts of the operations of the expressions being printed, each made once from the texts of
// its sources (see InstGen). The cache lives while at least one ExpressionScope is open; the texts
// it hands out refer to its nodes and must be written out before the last scope closes.
class ExpressionCache {
public:
    struct Entry {
        bool Done = false;           // false while the operation's sources are being made
        const TextNode* Node = nullptr; // null for an operation that writes no text
        std::exception_ptr Failure;  // raised when a reader asks for the text
    };

    Entry* Find(const StructuredIr::AstOperation* operation);
    Entry& Add(const StructuredIr::AstOperation* operation);
    const TextNode* Keep(Text text);
    void Clear();

    int OpenScopes = 0;

private:
    // Looked up by identity only, never walked, so its order reaches no output.
    std::unordered_map<const StructuredIr::AstOperation*, Entry> entries_;
    std::deque<TextNode> nodes_;
};

class CodeGenContext {
public:
    CodeGenContext(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters);
    CodeGenContext(const CodeGenContext&) = delete;
    CodeGenContext& operator=(const CodeGenContext&) = delete;

    StructuredIr::StructuredFunction* CurrentFunction = nullptr;
    const StructuredIr::StructuredProgramInfo& Info;
    const Translation::AttributeUsage& AttributeUsage;
    const Translation::ShaderDefinitions& Definitions;
    const StructuredIr::ShaderProperties& Properties;
    const CodeGen::HostCapabilities HostCapabilities;
    IGpuAccessor* Logger;
    Glsl::OperandManager OperandManager;
    const Translation::HostApi TargetHostApi;

    void AppendLine(std::string_view text);
    void AppendLine(const char* text) { AppendLine(std::string_view(text)); }
    void AppendLine(const std::string& text) { AppendLine(std::string_view(text)); }
    void AppendLine(const Text& text);
    void AppendLine();
    void EnterScope();
    void LeaveScope(std::string_view suffix);

    StructuredIr::StructuredFunction* GetFunction(int id) const;
    static std::string GetIndentation(int level);
    std::string GetCode() const { return text_; }

    ExpressionCache& Expressions() { return expressions_; }

private:
    void UpdateIndentation();

    std::string text_;
    std::string indentation_;
    int level_ = 0;
    ExpressionCache expressions_;
};

// Keeps the texts of expressions alive while a statement is assembled and written; the outermost
// scope drops them when it closes.
class ExpressionScope {
public:
    explicit ExpressionScope(CodeGenContext& context) : cache_(context.Expressions()) { cache_.OpenScopes++; }
    ~ExpressionScope() {
        if (--cache_.OpenScopes == 0) cache_.Clear();
    }
    ExpressionScope(const ExpressionScope&) = delete;
    ExpressionScope& operator=(const ExpressionScope&) = delete;

private:
    ExpressionCache& cache_;
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
