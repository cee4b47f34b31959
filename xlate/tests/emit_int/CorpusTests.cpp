// Every integer-family instruction of the real shaders in the test corpus emits without a
// failure, and the straight-line code it gives never hands a double to a 32-bit operation or the
// other way round.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "EmitIntKit.h"
#include "Shader/Decoders/Decoder.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstName.h"
#include "common/AsmAccessor.h"

namespace Kestrov::EmitInt {
namespace {

namespace fs = std::filesystem;
namespace Sh = Graphics::Shader;
using Sh::Decoders::Block;
using Sh::Decoders::DecodedFunction;
using Sh::Decoders::InstName;
using Sh::Decoders::InstOp;

// The stream buffer iterators copy raw bytes without skipping whitespace, which binary code needs.
// A path that cannot be opened gives an empty vector rather than an error.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The integer, comparison, logic, conversion, move and flow-control instructions; EXIT is left
// out because it runs the stage epilogue, which needs a whole translation, and so does RET in the
// main function (skipped below).
bool IsIntegerFamily(InstName name) {
    // Matching is on the exact text that ToString gives, so an entry that differs from it by one
    // letter silently takes that instruction out of the test.
    static const std::set<std::string> names = {
        "Iadd", "Iadd32i", "Iadd3", "Imad", "Imad32i", "Imul", "Imul32i", "Iscadd", "Iscadd32i", "Lea", "LeaHi",
        "Xmad", "Icmp", "Iset", "Isetp", "Imnmx", "Cset", "Csetp", "Lop", "Lop32i", "Lop3", "Shf", "Shf_2", "Shf_3",
        "Shf_4", "Shl", "Shr", "Bfe", "Bfi", "Flo", "Popc", "F2f", "F2i", "I2f", "I2i", "Mov", "Mov32i", "Sel", "R2p",
        "P2r", "S2r", "Pset", "Psetp", "Mufu", "Rro", "Nop", "Bra", "Brk", "Cont", "Sync", "Pbk", "Pcnt", "Ssy",
        "Brx", "Cal", "Ret", "Kil"};
    return names.count(Sh::Decoders::ToString(name)) != 0;
}

TEST(Corpus, IntegerFamilyEmittersHandleTheRealShaders) {
    std::vector<fs::path> cases;
    // Each directory entry counts as one case. The iteration order is unspecified, so the sort
    // below keeps the order of failure reports stable between machines.
    for (const auto& entry : fs::directory_iterator(fs::path(XLATE_TEST_DATA) / "corpus")) cases.push_back(entry.path());
    std::sort(cases.begin(), cases.end());
    ASSERT_FALSE(cases.empty());
    int emitted = 0;
    for (const fs::path& dir : cases) {
        SCOPED_TRACE(dir.filename().string());
        std::ifstream jobFile(dir / "job.json");
        nlohmann::json job = nlohmann::json::parse(jobFile);
        bool compute = job["stage"].get<std::string>() == "cs";
        // The stage name in job.json decides just where decoding starts: byte 0 for "cs", byte 80
        // for any other stage. The definitions below are the compute ones in both cases.
        std::uint64_t start = compute ? 0 : 80;
        Arena arena;
        Kestrov::Test::AsmAccessor accessor(ReadFile(dir / "code.bin"));
        Sh::Translation::ShaderDefinitions definitions(Sh::ShaderStage::Compute, 1, 1, 1);
        Sh::Decoders::DecodedProgram program = Sh::Decoders::Decoder::Decode(definitions, accessor, start, arena);
        // Ids are given to all functions before anything is emitted, because a call emits the id
        // of its callee, which may stand later in the list.
        for (DecodedFunction* function : program.Functions()) program.AssignFunctionId(function);
        // The first function in the list is taken as the main one; the flag drops at the end of
        // the first pass of the loop below.
        bool main = true;
        for (DecodedFunction* function : program.Functions()) {
            for (Block* block : function->Blocks()) {
                for (const InstOp& op : block->Ops) {
                    if (op.Emitter == nullptr || !IsIntegerFamily(op.Name)) continue;
                    if (main && op.Name == InstName::Ret) continue;
                    // Each instruction gets its own context, so its operation list holds nothing
                    // from its neighbours and a failed emitter cannot disturb the next check.
                    Emission e;
                    e.context.Program = &program;
                    e.context.CurrBlock = block;
                    e.context.IsNonMain = !main;
                    e.context.CurrOp = op;
                    try {
                        // The decoded op is used as it stands. Emission::Emit would decode a word
                        // again and replace CurrOp.
                        op.Emitter(e.context);
                    } catch (const std::exception& error) {
                        ADD_FAILURE() << Sh::Decoders::ToString(op.Name) << " at 0x" << std::hex << op.Address << ": "
                                      << error.what();
                        // A list left half built by a failed emitter is neither counted nor
                        // evaluated.
                        continue;
                    }
                    emitted++;
                    // An empty state makes registers and constant-buffer words read as 0. The
                    // computed values are not looked at; the run serves for the width checks that
                    // Run makes on the way.
                    State state;
                    try {
                        EmitInt::Run(e.context, state);
                    } catch (const std::invalid_argument& error) {
                        std::string what = error.what();
                        // These two searches depend on the wording of the exceptions in Run:
                        // "reads a" covers both " reads a double" and " reads a 32-bit value".
                        // Other invalid_argument texts, such as an operand kind that is not
                        // modelled, pass without failure, and operations after the throw stay
                        // unchecked.
                        EXPECT_EQ(what.find("reads a"), std::string::npos) << what << " at 0x" << std::hex << op.Address;
                        EXPECT_EQ(what.find("double written"), std::string::npos) << what;
                    } catch (const std::exception&) {
                        // Operations the evaluator does not model (loads, branches, ...).
                    }
                }
            }
            main = false;
        }
    }
    // Guards against a pass with little tested, for instance when the name filter or the decoder
    // lets almost nothing through. The count runs over the whole corpus, not per shader.
    EXPECT_GT(emitted, 100);
}

} // namespace
} // namespace Kestrov::EmitInt
