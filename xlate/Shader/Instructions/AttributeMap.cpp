/*
 * Turns a byte offset in the attribute space into the IR load or store of one 32-bit element. Rows
 * of the data file are expanded once into two tables with a slot for every 4 bytes, and all
 * lookups read those. A load or store goes through CheckedEntry, which refuses unknown offsets and
 * wrong stages with a warning, then Describe, which settles variable, storage kind and element
 * number, and last picks the index order for the builder. GetIoVariable answers from the same
 * tables without emitting anything.
 */
#include "Shader/Instructions/AttributeMap.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Instructions {

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::StorageKind;
using Translation::AggregateType;
using Translation::EmitterContext;

namespace {

// One key per 4-byte element: 0x400 / 4 = 256 slots in each table.
constexpr int KeyCount = AttributeMap::SpaceSize / 4;

// Present separates a filled slot from a gap, so Find need not read meaning into a default Entry.
struct Slot {
    bool Present = false;
    AttributeMap::AttributeEntry Entry;
};

using Table = std::array<Slot, KeyCount>;

struct Tables {
    Table Attributes;
    Table AttributesPerPatch;
};

// Writes one row as count repetitions of type, one slot per component. A Vector4 with count 2 at
// 0x80 fills the eight slots 0x80 to 0x9C.
void Add(Table& table, int offset, AggregateType type, IoVariable variable, AttributeMap::StagesMask inputMask,
         AttributeMap::StagesMask outputMask, int count, int upperBound) {
    // Kept apart from the moving offset: every slot of the row stores the row's start, from which
    // Describe later derives element and location.
    int baseOffset = offset;
    int elements = AttributeMap::GetElementCount(type);
    for (int index = 0; index < count; index++) {
        for (int component = 0; component < elements; component++) {
            // Cuts the row off silently at the bound, even in the middle of a vector.
            if (offset >= upperBound) return;
            Slot& slot = table.at(static_cast<size_t>(offset / 4));
            // Rows may not overlap within a table. A clash fails the build of the tables instead
            // of letting the later row win.
            if (slot.Present) throw InvalidOperationException(fmt::format("Attribute offset 0x{:X} twice.", offset));
            slot.Present = true;
            slot.Entry = AttributeMap::AttributeEntry{baseOffset, type, variable, inputMask, outputMask};
            offset += 4;
        }
    }
}

// Each row of the data file becomes one call of Add through the macros below. Normal rows are
// bounded by the whole space, per-patch rows by a bound of their own.
Tables BuildTables() {
    // Short names for the rows of the data file.
    using enum AttributeMap::StagesMask;
    constexpr AttributeMap::StagesMask NONE = None;
    constexpr AttributeMap::StagesMask VS = Vertex;
    constexpr AttributeMap::StagesMask TCS = TessellationControl;
    constexpr AttributeMap::StagesMask TES = TessellationEvaluation;
    constexpr AttributeMap::StagesMask GS = Geometry;
    constexpr AttributeMap::StagesMask FS = Fragment;
    constexpr AggregateType S32 = AggregateType::S32;
    constexpr AggregateType FP32 = AggregateType::FP32;
    constexpr AggregateType Bool = AggregateType::Bool;
    constexpr AggregateType Vector2 = AggregateType::Vector2;
    constexpr AggregateType Vector4 = AggregateType::Vector4;
    constexpr AggregateType Array = AggregateType::Array;

    Tables tables;
#define ATTRIBUTE(offset, type, variable, input, output, count) \
    Add(tables.Attributes, offset, type, IoVariable::variable, input, output, count, AttributeMap::SpaceSize);
#define PER_PATCH_ATTRIBUTE(offset, type, variable, input, output, count, upperBound) \
    Add(tables.AttributesPerPatch, offset, type, IoVariable::variable, input, output, count, upperBound);
#include "Shader/Instructions/AttributeMap.def"
#undef ATTRIBUTE
#undef PER_PATCH_ATTRIBUTE
    (void)NONE;
    (void)Bool;
    return tables;
}

// Built on first use, and C++ makes that initialization thread-safe. If BuildTables throws,
// nothing is kept and the next call tries again.
const Tables& GetTables() {
    static const Tables tables = BuildTables();
    return tables;
}

// Needs ShaderStage to number its members in the bit order of StagesMask: a stage of value 1 gives
// 0x02, which is Vertex. The & 7 keeps the shift within the mask's eight bits.
AttributeMap::StagesMask StageBit(ShaderStage stage) {
    return static_cast<AttributeMap::StagesMask>(1u << (static_cast<unsigned>(stage) & 7u));
}

// Attribute code cannot work without the definitions and the accessor, so a null context is an
// error here rather than a skipped access.
const Translation::TranslatorContext& Translator(EmitterContext& context) {
    if (context.TranslatorContext == nullptr) {
        throw InvalidOperationException("The emitter context has no translator context.");
    }
    return *context.TranslatorContext;
}

void Log(const Translation::TranslatorContext& translator, const std::string& message) {
    translator.GpuAccessor.Log(message);
}

// The entry that an access at offset may use, or none after the warning.
std::optional<AttributeMap::AttributeEntry> CheckedEntry(const Translation::TranslatorContext& translator,
                                                         int offset, bool isOutput, bool isPerPatch) {
    std::optional<AttributeMap::AttributeEntry> entry = AttributeMap::Find(offset, isPerPatch);
    if (!entry) {
        Log(translator, fmt::format("Attribute offset 0x{:X} is not valid.", offset));
        return std::nullopt;
    }
    ShaderStage stage = translator.Definitions.Stage;
    // Reading back an output is judged by the output mask, not the input mask, because isOutput
    // names the side of the variable and not the direction of the access.
    AttributeMap::StagesMask mask = isOutput ? entry->OutputMask : entry->InputMask;
    const char* variable = IntermediateRepresentation::IoVariableName(entry->IoVariable);
    if ((mask & StageBit(stage)) == AttributeMap::StagesMask::None) {
        Log(translator, fmt::format("Attribute offset 0x{:X} ({}) is not valid for stage {}.", offset,
                                    variable != nullptr ? variable : "?", ToString(stage)));
        return std::nullopt;
    }
    if (!AttributeMap::IsSupportedByHost(&translator.GpuAccessor, stage, entry->IoVariable)) {
        Log(translator, fmt::format("Attribute offset 0x{:X} ({}) is not supported by the host for stage {}.",
                                    offset, variable != nullptr ? variable : "?", ToString(stage)));
        return std::nullopt;
    }
    return entry;
}

// How the element at offset is addressed within its variable.
struct Access {
    IoVariable Variable;
    StorageKind Kind;
    // Counted in 4-byte steps from the start of the whole row, so it runs on across locations.
    int Element;
    // Components in one location, at least 1.
    int ElementCount;
    bool IsArray;
    // Whether the access needs a location index, either because the type is an array or because
    // the definitions say so for this variable.
    bool PerLocation;
};

// Expects an entry that CheckedEntry has accepted for the same offset and side, so the offset is
// never below BaseOffset.
Access Describe(const Translation::TranslatorContext& translator, const AttributeMap::AttributeEntry& entry,
                int offset, bool isOutput, bool isPerPatch) {
    const Translation::ShaderDefinitions& definitions = translator.Definitions;
    Access access{};
    access.Element = (offset - entry.BaseOffset) / 4;
    access.Variable = entry.IoVariable;
    // A fragment shader reads its position through a different variable. The substitution comes
    // first so that the per-location query below sees the final variable.
    if (access.Variable == IoVariable::Position && definitions.Stage == ShaderStage::Fragment) {
        access.Variable = IoVariable::FragmentCoord;
    }
    AggregateType type = entry.Type;
    // A location spans 16 bytes: 0x24 past the base is location 2, and the same offset is element
    // 9.
    int location = (offset - entry.BaseOffset) / 16;
    // For these two variables the row's type is replaced by the one the definitions hold for the
    // location, which then decides the component count and whether the access is an array.
    if (entry.IoVariable == IoVariable::UserDefined) {
        type = definitions.GetUserDefinedType(location, isOutput);
    } else if (entry.IoVariable == IoVariable::FragmentOutputColor) {
        type = definitions.GetFragmentOutputColorType(location);
    }
    access.ElementCount = AttributeMap::GetElementCount(type);
    access.IsArray = (type & AggregateType::Array) != AggregateType::Invalid;
    access.PerLocation = access.IsArray || definitions.HasPerLocationInputOrOutput(access.Variable, isOutput);
    if (isPerPatch) {
        access.Kind = isOutput ? StorageKind::OutputPerPatch : StorageKind::InputPerPatch;
    } else {
        access.Kind = isOutput ? StorageKind::Output : StorageKind::Input;
    }
    return access;
}

} // namespace

