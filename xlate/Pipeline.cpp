#include "Pipeline.h"

#include "Common/Failures.h"

namespace Xlate {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;

ShaderProgram RunPipeline(IGpuAccessor& accessor, const Translation::TranslationOptions& options) {
    (void)accessor;
    (void)options;
    // Once the pipeline is complete: a job arena, Translator::DecodeShader(0, accessor, options,
    // arena), then Translate(false) on the context; the program returned owns its bytes, so the
    // arena may end with this call.
    throw NotImplementedException();
}

} // namespace Xlate
