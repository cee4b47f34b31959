/*
 * Loads recorded compute cases from disk, has the external program translate their code, runs the
 * resulting module through Vulkan and compares the memory it leaves with expected bytes.
 * BindBuffers and BindImages match what the module declares against the result file and the run
 * description; mismatches go into a list of fault texts and the run still goes ahead. Contents are
 * kept as one list, buffers first and then images, and the comparing functions rely on that order.
 * RunAndCheck ties these steps together and, when values differ, runs a GLSL version as well to
 * tell deviations of the host from errors of the translation.
 */
#include "common/CorpusRun.h"

#include "common/GlslRun.h"

#include <fmt/format.h>
#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace Kestrov::Testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Constant buffers are declared as 4096 four-word vectors; binding them whole keeps every read
// the shader may make inside the buffer.
constexpr size_t ConstantBufferBytes = 4096 * 16;
// The scale factors fit in this size: 73 entries of 16 bytes from byte 192 end at 192 + 1168 =
// 1360.
constexpr size_t SupportBufferBytes = 1408;
constexpr size_t RenderScaleOffset = 192;
constexpr size_t RenderScaleCount = 73;

// Orders float bit patterns as the values they encode, +0 and -0 on one point, so that the
// difference of two keys counts the representable values between them.
uint64_t OrderedKey32(uint32_t bits) {
    // Negative values count down from 0x80000000 and positive ones count up. Both zeros give
    // 0x80000000, the smallest negative value gives 0x7FFFFFFF and the smallest positive one
    // 0x80000001, so those two are 2 apart. The 64-bit result leaves room for the sum.
    uint64_t magnitude = bits & 0x7FFFFFFFu;
    return (bits & 0x80000000u) != 0 ? 0x80000000u - magnitude : 0x80000000u + magnitude;
}

uint64_t OrderedKey16(uint32_t bits) {
    // The same mapping around 0x8000: 1.0 is 0x3C00 and gives 0xBC00, -1.0 is 0xBC00 and gives
    // 0x4400.
    uint64_t magnitude = bits & 0x7FFFu;
    return (bits & 0x8000u) != 0 ? 0x8000u - magnitude : 0x8000u + magnitude;
}

// Decodes a half by hand into a double, which holds every half value exactly. For 0x3C00 the
// exponent field is 15 and the fraction 0, so the result is 1024 * 2^(15 - 25) = 1. An exponent
// field of 0 means a zero or a subnormal, which has no implied leading bit and counts in steps of
// 2^-24.
double HalfValue(uint32_t bits) {
    int exponent = (bits >> 10) & 0x1F;
    double fraction = bits & 0x3FF;
    double sign = (bits & 0x8000) != 0 ? -1.0 : 1.0;
    if (exponent == 0x1F) return fraction != 0 ? std::nan("") : sign * INFINITY;
    if (exponent == 0) return sign * std::ldexp(fraction, -24);
    return sign * std::ldexp(1024.0 + fraction, exponent - 25);
}

// The magnitude is at most 2^63 - 1, so the sum with the sign bit stays within 64 bits and cannot
// wrap.
uint64_t OrderedKey64(uint64_t bits) {
    const uint64_t sign = 0x8000000000000000ull;
    uint64_t magnitude = bits & ~sign;
    return (bits & sign) != 0 ? sign - magnitude : sign + magnitude;
}

// Decides for two floats whose bits already differ; ValueMatches has accepted equal bits before. A
// value passes when either tolerance admits it, not both.
bool FloatsMatch(double got, double expected, uint64_t gotKey, uint64_t expectedKey, uint64_t ulp, double abs) {
    // This comes before the tolerance test, so a NaN matches a NaN of another payload even in a
    // region that otherwise asks for exact bits.
    if (std::isnan(got) || std::isnan(expected)) return std::isnan(got) && std::isnan(expected);
    // With no tolerance only equal bits match, so +0 and -0 count as different here although their
    // keys are the same.
    if (ulp == 0 && abs == 0) return false;
    // An infinity matches only itself, by its bits. Without this line the largest finite value
    // would pass as 1 ulp away from infinity.
    if (std::isinf(got) || std::isinf(expected)) return false;
    if (std::fabs(got - expected) <= abs) return true;
    uint64_t distance = gotKey > expectedKey ? gotKey - expectedKey : expectedKey - gotKey;
    return distance <= ulp;
}

const char* TypeName(CompareType type) {
    switch (type) {
    case CompareType::U32: return "u32";
    case CompareType::U64: return "u64";
    case CompareType::F32: return "f32";
    case CompareType::F64: return "f64";
    case CompareType::U8: return "u8";
    case CompareType::F16: return "f16";
    }
    return "?";
}

size_t TypeBytes(CompareType type) {
    switch (type) {
    case CompareType::U8: return 1;
    case CompareType::F16: return 2;
    case CompareType::U32:
    case CompareType::F32: return 4;
    default: return 8;
    }
}

// Copies byte by byte since the offset need not be aligned for the type. Starting from 0 leaves
// the unread high bytes zero on a little-endian host. The caller keeps offset + width inside the
// span and width at most 8.
uint64_t ReadValue(std::span<const uint8_t> bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + offset, width);
    return value;
}

