#pragma once
// The operation of the texture, image and texture-query instructions. With Bindless, source 0 is
// the texture handle.
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/TextureFlags.h"
#include "Shader/SamplerType.h"
#include "Shader/SetBindingPair.h"
#include "Shader/TextureFormat.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

class TextureOperation : public Operation {
public:
    TextureOperation(std::allocator_arg_t, const allocator_type& allocator,
                     IntermediateRepresentation::Instruction inst, SamplerType type, TextureFormat format, TextureFlags flags, SetBindingPair setAndBinding,
                     int index, Operands dests, Operands sources);
    TextureOperation(IntermediateRepresentation::Instruction inst, SamplerType type, TextureFormat format,
                     TextureFlags flags, SetBindingPair setAndBinding, int index, Operands dests, Operands sources)
        : TextureOperation(std::allocator_arg, allocator_type(), inst, type, format, flags, setAndBinding, index,
                           dests, sources) {}

    SamplerType Type;
    TextureFormat Format;
    TextureFlags Flags;
    int Set;
    int Binding;
    int SamplerSet = -1;
    int SamplerBinding = -1;

    // Clears Bindless and takes the binding; the sources stay as they are (source 0 included).
    void TurnIntoArray(SetBindingPair setAndBinding);
    // As above, and takes the separate sampler's binding too.
    void TurnIntoArray(SetBindingPair setAndBinding, SetBindingPair samplerSetAndBinding);
    // Drops the handle source of a bindless operation, then takes the binding.
    void SetBinding(SetBindingPair setAndBinding);
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation

namespace Kestrov {
template <>
struct ArenaSkipsDestructor<Graphics::Shader::IntermediateRepresentation::TextureOperation> : std::true_type {};
} // namespace Kestrov
