/*
 * Rewrites texture operations whose coordinates, sizes or offsets need adapting to the host.
 * RunPass sends the node through a chain of steps: fetch coordinates are scaled and queried sizes
 * unscaled, then for samples coordinates are normalised, gathers biased and non-constant offsets
 * folded into the coordinates. A step takes the node the previous one returned and leaves it alone
 * if it does not apply. New operations go in around that node, and the offset step comes last
 * because it removes the node and puts others in its place.
 */
#include "Shader/Translation/Transforms/TexturePass.h"

#include <bit>
#include <cmath>
#include <vector>

#include "Common/StackScratch.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/ResourceManager.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::HasFlag;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::TextureFlags;
using IntermediateRepresentation::TextureOperation;

namespace {

using TF = TextureFlags;

TextureOperation* AsTexture(INode* node) {
    // A null node or a phi has no texture operation; the check comes first because the result of
    // AsOperation is dereferenced without one.
    if (node == nullptr || node->IsPhi()) return nullptr;
    return node->AsOperation()->AsTexture();
}

bool HasType(SamplerType type, SamplerType flag) {
    return (type & flag) != SamplerType::None;
}

bool IsBaseTexture2D(SamplerType type) {
    // Compares just the base shape: flags outside Mask make no difference.
    return (type & SamplerType::Mask) == SamplerType::Texture2D;
}

bool IsCube(SamplerType type) {
    return (type & SamplerType::Mask) == SamplerType::TextureCube;
}

bool StageSupportsScale(ShaderStage stage) {
    return stage == ShaderStage::Compute || stage == ShaderStage::Vertex || stage == ShaderStage::Fragment;
}

bool IsBindless(const TextureOperation* texOp) {
    return HasFlag(texOp->Flags, TF::Bindless);
}

// The sources ahead of the coordinates: the handle or texture array index, and the sampler array
// index of an operation that takes a separate sampler from an array.
int IndexSourcesCount(const ResourceManager& resourceManager, const TextureOperation* texOp) {
    // The result is 0, 1 or 2. A bindless texture without a separate sampler gives 1; a texture
    // array combined with a sampler array gives 2, so the coordinates begin at source 2.
    bool isImage = InstructionExtensions::IsImage(texOp->Inst);
    int count = IsBindless(texOp) || resourceManager.IsArrayOfTexturesOrImages(texOp->Binding, isImage) ? 1 : 0;
    if (texOp->SamplerBinding >= 0 && resourceManager.IsArrayOfTexturesOrImages(texOp->SamplerBinding, false)) {
        count++;
    }
    return count;
}

Operand* NewLocal(Arena& arena) {
    return OperandHelper::LocalVariable(arena);
}

// dest := inst(a, b), inserted before node.
Operand* InsertBinary(Arena& arena, INode* node, Instruction inst, Operand* a, Operand* b) {
    Operand* dest = NewLocal(arena);
    Operand* sources[] = {a, b};
    Operation* operation = arena.New<Operation>(inst, dest, Operation::Operands(sources));
    node->OwnerList()->AddBefore(node, operation);
    return dest;
}

// A texture operation that serves texOp: its type, format, binding and (unless given) flags.
TextureOperation* NewServingOperation(Arena& arena, const TextureOperation* texOp, Instruction inst, TF flags,
                                      int index, Operation::Operands dests, Operation::Operands sources) {
    // The separate sampler is not carried over: callers that sample or ask for the level of detail
    // have to set SamplerSet and SamplerBinding themselves.
    return arena.New<TextureOperation>(inst, texOp->Type, texOp->Format, flags, SetBindingPair{texOp->Set, texOp->Binding},
                                       index, dests, sources);
}

// s := the size of the texture along component, at the given level.
Operand* InsertSizeQuery(Arena& arena, INode* node, const TextureOperation* texOp, int component, Operand* handle,
                         Operand* level) {
    Operand* size = NewLocal(arena);
    Operand* dests[] = {size};
    std::vector<Operand*> sources;
    // The handle goes ahead of the level; a null handle means that the query gets no index source.
    if (handle != nullptr) sources.push_back(handle);
    sources.push_back(level);
    TextureOperation* query =
        NewServingOperation(arena, texOp, Instruction::TextureQuerySize, texOp->Flags, component, dests, sources);
    node->OwnerList()->AddBefore(node, query);
    return size;
}

Operand* InsertCall(Arena& arena, INode* position, bool after, std::initializer_list<Operand*> sources) {
    Operand* dest = NewLocal(arena);
    Operation* call = arena.New<Operation>(Instruction::Call, dest, sources);
    if (after) {
        position->OwnerList()->AddAfter(position, call);
    } else {
        position->OwnerList()->AddBefore(position, call);
    }
    return dest;
}

bool IsConstant(const Operand* operand) {
    return operand != nullptr && operand->Type == OperandType::Constant;
}

} // namespace

