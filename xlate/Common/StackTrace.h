#pragma once
// Stack traces of our own making: a failure records the return addresses of the frames that
// raised it, and the job runner turns them into text only when asked to print them.
#include <array>
#include <string>

namespace Kestrov {

struct CapturedStack {
    std::array<void*, 48> Frames{};
    int Count = 0;
};

// The caller's frames (the capturing function itself left out); empty where the platform offers
// no way to walk the stack.
CapturedStack CaptureStack();

// One line per frame, each "   at " followed by the frame's symbol (or its address).
std::string FormatStack(const CapturedStack& stack);

} // namespace Kestrov
