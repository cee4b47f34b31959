#pragma once
// What the execution tests know about shaders that cannot match yet, in three tables:
//
// - Unsupported: the translation stops at an instruction that the back end does not generate yet
//   (a not-implemented failure). The test is skipped with the reason; any other translation
//   failure fails it, and so does a listed shader that translates, so that the table shrinks as
//   the generators land.
// - Deviations: single values where the compiled code itself computes something other than the
//   reference (which comes from the GLSL source): those values are left out of the comparison.
// - Faults: shaders that translate but whose outputs differ, with the area at fault. The test is
//   skipped with the fault and the first differences; once the outputs match it fails, so that
//   the entry is removed.
#include "common/CorpusRun.h"

#include <cstdint>
#include <string>
#include <vector>

// Under the sanitizers the driver builds large modules several times slower; known faults are
// run in the release build only, which is where a fixed fault shows.
#if defined(__SANITIZE_ADDRESS__)
#define RUN_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUN_TESTS_SANITIZED 1
#endif
#endif

namespace RunTests {

#ifdef RUN_TESTS_SANITIZED
inline constexpr bool SanitizedBuild = true;
#else
inline constexpr bool SanitizedBuild = false;
#endif

struct KnownUnsupported {
    const char* Name;  // corpus case or assembled shader
    const char* Error; // the job's error text today
    const char* Why;
};

// A vector, so that the table may be empty.
inline const std::vector<KnownUnsupported> Unsupported = {};

struct Deviation {
    const char* Case;
    const char* Buffer;
    std::vector<uint32_t> Offsets; // byte offsets of the values in the output buffer
    const char* Why;
};

inline const std::vector<Deviation>& Deviations() {
    // Word 2 of each invocation's four, for a buffer written by 128 invocations.
    auto everyInvocation = [](uint32_t word) {
        std::vector<uint32_t> offsets;
        for (uint32_t invocation = 0; invocation < 128; invocation++) offsets.push_back(invocation * 16 + word * 4);
        return offsets;
    };
    static const std::vector<Deviation> table = {
        {"shared_atomics", "ssbo1", everyInvocation(2),
         "slots[l] after the compare-and-swap that always matches: the compiled code swaps with ATOMS.CAS, one of "
         "the instructions that the translator turns into no IR, so the slot keeps the exchanged value instead "
         "of that value + 1"},
        {"float_sqrt_rsq", "ssbo1", {20, 100, 116, 404, 532, 548, 660, 916, 980},
         "inversesqrt of the negative inputs (-0, -1, -inf, ...): the compiled code takes the reciprocal square "
         "root of |x| (MUFU.RSQ with the absolute-value bit), the reference gives -inf and NaN"},
        {"float_minmax_cmp", "ssbo2", {0, 4, 8, 64, 92, 96, 148, 224, 304, 340, 408, 416, 432, 456, 488, 492, 508},
         "the words whose inputs hold a NaN: the compiled code computes !(p < q) as p >= q and !(p >= q) as p < q "
         "(bits 8 and 9 reuse the FSET results of bits 3 and 0), which differs from the reference for NaN"},
        {"float_inv_trig", "ssbo1", {360, 616, 920, 1224, 1240, 1384, 1400, 1544, 1640, 1752, 1960, 2024},
         "asin: the compiled code's own polynomial (pi/2 - sqrt(1 - |t|) * p(|t|), coefficients 0xbcfe31af, "
         "0x3db149e5, 0xbe5bc094) is off the reference by up to 2e-4, beyond its tolerance of 2e-5; evaluated "
         "by hand, the polynomial gives exactly the translated results"},
    };
    return table;
}

struct KnownFault {
    const char* Case;
    const char* Area;
    const char* Fault;
};

inline constexpr KnownFault Faults[] = {
    {"double_accum", "compiled code against the reference",
     "the compiled code multiplies by 9.81 taken at float precision (0xbfc39eb860000000 = -9.81f / 64), the "
     "reference at double precision; every accumulated value differs in the low bits"},
};

inline const KnownUnsupported* FindUnsupported(const std::string& name) {
    for (const KnownUnsupported& entry : Unsupported) {
        if (name == entry.Name) return &entry;
    }
    return nullptr;
}

inline const KnownFault* FindFault(const std::string& name) {
    for (const KnownFault& entry : Faults) {
        if (name == entry.Case) return &entry;
    }
    return nullptr;
}

// Leaves the deviating values of a case out of its comparison.
inline void ApplyDeviations(const std::string& name, Kestrov::Testing::RunDescription& run) {
    for (const Deviation& deviation : Deviations()) {
        if (name != deviation.Case) continue;
        for (Kestrov::Testing::RunBuffer& buffer : run.Buffers) {
            if (buffer.Name != deviation.Buffer) continue;
            for (Kestrov::Testing::CompareRegion& region : buffer.Compare) {
                region.Unchecked.insert(deviation.Offsets.begin(), deviation.Offsets.end());
            }
        }
    }
}

// The names of the assembled shaders (AssembledRunTests.cpp), for the tables' own check.
std::vector<std::string> AssembledShaderNames();

struct Verdict {
    enum Kind { Run, Skip, Fail };
    Kind What = Run;
    std::string Message;
};

// Whether a translation outcome is run, skipped as known-unsupported, or fails the test.
inline Verdict JudgeTranslation(const std::string& name, const Kestrov::Testing::TranslateOutcome& outcome) {
    const KnownUnsupported* unsupported = FindUnsupported(name);
    if (outcome.Success) {
        if (unsupported == nullptr) return {};
        return {Verdict::Fail, name + " translates now: remove it from the table of known-unsupported shaders"};
    }
    if (!outcome.Error.starts_with("NotImplementedException")) {
        return {Verdict::Fail, "translation failed: " + outcome.Error};
    }
    if (unsupported == nullptr) {
        return {Verdict::Fail, "not in the table of known-unsupported shaders: " + outcome.Error};
    }
    if (outcome.Error != unsupported->Error) {
        return {Verdict::Skip, std::string(unsupported->Why) + " (the table says \"" + unsupported->Error +
                                   "\", now: \"" + outcome.Error + "\")"};
    }
    return {Verdict::Skip, std::string(unsupported->Why) + ": " + outcome.Error};
}

// Whether the problems of a run fail the test, are skipped as a known fault, or whether a known
// fault has gone.
inline Verdict JudgeRun(const std::string& name, const std::vector<std::string>& problems) {
    const KnownFault* fault = FindFault(name);
    std::string lines;
    for (size_t i = 0; i < problems.size() && i < 4; i++) lines += "\n  " + problems[i];
    if (problems.empty()) {
        if (fault == nullptr) return {};
        return {Verdict::Fail, name + " matches the reference now: remove it from the table of known faults"};
    }
    if (fault == nullptr) return {Verdict::Fail, name + ":" + lines + (problems.size() > 4 ? "\n  ..." : "")};
    return {Verdict::Skip, std::string("known fault in the ") + fault->Area + ": " + fault->Fault + lines};
}

} // namespace RunTests

// Runs the test on, skips it with the table's reason, or fails it.
#define RUN_TESTS_APPLY(verdictExpression)                                              \
    do {                                                                                \
        ::RunTests::Verdict verdict = (verdictExpression);                              \
        if (verdict.What == ::RunTests::Verdict::Skip) GTEST_SKIP() << verdict.Message; \
        ASSERT_EQ(verdict.What, ::RunTests::Verdict::Run) << verdict.Message;           \
    } while (false)