bool TexturePass::IsEnabled(IGpuAccessor&, ShaderStage, Translation::TargetLanguage, FeatureFlags) {
    return true;
}

INode* TexturePass::RunPass(TransformContext& context, Operation* operation) {
    INode* node = operation;
    TextureOperation* texOp = operation->AsTexture();
    if (texOp == nullptr) return node;

    HelperFunctionManager& helpers = *context.HelperFunctionManager;
    ResourceManager& resourceManager = *context.ResourceManager;
    Arena& arena = context.NodeArena;
    // These two steps return the node they were given, so texOp still describes it in the test
    // below.
    node = InsertTexelFetchScale(arena, helpers, node, resourceManager, context.Stage);
    node = InsertTextureSizeUnscale(arena, helpers, node, resourceManager, context.Stage);
    if (texOp->Inst == Instruction::TextureSample) {
        // The order matters: for coordinates that are not integers, the bias and the offsets are
        // added as fractions of the texture size, so the coordinates have to be normalised first.
        node = InsertCoordNormalization(arena, helpers, node, resourceManager, *context.GpuAccessor, context.Stage);
        node = InsertCoordGatherBias(arena, node, resourceManager, *context.GpuAccessor);
        node = InsertConstOffsets(arena, node, resourceManager, *context.GpuAccessor, context.Stage);
    }
    return node;
}

INode* TexturePass::InsertTexelFetchScale(Arena& arena, HelperFunctionManager& helperFunctionManager, INode* node,
                                          ResourceManager& resourceManager, ShaderStage stage) {
    TextureOperation* texOp = AsTexture(node);
    if (texOp == nullptr) return node;

    bool isImage = texOp->Inst == Instruction::ImageLoad;
    bool isFetch = texOp->Inst == Instruction::TextureSample && HasFlag(texOp->Flags, TF::IntCoords);
    if (!isFetch && !isImage) return node;
    // The helper is given a fixed descriptor index, which a texture chosen at run time does not
    // have.
    if (resourceManager.IsArrayOfTexturesOrImages(texOp->Binding, isImage) || IsBindless(texOp)) return node;
    if (!StageSupportsScale(stage) || !IsBaseTexture2D(texOp->Type)) return node;
    if (texOp->SourcesCount() < 2) return node;

    int functionId = helperFunctionManager.GetOrCreateFunctionId(HelperFunctionName::TexelFetchScale);
    int samplerIndex = 0;
    if (isImage) {
        // Images are numbered after the textures: with 3 textures, the image at index 1 gets 3 + 1
        // = 4.
        int textures = static_cast<int>(resourceManager.GetTextureDescriptors(false).size());
        samplerIndex =
            textures + ResourceManager::FindDescriptorIndex(resourceManager.GetImageDescriptors(true), texOp->Binding);
    } else {
        samplerIndex =
            ResourceManager::FindDescriptorIndex(resourceManager.GetTextureDescriptors(true), texOp->Binding);
    }

    // Scales x and y; a layer or level behind them stays as it is. With bindless and arrayed
    // textures excluded above, no handle or texture index comes ahead of them.
    for (int index = 0; index < 2; index++) {
        Operand* id = OperandHelper::Constant(arena, functionId);
        Operand* sampler = OperandHelper::Constant(arena, samplerIndex);
        Operand* scaled = nullptr;
        if (stage == ShaderStage::Fragment) {
            // The fragment form of the call has one more argument, the number of the coordinate.
            Operand* coordinateIndex = OperandHelper::Constant(arena, index);
            scaled = InsertCall(arena, node, false, {id, texOp->GetSource(index), sampler, coordinateIndex});
        } else {
            scaled = InsertCall(arena, node, false, {id, texOp->GetSource(index), sampler});
        }
        texOp->SetSource(index, scaled);
    }
    return node;
}

