// Golden texts: one small program per family of generators, printed whole and compared with the
// text kept beside this file (set GLSL_GOLDEN_UPDATE=1 to write them anew, then read the diff).
// Each text must also compile with glslangValidator for Vulkan, as the host would compile it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "GlslKit.h"
#include "GlslProgram.h"

namespace GlslTests {
namespace {

namespace fs = std::filesystem;
using Ast::AstBlockType;

// The path climbs from the test data folder to its sibling glsl/golden, so an update writes to the
// same files that later runs read.
fs::path GoldenDirectory() { return fs::path(XLATE_TEST_DATA) / ".." / "glsl" / "golden"; }

// Covers buffers, shared and local memory, atomics, a barrier, a loop with two branches and a call
// to a second function. The program is made on the heap because its parameters point into the
// object itself, which must not move when it is returned.
std::unique_ptr<GlslProgram> ComputeMemory() {
    auto program = std::make_unique<GlslProgram>(64, 1, 1);
    GlslProgram& p = *program;
    p.AddConstantVectors(1, "cb1", 4);
    p.AddStorageWords(2, "sb0");
    p.AddSharedWords("shared_words", 64);
    p.AddLocalWords("local_words", 16);
    // Nothing in the builder derives these flags from the instructions, so they are set by hand to
    // match the two MultiplyHigh operations below.
    p.info.UsedHelperFunctions = Ast::UsedHelperFunctions::MultiplyHighS32 | Ast::UsedHelperFunctions::MultiplyHighU32;
    auto k = [&](int v) { return p.Const(v); };
    // An input or output variable is named by an integer constant, the first source of a load or
    // store; further sources then pick its location, vertex or component.
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };

    // fun1(int a0, out int a1): a1 = a0 * 3; return a0 + 1.
    Ast::StructuredFunction* helper = p.AddFunction(AggregateType::S32, {AggregateType::S32}, {AggregateType::S32});
    // Argument numbers run through the inputs first and then the outputs. With one input, argument
    // 0 is the value passed in and argument 1 is the out parameter, which is assigned before the
    // return.
    GlslProgram::Fill(helper->MainBlock, {p.Assign(p.Argument(1), p.Op(Instruction::Multiply, {p.Argument(0), k(3)})),
                                          p.Op(Instruction::Return, {p.Op(Instruction::Add, {p.Argument(0), k(1)})})});

    // The order of these calls fixes the names in the golden text: id is temp_0, i is temp_1, and
    // so on to old as temp_5. Inserting a local in the middle renames all that follow.
    Ast::AstOperand* id = p.Local(AggregateType::U32);
    Ast::AstOperand* i = p.Local(AggregateType::S32);
    Ast::AstOperand* sum = p.Local(AggregateType::U32);
    Ast::AstOperand* scale = p.Local(AggregateType::FP32);
    Ast::AstOperand* out = p.Local(AggregateType::S32);
    Ast::AstOperand* old = p.Local(AggregateType::U32);
    Ast::AstOperation* globalId = p.Load(StorageKind::Input, {io(IoVariable::GlobalId), k(0)});
    Ast::AstOperation* localId = p.Load(StorageKind::Input, {io(IoVariable::ThreadId), k(0)});
    // Loading a built-in does not register it, so each one read gets its definition here as well.
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::GlobalId));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::ThreadId));

    // The condition is tested after the body, so with i starting at 0 the body runs four times,
    // for i from 0 to 3, and i is 4 afterwards.
    Ast::AstBlock* loop = p.Block(AstBlockType::DoWhile, p.Op(Instruction::CompareLess, {i, k(4)}));
    // The condition is an integer, 0 or 1, while GLSL accepts just a bool in an if; the generator
    // has to add the conversion for the text to compile.
    Ast::AstBlock* odd = p.Block(AstBlockType::If, p.Op(Instruction::BitwiseAnd, {i, k(1)}));
    GlslProgram::Fill(odd, {p.Assign(sum, p.Op(Instruction::Add, {sum, p.Op(Instruction::MultiplyHighU32, {sum, id})}))});
    Ast::AstBlock* even = p.Block(AstBlockType::Else);
    // Signed and unsigned operands mix here. For i = 2 the product is -14, whose high word is -1,
    // so the exclusive or flips every bit of sum; for i = 0 the high word is 0 and sum stays as it
    // was.
    GlslProgram::Fill(even, {p.Assign(sum, p.Op(Instruction::BitwiseExclusiveOr,
                                                 {sum, p.Op(Instruction::MultiplyHighS32, {i, k(-7)})}))});
    // The else block must come directly after its if block, since the two are separate siblings
    // tied by their order. The increment comes last, so both branches see the same i as the
    // condition did.
    GlslProgram::Fill(loop, {odd, even, p.Assign(i, p.Op(Instruction::Add, {i, k(1)}))});
    // Buffer sources are binding, field, then index; the constant buffer adds a component, here
    // component 2 of vector 0. The local index is masked to its 16 words, so id 37 uses word 5,
    // and the work-group size of 64 keeps localId inside the 64 shared words. The call names
    // function 1: with i = 4 it returns 5 into sum and leaves 12 in out. The first old is
    // overwritten, but its atomic still has to be printed for its effect on memory. Adding out and
    // old mixes a signed and an unsigned local.
    p.Add({
        p.Assign(id, globalId),
        p.Assign(i, k(0)),
        p.Assign(sum, p.Load(StorageKind::StorageBuffer, {k(2), k(0), id})),
        p.Assign(scale, p.Load(StorageKind::ConstantBuffer, {k(1), k(0), k(0), k(2)})),
        p.Store(StorageKind::SharedMemory, {k(0), localId, sum}),
        p.Op(Instruction::Barrier, {}),
        p.Store(StorageKind::LocalMemory, {k(0), p.Op(Instruction::BitwiseAnd, {id, k(15)}), sum}),
        loop,
        p.Assign(old, p.Memory(Instruction::AtomicAdd, StorageKind::SharedMemory, {k(0), k(0), sum})),
        p.Assign(old, p.Memory(Instruction::AtomicMaxS32, StorageKind::StorageBuffer, {k(2), k(0), k(1), i})),
        p.Assign(sum, p.Op(Instruction::Call, {k(1), i, out})),
        p.Store(StorageKind::StorageBuffer,
                {k(2), k(0), id,
                 p.Op(Instruction::Add | Instruction::FP32,
                      {p.Op(Instruction::Multiply | Instruction::FP32, {scale, p.Op(Instruction::ConvertU32ToFP32, {sum})}),
                       p.Op(Instruction::ConvertS32ToFP32, {p.Op(Instruction::Add, {out, old})})})}),
        p.Op(Instruction::Return, {}),
    });
    return program;
}

