// The real shaders of the test corpus that sample textures or use images: each job emits its IR
// without a failure, the IR is sound, every texture operation has somewhere to write, and every
// bound texture and image that the code names is one that the job types (the code names them by
// slot). The rest of the pipeline then translates the job into a valid module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Accessor.h"
#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Json.h"
#include "Pipeline.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstName.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/FeatureFlags.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "common/SpirvVal.h"

namespace Kestrov::EmitTex {
namespace {

namespace fs = std::filesystem;
namespace IR = Graphics::Shader::IntermediateRepresentation;
using namespace Graphics::Shader;
using Translation::TranslationFlags;

// Every case of the corpus with a texture or surface instruction in its code.
const char* const Cases[] = {
    "fs_discard_alpha", "fs_early_tests", "fs_lighting",        "fs_parallax", "fs_pbr",         "fs_point_coord",
    "img_blur",         "img_sample",     "tes_quads_displace", "tex_2d_bias", "tex_3d_cube",    "tex_array",
    "tex_fetch_size",   "tex_integer",    "tex_lod_grad",       "tex_offset",
};

fs::path CaseDir(const std::string& name) { return fs::path(XLATE_TEST_DATA) / "corpus" / name; }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Job {
    Xlate::Json Object;
    std::vector<uint8_t> Code;
    Translation::TranslationOptions Options;
};

Job LoadJob(const std::string& name) {
    Job job;
    job.Object = Xlate::Json::parse(ReadFile(CaseDir(name) / "job.json"));
    std::string code = ReadFile(CaseDir(name) / "code.bin");
    job.Code.assign(code.begin(), code.end());
    TranslationFlags flags = TranslationFlags::DebugMode;
    if (job.Object["stage"] == "cs") flags |= TranslationFlags::Compute;
    job.Options = {Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan, flags};
    return job;
}

bool IsTextureInstruction(IR::Instruction inst) {
    switch (inst) {
    case IR::Instruction::TextureSample:
    case IR::Instruction::ImageLoad:
    case IR::Instruction::ImageStore:
    case IR::Instruction::ImageAtomic:
    case IR::Instruction::Lod:
    case IR::Instruction::TextureQuerySize:
    case IR::Instruction::TextureQuerySamples: return true;
    default: return false;
    }
}

bool IsTextureForm(Decoders::InstName name) {
    static const std::set<std::string> names = {
        "Tex",    "TexB",   "Texs",   "TexsF16", "Tld",     "TldB",       "Tlds",   "TldsF16", "Tld4",
        "Tld4B",  "Tld4s",  "Tld4sF16", "Tmml",  "TmmlB",   "Txd",        "TxdB",   "Txq",     "TxqB",
        "Suatom", "SuatomB", "SuatomB2", "SuatomCas", "SuatomCasB", "Suld", "SuldB", "SuldD",  "SuldDB",
        "Sured",  "SuredB", "Sust",   "SustB",   "SustD",   "SustDB"};
    return names.count(Decoders::ToString(name)) != 0;
}

// Checks the texture operations of one operation list: known instructions, somewhere to write
// for those that return values, and no constant destination. Returns how many there are.
int CheckTextureOperations(std::span<IR::Operation* const> operations) {
    int count = 0;
    for (const IR::Operation* op : operations) {
        if (!op->IsTexture()) continue;
        count++;
        std::string text = Graphics::Shader::IntermediateRepresentation::PrintOperations(operations);
        EXPECT_TRUE(IsTextureInstruction(op->Inst)) << text;
        bool returnsValues = op->Inst != IR::Instruction::ImageStore;
        if (returnsValues) {
            EXPECT_GT(op->DestsCount(), 0) << text;
        }
        for (const IR::Operand* dest : op->Dests()) {
            EXPECT_NE(dest->Type, IR::OperandType::Constant) << text;
        }
    }
    return count;
}

// The distinct handles of the textures and images that the translation declared.
std::set<int> DeclaredHandles(const Translation::ResourceManager& resources) {
    std::set<int> handles;
    for (const auto& descriptor : resources.GetTextureDescriptors()) handles.insert(descriptor.Handle);
    for (const auto& descriptor : resources.GetImageDescriptors()) handles.insert(descriptor.Handle);
    return handles;
}

// Every texture and surface instruction of the cases, emitted on its own.
TEST(Corpus, TextureInstructionsEmit) {
    int emitted = 0;
    for (const char* name : Cases) {
        SCOPED_TRACE(name);
        Job job = LoadJob(name);
        Xlate::Accessor accessor(job.Code, job.Object);
        Arena arena;
        Translation::TranslatorContext* context = Translation::Translator::DecodeShader(0, accessor, job.Options, arena);
        Translation::ResourceManager* resources = context->CreateResourceManager(false);
        int instructions = 0;
        int operations = 0;
        for (Decoders::DecodedFunction* function : context->Program.Functions()) {
            for (Decoders::Block* block : function->Blocks()) {
                for (const Decoders::InstOp& op : block->Ops) {
                    if (!IsTextureForm(op.Name)) continue;
                    SCOPED_TRACE(testing::Message() << Decoders::ToString(op.Name) << " at 0x" << std::hex << op.Address);
                    instructions++;
                    Translation::EmitterContext emitter(arena);
                    emitter.TranslatorContext = context;
                    emitter.ResourceManager = resources;
                    emitter.Program = &context->Program;
                    emitter.CurrBlock = block;
                    emitter.CurrOp = op;
                    try {
                        op.Emitter(emitter);
                    } catch (const XlateException& failure) {
                        ADD_FAILURE() << failure.Kind() << ": " << failure.what();
                        continue;
                    }
                    operations += CheckTextureOperations(emitter.GetOperations());
                }
            }
        }
        EXPECT_GT(instructions, 0);
        EXPECT_GT(operations, 0);
        emitted += instructions;

        // The code names textures and images by the job's slots: none was left without a type
        // or format, and every declared one is typed by the job.
        EXPECT_EQ(accessor.Notes, std::vector<std::string>{});
        std::set<int> typed;
        for (const char* kind : {"tex", "img"}) {
            if (!job.Object.contains(kind)) continue;
            for (auto it = job.Object[kind].begin(); it != job.Object[kind].end(); ++it) {
                typed.insert(90 + 2 * std::stoi(it.key())); // the handle of slot N
            }
        }
        EXPECT_EQ(DeclaredHandles(*resources), typed);
    }
    EXPECT_GT(emitted, 30);
}

// Whole jobs: the emitted IR is sound, and the rest of the pipeline gives a valid module. Jobs that
// use instructions whose emitters do not exist yet (outside the texture family) stop at emission
// and are listed.
TEST(Corpus, TextureCasesTranslatePastTheEmitters) {
    std::vector<std::string> blocked;
    std::vector<std::string> translated;
    for (const char* name : Cases) {
        SCOPED_TRACE(name);
        Job job = LoadJob(name);
        Xlate::Accessor accessor(job.Code, job.Object);
        Arena arena;
        Translation::TranslatorContext* context = Translation::Translator::DecodeShader(0, accessor, job.Options, arena);

        std::set<std::string> pending;
        for (Decoders::DecodedFunction* function : context->Program.Functions()) {
            for (Decoders::Block* block : function->Blocks()) {
                for (const Decoders::InstOp& op : block->Ops) {
                    if (op.Emitter != &Instructions::InstEmit::NotYetEmitted) continue;
                    EXPECT_FALSE(IsTextureForm(op.Name)) << Decoders::ToString(op.Name);
                    pending.insert(Decoders::ToString(op.Name));
                }
            }
        }
        if (!pending.empty()) {
            std::string names;
            for (const std::string& n : pending) names += " " + n;
            blocked.push_back(std::string(name) + ":" + names);
            continue;
        }

        // As the pipeline does it.
        Translation::ResourceManager* resources = context->CreateResourceManager(false);
        bool usesLocalMemory = HasFlag(context->Program.UsedFeatures, Translation::FeatureFlags::LocalMemory);
        resources->SetCurrentLocalMemory(context->LocalMemorySize, usesLocalMemory);
        if (context->Definitions.Stage == ShaderStage::Compute) {
            bool usesSharedMemory = HasFlag(context->Program.UsedFeatures, Translation::FeatureFlags::SharedMemory);
            resources->SetCurrentSharedMemory(accessor.QueryComputeSharedMemorySize(), usesSharedMemory);
        }
        int initializationOperations = 0;
        std::vector<Translation::Translator::FunctionCode> code = Translation::Translator::EmitShader(
            context->JobArena, *context, *resources, context->Program, false, true, initializationOperations);
        int textureOperations = 0;
        for (const auto& function : code) {
            textureOperations += CheckTextureOperations(function.Code);
            if (function.Code.empty()) continue;
            Translation::ControlFlowGraph graph = Translation::ControlFlowGraph::Create(arena, function.Code);
            EXPECT_EQ(Graphics::Shader::IntermediateRepresentation::VerifyIrText(graph.Blocks), "") << Graphics::Shader::IntermediateRepresentation::PrintIr(graph.Blocks);
        }
        EXPECT_GT(textureOperations, 0);

        // The graphs above took the operations; the rest of the pipeline runs on a fresh decoding.
        Xlate::Accessor pipelineAccessor(job.Code, job.Object);
        ShaderProgram program = Xlate::RunPipeline(pipelineAccessor, job.Options);
        ASSERT_TRUE(program.BinaryCode.has_value());
        EXPECT_TRUE(Testing::IsValidSpirv(*program.BinaryCode));
        translated.push_back(name);
    }
    std::string summary;
    for (const std::string& line : blocked) summary += "  blocked at emission by " + line + "\n";
    for (const std::string& line : translated) summary += "  translated: " + line + "\n";
    std::printf("texture corpus:\n%s", summary.c_str());
}

} // namespace
} // namespace Kestrov::EmitTex
