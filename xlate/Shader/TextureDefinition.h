#pragma once
#include <string>
#include "Shader/SamplerType.h"
#include "Shader/TextureFormat.h"
#include "Shader/TextureUsageFlags.h"

namespace Kestrov::Graphics::Shader {

// A texture or image declaration, kept by ShaderProperties under (Set, Binding).
struct TextureDefinition {
    int Set = 0;
    int Binding = 0;
    int ArrayLength = 1;
    bool Separate = false;
    std::string Name;
    SamplerType Type = SamplerType::None;
    TextureFormat Format = TextureFormat::Unknown;
    TextureUsageFlags Flags = TextureUsageFlags::None;

    friend bool operator==(const TextureDefinition&, const TextureDefinition&) = default;
};

} // namespace Kestrov::Graphics::Shader
