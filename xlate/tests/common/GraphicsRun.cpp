/*
 * Draws the same scene with a graphics shader compiled from GLSL and with its translated module,
 * and lists where the results differ. PlanDraws builds the draws for one side: generated vertices,
 * harness shaders around the shader under test, and the case's buffers and images at the bindings
 * that side declares. RenderSides draws the two sides' plans in pairs, by index, and CompareDraws
 * compares colours, depth, written buffers, storage images, recorded primitives and pipeline
 * counts. Draw leaves the buffers' and images' final contents in the plan itself, so a plan can be
 * compared only after it was drawn.
 */
#include "common/GraphicsRun.h"

#include "common/SpirvVal.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Kestrov::Testing {

namespace {

// The least size of the translated side's listed constant buffers, 65536 bytes; shorter data is
// padded with zeros up to it.
constexpr size_t ConstantBufferBytes = 4096 * 16;
constexpr size_t SupportBufferBytes = 1408;
// Where the storage buffer records start within a stage's resource block. Each record takes 16
// bytes, so for the fragment stage, binding 2 has its record at 0x690 + 0xA0 + 0x20 = 0x750.
constexpr uint32_t StorageRecordsOffset = 0xA0;

// Clear values of the colour targets: far from anything a shader here writes.
constexpr float FloatClear = -12345.5f;
// Serves signed and unsigned targets as the same raw bits. CompareDraws takes a pixel that still
// holds the clear value in the compared components for one that was not drawn, so a shader that
// wrote exactly this word would seem to draw nothing.
constexpr uint32_t IntegerClear = 0x7EADBEEFu;

// ---------------------------------------------------------------------------------------------
// Vertices.

// Deterministic values from a seed and a few integers.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Unsigned arithmetic wraps, so the same arguments give the same value on each side and each
    // host. Callers keep their streams apart with the last argument: 1 to 4 for positions, 16 to
    // 19 for the components of random attributes.
    uint32_t h = 0x9E3779B9u ^ a;
    for (uint32_t x : {b, c, d}) {
        h ^= x + 0x7F4A7C15u + (h << 6) + (h >> 2);
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
    }
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

// A float in [0, 1) on a grid of 1/4096, so that inputs are exact in every format.
float Unit(uint32_t hash) {
    // The remainder is at most 4095, so 1.0 is never reached. A hash of 5000 leaves 904, which
    // gives 0.220703125.
    return float(hash % 4096u) / 4096.0f;
}

// Chooses how FillVertices computes an attribute. The two position roles depend on the grid point
// alone, so triangles that share a corner meet exactly there; Random depends on the vertex's index
// and the attribute's location.
enum class AttributeRole {
    Position,        // the clip-space position of a grid point, with a w
    PositionNoW,     // x, y and z of a grid point
    Random,
};

// One vertex input to be filled. FillVertices writes four words whatever Components says; the
// count only chooses the format, and so how many of the words the shader receives.
struct AttributeSpec {
    uint32_t Location = 0;
    ScalarKind Kind = ScalarKind::Float;
    int Components = 4;
    AttributeRole Role = AttributeRole::Random;
};

// components must be 1 to 4, since it indexes the tables directly: three float components take
// floats[2], the R32G32B32 format. A kind other than Float or Int falls to the unsigned table.
VkFormat AttributeFormat(ScalarKind kind, int components) {
    static const VkFormat floats[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                      VK_FORMAT_R32G32B32A32_SFLOAT};
    static const VkFormat ints[] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT,
                                    VK_FORMAT_R32G32B32A32_SINT};
    static const VkFormat uints[] = {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT,
                                     VK_FORMAT_R32G32B32A32_UINT};
    const VkFormat* table = kind == ScalarKind::Float ? floats : kind == ScalarKind::Int ? ints : uints;
    return table[components - 1];
}

// One vertex of the scene: the grid point it sits on and its own index (attributes other than the
// position differ per vertex, also where vertices share a grid point).
struct SceneVertex {
    uint32_t GridX = 0;
    uint32_t GridY = 0;
    uint32_t Index = 0;
};

// Splits each of grid * grid cells into two triangles with six vertices of their own, so a grid of
// 2 gives 24 vertices. Grid coordinates run from 0 to grid inclusive.
std::vector<SceneVertex> TriangleGrid(uint32_t grid) {
    std::vector<SceneVertex> vertices;
    for (uint32_t y = 0; y < grid; y++) {
        for (uint32_t x = 0; x < grid; x++) {
            SceneVertex a{x, y}, b{x + 1, y}, c{x, y + 1}, d{x + 1, y + 1};
            // Alternate diagonals, and windings, so that both facings and both edge directions occur.
            std::vector<SceneVertex> cell = (x + y) % 2 == 0 ? std::vector<SceneVertex>{a, b, d, a, d, c}
                                                            : std::vector<SceneVertex>{a, c, b, b, c, d};
            vertices.insert(vertices.end(), cell.begin(), cell.end());
        }
    }
    // Numbered last, because the corner copies that make up a cell still carry index 0. Without
    // this step, random attributes would be the same at every vertex.
    for (size_t i = 0; i < vertices.size(); i++) vertices[i].Index = uint32_t(i);
    return vertices;
}

// One vertex for each grid point, both borders included: a grid of 2 gives 9 points. The size is
// read before the push, so each index equals the vertex's place in the list.
std::vector<SceneVertex> PointGrid(uint32_t grid) {
    std::vector<SceneVertex> vertices;
    for (uint32_t y = 0; y <= grid; y++) {
        for (uint32_t x = 0; x <= grid; x++) vertices.push_back({x, y, uint32_t(vertices.size())});
    }
    return vertices;
}

// Walks the grid points row by row and starts over after the last one, so any number of patches
// fits. With a grid of 2, vertex 4 sits at (1, 1) and vertex 9 is back at (0, 0).
std::vector<SceneVertex> PatchList(uint32_t patches, uint32_t vertices, uint32_t grid) {
    std::vector<SceneVertex> list;
    for (uint32_t i = 0; i < patches * vertices; i++) {
        list.push_back({i % (grid + 1), (i / (grid + 1)) % (grid + 1), i});
    }
    return list;
}

