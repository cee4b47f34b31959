#pragma once
// What the execution tests know about shaders that cannot match yet, in two tables. (Values where
// the compiled code itself computes something other than the reference are left out by the skip
// rules of the run descriptions.)
//
// - Unsupported: the translation stops at an instruction that the back end does not generate yet
//   (a not-implemented failure). The test is skipped with the reason; any other translation
//   failure fails it, and so does a listed shader that translates, so that the table shrinks as
//   the generators land.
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

struct KnownFault {
    const char* Case;
    const char* Area;
    const char* Fault;
};

// A vector, so that the table may be empty.
inline const std::vector<KnownFault> Faults = {};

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
