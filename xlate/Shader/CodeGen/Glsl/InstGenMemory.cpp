/*
 * Writes the GLSL for reads, writes, atomics and queries on buffers, memories, shader inputs and
 * outputs, images and textures. Most texts grow from left to right while a cursor, srcIndex, walks
 * the operation's sources; Next, Vector and Indexed take sources from it and move it on. The order
 * of these calls therefore has to match the order of the sources, and one call too few or too many
 * shifts the arguments after it. Names come from the declarations in context.Properties or from
 * IoMap, and sources written as expressions are converted through
 * InstGenHelper::GetCastExpression.
 */
#include "Shader/CodeGen/Glsl/InstGenMemory.h"

#include <vector>

#include "Common/Failures.h"
#include "Shader/CodeGen/Glsl/InstGen.h"
#include "Shader/CodeGen/Glsl/InstGenHelper.h"
#include "Shader/CodeGen/Glsl/IoMap.h"
#include "Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Shader/SamplerType.h"
#include "Shader/StructuredIr/InstructionInfo.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::AstTextureOperation;
using StructuredIr::IAstNode;
using Translation::AggregateType;

namespace {

AstTextureOperation& AsTexture(AstOperation& operation) {
    AstTextureOperation* texture = StructuredIr::AsTextureOperation(&operation);
    if (texture == nullptr) throw InvalidCastException();
    return *texture;
}

const AstOperand* ConstantOperand(IAstNode* node) {
    const AstOperand* operand = StructuredIr::AsOperand(node);
    return operand != nullptr && operand->Kind == OperandType::Constant ? operand : nullptr;
}

// The source at index written as type; the index moves on.
Text Next(CodeGenContext& context, AstOperation& operation, int& srcIndex, AggregateType type) {
    IAstNode* source = operation.GetSource(srcIndex);
    srcIndex++;
    return InstGenHelper::GetCastExpression(context, source, type);
}

// count sources as one value ("s") or a vector ("vecN(a, b)"), with the prefix of the element type.
Text Vector(CodeGenContext& context, AstOperation& operation, int& srcIndex, int count, AggregateType type,
            const char* prefix) {
    // GLSL has no one-element vector constructor, so a single source is written bare. Three
    // sources with the prefix i give ivec3(a, b, c).
    if (count == 1) return Next(context, operation, srcIndex, type);
    Text vector = std::string(prefix) + "vec" + std::to_string(count) + "(";
    for (int i = 0; i < count; i++) {
        if (i != 0) vector += ", ";
        vector += Next(context, operation, srcIndex, type);
    }
    vector += ")";
    return vector;
}

// A declared name, with the next source as its array index when the declaration is an array.
Text Indexed(CodeGenContext& context, AstOperation& operation, int& srcIndex, const TextureDefinition& definition) {
    Text name(definition.Name);
    // A length other than 1, zero included, takes one source as the index, so the declaration and
    // not the operation decides whether a source is consumed.
    if (definition.ArrayLength != 1) name += "[" + Next(context, operation, srcIndex, AggregateType::S32) + "]";
    return name;
}

bool HasCount(AggregateType type) { return (type & AggregateType::ElementCountMask) != AggregateType::Scalar; }

std::string ZeroOf(AggregateType type) {
    switch (type) {
    case AggregateType::S32: return "0";
    case AggregateType::U32: return "0u";
    default: return "0.0";
    }
}

const char* VectorPrefix(AggregateType type) {
    switch (type) {
    case AggregateType::S32: return "i";
    case AggregateType::U32: return "u";
    default: return "";
    }
}

} // namespace

std::string InstGenMemory::GetMask(int index) {
    if (index < 0 || index > 3) throw ArgumentOutOfRangeException();
    return std::string(".") + "rgba"[index];
}

std::string InstGenMemory::GetMaskMultiDest(int mask) {
    // Bits above the lowest four are ignored. Mask 5 has bits 0 and 2 set and gives .xz; with none
    // of the four set only the dot is left, so callers need at least one component.
    std::string swizzle = ".";
    for (int bit = 0; bit < 4; bit++) {
        if ((mask & (1 << bit)) != 0) swizzle += "xyzw"[bit];
    }
    return swizzle;
}

