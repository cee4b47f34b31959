// Texture instructions with full register operands: TEX (sample), TLD (fetch), TLD4 (gather),
// TMML (level-of-detail query), TXD (explicit derivatives) and TXQ (size and sample-count query),
// each in a bound form (13-bit handle) and a bindless form (handle in a register).
//
// The sources of a sample follow the order that the code generator reads (see
// EmitterContextInsts::TextureSample): bindless handle, coordinates, array index, depth
// reference, derivatives, sample index or level, offsets, bias, gather component.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstEmitTextureHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using IntermediateRepresentation::CommentNode;
using IntermediateRepresentation::HasFlag;
using IntermediateRepresentation::Instruction;

namespace {

using ST = SamplerType;
using TF = TextureFlags;

// What a level-of-detail mode does with the value that it may read from Rb.
enum class LodUse { None, Level, Bias };

struct LodMode {
    bool ReadsRb;
    LodUse Use;
};

constexpr LodMode LodModes[] = {
#define LOD_MODE(mode, readsRb, use) {readsRb, LodUse::use},
#include "Shader/Instructions/TextureTables.def"
};
static_assert(sizeof(LodModes) / sizeof(LodModes[0]) == 8);

// TexOffset of TLD4.
constexpr int TexOffsetOne = 1;
constexpr int TexOffsetFour = 2;

std::string TexQueryName(TexQuery query) {
    switch (query) {
    case TexQuery::TexHeaderDimension: return "TexHeaderDimension";
    case TexQuery::TexHeaderTextureType: return "TexHeaderTextureType";
    case TexQuery::TexHeaderSamplerPos: return "TexHeaderSamplerPos";
    case TexQuery::TexSamplerFilter: return "TexSamplerFilter";
    case TexQuery::TexSamplerLod: return "TexSamplerLod";
    case TexQuery::TexSamplerWrap: return "TexSamplerWrap";
    case TexQuery::TexSamplerBorderColor: return "TexSamplerBorderColor";
    }
    return std::to_string(static_cast<int>(query));
}

bool IsArray(TexDim dimension) { return (static_cast<int>(dimension) & 1) != 0; }

SetBindingPair QueryBinding(EmitterContext& context, Instruction inst, SamplerType type, TextureFlags flags,
                            int handle) {
    if (HasFlag(flags, TF::Bindless)) return SetBindingPair{0, 0};
    return TextureResources(context).GetTextureOrImageBinding(inst, type, TextureFormat::Unknown, flags, -1, handle);
}

// Appends the coordinates that Ra holds, the y of 0 of a one-dimensional texture (which is
// sampled as two-dimensional: type becomes that) and the array index, when there is one. Returns
// the number of coordinates that Ra held.
int PushCoordinates(EmitterContext& context, RegisterCursor& raCursor, SamplerType& type, Operand* arrayIndex,
                    std::vector<Operand*>& sources) {
    int coordCount = Dimensions(type);
    for (int i = 0; i < coordCount; i++) sources.push_back(raCursor.Next());
    if (Is1D(type)) {
        sources.push_back(context.Constant(0));
        type = As2D(type);
    }
    if (arrayIndex != nullptr) sources.push_back(arrayIndex);
    return coordCount;
}

// Calls write(component, dest) for each component that the mask selects, in order, with the
// registers from rd on; stops at RZ.
template <typename Write>
void ForEachDest(EmitterContext& context, int rd, int writeMask, Write write) {
    int destIndex = 0;
    for (int component = 0; component < 4; component++) {
        if ((writeMask & (1 << component)) == 0) continue;
        int reg = rd + destIndex++;
        if (reg >= RegisterZeroIndex) break;
        write(component, InstEmitHelper::GetReg(context, reg));
    }
}

// TEX, TEXB, TLD and TLDB.
void EmitTex(EmitterContext& context, TextureFlags flags, TexDim dimension, int lodMode, int handle, int writeMask,
             int ra, int rb, int rd, bool isMultisample, bool hasDepthCompare, bool hasOffset) {
    if (rd == RegisterZeroIndex) return;
    TextureDests dests = GetTextureDests(context, rd, writeMask);
    // Nothing to write: an operation without results would be of no use.
    if (dests.Count == 0) return;

    RegisterCursor raCursor(context, ra);
    RegisterCursor rbCursor(context, rb);
    SamplerType type = ConvertSamplerType(dimension);
    bool isBindless = HasFlag(flags, TF::Bindless);
    std::vector<Operand*> sources;

    Operand* arrayIndex = nullptr;
    if (HasFlag(type, ST::Array)) arrayIndex = raCursor.Next();
    if (isBindless) sources.push_back(rbCursor.Next());

    LodMode lod = LodModes[lodMode & 7];
    bool isFetch = (flags & ~TF::Bindless) == TF::IntCoords;
    if (type == ST::Texture1D && isFetch && !isMultisample && !hasDepthCompare && !hasOffset && lodMode <= 1) {
        if (isBindless || TextureAccessor(context).QuerySamplerType(handle, -1) == ST::TextureBuffer) {
            type = ST::TextureBuffer;
        }
    }

    bool is1DAs2D = Is1D(type);
    int coordCount = PushCoordinates(context, raCursor, type, arrayIndex, sources);

    Operand* levelValue = lod.ReadsRb ? rbCursor.Next() : context.Constant(0);
    Operand* packedOffsets = hasOffset ? rbCursor.Next() : nullptr;
    if (hasDepthCompare) {
        sources.push_back(rbCursor.Next());
        type |= ST::Shadow;
    }

    if (isMultisample) {
        // The sample index takes the place of the level, ahead of the offsets.
        sources.push_back(rbCursor.Next());
        type |= ST::Multisample;
    } else if (lod.Use == LodUse::Level && type != ST::TextureBuffer) {
        sources.push_back(levelValue);
        flags |= TF::LodLevel;
    }

    if (hasOffset) {
        for (int i = 0; i < coordCount; i++) {
            Operand* offset = context.Constant(i * 4);
            Operand* bits = context.Constant(4);
            sources.push_back(context.BitfieldExtractS32(packedOffsets, offset, bits));
        }
        if (is1DAs2D) sources.push_back(context.Constant(0));
        flags |= TF::Offset;
    }

    if (lod.Use == LodUse::Bias) {
        sources.push_back(levelValue);
        flags |= TF::LodBias;
    }

    EmitTextureSample(context, type, flags, isBindless ? 0 : handle, writeMask, dests.Span(), sources);
}

// TLD4 and TLD4B.
void EmitTld4(EmitterContext& context, TexDim dimension, int component, int handle, int writeMask, int ra, int rb,
              int rd, int texOffset, bool hasDepthCompare, bool isBindless) {
    if (rd == RegisterZeroIndex) return;
    TextureDests dests = GetTextureDests(context, rd, writeMask);
    if (dests.Count == 0) return;

    RegisterCursor raCursor(context, ra);
    RegisterCursor rbCursor(context, rb);
    std::vector<Operand*> sources;

    Operand* arrayIndex = IsArray(dimension) ? raCursor.Next() : nullptr;
    SamplerType type = ConvertSamplerType(dimension);
    TextureFlags flags = TF::Gather;
    if (isBindless) {
        sources.push_back(rbCursor.Next());
        flags |= TF::Bindless;
    }

    bool is1DAs2D = Is1D(type);
    int coordCount = PushCoordinates(context, raCursor, type, arrayIndex, sources);

    bool hasOffsets = texOffset == TexOffsetOne || texOffset == TexOffsetFour;
    Operand* packed[2] = {nullptr, nullptr};
    if (hasOffsets) packed[0] = rbCursor.Next();
    if (texOffset == TexOffsetFour) packed[1] = rbCursor.Next();

    if (hasDepthCompare) {
        sources.push_back(rbCursor.Next());
        type |= ST::Shadow;
    }

    if (hasOffsets) {
        // One offset vector per texel (four with TexOffset 2), a signed 6-bit value per byte; a
        // one-dimensional texture has only x in each vector and samples at y offset 0.
        int count = texOffset == TexOffsetFour ? 4 : 1;
        for (int vector = 0; vector < count; vector++) {
            for (int c = 0; c < coordCount; c++) {
                int index = vector * coordCount + c;
                Operand* source = packed[(index >> 2) & 1];
                Operand* offset = context.Constant((index & 3) * 8);
                Operand* bits = context.Constant(6);
                sources.push_back(context.BitfieldExtractS32(source, offset, bits));
            }
            if (is1DAs2D) sources.push_back(context.Constant(0));
        }
        flags |= texOffset == TexOffsetFour ? TF::Offsets : TF::Offset;
    }

    if (!hasDepthCompare) sources.push_back(context.Constant(component));

    EmitTextureSample(context, type, flags, isBindless ? 0 : handle, writeMask, dests.Span(), sources);
}

// TMML and TMMLB.
void EmitTmml(EmitterContext& context, TexDim dimension, int handle, int writeMask, int ra, int rb, int rd,
              bool isBindless) {
    if (rd == RegisterZeroIndex) return;

    RegisterCursor raCursor(context, ra);
    RegisterCursor rbCursor(context, rb);
    std::vector<Operand*> sources;
    TextureFlags flags = TF::None;
    if (isBindless) {
        sources.push_back(rbCursor.Next());
        flags = TF::Bindless;
    }

    SamplerType type = ConvertSamplerType(dimension);
    Operand* arrayIndex = HasFlag(type, ST::Array) ? raCursor.Next() : nullptr;
    PushCoordinates(context, raCursor, type, arrayIndex, sources);

    SetBindingPair binding = QueryBinding(context, Instruction::Lod, type, flags, handle);

    ForEachDest(context, rd, writeMask, [&](int component, Operand* dest) {
        if (component < 2) {
            // x is the level that sampling would use, the IR's second component; y the first.
            Operand* value = context.Lod(type, flags, binding, 1 - component, sources);
            Operand* scale = context.ConstantFloat(256.0f);
            Operand* scaled = context.FPMultiply(value, scale, Instruction::FP32);
            Operand* fixedPoint = context.FP32ConvertToS32(scaled);
            context.Copy(dest, fixedPoint);
        } else {
            context.AddOperation(context.GetArena().New<CommentNode>("Unsupported component z or w found"));
            Operand* zero = context.Constant(0);
            context.Copy(dest, zero);
        }
    });
}

// TXD and TXDB.
void EmitTxd(EmitterContext& context, TexDim dimension, int handle, int writeMask, int ra, int rb, int rd,
             bool hasOffset, bool isBindless) {
    if (rd == RegisterZeroIndex) return;
    TextureDests dests = GetTextureDests(context, rd, writeMask);
    if (dests.Count == 0) return;

    RegisterCursor raCursor(context, ra);
    RegisterCursor rbCursor(context, rb);
    std::vector<Operand*> sources;
    TextureFlags flags = TF::Derivatives;
    if (isBindless) {
        // The handle comes from the Ra range in this instruction.
        sources.push_back(raCursor.Next());
        flags |= TF::Bindless;
    }

    SamplerType type = ConvertSamplerType(dimension);
    bool is1DAs2D = Is1D(type);
    int coordCount = PushCoordinates(context, raCursor, type, nullptr, sources);

    // The register after the coordinates: the array index in its low half, the offsets above.
    Operand* packed = raCursor.Next();
    if (HasFlag(type, ST::Array)) {
        Operand* mask = context.Constant(0xffff);
        sources.push_back(context.BitwiseAnd(packed, mask));
    }

    // The Rb range holds each coordinate's derivative along x followed by the one along y
    // (compiled code puts d/dx u, d/dy u, d/dx v, d/dy v there); the sample takes all the x
    // derivatives, then all the y derivatives.
    std::vector<Operand*> derivatives;
    for (int i = 0; i < coordCount * 2; i++) derivatives.push_back(rbCursor.Next());
    for (int axis = 0; axis < 2; axis++) {
        for (int i = 0; i < coordCount; i++) {
            sources.push_back(derivatives[size_t(2 * i + axis)]);
            if (is1DAs2D) sources.push_back(context.Constant(0));
        }
    }

    if (hasOffset) {
        for (int i = 0; i < coordCount; i++) {
            Operand* offset = context.Constant(16 + i * 4);
            Operand* bits = context.Constant(4);
            sources.push_back(context.BitfieldExtractS32(packed, offset, bits));
        }
        if (is1DAs2D) sources.push_back(context.Constant(0));
        flags |= TF::Offset;
    }

    EmitTextureSample(context, type, flags, isBindless ? 0 : handle, writeMask, dests.Span(), sources);
}

// TXQ and TXQB.
void EmitTxq(EmitterContext& context, TexQuery query, int handle, int writeMask, int ra, int rd, bool isBindless) {
    if (rd == RegisterZeroIndex) return;

    RegisterCursor raCursor(context, ra);
    std::vector<Operand*> sources;
    if (isBindless) sources.push_back(raCursor.Next());
    sources.push_back(raCursor.Next());

    SamplerType type;
    if (!isBindless) {
        type = TextureAccessor(context).QuerySamplerType(handle, -1);
    } else if (query == TexQuery::TexHeaderTextureType) {
        type = ST::Texture2D | ST::Multisample;
    } else {
        type = (writeMask & 4) != 0 ? ST::Texture3D : ST::Texture2D;
    }
    TextureFlags flags = isBindless ? TF::Bindless : TF::None;

    switch (query) {
    case TexQuery::TexHeaderDimension: {
        SetBindingPair binding = QueryBinding(context, Instruction::TextureQuerySize, type, flags, handle);
        ForEachDest(context, rd, writeMask, [&](int component, Operand* dest) {
            Operand* value = context.TextureQuerySize(type, flags, binding, component, sources);
            context.Copy(dest, value);
        });
        break;
    }
    case TexQuery::TexHeaderTextureType: {
        // Only the sample count (component 2) has an equivalent; the machine writes the texture's
        // type into the components before it, which would keep whatever the registers held.
        if ((writeMask & 3) != 0) {
            InstEmitHelper::NotSupported(context, fmt::format("TXQ of the texture type with write mask 0x{:X}", writeMask));
        }
        SetBindingPair binding = QueryBinding(context, Instruction::TextureQuerySamples, type, flags, handle);
        if ((writeMask & 4) != 0) {
            int reg = rd + ((writeMask & 1) != 0 ? 1 : 0) + ((writeMask & 2) != 0 ? 1 : 0);
            if (reg < RegisterZeroIndex) {
                Operand* dest = InstEmitHelper::GetReg(context, reg);
                Operand* value = context.TextureQuerySamples(type, flags, binding, sources);
                context.Copy(dest, value);
            }
        }
        break;
    }
    default: InstEmitHelper::NotSupported(context, "TXQ with query type \"" + TexQueryName(query) + "\"");
    }
}

} // namespace

