// The short texture forms TEXS, TLDS and TLD4S and their F16 variants: a 4-bit target fixes the
// texture kind and the meaning of each source register, a write-mask index picks the components,
// and two destination registers take two components each (F16: two halves each).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstEmitTextureHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using IntermediateRepresentation::HasFlag;

namespace {

using ST = SamplerType;
using TF = TextureFlags;

// One IR source of a target: a read of the Ra or Rb range (first or second), the constant 0, or
// the offsets unpacked from the next Rb register.
enum class TexsSource : std::uint8_t { End, A0, A1, B0, B1, Z, Off };

struct TargetRow {
    SamplerType Type;
    TextureFlags Flags;
    std::array<TexsSource, 6> Sources;
};

using enum TexsSource;

constexpr TargetRow TexsTargets[] = {
#define TEXS_TARGET(target, type, flags, ...) {type, flags, {__VA_ARGS__}},
#include "Shader/Instructions/TextureTables.def"
};
static_assert(sizeof(TexsTargets) / sizeof(TexsTargets[0]) == 16);

constexpr TargetRow TldsTargets[] = {
#define TLDS_TARGET(target, type, flags, ...) {type, flags, {__VA_ARGS__}},
#include "Shader/Instructions/TextureTables.def"
};
static_assert(sizeof(TldsTargets) / sizeof(TldsTargets[0]) == 16);

constexpr int TexsComponentMaskTable[2][8] = {
#define TEXS_MASK_ROW(row, m0, m1, m2, m3, m4, m5, m6, m7) {m0, m1, m2, m3, m4, m5, m6, m7},
#include "Shader/Instructions/TextureTables.def"
};

enum class TexsType { Texs, Tlds, Tld4s };

// The write-mask index of TLD4S, which has no field for it: all four components, or x and y
// when the second destination is RZ.
constexpr int Tld4sWriteMaskIndex = 4;

class SourceBuilder {
public:
    SourceBuilder(EmitterContext& context, int ra, int rb) : context_(context), ra_(context, ra), rb_(context, rb) {}

    Operand* Ra() { return ra_.Next(); }
    Operand* Rb() { return rb_.Next(); }

    // Signed offsets of width bits at every stride bits of the next Rb register.
    void AddTextureOffset(int count, int stride, int width) {
        Operand* packed = Rb();
        for (int i = 0; i < count; i++) {
            Operand* offset = context_.Constant(stride * i);
            Operand* bits = context_.Constant(width);
            Sources.push_back(context_.BitfieldExtractS32(packed, offset, bits));
        }
    }

    // The sources of a target row; the Ra reads come first, then the Rb reads, then the offsets.
    void AddRow(const TargetRow& row, int offsetCount) {
        int aReads = 0;
        int bReads = 0;
        for (TexsSource source : row.Sources) {
            if (source == A0 && aReads < 1) aReads = 1;
            if (source == A1) aReads = 2;
            if (source == B0 && bReads < 1) bReads = 1;
            if (source == B1) bReads = 2;
        }
        Operand* a[2] = {nullptr, nullptr};
        Operand* b[2] = {nullptr, nullptr};
        for (int i = 0; i < aReads; i++) a[i] = Ra();
        for (int i = 0; i < bReads; i++) b[i] = Rb();
        for (TexsSource source : row.Sources) {
            switch (source) {
            case End: return;
            case A0: Sources.push_back(a[0]); break;
            case A1: Sources.push_back(a[1]); break;
            case B0: Sources.push_back(b[0]); break;
            case B1: Sources.push_back(b[1]); break;
            case Z: Sources.push_back(context_.Constant(0)); break;
            case Off: AddTextureOffset(offsetCount, 4, 4); break;
            }
        }
    }

