/*
 * Declares a shader's interface and storage in the SPIR-V module and enters each variable in the
 * context's tables, where the instruction generators find it. DeclareAll handles the module-wide
 * part: buffers, memories, textures, images, then inputs and outputs. DeclareParameters and
 * DeclareLocals work per function and fill tables that the context's StartFunction clears, so they
 * come after it. A declaration generally runs from type to pointer type to variable, followed by
 * decorations, global registration and the table entry. Built-ins of the per-vertex block are held
 * back from the ordinary inputs and outputs and declared together at the end.
 */
#include "Shader/CodeGen/Spirv/Declarations.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Spirv/IoMap.h"
#include "Shader/InputTopology.h"

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <utility>

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using Spv::Generator::Instruction;
using Spv::Generator::LiteralInteger;
using StructuredIr::BufferDefinition;
using StructuredIr::IoDefinition;
using StructuredIr::MemoryDefinition;
using Translation::AggregateType;
using Translation::PixelImap;
namespace Spec = Spv::Spec;

namespace {

void DecorateWith(CodeGenContext& context, Instruction* target, Spec::Decoration decoration, int32_t value) {
    LiteralInteger* literal = LiteralInteger::FromInt32(value);
    context.Decorate(target, decoration, literal);
}

void DecorateBuiltIn(CodeGenContext& context, Instruction* target, Spec::BuiltIn builtIn) {
    LiteralInteger* literal = LiteralInteger::FromEnum(builtIn);
    context.Decorate(target, Spec::Decoration::BuiltIn, literal);
}

void MemberDecorateWith(CodeGenContext& context, Instruction* type, int32_t member, Spec::Decoration decoration,
                        int32_t value) {
    LiteralInteger* memberLiteral = LiteralInteger::FromInt32(member);
    LiteralInteger* literal = LiteralInteger::FromInt32(value);
    context.MemberDecorate(type, memberLiteral, decoration, literal);
}

const Translation::ShaderDefinitions& Definitions(const CodeGenContext& context) {
    return *context.Parameters->Definitions;
}

// Descriptor sets are a Vulkan notion, so for another host API the decoration is written as 0. The
// keys of the sampler and image tables keep the definition's own set in either case.
int SetValue(const CodeGenContext& context, int set) {
    return context.Parameters->TargetHostApi == Translation::HostApi::Vulkan ? set : 0;
}

Instruction* UIntConstant(CodeGenContext& context, int32_t value) {
    Instruction* uintType = context.TypeU32();
    LiteralInteger* literal = LiteralInteger::FromInt32(value);
    return context.Constant(uintType, literal);
}

// The pointer type of a texture or image variable: a runtime array for length 0, the element
// itself for length 1, a sized array otherwise.
Instruction* ArrayPointerType(CodeGenContext& context, Instruction* elementType, Instruction* elementPointer,
                              int arrayLength) {
    // An element on its own needs no array type, so the variable's pointer type and the element
    // pointer are one and the same.
    if (arrayLength == 1) return elementPointer;
    Instruction* arrayType = nullptr;
    if (arrayLength == 0) {
        arrayType = context.TypeRuntimeArray(elementType);
    } else {
        Instruction* length = UIntConstant(context, arrayLength);
        arrayType = context.TypeArray(elementType, length);
    }
    return context.TypePointer(Spec::StorageClass::UniformConstant, arrayType);
}

std::string SamplerBaseName(SamplerType baseType) {
    return ToString(baseType);
}

bool HasUsage(TextureUsageFlags flags, TextureUsageFlags flag) {
    return (static_cast<int32_t>(flags) & static_cast<int32_t>(flag)) != 0;
}

bool HasType(SamplerType type, SamplerType flag) {
    return (type & flag) != SamplerType::None;
}

// Decorations of a transform feedback output, when the stage captures one for the variable.
void DecorateXfb(CodeGenContext& context, Instruction* target, IoVariable variable, int location, int component) {
    const Translation::ShaderDefinitions& definitions = Definitions(context);
    if (!definitions.HasTransformFeedbackOutputs()) return;
    // Captures are listed by variable, location and component. A variable without an entry is an
    // ordinary output and stays undecorated.
    auto found = definitions.TransformFeedbackDefinitions.find({variable, location, component});
    if (found == definitions.TransformFeedbackDefinitions.end()) return;
    DecorateWith(context, target, Spec::Decoration::XfbBuffer, found->second.Buffer);
    DecorateWith(context, target, Spec::Decoration::XfbStride, found->second.Stride);
    DecorateWith(context, target, Spec::Decoration::Offset, found->second.Offset);
}

// The counterpart of DecorateXfb for built-ins inside the per-vertex block. The decorations go on
// a struct member instead of a variable, and the lookup uses location 0 and component 0 because
// these built-ins have neither.
void DecorateTfo(CodeGenContext& context, Instruction* structType, IoVariable variable, int member) {
    const Translation::ShaderDefinitions& definitions = Definitions(context);
    if (!definitions.HasTransformFeedbackOutputs()) return;
    auto found = definitions.TransformFeedbackDefinitions.find({variable, 0, 0});
    if (found == definitions.TransformFeedbackDefinitions.end()) return;
    MemberDecorateWith(context, structType, member, Spec::Decoration::XfbBuffer, found->second.Buffer);
    MemberDecorateWith(context, structType, member, Spec::Decoration::XfbStride, found->second.Stride);
    MemberDecorateWith(context, structType, member, Spec::Decoration::Offset, found->second.Offset);
}

// Image shapes outside the Shader capability's reach need their own capability, declared once.
void RequireCapability(CodeGenContext& context, std::set<Spec::Capability>& added, Spec::Capability capability) {
    if (added.insert(capability).second) context.AddCapability(capability);
}

void RequireImageCapabilities(CodeGenContext& context, std::set<Spec::Capability>& added, SamplerType type,
                              bool storage) {
    // The base shape and the flags are judged separately, so one image can need several
    // capabilities: a multisampled 2D array used as storage asks for both StorageImageMultisample
    // and ImageMSArray. A plain 2D or 3D image asks for none here.
    SamplerType baseType = type & SamplerType::Mask;
    if (baseType == SamplerType::Texture1D) {
        RequireCapability(context, added, storage ? Spec::Capability::Image1D : Spec::Capability::Sampled1D);
    }
    if (baseType == SamplerType::TextureCube && HasType(type, SamplerType::Array)) {
        RequireCapability(context, added,
                          storage ? Spec::Capability::ImageCubeArray : Spec::Capability::SampledCubeArray);
    }
    if (storage && HasType(type, SamplerType::Multisample)) {
        RequireCapability(context, added, Spec::Capability::StorageImageMultisample);
        if (HasType(type, SamplerType::Array)) RequireCapability(context, added, Spec::Capability::ImageMSArray);
    }
}

// Storage image formats beyond the few that every Vulkan implementation supports.
bool IsExtendedFormat(Spec::ImageFormat format) {
    using F = Spec::ImageFormat;
    switch (format) {
    // Unknown is not an extended format; DeclareImages handles writes to such images through a
    // capability of their own.
    case F::Unknown:
    case F::Rgba32f:
    case F::Rgba16f:
    case F::R32f:
    case F::Rgba8:
    case F::Rgba8Snorm:
    case F::Rgba32i:
    case F::Rgba16i:
    case F::Rgba8i:
    case F::R32i:
    case F::Rgba32ui:
    case F::Rgba16ui:
    case F::Rgba8ui:
    case F::R32ui: return false;
    default: return true;
    }
}

// A variable that is an array of unknown length of textures or images.
void RequireRuntimeDescriptorArray(CodeGenContext& context, std::set<Spec::Capability>& added) {
    // RequireCapability would filter out a repeated capability but not a repeated extension, hence
    // the return before both.
    if (added.count(Spec::Capability::RuntimeDescriptorArray) != 0) return;
    context.AddExtension("SPV_EXT_descriptor_indexing");
    RequireCapability(context, added, Spec::Capability::RuntimeDescriptorArray);
}

// The length of a tessellation control shader's per-vertex output arrays: the output patch size
// from the program header, which a zero would turn into an array of no elements.
Instruction* OutputPatchLength(CodeGenContext& context) {
    int count = Definitions(context).InvocationsPerPrimitive;
    if (count < 1) {
        throw InvalidOperationException("A TessellationControl shader must output at least one vertex per patch; "
                                        "its program header gives " +
                                        std::to_string(count) + ".");
    }
    return UIntConstant(context, count);
}

// Per-patch user attributes take locations of their own (the per-patch location map), which in
// one interface may land on a location that a per-vertex user attribute holds. The two stages
// must agree on the locations, so they cannot be moved here; such a shader cannot be declared.
void CheckPerPatchLocations(const CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info) {
    const Translation::ShaderDefinitions& definitions = Definitions(context);
    // Holds direction and location together, so an input and an output at the same location do not
    // count as a clash. The set is completed before the second loop starts, because a per-patch
    // definition may come ahead of the per-vertex one it collides with.
    std::set<std::pair<bool, int>> perVertex;
    for (const IoDefinition& definition : info.IoDefinitions) {
        if (definition.IoVariable != IoVariable::UserDefined) continue;
        bool isOutput = definition.StorageKind == StorageKind::Output;
        if (!isOutput && definition.StorageKind != StorageKind::Input) continue;
        bool indexed = isOutput ? definitions.OutputIndexing : definitions.InputIndexing;
        // With indexing, one definition stands for a whole array of attributes and occupies that
        // many consecutive locations, each of which has to be entered.
        int count = indexed ? IoMap::GetSpirvBuiltInArrayLength(IoVariable::UserDefined) : 1;
        for (int i = 0; i < count; i++) perVertex.insert({isOutput, definition.Location + i});
    }
    for (const IoDefinition& definition : info.IoDefinitions) {
        if (definition.IoVariable != IoVariable::UserDefined) continue;
        bool isOutput = definition.StorageKind == StorageKind::OutputPerPatch;
        if (!isOutput && definition.StorageKind != StorageKind::InputPerPatch) continue;
        // The clash is judged on the mapped location, the same one DeclareInputOrOutput later
        // writes into the decoration, not on the number in the definition.
        int location = context.Parameters->AttributeUsage->GetPerPatchAttributeLocation(definition.Location);
        if (perVertex.count({isOutput, location}) == 0) continue;
        throw InvalidOperationException("Per-patch attribute " + std::to_string(definition.Location) +
                                        " and a per-vertex attribute share " + (isOutput ? "output" : "input") +
                                        " location " + std::to_string(location) + " in a " +
                                        NameOf(definitions.Stage) + " shader.");
    }
}

} // namespace

