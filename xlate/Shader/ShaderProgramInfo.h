/*
 * Carries the resource lists, stage and usage facts of one shader as a plain value, filled once by
 * the constructor and then read through public fields. The fields are const, so an object cannot
 * be assigned to. Moving one still copies the four vectors, because a const vector cannot give up
 * its storage.
 */
#pragma once
#include <cstdint>
#include <utility>
#include <vector>
#include "Shader/BufferDescriptor.h"
#include "Shader/ShaderStage.h"
#include "Shader/TextureDescriptor.h"

namespace Kestrov::Graphics::Shader {

// What one translation reports about the shader's resources and stage.
class ShaderProgramInfo {
public:
    // The vectors come by value and are moved in, so passing temporaries costs no copy. The three
    // ints and the four bools stand side by side, so the compiler does not notice swapped
    // arguments; keep to the declared order.
    ShaderProgramInfo(std::vector<BufferDescriptor> constantBuffers, std::vector<BufferDescriptor> storageBuffers,
                      std::vector<TextureDescriptor> textures, std::vector<TextureDescriptor> images,
                      ShaderStage stage, int verticesPerOutputPrimitive, int maxOutputVertices,
                      int invocationsPerPrimitive, bool usesFragCoord, bool usesInstanceId,
                      bool usesDrawParameters, bool usesRtLayer, uint8_t clipDistanceMask, int fragmentOutputMap)
        : ConstantBuffers(std::move(constantBuffers)), StorageBuffers(std::move(storageBuffers)),
          Textures(std::move(textures)), Images(std::move(images)), Stage(stage),
          VerticesPerOutputPrimitive(verticesPerOutputPrimitive), MaxOutputVertices(maxOutputVertices),
          InvocationsPerPrimitive(invocationsPerPrimitive), UsesFragCoord(usesFragCoord),
          UsesInstanceId(usesInstanceId), UsesDrawParameters(usesDrawParameters), UsesRtLayer(usesRtLayer),
          ClipDistanceMask(clipDistanceMask), FragmentOutputMap(fragmentOutputMap) {}

    const std::vector<BufferDescriptor> ConstantBuffers;
    const std::vector<BufferDescriptor> StorageBuffers;
    const std::vector<TextureDescriptor> Textures;
    const std::vector<TextureDescriptor> Images;
    const ShaderStage Stage;
    const int VerticesPerOutputPrimitive;
    const int MaxOutputVertices;
    const int InvocationsPerPrimitive;
    const bool UsesFragCoord;
    const bool UsesInstanceId;
    const bool UsesDrawParameters;
    const bool UsesRtLayer;
    const uint8_t ClipDistanceMask;
    const int FragmentOutputMap;
};

} // namespace Kestrov::Graphics::Shader
