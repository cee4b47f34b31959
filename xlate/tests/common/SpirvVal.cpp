/*
 * Reads SPIR-V modules given as bytes, in two ways. SpirvWords, SpirvInstructions and
 * SpirvResultId take a module apart without judging it and report no error for a malformed one.
 * ValidateSpirv and DisassembleSpirv hand it to SPIRV-Tools and return text, which IsValidSpirv
 * joins into one test failure message.
 */
#include "common/SpirvVal.h"

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp11>
#include <spirv-tools/libspirv.hpp>

#include <cstddef>
#include <cstring>
#include <vector>

namespace Kestrov::Testing {

namespace {

constexpr spv_target_env TargetEnv = SPV_ENV_VULKAN_1_1;

bool ToWords(std::span<const uint8_t> module, std::vector<uint32_t>& words, std::string& error) {
    if (module.size() % 4 != 0) {
        error = "module length " + std::to_string(module.size()) + " is not a multiple of 4";
        return false;
    }
    words.resize(module.size() / 4);
    // An empty span may have a null pointer, which memcpy must not be given even for 0 bytes.
    if (!module.empty()) std::memcpy(words.data(), module.data(), module.size());
    return true;
}

} // namespace

std::vector<uint32_t> SpirvWords(std::span<const uint8_t> module) {
    // Rounds down, so trailing bytes are ignored: 10 bytes give 2 words.
    std::vector<uint32_t> words(module.size() / 4);
    for (size_t i = 0; i < words.size(); i++) {
        words[i] = uint32_t(module[i * 4]) | uint32_t(module[i * 4 + 1]) << 8 | uint32_t(module[i * 4 + 2]) << 16 |
                   uint32_t(module[i * 4 + 3]) << 24;
    }
    return words;
}

std::vector<std::vector<uint32_t>> SpirvInstructions(std::span<const uint8_t> module) {
    std::vector<uint32_t> words = SpirvWords(module);
    std::vector<std::vector<uint32_t>> instructions;
    // The module header takes five words: magic number, version, generator, id bound and schema.
    size_t at = 5;
    while (at < words.size()) {
        // The word 0x0004003B means 4 words of opcode 59, OpVariable.
        size_t count = words[at] >> 16;
        // A count of 0 would never advance and one beyond the end would read past the words;
        // either ends the walk and keeps the instructions before it.
        if (count == 0 || at + count > words.size()) break;
        instructions.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(at),
                                  words.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
    }
    return instructions;
}

uint32_t SpirvResultId(const std::vector<uint32_t>& instruction) {
    if (instruction.empty()) return 0;
    bool hasResult = false;
    bool hasResultType = false;
    spv::HasResultAndType(static_cast<spv::Op>(instruction[0] & 0xFFFFu), &hasResult, &hasResultType);
    // A result type takes word 1 and moves the id to word 2; without one, as in OpTypeFloat, the
    // id is in word 1. The 0 returned otherwise is no valid id.
    size_t at = hasResultType ? 2 : 1;
    if (!hasResult || at >= instruction.size()) return 0;
    return instruction[at];
}

std::string ValidateSpirv(std::span<const uint8_t> module) {
    std::vector<uint32_t> words;
    std::string messages;
    if (!ToWords(module, words, messages)) return messages;
    spvtools::SpirvTools tools(TargetEnv);
    tools.SetMessageConsumer([&messages](spv_message_level_t, const char*, const spv_position_t& position,
                                         const char* message) {
        messages += "word " + std::to_string(position.index) + ": " + message + "\n";
    });
    if (tools.Validate(words.data(), words.size())) return {};
    // An empty return value means valid, so a rejection must carry some text.
    if (messages.empty()) messages = "rejected without a message";
    return messages;
}

std::string DisassembleSpirv(std::span<const uint8_t> module) {
    std::vector<uint32_t> words;
    std::string error;
    if (!ToWords(module, words, error)) return error;
    spvtools::SpirvTools tools(TargetEnv);
    tools.SetMessageConsumer([&error](spv_message_level_t, const char*, const spv_position_t&,
                                      const char* message) { error += message; });
    std::string text;
    if (!tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_NO_HEADER)) return "(cannot disassemble: " + error + ")";
    return text;
}

::testing::AssertionResult IsValidSpirv(std::span<const uint8_t> module) {
    std::string messages = ValidateSpirv(module);
    if (messages.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "spirv-val (vulkan1.1) rejects the module:\n"
                                         << messages << DisassembleSpirv(module);
}

} // namespace Kestrov::Testing