Text InstGenMemory::GetSamplerName(CodeGenContext& context, AstTextureOperation& operation, int& srcIndex) {
    const TextureDefinition& texture = context.Properties.Textures.At(operation.GetTextureSetAndBinding());
    Text name = Indexed(context, operation, srcIndex, texture);
    // With a negative sampler binding the texture's name is used alone, and no source is taken for
    // a sampler index.
    if (operation.SamplerBinding < 0) return name;
    const TextureDefinition& sampler = context.Properties.Textures.At(operation.GetSamplerSetAndBinding());
    // Read in a statement of its own, after the texture's name: both calls move srcIndex, and C++
    // does not fix the order in which the operands of + are evaluated.
    Text samplerName = Indexed(context, operation, srcIndex, sampler);
    return SamplerTypeExtensions::GlslSamplerTypeName(operation.Type) + "(" + std::move(name) + ", " +
           samplerName + ")";
}

Text InstGenMemory::GetImageName(CodeGenContext& context, AstTextureOperation& operation, int& srcIndex) {
    const TextureDefinition& image = context.Properties.Images.At(operation.GetTextureSetAndBinding());
    return Indexed(context, operation, srcIndex, image);
}

Text InstGenMemory::GenerateLoadOrStore(CodeGenContext& context, AstOperation& operation, bool isStore) {
    Instruction base = IntermediateRepresentation::BaseInstruction(operation.Instruction);
    int end = operation.SourcesCount();
    // end stops before the sources that are values and not indices: one for a store or an atomic,
    // and one more for a compare-and-swap. A store with four sources gets end 3, and source 3 is
    // the value.
    if (base == Instruction::Store || InstructionExtensions::IsAtomic(operation.Instruction)) end--;
    if (base == Instruction::AtomicCompareAndSwap) end--;

    const Translation::ShaderDefinitions& definitions = context.Definitions;
    Text text;
    AggregateType type = AggregateType::Invalid;
    int srcIndex;
    switch (operation.StorageKind) {
    case StorageKind::ConstantBuffer:
    case StorageKind::StorageBuffer: {
        BufferMember member = OperationBufferMember(context, operation);
        text = Text(member.Buffer.Name + "." + member.Field.Name);
        type = member.Field.Type;
        // Sources 0 and 1 select the buffer and its field, so the indices start at 2; a memory
        // below is selected by source 0 alone.
        srcIndex = 2;
        break;
    }
    case StorageKind::LocalMemory:
    case StorageKind::SharedMemory: {
        const StructuredIr::MemoryDefinition& memory = OperationMemory(context, operation);
        text = Text(memory.Name);
        type = memory.Type;
        srcIndex = 1;
        break;
    }
    case StorageKind::Input:
    case StorageKind::InputPerPatch:
    case StorageKind::Output:
    case StorageKind::OutputPerPatch: {
        auto ioVariable = static_cast<IoVariable>(ConstantSourceValue(operation, 0));
        bool isOutput =
            operation.StorageKind == StorageKind::Output || operation.StorageKind == StorageKind::OutputPerPatch;
        bool isPerPatch =
            operation.StorageKind == StorageKind::InputPerPatch || operation.StorageKind == StorageKind::OutputPerPatch;
        int location = -1;
        int component = 0;
        srcIndex = 1;
        // A variable with locations has its location in source 1, so its indices start one later.
        // For the others location stays -1.
        if (definitions.HasPerLocationInputOrOutput(ioVariable, isOutput)) {
            location = ConstantSourceValue(operation, 1);
            srcIndex = 2;
            const AstOperand* componentOperand =
                operation.SourcesCount() > 2 ? ConstantOperand(operation.GetSource(2)) : nullptr;
            // Under transform feedback a user-defined variable may be split into single
            // components. A constant component that has a variable of its own is then part of the
            // name, and moving srcIndex to 3 keeps the loop below from writing it again as a
            // swizzle. In other cases component stays 0 and the source is left for the loop.
            if (componentOperand != nullptr && ioVariable == IoVariable::UserDefined &&
                definitions.HasTransformFeedbackOutputs(isOutput) &&
                definitions.GetTransformFeedbackOutputComponents(location, componentOperand->Value) == 1) {
                component = componentOperand->Value;
                srcIndex = 3;
            }
        }
        IoMap::Variable variable = IoMap::GetGlslVariable(definitions, context.HostCapabilities, ioVariable, location,
                                                          component, isOutput, isPerPatch);
        text = Text(variable.first);
        type = variable.second;
        // Per-vertex built-ins are members of the gl_in and gl_out blocks, so the vertex index is
        // read now and written before the member, as in gl_in[i].gl_Position. The per-patch kinds
        // keep the bare name.
        if (IoMap::IsPerVertexBuiltIn(definitions.Stage, ioVariable, isOutput)) {
            if (operation.StorageKind == StorageKind::Input) {
                text = "gl_in[" + Next(context, operation, srcIndex, AggregateType::S32) + "]." + variable.first;
            } else if (operation.StorageKind == StorageKind::Output) {
                text = "gl_out[" + Next(context, operation, srcIndex, AggregateType::S32) + "]." + variable.first;
            }
        }
        break;
    }
    default: {
        const char* name = IntermediateRepresentation::StorageKindName(operation.StorageKind);
        throw InvalidOperationException("Invalid storage kind " +
                                        (name ? std::string(name)
                                              : std::to_string(static_cast<int>(operation.StorageKind))) +
                                        ".");
    }
    }

    int first = srcIndex;
    for (; srcIndex < end; srcIndex++) {
        IAstNode* source = operation.GetSource(srcIndex);
        const AstOperand* constant = ConstantOperand(source);
        // A constant last index into a vector becomes a swizzle: 2 gives .z. The mask keeps the
        // letter in range, so 5 gives .y. This test comes first, so a lone constant component is
        // not replaced by gl_InvocationID.
        if (HasCount(type) && srcIndex == end - 1 && constant != nullptr) {
            text += ".";
            text += std::string(1, "xyzw"[constant->Value & 3]);
        } else if (srcIndex == first && definitions.Stage == ShaderStage::TessellationControl &&
                   operation.StorageKind == StorageKind::Output) {
            // GLSL lets a tessellation control shader write a per-vertex output only at its own
            // invocation, so the first index is written as gl_InvocationID and its source is
            // dropped.
            text += "[gl_InvocationID]";
        } else {
            text += "[" + InstGenHelper::GetCastExpression(context, source, AggregateType::S32) + "]";
        }
    }

    if (!isStore) return text;
    // For a store end was lowered by one, so it is the position of the value. The element count is
    // masked off because the value is written as a scalar.
    IAstNode* value = operation.GetSource(end);
    return std::move(text) + " = " +
           InstGenHelper::GetCastExpression(context, value, type & AggregateType::ElementTypeMask);
}

