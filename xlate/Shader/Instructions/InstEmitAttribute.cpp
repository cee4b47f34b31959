// AL2P, ALD, AST, IPA, ISBERD and OUT: attribute address arithmetic, attribute loads and stores,
// fragment input interpolation, vertex index pass-through and geometry vertex emission. Every
// attribute access goes through the attribute map; the fixed-function attributes of older shaders
// (colours, fog, texture coordinates) are moved to user attributes that the stage leaves free.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Instructions/AttributeMap.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using InstEmitAluHelper::Const;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;
using Translation::EmitterContext;
using Translation::TranslatorContext;

namespace {

constexpr int RegisterZero = 255;

constexpr int AttributePrimitiveId = 0x060;
constexpr int AttributePositionX = 0x070;
constexpr int AttributePositionY = 0x074;
constexpr int UserAttributeBase = 0x080;
constexpr int UserAttributeEnd = 0x280;
constexpr int FrontColorDiffuse = 0x280;
constexpr int BackColorDiffuse = 0x2A0;
constexpr int BackColorEnd = 0x2C0;
constexpr int FogCoord = 0x2E8;
constexpr int TessCoordU = 0x2F0;
constexpr int TessCoordV = 0x2F4;
constexpr int InstanceId = 0x2F8;
constexpr int VertexId = 0x2FC;
constexpr int TexCoordBase = 0x300;
constexpr int TexCoordEnd = 0x3A0;

// Support buffer fields read by IPA of the position.
constexpr int SupportBufferBinding = 0;
constexpr int ViewportSizeField = 3;
constexpr int RenderScaleField = 5;

TranslatorContext& Translator(EmitterContext& context) {
    if (context.TranslatorContext == nullptr) {
        throw InvalidOperationException("The emitter context has no translator context.");
    }
    return *context.TranslatorContext;
}

bool IsUserAttribute(int offset) {
    return offset >= UserAttributeBase && offset < UserAttributeEnd;
}

int FixedFuncToUserAttribute(TranslatorContext& translator, int offset, int baseOffset, int baseSlot,
                             bool isOutput) {
    int slot = baseSlot + ((offset - baseOffset) >> 4);
    int location = translator.AttributeUsage().GetFreeUserAttribute(isOutput, slot);
    if (location >= 0 && location < 16) return UserAttributeBase + location * 16 + (offset & 0xF);
    translator.GpuAccessor.Log(fmt::format("No enough user attributes for fixed attribute offset 0x{:X}.", offset));
    return offset;
}

int FixedFuncToUserAttribute(TranslatorContext& translator, int offset, bool isOutput) {
    if (offset == FogCoord) return FixedFuncToUserAttribute(translator, offset, FogCoord, 0, isOutput);
    if (offset >= FrontColorDiffuse && offset < BackColorEnd) {
        return FixedFuncToUserAttribute(translator, offset, FrontColorDiffuse, 1, isOutput);
    }
    if (offset >= TexCoordBase && offset < TexCoordEnd) {
        return FixedFuncToUserAttribute(translator, offset, TexCoordBase, 5, isOutput);
    }
    return offset;
}

bool HasPrimitiveVertex(int offset) {
    return offset != AttributePrimitiveId && offset != TessCoordU && offset != TessCoordV;
}

// On Vulkan the instance and vertex ids are read through the index built-ins, which only the
// vertex stage has (elsewhere the attribute map refuses the ids).
Operand* TryConvertIdToIndexForVulkan(EmitterContext& context, int offset) {
    if (Translator(context).Options.TargetHostApi != Translation::HostApi::Vulkan) return nullptr;
    if (Translator(context).Definitions.Stage != ShaderStage::Vertex) return nullptr;
    if (offset == InstanceId) {
        Operand* index = context.Load(StorageKind::Input, IoVariable::InstanceIndex);
        Operand* base = context.Load(StorageKind::Input, IoVariable::BaseInstance);
        return context.ISubtract(index, base);
    }
    if (offset == VertexId) return context.Load(StorageKind::Input, IoVariable::VertexIndex);
    return nullptr;
}

// The fixed-function inputs of IPA; back colours have no user attribute and read as (0, 0, 0, 1).
bool TryFixedFuncToUserAttributeIpa(EmitterContext& context, int offset, Operand*& value) {
    bool isFrontColor = offset >= FrontColorDiffuse && offset < BackColorDiffuse;
    bool isTexCoord = offset >= TexCoordBase && offset < TexCoordEnd;
    if (isFrontColor || offset == FogCoord || isTexCoord) {
        int remapped = FixedFuncToUserAttribute(Translator(context), offset, false);
        value = AttributeMap::GenerateAttributeLoad(context, nullptr, remapped, false, false);
        return true;
    }
    if (offset >= BackColorDiffuse && offset < BackColorEnd) {
        value = context.ConstantFloat(((offset >> 2) & 3) == 3 ? 1.0f : 0.0f);
        return true;
    }
    value = AttributeMap::GenerateAttributeLoad(context, nullptr, offset, false, false);
    return false;
}

// Whether the stage has user attributes in that direction. The indexed forms address them
// without the attribute map, so they apply its rule themselves: where the stage has none (a
// compute shader's inputs and outputs, a fragment shader's outputs) a read gives 0 and a write
// does nothing.
bool HasUserAttributes(EmitterContext& context, bool isOutput) {
    std::optional<AttributeMap::AttributeEntry> entry = AttributeMap::Find(UserAttributeBase, false);
    if (!entry) return false;
    auto stageBit = static_cast<uint8_t>(1u << static_cast<unsigned>(Translator(context).Definitions.Stage));
    auto mask = static_cast<uint8_t>(isOutput ? entry->OutputMask : entry->InputMask);
    return (mask & stageBit) != 0;
}

// Vector and component of a user attribute whose byte offset is address + 0x80.
std::pair<Operand*, Operand*> IndexedUserAttribute(EmitterContext& context, Operand* address) {
    Operand* vector = context.ShiftRightU32(address, Const(context, 4));
    Operand* word = context.ShiftRightU32(address, Const(context, 2));
    Operand* component = context.BitwiseAnd(word, Const(context, 3));
    return {vector, component};
}

// Perspective correction multiplies by the fragment's w.
Operand* PerspectiveCorrect(EmitterContext& context, Operand* value) {
    Operand* w = context.Load(StorageKind::Input, static_cast<int>(IoVariable::FragmentCoord), Const(context, 3));
    return context.FPMultiply(value, w, Instruction::FP32);
}

// Integer vertex attributes of scaled formats arrive as integers and are converted here.
Operand* ConvertScaledAttribute(EmitterContext& context, int offset, Operand* value) {
    const Translation::ShaderDefinitions& definitions = Translator(context).Definitions;
    int location = (offset - UserAttributeBase) >> 4;
    AttributeType type = definitions.GraphicsState.AttributeTypes.at(static_cast<size_t>(location)) &
                         ~AttributeType::AnyPacked;
    if (type == AttributeType::Sscaled) return context.IConvertS32ToFP32(value);
    if (type == AttributeType::Uscaled) return context.IConvertU32ToFP32(value);
    return value;
}

// Instructions that only one stage has: elsewhere the code is not a shader of its stage.
void RequireStage(EmitterContext& context, const char* instruction, ShaderStage required) {
    ShaderStage stage = Translator(context).Definitions.Stage;
    if (stage == required) return;
    throw InvalidOperationException(
        fmt::format("Instruction {} is not valid in a {} shader.", instruction, NameOf(stage)));
}

void EmitOut(EmitterContext& context, bool emit, bool cut) {
    RequireStage(context, "OUT", ShaderStage::Geometry);
    if (emit) {
        if (Translator(context).Definitions.VertexPipelineStage) {
            Operand* x = nullptr;
            Operand* y = nullptr;
            Operand* z = nullptr;
            context.PrepareForVertexReturn(x, y, z);
            context.AddOperation(
                context.GetArena().New<Operation>(Instruction::EmitVertex, nullptr, Operation::Operands()));
            Operand* saved[] = {x, y, z};
            for (int i = 0; i < 3; i++) {
                if (saved[i] == nullptr) continue;
                context.Store(StorageKind::Output, static_cast<int>(IoVariable::Position), Const(context, i),
                              saved[i]);
            }
        } else {
            context.AddOperation(
                context.GetArena().New<Operation>(Instruction::EmitVertex, nullptr, Operation::Operands()));
        }
    }
    if (cut) {
        context.AddOperation(
            context.GetArena().New<Operation>(Instruction::EndPrimitive, nullptr, Operation::Operands()));
    }
}

} // namespace

