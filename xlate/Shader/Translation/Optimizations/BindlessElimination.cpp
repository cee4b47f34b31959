/*
 * Replaces the run-time handle of bindless texture and image operations with bindings, one block
 * at a time. RunPass offers an operation first to TryConvertBindless, which traces the handle to
 * constant-buffer words and passes a slot and a packed handle to SetHandle. If that fails,
 * GenerateBindlessAccess splits the handle with inserted instructions and indexes whole arrays. If
 * both fail, the results become 0 and the operation is removed. The order matters: a traced handle
 * gets its own binding, while the fallback shares one set of arrays. Neither attempt changes the
 * operation before it returns false, so the next step starts from the same state.
 */
#include "Shader/Translation/Optimizations/BindlessElimination.h"

#include <string>
#include <utility>

#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/StructuredIr/ShaderProperties.h"
#include "Shader/Translation/Optimizations/Utils.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

namespace {

// Handles that index arrays select one of this many textures and samplers.
constexpr int HandleArrayLength = 32;
// The resource-manager key of the arrays that a handle indexes.
constexpr int HandleArrayKey = 0x40000000;
// A handle keeps the texture index in its low 20 bits and the sampler index above them.
constexpr uint32_t TextureHandleMask = 0xFFFFF;
constexpr uint32_t SamplerHandleMask = 0xFFF00000;
constexpr int SamplerHandleShift = 20;

// Handle kinds of a texture word combined with a sampler.
constexpr uint32_t KindSamplerWord = 1;
// The sampler word holds a bare index, which the shader itself shifts left by 20 before combining
// it with the texture word.
constexpr uint32_t KindSamplerIndex = 2;
// The sampler index is a constant, so it takes the place of a sampler word's offset in the packed
// handle.
constexpr uint32_t KindConstantSampler = 3;

// Returns null for phis, for operations that are not texture operations and for those without the
// Bindless flag; RunPass passes over all of these. The phi test comes first because a phi is not
// an Operation.
TextureOperation* AsBindlessTexture(INode* node) {
    if (node->IsPhi()) return nullptr;
    TextureOperation* texOp = node->AsOperation()->AsTexture();
    if (texOp == nullptr || !HasFlag(texOp->Flags, TextureFlags::Bindless)) return nullptr;
    return texOp;
}

// Whether v is a local variable that an operation or a phi defines (false for constants, constant
// buffer operands and undefined locals).
bool HasDefinition(const Operand* v) { return v != nullptr && v->DefiningNode() != nullptr; }

bool IsCbuf(const Operand* v) { return v != nullptr && v->Type == OperandType::ConstantBuffer; }

bool IsConstant(const Operand* v) { return v != nullptr && v->Type == OperandType::Constant; }

bool IsDefinedBy(const Operand* v, Instruction inst) {
    const Operation* operation = Utils::DefiningOperation(v);
    return operation != nullptr && operation->Inst == inst;
}

// ShiftLeft (x, 20): a sampler index moved into the sampler bits of a handle.
bool IsSamplerIndexShift(const Operation* operation) {
    return operation != nullptr && operation->Inst == Instruction::ShiftLeft &&
           operation->SourcesCount() == 2 && IsConstant(operation->GetSource(1)) &&
           operation->GetSource(1)->Value == SamplerHandleShift;
}

// Places dest = inst (a, b) directly before position. Repeated calls with the same position
// therefore come out in call order, and a later one can read the result of an earlier one.
Operand* InsertBefore(Arena& arena, INode* position, Instruction inst, Operand* a, Operand* b) {
    Operand* dest = OperandHelper::LocalVariable(arena);
    Operand* sources[] = {a, b};
    Operation* operation = arena.New<Operation>(inst, dest, Operation::Operands(sources));
    position->OwnerList()->AddBefore(position, operation);
    return dest;
}

// The name of an image type depends on the component type of its format as well as on the sampler
// type, so images take a separate lookup.
std::string TypeNameForLog(const TextureOperation* op) {
    if (InstructionExtensions::IsImage(op->Inst)) {
        return SamplerTypeExtensions::GetGlslImageTypeName(op->Type,
                                                           TextureFormatExtensions::GetComponentType(op->Format));
    }
    return SamplerTypeExtensions::GlslTextureTypeName(op->Type);
}

} // namespace

