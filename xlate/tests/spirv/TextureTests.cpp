// Texture sampling, fetch, gather and queries, and storage-image loads, stores and atomics: the
// instruction each operation becomes, its image operands, the shape of its result, and the
// capabilities the images need. Every module passes the validator.
#include "ProgramBuilder.h"

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/TextureFlags.h"
#include "common/AsmAccessor.h"
#include "common/SpirvVal.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <algorithm>
#include <bit>
#include <fmt/format.h>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace SpirvTests {
namespace {

using Kestrov::Testing::IsValidSpirv;
using Sh::SamplerType;
using Sh::ShaderStage;
using Sh::TextureFormat;
using Sh::TextureUsageFlags;
using TF = Ir::TextureFlags;

// Defaults of the declaring helpers. TexOp falls back on the texture binding, so an image
// operation has to pass ImageBinding itself.
constexpr int TextureBinding = 1;
constexpr int ImageBinding = 2;

// Compute programs and graphics programs are built by different constructors; the tests below pick
// by stage alone.
std::unique_ptr<ProgramBuilder> Builder(ShaderStage stage) {
    if (stage == ShaderStage::Compute) return std::make_unique<ProgramBuilder>(4);
    Sh::GpuGraphicsState state;
    return std::make_unique<ProgramBuilder>(stage, state);
}

// An operation refers to its texture by binding, so a test declares the binding before it
// generates. The declared type need not match the operation's, and several tests rely on that.
void DeclareTexture(ProgramBuilder& b, SamplerType type, TextureUsageFlags flags = TextureUsageFlags::None,
                    int binding = TextureBinding, int arrayLength = 1) {
    Sh::TextureDefinition definition;
    definition.Binding = binding;
    // With a length above 1 the binding is an array of textures, and an operation on it takes the
    // element's index as its first source.
    definition.ArrayLength = arrayLength;
    definition.Name = "tex" + std::to_string(binding);
    definition.Type = type;
    definition.Flags = flags;
    b.properties.AddOrUpdateTexture(definition);
}

// Unlike a texture, a storage image has a format; Unknown declares a formatless one. The flags say
// how the image is used, for example that it is stored to.
void DeclareImage(ProgramBuilder& b, SamplerType type, TextureFormat format,
                  TextureUsageFlags flags = TextureUsageFlags::None, int binding = ImageBinding, int arrayLength = 1) {
    Sh::TextureDefinition definition;
    definition.Binding = binding;
    definition.ArrayLength = arrayLength;
    definition.Name = "img" + std::to_string(binding);
    definition.Type = type;
    definition.Format = format;
    definition.Flags = flags;
    b.properties.AddOrUpdateImage(definition);
}

// What index means depends on the instruction. For a sample or an image load it is the mask of the
// components wanted, so 0xF is all four. For a size query it is the number of one component, with
// 3 asking for the level count. Stores and atomics here pass 0.
Ast::AstTextureOperation* TexOp(ProgramBuilder& b, Instruction inst, SamplerType type, TF flags, int index,
                                std::vector<Ast::IAstNode*> sources, TextureFormat format = TextureFormat::Unknown,
                                int binding = TextureBinding) {
    return b.arena.New<Ast::AstTextureOperation>(inst, type, format, flags, 0, binding, -1, -1, index,
                                                 Ast::AstOperation::Sources(sources));
}

// The sources of a sample in their order, as constants: coordinates 0.25 (integers 1), the layer
// 1, the reference 0.5, derivatives 0.125, the sample index 3, the level 2, offsets 1 and -1 (in
// turn), the bias 0.75 and the gather component 2.
std::vector<Ast::IAstNode*> SampleSources(ProgramBuilder& b, SamplerType type, TF flags) {
    std::vector<Ast::IAstNode*> sources;
    // A fetch addresses whole texels, so its coordinates, and further down its level, are
    // integers.
    bool intCoords = Ir::HasFlag(flags, TF::IntCoords);
    int dimensions = Sh::SamplerTypeExtensions::Dimensions(type);
    for (int i = 0; i < dimensions; i++) sources.push_back(intCoords ? b.Const(1) : b.ConstF(0.25f));
    // The layer is an integer even beside float coordinates; converting it is the generator's
    // work.
    if ((type & SamplerType::Array) != SamplerType::None) sources.push_back(b.Const(1));
    if ((type & SamplerType::Shadow) != SamplerType::None) sources.push_back(b.ConstF(0.5f));
    if (Ir::HasFlag(flags, TF::Derivatives)) {
        // Two derivatives for each dimension: four values for a 2D texture, six for a 3D one.
        for (int i = 0; i < dimensions * 2; i++) sources.push_back(b.ConstF(0.125f));
    }
    // The sample index takes the place of the level, so a multisampled type gets no level source
    // even when the flag is set.
    if ((type & SamplerType::Multisample) != SamplerType::None) {
        sources.push_back(b.Const(3));
    } else if (Ir::HasFlag(flags, TF::LodLevel)) {
        sources.push_back(intCoords ? b.Const(2) : b.ConstF(2.0f));
    }
    // Four offsets need four values for each dimension, so a 2D gather gets 8 values where a
    // single offset takes 2. When both flags are set, the four win.
    int offsets = Ir::HasFlag(flags, TF::Offsets) ? dimensions * 4 : Ir::HasFlag(flags, TF::Offset) ? dimensions : 0;
    // Alternating signs make each 2D offset (1, -1), which also exercises a negative component.
    for (int i = 0; i < offsets; i++) sources.push_back(b.Const(i % 2 == 0 ? 1 : -1));
    if (Ir::HasFlag(flags, TF::LodBias)) sources.push_back(b.ConstF(0.75f));
    // A depth gather compares against the reference instead of choosing a component, so it gets no
    // component source.
    if (Ir::HasFlag(flags, TF::Gather) && (type & SamplerType::Shadow) == SamplerType::None) {
        sources.push_back(b.Const(2));
    }
    // For example, a Texture2D with LodLevel and Offset yields 0.25, 0.25, 2.0, 1, -1.
    return sources;
}

// The module as text with friendly names (%float_0_5, %v4float), or the disassembler's complaint.
std::string DisassembleSpirv(const std::vector<uint8_t>& module) {
    std::vector<uint32_t> words = Kestrov::Testing::SpirvWords(module);
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string text;
    // The tests match on friendly names such as %int_2, so dropping that option would break nearly
    // all of their text checks.
    uint32_t options = SPV_BINARY_TO_TEXT_OPTION_NO_HEADER | SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES;
    // A failure comes back as text, so a search for an instruction finds nothing and the failing
    // test prints this message.
    if (!tools.Disassemble(words, &text, options)) return "(cannot disassemble)";
    return text;
}

// The disassembly's first line that holds text, or "" (trimmed of the result id part).
std::string LineWith(const std::string& text, const std::string& what) {
    // The line is returned whole, with its result id in front; the array-element atomic test cuts
    // that id out of it. When several lines match, the later ones are ignored.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(what) != std::string::npos) return line;
    }
    return "";
}

