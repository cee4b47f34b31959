#pragma once
#include "Shader/Translation/HostApi.h"
#include "Shader/Translation/PassHooks.h"
#include "Shader/Translation/TargetLanguage.h"
#include "Shader/Translation/TranslationFlags.h"

namespace Kestrov::Graphics::Shader::Translation {

// A build with QUILLFEN_VERIFY_IR checks the IR between passes in every translation; other builds
// only when the translation asks (the job runner does when QUILLFEN_XLATE_VERIFY is set).
#ifdef QUILLFEN_VERIFY_IR
inline constexpr bool VerifyIrByDefault = true;
#else
inline constexpr bool VerifyIrByDefault = false;
#endif

struct TranslationOptions {
    Translation::TargetLanguage TargetLanguage = Translation::TargetLanguage::Glsl;
    HostApi TargetHostApi = HostApi::OpenGL;
    TranslationFlags Flags = TranslationFlags::None;
    // Verify each function's IR after every pass; a broken invariant fails the translation.
    bool VerifyIr = VerifyIrByDefault;
    // Checks or dumps after named passes, and an observer of every pass and step (none: nothing
    // of that).
    const PassHooks* Hooks = nullptr;
};

} // namespace Kestrov::Graphics::Shader::Translation
