/*
 * Tests how ResourceManager hands out bindings for buffers, textures, images and memories, and how
 * ResourceReservations lays out reserved bindings and input/output offsets. A request for a
 * resource returns its binding, declares it in Properties and records its use; a later request
 * with the same key finds the same entry and merges its flags. The descriptor lists are then built
 * from those records. Most tests check both sides, the declaration and the descriptor, since they
 * have to agree.
 */
#include <gtest/gtest.h>

#include "Common/Failures.h"
#include "Shader/Translation/ResourceManager.h"
#include "common/AsmAccessor.h"

namespace Kestrov::Graphics::Shader::Translation {
namespace {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;

// An accessor whose texture at handle 0x66 is a stencil view.
struct StencilAccessor : Test::AsmAccessor {
    StencilAccessor() : AsmAccessor({}) {}
    bool QueryTextureIsStencil(int handle, int) override { return handle == 0x66; }
};

// The accessor belongs to the fixture, so it outlives the managers that a test creates from it.
struct ResourceTest : ::testing::Test {
    StencilAccessor accessor;
    ResourceManager Manager(ShaderStage stage = ShaderStage::Fragment) {
        return ResourceManager(stage, accessor, ResourceReservations(false, true));
    }
};

// Constant buffers, storage buffers and textures share one counter. Slot 1 gets 1 and keeps it
// when asked again, the storage buffer gets 2, and the array of 4 textures takes 3 to 6, so the
// next constant buffer gets 7.
TEST_F(ResourceTest, BindingsComeFromOneCounterInOrderOfFirstUse) {
    ResourceManager manager = Manager();
    EXPECT_EQ(manager.GetConstantBufferBinding(1), 1);
    EXPECT_EQ(manager.GetConstantBufferBinding(1), 1);
    int storage = -1;
    ASSERT_TRUE(manager.TryGetStorageBufferBinding(0, 8, false, storage));
    EXPECT_EQ(storage, 2);
    SetBindingPair array = manager.GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D,
                                                            TextureFormat::Unknown, TextureFlags::None, 1, 0x10, 4);
    EXPECT_EQ(array.Binding, 3);
    EXPECT_EQ(manager.GetConstantBufferBinding(3), 7);

    ASSERT_TRUE(manager.Properties.ConstantBuffers.ContainsKey(0));
    EXPECT_EQ(manager.Properties.ConstantBuffers.At(0).Name, "support_buffer");
    EXPECT_EQ(manager.Properties.ConstantBuffers.At(1).Name, "fp_c1");
    EXPECT_EQ(manager.Properties.ConstantBuffers.At(1).Type.Fields.at(0).ArrayLength, 4096);
    EXPECT_EQ(manager.Properties.StorageBuffers.At(2).Name, "fp_s0");
    // The name of an array carries the sampler type, here 2d, because arrays of different types at
    // the same handle are separate declarations. The handle is written in hexadecimal.
    EXPECT_EQ(manager.Properties.Textures.At(SetBindingPair{0, 3}).Name, "fp_t2d_cb1_10");

