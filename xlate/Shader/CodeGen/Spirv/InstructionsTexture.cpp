/*
 * Translates texture sampling, fetches, gathers and queries, and storage image reads, writes and
 * atomics, into SPIR-V. A generator casts its operation to a texture operation and walks the
 * sources with one SourceReader. The order of these reads is the contract with whoever builds the
 * operation: array indexes first, then coordinates, then the extras that flags and type announce.
 * Sampled and loaded texels end in a swizzle that keeps the components the operation writes.
 * Binding declarations, capabilities and the non-uniform state are shared through the context.
 */
#include "Shader/CodeGen/Spirv/InstructionsTexture.h"

#include <array>
#include <bit>
#include <string>
#include <vector>

#include "Common/Failures.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Shader/CodeGen/Spirv/Instructions.h"
#include "Shader/IntermediateRepresentation/TextureFlags.h"
#include "Shader/TextureFormat.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

using IntermediateRepresentation::HasFlag;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::TextureFlags;
using Spv::Generator::LiteralInteger;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::AstTextureOperation;
using StructuredIr::IAstNode;
using Translation::AggregateType;
namespace Spec = Spv::Spec;
using SpvInstruction = Spv::Generator::Instruction;
using TF = TextureFlags;

namespace {

// Reads an operation's sources in order, each as the type its place asks for: co_await Next(type).
class SourceReader {
public:
    // The reader holds references and one position, so helpers must take it by reference: a copy
    // would advance alone, and its caller would read the same sources again. It lives in the
    // generator's coroutine frame, which stays suspended while an awaited helper uses it.
    SourceReader(CodeGenContext& context, AstOperation& operation) : context_(context), operation_(operation) {}

    bool HasMore() const { return next_ < operation_.SourcesCount(); }

    // Hands out the bare tree node without generating code for it, for callers that have to
    // inspect an operand. It advances the same position as Next.
    IAstNode* NextNode() {
        if (!HasMore()) throw ArgumentOutOfRangeException();
        return operation_.GetSource(next_++);
    }

