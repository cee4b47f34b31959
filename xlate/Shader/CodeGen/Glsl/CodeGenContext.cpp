/*
 * Collects the GLSL text of one generation and stores the expression texts that statements are
 * built from. Lines go to the end of one string behind the current indentation, which EnterScope
 * and LeaveScope change by four spaces a level.
 */
#include "Shader/CodeGen/Glsl/CodeGenContext.h"

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

ExpressionCache::Entry* ExpressionCache::Find(const StructuredIr::AstOperation* operation) {
    auto found = entries_.find(operation);
    return found == entries_.end() ? nullptr : &found->second;
}

ExpressionCache::Entry& ExpressionCache::Add(const StructuredIr::AstOperation* operation) {
    // Creates a blank entry if there is none. References to entries stay valid while others are
    // added, as the map does not move its elements.
    return entries_[operation];
}

const TextNode* ExpressionCache::Keep(Text text) {
    // A deque that grows at its end leaves its elements in place, so node pointers given out
    // earlier remain good until Clear.
    nodes_.emplace_back(std::move(text));
    return &nodes_.back();
}

void ExpressionCache::Clear() {
    entries_.clear();
    nodes_.clear();
}

namespace {

template <typename T>
const T& Required(const T* value) {
    // Checked before the constructor binds a reference member to the record, since a reference
    // cannot be null.
    if (value == nullptr) throw ArgumentNullException();
    return *value;
}

} // namespace

CodeGenContext::CodeGenContext(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters)
    : Info(info), AttributeUsage(Required(parameters.AttributeUsage)), Definitions(Required(parameters.Definitions)),
      Properties(Required(parameters.Properties)), HostCapabilities(parameters.HostCapabilities),
      Logger(parameters.Logger), TargetHostApi(parameters.TargetHostApi) {}

void CodeGenContext::AppendLine(std::string_view text) {
    text_ += indentation_;
    text_ += text;
    text_ += "\r\n";
}

void CodeGenContext::AppendLine(const Text& text) {
    text_ += indentation_;
    text.AppendTo(text_);
    text_ += "\r\n";
}

void CodeGenContext::AppendLine() { text_ += "\r\n"; }

void CodeGenContext::EnterScope() {
    AppendLine("{");
    level_++;
    UpdateIndentation();
}

void CodeGenContext::LeaveScope(std::string_view suffix) {
    // A call without an open scope writes nothing, not even the suffix.
    if (level_ == 0) return;
    // The level drops first so that the brace lines up with its opening one.
    level_--;
    UpdateIndentation();
    std::string line = "}";
    line += suffix;
    AppendLine(line);
}

StructuredIr::StructuredFunction* CodeGenContext::GetFunction(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= Info.Functions.size()) throw ArgumentOutOfRangeException();
    return Info.Functions[static_cast<std::size_t>(id)];
}

std::string CodeGenContext::GetIndentation(int level) {
    std::string indentation;
    for (int i = 0; i < level; i++) indentation += "    ";
    return indentation;
}

void CodeGenContext::UpdateIndentation() { indentation_ = GetIndentation(level_); }

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