    EXPECT_THROW(manager.GetConstantBufferBinding(18), IndexOutOfRangeException);
    EXPECT_THROW(manager.GetConstantBufferBinding(-1), IndexOutOfRangeException);
}

// A constant buffer slot of -1 gives tcb in the name instead of a slot number. SamplerType::None
// gives s in place of t, and images add their format. The handles all differ, so no case reuses
// the entry of another.
TEST_F(ResourceTest, DeclarationNamesByKind) {
    ResourceManager manager = Manager(ShaderStage::Compute);
    struct Case {
        Instruction inst;
        SamplerType type;
        TextureFormat format;
        int cbufSlot;
        int handle;
        const char* name;
    };
    const Case cases[] = {
        {Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown, 1, 0x2C, "cp_t_cb1_2C"},
        {Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown, -1, 0x2D, "cp_t_tcb_2D"},
        {Instruction::TextureSample, SamplerType::None, TextureFormat::Unknown, 2, 0xAB, "cp_s_cb2_AB"},
        {Instruction::TextureSample, SamplerType::None, TextureFormat::Unknown, -1, 0xAC, "cp_s_tcb_AC"},
        {Instruction::ImageLoad, SamplerType::Texture2D, TextureFormat::R32Uint, 3, 0x40, "cp_i_cb3_40_r32ui"},
        {Instruction::ImageStore, SamplerType::Texture2D, TextureFormat::R32Uint, -1, 0x41, "cp_i_tcb_41_r32ui"},
    };
    for (const Case& c : cases) {
        SetBindingPair binding =
            manager.GetTextureOrImageBinding(c.inst, c.type, c.format, TextureFlags::None, c.cbufSlot, c.handle);
        bool isImage = c.inst == Instruction::ImageLoad || c.inst == Instruction::ImageStore;
        const auto& map = isImage ? manager.Properties.Images : manager.Properties.Textures;
        EXPECT_EQ(map.At(binding).Name, c.name);
    }
    // An unknown stage does not throw; it just yields the prefix invalid.
    ResourceManager invalid = Manager(static_cast<ShaderStage>(9));
    int binding = invalid.GetConstantBufferBinding(0);
    EXPECT_EQ(invalid.Properties.ConstantBuffers.At(binding).Name, "invalid_c0");
}

// Slot and handle identify a texture that is not an array, so the 3D size query finds the entry of
// the 2D sample. Both flags come from the query, as a plain 2D sample adds none.
TEST_F(ResourceTest, SamplingAndSizeQueryShareOneBinding) {
    ResourceManager manager = Manager();
    SetBindingPair sample = manager.GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D,
                                                             TextureFormat::Unknown, TextureFlags::None, 1, 4);
    SetBindingPair size = manager.GetTextureOrImageBinding(Instruction::TextureQuerySize, SamplerType::Texture3D,
                                                           TextureFormat::Unknown, TextureFlags::None, 1, 4);
    EXPECT_EQ(sample, size);
    auto descriptors = manager.GetTextureDescriptors();
    ASSERT_EQ(descriptors.size(), 1u);
    // The sampling type is accurate and stays; the flags of both requests are kept.
    EXPECT_EQ(descriptors[0].Type, SamplerType::Texture2D);
    EXPECT_EQ(descriptors[0].Flags, TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported);
    // The declaration is the merged one too: the sampled texture keeps the type its coordinates fit.
    EXPECT_EQ(manager.Properties.Textures.At(sample).Type, SamplerType::Texture2D);
    EXPECT_EQ(manager.Properties.Textures.At(sample).Flags, descriptors[0].Flags);
}

// The sampler type is part of the key for arrays but not for single textures: 2D and 3D share a
// binding at length 1 and get two at length 2. A separate sampler is always part of the key.
TEST_F(ResourceTest, TextureKeysSeparateArraysAndSeparateSamplers) {
    ResourceManager manager = Manager();
    auto bind = [&](SamplerType type, int arrayLength, bool separate) {
        return manager
            .GetTextureOrImageBinding(Instruction::TextureSample, type, TextureFormat::Unknown, TextureFlags::None,
                                      1, 8, arrayLength, separate)
            .Binding;
    };
    int plain2d = bind(SamplerType::Texture2D, 1, false);
    EXPECT_EQ(bind(SamplerType::Texture3D, 1, false), plain2d);
    int array2d = bind(SamplerType::Texture2D, 2, false);
    int array3d = bind(SamplerType::Texture3D, 2, false);
    EXPECT_NE(array2d, array3d);
    int separate = bind(SamplerType::Texture2D, 1, true);
    EXPECT_NE(separate, plain2d);
    // The two entries differ in binding but not in name, so a name does not identify a texture.
    EXPECT_EQ(manager.Properties.Textures.At(SetBindingPair{0, separate}).Name,
              manager.Properties.Textures.At(SetBindingPair{0, plain2d}).Name);

    // Non-array textures first, then arrays, each in order of first use.
    auto all = manager.GetTextureDescriptors(true);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].Binding, plain2d);
    EXPECT_EQ(all[1].Binding, separate);
    EXPECT_EQ(all[2].Binding, array2d);
    EXPECT_EQ(all[3].Binding, array3d);
    EXPECT_EQ(manager.GetTextureDescriptors(false).size(), 2u);
    EXPECT_EQ(ResourceManager::FindDescriptorIndex(all, array3d), 3);
    EXPECT_EQ(ResourceManager::FindDescriptorIndex(all, 99), -1);
    EXPECT_TRUE(manager.IsArrayOfTexturesOrImages(array2d, false));
    EXPECT_FALSE(manager.IsArrayOfTexturesOrImages(plain2d, false));
    EXPECT_FALSE(manager.IsArrayOfTexturesOrImages(plain2d, true));
}