// One program serves two golden texts. The flag changes nothing but the host capability, so any
// difference between the texts comes from how the generator picks its subgroup functions.
std::unique_ptr<GlslProgram> ComputeSubgroup(bool ballot) {
    auto program = std::make_unique<GlslProgram>(32, 1, 1);
    GlslProgram& p = *program;
    p.Capabilities().SupportsShaderBallot = ballot;
    p.AddStorageWords(1, "sb0");
    p.info.UsedHelperFunctions = Ast::UsedHelperFunctions::SwizzleAdd;
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    Ast::AstOperand* lane = p.Local(AggregateType::U32);
    Ast::AstOperand* value = p.Local(AggregateType::FP32);
    Ast::AstOperand* mask = p.Local(AggregateType::U32);
    Ast::AstOperand* all = p.Local(AggregateType::Bool);
    Ast::AstOperand* d = p.Local(AggregateType::FP64);
    // The vote is taken on a bool, one per lane, so the source is a comparison and not the float
    // itself.
    Ast::AstOperation* ballotOp = p.Op(Instruction::Ballot, {p.Op(Instruction::CompareGreater | Instruction::FP32,
                                                                  {value, p.ConstF(0.5f)})});
    // The mask local is one 32-bit word of the ballot, so the operation must say which. Word 0
    // fits component 0 of SubgroupLtMask, with which it is combined below.
    ballotOp->Index = 0;
    Ast::AstOperation* unpack = p.Op(Instruction::UnpackDouble2x32, {d});
    // Op takes no index, so it is set on the node. The double is packed from mask and lane in that
    // order, so index 1 asks for the second word, which gives lane back.
    unpack->Index = 1;
    // The exclusive or with 1 pairs neighbouring lanes: 0 with 1, 2 with 3. Lane also serves as
    // the buffer index, and the second store is moved by 32 words, so lane 3 writes words 3 and 35
    // and the two results do not overlap. The word loaded at the start is converted by value to a
    // float, not reinterpreted. The bool local all goes straight into the select as its condition,
    // while both results are 32-bit words.
    p.Add({
        p.Assign(lane, p.Load(StorageKind::Input, {io(IoVariable::SubgroupLaneId)})),
        p.Assign(value, p.Op(Instruction::ConvertU32ToFP32, {p.Load(StorageKind::StorageBuffer, {k(1), k(0), lane})})),
        p.Assign(mask, ballotOp),
        p.Assign(mask, p.Op(Instruction::BitwiseAnd,
                            {mask, p.Op(Instruction::VectorExtract,
                                        {p.Load(StorageKind::Input, {io(IoVariable::SubgroupLtMask)}), k(0)})})),
        p.Assign(value, p.Op(Instruction::Shuffle, {value, p.Op(Instruction::BitwiseExclusiveOr, {lane, k(1)})})),
        p.Assign(value, p.Op(Instruction::SwizzleAdd, {value, value, k(0x1B)})),
        p.Assign(all, p.Op(Instruction::VoteAll, {p.Op(Instruction::CompareNotEqual, {mask, k(0)})})),
        p.Assign(d, p.Op(Instruction::PackDouble2x32, {mask, lane})),
        p.Store(StorageKind::StorageBuffer, {k(1), k(0), lane, unpack}),
        p.Store(StorageKind::StorageBuffer,
                {k(1), k(0), p.Op(Instruction::Add, {lane, k(32)}),
                 p.Op(Instruction::ConditionalSelect,
                      {all, p.Op(Instruction::PackHalf2x16, {value, p.ConstF(-2.0f)}), k(0)})}),
    });
    return program;
}

