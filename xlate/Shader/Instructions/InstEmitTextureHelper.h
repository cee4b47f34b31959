#pragma once
// What the texture, short-form texture and surface emitters share: the register cursors over the
// Ra and Rb ranges, the sampler type of a texture dimension, the last step of every sample (the
// binding and the TextureSample operation) and the translation's resources and accessor.
#include <array>
#include <span>

#include "Shader/IGpuAccessor.h"
#include "Shader/Instructions/InstEnums.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/IntermediateRepresentation/TextureFlags.h"
#include "Shader/SamplerType.h"

namespace Kestrov::Graphics::Shader::Translation {
class EmitterContext;
class ResourceManager;
} // namespace Kestrov::Graphics::Shader::Translation

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using IntermediateRepresentation::Operand;
using IntermediateRepresentation::TextureFlags;
using Translation::EmitterContext;

inline constexpr int RegisterZeroIndex = 255;

// Hands out the registers of one range in order: each read copies the register into a new local
// (RZ reads as 0); once past RZ every read is the constant 0 and emits nothing.
class RegisterCursor {
public:
    RegisterCursor(EmitterContext& context, int start) : context_(context), next_(start) {}
    Operand* Next();

private:
    EmitterContext& context_;
    int next_;
};

// Up to four result registers of a texture or image operation: Rd, Rd + 1, ... one per set bit of
// the mask, cut before the first that would be RZ.
struct TextureDests {
    std::array<Operand*, 4> Regs{};
    int Count = 0;

    std::span<Operand* const> Span() const { return {Regs.data(), static_cast<std::size_t>(Count)}; }
};
TextureDests GetTextureDests(EmitterContext& context, int rd, int mask);

SamplerType ConvertSamplerType(Decoders::TexDim dimension);
// The base kind with Texture1D turned into Texture2D (flags kept): one-dimensional textures are
// sampled as two-dimensional ones at y = 0.
SamplerType As2D(SamplerType type);
bool Is1D(SamplerType type);
int Dimensions(SamplerType type);

// The binding (set 0 binding 0 for a bindless operation, else the resource manager's for the
// handle) and the TextureSample operation with the given destinations and sources.
void EmitTextureSample(EmitterContext& context, SamplerType type, TextureFlags flags, int handle, int componentMask,
                       std::span<Operand* const> dests, std::span<Operand* const> sources);

// The translation's resources and accessor; a bare context has neither (InvalidOperationException).
Translation::ResourceManager& TextureResources(EmitterContext& context);
IGpuAccessor& TextureAccessor(EmitterContext& context);

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