// Makes the module-level declarations. The definitions are gathered as pointers into the property
// maps, so nothing is copied and the maps must not change until the calls below are done. Buffers
// and memories are found later by a number, samplers and images by set and binding.
void Declarations::DeclareAll(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info) {
    const StructuredIr::ShaderProperties& properties = *context.Parameters->Properties;
    std::vector<const BufferDefinition*> constantBuffers;
    for (const auto& entry : properties.ConstantBuffers) constantBuffers.push_back(&entry.second);
    std::vector<const BufferDefinition*> storageBuffers;
    for (const auto& entry : properties.StorageBuffers) storageBuffers.push_back(&entry.second);
    std::vector<const TextureDefinition*> textures;
    for (const auto& entry : properties.Textures) textures.push_back(&entry.second);
    std::vector<const TextureDefinition*> images;
    for (const auto& entry : properties.Images) images.push_back(&entry.second);

    DeclareBuffers(context, constantBuffers, false);
    DeclareBuffers(context, storageBuffers, true);
    // Private storage gives each invocation its own copy, while Workgroup storage is shared by the
    // invocations of one workgroup.
    DeclareMemories(context, properties.LocalMemories, context.LocalMemoryVariables, Spec::StorageClass::Private);
    DeclareMemories(context, properties.SharedMemories, context.SharedMemoryVariables, Spec::StorageClass::Workgroup);
    DeclareSamplers(context, textures);
    DeclareImages(context, images);
    DeclareInputsAndOutputs(context, info);
}