std::string ShowValue(CompareType type, uint64_t bits) {
    switch (type) {
    // The width in the format counts the 0x prefix: 10 characters are 8 hex digits, which show a
    // 32-bit value in full.
    case CompareType::U32: return fmt::format("{:#010x}", bits);
    case CompareType::U64: return fmt::format("{:#018x}", bits);
    case CompareType::F32: return fmt::format("{:#010x} ({:.9g})", bits, std::bit_cast<float>(static_cast<uint32_t>(bits)));
    case CompareType::F64: return fmt::format("{:#018x} ({:.17g})", bits, std::bit_cast<double>(bits));
    case CompareType::U8: return fmt::format("{:#04x}", bits);
    case CompareType::F16: return fmt::format("{:#06x} ({:.5g})", bits, HalfValue(static_cast<uint32_t>(bits)));
    }
    return "?";
}

CompareType ParseType(const std::string& text) {
    if (text == "u32") return CompareType::U32;
    if (text == "u64") return CompareType::U64;
    if (text == "f32") return CompareType::F32;
    if (text == "f64") return CompareType::F64;
    if (text == "u8") return CompareType::U8;
    if (text == "f16") return CompareType::F16;
    throw std::runtime_error("run description: unknown compare type \"" + text + "\"");
}

// Gives an empty string when the file cannot be opened, where ReadBinaryFile throws.
// TranslateInScratch reads the program's log this way, so a missing log leads to an error text
// without output and not to an exception.
std::string ReadTextFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutWord(std::vector<uint8_t>& buffer, size_t offset, uint32_t value) {
    // The check covers all four bytes of the word, since the offset may come straight from the run
    // description.
    if (offset + 4 > buffer.size()) throw std::runtime_error(fmt::format("offset {} is outside constant buffer 0", offset));
    std::memcpy(buffer.data() + offset, &value, 4);
}

