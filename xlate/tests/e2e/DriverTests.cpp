// The translation driver over small assembled compute shaders: what reaches the module, and the
// driver's own failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"
#include "common/SpirvVal.h"

namespace Kestrov::Graphics::Shader::Translation {
namespace {

// Numbers from the SPIR-V specification, compared with raw instruction words below.
constexpr uint32_t OpFunction = 54;
constexpr uint32_t OpFunctionParameter = 55;
constexpr uint32_t OpVariable = 59;
constexpr uint32_t StorageClassWorkgroup = 4;

// Records the host questions in the order they are asked.
class RecordingAccessor : public ::Kestrov::Test::AsmAccessor {
public:
    using AsmAccessor::AsmAccessor;
    // Shared by the three recording overrides, in call order and with repeats kept. The shared
    // memory size query isn't recorded, so it can't disturb the order under test.
    std::vector<std::string> Questions;
    int SharedMemorySize = 1024;

    bool QueryHostReducedPrecision() override {
        Questions.push_back("ReducedPrecision");
        return true;
    }
    bool QueryHostSupportsShaderFloat64() override {
        Questions.push_back("ShaderFloat64");
        return false;
    }
    bool QueryZeroLocals() override {
        Questions.push_back("ZeroLocals");
        return true;
    }
    int QueryComputeSharedMemorySize() override { return SharedMemorySize; }
};

// Decodes the code in its constructor and keeps everything the decoded context was given alive
// beside it. Context is a plain pointer that is never deleted here, so it must not be used after
// this object is gone.
struct Translation {
    explicit Translation(const ::Kestrov::Test::Asm& code, TargetLanguage language = TargetLanguage::Spirv)
        : Accessor(code.Bytes()) {
        TranslationOptions options;
        options.TargetLanguage = language;
        options.TargetHostApi = HostApi::Vulkan;
        options.Flags = TranslationFlags::Compute;
        options.VerifyIr = true;
        Context = Translator::DecodeShader(0, Accessor, options, JobArena);
    }