INode* TexturePass::InsertTextureSizeUnscale(Arena& arena, HelperFunctionManager& helperFunctionManager, INode* node,
                                             ResourceManager& resourceManager, ShaderStage stage) {
    TextureOperation* texOp = AsTexture(node);
    // Components 0 and 1 are width and height; a later one, such as a layer count, does not change
    // with the resolution scale.
    if (texOp == nullptr || texOp->Inst != Instruction::TextureQuerySize || texOp->Index >= 2) return node;
    if (resourceManager.IsArrayOfTexturesOrImages(texOp->Binding, false) || IsBindless(texOp)) return node;
    if (!StageSupportsScale(stage) || !IsBaseTexture2D(texOp->Type)) return node;

    int functionId = helperFunctionManager.GetOrCreateFunctionId(HelperFunctionName::TextureSizeUnscale);
    int samplerIndex =
        ResourceManager::FindDescriptorIndex(resourceManager.GetTextureDescriptors(true), texOp->Binding);

    for (int i = texOp->DestsCount() - 1; i >= 0; i--) {
        Operand* dest = texOp->GetDest(i);
        if (dest == nullptr) continue;
        // The uses are redirected before the call exists: the call reads dest, and if it were made
        // earlier, that source would be replaced by unscaled, its own result.
        Operand* unscaled = NewLocal(arena);
        StackScratch<256> scratch;
        // Walks a copy of the uses, since SetSource changes the set they come from.
        for (INode* user : dest->Uses().ToVector(scratch.Resource())) {
            for (int s = 0; s < user->SourcesCount(); s++) {
                if (user->GetSource(s) == dest) user->SetSource(s, unscaled);
            }
        }
        Operand* id = OperandHelper::Constant(arena, functionId);
        Operand* sampler = OperandHelper::Constant(arena, samplerIndex);
        Operand* sources[] = {id, dest, sampler};
        Operation* call = arena.New<Operation>(Instruction::Call, unscaled, Operation::Operands(sources));
        // Adding right after the node while walking the destinations backwards leaves the calls in
        // destination order.
        node->OwnerList()->AddAfter(node, call);
    }
    return node;
}

INode* TexturePass::InsertCoordNormalization(Arena& arena, HelperFunctionManager& helperFunctionManager, INode* node,
                                             ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                                             ShaderStage stage) {
    TextureOperation* texOp = AsTexture(node);
    if (texOp == nullptr) return node;
    if (IsBindless(texOp) || resourceManager.IsArrayOfTexturesOrImages(texOp->Binding, false)) return node;
    int cbufSlot = 0;
    int handle = 0;
    // Without the slot and handle the accessor cannot be asked how the texture takes its
    // coordinates, so they are left as they are.
    if (!resourceManager.TryGetCbufSlotAndHandleForTexture(texOp->Binding, cbufSlot, handle)) return node;
    if (HasFlag(texOp->Flags, TF::IntCoords) || gpuAccessor.QueryTextureUsesNormalizedCoords(handle, cbufSlot)) {
        return node;
    }

    // A cube map's size has two components, width and height, so no third one is queried.
    int coordsCount = IsCube(texOp->Type) ? 2 : SamplerTypeExtensions::Dimensions(texOp->Type);
    if (texOp->SourcesCount() < coordsCount) return node;
    for (int index = 0; index < coordsCount; index++) {
        Operand* level = OperandHelper::Constant(arena, 0);
        Operand* size = InsertSizeQuery(arena, node, texOp, index, nullptr, level);
        resourceManager.SetUsageFlagsForTextureQuery(texOp->Binding, texOp->Type);
        // Must be read before the conversion is inserted: at this point the size query is the node
        // directly ahead, afterwards it would be the conversion.
        INode* query = node->PreviousNode();
        Operand* sizeFloat = GenerateI2f(arena, node, size);
        Operand* coordinate =
            InsertBinary(arena, node, Instruction::Divide | Instruction::FP32, texOp->GetSource(index), sizeFloat);
        texOp->SetSource(index, coordinate);
        // Runs once the conversion exists, so that the conversion is among the uses switched to
        // the unscaled size; the call lands between the query and the conversion. A coordinate of
        // 320 on a texture 640 wide becomes 0.5.
        InsertTextureSizeUnscale(arena, helperFunctionManager, query, resourceManager, stage);
    }
    return node;
}

