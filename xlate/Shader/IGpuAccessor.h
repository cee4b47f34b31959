#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "Shader/GpuGraphicsState.h"
#include "Shader/SamplerType.h"
#include "Shader/TextureFormat.h"

namespace Kestrov::Graphics::Shader {

// Everything the pipeline learns about the shader's environment it asks through this interface:
// the code, constant buffer 1, texture and image kinds, the graphics state, the host's abilities,
// and a binding number for each new resource. The defaults are the answers given when nothing
// else is known; the code and the binding numbers have no sensible default.
class IGpuAccessor {
public:
    virtual ~IGpuAccessor() = default;

    // Receives the pipeline's warnings.
    virtual void Log(const std::string& message) { (void)message; }
    // A remark about what the translation had to make up, for the job's result; dropped unless the
    // accessor keeps notes.
    virtual void AddNote(const std::string& text) { (void)text; }

    // The code from byte address on, as little-endian 64-bit words; a trailing partial word is
    // not returned. Fails (ArgumentOutOfRangeException) when address is past the end.
    virtual std::vector<uint64_t> GetCode(uint64_t address, int minimumSize) = 0;

    virtual int ConstantBuffer1Read(int offset) { (void)offset; return 0; }

    virtual SamplerType QuerySamplerType(int handle, int cbufSlot) {
        (void)handle; (void)cbufSlot;
        return SamplerType::Texture2D;
    }
    virtual bool QueryTextureIsStencil(int handle, int cbufSlot) {
        (void)handle; (void)cbufSlot;
        return false;
    }
    virtual TextureFormat QueryTextureFormat(int handle, int cbufSlot) {
        (void)handle; (void)cbufSlot;
        return TextureFormat::R8G8B8A8Unorm;
    }

    // Whether the texture is sampled with coordinates in [0, 1] rather than in texels.
    virtual bool QueryTextureUsesNormalizedCoords(int handle, int cbufSlot) {
        (void)handle; (void)cbufSlot;
        return true;
    }

    virtual int QueryComputeLocalSize(int component) { (void)component; return 1; }
    virtual int QueryComputeLocalMemorySize() { return 4096; }
    virtual int QueryComputeSharedMemorySize() { return 0; }

    virtual GpuGraphicsState QueryGraphicsState() { return DefaultGraphicsState(); }

    virtual bool QueryHostSupportsShaderFloat64() { return true; }
    virtual int QueryHostGatherBiasPrecision() { return 0; }
    virtual bool QueryHostReducedPrecision() { return false; }
    // Hosts whose compilers mis-index vectors by a dynamic component; none in this system.
    virtual bool QueryHostVectorIndexingBroken() { return false; }
    virtual bool QueryHasUnalignedStorageBuffer() { return false; }
    virtual int QueryHostStorageBufferOffsetAlignment() { return 16; }
    virtual int QueryHostSubgroupSize() { return 32; }
    virtual bool QueryZeroLocals() { return false; }

    // One counter shared by all four kinds; buffers take one number, textures and images as many
    // as their array length.
    virtual int AllocateConstantBufferBinding() = 0;
    virtual int AllocateStorageBufferBinding() = 0;
    virtual int AllocateTextureBinding(int arrayLength) = 0;
    virtual int AllocateImageBinding(int arrayLength) = 0;

    // The graphics state of a job that says nothing about it: triangles, every attribute and
    // output Float, alpha test Always, point size 1, origin upper left.
    static GpuGraphicsState DefaultGraphicsState() {
        std::array<AttributeType, 32> attributes{};
        std::array<AttributeType, 8> outputs{};
        return GpuGraphicsState(false, InputTopology::Triangles, false, TessPatchType::Triangles,
                                TessSpacing::EqualSpacing, false, false, false, false, false, 1.0f,
                                AlphaTestOp::Always, 0.0f, attributes, false, outputs, false, false, true, false);
    }
};

} // namespace Kestrov::Graphics::Shader
