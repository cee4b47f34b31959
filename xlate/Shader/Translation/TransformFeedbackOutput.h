#pragma once

namespace Kestrov::Graphics::Shader::Translation {

// One component of a transform feedback output: Offset is its byte offset in its buffer; the
// first and third numbers are carried for the code generators.
struct TransformFeedbackOutput {
    bool Valid = false;
    int Buffer = 0;
    int Offset = 0;
    int Stride = 0;

    friend bool operator==(const TransformFeedbackOutput&, const TransformFeedbackOutput&) = default;
};

} // namespace Kestrov::Graphics::Shader::Translation