    GeneratorTask<SpvInstruction*> Next(AggregateType type) {
        if (!HasMore()) throw ArgumentOutOfRangeException();
        // The position moves at the call and not when the task is awaited, so sources are handed
        // out in call order. Two calls as arguments of one function would have no fixed order.
        int index = next_++;
        return Instructions::GetSource(context_, operation_, type, index);
    }

private:
    CodeGenContext& context_;
    AstOperation& operation_;
    int next_ = 0;
};

AstTextureOperation& AsTexture(AstOperation& operation) {
    AstTextureOperation* texOp = StructuredIr::AsTextureOperation(&operation);
    // Other kinds of operation are refused here, before a field of the texture node is touched.
    if (texOp == nullptr) throw InvalidCastException();
    return *texOp;
}

// One shared bit is enough for true, so this is meant for single flags.
bool HasType(SamplerType type, SamplerType flag) {
    return (type & flag) != SamplerType::None;
}

// Drops modifier bits such as Array, so the result can be compared with == against a plain shape.
SamplerType BaseType(SamplerType type) {
    return type & SamplerType::Mask;
}

AggregateType VectorOf(AggregateType element, int count) {
    switch (count) {
    case 2: return element | AggregateType::Vector2;
    case 3: return element | AggregateType::Vector3;
    case 4: return element | AggregateType::Vector4;
    // A count of 1 stays scalar, since SPIR-V has no vectors of one element. Counts beyond 4 land
    // here too and give the scalar without an error.
    default: return element;
    }
}

SpvInstruction* ConstantS32(CodeGenContext& context, int32_t value) {
    SpvInstruction* type = context.TypeS32();
    return context.Constant(type, LiteralInteger::FromInt32(value));
}

SpvInstruction* ConstantU32(CodeGenContext& context, uint32_t value) {
    SpvInstruction* type = context.TypeU32();
    return context.Constant(type, LiteralInteger::FromUInt32(value));
}

SpvInstruction* ConstantF32(CodeGenContext& context, float value) {
    SpvInstruction* type = context.GetType(AggregateType::FP32);
    return context.Constant(type, LiteralInteger::FromFloat32(value));
}

// The index is a literal inside the instruction, so it must be known while translating and lie
// within the composite.
SpvInstruction* Extract(CodeGenContext& context, SpvInstruction* resultType, SpvInstruction* composite, int index) {
    LiteralInteger* indexes[] = {LiteralInteger::FromInt32(index)};
    return context.CompositeExtract(resultType, composite, indexes);
}

void RequireCapability(CodeGenContext& context, Spec::Capability capability) {
    // Several image operations in one shader can ask for the same capability; the check keeps it
    // from being declared again.
    if (!context.HasCapability(capability)) context.AddCapability(capability);
}

ShaderStage Stage(const CodeGenContext& context) {
    return context.Parameters->Definitions->Stage;
}

// count sources as one value: a scalar, or a vector of count elements.
GeneratorTask<SpvInstruction*> ReadVector(CodeGenContext& context, SourceReader& reader, AggregateType element,
                                          int count) {
    // A single value passes through as it is, because a composite needs a vector type.
    if (count == 1) co_return co_await reader.Next(element);
    std::vector<SpvInstruction*> elements;
    for (int i = 0; i < count; i++) {
        SpvInstruction* value = co_await reader.Next(element);
        elements.push_back(value);
    }
    SpvInstruction* type = context.GetType(VectorOf(element, count));
    co_return context.CompositeConstruct(type, elements);
}

// An offset vector of count components. Offsets reach the host as constants (the texture pass
// folds every other offset into the coordinates).
SpvInstruction* ReadOffsetVector(CodeGenContext& context, SourceReader& reader, int count) {
    std::vector<SpvInstruction*> elements;
    for (int i = 0; i < count; i++) {
        // The operand is inspected in the tree instead of being generated, because SPIR-V accepts
        // only constant instructions for ConstOffset and ConstOffsets. Null means that the node is
        // no plain operand.
        const AstOperand* operand = StructuredIr::AsOperand(reader.NextNode());
        if (operand == nullptr || operand->Kind != OperandType::Constant) {
            throw InvalidOperationException("Texture offset is not a constant.");
        }
        elements.push_back(ConstantS32(context, operand->Value));
    }
    // One component stays a scalar, matching one-dimensional coordinates.
    if (count == 1) return elements[0];
    SpvInstruction* type = context.GetType(VectorOf(AggregateType::S32, count));
    return context.ConstantComposite(type, elements);
}

// The texture of a sampling or query, with its sampler when the operation samples through one.
struct TextureAccess {
    // Without a sampler exactly one of the two fields is set: SampledImage for a combined texture,
    // Image for a separate one. With a sampler both are set.
    SpvInstruction* SampledImage = nullptr;
    SpvInstruction* Image = nullptr;
};

bool IsSeparate(const CodeGenContext& context, SetBindingPair pair) {
    // A binding without a texture definition counts as combined, so it is loaded as a sampled
    // image.
    const TextureDefinition* definition = context.Parameters->Properties->Textures.TryGet(pair);
    return definition != nullptr && definition->Separate;
}

// Reads the array-index sources (the texture's, then the separate sampler's) and loads the
// texture. A separate texture without a sampler gives only its image, which queries and fetches
// need; anything that samples it is refused.
GeneratorTask<TextureAccess> ReadTexture(CodeGenContext& context, AstTextureOperation& op, SourceReader& reader,
                                         bool sampling) {
    SetBindingPair pair = op.GetTextureSetAndBinding();
    const SamplerDeclaration& declaration = context.SamplerDecls.At(pair);
    SpvInstruction* pointer = declaration.Variable;
    if (declaration.Indexed) {
        // The index picks one element of the binding array. It may differ between invocations,
        // hence the mark on the pointer.
        SpvInstruction* index = co_await reader.Next(AggregateType::S32);
        pointer = context.AccessChain(declaration.ElementPointerType, declaration.Variable, index);
        TextureInstructions::MarkNonUniform(context, pointer);
    }

    TextureAccess access;
    // A negative SamplerBinding means that the operation names no sampler of its own.
    if (op.SamplerBinding < 0) {
        if (IsSeparate(context, pair)) {
            if (sampling) {
                throw InvalidOperationException("Texture " + std::to_string(op.Binding) +
                                                " is sampled without a sampler.");
            }
            access.Image = context.Load(declaration.ImageTypeInst, pointer);
        } else {
            access.SampledImage = context.Load(declaration.SampledImageTypeInst, pointer);
        }
        // The loaded value is marked as well as the pointer, because Vulkan looks for the
        // decoration on the operand that the image instruction consumes.
        if (declaration.Indexed) {
            TextureInstructions::MarkNonUniform(context, access.Image ? access.Image : access.SampledImage);
        }
        co_return access;
    }

    access.Image = context.Load(declaration.ImageTypeInst, pointer);
    if (declaration.Indexed) TextureInstructions::MarkNonUniform(context, access.Image);
    // The sampler has a binding of its own, and if that is an array, its index is the next source.
    // It is read for fetches and queries too; otherwise the sources after it would be read one
    // place too early.
    const SamplerDeclaration& samplerDeclaration = context.SamplerDecls.At(op.GetSamplerSetAndBinding());
    SpvInstruction* samplerPointer = samplerDeclaration.Variable;
    if (samplerDeclaration.Indexed) {
        SpvInstruction* index = co_await reader.Next(AggregateType::S32);
        samplerPointer = context.AccessChain(samplerDeclaration.ElementPointerType, samplerDeclaration.Variable, index);
        TextureInstructions::MarkNonUniform(context, samplerPointer);
    }
    // For a sampler entry, ImageTypeInst is the type that gets loaded.
    SpvInstruction* sampler = context.Load(samplerDeclaration.ImageTypeInst, samplerPointer);
    if (samplerDeclaration.Indexed) TextureInstructions::MarkNonUniform(context, sampler);
    // The pair is combined anew for each operation: SPIR-V wants the result of OpSampledImage
    // consumed in the block that creates it.
    access.SampledImage = context.SampledImage(declaration.SampledImageTypeInst, access.Image, sampler);
    // One indexed side is enough to make the combination non-uniform, even if the other is a plain
    // binding.
    if (declaration.Indexed || samplerDeclaration.Indexed) {
        TextureInstructions::MarkNonUniform(context, access.SampledImage);
    }
    co_return access;
}

SpvInstruction* ImageOf(CodeGenContext& context, SetBindingPair pair, const TextureAccess& access) {
    // Fetches and size, level or sample queries take a bare image. If the access holds only a
    // sampled image, the image is taken out of it.
    if (access.Image != nullptr) return access.Image;
    const SamplerDeclaration& declaration = context.SamplerDecls.At(pair);
    return context.Image(declaration.ImageTypeInst, access.SampledImage);
}

std::string TypeText(SamplerType type) {
    return ToString(BaseType(type));
}

std::string ShapeText(SamplerType type) {
    std::string text = ToString(BaseType(type));
    if (HasType(type, SamplerType::Array)) text += "|Array";
    if (HasType(type, SamplerType::Multisample)) text += "|Multisample";
    return text;
}

// An operation addresses its texture or image with coordinates, offsets and derivatives of its
// own shape; on a binding declared with another shape they would not fit.
void RequireShape(SamplerType declared, SamplerType used, const char* what, int binding) {
    // Shadow is left out of the comparison, so depth compare may differ between declaration and
    // use. A Texture2D binding used as a Texture2D array is refused.
    SamplerType shape = SamplerType::Mask | SamplerType::Array | SamplerType::Multisample;
    if ((declared & shape) == (used & shape)) return;
    throw NotSupportedException(std::string(what) + " binding " + std::to_string(binding) + " is " +
                                ShapeText(declared) + " and is used as " + ShapeText(used) + ".");
}

void RequireTextureShape(const CodeGenContext& context, const AstTextureOperation& op) {
    RequireShape(context.SamplerKinds.At(op.GetTextureSetAndBinding()), op.Type, "Texture", op.Binding);
}

void RequireImageShape(const CodeGenContext& context, const AstTextureOperation& op) {
    const TextureDefinition& image = context.Parameters->Properties->Images.At(op.GetTextureSetAndBinding());
    RequireShape(image.Type, op.Type, "Image", op.Binding);
}

// The image variable of an image operation, or its element of an image array.
GeneratorTask<SpvInstruction*> ReadImagePointer(CodeGenContext& context, const ImageDeclaration& declaration,
                                                SourceReader& reader) {
    // A plain binding consumes no source; an array consumes one, ahead of the coordinates.
    if (!declaration.Indexed) co_return declaration.Variable;
    SpvInstruction* index = co_await reader.Next(AggregateType::S32);
    SpvInstruction* pointer = context.AccessChain(declaration.ElementPointerType, declaration.Variable, index);
    TextureInstructions::MarkNonUniform(context, pointer);
    co_return pointer;
}

int ImageCoordinatesCount(const AstTextureOperation& op) {
    // The layer adds one integer coordinate: a 2D array image takes 2 + 1 = 3. It needs no
    // conversion to float, unlike the layer in sampling.
    return SamplerTypeExtensions::Dimensions(op.Type) + (HasType(op.Type, SamplerType::Array) ? 1 : 0);
}

// Used by image loads and stores. Atomics skip it, because they need the pointer and not the
// loaded image.
SpvInstruction* LoadImage(CodeGenContext& context, const ImageDeclaration& declaration, SpvInstruction* pointer) {
    SpvInstruction* image = context.Load(declaration.ImageTypeInst, pointer);
    if (declaration.Indexed) TextureInstructions::MarkNonUniform(context, image);
    return image;
}

SpvInstruction* ZeroOf(CodeGenContext& context, AggregateType type) {
    // The zero must have exactly the component type, since SPIR-V does not convert the parts of a
    // composite. Types other than S32 and U32 get a float zero.
    switch (type) {
    case AggregateType::S32: return ConstantS32(context, 0);
    case AggregateType::U32: return ConstantU32(context, 0);
    default: return ConstantF32(context, 0.0f);
    }
}

constexpr Spec::ImageOperandsMask NoOperands = Spec::ImageOperandsMask::MaskNone;

} // namespace

