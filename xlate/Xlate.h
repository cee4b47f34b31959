#pragma once
// The translator program: its entry with the batch and serve loops, and the job runner.
#include <cstddef>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileIo.h"
#include "Json.h"
#include "Pipeline.h"

namespace Xlate {

#ifdef _WIN32
inline constexpr std::string_view LineEnd = "\r\n";
#else
inline constexpr std::string_view LineEnd = "\n";
#endif

// What the job runner needs from its surroundings.
struct Services {
    Pipeline Translate = RunPipeline;
    // Receives stack traces of failed jobs.
    std::ostream* Err = nullptr;
    // QUILLFEN_XLATE_STACK is set: write a failed job's stack trace to Err.
    bool PrintStack = false;
    // What a batch or serve session found of stale temporaries in its output folders; without it
    // each job looks at its folder anew.
    StaleTemporaries* Temporaries = nullptr;
    // Sees every flush of the result files to the device (see ResultPairs).
    ResultPairs::FlushHook Flush;
};

// Runs the program with the command-line arguments (without the program name); returns the exit
// code: 0, 1 (a batch job failed), 2 (usage) or 3 (the batch could not start).
int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
         const Services& services);

// Translates one job and writes "<key>.spv" and "<key>.res.json" into the output directory; they
// are durable when it returns. Returns nothing on success, else the job's error text; never lets a
// failure escape.
std::optional<std::string> Translate(const Json& job, const std::string& outputDirectory, const Services& services);

// The same, but the job's files are left in the group under the tag: the job has succeeded only
// once the group's commit has put them in place (a failure of the commit is the job's).
std::optional<std::string> Translate(const Json& job, const std::string& outputDirectory, const Services& services,
                                     ResultPairs& group, std::size_t tag);

// The error text of a failure caught earlier (one of ResultPairs::Commit's), with its stack trace
// written as for a job that fails in Translate.
std::string FailureText(const std::exception_ptr& failure, const Services& services);

// The error text of the failure being handled (call inside a catch block): its kind name, ": ",
// and its message up to the first line feed. With stack set, also the full trace text.
std::string CurrentErrorText(std::string* stack = nullptr);

} // namespace Xlate