// Matches are substrings, so a prefix counts a whole family: OpImageSample covers implicit,
// explicit and depth-compare samples alike. The text searched for must not be empty, because the
// search moves on by its length.
int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) count++;
    return count;
}

// A program whose main function assigns the operation to a local of the given type.
std::vector<uint8_t> Generate(ProgramBuilder& b, Ast::AstOperation* op, AggregateType resultType) {
    // Declarations and sources belong in the program before this point, since the call ends by
    // generating the module.
    Ast::StructuredFunction* main = b.AddFunction();
    // Stores have no result and stand as a statement.
    if (resultType == AggregateType::Void) {
        main->MainBlock->AddLast(op);
    } else {
        // The local's type is the type that the operation's result has to arrive in, so resultType
        // must agree with the component mask.
        Ast::AstOperand* local = b.Local(main, resultType);
        main->MainBlock->AddLast(b.Assign(local, op));
    }
    return b.Generate();
}

// Line needs at least one entry. The first finds the instruction's line, and the others are
// searched in that line alone. The Module strings may stand anywhere in the text, in any order.
// Mask holds one bit for each wanted component and sets the type of the result.
struct SampleCase {
    const char* Name;
    ShaderStage Stage;
    SamplerType Type;
    TF Flags;
    int Mask;
    TextureUsageFlags Usage;
    // The instruction's line holds each of these.
    std::vector<std::string> Line;
    // The module holds each of these.
    std::vector<std::string> Module;
};

// GoogleTest finds this by its argument type and prints the name in failures instead of the bytes
// of the struct.
void PrintTo(const SampleCase& c, std::ostream* out) {
    *out << c.Name;
}

AggregateType ResultTypeOf(const SampleCase& c) {
    // The number of components wanted, not their positions: mask 0x6 counts 2 and gives a Vector2,
    // mask 0x4 counts 1 and gives a plain FP32.
    int count = std::popcount(static_cast<unsigned>(c.Mask));
    // Indexed by count. The first two entries just fill the places of 0 and 1, which the return
    // handles itself. A mask beyond four bits would run past the end.
    AggregateType vector[] = {AggregateType::FP32, AggregateType::FP32, AggregateType::Vector2,
                              AggregateType::Vector3, AggregateType::Vector4};
    return count <= 1 ? AggregateType::FP32 : AggregateType::FP32 | vector[count];
}

// Implicit levels need the derivatives of a fragment shader, so other stages must sample an
// explicit level: 0, or the bias where there is one. In the text, " None" means that the
// instruction has no image operands. OpIsNan with OpSelect is the guard on float coordinates, and
// its %v3bool form covers the layer too. Mask 0x6 shuffles components 1 and 2; mask 0x4 extracts
// component 2.
const SampleCase SampleCases[] = {
    {"FragmentImplicitLevel", ShaderStage::Fragment, SamplerType::Texture2D, TF::None, 0xF, TextureUsageFlags::None,
     {"OpImageSampleImplicitLod %v4float", " None"}, {"OpIsNan %v2bool", "OpSelect %v2float"}},
    {"VertexImplicitLevelIsLevelZero", ShaderStage::Vertex, SamplerType::Texture2D, TF::None, 0xF,
     TextureUsageFlags::None, {"OpImageSampleExplicitLod %v4float", "Lod %float_0"}, {}},
    {"VertexBiasBecomesTheLevel", ShaderStage::Vertex, SamplerType::Texture2D, TF::LodBias, 0xF,
     TextureUsageFlags::None, {"OpImageSampleExplicitLod", "Lod %float_0_75"}, {}},
    {"FragmentBias", ShaderStage::Fragment, SamplerType::Texture2D, TF::LodBias, 0xF, TextureUsageFlags::None,
     {"OpImageSampleImplicitLod", "Bias %float_0_75"}, {}},
    {"ExplicitLevelWithOffset", ShaderStage::Fragment, SamplerType::Texture2D, TF::LodLevel | TF::Offset, 0xF,
     TextureUsageFlags::None, {"OpImageSampleExplicitLod", "Lod|ConstOffset %float_2"}, {}},
    {"ArrayLayerIsConvertedToFloat", ShaderStage::Fragment, SamplerType::Texture2D | SamplerType::Array, TF::None, 0xF,
     TextureUsageFlags::None, {"OpImageSampleImplicitLod"}, {"OpConvertSToF %float %int_1", "OpIsNan %v3bool"}},
    {"Gradients", ShaderStage::Fragment, SamplerType::Texture3D, TF::Derivatives, 0xF, TextureUsageFlags::None,
     {"OpImageSampleExplicitLod", "Grad"}, {}},
    // Explicit derivatives make a depth compare an explicit-level one: the implicit form takes no Grad.
    {"DepthCompareWithGradients", ShaderStage::Fragment, SamplerType::Texture2D | SamplerType::Shadow,
     TF::Derivatives, 0x1, TextureUsageFlags::None, {"OpImageSampleDrefExplicitLod %float", "Grad"}, {}},
    {"DepthCompareInComputeIsLevelZero", ShaderStage::Compute, SamplerType::Texture2D | SamplerType::Shadow, TF::None,
     0x1, TextureUsageFlags::None, {"OpImageSampleDrefExplicitLod %float", "Lod %float_0"}, {}},
    {"DepthCompareImplicit", ShaderStage::Fragment, SamplerType::TextureCube | SamplerType::Shadow, TF::None, 0x1,
     TextureUsageFlags::None, {"OpImageSampleDrefImplicitLod %float", " None"}, {}},
    {"ArrayDepthReferenceIsQuantised", ShaderStage::Fragment,
     SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow, TF::None, 0x1, TextureUsageFlags::None,
     {"OpImageSampleDrefImplicitLod"}, {"FClamp %float_0_5 %float_0 %float_1", "%float_65535", "Floor"}},
    // The comparison result stands in every component that is written.
    {"DepthCompareIntoFourComponents", ShaderStage::Fragment, SamplerType::Texture2D | SamplerType::Shadow, TF::None,
     0xF, TextureUsageFlags::None, {"OpImageSampleDrefImplicitLod %float"}, {"OpCompositeConstruct %v4float"}},
    {"FetchWithLevel", ShaderStage::Compute, SamplerType::Texture2D, TF::IntCoords | TF::LodLevel, 0xF,
     TextureUsageFlags::None, {"OpImageFetch %v4float", "Lod %int_2"}, {"OpImage %"}},
    // The sample index stands where the level would, ahead of the offsets.
    {"MultisampleFetchWithOffset", ShaderStage::Compute, SamplerType::Texture2D | SamplerType::Multisample,
     TF::IntCoords | TF::Offset, 0xF, TextureUsageFlags::None, {"OpImageFetch", "ConstOffset|Sample", "%int_3"}, {}},
    {"BufferFetch", ShaderStage::Compute, SamplerType::TextureBuffer, TF::IntCoords, 0xF, TextureUsageFlags::None,
     {"OpImageFetch %v4float", " None"}, {}},
    {"GatherComponent", ShaderStage::Fragment, SamplerType::Texture2D, TF::Gather, 0xF, TextureUsageFlags::None,
     {"OpImageGather %v4float", "%int_2 None"}, {}},
    {"GatherFourOffsets", ShaderStage::Compute, SamplerType::Texture2D, TF::Gather | TF::Offsets, 0xF,
     TextureUsageFlags::None, {"OpImageGather", "ConstOffsets"}, {"OpTypeArray %v2int %uint_4"}},
    {"DepthGather", ShaderStage::Fragment, SamplerType::Texture2D | SamplerType::Shadow, TF::Gather, 0xF,
     TextureUsageFlags::None, {"OpImageDrefGather %v4float"}, {}},
    // Cube textures take no texel offset.
    {"CubeOffsetIsLeftOut", ShaderStage::Fragment, SamplerType::TextureCube, TF::LodLevel | TF::Offset, 0xF,
     TextureUsageFlags::None, {"OpImageSampleExplicitLod", "Lod %float_2"}, {}},
    {"TwoComponentsAreShuffled", ShaderStage::Fragment, SamplerType::Texture2D, TF::None, 0x6,
     TextureUsageFlags::None, {"OpImageSampleImplicitLod"}, {"OpVectorShuffle %v2float", " 1 2"}},
    {"OneComponentIsExtracted", ShaderStage::Fragment, SamplerType::Texture2D, TF::None, 0x4,
     TextureUsageFlags::None, {"OpImageSampleImplicitLod"}, {"OpCompositeExtract %float", " 2"}},
    // A stencil view samples unsigned integers; the first component is copied into all four.
    {"StencilSample", ShaderStage::Fragment, SamplerType::Texture2D, TF::None, 0xF, TextureUsageFlags::StencilPlane,
     {"OpImageSampleImplicitLod %v4uint"}, {"OpVectorShuffle %v4uint", " 0 0 0 0", "OpBitcast %v4float"}},
    {"StencilGatherTakesComponentZero", ShaderStage::Fragment, SamplerType::Texture2D, TF::Gather, 0xF,
     TextureUsageFlags::StencilPlane, {"OpImageGather %v4uint", "%int_0 None"}, {"OpBitcast %v4float"}},
};