INode* TexturePass::InsertCoordGatherBias(Arena& arena, INode* node, ResourceManager& resourceManager, IGpuAccessor& gpuAccessor) {
    TextureOperation* texOp = AsTexture(node);
    if (texOp == nullptr || !HasFlag(texOp->Flags, TF::Gather)) return node;
    int precision = gpuAccessor.QueryHostGatherBiasPrecision();
    // A precision of 0 turns the bias off.
    if (precision == 0) return node;

    int coordsIndex = IndexSourcesCount(resourceManager, texOp);
    int coordsCount = IsCube(texOp->Type) ? 2 : SamplerTypeExtensions::Dimensions(texOp->Type);
    if (texOp->SourcesCount() < coordsIndex + coordsCount) return node;
    Operand* handle = coordsIndex > 0 ? texOp->GetSource(0) : nullptr;
    // 2 to the power precision + 1, exactly, for any precision the host may report (no integer
    // addition, which the largest precision would overflow).
    float scale = std::ldexp(2.0f, precision);

    // Adds 1 / (size * scale) to each coordinate, a small part of a texel. With precision 8 the
    // scale is 512, so for a size of 256 the bias is 1 / 131072, which is 1/512 of a texel.
    for (int index = 0; index < coordsCount; index++) {
        Operand* level = OperandHelper::Constant(arena, 0);
        Operand* size = InsertSizeQuery(arena, node, texOp, index, handle, level);
        Operand* sizeFloat = GenerateI2f(arena, node, size);
        Operand* scaleConstant = OperandHelper::ConstantFloat(arena, scale);
        Operand* scaled =
            InsertBinary(arena, node, Instruction::Multiply | Instruction::FP32, sizeFloat, scaleConstant);
        Operand* one = OperandHelper::ConstantFloat(arena, 1.0f);
        Operand* bias = InsertBinary(arena, node, Instruction::Divide | Instruction::FP32, one, scaled);
        Operand* coordinate = InsertBinary(arena, node, Instruction::Add | Instruction::FP32,
                                           texOp->GetSource(coordsIndex + index), bias);
        texOp->SetSource(coordsIndex + index, coordinate);
    }
    return node;
}

