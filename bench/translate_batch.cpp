// The translator against glslang, in one process, and how the translator scales.
//
//  1. Batch: the corpus jobs that translate, repeated to --jobs (5,000) jobs, through the program's
//     own batch mode and serve mode (request lines from memory), with the result files written to
//     --out (a disk, as users have it) and to --memory-out (a memory file system) side by side,
//     against glslang compiling the same shaders' GLSL to SPIR-V the same number of times, and
//     spirv-opt -O over glslang's modules. The translator in memory (no files) is shown too.
//  2. Phases: the same batch through the job runner, each job split into job setup, decode, emit,
//     SSA, optimiser, structuring, generation, teardown (the end of the job's arena) and result
//     files; the translation's pass hooks tell the ends of its passes and steps.
//  3. Scaling: synthetic straight-line programs of 1k to 200k instructions (--sizes), made from a
//     compiled corpus shader by repeating its longest run of bundles without control flow (the
//     scheduling word stays with its three instructions; branches across the run are moved), with
//     time, peak heap and peak resident memory per instruction, and module bytes per instruction.
//
// Timings are medians of --repeat runs. Heap is counted by this program's operator new, only while
// a measurement asks for it; resident memory is the kernel's high-water mark, reset before each
// size. Run by hand; see bench/README.md.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#ifdef QUILLFEN_BENCH_GLSLANG
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/optimizer.hpp>
#endif

#include <fmt/format.h>

#include "Accessor.h"
#include "Common/Arena.h"
#include "FileIo.h"
#include "Json.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/ShaderProgram.h"
#include "Shader/Translation/PassHooks.h"
#include "Shader/Translation/TranslationOptions.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "Xlate.h"

// ---- Heap accounting: off unless a measurement turns it on ----

namespace {
bool g_counting = false;
long long g_live = 0;
long long g_peak = 0;

inline void* Counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    if (g_counting) {
        g_live += static_cast<long long>(malloc_usable_size(p));
        if (g_live > g_peak) g_peak = g_live;
    }
    return p;
}
inline void Uncount(void* p) {
    if (g_counting && p != nullptr) g_live -= static_cast<long long>(malloc_usable_size(p));
}
void* Aligned(std::size_t size, std::align_val_t align) {
    void* p = nullptr;
    std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}
} // namespace

