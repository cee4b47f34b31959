#pragma once
// The instruction emitters that the opcode table points at, one per instruction form.
#include "Shader/Instructions/InstEmitter.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

// Shared by every form whose emitter is not written yet: fails the translation with
// NotImplementedException.
void NotYetEmitted(Translation::EmitterContext& context);

#define EMITTER(name) void name(Translation::EmitterContext& context);
#define EMITTER_PENDING(name) inline constexpr InstEmitter name = &NotYetEmitted;
#include "Shader/Instructions/InstEmitters.def"
#undef EMITTER
#undef EMITTER_PENDING

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