// Owns a temporary directory for one translation. The process id separates test processes that run
// side by side, and the atomic counter separates threads and repeated calls within one process.
struct ScratchDirectory {
    ScratchDirectory() {
        static std::atomic<int> counter{0};
        int number = counter++;
        path = fs::temp_directory_path() / fmt::format("xlate_run_{}_{}", ::getpid(), number);
        // A process that ended early may have left a directory under the same id, and its old
        // output must not be taken for the output of this run.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        // The overload with an error code does not throw for file system errors; an exception
        // leaving a destructor would end the test process.
        fs::remove_all(path, ignored);
    }
    // A copy would delete the directory while the other object still uses it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    fs::path path;
};

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The error text of the job from the program's failure line "failed <key>: <error text>".
std::string JobErrorText(const std::string& output, const std::string& key) {
    std::string prefix = "failed " + key + ": ";
    // Without such a line the result is empty, which the caller takes as a sign to show the exit
    // code and the whole log.
    size_t at = output.find(prefix);
    if (at == std::string::npos) return {};
    size_t start = at + prefix.size();
    size_t end = output.find_first_of("\r\n", start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Leaves out of the region every value that overlaps a byte start + k * stride + j (k >= 0,
// 0 <= j < size); a stride of 0 names one run of bytes.
void SkipValues(CompareRegion& region, uint64_t start, uint64_t stride, uint64_t size) {
    // Walks the values of the region and marks each one that has at least one byte in the pattern.
    // Start counts from the beginning of the buffer, not of the region. With u32 values in bytes 0
    // to 31, start 4, stride 16 and size 4, the values at 4 and 20 are left out.
    uint64_t width = TypeBytes(region.Type);
    uint64_t end = uint64_t(region.Offset) + region.Size;
    for (uint64_t at = region.Offset; at + width <= end; at += width) {
        for (uint64_t byte = at; byte < at + width; byte++) {
            // The subtraction below is unsigned and would wrap for a byte in front of the pattern.
            if (byte < start) continue;
            uint64_t into = stride == 0 ? byte - start : (byte - start) % stride;
            if (into < size) {
                region.Unchecked.insert(static_cast<uint32_t>(at));
                break;
            }
        }
    }
}

} // namespace

// Tests bits first, which settles equal infinities and all exact matches. Integers of 32 and 64
// bits then have no tolerance at all, and the float types go through FloatsMatch with keys of
// their own width.
bool ValueMatches(CompareType type, uint64_t got, uint64_t expected, uint64_t ulp, double abs) {
    if (got == expected) return true;
    switch (type) {
    case CompareType::U32:
    case CompareType::U64: return false;
    case CompareType::F32: {
        auto gotBits = static_cast<uint32_t>(got);
        auto expectedBits = static_cast<uint32_t>(expected);
        return FloatsMatch(std::bit_cast<float>(gotBits), std::bit_cast<float>(expectedBits), OrderedKey32(gotBits),
                           OrderedKey32(expectedBits), ulp, abs);
    }
    case CompareType::F64:
        return FloatsMatch(std::bit_cast<double>(got), std::bit_cast<double>(expected), OrderedKey64(got),
                           OrderedKey64(expected), ulp, abs);
    // Only the absolute tolerance counts for bytes: with abs 1, 127 matches 128, whatever ulp
    // says.
    case CompareType::U8: return std::fabs(double(got) - double(expected)) <= abs;
    case CompareType::F16: {
        auto gotBits = static_cast<uint32_t>(got);
        auto expectedBits = static_cast<uint32_t>(expected);
        return FloatsMatch(HalfValue(gotBits), HalfValue(expectedBits), OrderedKey16(gotBits),
                           OrderedKey16(expectedBits), ulp, abs);
    }
    }
    return false;
}

namespace {

bool RegionFits(const CompareRegion& region, std::span<const uint8_t> got, std::span<const uint8_t> expected) {
    // Adding in size_t keeps the sum of two 32-bit numbers from wrapping to a small end that would
    // seem to fit.
    size_t end = size_t(region.Offset) + region.Size;
    return end <= got.size() && end <= expected.size();
}

} // namespace

// Returns the byte offsets, counted from the start of the buffer, of checked values that do not
// match. They come in ascending order, which the set intersection in LeaveOutHostDeviations needs.
std::vector<uint32_t> DifferingValues(const CompareRegion& region, std::span<const uint8_t> got,
                                      std::span<const uint8_t> expected) {
    std::vector<uint32_t> offsets;
    // A region that does not fit gives an empty list just as a matching one does, so this list
    // alone does not prove a match; CompareBytes reports the misfit.
    if (!RegionFits(region, got, expected)) return offsets;
    size_t end = size_t(region.Offset) + region.Size;
    size_t width = TypeBytes(region.Type);
    // Only whole values are read: a region of 10 bytes of type u32 gives the values at its bytes 0
    // and 4, and the last 2 bytes are not compared.
    for (size_t at = region.Offset; at + width <= end; at += width) {
        if (region.Unchecked.count(static_cast<uint32_t>(at)) != 0) continue;
        if (!ValueMatches(region.Type, ReadValue(got, at, width), ReadValue(expected, at, width), region.Ulp, region.Abs)) {
            offsets.push_back(static_cast<uint32_t>(at));
        }
    }
    return offsets;
}

// Describes the differences as text, one line a value up to maxLines. An empty result means that
// the region fits and its checked values match.
std::vector<std::string> CompareBytes(const CompareRegion& region, std::span<const uint8_t> got,
                                      std::span<const uint8_t> expected, size_t maxLines) {
    std::vector<std::string> lines;
    if (!RegionFits(region, got, expected)) {
        lines.push_back(fmt::format("{} region at byte {}, {} bytes, runs past the buffer ({} bytes) or the expected "
                                    "results ({} bytes)",
                                    TypeName(region.Type), region.Offset, region.Size, got.size(), expected.size()));
        return lines;
    }
    size_t width = TypeBytes(region.Type);
    std::vector<uint32_t> differing = DifferingValues(region, got, expected);
    for (size_t i = 0; i < differing.size() && i < maxLines; i++) {
        uint32_t at = differing[i];
        lines.push_back(fmt::format("{} at byte {}: got {}, expected {}", TypeName(region.Type), at,
                                    ShowValue(region.Type, ReadValue(got, at, width)),
                                    ShowValue(region.Type, ReadValue(expected, at, width))));
    }
    // The closing line comes on top of maxLines: with 10 differences and a limit of 4 there are 5
    // lines, the last giving the count of 10.
    if (differing.size() > lines.size()) lines.push_back(fmt::format("... {} values differ in all", differing.size()));
    return lines;
}

std::vector<uint8_t> ReadBinaryFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::vector<CompareRegion> ParseRegions(const Json& entry) {
    std::vector<CompareRegion> regions;
    // An entry without a compare list gives no regions, and its contents are then not compared
    // even when it is marked as an output.
    for (const Json& region : entry.value("compare", Json::array())) {
        CompareRegion r;
        r.Offset = region.at("offset").get<uint32_t>();
        r.Size = region.at("size").get<uint32_t>();
        r.Type = ParseType(region.at("type").get<std::string>());
        r.Ulp = region.value("ulp", uint64_t(0));
        r.Abs = region.value("abs", 0.0);
        for (const Json& skip : region.value("skip", Json::array())) {
            // Offset, size and type must be set before this call, as SkipValues walks the region
            // by them. Several skips add up in the same set.
            SkipValues(r, skip.at("start").get<uint64_t>(), skip.at("stride").get<uint64_t>(),
                       skip.at("size").get<uint64_t>());
        }
        regions.push_back(r);
    }
    return regions;
}

RunImage ParseImage(const fs::path& caseDirectory, const Json& entry) {
    RunImage image;
    image.Kind = entry.at("kind").get<std::string>();
    if (image.Kind != "tex" && image.Kind != "img") {
        throw std::runtime_error("run description: an image of kind \"" + image.Kind + "\"");
    }
    image.Binding = entry.at("binding").get<int>();
    // A missing handle is derived from the binding, from a different base for each kind: binding 3
    // gives 90 + 6 = 96 for a texture and 218 + 6 = 224 for an image. BindImages finds images by
    // this number.
    image.Handle = entry.value("handle", (image.Kind == "tex" ? 90 : 218) + 2 * image.Binding);
    std::string file = entry.at("file").get<std::string>();
    VkImageData& data = image.Image;
    data.Name = fs::path(file).stem().string();
    std::string type = entry.at("type").get<std::string>();
    std::string format = entry.at("format").get<std::string>();
    std::optional<ImageShape> shape = ParseImageShape(type);
    std::optional<TexelFormat> texel = ParseTexelFormat(format);
    // Both names are checked before the optionals are read below, so an unknown name stops the
    // load with its text in the message.
    if (!shape) throw std::runtime_error("run description: an image of type \"" + type + "\"");
    if (!texel) throw std::runtime_error("run description: an image of format \"" + format + "\"");
    data.Shape = *shape;
    data.Format = *texel;
    data.Width = entry.at("size").at(0).get<uint32_t>();
    data.Height = entry.at("size").at(1).get<uint32_t>();
    data.Depth = entry.at("size").at(2).get<uint32_t>();
    data.Levels = entry.value("levels", 1u);
    data.Samples = entry.value("samples", 1u);
    data.Data = ReadBinaryFile(caseDirectory / file);
    if (entry.contains("sampler")) {
        // Any filter other than linear, and below any address mode other than repeat, sets the
        // flag to false.
        image.Sampler.Linear = entry["sampler"].value("filter", std::string("nearest")) == "linear";
        image.Sampler.Repeat = entry["sampler"].value("address", std::string("clamp_to_edge")) == "repeat";
    }
    image.Output = entry.value("output", false);
    // Without an expected file the list stays empty, so a compare region with bytes in it is
    // reported as running past the expected results.
    if (entry.contains("expected")) image.Expected = ReadBinaryFile(caseDirectory / entry["expected"].get<std::string>());
    image.Compare = ParseRegions(entry);
    return image;
}

} // namespace

// Reads run.json and the files it names, relative to the case directory. Keys read with at are
// required and throw when missing, while those read with value or tested with contains are
// optional.
RunDescription LoadRunDescription(const fs::path& caseDirectory) {
    Json document = Json::parse(ReadTextFile(caseDirectory / "run.json"));
    RunDescription run;
    for (size_t i = 0; i < 3; i++) {
        run.Dispatch[i] = document.at("dispatch").at(i).get<uint32_t>();
        run.Local[i] = document.at("local").at(i).get<uint32_t>();
    }
    run.NumWorkGroupsCb0Offset = document.at("num_work_groups_cb0_offset").get<uint32_t>();
    if (document.contains("c1")) {
        run.C1Slot = document["c1"].at("cb_slot").get<int>();
        run.C1 = ReadBinaryFile(caseDirectory / document["c1"].at("file").get<std::string>());
    }
    for (const Json& entry : document.at("buffers")) {
        RunBuffer buffer;
        std::string file = entry.at("file").get<std::string>();
        buffer.Name = fs::path(file).stem().string();
        buffer.Kind = entry.at("kind").get<std::string>();
        buffer.Binding = entry.at("binding").get<int>();
        buffer.Data = ReadBinaryFile(caseDirectory / file);
        buffer.Size = entry.at("size").get<uint32_t>();
        // A short file is filled with zeros up to the stated size; a longer one is kept whole. The
        // stated size, not the file's length, is what BindBuffers writes into constant buffer 0.
        if (buffer.Data.size() < buffer.Size) buffer.Data.resize(buffer.Size, 0);
        if (entry.contains("cb0_offset")) buffer.Cb0Offset = entry["cb0_offset"].get<uint32_t>();
        if (entry.contains("cb_slot")) buffer.CbSlot = entry["cb_slot"].get<int>();
        buffer.Output = entry.value("output", false);
        if (entry.contains("expected")) buffer.Expected = ReadBinaryFile(caseDirectory / entry["expected"].get<std::string>());
        buffer.Compare = ParseRegions(entry);
        run.Buffers.push_back(std::move(buffer));
    }
    for (const Json& entry : document.value("images", Json::array())) run.Images.push_back(ParseImage(caseDirectory, entry));
    run.HasImages = !run.Images.empty();
    return run;
}

Json LoadJob(const fs::path& caseDirectory) {
    Json job = Json::parse(ReadTextFile(caseDirectory / "job.json"));
    // The job names its code relative to the case, but the program runs in the test's own working
    // directory, so the case directory is put in front.
    job["code"] = (caseDirectory / job.at("code").get<std::string>()).string();
    return job;
}

namespace {

// Writes the job, and the code when given, into a scratch directory, runs the program on it and
// reads the files back. A null code pointer leaves the job's own code path in place. The outcome
// holds its data by value, so it outlives the directory.
TranslateOutcome TranslateInScratch(const std::string& program, Json job, std::span<const uint8_t>* code) {
    ScratchDirectory scratch;
    if (code != nullptr) {
        fs::path codeFile = scratch.path / "code.bin";
        std::ofstream file(codeFile, std::ios::binary);
        file.write(reinterpret_cast<const char*>(code->data()), static_cast<std::streamsize>(code->size()));
        job["code"] = codeFile.string();
    }
    fs::path jobs = scratch.path / "jobs.json";
    fs::path out = scratch.path / "out";
    fs::path log = scratch.path / "log.txt";
    {
        // The inner scope closes the stream, and so flushes the file, before the program is
        // started to read it.
        std::ofstream file(jobs, std::ios::binary);
        // The program takes a list of jobs, so a single one goes in as an array of one.
        file << Json::array({job}).dump();
    }
    // The IR is checked after every pass: a broken invariant fails the job and names the pass.
    std::string command = "QUILLFEN_XLATE_VERIFY=1 " + Quote(program) + " " + Quote(jobs) + " " + Quote(out) + " > " +
                          Quote(log) + " 2>&1";
    int status = std::system(command.c_str());
    // -1 stands for a command that did not end by exiting, such as one killed by a signal, and is
    // handled as a failure below.
    int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string key = job.value("key", std::string());
    std::string output = ReadTextFile(log);

    TranslateOutcome outcome;
    if (exitCode != 0) {
        outcome.Error = JobErrorText(output, key);
        // A crash or a usage error leaves no failure line for the job, so the exit code and the
        // whole log take its place.
        if (outcome.Error.empty()) outcome.Error = fmt::format("the program exited with {}: {}", exitCode, output);
        return outcome;
    }
    Translated translated;
    // An exit code of 0 does not prove that the files are there, so a read or parse failure
    // becomes an error text like that of a failed translation.
    try {
        translated.Module = ReadBinaryFile(out / (key + ".spv"));
        translated.Result = ParseResultFile(ReadTextFile(out / (key + ".res.json")));
    } catch (const std::exception& error) {
        outcome.Error = std::string("the program succeeded but its files are unusable: ") + error.what();
        return outcome;
    }
    outcome.Success = std::move(translated);
    return outcome;
}

} // namespace

TranslateOutcome TranslateJob(const std::string& program, const Json& job) {
    return TranslateInScratch(program, job, nullptr);
}

TranslateOutcome TranslateCode(const std::string& program, Json job, std::span<const uint8_t> code) {
    // The pointer refers to this function's own parameter, which lives until the call returns.
    return TranslateInScratch(program, std::move(job), &code);
}

// Gives no shape for 3D arrays and for arrayed multisampled images, nor for dimensions other than
// those listed; BindImages turns that into a fault.
std::optional<ImageShape> ShapeOf(const DeclaredImage& image) {
    switch (static_cast<spv::Dim>(image.Dim)) {
    case spv::Dim::Dim1D: return image.Arrayed ? ImageShape::D1Array : ImageShape::D1;
    case spv::Dim::Dim2D:
        if (image.Multisampled) return image.Arrayed ? std::nullopt : std::optional<ImageShape>(ImageShape::D2Multisample);
        return image.Arrayed ? ImageShape::D2Array : ImageShape::D2;
    case spv::Dim::Dim3D: return image.Arrayed ? std::nullopt : std::optional<ImageShape>(ImageShape::D3);
    case spv::Dim::Cube: return image.Arrayed ? ImageShape::CubeArray : ImageShape::Cube;
    default: return std::nullopt;
    }
}

std::optional<TexelFormat> FormatOf(const DeclaredImage& image) {
    // The numbers in the declaration are SPIR-V's own enumerants. Formats without a case here,
    // Unknown among them, give no result.
    switch (static_cast<spv::ImageFormat>(image.Format)) {
    case spv::ImageFormat::Rgba8: return TexelFormat::Rgba8Unorm;
    case spv::ImageFormat::Rgba16f: return TexelFormat::Rgba16Float;
    case spv::ImageFormat::Rgba32f: return TexelFormat::Rgba32Float;
    case spv::ImageFormat::R32f: return TexelFormat::R32Float;
    case spv::ImageFormat::R32ui: return TexelFormat::R32Uint;
    case spv::ImageFormat::R32i: return TexelFormat::R32Sint;
    case spv::ImageFormat::R8ui: return TexelFormat::R8Uint;
    case spv::ImageFormat::R8i: return TexelFormat::R8Sint;
    case spv::ImageFormat::R16ui: return TexelFormat::R16Uint;
    case spv::ImageFormat::R16i: return TexelFormat::R16Sint;
    case spv::ImageFormat::Rg32ui: return TexelFormat::Rg32Uint;
    case spv::ImageFormat::Rgba32ui: return TexelFormat::Rgba32Uint;
    default: return std::nullopt;
    }
}

std::optional<TexelFormat> ViewFormatOf(const DeclaredImage& image, TexelFormat imageFormat) {
    // A storage image that declares a format must be viewed in it. A sampled image, or one of
    // format 0, which is Unknown in SPIR-V, names none, so the view is chosen from the test
    // image's format and the texel kind that the shader declares.
    if (!image.Sampled && image.Format != 0) return FormatOf(image);
    return SameBitsOfKind(imageFormat, image.Texels);
}

// Pairs each declared image with a test image in two steps: set and binding lead to an entry of
// the result file, and the handle of that entry leads to the image of the run. A declaration that
// fails a step adds a fault and gets no binding, and the rest go on.
std::vector<VkImageBinding> BindImages(const Translated& translated, const RunDescription& run,
                                       std::vector<std::string>& faults) {
    std::vector<VkImageBinding> bindings;
    std::vector<DeclaredImage> declared = DeclaredImages(translated.Module);
    const ResultFile& result = translated.Result;
    auto listed = [&](const std::vector<ResultTexture>& entries, const char* what, bool sampled) {
        for (const ResultTexture& entry : entries) {
            bool found = std::any_of(declared.begin(), declared.end(), [&](const DeclaredImage& d) {
                // The result file has bindings but no sets, and its entries are taken to be in set
                // 0; the kind must agree too, so a texture entry is not satisfied by a storage
                // image.
                return d.Set == 0 && int(d.Binding) == entry.Binding && d.Sampled == sampled;
            });
            if (!found) {
                faults.push_back(fmt::format("the result file lists {} handle {} at binding {}, which the module does "
                                             "not declare",
                                             what, entry.Handle, entry.Binding));
            }
        }
    };
    listed(result.Textures, "texture", true);
    listed(result.Images, "image", false);

    for (const DeclaredImage& d : declared) {
        const std::string where = fmt::format("set {} binding {} ({})", d.Set, d.Binding, d.Name);
        const std::vector<ResultTexture>& entries = d.Sampled ? result.Textures : result.Images;
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const ResultTexture& e) { return d.Set == 0 && e.Binding == int(d.Binding); });
        if (entry == entries.end()) {
            faults.push_back(where + ": the module declares this " + (d.Sampled ? "texture" : "image") +
                             ", which the result file does not list");
            continue;
        }
        auto image = std::find_if(run.Images.begin(), run.Images.end(),
                                  [&](const RunImage& i) { return i.Handle == entry->Handle; });
        if (image == run.Images.end()) {
            faults.push_back(fmt::format("{}: the shader names handle {}, for which the run has no image", where,
                                         entry->Handle));
            continue;
        }
        std::optional<ImageShape> shape = ShapeOf(d);
        if (!shape) {
            faults.push_back(where + ": a view that no test image has");
            continue;
        }
        VkImageBinding binding;
        binding.Set = d.Set;
        binding.Binding = d.Binding;
        binding.Use = d.Sampled ? VkImageUse::Sampled : VkImageUse::Storage;
        // An index into run.Images, which holds in the runner's list as well because RunTranslated
        // copies the images in the same order.
        binding.Image = static_cast<size_t>(image - run.Images.begin());
        binding.ViewShape = *shape;
        std::optional<TexelFormat> format = ViewFormatOf(d, image->Image.Format);
        if (!format) {
            faults.push_back(fmt::format("{}: no view of the {} image {} fits its declaration", where,
                                         ToString(image->Image.Format), image->Image.Name));
            continue;
        }
        binding.ViewFormat = *format;
        binding.Sampler = image->Sampler;
        bindings.push_back(binding);
    }
    return bindings;
}