void* operator new(std::size_t size) { return Counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return Counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, std::align_val_t align) { return Counted(Aligned(size, align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return Counted(Aligned(size, align)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = std::malloc(size ? size : 1);
    if (p != nullptr && g_counting) Counted(p);
    return p;
}
void operator delete(void* p) noexcept { Uncount(p), std::free(p); }
void operator delete[](void* p) noexcept { Uncount(p), std::free(p); }
void operator delete(void* p, std::size_t) noexcept { Uncount(p), std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncount(p), std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Uncount(p), std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Uncount(p), std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Uncount(p), std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Uncount(p), std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncount(p), std::free(p); }

namespace {

namespace fs = std::filesystem;
using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using Translation::TranslationFlags;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- Options ----

struct Options {
    int Jobs = 5000;
    int Repeat = 3;
    int PhaseJobs = 5000;
    std::string Out; // result folders go below it; empty: a new folder in the system's temporary folder
    std::string MemoryOut = "/dev/shm"; // the same on a memory file system; empty: not measured
    std::vector<long> Sizes = {1000, 10000, 50000, 200000};
    bool Batch = true;
    bool Phases = true;
    bool Scaling = true;
    bool Optimiser = true; // spirv-opt -O over glslang's modules
    bool InMemory = false; // only the translator in memory over the batch, once (for callgrind)
};

std::vector<long> ParseSizes(const std::string& text) {
    std::vector<long> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) sizes.push_back(std::stol(item));
    }
    return sizes;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&arg](const char* name) -> std::optional<std::string> {
            std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
            return std::nullopt;
        };
        if (auto v = value("--jobs")) options.Jobs = std::stoi(*v);
        else if (auto v = value("--repeat")) options.Repeat = std::max(1, std::stoi(*v));
        else if (auto v = value("--phase-jobs")) options.PhaseJobs = std::stoi(*v);
        else if (auto v = value("--out")) options.Out = *v;
        else if (auto v = value("--memory-out")) options.MemoryOut = *v;
        else if (auto v = value("--sizes")) options.Sizes = ParseSizes(*v);
        else if (auto v = value("--only")) {
            options.Batch = v->find("batch") != std::string::npos;
            options.Phases = v->find("phases") != std::string::npos;
            options.Scaling = v->find("scaling") != std::string::npos;
            options.InMemory = v->find("memory") != std::string::npos;
        } else if (arg == "--no-spirv-opt") options.Optimiser = false;
        else {
            std::fprintf(stderr,
                         "usage: %s [--jobs=N] [--repeat=N] [--phase-jobs=N] [--out=DIR] [--memory-out=DIR]\n"
                         "          [--sizes=1000,10000,...]\n"
                         "          [--only=batch,phases,scaling,memory] [--no-spirv-opt]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return options;
}

// ---- The corpus ----

struct Case {
    std::string Name;
    std::string Stage;         // the job's "stage"
    std::string CodePath;      // absolute
    Xlate::Json Job;           // as stored, "code" made absolute
    std::vector<uint8_t> Code;
    std::string Glsl;
    std::string GlslExtension; // "comp", "vert", ...
    bool OpenGl = false;       // glslang compiles it for OpenGL, not Vulkan
    std::size_t ModuleBytes = 0;
};

Translation::TranslationOptions OptionsFor(const Xlate::Json& job) {
    TranslationFlags flags = TranslationFlags::None;
    const Xlate::Json* debug = Xlate::Member(job, "debug");
    if (debug == nullptr || Xlate::AsBool(*debug)) flags |= TranslationFlags::DebugMode;
    if (Xlate::OptString(job, "stage") == "cs") flags |= TranslationFlags::Compute;
    return Translation::TranslationOptions{Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan, flags};
}

// One translation in memory, like the job runner's pipeline; returns the module's size.
std::size_t TranslateInMemory(const Xlate::Json& job, const std::vector<uint8_t>& code,
                              const Translation::PassHooks* hooks = nullptr) {
    Xlate::Accessor accessor(code, job);
    Translation::TranslationOptions options = OptionsFor(job);
    options.Hooks = hooks;
    Arena arena;
    Translation::TranslatorContext* context = Translation::Translator::DecodeShader(0, accessor, options, arena);
    ShaderProgram program = context->Translate(false);
    if (!program.BinaryCode) throw std::runtime_error("no module");
    return program.BinaryCode->size();
}

std::string ReadText(const fs::path& path) {
    std::vector<uint8_t> bytes = Xlate::ReadAllBytes(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// The jobs of the corpus cases whose GLSL is kept in bench/data/glsl, from the test data.
std::vector<Case> LoadCorpus(int& found, std::map<std::string, std::vector<std::string>>& failures) {
    fs::path glslDir = fs::path(QUILLFEN_SOURCE_DIR) / "bench" / "data" / "glsl";
    fs::path dataDir = fs::path(QUILLFEN_SOURCE_DIR) / "xlate" / "tests" / "data";
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(glslDir)) sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    std::vector<Case> cases;
    found = 0;
    for (const fs::path& source : sources) {
        std::string name = source.stem().string();
        fs::path folder;
        for (const char* set : {"corpus", "e2e", "run"}) {
            if (fs::exists(dataDir / set / name / "job.json")) {
                folder = dataDir / set / name;
                break;
            }
        }
        if (folder.empty()) continue;
        found++;
        try {
            Case c;
            c.Name = name;
            c.Glsl = ReadText(source);
            c.GlslExtension = source.extension().string().substr(1);
            std::string text = ReadText(folder / "job.json");
            c.Job = Xlate::ParseJson(text);
            c.Stage = Xlate::OptString(c.Job, "stage").value_or("");
            c.CodePath = fs::absolute(folder / Xlate::OptString(c.Job, "code").value_or("code.bin")).string();
            c.Job["code"] = c.CodePath;
            c.Code = Xlate::ReadAllBytes(c.CodePath);
            c.ModuleBytes = TranslateInMemory(c.Job, c.Code);
            cases.push_back(std::move(c));
        } catch (...) {
            failures[Xlate::CurrentErrorText()].push_back(name);
        }
    }
    return cases;
}

// ---- glslang and spirv-opt ----

#ifdef QUILLFEN_BENCH_GLSLANG
EShLanguage StageOf(const std::string& extension) {
    if (extension == "vert") return EShLangVertex;
    if (extension == "frag") return EShLangFragment;
    if (extension == "geom") return EShLangGeometry;
    if (extension == "tesc") return EShLangTessControl;
    if (extension == "tese") return EShLangTessEvaluation;
    return EShLangCompute;
}

// GLSL to SPIR-V 1.3 for Vulkan 1.1, as glslangValidator -V --target-env vulkan1.1 does it; or,
// for the few shaders written for OpenGL (gl_VertexID), as glslangValidator -G does it.
bool Glslang(const Case& c, std::vector<uint32_t>& spirv, bool openGl) {
    EShLanguage stage = StageOf(c.GlslExtension);
    glslang::TShader shader(stage);
    const char* text = c.Glsl.c_str();
    shader.setStrings(&text, 1);
    glslang::EShClient client = openGl ? glslang::EShClientOpenGL : glslang::EShClientVulkan;
    shader.setEnvInput(glslang::EShSourceGlsl, stage, client, 100);
    if (openGl) {
        shader.setEnvClient(client, glslang::EShTargetOpenGL_450);
    } else {
        shader.setEnvClient(client, glslang::EShTargetVulkan_1_1);
    }
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | (openGl ? 0 : EShMsgVulkanRules));
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) return false;
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) return false;
    spirv.clear();
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv);
    return !spirv.empty();
}
#endif