void Tex(EmitterContext& context) {
    InstTex op = context.GetOp<InstTex>();
    EmitTex(context, TF::None, op.TexDim(), static_cast<int>(op.Lod()), op.TexHandle(), op.WMask(), op.SrcA(),
            op.SrcB(), op.Dest(), false, op.Dc(), op.Aoffi());
}

void TexB(EmitterContext& context) {
    InstTexB op = context.GetOp<InstTexB>();
    EmitTex(context, TF::Bindless, op.TexDim(), static_cast<int>(op.Lod()), 0, op.WMask(), op.SrcA(), op.SrcB(),
            op.Dest(), false, op.Dc(), op.Aoffib());
}

void Tld(EmitterContext& context) {
    InstTld op = context.GetOp<InstTld>();
    EmitTex(context, TF::IntCoords, op.TexDim(), op.Lod() ? 3 : 1, op.TexHandle(), op.WMask(), op.SrcA(), op.SrcB(),
            op.Dest(), op.Ms(), false, op.Toff());
}

void TldB(EmitterContext& context) {
    InstTldB op = context.GetOp<InstTldB>();
    EmitTex(context, TF::IntCoords | TF::Bindless, op.TexDim(), op.Lod() ? 3 : 1, 0, op.WMask(), op.SrcA(),
            op.SrcB(), op.Dest(), op.Ms(), false, op.Toff());
}