void TextureInstructions::MarkNonUniform(CodeGenContext& context, SpvInstruction* value) {
    // A module may not declare a capability that its host lacks, so without the feature nothing is
    // declared or decorated.
    if (!context.Parameters->HostCapabilities.SupportsNonUniformIndexing) return;
    // The extension and the capabilities belong to the whole module and go in with the first
    // marked value. NonUniformDeclared leaves later calls with the decoration alone.
    if (!context.NonUniformDeclared) {
        context.AddExtension("SPV_EXT_descriptor_indexing");
        context.AddCapability(Spec::Capability::ShaderNonUniform);
        context.AddCapability(Spec::Capability::SampledImageArrayNonUniformIndexing);
        context.AddCapability(Spec::Capability::StorageImageArrayNonUniformIndexing);
    }
    context.Decorate(value, Spec::Decoration::NonUniform);
    context.NonUniformDeclared = true;
}

SpvInstruction* TextureInstructions::GetSwizzledResult(CodeGenContext& context, SpvInstruction* value,
                                                       AggregateType type, int mask) {
    SpvInstruction* resultType = context.GetType(type);
    // A type with element count bits is a vector. The set bits of mask are listed in rising order,
    // so 0b1010 takes components 1 and 3. The number of set bits must equal the element count of
    // the type.
    if ((type & AggregateType::ElementCountMask) != AggregateType::Invalid) {
        std::vector<LiteralInteger*> components;
        for (int i = 0; i < 4; i++) {
            if ((mask & (1 << i)) != 0) components.push_back(LiteralInteger::FromInt32(i));
        }
        // The instruction wants two input vectors. The value stands for both, and indexes 0 to 3
        // select from the first.
        return context.VectorShuffle(resultType, value, value, components);
    }
    // For a scalar the lowest set bit names the component: mask 0b0100 gives 2. The added bit 4
    // stops the count, so a mask without low bits gives 4, which & 3 turns into component 0.
    int lowest = std::countr_zero(static_cast<uint32_t>(mask) | 0x10u);
    return Extract(context, resultType, value, lowest & 3);
}