// ---- Jobs files and request lines ----

std::vector<Xlate::Json> BatchJobs(const std::vector<Case>& cases, int count) {
    std::vector<Xlate::Json> jobs;
    jobs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        Xlate::Json job = cases[static_cast<std::size_t>(i) % cases.size()].Job;
        job["key"] = job.value("key", std::string("job")) + "_" + std::to_string(i);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// An empty folder. What removing the old one wrote is flushed to the device first, so that a
// measurement that flushes its file system does not pay for the benchmark's own clearing.
fs::path FreshFolder(const fs::path& parent, const std::string& name) {
    fs::path folder = parent / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
    return folder;
}

// ---- Phases ----

// Splits jobs' time by phase: each mark ends a phase, which gets the time since the previous mark.
// The translation marks the ends of its passes and steps through its pass hooks (names of the pass
// table, Passes.def); the benchmark marks the phases around the translation.
class PhaseClock {
public:
    static constexpr int Count = 9;
    enum Slot { Setup, Decode, Emit, Ssa, Optimiser, Structuring, Generation, Teardown, ResultFiles };
    static constexpr const char* Names[Count] = {"job setup", "decode",     "emit",     "SSA",         "optimiser",
                                                 "structuring", "generation", "teardown", "result files"};

    PhaseClock() {
        Hooks.Observe = [this](std::string_view pass) { End(SlotOf(pass)); };
    }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

    // The phase that a pass or step of the pass table belongs to.
    static Slot SlotOf(std::string_view pass) {
        if (pass == "Emit") return Emit;
        if (pass == "ControlFlowGraph" || pass == "RegisterUsage" || pass == "Ssa") return Ssa;
        if (pass == "Structuring") return Structuring;
        if (pass == "Generation") return Generation;
        return Optimiser; // the optimiser's passes, the transform passes and the structuring input
    }
    void Begin() { since_ = Clock::now(); }
    void End(Slot slot) {
        Clock::time_point now = Clock::now();
        Totals[slot] += Seconds(since_, now);
        since_ = now;
    }

    // For the translation's options.
    Translation::PassHooks Hooks;
    double Totals[Count] = {};

private:
    Clock::time_point since_{};
};

// ---- Synthetic programs ----

bool IsControl(const Decoders::InstOp& op) {
    using Decoders::InstName;
    if (HasFlag(op.Props, Decoders::InstProps::Bra)) return true;
    switch (op.Name) {
    case InstName::Ssy:
    case InstName::Pbk:
    case InstName::Pcnt:
    case InstName::Pexit:
    case InstName::Pret:
    case InstName::Invalid: return true;
    default: return false;
    }
}

bool HasRelativeTarget(Decoders::InstName name) {
    using Decoders::InstName;
    switch (name) {
    case InstName::Bra:
    case InstName::Ssy:
    case InstName::Pbk:
    case InstName::Pcnt:
    case InstName::Pexit:
    case InstName::Pret:
    case InstName::Cal: return true;
    default: return false;
    }
}

bool IsAbsoluteOrIndirect(Decoders::InstName name) {
    using Decoders::InstName;
    return name == InstName::Jmp || name == InstName::Jcal || name == InstName::Jmx || name == InstName::Brx ||
           name == InstName::Longjmp || name == InstName::Plongjmp;
}

bool Stores(Decoders::InstName name) {
    using Decoders::InstName;
    switch (name) {
    case InstName::Stg:
    case InstName::St:
    case InstName::Sts:
    case InstName::Stl:
    case InstName::Red:
    case InstName::Atom:
    case InstName::Atoms:
    case InstName::Sust: return true;
    default: return false;
    }
}

struct Seed {
    const Case* Source = nullptr;
    std::vector<uint64_t> Words;   // the compute shader's code
    std::size_t RunFirst = 0;      // first bundle of the run
    std::size_t RunBundles = 0;
    long Instructions = 0;         // instructions before the padding ends the code
};

// The compute case with the longest run of whole bundles that holds no control flow and stores
// something (so that no copy of it is dead code).
std::optional<Seed> FindSeed(const std::vector<Case>& cases) {
    std::optional<Seed> best;
    for (const Case& c : cases) {
        if (c.Stage != "cs" || c.Code.size() % 32 != 0) continue;
        Seed seed;
        seed.Source = &c;
        seed.Words.resize(c.Code.size() / 8);
        std::memcpy(seed.Words.data(), c.Code.data(), c.Code.size());
        std::size_t bundles = seed.Words.size() / 4;
        bool usable = true;
        std::size_t runStart = 0;
        bool runStores = false;
        for (std::size_t b = 0; b <= bundles && usable; b++) {
            bool control = b == bundles;
            bool stores = false;
            for (std::size_t k = 1; k < 4 && b < bundles; k++) {
                uint64_t address = (b * 4 + k) * 8;
                Decoders::InstOp op = Decoders::InstTable::GetOp(address, seed.Words[b * 4 + k]);
                if (IsAbsoluteOrIndirect(op.Name)) usable = false;
                control = control || IsControl(op);
                stores = stores || Stores(op.Name);
            }
            if (!control) {
                runStores = runStores || stores;
                continue;
            }
            if (runStores && b - runStart > seed.RunBundles) {
                seed.RunFirst = runStart;
                seed.RunBundles = b - runStart;
            }
            runStart = b + 1;
            runStores = false;
        }
        if (!usable || seed.RunBundles == 0) continue;
        seed.Instructions = static_cast<long>(bundles * 3);
        if (!best || seed.RunBundles > best->RunBundles) best = std::move(seed);
    }
    return best;
}

// The seed's code with its run present `copies` times, one after another; relative branches,
// pushes and calls outside the run keep their targets.
std::vector<uint8_t> Synthesize(const Seed& seed, long copies) {
    std::size_t runStart = seed.RunFirst * 4;
    std::size_t runEnd = runStart + seed.RunBundles * 4;
    std::size_t inserted = static_cast<std::size_t>(copies - 1) * seed.RunBundles * 4; // words
    std::vector<uint64_t> words;
    words.reserve(seed.Words.size() + inserted);
    words.insert(words.end(), seed.Words.begin(), seed.Words.begin() + static_cast<std::ptrdiff_t>(runEnd));
    for (long c = 1; c < copies; c++) {
        words.insert(words.end(), seed.Words.begin() + static_cast<std::ptrdiff_t>(runStart),
                     seed.Words.begin() + static_cast<std::ptrdiff_t>(runEnd));
    }
    words.insert(words.end(), seed.Words.begin() + static_cast<std::ptrdiff_t>(runEnd), seed.Words.end());
    auto moved = [&](int64_t address) { return address >= static_cast<int64_t>(runEnd * 8) ? address + static_cast<int64_t>(inserted * 8) : address; };
    for (std::size_t w = 0; w < seed.Words.size(); w++) {
        if (w % 4 == 0 || (w >= runStart && w < runEnd)) continue;
        Decoders::InstOp op = Decoders::InstTable::GetOp(w * 8, seed.Words[w]);
        if (!HasRelativeTarget(op.Name)) continue;
        int64_t offset = static_cast<int64_t>((seed.Words[w] >> 20) & 0xFFFFFF);
        if (offset & 0x800000) offset -= 0x1000000;
        int64_t source = static_cast<int64_t>(w * 8);
        int64_t target = source + 8 + offset;
        int64_t newSource = moved(source);
        int64_t newOffset = moved(target) - (newSource + 8);
        uint64_t& word = words[static_cast<std::size_t>(newSource / 8)];
        word = (word & ~(uint64_t{0xFFFFFF} << 20)) | ((static_cast<uint64_t>(newOffset) & 0xFFFFFF) << 20);
    }
    std::vector<uint8_t> bytes(words.size() * 8);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// A size in KiB from the process status ("VmHWM:", "VmRSS:"), or 0.
long StatusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return 0;
}

long ResidentPeakKiB() {
    return StatusKiB("VmHWM:");
}

long ResidentKiB() {
    return StatusKiB("VmRSS:");
}

void ResetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// ---- The parts ----

double PerJobUs(double seconds, int jobs) { return jobs > 0 ? seconds * 1e6 / jobs : 0; }

// Where result files go: a folder of the disk or of a memory file system.
struct Destination {
    fs::path Root;
    std::string Label; // "on disk", "in memory"
    std::string Requests; // serve mode's request lines, answered into Root / "serve"
    std::vector<double> Batch, Serve;
};

// The file system's kind, for the heading: memory file systems have no device to wait for.
std::string FileSystemOf(const fs::path& folder) {
    struct statfs info {};
    if (statfs(folder.c_str(), &info) != 0) return "unknown file system";
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x01021994UL: return "tmpfs";
    case 0x858458f6UL: return "ramfs";
    case 0xEF53UL: return "ext2/3/4";
    case 0x58465342UL: return "xfs";
    case 0x9123683EUL: return "btrfs";
    case 0x794c7630UL: return "overlayfs";
    default: return "file system 0x" + fmt::format("{:x}", static_cast<unsigned long>(info.f_type));
    }
}