void Al2p(EmitterContext& context) {
    auto op = context.GetOp<InstAl2p>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* res = context.IAdd(srcA, Const(context, op.Imm11()));
    context.Copy(GetReg(context, op.Dest()), res);
}

void Isberd(EmitterContext& context) {
    auto op = context.GetOp<InstIsberd>();
    Operand* srcA = GetReg(context, op.SrcA());
    context.Copy(GetReg(context, op.Dest()), srcA);
}

void Ald(EmitterContext& context) {
    auto op = context.GetOp<InstAld>();
    TranslatorContext& translator = Translator(context);
    const Translation::ShaderDefinitions& definitions = translator.Definitions;
    ShaderStage stage = definitions.Stage;
    int count = op.AlSize() + 1;
    int rd = op.Dest();
    bool isIndexed = !op.P() && op.Imm11() == 0 && op.SrcA() != RegisterZero;
    bool hasVertex = AttributeMap::HasPrimitiveVertex(stage, op.O()) && !op.P();
    // The primitive id and the tessellation coordinate are one value for the whole primitive:
    // they take no vertex, wherever they stand in the range. The vertex register is read once,
    // before any destination is written, when any element takes it.
    if (!isIndexed) {
        bool anyPerVertex = false;
        for (int i = 0; i < count && rd + i != RegisterZero; i++) {
            anyPerVertex |= HasPrimitiveVertex(op.Imm11() + 4 * i);
        }
        hasVertex = hasVertex && anyPerVertex;
    }
    Operand* primVertex = nullptr;
    if (hasVertex) primVertex = context.Copy(GetReg(context, op.SrcB()));
    // The machine reads the index register once, before any destination is written; where an
    // element before the last writes it, its value is kept aside for the elements after.
    bool readsIndexed = isIndexed && HasUserAttributes(context, op.O());
    Operand* indexBase = nullptr;
    if (readsIndexed) {
        indexBase = GetReg(context, op.SrcA());
        if (op.SrcA() >= rd && op.SrcA() < rd + count - 1) indexBase = context.Copy(indexBase);
    }

    for (int i = 0; i < count && rd + i != RegisterZero; i++) {
        Operand* value = nullptr;
        if (isIndexed && !readsIndexed) {
            value = Const(context, 0);
        } else if (isIndexed) {
            Operand* address = context.IAdd(indexBase, Const(context, 4 * i - UserAttributeBase));
            auto [vector, component] = IndexedUserAttribute(context, address);
            StorageKind kind = op.O() ? StorageKind::Output : StorageKind::Input;
            int variable = static_cast<int>(IoVariable::UserDefined);
            // A tessellation control shader's outputs are one per invocation: it reads its own, as
            // the direct form and the stores do.
            Operand* vertex = primVertex;
            if (op.O() && stage == ShaderStage::TessellationControl) {
                vertex = context.Load(StorageKind::Input, IoVariable::InvocationId);
            }
            value = vertex != nullptr ? context.Load(kind, variable, vertex, vector, component)
                                      : context.Load(kind, variable, vector, component);
        } else {
            int element = op.Imm11() + 4 * i;
            Operand* vertex = HasPrimitiveVertex(element) ? primVertex : nullptr;
            int offset = FixedFuncToUserAttribute(translator, element, op.O());
            bool isOutput = op.O() && offset != TessCoordU && offset != TessCoordV;
            // Vulkan has no instance or vertex id built-in, whatever the vertex register.
            if (op.SrcB() != RegisterZero && !op.P()) {
                if (!isOutput) value = TryConvertIdToIndexForVulkan(context, offset);
                if (value == nullptr) {
                    value = AttributeMap::GenerateAttributeLoad(context, vertex, offset, isOutput, false);
                }
            } else {
                if (!isOutput && !op.P()) value = TryConvertIdToIndexForVulkan(context, offset);
                if (value == nullptr) {
                    value = AttributeMap::GenerateAttributeLoad(context, vertex, offset, isOutput, op.P());
                    bool scaledAsInteger = !definitions.ScaledFormatsAsFloat || context.VtgAsCompute;
                    if (stage == ShaderStage::Vertex && !isOutput && IsUserAttribute(offset) && scaledAsInteger) {
                        value = ConvertScaledAttribute(context, offset, value);
                    } else if (offset == AttributePrimitiveId && definitions.GraphicsState.PrimitiveIdHalved) {
                        value = context.ShiftRightS32(value, Const(context, 1));
                    }
                }
            }
        }
        context.Copy(GetReg(context, rd + i), value);
    }
}