// Sources are read in this order: texture index, sampler index, coordinates with the layer last,
// depth reference, both derivatives, sample or level, offsets, bias, gather component. Apart from
// the coordinates, each is present only if the binding, the type or a flag asks for it, so moving
// or skipping a read shifts all that follow. Only then are the image operands assembled and the
// one instruction chosen.
OperationTask TextureInstructions::GenerateTextureSample(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& op = AsTexture(operation);
    // Nothing of the result is written: sampling has no effect of its own.
    if ((op.Index & 0xF) == 0) co_return OperationResult{};

    TF flags = op.Flags;
    SamplerType type = op.Type;
    SamplerType baseType = BaseType(type);
    bool isGather = HasFlag(flags, TF::Gather);
    bool intCoords = HasFlag(flags, TF::IntCoords);
    bool hasDerivatives = HasFlag(flags, TF::Derivatives);
    bool hasLodLevel = HasFlag(flags, TF::LodLevel);
    bool hasBias = HasFlag(flags, TF::LodBias);
    bool hasOffset = HasFlag(flags, TF::Offset);
    bool hasOffsets = HasFlag(flags, TF::Offsets);
    bool isArray = HasType(type, SamplerType::Array);
    bool isShadow = HasType(type, SamplerType::Shadow);
    bool isMultisample = HasType(type, SamplerType::Multisample);
    bool isCube = baseType == SamplerType::TextureCube;

    // The host has no matching form for these combinations, so they are refused before a source is
    // read or an instruction emitted.
    if (isGather && baseType != SamplerType::Texture2D && !isCube) {
        throw NotSupportedException("Texture gather from a " + TypeText(type) + " texture.");
    }
    if (intCoords && isCube) throw NotSupportedException("Texel fetch from a TextureCube texture.");
    if (isShadow && baseType == SamplerType::Texture3D) {
        throw NotSupportedException("Depth compare on a Texture3D texture.");
    }
    RequireTextureShape(context, op);

    SetBindingPair pair = op.GetTextureSetAndBinding();
    SourceReader reader(context, op);
    // A fetch needs no sampler, so a separate texture without one is accepted only with integer
    // coordinates.
    TextureAccess access = co_await ReadTexture(context, op, reader, !intCoords);

    int dimensions = SamplerTypeExtensions::Dimensions(type);
    // The layer is a coordinate but not a dimension: a 2D array has 2 dimensions and a coordsCount
    // of 3. Derivatives and offsets go by the dimensions and leave the layer out.
    int coordsCount = dimensions + (isArray ? 1 : 0);
    AggregateType coordType = intCoords ? AggregateType::S32 : AggregateType::FP32;

    SpvInstruction* coordinates = nullptr;
    if (coordsCount == 1) {
        coordinates = co_await reader.Next(coordType);
    } else {
        std::vector<SpvInstruction*> elements;
        for (int i = 0; i < coordsCount; i++) {
            if (isArray && i == coordsCount - 1) {
                // The layer source is an integer in both modes. Sampling needs a vector of floats
                // throughout, so there layer 3 becomes 3.0.
                SpvInstruction* layer = co_await reader.Next(AggregateType::S32);
                if (!intCoords) {
                    SpvInstruction* floatType = context.GetType(AggregateType::FP32);
                    layer = context.ConvertSToF(floatType, layer);
                }
                elements.push_back(layer);
            } else {
                SpvInstruction* coordinate = co_await reader.Next(coordType);
                elements.push_back(coordinate);
            }
        }
        SpvInstruction* vectorType = context.GetType(VectorOf(coordType, coordsCount));
        coordinates = context.CompositeConstruct(vectorType, elements);
    }

    // Integer coordinates cannot be NaN, so fetches skip this step.
    if (!intCoords) {
        // A NaN coordinate samples at 0.
        SpvInstruction* zero = ConstantF32(context, 0.0f);
        SpvInstruction* valueType = context.GetType(AggregateType::FP32);
        SpvInstruction* conditionType = context.TypeBool();
        if (coordsCount > 1) {
            std::vector<SpvInstruction*> zeros(static_cast<size_t>(coordsCount), zero);
            valueType = context.GetType(VectorOf(AggregateType::FP32, coordsCount));
            zero = context.ConstantComposite(valueType, zeros);
            conditionType = context.GetType(VectorOf(AggregateType::Bool, coordsCount));
        }
        // The condition has one Bool for each coordinate, so Select replaces only the NaN ones:
        // (NaN, 0.5) becomes (0, 0.5). This is why the zero and the condition type were widened to
        // the coordinate count.
        SpvInstruction* isNan = context.IsNan(conditionType, coordinates);
        coordinates = context.Select(valueType, isNan, zero, coordinates);
    }

    SpvInstruction* reference = nullptr;
    if (isShadow) {
        reference = co_await reader.Next(AggregateType::FP32);
        if (isArray) {
            // Array depth textures compare against a 16-bit quantised reference.
            SpvInstruction* floatType = context.GetType(AggregateType::FP32);
            SpvInstruction* zero = ConstantF32(context, 0.0f);
            SpvInstruction* one = ConstantF32(context, 1.0f);
            // Clamping first keeps the steps within 0 to 65535. A reference of 0.25 scales to
            // 16383.75; adding 0.5 and flooring gives 16384, and the last multiplication makes
            // that about 0.250004.
            SpvInstruction* clamped = context.GlslFClamp(floatType, reference, zero, one);
            SpvInstruction* maximum = ConstantF32(context, 65535.0f);
            SpvInstruction* scaled = context.FMul(floatType, clamped, maximum);
            SpvInstruction* half = ConstantF32(context, 0.5f);
            SpvInstruction* rounded = context.FAdd(floatType, scaled, half);
            SpvInstruction* floored = context.GlslFloor(floatType, rounded);
            SpvInstruction* step = ConstantF32(context, 1.0f / 65535.0f);
            reference = context.FMul(floatType, floored, step);
        }
    }

    SpvInstruction* derivativesX = nullptr;
    SpvInstruction* derivativesY = nullptr;
    if (hasDerivatives) {
        // The sources hold the whole X vector and then the whole Y vector, not an X and Y pair for
        // each dimension.
        derivativesX = co_await ReadVector(context, reader, AggregateType::FP32, dimensions);
        derivativesY = co_await ReadVector(context, reader, AggregateType::FP32, dimensions);
    }

    // The sample index stands where the level would, ahead of any offsets.
    SpvInstruction* sample = nullptr;
    SpvInstruction* lod = nullptr;
    // Multisampled textures have a single level, so a LodLevel flag on them consumes no source
    // here and adds no Lod operand below.
    if (isMultisample) {
        sample = co_await reader.Next(AggregateType::S32);
    } else if (hasLodLevel) {
        // The level has the same type as the coordinates: an integer for a fetch, a float for
        // sampling.
        lod = co_await reader.Next(coordType);
    }

    SpvInstruction* offset = nullptr;
    std::array<SpvInstruction*, 4> offsets{};
    // If both flags are set, the single offset wins. The other form reads four vectors, one for
    // each texel of a gather.
    if (hasOffset) {
        offset = ReadOffsetVector(context, reader, dimensions);
    } else if (hasOffsets) {
        for (SpvInstruction*& vector : offsets) vector = ReadOffsetVector(context, reader, dimensions);
    }

    SpvInstruction* bias = nullptr;
    if (hasBias) bias = co_await reader.Next(AggregateType::FP32);

    // Only fragment shaders have implicit derivatives; elsewhere the level is explicit.
    if (!isGather && !intCoords && !isMultisample && !hasLodLevel && !hasDerivatives &&
        Stage(context) != ShaderStage::Fragment) {
        // The missing implicit level counts as 0, so a bias becomes the level itself: a bias of 2
        // samples level 2. Clearing hasBias keeps the value from being passed again as Bias, which
        // SPIR-V allows only with implicit sampling.
        lod = bias != nullptr ? bias : ConstantF32(context, 0.0f);
        hasLodLevel = true;
        hasBias = false;
    }

    SpvInstruction* component = nullptr;
    // A depth gather has no component to choose; its instruction takes the reference in that
    // place.
    if (isGather && !isShadow) component = co_await reader.Next(AggregateType::S32);

    // SPIR-V expects these operands in the order of their mask bits, lowest first, and the blocks
    // below follow that order. Lod (0x2) with ConstOffset (0x8) gives mask 0xA and the operands
    // lod, offset. A new operand has to be inserted at the place of its bit.
    uint32_t mask = 0;
    std::vector<SpvInstruction*> operands;
    if (hasBias) {
        mask |= static_cast<uint32_t>(Spec::ImageOperandsMask::Bias);
        operands.push_back(bias);
    }
    if (hasLodLevel && !isMultisample) {
        mask |= static_cast<uint32_t>(Spec::ImageOperandsMask::Lod);
        operands.push_back(lod);
    }
    if (hasDerivatives) {
        mask |= static_cast<uint32_t>(Spec::ImageOperandsMask::Grad);
        operands.push_back(derivativesX);
        operands.push_back(derivativesY);
    }
    // Cube textures take no texel offsets: the offsets are read and left out.
    if (hasOffset && !isCube) {
        mask |= static_cast<uint32_t>(Spec::ImageOperandsMask::ConstOffset);
        operands.push_back(offset);
    } else if (hasOffsets && !isCube) {
        mask |= static_cast<uint32_t>(Spec::ImageOperandsMask::ConstOffsets);
        // ConstOffsets takes a constant array of exactly four two-component integer vectors, which
        // is the shape of the offsets read for a 2D texture.
        SpvInstruction* vectorType = context.GetType(AggregateType::Vector2 | AggregateType::S32);
        SpvInstruction* length = ConstantU32(context, 4);
        SpvInstruction* arrayType = context.TypeArray(vectorType, length);
        operands.push_back(context.ConstantComposite(arrayType, offsets));
    }
    if (isMultisample) {
        mask |= static_cast<uint32_t>(Spec::ImageOperandsMask::Sample);
        operands.push_back(sample);
    }
    auto imageOperands = static_cast<Spec::ImageOperandsMask>(mask);

    // Stencil textures return integers, so their result type is U32 until the bitcast further
    // down.
    bool isStencil = context.StencilTextures.count(pair) != 0;
    // Only a depth compare that is not a gather gives a single scalar.
    bool vectorResult = isGather || !isShadow;
    SpvInstruction* resultType =
        vectorResult ? context.GetType((isStencil ? AggregateType::U32 : AggregateType::FP32) | AggregateType::Vector4)
                     : context.GetType(AggregateType::FP32);
    // Stencil data has only one component, so the requested one is replaced by 0.
    if (isStencil && isGather && !isShadow) component = ConstantS32(context, 0);

    SpvInstruction* result = nullptr;
    if (intCoords) {
        // A fetch addresses texels directly and takes the image without its sampler.
        SpvInstruction* image = ImageOf(context, pair, access);
        result = context.ImageFetch(resultType, image, coordinates, imageOperands, operands);
    } else if (isGather && isShadow) {
        result = context.ImageDrefGather(resultType, access.SampledImage, coordinates, reference, imageOperands,
                                         operands);
    } else if (isGather) {
        result = context.ImageGather(resultType, access.SampledImage, coordinates, component, imageOperands, operands);
    } else if (isShadow && (hasLodLevel || hasDerivatives)) {
        // Explicit derivatives make the level explicit too: the implicit form takes no Grad.
        result = context.ImageSampleDrefExplicitLod(resultType, access.SampledImage, coordinates, reference,
                                                    imageOperands, operands);
    } else if (isShadow) {
        result = context.ImageSampleDrefImplicitLod(resultType, access.SampledImage, coordinates, reference,
                                                    imageOperands, operands);
    } else if (hasDerivatives || hasLodLevel) {
        result = context.ImageSampleExplicitLod(resultType, access.SampledImage, coordinates, imageOperands, operands);
    } else {
        result = context.ImageSampleImplicitLod(resultType, access.SampledImage, coordinates, imageOperands, operands);
    }

    if (isStencil && vectorResult) {
        // A stencil sample carries its value in component 0. Copying it to all four lets any write
        // mask find it. A gather already holds the values of four texels and stays as it is.
        if (!isGather) {
            LiteralInteger* first[] = {LiteralInteger::FromInt32(0), LiteralInteger::FromInt32(0),
                                       LiteralInteger::FromInt32(0), LiteralInteger::FromInt32(0)};
            result = context.VectorShuffle(resultType, result, result, first);
        }
        // The bits are kept and not the number: stencil value 1 becomes the float with the bits
        // 0x00000001. After this, stencil results go through the same FP32 path as the others.
        SpvInstruction* floatVector = context.GetType(AggregateType::FP32 | AggregateType::Vector4);
        result = context.Bitcast(floatVector, result);
    }

    AggregateType swizzledType = op.GetVectorType(AggregateType::FP32);
    if (!vectorResult) {
        if (swizzledType == AggregateType::FP32) co_return OperationResult{AggregateType::FP32, result};
        // Every component that the operation writes receives the comparison result.
        int count = std::popcount(static_cast<uint32_t>(op.Index & 0xF));
        // The number of copies must equal the element count of the vector type: mask 0b0111 gives
        // three.
        std::vector<SpvInstruction*> copies(static_cast<size_t>(count), result);
        SpvInstruction* vectorType = context.GetType(swizzledType);
        co_return OperationResult{swizzledType, context.CompositeConstruct(vectorType, copies)};
    }
    // The kept components come out packed: mask 0b1010 gives a two-component vector with the old
    // components 1 and 3.
    SpvInstruction* swizzled = GetSwizzledResult(context, result, swizzledType, op.Index);
    co_return OperationResult{swizzledType, swizzled};
}