    std::vector<Operand*> Sources;

private:
    EmitterContext& context_;
    RegisterCursor ra_;
    RegisterCursor rb_;
};

void EmitTexs(EmitterContext& context, TexsType kind, int handle, int writeMaskIndex, int ra, int rb, int rd0, int rd1,
              bool isF16) {
    if (rd0 == RegisterZeroIndex && rd1 == RegisterZeroIndex) return;
    int componentMask = TexsComponentMaskTable[rd1 == RegisterZeroIndex ? 0 : 1][writeMaskIndex & 7];
    // A mask index without components (with two destinations) and a target without a type select
    // nothing known: the job fails rather than leave the destinations as they were.
    if (componentMask == 0) {
        InstEmitHelper::InvalidEncoding(context, "Invalid write mask index " + std::to_string(writeMaskIndex & 7) +
                                                     " with two destinations");
    }

    SourceBuilder builder(context, ra, rb);
    SamplerType type = ST::None;
    TextureFlags flags = TF::None;

    switch (kind) {
    case TexsType::Texs: {
        int target = static_cast<int>(context.GetOp<InstTexs>().Target()) & 15;
        const TargetRow& row = TexsTargets[target];
        if (row.Type == ST::None) InstEmitHelper::InvalidEncoding(context, "Invalid TEXS target " + std::to_string(target));
        type = As2D(row.Type);
        flags = row.Flags;
        builder.AddRow(row, Dimensions(type));
        break;
    }
    case TexsType::Tlds: {
        int target = static_cast<int>(context.GetOp<InstTlds>().Target()) & 15;
        const TargetRow& row = TldsTargets[target];
        if (row.Type == ST::None) InstEmitHelper::InvalidEncoding(context, "Invalid TLDS target " + std::to_string(target));
        flags = row.Flags | TF::IntCoords;
        if (target == 0 && TextureAccessor(context).QuerySamplerType(handle, -1) == ST::TextureBuffer) {
            type = ST::TextureBuffer;
            flags = TF::IntCoords;
            builder.Sources.push_back(builder.Ra());
        } else {
            type = As2D(row.Type);
            builder.AddRow(row, Dimensions(type));
        }
        break;
    }
    case TexsType::Tld4s: {
        InstTld4s op = context.GetOp<InstTld4s>();
        bool hasDepthCompare = op.Dc();
        bool hasOffset = op.Aoffi();
        flags = TF::Gather;
        Operand* x = builder.Ra();
        Operand* y = hasDepthCompare || hasOffset ? builder.Ra() : builder.Rb();
        builder.Sources.push_back(x);
        builder.Sources.push_back(y);
        if (hasOffset) {
            builder.AddTextureOffset(2, 8, 6);
            flags |= TF::Offset;
        }
        if (hasDepthCompare) {
            // Read after the offset register, but it stands before the offsets.
            Operand* reference = builder.Rb();
            builder.Sources.insert(builder.Sources.begin() + 2, reference);
            type = ST::Texture2D | ST::Shadow;
        } else {
            builder.Sources.push_back(context.Constant(static_cast<int>(op.TexComp())));
            type = ST::Texture2D;
        }
        break;
    }
    }

    int count = 0;
    for (int i = 0; i < 4; i++) count += (componentMask >> i) & 1;

    std::array<Operand*, 4> dests{};
    // F16 forms: two pairs of halves, x and y into Rd0, z and w into Rd1; an unfilled half is 0.
    std::array<Operand*, 4> halves{};
    if (isF16) {
        for (Operand*& half : halves) half = context.Constant(0);
    }
    for (int i = 0; i < count; i++) {
        if (isF16) {
            dests[static_cast<std::size_t>(i)] = context.LocalVariable();
            halves[static_cast<std::size_t>(i)] = dests[static_cast<std::size_t>(i)];
            continue;
        }
        int r = i < 2 ? rd0 : rd1;
        int reg = r == RegisterZeroIndex ? r : r + (i & 1);
        // A component whose register would be RZ still needs a place to land: a local that
        // nothing reads, so that every destination of the operation is a variable.
        dests[static_cast<std::size_t>(i)] =
            reg >= RegisterZeroIndex ? context.LocalVariable() : InstEmitHelper::GetReg(context, reg);
    }

    EmitTextureSample(context, type, flags, handle, componentMask, {dests.data(), static_cast<std::size_t>(count)},
                      builder.Sources);

    if (isF16) {
        Operand* low = context.PackHalf2x16(halves[0], halves[1]);
        Operand* rd0Reg = InstEmitHelper::GetReg(context, rd0);
        context.Copy(rd0Reg, low);
        Operand* high = context.PackHalf2x16(halves[2], halves[3]);
        Operand* rd1Reg = InstEmitHelper::GetReg(context, rd1);
        context.Copy(rd1Reg, high);
    }
}

} // namespace

void Texs(EmitterContext& context) {
    InstTexs op = context.GetOp<InstTexs>();
    EmitTexs(context, TexsType::Texs, op.TexHandle(), op.WMask(), op.SrcA(), op.SrcB(), op.Dest(), op.Dest2(), false);
}

void TexsF16(EmitterContext& context) {
    InstTexsF16 op = context.GetOp<InstTexsF16>();
    EmitTexs(context, TexsType::Texs, op.TexHandle(), op.WMask(), op.SrcA(), op.SrcB(), op.Dest(), op.Dest2(), true);
}

void Tlds(EmitterContext& context) {
    InstTlds op = context.GetOp<InstTlds>();
    EmitTexs(context, TexsType::Tlds, op.TexHandle(), op.WMask(), op.SrcA(), op.SrcB(), op.Dest(), op.Dest2(), false);
}

void TldsF16(EmitterContext& context) {
    InstTldsF16 op = context.GetOp<InstTldsF16>();
    EmitTexs(context, TexsType::Tlds, op.TexHandle(), op.WMask(), op.SrcA(), op.SrcB(), op.Dest(), op.Dest2(), true);
}

void Tld4s(EmitterContext& context) {
    InstTld4s op = context.GetOp<InstTld4s>();
    EmitTexs(context, TexsType::Tld4s, op.TexHandle(), Tld4sWriteMaskIndex, op.SrcA(), op.SrcB(), op.Dest(),
             op.Dest2(), false);
}

void Tld4sF16(EmitterContext& context) {
    InstTld4sF16 op = context.GetOp<InstTld4sF16>();
    EmitTexs(context, TexsType::Tld4s, op.TexHandle(), Tld4sWriteMaskIndex, op.SrcA(), op.SrcB(), op.Dest(),
             op.Dest2(), true);
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
