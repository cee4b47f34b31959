/*
 * Describes a memory array by name, type and length, as a value compared as a whole: two
 * definitions are equal only if all three fields match, the name included.
 */
#pragma once
#include <string>
#include <utility>
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// A local or shared memory array declaration.
struct MemoryDefinition {
    std::string Name;
    Translation::AggregateType Type = Translation::AggregateType::Invalid;
    int ArrayLength = 0;

    MemoryDefinition() = default;
    MemoryDefinition(std::string name, Translation::AggregateType type, int arrayLength)
        : Name(std::move(name)), Type(type), ArrayLength(arrayLength) {}

    friend bool operator==(const MemoryDefinition&, const MemoryDefinition&) = default;
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