OperationTask TextureInstructions::GenerateLod(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& op = AsTexture(operation);
    if (Stage(context) != ShaderStage::Fragment) {
        // The level of detail follows from implicit derivatives, which only fragment shaders have;
        // without them it is level 0.
        if (context.Parameters->Logger != nullptr) {
            context.Parameters->Logger->AddNote("level-of-detail query outside a fragment shader reads 0");
        }
        // No source is read and neither Index nor the shape is checked on this path.
        co_return OperationResult{AggregateType::FP32, ConstantF32(context, 0.0f)};
    }
    // Index selects an element of the two-component query result, and the literal extract below
    // needs it in range.
    if (op.Index < 0 || op.Index > 1) throw IndexOutOfRangeException();
    RequireTextureShape(context, op);

    SourceReader reader(context, op);
    TextureAccess access = co_await ReadTexture(context, op, reader, true);
    int dimensions = SamplerTypeExtensions::Dimensions(op.Type);
    // The level does not depend on the layer, so even an array texture passes only its dimensions
    // here.
    SpvInstruction* coordinates = co_await ReadVector(context, reader, AggregateType::FP32, dimensions);
    SpvInstruction* pairType = context.GetType(AggregateType::FP32 | AggregateType::Vector2);
    SpvInstruction* levels = context.ImageQueryLod(pairType, access.SampledImage, coordinates);
    SpvInstruction* floatType = context.GetType(AggregateType::FP32);
    co_return OperationResult{AggregateType::FP32, Extract(context, floatType, levels, op.Index)};
}

