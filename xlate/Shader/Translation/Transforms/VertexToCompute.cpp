/*
 * Rewrites the inputs and outputs of a vertex shader's intermediate code so that the shader can
 * run as a compute shader. The pass looks at one operation at a time: an input load becomes a read
 * of the vertex info buffer, of invocation-local memory, of the global id or of an attribute's
 * buffer texture, and an output access becomes an access to the local vertex record. New
 * operations are inserted before the old one, which is then removed. The local index variables
 * must already hold their values when the rewritten code runs, since attribute addresses are
 * computed from them.
 */
#include "Shader/Translation/Transforms/VertexToCompute.h"

#include <bit>
#include <string>

#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/Optimizations/Utils.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;
using IntermediateRepresentation::TextureOperation;

namespace {

// Fields of the vertex info buffer.
constexpr int VertexCountsField = 0;
// Component 0 of an element is the attribute's stride in texture elements. Components 1 to 3 are
// flags, nonzero when the attribute's format has that component; CopyMasked reads them.
constexpr int VertexStridesField = 2;
// Component 0 of an element is where the attribute starts in its buffer texture, and component 1
// is nonzero when it advances per instance.
constexpr int VertexOffsetsField = 3;
// Set of the emulation's buffer textures.
constexpr int VertexDataTextureSet = 2;

// Falls back to the decimal value when the variable has no name, so the log message still
// identifies it.
std::string MemberName(IoVariable variable) {
    const char* name = IntermediateRepresentation::IoVariableName(variable);
    return name != nullptr ? std::string(name) : std::to_string(static_cast<int>(variable));
}

// Component c of element e of the array field f of the vertex info buffer.
Operand* LoadVertexInfo(ResourceManager& resourceManager, InsertBefore& inserter, int field, int element,
                        int component) {
    Operand* binding = inserter.Constant(resourceManager.Reservations.VertexInfoConstantBufferBinding);
    Operand* fieldIndex = inserter.Constant(field);
    Operand* elementIndex = inserter.Constant(element);
    Operand* componentIndex = inserter.Constant(component);
    return inserter.Emit(Instruction::Load, StorageKind::ConstantBuffer,
                         {binding, fieldIndex, elementIndex, componentIndex});
}

// Component 0 counts vertices and component 1 counts instances, following the layout of the
// dispatch.
Operand* LoadGlobalId(InsertBefore& inserter, int component) {
    Operand* variable = inserter.Constant(static_cast<int>(IoVariable::GlobalId));
    Operand* index = inserter.Constant(component);
    return inserter.Emit(Instruction::Load, StorageKind::Input, {variable, index});
}

// The fetch of one texel of attribute location's buffer texture into dest.
Operation* FetchAttribute(ResourceManager& resourceManager, InsertBefore& inserter, int location, int componentMask,
                          Operand* dest, Operand* element) {
    // Each attribute location has a buffer texture of its own, at consecutive bindings from the
    // reserved base: location 3 is at base + 3.
    SetBindingPair binding{VertexDataTextureSet,
                           resourceManager.Reservations.VertexBufferTextureBaseBinding + location};
    Operand* dests[] = {dest};
    Operand* sources[] = {element};
    // The coordinate is an integer element index, not a normalized position, hence the IntCoords
    // flag. The mask tells which components of the texel go to dest.
    return inserter.Add(inserter.GetArena().New<TextureOperation>(
        Instruction::TextureSample, SamplerType::TextureBuffer, TextureFormat::Unknown, TextureFlags::IntCoords,
        binding, componentMask, Operation::Operands(dests), Operation::Operands(sources)));
}

// Reads component of user attribute location into dest; returns the node after which the walk
// goes on.
INode* GenerateAttributeFetch(TransformContext& context, InsertBefore& inserter, int location, int component,
                              Operand* dest) {
    ResourceManager& resourceManager = *context.ResourceManager;
    const ShaderDefinitions& definitions = *context.Definitions;
    if (definitions.IsAttributePacked(location)) {
        // The whole attribute is one texel of a packed format.
        bool isSigned = definitions.IsAttributePackedRgb10A2Signed(location);
        // The signed case needs the raw bits in a temporary first, because dest must receive the
        // extended value; otherwise the texel goes straight to dest.
        Operand* texel = isSigned ? inserter.Local() : dest;
        // The component is passed as 0 because it is picked by the mask of the fetch, not by the
        // element: component 2 gives mask 4 on the same texel.
        Operand* element = VertexToCompute::GenerateVertexOffset(resourceManager, inserter, location, 0);
        Operation* sample = FetchAttribute(resourceManager, inserter, location, 1 << component, texel, element);
        if (isSigned) {
            bool normalize = !definitions.IsAttributeSint(location);
            // The w component of this format has 2 bits and the others have 10. Integer attributes
            // keep their integer value; the rest are scaled to floating point.
            VertexToCompute::CopySignExtendedNormalized(inserter, component == 3 ? 2 : 10, normalize, dest, texel);
        }
        // The walk resumes after the fetch and so passes over the sign extension behind it, which
        // this pass leaves as it is because it holds no input or output access.
        return sample;
    }

    // Component 0 is written to dest directly. A later component may be absent from the format, so
    // it goes through a temporary that CopyMasked can replace by a default.
    Operand* texel = component > 0 ? inserter.Local() : dest;
    Operand* element = VertexToCompute::GenerateVertexOffset(resourceManager, inserter, location, component);
    // Here every component is an element of its own, so the mask is 1 and the element index
    // already includes the component.
    FetchAttribute(resourceManager, inserter, location, 1, texel, element);
    if (component > 0) VertexToCompute::CopyMasked(resourceManager, inserter, location, component, dest, texel);
    return inserter.Last();
}

} // namespace