// The range test has to come before the lookup, whose operator[] checks nothing. The last valid
// offset is 0x3FC, slot 255.
std::optional<AttributeMap::AttributeEntry> AttributeMap::Find(int offset, bool isPerPatch) {
    if (offset < 0 || offset >= SpaceSize || (offset & 3) != 0) return std::nullopt;
    const Tables& tables = GetTables();
    const Slot& slot = (isPerPatch ? tables.AttributesPerPatch : tables.Attributes)[static_cast<size_t>(offset / 4)];
    if (!slot.Present) return std::nullopt;
    return slot.Entry;
}

// Counts filled slots, not rows: a single Vector4 adds 4.
int AttributeMap::Count(bool isPerPatch) {
    const Tables& tables = GetTables();
    int count = 0;
    for (const Slot& slot : isPerPatch ? tables.AttributesPerPatch : tables.Attributes) count += slot.Present;
    return count;
}

// The shape of the variable decides how many indices the load gets: vertex, location and component
// are each added only where they apply.
Operand* AttributeMap::GenerateAttributeLoad(EmitterContext& context, Operand* primVertex, int offset,
                                             bool isOutput, bool isPerPatch) {
    const Translation::TranslatorContext& translator = Translator(context);
    std::optional<AttributeEntry> entry = CheckedEntry(translator, offset, isOutput, isPerPatch);
    if (!entry) return context.Constant(0);
    // An invocation of this stage addresses its own output vertex, so whatever vertex the caller
    // passed is replaced by the invocation id. Per-patch outputs have no vertex and are left
    // alone.
    if (translator.Definitions.Stage == ShaderStage::TessellationControl && isOutput && !isPerPatch) {
        primVertex = context.Load(StorageKind::Input, IoVariable::InvocationId);
    }
    Access access = Describe(translator, *entry, offset, isOutput, isPerPatch);
    int variable = static_cast<int>(access.Variable);
    bool isVector = access.ElementCount > 1;
    // Splits the running element into location and component: with four components, element 9 is
    // location 2, component 1.
    if (isVector && access.PerLocation) {
        Operand* location = context.Constant(access.Element / access.ElementCount);
        Operand* component = context.Constant(access.Element % access.ElementCount);
        if (primVertex == nullptr) return context.Load(access.Kind, variable, location, component);
        // An array type is indexed by vertex first. Otherwise the location leads and the vertex
        // follows it; GenerateAttributeStore must keep the same order.
        if (access.IsArray) return context.Load(access.Kind, variable, primVertex, location, component);
        return context.Load(access.Kind, variable, location, primVertex, component);
    }
    // One index is enough here. It is the component of a vector without locations, or the location
    // of a scalar that has them.
    if (isVector || access.PerLocation) {
        Operand* element = context.Constant(access.Element);
        if (primVertex == nullptr) return context.Load(access.Kind, variable, element);
        if (!access.IsArray && access.PerLocation) return context.Load(access.Kind, variable, element, primVertex);
        return context.Load(access.Kind, variable, primVertex, element);
    }
    // A lone scalar has no element index; only the vertex, if any, remains.
    if (primVertex == nullptr) return context.Load(access.Kind, variable);
    return context.Load(access.Kind, variable, primVertex);
}

