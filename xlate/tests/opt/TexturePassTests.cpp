// The texture pass over hand-built functions: texel fetches and image loads through the scaling
// helper, size queries through the unscaling helper, gather bias, unnormalised coordinates, and
// texel offsets that are not constants folded into the coordinates.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/ResourceReservations.h"
#include "Shader/Translation/TransformContext.h"
#include "Shader/Translation/Transforms/TexturePass.h"
#include "Shader/Translation/Transforms/TransformPasses.h"
#include "common/AsmAccessor.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {
namespace {

using namespace IntermediateRepresentation;
using TF = TextureFlags;
using ST = SamplerType;

// Stands in for the host's answers. A test sets the fields on its Scene before Run, because the
// pass asks for them while it runs.
struct PassAccessor : Test::AsmAccessor {
    PassAccessor() : AsmAccessor({}) {}
    // With 0 the pass leaves gather coordinates alone.
    int GatherBias = 0;
    bool NormalizedCoords = true;
    int QueryHostGatherBiasPrecision() override { return GatherBias; }
    // Ignores its arguments, so every texture in the scene gives the same answer.
    bool QueryTextureUsesNormalizedCoords(int, int) override { return NormalizedCoords; }
};

// One function of one block in a shader of the given stage, with its resources.
struct Scene {
    explicit Scene(ShaderStage stage)
        : Stage(stage), resources(stage, accessor, ResourceReservations(false, false)),
          helpers(arena, functions, stage) {
        block = arena.New<BasicBlock>(0);
    }

    // Members are constructed in this order, whatever the initializer list says. The resource
    // manager is given accessor, and the helper manager is given arena and functions, so those
    // have to be declared before their users.
    ShaderStage Stage;
    Arena arena;
    PassAccessor accessor;
    ResourceManager resources;
    // Receives the helper functions that the pass requests through helpers, so its size tells how
    // many were made.
    std::vector<Function*> functions;
    HelperFunctionManager helpers;
    BasicBlock* block;

    Operand* Const(int value) { return OperandHelper::Constant(arena, value); }
    // A value the pass cannot see through: a user attribute word.
    Operand* Input(int component) {
        // Each call appends a load, so the order of calls decides the printed numbers: the first
        // Input of a scene prints as %0, the next as %1. The expected texts rely on this.
        Operand* dest = OperandHelper::LocalVariable(arena);
        Operand* variable = Const(static_cast<int>(IoVariable::UserDefined));
        Operand* location = Const(0);
        Operand* index = Const(component);
        Operand* sources[] = {variable, location, index};
        block->Operations.AddLast(arena.New<Operation>(Instruction::Load, StorageKind::Input, dest, Operation::Operands(sources)));
        return dest;
    }

    // A texture operation on the texture (or image) with the handle, registered as the emitters
    // register it. Its destinations are read by a store each, so that uses can be followed.
    TextureOperation* Tex(Instruction inst, ST type, TF flags, int index, int handle, std::vector<Operand*> sources,
                          int dests = 1, TextureFormat format = TextureFormat::Unknown) {
        // The binding is taken at build time, so the order of Tex calls also decides the index a
        // texture or image gets later.
        SetBindingPair binding = resources.GetTextureOrImageBinding(inst, type, format, flags, -1, handle);
        std::vector<Operand*> destinations;
        // For samples, dests should equal the number of bits set in index, as with 0xF and 4 or
        // 0b1010 and 2.
        for (int i = 0; i < dests; i++) destinations.push_back(OperandHelper::LocalVariable(arena));
        auto* op = arena.New<TextureOperation>(inst, type, format, flags, binding, index,
                                               Operation::Operands(destinations), Operation::Operands(sources));
        block->Operations.AddLast(op);
        for (Operand* dest : destinations) {
            Operand* storeSources[] = {Const(0), dest};
            auto* store = arena.New<Operation>(Instruction::Store, StorageKind::Output, nullptr, Operation::Operands(storeSources));
            block->Operations.AddLast(store);
        }
        return op;
    }