void Ast(EmitterContext& context) {
    auto op = context.GetOp<InstAst>();
    TranslatorContext& translator = Translator(context);
    int count = op.AlSize() + 1;
    int rd = op.Dest();
    bool isIndexed = !op.P() && op.Imm11() == 0 && op.SrcA() != RegisterZero;
    if (isIndexed && !HasUserAttributes(context, true)) return;

    for (int i = 0; i < count && rd + i <= RegisterZero; i++) {
        if (isIndexed) {
            Operand* srcA = GetReg(context, op.SrcA());
            Operand* address = context.IAdd(srcA, Const(context, 4 * i - UserAttributeBase));
            auto [vector, component] = IndexedUserAttribute(context, address);
            Operand* invocation = nullptr;
            if (translator.Definitions.Stage == ShaderStage::TessellationControl) {
                invocation = context.Load(StorageKind::Input, IoVariable::InvocationId);
            }
            Operand* value = GetReg(context, rd + i);
            context.Store(StorageKind::Output, IoVariable::UserDefined, invocation, vector, component, value);
        } else {
            int offset = op.Imm11() + 4 * i;
            // An output that the next stage does not read ends the store, with everything after it.
            if (!translator.AttributeUsage().IsUsedOutputAttribute(offset)) break;
            int remapped = FixedFuncToUserAttribute(translator, offset, true);
            Operand* value = GetReg(context, rd + i);
            AttributeMap::GenerateAttributeStore(context, remapped, op.P(), value);
        }
    }
}