OperationTask TextureInstructions::GenerateTextureQuerySamples(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& op = AsTexture(operation);
    SetBindingPair pair = op.GetTextureSetAndBinding();
    // A texture that is not multisampled has one sample; only multisampled ones can be asked.
    if (!HasType(context.SamplerKinds.At(pair), SamplerType::Multisample)) {
        // Answered with a constant, without reading a source or loading the texture.
        co_return OperationResult{AggregateType::S32, ConstantS32(context, 1)};
    }
    SourceReader reader(context, op);
    // Passing false accepts a separate texture without a sampler, since the query needs only the
    // image.
    TextureAccess access = co_await ReadTexture(context, op, reader, false);
    SpvInstruction* image = ImageOf(context, pair, access);
    SpvInstruction* intType = context.TypeS32();
    co_return OperationResult{AggregateType::S32, context.ImageQuerySamples(intType, image)};
}

OperationTask TextureInstructions::GenerateTextureQuerySize(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& op = AsTexture(operation);
    SetBindingPair pair = op.GetTextureSetAndBinding();
    // The declared type decides here and not the one in the operation, so the query fits the image
    // that gets loaded and needs no shape check.
    SamplerType declared = context.SamplerKinds.At(pair);
    SamplerType baseType = BaseType(declared);
    bool isMultisample = HasType(declared, SamplerType::Multisample);
    bool isBuffer = declared == SamplerType::TextureBuffer;
    SpvInstruction* intType = context.TypeS32();

    // Index 3 asks for the number of levels, while lower values ask for one dimension of the size.
    if (op.Index == 3) {
        // Buffers and multisampled textures have one level and cannot be asked for more.
        if (isMultisample || baseType == SamplerType::TextureBuffer) {
            co_return OperationResult{AggregateType::S32, ConstantS32(context, 1)};
        }
        SourceReader reader(context, op);
        TextureAccess access = co_await ReadTexture(context, op, reader, false);
        SpvInstruction* image = ImageOf(context, pair, access);
        co_return OperationResult{AggregateType::S32, context.ImageQueryLevels(intType, image)};
    }

    // A cube is addressed with a three-part direction but measures only width and height, so it
    // counts 2. The array length follows as the last component: a 2D array has 3 components, with
    // its layers at Index 2.
    int components = baseType == SamplerType::TextureCube ? 2 : SamplerTypeExtensions::Dimensions(declared);
    if (HasType(declared, SamplerType::Array)) components++;
    // A dimension that the texture does not have measures 1.
    if (op.Index < 0 || op.Index >= components) co_return OperationResult{AggregateType::S32, ConstantS32(context, 1)};

    SourceReader reader(context, op);
    TextureAccess access = co_await ReadTexture(context, op, reader, false);
    SpvInstruction* image = ImageOf(context, pair, access);
    SpvInstruction* resultType = context.GetType(VectorOf(AggregateType::S32, components));
    SpvInstruction* size = nullptr;
    if (!isMultisample && !isBuffer) {
        // The level is a source of its own, after the texture's indexes, and is read only where
        // the query form takes one.
        SpvInstruction* level = co_await reader.Next(AggregateType::S32);
        size = context.ImageQuerySizeLod(resultType, image, level);
    } else {
        size = context.ImageQuerySize(resultType, image);
    }
    // A size with one component is already a scalar, from which nothing can be extracted.
    if (components == 1) co_return OperationResult{AggregateType::S32, size};
    co_return OperationResult{AggregateType::S32, Extract(context, intType, size, op.Index)};
}

