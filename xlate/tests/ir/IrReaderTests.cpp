// The IR reader against the printer: every function of every corpus shader, dumped after every
// pass, reads back into IR that prints the same text; text the printer cannot have written fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Accessor.h"
#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Json.h"
#include "Pipeline.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "Shader/Translation/PassHooks.h"
#include "common/IrReader.h"

namespace Kestrov::IrTest {
namespace {

namespace fs = std::filesystem;
namespace IR = Graphics::Shader::IntermediateRepresentation;
namespace Tr = Graphics::Shader::Translation;
using TestKit::IrText;
using TestKit::ReadIr;
using TestKit::ReadOperations;
using Xlate::Json;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The IR of every function after every pass (and the failure, if the translation stops).
std::string DumpEveryPass(const fs::path& dir) {
    Json job = Json::parse(ReadFile(dir / "job.json"));
    std::string code = ReadFile(dir / job["code"].get<std::string>());
    Xlate::Accessor accessor(std::vector<uint8_t>(code.begin(), code.end()), job);
    Tr::TranslationFlags flags = Tr::TranslationFlags::DebugMode;
    if (job.value("stage", "") == "cs") flags = flags | Tr::TranslationFlags::Compute;
    Tr::TranslationOptions options{Tr::TargetLanguage::Spirv, Tr::HostApi::Vulkan, flags};
    Tr::PassHooks hooks;
    std::ostringstream dumped;
    for (std::string_view pass : Tr::PassNames()) {
        if (pass != "Emit") hooks.DumpAfter.emplace_back(pass);
    }
    hooks.DumpTo = &dumped;
    options.Hooks = &hooks;
    try {
        Xlate::RunPipeline(accessor, options);
    } catch (const XlateException&) {
        // What was dumped before the failure is IR all the same.
    }
    return dumped.str();
}

TEST(IrReaderTest, EveryDumpedFunctionReadsBackToTheSameText) {
    std::vector<fs::path> cases;
    for (const char* folder : {"corpus", "e2e", "run"}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(XLATE_TEST_DATA) / folder)) {
            if (fs::exists(entry.path() / "job.json")) cases.push_back(entry.path());
        }
    }
    std::sort(cases.begin(), cases.end());
    ASSERT_FALSE(cases.empty());
    int functions = 0;
    for (const fs::path& dir : cases) {
        std::string dump = DumpEveryPass(dir);
        // Each function's IR follows a heading line "// IR after <pass>: <function>".
        std::size_t at = dump.find("// IR after ");
        while (at != std::string::npos) {
            std::size_t body = dump.find('\n', at) + 1;
            std::size_t next = dump.find("// IR after ", body);
            std::string heading = dump.substr(at, body - at - 1);
            std::string text = dump.substr(body, next == std::string::npos ? std::string::npos : next - body);
            at = next;
            Arena arena;
            std::vector<IR::BasicBlock*> blocks;
            try {
                blocks = ReadIr(arena, text);
            } catch (const std::invalid_argument& e) {
                ADD_FAILURE() << dir.filename() << " " << heading << ": " << e.what();
                continue;
            }
            ASSERT_EQ(IR::PrintIr(blocks), text) << dir.filename() << " " << heading;
            functions++;
        }
    }
    EXPECT_GT(functions, 0);
}

TEST(IrReaderTest, FlatListsAndHandWrittenTextReadBack) {
    const char* const lists[] = {
        "R0 = Copy 5\nP1 = CompareLess R0, cb1[4]\nBranchIfTrue L0, P1\n%0 = Add.FP32 precise R0, 0x3f800000\n"
        "Store.Output 22, %0\nMarkLabel L0\n// a comment\nReturn\n",
        "%0, %1 = Call 2, a0, -7\nStore.LocalMemory[3] %1, 0xfffffbff\nReturn %0\n",
    };
    for (const char* list : lists) {
        Arena arena;
        std::vector<IR::Operation*> operations = ReadOperations(arena, list);
        EXPECT_EQ(IR::PrintOperations(operations), list);
    }

    // A branch whose label is gone keeps its empty destination slot.
    {
        Arena arena;
        std::vector<IR::Operation*> operations = ReadOperations(arena, "BranchIfFalse _, P0\n");
        ASSERT_EQ(operations.size(), 1u);
        EXPECT_EQ(operations[0]->DestsCount(), 1);
        EXPECT_EQ(operations[0]->SourcesCount(), 1);
    }

    // Any indentation; the phi's sources name blocks; the predecessors keep their listed order.
    const char* const indented = R"(
        block 0 -> next 1, branch 2
          %0 = Load.ConstantBuffer 0, 8
          BranchIfTrue L0, %0
        block 1 -> next 2 (preds: 0)
          %1 = Add %0, 1
        block 2 (preds: 1, 0)
          %2 = phi [b1: %1], [b0: %0]
          Return %2
    )";
    Arena arena;
    std::vector<IR::BasicBlock*> blocks = ReadIr(arena, indented);
    EXPECT_EQ(IR::PrintIr(blocks), IrText(indented));
    EXPECT_EQ(IR::VerifyIrText(blocks, {.Ssa = true}), "");
    ASSERT_EQ(blocks[2]->Predecessors().size(), 2u);
    EXPECT_EQ(blocks[2]->Predecessors()[0], blocks[1]);
}

TEST(IrReaderTest, TextThePrinterCannotWriteFails) {
    const char* const bad[] = {
        "  Return\n",                                          // a node before any block
        "block 1\n  Return\n",                                 // blocks start at 0
        "block 0\n  %0 = Frobnicate 1\n",                      // no such instruction
        "block 0\n  Store.Nowhere 1, 2\n",                     // no such storage kind
        "block 0\n  %0 = Add 1, $2\n",                         // no such operand
        "block 0 -> next 1\nblock 1\n  Return\n",              // an edge missing from the preds
        "block 0\nblock 1 (preds: 0)\n  Return\n",             // a pred without the edge
        "block 0\n  %0 = phi [b3: 1]\n",                       // a phi source in no block
        "block 0\n  %0 = Add 0x, 1\n",                         // not a number
        "block 0\n  %0 = ImageLoad {Texture2D, Unknown} 1\n", // a short texture block
    };
    for (const char* text : bad) {
        Arena arena;
        EXPECT_THROW(ReadIr(arena, text), std::invalid_argument) << text;
    }
}

} // namespace
} // namespace Kestrov::IrTest
