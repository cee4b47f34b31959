#pragma once
// The passes of a function's translation by name (Passes.def), and what may run after them besides
// the IR check of every pass (IrCheck): a check or a dump of the IR after chosen passes, and an
// observer that sees each pass and step end (the benchmarks' clock). The translation's one way to
// be watched: without hooks it pays a null test per pass.
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrov::Graphics::Shader::Translation {

// Every name of Passes.def, in its order.
std::span<const std::string_view> PassNames();

struct PassHooks {
    // Check the IR after these passes.
    std::vector<std::string> VerifyAfter;
    // Print the IR after these passes to DumpTo.
    std::vector<std::string> DumpAfter;
    std::ostream* DumpTo = nullptr;
    // Called as each pass (or step) ends, with its name: the passes once per function, Emit,
    // Structuring and Generation once per translation.
    std::function<void(std::string_view pass)> Observe;

    bool Verifies(std::string_view pass) const;
    bool Dumps(std::string_view pass) const;
    bool VerifiesOrDumps() const { return !VerifyAfter.empty() || (DumpTo != nullptr && !DumpAfter.empty()); }

    // The pass names of a selection "after:<name>[,after:<name>...]" (names of Passes.def but
    // Emit, Structuring and Generation, which have no IR to show). Anything else fails with an ArgumentException that names the
    // variable the text came from and lists the names.
    static std::vector<std::string> ParseSelection(std::string_view variable, std::string_view text);
};

} // namespace Kestrov::Graphics::Shader::Translation
