/*
 * Runs the emitter of a single encoded instruction inside a hand-built translation context and
 * turns the resulting IR into text that tests can compare. An Emission wires its accessor,
 * translator context, resource manager and emitter context together; Emit decodes a word and calls
 * its emitter, and Text prints the operations with readable sampler types and flags. The accessor
 * records each type and format query, so tests can also check what was asked. The free helpers
 * build a new Emission for each word, so no descriptors, logs or queries carry over.
 */
#include "EmitTexKit.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/Translation/ResourceReservations.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::EmitTex {

using Sh::ShaderStage;

// Records the query before the lookup, so queries answered from the test's own table are listed
// too. The table is keyed by handle alone; a handle without an entry falls back to the base
// accessor.
SamplerType TexAccessor::QuerySamplerType(int handle, int cbufSlot) {
    Questions.push_back(fmt::format("type {} {}", handle, cbufSlot));
    auto it = Types.find(handle);
    return it != Types.end() ? it->second : AsmAccessor::QuerySamplerType(handle, cbufSlot);
}

TextureFormat TexAccessor::QueryTextureFormat(int handle, int cbufSlot) {
    Questions.push_back(fmt::format("format {} {}", handle, cbufSlot));
    auto it = Formats.find(handle);
    return it != Formats.end() ? it->second : AsmAccessor::QueryTextureFormat(handle, cbufSlot);
}

namespace {

Tr::ShaderDefinitions MakeDefinitions(ShaderStage stage) {
    if (stage == ShaderStage::Compute) return Tr::ShaderDefinitions(ShaderStage::Compute, 1, 1, 1);
    return Tr::ShaderDefinitions(stage, Sh::IGpuAccessor::DefaultGraphicsState(), false, 1,
                                 Sh::OutputTopology::TriangleStrip, 1, {}, 0, false, false, true, 0, nullptr);
}

} // namespace

// The options' compute flag and the definitions both come from the same stage and have to agree.
// The emitter context keeps plain pointers to the translator context and the resource manager, so
// both must live as long as it does.
Emission::Emission(ShaderStage stage) {
    Tr::AttributeUsage usage(&Accessor);
    Sh::Decoders::DecodedProgram program(nullptr, {}, usage, Tr::FeatureFlags::None, 0, 0);
    Tr::TranslationOptions options;
    options.TargetLanguage = Tr::TargetLanguage::Spirv;
    options.TargetHostApi = Tr::HostApi::Vulkan;
    options.Flags = stage == ShaderStage::Compute ? Tr::TranslationFlags::Compute : Tr::TranslationFlags::None;
    translator_ = arena_.New<Tr::TranslatorContext>(arena_, MakeDefinitions(stage), Accessor, 0, 4096, 0,
                                                    std::move(program), options);
    resources_ = std::make_unique<Tr::ResourceManager>(stage, Accessor, Tr::ResourceReservations(false, true));
    context_ = std::make_unique<Tr::EmitterContext>(arena_);
    context_->TranslatorContext = translator_;
    context_->ResourceManager = resources_.get();
    // Points at the program inside the translator context, because the local one has been moved
    // from and ends with this constructor.
    context_->Program = &translator_->Program;
}

void Emission::Emit(std::uint64_t word) {
    context_->CurrOp = Sh::Decoders::InstTable::GetOp(0, word);
    // Thrown before the call through a null pointer could happen. FailureOf catches only
    // XlateException, so a badly encoded word ends the test instead of passing for an emitter
    // failure.
    if (context_->CurrOp.Emitter == nullptr) throw std::invalid_argument("word selects no emitter");
    context_->CurrOp.Emitter(*context_);
}

std::string SamplerTypeText(SamplerType type) {
    static const std::pair<SamplerType, const char*> flags[] = {
        {SamplerType::Array, "Array"}, {SamplerType::Multisample, "Multisample"}, {SamplerType::Shadow, "Shadow"}};
    std::string text = Sh::ToString(type & SamplerType::Mask);
    for (const auto& [flag, name] : flags) {
        if (HasFlag(type, flag)) text += std::string("|") + name;
    }
    return text;
}

