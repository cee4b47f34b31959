// Translation time per job over the corpus cases copied into the project
// (xlate/tests/data/e2e/*, corpus/* and run/*, each with job.json and code.bin), and the
// share of that time spent in the SPIR-V back end (the Generation step: SpirvGenerator::Generate).
//
// Each job goes through the same steps as the job runner's pipeline (decode at address 0, then
// translate without the vertex-as-compute path), in memory: no files are written. The timed part
// runs from the decode to the end of the job's arena; building the job's accessor is not timed.
//
// The phase breakdown names the passes and steps as the pass table does
// (Shader/Translation/Passes.def): the translation's pass hooks see each end, and the time since
// the previous end is that pass's or step's. Decode is the decoder's time and ArenaRelease the end
// of the job's arena.
//
// Jobs that fail (or whose files cannot be read) are skipped and counted; the counts and the
// failure texts are printed before the benchmarks run, and a per-job summary after them.
// The corpus root is found next to this source file; QUILLFEN_CORPUS_ROOT overrides it (the
// directory that holds e2e/, corpus/ and run/).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Accessor.h"
#include "Common/Arena.h"
#include "FileIo.h"
#include "Json.h"
#include "Shader/ShaderProgram.h"
#include "Shader/Translation/PassHooks.h"
#include "Shader/Translation/TranslationOptions.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "Xlate.h"

namespace {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using Translation::TranslationFlags;
using Clock = std::chrono::steady_clock;

struct Case {
    std::string Name; // "<set>/<case folder>"
    Xlate::Json Job;
    std::vector<uint8_t> Code;
    Translation::TranslationOptions Options{Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan,
                                            TranslationFlags::None};
};

struct Timing {
    double Total = 0;   // seconds
    double BackEnd = 0; // seconds
    std::size_t ModuleBytes = 0;
    std::map<std::string, double> Phases; // seconds per phase name
};

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One translation of one job, timed. Fails like the pipeline does.
Timing TranslateOnce(const Case& job) {
    Xlate::Accessor accessor(job.Code, job.Job);
    Timing timing;
    Clock::time_point last;
    Translation::PassHooks hooks;
    hooks.Observe = [&timing, &last](std::string_view pass) {
        Clock::time_point now = Clock::now();
        timing.Phases[std::string(pass)] += Seconds(last, now);
        last = now;
    };
    Translation::TranslationOptions options = job.Options;
    options.Hooks = &hooks;
    Clock::time_point start = Clock::now();
    {
        Arena arena;
        Translation::TranslatorContext* context = Translation::Translator::DecodeShader(0, accessor, options, arena);
        last = Clock::now();
        timing.Phases["Decode"] += Seconds(start, last);
        ShaderProgram program = context->Translate(false);
        if (!program.BinaryCode) throw std::runtime_error("The translation produced no SPIR-V module.");
        timing.ModuleBytes = program.BinaryCode->size();
    }
    Clock::time_point end = Clock::now();
    timing.Total = Seconds(start, end);
    timing.BackEnd = timing.Phases["Generation"];
    timing.Phases["ArenaRelease"] += Seconds(last, end);
    return timing;
}

std::filesystem::path CorpusRoot() {
    if (const char* root = std::getenv("QUILLFEN_CORPUS_ROOT")) return root;
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "xlate" / "tests" / "data";
}

Case LoadCase(const std::filesystem::path& folder, const std::string& name) {
    Case job;
    job.Name = name;
    std::vector<uint8_t> text = Xlate::ReadAllBytes((folder / "job.json").string());
    job.Job = Xlate::ParseJson(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    std::optional<std::string> code = Xlate::OptString(job.Job, "code");
    job.Code = Xlate::ReadAllBytes((folder / code.value_or("code.bin")).string());
    TranslationFlags flags = TranslationFlags::None;
    const Xlate::Json* debug = Xlate::Member(job.Job, "debug");
    if (debug == nullptr || Xlate::AsBool(*debug)) flags |= TranslationFlags::DebugMode;
    if (Xlate::OptString(job.Job, "stage") == "cs") flags |= TranslationFlags::Compute;
    job.Options = Translation::TranslationOptions{Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan,
                                                  flags};
    return job;
}

struct Totals {
    double Total = 0;
    double BackEnd = 0;
    long Runs = 0;
};

std::vector<Case> g_cases;            // the jobs that translate
std::map<std::string, Totals> g_totals; // per job, over every timed run
std::map<std::string, double> g_phases; // seconds per phase, over every timed run of the single jobs

void BM_TranslateJob(benchmark::State& state, const Case* job) {
    double total = 0;
    double backEnd = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        Timing timing = TranslateOnce(*job);
        state.SetIterationTime(timing.Total);
        total += timing.Total;
        backEnd += timing.BackEnd;
        bytes = timing.ModuleBytes;
        for (const auto& [phase, seconds] : timing.Phases) g_phases[phase] += seconds;
    }
    Totals& totals = g_totals[job->Name];
    totals.Total += total;
    totals.BackEnd += backEnd;
    totals.Runs += static_cast<long>(state.iterations());
    state.counters["backend_share"] = total > 0 ? backEnd / total : 0;
    state.counters["backend_us"] = benchmark::Counter(backEnd * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["spv_bytes"] = static_cast<double>(bytes);
}

// The whole set of jobs that translate, one after another per iteration.
void BM_TranslateAll(benchmark::State& state) {
    double total = 0;
    double backEnd = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (const Case& job : g_cases) {
            Timing timing = TranslateOnce(job);
            iteration += timing.Total;
            backEnd += timing.BackEnd;
        }
        total += iteration;
        state.SetIterationTime(iteration);
    }
    double jobs = static_cast<double>(g_cases.size());
    state.counters["jobs"] = jobs;
    state.counters["per_job_us"] =
        benchmark::Counter(jobs > 0 ? total * 1e6 / jobs : 0, benchmark::Counter::kAvgIterations);
    state.counters["backend_share"] = total > 0 ? backEnd / total : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path root = CorpusRoot();
    int found = 0;
    std::map<std::string, std::vector<std::string>> failures; // error text -> jobs
    for (const char* set : {"e2e", "corpus", "run"}) {
        std::filesystem::path dir = root / set;
        std::vector<std::filesystem::path> folders;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            if (entry.is_directory() && std::filesystem::exists(entry.path() / "job.json")) folders.push_back(entry.path());
        }
        if (error) std::fprintf(stderr, "cannot list %s: %s\n", dir.string().c_str(), error.message().c_str());
        std::sort(folders.begin(), folders.end());
        for (const std::filesystem::path& folder : folders) {
            found++;
            std::string name = std::string(set) + "/" + folder.filename().string();
            try {
                Case job = LoadCase(folder, name);
                TranslateOnce(job); // a job that fails here is skipped
                g_cases.push_back(std::move(job));
            } catch (...) {
                failures[Xlate::CurrentErrorText()].push_back(name);
            }
        }
    }
    int skipped = found - static_cast<int>(g_cases.size());
    std::printf("corpus %s: %d jobs, %zu translate, %d skipped (failed)\n", root.string().c_str(), found,
                g_cases.size(), skipped);
    for (const auto& [text, names] : failures) {
        std::printf("  skipped %zu: %s\n   ", names.size(), text.c_str());
        for (const std::string& name : names) std::printf(" %s", name.c_str());
        std::printf("\n");
    }
    std::fflush(stdout);