void BindlessElimination::RunPass(Arena& arena, BasicBlock* block, ResourceManager& resourceManager,
                                  IGpuAccessor& gpuAccessor) {
    for (INode* node = block->Operations.First(); node != nullptr;) {
        // The successor is read first because node may be deleted below.
        INode* next = node->NextNode();
        TextureOperation* texOp = AsBindlessTexture(node);
        if (texOp != nullptr && !TryConvertBindless(arena, block, resourceManager, gpuAccessor, texOp) &&
            !GenerateBindlessAccess(arena, block, resourceManager, gpuAccessor, texOp, node)) {
            std::string typeName = TypeNameForLog(texOp);
            gpuAccessor.Log("Failed to find handle source for bindless access of type \"" + typeName + "\".");

            // Nothing to sample: every result reads 0.
            for (int i = 0; i < texOp->DestsCount(); i++) {
                Operand* dest = texOp->GetDest(i);
                // A destination slot can be null, in which case there is no result to define.
                if (dest == nullptr) continue;
                Operand* zero = OperandHelper::Constant(arena, 0);
                Operand* sources[] = {zero};
                Operation* copy = arena.New<Operation>(Instruction::Copy, dest, Operation::Operands(sources));
                // node is the insertion point for the copies, so it has to stay in the list until
                // they are all in place; only then is it deleted.
                block->Operations.AddBefore(node, copy);
            }
            Utils::DeleteNode(node, texOp);
        }
        node = next;
    }
}

