/*
 * Turns decoded texture operands into IR for the texture emitters. Cursors read the source
 * registers and GetTextureDests picks the result registers. The emitter then assembles the sources
 * in order, and EmitTextureSample resolves the binding and appends the operation.
 */
#include "Shader/Instructions/InstEmitTextureHelper.h"

#include "Common/Failures.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using IntermediateRepresentation::Instruction;

namespace {

using ST = SamplerType;

// Indexed by the raw TexDim value, so the row order in TextureTables.def matters; eight rows match
// the & 7 in ConvertSamplerType.
constexpr SamplerType TexDimTypes[] = {
#define TEX_DIM(dim, type) type,
#include "Shader/Instructions/TextureTables.def"
};
static_assert(sizeof(TexDimTypes) / sizeof(TexDimTypes[0]) == 8);

} // namespace

Operand* RegisterCursor::Next() {
    // RZ itself still goes through GetReg: a cursor started at 254 yields R254, then RZ, then
    // constants.
    if (next_ > RegisterZeroIndex) return context_.Constant(0);
    Operand* reg = InstEmitHelper::GetReg(context_, next_++);
    // The copy fixes the value at the time of the read. EmitTmml, for one, writes a destination
    // between two queries on the same sources, and that destination may be a source register.
    return context_.Copy(reg);
}

TextureDests GetTextureDests(EmitterContext& context, int rd, int mask) {
    TextureDests dests;
    for (int component = 0; component < 4; component++) {
        if ((mask & (1 << component)) == 0) continue;
        // Registers are packed by count, not by component: mask 0b1010 with rd 4 puts y in R4 and
        // w in R5.
        int reg = rd + dests.Count;
        if (reg >= RegisterZeroIndex) break;
        dests.Regs[static_cast<std::size_t>(dests.Count++)] = InstEmitHelper::GetReg(context, reg);
    }
    return dests;
}

SamplerType ConvertSamplerType(Decoders::TexDim dimension) {
    return TexDimTypes[static_cast<int>(dimension) & 7];
}

// Masking drops flags such as Array and Shadow, so a one-dimensional array counts too.
bool Is1D(SamplerType type) { return (type & SamplerType::Mask) == SamplerType::Texture1D; }

SamplerType As2D(SamplerType type) {
    if (!Is1D(type)) return type;
    return (type & ~SamplerType::Mask) | SamplerType::Texture2D;
}

int Dimensions(SamplerType type) { return SamplerTypeExtensions::Dimensions(type); }

void EmitTextureSample(EmitterContext& context, SamplerType type, TextureFlags flags, int handle, int componentMask,
                       std::span<Operand* const> dests, std::span<Operand* const> sources) {
    // A bindless operation ignores the handle argument, as its handle is already the first source.
    SetBindingPair setAndBinding{0, 0};
    if (!IntermediateRepresentation::HasFlag(flags, TextureFlags::Bindless)) {
        setAndBinding = TextureResources(context).GetTextureOrImageBinding(
            Instruction::TextureSample, type, TextureFormat::Unknown, flags, -1, handle);
    }
    context.TextureSample(type, flags, setAndBinding, componentMask, dests, sources);
}

Translation::ResourceManager& TextureResources(EmitterContext& context) {
    if (context.ResourceManager == nullptr) {
        throw InvalidOperationException("The emitter context has no resource manager.");
    }
    return *context.ResourceManager;
}

IGpuAccessor& TextureAccessor(EmitterContext& context) {
    if (context.TranslatorContext == nullptr) {
        throw InvalidOperationException("The emitter context has no translator context.");
    }
    return context.TranslatorContext->GpuAccessor;
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
