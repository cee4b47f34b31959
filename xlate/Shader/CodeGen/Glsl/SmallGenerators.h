#pragma once
// The generators of the special instructions that are neither memory nor texture operations:
// subgroup ballot, calls, the fragment interlock section, packing, subgroup shuffle and vector
// component extraction.
#include <optional>
#include <string>

#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/CodeGen/Glsl/Text.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class InstGenBallot {
public:
    static Text Ballot(CodeGenContext& context, StructuredIr::AstOperation& operation);
};

class InstGenCall {
public:
    static Text Call(CodeGenContext& context, StructuredIr::AstOperation& operation);
};

// None when the host has no call for the bound; such an operation prints no statement.
class InstGenFSI {
public:
    static std::optional<Text> FSIBegin(CodeGenContext& context);
    static std::optional<Text> FSIEnd(CodeGenContext& context);
};

class InstGenPacking {
public:
    static Text PackDouble2x32(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static Text PackHalf2x16(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static Text UnpackDouble2x32(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static Text UnpackHalf2x16(CodeGenContext& context, StructuredIr::AstOperation& operation);
    // ".x" or ".y".
    static std::string GetMask(int index);
};

class InstGenShuffle {
public:
    static Text Shuffle(CodeGenContext& context, StructuredIr::AstOperation& operation);
};

class InstGenVector {
public:
    static Text VectorExtract(CodeGenContext& context, StructuredIr::AstOperation& operation);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
