/*
 * Identifies a shader input or output by plain values, with comparisons that let it serve as a key
 * in sorted containers.
 */
#pragma once
#include <compare>
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// One input or output variable, component included.
struct IoDefinition {
    IntermediateRepresentation::StorageKind StorageKind = IntermediateRepresentation::StorageKind::None;
    IntermediateRepresentation::IoVariable IoVariable = IntermediateRepresentation::IoVariable::Invalid;
    int Location = 0;
    int Component = 0;

    IoDefinition() = default;
    IoDefinition(IntermediateRepresentation::StorageKind storageKind, IntermediateRepresentation::IoVariable ioVariable,
                 int location = 0, int component = 0)
        : StorageKind(storageKind), IoVariable(ioVariable), Location(location), Component(component) {}

    friend bool operator==(const IoDefinition&, const IoDefinition&) = default;
    // Compares the fields in declaration order, so reordering them changes the sort order. With
    // equal kind and variable, location 1 component 3 comes before location 2 component 0.
    friend auto operator<=>(const IoDefinition&, const IoDefinition&) = default;
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