// Depends on the feature flag alone; the stage is checked in RunPass.
bool VertexToCompute::IsEnabled(IGpuAccessor&, ShaderStage, Translation::TargetLanguage, FeatureFlags usedFeatures) {
    return HasFlag(usedFeatures, FeatureFlags::VtgAsCompute);
}

// Returns the node after which the walk goes on, which is the operation itself when nothing was
// replaced.
INode* VertexToCompute::RunPass(TransformContext& context, Operation* operation) {
    if (context.Definitions->Stage != ShaderStage::Vertex) return operation;
    ResourceManager& resourceManager = *context.ResourceManager;
    // Everything is emitted in front of the operation, so its replacement is complete before the
    // operation is deleted and its uses of dest keep their order.
    InsertBefore inserter(context.NodeArena, operation);
    bool isLoad = operation->Inst == Instruction::Load;
    bool isStore = operation->Inst == Instruction::Store;

    if (isLoad && operation->StorageKind == StorageKind::Input) {
        auto variable = static_cast<IoVariable>(operation->GetSource(0)->Value);
        Operand* dest = operation->Dest();
        // Stays null for the inputs that ReplaceByInserted finishes; the attribute fetch names its
        // own node to continue from.
        INode* last = nullptr;
        switch (variable) {
        case IoVariable::BaseInstance: GenerateBaseInstanceLoad(resourceManager, inserter, dest); break;
        case IoVariable::BaseVertex: GenerateBaseVertexLoad(resourceManager, inserter, dest); break;
        case IoVariable::InstanceId: GenerateInstanceIdLoad(inserter, dest); break;
        case IoVariable::InstanceIndex: GenerateInstanceIndexLoad(resourceManager, inserter, dest); break;
        // Both variables read the same stored index.
        case IoVariable::VertexId:
        case IoVariable::VertexIndex: GenerateVertexIndexLoad(resourceManager, inserter, dest); break;
        // The instance id load made by this pass is itself a GlobalId load, so this case also
        // keeps such a load unchanged if it is met again.
        case IoVariable::GlobalId:
        case IoVariable::SubgroupEqMask:
        case IoVariable::SubgroupGeMask:
        case IoVariable::SubgroupGtMask:
        case IoVariable::SubgroupLaneId:
        case IoVariable::SubgroupLeMask:
        case IoVariable::SubgroupLtMask:
            // These exist in compute shaders as they are.
            return operation;
        case IoVariable::UserDefined: {
            // Location and component are taken as constants from the operand values; they are
            // resolved now, not at run time.
            int location = operation->GetSource(1)->Value;
            int component = operation->GetSource(2)->Value;
            last = GenerateAttributeFetch(context, inserter, location, component, dest);
            break;
        }
        default:
            context.GpuAccessor->Log("Invalid input \"" + MemberName(variable) + "\".");
            return operation;
        }
        if (last == nullptr) return ReplaceByInserted(operation, inserter);
        Optimizations::Utils::DeleteNode(operation, operation);
        return last;
    }

    if ((isLoad || isStore) && operation->StorageKind == StorageKind::Output) {
        int offset = 0;
        if (!TryGetOutputOffset(resourceManager, operation, offset)) {
            auto variable = static_cast<IoVariable>(operation->GetSource(0)->Value);
            context.GpuAccessor->Log("Invalid output \"" + MemberName(variable) + "\".");
            // A load must still define its dest, so it stays in place, whereas a store can go
            // without leaving an operand undefined.
            if (isLoad) return operation;
            // The vertex record is all that the stage passes on, and a compute shader has no
            // such output to leave the store to: a value without a word in the record is dropped.
            Optimizations::Utils::DeleteNode(operation, operation);
            return nullptr;
        }
        Operand* memory = inserter.Constant(resourceManager.LocalVertexDataMemoryId);
        Operand* word = inserter.Constant(offset);
        if (isLoad) {
            inserter.EmitTo(operation->Dest(), Instruction::Load, StorageKind::LocalMemory, {memory, word});
        } else {
            // The value is the last source of a store, however many index sources come before it.
            Operand* value = operation->GetSource(operation->SourcesCount() - 1);
            inserter.EmitTo(nullptr, Instruction::Store, StorageKind::LocalMemory, {memory, word, value});
        }
        return ReplaceByInserted(operation, inserter);
    }

    return operation;
}