void Tld4(EmitterContext& context) {
    InstTld4 op = context.GetOp<InstTld4>();
    EmitTld4(context, op.TexDim(), static_cast<int>(op.TexComp()), op.TexHandle(), op.WMask(), op.SrcA(), op.SrcB(),
             op.Dest(), static_cast<int>(op.TexOffset()), op.Dc(), false);
}

void Tld4B(EmitterContext& context) {
    InstTld4B op = context.GetOp<InstTld4B>();
    EmitTld4(context, op.TexDim(), static_cast<int>(op.TexComp()), 0, op.WMask(), op.SrcA(), op.SrcB(), op.Dest(),
             static_cast<int>(op.TexOffset()), op.Dc(), true);
}

void Tmml(EmitterContext& context) {
    InstTmml op = context.GetOp<InstTmml>();
    EmitTmml(context, op.TexDim(), op.TexHandle(), op.WMask(), op.SrcA(), op.SrcB(), op.Dest(), false);
}

void TmmlB(EmitterContext& context) {
    InstTmmlB op = context.GetOp<InstTmmlB>();
    EmitTmml(context, op.TexDim(), 0, op.WMask(), op.SrcA(), op.SrcB(), op.Dest(), true);
}

void Txd(EmitterContext& context) {
    InstTxd op = context.GetOp<InstTxd>();
    EmitTxd(context, op.TexDim(), op.TexHandle(), op.WMask(), op.SrcA(), op.SrcB(), op.Dest(), op.Toff(), false);
}

void TxdB(EmitterContext& context) {
    InstTxdB op = context.GetOp<InstTxdB>();
    EmitTxd(context, op.TexDim(), 0, op.WMask(), op.SrcA(), op.SrcB(), op.Dest(), op.Toff(), true);
}

void Txq(EmitterContext& context) {
    InstTxq op = context.GetOp<InstTxq>();
    EmitTxq(context, op.TexQuery(), op.TexHandle(), op.WMask(), op.SrcA(), op.Dest(), false);
}

void TxqB(EmitterContext& context) {
    InstTxqB op = context.GetOp<InstTxqB>();
    EmitTxq(context, op.TexQuery(), 0, op.WMask(), op.SrcA(), op.Dest(), true);
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
