#pragma once
// The SPIR-V back end: turns one structured program into the bytes of one SPIR-V 1.3 module.
#include "Common/ObjectPool.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class SpirvGenerator {
public:
    using InstructionPoolPtr = std::unique_ptr<Spv::Generator::Module::InstructionPool>;
    using LiteralPoolPtr = std::unique_ptr<Spv::Generator::Module::LiteralPool>;

    static std::vector<uint8_t> Generate(const StructuredIr::StructuredProgramInfo& info,
                                         const CodeGenParameters& parameters);
    // The body of one function, with its entry point and execution modes for function 0.
    static void Generate(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info, int funcIndex);
    // The structured control flow of one function body.
    static void Generate(CodeGenContext& context, StructuredIr::AstBlock* mainBlock);

    // The process-wide pools that translations draw from and return to, and their lock.
    static Common::ObjectPool<InstructionPoolPtr>& InstructionPools();
    static Common::ObjectPool<LiteralPoolPtr>& LiteralPools();
    static std::mutex& PoolLock();
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
