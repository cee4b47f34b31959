#pragma once
// The attribute space that ALD, AST and IPA address by byte offset: which input or output
// variable each 4-byte element belongs to, which stages may read or write it, and the IR load or
// store of one element. Two tables: the normal space and the per-patch space of tessellation.
#include <cstdint>
#include <optional>

#include "Common/EnumFlags.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::Translation {
class EmitterContext;
class ShaderDefinitions;
} // namespace Kestrov::Graphics::Shader::Translation

namespace Kestrov::Graphics::Shader::Instructions {

class AttributeMap {
public:
    enum class StagesMask : uint8_t {
        None = 0,
        Compute = 1 << 0,
        Vertex = 1 << 1,
        TessellationControl = 1 << 2,
        TessellationEvaluation = 1 << 3,
        Geometry = 1 << 4,
        Fragment = 1 << 5,
    };

    struct AttributeEntry {
        int BaseOffset = 0;
        Translation::AggregateType Type = Translation::AggregateType::Invalid;
        IntermediateRepresentation::IoVariable IoVariable = IntermediateRepresentation::IoVariable::Invalid;
        StagesMask InputMask = StagesMask::None;
        StagesMask OutputMask = StagesMask::None;
    };

    // Size of the normal attribute space in bytes; the per-patch space is as large.
    static constexpr int SpaceSize = 0x400;

    // The entry at a byte offset, or none (offsets that are negative, past the space or not a
    // multiple of 4 have none).
    static std::optional<AttributeEntry> Find(int offset, bool isPerPatch);
    // Number of keys of each map.
    static int Count(bool isPerPatch);

    // One 32-bit element; primVertex (or null) is the vertex index of arrayed inputs. An offset
    // that the map does not know, or that the stage may not read, gives the constant 0.
    static IntermediateRepresentation::Operand* GenerateAttributeLoad(Translation::EmitterContext& context,
                                                                     IntermediateRepresentation::Operand* primVertex,
                                                                     int offset, bool isOutput, bool isPerPatch);
    // Stores one 32-bit element; nothing is emitted for an offset the stage may not write.
    static void GenerateAttributeStore(Translation::EmitterContext& context, int offset, bool isPerPatch,
                                       IntermediateRepresentation::Operand* value);
    // The output variable written at a normal-space offset in the definitions' stage (Invalid
    // when none), with its location.
    static IntermediateRepresentation::IoVariable GetIoVariable(const Translation::ShaderDefinitions& definitions,
                                                                int offset, int& location);
    static bool HasPrimitiveVertex(ShaderStage stage, bool isOutput);
    static bool IsSupportedByHost(IGpuAccessor* gpuAccessor, ShaderStage stage,
                                  IntermediateRepresentation::IoVariable ioVariable);
    static int GetElementCount(Translation::AggregateType type);
};

KESTROV_ENUM_FLAGS(AttributeMap::StagesMask)

} // namespace Kestrov::Graphics::Shader::Instructions
