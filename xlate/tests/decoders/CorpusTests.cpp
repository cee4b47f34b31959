// Real shaders from a Maxwell compiler: every word is a known instruction and the decoded block
// graph is sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "DecoderTestUtil.h"
#include "Shader/Instructions/InstTable.h"

namespace Kestrov::Graphics::Shader::Decoders {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector rather than an error; the size check in the
// test below then stops on it.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Any name not listed counts as compute, which also makes the test read the code from byte 0.
ShaderStage StageOf(const std::string& stage) {
    if (stage == "vs") return ShaderStage::Vertex;
    if (stage == "fs") return ShaderStage::Fragment;
    if (stage == "gs") return ShaderStage::Geometry;
    if (stage == "tcs") return ShaderStage::TessellationControl;
    if (stage == "tes") return ShaderStage::TessellationEvaluation;
    return ShaderStage::Compute;
}

// Directory iteration has no specified order, so the paths are sorted to keep runs and their
// traces comparable.
std::vector<fs::path> Cases() {
    std::vector<fs::path> cases;
    for (const auto& entry : fs::directory_iterator(fs::path(XLATE_TEST_DATA) / "corpus")) cases.push_back(entry.path());
    std::sort(cases.begin(), cases.end());
    return cases;
}

TEST(Corpus, DecodesEveryCaseIntoASoundGraph) {
    std::vector<fs::path> cases = Cases();
    // Without a minimum, an empty corpus would pass by never entering the loop.
    ASSERT_GE(cases.size(), 10u);
    int calls = 0;
    int pushes = 0;
    for (const fs::path& dir : cases) {
        SCOPED_TRACE(dir.filename().string());
        std::ifstream jobFile(dir / "job.json");
        nlohmann::json job = nlohmann::json::parse(jobFile);
        ShaderStage stage = StageOf(job["stage"].get<std::string>());
        // Graphics stages carry an 80-byte header before the code; compute has none.
        std::uint64_t start = stage == ShaderStage::Compute ? 0 : 80;
        std::vector<std::uint8_t> code = ReadFile(dir / "code.bin");
        // Also keeps the unsigned code.size() - start in the loop below from wrapping round.
        ASSERT_GT(code.size(), start);

        // Every word of the code, scheduling words aside, selects a table entry.
        for (std::size_t address = 0; address + 8 <= code.size() - start; address += 8) {
            // Scheduling words fall at 0, 32, 64 and so on, counted from the start of the code.
            // File offsets would not do, as 80 is not a multiple of 32.
            if (address % 32 == 0) continue;
            std::uint64_t word = 0;
            // Builds the word from little-endian bytes; each is widened to 64 bits first because
            // the shift goes up to 56.
            for (int b = 0; b < 8; b++) word |= std::uint64_t{code[start + address + static_cast<std::size_t>(b)]} << (8 * b);
            EXPECT_NE(InstTable::GetOp(address, word).Name, InstName::Invalid) << "word at 0x" << std::hex << address;
        }

        Decoded d(code, {}, stage);
        // The decoder gets the whole file, header included, so start tells it where the code
        // begins.
        d.Decode(start);
        for (DecodedFunction* function : d.Program->Functions()) {
            // These two are assertions because the next line indexes the first block, which must
            // be the function's entry.
            ASSERT_TRUE(function->HasBlocks());
            ASSERT_FALSE(function->Blocks().empty());
            EXPECT_EQ(function->Blocks()[0]->Address, function->Address);
            ExpectSoundBlockGraph(*function);
            for (const Block* block : function->Blocks()) {
                pushes += static_cast<int>(block->PushOps.size());
                for (const InstOp& op : block->Ops) {
                    EXPECT_NE(op.Name, InstName::Invalid);
                    if (op.Name == InstName::Cal) calls++;
                }
                // A block that can fall through has its fall-through block first.
                if (block->HasNext()) {
                    // Stops before Successors[0] is read from an empty list.
                    ASSERT_FALSE(block->Successors.empty());
                    EXPECT_EQ(block->Successors[0]->Address, block->EndAddress);
                }
            }
        }
    }
    // The cases were picked to exercise calls and reconvergence pushes.
    EXPECT_GT(pushes, 0);
    std::printf("corpus: %zu cases, %d pushes, %d calls\n", cases.size(), pushes, calls);
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Decoders