// Interleaved vertex data: 16 bytes per attribute.
void FillVertices(const RenderCase& c, const std::vector<SceneVertex>& vertices, const std::vector<AttributeSpec>& specs,
                  DrawDescription& draw) {
    draw.VertexStride = uint32_t(16 * specs.size());
    draw.Vertices.assign(vertices.size() * draw.VertexStride, 0);
    draw.VertexCount = uint32_t(vertices.size());
    draw.Attributes.clear();
    for (size_t a = 0; a < specs.size(); a++) {
        draw.Attributes.push_back({specs[a].Location, AttributeFormat(specs[a].Kind, specs[a].Components), uint32_t(16 * a)});
    }
    for (size_t i = 0; i < vertices.size(); i++) {
        const SceneVertex& v = vertices[i];
        for (size_t a = 0; a < specs.size(); a++) {
            const AttributeSpec& spec = specs[a];
            uint32_t words[4] = {};
            if (spec.Role != AttributeRole::Random) {
                uint32_t g = c.Grid;
                // Moves the point by at most 0.25 / g in clip space, an eighth of a cell's width
                // of 2 / g, so that neighbours keep their order. For g = 4 a cell is 0.5 wide and
                // the shift at most 0.0625. The hash takes the grid point and not the vertex
                // index; otherwise cells would tear apart at shared corners. The grid must not be
                // 0.
                float jitterX = (Unit(Hash(c.Seed, v.GridX, v.GridY, 1)) - 0.5f) * 0.5f / float(g);
                float jitterY = (Unit(Hash(c.Seed, v.GridX, v.GridY, 2)) - 0.5f) * 0.5f / float(g);
                float x = -1.0f + 2.0f * float(v.GridX) / float(g) + jitterX;
                float y = -1.0f + 2.0f * float(v.GridY) / float(g) + jitterY;
                // Lies in [0.05, 0.95), away from both ends of Vulkan's depth range of 0 to 1.
                float z = 0.05f + 0.9f * Unit(Hash(c.Seed, v.GridX, v.GridY, 3));
                // With a w, the value lies in [0.5, 2), so that perspective affects the
                // interpolation. PositionNoW has no fourth component to pass on, and takes 1.
                float w = spec.Role == AttributeRole::Position ? 0.5f + 1.5f * Unit(Hash(c.Seed, v.GridX, v.GridY, 4)) : 1.0f;
                // Multiplied by w beforehand, so that the division by w after the vertex stages
                // gives back the planned x, y and z.
                float values[4] = {x * w, y * w, z * w, w};
                for (int k = 0; k < 4; k++) words[k] = std::bit_cast<uint32_t>(values[k]);
            } else {
                for (int k = 0; k < 4; k++) {
                    uint32_t h = Hash(c.Seed, v.Index, spec.Location, uint32_t(k) + 16);
                    switch (spec.Kind) {
                    // Maps [0, 1) to [-Spread, Spread).
                    case ScalarKind::Float: words[k] = std::bit_cast<uint32_t>((Unit(h) * 2.0f - 1.0f) * c.Spread); break;
                    // Both bounds are included. With IntMin -3 and IntMax 4 the span is 8, and a
                    // hash of 13 gives -3 + 5 = 2. IntMax one below IntMin would make the span 0
                    // and the remainder undefined.
                    case ScalarKind::Int: words[k] = uint32_t(c.IntMin + int32_t(h % uint32_t(c.IntMax - c.IntMin + 1))); break;
                    case ScalarKind::Uint: words[k] = h; break;
                    }
                }
            }
            std::memcpy(draw.Vertices.data() + i * draw.VertexStride + 16 * a, words, 16);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Buffers.

void PutWord(std::vector<uint8_t>& buffer, size_t offset, uint32_t value) {
    // Offsets derive from bindings that the case gives, so one that is too large is reported here
    // and does not write past the vector.
    if (offset + 4 > buffer.size()) throw std::runtime_error(fmt::format("offset {} is outside its buffer", offset));
    std::memcpy(buffer.data() + offset, &value, 4);
}

// Fills the uniform buffer that the translated module has at set 0 binding 0. Four words follow
// the target's size, a width of 64 giving 0.03125 at byte 144 and 64.0 at byte 160; the others
// written here are 1.0, and the rest stays zero.
std::vector<uint8_t> SupportBuffer(const RenderCase& c) {
    std::vector<uint8_t> support(SupportBufferBytes, 0);
    PutWord(support, 144, std::bit_cast<uint32_t>(2.0f / float(c.Width)));
    PutWord(support, 148, std::bit_cast<uint32_t>(2.0f / float(c.Height)));
    PutWord(support, 160, std::bit_cast<uint32_t>(float(c.Width)));
    PutWord(support, 164, std::bit_cast<uint32_t>(float(c.Height)));
    // One word in each of 73 slots of 16 bytes, the last of them at byte 192 + 16 * 72 = 1344.
    for (size_t i = 0; i < 73; i++) PutWord(support, 192 + 16 * i, std::bit_cast<uint32_t>(1.0f));
    PutWord(support, 1392, std::bit_cast<uint32_t>(1.0f));
    return support;
}

// The kind is part of the key because uniform and storage buffers are numbered separately in a
// case. On -1 the GLSL side throws, while the translated side notes a fault and goes on.
int FindCaseBuffer(const RenderCase& c, VkBufferKind kind, int binding) {
    for (size_t i = 0; i < c.Buffers.size(); i++) {
        if (c.Buffers[i].Kind == kind && c.Buffers[i].Binding == binding) return int(i);
    }
    return -1;
}

std::string CaseBufferName(const RenderBuffer& b) {
    return fmt::format("{} binding {}", b.Kind == VkBufferKind::Uniform ? "uniform buffer" : "storage buffer", b.Binding);
}

// The GLSL side's buffers: every buffer that the module declares, from the case.
void BindGlslBuffers(const RenderCase& c, std::span<const uint8_t> module, PlannedDraw& plan) {
    for (const DeclaredBuffer& d : DeclaredBuffers(module)) {
        if (d.Set != 0) throw std::runtime_error(fmt::format("the GLSL declares {} in set {}", d.Name, d.Set));
        bool uniform = d.Kind == DeclaredBufferKind::Uniform;
        // Uniform buffers keep their numbers; storage buffers were moved behind them when the
        // module was compiled. If the case has uniform buffers 0 and 1 the shift is 2, and storage
        // buffer 0 is declared at binding 2.
        int binding = uniform ? int(d.Binding) : int(d.Binding) - int(GlslBindingShifts(c).Storage);
        int index = FindCaseBuffer(c, uniform ? VkBufferKind::Uniform : VkBufferKind::Storage, binding);
        if (index < 0) {
            throw std::runtime_error(fmt::format("the GLSL declares {} ({} binding {}), which the case does not give",
                                                 d.Name, uniform ? "uniform" : "storage", binding));
        }
        VkBufferBinding b;
        b.Set = 0;
        b.Binding = d.Binding;
        b.Kind = uniform ? VkBufferKind::Uniform : VkBufferKind::Storage;
        b.Data = c.Buffers[size_t(index)].Data;
        // A uniform block declared longer than the case's data reads zeros, at least up to 4096
        // bytes. Larger data keeps its size.
        if (uniform) b.Data.resize(std::max<size_t>(b.Data.size(), 4096), 0);
        if (c.Buffers[size_t(index)].Output) {
            // Pairs the buffer's place in the draw with its place in the case. This has to come
            // before the push below, while the list's size is still the index that the new buffer
            // will get.
            plan.Outputs.push_back({plan.Draw.Buffers.size(), size_t(index)});
        }
        plan.Draw.Buffers.push_back(std::move(b));
    }
}

int FindCaseImage(const RenderCase& c, VkImageUse use, int binding) {
    for (size_t i = 0; i < c.Images.size(); i++) {
        if (c.Images[i].Use == use && c.Images[i].Binding == binding) return int(i);
    }
    return -1;
}

// The GLSL side's textures and storage images: every one that the module declares, from the case,
// with the view that the declaration asks for.
void BindGlslImages(const RenderCase& c, std::span<const uint8_t> module, PlannedDraw& plan) {
    BindingShifts shifts = GlslBindingShifts(c);
    for (const DeclaredImage& d : DeclaredImages(module)) {
        if (d.Set != 0) throw std::runtime_error(fmt::format("the GLSL declares {} in set {}", d.Name, d.Set));
        VkImageUse use = d.Sampled ? VkImageUse::Sampled : VkImageUse::Storage;
        // Textures and storage images have a shift each. For two uniform buffers, one storage
        // buffer and three textures the shifts are 3 and 6, so texture 1 is found at binding 4.
        int binding = int(d.Binding) - int(d.Sampled ? shifts.Texture : shifts.Image);
        int index = FindCaseImage(c, use, binding);
        std::optional<ImageShape> shape = ShapeOf(d);
        if (index < 0 || !shape) {
            throw std::runtime_error(fmt::format("the GLSL declares {} ({} binding {}), which the case does not give",
                                                 d.Name, d.Sampled ? "texture" : "image", binding));
        }
        const RenderImage& image = c.Images[size_t(index)];
        VkImageBinding b;
        b.Set = 0;
        b.Binding = d.Binding;
        b.Use = use;
        // Also the index into the draw's images, since PlanDraws copies all images of the case in
        // their order.
        b.Image = size_t(index);
        b.ViewShape = *shape;
        std::optional<TexelFormat> format = ViewFormatOf(d, image.Image.Format);
        if (!format) {
            throw std::runtime_error("the GLSL declares " + d.Name + ", which no view of the " +
                                     ToString(image.Image.Format) + " image fits");
        }
        b.ViewFormat = *format;
        b.Sampler = image.Sampler;
        plan.Draw.ImageBindings.push_back(b);
    }
}

// The translated side's textures and storage images, found by the handles that the result file
// lists.
void BindTranslatedImages(const RenderCase& c, const Translated& translated, PlannedDraw& plan,
                          std::vector<std::string>& faults) {
    // Presents the case's images as a RunDescription, the form that BindImages takes. Their order
    // is kept, because a binding names its image by index.
    RunDescription run;
    for (const RenderImage& image : c.Images) {
        RunImage r;
        bool sampled = image.Use == VkImageUse::Sampled;
        r.Kind = sampled ? "tex" : "img";
        r.Binding = image.Binding;
        // Handles go up by two for each binding: texture 3 has 96, storage image 1 has 220. The
        // two ranges are 64 bindings apart, so texture 64 would share the handle of storage image
        // 0.
        r.Handle = (sampled ? 90 : 218) + 2 * image.Binding;
        r.Image = image.Image;
        r.Sampler = image.Sampler;
        run.Images.push_back(std::move(r));
    }
    run.HasImages = !run.Images.empty();
    for (const VkImageBinding& b : BindImages(translated, run, faults)) plan.Draw.ImageBindings.push_back(b);
}

// The translated side's buffers, as the result file places them.
void BindTranslatedBuffers(const RenderCase& c, std::span<const uint8_t> module, const ResultFile& result,
                           const std::vector<uint8_t>& c1, PlannedDraw& plan, std::vector<std::string>& faults) {
    const uint32_t base = ResourceBlockBase(c.Stage);
    // The contents of constant buffer slot 0, built here for the stage under test. Its first two
    // words come from the plan, so FirstVertex and FirstInstance must be set before this function
    // is called.
    std::vector<uint8_t> c0(ConstantBufferBytes, 0);
    PutWord(c0, 0, plan.Draw.FirstVertex);
    PutWord(c0, 4, plan.Draw.FirstInstance);
    size_t addressed = 0;
    for (const RenderBuffer& b : c.Buffers) {
        if (b.Kind != VkBufferKind::Storage) continue;
        // The counter runs over the storage buffers alone, in the case's order, and selects the
        // address. The place of the record follows from the binding instead, so gaps in the
        // numbering leave records of zeros.
        uint64_t address = FakeBufferAddress(addressed++);
        size_t record = base + StorageRecordsOffset + 16 * size_t(b.Binding);
        // A record holds the low half of the address, the high half and the size in bytes; its
        // fourth word stays zero.
        PutWord(c0, record, uint32_t(address));
        PutWord(c0, record + 4, uint32_t(address >> 32));
        PutWord(c0, record + 8, uint32_t(b.Data.size()));
    }

    std::vector<DeclaredBuffer> declared = DeclaredBuffers(module);
    for (const DeclaredBuffer& d : declared) {
        VkBufferBinding b;
        b.Set = d.Set;
        b.Binding = d.Binding;
        b.Kind = d.Kind == DeclaredBufferKind::Uniform ? VkBufferKind::Uniform : VkBufferKind::Storage;
        const std::string where = fmt::format("set {} binding {} ({})", d.Set, d.Binding, d.Name);
        // Both searches look at the binding number only, which is why the branches below ask for
        // set 0 before they use a result.
        auto cb = std::find_if(result.ConstantBuffers.begin(), result.ConstantBuffers.end(),
                               [&](const ResultConstantBuffer& r) { return r.Binding == int(d.Binding); });
        auto sb = std::find_if(result.StorageBuffers.begin(), result.StorageBuffers.end(),
                               [&](const ResultStorageBuffer& r) { return r.Binding == int(d.Binding); });
        // Binding 0 of set 0 gets the support buffer whatever the result file lists there, so this
        // test has to come first.
        if (d.Set == 0 && d.Binding == 0) {
            b.Data = SupportBuffer(c);
            if (b.Kind != VkBufferKind::Uniform) faults.push_back(where + ": the support buffer is no uniform buffer");
        } else if (d.Set == 0 && cb != result.ConstantBuffers.end()) {
            if (b.Kind != VkBufferKind::Uniform) faults.push_back(where + ": listed as a constant buffer, declared as storage");
            // Slot 0 is the block built above, slot 1 the caller's c1, and slot n + 2 the case's
            // uniform buffer n: slot 5 takes uniform binding 3.
            if (cb->Slot == 0) {
                b.Data = c0;
            } else if (cb->Slot == 1) {
                b.Data = c1;
            } else {
                int index = FindCaseBuffer(c, VkBufferKind::Uniform, cb->Slot - 2);
                if (index < 0) {
                    faults.push_back(fmt::format("{}: the shader reads constant buffer slot {}, which holds no uniform "
                                                 "buffer of the GLSL",
                                                 where, cb->Slot));
                } else {
                    b.Data = c.Buffers[size_t(index)].Data;
                }
            }
            // Only ever grows the data. After a fault it is still empty here and becomes zeros, so
            // the draw can go on and show further differences.
            b.Data.resize(std::max(b.Data.size(), ConstantBufferBytes), 0);
        } else if (d.Set == 0 && sb != result.StorageBuffers.end()) {
            if (b.Kind != VkBufferKind::Storage) faults.push_back(where + ": listed as a storage buffer, declared as uniform");
            // CbOffset counts words. In a fragment shader, word 468 is byte 1872; less the
            // records' start at 1840 that leaves 32, the record of storage binding 2.
            int byteOffset = sb->CbOffset * 4 - int(base + StorageRecordsOffset);
            // An address counts as a storage buffer's only if it is read from the start of a
            // record in slot 0. Another slot, an offset before the records or one inside a record
            // gives -1 and a fault.
            int index = sb->CbSlot == 0 && byteOffset >= 0 && byteOffset % 16 == 0
                            ? FindCaseBuffer(c, VkBufferKind::Storage, byteOffset / 16)
                            : -1;
            if (index < 0) {
                faults.push_back(fmt::format("{}: the shader takes a buffer address from constant buffer {} byte {}, "
                                             "where the GLSL has no storage buffer",
                                             where, sb->CbSlot, sb->CbOffset * 4));
            } else {
                b.Data = c.Buffers[size_t(index)].Data;
                if (c.Buffers[size_t(index)].Output) {
                    plan.Outputs.push_back({plan.Draw.Buffers.size(), size_t(index)});
                }
            }
        } else {
            // A declaration that the result file leaves out is a fault only if the module uses it.
            // It is bound in either case, so the draw has an entry for each declared buffer.
            if (d.Used) faults.push_back(where + ": the module uses this buffer, which the result file does not list");
            if (b.Kind == VkBufferKind::Uniform) b.Data.resize(ConstantBufferBytes, 0);
        }
        plan.Draw.Buffers.push_back(std::move(b));
    }
    // The opposite direction: entries of the result file for which the module has no declaration
    // in set 0. The loop over the declarations cannot find these.
    for (const ResultConstantBuffer& cb : result.ConstantBuffers) {
        if (std::none_of(declared.begin(), declared.end(),
                         [&](const DeclaredBuffer& d) { return d.Set == 0 && int(d.Binding) == cb.Binding; })) {
            faults.push_back(fmt::format("the result file lists constant buffer slot {} at binding {}, which the module "
                                         "does not declare",
                                         cb.Slot, cb.Binding));
        }
    }
    for (const ResultStorageBuffer& sb : result.StorageBuffers) {
        if (std::none_of(declared.begin(), declared.end(),
                         [&](const DeclaredBuffer& d) { return d.Set == 0 && int(d.Binding) == sb.Binding; })) {
            faults.push_back(fmt::format("the result file lists storage buffer slot {} at binding {}, which the module "
                                         "does not declare",
                                         sb.Slot, sb.Binding));
        }
    }
}

// Adds the storage buffer into which a harness shader writes records, and copies the layout that
// ReadRecords needs to read them. Appended records follow a header of four words: ten records of
// six words take 64 words, or 256 bytes.
void AddRecordBuffer(PlannedDraw& plan, const RecordLayout& layout, size_t records, bool appended) {
    VkBufferBinding b;
    b.Set = HarnessSet;
    b.Binding = 0;
    b.Kind = VkBufferKind::Storage;
    // The zeros matter: they start the counter at 0, and among records placed by primitive they
    // mark those that were not written.
    b.Data.assign(((appended ? 4 : 0) + records * layout.Words.size()) * 4, 0);
    // Taken before the push, while the size is still the new buffer's index.
    plan.RecordBuffer = plan.Draw.Buffers.size();
    plan.RecordWords = layout.Words;
    plan.RecordCompared = layout.Compared;
    plan.RecordHeader = layout.Header;
    plan.VertexWords = layout.VertexWords;
    plan.Appended = appended;
    plan.Draw.Buffers.push_back(std::move(b));
}

// ---------------------------------------------------------------------------------------------
// Comparison.

std::string ShowWord(ScalarKind kind, uint32_t bits) {
    switch (kind) {
    // The bits are shown beside the number, because different NaNs, or floats that round to the
    // same nine digits, would otherwise look alike.
    case ScalarKind::Float: return fmt::format("{:.9g} ({:#010x})", std::bit_cast<float>(bits), bits);
    case ScalarKind::Int: return fmt::format("{}", int32_t(bits));
    case ScalarKind::Uint: return fmt::format("{:#x}", bits);
    }
    return "?";
}

// A word that does not lie wholly inside the bytes reads as 0, so callers may index past the end
// of a short result.
uint32_t WordAt(std::span<const uint8_t> bytes, size_t index) {
    uint32_t value = 0;
    if ((index + 1) * 4 <= bytes.size()) std::memcpy(&value, bytes.data() + index * 4, 4);
    return value;
}

// Collects the differing values of one comparison: the first few as lines, then a count and, for
// floats, the largest distance in ULPs and in value.
struct Lines {
    // Refers to the caller's list, which must outlive this object; CompareDraws also adds lines of
    // its own to it.
    std::vector<std::string>& out;
    size_t max;
    // The tolerances, in ULPs and in absolute value, handed to ValueMatches for floats. Integers
    // have to be equal.
    uint64_t ulp = 0;
    double abs = 0;
    // This count and the two maxima below belong to one group of values, such as one target.
    // Finish resets them, so max applies to each group anew.
    size_t differing = 0;
    uint64_t largestUlp = 0;
    double largestAbs = 0;

    // Whether the values match; a mismatch is counted and, while there are few, described.
    template <typename Describe>
    bool Check(ScalarKind kind, uint32_t got, uint32_t expected, Describe describe) {
        bool match = kind == ScalarKind::Float ? ValueMatches(CompareType::F32, got, expected, ulp, abs) : got == expected;
        if (match) return true;
        differing++;
        if (kind == ScalarKind::Float) {
            float a = std::bit_cast<float>(got);
            float b = std::bit_cast<float>(expected);
            // A NaN or an infinity has no useful distance. It still counts as a difference but
            // stays out of the maxima.
            if (std::isfinite(a) && std::isfinite(b)) {
                // Maps the bits to integers that rise with the float's value, so that a
                // subtraction counts the floats in between. Both zeros become 0x80000000, the
                // smallest positive float is one above and the smallest negative one below, which
                // makes distances across zero come out right.
                auto key = [](uint32_t bits) {
                    uint64_t magnitude = bits & 0x7FFFFFFFu;
                    return (bits & 0x80000000u) != 0 ? 0x80000000u - magnitude : 0x80000000u + magnitude;
                };
                uint64_t ka = key(got);
                uint64_t kb = key(expected);
                largestUlp = std::max(largestUlp, ka > kb ? ka - kb : kb - ka);
                largestAbs = std::max(largestAbs, double(std::fabs(a - b)));
            }
        }
        // describe is called only for the lines that are kept, so a wholly different image does
        // not format a text for each pixel.
        if (differing <= max) out.push_back(describe());
        return false;
    }
    // Closes a group: adds the total if some differences were not listed, and the largest float
    // distance if there was one. Without this call, the counts would run on into the next group.
    void Finish(const std::string& what) {
        if (differing > max) out.push_back(fmt::format("... {} values of {} differ in all", differing, what));
        if (largestUlp != 0) {
            out.push_back(fmt::format("... the largest float difference in {}: {} ULPs, {:.3g}", what, largestUlp, largestAbs));
        }
        differing = 0;
        largestUlp = 0;
        largestAbs = 0;
    }
};

// Reads the record buffer into one vector per record. count receives the number of primitives
// recorded, which can be larger than the number of records returned. With canonicalWinding, the
// vertices inside each record are sorted as well.
std::vector<std::vector<uint32_t>> ReadRecords(const PlannedDraw& plan, std::span<const uint8_t> bytes, size_t& count,
                                               bool canonicalWinding) {
    size_t stride = plan.RecordWords.size();
    size_t first = plan.Appended ? 4 : 0;
    count = plan.Appended ? WordAt(bytes, 0) : 0;
    if (!plan.Appended) {
        // Records placed by primitive: those that an invocation wrote.
        for (size_t r = 0; r < (bytes.size() / 4) / stride; r++) {
            // One word other than zero marks a record as written. All words are looked at, also
            // those that are not compared later.
            bool written = false;
            for (size_t w = 0; w < stride; w++) written = written || WordAt(bytes, r * stride + w) != 0;
            count += written ? 1 : 0;
        }
    }
    // The shader's counter may pass the number of records that fit. Only the stored ones are read,
    // while count keeps the full number for CompareDraws to report.
    size_t stored = plan.Appended ? std::min<size_t>(count, RecordCapacity) : (bytes.size() / 4) / stride;
    std::vector<std::vector<uint32_t>> records;
    for (size_t r = 0; r < stored; r++) {
        std::vector<uint32_t> record(stride);
        // Padding words are not compared, and must not decide the order either.
        for (size_t w = 0; w < stride; w++) {
            record[w] = plan.RecordCompared[w] ? WordAt(bytes, first + r * stride + w) : 0;
        }
        if (canonicalWinding && plan.VertexWords != 0) {
            // A stride of 25 words with a header of 1 and 8 words per vertex gives 3 vertices.
            size_t vertices = (stride - plan.RecordHeader) / plan.VertexWords;
            std::vector<std::vector<uint32_t>> each;
            for (size_t v = 0; v < vertices; v++) {
                auto begin = record.begin() + std::ptrdiff_t(plan.RecordHeader + v * plan.VertexWords);
                each.emplace_back(begin, begin + std::ptrdiff_t(plan.VertexWords));
            }
            // Puts the vertices in an order that does not depend on where the triangle starts or
            // which way it winds: first words 5, 1, 3 become 1, 3, 5. The header words stay in
            // place.
            std::sort(each.begin(), each.end());
            for (size_t v = 0; v < vertices; v++) {
                std::copy(each[v].begin(), each[v].end(),
                          record.begin() + std::ptrdiff_t(plan.RecordHeader + v * plan.VertexWords));
            }
        }
        records.push_back(std::move(record));
    }
    // Appended records come in the order the driver ran the primitives.
    if (plan.Appended) std::sort(records.begin(), records.end());
    return records;
}

std::vector<uint32_t> Words(std::span<const uint8_t> bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); i++) words[i] = WordAt(bytes, i);
    return words;
}

// Records appended in the order invocations ran, in an order of their own, with the words that
// depend on that order cleared.
std::vector<uint32_t> SortedRecords(const std::vector<uint32_t>& words, const RenderBuffer& buffer) {
    // Cuts the words into records, clears those that depend on the order, and sorts the records.
    // buffer.RecordWords must not be 0, or the loop would not advance; CompareDraws calls this
    // only if it is set. Words after the last whole record are dropped, so ten words in records of
    // four give two records.
    std::vector<std::vector<uint32_t>> records;
    for (size_t at = 0; at + buffer.RecordWords <= words.size(); at += buffer.RecordWords) {
        std::vector<uint32_t> record(words.begin() + std::ptrdiff_t(at), words.begin() + std::ptrdiff_t(at + buffer.RecordWords));
        // Cleared before the sort, as they would otherwise decide the order. An index outside the
        // record throws.
        for (size_t w : buffer.UnorderedWords) record.at(w) = 0;
        records.push_back(std::move(record));
    }
    std::sort(records.begin(), records.end());
    std::vector<uint32_t> sorted;
    for (const std::vector<uint32_t>& record : records) sorted.insert(sorted.end(), record.begin(), record.end());
    return sorted;
}

// Names a word of a record for a message. With a header of 1 and 8 words per vertex, word 10 is
// the tenth after the header, counted from 0 as 9, and so word 1 of vertex 1.
std::string RecordWordName(const PlannedDraw& plan, size_t word) {
    if (word < plan.RecordHeader) return "primitive id";
    if (plan.VertexWords == 0) return fmt::format("word {}", word);
    size_t inVertex = word - plan.RecordHeader;
    size_t vertex = inVertex / plan.VertexWords;
    if (vertex * plan.VertexWords + plan.RecordHeader >= plan.RecordWords.size()) return fmt::format("word {}", word);
    return fmt::format("vertex {} word {}", vertex, inVertex % plan.VertexWords);
}

} // namespace

