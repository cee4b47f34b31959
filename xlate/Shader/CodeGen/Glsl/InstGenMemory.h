#pragma once
// GLSL text of operations that touch memory or a resource: loads and stores of buffers, memories,
// inputs and outputs; image loads, stores and atomics; texture sampling, fetches and queries.
#include <string>

#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/CodeGen/Glsl/Text.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class InstGenMemory {
public:
    // A load's value, a store's assignment, or the memory element of a buffer or shared memory atomic.
    static Text GenerateLoadOrStore(CodeGenContext& context, StructuredIr::AstOperation& operation, bool isStore);
    static Text ImageLoadOrStore(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static Text TextureSample(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static Text Lod(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static Text TextureQuerySamples(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static Text TextureQuerySize(CodeGenContext& context, StructuredIr::AstOperation& operation);

    // The declared name, with the array index read from the next source when the declaration is an
    // array; a texture used with a separate sampler becomes the combined-sampler constructor.
    static Text GetSamplerName(CodeGenContext& context, StructuredIr::AstTextureOperation& operation, int& srcIndex);
    static Text GetImageName(CodeGenContext& context, StructuredIr::AstTextureOperation& operation, int& srcIndex);

    // ".r" to ".a" for a component number.
    static std::string GetMask(int index);
    // "." and the components of a mask in xyzw order.
    static std::string GetMaskMultiDest(int mask);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