// Instantiated below as Texture/Sample, a suite apart from the plain Sample tests, which do not
// use this fixture.
class Sample : public ::testing::TestWithParam<SampleCase> {};

// Builds the operation and its sources from the same type and flags, so each row describes a
// consistent operation, then looks for the expected text in the disassembly.
TEST_P(Sample, InstructionOperandsAndResult) {
    const SampleCase& c = GetParam();
    std::unique_ptr<ProgramBuilder> b = Builder(c.Stage);
    DeclareTexture(*b, c.Type, c.Usage);
    std::vector<Ast::IAstNode*> sources = SampleSources(*b, c.Type, c.Flags);
    // The declaration has the same type as the operation here; misfits between the two have tests
    // of their own further down.
    Ast::AstTextureOperation* op = TexOp(*b, Instruction::TextureSample, c.Type, c.Flags, c.Mask, sources);
    std::vector<uint8_t> module = Generate(*b, op, ResultTypeOf(c));
    ASSERT_TRUE(IsValidSpirv(module));
    std::string text = DisassembleSpirv(module);
    std::string line = LineWith(text, c.Line[0]);
    // Stops here with the whole module printed, because the checks on a line that was not found
    // would say nothing useful.
    ASSERT_NE(line, "") << text;
    // Image operands are looked for in the instruction's own line, so an equal constant elsewhere
    // in the module cannot satisfy the check.
    for (const std::string& part : c.Line) EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    for (const std::string& part : c.Module) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// Names the tests after the rows, so a single one can be filtered. GoogleTest needs these names to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texture, Sample, ::testing::ValuesIn(SampleCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Two statements share one module: a fetch assigned to a local, and a sample that wants no
// component.
TEST(Sample, FetchHasNoNanGuardAndAWriteMaskOfNothingEmitsNothing) {
    std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
    DeclareTexture(*b, SamplerType::Texture2D);
    TF flags = TF::IntCoords | TF::LodLevel;
    Ast::StructuredFunction* main = b->AddFunction();
    Ast::AstOperand* local = b->Local(main, AggregateType::FP32 | AggregateType::Vector4);
    main->MainBlock->AddLast(
        b->Assign(local, TexOp(*b, Instruction::TextureSample, SamplerType::Texture2D, flags, 0xF,
                               SampleSources(*b, SamplerType::Texture2D, flags))));
    // Mask 0 leaves nothing to write, so the sample is expected to vanish altogether, its
    // coordinate guard included.
    main->MainBlock->AddLast(TexOp(*b, Instruction::TextureSample, SamplerType::Texture2D, TF::None, 0,
                                   SampleSources(*b, SamplerType::Texture2D, TF::None)));
    std::vector<uint8_t> module = b->Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    std::string text = DisassembleSpirv(module);
    EXPECT_EQ(CountOf(text, "OpImageFetch"), 1);
    // This prefix would match any form of sample, so the test does not depend on which one would
    // have been chosen.
    EXPECT_EQ(CountOf(text, "OpImageSample"), 0);
    // Integer coordinates cannot be NaN, so the fetch needs no guard.
    EXPECT_EQ(CountOf(text, "OpIsNan"), 0);
}

TEST(Sample, GatherFromAVolumeAndFetchFromACubeFailTheJob) {
    struct Row {
        SamplerType Type;
        TF Flags;
        const char* Message;
    } rows[] = {
        {SamplerType::Texture3D, TF::Gather, "Texture gather from a Texture3D texture."},
        {SamplerType::TextureCube, TF::IntCoords | TF::LodLevel, "Texel fetch from a TextureCube texture."},
    };
    for (const Row& row : rows) {
        std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Fragment);
        // Declared with the operation's own type, so the failure comes from the kind of access and
        // not from a misfit with the declaration.
        DeclareTexture(*b, row.Type);
        Ast::AstTextureOperation* op =
            TexOp(*b, Instruction::TextureSample, row.Type, row.Flags, 0xF, SampleSources(*b, row.Type, row.Flags));
        try {
            Generate(*b, op, AggregateType::FP32 | AggregateType::Vector4);
            // Reached only when no exception was thrown. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << row.Message;
        } catch (const Kestrov::NotSupportedException& failure) {
            // The whole message is compared, so a change of its wording has to be made here too.
            EXPECT_STREQ(failure.what(), row.Message);
        }
    }
}