// The blocks lie 0x1A0 bytes apart. With the records starting at 0xA0 in a block, 16 of them fit
// before the next stage's base.
uint32_t ResourceBlockBase(GraphicsStage stage) {
    switch (stage) {
    case GraphicsStage::Vertex: return 0x010;
    case GraphicsStage::TessControl: return 0x1B0;
    case GraphicsStage::TessEvaluation: return 0x350;
    case GraphicsStage::Geometry: return 0x4F0;
    case GraphicsStage::Fragment: return 0x690;
    }
    return 0;
}

// Places the GLSL's storage buffers, textures and storage images one range after another behind
// the uniform buffers, so no two kinds share a binding. Each range is as long as its highest
// binding plus one, gaps included: uniform buffers 0 and 2, storage buffer 0 and textures 0 and 1
// give shifts of 3, 4 and 6. The compilation and the binding of a module must use the same case,
// or its declarations would not be found.
BindingShifts GlslBindingShifts(const RenderCase& c) {
    uint32_t uniforms = 0;
    uint32_t storage = 0;
    uint32_t textures = 0;
    for (const RenderBuffer& b : c.Buffers) {
        uint32_t& count = b.Kind == VkBufferKind::Uniform ? uniforms : storage;
        count = std::max(count, uint32_t(b.Binding) + 1);
    }
    for (const RenderImage& i : c.Images) {
        if (i.Use == VkImageUse::Sampled) textures = std::max(textures, uint32_t(i.Binding) + 1);
    }
    return {uniforms, uniforms + storage, uniforms + storage + textures};
}

// Builds the draws that show what one shader does on one side. result must be given for the
// translated side, which dereferences it, and may be null for the GLSL side. Mismatches of the
// GLSL are thrown, while those of the translation are added to faults so that the draw still takes
// place.
std::vector<PlannedDraw> PlanDraws(const RenderCase& c, Side side, std::span<const uint8_t> module,
                                   const ResultFile* result, std::vector<std::string>& faults) {
    // Parsed from the case's GLSL for both sides, so that the harness shaders and targets around
    // the two modules follow the same description.
    StageInterface stage = ParseStageInterface(c.Source);
    GraphicsShader underTest{VulkanStage(c.Stage), std::vector<uint8_t>(module.begin(), module.end())};
    std::vector<PlannedDraw> plans;

    // The part that all stages share. The first vertex and instance are set before the buffers are
    // bound, because BindTranslatedBuffers writes them into constant buffer 0. Each plan gets its
    // own copy of the images, so no draw starts from what another one wrote.
    auto common = [&](PlannedDraw& plan) {
        plan.Draw.Width = c.Width;
        plan.Draw.Height = c.Height;
        plan.Draw.InstanceCount = c.InstanceCount;
        plan.Draw.FirstVertex = c.FirstVertex;
        plan.Draw.FirstInstance = c.FirstInstance;
        for (const RenderImage& image : c.Images) plan.Draw.Images.push_back(image.Image);
        if (side == Side::Glsl) {
            BindGlslBuffers(c, module, plan);
            BindGlslImages(c, module, plan);
        } else {
            BindTranslatedBuffers(c, module, *result, c.C1, plan, faults);
            BindTranslatedImages(c, Translated{std::vector<uint8_t>(module.begin(), module.end()), *result}, plan, faults);
        }
    };
    auto colorTargets = [&](PlannedDraw& plan, const std::vector<TargetCheck>& targets) {
        plan.Targets = targets;
        for (const TargetCheck& t : targets) {
            ColorTarget target;
            // Four components of 32 bits hold what the shader writes without rounding or clamping,
            // whatever its number of components.
            target.Format = t.Kind == ScalarKind::Float ? VK_FORMAT_R32G32B32A32_SFLOAT
                            : t.Kind == ScalarKind::Int ? VK_FORMAT_R32G32B32A32_SINT
                                                        : VK_FORMAT_R32G32B32A32_UINT;
            uint32_t clear = t.Kind == ScalarKind::Float ? std::bit_cast<uint32_t>(FloatClear) : IntegerClear;
            target.Clear = {clear, clear, clear, clear};
            plan.Draw.Colors.push_back(target);
        }
    };
    // The fragment shader that captures what the stage before it passes on, and its colour targets.
    auto capturingFragment = [&](PlannedDraw& plan, const std::vector<Varying>& previous, Side writer,
                                 bool primitiveId, bool frontFacing) {
        // Filled in by CaptureFragmentShader along with the text, so the shader has to be
        // generated before the targets are added. writer tells which side's interface the fragment
        // inputs have to match.
        CaptureLayout layout;
        std::string fragment = CaptureFragmentShader(previous, writer, primitiveId, frontFacing, layout);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, CompileChecked(fragment, GraphicsStage::Fragment)});
        colorTargets(plan, layout.Targets);
    };
    // The recording geometry shader after a vertex or evaluation shader under test, with its buffer.
    auto recordingGeometry = [&](PlannedDraw& plan, const std::string& primitive) {
        RecordLayout records;
        // Read from the module and not from the GLSL, since the geometry shader's input block has
        // to match the built-ins that this very module declares.
        std::vector<BuiltInMember> block = OutputBuiltInBlock(module);
        std::string geometry = RecordingGeometryShader(stage.Outputs, block, side, primitive, stage.ClipDistances,
                                                       stage.WritesPointSize, records);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_GEOMETRY_BIT, CompileChecked(geometry, GraphicsStage::Geometry)});
        AddRecordBuffer(plan, records, RecordCapacity, true);
    };
    // The harness's attributes for a feeding vertex shader: the position, then the next stage's inputs.
    auto feedingAttributes = [](const std::vector<Varying>& next) {
        // Each input of the next stage becomes a random attribute of four components at its own
        // location, behind the position.
        std::vector<AttributeSpec> specs{{PositionLocation, ScalarKind::Float, 4, AttributeRole::Position}};
        for (const Varying& v : next) specs.push_back({uint32_t(v.Location), v.Kind, 4, AttributeRole::Random});
        return specs;
    };

    switch (c.Stage) {
    case GraphicsStage::Fragment: {
        PlannedDraw plan;
        plan.What = "image";
        // Triangles, or points of a size that keeps them apart on the grid.
        bool points = c.Topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        plan.Draw.Topology = points ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        std::vector<Varying> inputs = PerVertex(stage.Inputs);
        std::vector<AttributeSpec> specs = feedingAttributes(inputs);
        FillVertices(c, points ? PointGrid(c.Grid) : TriangleGrid(c.Grid), specs, plan.Draw);
        common(plan);
        // Points lie Width / Grid pixels apart. For a width of 64 and a grid of 8 that is 8
        // pixels, and 4.8 rounds down to a size of 4; the jitter moves each point by at most one
        // pixel, so they stay apart. Triangles pass 0.
        float pointSize = points ? std::floor(0.6f * float(c.Width) / float(c.Grid)) : 0.0f;
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT,
                                     CompileChecked(FeedingVertexShader(inputs, side, pointSize), GraphicsStage::Vertex)});
        plan.Draw.Shaders.push_back(underTest);
        // Targets by output location; locations the shader leaves out get a target that is not compared.
        int last = -1;
        for (const Varying& v : stage.Outputs) last = std::max(last, v.Location);
        // A target's index is its output location, so gaps must be filled. Outputs at locations 0
        // and 2 give three targets, and the middle one has no components, which makes the
        // comparison loops pass over it. Without outputs, last stays -1 and there are no targets.
        std::vector<TargetCheck> targets(size_t(last + 1), TargetCheck{"", ScalarKind::Float, 0});
        for (const Varying& v : stage.Outputs) {
            targets[size_t(v.Location)] = {fmt::format("{} (location {})", v.Name, v.Location), v.Kind, v.Components};
        }
        colorTargets(plan, targets);
        // Depth is compared if the shader writes it or the case asks for a depth target; the
        // case's own settings go before the defaults.
        if (stage.WritesDepth || c.Depth) {
            plan.Draw.Depth = c.Depth ? *c.Depth : DepthTarget{};
            plan.CompareDepth = true;
        }
        plans.push_back(std::move(plan));
        break;
    }
    case GraphicsStage::Vertex: {
        bool points = c.Topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        std::vector<AttributeSpec> specs;
        bool positioned = false;
        for (const Varying& v : stage.Inputs) {
            AttributeRole role = AttributeRole::Random;
            // The first float input with three or four components gets the grid position, and the
            // others get random values. Only one may have it, so that the rest still differ from
            // vertex to vertex.
            if (!positioned && v.Kind == ScalarKind::Float && v.Components >= 3) {
                role = v.Components == 4 ? AttributeRole::Position : AttributeRole::PositionNoW;
                positioned = true;
            }
            specs.push_back({uint32_t(v.Location), v.Kind, v.Components, role});
        }
        std::vector<SceneVertex> vertices = points ? PointGrid(c.Grid) : TriangleGrid(c.Grid);
        // Draws the scene twice. The first draw passes the shader's output straight to the
        // rasteriser; the second puts the recording geometry shader in between, which also catches
        // primitives that cover no pixel.
        for (bool recorded : {false, true}) {
            PlannedDraw plan;
            plan.What = recorded ? "recorded" : "image";
            plan.Draw.Topology = c.Topology;
            // A shader without inputs gets no vertex data, and the case says how many vertices to
            // run.
            if (specs.empty()) {
                plan.Draw.VertexCount = c.VertexCount;
            } else {
                FillVertices(c, vertices, specs, plan.Draw);
            }
            common(plan);
            plan.Draw.Shaders.push_back(underTest);
            if (recorded) recordingGeometry(plan, points ? "points" : "triangles");
            capturingFragment(plan, stage.Outputs, side, true, true);
            plans.push_back(std::move(plan));
        }
        break;
    }
    case GraphicsStage::Geometry: {
        PlannedDraw plan;
        plan.What = "image";
        bool points = stage.InputPrimitive == "points";
        if (!points && stage.InputPrimitive != "triangles") {
            throw std::runtime_error("the harness feeds geometry shaders with points or triangles, not " +
                                     stage.InputPrimitive);
        }
        std::vector<Varying> inputs = PerVertex(stage.Inputs);
        std::vector<SceneVertex> vertices = points ? PointGrid(c.Grid) : TriangleGrid(c.Grid);
        plan.Draw.Topology = points ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // For a translated module that takes triangles where the GLSL takes points. Each point is
        // repeated three times, so 9 points become 27 vertices and still 9 geometry shader
        // invocations, which keeps the primitive counts comparable. The copies share one Index and
        // are made before FillVertices, so their attributes are equal too.
        if (points && side == Side::Translated && c.TranslatedPointsAsTriangles) {
            std::vector<SceneVertex> tripled;
            for (const SceneVertex& v : vertices) tripled.insert(tripled.end(), 3, v);
            vertices = tripled;
            plan.Draw.Topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        }
        FillVertices(c, vertices, feedingAttributes(inputs), plan.Draw);
        common(plan);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT,
                                     CompileChecked(FeedingVertexShader(inputs, side), GraphicsStage::Vertex)});
        plan.Draw.Shaders.push_back(underTest);
        // The primitive id is captured only if the geometry shader writes one.
        capturingFragment(plan, stage.Outputs, side, stage.WritesPrimitiveId, true);
        plans.push_back(std::move(plan));
        break;
    }
    case GraphicsStage::TessControl: {
        PlannedDraw plan;
        plan.What = "image";
        int n = stage.PatchVertices;
        std::vector<Varying> inputs = PerVertex(stage.Inputs);
        plan.Draw.Topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        plan.Draw.PatchControlPoints = uint32_t(n);
        FillVertices(c, PatchList(c.Patches, uint32_t(n), c.Grid), feedingAttributes(inputs), plan.Draw);
        common(plan);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT,
                                     CompileChecked(FeedingVertexShader(inputs, side), GraphicsStage::Vertex)});
        plan.Draw.Shaders.push_back(underTest);
        RecordLayout records;
        std::vector<Varying> passedOn;
        // Also fills passedOn, the varyings that the evaluation shader hands to the fragment
        // shader, and the record layout; both are needed below.
        std::string evaluation = RecordingTessEvaluationShader(stage, side, c.Patches, records, passedOn);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
                                     CompileChecked(evaluation, GraphicsStage::TessEvaluation)});
        // The stage before the fragment shader is here the harness's own evaluation shader, so its
        // interface is the GLSL one on the translated side too.
        capturingFragment(plan, passedOn, Side::Glsl, true, true);
        // One record for each patch, in a place of its own, so there is no counter and no header.
        AddRecordBuffer(plan, records, c.Patches, false);
        plans.push_back(std::move(plan));
        break;
    }
    case GraphicsStage::TessEvaluation: {
        // Quads take four control points and triangles three, unless the case gives a number. Any
        // other primitive is refused if the case gives none.
        int n = stage.InputPrimitive == "quads" ? 4 : stage.InputPrimitive == "triangles" ? 3 : 0;
        if (c.PatchVertices != 0) n = c.PatchVertices;
        if (n == 0) throw std::runtime_error("the harness tessellates triangles and quads, not " + stage.InputPrimitive);
        std::vector<Varying> inputs = PerVertex(stage.Inputs);
        // Written for the side under test, whose evaluation shader reads its outputs. The vertex
        // shader below feeds only this harness shader and therefore uses the GLSL interface on
        // both sides.
        std::string control = FeedingTessControlShader(stage, n, side);
        for (bool recorded : {false, true}) {
            PlannedDraw plan;
            plan.What = recorded ? "recorded" : "image";
            plan.Draw.Topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
            plan.Draw.PatchControlPoints = uint32_t(n);
            FillVertices(c, PatchList(c.Patches, uint32_t(n), c.Grid), feedingAttributes(inputs), plan.Draw);
            common(plan);
            plan.Draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT,
                                         CompileChecked(FeedingVertexShader(inputs, Side::Glsl), GraphicsStage::Vertex)});
            plan.Draw.Shaders.push_back({VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                                         CompileChecked(control, GraphicsStage::TessControl)});
            plan.Draw.Shaders.push_back(underTest);
            if (recorded) recordingGeometry(plan, "triangles");
            // Facing follows from the winding, so it is left out where the winding may differ.
            // ReadRecords sorts a record's vertices for the same cases.
            capturingFragment(plan, stage.Outputs, side, true, !c.WindingMayDiffer);
            plans.push_back(std::move(plan));
        }
        break;
    }
    }
    return plans;
}