Text InstGenMemory::ImageLoadOrStore(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& image = AsTexture(operation);
    Instruction base = IntermediateRepresentation::BaseInstruction(operation.Instruction);
    TextureFlags atomic = image.Flags & TextureFlags::AtomicMask;
    std::string function;
    if (base == Instruction::ImageLoad) {
        function = "imageLoad";
    } else if (base == Instruction::ImageStore) {
        function = "imageStore";
    } else {
        switch (atomic) {
        case TextureFlags::Minimum: function = "imageAtomicMin"; break;
        case TextureFlags::Maximum: function = "imageAtomicMax"; break;
        case TextureFlags::BitwiseAnd: function = "imageAtomicAnd"; break;
        case TextureFlags::BitwiseOr: function = "imageAtomicOr"; break;
        case TextureFlags::BitwiseXor: function = "imageAtomicXor"; break;
        case TextureFlags::Swap: function = "imageAtomicExchange"; break;
        case TextureFlags::CAS: function = "imageAtomicCompSwap"; break;
        default: function = "imageAtomicAdd"; break;
        }
    }

    int srcIndex = 0;
    Text text = function + "(" + GetImageName(context, image, srcIndex);
    // The layer of an array image is one more integer coordinate, so a two-dimensional array takes
    // an ivec3.
    int count = SamplerTypeExtensions::Dimensions(image.Type) +
                (HasFlag(image.Type, SamplerType::Array) ? 1 : 0);
    text += ", ";
    text += Vector(context, operation, srcIndex, count, AggregateType::S32, "i");

    AggregateType componentType = TextureFormatExtensions::GetComponentType(image.Format);
    if (base == Instruction::ImageStore) {
        Text components = std::string(VectorPrefix(componentType)) + "vec4(";
        // imageStore takes four components whatever the format holds, so missing ones become zero:
        // two unsigned sources give uvec4(a, b, 0u, 0u).
        for (int i = 0; i < 4; i++) {
            if (i != 0) components += ", ";
            if (srcIndex < operation.SourcesCount()) {
                components += Next(context, operation, srcIndex, componentType);
            } else {
                components += ZeroOf(componentType);
            }
        }
        components += ")";
        text += ", ";
        text += std::move(components);
    } else if (base == Instruction::ImageAtomic) {
        if (atomic == TextureFlags::CAS) {
            text += ", ";
            text += Next(context, operation, srcIndex, componentType);
        }
        text += ", ";
        // Increment and decrement were named imageAtomicAdd by the default case above. They read
        // no source here; the constant 1 or -1 is the amount added.
        if (atomic == TextureFlags::Increment) {
            text += NumberFormatter::FormatInt(1, componentType);
        } else if (atomic == TextureFlags::Decrement) {
            text += NumberFormatter::FormatInt(-1, componentType);
        } else {
            text += Next(context, operation, srcIndex, componentType);
        }
        text += ")";
        // The result is handed on as a signed integer, so an image with another component type has
        // its atomic wrapped in int().
        if (componentType != AggregateType::S32) text = "int(" + std::move(text) + ")";
        return text;
    }
    text += ")";
    if (base == Instruction::ImageLoad) text += GetMaskMultiDest(operation.Index);
    return text;
}

