// Real shaders from the compiler corpus through the whole translator: the program in batch mode
// writes a valid module and a well-formed result file per job, run after run the same bytes; the
// pipeline reports the stage facts of each shader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Accessor.h"
#include "Json.h"
#include "Pipeline.h"
#include "common/SpirvVal.h"

namespace {

namespace fs = std::filesystem;
using Xlate::Json;
using namespace Kestrov::Graphics::Shader;

// The cases that translate with the pieces of the pipeline written so far.
const char* const Cases[] = {
    "fs_discard_alpha", "fs_early_tests", "fs_fragcoord_depth", "fs_lighting", "fs_parallax", "fs_pbr",
    "fs_point_coord", "fs_varyings_interp", "gs_billboard", "gs_lines", "gs_passthrough", "img_blur", "img_sample",
    "tcs_distance_lod", "tcs_triangle", "tes_quads_displace", "tes_triangles", "tex_2d_bias", "tex_3d_cube",
    "tex_array", "tex_fetch_size", "tex_integer", "tex_lod_grad", "tex_offset", "vs_clip_distance",
    "vs_int_attribs", "vs_mvp_ubo", "vs_passthrough", "vs_point_size", "vs_vertex_instance_id", "vs_vertex_pulling",
};

// XLATE_TEST_DATA is a string macro from the build. The result has no trailing slash, so callers
// add their own separator.
std::string CaseDir(const std::string& name) { return std::string(XLATE_TEST_DATA) + "/e2e/" + name; }

// Reads the whole file in binary mode, so module bytes and line ends arrive unchanged. A file that
// can't be opened gives an empty string rather than an error, which is why the tests assert that
// module and result text aren't empty before using them.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads the job description of a case and rewrites its code member from a name relative to the
// case directory to a full path. The batch test needs this because it gathers the jobs into one
// file in a scratch directory, where the relative name would lead nowhere.
Json CaseJob(const std::string& name) {
    Json job = Json::parse(ReadFile(CaseDir(name) + "/job.json"));
    job["code"] = CaseDir(name) + "/" + job["code"].get<std::string>();
    return job;
}

// Owns a directory for the lifetime of one test. The process id keeps parallel test processes
// apart and the counter keeps several instances within one process apart.
struct ScratchDir {
    ScratchDir() {
        path = fs::temp_directory_path() / ("xlate_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // An earlier process with the same id may have left its directory behind; stale output in
        // it could pass for the output of this run.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() {
        // The overload with an error code doesn't throw on a failed removal, which matters in a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    static inline int counter = 0;
    fs::path path;
};

// Runs the program over every case in one batch, with the IR checked after every pass; returns its
// exit code.
int RunBatch(const fs::path& jobsFile, const fs::path& out) {
    // The variable assignment applies to this one command only. The log goes beside the output
    // directory, not into it, and the path through ".." resolves only if that directory already
    // exists. The error stream is redirected last so that it joins the same log.
    std::string command = std::string("QUILLFEN_XLATE_VERIFY=1 '") + XLATE_BINARY + "' '" + jobsFile.string() +
                          "' '" + out.string() + "' > '" + (out / "..").string() + "/stdout.txt' 2>&1";
    int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; on Linux exit code 1 arrives as 256. If
    // the shell didn't end normally or couldn't be started the result is -1, so a caller comparing
    // with 0 still sees a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the same job file twice into separate directories, then checks the first output in detail
// and compares the second with it byte for byte. A failed ASSERT in the loop ends the test, so
// later cases go unchecked.
TEST(CorpusJobTest, BatchWritesValidModulesAndResultFilesDeterministically) {
    ScratchDir dir;
    Json jobs = Json::array();
    for (const char* name : Cases) jobs.push_back(CaseJob(name));
    fs::path jobsFile = dir.path / "jobs.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the program opens the file.
    std::ofstream(jobsFile, std::ios::binary) << jobs.dump();

    fs::path first = dir.path / "first";
    fs::path second = dir.path / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    // Both runs write the same log, as both output directories share a parent. Stopping here on
    // failure keeps the log of the first run from being overwritten by the second.
    ASSERT_EQ(RunBatch(jobsFile, first), 0) << ReadFile(dir.path / "stdout.txt");
    ASSERT_EQ(RunBatch(jobsFile, second), 0) << ReadFile(dir.path / "stdout.txt");

    for (const char* name : Cases) {
        SCOPED_TRACE(name);
        std::string module = ReadFile(first / (std::string(name) + ".spv"));
        ASSERT_FALSE(module.empty());
        std::vector<uint8_t> bytes(module.begin(), module.end());
        EXPECT_TRUE(Kestrov::Testing::IsValidSpirv(bytes));

        std::string result = ReadFile(first / (std::string(name) + ".res.json"));
        ASSERT_FALSE(result.empty());
        // A UTF-8 byte-order mark starts with 0xEF. Where char is signed that byte reads as -17,
        // so without the cast the comparison could never find it.
        EXPECT_NE(static_cast<unsigned char>(result[0]), 0xEF) << "byte-order mark";
        Json document = Json::parse(result);
        std::vector<std::string> members;
        for (auto it = document.begin(); it != document.end(); ++it) members.push_back(it.key());
        // Comparing vectors checks the order as well as the names: an added, missing, renamed or
        // moved member fails.
        EXPECT_EQ(members, (std::vector<std::string>{"key", "stage", "notes", "cbufs", "sbufs", "textures", "images",
                                                     "uses_frag_coord", "frag_out_map", "tex_queried",
                                                     "img_queried"}));
        EXPECT_EQ(document["key"], name);
        EXPECT_EQ(document["stage"], CaseJob(name)["stage"]);

        EXPECT_EQ(module, ReadFile(second / (std::string(name) + ".spv")));
        EXPECT_EQ(result, ReadFile(second / (std::string(name) + ".res.json")));
    }
}

TEST(CorpusJobTest, PipelineReportsTheStageFacts) {
    struct Row {
        const char* name;
        ShaderStage stage;
        int verticesPerOutputPrimitive;
        bool clipDistances;
    };
    // Only the two geometry rows expect more than one vertex per output primitive: 2 for lines and
    // 3 for the billboard. The tessellation rows expect 1 like the vertex and fragment rows.
    const Row rows[] = {
        {"vs_passthrough", ShaderStage::Vertex, 1, false},
        {"vs_clip_distance", ShaderStage::Vertex, 1, true},
        {"fs_fragcoord_depth", ShaderStage::Fragment, 1, false},
        {"gs_lines", ShaderStage::Geometry, 2, false},
        {"gs_billboard", ShaderStage::Geometry, 3, false},
        {"tcs_triangle", ShaderStage::TessellationControl, 1, false},
        {"tes_triangles", ShaderStage::TessellationEvaluation, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json job = CaseJob(row.name);
        std::string code = ReadFile(job["code"].get<std::string>());
        Xlate::Accessor accessor(std::vector<uint8_t>(code.begin(), code.end()), job);
        Translation::TranslationOptions options{Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan,
                                                Translation::TranslationFlags::None};
        options.VerifyIr = true;
        ShaderProgram program = Xlate::RunPipeline(accessor, options);
        EXPECT_EQ(program.Info.Stage, row.stage);
        EXPECT_EQ(program.Info.VerticesPerOutputPrimitive, row.verticesPerOutputPrimitive);
        // The mask is reduced to zero or nonzero, so the row doesn't fix which distances are
        // written.
        EXPECT_EQ(program.Info.ClipDistanceMask != 0, row.clipDistances);
        ASSERT_TRUE(program.BinaryCode.has_value());
        EXPECT_TRUE(Kestrov::Testing::IsValidSpirv(*program.BinaryCode));
    }
}

} // namespace