// Numbers the outputs after the inputs: with two inputs and one output, the output is argument 2.
// GetArgument looks arguments up by these numbers, and callers have to pass them in the same
// order.
void Declarations::DeclareParameters(CodeGenContext& context, const StructuredIr::StructuredFunction& function) {
    DeclareParameters(context, function.InArgumentTypes, 0);
    DeclareParameters(context, function.OutArgumentTypes, static_cast<int>(function.InArgumentTypes.size()));
}

void Declarations::DeclareParameters(CodeGenContext& context, std::span<const AggregateType> argumentTypes,
                                     int firstIndex) {
    int index = firstIndex;
    for (AggregateType argumentType : argumentTypes) {
        Instruction* type = context.GetType(argumentType);
        // Inputs too are passed as pointers to Function storage, which is why GetArgument loads
        // from the parameter instead of using it directly.
        Instruction* pointerType = context.TypePointer(Spec::StorageClass::Function, type);
        Instruction* parameter = context.FunctionParameter(pointerType);
        context.ArgumentVariables.Add(index, parameter);
        index++;
    }
}

// Gives each local a variable in Function storage and leaves the table ready for the binary search
// in LocalVariable. No local can be read through GetLocal before this has finished.
void Declarations::DeclareLocals(CodeGenContext& context, const StructuredIr::StructuredFunction& function) {
    bool zeroInitialize = context.Parameters->HostCapabilities.ZeroInitializeLocals;
    context.LocalVariables.reserve(context.LocalVariables.size() + static_cast<std::size_t>(function.Locals.Count()));
    for (StructuredIr::AstOperand* local : function.Locals) {
        Instruction* type = context.GetType(local->VarType);
        Instruction* pointerType = context.TypePointer(Spec::StorageClass::Function, type);
        // Without an initializer a local's content is undefined until its first store. The null
        // constant fits scalars, vectors and arrays alike.
        Instruction* initializer = zeroInitialize ? context.ConstantNull(type) : nullptr;
        Instruction* variable = context.Variable(pointerType, Spec::StorageClass::Function, initializer);
        context.AddLocalVariable(variable);
        context.LocalVariables.emplace_back(local, variable);
    }
    auto byLocal = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Sorting by address waits until the variables are made, so their order in the module follows
    // the function's list and does not change with memory layout from run to run.
    std::sort(context.LocalVariables.begin(), context.LocalVariables.end(), byLocal);
    // After the sort equal locals are neighbours, so comparing adjacent entries is enough to find
    // a local listed twice.
    auto twice = std::adjacent_find(context.LocalVariables.begin(), context.LocalVariables.end(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twice != context.LocalVariables.end()) {
        throw ArgumentException("An item with the same key has already been added.");
    }
}

// Serves local and shared memory alike; the storage class and the target table are what differ.
void Declarations::DeclareMemories(CodeGenContext& context, const OrderedMap<int, MemoryDefinition>& memories,
                                   OrderedMap<int, Instruction*>& target, Spec::StorageClass storageClass) {
    for (const auto& [id, definition] : memories) {
        // The length takes effect just for a type with the Array flag. GetType turns a length of 0
        // or less into a runtime array.
        Instruction* type = context.GetType(definition.Type, definition.ArrayLength);
        Instruction* pointerType = context.TypePointer(storageClass, type);
        Instruction* variable = context.Variable(pointerType, storageClass);
        context.AddGlobalVariable(variable);
        target.Add(id, variable);
    }
}

// Declares each buffer as a struct with explicit member offsets, computed here from the field
// types and the layout. Both kinds of buffer go through the same steps and differ in the struct's
// decoration and in the table they are entered in.
void Declarations::DeclareBuffers(CodeGenContext& context, const std::vector<const BufferDefinition*>& buffers,
                                  bool isStorage) {
    // Types are compared by id: the builder hands out a new instruction for a repeated declaration.
    std::set<uint32_t> decoratedTypes;
    for (const BufferDefinition* buffer : buffers) {
        int alignment = buffer->Layout == StructuredIr::BufferLayout::Std140 ? 16 : 4;
        const std::vector<StructuredIr::StructureField>& fields = buffer->Type.Fields;
        std::vector<Instruction*> memberTypes;
        std::vector<int> offsets;
        int offset = 0;
        for (const StructuredIr::StructureField& field : fields) {
            int size = Translation::AggregateTypeExtensions::GetSizeInBytes(field.Type);
            // Rounds the size up to a multiple of the alignment. Under Std140 a 4-byte float takes
            // 16 bytes and 20 bytes would take 32; with an alignment of 4, 12 bytes stay 12. The
            // result serves both as the step to the next field and as the stride of an array.
            size = (size + alignment - 1) / alignment * alignment;
            Instruction* memberType = context.GetType(field.Type, field.ArrayLength);
            memberTypes.push_back(memberType);
            offsets.push_back(offset);
            if ((field.Type & AggregateType::Array) != AggregateType::Invalid) {
                // Two buffers may use the same array type, and thus one id. A second ArrayStride
                // on that id would be a repeated decoration, which SPIR-V does not allow.
                if (decoratedTypes.insert(memberType->Id).second) {
                    DecorateWith(context, memberType, Spec::Decoration::ArrayStride, size);
                }
                // A runtime array of length 0 adds nothing to the offset. That does no harm where
                // SPIR-V permits one, which is as the last member.
                offset += size * field.ArrayLength;
            } else {
                offset += size;
            }
        }

        Instruction* structType = context.TypeStruct(false, memberTypes);
        // Structs can coincide as well: two buffers with equal fields share the id, and the first
        // of them has already decorated it.
        if (decoratedTypes.insert(structType->Id).second) {
            // BufferBlock on a struct in Uniform storage is the older way to declare a storage
            // buffer, still accepted in the SPIR-V 1.3 that the context targets. It lets both
            // kinds use the same storage class for the pointer below.
            context.Decorate(structType, isStorage ? Spec::Decoration::BufferBlock : Spec::Decoration::Block);
            for (size_t i = 0; i < offsets.size(); i++) {
                MemberDecorateWith(context, structType, static_cast<int32_t>(i), Spec::Decoration::Offset, offsets[i]);
            }
        }

        Instruction* pointerType = context.TypePointer(Spec::StorageClass::Uniform, structType);
        Instruction* variable = context.Variable(pointerType, Spec::StorageClass::Uniform);
        context.Name(variable, buffer->Name);
        // Set and binding are what ties the variable to the resource bound by the host; the name
        // is there for readers and tools.
        DecorateWith(context, variable, Spec::Decoration::DescriptorSet, SetValue(context, buffer->Set));
        DecorateWith(context, variable, Spec::Decoration::Binding, buffer->Binding);
        context.AddGlobalVariable(variable);
        (isStorage ? context.SbufVariables : context.CbufVariables).Add(buffer->Binding, variable);
    }
}

// Declares textures and separate samplers. Each entry records both the image type and the sampled
// image type, because some operations work on the bare image even when the variable holds the
// combined form.
void Declarations::DeclareSamplers(CodeGenContext& context, const std::vector<const TextureDefinition*>& samplers) {
    std::set<Spec::Capability> added;
    for (const TextureDefinition* sampler : samplers) {
        SetBindingPair pair{sampler->Set, sampler->Binding};
        Instruction* imageType = nullptr;
        Instruction* sampledImageType = nullptr;
        // A definition of type None is a sampler without a texture, so it has no dimension, no
        // component type and no image capabilities to work out.
        if (sampler->Type == SamplerType::None) {
            imageType = context.TypeSampler();
            sampledImageType = imageType;
        } else {
            SamplerType baseType = sampler->Type & SamplerType::Mask;
            Spec::Dim dim;
            switch (baseType) {
            case SamplerType::Texture1D: dim = Spec::Dim::Dim1D; break;
            case SamplerType::TextureBuffer: dim = Spec::Dim::Buffer; break;
            case SamplerType::Texture2D: dim = Spec::Dim::Dim2D; break;
            case SamplerType::Texture3D: dim = Spec::Dim::Dim3D; break;
            case SamplerType::TextureCube: dim = Spec::Dim::Cube; break;
            default: throw InvalidOperationException("Invalid sampler type \"" + SamplerBaseName(baseType) + "\".");
            }
            Instruction* sampledType = nullptr;
            // Stencil values are read as unsigned integers, so the image must not be declared with
            // floats. The pair is remembered so that code using the texture can tell that its
            // samples are not floats.
            if (HasUsage(sampler->Flags, TextureUsageFlags::StencilPlane)) {
                context.StencilTextures.insert(pair);
                sampledType = context.TypeU32();
            } else {
                sampledType = context.GetType(AggregateType::FP32);
            }
            // Shadow, array and multisample are separate operands of OpTypeImage, which is why the
            // dimension above is chosen from the base type alone.
            LiteralInteger* depth = LiteralInteger::FromInt32(HasType(sampler->Type, SamplerType::Shadow) ? 1 : 0);
            LiteralInteger* arrayed = LiteralInteger::FromInt32(HasType(sampler->Type, SamplerType::Array) ? 1 : 0);
            LiteralInteger* multisampled =
                LiteralInteger::FromInt32(HasType(sampler->Type, SamplerType::Multisample) ? 1 : 0);
            // The value 1 marks an image that is read through a sampler; DeclareImages passes 2
            // for storage images.
            LiteralInteger* sampled = LiteralInteger::FromInt32(1);
            imageType = context.TypeImage(sampledType, dim, depth, arrayed, multisampled, sampled,
                                          Spec::ImageFormat::Unknown);
            RequireImageCapabilities(context, added, sampler->Type, false);
            sampledImageType = context.TypeSampledImage(imageType);
        }

        // A separate texture is declared as the bare image and joined with a sampler where it is
        // used; otherwise the variable holds the two combined. For a sampler without a texture
        // both types are the same, so either choice gives the sampler type.
        Instruction* elementType = sampler->Separate ? imageType : sampledImageType;
        Instruction* elementPointer = context.TypePointer(Spec::StorageClass::UniformConstant, elementType);
        if (sampler->ArrayLength == 0) RequireRuntimeDescriptorArray(context, added);
        Instruction* pointerType = ArrayPointerType(context, elementType, elementPointer, sampler->ArrayLength);
        Instruction* variable = context.Variable(pointerType, Spec::StorageClass::UniformConstant);

        // The initializer is positional and has to follow the member order of SamplerDeclaration.
        // A length of 0 counts as indexed just like a length of 8; a length of 1 alone means a
        // plain variable.
        context.SamplerDecls.Add(pair, SamplerDeclaration{imageType, sampledImageType, elementPointer, variable,
                                                          sampler->ArrayLength != 1});
        context.SamplerKinds.Add(pair, sampler->Type);

        context.Name(variable, sampler->Name);
        DecorateWith(context, variable, Spec::Decoration::DescriptorSet, SetValue(context, sampler->Set));
        DecorateWith(context, variable, Spec::Decoration::Binding, sampler->Binding);
        context.AddGlobalVariable(variable);
    }
}

void Declarations::DeclareImages(CodeGenContext& context, const std::vector<const TextureDefinition*>& images) {
    // Gathered over the whole list, so that the capability is added at most once, after the loop.
    bool writesWithoutFormat = false;
    std::set<Spec::Capability> added;
    for (const TextureDefinition* image : images) {
        SetBindingPair pair{image->Set, image->Binding};
        Spec::Dim dim = GetDim(image->Type);
        // The component type is derived from the format because the two have to agree: an unsigned
        // integer format needs an unsigned component type, not a float.
        AggregateType componentKind = TextureFormatExtensions::GetComponentType(image->Format);
        Instruction* componentType = context.GetType(componentKind);
        Spec::ImageFormat format = GetImageFormat(image->Format);
        LiteralInteger* depth = LiteralInteger::FromInt32(HasType(image->Type, SamplerType::Shadow) ? 1 : 0);
        LiteralInteger* arrayed = LiteralInteger::FromInt32(HasType(image->Type, SamplerType::Array) ? 1 : 0);
        LiteralInteger* multisampled =
            LiteralInteger::FromInt32(HasType(image->Type, SamplerType::Multisample) ? 1 : 0);
        // The value 2 marks an image that is read and written without a sampler.
        LiteralInteger* sampled = LiteralInteger::FromInt32(2);
        Instruction* imageType = context.TypeImage(componentType, dim, depth, arrayed, multisampled, sampled, format);
        RequireImageCapabilities(context, added, image->Type, true);
        if (IsExtendedFormat(format)) RequireCapability(context, added, Spec::Capability::StorageImageExtendedFormats);

        // Storing to an image whose format is not given in its type needs a capability of its own.
        // Unknown images that are not stored to do not set the flag.
        if (image->Format == TextureFormat::Unknown && HasUsage(image->Flags, TextureUsageFlags::ImageStore)) {
            writesWithoutFormat = true;
        }

        Instruction* elementPointer = context.TypePointer(Spec::StorageClass::UniformConstant, imageType);
        if (image->ArrayLength == 0) RequireRuntimeDescriptorArray(context, added);
        Instruction* pointerType = ArrayPointerType(context, imageType, elementPointer, image->ArrayLength);
        Instruction* variable = context.Variable(pointerType, Spec::StorageClass::UniformConstant);

        // The variable's pointer leads to the array when there is one, so the element pointer is
        // kept beside it for access chains that select one image.
        context.ImageDecls.Add(pair, ImageDeclaration{imageType, elementPointer, variable, image->ArrayLength != 1});

        context.Name(variable, image->Name);
        DecorateWith(context, variable, Spec::Decoration::DescriptorSet, SetValue(context, image->Set));
        DecorateWith(context, variable, Spec::Decoration::Binding, image->Binding);
        // Coherent makes writes by one invocation visible to others, given suitable barriers. It
        // is put on the variable, so images of the same type are not affected.
        if (HasUsage(image->Flags, TextureUsageFlags::ImageCoherent)) {
            context.Decorate(variable, Spec::Decoration::Coherent);
        }
        context.AddGlobalVariable(variable);
    }
    if (writesWithoutFormat) context.AddCapability(Spec::Capability::StorageImageWriteWithoutFormat);
}

// Looks at the base shape alone, so a 2D array and a 2D shadow image both give Dim2D; the flags
// are passed to the image type separately. DeclareSamplers has the same mapping in a switch of its
// own, so a new shape has to be added in both places.
Spec::Dim Declarations::GetDim(SamplerType type) {
    SamplerType baseType = type & SamplerType::Mask;
    switch (baseType) {
    case SamplerType::Texture1D: return Spec::Dim::Dim1D;
    case SamplerType::TextureBuffer: return Spec::Dim::Buffer;
    case SamplerType::Texture2D: return Spec::Dim::Dim2D;
    case SamplerType::Texture3D: return Spec::Dim::Dim3D;
    case SamplerType::TextureCube: return Spec::Dim::Cube;
    default: throw ArgumentException("Invalid sampler type \"" + SamplerBaseName(baseType) + "\".");
    }
}

// Unknown is a valid input and stays Unknown, while a format without a case throws. A new format
// needs a line here, and one in IsExtendedFormat too if it should not require the extended formats
// capability.
Spec::ImageFormat Declarations::GetImageFormat(TextureFormat format) {
    using F = Spec::ImageFormat;
    switch (format) {
    case TextureFormat::Unknown: return F::Unknown;
    case TextureFormat::R8Unorm: return F::R8;
    case TextureFormat::R8Snorm: return F::R8Snorm;
    case TextureFormat::R8Uint: return F::R8ui;
    case TextureFormat::R8Sint: return F::R8i;
    case TextureFormat::R16Float: return F::R16f;
    case TextureFormat::R16Unorm: return F::R16;
    case TextureFormat::R16Snorm: return F::R16Snorm;
    case TextureFormat::R16Uint: return F::R16ui;
    case TextureFormat::R16Sint: return F::R16i;
    case TextureFormat::R32Float: return F::R32f;
    case TextureFormat::R32Uint: return F::R32ui;
    case TextureFormat::R32Sint: return F::R32i;
    case TextureFormat::R8G8Unorm: return F::Rg8;
    case TextureFormat::R8G8Snorm: return F::Rg8Snorm;
    case TextureFormat::R8G8Uint: return F::Rg8ui;
    case TextureFormat::R8G8Sint: return F::Rg8i;
    case TextureFormat::R16G16Float: return F::Rg16f;
    case TextureFormat::R16G16Unorm: return F::Rg16;
    case TextureFormat::R16G16Snorm: return F::Rg16Snorm;
    case TextureFormat::R16G16Uint: return F::Rg16ui;
    case TextureFormat::R16G16Sint: return F::Rg16i;
    case TextureFormat::R32G32Float: return F::Rg32f;
    case TextureFormat::R32G32Uint: return F::Rg32ui;
    case TextureFormat::R32G32Sint: return F::Rg32i;
    case TextureFormat::R8G8B8A8Unorm: return F::Rgba8;
    case TextureFormat::R8G8B8A8Snorm: return F::Rgba8Snorm;
    case TextureFormat::R8G8B8A8Uint: return F::Rgba8ui;
    case TextureFormat::R8G8B8A8Sint: return F::Rgba8i;
    case TextureFormat::R16G16B16A16Float: return F::Rgba16f;
    case TextureFormat::R16G16B16A16Unorm: return F::Rgba16;
    case TextureFormat::R16G16B16A16Snorm: return F::Rgba16Snorm;
    case TextureFormat::R16G16B16A16Uint: return F::Rgba16ui;
    case TextureFormat::R16G16B16A16Sint: return F::Rgba16i;
    case TextureFormat::R32G32B32A32Float: return F::Rgba32f;
    case TextureFormat::R32G32B32A32Uint: return F::Rgba32ui;
    case TextureFormat::R32G32B32A32Sint: return F::Rgba32i;
    case TextureFormat::R10G10B10A2Unorm: return F::Rgb10A2;
    case TextureFormat::R10G10B10A2Uint: return F::Rgb10a2ui;
    case TextureFormat::R11G11B10Float: return F::R11fG11fB10f;
    }
    throw ArgumentException("Invalid texture format \"" + ToString(format) + "\".");
}

// Prepares what a single definition cannot tell by itself: the interpolation of fragment inputs
// and the lowest colour output location for dual source blending. DeclareInputOrOutput then
// declares the definitions one by one.
void Declarations::DeclareInputsAndOutputs(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info) {
    const Translation::ShaderDefinitions& definitions = Definitions(context);
    // Checked ahead of the loop, so a shader with clashing locations throws before its first input
    // or output is declared.
    CheckPerPatchLocations(context, info);
    bool fragment = definitions.Stage == ShaderStage::Fragment;
    // Starts at the largest int so that the first colour output found replaces it. It keeps that
    // value without dual source blending, where DeclareInputOrOutput does not use it for a
    // decoration.
    int firstLocation = INT_MAX;
    if (fragment && definitions.GraphicsState.DualSourceBlend) {
        for (const IoDefinition& definition : info.IoDefinitions) {
            if (definition.IoVariable == IoVariable::FragmentOutputColor && definition.Location < firstLocation) {
                firstLocation = definition.Location;
            }
        }
    }

    for (const IoDefinition& definition : info.IoDefinitions) {
        PixelImap iq = PixelImap::Unused;
        if (fragment) {
            if (definition.IoVariable == IoVariable::UserDefined) {
                // The location comes from the shader and indexes the table below, so a negative
                // one has to be caught before the cast to an unsigned type.
                if (definition.Location < 0 ||
                    static_cast<size_t>(definition.Location) >= definitions.ImapTypes.size()) {
                    throw IndexOutOfRangeException();
                }
                iq = definitions.ImapTypes[static_cast<size_t>(definition.Location)].GetFirstUsedType();
            } else {
                AggregateType type = IoMap::GetSpirvBuiltIn(definition.IoVariable).Type & AggregateType::ElementTypeMask;
                // Integers cannot be interpolated, and SPIR-V for Vulkan requires integer fragment
                // inputs to be Flat. Constant leads to that decoration in DeclareInputOrOutput.
                if (type == AggregateType::S32 || type == AggregateType::U32) iq = PixelImap::Constant;
            }
        } else if (definition.IoVariable == IoVariable::ClipDistance ||
                   definition.IoVariable == IoVariable::PointSize || definition.IoVariable == IoVariable::Position) {
            // Outside the fragment stage these three are members of the per-vertex block.
            // Declaring them here as well would define the same built-in twice.
            continue;
        }

        bool isOutput = definition.StorageKind == StorageKind::Output ||
                        definition.StorageKind == StorageKind::OutputPerPatch;
        bool isPerPatch = definition.StorageKind == StorageKind::InputPerPatch ||
                          definition.StorageKind == StorageKind::OutputPerPatch;
        DeclareInputOrOutput(context, definition, isOutput, isPerPatch, iq, firstLocation);
    }

    DeclarePerVertexBlock(context);
}

// Settles the variable's type in stages: the base type, a possible narrowing for transform
// feedback, then the outer array for per-vertex data. After the variable is made come its
// decorations, which depend on whether it is a built-in, a per-patch value, a user attribute or a
// colour output.
void Declarations::DeclareInputOrOutput(CodeGenContext& context, const IoDefinition& ioDefinition, bool isOutput,
                                        bool isPerPatch, PixelImap iq, int firstLocation) {
    const Translation::ShaderDefinitions& definitions = Definitions(context);
    const HostCapabilities& capabilities = context.Parameters->HostCapabilities;
    IoVariable ioVariable = ioDefinition.IoVariable;
    int location = ioDefinition.Location;
    int component = ioDefinition.Component;
    Spec::StorageClass storageClass = isOutput ? Spec::StorageClass::Output : Spec::StorageClass::Input;

    bool isBuiltIn = false;
    // A placeholder that is read just when isBuiltIn is set, which happens together with the real
    // value.
    Spec::BuiltIn builtIn = static_cast<Spec::BuiltIn>(0);
    AggregateType varType;
    if (ioVariable == IoVariable::UserDefined) {
        varType = definitions.GetUserDefinedType(location, isOutput);
    } else if (ioVariable == IoVariable::FragmentOutputColor) {
        varType = definitions.GetFragmentOutputColorType(location);
    } else {
        SpirvBuiltIn entry = IoMap::GetSpirvBuiltIn(ioVariable);
        // Invalid means that the map has no SPIR-V built-in for this variable, so there is nothing
        // it could be declared as.
        if (entry.Type == AggregateType::Invalid) {
            const char* name = IntermediateRepresentation::IoVariableName(ioVariable);
            throw InvalidOperationException("Unknown variable " +
                                            (name ? std::string(name) : std::to_string(static_cast<int>(ioVariable))) +
                                            ".");
        }
        isBuiltIn = true;
        builtIn = entry.BuiltIn;
        varType = entry.Type;
    }

    // Transform feedback captures by component, so a captured location may be split into several
    // variables. With one component each gets a scalar and a Component decoration, without which
    // variables sharing a location would overlap.
    bool perComponent = false;
    if (ioVariable == IoVariable::UserDefined && definitions.HasTransformFeedbackOutputs(isOutput)) {
        int components = definitions.GetTransformFeedbackOutputComponents(location, component);
        AggregateType element = varType & AggregateType::ElementTypeMask;
        if (components == 1) {
            varType = element;
            perComponent = true;
        } else if (components >= 2 && components <= 4) {
            // Puts the component count, less one, into the type's count bits: three components
            // give 2 << 8, or 0x200, which DeclareType reads back as a vector of three.
            varType = element | static_cast<AggregateType>((components - 1) << 8);
        } else {
            varType = element;
        }
    }

    // The array length is ignored unless varType still has the Array flag. A type rebuilt above
    // for transform feedback has lost it, since just the element type was kept.
    Instruction* type = context.GetType(varType, IoMap::GetSpirvBuiltInArrayLength(ioVariable));
    bool passthrough = false;
    ShaderStage stage = definitions.Stage;
    if (!isPerPatch && IoMap::IsPerVertex(ioVariable, stage, isOutput)) {
        // A per-vertex variable gets an outer array with one element per vertex. Geometry shaders
        // take the size from the input topology and the other stages use a fixed 32;
        // DeclarePerVertexBlock sizes gl_in by the same rule, so change the two together.
        int count = stage == ShaderStage::Geometry
                        ? InputTopologyExtensions::InputVertexCount(definitions.GraphicsState.Topology)
                        : 32;
        Instruction* length = UIntConstant(context, count);
        type = context.TypeArray(type, length);
        if (definitions.GeometryPassthrough && capabilities.SupportsGeometryShaderPassthrough) passthrough = true;
    }
    // A tessellation control shader writes outputs for each vertex of the patch, so they are
    // arrays over the output patch. Per-patch outputs exist once and stay as they are.
    if (isOutput && stage == ShaderStage::TessellationControl && !isPerPatch) {
        Instruction* length = OutputPatchLength(context);
        type = context.TypeArray(type, length);
    }

    Instruction* pointerType = context.TypePointer(storageClass, type);
    Instruction* variable = context.Variable(pointerType, storageClass);

    if (passthrough) context.Decorate(variable, Spec::Decoration::PassthroughNV);
    if (isBuiltIn) {
        if (isPerPatch) context.Decorate(variable, Spec::Decoration::Patch);
        // Invariant makes shaders that compute the position in the same way get exactly the same
        // result, which multi-pass rendering with an equal depth test relies on.
        if (ioVariable == IoVariable::Position) context.Decorate(variable, Spec::Decoration::Invariant);
        DecorateBuiltIn(context, variable, builtIn);
    } else if (isPerPatch) {
        context.Decorate(variable, Spec::Decoration::Patch);
        if (ioVariable == IoVariable::UserDefined) {
            // Per-patch attributes use the mapped location, the one CheckPerPatchLocations has
            // tested against the per-vertex attributes.
            int patchLocation = context.Parameters->AttributeUsage->GetPerPatchAttributeLocation(location);
            DecorateWith(context, variable, Spec::Decoration::Location, patchLocation);
        }
    } else if (ioVariable == IoVariable::UserDefined) {
        DecorateWith(context, variable, Spec::Decoration::Location, location);
        if (perComponent) DecorateWith(context, variable, Spec::Decoration::Component, component);
        // The range test comes first because the mask has 32 bits and shifting by a negative or
        // larger amount is undefined. For location 5 the bit tested is 0x20.
        if (!isOutput && location >= 0 && location < 32 &&
            (context.Parameters->AttributeUsage->PassthroughAttributes & (1 << location)) != 0 &&
            capabilities.SupportsGeometryShaderPassthrough) {
            context.Decorate(variable, Spec::Decoration::PassthroughNV);
        }
    } else if (ioVariable == IoVariable::FragmentOutputColor) {
        // Computed in 64 bits, so that subtracting the INT_MAX left by DeclareInputsAndOutputs
        // cannot overflow.
        int64_t relative = static_cast<int64_t>(location) - firstLocation;
        if (stage == ShaderStage::Fragment && definitions.GraphicsState.DualSourceBlend &&
            (relative == 0 || relative == 1)) {
            // Dual source blending feeds two colours to one attachment, so both share the location
            // and differ in Index. With a lowest location of 0, output 0 gets Location 0 and Index
            // 0, output 1 gets Location 0 and Index 1, and output 2 would keep Location 2.
            DecorateWith(context, variable, Spec::Decoration::Location, firstLocation);
            DecorateWith(context, variable, Spec::Decoration::Index, static_cast<int32_t>(relative));
        } else {
            DecorateWith(context, variable, Spec::Decoration::Location, location);
        }
    }

    // Interpolation is decorated on inputs alone. A mode other than the two below adds nothing,
    // which leaves SPIR-V's default, perspective-correct interpolation.
    if (isOutput) {
        DecorateXfb(context, variable, ioVariable, location, component);
    } else if (iq == PixelImap::Constant) {
        context.Decorate(variable, Spec::Decoration::Flat);
    } else if (iq == PixelImap::ScreenLinear) {
        context.Decorate(variable, Spec::Decoration::NoPerspective);
    }

    context.AddGlobalVariable(variable);
    // The key keeps the location from the definition even where the decoration used a mapped one,
    // so later code can look variables up with the numbers it finds in the shader.
    IoDefinition key(ioDefinition.StorageKind, ioVariable, location, component);
    if (isPerPatch) {
        (isOutput ? context.PatchOutputVariables : context.PatchInputVariables).Add(key, variable);
    } else {
        (isOutput ? context.OutputVariables : context.InputVariables).Add(key, variable);
    }
}

// Declares the block of built-ins that vertex, tessellation and geometry stages exchange: an input
// array called gl_in, except in the vertex stage, and an output block. Other stages return at
// once.
void Declarations::DeclarePerVertexBlock(CodeGenContext& context) {
    const Translation::ShaderDefinitions& definitions = Definitions(context);
    ShaderStage stage = definitions.Stage;
    if (stage != ShaderStage::Vertex && stage != ShaderStage::TessellationControl &&
        stage != ShaderStage::TessellationEvaluation && stage != ShaderStage::Geometry) {
        return;
    }

    // A vertex shader has no preceding stage whose positions it could read.
    if (stage != ShaderStage::Vertex) {
        Instruction* structType = CreatePerVertexStructType(context);
        int count = stage == ShaderStage::Geometry
                        ? InputTopologyExtensions::InputVertexCount(definitions.GraphicsState.Topology)
                        : 32;
        Instruction* length = UIntConstant(context, count);
        Instruction* arrayType = context.TypeArray(structType, length);
        Instruction* pointerType = context.TypePointer(Spec::StorageClass::Input, arrayType);
        Instruction* variable = context.Variable(pointerType, Spec::StorageClass::Input);
        context.Name(variable, "gl_in");
        context.AddGlobalVariable(variable);
        // The whole block is entered under Position. Code that needs the point size or a clip
        // distance looks up this same entry and then selects the member. The key is free, because
        // DeclareInputsAndOutputs skips Position in the stages that reach this point.
        context.InputVariables.Add(IoDefinition(StorageKind::Input, IoVariable::Position), variable);
        if (stage == ShaderStage::Geometry && definitions.GeometryPassthrough &&
            context.Parameters->HostCapabilities.SupportsGeometryShaderPassthrough) {
            // With passthrough the incoming vertices are handed on unchanged, so each of the
            // block's four members is marked.
            for (int32_t member = 0; member < 4; member++) {
                LiteralInteger* memberLiteral = LiteralInteger::FromInt32(member);
                context.MemberDecorate(structType, memberLiteral, Spec::Decoration::PassthroughNV);
            }
        }
    }

    Instruction* structType = CreatePerVertexStructType(context);
    // The numbers are member positions in the struct built by CreatePerVertexStructType and must
    // follow any change to its order. The decorations are put on the output's struct, before the
    // variable is made from it.
    DecorateTfo(context, structType, IoVariable::Position, 0);
    DecorateTfo(context, structType, IoVariable::PointSize, 1);
    DecorateTfo(context, structType, IoVariable::ClipDistance, 2);
    Instruction* type = structType;
    // The output block is an array just in the tessellation control stage, where the vertices of a
    // patch are written through one variable. The other stages write a single vertex at a time.
    if (stage == ShaderStage::TessellationControl) {
        Instruction* length = OutputPatchLength(context);
        type = context.TypeArray(structType, length);
    }
    Instruction* pointerType = context.TypePointer(Spec::StorageClass::Output, type);
    Instruction* variable = context.Variable(pointerType, Spec::StorageClass::Output);
    context.AddGlobalVariable(variable);
    context.OutputVariables.Add(IoDefinition(StorageKind::Output, IoVariable::Position), variable);
}

// Builds the gl_PerVertex struct: position, point size, 8 clip distances and 1 cull distance.
// DeclarePerVertexBlock calls it separately for the input and for the output. The member order is
// shared with the name and built-in tables below and with the numbers passed to DecorateTfo.
Instruction* Declarations::CreatePerVertexStructType(CodeGenContext& context) {
    Instruction* floatType = context.GetType(AggregateType::FP32);
    LiteralInteger* four = LiteralInteger::FromInt32(4);
    Instruction* vec4Type = context.TypeVector(floatType, four);
    Instruction* clipLength = UIntConstant(context, 8);
    Instruction* clipType = context.TypeArray(floatType, clipLength);
    Instruction* cullLength = UIntConstant(context, 1);
    Instruction* cullType = context.TypeArray(floatType, cullLength);
    Instruction* members[] = {vec4Type, floatType, clipType, cullType};
    Instruction* structType = context.TypeStruct(true, members);

    static constexpr const char* MemberNames[] = {"gl_Position", "gl_PointSize", "gl_ClipDistance", "gl_CullDistance"};
    static constexpr Spec::BuiltIn MemberBuiltIns[] = {Spec::BuiltIn::Position, Spec::BuiltIn::PointSize,
                                                       Spec::BuiltIn::ClipDistance, Spec::BuiltIn::CullDistance};
    context.Name(structType, "gl_PerVertex");
    for (int32_t member = 0; member < 4; member++) {
        LiteralInteger* memberLiteral = LiteralInteger::FromInt32(member);
        context.MemberName(structType, memberLiteral, MemberNames[member]);
    }
    // Built-ins that are struct members require the struct to be a Block.
    context.Decorate(structType, Spec::Decoration::Block);
    // Just the position, member 0, is made invariant, matching what DeclareInputOrOutput does for
    // a Position variable of its own.
    LiteralInteger* positionMember = LiteralInteger::FromInt32(0);
    context.MemberDecorate(structType, positionMember, Spec::Decoration::Invariant);
    for (int32_t member = 0; member < 4; member++) {
        LiteralInteger* memberLiteral = LiteralInteger::FromInt32(member);
        LiteralInteger* builtIn = LiteralInteger::FromEnum(MemberBuiltIns[member]);
        // The BuiltIn decoration is what gives a member its meaning; the names set above are debug
        // information and could be dropped without changing the shader.
        context.MemberDecorate(structType, memberLiteral, Spec::Decoration::BuiltIn, builtIn);
    }
    return structType;
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