// Uses an unsigned, a signed and a float image, so loads, stores and atomics meet each kind of
// texel type. The third is both an array of two images and a layered image, which are separate
// indices.
std::unique_ptr<GlslProgram> ComputeImages() {
    auto program = std::make_unique<GlslProgram>(8, 8, 1);
    GlslProgram& p = *program;
    p.AddImage(1, "img_u", SamplerType::Texture2D, TextureFormat::R32Uint);
    p.AddImage(2, "img_s", SamplerType::Texture2D, TextureFormat::R32Sint);
    p.AddImage(3, "img_f", SamplerType::Texture2D | SamplerType::Array, TextureFormat::R8G8B8A8Unorm, 2);
    // AddImage has no parameter for usage flags, so the definition is copied out by set and
    // binding, changed and stored again under the same key. The image must already have been
    // added, or there is no entry to fetch.
    Sh::TextureDefinition coherent = p.properties.Images.At(Sh::SetBindingPair{0, 1});
    coherent.Flags = Sh::TextureUsageFlags::ImageCoherent;
    p.properties.AddOrUpdateImage(coherent);
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    Ast::AstOperand* x = p.Local(AggregateType::S32);
    Ast::AstOperand* y = p.Local(AggregateType::S32);
    Ast::AstOperand* r = p.Local(AggregateType::FP32);
    Ast::AstOperand* g = p.Local(AggregateType::FP32);
    Ast::AstOperand* previous = p.Local(AggregateType::S32);
    // Fixes the sampler binding at its default, because images need no sampler, and makes a plain
    // 2D image the default type. The type and format given must agree with those the image was
    // added with.
    auto image = [&](Instruction inst, TextureFormat format, TextureFlags flags, int binding, int index,
                     std::initializer_list<Ast::IAstNode*> sources, SamplerType type = SamplerType::Texture2D) {
        return p.Texture(inst, type, format, flags, binding, index, sources);
    };
    const SamplerType Array2D = SamplerType::Texture2D | SamplerType::Array;
    const TextureFormat Rgba8 = TextureFormat::R8G8B8A8Unorm;
    // For image 3 the first source is the element of the image array, then come x, y and the
    // layer. The two loads read the same texel and differ in their index alone, 1 for r and 2 for
    // g; the store puts them in element 1, layer 1, in swapped order. The atomics show three
    // source counts: Increment takes no value, Minimum one and CAS two. Atomics on the unsigned
    // image end in a signed local, which GLSL does not convert implicitly, so the generator must
    // add the cast. The last store swaps x and y.
    p.Add({
        p.Assign(x, p.Load(StorageKind::Input, {io(IoVariable::GlobalId), k(0)})),
        p.Assign(y, p.Load(StorageKind::Input, {io(IoVariable::GlobalId), k(1)})),
        p.Assign(r, image(Instruction::ImageLoad, Rgba8, TextureFlags::None, 3, 1, {k(0), x, y, k(0)}, Array2D)),
        p.Assign(g, image(Instruction::ImageLoad, Rgba8, TextureFlags::None, 3, 2, {k(0), x, y, k(0)}, Array2D)),
        image(Instruction::ImageStore, Rgba8, TextureFlags::None, 3, 0,
              {k(1), x, y, k(1), g, r, p.ConstF(0.0f), p.ConstF(1.0f)}, Array2D),
        p.Assign(previous, image(Instruction::ImageAtomic, TextureFormat::R32Uint, TextureFlags::Increment, 1, 1,
                                 {x, y})),
        p.Assign(previous, image(Instruction::ImageAtomic, TextureFormat::R32Sint, TextureFlags::Minimum, 2, 1,
                                 {x, y, previous})),
        p.Assign(previous, image(Instruction::ImageAtomic, TextureFormat::R32Uint, TextureFlags::CAS, 1, 1,
                                 {x, y, k(0), previous})),
        image(Instruction::ImageStore, TextureFormat::R32Sint, TextureFlags::None, 2, 0, {y, x, previous}),
    });
    return program;
}

