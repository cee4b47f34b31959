/*
 * Gathers what is known about one shader stage and answers questions about the types and layout of
 * its inputs and outputs. The graphics constructor copies its arguments and, when given transform
 * feedback outputs, expands them into a map keyed by variable, location and component. The queries
 * combine these fields with the graphics state, and the indexing flags decide whether user-defined
 * variables count one by one or as a single array. Table lookups throw on a bad index.
 */
#include "Shader/Translation/ShaderDefinitions.h"

#include "Common/Failures.h"
#include "Shader/Instructions/AttributeMap.h"

namespace Kestrov::Graphics::Shader::Translation {

using IntermediateRepresentation::IoVariable;

ShaderDefinitions::ShaderDefinitions(ShaderStage stage, int computeLocalSizeX, int computeLocalSizeY,
                                     int computeLocalSizeZ)
    : ComputeLocalSizeX(computeLocalSizeX), ComputeLocalSizeY(computeLocalSizeY),
      ComputeLocalSizeZ(computeLocalSizeZ), Stage(stage) {}

ShaderDefinitions::ShaderDefinitions(ShaderStage stage, const GpuGraphicsState& graphicsState, bool gpPassthrough,
                                     int threadsPerInputPrimitive, Shader::OutputTopology outputTopology,
                                     int maxOutputVertices, const std::vector<ImapPixelType>& imapTypes,
                                     int omapTargets, bool omapSampleMask, bool omapDepth, bool scaledFormatsAsFloat,
                                     uint64_t transformFeedbackVecMap,
                                     const std::vector<TransformFeedbackOutput>* transformFeedbackOutputs)
    : ImapTypes(imapTypes), InvocationsPerPrimitive(threadsPerInputPrimitive), OutputTopology(outputTopology),
      OmapTargets(omapTargets), Stage(stage), GeometryPassthrough(gpPassthrough), OmapSampleMask(omapSampleMask),
      OmapDepth(omapDepth), ScaledFormatsAsFloat(scaledFormatsAsFloat), GraphicsState(graphicsState) {
    // In passthrough the count follows from the input topology, and the maxOutputVertices argument
    // is ignored.
    MaxOutputVertices = gpPassthrough ? InputTopologyExtensions::InputVertexCountNoAdjacency(graphicsState.Topology)
                                      : maxOutputVertices;
    VertexPipelineStage = stage < ShaderStage::Fragment;
    // This flag and VertexPipelineStage must be set before the build below, which reads both
    // through HasTransformFeedbackOutputs. An empty list still enables feedback, but a bit set in
    // the map then makes OutputAt throw.
    TransformFeedbackEnabled = transformFeedbackOutputs != nullptr;
    if (transformFeedbackOutputs != nullptr) {
        TransformFeedbackOutputs = *transformFeedbackOutputs;
        BuildTransformFeedbackDefinitions(transformFeedbackVecMap);
    }
}

void ShaderDefinitions::BuildTransformFeedbackDefinitions(uint64_t vecMap) {
    for (int v = 0; v < 64; v++) {
        // Bit v covers four consecutive table entries: v = 9 and c = 2 give index 38 and byte
        // offset 152.
        if (((vecMap >> v) & 1u) == 0) continue;
        for (int c = 0; c < 4; c++) {
            int index = v * 4 + c;
            const TransformFeedbackOutput& output = OutputAt(index);
            if (!output.Valid) continue;
            int location = 0;
            IoVariable ioVariable = Instructions::AttributeMap::GetIoVariable(*this, index * 4, location);
            int component = 0;
            if (ioVariable == IoVariable::UserDefined && HasTransformFeedbackOutputs(true) &&
                GetTransformFeedbackOutputComponents(location, c) == 1) {
                component = c;
            }
            // The first entry for a key wins. When components 0 to 2 form a run, all three get
            // component 0 and the entry of the first stays, while a separate fourth is stored
            // under component 3.
            TransformFeedbackDefinitions.try_emplace(TransformFeedbackVariable{ioVariable, location, component}, output);
        }
    }
}

bool ShaderDefinitions::HasTransformFeedbackOutputs() const {
    return TransformFeedbackEnabled && (VertexPipelineStage || Stage == ShaderStage::Fragment);
}

bool ShaderDefinitions::HasTransformFeedbackOutputs(bool isOutput) const {
    return TransformFeedbackEnabled && (isOutput ? VertexPipelineStage : Stage == ShaderStage::Fragment);
}

bool ShaderDefinitions::HasPerLocationInputOrOutput(IoVariable ioVariable, bool isOutput) const {
    if (ioVariable == IoVariable::FragmentOutputColor) return true;
    if (ioVariable == IoVariable::UserDefined) return !(isOutput ? OutputIndexing : InputIndexing);
    return false;
}

const TransformFeedbackOutput& ShaderDefinitions::OutputAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= TransformFeedbackOutputs.size()) {
        throw IndexOutOfRangeException();
    }
    return TransformFeedbackOutputs[static_cast<std::size_t>(index)];
}