INode* TexturePass::InsertConstOffsets(Arena& arena, INode* node, ResourceManager& resourceManager, IGpuAccessor&,
                                       ShaderStage stage) {
    TextureOperation* texOp = AsTexture(node);
    if (texOp == nullptr) return node;
    TF flags = texOp->Flags;
    bool hasOffset = HasFlag(flags, TF::Offset);
    bool hasOffsets = HasFlag(flags, TF::Offsets);
    if (!hasOffset && !hasOffsets) return node;

    SamplerType type = texOp->Type;
    bool isGather = HasFlag(flags, TF::Gather);
    bool isShadow = HasType(type, SamplerType::Shadow);
    bool intCoords = HasFlag(flags, TF::IntCoords);
    int coordsCount = SamplerTypeExtensions::Dimensions(type);
    // Offsets stands for one offset per gathered texel, so a 2D texture takes 8 sources; Offset
    // stands for a single one and takes 2.
    int offsetsCount = hasOffsets ? coordsCount * 4 : coordsCount;
    int coordsIndex = IndexSourcesCount(resourceManager, texOp);

    // The offsets follow the coordinates, the layer, the reference, the derivatives and the level
    // or sample index; everything else stays, in order.
    int offsetsIndex = coordsIndex + coordsCount;
    // For a 2D array shadow sample with an explicit level and no index sources this ends at 0 + 2
    // + 1 + 1 + 1 = 5: the two offsets are sources 5 and 6, and at least 7 sources are required.
    if (HasType(type, SamplerType::Array)) offsetsIndex++;
    if (isShadow) offsetsIndex++;
    if (HasFlag(flags, TF::Derivatives)) offsetsIndex += coordsCount * 2;
    if (HasType(type, SamplerType::Multisample) || HasFlag(flags, TF::LodLevel)) offsetsIndex++;
    if (texOp->SourcesCount() < offsetsIndex + offsetsCount) return node;

    // Gets the index sources and the coordinates but no layer, reference or level, as input for
    // the level of detail query.
    std::vector<Operand*> lodSources;
    std::vector<Operand*> sources;
    std::vector<Operand*> offsets;
    for (int i = 0; i < texOp->SourcesCount(); i++) {
        Operand* source = texOp->GetSource(i);
        if (i < coordsIndex + coordsCount) lodSources.push_back(source);
        if (i >= offsetsIndex && i < offsetsIndex + offsetsCount) {
            offsets.push_back(source);
        } else {
            sources.push_back(source);
        }
    }
    // The replacements write to the same operands as the removed operation, so its users need no
    // change.
    std::vector<Operand*> dests(texOp->Dests().begin(), texOp->Dests().end());

    // Constant offsets can stay in the operation; one offset that is not constant is enough to
    // have them all folded into the coordinates.
    bool allConstant = true;
    for (Operand* offset : offsets) allConstant = allConstant && IsConstant(offset);
    if (allConstant) return node;

    Operand* handle = coordsIndex > 0 ? sources[0] : nullptr;
    // The replacements have no offset sources left, so the flags that announce them must go too.
    TF newFlags = flags & ~(TF::Offset | TF::Offsets);
    INode* last = node;

    // offset / size, added to the coordinate: an offset in texels as a step in normalised coordinates.
    auto offsetCoordinate = [&](Operand* coordinate, Operand* offset, Operand* size) {
        // An offset of 3 texels on a size of 256 adds 3 / 256 = 0.01171875.
        Operand* offsetFloat = GenerateI2f(arena, node, offset);
        Operand* sizeFloat = GenerateI2f(arena, node, size);
        Operand* step = InsertBinary(arena, node, Instruction::Divide | Instruction::FP32, offsetFloat, sizeFloat);
        return InsertBinary(arena, node, Instruction::Add | Instruction::FP32, coordinate, step);
    };

    if (isGather && hasOffsets && !isShadow) {
        // One gather per texel: the texel at each offset is the fourth gathered value of a gather
        // moved by that offset.
        std::vector<Operand*> newSources = sources;
        // The sizes are queried once and shared by the gathers, of which there are at most four.
        std::vector<Operand*> sizes = InsertTextureBaseSize(arena, node, texOp, handle, coordsCount);
        size_t destIndex = 0;
        for (int texel = 0; texel < 4; texel++) {
            // Destinations are packed: with Index 0b1010, texel 1 goes to destination 0 and texel
            // 3 to destination 1.
            if ((texOp->Index & (1 << texel)) == 0) continue;
            if (destIndex >= dests.size()) break;
            for (int index = 0; index < coordsCount; index++) {
                // For a 2D texture, texel 3 has its offsets at 2 * 3 + 0 = 6 and 2 * 3 + 1 = 7.
                Operand* offset = offsets[static_cast<size_t>(coordsCount * texel + index)];
                Operand* coordinate = sources[static_cast<size_t>(coordsIndex + index)];
                // Starts from the coordinate in sources, which stays unchanged, so that the offset
                // of one texel does not add up with that of the next.
                newSources[static_cast<size_t>(coordsIndex + index)] =
                    offsetCoordinate(coordinate, offset, sizes[static_cast<size_t>(index)]);
            }
            Operand* texelDest[] = {dests[destIndex++]};
            TextureOperation* gather = NewServingOperation(arena, texOp, Instruction::TextureSample, newFlags, 8,
                                                           texelDest, newSources);
            gather->SamplerSet = texOp->SamplerSet;
            gather->SamplerBinding = texOp->SamplerBinding;
            last = node->OwnerList()->AddBefore(node, gather);
        }
    } else {
        if (intCoords) {
            // Integer coordinates are in texels already, as are the offsets, so no size is needed.
            for (int index = 0; index < coordsCount; index++) {
                size_t at = static_cast<size_t>(coordsIndex + index);
                sources[at] = InsertBinary(arena, node, Instruction::Add, sources[at], offsets[static_cast<size_t>(index)]);
            }
        } else {
            // A gather reads the base level, so its texel step comes from the size of level 0; for
            // a sample the step depends on the level of detail.
            std::vector<Operand*> sizes =
                isGather ? InsertTextureBaseSize(arena, node, texOp, handle, coordsCount)
                         : InsertTextureLod(arena, node, texOp, lodSources, handle, coordsCount, stage);
            for (int index = 0; index < coordsCount; index++) {
                size_t at = static_cast<size_t>(coordsIndex + index);
                sources[at] =
                    offsetCoordinate(sources[at], offsets[static_cast<size_t>(index)], sizes[static_cast<size_t>(index)]);
            }
        }
        TextureOperation* sample = NewServingOperation(arena, texOp, Instruction::TextureSample, newFlags,
                                                       texOp->Index, dests, sources);
        sample->SamplerSet = texOp->SamplerSet;
        sample->SamplerBinding = texOp->SamplerBinding;
        last = node->OwnerList()->AddBefore(node, sample);
    }

    // Comes after the insertions, which use the node as their position. Clearing the sources then
    // takes the removed operation out of the uses of its operands.
    node->OwnerList()->Remove(node);
    for (int i = 0; i < texOp->SourcesCount(); i++) texOp->SetSource(i, nullptr);
    return last;
}