// Works purely by matching patterns: the handle must come down to one constant-buffer word, or to
// a BitwiseOr whose two halves can be told apart as texture and sampler. Instructions outside the
// two groups tested below return false.
bool BindlessElimination::TryConvertBindless(Arena& arena, BasicBlock* block, ResourceManager& resourceManager,
                                             IGpuAccessor& gpuAccessor, TextureOperation* op) {
    Instruction inst = op->Inst;
    if (op->SourcesCount() == 0) return false;

    if (inst == Instruction::TextureSample || inst == Instruction::Lod || inst == Instruction::TextureQuerySamples ||
        inst == Instruction::TextureQuerySize) {
        Operand* handle = op->GetSource(0);
        Operation* shuffle = Utils::DefiningOperation(handle);
        // A handle that went through a Shuffle is traced on from that operation's first source.
        if (shuffle != nullptr && shuffle->Inst == Instruction::Shuffle && shuffle->SourcesCount() > 0) {
            handle = shuffle->GetSource(0);
        }
        handle = Utils::FindLastOperation(handle, block);

        // For these operations the type in op is not final. SetHandle asks the accessor for the
        // real one, using the same slot and handle that the binding gets.
        bool rewriteSamplerType = op->Type == SamplerType::TextureBuffer ||
                                  inst == Instruction::TextureQuerySamples || inst == Instruction::TextureQuerySize;

        // One word holds the whole handle, so its offset and slot are passed on without any
        // packing.
        if (IsCbuf(handle)) {
            SetHandle(arena, resourceManager, gpuAccessor, op, handle->GetCbufOffset(), handle->GetCbufSlot(),
                      rewriteSamplerType, false);
            return true;
        }

        Operation* combined = nullptr;
        // TryGetOperation is used instead of a direct lookup so that a handle merged by a phi from
        // equal combinations is still recognized.
        if (handle == nullptr || handle->DefiningNode() == nullptr ||
            !TryGetOperation(handle->DefiningNode(), combined) || combined->Inst != Instruction::BitwiseOr ||
            combined->SourcesCount() != 2) {
            return false;
        }

        Operand* texture = Utils::FindLastOperation(combined->GetSource(0), block);
        Operand* sampler = Utils::FindLastOperation(combined->GetSource(1), block);
        // The sources of the BitwiseOr can come in either order. A lone constant can only serve as
        // the sampler half, so it is moved there; two constants stay put and are refused by the
        // IsCbuf test on texture.
        if (IsConstant(texture) && !IsConstant(sampler)) std::swap(texture, sampler);
        uint32_t kind = KindSamplerWord;

        if (HasDefinition(texture)) {
            Operation* textureDef = Utils::DefiningOperation(texture);
            Operation* samplerDef = Utils::DefiningOperation(sampler);
            // Shape (t & 0xFFFFF) | (s & 0xFFF00000): both words carry a full handle and the masks
            // pick the half that counts.
            if (HasDefinition(sampler) && IsDefinedBy(texture, Instruction::BitwiseAnd) &&
                IsDefinedBy(sampler, Instruction::BitwiseAnd)) {
                Operand* maskedTexture = GetSourceForMaskedHandle(textureDef, TextureHandleMask);
                Operand* maskedSampler = GetSourceForMaskedHandle(samplerDef, SamplerHandleMask);
                if (maskedTexture == nullptr || maskedSampler == nullptr) {
                    // The first reading did not fit, so try the halves the other way round. Both
                    // words must match in the same reading.
                    maskedTexture = GetSourceForMaskedHandle(samplerDef, TextureHandleMask);
                    maskedSampler = GetSourceForMaskedHandle(textureDef, SamplerHandleMask);
                    if (maskedTexture == nullptr || maskedSampler == nullptr) return false;
                }
                texture = maskedTexture;
                sampler = maskedSampler;
            } else if (IsSamplerIndexShift(textureDef)) {
                kind = KindSamplerIndex;
                texture = sampler;
                sampler = textureDef->GetSource(0);
            }
        } else {
            Operation* samplerDef = Utils::DefiningOperation(sampler);
            if (IsSamplerIndexShift(samplerDef)) {
                kind = KindSamplerIndex;
                sampler = samplerDef->GetSource(0);
            } else if (IsConstant(sampler) && (static_cast<uint32_t>(sampler->Value) & TextureHandleMask) == 0) {
                kind = KindConstantSampler;
            }
        }

        // All shapes meet here. Whatever was matched above, the texture half must now be a
        // constant-buffer word, since its slot and offset identify the binding.
        if (!IsCbuf(texture)) return false;
        uint32_t textureSlot = static_cast<uint32_t>(texture->GetCbufSlot());
        uint32_t textureOffset = static_cast<uint32_t>(texture->GetCbufOffset());
        if (kind == KindConstantSampler) {
            uint32_t samplerIndex = (static_cast<uint32_t>(sampler->Value) >> SamplerHandleShift) & 0xFFF;
            // Bits 0 to 13 hold the texture offset, bits 14 to 27 the sampler part and the bits
            // from 28 up the kind. Offset 8 with sampler constant 0x00500000 gives 8 | 5 << 14 | 3
            // << 28 = 0x30014008.
            uint32_t combinedHandle = textureOffset | (samplerIndex << 14) | (KindConstantSampler << 28);
            uint32_t combinedSlot = textureSlot | (1u << 16);
            SetHandle(arena, resourceManager, gpuAccessor, op, static_cast<int>(combinedHandle),
                      static_cast<int>(combinedSlot), rewriteSamplerType, false);
            return true;
        }
        if (!IsCbuf(sampler)) return false;
        uint32_t samplerSlot = static_cast<uint32_t>(sampler->GetCbufSlot());
        uint32_t samplerOffset = static_cast<uint32_t>(sampler->GetCbufOffset());
        uint32_t combinedHandle = textureOffset | (samplerOffset << 14) | (kind << 28);
        // The sampler slot is stored plus one, so that sampler slot 0 differs from a handle
        // without a sampler half, whose upper 16 bits are 0. Texture word 8 and sampler word 9,
        // both in slot 2, give slot 0x30002 and, with kind 1, handle 0x10024008.
        uint32_t combinedSlot = textureSlot | ((samplerSlot + 1) << 16);
        SetHandle(arena, resourceManager, gpuAccessor, op, static_cast<int>(combinedHandle), static_cast<int>(combinedSlot),
                  rewriteSamplerType, false);
        return true;
    }

    // Images use no sampler, so there is no combined form to look for: the handle has to be a
    // single constant-buffer word.
    if (inst == Instruction::ImageLoad || inst == Instruction::ImageStore || inst == Instruction::ImageAtomic) {
        Operand* handle = Utils::FindLastOperation(op->GetSource(0), block);
        if (!IsCbuf(handle)) return false;
        int offset = handle->GetCbufOffset();
        int slot = handle->GetCbufSlot();
        // The format has to be settled before SetHandle, which passes it on when it requests the
        // binding. A format that op already has is kept.
        if (op->Format == TextureFormat::Unknown) {
            op->Format = inst == Instruction::ImageAtomic
                             ? StructuredIr::ShaderProperties::GetTextureFormatAtomic(gpuAccessor, offset, slot)
                             : StructuredIr::ShaderProperties::GetTextureFormat(gpuAccessor, offset, slot);
        }
        SetHandle(arena, resourceManager, gpuAccessor, op, offset, slot, op->Type == SamplerType::TextureBuffer, true);
        return true;
    }

    return false;
}

