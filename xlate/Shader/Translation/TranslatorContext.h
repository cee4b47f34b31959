#pragma once
// One translation: the shader's definitions, its accessor, where its code lies and how large it
// is, and the decoded program. Made once per job by Translator::DecodeShader.
#include <cstdint>
#include <string_view>

#include "Common/Arena.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/IoUsage.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/TranslationOptions.h"
#include "Shader/ShaderProgram.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/Translation/ResourceReservations.h"
#include "Shader/Translation/Translator.h"

namespace Kestrov::Graphics::Shader::Translation {

class TranslatorContext {
public:
    TranslatorContext(Arena& arena, ShaderDefinitions definitions, IGpuAccessor& gpuAccessor, uint64_t address,
                      int localMemorySize, int size, Decoders::DecodedProgram program,
                      const TranslationOptions& options);
    TranslatorContext(const TranslatorContext&) = delete;
    TranslatorContext& operator=(const TranslatorContext&) = delete;

    Arena& JobArena;
    ShaderDefinitions Definitions;
    IGpuAccessor& GpuAccessor;
    uint64_t Address;
    int LocalMemorySize;
    int Size;
    Decoders::DecodedProgram Program;
    // What the stage's inputs are assumed to use: every user attribute, nothing else.
    IoUsage InputIoUsage;
    TranslationOptions Options;

    const Translation::AttributeUsage& AttributeUsage() const { return Program.AttributeUsage; }
    bool IsDebugMode() const { return HasFlag(Options.Flags, TranslationFlags::DebugMode); }

    // The register after the colour outputs: the number of written colour components, plus 1.
    int GetDepthRegister() const;
    bool IsTransformFeedbackEmulated() const { return false; }

    // The rest of the pipeline after decoding: resources, emission, per-function SSA, optimiser
    // and transform passes, then Generate. Runs once per context.
    ShaderProgram Translate(bool asCompute);
    // From emitted code whose IR lies in the job arena.
    ShaderProgram Translate(std::vector<Translator::FunctionCode>& code, ResourceManager& resourceManager,
                            FeatureFlags usedFeatures, uint8_t clipDistanceMask, bool asCompute) {
        return TranslateIr(JobArena, false, code, resourceManager, usedFeatures, clipDistanceMask, asCompute);
    }
    // Structures the functions and hands them to the back end of the options' target language.
    // When the IR has an arena of its own (releaseIr), it is released (and functions emptied) once
    // structured.
    ShaderProgram Generate(std::vector<IntermediateRepresentation::Function*>& functions,
                           const Translation::AttributeUsage& attributeUsage, const ShaderDefinitions& definitions,
                           const ShaderDefinitions& ownDefinitions, ResourceManager& resourceManager,
                           FeatureFlags usedFeatures, uint8_t clipDistanceMask, Arena* releaseIr = nullptr);
    // Made in the job arena.
    ResourceManager* CreateResourceManager(bool vertexAsCompute);
    ShaderDefinitions GetDefinitions(bool asCompute) const;
    ResourceReservations GetResourceReservations();

private:
    // The passes and Generate over emitted code whose IR lies in irArena (the passes add theirs
    // there too); with releaseIr, irArena is released once the functions are structured.
    ShaderProgram TranslateIr(Arena& irArena, bool releaseIr, std::vector<Translator::FunctionCode>& code,
                              ResourceManager& resourceManager, FeatureFlags usedFeatures, uint8_t clipDistanceMask,
                              bool asCompute);

    // Tells the pass hooks' observer, if any, that the step named step (of Passes.def) ended.
    void Observe(std::string_view step) const {
        if (Options.Hooks != nullptr && Options.Hooks->Observe) Options.Hooks->Observe(step);
    }
};

} // namespace Kestrov::Graphics::Shader::Translation
