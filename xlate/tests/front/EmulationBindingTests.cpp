// With the vertex-as-compute resources declared, the shader's own resources take binding numbers
// past the reserved ones, whatever kind asks first.
#include <gtest/gtest.h>

#include "Common/Failures.h"
#include "Shader/Translation/ResourceManager.h"
#include "common/AsmAccessor.h"

namespace Kestrov::Graphics::Shader::Translation {
namespace {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::TextureFlags;

// Hands out 0 for ever.
struct StuckAccessor : Kestrov::Test::AsmAccessor {
    StuckAccessor() : AsmAccessor({}) {}
    int AllocateConstantBufferBinding() override { return 0; }
};

TEST(EmulationBindingTest, TheShadersResourcesPassOverTheReservedNumbers) {
    enum class Kind { Constant, Storage, Texture };
    struct Case {
        bool reserved;
        Kind first;
        int firstBinding;
        int secondBinding; // of a constant buffer asked for next
    };
    // The reservations set aside constant buffers 0-1 and storage buffers 0-2; the accessor's
    // one counter starts at 1.
    const Case cases[] = {
        {false, Kind::Constant, 1, 2},
        {true, Kind::Constant, 3, 4},
        {true, Kind::Storage, 3, 4},
        {true, Kind::Texture, 3, 4},
    };
    for (const Case& c : cases) {
        Kestrov::Test::AsmAccessor accessor({});
        ResourceManager manager(ShaderStage::Vertex, accessor, ResourceReservations(false, true));
        if (c.reserved) manager.ReserveEmulationBindings();
        int binding = -1;
        switch (c.first) {
        case Kind::Constant: binding = manager.GetConstantBufferBinding(0); break;
        case Kind::Storage: ASSERT_TRUE(manager.TryGetStorageBufferBinding(0, 4, false, binding)); break;
        case Kind::Texture:
            binding = manager
                          .GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D,
                                                    TextureFormat::Unknown, TextureFlags::None, 2, 8)
                          .Binding;
            break;
        }
        EXPECT_EQ(binding, c.firstBinding) << c.reserved << " " << static_cast<int>(c.first);
        EXPECT_EQ(manager.GetConstantBufferBinding(1), c.secondBinding);
    }

    // An accessor that never gets past the reserved numbers fails the translation.
    StuckAccessor stuck;
    ResourceManager manager(ShaderStage::Vertex, stuck, ResourceReservations(false, true));
    manager.ReserveEmulationBindings();
    EXPECT_THROW(manager.GetConstantBufferBinding(0), InvalidOperationException);
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation
