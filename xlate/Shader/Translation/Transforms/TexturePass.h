#pragma once
// Adapts texture and image operations to the host: texel fetches and image loads of 2D textures
// go through the render-scale helper and size queries through the unscaling helper, gathers are
// nudged off texel boundaries when the host's gather precision asks for it, unnormalised
// coordinates are divided by the texture size, and texel offsets that are not constants are
// folded into the coordinates (the host takes only constant offsets).
#include <vector>

#include "Common/Arena.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/FeatureFlags.h"
#include "Shader/Translation/TargetLanguage.h"
#include "Shader/Translation/TransformContext.h"

namespace Kestrov::Graphics::Shader::Translation {
class HelperFunctionManager;
class ResourceManager;
} // namespace Kestrov::Graphics::Shader::Translation

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct TexturePass {
    static constexpr const char* Name = "TexturePass";

    using INode = IntermediateRepresentation::INode;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using TextureOperation = IntermediateRepresentation::TextureOperation;

    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, Translation::TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);
    // Each step takes the node that the step before returned; the last one is handed back.
    static INode* RunPass(TransformContext& context, Operation* operation);

    static INode* InsertTexelFetchScale(Arena& arena, HelperFunctionManager& helperFunctionManager, INode* node,
                                        ResourceManager& resourceManager, ShaderStage stage);
    static INode* InsertTextureSizeUnscale(Arena& arena, HelperFunctionManager& helperFunctionManager, INode* node,
                                           ResourceManager& resourceManager, ShaderStage stage);
    static INode* InsertCoordNormalization(Arena& arena, HelperFunctionManager& helperFunctionManager, INode* node,
                                           ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                                           ShaderStage stage);
    static INode* InsertCoordGatherBias(Arena& arena, INode* node, ResourceManager& resourceManager, IGpuAccessor& gpuAccessor);
    static INode* InsertConstOffsets(Arena& arena, INode* node, ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                                     ShaderStage stage);

    // Every step inserts before node (unless it says otherwise) and makes its operands and
    // operations in arena, the job's.

    // Size queries of level 0, one per coordinate (handle: the array index, or null).
    static std::vector<Operand*> InsertTextureBaseSize(Arena& arena, INode* node, TextureOperation* texOp,
                                                       Operand* handle, int coordsCount);
    // Size queries at the level that the sample would use: the computed level of detail in a
    // fragment shader, level 0 elsewhere.
    static std::vector<Operand*> InsertTextureLod(Arena& arena, INode* node, TextureOperation* texOp,
                                                  const std::vector<Operand*>& lodSources, Operand* handle,
                                                  int coordsCount, ShaderStage stage);

    static Operand* GenerateI2f(Arena& arena, INode* node, Operand* value);
    static Operand* GenerateF2i(Arena& arena, INode* node, Operand* value);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