Text InstGenMemory::TextureSample(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& texture = AsTexture(operation);
    TextureFlags flags = texture.Flags;
    SamplerType type = texture.Type;
    bool isGather = HasFlag(flags, TextureFlags::Gather);
    bool hasDerivatives = HasFlag(flags, TextureFlags::Derivatives);
    bool intCoords = HasFlag(flags, TextureFlags::IntCoords);
    bool hasLodBias = HasFlag(flags, TextureFlags::LodBias);
    bool hasLodLevel = HasFlag(flags, TextureFlags::LodLevel);
    bool hasOffset = HasFlag(flags, TextureFlags::Offset);
    bool hasOffsets = HasFlag(flags, TextureFlags::Offsets);
    bool isArray = HasFlag(type, SamplerType::Array);
    bool isMultisample = HasFlag(type, SamplerType::Multisample);
    bool isShadow = HasFlag(type, SamplerType::Shadow);
    SamplerType baseType = type & SamplerType::Mask;

    // Without this host feature these shadow lookups are written with no explicit level or bias.
    // Clearing the flags before the name is built removes the Lod suffix and the argument
    // together. A cube without layers loses only its level and keeps its bias.
    if (!context.HostCapabilities.SupportsTextureShadowLod) {
        if (isShadow && isArray && (baseType == SamplerType::Texture2D || baseType == SamplerType::TextureCube)) {
            hasLodBias = false;
            hasLodLevel = false;
        }
        if (isShadow && baseType == SamplerType::TextureCube) hasLodLevel = false;
    }

    // The name is put together in GLSL's order: the base, at most one of Gather, Grad and Lod,
    // then the offset suffix, as in textureGradOffset. texelFetch gets no Lod suffix because it
    // takes the level as an ordinary argument.
    std::string function = intCoords ? "texelFetch" : "texture";
    if (isGather) function += "Gather";
    else if (hasDerivatives) function += "Grad";
    else if (hasLodLevel && !intCoords) function += "Lod";
    if (hasOffset) function += "Offset";
    else if (hasOffsets) function += "Offsets";

    int srcIndex = 0;
    Text text = function + "(" + GetSamplerName(context, texture, srcIndex);

    int dimensions = SamplerTypeExtensions::Dimensions(type);
    // size counts the elements of the coordinate vector: the dimensions, then the layer, then the
    // depth reference. A shadow lookup in a two-dimensional array needs 2 + 1 + 1 = 4.
    int size = dimensions;
    int arrayElement = -1;
    if (isArray) {
        arrayElement = dimensions;
        size++;
    }
    // The one-dimensional shadow lookup takes a three-element vector whose second element is unused.
    bool shadow1D = type == (SamplerType::Texture1D | SamplerType::Shadow);
    if (shadow1D) size++;
    if (isShadow && !isGather) size++;
    bool separateReference = isShadow && isGather;
    // GLSL vectors end at four elements. A cube array with a reference would need 3 + 1 + 1 = 5,
    // so the reference becomes an argument of its own, as it does for a shadow gather.
    if (size == 5) {
        size = 4;
        separateReference = true;
    }
    AggregateType coordinateType = intCoords ? AggregateType::S32 : AggregateType::FP32;

    Text coordinates;
    if (size == 1) {
        coordinates = Next(context, operation, srcIndex, coordinateType);
    } else {
        coordinates = std::string(intCoords ? "ivec" : "vec") + std::to_string(size) + "(";
        for (int i = 0; i < size; i++) {
            if (i != 0) coordinates += ", ";
            if (i == arrayElement) {
                // The layer is an integer source even among float coordinates, so it is read as
                // S32 and, when sampling, converted by value with float().
                Text layer = Next(context, operation, srcIndex, AggregateType::S32);
                coordinates += intCoords ? std::move(layer) : "float(" + std::move(layer) + ")";
            } else if (shadow1D && i == 1) {
                coordinates += "0.0";
            } else {
                coordinates += Next(context, operation, srcIndex, coordinateType);
            }
        }
        coordinates += ")";
    }
    text += ", ";
    text += std::move(coordinates);

    // The blocks from here on follow both GLSL's argument order and the order of the sources:
    // reference, derivatives, sample or level, offsets, bias, gather component. Swapping two of
    // them would misplace the arguments and read the wrong sources.
    if (separateReference) {
        text += ", ";
        text += Next(context, operation, srcIndex, AggregateType::FP32);
    }
    if (hasDerivatives) {
        // One vector for x and one for y. Derivatives leave out the array layer, hence dimensions
        // and not size.
        for (int i = 0; i < 2; i++) {
            text += ", ";
            text += Vector(context, operation, srcIndex, dimensions, AggregateType::FP32, "");
        }
    }
    if (isMultisample) {
        text += ", ";
        text += Next(context, operation, srcIndex, AggregateType::S32);
    } else if (hasLodLevel) {
        // The level has the type of the coordinates: an integer for texelFetch, a float for
        // textureLod.
        text += ", ";
        text += Next(context, operation, srcIndex, coordinateType);
    }
    if (hasOffset) {
        text += ", ";
        text += Vector(context, operation, srcIndex, dimensions, AggregateType::S32, "i");
    } else if (hasOffsets) {
        // The four offsets form one array argument; in two dimensions it reads ivec2[4](ivec2(a,
        // b), ...) and takes eight sources.
        text += ", ivec" + std::to_string(dimensions) + "[4](";
        for (int i = 0; i < 4; i++) {
            if (i != 0) text += ", ";
            text += Vector(context, operation, srcIndex, dimensions, AggregateType::S32, "i");
        }
        text += ")";
    }
    if (hasLodBias) {
        text += ", ";
        text += Next(context, operation, srcIndex, AggregateType::FP32);
    }
    // A shadow gather compares depth and has no component to choose, so no source is read for one.
    if (isGather && !isShadow) {
        text += ", ";
        text += Next(context, operation, srcIndex, AggregateType::S32);
    }
    text += ")";
    // A depth comparison that is not a gather gives one float.
    if (!isShadow || isGather) text += GetMaskMultiDest(operation.Index);
    return text;
}