    // Runs the pass over the single block and returns the printed result. The block is rewritten
    // in place, so build everything first and call this once; a second call would transform the
    // already transformed code.
    std::string Run() {
        FeatureFlags features = FeatureFlags::None;
        BasicBlock* const blocks[] = {block};
        TransformContext context(arena, &helpers, blocks, nullptr, &resources, &accessor, features, HostApi::Vulkan,
                                 TargetLanguage::Spirv, Stage);
        TransformPasses::RunPass<TexturePass>(context);
        // A failed verification is reported but the text is still returned, as gtest's fatal
        // checks cannot be used in a function that returns a value.
        EXPECT_EQ(VerifyIrText(blocks), "");
        return PrintIr(blocks);
    }

    // Counts plain substrings, so a search for "%2" would also hit "%20". Callers end the pattern
    // with a newline or a bracket where that matters.
    int Count(const std::string& text, const std::string& what) {
        int count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
        return count;
    }
};

// The calls receive the coordinate, the texture's index and, in this stage, the number of the
// coordinate: 0 for x and 1 for y. The layer %2 and the level 0 reach the fetch untouched, since
// neither is a position within the image.
TEST(TexturePass, FetchOfA2DArrayInAFragmentShaderScalesXAndY) {
    Scene s(ShaderStage::Fragment);
    Operand* x = s.Input(0);
    Operand* y = s.Input(1);
    Operand* layer = s.Input(2);
    s.Tex(Instruction::TextureSample, ST::Texture2D | ST::Array, TF::IntCoords | TF::LodLevel, 1, 5,
          {x, y, layer, s.Const(0)});
    EXPECT_EQ(s.Run(), R"(block 0
  %0 = Load.Input 37, 0, 0
  %1 = Load.Input 37, 0, 1
  %2 = Load.Input 37, 0, 2
  %3 = Call 0, %0, 0, 0
  %4 = Call 0, %1, 0, 1
  %5 = TextureSample[1] {259, Unknown, flags 0x28, set 0, binding 1} %3, %4, %2, 0
  Store.Output 0, %5
)");
    // Both calls name function 0: the helper is made once and shared by x and y.
    EXPECT_EQ(s.functions.size(), 1u);
}

// Which operations go through the scaling helper: fetches and image loads of 2D textures in the
// compute, vertex and fragment stages.
TEST(TexturePass, WhatIsScaled) {
    struct Row {
        const char* Name;
        ShaderStage Stage;
        Instruction Inst;
        ST Type;
        TF Flags;
        // Number of helper calls expected: 2 when x and y are both scaled, 0 when the operation is
        // left alone.
        int Calls;
    } rows[] = {
        {"fetch in a geometry shader", ShaderStage::Geometry, Instruction::TextureSample, ST::Texture2D,
         TF::IntCoords | TF::LodLevel, 0},
        {"sample", ShaderStage::Fragment, Instruction::TextureSample, ST::Texture2D, TF::None, 0},
        {"fetch of a 3D texture", ShaderStage::Compute, Instruction::TextureSample, ST::Texture3D,
         TF::IntCoords | TF::LodLevel, 0},
        {"fetch in a compute shader", ShaderStage::Compute, Instruction::TextureSample, ST::Texture2D,
         TF::IntCoords | TF::LodLevel, 2},
        {"multisampled fetch in a vertex shader", ShaderStage::Vertex, Instruction::TextureSample,
         ST::Texture2D | ST::Multisample, TF::IntCoords, 2},
        {"image load without integer flag", ShaderStage::Compute, Instruction::ImageLoad, ST::Texture2D, TF::None, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Scene s(row.Stage);
        Operand* x = s.Input(0);
        Operand* y = s.Input(1);
        Operand* z = s.Input(2);
        std::vector<Operand*> sources = {x, y};
        if (row.Type == ST::Texture3D) sources.push_back(z);
        // In the fetch rows this 0 is the level, or the sample index of the multisampled texture.
        // An image load takes coordinates only.
        if (row.Inst == Instruction::TextureSample) sources.push_back(s.Const(0));
        TextureFormat format = row.Inst == Instruction::ImageLoad ? TextureFormat::R32Uint : TextureFormat::Unknown;
        s.Tex(row.Inst, row.Type, row.Flags, 1, 5, sources, 1, format);
        std::string text = s.Run();
        EXPECT_EQ(s.Count(text, "Call "), row.Calls) << text;
        // Only the fragment stage passes the coordinate's index.
        if (row.Calls != 0) {
            // The rows with calls are all compute or vertex rows. The newline directly after the
            // texture index shows that no third argument follows, and since the call for y reads
            // %1, the pattern matches once.
            EXPECT_EQ(s.Count(text, "Call 0, %0, 0\n"), 1) << text;
        }
    }
}

TEST(TexturePass, ImageLoadTakesItsIndexAfterTheTextures) {
    Scene s(ShaderStage::Compute);
    Operand* x = s.Input(0);
    Operand* y = s.Input(1);
    // These plain samples are not scaled, so they add no calls of their own; they only occupy the
    // indices 0 and 1 ahead of the image.
    s.Tex(Instruction::TextureSample, ST::Texture2D, TF::None, 1, 5, {x, y});
    s.Tex(Instruction::TextureSample, ST::Texture2D, TF::None, 1, 6, {x, y});
    s.Tex(Instruction::ImageLoad, ST::Texture2D, TF::None, 1, 7, {x, y}, 1, TextureFormat::R32Uint);
    std::string text = s.Run();
    // Two textures come first: the image's index is 2.
    EXPECT_EQ(s.Count(text, "Call 0, %0, 2\n"), 1) << text;
    EXPECT_EQ(s.Count(text, "Call 0, %1, 2\n"), 1) << text;
}

// The query with index 1 gets a call behind it and its readers move from %1 to %2. The query with
// index 2 is not a width or height, so its store goes on reading %4 directly.
TEST(TexturePass, SizeQueryOfWidthOrHeightIsUnscaledForEveryUse) {
    Scene s(ShaderStage::Fragment);
    Operand* level = s.Input(0);
    TextureOperation* query = s.Tex(Instruction::TextureQuerySize, ST::Texture2D, TF::None, 1, 5, {level});
    // A second reader of the size.
    Operand* size = query->GetDest(0);
    // Reads the size in both source slots, so replacing just one use would show as a mix of %1 and
    // %2. The call itself must keep %1, or it would read its own result.
    Operand* doubled = OperandHelper::LocalVariable(s.arena);
    Operand* sources[] = {size, size};
    s.block->Operations.AddLast(s.arena.New<Operation>(Instruction::Add, doubled, Operation::Operands(sources)));
    s.Tex(Instruction::TextureQuerySize, ST::Texture2D, TF::None, 2, 5, {level});
    EXPECT_EQ(s.Run(), R"(block 0
  %0 = Load.Input 37, 0, 0
  %1 = TextureQuerySize[1] {Texture2D, Unknown, flags 0x0, set 0, binding 1} %0
  %2 = Call 0, %1, 0
  Store.Output 0, %2
  %3 = Add %2, %2
  %4 = TextureQuerySize[2] {Texture2D, Unknown, flags 0x0, set 0, binding 1} %0
  Store.Output 0, %4
)");
}

// With precision 8 the scale is 2^9 = 512, printed as the float bits 0x44000000. A texture 256
// wide thus moves x by 1 / (256 x 512) = 1 / 131072. The size is converted straight from the query
// here, with no helper call in between.
TEST(TexturePass, GatherBias) {
    for (int precision : {0, 8}) {
        SCOPED_TRACE(precision);
        Scene s(ShaderStage::Fragment);
        s.accessor.GatherBias = precision;
        Operand* x = s.Input(0);
        Operand* y = s.Input(1);
        s.Tex(Instruction::TextureSample, ST::Texture2D, TF::Gather, 0xF, 5, {x, y, s.Const(1)}, 4);
        std::string text = s.Run();
        // Precision 0 means no bias, so no size is needed either.
        if (precision == 0) {
            EXPECT_EQ(s.Count(text, "TextureQuerySize"), 0) << text;
            continue;
        }
        // Each coordinate gains 1 / (size x 2^(p + 1)).
        EXPECT_NE(text.find(R"(  %2 = TextureQuerySize {Texture2D, Unknown, flags 0x2, set 0, binding 1} 0
  %3 = ConvertS32ToFP32 %2
  %4 = Multiply.FP32 %3, 0x44000000
  %5 = Divide.FP32 0x3f800000, %4
  %6 = Add.FP32 %0, %5
  %7 = TextureQuerySize[1] {Texture2D, Unknown, flags 0x2, set 0, binding 1} 0
)"),
                  std::string::npos)
            << text;
        // x takes %2 to %6 and y takes the same five steps, %7 to %11, so the gather must read %6
        // and %11. The last source, 1, passes through as it was.
        EXPECT_NE(text.find("TextureSample[15] {Texture2D, Unknown, flags 0x2, set 0, binding 1} %6, %11, 1"),
                  std::string::npos)
            << text;
    }
    // Whatever precision a host reports, its scale is made without an integer overflow.
    for (int precision : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(precision);
        Scene s(ShaderStage::Fragment);
        s.accessor.GatherBias = precision;
        s.Tex(Instruction::TextureSample, ST::Texture2D, TF::Gather, 0xF, 5, {s.Input(0), s.Input(1), s.Const(1)}, 4);
        // The bias is still applied at the extremes, with one query each for x and y. Adding 1 to
        // the largest int, or shifting by such a count, would be undefined in C++.
        EXPECT_EQ(s.Count(s.Run(), "TextureQuerySize"), 2);
    }
}

// One gather and no size query: since all offsets are constant, the operation keeps them instead
// of having them folded into its coordinates.
TEST(TexturePass, ConstantOffsetsAreLeftToTheHost) {
    Scene s(ShaderStage::Fragment);
    Operand* x = s.Input(0);
    Operand* y = s.Input(1);
    std::vector<Operand*> sources = {x, y};
    // Four pairs from -4 to 3, one for each texel: (-4, -3), (-2, -1), (0, 1) and (2, 3).
    for (int i = 0; i < 8; i++) sources.push_back(s.Const(i - 4));
    sources.push_back(s.Const(0));
    s.Tex(Instruction::TextureSample, ST::Texture2D, TF::Gather | TF::Offsets, 0xF, 5, sources, 4);
    std::string text = s.Run();
    EXPECT_EQ(s.Count(text, "TextureSample"), 1) << text;
    EXPECT_EQ(s.Count(text, "TextureQuerySize"), 0) << text;
}

// A gather with four offsets of which one is not constant becomes one gather per written
// component, each moved by its texel's offset and keeping only its fourth value.
TEST(TexturePass, GatherWithAVariableOffsetSplitsPerComponent) {
    Scene s(ShaderStage::Fragment);
    Operand* x = s.Input(0);
    Operand* y = s.Input(1);
    Operand* variable = s.Input(2);
    std::vector<Operand*> sources = {x, y, variable};
    // Together with the variable this gives the pairs (variable, 1), (2, 3), (4, 5) and (6, 7).
    // The mask 0b1010 writes texels 1 and 3 only, hence two destinations.
    for (int i = 1; i < 8; i++) sources.push_back(s.Const(i));
    sources.push_back(s.Const(3));
    s.Tex(Instruction::TextureSample, ST::Texture2D, TF::Gather | TF::Offsets, 0b1010, 5, sources, 2);
    std::string text = s.Run();
    // Index 8 is the mask with just the fourth component. The flags drop to 0x2, the gather alone,
    // because the offsets now live in the coordinates.
    EXPECT_EQ(s.Count(text, "TextureSample[8] {Texture2D, Unknown, flags 0x2,"), 2) << text;
    // Width and height are queried once and shared by both gathers; a query per gather would give
    // four.
    EXPECT_EQ(s.Count(text, "TextureQuerySize"), 2) << text;
    // Texel 1 moves by (2, 3) and texel 3 by (6, 7); texel 0, whose offset is the variable one, is
    // not written.
    EXPECT_NE(text.find("ConvertS32ToFP32 3\n"), std::string::npos) << text;
    // 7 occurs only as the y offset of texel 3, so finding it shows that this texel used its own
    // pair.
    EXPECT_NE(text.find("ConvertS32ToFP32 7\n"), std::string::npos) << text;
    EXPECT_EQ(s.Count(text, "ConvertS32ToFP32 %2\n"), 0) << text;
}

// An offset in texels becomes a coordinate step when divided by the size, and the size depends on
// the level: an offset of 1 is 1/256 at a width of 256, but 1/128 one level down. The pass
// therefore has to find the level before it asks for the size.
TEST(TexturePass, VariableOffsetOfASampleDividesByTheSizeAtTheLevelUsed) {
    for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::Fragment}) {
        SCOPED_TRACE(static_cast<int>(stage));
        Scene s(stage);
        Operand* x = s.Input(0);
        Operand* y = s.Input(1);
        Operand* offset = s.Input(2);
        s.Tex(Instruction::TextureSample, ST::Texture2D, TF::Offset, 0xF, 5, {x, y, offset, s.Const(1)}, 4);
        std::string text = s.Run();
        EXPECT_EQ(s.Count(text, "TextureSample[15] {Texture2D, Unknown, flags 0x0, set 0, binding 1} %"), 1) << text;
        EXPECT_EQ(s.Count(text, "TextureQuerySize"), 2) << text;
        if (stage == ShaderStage::Fragment) {
            // The level is taken from the original coordinates %0 and %1, not from the moved ones.
            EXPECT_NE(text.find("= Lod {Texture2D, Unknown, flags 0x40, set 0, binding 1} %0, %1\n"), std::string::npos)
                << text;
        } else {
            EXPECT_EQ(s.Count(text, "Lod "), 0) << text;
            // Implicit levels need the derivatives of the fragment stage, so here the level is the
            // constant 0. It is converted to an integer once for each of the two size queries.
            EXPECT_EQ(s.Count(text, "ConvertFP32ToS32 0\n"), 2) << text;
        }
    }
}