// Covers the forms of texture sampling along with discard, interlocked colour output and depth
// output. The state is filled in first because the constructor takes it.
std::unique_ptr<GlslProgram> FragmentTextures() {
    Sh::GpuGraphicsState state;
    state.EarlyFragmentTests = true;
    state.OriginUpperLeft = true;
    auto program = std::make_unique<GlslProgram>(ShaderStage::Fragment, state);
    GlslProgram& p = *program;
    // Gives input 1 a different pixel type from the 0xAA that input 0 keeps, so the two
    // declarations can differ. It must be set before Generate reads the definitions.
    p.definitions->ImapTypes[1] = Tr::ImapPixelType(0x01);
    // Goes with the FSIBegin and FSIEnd operations below, which depend on the helpers this flag
    // asks for.
    p.info.UsedHelperFunctions = Ast::UsedHelperFunctions::FSI;
    p.AddTexture(1, "tex", SamplerType::Texture2D);
    p.AddTexture(2, "shadow_array", SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow);
    p.AddTexture(3, "cube_shadow_array", SamplerType::TextureCube | SamplerType::Array | SamplerType::Shadow);
    // Two textures kept apart from their sampler. Binding 5 has type None and supplies the sampler
    // alone, so a sample from binding 4 must also name 5.
    p.AddTexture(4, "textures", SamplerType::Texture2D, 2, true);
    p.AddTexture(5, "sampler_", SamplerType::None);
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    for (int location : {0, 1}) p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::UserDefined, location));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::FragmentOutputColor, 0));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::FragmentOutputDepth, 0));
    Ast::AstOperand* u = p.Local(AggregateType::FP32);
    Ast::AstOperand* v = p.Local(AggregateType::FP32);
    Ast::AstOperand* layer = p.Local(AggregateType::S32);
    // The one local with four components. Samples assigned to it use index 15, while a sample
    // assigned to a scalar uses index 1.
    Ast::AstOperand* color = p.Local(AggregateType::Vector4 | AggregateType::FP32);
    Ast::AstOperand* depth = p.Local(AggregateType::FP32);
    Ast::AstOperand* size = p.Local(AggregateType::S32);
    // Sampled textures were added without a format, hence Unknown. The sampler stays -1 unless the
    // texture is a separate one.
    auto texture = [&](Instruction inst, SamplerType type, TextureFlags flags, int binding, int index,
                       std::initializer_list<Ast::IAstNode*> sources, int sampler = -1) {
        return p.Texture(inst, type, TextureFormat::Unknown, flags, binding, index, sources, sampler);
    };
    // These repeat the types given to AddTexture; a mismatch would make the call disagree with the
    // declared sampler.
    const SamplerType T2D = SamplerType::Texture2D;
    const SamplerType ShadowArray = SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow;
    const SamplerType CubeShadowArray = SamplerType::TextureCube | SamplerType::Array | SamplerType::Shadow;
    // Built before the statements but run where it is placed in the list, after the first sample,
    // so it tests component 3 of that colour and not of a later one.
    Ast::AstBlock* discard = p.Block(AstBlockType::If, p.Op(Instruction::CompareLess | Instruction::FP32,
                                                            {p.Op(Instruction::VectorExtract | Instruction::FP32,
                                                                  {color, k(3)}),
                                                             p.ConstF(0.5f)}));
    GlslProgram::Fill(discard, {p.Op(Instruction::Discard, {})});
    // Extra sources follow the coordinates: a bias, a layer or a compare value. The cube shadow
    // array needs three coordinates, a layer and a compare value; these are five numbers, more
    // than a vec4 holds, so GLSL takes the last as its own argument. The derivatives sample starts
    // with array element 1, then the coordinates and two pairs of derivatives. The IntCoords
    // sample takes the integer local layer for both coordinates. Colour components are stored one
    // by one between FSIBegin and FSIEnd, so that all four writes lie in the interlocked section;
    // the depth store lies after it and takes no location or component.
    p.Add({
        p.Assign(u, p.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(0), k(0)})),
        p.Assign(v, p.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(1), k(1)})),
        p.Assign(layer, p.Op(Instruction::ConvertFP32ToS32, {p.Load(StorageKind::Input, {io(IoVariable::FragmentCoord), k(0)})})),
        p.Assign(color, texture(Instruction::TextureSample, T2D, TextureFlags::LodBias, 1, 15, {u, v, p.ConstF(0.25f)})),
        discard,
        p.Assign(depth, texture(Instruction::TextureSample, ShadowArray, TextureFlags::None, 2, 1, {u, v, layer, p.ConstF(0.5f)})),
        p.Assign(depth, p.Op(Instruction::Add | Instruction::FP32,
                             {depth, texture(Instruction::TextureSample, CubeShadowArray, TextureFlags::None, 3, 1,
                                             {u, v, u, layer, depth})})),
        p.Assign(color, texture(Instruction::TextureSample, T2D, TextureFlags::Gather | TextureFlags::Offset, 1, 15,
                                {u, v, k(1), k(-1), k(2)})),
        p.Assign(color, texture(Instruction::TextureSample, T2D, TextureFlags::Derivatives, 4, 15,
                                {k(1), u, v, u, v, v, u}, 5)),
        p.Assign(color, texture(Instruction::TextureSample, T2D, TextureFlags::IntCoords | TextureFlags::LodLevel, 1, 15,
                                {layer, layer, k(0)})),
        p.Assign(size, texture(Instruction::TextureQuerySize, T2D, TextureFlags::None, 1, 0, {k(0)})),
        p.Assign(u, texture(Instruction::Lod, T2D, TextureFlags::None, 1, 1, {u, v})),
        p.Op(Instruction::FSIBegin, {}),
        p.Store(StorageKind::Output, {io(IoVariable::FragmentOutputColor), k(0), k(0),
                                      p.Op(Instruction::VectorExtract | Instruction::FP32, {color, k(0)})}),
        p.Store(StorageKind::Output, {io(IoVariable::FragmentOutputColor), k(0), k(1), u}),
        p.Store(StorageKind::Output, {io(IoVariable::FragmentOutputColor), k(0), k(2), p.Op(Instruction::ConvertS32ToFP32, {size})}),
        p.Store(StorageKind::Output, {io(IoVariable::FragmentOutputColor), k(0), k(3), p.ConstF(1.0f)}),
        p.Op(Instruction::FSIEnd, {}),
        p.Store(StorageKind::Output, {io(IoVariable::FragmentOutputDepth), depth}),
    });
    return program;
}