// Mirrors the index choices of GenerateAttributeLoad, with the value as last operand. A change to
// the order in one must be made in the other, or a value is read back from a different place than
// it was written to.
void AttributeMap::GenerateAttributeStore(EmitterContext& context, int offset, bool isPerPatch, Operand* value) {
    const Translation::TranslatorContext& translator = Translator(context);
    std::optional<AttributeEntry> entry = CheckedEntry(translator, offset, true, isPerPatch);
    if (!entry) return;
    Operand* primVertex = nullptr;
    // The vertex is not a parameter: only tessellation control has one for its outputs, and it is
    // the invocation itself.
    if (translator.Definitions.Stage == ShaderStage::TessellationControl && !isPerPatch) {
        primVertex = context.Load(StorageKind::Input, IoVariable::InvocationId);
    }
    Access access = Describe(translator, *entry, offset, true, isPerPatch);
    IoVariable variable = access.Variable;
    bool isVector = access.ElementCount > 1;
    // The builders take the index operands in order; a null first index is left out.
    if (isVector && access.PerLocation) {
        Operand* location = context.Constant(access.Element / access.ElementCount);
        Operand* component = context.Constant(access.Element % access.ElementCount);
        if (primVertex == nullptr) {
            context.Store(access.Kind, variable, location, component, value);
        } else if (access.IsArray) {
            context.Store(access.Kind, variable, primVertex, location, component, value);
        } else {
            context.Store(access.Kind, variable, location, primVertex, component, value);
        }
        return;
    }
    if (isVector || access.PerLocation) {
        Operand* element = context.Constant(access.Element);
        if (primVertex == nullptr) {
            context.Store(access.Kind, variable, element, value);
        } else if (!access.IsArray && access.PerLocation) {
            context.Store(access.Kind, variable, element, primVertex, value);
        } else {
            context.Store(access.Kind, variable, primVertex, element, value);
        }
        return;
    }
    context.Store(access.Kind, variable, primVertex, value);
}