    Arena JobArena;
    RecordingAccessor Accessor;
    TranslatorContext* Context = nullptr;
};

std::vector<std::vector<uint32_t>> Instructions(const std::vector<uint8_t>& module, uint32_t opcode) {
    std::vector<std::vector<uint32_t>> found;
    for (std::vector<uint32_t>& instruction : Testing::SpirvInstructions(module)) {
        // The first word of a SPIR-V instruction holds the word count in its high half and the
        // opcode in its low half: 0x00050036 is five words of opcode 0x36, or 54. Matches are
        // moved out of the list, which is not used again.
        if ((instruction.at(0) & 0xFFFF) == opcode) found.push_back(std::move(instruction));
    }
    return found;
}

bool HasWorkgroupVariable(const std::vector<uint8_t>& module) {
    for (const std::vector<uint32_t>& variable : Instructions(module, OpVariable)) {
        // The words of OpVariable are header, result type, result id and storage class, so the
        // class is at index 3. The size test comes first to keep a short instruction from being
        // read past its end.
        if (variable.size() > 3 && variable[3] == StorageClassWorkgroup) return true;
    }
    return false;
}

// main: R1 = R0 + R0; call; store R2 to shared memory. callee: R2 = R1 + R1; return.
::Kestrov::Test::Asm CallAndSharedStore() {
    ::Kestrov::Test::Asm code;
    // The callee sits behind Exit, so it is entered only through the call. It reads R1, which main
    // sets, and sets R2, which main stores; these two registers are what must cross the function
    // boundary.
    code.Op("IaddR", {{"Dest", 1}, {"SrcA", 0}, {"SrcB", 0}})
        .Op("Cal", "callee", {{"Pred", 0}})
        .Op("Sts", {{"Dest", 2}, {"SrcA", 255}, {"LsSize2", 4}})
        .Op("Exit")
        .Label("callee")
        .Op("IaddR", {{"Dest", 2}, {"SrcA", 1}, {"SrcB", 1}})
        .Op("Ret");
    return code;
}

TEST(DriverTest, CallsAndSharedMemoryReachAValidModule) {
    Translation t(CallAndSharedStore());
    ShaderProgram program = t.Context->Translate(false);
    ASSERT_TRUE(program.BinaryCode.has_value());
    EXPECT_EQ(program.Language, TargetLanguage::Spirv);
    EXPECT_FALSE(program.Code.has_value());
    const std::vector<uint8_t>& module = *program.BinaryCode;
    EXPECT_TRUE(Testing::IsValidSpirv(module));
    // The entry and the callee: the call is kept as a call, not expanded in place.
    EXPECT_EQ(Instructions(module, OpFunction).size(), 2u);
    // The callee's in-argument R1 and out-argument R2; the entry takes none.
    EXPECT_EQ(Instructions(module, OpFunctionParameter).size(), 2u);
    EXPECT_TRUE(HasWorkgroupVariable(module));
    EXPECT_EQ(program.Info.Stage, ShaderStage::Compute);
    EXPECT_EQ(program.Info.VerticesPerOutputPrimitive, 1);
}

TEST(DriverTest, SharedMemoryIsDeclaredOnlyWhenUsed) {
    ::Kestrov::Test::Asm code;
    // The accessor still reports 1024 bytes of shared memory here, so this shows that the reported
    // size alone doesn't bring in the variable.
    code.Op("IaddR", {{"Dest", 1}, {"SrcA", 0}, {"SrcB", 0}}).Op("Exit");
    Translation t(code);
    ShaderProgram program = t.Context->Translate(false);
    ASSERT_TRUE(program.BinaryCode.has_value());
    EXPECT_TRUE(Testing::IsValidSpirv(*program.BinaryCode));
    EXPECT_FALSE(HasWorkgroupVariable(*program.BinaryCode));
}

TEST(DriverTest, HostCapabilitiesAreAskedLastInOrder) {
    ::Kestrov::Test::Asm code;
    code.Op("Exit");
    Translation t(code);
    // The program is dropped; only the questions recorded along the way matter.
    t.Context->Translate(false);
    // Earlier stages may ask too; the generator step asks the three questions last, in this order.
    ASSERT_GE(t.Accessor.Questions.size(), 3u);
    // The assertion above keeps end() - 3 within the vector. With five questions this takes those
    // at indexes 2 to 4.
    std::vector<std::string> last(t.Accessor.Questions.end() - 3, t.Accessor.Questions.end());
    EXPECT_EQ(last, (std::vector<std::string>{"ReducedPrecision", "ShaderFloat64", "ZeroLocals"}));
}

TEST(DriverTest, AFunctionWithoutCodeStaysInTheProgram) {
    ::Kestrov::Test::Asm code;
    code.Op("IaddR", {{"Dest", 1}, {"SrcA", 0}, {"SrcB", 0}}).Op("Exit");
    Translation t(code);
    // The same manager must serve both the emit step and the later Translate call, since the
    // emitted code refers to resources that it hands out.
    ResourceManager* resources = t.Context->CreateResourceManager(false);
    int initializationOperations = 0;
    std::vector<Translator::FunctionCode> functions = Translator::EmitShader(
        t.Context->JobArena, *t.Context, *resources, t.Context->Program, false, true, initializationOperations);
    // Joins the emitted entry function as an entry with no operations. The count of 2 below shows
    // that it is still declared and not dropped.
    functions.push_back(Translator::FunctionCode{});
    ShaderProgram program = t.Context->Translate(functions, *resources, t.Context->Program.UsedFeatures, 0, false);
    ASSERT_TRUE(program.BinaryCode.has_value());
    EXPECT_TRUE(Testing::IsValidSpirv(*program.BinaryCode));
    EXPECT_EQ(Instructions(*program.BinaryCode, OpFunction).size(), 2u);
}

TEST(DriverTest, GlslGivesTextAndNoModule) {
    ::Kestrov::Test::Asm code;
    code.Op("Exit");
    Translation t(code, TargetLanguage::Glsl);
    ShaderProgram program = t.Context->Translate(false);
    EXPECT_EQ(program.Language, TargetLanguage::Glsl);
    EXPECT_FALSE(program.BinaryCode.has_value());
    ASSERT_TRUE(program.Code.has_value());
    // A search with rfind limited to position 0 is a prefix test: it gives 0 if the text starts
    // with this line and npos otherwise. The line end is CR LF.
    EXPECT_EQ(program.Code->rfind("#version 460 core\r\n", 0), 0u);
}

TEST(DriverTest, OnlySpirvAndGlslHaveBackEnds) {
    struct Row {
        TargetLanguage language;
        std::string message;
    };
    // A language with a name is reported by that name, a value outside the enumeration by its
    // number.
    const Row rows[] = {
        {TargetLanguage::Arb, "Arb"},
        {static_cast<TargetLanguage>(7), "7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        ::Kestrov::Test::Asm code;
        code.Op("Exit");
        // Built outside the try block: decoding must succeed for these languages too, and only
        // Translate may refuse them.
        Translation t(code, row.language);
        try {
            t.Context->Translate(false);
            // Reached only if nothing was thrown. An exception of another type passes the handler
            // and fails the test as well.
            ADD_FAILURE() << "translated";
        } catch (const NotImplementedException& failure) {
            EXPECT_EQ(std::string(failure.what()), row.message);
        }
    }
}

TEST(DriverTest, ComputeDefinitionsForTheAsComputePath) {
    ::Kestrov::Test::Asm code;
    code.Op("Exit");
    Translation t(code);
    // With false the context's own definitions come back; with true the stage is compute and the
    // local size is 32 by 32 by 1.
    ShaderDefinitions own = t.Context->GetDefinitions(false);
    EXPECT_EQ(own.ComputeLocalSizeX, t.Context->Definitions.ComputeLocalSizeX);
    ShaderDefinitions asCompute = t.Context->GetDefinitions(true);
    EXPECT_EQ(asCompute.Stage, ShaderStage::Compute);
    EXPECT_EQ(asCompute.ComputeLocalSizeX, 32);
    EXPECT_EQ(asCompute.ComputeLocalSizeY, 32);
    EXPECT_EQ(asCompute.ComputeLocalSizeZ, 1);
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation
