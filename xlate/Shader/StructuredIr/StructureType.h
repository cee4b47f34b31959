#pragma once
#include <string>
#include <utility>
#include <vector>
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// One member of a buffer; an array length of 0 means unsized.
struct StructureField {
    Translation::AggregateType Type = Translation::AggregateType::Invalid;
    std::string Name;
    int ArrayLength = 0;

    StructureField() = default;
    StructureField(Translation::AggregateType type, std::string name, int arrayLength = 1)
        : Type(type), Name(std::move(name)), ArrayLength(arrayLength) {}

    friend bool operator==(const StructureField&, const StructureField&) = default;
};

// The layout of a buffer: its fields in order.
class StructureType {
public:
    StructureType() = default;
    explicit StructureType(std::vector<StructureField> fields) : Fields(std::move(fields)) {}

    std::vector<StructureField> Fields;

    friend bool operator==(const StructureType&, const StructureType&) = default;
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
