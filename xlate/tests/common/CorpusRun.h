#pragma once
// Runs translated compute shaders on the CPU Vulkan driver the way the compiled code expects its
// environment: the program translates a job in batch mode, the result file says which constant
// buffer slot and which storage buffer (by the constant-buffer word that holds its address) sits
// at which binding, and the harness builds constant buffer 0 with made-up buffer addresses, binds
// every buffer where the module declares it, dispatches and compares the output buffers with the
// reference results.
//
// A run is described as in the corpus's run.json:
//     { "dispatch": [x, y, z], "local": [x, y, z], "num_work_groups_cb0_offset": 12,
//       "c1": { "cb_slot": 1, "file": "c1.bin" },
//       "buffers": [ { "kind": "ssbo"|"ubo", "binding": N, "file": "in/ssbo0.bin", "size": bytes,
//                      "cb0_offset": bytes | "cb_slot": n, "output": bool, "expected": "expected/...",
//                      "compare": [ { "offset", "size", "type", "ulp", "abs",
//                                     "skip": [ { "start", "stride", "size", "why" } ] } ] } ] }
// A skip rule leaves out the values that overlap the bytes start + k * stride (size bytes each,
// k = 0, 1, ...): places where the compiled code itself computes something other than the GLSL.
// Compare types are "u32", "u64", "f32", "f64", and for image texels "u8" (bytes, within "abs")
// and "f16".
//
// Textures and storage images:
//     "images": [ { "kind": "tex"|"img", "binding": N,
//                   "type": "1d"|"1darray"|"2d"|"3d"|"2darray"|"cube"|"cubearray"|"2dms",
//                   "format": "rgba8"|"rgba16f"|"rgba32f"|"r32f"|"r32ui"|"r32i"|..., "size": [w, h, d],
//                   "levels": n, "samples": n, "file": "in/img0.bin",
//                   "sampler": { "filter": "linear"|"nearest", "address": "clamp_to_edge"|"repeat" },
//                   "output": bool, "expected": "expected/img0.bin", "compare": [ ... ] } ]
// The code names texture binding N by handle 90 + 2N and image binding N by handle 218 + 2N; each
// image is bound wherever the translation's result file lists a texture or image of its handle,
// with the view that the module declares there. The layout of "file" is VkImageData's.
#include "common/ResultFile.h"
#include "common/VkCompute.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Kestrov::Testing {

enum class CompareType {
    U32,
    U64,
    F32,
    F64,
    U8,
    F16,
};

// One region of an output buffer and how its values are compared: integers bit for bit; floats
// bit for bit (any NaN matching any NaN) when both tolerances are 0, otherwise a value also
// passes when it is within Abs of the expected one or at most Ulp representable values from it.
// Bytes (U8) pass within Abs of the expected value.
struct CompareRegion {
    uint32_t Offset = 0;
    uint32_t Size = 0;
    CompareType Type = CompareType::U32;
    uint64_t Ulp = 0;
    double Abs = 0;
    // Byte offsets (in the buffer) of values left out of the comparison.
    std::set<uint32_t> Unchecked;
};

// Whether one value (as its bits, zero-extended for 32-bit types) passes against the expected one.
bool ValueMatches(CompareType type, uint64_t got, uint64_t expected, uint64_t ulp, double abs);

// The byte offsets of the values within one region that do not pass, in order; none when the
// region runs past either buffer (CompareBytes reports that).
std::vector<uint32_t> DifferingValues(const CompareRegion& region, std::span<const uint8_t> got,
                                      std::span<const uint8_t> expected);

// The differences within one region, as readable lines ("u32 at byte 8: got 0x..., expected
// 0x..."); at most maxLines lines, then a count of the rest. Empty when the region matches.
std::vector<std::string> CompareBytes(const CompareRegion& region, std::span<const uint8_t> got,
                                      std::span<const uint8_t> expected, size_t maxLines = 8);

struct RunBuffer {
    std::string Name; // for messages: the file name without folder and extension ("ssbo1")
    std::string Kind; // "ssbo" or "ubo", as the GLSL declares the buffer
    int Binding = 0;  // the GLSL binding
    std::vector<uint8_t> Data;
    uint32_t Size = 0; // the size the shader is told
    // Where the shader finds the buffer: the byte offset of its address in constant buffer 0 (a
    // storage buffer, or a uniform buffer read through memory), or the constant buffer slot.
    std::optional<uint32_t> Cb0Offset;
    std::optional<int> CbSlot;
    bool Output = false;
    std::vector<uint8_t> Expected;
    std::vector<CompareRegion> Compare;
};

// One texture or storage image of a run.
struct RunImage {
    std::string Kind; // "tex" or "img"
    int Binding = 0;  // the GLSL binding
    int Handle = 0;   // the handle that the code names
    VkImageData Image;
    VkSamplerState Sampler;
    bool Output = false;
    std::vector<uint8_t> Expected;
    std::vector<CompareRegion> Compare;
};

struct RunDescription {
    std::array<uint32_t, 3> Dispatch = {1, 1, 1};
    std::array<uint32_t, 3> Local = {1, 1, 1};
    uint32_t NumWorkGroupsCb0Offset = 12;
    std::optional<int> C1Slot;
    std::vector<uint8_t> C1;
    std::vector<RunBuffer> Buffers;
    std::vector<RunImage> Images;
    bool HasImages = false;
};

// Reads run.json and the files that it names from a case folder; throws std::runtime_error.
RunDescription LoadRunDescription(const std::filesystem::path& caseDirectory);

