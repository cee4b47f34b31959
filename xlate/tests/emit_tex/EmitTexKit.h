#pragma once
// Runs texture and surface instruction words through their emitters inside a translation (with a
// resource manager and an accessor whose texture types and image formats a test sets) and prints
// the operation list as IR text, with sampler types and texture flags spelled out by name.
#include <cstdint>
#include <map>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Arena.h"
#include "Shader/SamplerType.h"
#include "Shader/ShaderStage.h"
#include "Shader/TextureFormat.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"

namespace Kestrov::EmitTex {

namespace Sh = Graphics::Shader;
namespace Tr = Graphics::Shader::Translation;
using Sh::SamplerType;
using Sh::TextureFormat;
using Test::Asm;

// Answers the texture and image questions from maps keyed by handle (unlisted handles get the
// interface's defaults) and keeps every question and warning.
struct TexAccessor : Test::AsmAccessor {
    TexAccessor() : AsmAccessor({}) {}

    std::map<int, SamplerType> Types;
    std::map<int, TextureFormat> Formats;
    std::vector<std::string> Logs;
    std::vector<std::string> Questions;

    void Log(const std::string& message) override { Logs.push_back(message); }
    SamplerType QuerySamplerType(int handle, int cbufSlot) override;
    TextureFormat QueryTextureFormat(int handle, int cbufSlot) override;
};

class Emission {
public:
    explicit Emission(Sh::ShaderStage stage = Sh::ShaderStage::Fragment);

    TexAccessor Accessor;

    // Decodes word through the opcode table and calls its emitter.
    void Emit(std::uint64_t word);
    // The IR text of everything emitted so far.
    std::string Text() const;
    Tr::EmitterContext& Context() { return *context_; }
    Tr::ResourceManager& Resources() { return *resources_; }

private:
    Arena arena_;
    Tr::TranslatorContext* translator_ = nullptr;
    std::unique_ptr<Tr::ResourceManager> resources_;
    std::unique_ptr<Tr::EmitterContext> context_;
};

// One instruction word of a form, fields by their operand-view names.
inline std::uint64_t Word(std::string_view form, std::initializer_list<Asm::Field> fields) {
    return Asm::Encode(form, fields);
}

// One golden case: an instruction word and the IR text that it emits.
struct GoldenRow {
    const char* Name;
    std::uint64_t Encoding;
    const char* Ir;
};

// The IR text of one word emitted in a fresh fragment-shader translation.
std::string EmitText(std::uint64_t word);
// The failure ("Kind: message") of emitting one word in a fresh translation, or "" when it emits.
std::string FailureOf(std::uint64_t word);

// Each row's word, emitted in a fresh translation, gives the row's IR text.
void ExpectGoldenRows(std::span<const GoldenRow> rows);

// Each word, emitted in a fresh translation, emits no operation, registers no texture or image
// and asks the accessor nothing.
void ExpectEmitsNothing(std::span<const std::uint64_t> words);

// "Texture2D|Array|Shadow", "IntCoords|LodLevel", ... (what the IR text shows).
std::string SamplerTypeText(SamplerType type);
std::string TextureFlagsText(int flags);

} // namespace Kestrov::EmitTex
