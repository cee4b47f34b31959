// Code that once gave a module the validator rejects while the job reported success: stage-bound
// instructions and built-ins in the wrong stage, indexed outputs, colliding locations. Each case
// goes through the whole pipeline (header, decoder, emitters, optimiser, back end): it either
// translates to a valid module or fails with the job error text that names what is wrong.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Common/Failures.h"
#include "Pipeline.h"
#include "Shader/ShaderStage.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"
#include "common/SpirvVal.h"

namespace {

namespace Sh = Kestrov::Graphics::Shader;
using Kestrov::Test::Asm;
using Sh::ShaderStage;

// Program header words of a graphics stage: enough for the stage, a geometry shader's output and
// a tessellation control shader's patch size, and colour target 0 of a fragment shader.
std::vector<uint8_t> Header(ShaderStage stage, uint32_t threads) {
    // The array starts as zeros, so a word that is not set below reads as 0 in the header. Its 20
    // words make 80 bytes, and the shader code starts right after them.
    std::array<uint32_t, 20> w{};
    // The low bits hold 2 for a fragment header and 1 for the other stages; the stage number sits
    // from bit 10 up. Both parts must agree with the stage a case asks for, because a graphics
    // program carries its stage nowhere else.
    w[0] = (stage == ShaderStage::Fragment ? 2u : 1u) | static_cast<uint32_t>(stage) << 10;
    // The count goes into the top byte: 3 gives 0x03000000. With 0 the word stays 0, which is how
    // the last case makes a patch without output vertices.
    w[2] = threads << 24;           // threads per input primitive
    w[3] = 7u << 24;                // triangle strip
    w[4] = 3;                       // maximum output vertices
    // Four low bits set enable the four components of colour target 0.
    if (stage == ShaderStage::Fragment) w[18] = 0xF;
    std::vector<uint8_t> bytes;
    for (uint32_t word : w) {
        // Words are written low byte first, so 0x03000000 becomes 00 00 00 03.
        for (int b = 0; b < 4; b++) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return bytes;
}

// The job's outcome: "valid", the validator's complaint, or the job's error text.
std::string Translate(ShaderStage stage, const Asm& code, uint32_t threads) {
    // A compute program has no header, so its code begins at byte 0; a graphics program's code
    // begins at byte 80.
    std::vector<uint8_t> bytes = stage == ShaderStage::Compute ? std::vector<uint8_t>() : Header(stage, threads);
    std::vector<uint8_t> body = code.Bytes();
    bytes.insert(bytes.end(), body.begin(), body.end());
    Kestrov::Test::AsmAccessor accessor(bytes);
    Sh::Translation::TranslationOptions options{Sh::Translation::TargetLanguage::Spirv,
                                                Sh::Translation::HostApi::Vulkan,
                                                Sh::Translation::TranslationFlags::DebugMode};
    // Without a header, this flag is the only thing that tells the pipeline the program is a
    // compute shader.
    if (stage == ShaderStage::Compute) options.Flags = options.Flags | Sh::Translation::TranslationFlags::Compute;
    try {
        Sh::ShaderProgram program = Xlate::RunPipeline(accessor, options);
        // No case expects this text, so a run that ends without an error and without a module
        // still fails the comparison.
        if (!program.BinaryCode) return "no module";
        std::string messages = Kestrov::Testing::ValidateSpirv(*program.BinaryCode);
        // The disassembly follows the validator's complaint, so that a failed comparison shows the
        // module that caused it.
        return messages.empty() ? "valid" : messages + Kestrov::Testing::DisassembleSpirv(*program.BinaryCode);
    } catch (const Kestrov::XlateException& failure) {
        std::string message = failure.what();
        // The kind comes first, so a case also pins the type of the error. Just the first line of
        // the message is kept; when there is no newline, find gives npos and substr keeps the
        // whole text.
        return std::string(failure.Kind()) + ": " + message.substr(0, message.find('\n'));
    }
}

// Special register numbers.
constexpr int SrInvocationId = 17;
constexpr int SrThreadIdX = 33;
constexpr int SrWorkGroupIdX = 37;

// Reads the special register into register 0 and stores that to attribute 0 at 0x80. The store
// gives the value a use; without it the read would be dead code and its translation might go
// untested.
Asm ReadSpecialRegisterIntoAttribute0(int sreg) {
    Asm a;
    a.Op("S2r", {{"Dest", 0}, {"SReg", sreg}})
        .Op("Ast", {{"Dest", 0}, {"SrcA", 255}, {"Imm11", 0x80}})
        .Op("Exit");
    return a;
}

// One program and the exact text Translate must return for it. The program is a function, so it is
// assembled when its case runs and not while the table is built.
struct Case {
    const char* Name;
    ShaderStage Stage;
    std::function<Asm()> Code;
    std::string Outcome;
    // It stands last and has a default, so only a case that needs another count has to name it.
    uint32_t Threads = 3; // per input primitive: a tessellation control shader's output patch size
};

TEST(InvalidModules, StageBoundCodeTranslatesValidOrFailsByName) {
    const Case cases[] = {
        {"KIL in a compute shader ends the invocation", ShaderStage::Compute,
         [] {
             Asm a;
             // SPIR-V allows OpKill only in the fragment stage, so the compute module must end the
             // invocation by other means to be valid.
             a.Op("Kil", {{"Pred", 0}}).Op("Exit");
             return a;
         },
         "valid"},
        {"KIL in a fragment shader still discards", ShaderStage::Fragment,
         [] {
             Asm a;
             a.Op("Kil", {{"Pred", 0}}).Op("Exit");
             return a;
         },
         "valid"},
        {"KIL in a function called by a compute shader", ShaderStage::Compute,
         [] {
             Asm a;
             // The callee's code follows Exit and is reached through the call alone. A return
             // there would go back to the caller and not end the invocation, so this KIL must fail
             // although the same one in the main program is valid.
             a.Op("Cal", "callee").Op("Exit").Label("callee").Op("Kil", {{"Pred", 0}}).Op("Ret");
             return a;
         },
         "InvalidOperationException: Instruction KIL in a called function is not valid in a Compute shader."},
        {"OUT in a compute shader", ShaderStage::Compute,
         [] {
             Asm a;
             a.Op("OutR", {{"OutType", 1}}).Op("Exit");
             return a;
         },
         "InvalidOperationException: Instruction OUT is not valid in a Compute shader."},
        {"OUT in a vertex shader", ShaderStage::Vertex,
         [] {
             Asm a;
             // This is a different opcode from the OutR of the compute case, with another OutType,
             // yet the error text names both of them OUT.
             a.Op("OutI", {{"OutType", 3}}).Op("Exit");
             return a;
         },
         "InvalidOperationException: Instruction OUT is not valid in a Vertex shader."},
        {"IPA in a vertex shader reads 0", ShaderStage::Vertex,
         [] {
             Asm a;
             // Idx 1 with register 1 as SrcA makes this the indexed form; the tessellation control
             // case below takes the direct form with a fixed offset.
             a.Op("Ipa", {{"Dest", 0}, {"SrcA", 1}, {"Idx", 1}})
                 .Op("Ast", {{"Dest", 0}, {"SrcA", 255}, {"Imm11", 0x80}})
                 .Op("Exit");
             return a;
         },
         "valid"},
        {"IPA in a tessellation control shader reads 0", ShaderStage::TessellationControl,
         [] {
             Asm a;
             // The interpolated read goes to register 0 and an ordinary read to register 1. Their
             // sum is what gets stored, so both reads have a use in the final program.
             a.Op("Ipa", {{"Dest", 0}, {"SrcA", 255}, {"Imm10", 0x84}})
                 .Op("Ald", {{"Dest", 1}, {"SrcA", 255}, {"Imm11", 0x80}})
                 .Op("FaddR", {{"Dest", 0}, {"SrcA", 0}, {"SrcB", 1}})
                 .Op("Ast", {{"Dest", 0}, {"SrcA", 255}, {"Imm11", 0x80}})
                 .Op("Exit");
             return a;
         },
         "valid"},
        {"invocation id in a vertex shader reads 0", ShaderStage::Vertex,
         [] { return ReadSpecialRegisterIntoAttribute0(SrInvocationId); }, "valid"},
        {"invocation id in a geometry shader", ShaderStage::Geometry,
         [] { return ReadSpecialRegisterIntoAttribute0(SrInvocationId); }, "valid"},
        {"thread id in a vertex shader reads 0", ShaderStage::Vertex,
         [] { return ReadSpecialRegisterIntoAttribute0(SrThreadIdX); }, "valid"},
        {"work-group id in a tessellation control shader reads 0", ShaderStage::TessellationControl,
         [] { return ReadSpecialRegisterIntoAttribute0(SrWorkGroupIdX); }, "valid"},
        {"vertex id with a vertex register goes through the vertex index", ShaderStage::Vertex,
         [] {
             Asm a;
             // Offset 0x2FC is the vertex id. SrcB names register 1 as the vertex register here,
             // while the fragment case below passes 255 and so names none.
             a.Op("Ald", {{"Dest", 0}, {"SrcA", 255}, {"SrcB", 1}, {"Imm11", 0x2FC}})
                 .Op("Ald", {{"Dest", 1}, {"SrcA", 255}, {"SrcB", 1}, {"Imm11", 0x2F8}})
                 .Op("Ast", {{"Dest", 0}, {"SrcA", 255}, {"Imm11", 0x80}, {"AlSize", 1}})
                 .Op("Exit");
             return a;
         },
         "valid"},
        {"vertex id outside the vertex stage reads 0", ShaderStage::Fragment,
         [] {
             Asm a;
             a.Op("Ald", {{"Dest", 0}, {"SrcA", 255}, {"SrcB", 255}, {"Imm11", 0x2FC}}).Op("Exit");
             return a;
         },
         "valid"},
        {"indexed outputs are initialised by location and component", ShaderStage::Vertex,
         [] {
             Asm a;
             // The target address comes from register 1 at run time, so the translator cannot tell
             // which output is written and must allow for more than one.
             a.Op("Ast", {{"Dest", 0}, {"SrcA", 1}, {"Imm11", 0}}).Op("Exit");
             return a;
         },
         "valid"},
        {"indexed attribute store in a fragment shader writes nothing", ShaderStage::Fragment,
         [] {
             Asm a;
             a.Op("Ast", {{"Dest", 4}, {"SrcA", 1}, {"Imm11", 0}}).Op("Exit");
             return a;
         },
         "valid"},
        {"indexed attribute store in a compute shader writes nothing", ShaderStage::Compute,
         [] {
             Asm a;
             // The load and the store both take their address from register 1, so a compute
             // shader's indexed read is covered together with its indexed write.
             a.Op("Ald", {{"Dest", 2}, {"SrcA", 1}, {"Imm11", 0}})
                 .Op("Ast", {{"Dest", 2}, {"SrcA", 1}, {"Imm11", 0}})
                 .Op("Exit");
             return a;
         },
         "valid"},
        {"a per-patch and a per-vertex output at one location", ShaderStage::TessellationControl,
         [] {
             Asm a;
             // The first store is per vertex; the second, with P set, is per patch. Each would do
             // alone, but both come out at location 0, and the error must name that clash.
             a.Op("Ast", {{"Dest", 0}, {"SrcA", 255}, {"Imm11", 0x80}})
                 .Op("Ast", {{"Dest", 0}, {"SrcA", 255}, {"Imm11", 0x18}, {"P", 1}})
                 .Op("Exit");
             return a;
         },
         "InvalidOperationException: Per-patch attribute 0 and a per-vertex attribute share output location 0 in a "
         "TessellationControl shader."},
        {"a tessellation control shader without output vertices", ShaderStage::TessellationControl,
         [] { return ReadSpecialRegisterIntoAttribute0(SrInvocationId); },
         "InvalidOperationException: A TessellationControl shader must output at least one vertex per patch; its "
         "program header gives 0.",
         0},
    };
    for (const Case& c : cases) {
        // EXPECT and not ASSERT, so one wrong outcome does not hide the cases after it; the name
        // tells which case failed.
        EXPECT_EQ(Translate(c.Stage, c.Code(), c.Threads), c.Outcome) << c.Name;
    }
}

} // namespace