// Covers typed attributes, built-in inputs and outputs, and reduced precision in a vertex shader.
std::unique_ptr<GlslProgram> VertexIo() {
    Sh::GpuGraphicsState state;
    // Makes attribute 1 a signed integer, so it can be added to BaseInstance without a conversion;
    // attribute 0 keeps the default type. This has to come before the constructor takes the state.
    state.AttributeTypes[1] = Sh::AttributeType::Sint;
    auto program = std::make_unique<GlslProgram>(ShaderStage::Vertex, state);
    GlslProgram& p = *program;
    // The pipeline's capabilities leave this off, so it is turned on here to bring the precision
    // qualifiers into a golden text.
    p.Capabilities().ReducedPrecision = true;
    p.AddConstantVectors(1, "cb1", 4);
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    // Inputs are registered with location 1 first and outputs with 0 first; the golden text pins
    // the order in which the declarations come out.
    for (int location : {1, 0}) p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::UserDefined, location));
    for (int location : {0, 1}) p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::UserDefined, location));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::Position));
    Ast::AstOperand* x = p.Local(AggregateType::FP32);
    Ast::AstOperand* n = p.Local(AggregateType::S32);
    // User-defined sources are location, then component; built-in vectors take a component alone,
    // and scalars such as PointSize take neither. Position gets components 0, 1 and 3, and
    // component 2 is not assigned here. The integers n and VertexIndex are converted before they
    // go to the float outputs.
    p.Add({
        p.Assign(x, p.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(0), k(0)})),
        p.Assign(n, p.Op(Instruction::Add, {p.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(1), k(2)}),
                                            p.Load(StorageKind::Input, {io(IoVariable::BaseInstance)})})),
        p.Store(StorageKind::Output, {io(IoVariable::Position), k(0),
                                      p.Op(Instruction::Multiply | Instruction::FP32,
                                           {x, p.Load(StorageKind::ConstantBuffer, {k(1), k(0), k(0), k(0)})})}),
        p.Store(StorageKind::Output, {io(IoVariable::Position), k(1), p.Op(Instruction::Negate | Instruction::FP32, {x})}),
        p.Store(StorageKind::Output, {io(IoVariable::Position), k(3), p.ConstF(1.0f)}),
        p.Store(StorageKind::Output, {io(IoVariable::UserDefined), k(0), k(0), p.Op(Instruction::ConvertS32ToFP32, {n})}),
        p.Store(StorageKind::Output, {io(IoVariable::UserDefined), k(1), k(3),
                                      p.Op(Instruction::ConvertS32ToFP32,
                                           {p.Load(StorageKind::Input, {io(IoVariable::VertexIndex)})})}),
        p.Store(StorageKind::Output, {io(IoVariable::PointSize), p.ConstF(2.0f)}),
        p.Store(StorageKind::Output, {io(IoVariable::ClipDistance), k(0), x}),
    });
    return program;
}