// Bits 0 to 8 are named one by one, bits 16 to 19 hold an atomic operation's number, and all other
// bits are printed in hex so that none goes unnoticed. For example, 0x30041 gives
// "Bindless|Offset|Increment".
std::string TextureFlagsText(int flags) {
    static const char* const bits[] = {"Bindless", "Gather",  "Derivatives", "IntCoords", "LodBias",
                                       "LodLevel", "Offset",  "Offsets",     "Coherent"};
    static const char* const atomics[] = {"Add",        "Minimum",   "Maximum",    "Increment", "Decrement",
                                          "BitwiseAnd", "BitwiseOr", "BitwiseXor", "Swap",      "CAS"};
    std::string text;
    for (int i = 0; i < 9; i++) {
        if ((flags & (1 << i)) != 0) text += std::string(text.empty() ? "" : "|") + bits[i];
    }
    int atomic = (flags >> 16) & 0xF;
    // Four bits can hold up to 15 but the table ends at 9, so larger numbers must not index it.
    if (atomic != 0) text += std::string(text.empty() ? "" : "|") + (atomic < 10 ? atomics[atomic] : "atomic?");
    int rest = flags & ~0xF01FF;
    if (rest != 0) text += fmt::format("{}{:#x}", text.empty() ? "" : "|", rest);
    return text.empty() ? "None" : text;
}

std::string Emission::Text() const {
    std::string text = Graphics::Shader::IntermediateRepresentation::PrintOperations(context_->GetOperations());
    // The printer shows a combined sampler type as its number and the flags in hex.
    static const std::regex header(R"(\{(-?[0-9]+|[A-Za-z0-9]+), ([A-Za-z0-9]+), flags (0x[0-9a-f]+|0), )");
    std::string out;
    // The iterator refers to both the text and the pattern, so neither may change or go away
    // during the loop.
    auto begin = std::sregex_iterator(text.begin(), text.end(), header);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out += text.substr(last, static_cast<std::size_t>(m.position(0)) - last);
        std::string type = m[1].str();
        // The cast matters because isdigit is undefined for negative char values. A type already
        // printed as a name is kept.
        if (!type.empty() && (std::isdigit(static_cast<unsigned char>(type[0])) || type[0] == '-')) {
            type = SamplerTypeText(static_cast<SamplerType>(std::stoi(type)));
        }
        // Base 0 lets the prefix decide, so both "0x41" and a plain "0" are read correctly.
        int flags = static_cast<int>(std::stoul(m[3].str(), nullptr, 0));
        out += "{" + type + ", " + m[2].str() + ", " + TextureFlagsText(flags) + ", ";
        last = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    // Copies what follows the last header; without a match this is the whole text.
    out += text.substr(last);
    return out;
}

std::string EmitText(std::uint64_t word) {
    Emission emission;
    emission.Emit(word);
    return emission.Text();
}

// Gives an empty string when the emitter succeeds.
std::string FailureOf(std::uint64_t word) {
    Emission emission;
    try {
        emission.Emit(word);
    } catch (const XlateException& failure) {
        return std::string(failure.Kind()) + ": " + failure.what();
    }
    return "";
}

void ExpectGoldenRows(std::span<const GoldenRow> rows) {
    for (const GoldenRow& row : rows) {
        SCOPED_TRACE(row.Name);
        Emission emission;
        emission.Emit(row.Encoding);
        EXPECT_EQ(emission.Text(), row.Ir);
        // A warning would stand beside a placeholder.
        EXPECT_EQ(emission.Accessor.Logs, std::vector<std::string>{});
    }
}

void ExpectEmitsNothing(std::span<const std::uint64_t> words) {
    for (std::uint64_t word : words) {
        SCOPED_TRACE(testing::Message() << std::hex << word);
        Emission emission;
        emission.Emit(word);
        EXPECT_EQ(emission.Text(), "");
        EXPECT_TRUE(emission.Resources().GetTextureDescriptors().empty());
        EXPECT_TRUE(emission.Resources().GetImageDescriptors().empty());
        // Catches an emitter that queries a texture and only then gives up, which would leave no
        // trace in the text.
        EXPECT_TRUE(emission.Accessor.Questions.empty());
    }
}

} // namespace Kestrov::EmitTex
