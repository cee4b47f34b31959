#include "Shader/Translation/ResourceReservations.h"

namespace Kestrov::Graphics::Shader::Translation {

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using StructuredIr::IoDefinition;

ResourceReservations::ResourceReservations(bool isTransformFeedbackEmulated, bool vertexAsCompute) {
    // Binding 0 of the constant buffers is the support buffer.
    ReservedConstantBuffers = 1;

    if (isTransformFeedbackEmulated) {
        TfeBufferBaseBinding = ReservedStorageBuffers;
        ReservedStorageBuffers += TfeBuffersCount;
    }

    if (vertexAsCompute) {
        VertexInfoConstantBufferBinding = ReservedConstantBuffers++;
        VertexOutputStorageBufferBinding = ReservedStorageBuffers++;
        GeometryVertexOutputStorageBufferBinding = ReservedStorageBuffers++;
        GeometryIndexOutputStorageBufferBinding = ReservedStorageBuffers++;
        IndexBufferTextureBinding = ReservedTextures++;
        TopologyRemapBufferTextureBinding = ReservedTextures++;
        VertexBufferTextureBaseBinding = ReservedTextures;
        ReservedTextures += MaxVertexBufferTextures;
    }
}

int ResourceReservations::FillIoOffsetMap(IGpuAccessor& gpuAccessor, StorageKind storageKind, const IoUsage& usage) {
    (void)gpuAccessor;
    int count = 0;
    auto add = [&](IoVariable variable, int location, int component) {
        offsets_[IoDefinition(storageKind, variable, location, component)] = count++;
    };

    for (int c = 0; c < 4; c++) add(IoVariable::Position, 0, c);
    add(IoVariable::PointSize, 0, 0);
    for (int i = 0; i < 8; i++) {
        if ((usage.ClipDistancesWritten & (1u << i)) != 0) add(IoVariable::ClipDistance, 0, i);
    }
    if (usage.UsesRtLayer()) add(IoVariable::Layer, 0, 0);
    if (usage.UsesViewportIndex()) add(IoVariable::ViewportIndex, 0, 0);
    if (usage.UsesViewportMask()) add(IoVariable::ViewportMask, 0, 0);
    auto userMap = static_cast<uint32_t>(usage.UserDefinedMap);
    for (int location = 0; location < 32; location++) {
        if ((userMap & (1u << location)) == 0) continue;
        for (int c = 0; c < 4; c++) add(IoVariable::UserDefined, location, c);
    }
    return count;
}

bool ResourceReservations::TryGetOffset(StorageKind storageKind, IoVariable ioVariable, int location, int component,
                                        int& offset) const {
    auto found = offsets_.find(IoDefinition(storageKind, ioVariable, location, component));
    if (found == offsets_.end()) {
        offset = 0;
        return false;
    }
    offset = found->second;
    return true;
}

bool ResourceReservations::IsVectorOrArrayVariable(IoVariable ioVariable) {
    return ioVariable == IoVariable::ClipDistance || ioVariable == IoVariable::Position;
}

} // namespace Kestrov::Graphics::Shader::Translation