// Computes offset + index * stride + component. With offset 3, stride 4, index 5 and component 2
// the element is 3 + 20 + 2 = 25.
Operand* VertexToCompute::GenerateVertexOffset(ResourceManager& resourceManager, InsertBefore& inserter,
                                               int location, int component) {
    // The rate of an attribute is known at run time only, from the info buffer, so both indices
    // are loaded and a select picks one.
    Operand* vertexRate = inserter.Local();
    GenerateVertexIdVertexRateLoad(resourceManager, inserter, vertexRate);
    Operand* instanceRate = inserter.Local();
    GenerateVertexIdInstanceRateLoad(resourceManager, inserter, instanceRate);

    Operand* attributeOffset = LoadVertexInfo(resourceManager, inserter, VertexOffsetsField, location, 0);
    Operand* isInstanceRate = LoadVertexInfo(resourceManager, inserter, VertexOffsetsField, location, 1);
    // A nonzero flag picks the instance-rate index, zero the vertex-rate one.
    Operand* vertexId = inserter.Emit(Instruction::ConditionalSelect, {isInstanceRate, instanceRate, vertexRate});
    Operand* stride = LoadVertexInfo(resourceManager, inserter, VertexStridesField, location, 0);
    Operand* scaled = inserter.Emit(Instruction::Multiply, {vertexId, stride});
    Operand* offset = inserter.Emit(Instruction::Add, {attributeOffset, scaled});
    if (component != 0) {
        Operand* componentOffset = inserter.Constant(component);
        offset = inserter.Emit(Instruction::Add, {offset, componentOffset});
    }
    return offset;
}

// Shifts the field to the top of the word and back arithmetically, which also discards whatever
// lies above it. With 10 bits, 0x3FF is shifted left by 22 to 0xFFC00000 and back to -1;
// normalized, that is -1/512, and 0x200 gives -512/512 = -1.0. The bit count must be from 1 to 32,
// and callers pass 2 or 10.
void VertexToCompute::CopySignExtendedNormalized(InsertBefore& inserter, int bits, bool normalize, Operand* dest,
                                                 Operand* src) {
    Operand* shift = inserter.Constant(32 - bits);
    Operand* high = inserter.Emit(Instruction::ShiftLeft, {src, shift});
    Operand* shiftBack = inserter.Constant(32 - bits);
    if (!normalize) {
        inserter.EmitTo(dest, Instruction::ShiftRightS32, {high, shiftBack});
        return;
    }
    Operand* extended = inserter.Emit(Instruction::ShiftRightS32, {high, shiftBack});
    Operand* asFloat = inserter.Emit(Instruction::ConvertS32ToFP32, {extended});
    // 1 / 2^(bits - 1): the largest positive value maps to just under 1.
    float scale = 1.0f / static_cast<float>(1u << (bits - 1));
    // Constants are stored as integers, so the scale is passed as its bit pattern.
    Operand* scaleConstant = inserter.Constant(std::bit_cast<int32_t>(scale));
    inserter.EmitTo(dest, Instruction::Multiply | Instruction::FP32, {asFloat, scaleConstant});
}

// The component must be 1 to 3, since component 0 of the same vector is the stride and not a flag.
// For a two-component format, y keeps the fetched value, z becomes 0 and w becomes 1.0.
void VertexToCompute::CopyMasked(ResourceManager& resourceManager, InsertBefore& inserter, int location,
                                 int component, Operand* dest, Operand* src) {
    Operand* present = LoadVertexInfo(resourceManager, inserter, VertexStridesField, location, component);
    Operand* missing = inserter.Constant(component == 3 ? std::bit_cast<int32_t>(1.0f) : 0);
    inserter.EmitTo(dest, Instruction::ConditionalSelect, {present, src, missing});
}