    for (const Case& job : g_cases) {
        benchmark::RegisterBenchmark(("translate/" + job.Name).c_str(), BM_TranslateJob, &job)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    if (!g_cases.empty()) {
        benchmark::RegisterBenchmark("translate_all", BM_TranslateAll)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Summary over every timed run of each single-job benchmark.
    if (!g_totals.empty()) {
        double meanSum = 0;
        double shareSum = 0;
        double total = 0;
        double backEnd = 0;
        for (const auto& [name, totals] : g_totals) {
            if (totals.Runs == 0) continue;
            meanSum += totals.Total / static_cast<double>(totals.Runs);
            shareSum += totals.Total > 0 ? totals.BackEnd / totals.Total : 0;
            total += totals.Total;
            backEnd += totals.BackEnd;
        }
        double count = static_cast<double>(g_totals.size());
        std::printf("summary: %zu jobs timed, %d skipped (failed) of %d; mean translation time per job %.1f us; "
                    "back end (Generation: SpirvGenerator::Generate) share: %.1f%% of all timed work, %.1f%% mean per job\n",
                    g_totals.size(), skipped, found, meanSum / count * 1e6, total > 0 ? backEnd / total * 100 : 0,
                    shareSum / count * 100);

        // The phases in the order they run.
        std::vector<std::string> order{"Decode"};
        for (std::string_view pass : Translation::PassNames()) order.emplace_back(pass);
        order.emplace_back("ArenaRelease");
        double phases = 0;
        for (const auto& [phase, seconds] : g_phases) phases += seconds;
        std::printf("phases (share of all timed work, passes as the pass table names them):\n");
        for (const std::string& phase : order) {
            auto it = g_phases.find(phase);
            if (it == g_phases.end()) continue;
            std::printf("  %-36s %6.2f%%\n", phase.c_str(), phases > 0 ? it->second / phases * 100 : 0);
        }
    }
    return 0;
}
