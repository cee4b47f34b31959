#pragma once
// The seam between the job runner and the translation pipeline: one function that turns the
// shader behind an accessor into a program. The job runner takes it as a parameter, so tests
// hand in fakes.
#include <functional>

#include "Shader/IGpuAccessor.h"
#include "Shader/ShaderProgram.h"
#include "Shader/Translation/TranslationOptions.h"

namespace Xlate {

using Pipeline = std::function<Kestrov::Graphics::Shader::ShaderProgram(
    Kestrov::Graphics::Shader::IGpuAccessor& accessor, const Kestrov::Graphics::Shader::Translation::TranslationOptions& options)>;

// The real pipeline: decode the shader at address 0 with the options, then translate it (without
// the vertex-as-compute path).
Kestrov::Graphics::Shader::ShaderProgram RunPipeline(
    Kestrov::Graphics::Shader::IGpuAccessor& accessor, const Kestrov::Graphics::Shader::Translation::TranslationOptions& options);

} // namespace Xlate