// Integer coordinates already count texels, so no size or division is needed: x becomes %0 + %2
// and y becomes %1 + 1. The geometry stage keeps the scaling helper out, which leaves the
// additions alone in the text. The offsets stand after the level in the sources and are gone from
// the result.
TEST(TexturePass, VariableOffsetOfAFetchIsAddedAsAnInteger) {
    Scene s(ShaderStage::Geometry);
    Operand* x = s.Input(0);
    Operand* y = s.Input(1);
    Operand* offset = s.Input(2);
    s.Tex(Instruction::TextureSample, ST::Texture2D, TF::IntCoords | TF::LodLevel | TF::Offset, 0xF, 5,
          {x, y, s.Const(0), offset, s.Const(1)}, 4);
    EXPECT_EQ(s.Run(), R"(block 0
  %0 = Load.Input 37, 0, 0
  %1 = Load.Input 37, 0, 1
  %2 = Load.Input 37, 0, 2
  %3 = Add %0, %2
  %4 = Add %1, 1
  %5, %6, %7, %8 = TextureSample[15] {Texture2D, Unknown, flags 0x28, set 0, binding 1} %3, %4, 0
  Store.Output 0, %5
  Store.Output 0, %6
  Store.Output 0, %7
  Store.Output 0, %8
)");
}

