#pragma once
// An instruction emitter: reads the emitter context's current op and appends its IR.
namespace Kestrov::Graphics::Shader::Translation {
class EmitterContext;
}

namespace Kestrov::Graphics::Shader::Instructions {

using InstEmitter = void (*)(Translation::EmitterContext& context);

} // namespace Kestrov::Graphics::Shader::Instructions