void RunBatch(const Options& options, const std::vector<Case>& cases, const fs::path& out) {
    std::vector<Xlate::Json> jobs = BatchJobs(cases, options.Jobs);
    fs::path jobsFile = out / "jobs.json";
    {
        std::ofstream file(jobsFile, std::ios::binary);
        file << Xlate::Json(jobs).dump();
    }
    std::vector<Destination> destinations;
    destinations.push_back(Destination{out, "", "", {}, {}});
    if (!options.MemoryOut.empty() && fs::is_directory(options.MemoryOut)) {
        fs::path memory = fs::absolute(fs::path(options.MemoryOut) / ("quillfen_bench_" + std::to_string(getpid())));
        fs::create_directories(memory);
        destinations.push_back(Destination{memory, "", "", {}, {}});
    }
    for (Destination& destination : destinations) {
        destination.Label = FileSystemOf(destination.Root);
        for (const Xlate::Json& job : jobs) {
            Xlate::Json request = {{"job", job}, {"out", (destination.Root / "serve").string()}};
            destination.Requests += request.dump();
            destination.Requests += '\n';
        }
    }
#ifdef QUILLFEN_BENCH_GLSLANG
    std::vector<std::vector<uint32_t>> modules(cases.size());
    std::vector<char> compiles(cases.size(), 0);
    for (std::size_t i = 0; i < cases.size(); i++) {
        compiles[i] = Glslang(cases[i], modules[i], cases[i].OpenGl);
    }
    std::vector<uint32_t> spirv;
#endif
    // Each repetition runs every contender once, back to back, so that a machine whose speed
    // drifts (a shared host) slows all of them alike instead of the ones measured last.
    Xlate::Services services;
    std::vector<double> memory, glslangRuns, optRuns;
    for (int r = 0; r < options.Repeat; r++) {
        Clock::time_point start;
        for (Destination& destination : destinations) {
            fs::path folder = FreshFolder(destination.Root, "batch");
            std::ostringstream sink, errors;
            std::istringstream none;
            start = Clock::now();
            int code = Xlate::Main({jobsFile.string(), folder.string()}, none, sink, errors, services);
            destination.Batch.push_back(Seconds(start, Clock::now()));
            if (code != 0) std::printf("batch exit code %d: %s\n", code, errors.str().substr(0, 300).c_str());

            FreshFolder(destination.Root, "serve");
            std::istringstream in(destination.Requests);
            std::ostringstream answers;
            start = Clock::now();
            Xlate::Main({"--serve"}, in, answers, errors, services);
            destination.Serve.push_back(Seconds(start, Clock::now()));
        }

        start = Clock::now();
        for (int i = 0; i < options.Jobs; i++) {
            const Case& c = cases[static_cast<std::size_t>(i) % cases.size()];
            TranslateInMemory(c.Job, c.Code);
        }
        memory.push_back(Seconds(start, Clock::now()));
#ifdef QUILLFEN_BENCH_GLSLANG
        start = Clock::now();
        for (int i = 0; i < options.Jobs; i++) {
            std::size_t k = static_cast<std::size_t>(i) % cases.size();
            if (compiles[k]) Glslang(cases[k], spirv, cases[k].OpenGl);
        }
        glslangRuns.push_back(Seconds(start, Clock::now()));
        if (!options.Optimiser) continue;
        start = Clock::now();
        for (int i = 0; i < options.Jobs; i++) {
            std::size_t k = static_cast<std::size_t>(i) % cases.size();
            if (!compiles[k]) continue;
            spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
            optimizer.RegisterPerformancePasses();
            std::vector<uint32_t> optimised;
            optimizer.Run(modules[k].data(), modules[k].size(), &optimised);
        }
        optRuns.push_back(Seconds(start, Clock::now()));
#endif
    }
    fs::remove_all(out / "batch");
    fs::remove_all(out / "serve");
    for (std::size_t i = 1; i < destinations.size(); i++) fs::remove_all(destinations[i].Root);

    double ours = Median(destinations[0].Batch);
    std::printf("\n== Batch: %zu translatable corpus shaders repeated to %d jobs, median of %d runs; result files "
                "in %s (%s)",
                cases.size(), options.Jobs, options.Repeat, out.string().c_str(), destinations[0].Label.c_str());
    if (destinations.size() > 1) {
        std::printf(" and in %s (%s)", destinations[1].Root.string().c_str(), destinations[1].Label.c_str());
    }
    std::printf(" ==\n");
    std::printf("%-34s %10s %12s %10s\n", "", "seconds", "us per job", "x glslang");
    double glslang = Median(glslangRuns);
    double optimiser = Median(optRuns);
    auto row = [&](const char* name, double seconds) {
        if (glslang > 0) {
            std::printf("%-34s %10.3f %12.1f %10.2f\n", name, seconds, PerJobUs(seconds, options.Jobs), seconds / glslang);
        } else {
            std::printf("%-34s %10.3f %12.1f %10s\n", name, seconds, PerJobUs(seconds, options.Jobs), "-");
        }
    };
    for (const Destination& destination : destinations) {
        row(("ours, batch mode, " + destination.Label).c_str(), Median(destination.Batch));
        row(("ours, serve mode, " + destination.Label).c_str(), Median(destination.Serve));
    }
    row("ours, in memory (no files)", Median(memory));
    if (glslang > 0) row("glslang, GLSL to SPIR-V", glslang);
    if (optimiser > 0) {
        row("spirv-opt -O of glslang's modules", optimiser);
        row("glslang + spirv-opt -O", glslang + optimiser);
    }
    std::printf("serve / batch: %.3f\n", Median(destinations[0].Serve) / ours);
    if (destinations.size() > 1) {
        std::printf("batch, %s / %s: %.3f\n", destinations[0].Label.c_str(), destinations[1].Label.c_str(),
                    ours / Median(destinations[1].Batch));
    }
}