TEST(LevelOfDetail, FragmentQueriesAndOtherStagesReadZeroWithANote) {
    for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Compute, ShaderStage::Vertex}) {
        SCOPED_TRACE(static_cast<int>(stage));
        std::unique_ptr<ProgramBuilder> b = Builder(stage);
        // Collects the notes that the generator logs. It is declared ahead of Generate and
        // outlives it, since the program holds only a pointer to it.
        Kestrov::Test::AsmAccessor accessor({});
        b->parameters.Logger = &accessor;
        DeclareTexture(*b, SamplerType::Texture2D | SamplerType::Array);
        // Coordinates and the array index; the array index is not part of the query.
        Ast::AstTextureOperation* op = TexOp(*b, Instruction::Lod, SamplerType::Texture2D | SamplerType::Array,
                                             TF::None, 1, {b->ConstF(0.5f), b->ConstF(0.25f), b->Const(1)});
        std::vector<uint8_t> module = Generate(*b, op, AggregateType::FP32);
        ASSERT_TRUE(IsValidSpirv(module));
        std::string text = DisassembleSpirv(module);
        if (stage == ShaderStage::Fragment) {
            // The query yields two floats, and mask 1 asks for one of them, hence the extract.
            EXPECT_NE(LineWith(text, "OpImageQueryLod %v2float"), "");
            EXPECT_NE(LineWith(text, "OpCompositeExtract %float"), "");
            // Where the query really happens there is nothing to report.
            EXPECT_TRUE(accessor.Notes.empty());
        } else {
            EXPECT_EQ(CountOf(text, "OpImageQueryLod"), 0);
            // Comparing whole lists also checks that the note is given exactly once.
            EXPECT_EQ(accessor.Notes, std::vector<std::string>{"level-of-detail query outside a fragment shader reads 0"});
        }
    }
}

// Line and Module may each be empty. An empty Line is itself a check, that no query instruction is
// emitted, while an empty Module checks nothing.
struct QueryCase {
    const char* Name;
    Instruction Inst;
    SamplerType Type;
    // For a size query, 0 to 2 pick a component of the size and 3 asks for the number of levels.
    int Index;
    // The instruction's line, or "" when the answer is a constant.
    std::string Line;
    std::string Module;
};

void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << c.Name;
}

// Sampled images with levels are asked for the size of one level, by OpImageQuerySizeLod; buffers
// and multisampled images have no levels and use OpImageQuerySize. A cube reports width and
// height, and a cube array adds its layers as the third value, which index 2 extracts. Where
// SPIR-V has no matching query, or the texture has no such dimension, the answer is the constant
// 1.
const QueryCase QueryCases[] = {
    {"CubeWidth", Instruction::TextureQuerySize, SamplerType::TextureCube, 0, "OpImageQuerySizeLod %v2int", ""},
    {"CubeArrayLayers", Instruction::TextureQuerySize, SamplerType::TextureCube | SamplerType::Array, 2,
     "OpImageQuerySizeLod %v3int", "OpCompositeExtract %int"},
    {"BufferSize", Instruction::TextureQuerySize, SamplerType::TextureBuffer, 0, "OpImageQuerySize %int", ""},
    {"MultisampleSize", Instruction::TextureQuerySize, SamplerType::Texture2D | SamplerType::Multisample, 1,
     "OpImageQuerySize %v2int", ""},
    {"Levels", Instruction::TextureQuerySize, SamplerType::Texture3D, 3, "OpImageQueryLevels %int", ""},
    // Answers that the host cannot be asked for.
    {"DepthOfA2DTextureIsOne", Instruction::TextureQuerySize, SamplerType::Texture2D, 2, "", "%int_1"},
    {"LevelsOfABufferAreOne", Instruction::TextureQuerySize, SamplerType::TextureBuffer, 3, "", "%int_1"},
    {"LevelsOfAMultisampledTextureAreOne", Instruction::TextureQuerySize,
     SamplerType::Texture2D | SamplerType::Multisample, 3, "", "%int_1"},
    {"Samples", Instruction::TextureQuerySamples, SamplerType::Texture2D | SamplerType::Multisample, 0,
     "OpImageQuerySamples %int", ""},
    {"SamplesOfASingleSampledTextureAreOne", Instruction::TextureQuerySamples, SamplerType::Texture2D, 0, "",
     "%int_1"},
};

// Runs as Texture/Query, apart from the plain Query tests below.
class Query : public ::testing::TestWithParam<QueryCase> {};