// Adjusts type, flags and sources first and requests the binding last, because the request is made
// with the final type and flags.
void BindlessElimination::SetHandle(Arena& arena, ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                                    TextureOperation* op, int handle, int slot, bool rewriteSamplerType,
                                    bool isImage) {
    if (rewriteSamplerType) {
        SamplerType newType = gpuAccessor.QuerySamplerType(handle, slot);
        // Size and sample queries read no coordinates, so the type can change without touching the
        // sources. For other operations only the buffer-to-1D mismatch below changes anything; any
        // other answer from the accessor leaves op's type alone.
        if (InstructionExtensions::IsTextureQuery(op->Inst)) {
            op->Type = newType;
        } else if (op->Type == SamplerType::TextureBuffer && newType == SamplerType::Texture1D) {
            // A buffer view read through a 1D texture: sample row 0 of a 2D one, at an explicit
            // level 0 when integer coordinates carry no level.
            Operand* zeroY = OperandHelper::Constant(arena, 0);
            // The handle is still source 0 and x is source 1, so the new y belongs at 2, and the
            // level, if one is added, at 3: (handle, x) becomes (handle, x, 0, 0).
            op->InsertSource(2, zeroY);
            if (!isImage && HasFlag(op->Flags, TextureFlags::IntCoords) &&
                !HasFlag(op->Flags, TextureFlags::LodLevel)) {
                op->Flags |= TextureFlags::LodLevel;
                Operand* zeroLod = OperandHelper::Constant(arena, 0);
                op->InsertSource(3, zeroLod);
            }
            op->Type = SamplerType::Texture2D;
        }
    }

    // Bindless is masked out of the request because the texture is now identified by slot and
    // handle.
    SetBindingPair binding = resourceManager.GetTextureOrImageBinding(
        op->Inst, op->Type, op->Format, op->Flags & ~TextureFlags::Bindless, slot, handle);
    op->SetBinding(binding);
}

// Accepts a constant-buffer word used directly, or a value loaded from an input or a storage
// buffer. A handle computed in some other way is refused, which leads RunPass to zero the results.
bool BindlessElimination::IsBindlessAccessAllowed(const Operand* value) {
    if (IsCbuf(value)) return true;
    const Operation* definition = Utils::DefiningOperation(value);
    return definition != nullptr && definition->Inst == Instruction::Load &&
           (definition->StorageKind == StorageKind::Input || definition->StorageKind == StorageKind::StorageBuffer);
}

bool BindlessElimination::GenerateBindlessAccess(Arena& arena, BasicBlock* block, ResourceManager& resourceManager,
                                                 IGpuAccessor& gpuAccessor, TextureOperation* op, INode* entry) {
    (void)block;
    (void)gpuAccessor;
    // Every test that can fail comes before the first insertion, so a false return leaves no stray
    // instructions in the block.
    if (op->SourcesCount() == 0) return false;
    Operand* handle = op->GetSource(0);
    INode* handleDef = handle != nullptr ? handle->DefiningNode() : nullptr;
    // Where paths merge, the sources are checked one by one; a source that is itself a phi is not
    // examined further.
    if (handleDef != nullptr && handleDef->IsPhi()) {
        for (int i = 0; i < handleDef->SourcesCount(); i++) {
            const Operand* source = handleDef->GetSource(i);
            bool fromPhi = source != nullptr && source->DefiningNode() != nullptr && source->DefiningNode()->IsPhi();
            if (!fromPhi && !IsBindlessAccessAllowed(source)) return false;
        }
    } else if (!IsBindlessAccessAllowed(handle)) {
        return false;
    }

    Operand* textureMask = OperandHelper::Constant(arena, static_cast<int>(TextureHandleMask));
    // Splits the handle at run time: 0x00500007 gives texture index 7 and sampler index 5. The
    // shift is unsigned, so a set top bit is not smeared into the sampler index.
    Operand* textureIndex = InsertBefore(arena, entry, Instruction::BitwiseAnd, handle, textureMask);
    Operand* samplerShift = OperandHelper::Constant(arena, SamplerHandleShift);
    Operand* samplerIndex = InsertBefore(arena, entry, Instruction::ShiftRightU32, handle, samplerShift);
    Operand* lastTexture = OperandHelper::Constant(arena, HandleArrayLength - 1);
    // Clamping keeps the index within the array: 40 becomes 31. The unsigned minimum also brings
    // values with the top bit set down to 31.
    Operand* textureElement = InsertBefore(arena, entry, Instruction::MinimumU32, textureIndex, lastTexture);
    op->SetSource(0, textureElement);

    bool isImage = InstructionExtensions::IsImage(op->Inst);
    SetBindingPair binding = resourceManager.GetTextureOrImageBinding(
        op->Inst, op->Type, op->Format, op->Flags & ~TextureFlags::Bindless, 0, HandleArrayKey,
        HandleArrayLength, !isImage);
    // An image has no sampler, so the single index already in source 0 completes it.
    if (isImage) {
        op->TurnIntoArray(binding);
        return true;
    }

    Operand* lastSampler = OperandHelper::Constant(arena, HandleArrayLength - 1);
    Operand* samplerElement = InsertBefore(arena, entry, Instruction::MinimumU32, samplerIndex, lastSampler);
    // The sampler index goes right behind the texture index, which moves the coordinates up by one
    // place.
    op->InsertSource(1, samplerElement);
    // SamplerType::None requests the sampler array. It uses the same slot, key and length as the
    // texture array but is a binding of its own.
    SetBindingPair samplerBinding = resourceManager.GetTextureOrImageBinding(
        op->Inst, SamplerType::None, op->Format, TextureFlags::None, 0, HandleArrayKey, HandleArrayLength,
        false);
    op->TurnIntoArray(binding, samplerBinding);
    return true;
}