// A fetch with integer coordinates can be scaled for a single 2D texture in the fragment stage,
// layered or not. Other cases add ResScaleUnsupported. SamplerType::Array is a layered texture,
// whereas arrayLength counts separate textures, so the second case is still scalable and the third
// is not.
TEST_F(ResourceTest, UsageFlagsOfTexelFetches) {
    struct Case {
        ShaderStage stage;
        SamplerType type;
        int arrayLength;
        TextureUsageFlags flags;
    };
    const TextureUsageFlags scale = TextureUsageFlags::NeedsScaleValue;
    const TextureUsageFlags unsupported = TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported;
    const Case cases[] = {
        {ShaderStage::Fragment, SamplerType::Texture2D, 1, scale},
        {ShaderStage::Fragment, SamplerType::Texture2D | SamplerType::Array, 1, scale},
        {ShaderStage::Fragment, SamplerType::Texture2D, 4, unsupported},
        {ShaderStage::Fragment, SamplerType::Texture3D, 1, unsupported},
        {ShaderStage::Geometry, SamplerType::Texture2D, 1, unsupported},
    };
    for (const Case& c : cases) {
        // Flags add up within a manager, and the cases share slot and handle, so each one needs a
        // new manager.
        ResourceManager manager = Manager(c.stage);
        manager.GetTextureOrImageBinding(Instruction::TextureSample, c.type, TextureFormat::Unknown,
                                         TextureFlags::IntCoords, 1, 2, c.arrayLength);
        EXPECT_EQ(manager.GetTextureDescriptors().at(0).Flags, c.flags)
            << static_cast<int>(c.stage) << " " << static_cast<int>(c.type) << " " << c.arrayLength;
    }

    ResourceManager manager = Manager();
    manager.GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown,
                                     TextureFlags::None, 1, 0x66);
    manager.GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D | SamplerType::Shadow,
                                     TextureFormat::Unknown, TextureFlags::None, 1, 0x67);
    // Images are kept apart from textures, even at the same slot and handle: this one does not
    // take on StencilPlane from 0x66. An atomic counts as a store.
    SetBindingPair image = manager.GetTextureOrImageBinding(Instruction::ImageAtomic, SamplerType::Texture2D,
                                                            TextureFormat::R32Sint, TextureFlags::Coherent, 1, 0x66);
    auto textures = manager.GetTextureDescriptors();
    EXPECT_EQ(textures.at(0).Flags, TextureUsageFlags::StencilPlane);
    EXPECT_EQ(textures.at(1).Flags, TextureUsageFlags::None);
    auto images = manager.GetImageDescriptors();
    EXPECT_EQ(images.at(0).Binding, image.Binding);
    EXPECT_EQ(images.at(0).Format, TextureFormat::R32Sint);
    EXPECT_EQ(images.at(0).Flags, unsupported | TextureUsageFlags::ImageStore | TextureUsageFlags::ImageCoherent);

    // The query flag is added to StencilPlane rather than replacing it. A binding that belongs to
    // no texture changes nothing and returns false.
    EXPECT_TRUE(manager.SetUsageFlagsForTextureQuery(textures.at(0).Binding, SamplerType::Texture2D));
    EXPECT_EQ(manager.GetTextureDescriptors().at(0).Flags, TextureUsageFlags::StencilPlane | scale);
    EXPECT_FALSE(manager.SetUsageFlagsForTextureQuery(image.Binding + 100, SamplerType::Texture2D));
    int slot = 0;
    int handle = 0;
    EXPECT_TRUE(manager.TryGetCbufSlotAndHandleForTexture(textures.at(1).Binding, slot, handle));
    EXPECT_EQ(handle, 0x67);
}