void Ipa(EmitterContext& context) {
    auto op = context.GetOp<InstIpa>();
    TranslatorContext& translator = Translator(context);
    // Only fragments have interpolated inputs (and a fragment position to correct them with);
    // elsewhere IPA reads 0, as the attribute map reads an attribute that a stage lacks.
    if (translator.Definitions.Stage != ShaderStage::Fragment) {
        context.Copy(GetReg(context, op.Dest()), Const(context, 0));
        return;
    }
    const Translation::ShaderDefinitions& definitions = translator.Definitions;
    Operand* value = nullptr;
    bool remapped = false;
    if (op.Idx()) {
        Operand* srcA = GetReg(context, op.SrcA());
        Operand* address = context.IAdd(srcA, Const(context, -UserAttributeBase));
        auto [vector, component] = IndexedUserAttribute(context, address);
        value = context.Load(StorageKind::Input, static_cast<int>(IoVariable::UserDefined), vector, component);
        value = PerspectiveCorrect(context, value);
    } else {
        int offset = op.Imm10();
        remapped = TryFixedFuncToUserAttributeIpa(context, offset, value);
        if (IsUserAttribute(offset)) {
            size_t location = static_cast<size_t>((offset - UserAttributeBase) >> 4);
            bool perspective = location < definitions.ImapTypes.size() &&
                               definitions.ImapTypes[location].GetFirstUsedType() ==
                                   Translation::PixelImap::Perspective;
            if (perspective) value = PerspectiveCorrect(context, value);
        } else if (offset == AttributePrimitiveId) {
            if (definitions.GraphicsState.PrimitiveIdHalved) value = context.ShiftRightS32(value, Const(context, 1));
        } else if (offset == AttributePositionX || offset == AttributePositionY) {
            Operand* scale = context.Load(StorageKind::ConstantBuffer, SupportBufferBinding,
                                          Const(context, RenderScaleField), Const(context, 0));
            value = context.FPDivide(value, scale, Instruction::FP32);
            bool flipY = translator.Options.TargetHostApi == Translation::HostApi::Vulkan &&
                         definitions.GraphicsState.YNegate;
            if (offset == AttributePositionY && flipY) {
                Operand* height = context.Load(StorageKind::ConstantBuffer, SupportBufferBinding,
                                               Const(context, ViewportSizeField), Const(context, 1));
                value = context.FPSubtract(height, value, Instruction::FP32);
            }
        }
    }
    if (op.IpaOp() == 1 && !remapped) {
        Operand* srcB = GetReg(context, op.SrcB());
        value = context.FPMultiply(value, srcB, Instruction::FP32);
    }
    if (op.Sat()) value = context.FPSaturate(value, Instruction::FP32);
    context.Copy(GetReg(context, op.Dest()), value);
}

void OutR(EmitterContext& context) {
    auto op = context.GetOp<InstOutR>();
    int type = static_cast<int>(op.OutType());
    EmitOut(context, (type & 1) != 0, (type & 2) != 0);
}

void OutI(EmitterContext& context) {
    auto op = context.GetOp<InstOutI>();
    int type = static_cast<int>(op.OutType());
    EmitOut(context, (type & 1) != 0, (type & 2) != 0);
}

void OutC(EmitterContext& context) {
    auto op = context.GetOp<InstOutC>();
    int type = static_cast<int>(op.OutType());
    EmitOut(context, (type & 1) != 0, (type & 2) != 0);
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
