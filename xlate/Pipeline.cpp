#include "Pipeline.h"

#include "Common/Arena.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Xlate {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;

ShaderProgram RunPipeline(IGpuAccessor& accessor, const Translation::TranslationOptions& options) {
    // The program returned owns its bytes, so the arena may end with this call.
    Arena arena;
    Translation::TranslatorContext* context = Translation::Translator::DecodeShader(0, accessor, options, arena);
    return context->Translate(false);
}

} // namespace Xlate
