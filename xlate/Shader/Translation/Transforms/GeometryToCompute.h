#pragma once
// A geometry shader run as a compute shader after the vertex stage ran as one: one invocation per
// input primitive (x), instance (y) and geometry invocation (z). Inputs come from the vertex
// stage's output buffer, outputs stay in invocation-local memory, and every emitted vertex and
// primitive end is written to a vertex buffer and a strip index buffer (-1 restarts a strip).
#include "Shader/Translation/Transforms/TransformPasses.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct GeometryToCompute {
    using INode = IntermediateRepresentation::INode;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using StorageKind = IntermediateRepresentation::StorageKind;

    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, Translation::TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);
    static INode* RunPass(TransformContext& context, Operation* operation);

    static void GenerateEmitVertex(const ShaderDefinitions& definitions, ResourceManager& resourceManager,
                                   InsertBefore& inserter);
    static void GenerateEndPrimitive(const ShaderDefinitions& definitions, ResourceManager& resourceManager,
                                     InsertBefore& inserter);
    // primitive id × stride + invocation id × (stride / baseStride).
    static Operand* GenerateBaseOffset(ResourceManager& resourceManager, InsertBefore& inserter, int stride,
                                       int baseStride);
    // Adds one to the word of the local memory; returns its value before.
    static Operand* IncrementLocalMemory(InsertBefore& inserter, int memoryId);
    // The word of vertex_output that holds the element at elementOffset of input vertex vertexIndex.
    static Operand* GenerateVertexOffset(ResourceManager& resourceManager, InsertBefore& inserter, int elementOffset,
                                         Operand* vertexIndex);
    static void GeneratePrimitiveId(ResourceManager& resourceManager, InsertBefore& inserter, Operand* dest);
    static void GenerateInvocationId(InsertBefore& inserter, Operand* dest);
    static bool TryGetOffset(const ResourceManager& resourceManager, const Operation* operation, StorageKind kind,
                             int& offset);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