void RunPhases(const Options& options, const std::vector<Case>& cases, const fs::path& out) {
    std::vector<Xlate::Json> jobs = BatchJobs(cases, options.PhaseJobs);
    fs::path folder = FreshFolder(out, "phases");
    PhaseClock clock;
    // As in batch and serve mode: one look at the output folder for stale temporaries, not one per job.
    Xlate::StaleTemporaries temporaries;
    Xlate::Services services;
    services.Temporaries = &temporaries;
    services.Translate = [&clock](IGpuAccessor& accessor, const Translation::TranslationOptions& jobOptions) {
        clock.End(PhaseClock::Setup);
        Translation::TranslationOptions observed = jobOptions;
        observed.Hooks = &clock.Hooks;
        std::optional<ShaderProgram> program;
        {
            Arena arena;
            Translation::TranslatorContext* context =
                Translation::Translator::DecodeShader(0, accessor, observed, arena);
            clock.End(PhaseClock::Decode);
            program.emplace(context->Translate(false));
        }
        clock.End(PhaseClock::Teardown);
        return std::move(*program);
    };
    // As in batch mode, the files are put in place a group of jobs at a time (here a fixed 64);
    // the group's commit counts as result files.
    Xlate::ResultPairs group(Xlate::ResultPairs::FlushScope::FileSystems);
    Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < jobs.size(); i++) {
        clock.Begin();
        std::optional<std::string> error = Xlate::Translate(jobs[i], folder.string(), services, group, i);
        if (group.Size() >= 64 || i + 1 == jobs.size()) {
            for (const Xlate::ResultPairs::Failure& failure : group.Commit()) {
                std::printf("phases: %s\n", Xlate::FailureText(failure.Error, services).c_str());
            }
        }
        clock.End(PhaseClock::ResultFiles);
        if (error) std::printf("phases: %s\n", error->c_str());
    }
    double total = Seconds(start, Clock::now());
    fs::remove_all(folder);
    std::printf("\n== Phases: %d jobs through the job runner, result files in %s ==\n", options.PhaseJobs,
                out.string().c_str());
    std::printf("%-14s %12s %8s\n", "phase", "us per job", "share");
    double sum = 0;
    for (double t : clock.Totals) sum += t;
    for (int i = 0; i < PhaseClock::Count; i++) {
        std::printf("%-14s %12.1f %7.1f%%\n", PhaseClock::Names[i], PerJobUs(clock.Totals[i], options.PhaseJobs),
                    sum > 0 ? clock.Totals[i] / sum * 100 : 0);
    }
    std::printf("%-14s %12.1f\n", "total", PerJobUs(total, options.PhaseJobs));
}

