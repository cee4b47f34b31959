#pragma once
#include "Shader/CodeGen/HostCapabilities.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/StructuredIr/ShaderProperties.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/HostApi.h"
#include "Shader/Translation/ShaderDefinitions.h"

namespace Kestrov::Graphics::Shader::CodeGen {

// What a code generator receives besides the structured program. The pointed-to records belong to
// the translation and outlive the generation.
struct CodeGenParameters {
    const Translation::AttributeUsage* AttributeUsage = nullptr;
    const Translation::ShaderDefinitions* Definitions = nullptr;
    const StructuredIr::ShaderProperties* Properties = nullptr;
    CodeGen::HostCapabilities HostCapabilities;
    // The log sink for warnings.
    IGpuAccessor* Logger = nullptr;
    Translation::HostApi TargetHostApi = Translation::HostApi::Vulkan;
};

} // namespace Kestrov::Graphics::Shader::CodeGen
