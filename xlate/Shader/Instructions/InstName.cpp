/*
 * Turns an instruction name into text by expanding InstName.def into one case per row, with a
 * numeric fallback.
 */
#include "Shader/Instructions/InstName.h"

namespace Kestrov::Graphics::Shader::Decoders {

std::string ToString(InstName name) {
    switch (name) {
#define INST_NAME(n, value) \
    case InstName::n: return #n;
#include "Shader/Instructions/InstName.def"
#undef INST_NAME
    }
    return std::to_string(static_cast<unsigned>(name));
}

} // namespace Kestrov::Graphics::Shader::Decoders