// Constant buffers are listed by slot, not by first use, and only when marked as used. Slot 3 is
// requested first yet comes second, and slot 2 has a binding but no mark, so it is missing.
TEST_F(ResourceTest, BufferDescriptors) {
    ResourceManager manager = Manager();
    int c3 = manager.GetConstantBufferBinding(3);
    int c1 = manager.GetConstantBufferBinding(1);
    manager.GetConstantBufferBinding(2);
    manager.MarkConstantBufferBindingUsed(c3);
    manager.MarkConstantBufferBindingUsed(c1);
    manager.MarkConstantBufferBindingUsed(0); // the support buffer is never listed
    auto constants = manager.GetConstantBufferDescriptors();
    ASSERT_EQ(constants.size(), 2u);
    EXPECT_EQ(constants[0].Slot, 1);
    EXPECT_EQ(constants[0].Binding, c1);
    EXPECT_EQ(constants[1].Slot, 3);
    int slot = -1;
    EXPECT_TRUE(manager.TryGetConstantBufferSlot(c3, slot));
    EXPECT_EQ(slot, 3);
    EXPECT_FALSE(manager.TryGetConstantBufferSlot(100, slot));

    int first = 0;
    int again = 0;
    int other = 0;
    // Higher bits do not reach the key: 0x101 becomes slot 1 and 0x10004 becomes offset 4. The
    // second request therefore finds the first entry, and its write access is added to the flags
    // of that entry.
    ASSERT_TRUE(manager.TryGetStorageBufferBinding(0x101, 0x10004, false, first));
    ASSERT_TRUE(manager.TryGetStorageBufferBinding(1, 4, true, again)); // the same key in the low bits
    ASSERT_TRUE(manager.TryGetStorageBufferBinding(0, 8, false, other));
    EXPECT_EQ(first, again);
    auto storage = manager.GetStorageBufferDescriptors();
    ASSERT_EQ(storage.size(), 2u);
    EXPECT_EQ(storage[0].CbSlot, 1);
    EXPECT_EQ(storage[0].CbOffset, 4);
    EXPECT_EQ(storage[0].Flags, BufferDescriptorFlags::Write);
    EXPECT_EQ(storage[1].Slot, 1);
    EXPECT_EQ(storage[1].Flags, BufferDescriptorFlags::None);

    // Two storage buffers exist already, so these 14 fill the limit of 16. One more must fail
    // without declaring anything, even for a write, and it sets the out parameter from -1 to 0.
    for (int i = 2; i < 16; i++) {
        int binding = 0;
        EXPECT_TRUE(manager.TryGetStorageBufferBinding(2, i * 2, false, binding));
    }
    int binding = -1;
    size_t declared = manager.Properties.StorageBuffers.Count();
    EXPECT_FALSE(manager.TryGetStorageBufferBinding(2, 100, true, binding));
    EXPECT_EQ(binding, 0);
    EXPECT_EQ(manager.Properties.StorageBuffers.Count(), declared);
}

// Sizes come in bytes and are rounded up to words of 4, so 6 bytes need 2 words. Zero falls back
// to a default of 32 words for local and 1024 for shared memory; a negative local size does the
// same. Huge sizes stop at 0x400000 words, which is 16 MiB, and 0x7FFFFFFF is also where adding 3
// to round up would overflow an int.
TEST_F(ResourceTest, MemoriesAreDeclaredInWordsAndBounded) {
    struct Case {
        int size;
        bool shared;
        int words;
    };
    const Case cases[] = {
        {0, false, 32}, {-5, false, 32}, {6, false, 2}, {0, true, 1024}, {0x7FFFFFFF, false, 0x400000},
        {0x7FFFFFFF, true, 0x400000},
    };
    for (const Case& c : cases) {
        ResourceManager manager = Manager();
        if (c.shared) {
            manager.SetCurrentSharedMemory(c.size, true);
            EXPECT_EQ(manager.SharedMemoryId, 0);
            EXPECT_EQ(manager.Properties.SharedMemories.At(0).ArrayLength, c.words) << c.size;
            EXPECT_EQ(manager.Properties.SharedMemories.At(0).Name, "shared_memory");
        } else {
            manager.SetCurrentLocalMemory(c.size, true);
            EXPECT_EQ(manager.LocalMemoryId, 0);
            EXPECT_EQ(manager.Properties.LocalMemories.At(0).ArrayLength, c.words) << c.size;
        }
    }
    // A memory that is not used gets no declaration, and its id stays at -1.
    ResourceManager unused = Manager();
    unused.SetCurrentLocalMemory(64, false);
    unused.SetCurrentSharedMemory(64, false);
    EXPECT_EQ(unused.LocalMemoryId, -1);
    EXPECT_EQ(unused.SharedMemoryId, -1);
    EXPECT_TRUE(unused.Properties.LocalMemories.Empty());

    // Ids follow the order of declaration, so the ordinary local memory has to be set first to
    // take 0 and move the vertex data to 1. The remap memory has one word for each of a triangle's
    // three vertices. The vertex rate memory is not declared for the geometry stage and keeps -1.
    ResourceManager geometry = Manager(ShaderStage::Geometry);
    geometry.SetCurrentLocalMemory(16, true);
    geometry.SetVertexAsComputeLocalMemories(ShaderStage::Geometry, InputTopology::Triangles);
    EXPECT_EQ(geometry.LocalVertexDataMemoryId, 1);
    EXPECT_EQ(geometry.LocalTopologyRemapMemoryId, 2);
    EXPECT_EQ(geometry.Properties.LocalMemories.At(2).ArrayLength, 3);
    EXPECT_EQ(geometry.LocalGeometryOutputIndexCountMemoryId, 4);
    EXPECT_EQ(geometry.LocalVertexIndexVertexRateMemoryId, -1);
}

