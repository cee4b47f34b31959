/*
 * Answers by name whether the IR is to be checked or printed after a pass, and turns selection
 * text into the lists that those answers search. The names come from one table generated from
 * Passes.def, so a pass added there becomes known here too.
 */
#include "Shader/Translation/PassHooks.h"

#include <algorithm>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::Translation {

namespace {

constexpr std::string_view Names[] = {
#define STEP(name) name,
#define OPTIMIZER_PASS(name, scope, run, form) name,
#define TRANSFORM_PASS(name, type) name,
#include "Shader/Translation/Passes.def"
};

// Emit ends before there is any IR to check or print, and the back end's steps after the IR.
bool HasIr(std::string_view pass) {
    return pass != "Emit" && pass != "Structuring" && pass != "Generation";
}

bool Contains(const std::vector<std::string>& names, std::string_view pass) {
    return std::find(names.begin(), names.end(), pass) != names.end();
}

} // namespace

std::span<const std::string_view> PassNames() {
    return Names;
}

bool PassHooks::Verifies(std::string_view pass) const {
    return Contains(VerifyAfter, pass);
}

// Without a stream nothing is dumped, even when DumpAfter names the pass.
bool PassHooks::Dumps(std::string_view pass) const {
    return DumpTo != nullptr && Contains(DumpAfter, pass);
}

std::vector<std::string> PassHooks::ParseSelection(std::string_view variable, std::string_view text) {
    std::vector<std::string> names;
    while (true) {
        std::size_t comma = text.find(',');
        // At the last item comma is npos, and substr then takes the rest. Empty text or a trailing
        // comma yields an empty item, which is rejected below.
        std::string_view item = text.substr(0, comma);
        constexpr std::string_view After = "after:";
        // An item without the prefix gets an empty name; cutting at After.size() regardless would
        // make substr throw for items shorter than six characters.
        std::string_view name = item.substr(item.starts_with(After) ? After.size() : item.size());
        bool known = item.starts_with(After) && HasIr(name) &&
                     std::find(std::begin(Names), std::end(Names), name) != std::end(Names);
        if (!known) {
            std::string message = std::string(variable) + " reads \"after:<pass>\", separated by commas; \"" +
                                  std::string(item) + "\" names no pass. The passes:";
            for (std::string_view pass : Names) {
                if (HasIr(pass)) message += " " + std::string(pass);
            }
            throw ArgumentException(message);
        }
        names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return names;
}

} // namespace Kestrov::Graphics::Shader::Translation
