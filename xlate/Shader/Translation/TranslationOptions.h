#pragma once
#include "Shader/Translation/HostApi.h"
#include "Shader/Translation/TargetLanguage.h"
#include "Shader/Translation/TranslationFlags.h"

namespace Kestrov::Graphics::Shader::Translation {

struct TranslationOptions {
    Translation::TargetLanguage TargetLanguage = Translation::TargetLanguage::Glsl;
    HostApi TargetHostApi = HostApi::OpenGL;
    TranslationFlags Flags = TranslationFlags::None;
};

} // namespace Kestrov::Graphics::Shader::Translation