TEST(ResourceReservationsTest, ReservedBindingsAndIoSlots) {
    ResourceReservations plain(false, false);
    EXPECT_EQ(plain.ReservedConstantBuffers, 1);
    EXPECT_EQ(plain.ReservedStorageBuffers, 0);
    // With both flags set, storage bindings 0 to 3 come before the vertex output buffer at 4. With
    // the second flag alone they are not reserved, and three storage buffers remain.
    ResourceReservations both(true, true);
    EXPECT_EQ(both.TfeBufferBaseBinding, 0);
    EXPECT_EQ(both.VertexOutputStorageBufferBinding, 4);
    ResourceReservations reservations(false, true);
    EXPECT_EQ(reservations.ReservedConstantBuffers, 2);
    EXPECT_EQ(reservations.VertexInfoConstantBufferBinding, 1);
    EXPECT_EQ(reservations.ReservedStorageBuffers, 3);
    EXPECT_EQ(reservations.GeometryIndexOutputStorageBufferBinding, 2);
    EXPECT_EQ(reservations.ReservedTextures, 34);
    EXPECT_EQ(reservations.VertexBufferTextureBaseBinding, 2);

    ::Kestrov::Test::AsmAccessor accessor({});
    // The mask 0b101 uses locations 0 and 2. Five fixed offsets come first, with PointSize at 4,
    // then four per used location without gaps: location 0 takes 5 to 8 and location 2 takes 9 to
    // 12. That gives 5 + 2 * 4 = 13 in total, and component 3 of location 2 is 12.
    IoUsage usage{FeatureFlags::None, 0, 0b101};
    EXPECT_EQ(reservations.FillIoOffsetMap(accessor, StorageKind::Output, usage), 13);
    int offset = -1;
    using IntermediateRepresentation::IoVariable;
    EXPECT_TRUE(reservations.TryGetOffset(StorageKind::Output, IoVariable::PointSize, 0, 0, offset));
    EXPECT_EQ(offset, 4);
    EXPECT_TRUE(reservations.TryGetOffset(StorageKind::Output, IoVariable::UserDefined, 2, 3, offset));
    EXPECT_EQ(offset, 12);
    // Each storage kind has its own map, and so far the one for outputs is the only one filled.
    EXPECT_FALSE(reservations.TryGetOffset(StorageKind::Input, IoVariable::PointSize, 0, 0, offset));

    // Clip distances 0 and 3 are packed without a gap at 5 and 6, so index 3 is found at 6. The
    // layer and the viewport mask take the next two offsets, which puts the mask at 8, and the one
    // user location fills 9 to 12.
    IoUsage full{FeatureFlags::RtLayer | FeatureFlags::ViewportMask, 0b1001, 1};
    EXPECT_EQ(reservations.FillIoOffsetMap(accessor, StorageKind::Input, full), 5 + 2 + 2 + 4);
    EXPECT_TRUE(reservations.TryGetOffset(StorageKind::Input, IoVariable::ClipDistance, 0, 3, offset));
    EXPECT_EQ(offset, 6);
    EXPECT_TRUE(reservations.TryGetOffset(StorageKind::Input, IoVariable::ViewportMask, 0, 0, offset));
    EXPECT_EQ(offset, 8);
    EXPECT_TRUE(ResourceReservations::IsVectorOrArrayVariable(IoVariable::Position));
    EXPECT_FALSE(ResourceReservations::IsVectorOrArrayVariable(IoVariable::UserDefined));
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation
