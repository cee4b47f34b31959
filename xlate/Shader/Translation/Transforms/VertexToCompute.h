#pragma once
// A vertex shader run as a compute shader: one invocation per vertex (x) and instance (y). Vertex
// attributes come from buffer textures, the draw parameters from the vertex info buffer, and the
// outputs stay in invocation-local memory, which the epilogue copies to the vertex output buffer.
#include "Shader/Translation/Transforms/TransformPasses.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct VertexToCompute {
    using INode = IntermediateRepresentation::INode;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;

    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, Translation::TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);
    static INode* RunPass(TransformContext& context, Operation* operation);

    // The element of attribute location's buffer texture that component of this invocation's
    // vertex (or instance) lies at.
    static Operand* GenerateVertexOffset(ResourceManager& resourceManager, InsertBefore& inserter, int location,
                                         int component);
    // dest := src sign-extended from its low bits, and scaled to [-1, 1] when normalize.
    static void CopySignExtendedNormalized(InsertBefore& inserter, int bits, bool normalize, Operand* dest,
                                           Operand* src);
    // dest := src when the attribute's format has the component, else 0 (1.0 for w).
    static void CopyMasked(ResourceManager& resourceManager, InsertBefore& inserter, int location, int component,
                           Operand* dest, Operand* src);

    static void GenerateBaseVertexLoad(ResourceManager& resourceManager, InsertBefore& inserter, Operand* dest);
    static void GenerateBaseInstanceLoad(ResourceManager& resourceManager, InsertBefore& inserter, Operand* dest);
    static void GenerateVertexIndexLoad(ResourceManager& resourceManager, InsertBefore& inserter, Operand* dest);
    static void GenerateInstanceIndexLoad(ResourceManager& resourceManager, InsertBefore& inserter, Operand* dest);
    static void GenerateVertexIdVertexRateLoad(ResourceManager& resourceManager, InsertBefore& inserter,
                                               Operand* dest);
    static void GenerateVertexIdInstanceRateLoad(ResourceManager& resourceManager, InsertBefore& inserter,
                                                 Operand* dest);
    static void GenerateInstanceIdLoad(InsertBefore& inserter, Operand* dest);

    // The word of local_vertex_data that an output load or store addresses.
    static bool TryGetOutputOffset(const ResourceManager& resourceManager, const Operation* operation, int& offset);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