uint64_t FakeBufferAddress(size_t index) {
    // Index 0 gives 0x1001000000 and index 1 gives 0x1102000000. Both 32-bit halves differ from
    // buffer to buffer, so a swapped or mixed pair of halves does not form another buffer's
    // address.
    return (uint64_t(0x10 + index) << 32) | (0x01000000u * uint32_t(index + 1));
}

// Builds a binding for every buffer that the module declares, including those at fault, and notes
// in RunBufferIndex which run buffer supplied the data. That index is how RunTranslated finds the
// results again.
std::vector<BoundBuffer> BindBuffers(const Translated& translated, const RunDescription& run,
                                     std::vector<std::string>& faults) {
    std::vector<DeclaredBuffer> declared = DeclaredBuffers(translated.Module);
    // Sorting by set and binding fixes which binding of a buffer counts as the later one in
    // RunTranslated.
    std::stable_sort(declared.begin(), declared.end(), [](const DeclaredBuffer& a, const DeclaredBuffer& b) {
        return a.Set != b.Set ? a.Set < b.Set : a.Binding < b.Binding;
    });

    // Constant buffer 0 as the compiled code reads it.
    std::vector<uint8_t> c0(ConstantBufferBytes, 0);
    // The first three words hold the local size, and three words at the offset from the run
    // description hold the number of work groups.
    for (size_t i = 0; i < 3; i++) {
        PutWord(c0, 4 * i, run.Local[i]);
        PutWord(c0, run.NumWorkGroupsCb0Offset + 4 * i, run.Dispatch[i]);
    }
    size_t addressed = 0;
    for (const RunBuffer& buffer : run.Buffers) {
        if (!buffer.Cb0Offset) continue;
        // The index moves on only for buffers that have a place in constant buffer 0, so the
        // others use up no address.
        uint64_t address = FakeBufferAddress(addressed++);
        // Each entry takes low word, high word and size: an offset of 32 fills bytes 32, 36 and
        // 40.
        PutWord(c0, *buffer.Cb0Offset, static_cast<uint32_t>(address));
        PutWord(c0, *buffer.Cb0Offset + 4, static_cast<uint32_t>(address >> 32));
        PutWord(c0, *buffer.Cb0Offset + 8, buffer.Size);
    }

    // No render-target or image scaling: every scale factor is 1.
    std::vector<uint8_t> support(SupportBufferBytes, 0);
    for (size_t i = 0; i < RenderScaleCount; i++) {
        // Each float starts a 16-byte slot, which is the stride of a float array under std140;
        // packing them 4 bytes apart would leave most factors at 0.
        PutWord(support, RenderScaleOffset + 16 * i, std::bit_cast<uint32_t>(1.0f));
    }

    const ResultFile& result = translated.Result;
    auto isDeclared = [&](int binding) {
        return std::any_of(declared.begin(), declared.end(),
                           [&](const DeclaredBuffer& d) { return d.Set == 0 && int(d.Binding) == binding; });
    };
    for (const ResultConstantBuffer& cb : result.ConstantBuffers) {
        if (!isDeclared(cb.Binding)) {
            faults.push_back(fmt::format("the result file lists constant buffer slot {} at binding {}, which the "
                                         "module does not declare",
                                         cb.Slot, cb.Binding));
        }
    }
    for (const ResultStorageBuffer& sb : result.StorageBuffers) {
        if (!isDeclared(sb.Binding)) {
            faults.push_back(fmt::format("the result file lists storage buffer slot {} at binding {}, which the "
                                         "module does not declare",
                                         sb.Slot, sb.Binding));
        }
    }

    std::vector<BoundBuffer> bound;
    for (const DeclaredBuffer& d : declared) {
        BoundBuffer b;
        b.Binding.Set = d.Set;
        b.Binding.Binding = d.Binding;
        b.Binding.Kind = d.Kind == DeclaredBufferKind::Uniform ? VkBufferKind::Uniform : VkBufferKind::Storage;
        const std::string where = fmt::format("set {} binding {} ({})", d.Set, d.Binding, d.Name);
        auto cb = std::find_if(result.ConstantBuffers.begin(), result.ConstantBuffers.end(),
                               [&](const ResultConstantBuffer& c) { return c.Binding == int(d.Binding); });
        auto sb = std::find_if(result.StorageBuffers.begin(), result.StorageBuffers.end(),
                               [&](const ResultStorageBuffer& s) { return s.Binding == int(d.Binding); });
        // Binding 0 of set 0 is tested first, so it gets the support buffer even when the result
        // file lists an entry there.
        if (d.Set == 0 && d.Binding == 0) {
            b.What = "support buffer";
            b.Binding.Data = support;
            if (d.Kind != DeclaredBufferKind::Uniform) faults.push_back(where + ": the support buffer is no uniform buffer");
        } else if (d.Set == 0 && cb != result.ConstantBuffers.end()) {
            b.What = fmt::format("c{}", cb->Slot);
            if (d.Kind != DeclaredBufferKind::Uniform) {
                faults.push_back(where + ": the result file lists it as a constant buffer, the module declares a storage buffer");
            }
            // Slot 0 takes the buffer built above, the run's c1 slot its own file, and any other
            // slot a run buffer that names it. The order matters: a run buffer with slot 0 is not
            // looked at here.
            if (cb->Slot == 0) {
                b.Binding.Data = c0;
            } else if (run.C1Slot && cb->Slot == *run.C1Slot) {
                b.Binding.Data = run.C1;
            } else {
                auto source = std::find_if(run.Buffers.begin(), run.Buffers.end(),
                                           [&](const RunBuffer& r) { return r.CbSlot && *r.CbSlot == cb->Slot; });
                if (source == run.Buffers.end()) {
                    faults.push_back(fmt::format("{}: the shader reads constant buffer slot {}, for which the run has no "
                                                 "data",
                                                 where, cb->Slot));
                } else {
                    b.Binding.Data = source->Data;
                    b.RunBufferIndex = static_cast<int>(source - run.Buffers.begin());
                }
            }
            // Zeros fill the data up to 65536 bytes and longer data keeps its length. A slot
            // without data therefore still has a full buffer behind its fault.
            b.Binding.Data.resize(std::max(b.Binding.Data.size(), ConstantBufferBytes), 0);
        } else if (d.Set == 0 && sb != result.StorageBuffers.end()) {
            b.What = fmt::format("storage buffer slot {} (c{} word {})", sb->Slot, sb->CbSlot, sb->CbOffset);
            if (d.Kind != DeclaredBufferKind::Storage) {
                faults.push_back(where + ": the result file lists it as a storage buffer, the module declares a uniform buffer");
            }
            auto source = std::find_if(run.Buffers.begin(), run.Buffers.end(), [&](const RunBuffer& r) {
                // The result file counts the address position in words and the run in bytes: word
                // 8 matches cb0_offset 32. Only addresses held in constant buffer 0 can match, as
                // the run places none elsewhere.
                return sb->CbSlot == 0 && r.Cb0Offset && *r.Cb0Offset == uint32_t(sb->CbOffset) * 4;
            });
            if (source == run.Buffers.end()) {
                faults.push_back(fmt::format("{}: the shader takes a buffer address from constant buffer {} byte {}, "
                                             "where the run has none",
                                             where, sb->CbSlot, sb->CbOffset * 4));
            } else {
                b.What = source->Name;
                b.Binding.Data = source->Data;
                b.RunBufferIndex = static_cast<int>(source - run.Buffers.begin());
            }
        } else {
            b.What = "unlisted " + d.Name;
            // A buffer that is declared but not used is no fault. It still gets a binding, so the
            // list covers the module's whole declaration.
            if (d.Used) faults.push_back(where + ": the module uses this buffer, which the result file does not list");
            if (d.Kind == DeclaredBufferKind::Uniform) b.Binding.Data.resize(ConstantBufferBytes, 0);
        }
        bound.push_back(std::move(b));
    }
    return bound;
}

