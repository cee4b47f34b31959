#pragma once
// Fixtures for the pipeline-front tests: a decoded translation over assembled code, with its
// resource manager, and emitter contexts bound to it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::Graphics::Shader::Translation {

// Graphics definitions of a stage with the given output map and graphics state.
inline ShaderDefinitions GraphicsDefinitions(ShaderStage stage, int omapTargets = 0, bool omapDepth = false,
                                             GpuGraphicsState state = IGpuAccessor::DefaultGraphicsState()) {
    return ShaderDefinitions(stage, state, false, 1, OutputTopology::TriangleStrip, 1, {}, omapTargets, false,
                             omapDepth, true, 0, nullptr);
}

struct Front {
    explicit Front(const Test::Asm& code, TranslationFlags flags = TranslationFlags::Compute)
        : Accessor(code.Bytes()) {
        TranslationOptions options;
        options.TargetLanguage = TargetLanguage::Spirv;
        options.TargetHostApi = HostApi::Vulkan;
        options.Flags = flags;
        Context = Translator::DecodeShader(0, Accessor, options, JobArena);
        Resources = std::make_unique<ResourceManager>(Context->Definitions.Stage, Accessor,
                                                      ResourceReservations(false, true));
    }

    std::unique_ptr<EmitterContext> Emitter(bool isNonMain = false) {
        auto emitter = std::make_unique<EmitterContext>(JobArena);
        emitter->TranslatorContext = Context;
        emitter->ResourceManager = Resources.get();
        emitter->Program = &Context->Program;
        emitter->IsNonMain = isNonMain;
        return emitter;
    }

    std::vector<Translator::FunctionCode> Emit(bool initializeOutputs = false) {
        int initOps = 0;
        return Translator::EmitShader(JobArena, *Context, *Resources, Context->Program, false, initializeOutputs, initOps);
    }

    Arena JobArena;
    Test::AsmAccessor Accessor;
    TranslatorContext* Context = nullptr;
    std::unique_ptr<ResourceManager> Resources;
};

inline std::string Print(const EmitterContext& emitter) {
    return IntermediateRepresentation::PrintOperations(emitter.GetOperations());
}

inline Test::Asm ExitOnly() {
    Test::Asm code;
    code.Op("Exit");
    return code;
}

} // namespace Kestrov::Graphics::Shader::Translation