// A passthrough geometry shader hands its input vertices on by itself, so the body has no
// EmitVertex or EndPrimitive and writes per-primitive values alone. It relies on the passthrough
// and viewport mask capabilities that PipelineCapabilities turns on.
std::unique_ptr<GlslProgram> GeometryPassthrough() {
    Sh::GpuGraphicsState state;
    state.Topology = Sh::InputTopology::Triangles;
    auto program = std::make_unique<GlslProgram>(ShaderStage::Geometry, state, 1, Sh::OutputTopology::TriangleStrip,
                                                 3, nullptr, true);
    GlslProgram& p = *program;
    // Marks attribute 0, the one input defined below, as passed through. The true at the end of
    // the constructor call switches the shader to this mode; this value says which attributes take
    // part.
    p.usage.PassthroughAttributes = 1;
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::UserDefined, 0));
    Ast::AstOperand* primitive = p.Local(AggregateType::S32);
    // The layer is the lowest bit of the primitive number, so primitives 0, 2, 4 go to layer 0 and
    // 1, 3, 5 to layer 1. The viewport mask is an array, so its store names element 0 before the
    // value.
    p.Add({
        p.Assign(primitive, p.Load(StorageKind::Input, {io(IoVariable::PrimitiveId)})),
        p.Store(StorageKind::Output, {io(IoVariable::Layer), p.Op(Instruction::BitwiseAnd, {primitive, k(1)})}),
        p.Store(StorageKind::Output, {io(IoVariable::ViewportMask), k(0), k(1)}),
    });
    return program;
}

// Copies each input line to a line strip, with two invocations. Each invocation emits two
// vertices, within the declared maximum of four.
std::unique_ptr<GlslProgram> GeometryEmit() {
    Sh::GpuGraphicsState state;
    state.Topology = Sh::InputTopology::Lines;
    auto program = std::make_unique<GlslProgram>(ShaderStage::Geometry, state, 2, Sh::OutputTopology::LineStrip, 4);
    GlslProgram& p = *program;
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::UserDefined, 0));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::UserDefined, 0));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::Position));
    Ast::AstOperand* vertex = p.Local(AggregateType::S32);
    Ast::AstBlock* loop = p.Block(AstBlockType::DoWhile, p.Op(Instruction::CompareLess, {vertex, k(2)}));
    // Inputs of a geometry shader are arrays over the vertices, so a load has one more source than
    // a store: the vertex comes before the component, and for user-defined inputs after the
    // location. The outputs must be written again before each EmitVertex, because their values are
    // undefined after it. The increment follows the emit, so all three loads read the same vertex.
    GlslProgram::Fill(loop, {
        p.Store(StorageKind::Output, {io(IoVariable::Position), k(0),
                                      p.Load(StorageKind::Input, {io(IoVariable::Position), vertex, k(0)})}),
        p.Store(StorageKind::Output, {io(IoVariable::Position), k(1),
                                      p.Load(StorageKind::Input, {io(IoVariable::Position), vertex, k(1)})}),
        p.Store(StorageKind::Output, {io(IoVariable::UserDefined), k(0), k(0),
                                      p.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(0), vertex, k(2)})}),
        p.Op(Instruction::EmitVertex, {}),
        p.Assign(vertex, p.Op(Instruction::Add, {vertex, k(1)})),
    });
    // The loop tests its condition after the body, so vertex must be 0 on entry; the body then
    // runs for vertices 0 and 1. The strip is ended once, after both.
    p.Add({p.Assign(vertex, k(0)), loop, p.Op(Instruction::EndPrimitive, {})});
    return program;
}

