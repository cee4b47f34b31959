#pragma once
// Binding numbers set aside ahead of the shader's own resources, and the scalar slots that the
// vertex- and geometry-as-compute emulation gives each input and output component.

#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"
#include "Shader/StructuredIr/IoDefinition.h"
#include "Shader/Translation/IoUsage.h"

namespace Kestrov::Graphics::Shader::Translation {

class ResourceReservations {
public:
    static constexpr int TfeBuffersCount = 4;
    static constexpr int MaxVertexBufferTextures = 32;

    ResourceReservations(bool isTransformFeedbackEmulated, bool vertexAsCompute);

    int ReservedConstantBuffers = 0;
    int ReservedStorageBuffers = 0;
    int ReservedTextures = 0;
    int ReservedImages = 0;

    int TfeBufferBaseBinding = 0;
    int VertexInfoConstantBufferBinding = 0;
    int VertexOutputStorageBufferBinding = 0;
    int GeometryVertexOutputStorageBufferBinding = 0;
    int GeometryIndexOutputStorageBufferBinding = 0;
    int IndexBufferTextureBinding = 0;
    int TopologyRemapBufferTextureBinding = 0;
    int VertexBufferTextureBaseBinding = 0;

    int InputSizePerInvocation = 0;
    int OutputSizePerInvocation = 0;

    // Gives consecutive slots from 0 to the components of kind that usage writes; returns their
    // count.
    int FillIoOffsetMap(IGpuAccessor& gpuAccessor, IntermediateRepresentation::StorageKind storageKind,
                        const IoUsage& usage);

    // The slot of one component; false when the component has none.
    bool TryGetOffset(IntermediateRepresentation::StorageKind storageKind, IntermediateRepresentation::IoVariable ioVariable,
                      int location, int component, int& offset) const;

    // Variables addressed by a component index (Position and ClipDistance).
    static bool IsVectorOrArrayVariable(IntermediateRepresentation::IoVariable ioVariable);

private:
    // The slots are counted out anew on each question rather than kept in a map: only the
    // vertex- and geometry-as-compute paths ask, while every translation builds the reservations.
    template <typename Visit>
    static int Walk(const IoUsage& usage, Visit&& visit);

    struct Filled {
        IntermediateRepresentation::StorageKind Kind{};
        IoUsage Usage;
    };
    Filled filled_[4];
    int filledCount_ = 0;
};

} // namespace Kestrov::Graphics::Shader::Translation