void VertexToCompute::GenerateBaseVertexLoad(ResourceManager& resourceManager, InsertBefore& inserter,
                                             Operand* dest) {
    Operand* binding = inserter.Constant(resourceManager.Reservations.VertexInfoConstantBufferBinding);
    // This field is a single vector, so the load has no element index, unlike those of
    // LoadVertexInfo. Component 2 is the base vertex and component 3 the base instance.
    Operand* field = inserter.Constant(VertexCountsField);
    Operand* component = inserter.Constant(2);
    inserter.EmitTo(dest, Instruction::Load, StorageKind::ConstantBuffer, {binding, field, component});
}

void VertexToCompute::GenerateBaseInstanceLoad(ResourceManager& resourceManager, InsertBefore& inserter,
                                               Operand* dest) {
    Operand* binding = inserter.Constant(resourceManager.Reservations.VertexInfoConstantBufferBinding);
    Operand* field = inserter.Constant(VertexCountsField);
    Operand* component = inserter.Constant(3);
    inserter.EmitTo(dest, Instruction::Load, StorageKind::ConstantBuffer, {binding, field, component});
}

void VertexToCompute::GenerateVertexIndexLoad(ResourceManager& resourceManager, InsertBefore& inserter,
                                              Operand* dest) {
    // The start-up code stores the vertex-rate index with the base vertex already added (the index
    // buffer's value plus the draw's vertex offset), which is the vertex index the shader asks
    // for: adding the base vertex again would count it twice.
    GenerateVertexIdVertexRateLoad(resourceManager, inserter, dest);
}

// Adds the draw's first instance to the y of the global id, which starts at 0: base instance 10
// and y 2 give 12.
void VertexToCompute::GenerateInstanceIndexLoad(ResourceManager& resourceManager, InsertBefore& inserter,
                                                Operand* dest) {
    Operand* baseInstance = inserter.Local();
    GenerateBaseInstanceLoad(resourceManager, inserter, baseInstance);
    Operand* instanceId = LoadGlobalId(inserter, 1);
    inserter.EmitTo(dest, Instruction::Add, {baseInstance, instanceId});
}

// The memory is a single value, so its id is the one source and no word offset follows.
void VertexToCompute::GenerateVertexIdVertexRateLoad(ResourceManager& resourceManager, InsertBefore& inserter,
                                                     Operand* dest) {
    Operand* memory = inserter.Constant(resourceManager.LocalVertexIndexVertexRateMemoryId);
    inserter.EmitTo(dest, Instruction::Load, StorageKind::LocalMemory, {memory});
}

void VertexToCompute::GenerateVertexIdInstanceRateLoad(ResourceManager& resourceManager, InsertBefore& inserter,
                                                       Operand* dest) {
    Operand* memory = inserter.Constant(resourceManager.LocalVertexIndexInstanceRateMemoryId);
    inserter.EmitTo(dest, Instruction::Load, StorageKind::LocalMemory, {memory});
}

// Loads the same value as LoadGlobalId with component 1, but straight into dest, so no extra copy
// is needed.
void VertexToCompute::GenerateInstanceIdLoad(InsertBefore& inserter, Operand* dest) {
    Operand* variable = inserter.Constant(static_cast<int>(IoVariable::GlobalId));
    Operand* index = inserter.Constant(1);
    inserter.EmitTo(dest, Instruction::Load, StorageKind::Input, {variable, index});
}

// Finds where the indices sit in the source list and asks the reservations for the word. The
// offset may be used only when the result is true.
bool VertexToCompute::TryGetOutputOffset(const ResourceManager& resourceManager, const Operation* operation,
                                         int& offset) {
    auto variable = static_cast<IoVariable>(operation->GetSource(0)->Value);
    // A store ends with the value, so its component is second to last; a load ends with the
    // component. A user-defined store with variable, location, component and value has 4 sources
    // and a load has 3, and both give index 2.
    int valueSources = operation->Inst == Instruction::Store ? 2 : 1;
    int last = operation->SourcesCount() - valueSources;
    int location = 0;
    int component = 0;
    if (variable == IoVariable::UserDefined) {
        location = operation->GetSource(1)->Value;
        component = operation->GetSource(last)->Value;
    } else if (ResourceReservations::IsVectorOrArrayVariable(variable)) {
        // Scalar variables have no component source and keep component 0, so their last source is
        // not misread as an index.
        component = operation->GetSource(last)->Value;
    }
    return resourceManager.Reservations.TryGetOffset(StorageKind::Output, variable, location, component, offset);
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
