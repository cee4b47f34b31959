#pragma once
// Validation of SPIR-V modules for the tests: every module a test produces goes through here.
// Modules are checked in process with SPIRV-Tools for the Vulkan 1.1 environment (the modules
// declare SPIR-V 1.3), the same rules as `spirv-val --target-env vulkan1.1`.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Kestrov::Testing {

// Empty when the module is valid, else the validator's messages.
std::string ValidateSpirv(std::span<const uint8_t> module);

// Readable text of a module (for failure messages), or the disassembler's complaint.
std::string DisassembleSpirv(std::span<const uint8_t> module);

// The module as little-endian words (a trailing partial word is dropped).
std::vector<uint32_t> SpirvWords(std::span<const uint8_t> module);

// The instructions after the five header words, each as its words (first word included). Stops at
// a word count of 0 or one that runs past the end.
std::vector<std::vector<uint32_t>> SpirvInstructions(std::span<const uint8_t> module);

// The result id that an instruction (as SpirvInstructions gives it) defines, or 0 when it has none.
uint32_t SpirvResultId(const std::vector<uint32_t>& instruction);

// For EXPECT_TRUE / ASSERT_TRUE: on failure carries the messages and the disassembly.
::testing::AssertionResult IsValidSpirv(std::span<const uint8_t> module);

} // namespace Kestrov::Testing