// Measures the run of valid outputs, from the start of the location, whose offsets grow by 4.
// Offsets 0, 4, 8 and 16 give a run of 3, so components 0 to 2 return 3 and component 3, outside
// the run, returns 1.
int ShaderDefinitions::GetTransformFeedbackOutputComponents(int location, int component) const {
    int64_t base = static_cast<int64_t>(location) * 4 + 32;
    // Leaves room for the up to 3 added below, so the int index can't overflow.
    if (base < 0 || base > INT32_MAX - 4) throw IndexOutOfRangeException();
    int b = static_cast<int>(base);
    int count = 1;
    while (count < 4) {
        const TransformFeedbackOutput& previous = OutputAt(b + count - 1);
        if (!previous.Valid) break;
        const TransformFeedbackOutput& current = OutputAt(b + count);
        if (!current.Valid || static_cast<int64_t>(current.Offset) != static_cast<int64_t>(previous.Offset) + 4) break;
        count++;
    }
    return component < count ? count : 1;
}

AttributeType ShaderDefinitions::AttributeAt(int location) const {
    if (location < 0 || location >= 32) throw IndexOutOfRangeException();
    return GraphicsState.AttributeTypes[static_cast<std::size_t>(location)];
}

AggregateType ShaderDefinitions::GetFragmentOutputColorType(int location) const {
    if (location < 0 || location >= 8) throw IndexOutOfRangeException();
    AttributeType type = GraphicsState.FragmentOutputTypes[static_cast<std::size_t>(location)];
    return AttributeTypeExtensions::Aggregate(type) | AggregateType::Vector4;
}

AggregateType ShaderDefinitions::GetUserDefinedType(int location, bool isOutput) const {
    if (isOutput ? OutputIndexing : InputIndexing) {
        return AggregateType::FP32 | AggregateType::Vector4 | AggregateType::Array;
    }
    // Vertex inputs alone take their type from the attribute state, which limits location to 0-31;
    // in the other cases location is not looked at.
    if (Stage == ShaderStage::Vertex && !isOutput) {
        return AttributeTypeExtensions::AsAggregate(AttributeAt(location), ScaledFormatsAsFloat) |
               AggregateType::Vector4;
    }
    return AggregateType::FP32 | AggregateType::Vector4;
}

bool ShaderDefinitions::IsAttributeSint(int location) const {
    // The mask drops the flag bits 0x40 and 0x80, so a packed signed attribute still compares
    // equal.
    return (static_cast<int>(AttributeAt(location)) & 0x3F) == static_cast<int>(AttributeType::Sint);
}

bool ShaderDefinitions::IsAttributePacked(int location) const {
    return (static_cast<int>(AttributeAt(location)) & 0x40) != 0;
}

bool ShaderDefinitions::IsAttributePackedRgb10A2Signed(int location) const {
    return (static_cast<int>(AttributeAt(location)) & 0x80) != 0;
}

int ShaderDefinitions::GetGeometryOutputIndexBufferStridePerInstance() const {
    int n = MaxOutputVertices;
    // Reserves one extra index for each shortest possible primitive: 7 vertices need 7 + 3 = 10
    // for line strips, 7 + 2 = 9 for triangle strips and 14 otherwise.
    switch (OutputTopology) {
    case Shader::OutputTopology::LineStrip: return n + n / 2;
    case Shader::OutputTopology::TriangleStrip: return n + n / 3;
    default: return n + n;
    }
}

} // namespace Kestrov::Graphics::Shader::Translation
