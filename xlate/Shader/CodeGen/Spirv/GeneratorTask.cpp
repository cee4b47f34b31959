#include "Shader/CodeGen/Spirv/GeneratorTask.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

void GeneratorStack::Drain() {
    while (!frames_.empty()) {
        Frame top = frames_.back();
        // Runs until the frame awaits another (pushed above it), returns, or fails.
        top.Handle.resume();
        if (top.Promise->Failure) {
            std::exception_ptr failure = top.Promise->Failure;
            Unwind();
            std::rethrow_exception(failure);
        }
        if (top.Handle.done()) {
            // A frame that returned pushed nothing since it last ran, so it is still on top; the
            // frame below resumes next with the result.
            frames_.pop_back();
            top.Handle.destroy();
        }
    }
}

void GeneratorStack::Unwind() noexcept {
    while (!frames_.empty()) {
        std::coroutine_handle<> handle = frames_.back().Handle;
        frames_.pop_back();
        handle.destroy();
    }
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