// Covers per-vertex and per-patch outputs of a tessellation control shader with three invocations.
// Both kinds have a user-defined attribute 0, told apart by their storage kind.
std::unique_ptr<GlslProgram> TessellationControl() {
    auto program = std::make_unique<GlslProgram>(ShaderStage::TessellationControl, Sh::GpuGraphicsState{}, 3);
    GlslProgram& p = *program;
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::UserDefined, 0));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::UserDefined, 0));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::OutputPerPatch, IoVariable::UserDefined, 0));
    // Per-patch attributes take the locations after the per-vertex ones.
    p.usage.PerPatchAttributeLocations = std::map<int, int>{{0, 1}};
    Ast::AstOperand* invocation = p.Local(AggregateType::S32);
    Ast::AstOperand* level = p.Local(AggregateType::FP32);
    // Each invocation reads its level from its own vertex, so the values can differ. Per-patch
    // outputs are shared by the whole patch and must not receive conflicting values, so invocation
    // 0 alone writes them. The three outer levels and one inner level are those a triangle uses.
    Ast::AstBlock* first = p.Block(AstBlockType::If, p.Op(Instruction::CompareEqual, {invocation, k(0)}));
    GlslProgram::Fill(first, {
        p.Store(StorageKind::OutputPerPatch, {io(IoVariable::TessellationLevelOuter), k(0), level}),
        p.Store(StorageKind::OutputPerPatch, {io(IoVariable::TessellationLevelOuter), k(1), level}),
        p.Store(StorageKind::OutputPerPatch, {io(IoVariable::TessellationLevelOuter), k(2), level}),
        p.Store(StorageKind::OutputPerPatch, {io(IoVariable::TessellationLevelInner), k(0), level}),
        p.Store(StorageKind::OutputPerPatch, {io(IoVariable::UserDefined), k(0), k(0), level}),
    });
    // Both locals are set before the if block that reads them. Per-vertex loads name the vertex
    // through invocation, so each invocation copies its own vertex.
    p.Add({
        p.Assign(invocation, p.Load(StorageKind::Input, {io(IoVariable::InvocationId)})),
        p.Assign(level, p.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(0), invocation, k(3)})),
        // Per-vertex outputs are written at the invocation's own index, named as such.
        p.Store(StorageKind::Output, {io(IoVariable::Position), p.Load(StorageKind::Input, {io(IoVariable::InvocationId)}),
                                      k(0), p.Load(StorageKind::Input, {io(IoVariable::Position), invocation, k(0)})}),
        p.Store(StorageKind::Output, {io(IoVariable::UserDefined), k(0), invocation, k(1), level}),
        first,
    });
    return program;
}

// Covers the tessellation layout and the three kinds of input an evaluation shader has: its
// coordinate, per-vertex arrays and per-patch values. The patch type, spacing and winding belong
// to the state and must be set before the program is made.
std::unique_ptr<GlslProgram> TessellationEvaluation() {
    Sh::GpuGraphicsState state;
    state.TessPatchType = Sh::TessPatchType::Triangles;
    state.TessSpacing = Sh::TessSpacing::FractionalEvenSpacing;
    state.TessClockwise = true;
    auto program = std::make_unique<GlslProgram>(ShaderStage::TessellationEvaluation, state);
    GlslProgram& p = *program;
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    // The per-patch input is attribute 0 and the per-vertex one is attribute 1, so the two do not
    // ask for the same location.
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::InputPerPatch, IoVariable::UserDefined, 0));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::UserDefined, 1));
    Ast::AstOperand* w = p.Local(AggregateType::FP32);
    // w is coordinate x times the x of vertex 0's position, plus component 2 of the patch
    // attribute. The per-patch load gives location and component with no vertex between them,
    // while the per-vertex load of attribute 1 names vertex 2 and then component 0.
    p.Add({
        p.Assign(w, p.Op(Instruction::FusedMultiplyAdd | Instruction::FP32,
                         {p.Load(StorageKind::Input, {io(IoVariable::TessellationCoord), k(0)}),
                          p.Load(StorageKind::Input, {io(IoVariable::Position), k(0), k(0)}),
                          p.Load(StorageKind::InputPerPatch, {io(IoVariable::UserDefined), k(0), k(2)})})),
        p.Store(StorageKind::Output, {io(IoVariable::Position), k(0),
                                      p.Op(Instruction::Add | Instruction::FP32,
                                           {w, p.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(1), k(2), k(0)})})}),
        p.Store(StorageKind::Output, {io(IoVariable::Position), k(3), p.ConstF(1.0f)}),
    });
    return program;
}