struct Translated {
    std::vector<uint8_t> Module;
    ResultFile Result;
};

struct TranslateOutcome {
    std::optional<Translated> Success;
    // The job's error text as the program reports it ("NotImplementedException: ..."), or what
    // went wrong around the program.
    std::string Error;
};

// Runs the translator program (the tests pass XLATE_BINARY) in batch mode on one job in a
// scratch folder, with the IR checked after every pass, and reads back <key>.spv and <key>.res.json.
TranslateOutcome TranslateJob(const std::string& program, const nlohmann::json& job);

// The same for code that the test made: it is written to a file in the scratch folder and the
// job's "code" names that file.
TranslateOutcome TranslateCode(const std::string& program, nlohmann::json job, std::span<const uint8_t> code);

// The job of a case folder with its "code" made absolute.
nlohmann::json LoadJob(const std::filesystem::path& caseDirectory);

// The buffers bound for one run, in binding order, with what the harness decided for each.
struct BoundBuffer {
    VkBufferBinding Binding;
    std::string What;          // "support buffer", "c0", "c1", "ssbo1", ...
    int RunBufferIndex = -1;   // the run buffer that supplies the data, when one does
};

// Builds every buffer that the module declares from the result file and the run: the support
// buffer, constant buffer 0 (work-group size and count, each addressed buffer's address and
// size), constant buffer 1, the uniform buffers by slot and the storage buffers by the address
// word that the result file names. Problems that come from the translation (a binding the result
// file lists but the module lacks, a buffer the module reads that the result file does not list,
// an address word no run buffer has) are appended to faults.
std::vector<BoundBuffer> BindBuffers(const Translated& translated, const RunDescription& run,
                                     std::vector<std::string>& faults);

// Where every texture and storage image that the module declares finds its image: the result
// file's entry at the declared binding gives the handle, the run's image of that handle is bound
// with the view that the declaration asks for (ViewFormatOf). Misfits (a declaration that the result file does not list, a handle that no run
// image has, a view that no image fits) are appended to faults.
std::vector<VkImageBinding> BindImages(const Translated& translated, const RunDescription& run,
                                       std::vector<std::string>& faults);

// The view of a declared texture or storage image: its shape, and for a storage image with a
// format its texel format; none for what no test image has.
std::optional<ImageShape> ShapeOf(const DeclaredImage& image);
std::optional<TexelFormat> FormatOf(const DeclaredImage& image);

// The texel format of the view through which a declared texture or storage image sees an image of
// the given format: a storage image's declared format where it has one; otherwise the image's own
// when its texels are of the kind that the module declares, else the format of the same bits and
// that kind (an r32f view of an r32ui image, where the module declares float texels: it reads and
// writes their bits, as the compiled code does). None when no format fits.
std::optional<TexelFormat> ViewFormatOf(const DeclaredImage& image, TexelFormat imageFormat);

// Base address given to the index-th addressed buffer of a run: distinct, 256-byte aligned, with
// both halves non-zero so that a shader which drops either half goes wrong.
uint64_t FakeBufferAddress(size_t index);

// The contents of every run buffer after a dispatch, by run buffer index, followed by those of
// the run's images.
using RunContents = std::vector<std::vector<uint8_t>>;

// Binds and dispatches the translated module. Faults of the translation's bindings are appended to
// faults; a buffer that is not bound keeps its input. Throws std::runtime_error when a Vulkan call
// fails.
RunContents RunTranslated(VkComputeRunner& runner, const Translated& translated, const RunDescription& run,
                          std::vector<std::string>& faults);

// Every difference of the output buffers from the expected results, as CompareBytes gives them,
// each line led by the buffer's name.
std::vector<std::string> CompareOutputs(const RunDescription& run, const RunContents& contents);

// Binds, dispatches and compares. Returns the problems: faults of the translation's bindings and
// every region that differs from the expected results; empty when the run matches. Throws
// std::runtime_error when a Vulkan call fails.
std::vector<std::string> RunAndCompare(VkComputeRunner& runner, const Translated& translated,
                                       const RunDescription& run);

// The values where the translated module differs from the expected results and the GLSL's run
// (its contents by run buffer index) differs as well are left out of the run's comparison: they
// are this host's deviations, not the translation's. Returns one line per region with such values
// (buffer, count, offsets, the first value of each run).
std::vector<std::string> LeaveOutHostDeviations(RunDescription& run, const RunContents& translated,
                                                const RunContents& glsl);

struct CheckedRun {
    std::vector<std::string> Problems;       // as RunAndCompare gives them, host deviations left out
    std::vector<std::string> HostDeviations; // as LeaveOutHostDeviations describes them
};

// RunAndCompare for a corpus case: when the translated module's outputs differ, the module
// compiled from the case's GLSL (GlslRun.h) runs on the same driver and the host's deviations are
// left out. Throws std::runtime_error when the GLSL cannot run, so that a difference is never
// excused without the GLSL's run.
CheckedRun RunAndCheck(VkComputeRunner& runner, const Translated& translated, RunDescription run,
                       std::span<const uint8_t> glsl);

// The same with the GLSL's module made only when the translated module's outputs differ.
CheckedRun RunAndCheck(VkComputeRunner& runner, const Translated& translated, RunDescription run,
                       const std::function<std::vector<uint8_t>()>& glsl);

std::vector<uint8_t> ReadBinaryFile(const std::filesystem::path& path);

} // namespace Kestrov::Testing