// Compares two plans that were both drawn, with the GLSL's as the expectation: its targets,
// outputs and record layout decide what is looked at. An empty list means that no difference was
// found.
std::vector<std::string> CompareDraws(const RenderCase& c, const PlannedDraw& glslPlan, const DrawResult& glsl,
                                      const PlannedDraw& translatedPlan, const DrawResult& translated, size_t maxLines) {
    std::vector<std::string> problems;
    Lines lines{problems, maxLines, c.Ulp, c.Abs};
    // A case whose GLSL draws nothing would pass whatever the translation does.
    size_t covered = 0;
    for (size_t pixel = 0; pixel < size_t(c.Width) * c.Height; pixel++) {
        bool any = false;
        for (size_t t = 0; t < glslPlan.Targets.size() && t < glsl.Colors.size(); t++) {
            uint32_t clear = glslPlan.Draw.Colors[t].Clear[0];
            // One compared component that differs from the clear value is enough for the pixel to
            // count as drawn.
            for (int k = 0; k < glslPlan.Targets[t].Components; k++) any = any || WordAt(glsl.Colors[t], pixel * 4 + size_t(k)) != clear;
        }
        covered += any ? 1 : 0;
    }
    if (covered == 0) problems.push_back("the GLSL draws nothing: the case puts nothing on the target");
    for (size_t t = 0; t < glslPlan.Targets.size() && t < translated.Colors.size() && t < glsl.Colors.size(); t++) {
        const TargetCheck& check = glslPlan.Targets[t];
        for (uint32_t y = 0; y < c.Height; y++) {
            for (uint32_t x = 0; x < c.Width; x++) {
                size_t texel = (size_t(y) * c.Width + x) * 4;
                for (int k = 0; k < check.Components; k++) {
                    uint32_t got = WordAt(translated.Colors[t], texel + size_t(k));
                    uint32_t expected = WordAt(glsl.Colors[t], texel + size_t(k));
                    lines.Check(check.Kind, got, expected, [&] {
                        return fmt::format("{}: pixel ({}, {}) component {}: translated {}, GLSL {}", check.What, x, y,
                                           "xyzw"[k], ShowWord(check.Kind, got), ShowWord(check.Kind, expected));
                    });
                }
            }
        }
        lines.Finish(check.What);
    }
    if (glslPlan.CompareDepth) {
        for (size_t i = 0; i < glsl.Depth.size() && i < translated.Depth.size(); i++) {
            uint32_t got = std::bit_cast<uint32_t>(translated.Depth[i]);
            uint32_t expected = std::bit_cast<uint32_t>(glsl.Depth[i]);
            lines.Check(ScalarKind::Float, got, expected, [&] {
                return fmt::format("depth: pixel ({}, {}): translated {}, GLSL {}", i % c.Width, i / c.Width,
                                   ShowWord(ScalarKind::Float, got), ShowWord(ScalarKind::Float, expected));
            });
        }
        lines.Finish("depth");
    }
    for (const auto& [index, caseIndex] : glslPlan.Outputs) {
        const RenderBuffer& buffer = c.Buffers[caseIndex];
        const std::string name = CaseBufferName(buffer);
        // Matched by the case's index, because the two sides may hold the same buffer at different
        // places in their draws.
        auto other = std::find_if(translatedPlan.Outputs.begin(), translatedPlan.Outputs.end(),
                                  [&](const auto& o) { return o.second == caseIndex; });
        if (other == translatedPlan.Outputs.end()) {
            problems.push_back("the translated module does not bind the written " + name);
            continue;
        }
        std::vector<uint32_t> expected = Words(glslPlan.Draw.Buffers[index].Data);
        std::vector<uint32_t> got = Words(translatedPlan.Draw.Buffers[other->first].Data);
        const char* unit = "word";
        // Buffers filled in the order of the invocations are compared as sorted records, so w then
        // counts words of the sorted list and not of the buffer.
        if (buffer.RecordWords != 0) {
            expected = SortedRecords(expected, buffer);
            got = SortedRecords(got, buffer);
            unit = "word of the sorted records";
        }
        for (size_t w = 0; w < expected.size(); w++) {
            // A translated buffer that is too short reads as zeros. Words beyond the GLSL's length
            // are not looked at, since the translated side may be padded.
            uint32_t value = w < got.size() ? got[w] : 0;
            // Buffer words are compared bit for bit, without the float tolerances, since their
            // types are not known here.
            lines.Check(ScalarKind::Uint, value, expected[w], [&] {
                return fmt::format("{} {} {}: translated {:#010x}, GLSL {:#010x}", name, unit, w, value, expected[w]);
            });
        }
        lines.Finish(name);
    }
    for (size_t i = 0; i < c.Images.size(); i++) {
        if (!c.Images[i].Output) continue;
        const std::string name = fmt::format("storage image binding {}", c.Images[i].Binding);
        // The same index serves both plans, as each holds all images of the case in order.
        std::vector<uint32_t> expected = Words(glslPlan.Draw.Images.at(i).Data);
        std::vector<uint32_t> got = Words(translatedPlan.Draw.Images.at(i).Data);
        const VkImageData& image = c.Images[i].Image;
        // Turns word numbers into texel coordinates for the message. With 16 bytes per texel and a
        // width of 8, word 37 belongs to texel 9, at (1, 1).
        size_t texelWords = std::max<size_t>(1, TexelBytes(image.Format) / 4);
        for (size_t w = 0; w < expected.size(); w++) {
            uint32_t value = w < got.size() ? got[w] : 0;
            size_t texel = w / texelWords;
            lines.Check(ScalarKind::Uint, value, expected[w], [&] {
                return fmt::format("{}: texel ({}, {}): translated {:#010x}, GLSL {:#010x}", name, texel % image.Width,
                                   texel / image.Width, value, expected[w]);
            });
        }
        lines.Finish(name);
    }
    if (glslPlan.RecordBuffer && translatedPlan.RecordBuffer) {
        size_t glslCount = 0;
        size_t translatedCount = 0;
        std::vector<std::vector<uint32_t>> expected =
            ReadRecords(glslPlan, glslPlan.Draw.Buffers[*glslPlan.RecordBuffer].Data, glslCount, c.WindingMayDiffer);
        std::vector<std::vector<uint32_t>> got = ReadRecords(
            translatedPlan, translatedPlan.Draw.Buffers[*translatedPlan.RecordBuffer].Data, translatedCount, c.WindingMayDiffer);
        if (glslCount == 0) problems.push_back("the GLSL records no primitive: the case's scene is empty");
        // The records below are compared only up to the shorter list. If one is missing, the
        // sorted lists can be out of step after it, so this line explains the differences that
        // follow.
        if (glslCount != translatedCount) {
            problems.push_back(fmt::format("recorded primitives: translated {}, GLSL {}", translatedCount, glslCount));
        }
        for (size_t r = 0; r < expected.size() && r < got.size(); r++) {
            for (size_t w = 0; w < expected[r].size(); w++) {
                ScalarKind kind = glslPlan.RecordWords[w];
                if (!glslPlan.RecordCompared[w]) continue;
                lines.Check(kind, got[r][w], expected[r][w], [&] {
                    return fmt::format("record {} {}: translated {}, GLSL {}", r, RecordWordName(glslPlan, w),
                                       ShowWord(kind, got[r][w]), ShowWord(kind, expected[r][w]));
                });
            }
        }
        lines.Finish("the records");
    }
    // Pipeline counts must agree exactly. They show differences that leave no trace in the image,
    // such as additional primitives that are clipped away.
    auto count = [&](const char* what, uint64_t got, uint64_t expected) {
        if (got != expected) problems.push_back(fmt::format("{}: translated {}, GLSL {}", what, got, expected));
    };
    count("input primitives", translated.Counts.InputPrimitives, glsl.Counts.InputPrimitives);
    count("geometry shader primitives", translated.Counts.GeometryPrimitives, glsl.Counts.GeometryPrimitives);
    count("primitives into the clipper", translated.Counts.ClippingInvocations, glsl.Counts.ClippingInvocations);
    count("primitives out of the clipper", translated.Counts.ClippingPrimitives, glsl.Counts.ClippingPrimitives);
    count("tessellated patches", translated.Counts.TessControlPatches, glsl.Counts.TessControlPatches);
    count("evaluation shader invocations", translated.Counts.TessEvaluationInvocations,
          glsl.Counts.TessEvaluationInvocations);
    return problems;
}

