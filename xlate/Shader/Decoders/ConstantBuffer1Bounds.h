#pragma once
// Implemented by a GPU accessor that knows how many bytes of constant buffer 1 it holds. The
// jump-table search stops reading at that end instead of asking for (and having noted) every
// entry of a table that a garbage bound makes a million entries long.
namespace Kestrov::Graphics::Shader::Decoders {

class IConstantBuffer1Bounds {
public:
    virtual ~IConstantBuffer1Bounds() = default;
    virtual int ConstantBuffer1Size() const = 0;
};

} // namespace Kestrov::Graphics::Shader::Decoders
