/*
 * Holds the state of one translation and derives the depth output's register from the colour
 * targets.
 */
#include "Shader/Translation/TranslatorContext.h"

#include <bit>

namespace Kestrov::Graphics::Shader::Translation {

TranslatorContext::TranslatorContext(Arena& arena, ShaderDefinitions definitions, IGpuAccessor& gpuAccessor,
                                     uint64_t address, int localMemorySize, int size,
                                     Decoders::DecodedProgram program, const TranslationOptions& options)
    : JobArena(arena),
      Definitions(std::move(definitions)),
      GpuAccessor(gpuAccessor),
      Address(address),
      LocalMemorySize(localMemorySize),
      Size(size),
      Program(std::move(program)),
      InputIoUsage{FeatureFlags::None, 0, -1},
      Options(options) {}

int TranslatorContext::GetDepthRegister() const {
    // Only the number of set bits matters, not their positions: 0x0F has four, giving register 5,
    // and an empty mask gives 1.
    return std::popcount(static_cast<uint32_t>(Definitions.OmapTargets)) + 1;
}

} // namespace Kestrov::Graphics::Shader::Translation