// On false, operation is null. A phi is looked through for one level only: if its sources lead to
// another phi, the search ends.
bool BindlessElimination::TryGetOperation(INode* node, Operation*& operation) {
    operation = nullptr;
    if (node == nullptr) return false;
    if (node->IsPhi()) {
        if (node->SourcesCount() == 0) return false;
        const Operand* first = node->GetSource(0);
        for (int i = 1; i < node->SourcesCount(); i++) {
            // Predecessors can each compute the handle in an operation of their own, so the
            // sources are compared by content, not identity. Once they all match, the first one
            // stands for the rest.
            if (!IsSameOperand(first, node->GetSource(i))) return false;
        }
        node = first != nullptr ? first->DefiningNode() : nullptr;
        if (node == nullptr || node->IsPhi()) return false;
    }
    operation = node->AsOperation();
    return true;
}

bool BindlessElimination::IsSameOperand(const Operand* x, const Operand* y) {
    if (x == nullptr || y == nullptr || !x->IsLocal() || !y->IsLocal()) return false;
    const Operation* xDef = Utils::DefiningOperation(x);
    const Operation* yDef = Utils::DefiningOperation(y);
    if (xDef == nullptr || yDef == nullptr || xDef->Inst != Instruction::BitwiseOr ||
        yDef->Inst != Instruction::BitwiseOr || xDef->SourcesCount() != 2 || yDef->SourcesCount() != 2) {
        return false;
    }
    // The comparison goes position by position, so a | b and b | a count as different and the phi
    // is not looked through.
    return AreBothEqualConstantBuffers(xDef->GetSource(0), yDef->GetSource(0)) &&
           AreBothEqualConstantBuffers(xDef->GetSource(1), yDef->GetSource(1));
}

bool BindlessElimination::AreBothEqualConstantBuffers(const Operand* x, const Operand* y) {
    return IsCbuf(x) && IsCbuf(y) && x->Value == y->Value;
}

// The mask may be either source of the BitwiseAnd. If both sources are constant-buffer words, its
// value is unknown here and mask is not compared.
Operand* BindlessElimination::GetSourceForMaskedHandle(const Operation* andOp, uint32_t mask) {
    if (andOp == nullptr || andOp->SourcesCount() != 2) return nullptr;
    Operand* a = andOp->GetSource(0);
    Operand* b = andOp->GetSource(1);
    if (IsCbuf(a)) {
        // Two words: the one from constant buffer 1 (the driver's) is taken to be the mask.
        if (IsCbuf(b)) return a->GetCbufSlot() == 1 ? b : a;
        // Constants are stored as int, where 0xFFF00000 is negative, hence the comparison as
        // unsigned values.
        if (IsConstant(b)) return static_cast<uint32_t>(b->Value) == mask ? a : nullptr;
        return nullptr;
    }
    return IsConstant(a) && static_cast<uint32_t>(a->Value) == mask && IsCbuf(b) ? b : nullptr;
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
