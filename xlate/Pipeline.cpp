#include "Pipeline.h"

#include "Common/Failures.h"

namespace Xlate {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;

ShaderProgram RunPipeline(IGpuAccessor& accessor, const Translation::TranslationOptions& options) {
    (void)accessor;
    (void)options;
    // Translator::DecodeShader(0, accessor, options) and Translate(false) go here once they exist.
    throw NotImplementedException();
}

} // namespace Xlate