OperationTask TextureInstructions::GenerateImageLoad(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& op = AsTexture(operation);
    // Nothing of the texel is written: reading has no effect of its own.
    if ((op.Index & 0xF) == 0) co_return OperationResult{};
    RequireImageShape(context, op);
    const ImageDeclaration& declaration = context.ImageDecls.At(op.GetTextureSetAndBinding());
    // The result keeps the component type of the image format, whereas sampling always reports
    // FP32.
    AggregateType componentType = TextureFormatExtensions::GetComponentType(op.Format);
    // SPIR-V lets a shader read a storage image without a declared format only under this
    // capability. Writes have a separate one.
    if (op.Format == TextureFormat::Unknown) RequireCapability(context, Spec::Capability::StorageImageReadWithoutFormat);

    SourceReader reader(context, op);
    SpvInstruction* pointer = co_await ReadImagePointer(context, declaration, reader);
    SpvInstruction* image = LoadImage(context, declaration, pointer);
    SpvInstruction* coordinates = co_await ReadVector(context, reader, AggregateType::S32, ImageCoordinatesCount(op));
    SpvInstruction* texelType = context.GetType(componentType | AggregateType::Vector4);
    // The read yields four components whatever the format; the swizzle then keeps those that Index
    // selects.
    SpvInstruction* texel = context.ImageRead(texelType, image, coordinates, NoOperands, {});

    AggregateType swizzledType = op.GetVectorType(componentType);
    SpvInstruction* swizzled = GetSwizzledResult(context, texel, swizzledType, op.Index);
    co_return OperationResult{swizzledType, swizzled};
}