std::unique_ptr<GlslProgram> VertexTransformFeedback() {
    // The program receives a pointer to this vector and is used after the function has returned.
    // Being static, the vector outlives it; a plain local would leave the pointer dangling.
    static const std::vector<Tr::TransformFeedbackOutput> outputs = [] {
        std::vector<Tr::TransformFeedbackOutput> entries(256);
        // The table has four entries per vector, one for each component. Position fills entries 28
        // to 31, at byte offsets 0, 4, 8 and 12 of buffer 0; the last number is the stride.
        for (int c = 0; c < 4; c++) entries[28 + c] = {true, 0, 4 * c, 24};
        // User attributes start at entry 32, so attribute 0 component 1 is entry 33. It follows
        // position at offset 16 and ends at byte 20 of the 24-byte stride, which leaves 4 bytes
        // unused.
        entries[32 + 4 * 0 + 1] = {true, 0, 16, 24};
        // Attribute 1 uses entries 36 and 37. Its components 0 and 1 sit side by side at offsets 0
        // and 4 of buffer 1 and fill the stride of 8 exactly.
        entries[32 + 4 * 1 + 0] = {true, 1, 0, 8};
        entries[32 + 4 * 1 + 1] = {true, 1, 4, 8};
        return entries;
    }();
    auto program = std::make_unique<GlslProgram>(ShaderStage::Vertex, Sh::GpuGraphicsState{}, 1,
                                                 Sh::OutputTopology::TriangleStrip, 3, &outputs);
    GlslProgram& p = *program;
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::UserDefined, 0));
    // Captured outputs are defined by location and component. Attribute 1 has a definition for
    // component 0 alone, though component 1 is stored too: the two are adjacent in buffer 1, so
    // one declaration starting at component 0 has to cover both.
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::UserDefined, 0, 1));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::UserDefined, 1, 0));
    p.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Output, IoVariable::Position));
    p.Add({
        p.Store(StorageKind::Output, {io(IoVariable::Position), k(0),
                                      p.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(0), k(0)})}),
        p.Store(StorageKind::Output, {io(IoVariable::UserDefined), k(0), k(1), p.ConstF(0.5f)}),
        p.Store(StorageKind::Output, {io(IoVariable::UserDefined), k(1), k(0), p.ConstF(0.25f)}),
        p.Store(StorageKind::Output, {io(IoVariable::UserDefined), k(1), k(1), p.ConstF(0.125f)}),
    });
    return program;
}

// Make is a function and not a finished program, so the AST is built inside the test that uses it.
// Name serves as both the file name and the test's suffix, so it must be unique and contain just
// letters, digits and underscores.
struct Golden {
    const char* Name;
    std::function<std::unique_ptr<GlslProgram>()> Make;
    ShaderStage Stage;
};

// Stage repeats what Make builds and the two must agree, because the text is compiled as that
// stage. A new entry also needs its golden file, which a run with the update variable set creates.
std::vector<Golden> Goldens() {
    return {
        {"compute_memory", ComputeMemory, ShaderStage::Compute},
        {"compute_subgroup_ballot", [] { return ComputeSubgroup(true); }, ShaderStage::Compute},
        {"compute_subgroup_khr", [] { return ComputeSubgroup(false); }, ShaderStage::Compute},
        {"compute_images", ComputeImages, ShaderStage::Compute},
        {"fragment_textures", FragmentTextures, ShaderStage::Fragment},
        {"vertex_io", VertexIo, ShaderStage::Vertex},
        {"vertex_transform_feedback", VertexTransformFeedback, ShaderStage::Vertex},
        {"geometry_passthrough", GeometryPassthrough, ShaderStage::Geometry},
        {"geometry_emit", GeometryEmit, ShaderStage::Geometry},
        {"tessellation_control", TessellationControl, ShaderStage::TessellationControl},
        {"tessellation_evaluation", TessellationEvaluation, ShaderStage::TessellationEvaluation},
    };
}

class GoldenText : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenText, MatchesAndCompiles) {
    const Golden& golden = GetParam();
    // The program is a temporary that is destroyed at the end of this statement; the text is an
    // own string, so it outlives the arena and its nodes.
    std::string text = golden.Make()->Generate();
    fs::path file = GoldenDirectory() / (std::string(golden.Name) + ".glsl");
    // It is enough that the variable exists, so even GLSL_GOLDEN_UPDATE=0 rewrites the files. The
    // comparison below then reads back what was just written, which leaves compilation as the real
    // check of that run.
    if (std::getenv("GLSL_GOLDEN_UPDATE") != nullptr) {
        // The unnamed stream is flushed and closed at the end of the statement, before the file is
        // opened again for reading. Binary mode keeps the "\r\n" line ends as generated on every
        // platform.
        std::ofstream(file, std::ios::binary) << text;
    }
    std::ifstream in(file, std::ios::binary);
    // Stops here with the path when the golden file cannot be opened; otherwise the whole text
    // would be reported as a difference from an empty one.
    ASSERT_TRUE(in) << file;
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A mismatch does not end the test, so a changed text is still compiled and one run shows both
    // whether it differs and whether it is valid.
    EXPECT_EQ(text, expected);

    GlslangResult compiled = CompileForVulkan(text, golden.Stage);
    EXPECT_TRUE(compiled.Success) << compiled.Output;
}

// Names each case after its golden file instead of by number, so a filter or a failure report
// points directly at the text concerned.
INSTANTIATE_TEST_SUITE_P(Families, GoldenText, ::testing::ValuesIn(Goldens()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace GlslTests