std::vector<Operand*> TexturePass::InsertTextureBaseSize(Arena& arena, INode* node, TextureOperation* texOp,
                                                         Operand* handle, int coordsCount) {
    std::vector<Operand*> sizes;
    for (int index = 0; index < coordsCount; index++) {
        Operand* level = OperandHelper::Constant(arena, 0);
        sizes.push_back(InsertSizeQuery(arena, node, texOp, index, handle, level));
    }
    return sizes;
}

std::vector<Operand*> TexturePass::InsertTextureLod(Arena& arena, INode* node, TextureOperation* texOp,
                                                    const std::vector<Operand*>& lodSources, Operand* handle,
                                                    int coordsCount, ShaderStage stage) {
    Operand* lod = nullptr;
    // The implicit derivatives that a level of detail query relies on belong to fragment shaders;
    // other stages take the size of level 0.
    if (stage == ShaderStage::Fragment) {
        lod = NewLocal(arena);
        Operand* dests[] = {lod};
        TextureOperation* query =
            NewServingOperation(arena, texOp, Instruction::Lod, texOp->Flags, 0, dests, lodSources);
        // The level of detail needs the sampler that the sample itself uses.
        query->SamplerSet = texOp->SamplerSet;
        query->SamplerBinding = texOp->SamplerBinding;
        node->OwnerList()->AddBefore(node, query);
    } else {
        // GenerateF2i reads this as a float, which works since integer 0 and 0.0f have the same
        // bits.
        lod = OperandHelper::Constant(arena, 0);
    }

    std::vector<Operand*> sizes;
    for (int index = 0; index < coordsCount; index++) {
        // The size query takes an integer level, while the level of detail is a float.
        Operand* level = GenerateF2i(arena, node, lod);
        sizes.push_back(InsertSizeQuery(arena, node, texOp, index, handle, level));
    }
    return sizes;
}

Operand* TexturePass::GenerateI2f(Arena& arena, INode* node, Operand* value) {
    // The conversion is signed, so that a negative texel offset keeps its sign: -2 becomes -2.0.
    Operand* dest = NewLocal(arena);
    Operand* sources[] = {value};
    Operation* operation = arena.New<Operation>(Instruction::ConvertS32ToFP32, dest, Operation::Operands(sources));
    node->OwnerList()->AddBefore(node, operation);
    return dest;
}

Operand* TexturePass::GenerateF2i(Arena& arena, INode* node, Operand* value) {
    Operand* dest = NewLocal(arena);
    Operand* sources[] = {value};
    Operation* operation = arena.New<Operation>(Instruction::ConvertFP32ToS32, dest, Operation::Operands(sources));
    node->OwnerList()->AddBefore(node, operation);
    return dest;
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
