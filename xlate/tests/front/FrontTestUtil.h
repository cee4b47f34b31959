/*
 * Decodes shader bytes once, when a Front is built, and then lends the resulting context, resource
 * manager and arena to every emitter it makes. The other constructors reduce their input to bytes
 * first, and a graphics stage gets a program header in front. A test can change Context or
 * Resources after construction, before it calls Emitter or Emit. Emitters hold plain pointers into
 * the Front, so it must outlive them.
 */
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
    // The values that no caller varies are fixed here; a test that needs others changes the fields
    // afterwards.
    return ShaderDefinitions(stage, state, false, 1, OutputTopology::TriangleStrip, 1, {}, omapTargets, false,
                             omapDepth, true, 0, nullptr);
}

struct Front {
    explicit Front(const Test::Asm& code, TranslationFlags flags = TranslationFlags::Compute)
        : Front(code.Bytes(), flags) {}

    // The code of a graphics stage behind a program header that names the stage (and nothing else).
    Front(const Test::Asm& code, ShaderStage stage) : Front(WithHeader(code, stage), TranslationFlags::None) {}

    static std::vector<uint8_t> WithHeader(const Test::Asm& code, ShaderStage stage) {
        std::vector<uint8_t> bytes(80, 0);
        // A non-fragment stage numbered 2 would give 1 | 2 << 10 = 0x801, stored low byte first as
        // 01 08 00 00. The other 76 header bytes stay 0.
        uint32_t w0 = (stage == ShaderStage::Fragment ? 2u : 1u) | static_cast<uint32_t>(stage) << 10;
        for (size_t b = 0; b < 4; b++) bytes[b] = static_cast<uint8_t>(w0 >> (8 * b));
        std::vector<uint8_t> body = code.Bytes();
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    }

    Front(std::vector<uint8_t> bytes, TranslationFlags flags) : Accessor(std::move(bytes)) {
        TranslationOptions options;
        options.TargetLanguage = TargetLanguage::Spirv;
        options.TargetHostApi = HostApi::Vulkan;
        options.Flags = flags;
        // Decoding comes before the resource manager, which takes its stage from the decoded
        // definitions.
        Context = Translator::DecodeShader(0, Accessor, options, JobArena);
        Resources = std::make_unique<ResourceManager>(Context->Definitions.Stage, Accessor,
                                                      ResourceReservations(false, true));
    }

    // Each call starts an empty operation list, but all emitters share one context and one
    // resource manager, including bindings already given out.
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

    // Members are destroyed in reverse order, so the resource manager goes before the accessor and
    // arena declared above it.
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