// A multisampled fetch keeps its sample index where the level would stand, before the offsets.
TEST(TexturePass, MultisampledFetchWithAVariableOffsetKeepsItsSampleIndex) {
    Scene s(ShaderStage::Geometry);
    Operand* x = s.Input(0);
    Operand* y = s.Input(1);
    Operand* sample = s.Input(2);
    Operand* offset = s.Input(3);
    s.Tex(Instruction::TextureSample, ST::Texture2D | ST::Multisample, TF::IntCoords | TF::Offset, 1, 5,
          {x, y, sample, offset, s.Const(-1)});
    std::string text = s.Run();
    // The four inputs take %0 to %3, so %4 and %5 are the moved x and y, and %2 is the sample
    // index, still last. Taking it for an offset would shift the coordinates by the sample number.
    EXPECT_NE(text.find("TextureSample[1] {515, Unknown, flags 0x8, set 0, binding 1} %4, %5, %2\n"),
              std::string::npos)
        << text;
}

// A coordinate of 64 on a texture 256 wide becomes 64 / 256 = 0.25. Unlike the gather bias, the
// size goes through the unscaling helper before it is converted and used as the divisor.
TEST(TexturePass, UnnormalisedCoordinatesAreDividedByTheSize) {
    Scene s(ShaderStage::Fragment);
    s.accessor.NormalizedCoords = false;
    Operand* x = s.Input(0);
    Operand* y = s.Input(1);
    s.Tex(Instruction::TextureSample, ST::Texture2D, TF::None, 1, 5, {x, y});
    std::string text = s.Run();
    EXPECT_NE(text.find(R"(  %2 = TextureQuerySize {Texture2D, Unknown, flags 0x0, set 0, binding 1} 0
  %3 = Call 0, %2, 0
  %4 = ConvertS32ToFP32 %3
  %5 = Divide.FP32 %0, %4
)"),
              std::string::npos)
        << text;
    // One division each for x and y.
    EXPECT_EQ(s.Count(text, "Divide.FP32"), 2) << text;
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation::Transforms
