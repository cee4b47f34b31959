// The expressions of memory, texture and image operations and of the small generators (ballot,
// calls, packing, shuffles, vector components), each case one node and its text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/Failures.h"
#include "GlslProgram.h"

namespace GlslTests {
namespace {

// Text is either the expected expression or, for a case that must fail, "failure: " followed by
// the exception's message. What is printed only when the comparison fails, to tell the cases of
// one table apart.
struct Case {
    const char* What;
    Ast::IAstNode* Node;
    std::string Text;
};

// Generates each node's text and compares it. An exception is turned into text, so failing cases
// can stand in the same table as the others, and one bad case does not keep the rest from running.
// The nodes themselves are built before this call, outside the try, so a "failure: " text comes
// from generating the expression and not from building it.
void Check(GlslProgram& p, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string text;
        try {
            text = p.Expression(c.Node);
        } catch (const std::exception& e) {
            text = std::string("failure: ") + e.what();
        }
        EXPECT_EQ(text, c.Text) << c.What;
    }
}

// Returns the message of the expected exception type. Another type passes through and fails the
// test, so this checks the type, which Check does not. If nothing is thrown, the returned marker
// cannot equal a real message.
template <typename Exception>
std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(MemoryExpressions, BuffersAndMemories) {
    GlslProgram p(64, 1, 1);
    // The element type decides the conversions expected below: sb holds unsigned words, so a float
    // stored there goes through floatBitsToUint, while sf holds floats, so an int goes through
    // intBitsToFloat.
    p.AddStorageWords(1, "sb");
    p.AddStorageWords(2, "sf", AggregateType::FP32);
    p.AddConstantVectors(3, "cb", 16);
    p.AddSharedWords("shm", 64);
    p.AddLocalWords("lmem", 8);
    // The order of the Local calls fixes the names temp_0 to temp_3 used in the texts. A new local
    // must go after these, or the expected strings shift.
    Ast::AstOperand* i = p.Local(AggregateType::S32);  // temp_0
    Ast::AstOperand* v = p.Local(AggregateType::S32);  // temp_1
    Ast::AstOperand* f = p.Local(AggregateType::FP32); // temp_2
    Ast::AstOperand* u = p.Local(AggregateType::U32);  // temp_3
    auto k = [&](int value) { return p.Const(value); };
    // Buffer sources are binding, field, element index, and then a component for vectors or the
    // value for stores. Binding and field must be constants, since they select names, not run-time
    // values. A constant component is reduced to the four of a vector: 6 gives z, index 2, as 6
    // modulo 4 is 2. A component known only at run time is printed as a second index instead.
    // Shared and local memory have a binding but no field, so the element index comes second.
    Check(p, {
        {"storage load", p.Load(StorageKind::StorageBuffer, {k(1), k(0), i}), "sb.data[temp_0]"},
        {"storage store of a float into words", p.Store(StorageKind::StorageBuffer, {k(1), k(0), i, f}),
         "sb.data[temp_0] = floatBitsToUint(temp_2)"},
        {"float field from an int", p.Store(StorageKind::StorageBuffer, {k(2), k(0), k(3), v}),
         "sf.data[3] = intBitsToFloat(temp_1)"},
        {"constant vector component", p.Load(StorageKind::ConstantBuffer, {k(3), k(0), i, k(6)}),
         "cb.data[temp_0].z"},
        {"dynamic vector component", p.Load(StorageKind::ConstantBuffer, {k(3), k(0), k(1), i}),
         "cb.data[1][temp_0]"},
        {"shared memory", p.Load(StorageKind::SharedMemory, {k(0), i}), "shm[temp_0]"},
        {"local memory store", p.Store(StorageKind::LocalMemory, {k(0), k(7), u}), "lmem[7] = temp_3"},
        {"atomic add of an int on shared memory",
         p.Memory(Instruction::AtomicAdd, StorageKind::SharedMemory, {k(0), i, v}), "atomicAdd(shm[temp_0], uint(temp_1))"},
        {"signed maximum on a storage buffer",
         p.Memory(Instruction::AtomicMaxS32, StorageKind::StorageBuffer, {k(1), k(0), i, v}),
         "atomicMax(sb.data[temp_0], temp_1)"},
        {"compare and swap", p.Memory(Instruction::AtomicCompareAndSwap, StorageKind::SharedMemory, {k(0), i, u, v}),
         "atomicCompSwap(shm[temp_0], temp_3, uint(temp_1))"},
        {"exchange", p.Memory(Instruction::AtomicSwap, StorageKind::StorageBuffer, {k(1), k(0), k(2), k(-1)}),
         "atomicExchange(sb.data[2], 0xFFFFFFFFu)"},
        {"global memory", p.Load(StorageKind::GlobalMemory, {i}), "failure: Invalid storage kind GlobalMemory."},
        {"binding not constant", p.Load(StorageKind::StorageBuffer, {i, k(0), k(0)}),
         "failure: First input of Load with StorageBuffer storage must be a constant operand."},
        {"field not constant", p.Load(StorageKind::StorageBuffer, {k(1), i, k(0)}),
         "failure: Second input of Load with StorageBuffer storage must be a constant operand."},
        {"no such buffer", p.Load(StorageKind::StorageBuffer, {k(9), k(0), k(0)}),
         "failure: The given key was not present in the dictionary."},
        {"no such field", p.Load(StorageKind::StorageBuffer, {k(1), k(1), k(0)}),
         "failure: Specified argument was out of the range of valid values."},
    });
}

TEST(MemoryExpressions, InputsAndOutputs) {
    GlslProgram vertex(ShaderStage::Vertex);
    Ast::AstOperand* f = vertex.Local(AggregateType::FP32); // temp_0
    Ast::AstOperand* i = vertex.Local(AggregateType::S32);  // temp_1
    auto k = [&](int value) { return vertex.Const(value); };
    // The variable is passed as an integer constant in the first source. A source that is not
    // constant, as in the last case, is refused because the name could not be chosen.
    auto io = [&](IoVariable variable) { return vertex.Const(static_cast<int>(variable)); };
    // A user-defined variable takes a location before its component: 2 and 1 give out_attr2.y.
    // Built-in variables have no location, so for the position the component follows at once, and
    // 3 gives w. The instance id is a scalar and takes neither. The position holds floats, so the
    // integer value is reinterpreted, not converted.
    Check(vertex, {
        {"user output component", vertex.Store(StorageKind::Output, {io(IoVariable::UserDefined), k(2), k(1), f}),
         "out_attr2.y = temp_0"},
        {"user input, dynamic component", vertex.Load(StorageKind::Input, {io(IoVariable::UserDefined), k(3), i}),
         "in_attr3[temp_1]"},
        {"position", vertex.Store(StorageKind::Output, {io(IoVariable::Position), k(3), i}),
         "gl_Position.w = intBitsToFloat(temp_1)"},
        {"instance id", vertex.Load(StorageKind::Input, {io(IoVariable::InstanceId)}), "gl_InstanceID"},
        {"variable not constant", vertex.Load(StorageKind::Input, {i}),
         "failure: First input of Load with Input storage must be a constant operand."},
    });

    // A second program is needed because the stage decides how inputs and outputs are named and
    // indexed. Its locals start again at temp_0, and its nodes have to come from its own helpers.
    GlslProgram control(ShaderStage::TessellationControl, {}, 3);
    Ast::AstOperand* x = control.Local(AggregateType::FP32); // temp_0
    Ast::AstOperand* vtx = control.Local(AggregateType::S32); // temp_1
    auto kc = [&](int value) { return control.Const(value); };
    auto ioc = [&](IoVariable variable) { return control.Const(static_cast<int>(variable)); };
    // Per-vertex variables have a vertex index, placed after the location where there is one and
    // before the component. For the user-defined output the text uses gl_InvocationID in place of
    // the vertex source. Per-patch variables have no vertex index: location 1 and component 3 lead
    // straight to patch_attr_1.w.
    Check(control, {
        {"user output per invocation",
         control.Store(StorageKind::Output, {ioc(IoVariable::UserDefined), kc(2), vtx, kc(0), x}),
         "out_attr2[gl_InvocationID].x = temp_0"},
        {"position written", control.Store(StorageKind::Output, {ioc(IoVariable::Position), vtx, kc(1), x}),
         "gl_out[temp_1].gl_Position.y = temp_0"},
        {"position read", control.Load(StorageKind::Input, {ioc(IoVariable::Position), vtx, kc(2)}),
         "gl_in[temp_1].gl_Position.z"},
        {"tessellation level", control.Store(StorageKind::OutputPerPatch,
                                             {ioc(IoVariable::TessellationLevelOuter), kc(1), x}),
         "gl_TessLevelOuter[1] = temp_0"},
        {"per-patch output", control.Store(StorageKind::OutputPerPatch,
                                           {ioc(IoVariable::UserDefined), kc(1), kc(3), x}),
         "patch_attr_1.w = temp_0"},
    });
}

TEST(ImageExpressions, LoadsStoresAndAtomics) {
    GlslProgram p(8, 8, 1);
    // The formats set the type of the values: R32Uint takes and returns uint, R32Sint int, and the
    // other two float. This is what decides the casts in the cases below.
    p.AddImage(1, "img", SamplerType::Texture2D, TextureFormat::R32Uint);
    p.AddImage(2, "imgs", SamplerType::Texture2D, TextureFormat::R32Sint);
    // The last argument makes this an array of four images, so its accesses need an image index as
    // their first source, before the coordinates.
    p.AddImage(3, "imgf", SamplerType::Texture2D | SamplerType::Array, TextureFormat::R8G8B8A8Unorm, 4);
    p.AddImage(4, "buf", SamplerType::TextureBuffer, TextureFormat::R32Float);
    Ast::AstOperand* x = p.Local(AggregateType::S32); // temp_0
    Ast::AstOperand* y = p.Local(AggregateType::S32); // temp_1
    Ast::AstOperand* v = p.Local(AggregateType::U32); // temp_2
    Ast::AstOperand* f = p.Local(AggregateType::FP32); // temp_3
    // For loads, index is a mask of the components wanted, not a component number: 0b1011 has bits
    // 0, 1 and 3 set and gives ".xyw". The type defaults to a plain 2D image, so just the array
    // and buffer cases pass one.
    auto image = [&](Instruction inst, TextureFormat format, TextureFlags flags, int binding, int index,
                     std::initializer_list<Ast::IAstNode*> sources,
                     SamplerType type = SamplerType::Texture2D) {
        return p.Texture(inst, type, format, flags, binding, index, sources);
    };
    const TextureFormat U = TextureFormat::R32Uint;
    const TextureFormat S = TextureFormat::R32Sint;
    // Sources run in the order image index (arrays of images only), coordinates, layer, values.
    // imageStore needs four components, so a store with one value is filled up with 0u. Results of
    // atomics are used as int: those of the unsigned image are wrapped in int(), those of the
    // signed one are not. Increment and decrement have no value source and become an add; the
    // decrement adds 0xFFFFFFFFu, which modulo 2^32 is the same as subtracting 1. Compare and swap
    // takes the value to compare first, then the new one.
    Check(p, {
        {"store with one value", image(Instruction::ImageStore, U, TextureFlags::None, 1, 0, {x, y, v}),
         "imageStore(img, ivec2(temp_0, temp_1), uvec4(temp_2, 0u, 0u, 0u))"},
        {"store into an array of four-component images",
         image(Instruction::ImageStore, TextureFormat::R8G8B8A8Unorm, TextureFlags::None, 3, 0,
               {p.Const(2), x, y, p.Const(1), f, f, f, v}, SamplerType::Texture2D | SamplerType::Array),
         "imageStore(imgf[2], ivec3(temp_0, temp_1, 1), vec4(temp_3, temp_3, temp_3, uintBitsToFloat(temp_2)))"},
        {"load of three components", image(Instruction::ImageLoad, U, TextureFlags::None, 1, 0b1011, {x, y}),
         "imageLoad(img, ivec2(temp_0, temp_1)).xyw"},
        {"load of a buffer image", image(Instruction::ImageLoad, TextureFormat::R32Float, TextureFlags::None, 4, 1,
                                         {x}, SamplerType::TextureBuffer),
         "imageLoad(buf, temp_0).x"},
        {"increment", image(Instruction::ImageAtomic, U, TextureFlags::Increment, 1, 1, {x, y}),
         "int(imageAtomicAdd(img, ivec2(temp_0, temp_1), 1u))"},
        {"increment of a signed image", image(Instruction::ImageAtomic, S, TextureFlags::Increment, 2, 1, {x, y}),
         "imageAtomicAdd(imgs, ivec2(temp_0, temp_1), 1)"},
        {"decrement", image(Instruction::ImageAtomic, U, TextureFlags::Decrement, 1, 1, {x, y}),
         "int(imageAtomicAdd(img, ivec2(temp_0, temp_1), 0xFFFFFFFFu))"},
        {"compare and swap", image(Instruction::ImageAtomic, U, TextureFlags::CAS, 1, 1, {x, y, v, x}),
         "int(imageAtomicCompSwap(img, ivec2(temp_0, temp_1), temp_2, uint(temp_0)))"},
        {"signed minimum", image(Instruction::ImageAtomic, S, TextureFlags::Minimum, 2, 1, {x, y, v}),
         "imageAtomicMin(imgs, ivec2(temp_0, temp_1), int(temp_2))"},
        {"exclusive or", image(Instruction::ImageAtomic, U, TextureFlags::BitwiseXor, 1, 1, {x, y, v}),
         "int(imageAtomicXor(img, ivec2(temp_0, temp_1), temp_2))"},
        {"exchange", image(Instruction::ImageAtomic, U, TextureFlags::Swap, 1, 1, {x, y, v}),
         "int(imageAtomicExchange(img, ivec2(temp_0, temp_1), temp_2))"},
        {"no such image", image(Instruction::ImageLoad, U, TextureFlags::None, 9, 1, {x, y}),
         "failure: The given key was not present in the dictionary."},
    });
}

TEST(TextureExpressions, Sampling) {
    GlslProgram p(ShaderStage::Fragment);
    p.AddTexture(1, "t2d", SamplerType::Texture2D);
    p.AddTexture(2, "t2das", SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow);
    p.AddTexture(3, "tcas", SamplerType::TextureCube | SamplerType::Array | SamplerType::Shadow);
    p.AddTexture(4, "t1ds", SamplerType::Texture1D | SamplerType::Shadow);
    // An array of four textures: its index is the first source and is printed after the name, as
    // in tarr[temp_3].
    p.AddTexture(5, "tarr", SamplerType::Texture2D, 4);
    // The final true marks a texture without a sampler of its own. The lookup must join it with
    // one from binding 7, as sampler2D(sep[...], smp[...]).
    p.AddTexture(6, "sep", SamplerType::Texture2D, 2, true);
    // The type None stands for a sampler alone, with no texture. It is an array of three, so it
    // needs an index of its own among the sources, after the texture's.
    p.AddTexture(7, "smp", SamplerType::None, 3);
    p.AddTexture(8, "tms", SamplerType::Texture2D | SamplerType::Multisample);
    p.AddTexture(9, "t2ds", SamplerType::Texture2D | SamplerType::Shadow);
    p.AddTexture(10, "tbuf", SamplerType::TextureBuffer);
    Ast::AstOperand* a = p.Local(AggregateType::FP32); // temp_0
    Ast::AstOperand* b = p.Local(AggregateType::FP32); // temp_1
    Ast::AstOperand* c = p.Local(AggregateType::FP32); // temp_2
    Ast::AstOperand* i = p.Local(AggregateType::S32);  // temp_3
    Ast::AstOperand* j = p.Local(AggregateType::S32);  // temp_4
    // For samples, index is a component mask: 1 gives x, 3 gives xy and 15 gives xyzw. The sampler
    // stays at -1 unless the texture has a separate one, in which case it is that sampler's
    // binding.
    auto sample = [&](SamplerType type, TextureFlags flags, int binding, int index,
                      std::initializer_list<Ast::IAstNode*> sources, int sampler = -1) {
        return p.Texture(Instruction::TextureSample, type, TextureFormat::Unknown, flags, binding, index, sources,
                         sampler);
    };
    // An integer constant used as a coordinate is reinterpreted by its bits, not converted:
    // 1065353216 is 0x3F800000, the bit pattern of 1.0, and is printed as 1.0.
    auto k = [&](int value) { return p.Const(value); };
    const SamplerType T2D = SamplerType::Texture2D;
    const SamplerType T2DAS = SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow;
    const SamplerType TCAS = SamplerType::TextureCube | SamplerType::Array | SamplerType::Shadow;
    const SamplerType T1DS = SamplerType::Texture1D | SamplerType::Shadow;
    const SamplerType T2DS = SamplerType::Texture2D | SamplerType::Shadow;
    // After any array indices come the coordinates, the layer and the compare value; which further
    // sources follow depends on the flags. A filtered lookup has its offset before the bias, but a
    // fetch has its level before the offset. The compare value is the last vector component,
    // except for the cube array, whose four components are taken by the direction and layer, and
    // for gathers, which have it as a separate argument. The one-dimensional shadow lookup needs a
    // 0.0 filler, as GLSL expects the compare value in the third component. Shadow lookups return
    // one float and take no component suffix, but a shadow gather returns four.
    Check(p, {
        {"explicit level", sample(T2D, TextureFlags::LodLevel, 1, 15, {a, b, c}),
         "textureLod(t2d, vec2(temp_0, temp_1), temp_2).xyzw"},
        {"bias and offset", sample(T2D, TextureFlags::LodBias | TextureFlags::Offset, 1, 3, {a, b, i, j, c}),
         "textureOffset(t2d, vec2(temp_0, temp_1), ivec2(temp_3, temp_4), temp_2).xy"},
        {"array shadow", sample(T2DAS, TextureFlags::None, 2, 1, {a, b, i, c}),
         "texture(t2das, vec4(temp_0, temp_1, float(temp_3), temp_2))"},
        {"cube array shadow", sample(TCAS, TextureFlags::None, 3, 1, {a, b, c, i, a}),
         "texture(tcas, vec4(temp_0, temp_1, temp_2, float(temp_3)), temp_0)"},
        {"one-dimensional shadow", sample(T1DS, TextureFlags::None, 4, 1, {a, b}),
         "texture(t1ds, vec3(temp_0, 0.0, temp_1))"},
        {"shadow gather keeps its components", sample(T2DS, TextureFlags::Gather, 9, 15, {a, b, c}),
         "textureGather(t2ds, vec2(temp_0, temp_1), temp_2).xyzw"},
        {"gather with four offsets",
         sample(T2D, TextureFlags::Gather | TextureFlags::Offsets, 1, 15,
                {a, b, k(0), k(0), k(1), k(0), k(0), k(1), k(1), k(1), k(1)}),
         "textureGatherOffsets(t2d, vec2(temp_0, temp_1), ivec2[4](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), "
         "ivec2(1, 1)), 1).xyzw"},
        {"gradient", sample(T2D, TextureFlags::Derivatives, 1, 1, {a, b, c, c, a, a}),
         "textureGrad(t2d, vec2(temp_0, temp_1), vec2(temp_2, temp_2), vec2(temp_0, temp_0)).x"},
        {"fetch", sample(T2D, TextureFlags::IntCoords | TextureFlags::LodLevel, 1, 15, {i, j, k(0)}),
         "texelFetch(t2d, ivec2(temp_3, temp_4), 0).xyzw"},
        {"fetch with offset",
         sample(T2D, TextureFlags::IntCoords | TextureFlags::LodLevel | TextureFlags::Offset, 1, 1,
                {i, j, k(0), k(-1), k(1)}),
         "texelFetchOffset(t2d, ivec2(temp_3, temp_4), 0, ivec2(-1, 1)).x"},
        {"multisample fetch",
         sample(SamplerType::Texture2D | SamplerType::Multisample, TextureFlags::IntCoords, 8, 1, {i, j, k(3)}),
         "texelFetch(tms, ivec2(temp_3, temp_4), 3).x"},
        {"buffer fetch", sample(SamplerType::TextureBuffer, TextureFlags::IntCoords, 10, 1, {i}),
         "texelFetch(tbuf, temp_3).x"},
        {"float coordinates from integers", sample(T2D, TextureFlags::None, 1, 1, {i, k(1065353216)}),
         "texture(t2d, vec2(intBitsToFloat(temp_3), 1.0)).x"},
        {"array of textures", sample(T2D, TextureFlags::None, 5, 15, {i, a, b}),
         "texture(tarr[temp_3], vec2(temp_0, temp_1)).xyzw"},
        {"separate sampler", sample(T2D, TextureFlags::None, 6, 15, {i, j, a, b}, 7),
         "texture(sampler2D(sep[temp_3], smp[temp_4]), vec2(temp_0, temp_1)).xyzw"},
    });

    // A host without shadow level of detail drops the level of a shadow cube or 2D array lookup,
    // and does not read its source.
    p.Capabilities().SupportsTextureShadowLod = false;
    // The source list of the array case ends with the compare value, temp_2, so it has nothing to
    // offer as a level although the flag asks for one. The plain 2D shadow texture is not
    // affected: its fourth source is still printed as the level.
    Check(p, {
        {"array shadow with level", sample(T2DAS, TextureFlags::LodLevel, 2, 1, {a, b, i, c}),
         "texture(t2das, vec4(temp_0, temp_1, float(temp_3), temp_2))"},
        {"2D shadow keeps its level", sample(T2DS, TextureFlags::LodLevel, 9, 1, {a, b, c, a}),
         "textureLod(t2ds, vec3(temp_0, temp_1, temp_2), temp_0)"},
    });
}

TEST(TextureExpressions, Queries) {
    GlslProgram p(ShaderStage::Fragment);
    p.AddTexture(1, "t2d", SamplerType::Texture2D);
    // The queries on this binding pass the plain Texture2D type in the node, yet the text has no
    // level argument. What counts is how the texture was declared here.
    p.AddTexture(2, "tms", SamplerType::Texture2D | SamplerType::Multisample);
    p.AddTexture(3, "tbuf", SamplerType::TextureBuffer);
    p.AddTexture(4, "tcube", SamplerType::TextureCube | SamplerType::Array);
    Ast::AstOperand* a = p.Local(AggregateType::FP32); // temp_0
    Ast::AstOperand* lod = p.Local(AggregateType::S32); // temp_1
    // Unlike for samples, index is a single component number here: 0 gives r and 1 gives g.
    auto query = [&](Instruction inst, SamplerType type, int binding, int index,
                     std::initializer_list<Ast::IAstNode*> sources) {
        return p.Texture(inst, type, TextureFormat::Unknown, TextureFlags::None, binding, index, sources);
    };
    // In a size query, component 3 means the number of levels and turns into textureQueryLevels,
    // with no level argument. Multisample and buffer textures have a single level, so textureSize
    // takes none, even where a source supplies it. The level of detail of a cube array is asked
    // with the direction alone, three coordinates without a layer. Component 4 fails, as there is
    // no such vector component.
    Check(p, {
        {"size", query(Instruction::TextureQuerySize, SamplerType::Texture2D, 1, 1, {lod}),
         "textureSize(t2d, temp_1).g"},
        {"levels", query(Instruction::TextureQuerySize, SamplerType::Texture2D, 1, 3, {lod}),
         "textureQueryLevels(t2d)"},
        {"multisample size", query(Instruction::TextureQuerySize, SamplerType::Texture2D, 2, 0, {lod}),
         "textureSize(tms).r"},
        {"buffer size", query(Instruction::TextureQuerySize, SamplerType::TextureBuffer, 3, 0, {}),
         "textureSize(tbuf).r"},
        {"samples", query(Instruction::TextureQuerySamples, SamplerType::Texture2D, 2, 0, {}),
         "textureSamples(tms)"},
        {"level of detail", query(Instruction::Lod, SamplerType::Texture2D, 1, 1, {a, a}),
         "textureQueryLod(t2d, vec2(temp_0, temp_0)).g"},
        {"cube level of detail", query(Instruction::Lod, SamplerType::TextureCube | SamplerType::Array, 4, 0,
                                       {a, a, a}),
         "textureQueryLod(tcube, vec3(temp_0, temp_0, temp_0)).r"},
        {"component past the four", query(Instruction::Lod, SamplerType::Texture2D, 1, 4, {a, a}),
         "failure: Specified argument was out of the range of valid values."},
    });
}

TEST(SmallGenerators, BallotShuffleVotesAndPacking) {
    GlslProgram p(32, 1, 1);
    Ast::AstOperand* b = p.Local(AggregateType::Bool);  // temp_0
    Ast::AstOperand* i = p.Local(AggregateType::S32);   // temp_1
    Ast::AstOperand* f = p.Local(AggregateType::FP32);  // temp_2
    Ast::AstOperand* d = p.Local(AggregateType::FP64);  // temp_3
    Ast::AstOperand* v = p.Local(AggregateType::Vector4 | AggregateType::FP32); // temp_4
    Ast::AstOperand* u = p.Local(AggregateType::U32);   // temp_5
    // The component to read is stored in the operation's Index and not among its sources, so it
    // has to be set after the node is made.
    auto indexed = [&](Instruction inst, int index, std::initializer_list<Ast::IAstNode*> sources) {
        Ast::AstOperation* op = p.Op(inst, sources);
        op->Index = index;
        return op;
    };
    auto k = [&](int value) { return p.Const(value); };
    // The ballot comes as one 64-bit value that is unpacked into two words, so Index 1 reads y.
    // Pack and unpack work on two components, hence the failure for component 2, while a vector
    // extract reaches up to 3 and fails at 4. A constant component becomes a suffix, another one
    // an index in brackets. Operands follow the type each function wants: shuffles take a float
    // value and an unsigned index, votes a bool, so an int is compared with 0. The swizzle mask
    // 0x55 is printed in decimal, as 85. The last case shows that an extract has the element type
    // of its vector: the float is reinterpreted before the integer operation.
    std::vector<Case> withBallot = {
        {"ballot", indexed(Instruction::Ballot, 1, {b}), "unpackUint2x32(ballotARB(temp_0)).y"},
        {"ballot of true", indexed(Instruction::Ballot, 0, {k(-1)}), "unpackUint2x32(ballotARB(true)).x"},
        {"ballot component 4", indexed(Instruction::Ballot, 4, {b}),
         "failure: Specified argument was out of the range of valid values."},
        {"shuffle", p.Op(Instruction::Shuffle, {i, i}), "subgroupShuffle(intBitsToFloat(temp_1), uint(temp_1))"},
        {"shuffle xor", p.Op(Instruction::ShuffleXor, {f, k(1)}), "subgroupShuffleXor(temp_2, 1u)"},
        {"vote", p.Op(Instruction::VoteAll, {i}), "allInvocationsARB((temp_1 != 0))"},
        {"swizzle add", p.Op(Instruction::SwizzleAdd, {f, f, k(0x55)}), "Helper_SwizzleAdd(temp_2, temp_2, 85)"},
        {"multiply high", p.Op(Instruction::MultiplyHighU32, {i, u}), "Helper_MultiplyHighU32(uint(temp_1), temp_5)"},
        {"unpack double", indexed(Instruction::UnpackDouble2x32, 1, {d}), "unpackDouble2x32(temp_3).y"},
        {"unpack half", indexed(Instruction::UnpackHalf2x16, 0, {i}), "unpackHalf2x16(uint(temp_1)).x"},
        {"unpack component 2", indexed(Instruction::UnpackHalf2x16, 2, {i}),
         "failure: Specified argument was out of the range of valid values."},
        {"pack double", p.Op(Instruction::PackDouble2x32, {u, i}), "packDouble2x32(uvec2(temp_5, uint(temp_1)))"},
        {"pack half", p.Op(Instruction::PackHalf2x16, {f, k(0)}), "packHalf2x16(vec2(temp_2, 0.0))"},
        {"vector component", p.Op(Instruction::VectorExtract | Instruction::FP32, {v, k(2)}), "temp_4.z"},
        {"vector component by index", p.Op(Instruction::VectorExtract | Instruction::FP32, {v, i}),
         "temp_4[temp_1]"},
        {"vector component 4", p.Op(Instruction::VectorExtract | Instruction::FP32, {v, k(4)}),
         "failure: Specified argument was out of the range of valid values."},
        {"extracted float used as int", p.Op(Instruction::BitwiseNot, {p.Op(Instruction::VectorExtract, {v, k(0)})}),
         "~floatBitsToInt(temp_4.x)"},
    };
    // This has to run before the capability below is changed, as the texts are made inside Check
    // and not when the table is built.
    Check(p, withBallot);

    // Without this extension the ballot is already a vector of words, so the component is read
    // directly, with no unpacking. The shuffle keeps its name in both cases.
    p.Capabilities().SupportsShaderBallot = false;
    Check(p, {
        {"ballot", indexed(Instruction::Ballot, 1, {b}), "subgroupBallot(temp_0).y"},
        {"shuffle", p.Op(Instruction::Shuffle, {f, u}), "subgroupShuffle(temp_2, temp_5)"},
    });
}

TEST(SmallGenerators, Calls) {
    GlslProgram p;
    // The call nodes refer to this function by its index, 1, not by the returned pointer. Its
    // signature supplies the types the arguments are brought to.
    Ast::StructuredFunction* callee = p.AddFunction(AggregateType::S32, {AggregateType::FP32}, {AggregateType::S32});
    Ast::AstOperand* i = p.Local(AggregateType::S32); // temp_0
    Ast::AstOperand* out = p.Local(AggregateType::S32); // temp_1
    (void)callee;
    // The int passed for the float parameter is reinterpreted by its bits, while the out argument
    // already has the right type and is printed as it is. Only indices 0 and 1 exist, so 5 is out
    // of range.
    Check(p, {
        {"call", p.Op(Instruction::Call, {p.Const(1), i, out}), "fun1(intBitsToFloat(temp_0), temp_1)"},
        {"call of a missing function", p.Op(Instruction::Call, {p.Const(5)}),
         "failure: Specified argument was out of the range of valid values."},
    });
    // The callee must be an operand holding the index. An operation in its place cannot be
    // resolved to a function name, and fails by its node type before any range check.
    Ast::AstOperation* badCallee = p.Op(Instruction::Call, {p.Op(Instruction::Add, {i, i})});
    EXPECT_EQ(FailureOf<Kestrov::InvalidCastException>([&] { p.Expression(badCallee); }),
              "Specified cast is not valid.");
}

TEST(SmallGenerators, ReturnsAndOperatorRows) {
    GlslProgram p;
    // The declared return type must be set, as a returned value is brought to it: the unsigned
    // temp_0 becomes int(temp_0).
    p.main->ReturnType = AggregateType::S32;
    Ast::AstOperand* u = p.Local(AggregateType::U32); // temp_0
    Ast::AstOperand* f = p.Local(AggregateType::FP32); // temp_1
    // These are bare expressions, so "return" and "barrier()" have no semicolon; the statement
    // printer adds it. The FP32 flag makes an operator work on floats. Without it, the bitfield
    // insert takes its unsigned operands as int. Round maps to roundEven, which settles ties
    // towards the even number: 2.5 gives 2, where GLSL's round leaves the direction to the
    // implementation.
    Check(p, {
        {"return", p.Op(Instruction::Return, {}), "return"},
        {"return of an unsigned value", p.Op(Instruction::Return, {u}), "return int(temp_0)"},
        {"fused multiply-add", p.Op(Instruction::FusedMultiplyAdd | Instruction::FP32, {f, f, p.ConstF(1.0f)}),
         "fma(temp_1, temp_1, 1.0)"},
        {"bitfield insert", p.Op(Instruction::BitfieldInsert, {u, u, p.Const(3), p.Const(4)}),
         "bitfieldInsert(int(temp_0), int(temp_0), 3, 4)"},
        {"barrier", p.Op(Instruction::Barrier, {}), "barrier()"},
        {"rounding", p.Op(Instruction::Round | Instruction::FP32, {f}), "roundEven(temp_1)"},
    });
}

} // namespace
} // namespace GlslTests