// Never looks at Index, unlike the load: a store writes a whole texel.
OperationTask TextureInstructions::GenerateImageStore(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& op = AsTexture(operation);
    RequireImageShape(context, op);
    const ImageDeclaration& declaration = context.ImageDecls.At(op.GetTextureSetAndBinding());
    AggregateType componentType = TextureFormatExtensions::GetComponentType(op.Format);
    if (op.Format == TextureFormat::Unknown) RequireCapability(context, Spec::Capability::StorageImageWriteWithoutFormat);

    SourceReader reader(context, op);
    SpvInstruction* pointer = co_await ReadImagePointer(context, declaration, reader);
    SpvInstruction* image = LoadImage(context, declaration, pointer);
    SpvInstruction* coordinates = co_await ReadVector(context, reader, AggregateType::S32, ImageCoordinatesCount(op));

    // Components that the operation does not give are zeros.
    std::array<SpvInstruction*, 4> components{};
    // Takes at most four values after the coordinates. If only r and g are left, the texel is (r,
    // g, 0, 0).
    for (SpvInstruction*& value : components) {
        if (reader.HasMore()) {
            value = co_await reader.Next(componentType);
        } else {
            value = ZeroOf(context, componentType);
        }
    }
    SpvInstruction* texelType = context.GetType(componentType | AggregateType::Vector4);
    SpvInstruction* texel = context.CompositeConstruct(texelType, components);
    // A write produces no value, so the generator returns an empty result.
    context.ImageWrite(image, coordinates, texel, NoOperands, {});
    co_return OperationResult{};
}

OperationTask TextureInstructions::GenerateImageAtomic(CodeGenContext& context, AstOperation& operation) {
    AstTextureOperation& op = AsTexture(operation);
    // The host performs atomics on 32-bit integer texels only.
    if (op.Format != TextureFormat::R32Uint && op.Format != TextureFormat::R32Sint) {
        throw NotSupportedException("Image atomic on a " + ToString(op.Format) +
                                    " image: only R32Uint and R32Sint images take atomics.");
    }
    RequireImageShape(context, op);
    const ImageDeclaration& declaration = context.ImageDecls.At(op.GetTextureSetAndBinding());
    AggregateType componentType = TextureFormatExtensions::GetComponentType(op.Format);
    SpvInstruction* resultType = context.GetType(componentType);
    // Atomics work on a pointer to a single texel in the Image storage class, so the image pointer
    // is used below without loading the image.
    SpvInstruction* texelPointerType = context.TypePointer(Spec::StorageClass::Image, resultType);

    SourceReader reader(context, op);
    SpvInstruction* pointer = co_await ReadImagePointer(context, declaration, reader);
    SpvInstruction* coordinates = co_await ReadVector(context, reader, AggregateType::S32, ImageCoordinatesCount(op));
    // Read for every operation, also for those that take no value.
    SpvInstruction* value = co_await reader.Next(componentType);

    // SPIR-V requires sample 0 for images that are not multisampled.
    SpvInstruction* sampleIndex = ConstantU32(context, 0);
    SpvInstruction* texelPointer = context.ImageTexelPointer(texelPointerType, pointer, coordinates, sampleIndex);
    // Scope 1 is the device and semantics 0 is relaxed: the operation is atomic but orders no
    // other memory access.
    SpvInstruction* scope = ConstantU32(context, 1);
    SpvInstruction* semantics = ConstantU32(context, 0);
    bool isSigned = componentType == AggregateType::S32;

    SpvInstruction* result = nullptr;
    // Only minimum and maximum depend on the sign. The other operations produce the same bits for
    // S32 and U32, so one instruction serves both.
    switch (op.Flags & TF::AtomicMask) {
    case TF::Minimum:
        result = isSigned ? context.AtomicSMin(resultType, texelPointer, scope, semantics, value)
                          : context.AtomicUMin(resultType, texelPointer, scope, semantics, value);
        break;
    case TF::Maximum:
        result = isSigned ? context.AtomicSMax(resultType, texelPointer, scope, semantics, value)
                          : context.AtomicUMax(resultType, texelPointer, scope, semantics, value);
        break;
    // Increment and decrement step by one and ignore the value read above, yet that source must
    // exist or the reader throws.
    case TF::Increment: result = context.AtomicIIncrement(resultType, texelPointer, scope, semantics); break;
    case TF::Decrement: result = context.AtomicIDecrement(resultType, texelPointer, scope, semantics); break;
    case TF::BitwiseAnd: result = context.AtomicAnd(resultType, texelPointer, scope, semantics, value); break;
    case TF::BitwiseOr: result = context.AtomicOr(resultType, texelPointer, scope, semantics, value); break;
    case TF::BitwiseXor: result = context.AtomicXor(resultType, texelPointer, scope, semantics, value); break;
    case TF::Swap: result = context.AtomicExchange(resultType, texelPointer, scope, semantics, value); break;
    case TF::CAS: {
        // The value read earlier is the comparator and this one the replacement; the instruction
        // takes them the other way round.
        SpvInstruction* newValue = co_await reader.Next(componentType);
        result = context.AtomicCompareExchange(resultType, texelPointer, scope, semantics, semantics, newValue, value);
        break;
    }
    // Flags that match no case above also end up as an add, so a new atomic kind needs its own
    // case or it will add without any error.
    default: result = context.AtomicIAdd(resultType, texelPointer, scope, semantics, value); break;
    }
    // The result is what the texel held before the operation, in the component type of the format.
    co_return OperationResult{componentType, result};
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