// Binds, runs and returns what each run buffer and then each run image holds afterwards. Faults
// found while binding are added to the list and do not stop the run.
RunContents RunTranslated(VkComputeRunner& runner, const Translated& translated, const RunDescription& run,
                          std::vector<std::string>& faults) {
    std::vector<BoundBuffer> bound = BindBuffers(translated, run, faults);
    std::vector<VkBufferBinding> bindings;
    for (const BoundBuffer& b : bound) bindings.push_back(b.Binding);
    std::vector<VkImageBinding> imageBindings = BindImages(translated, run, faults);
    std::vector<VkImageData> images;
    for (const RunImage& image : run.Images) images.push_back(image.Image);
    // The runner leaves its results in bindings and images; the copies in bound and run keep the
    // input.
    runner.Run(translated.Module, bindings, images, imageBindings, run.Dispatch[0], run.Dispatch[1], run.Dispatch[2]);

    RunContents contents;
    for (size_t i = 0; i < run.Buffers.size(); i++) {
        const RunBuffer& buffer = run.Buffers[i];
        // A buffer bound twice ends as the later binding left it.
        const std::vector<uint8_t>* data = nullptr;
        for (size_t k = 0; k < bound.size(); k++) {
            // Both lists have the same order, so k names the same buffer in each, and the index in
            // bound leads to the data in bindings.
            if (bound[k].RunBufferIndex == int(i)) data = &bindings[k].Data;
        }
        if (data == nullptr && buffer.Output && !buffer.Compare.empty()) {
            faults.push_back(buffer.Name + " is written by the shader but was not bound");
        }
        // A buffer that was not bound returns its input data, so that contents keeps one entry for
        // each run buffer and the indices of later entries stay right.
        contents.push_back(data != nullptr ? *data : buffer.Data);
    }
    for (VkImageData& image : images) contents.push_back(std::move(image.Data));
    return contents;
}

