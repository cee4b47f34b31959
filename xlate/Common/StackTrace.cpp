/*
 * Records the return addresses of the current call stack and later turns them into text. Capturing
 * only fills a fixed array, while the costlier symbol lookup waits until FormatStack is called.
 * The execinfo functions are used where their header exists, the Windows call otherwise on that
 * platform; elsewhere the stack stays empty and formats to an empty string.
 */
#include "Common/StackTrace.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#if defined(__has_include)
#if __has_include(<execinfo.h>)
#include <cxxabi.h>
#include <execinfo.h>
#define KESTROV_HAVE_EXECINFO 1
#endif
#endif

namespace Kestrov {

#ifdef KESTROV_HAVE_EXECINFO
namespace {

// "binary(mangled+0x1f) [0x...]" with the mangled name made readable, when there is one.
std::string Demangled(const char* symbol) {
    std::string text = symbol;
    std::size_t open = text.find('(');
    std::size_t plus = text.find('+', open == std::string::npos ? 0 : open);
    // Without a name between "(" and "+" there is nothing to demangle. In "app(_Z3foov+0x1f)" the
    // name is "_Z3foov", and the result is "app(foo()+0x1f)".
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
    std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    // A name that is not a mangled C++ one, such as a C function's, gives a nonzero status and
    // stays as it is.
    if (status == 0 && readable != nullptr) text.replace(open + 1, plus - open - 1, readable);
    std::free(readable);
    return text;
}

} // namespace
#endif

CapturedStack CaptureStack() {
    CapturedStack stack;
#ifdef KESTROV_HAVE_EXECINFO
    // One more than the 48 slots of Frames, because entry 0 is this function itself and is dropped
    // below.
    void* frames[49];
    int count = backtrace(frames, 49);
    for (int i = 1; i < count; i++) stack.Frames[static_cast<std::size_t>(i - 1)] = frames[i];
    stack.Count = count > 0 ? count - 1 : 0;
#elif defined(_WIN32)
    stack.Count = CaptureStackBackTrace(1, static_cast<DWORD>(stack.Frames.size()), stack.Frames.data(), nullptr);
#endif
    return stack;
}

std::string FormatStack(const CapturedStack& stack) {
    std::string text;
#ifdef KESTROV_HAVE_EXECINFO
    // Null when the lookup fails; the loop then prints bare addresses.
    char** symbols = stack.Count > 0 ? backtrace_symbols(stack.Frames.data(), stack.Count) : nullptr;
#endif
    for (int i = 0; i < stack.Count; i++) {
        if (!text.empty()) text += '\n';
        text += "   at ";
#ifdef KESTROV_HAVE_EXECINFO
        if (symbols != nullptr) {
            text += Demangled(symbols[i]);
            continue;
        }
#endif
        char address[32];
        std::snprintf(address, sizeof address, "%p", stack.Frames[static_cast<std::size_t>(i)]);
        text += address;
    }
#ifdef KESTROV_HAVE_EXECINFO
    // The strings lie in the same allocation as the array, so they must not be freed one by one.
    std::free(symbols);
#endif
    return text;
}

} // namespace Kestrov