namespace {

// Draws each pair and gathers the differences, each with the name of its draw in front. The plans
// are not const because Draw leaves the written buffers and images in them.
std::vector<std::string> RenderSides(VkGraphicsRunner& runner, const RenderCase& c, std::vector<PlannedDraw>& glslPlans,
                                     std::vector<PlannedDraw>& otherPlans) {
    std::vector<std::string> problems;
    // Plans are paired by index, so the numbers must be equal before either list is indexed.
    if (glslPlans.size() != otherPlans.size()) throw std::runtime_error("the two sides plan different draws");
    for (size_t i = 0; i < glslPlans.size(); i++) {
        DrawResult glsl = runner.Draw(glslPlans[i].Draw);
        DrawResult other = runner.Draw(otherPlans[i].Draw);
        for (std::string& line : CompareDraws(c, glslPlans[i], glsl, otherPlans[i], other)) {
            problems.push_back(glslPlans[i].What + ": " + line);
        }
    }
    return problems;
}

} // namespace

// Compiles the case's GLSL, plans both sides, and draws and compares them. The GLSL is compiled
// with the shifts that PlanDraws derives again from the same case. Binding faults do not stop the
// draws; they come first in the list, since they may explain the differences after them.
std::vector<std::string> RenderAndCompare(VkGraphicsRunner& runner, const RenderCase& c, const Translated& translated) {
    std::vector<uint8_t> glslModule = CompileChecked(VulkanGlsl(c.Source), c.Stage, GlslBindingShifts(c));
    std::vector<std::string> faults;
    std::vector<PlannedDraw> glslPlans = PlanDraws(c, Side::Glsl, glslModule, nullptr, faults);
    std::vector<PlannedDraw> translatedPlans = PlanDraws(c, Side::Translated, translated.Module, &translated.Result, faults);
    std::vector<std::string> problems = faults;
    for (std::string& line : RenderSides(runner, c, glslPlans, translatedPlans)) problems.push_back(std::move(line));
    return problems;
}

// Checks two GLSL texts against each other, both planned as the GLSL side. The harness shaders
// follow the interface of c.Source, so otherSource must have the same inputs, outputs and
// resources. In the messages, "translated" stands for otherSource.
std::vector<std::string> CompareGlslSpellings(VkGraphicsRunner& runner, const RenderCase& c, std::string_view otherSource) {
    std::vector<uint8_t> first = CompileChecked(VulkanGlsl(c.Source), c.Stage, GlslBindingShifts(c));
    std::vector<uint8_t> second = CompileChecked(VulkanGlsl(otherSource), c.Stage, GlslBindingShifts(c));
    std::vector<std::string> faults;
    std::vector<PlannedDraw> firstPlans = PlanDraws(c, Side::Glsl, first, nullptr, faults);
    std::vector<PlannedDraw> secondPlans = PlanDraws(c, Side::Glsl, second, nullptr, faults);
    return RenderSides(runner, c, firstPlans, secondPlans);
}

} // namespace Kestrov::Testing
