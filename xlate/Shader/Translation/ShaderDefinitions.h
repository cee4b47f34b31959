#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "Shader/GpuGraphicsState.h"
#include "Shader/InputTopology.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/OutputTopology.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/AggregateType.h"
#include "Shader/Translation/ImapPixelType.h"
#include "Shader/Translation/TransformFeedbackOutput.h"

namespace Kestrov::Graphics::Shader::Translation {

// Per-translation facts about the stage, its inputs and outputs, the work-group size, the geometry
// topology and the graphics state; read by every later stage.
class ShaderDefinitions {
public:
    struct TransformFeedbackVariable {
        IntermediateRepresentation::IoVariable IoVariable = IntermediateRepresentation::IoVariable::Invalid;
        int Location = 0;
        int Component = 0;

        friend bool operator==(const TransformFeedbackVariable&, const TransformFeedbackVariable&) = default;
        friend auto operator<=>(const TransformFeedbackVariable&, const TransformFeedbackVariable&) = default;
    };

    // A compute shader's definitions: only the stage and the work-group size are set.
    ShaderDefinitions(ShaderStage stage, int computeLocalSizeX, int computeLocalSizeY, int computeLocalSizeZ);

    // A graphics shader's definitions. Transform feedback outputs (none in this system) are given
    // as a pointer: null means none, which is not the same as an empty list.
    ShaderDefinitions(ShaderStage stage, const GpuGraphicsState& graphicsState, bool gpPassthrough,
                      int threadsPerInputPrimitive, Shader::OutputTopology outputTopology, int maxOutputVertices,
                      const std::vector<ImapPixelType>& imapTypes, int omapTargets, bool omapSampleMask,
                      bool omapDepth, bool scaledFormatsAsFloat, uint64_t transformFeedbackVecMap,
                      const std::vector<TransformFeedbackOutput>* transformFeedbackOutputs);

    std::vector<ImapPixelType> ImapTypes;
    std::vector<TransformFeedbackOutput> TransformFeedbackOutputs;
    std::map<TransformFeedbackVariable, TransformFeedbackOutput> TransformFeedbackDefinitions;
    int ComputeLocalSizeX = 0;
    int ComputeLocalSizeY = 0;
    int ComputeLocalSizeZ = 0;
    int InvocationsPerPrimitive = 0;
    Shader::OutputTopology OutputTopology = static_cast<Shader::OutputTopology>(0);
    int MaxOutputVertices = 0;
    int OmapTargets = 0;
    ShaderStage Stage = ShaderStage::Compute;
    bool GeometryPassthrough = false;
    bool VertexPipelineStage = false;
    bool InputIndexing = false;
    bool OutputIndexing = false;
    bool OmapSampleMask = false;
    bool OmapDepth = false;
    bool ScaledFormatsAsFloat = false;
    bool TransformFeedbackEnabled = false;
    GpuGraphicsState GraphicsState;

    Shader::InputTopology InputTopology() const { return GraphicsState.Topology; }

    bool HasTransformFeedbackOutputs() const;
    bool HasTransformFeedbackOutputs(bool isOutput) const;
    bool HasPerLocationInputOrOutput(IntermediateRepresentation::IoVariable ioVariable, bool isOutput) const;
    int GetTransformFeedbackOutputComponents(int location, int component) const;
    AggregateType GetFragmentOutputColorType(int location) const;
    AggregateType GetUserDefinedType(int location, bool isOutput) const;
    bool IsAttributeSint(int location) const;
    bool IsAttributePacked(int location) const;
    bool IsAttributePackedRgb10A2Signed(int location) const;
    int GetGeometryOutputIndexBufferStridePerInstance() const;

private:
    void BuildTransformFeedbackDefinitions(uint64_t vecMap);
    AttributeType AttributeAt(int location) const;
    const TransformFeedbackOutput& OutputAt(int index) const;
};

} // namespace Kestrov::Graphics::Shader::Translation