namespace {

// The outputs of a run, buffers then images, each with the index of its contents.
struct OutputRef {
    // The references point into the run description, so an entry is valid only while that object
    // lives and its lists of buffers and images keep their size.
    const std::string& Name;
    bool Output;
    const std::vector<uint8_t>& Expected;
    std::vector<CompareRegion>& Compare;
    size_t Index;
};

std::vector<OutputRef> Outputs(RunDescription& run) {
    std::vector<OutputRef> outputs;
    for (size_t i = 0; i < run.Buffers.size(); i++) {
        RunBuffer& b = run.Buffers[i];
        outputs.push_back({b.Name, b.Output, b.Expected, b.Compare, i});
    }
    for (size_t i = 0; i < run.Images.size(); i++) {
        RunImage& image = run.Images[i];
        // Images count on from the buffers, as RunTranslated lays out the contents: with 2 buffers
        // the first image has index 2.
        outputs.push_back({image.Image.Name, image.Output, image.Expected, image.Compare, run.Buffers.size() + i});
    }
    return outputs;
}

} // namespace

std::vector<std::string> CompareOutputs(const RunDescription& run, const RunContents& contents) {
    std::vector<std::string> problems;
    // Outputs() hands out the regions for changing; here they are only read.
    for (const OutputRef& output : Outputs(const_cast<RunDescription&>(run))) {
        // Inputs are skipped, and so is an output for which the run gave no contents.
        if (!output.Output || output.Index >= contents.size()) continue;
        for (const CompareRegion& region : output.Compare) {
            for (const std::string& line : CompareBytes(region, contents[output.Index], output.Expected)) {
                problems.push_back(output.Name + ": " + line);
            }
        }
    }
    return problems;
}