Text InstGenMemory::Lod(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& texture = AsTexture(operation);
    int srcIndex = 0;
    Text sampler = GetSamplerName(context, texture, srcIndex);
    int dimensions = SamplerTypeExtensions::Dimensions(texture.Type);
    // textureQueryLod takes its coordinates without a layer, even for an array texture, so
    // dimensions is used unchanged.
    Text coordinates = Vector(context, operation, srcIndex, dimensions, AggregateType::FP32, "");
    return "textureQueryLod(" + std::move(sampler) + ", " + coordinates + ")" + GetMask(operation.Index);
}

Text InstGenMemory::TextureQuerySamples(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& texture = AsTexture(operation);
    int srcIndex = 0;
    Text sampler = GetSamplerName(context, texture, srcIndex);
    return "textureSamples(" + std::move(sampler) + ")";
}

Text InstGenMemory::TextureQuerySize(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& texture = AsTexture(operation);
    int srcIndex = 0;
    Text sampler = GetSamplerName(context, texture, srcIndex);
    // Index 3 asks for the number of levels, which has its own function and reads no level source.
    if (operation.Index == 3) return "textureQueryLevels(" + std::move(sampler) + ")";
    const TextureDefinition* definition = context.Properties.Textures.TryGet(texture.GetTextureSetAndBinding());
    SamplerType type = definition != nullptr ? definition->Type : SamplerType::None;
    // Multisample and buffer textures have a single level, and their textureSize takes no level
    // argument. The declaration's type decides this, not the type in the operation.
    if (HasFlag(type, SamplerType::Multisample) || (type & SamplerType::Mask) == SamplerType::TextureBuffer) {
        return "textureSize(" + std::move(sampler) + ")" + GetMask(operation.Index);
    }
    AggregateType levelType = StructuredIr::InstructionInfo::GetSrcVarType(operation.Instruction, srcIndex);
    Text level = Next(context, operation, srcIndex, levelType);
    // Index selects one component of the size: index 1 at level 0 of a texture t gives
    // textureSize(t, 0).g.
    return "textureSize(" + std::move(sampler) + ", " + level + ")" + GetMask(operation.Index);
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