// The result is always read as a signed integer, the type that the SPIR-V queries yield here.
TEST_P(Query, InstructionOrConstant) {
    const QueryCase& c = GetParam();
    std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
    // The row's type goes only into the declaration. The operation below claims Texture2D in each
    // row, so a generator that trusted the operation would give a wrong answer for the cube, the
    // buffer and others.
    DeclareTexture(*b, c.Type);
    // The operation's own type does not count: the declared one does.
    Ast::AstTextureOperation* op = TexOp(*b, c.Inst, SamplerType::Texture2D, TF::None, c.Index, {b->Const(0)});
    std::vector<uint8_t> module = Generate(*b, op, AggregateType::S32);
    ASSERT_TRUE(IsValidSpirv(module));
    std::string text = DisassembleSpirv(module);
    if (c.Line.empty()) {
        // The prefix covers size, level and sample queries alike, so a constant answer means that
        // no query of any kind is left in the module.
        EXPECT_EQ(CountOf(text, "OpImageQuery"), 0) << text;
    } else {
        EXPECT_NE(LineWith(text, c.Line), "") << text;
    }
    if (!c.Module.empty()) {
        EXPECT_NE(text.find(c.Module), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Texture, Query, ::testing::ValuesIn(QueryCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Query, SizeOfATextureArrayElementReadsTheIndexFirst) {
    std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
    // Length 4 makes the binding an array of four textures, so the operation below brings two
    // sources: the element 3 and then the level 1.
    DeclareTexture(*b, SamplerType::Texture2D, TextureUsageFlags::None, TextureBinding, 4);
    Ast::AstTextureOperation* op =
        TexOp(*b, Instruction::TextureQuerySize, SamplerType::Texture2D, TF::None, 0, {b->Const(3), b->Const(1)});
    std::vector<uint8_t> module = Generate(*b, op, AggregateType::S32);
    ASSERT_TRUE(IsValidSpirv(module));
    std::string text = DisassembleSpirv(module);
    // The element has to end up in the access chain and the level in the query. The numbers
    // differ, so swapped sources would show.
    EXPECT_NE(LineWith(text, "OpAccessChain").find("%int_3"), std::string::npos) << text;
    // When the line is missing, the search in an empty string fails the check too.
    EXPECT_NE(LineWith(text, "OpImageQuerySizeLod").find("%int_1"), std::string::npos) << text;
}

TEST(Image, LoadPicksTheMaskedComponents) {
    // Pick is the instruction that takes the wanted components out of the four that were read.
    struct Row {
        int Mask;
        AggregateType Type;
        const char* Pick;
    } rows[] = {
        {0b0101, AggregateType::U32 | AggregateType::Vector2, "OpVectorShuffle %v2uint"},
        {0b0100, AggregateType::U32, "OpCompositeExtract %uint"},
    };
    for (const Row& row : rows) {
        std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
        SamplerType type = SamplerType::Texture2D | SamplerType::Array;
        DeclareImage(*b, type, TextureFormat::R32G32B32A32Uint);
        // Three coordinates: x, y and the layer of the array.
        Ast::AstTextureOperation* op = TexOp(*b, Instruction::ImageLoad, type, TF::None, row.Mask,
                                             {b->Const(1), b->Const(2), b->Const(3)},
                                             TextureFormat::R32G32B32A32Uint, ImageBinding);
        std::vector<uint8_t> module = Generate(*b, op, row.Type);
        ASSERT_TRUE(IsValidSpirv(module));
        std::string text = DisassembleSpirv(module);
        // OpImageRead yields all four components whatever the mask; the choice is made afterwards.
        EXPECT_NE(LineWith(text, "OpImageRead %v4uint"), "") << text;
        std::string pick = LineWith(text, row.Pick);
        ASSERT_NE(pick, "") << text;
        // Mask 0b0101 has bits 0 and 2 set, so the shuffle picks 0 and 2. Mask 0b0100 has bit 2
        // alone, so the extract takes index 2.
        EXPECT_NE(pick.find(row.Mask == 0b0101 ? " 0 2" : " 2"), std::string::npos) << pick;
        // This prefix stands for every capability that begins with StorageImage. The format is
        // known and in the basic set, so none of them is needed.
        EXPECT_EQ(CountOf(text, "Capability StorageImage"), 0) << text;
    }
}

TEST(Image, StoreFillsMissingComponentsWithZeros) {
    std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
    DeclareImage(*b, SamplerType::Texture2D, TextureFormat::R32Uint, TextureUsageFlags::ImageStore);
    // Two coordinates and one value, 7, for an image of one channel.
    Ast::AstTextureOperation* op = TexOp(*b, Instruction::ImageStore, SamplerType::Texture2D, TF::None, 0,
                                         {b->Const(1), b->Const(2), b->Const(7)}, TextureFormat::R32Uint, ImageBinding);
    std::vector<uint8_t> module = Generate(*b, op, AggregateType::Void);
    ASSERT_TRUE(IsValidSpirv(module));
    std::string text = DisassembleSpirv(module);
    // OpImageWrite is given a full vector, so the missing components are filled up, the fourth
    // with 0 like the others and not with 1. The constants are unsigned because the format is.
    EXPECT_NE(LineWith(text, "OpCompositeConstruct %v4uint %uint_7 %uint_0 %uint_0 %uint_0"), "") << text;
    EXPECT_NE(LineWith(text, "OpImageWrite"), "") << text;
}

// Formatless images need their capability for the access that each makes, however the image was
// declared.
TEST(Image, FormatlessReadsAndWritesDeclareTheirCapabilities) {
    // The same declaration serves a load and a store, so any difference in the capabilities comes
    // from the access.
    for (Instruction inst : {Instruction::ImageLoad, Instruction::ImageStore}) {
        std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
        // Declared without the ImageStore flag even for the store: the write capability must
        // follow from the operation itself.
        DeclareImage(*b, SamplerType::Texture2D, TextureFormat::Unknown);
        bool load = inst == Instruction::ImageLoad;
        Ast::AstTextureOperation* op =
            TexOp(*b, inst, SamplerType::Texture2D, TF::None, load ? 1 : 0,
                  {b->Const(1), b->Const(2), b->ConstF(1.0f)}, TextureFormat::Unknown, ImageBinding);
        // A load gives one float, by mask 1; a store gives nothing and stands as a statement.
        std::vector<uint8_t> module = Generate(*b, op, load ? AggregateType::FP32 : AggregateType::Void);
        ASSERT_TRUE(IsValidSpirv(module));
        std::string text = DisassembleSpirv(module);
        // Each module must declare the capability it uses and leave out the other, since a
        // capability that is not needed asks more of the device than the shader does.
        EXPECT_EQ(CountOf(text, "OpCapability StorageImageReadWithoutFormat"), load ? 1 : 0) << text;
        EXPECT_EQ(CountOf(text, "OpCapability StorageImageWriteWithoutFormat"), load ? 0 : 1) << text;
    }
}

// Each row checks the choice of instruction, its type and its operands.
TEST(Image, AtomicOperations) {
    // The image's format decides between the signed and unsigned forms, so Minimum becomes
    // OpAtomicSMin on R32Sint and OpAtomicUMin on R32Uint. The last row gives its operation as a
    // raw number instead of a named flag and expects an add.
    struct Row {
        TF Operation;
        TextureFormat Format;
        const char* Line;
    } rows[] = {
        {TF::Add, TextureFormat::R32Uint, "OpAtomicIAdd %uint"},
        {TF::Minimum, TextureFormat::R32Sint, "OpAtomicSMin %int"},
        {TF::Minimum, TextureFormat::R32Uint, "OpAtomicUMin %uint"},
        {TF::Maximum, TextureFormat::R32Sint, "OpAtomicSMax %int"},
        {TF::Maximum, TextureFormat::R32Uint, "OpAtomicUMax %uint"},
        {TF::Increment, TextureFormat::R32Uint, "OpAtomicIIncrement %uint"},
        {TF::Decrement, TextureFormat::R32Uint, "OpAtomicIDecrement %uint"},
        {TF::BitwiseAnd, TextureFormat::R32Uint, "OpAtomicAnd %uint"},
        {TF::BitwiseOr, TextureFormat::R32Uint, "OpAtomicOr %uint"},
        {TF::BitwiseXor, TextureFormat::R32Uint, "OpAtomicXor %uint"},
        {TF::Swap, TextureFormat::R32Sint, "OpAtomicExchange %int"},
        {static_cast<TF>(0xA0000), TextureFormat::R32Uint, "OpAtomicIAdd %uint"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Line);
        std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
        DeclareImage(*b, SamplerType::Texture2D, row.Format, TextureUsageFlags::ImageStore);
        // Sources are x, y and the operand 5. Increment and decrement are handed the 5 as well and
        // must leave it out.
        Ast::AstTextureOperation* op = TexOp(*b, Instruction::ImageAtomic, SamplerType::Texture2D, row.Operation, 0,
                                             {b->Const(1), b->Const(2), b->Const(5)}, row.Format, ImageBinding);
        // The result's type follows the format, as the atomic yields what the texel holds.
        AggregateType type = row.Format == TextureFormat::R32Sint ? AggregateType::S32 : AggregateType::U32;
        std::vector<uint8_t> module = Generate(*b, op, type);
        ASSERT_TRUE(IsValidSpirv(module));
        std::string text = DisassembleSpirv(module);
        std::string line = LineWith(text, row.Line);
        ASSERT_NE(line, "") << text;
        // Device scope, no semantics; increment and decrement take no value.
        bool takesValue = row.Operation != TF::Increment && row.Operation != TF::Decrement;
        // Scope 1 is Device and semantics 0 is None; they stand side by side in the line.
        EXPECT_NE(line.find("%uint_1 %uint_0"), std::string::npos) << line;
        // The suffix matches both %uint_5 and %int_5, so one check serves both formats.
        EXPECT_EQ(line.find("_5") != std::string::npos, takesValue) << line;
        // Image atomics work through a pointer to the texel, not on a value read from the image.
        EXPECT_NE(LineWith(text, "OpImageTexelPointer"), "") << text;
    }
}

// The image counterpart of the storage-buffer compare and swap: the IR gives the comparator first,
// SPIR-V takes it last.
TEST(Image, CompareAndSwapTakesTheNewValueBeforeTheComparator) {
    std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
    DeclareImage(*b, SamplerType::Texture2D, TextureFormat::R32Uint, TextureUsageFlags::ImageStore);
    // Sources: x, y, the compare value 5, the new value 9.
    Ast::AstTextureOperation* op = TexOp(*b, Instruction::ImageAtomic, SamplerType::Texture2D, TF::CAS, 0,
                                         {b->Const(1), b->Const(2), b->Const(5), b->Const(9)}, TextureFormat::R32Uint,
                                         ImageBinding);
    std::vector<uint8_t> module = Generate(*b, op, AggregateType::U32);
    ASSERT_TRUE(IsValidSpirv(module));
    std::string line = LineWith(DisassembleSpirv(module), "OpAtomicCompareExchange");
    // In order: Device scope, no semantics for the equal and the unequal case, the new value 9,
    // the comparator 5. Both have the same type, so the validator would accept them swapped.
    EXPECT_NE(line.find("%uint_1 %uint_0 %uint_0 %uint_9 %uint_5"), std::string::npos) << line;
}

TEST(Image, AtomicOnAnImageThatIsNotA32BitIntegerOneFailsTheJob) {
    // One format misses on type, one on the number of channels, and the last has no known format.
    for (TextureFormat format : {TextureFormat::R32Float, TextureFormat::R32G32Uint, TextureFormat::Unknown}) {
        std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
        DeclareImage(*b, SamplerType::Texture2D, format, TextureUsageFlags::ImageStore);
        Ast::AstTextureOperation* op = TexOp(*b, Instruction::ImageAtomic, SamplerType::Texture2D, TF::Add, 0,
                                             {b->Const(1), b->Const(2), b->Const(5)}, format, ImageBinding);
        try {
            // The operation and the declaration agree on the format, so the format itself is what
            // must be refused.
            Generate(*b, op, AggregateType::U32);
            ADD_FAILURE() << Sh::ToString(format);
        } catch (const Kestrov::NotSupportedException& failure) {
            // The message names the format, so the expected text is put together for each row.
            EXPECT_EQ(std::string(failure.what()), "Image atomic on a " + Sh::ToString(format) +
                                                       " image: only R32Uint and R32Sint images take atomics.");
        }
    }
}

TEST(Image, AtomicOnAnArrayElementTakesItsTexelFromTheElement) {
    std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
    // An array of four images; the element's index 3 comes ahead of the coordinates 1 and 2 and
    // the operand 5.
    DeclareImage(*b, SamplerType::Texture2D, TextureFormat::R32Uint, TextureUsageFlags::ImageStore, ImageBinding, 4);
    Ast::AstTextureOperation* op = TexOp(*b, Instruction::ImageAtomic, SamplerType::Texture2D, TF::Add, 0,
                                         {b->Const(3), b->Const(1), b->Const(2), b->Const(5)}, TextureFormat::R32Uint,
                                         ImageBinding);
    std::vector<uint8_t> module = Generate(*b, op, AggregateType::U32);
    ASSERT_TRUE(IsValidSpirv(module));
    std::string text = DisassembleSpirv(module);
    std::string chain = LineWith(text, "OpAccessChain");
    ASSERT_NE(chain, "") << text;
    // Cuts the result id off the front of the line: "%20 = OpAccessChain ..." leaves "%20".
    std::string element = chain.substr(0, chain.find(' ', chain.find_first_not_of(' ')));
    // The spaces around the id keep %20 from matching inside %201. Finding it shows that the texel
    // pointer starts at the chosen element and not at the whole array.
    EXPECT_NE(LineWith(text, "OpImageTexelPointer").find(" " + element + " "), std::string::npos) << text;
}

// Storage image formats past the basic set declare StorageImageExtendedFormats; cube arrays their
// own capability, sampled or storage.
TEST(Declarations, ImageCapabilitiesByFormatAndShape) {
    struct Row {
        // Chooses between a storage image and a sampled texture; the format counts for the former
        // only.
        bool Storage;
        SamplerType Type;
        TextureFormat Format;
        // The complete expectation for the four capabilities checked below: one that is not listed
        // must be absent.
        std::vector<const char*> Capabilities;
    } rows[] = {
        {true, SamplerType::Texture2D, TextureFormat::R8G8B8A8Unorm, {}},
        {true, SamplerType::Texture2D, TextureFormat::R32Uint, {}},
        {true, SamplerType::Texture2D, TextureFormat::R8Uint, {"StorageImageExtendedFormats"}},
        {true, SamplerType::Texture2D, TextureFormat::R16G16Float, {"StorageImageExtendedFormats"}},
        {true, SamplerType::Texture2D, TextureFormat::R11G11B10Float, {"StorageImageExtendedFormats"}},
        {true, SamplerType::TextureCube | SamplerType::Array, TextureFormat::R32Float, {"ImageCubeArray"}},
        {false, SamplerType::TextureCube | SamplerType::Array, TextureFormat::Unknown, {"SampledCubeArray"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Sh::ToString(row.Format));
        std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
        if (row.Storage) {
            DeclareImage(*b, row.Type, row.Format);
        } else {
            DeclareTexture(*b, row.Type);
        }
        // The function stays empty, so the capabilities have to come from the declarations alone.
        b->AddFunction();
        std::vector<uint8_t> module = b->Generate();
        ASSERT_TRUE(IsValidSpirv(module));
        std::string text = DisassembleSpirv(module);
        for (const char* capability :
             {"StorageImageExtendedFormats", "ImageCubeArray", "SampledCubeArray", "StorageImageReadWithoutFormat"}) {
            // The conversion to std::string makes the search compare characters; two const char
            // pointers would be compared by address.
            bool wanted = std::find(row.Capabilities.begin(), row.Capabilities.end(), std::string(capability)) !=
                          row.Capabilities.end();
            // The leading OpCapability and the closing line break make this a match of the whole
            // name, so a longer name with the same beginning or end does not count.
            EXPECT_EQ(CountOf(text, std::string("OpCapability ") + capability + "\n"), wanted ? 1 : 0) << capability;
        }
    }
}

// The shapes that the texture emitters give an operation: a sample (with a level, a bias or
// neither, and an offset), a fetch (with a level, an offset, multisampled), a gather (with one or
// four offsets) and a sample with gradients (with an offset); a one-dimensional texture is
// sampled as a 2D one and only fetched as a buffer.
bool EmittersGive(SamplerType type, TF flags) {
    // Each block below returns, so a later one can take it that gathers and fetches have been
    // dealt with. The order of the checks matters.
    auto has = [&](TF flag) { return Ir::HasFlag(flags, flag); };
    // The bare dimension, without the array, shadow and multisample bits.
    SamplerType base = type & SamplerType::Mask;
    bool multisample = (type & SamplerType::Multisample) != SamplerType::None;
    bool shadow = (type & SamplerType::Shadow) != SamplerType::None;
    bool array = (type & SamplerType::Array) != SamplerType::None;
    if (has(TF::Offset) && has(TF::Offsets)) return false;
    if (base == SamplerType::Texture1D) return false;
    if (base == SamplerType::TextureBuffer) {
        // An equality and not a flag test: a buffer fetch takes no other flag at all.
        return flags == TF::IntCoords && !multisample && !shadow && !array;
    }
    // A gather allows an array, a shadow reference and either form of offset, but no level, bias
    // or derivatives.
    if (has(TF::Gather)) {
        return !has(TF::IntCoords) && !has(TF::Derivatives) && !has(TF::LodLevel) && !has(TF::LodBias) && !multisample;
    }
    if (has(TF::IntCoords)) {
        // A multisampled fetch cannot have a level as well, because the sample index stands in the
        // level's place.
        return !has(TF::Derivatives) && !has(TF::LodBias) && !has(TF::Offsets) && !shadow &&
               !(multisample && has(TF::LodLevel));
    }
    // Past this point only filtered samples are left. Multisampled textures can only be fetched,
    // and four offsets belong to gathers.
    if (multisample || has(TF::Offsets)) return false;
    // Depth compares with derivatives are excluded here, though the generator handles them; the
    // DepthCompareWithGradients row covers one.
    if (has(TF::Derivatives)) return !has(TF::LodLevel) && !has(TF::LodBias) && !shadow;
    // A level and a bias exclude each other; either alone, or neither, is fine.
    return !(has(TF::LodLevel) && has(TF::LodBias));
}

// Every texture operation of a shape that the emitters give, on a binding declared with any shape
// that a job or an operation can give it, in a fragment and a compute shader, becomes a module
// that the validator accepts or fails the job with a NotSupportedException naming the misfit.
TEST(Sample, EveryShapeGivesAValidModuleOrAClearFailure) {
    // All five bases go in, Texture1D too, although EmittersGive turns it down; it still counts as
    // a declared shape below.
    const SamplerType bases[] = {SamplerType::Texture1D, SamplerType::TextureBuffer, SamplerType::Texture2D,
                                 SamplerType::Texture3D, SamplerType::TextureCube};
    // The declared side of each pair, chosen independently of the operation, so most pairs are
    // misfits that have to fail cleanly.
    const SamplerType declaredShapes[] = {
        SamplerType::Texture1D,
        SamplerType::Texture1D | SamplerType::Array,
        SamplerType::TextureBuffer,
        SamplerType::Texture2D,
        SamplerType::Texture2D | SamplerType::Array,
        SamplerType::Texture2D | SamplerType::Multisample,
        SamplerType::Texture2D | SamplerType::Array | SamplerType::Multisample,
        SamplerType::Texture2D | SamplerType::Shadow,
        SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow,
        SamplerType::Texture3D,
        SamplerType::TextureCube,
        SamplerType::TextureCube | SamplerType::Array,
        SamplerType::TextureCube | SamplerType::Shadow,
    };
    // Seven flags, so the loop below runs over 2 to the 7th, 128, combinations. Adding a flag here
    // means changing both 128 and 7.
    const TF flagBits[] = {TF::Gather, TF::IntCoords, TF::Derivatives, TF::LodLevel, TF::LodBias, TF::Offset, TF::Offsets};
    // Shadow is left out on purpose: a depth compare on a texture declared without it, or the
    // reverse, still counts as fitting.
    const SamplerType shapeBits = SamplerType::Mask | SamplerType::Array | SamplerType::Multisample;
    for (SamplerType base : bases) {
        // Three bits for the modifiers; 5, for instance, gives an array with a shadow reference.
        for (int modifiers = 0; modifiers < 8; modifiers++) {
            SamplerType type = base;
            if ((modifiers & 1) != 0) type |= SamplerType::Array;
            if ((modifiers & 2) != 0) type |= SamplerType::Multisample;
            if ((modifiers & 4) != 0) type |= SamplerType::Shadow;
            // Bit k stands for flagBits[k], so 40 = 8 + 32 means LodLevel with Offset.
            for (int bits = 0; bits < 128; bits++) {
                TF flags = TF::None;
                for (int k = 0; k < 7; k++) {
                    if ((bits & (1 << k)) != 0) flags |= flagBits[k];
                }
                // Skipped before the inner loops, which keeps the number of modules generated
                // down.
                if (!EmittersGive(type, flags)) continue;
                for (SamplerType declared : declaredShapes) {
                    for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Compute}) {
                        std::unique_ptr<ProgramBuilder> b = Builder(stage);
                        DeclareTexture(*b, declared);
                        Ast::AstTextureOperation* op =
                            TexOp(*b, Instruction::TextureSample, type, flags, 0xF, SampleSources(*b, type, flags));
                        // Names the combination in hexadecimal, since no trace or row name would
                        // otherwise tell which of the many failed.
                        std::string what = fmt::format("{:#x} on {:#x}, flags {:#x}, stage {}", int(type), int(declared),
                                                       int(flags), int(stage));
                        // What the host cannot do, whatever the declaration.
                        bool hostLacks = (Ir::HasFlag(flags, TF::Gather) && base == SamplerType::Texture3D) ||
                                         (Ir::HasFlag(flags, TF::IntCoords) && base == SamplerType::TextureCube) ||
                                         ((type & SamplerType::Shadow) != SamplerType::None && base == SamplerType::Texture3D);
                        // For example, a Texture2D array sample fits a Texture2D array with
                        // Shadow, but neither a plain Texture2D nor a multisampled array.
                        bool fits = (type & shapeBits) == (declared & shapeBits);
                        try {
                            std::vector<uint8_t> module = Generate(*b, op, AggregateType::FP32 | AggregateType::Vector4);
                            // Compares the validator's complaint with an empty one, so a failure
                            // shows what it objected to.
                            EXPECT_EQ(Kestrov::Testing::ValidateSpirv(module), "") << what;
                            // A valid module is not enough: it is wrong to get one where a failure
                            // was due. Together with the check in the handler this pins down both
                            // outcomes for each combination.
                            EXPECT_TRUE(fits && !hostLacks) << what;
                        } catch (const Kestrov::NotSupportedException& failure) {
                            // The reverse: a job that fits and that the host can do must not be
                            // refused.
                            EXPECT_TRUE(!fits || hostLacks) << what << ": " << failure.what();
                        }
                    }
                }
            }
        }
    }
}

// Asks every question of every shape, including the senseless ones such as the third size
// component of a buffer. Each must give a module, never an exception.
TEST(Query, EveryDeclaredShapeGivesAValidModule) {
    const SamplerType shapes[] = {
        SamplerType::Texture1D, SamplerType::Texture1D | SamplerType::Array, SamplerType::TextureBuffer,
        SamplerType::Texture2D, SamplerType::Texture2D | SamplerType::Array,
        SamplerType::Texture2D | SamplerType::Multisample,
        SamplerType::Texture2D | SamplerType::Array | SamplerType::Multisample, SamplerType::Texture3D,
        SamplerType::TextureCube, SamplerType::TextureCube | SamplerType::Array,
    };
    for (SamplerType shape : shapes) {
        // Queries 0 to 3 are size queries for that index, 3 being the levels. Query 4 asks for the
        // sample count, where query % 4 brings the index back to 0.
        for (int query = 0; query < 5; query++) {
            std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Compute);
            DeclareTexture(*b, shape);
            Instruction inst = query < 4 ? Instruction::TextureQuerySize : Instruction::TextureQuerySamples;
            Ast::AstTextureOperation* op = TexOp(*b, inst, shape, TF::None, query % 4, {b->Const(0)});
            std::vector<uint8_t> module = Generate(*b, op, AggregateType::S32);
            // An expectation, so one bad shape does not hide the rest; the message names both
            // numbers.
            EXPECT_EQ(Kestrov::Testing::ValidateSpirv(module), "") << int(shape) << " query " << query;
        }
    }
}

// Pins down the wording for one misfit; the sweep over all shapes checks only that an exception of
// this type comes.
TEST(Sample, MisfitOfOperationAndDeclarationFailsTheJob) {
    std::unique_ptr<ProgramBuilder> b = Builder(ShaderStage::Fragment);
    // The sources below suit the operation's 2D type, so the declared shape is the one thing out
    // of step.
    DeclareTexture(*b, SamplerType::Texture3D);
    Ast::AstTextureOperation* op = TexOp(*b, Instruction::TextureSample, SamplerType::Texture2D, TF::None, 0xF,
                                         SampleSources(*b, SamplerType::Texture2D, TF::None));
    try {
        Generate(*b, op, AggregateType::FP32 | AggregateType::Vector4);
        ADD_FAILURE() << "a 2D sample of a 3D texture was generated";
    } catch (const Kestrov::NotSupportedException& failure) {
        // The message gives the binding, the declared type and then the type that the operation
        // assumed.
        EXPECT_STREQ(failure.what(), "Texture binding 1 is Texture3D and is used as Texture2D.");
    }
}

} // namespace
} // namespace SpirvTests