// The strict form of the check: binding faults come first, then all differences, with no allowance
// for the host.
std::vector<std::string> RunAndCompare(VkComputeRunner& runner, const Translated& translated,
                                       const RunDescription& run) {
    std::vector<std::string> problems;
    RunContents contents = RunTranslated(runner, translated, run, problems);
    for (std::string& line : CompareOutputs(run, contents)) problems.push_back(std::move(line));
    return problems;
}

// Marks as unchecked, in the given run, the values that both the translated module and the GLSL
// get wrong, and returns one line of explanation a region. If the module differs at 4 and 8 and
// the GLSL at 8 and 12, only 8 is left out; 4 remains an error of the translation.
std::vector<std::string> LeaveOutHostDeviations(RunDescription& run, const RunContents& translated,
                                                const RunContents& glsl) {
    std::vector<std::string> lines;
    for (const OutputRef& output : Outputs(run)) {
        size_t i = output.Index;
        if (!output.Output || i >= translated.size() || i >= glsl.size()) continue;
        for (CompareRegion& region : output.Compare) {
            std::vector<uint32_t> ours = DifferingValues(region, translated[i], output.Expected);
            // A region that does not fit ends here too, since its list is empty; it stays as it is
            // and CompareOutputs reports it.
            if (ours.empty()) continue;
            std::vector<uint32_t> theirs = DifferingValues(region, glsl[i], output.Expected);
            std::vector<uint32_t> both;
            std::set_intersection(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(both));
            if (both.empty()) continue;
            size_t width = TypeBytes(region.Type);
            size_t alike = 0;
            std::string offsets;
            for (uint32_t at : both) {
                region.Unchecked.insert(at);
                // Both runs may miss the reference by different amounts, so equal bits are counted
                // only for the message and do not decide what is left out.
                if (ReadValue(translated[i], at, width) == ReadValue(glsl[i], at, width)) alike++;
                offsets += (offsets.empty() ? "" : ", ") + std::to_string(at);
            }
            uint32_t first = both.front();
            lines.push_back(fmt::format(
                "{}: {} {} value(s) differ from the reference in the GLSL's run as well, at bytes {}; the translated "
                "module gives the GLSL's bits at {} of them; byte {}: translated {}, GLSL {}, expected {}",
                output.Name, both.size(), TypeName(region.Type), offsets, alike, first,
                ShowValue(region.Type, ReadValue(translated[i], first, width)),
                ShowValue(region.Type, ReadValue(glsl[i], first, width)),
                ShowValue(region.Type, ReadValue(output.Expected, first, width))));
        }
    }
    return lines;
}

