/*
 * Holds a buffer's layout, slot, name and structure as one copyable, comparable value.
 */
#pragma once
#include <string>
#include <utility>
#include "Shader/StructuredIr/StructureType.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// A float array advances 16 bytes per element in Std140 but 4 in Std430.
enum class BufferLayout : int {
    Std140 = 0,
    Std430 = 1,
};

// A constant or storage buffer declaration.
struct BufferDefinition {
    BufferLayout Layout = BufferLayout::Std140;
    int Set = 0;
    int Binding = 0;
    std::string Name;
    StructureType Type;

    BufferDefinition() = default;
    BufferDefinition(BufferLayout layout, int set, int binding, std::string name, StructureType type)
        : Layout(layout), Set(set), Binding(binding), Name(std::move(name)), Type(std::move(type)) {}

    // Compares every field, so equal Set and Binding with different names are unequal.
    friend bool operator==(const BufferDefinition&, const BufferDefinition&) = default;
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