void RunScaling(const Options& options, const std::vector<Case>& cases) {
    std::optional<Seed> seed = FindSeed(cases);
    if (!seed) {
        std::printf("\n== Scaling: no compute shader with a straight run that stores ==\n");
        return;
    }
    long runInstructions = static_cast<long>(seed->RunBundles * 3);
    std::printf("\n== Scaling: %s, its run of %ld instructions (bundles %zu to %zu) repeated; median of up to %d "
                "runs ==\n",
                seed->Source->Name.c_str(), runInstructions, seed->RunFirst, seed->RunFirst + seed->RunBundles - 1,
                options.Repeat);
    std::printf("%10s %12s %12s %14s %14s %12s   %s\n", "instr", "seconds", "us/instr", "heap B/instr", "RSS B/instr",
                "module B/in", "ns/instr: decode emit SSA opt struct gen teardown");
    double firstPerInstruction = 0;
    double worstRatio = 0;
    for (long size : options.Sizes) {
        long copies = std::max(1L, (size - (seed->Instructions - runInstructions) + runInstructions / 2) / runInstructions);
        std::vector<uint8_t> code = Synthesize(*seed, copies);
        long instructions = static_cast<long>(code.size() / 32 * 3);
        Xlate::Json job = seed->Source->Job;
        // Memory first, on a run of its own, so that a timed run never pays for the counting.
        std::size_t moduleBytes = 0;
        long residentBefore = ResidentKiB();
        ResetResidentPeak();
        g_live = 0;
        g_peak = 0;
        g_counting = true;
        long long heapAt[PhaseClock::Count] = {};
        Translation::PassHooks heapHooks;
        heapHooks.Observe = [&heapAt](std::string_view pass) {
            long long& at = heapAt[PhaseClock::SlotOf(pass)];
            at = std::max(at, g_live);
        };
        try {
            moduleBytes = TranslateInMemory(job, code, &heapHooks);
        } catch (...) {
            g_counting = false;
            std::printf("%10ld failed: %s\n", instructions, Xlate::CurrentErrorText().c_str());
            continue;
        }
        g_counting = false;
        long residentPeak = ResidentPeakKiB() - residentBefore;
        std::vector<double> times;
        double spent = 0;
        for (int r = 0; r < options.Repeat && (r == 0 || spent < 20); r++) {
            Clock::time_point start = Clock::now();
            TranslateInMemory(job, code);
            double t = Seconds(start, Clock::now());
            times.push_back(t);
            spent += t;
        }
        PhaseClock clock;
        clock.Begin();
        {
            Xlate::Accessor accessor(code, job);
            Translation::TranslationOptions observed = OptionsFor(job);
            observed.Hooks = &clock.Hooks;
            Arena arena;
            Translation::TranslatorContext* context = Translation::Translator::DecodeShader(0, accessor, observed, arena);
            clock.End(PhaseClock::Decode);
            context->Translate(false);
        }
        clock.End(PhaseClock::Teardown);
        std::string phases;
        for (int p = PhaseClock::Decode; p <= PhaseClock::Teardown; p++) {
            char text[32];
            std::snprintf(text, sizeof text, " %.0f", clock.Totals[p] * 1e9 / static_cast<double>(instructions));
            phases += text;
        }
        double t = Median(times);
        double perInstruction = t * 1e6 / static_cast<double>(instructions);
        if (firstPerInstruction == 0) firstPerInstruction = perInstruction;
        worstRatio = std::max(worstRatio, perInstruction / firstPerInstruction);
        phases += "  heap at ends:";
        for (int p = PhaseClock::Emit; p <= PhaseClock::Generation; p++) {
            char text[32];
            std::snprintf(text, sizeof text, " %.0f", static_cast<double>(heapAt[p]) / static_cast<double>(instructions));
            phases += text;
        }
        std::printf("%10ld %12.4f %12.3f %14.0f %14.0f %12.1f  %s\n", instructions, t, perInstruction,
                    static_cast<double>(g_peak) / static_cast<double>(instructions),
                    static_cast<double>(residentPeak) * 1024 / static_cast<double>(instructions),
                    static_cast<double>(moduleBytes) / static_cast<double>(instructions), phases.c_str());
    }
    std::printf("time per instruction, largest over smallest size: %.2f\n", worstRatio);
}

} // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    int found = 0;
    std::map<std::string, std::vector<std::string>> failures;
    std::vector<Case> cases = LoadCorpus(found, failures);
    std::printf("corpus: %d shaders with GLSL, %zu translate\n", found, cases.size());
    for (const auto& [text, names] : failures) {
        std::printf("  not translated (%zu): %s:", names.size(), text.c_str());
        for (const std::string& name : names) std::printf(" %s", name.c_str());
        std::printf("\n");
    }
    if (cases.empty()) return 1;

    fs::path out = options.Out.empty() ? fs::temp_directory_path() / ("quillfen_bench_" + std::to_string(getpid()))
                                       : fs::path(options.Out);
    fs::create_directories(out);
    out = fs::absolute(out);
    if (options.InMemory) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < options.Jobs; i++) {
            const Case& c = cases[static_cast<std::size_t>(i) % cases.size()];
            TranslateInMemory(c.Job, c.Code);
        }
        std::printf("in memory: %d jobs, %.1f us per job\n", options.Jobs,
                    PerJobUs(Seconds(start, Clock::now()), options.Jobs));
    }
#ifdef QUILLFEN_BENCH_GLSLANG
    // The batch compares like with like: only the shaders that both sides translate.
    glslang::InitializeProcess();
    std::vector<Case> both;
    std::vector<uint32_t> spirv;
    for (Case& c : cases) {
        if (!options.Batch) break;
        if (!Glslang(c, spirv, false)) c.OpenGl = true;
        if (c.OpenGl && !Glslang(c, spirv, true)) {
            std::printf("  glslang does not compile %s: left out of the batch\n", c.Name.c_str());
            continue;
        }
        both.push_back(c);
    }
    if (options.Batch) RunBatch(options, both, out);
    glslang::FinalizeProcess();
#else
    if (options.Batch) RunBatch(options, cases, out);
#endif
    if (options.Phases) RunPhases(options, cases, out);
    if (options.Scaling) RunScaling(options, cases);
    if (options.Out.empty()) fs::remove_all(out);
    return 0;
}
