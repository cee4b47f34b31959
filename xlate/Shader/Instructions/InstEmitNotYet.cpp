/*
 * Stands in as an emitter: it generates nothing, ignores its context and throws
 * NotImplementedException.
 */
#include "Common/Failures.h"
#include "Shader/Instructions/InstEmit.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

void NotYetEmitted(Translation::EmitterContext&) {
    throw NotImplementedException();
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