// Location is cleared before any test, so it is 0 on every path that returns Invalid and for
// variables without locations.
IoVariable AttributeMap::GetIoVariable(const Translation::ShaderDefinitions& definitions, int offset,
                                       int& location) {
    location = 0;
    std::optional<AttributeEntry> entry = Find(offset, false);
    if (!entry || (entry->OutputMask & StageBit(definitions.Stage)) == StagesMask::None) return IoVariable::Invalid;
    if (definitions.HasPerLocationInputOrOutput(entry->IoVariable, true)) {
        location = (offset - entry->BaseOffset) / 16;
    }
    // The same substitution as in Describe, so both name the variable alike. It follows the
    // location query, which here sees the table's own variable.
    if (entry->IoVariable == IoVariable::Position && definitions.Stage == ShaderStage::Fragment) {
        return IoVariable::FragmentCoord;
    }
    return entry->IoVariable;
}

// Tells whether a caller has a vertex index to supply. Outputs answer false even in tessellation
// control, where load and store fetch the invocation id themselves.
bool AttributeMap::HasPrimitiveVertex(ShaderStage stage, bool isOutput) {
    if (isOutput) return false;
    return stage == ShaderStage::TessellationControl || stage == ShaderStage::TessellationEvaluation ||
           stage == ShaderStage::Geometry;
}

// Accepts every variable in every stage. A false from here would make CheckedEntry warn, turning
// loads into 0 and dropping stores; GetIoVariable does not ask.
bool AttributeMap::IsSupportedByHost(IGpuAccessor*, ShaderStage, IoVariable) {
    return true;
}

// The mask strips the array and scalar bits, so an array of Vector4 gives 4. Everything else
// counts as 1, never 0, which the divisions in load and store rely on.
int AttributeMap::GetElementCount(AggregateType type) {
    switch (type & AggregateType::ElementCountMask) {
    case AggregateType::Vector2: return 2;
    case AggregateType::Vector3: return 3;
    case AggregateType::Vector4: return 4;
    default: return 1;
    }
}

} // namespace Kestrov::Graphics::Shader::Instructions