CheckedRun RunAndCheck(VkComputeRunner& runner, const Translated& translated, RunDescription run,
                       std::span<const uint8_t> glsl) {
    // The bytes are copied only if the other overload calls the function, which it does within
    // this call, while the caller's span is still valid.
    return RunAndCheck(runner, translated, std::move(run),
                       [glsl] { return std::vector<uint8_t>(glsl.begin(), glsl.end()); });
}

// The run comes by value because LeaveOutHostDeviations adds to its unchecked values; the caller's
// description keeps its full set of checks.
CheckedRun RunAndCheck(VkComputeRunner& runner, const Translated& translated, RunDescription run,
                       const std::function<std::vector<uint8_t>()>& glsl) {
    CheckedRun checked;
    RunContents contents = RunTranslated(runner, translated, run, checked.Problems);
    // The GLSL runs only where there is something to explain: on a host whose driver computes
    // the reference, the translated module matches and the check costs nothing.
    if (!CompareOutputs(run, contents).empty()) {
        RunContents reference = RunGlsl(runner, glsl(), run);
        checked.HostDeviations = LeaveOutHostDeviations(run, contents, reference);
    }
    // Compares the same contents a second time, now with the values left out above, so that only
    // differences which the GLSL run does not share are added to the binding faults.
    for (std::string& line : CompareOutputs(run, contents)) checked.Problems.push_back(std::move(line));
    return checked;
}

} // namespace Kestrov::Testing
