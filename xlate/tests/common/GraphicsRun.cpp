#include "common/GraphicsRun.h"

#include "common/SpirvVal.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace Kestrov::Testing {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t PositionLocation = 15;
constexpr size_t ConstantBufferBytes = 4096 * 16;
constexpr size_t SupportBufferBytes = 1408;
constexpr uint32_t RecordCapacity = 4096;
constexpr uint32_t StorageRecordsOffset = 0xA0;

// Clear values of the colour targets: far from anything a shader here writes.
constexpr float FloatClear = -12345.5f;
constexpr uint32_t IntegerClear = 0x7EADBEEFu;

// ---------------------------------------------------------------------------------------------
// Reading GLSL declarations.

std::string WithoutComments(std::string_view source) {
    std::string text;
    for (size_t i = 0; i < source.size();) {
        if (source.compare(i, 2, "//") == 0) {
            while (i < source.size() && source[i] != '\n') i++;
        } else if (source.compare(i, 2, "/*") == 0) {
            size_t end = source.find("*/", i + 2);
            i = end == std::string_view::npos ? source.size() : end + 2;
            text += ' ';
        } else {
            text += source[i++];
        }
    }
    return text;
}

bool ParseType(const std::string& type, ScalarKind& kind, int& components) {
    if (type == "float" || type == "int" || type == "uint") {
        kind = type == "float" ? ScalarKind::Float : type == "int" ? ScalarKind::Int : ScalarKind::Uint;
        components = 1;
        return true;
    }
    std::string_view rest = type;
    kind = ScalarKind::Float;
    if (!rest.empty() && (rest[0] == 'i' || rest[0] == 'u')) {
        kind = rest[0] == 'i' ? ScalarKind::Int : ScalarKind::Uint;
        rest.remove_prefix(1);
    }
    if (rest.size() != 4 || !rest.starts_with("vec") || rest[3] < '2' || rest[3] > '4') return false;
    components = rest[3] - '0';
    return true;
}

bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// GLSL text as tokens: identifiers and numbers whole, every other character on its own.
std::vector<std::string> Tokens(std::string_view source) {
    std::string text = WithoutComments(source);
    std::vector<std::string> tokens;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            i++;
        } else if (IsIdentifierChar(c)) {
            size_t start = i;
            while (i < text.size() && (IsIdentifierChar(text[i]) || (std::isdigit(static_cast<unsigned char>(text[start])) && text[i] == '.'))) i++;
            tokens.push_back(text.substr(start, i - start));
        } else {
            tokens.emplace_back(1, c);
            i++;
        }
    }
    return tokens;
}

// Whether the source assigns to a variable (name = value, not name == value).
bool Assigns(const std::vector<std::string>& tokens, std::string_view name) {
    for (size_t i = 0; i + 2 < tokens.size(); i++) {
        if (tokens[i] == name && tokens[i + 1] == "=" && tokens[i + 2] != "=") return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// GLSL text of the harness stages.

std::string ScalarName(ScalarKind kind) {
    switch (kind) {
    case ScalarKind::Float: return "float";
    case ScalarKind::Int: return "int";
    case ScalarKind::Uint: return "uint";
    }
    return "?";
}

std::string TypeName(ScalarKind kind, int components) {
    if (components == 1) return ScalarName(kind);
    const char* prefix = kind == ScalarKind::Float ? "" : kind == ScalarKind::Int ? "i" : "u";
    return fmt::format("{}vec{}", prefix, components);
}

std::string Zero(ScalarKind kind) {
    return kind == ScalarKind::Float ? "0.0" : kind == ScalarKind::Int ? "0" : "0u";
}

// A value of `components` components made a four-component vector of its kind.
std::string Pad4(ScalarKind kind, int components, const std::string& value) {
    if (components == 4) return value;
    std::string text = TypeName(kind, 4) + "(" + value;
    for (int i = components; i < 4; i++) text += ", " + Zero(kind);
    return text + ")";
}

// The four floats that carry a value across an interface of the translated module.
std::string ToCarrier(ScalarKind kind, int components, const std::string& value) {
    std::string padded = Pad4(kind, components, value);
    switch (kind) {
    case ScalarKind::Float: return padded;
    case ScalarKind::Int: return "intBitsToFloat(" + padded + ")";
    case ScalarKind::Uint: return "uintBitsToFloat(" + padded + ")";
    }
    return padded;
}

std::string FromCarrier(ScalarKind kind, const std::string& carrier) {
    switch (kind) {
    case ScalarKind::Float: return carrier;
    case ScalarKind::Int: return "floatBitsToInt(" + carrier + ")";
    case ScalarKind::Uint: return "floatBitsToUint(" + carrier + ")";
    }
    return carrier;
}

// The bits of a four-component vector of a kind.
std::string Bits4(ScalarKind kind, const std::string& value4) {
    switch (kind) {
    case ScalarKind::Float: return "floatBitsToUint(" + value4 + ")";
    case ScalarKind::Int: return "uvec4(" + value4 + ")";
    case ScalarKind::Uint: return value4;
    }
    return value4;
}

std::string Qualifiers(const Varying& v, bool fragmentInput) {
    if (v.Interp == Interpolation::Flat || (fragmentInput && v.Kind != ScalarKind::Float)) return "flat ";
    if (v.Interp == Interpolation::NoPerspective) return "noperspective ";
    if (v.Interp == Interpolation::Centroid) return "centroid ";
    return "";
}

// How a harness stage declares a varying that it shares with the stage under test: the GLSL's
// own type on the GLSL side (a four-component vector of its kind where the harness writes it, which
// is a superset of what the stage reads), four floats on the translated side.
std::string SharedType(const Varying& v, Side side, bool harnessWrites) {
    if (side == Side::Translated) return "vec4";
    return harnessWrites ? TypeName(v.Kind, 4) : TypeName(v.Kind, v.Components);
}

// A shared varying read by the harness, as a four-component vector of its kind.
std::string ReadShared(const Varying& v, Side side, const std::string& expression) {
    return side == Side::Translated ? FromCarrier(v.Kind, expression) : Pad4(v.Kind, v.Components, expression);
}

// A four-component vector of a kind written to a shared varying.
std::string WriteShared(const Varying& v, Side side, const std::string& value4) {
    return side == Side::Translated ? ToCarrier(v.Kind, 4, value4) : value4;
}

std::vector<Varying> PerVertex(const std::vector<Varying>& varyings) {
    std::vector<Varying> result;
    for (const Varying& v : varyings) {
        if (!v.Patch) result.push_back(v);
    }
    return result;
}

std::vector<Varying> PerPatch(const std::vector<Varying>& varyings) {
    std::vector<Varying> result;
    for (const Varying& v : varyings) {
        if (v.Patch) result.push_back(v);
    }
    return result;
}

// A vertex shader that feeds the next stage's per-vertex inputs from the vertex attributes at the
// same locations and the position from attribute PositionLocation; for points, a fixed size.
std::string FeedingVertexShader(const std::vector<Varying>& next, Side side, float pointSize = 0) {
    std::string text = "#version 450\n";
    text += fmt::format("layout(location = {}) in vec4 h_position;\n", PositionLocation);
    for (const Varying& v : next) {
        text += fmt::format("layout(location = {0}) in {1} a_{0};\n", v.Location, TypeName(v.Kind, 4));
        text += fmt::format("layout(location = {0}) out {1} v_{0};\n", v.Location, SharedType(v, side, true));
    }
    text += "void main() {\n    gl_Position = h_position;\n";
    if (pointSize > 0) text += fmt::format("    gl_PointSize = {:.1f};\n", pointSize);
    for (const Varying& v : next) {
        text += fmt::format("    v_{} = {};\n", v.Location, WriteShared(v, side, fmt::format("a_{}", v.Location)));
    }
    return text + "}\n";
}

struct CaptureLayout {
    std::vector<TargetCheck> Targets;
};

// A fragment shader that writes each varying of the stage before it into a target of its own,
// then gl_FragCoord, then (when asked) gl_PrimitiveID and gl_FrontFacing.
std::string CaptureFragmentShader(const std::vector<Varying>& previous, Side side, bool primitiveId, bool frontFacing,
                                  CaptureLayout& layout) {
    std::string text = "#version 450\n";
    std::string body;
    int target = 0;
    for (const Varying& v : previous) {
        text += fmt::format("layout(location = {0}) {1}in {2} v_{0};\n", v.Location, Qualifiers(v, true),
                            SharedType(v, side, false));
        text += fmt::format("layout(location = {}) out {} o_{};\n", target, TypeName(v.Kind, 4), target);
        body += fmt::format("    o_{} = {};\n", target, ReadShared(v, side, fmt::format("v_{}", v.Location)));
        layout.Targets.push_back({fmt::format("{} (location {})", v.Name, v.Location), v.Kind, v.Components});
        target++;
    }
    text += fmt::format("layout(location = {}) out vec4 o_coord;\n", target);
    body += "    o_coord = gl_FragCoord;\n";
    layout.Targets.push_back({"gl_FragCoord", ScalarKind::Float, 4});
    target++;
    if (primitiveId || frontFacing) {
        text += fmt::format("layout(location = {}) out ivec4 o_primitive;\n", target);
        body += fmt::format("    o_primitive = ivec4({}, {}, 0, 0);\n", primitiveId ? "gl_PrimitiveID" : "0",
                            frontFacing ? "gl_FrontFacing ? 1 : 0" : "0");
        layout.Targets.push_back({primitiveId && frontFacing ? "gl_PrimitiveID, gl_FrontFacing"
                                  : primitiveId              ? "gl_PrimitiveID"
                                                             : "-, gl_FrontFacing",
                                  ScalarKind::Int, 2});
        if (!frontFacing) layout.Targets.back().Components = 1;
    }
    if (layout.Targets.size() > 8) throw std::runtime_error("more varyings than the harness has colour targets");
    return text + "void main() {\n" + body + "}\n";
}

struct RecordLayout {
    std::vector<ScalarKind> Words; // one record
    std::vector<bool> Compared;    // false for the padding of varyings of fewer than four components
    size_t Header = 0;
    size_t VertexWords = 0;
};

void AddVaryingWords(RecordLayout& layout, const Varying& v) {
    layout.Compared.resize(layout.Words.size(), true);
    for (int k = 0; k < 4; k++) {
        layout.Words.push_back(v.Kind);
        layout.Compared.push_back(k < v.Components);
    }
}

// A geometry shader that appends each primitive it receives to a storage buffer (its primitive
// id, then per vertex the position, the point size and clip distances when the stage before writes
// them, and the varyings) and passes the primitive on unchanged.
std::string RecordingGeometryShader(const std::vector<Varying>& previous, Side side, const std::string& primitive,
                                    int clipDistances, bool pointSize, RecordLayout& layout) {
    int vertices = primitive == "points" ? 1 : primitive == "lines" ? 2 : 3;
    const char* output = vertices == 1 ? "points" : vertices == 2 ? "line_strip" : "triangle_strip";
    layout.Header = 1;
    layout.VertexWords = 4 + (pointSize ? 1 : 0) + size_t(clipDistances) + 4 * previous.size();
    layout.Words.assign(layout.Header, ScalarKind::Int);
    for (int i = 0; i < vertices; i++) {
        for (int k = 0; k < 4 + (pointSize ? 1 : 0) + clipDistances; k++) layout.Words.push_back(ScalarKind::Float);
        for (const Varying& v : previous) AddVaryingWords(layout, v);
    }
    layout.Compared.resize(layout.Words.size(), true);
    size_t stride = layout.Words.size();

    std::string text = "#version 450\n";
    text += fmt::format("layout({}) in;\nlayout({}, max_vertices = {}) out;\n", primitive, output, vertices);
    std::string members = "    vec4 gl_Position;\n";
    if (pointSize) members += "    float gl_PointSize;\n";
    if (clipDistances > 0) members += fmt::format("    float gl_ClipDistance[{}];\n", clipDistances);
    text += "in gl_PerVertex {\n" + members + "} gl_in[];\n";
    text += "out gl_PerVertex {\n" + members + "};\n";
    for (const Varying& v : previous) {
        std::string type = SharedType(v, side, false);
        text += fmt::format("layout(location = {0}) in {1} v_{0}[];\n", v.Location, type);
        text += fmt::format("layout(location = {0}) {1}out {2} w_{0};\n", v.Location, Qualifiers(v, true), type);
    }
    text += fmt::format("layout(set = {}, binding = 0, std430) buffer Records {{ uint count; uint pad0; uint pad1; "
                        "uint pad2; uint words[]; }} records;\n",
                        HarnessSet);
    text += "void main() {\n    uint r = atomicAdd(records.count, 1u);\n";
    text += fmt::format("    uint at = r * {}u;\n", stride);
    text += fmt::format("    if (r < {}u) records.words[at] = uint(gl_PrimitiveIDIn);\n", RecordCapacity);
    text += fmt::format("    for (int i = 0; i < {}; i++) {{\n", vertices);
    text += fmt::format("        if (r < {}u) {{\n", RecordCapacity);
    text += fmt::format("            uint w = at + {}u + uint(i) * {}u;\n", layout.Header, layout.VertexWords);
    text += "            uvec4 p = floatBitsToUint(gl_in[i].gl_Position);\n";
    text += "            records.words[w] = p.x; records.words[w + 1u] = p.y; records.words[w + 2u] = p.z; "
            "records.words[w + 3u] = p.w;\n            w += 4u;\n";
    if (pointSize) text += "            records.words[w] = floatBitsToUint(gl_in[i].gl_PointSize); w += 1u;\n";
    for (int k = 0; k < clipDistances; k++) {
        text += fmt::format("            records.words[w] = floatBitsToUint(gl_in[i].gl_ClipDistance[{}]); w += 1u;\n", k);
    }
    for (const Varying& v : previous) {
        std::string value = ReadShared(v, side, fmt::format("v_{}[i]", v.Location));
        text += fmt::format("            {{ uvec4 b = {}; records.words[w] = b.x; records.words[w + 1u] = b.y; "
                            "records.words[w + 2u] = b.z; records.words[w + 3u] = b.w; w += 4u; }}\n",
                            Bits4(v.Kind, value));
    }
    text += "        }\n";
    text += "        gl_Position = gl_in[i].gl_Position;\n";
    if (pointSize) text += "        gl_PointSize = gl_in[i].gl_PointSize;\n";
    for (int k = 0; k < clipDistances; k++) {
        text += fmt::format("        gl_ClipDistance[{0}] = gl_in[i].gl_ClipDistance[{0}];\n", k);
    }
    for (const Varying& v : previous) text += fmt::format("        w_{0} = v_{0}[i];\n", v.Location);
    text += "        gl_PrimitiveID = gl_PrimitiveIDIn;\n        EmitVertex();\n    }\n}\n";
    return text;
}

std::string TessLevels() {
    return "        int p = gl_PrimitiveID;\n"
           "        gl_TessLevelOuter[0] = float(2 + p % 3);\n"
           "        gl_TessLevelOuter[1] = float(1 + (p + 1) % 4);\n"
           "        gl_TessLevelOuter[2] = float(3 - p % 2);\n"
           "        gl_TessLevelOuter[3] = float(2 + (p + 2) % 3);\n"
           "        gl_TessLevelInner[0] = float(1 + p % 4);\n"
           "        gl_TessLevelInner[1] = float(2 + (p + 1) % 3);\n";
}

// Where the translation keeps a per-patch user attribute. Compiled code addresses component c of
// per-patch location L at per-patch attribute offset 0x20 + 16 L + 4 c; the translation counts its
// per-patch user vectors from offset 0x18, so the value lives in its location L + (c + 2) / 4,
// component (c + 2) % 4. Translated control and evaluation shaders agree on this; a harness stage
// that meets one of them follows it.
std::pair<int, int> TranslatedPatchSlot(const Varying& v, int component) {
    return {v.Location + (component + 2) / 4, (component + 2) % 4};
}

// The translated per-patch vectors that hold a list of per-patch varyings, declared as p_<location>.
std::string TranslatedPatchDeclarations(const std::vector<Varying>& perPatch, const char* direction) {
    std::vector<int> locations;
    for (const Varying& v : perPatch) {
        for (int c = 0; c < v.Components; c++) locations.push_back(TranslatedPatchSlot(v, c).first);
    }
    std::sort(locations.begin(), locations.end());
    locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
    std::string text;
    for (int location : locations) {
        text += fmt::format("layout(location = {0}) patch {1} vec4 p_{0};\n", location, direction);
    }
    return text;
}

// The four floats that carry a per-patch varying, gathered from the translated vectors.
std::string TranslatedPatchRead(const Varying& v) {
    std::string text = "vec4(";
    for (int c = 0; c < 4; c++) {
        if (c < v.Components) {
            auto [location, component] = TranslatedPatchSlot(v, c);
            text += fmt::format("p_{}.{}", location, "xyzw"[component]);
        } else {
            text += "0.0";
        }
        text += c < 3 ? ", " : ")";
    }
    return text;
}

// Statements that scatter the four floats carrying a per-patch varying to the translated vectors.
std::string TranslatedPatchWrite(const Varying& v, const std::string& carrier, const std::string& indent) {
    std::string text = indent + "{\n" + indent + "    vec4 carrier = " + carrier + ";\n";
    for (int c = 0; c < v.Components; c++) {
        auto [location, component] = TranslatedPatchSlot(v, c);
        text += fmt::format("{}    p_{}.{} = carrier.{};\n", indent, location, "xyzw"[component], "xyzw"[c]);
    }
    return text + indent + "}\n";
}

// A tessellation control shader for an evaluation shader under test: the control points pass
// through, the levels are fixed per patch, the per-patch inputs are made-up values of each patch.
std::string FeedingTessControlShader(const StageInterface& evaluation, int patchVertices, Side side) {
    std::string text = "#version 450\n";
    text += fmt::format("layout(vertices = {}) out;\n", patchVertices);
    for (const Varying& v : PerVertex(evaluation.Inputs)) {
        text += fmt::format("layout(location = {0}) in {1} a_{0}[];\n", v.Location, TypeName(v.Kind, 4));
        text += fmt::format("layout(location = {0}) out {1} b_{0}[];\n", v.Location, SharedType(v, side, true));
    }
    if (side == Side::Translated) {
        text += TranslatedPatchDeclarations(PerPatch(evaluation.Inputs), "out");
    } else {
        for (const Varying& v : PerPatch(evaluation.Inputs)) {
            text += fmt::format("layout(location = {0}) patch out {1} q_{0};\n", v.Location, TypeName(v.Kind, 4));
        }
    }
    text += "void main() {\n";
    text += "    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n";
    for (const Varying& v : PerVertex(evaluation.Inputs)) {
        text += fmt::format("    b_{0}[gl_InvocationID] = {1};\n", v.Location,
                            WriteShared(v, side, fmt::format("a_{}[gl_InvocationID]", v.Location)));
    }
    text += "    if (gl_InvocationID == 0) {\n" + TessLevels();
    for (const Varying& v : PerPatch(evaluation.Inputs)) {
        std::string value = fmt::format("vec4(float(p) + {}.5, 0.25 * float(p), -1.5, 2.0)", v.Location);
        if (v.Kind != ScalarKind::Float) value = TypeName(v.Kind, 4) + "(" + value + ")";
        if (side == Side::Translated) {
            text += TranslatedPatchWrite(v, WriteShared(v, side, value), "        ");
        } else {
            text += fmt::format("        q_{} = {};\n", v.Location, value);
        }
    }
    return text + "    }\n}\n";
}

// A tessellation evaluation shader for a control shader under test: each patch is placed in a
// cell of the target; every control point's outputs, the per-patch outputs and the levels are
// recorded at the patch's place in a storage buffer, and passed on to the fragment shader (the
// per-vertex floats interpolated).
std::string RecordingTessEvaluationShader(const StageInterface& control, Side side, uint32_t patches,
                                          RecordLayout& layout, std::vector<Varying>& passedOn) {
    int n = control.PatchVertices;
    if (n != 3 && n != 4) throw std::runtime_error("the harness tessellates patches of 3 or 4 control points only");
    std::vector<Varying> perVertex = PerVertex(control.Outputs);
    std::vector<Varying> perPatch = PerPatch(control.Outputs);
    layout.Header = 0;
    layout.VertexWords = 4 * perVertex.size();
    layout.Words.clear();
    layout.Compared.clear();
    for (int i = 0; i < n; i++) {
        for (const Varying& v : perVertex) AddVaryingWords(layout, v);
    }
    for (const Varying& v : perPatch) AddVaryingWords(layout, v);
    layout.Words.insert(layout.Words.end(), 6, ScalarKind::Float);
    layout.Compared.resize(layout.Words.size(), true);
    size_t stride = layout.Words.size();

    std::string text = "#version 450\n";
    text += fmt::format("layout({}, equal_spacing, ccw) in;\n", n == 3 ? "triangles" : "quads");
    for (const Varying& v : perVertex) {
        text += fmt::format("layout(location = {0}) in {1} c_{0}[];\n", v.Location, SharedType(v, side, false));
    }
    if (side == Side::Translated) {
        text += TranslatedPatchDeclarations(perPatch, "in");
    } else {
        for (const Varying& v : perPatch) {
            text += fmt::format("layout(location = {0}) patch in {1} q_{0};\n", v.Location, SharedType(v, side, false));
        }
    }
    auto patchValue = [&](const Varying& v) {
        return ReadShared(v, side, side == Side::Translated ? TranslatedPatchRead(v) : fmt::format("q_{}", v.Location));
    };
    text += fmt::format("layout(set = {}, binding = 0, std430) buffer Records {{ uint words[]; }} records;\n", HarnessSet);
    int out = 0;
    std::string body;
    passedOn.clear();
    for (const Varying& v : perVertex) {
        Varying o = v;
        o.Location = out;
        o.Arrayed = false;
        o.Interp = v.Kind == ScalarKind::Float ? Interpolation::Smooth : Interpolation::Flat;
        text += fmt::format("layout(location = {}) {}out {} o_{};\n", out, Qualifiers(o, false), TypeName(v.Kind, 4), out);
        std::string c[4];
        for (int i = 0; i < n; i++) c[i] = ReadShared(v, side, fmt::format("c_{}[{}]", v.Location, i));
        if (v.Kind != ScalarKind::Float) {
            body += fmt::format("    o_{} = {};\n", out, c[0]);
        } else if (n == 3) {
            body += fmt::format("    o_{} = gl_TessCoord.x * {} + gl_TessCoord.y * {} + gl_TessCoord.z * {};\n", out,
                                c[0], c[1], c[2]);
        } else {
            body += fmt::format("    o_{} = mix(mix({}, {}, gl_TessCoord.x), mix({}, {}, gl_TessCoord.x), "
                                "gl_TessCoord.y);\n",
                                out, c[0], c[1], c[3], c[2]);
        }
        passedOn.push_back(o);
        out++;
    }
    for (const Varying& v : perPatch) {
        Varying o = v;
        o.Location = out;
        o.Patch = false;
        o.Interp = Interpolation::Flat;
        text += fmt::format("layout(location = {}) flat out {} o_{};\n", out, TypeName(v.Kind, 4), out);
        body += fmt::format("    o_{} = {};\n", out, patchValue(v));
        passedOn.push_back(o);
        out++;
    }
    text += fmt::format("layout(location = {0}) flat out vec4 o_{0};\nlayout(location = {1}) flat out vec4 o_{1};\n",
                        out, out + 1);
    body += fmt::format("    o_{} = vec4(gl_TessLevelOuter[0], gl_TessLevelOuter[1], gl_TessLevelOuter[2], "
                        "gl_TessLevelOuter[3]);\n",
                        out);
    body += fmt::format("    o_{} = vec4(gl_TessLevelInner[0], gl_TessLevelInner[1], 0.0, 0.0);\n", out + 1);
    passedOn.push_back({out, ScalarKind::Float, 4, Interpolation::Flat, false, false, "gl_TessLevelOuter"});
    passedOn.push_back({out + 1, ScalarKind::Float, 2, Interpolation::Flat, false, false, "gl_TessLevelInner"});

    text += "void main() {\n";
    text += fmt::format("    uint at = uint(gl_PrimitiveID) * {}u;\n", stride);
    std::string record;
    for (int i = 0; i < n; i++) {
        for (const Varying& v : perVertex) {
            record += fmt::format("    {{ uvec4 b = {}; records.words[at] = b.x; records.words[at + 1u] = b.y; "
                                  "records.words[at + 2u] = b.z; records.words[at + 3u] = b.w; at += 4u; }}\n",
                                  Bits4(v.Kind, ReadShared(v, side, fmt::format("c_{}[{}]", v.Location, i))));
        }
    }
    for (const Varying& v : perPatch) {
        record += fmt::format("    {{ uvec4 b = {}; records.words[at] = b.x; records.words[at + 1u] = b.y; "
                              "records.words[at + 2u] = b.z; records.words[at + 3u] = b.w; at += 4u; }}\n",
                              Bits4(v.Kind, patchValue(v)));
    }
    for (int k = 0; k < 4; k++) {
        record += fmt::format("    records.words[at + {}u] = floatBitsToUint(gl_TessLevelOuter[{}]);\n", k, k);
    }
    record += "    records.words[at + 4u] = floatBitsToUint(gl_TessLevelInner[0]);\n";
    record += "    records.words[at + 5u] = floatBitsToUint(gl_TessLevelInner[1]);\n";
    text += record + body;
    // The patch's cell: columns and rows of the square grid that holds all patches.
    uint32_t columns = 1;
    while (columns * columns < patches) columns++;
    text += fmt::format("    int cell = gl_PrimitiveID % {0};\n    vec2 origin = vec2(float(cell % {1}), float(cell / "
                        "{1})) * {2} - 1.0;\n",
                        columns * columns, columns, fmt::format("{:.9g}", 2.0 / columns));
    if (n == 3) {
        text += "    vec2 local = gl_TessCoord.x * vec2(0.1, 0.1) + gl_TessCoord.y * vec2(0.9, 0.1) + gl_TessCoord.z * "
                "vec2(0.1, 0.9);\n";
    } else {
        text += "    vec2 local = vec2(0.1) + 0.8 * gl_TessCoord.xy;\n";
    }
    text += fmt::format("    gl_Position = vec4(origin + local * {}, 0.5, 1.0);\n}}\n", fmt::format("{:.9g}", 2.0 / columns));
    return text;
}

std::vector<uint8_t> CompileChecked(const std::string& source, GraphicsStage stage) {
    std::vector<uint8_t> module = CompileGlslStage(source, stage);
    std::string problems = ValidateSpirv(module);
    if (!problems.empty()) throw std::runtime_error("a harness stage does not validate: " + problems + "\n" + source);
    return module;
}

// ---------------------------------------------------------------------------------------------
// Vertices.

// Deterministic values from a seed and a few integers.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t h = 0x9E3779B9u ^ a;
    for (uint32_t x : {b, c, d}) {
        h ^= x + 0x7F4A7C15u + (h << 6) + (h >> 2);
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
    }
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

// A float in [0, 1) on a grid of 1/4096, so that inputs are exact in every format.
float Unit(uint32_t hash) {
    return float(hash % 4096u) / 4096.0f;
}

enum class AttributeRole {
    Position,        // the clip-space position of a grid point, with a w
    PositionNoW,     // x, y and z of a grid point
    Random,
};

struct AttributeSpec {
    uint32_t Location = 0;
    ScalarKind Kind = ScalarKind::Float;
    int Components = 4;
    AttributeRole Role = AttributeRole::Random;
};

VkFormat AttributeFormat(ScalarKind kind, int components) {
    static const VkFormat floats[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                      VK_FORMAT_R32G32B32A32_SFLOAT};
    static const VkFormat ints[] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT,
                                    VK_FORMAT_R32G32B32A32_SINT};
    static const VkFormat uints[] = {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT,
                                     VK_FORMAT_R32G32B32A32_UINT};
    const VkFormat* table = kind == ScalarKind::Float ? floats : kind == ScalarKind::Int ? ints : uints;
    return table[components - 1];
}

// One vertex of the scene: the grid point it sits on and its own index (attributes other than the
// position differ per vertex, also where vertices share a grid point).
struct SceneVertex {
    uint32_t GridX = 0;
    uint32_t GridY = 0;
    uint32_t Index = 0;
};

std::vector<SceneVertex> TriangleGrid(uint32_t grid) {
    std::vector<SceneVertex> vertices;
    for (uint32_t y = 0; y < grid; y++) {
        for (uint32_t x = 0; x < grid; x++) {
            SceneVertex a{x, y}, b{x + 1, y}, c{x, y + 1}, d{x + 1, y + 1};
            // Alternate diagonals, and windings, so that both facings and both edge directions occur.
            std::vector<SceneVertex> cell = (x + y) % 2 == 0 ? std::vector<SceneVertex>{a, b, d, a, d, c}
                                                            : std::vector<SceneVertex>{a, c, b, b, c, d};
            vertices.insert(vertices.end(), cell.begin(), cell.end());
        }
    }
    for (size_t i = 0; i < vertices.size(); i++) vertices[i].Index = uint32_t(i);
    return vertices;
}

std::vector<SceneVertex> PointGrid(uint32_t grid) {
    std::vector<SceneVertex> vertices;
    for (uint32_t y = 0; y <= grid; y++) {
        for (uint32_t x = 0; x <= grid; x++) vertices.push_back({x, y, uint32_t(vertices.size())});
    }
    return vertices;
}

std::vector<SceneVertex> PatchList(uint32_t patches, uint32_t vertices, uint32_t grid) {
    std::vector<SceneVertex> list;
    for (uint32_t i = 0; i < patches * vertices; i++) {
        list.push_back({i % (grid + 1), (i / (grid + 1)) % (grid + 1), i});
    }
    return list;
}

// Interleaved vertex data: 16 bytes per attribute.
void FillVertices(const RenderCase& c, const std::vector<SceneVertex>& vertices, const std::vector<AttributeSpec>& specs,
                  DrawDescription& draw) {
    draw.VertexStride = uint32_t(16 * specs.size());
    draw.Vertices.assign(vertices.size() * draw.VertexStride, 0);
    draw.VertexCount = uint32_t(vertices.size());
    draw.Attributes.clear();
    for (size_t a = 0; a < specs.size(); a++) {
        draw.Attributes.push_back({specs[a].Location, AttributeFormat(specs[a].Kind, specs[a].Components), uint32_t(16 * a)});
    }
    for (size_t i = 0; i < vertices.size(); i++) {
        const SceneVertex& v = vertices[i];
        for (size_t a = 0; a < specs.size(); a++) {
            const AttributeSpec& spec = specs[a];
            uint32_t words[4] = {};
            if (spec.Role != AttributeRole::Random) {
                uint32_t g = c.Grid;
                float jitterX = (Unit(Hash(c.Seed, v.GridX, v.GridY, 1)) - 0.5f) * 0.5f / float(g);
                float jitterY = (Unit(Hash(c.Seed, v.GridX, v.GridY, 2)) - 0.5f) * 0.5f / float(g);
                float x = -1.0f + 2.0f * float(v.GridX) / float(g) + jitterX;
                float y = -1.0f + 2.0f * float(v.GridY) / float(g) + jitterY;
                float z = 0.05f + 0.9f * Unit(Hash(c.Seed, v.GridX, v.GridY, 3));
                float w = spec.Role == AttributeRole::Position ? 0.5f + 1.5f * Unit(Hash(c.Seed, v.GridX, v.GridY, 4)) : 1.0f;
                float values[4] = {x * w, y * w, z * w, w};
                for (int k = 0; k < 4; k++) words[k] = std::bit_cast<uint32_t>(values[k]);
            } else {
                for (int k = 0; k < 4; k++) {
                    uint32_t h = Hash(c.Seed, v.Index, spec.Location, uint32_t(k) + 16);
                    switch (spec.Kind) {
                    case ScalarKind::Float: words[k] = std::bit_cast<uint32_t>((Unit(h) * 2.0f - 1.0f) * c.Spread); break;
                    case ScalarKind::Int: words[k] = uint32_t(int32_t(h % uint32_t(2 * c.IntSpread + 1)) - c.IntSpread); break;
                    case ScalarKind::Uint: words[k] = h; break;
                    }
                }
            }
            std::memcpy(draw.Vertices.data() + i * draw.VertexStride + 16 * a, words, 16);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Buffers.

void PutWord(std::vector<uint8_t>& buffer, size_t offset, uint32_t value) {
    if (offset + 4 > buffer.size()) throw std::runtime_error(fmt::format("offset {} is outside its buffer", offset));
    std::memcpy(buffer.data() + offset, &value, 4);
}

std::vector<uint8_t> SupportBuffer(const RenderCase& c) {
    std::vector<uint8_t> support(SupportBufferBytes, 0);
    PutWord(support, 144, std::bit_cast<uint32_t>(2.0f / float(c.Width)));
    PutWord(support, 148, std::bit_cast<uint32_t>(2.0f / float(c.Height)));
    PutWord(support, 160, std::bit_cast<uint32_t>(float(c.Width)));
    PutWord(support, 164, std::bit_cast<uint32_t>(float(c.Height)));
    for (size_t i = 0; i < 73; i++) PutWord(support, 192 + 16 * i, std::bit_cast<uint32_t>(1.0f));
    PutWord(support, 1392, std::bit_cast<uint32_t>(1.0f));
    return support;
}

int FindCaseBuffer(const RenderCase& c, VkBufferKind kind, int binding) {
    for (size_t i = 0; i < c.Buffers.size(); i++) {
        if (c.Buffers[i].Kind == kind && c.Buffers[i].Binding == binding) return int(i);
    }
    return -1;
}

std::string CaseBufferName(const RenderBuffer& b) {
    return fmt::format("{} binding {}", b.Kind == VkBufferKind::Uniform ? "uniform buffer" : "storage buffer", b.Binding);
}

// The GLSL side's buffers: every buffer that the module declares, from the case.
void BindGlslBuffers(const RenderCase& c, std::span<const uint8_t> module, PlannedDraw& plan) {
    for (const DeclaredBuffer& d : DeclaredBuffers(module)) {
        if (d.Set != 0) throw std::runtime_error(fmt::format("the GLSL declares {} in set {}", d.Name, d.Set));
        bool uniform = d.Kind == DeclaredBufferKind::Uniform;
        int binding = uniform ? int(d.Binding) : int(d.Binding) - int(StorageBindingShift(c));
        int index = FindCaseBuffer(c, uniform ? VkBufferKind::Uniform : VkBufferKind::Storage, binding);
        if (index < 0) {
            throw std::runtime_error(fmt::format("the GLSL declares {} ({} binding {}), which the case does not give",
                                                 d.Name, uniform ? "uniform" : "storage", binding));
        }
        VkBufferBinding b;
        b.Set = 0;
        b.Binding = d.Binding;
        b.Kind = uniform ? VkBufferKind::Uniform : VkBufferKind::Storage;
        b.Data = c.Buffers[size_t(index)].Data;
        if (uniform) b.Data.resize(std::max<size_t>(b.Data.size(), 4096), 0);
        if (c.Buffers[size_t(index)].Output) {
            plan.Outputs.push_back({plan.Draw.Buffers.size(), size_t(index)});
        }
        plan.Draw.Buffers.push_back(std::move(b));
    }
}

// The translated side's buffers, as the result file places them.
void BindTranslatedBuffers(const RenderCase& c, std::span<const uint8_t> module, const ResultFile& result,
                           const std::vector<uint8_t>& c1, PlannedDraw& plan, std::vector<std::string>& faults) {
    const uint32_t base = ResourceBlockBase(c.Stage);
    std::vector<uint8_t> c0(ConstantBufferBytes, 0);
    PutWord(c0, 0, plan.Draw.FirstVertex);
    PutWord(c0, 4, plan.Draw.FirstInstance);
    size_t addressed = 0;
    for (const RenderBuffer& b : c.Buffers) {
        if (b.Kind != VkBufferKind::Storage) continue;
        uint64_t address = FakeBufferAddress(addressed++);
        size_t record = base + StorageRecordsOffset + 16 * size_t(b.Binding);
        PutWord(c0, record, uint32_t(address));
        PutWord(c0, record + 4, uint32_t(address >> 32));
        PutWord(c0, record + 8, uint32_t(b.Data.size()));
    }

    std::vector<DeclaredBuffer> declared = DeclaredBuffers(module);
    for (const DeclaredBuffer& d : declared) {
        VkBufferBinding b;
        b.Set = d.Set;
        b.Binding = d.Binding;
        b.Kind = d.Kind == DeclaredBufferKind::Uniform ? VkBufferKind::Uniform : VkBufferKind::Storage;
        const std::string where = fmt::format("set {} binding {} ({})", d.Set, d.Binding, d.Name);
        auto cb = std::find_if(result.ConstantBuffers.begin(), result.ConstantBuffers.end(),
                               [&](const ResultConstantBuffer& r) { return r.Binding == int(d.Binding); });
        auto sb = std::find_if(result.StorageBuffers.begin(), result.StorageBuffers.end(),
                               [&](const ResultStorageBuffer& r) { return r.Binding == int(d.Binding); });
        if (d.Set == 0 && d.Binding == 0) {
            b.Data = SupportBuffer(c);
            if (b.Kind != VkBufferKind::Uniform) faults.push_back(where + ": the support buffer is no uniform buffer");
        } else if (d.Set == 0 && cb != result.ConstantBuffers.end()) {
            if (b.Kind != VkBufferKind::Uniform) faults.push_back(where + ": listed as a constant buffer, declared as storage");
            if (cb->Slot == 0) {
                b.Data = c0;
            } else if (cb->Slot == 1) {
                b.Data = c1;
            } else {
                int index = FindCaseBuffer(c, VkBufferKind::Uniform, cb->Slot - 2);
                if (index < 0) {
                    faults.push_back(fmt::format("{}: the shader reads constant buffer slot {}, which holds no uniform "
                                                 "buffer of the GLSL",
                                                 where, cb->Slot));
                } else {
                    b.Data = c.Buffers[size_t(index)].Data;
                }
            }
            b.Data.resize(std::max(b.Data.size(), ConstantBufferBytes), 0);
        } else if (d.Set == 0 && sb != result.StorageBuffers.end()) {
            if (b.Kind != VkBufferKind::Storage) faults.push_back(where + ": listed as a storage buffer, declared as uniform");
            int byteOffset = sb->CbOffset * 4 - int(base + StorageRecordsOffset);
            int index = sb->CbSlot == 0 && byteOffset >= 0 && byteOffset % 16 == 0
                            ? FindCaseBuffer(c, VkBufferKind::Storage, byteOffset / 16)
                            : -1;
            if (index < 0) {
                faults.push_back(fmt::format("{}: the shader takes a buffer address from constant buffer {} byte {}, "
                                             "where the GLSL has no storage buffer",
                                             where, sb->CbSlot, sb->CbOffset * 4));
            } else {
                b.Data = c.Buffers[size_t(index)].Data;
                if (c.Buffers[size_t(index)].Output) {
                    plan.Outputs.push_back({plan.Draw.Buffers.size(), size_t(index)});
                }
            }
        } else {
            if (d.Used) faults.push_back(where + ": the module uses this buffer, which the result file does not list");
            if (b.Kind == VkBufferKind::Uniform) b.Data.resize(ConstantBufferBytes, 0);
        }
        plan.Draw.Buffers.push_back(std::move(b));
    }
    for (const ResultConstantBuffer& cb : result.ConstantBuffers) {
        if (std::none_of(declared.begin(), declared.end(),
                         [&](const DeclaredBuffer& d) { return d.Set == 0 && int(d.Binding) == cb.Binding; })) {
            faults.push_back(fmt::format("the result file lists constant buffer slot {} at binding {}, which the module "
                                         "does not declare",
                                         cb.Slot, cb.Binding));
        }
    }
    for (const ResultStorageBuffer& sb : result.StorageBuffers) {
        if (std::none_of(declared.begin(), declared.end(),
                         [&](const DeclaredBuffer& d) { return d.Set == 0 && int(d.Binding) == sb.Binding; })) {
            faults.push_back(fmt::format("the result file lists storage buffer slot {} at binding {}, which the module "
                                         "does not declare",
                                         sb.Slot, sb.Binding));
        }
    }
}

void AddRecordBuffer(PlannedDraw& plan, const RecordLayout& layout, size_t records, bool appended) {
    VkBufferBinding b;
    b.Set = HarnessSet;
    b.Binding = 0;
    b.Kind = VkBufferKind::Storage;
    b.Data.assign(((appended ? 4 : 0) + records * layout.Words.size()) * 4, 0);
    plan.RecordBuffer = plan.Draw.Buffers.size();
    plan.RecordWords = layout.Words;
    plan.RecordCompared = layout.Compared;
    plan.RecordHeader = layout.Header;
    plan.VertexWords = layout.VertexWords;
    plan.Appended = appended;
    plan.Draw.Buffers.push_back(std::move(b));
}

// ---------------------------------------------------------------------------------------------
// Comparison.

std::string ShowWord(ScalarKind kind, uint32_t bits) {
    switch (kind) {
    case ScalarKind::Float: return fmt::format("{:.9g} ({:#010x})", std::bit_cast<float>(bits), bits);
    case ScalarKind::Int: return fmt::format("{}", int32_t(bits));
    case ScalarKind::Uint: return fmt::format("{:#x}", bits);
    }
    return "?";
}

uint32_t WordAt(std::span<const uint8_t> bytes, size_t index) {
    uint32_t value = 0;
    if ((index + 1) * 4 <= bytes.size()) std::memcpy(&value, bytes.data() + index * 4, 4);
    return value;
}

// Collects the differing values of one comparison: the first few as lines, then a count and, for
// floats, the largest distance in ULPs and in value.
struct Lines {
    std::vector<std::string>& out;
    size_t max;
    uint64_t ulp = 0;
    double abs = 0;
    size_t differing = 0;
    uint64_t largestUlp = 0;
    double largestAbs = 0;

    // Whether the values match; a mismatch is counted and, while there are few, described.
    template <typename Describe>
    bool Check(ScalarKind kind, uint32_t got, uint32_t expected, Describe describe) {
        bool match = kind == ScalarKind::Float ? ValueMatches(CompareType::F32, got, expected, ulp, abs) : got == expected;
        if (match) return true;
        differing++;
        if (kind == ScalarKind::Float) {
            float a = std::bit_cast<float>(got);
            float b = std::bit_cast<float>(expected);
            if (std::isfinite(a) && std::isfinite(b)) {
                auto key = [](uint32_t bits) {
                    uint64_t magnitude = bits & 0x7FFFFFFFu;
                    return (bits & 0x80000000u) != 0 ? 0x80000000u - magnitude : 0x80000000u + magnitude;
                };
                uint64_t ka = key(got);
                uint64_t kb = key(expected);
                largestUlp = std::max(largestUlp, ka > kb ? ka - kb : kb - ka);
                largestAbs = std::max(largestAbs, double(std::fabs(a - b)));
            }
        }
        if (differing <= max) out.push_back(describe());
        return false;
    }
    void Finish(const std::string& what) {
        if (differing > max) out.push_back(fmt::format("... {} values of {} differ in all", differing, what));
        if (largestUlp != 0) {
            out.push_back(fmt::format("... the largest float difference in {}: {} ULPs, {:.3g}", what, largestUlp, largestAbs));
        }
        differing = 0;
        largestUlp = 0;
        largestAbs = 0;
    }
};

std::vector<std::vector<uint32_t>> ReadRecords(const PlannedDraw& plan, std::span<const uint8_t> bytes, size_t& count,
                                               bool canonicalWinding) {
    size_t stride = plan.RecordWords.size();
    size_t first = plan.Appended ? 4 : 0;
    count = plan.Appended ? WordAt(bytes, 0) : 0;
    if (!plan.Appended) {
        // Records placed by primitive: those that an invocation wrote.
        for (size_t r = 0; r < (bytes.size() / 4) / stride; r++) {
            bool written = false;
            for (size_t w = 0; w < stride; w++) written = written || WordAt(bytes, r * stride + w) != 0;
            count += written ? 1 : 0;
        }
    }
    size_t stored = plan.Appended ? std::min<size_t>(count, RecordCapacity) : (bytes.size() / 4) / stride;
    std::vector<std::vector<uint32_t>> records;
    for (size_t r = 0; r < stored; r++) {
        std::vector<uint32_t> record(stride);
        // Padding words are not compared, and must not decide the order either.
        for (size_t w = 0; w < stride; w++) {
            record[w] = plan.RecordCompared[w] ? WordAt(bytes, first + r * stride + w) : 0;
        }
        if (canonicalWinding && plan.VertexWords != 0) {
            size_t vertices = (stride - plan.RecordHeader) / plan.VertexWords;
            std::vector<std::vector<uint32_t>> each;
            for (size_t v = 0; v < vertices; v++) {
                auto begin = record.begin() + std::ptrdiff_t(plan.RecordHeader + v * plan.VertexWords);
                each.emplace_back(begin, begin + std::ptrdiff_t(plan.VertexWords));
            }
            std::sort(each.begin(), each.end());
            for (size_t v = 0; v < vertices; v++) {
                std::copy(each[v].begin(), each[v].end(),
                          record.begin() + std::ptrdiff_t(plan.RecordHeader + v * plan.VertexWords));
            }
        }
        records.push_back(std::move(record));
    }
    // Appended records come in the order the driver ran the primitives.
    if (plan.Appended) std::sort(records.begin(), records.end());
    return records;
}

std::vector<uint32_t> Words(std::span<const uint8_t> bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); i++) words[i] = WordAt(bytes, i);
    return words;
}

// Records appended in the order invocations ran, in an order of their own, with the words that
// depend on that order cleared.
std::vector<uint32_t> SortedRecords(const std::vector<uint32_t>& words, const RenderBuffer& buffer) {
    std::vector<std::vector<uint32_t>> records;
    for (size_t at = 0; at + buffer.RecordWords <= words.size(); at += buffer.RecordWords) {
        std::vector<uint32_t> record(words.begin() + std::ptrdiff_t(at), words.begin() + std::ptrdiff_t(at + buffer.RecordWords));
        for (size_t w : buffer.UnorderedWords) record.at(w) = 0;
        records.push_back(std::move(record));
    }
    std::sort(records.begin(), records.end());
    std::vector<uint32_t> sorted;
    for (const std::vector<uint32_t>& record : records) sorted.insert(sorted.end(), record.begin(), record.end());
    return sorted;
}

std::string RecordWordName(const PlannedDraw& plan, size_t word) {
    if (word < plan.RecordHeader) return "primitive id";
    if (plan.VertexWords == 0) return fmt::format("word {}", word);
    size_t inVertex = word - plan.RecordHeader;
    size_t vertex = inVertex / plan.VertexWords;
    if (vertex * plan.VertexWords + plan.RecordHeader >= plan.RecordWords.size()) return fmt::format("word {}", word);
    return fmt::format("vertex {} word {}", vertex, inVertex % plan.VertexWords);
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::optional<GraphicsStage> StageOfExtension(std::string_view extension) {
    if (extension == ".vert") return GraphicsStage::Vertex;
    if (extension == ".tesc") return GraphicsStage::TessControl;
    if (extension == ".tese") return GraphicsStage::TessEvaluation;
    if (extension == ".geom") return GraphicsStage::Geometry;
    if (extension == ".frag") return GraphicsStage::Fragment;
    return std::nullopt;
}

VkShaderStageFlagBits VulkanStage(GraphicsStage stage) {
    switch (stage) {
    case GraphicsStage::Vertex: return VK_SHADER_STAGE_VERTEX_BIT;
    case GraphicsStage::TessControl: return VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
    case GraphicsStage::TessEvaluation: return VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
    case GraphicsStage::Geometry: return VK_SHADER_STAGE_GEOMETRY_BIT;
    case GraphicsStage::Fragment: return VK_SHADER_STAGE_FRAGMENT_BIT;
    }
    return VK_SHADER_STAGE_VERTEX_BIT;
}

const char* StageName(GraphicsStage stage) {
    switch (stage) {
    case GraphicsStage::Vertex: return "vs";
    case GraphicsStage::TessControl: return "tcs";
    case GraphicsStage::TessEvaluation: return "tes";
    case GraphicsStage::Geometry: return "gs";
    case GraphicsStage::Fragment: return "fs";
    }
    return "?";
}

uint32_t ResourceBlockBase(GraphicsStage stage) {
    switch (stage) {
    case GraphicsStage::Vertex: return 0x010;
    case GraphicsStage::TessControl: return 0x1B0;
    case GraphicsStage::TessEvaluation: return 0x350;
    case GraphicsStage::Geometry: return 0x4F0;
    case GraphicsStage::Fragment: return 0x690;
    }
    return 0;
}

StageInterface ParseStageInterface(std::string_view source) {
    std::vector<std::string> t = Tokens(source);
    StageInterface result;
    auto at = [&](size_t i) -> const std::string& {
        static const std::string none;
        return i < t.size() ? t[i] : none;
    };
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == "float" && at(i + 1) == "gl_ClipDistance" && at(i + 2) == "[") {
            result.ClipDistances = std::stoi(at(i + 3));
        }
        if (t[i] != "layout" || at(i + 1) != "(") continue;
        // layout( items ) qualifiers... in|out [type name [array]] ;
        std::vector<std::pair<std::string, std::string>> items;
        size_t k = i + 2;
        while (k < t.size() && t[k] != ")") {
            if (t[k] == ",") {
                k++;
                continue;
            }
            std::string name = t[k++];
            std::string value;
            if (at(k) == "=") {
                value = at(k + 1);
                k += 2;
            }
            items.emplace_back(name, value);
        }
        k++;
        std::vector<std::string> qualifiers;
        while (k < t.size() && t[k] != "in" && t[k] != "out" && t[k] != ";" && t[k] != "{") qualifiers.push_back(t[k++]);
        if (at(k) != "in" && at(k) != "out") continue;
        bool input = t[k] == "in";
        k++;
        if (at(k) == ";") {
            // A layout of the stage itself.
            for (const auto& [name, value] : items) {
                if (name == "vertices" && !input) result.PatchVertices = std::stoi(value);
            }
            if (!items.empty() && input && items[0].first != "early_fragment_tests") result.InputPrimitive = items[0].first;
            if (!items.empty() && !input && items[0].first != "vertices") result.OutputPrimitive = items[0].first;
            continue;
        }
        auto location = std::find_if(items.begin(), items.end(), [](const auto& item) { return item.first == "location"; });
        if (location == items.end()) continue;
        Varying v;
        v.Location = std::stoi(location->second);
        for (const std::string& q : qualifiers) {
            if (q == "flat") v.Interp = Interpolation::Flat;
            if (q == "noperspective") v.Interp = Interpolation::NoPerspective;
            if (q == "centroid") v.Interp = Interpolation::Centroid;
            if (q == "patch") v.Patch = true;
        }
        if (!ParseType(at(k), v.Kind, v.Components) || at(k + 2) == "(") {
            throw std::runtime_error("the harness does not read the declaration at location " + location->second +
                                     " of type " + at(k));
        }
        v.Name = at(k + 1);
        v.Arrayed = at(k + 2) == "[";
        (input ? result.Inputs : result.Outputs).push_back(v);
    }
    auto byLocation = [](const Varying& a, const Varying& b) { return a.Location < b.Location; };
    std::stable_sort(result.Inputs.begin(), result.Inputs.end(), byLocation);
    std::stable_sort(result.Outputs.begin(), result.Outputs.end(), byLocation);
    result.WritesPointSize = Assigns(t, "gl_PointSize");
    result.WritesDepth = Assigns(t, "gl_FragDepth");
    result.WritesPrimitiveId = Assigns(t, "gl_PrimitiveID");
    return result;
}

std::string ReplaceIdentifier(std::string_view source, std::string_view name, std::string_view replacement) {
    std::string text;
    for (size_t i = 0; i < source.size();) {
        bool starts = source.compare(i, name.size(), name) == 0 && (i == 0 || !IsIdentifierChar(source[i - 1])) &&
                      (i + name.size() == source.size() || !IsIdentifierChar(source[i + name.size()]));
        if (starts) {
            text += replacement;
            i += name.size();
        } else {
            text += source[i++];
        }
    }
    return text;
}

std::string VulkanGlsl(std::string_view source) {
    std::string text(source);
    bool instance = text.find("gl_InstanceID") != std::string::npos;
    text = ReplaceIdentifier(text, "gl_VertexID", "gl_VertexIndex");
    text = ReplaceIdentifier(text, "gl_InstanceID", "(gl_InstanceIndex - gl_BaseInstanceARB)");
    if (instance) {
        size_t line = text.find('\n', text.find("#version"));
        if (line != std::string::npos) text.insert(line + 1, "#extension GL_ARB_shader_draw_parameters : require\n");
    }
    return text;
}

uint32_t StorageBindingShift(const RenderCase& c) {
    uint32_t shift = 0;
    for (const RenderBuffer& b : c.Buffers) {
        if (b.Kind == VkBufferKind::Uniform) shift = std::max(shift, uint32_t(b.Binding) + 1);
    }
    return shift;
}

std::vector<uint8_t> CompileGlslStage(std::string_view source, GraphicsStage stage, uint32_t storageShift) {
    static const char* const extensions[] = {".vert", ".tesc", ".tese", ".geom", ".frag"};
    static std::atomic<int> counter{0};
    int number = counter++;
    fs::path stem = fs::temp_directory_path() / fmt::format("xlate_render_{}_{}", ::getpid(), number);
    fs::path file = stem.string() + extensions[int(stage)];
    fs::path module = stem.string() + ".spv";
    fs::path log = stem.string() + ".log";
    {
        std::ofstream out(file, std::ios::binary);
        out << source;
    }
    std::string command = fmt::format("glslangValidator -V --target-env vulkan1.1 --shift-ssbo-binding {} -o '{}' '{}' > "
                                      "'{}' 2>&1",
                                      storageShift, module.string(), file.string(), log.string());
    int status = std::system(command.c_str());
    std::string output;
    {
        std::ifstream in(log, std::ios::binary);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(module, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove(module, ignored);
    fs::remove(log, ignored);
    int exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitCode == 127 || exitCode == -1) {
        throw std::runtime_error("glslangValidator did not run (it comes with the Debian package glslang-tools): " +
                                 output);
    }
    if (exitCode != 0 || bytes.empty()) {
        throw std::runtime_error(fmt::format("glslangValidator cannot compile (exit code {}): {}\n{}", exitCode, output,
                                             source));
    }
    return bytes;
}

std::vector<PlannedDraw> PlanDraws(const RenderCase& c, Side side, std::span<const uint8_t> module,
                                   const ResultFile* result, std::vector<std::string>& faults) {
    StageInterface stage = ParseStageInterface(c.Source);
    GraphicsShader underTest{VulkanStage(c.Stage), std::vector<uint8_t>(module.begin(), module.end())};
    std::vector<PlannedDraw> plans;

    auto common = [&](PlannedDraw& plan) {
        plan.Draw.Width = c.Width;
        plan.Draw.Height = c.Height;
        plan.Draw.InstanceCount = c.InstanceCount;
        plan.Draw.FirstVertex = c.FirstVertex;
        plan.Draw.FirstInstance = c.FirstInstance;
        if (side == Side::Glsl) {
            BindGlslBuffers(c, module, plan);
        } else {
            BindTranslatedBuffers(c, module, *result, c.C1, plan, faults);
        }
    };
    auto colorTargets = [&](PlannedDraw& plan, const std::vector<TargetCheck>& targets) {
        plan.Targets = targets;
        for (const TargetCheck& t : targets) {
            ColorTarget target;
            target.Format = t.Kind == ScalarKind::Float ? VK_FORMAT_R32G32B32A32_SFLOAT
                            : t.Kind == ScalarKind::Int ? VK_FORMAT_R32G32B32A32_SINT
                                                        : VK_FORMAT_R32G32B32A32_UINT;
            uint32_t clear = t.Kind == ScalarKind::Float ? std::bit_cast<uint32_t>(FloatClear) : IntegerClear;
            target.Clear = {clear, clear, clear, clear};
            plan.Draw.Colors.push_back(target);
        }
    };
    // The recording geometry shader after a vertex or evaluation shader under test, with its buffer.
    auto recordingGeometry = [&](PlannedDraw& plan, const std::string& primitive) {
        RecordLayout records;
        std::string geometry = RecordingGeometryShader(stage.Outputs, side, primitive, stage.ClipDistances,
                                                       stage.WritesPointSize, records);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_GEOMETRY_BIT, CompileChecked(geometry, GraphicsStage::Geometry)});
        AddRecordBuffer(plan, records, RecordCapacity, true);
    };
    // The harness's attributes for a feeding vertex shader: the position, then the next stage's inputs.
    auto feedingAttributes = [](const std::vector<Varying>& next) {
        std::vector<AttributeSpec> specs{{PositionLocation, ScalarKind::Float, 4, AttributeRole::Position}};
        for (const Varying& v : next) specs.push_back({uint32_t(v.Location), v.Kind, 4, AttributeRole::Random});
        return specs;
    };

    switch (c.Stage) {
    case GraphicsStage::Fragment: {
        PlannedDraw plan;
        plan.What = "image";
        // Triangles, or points of a size that keeps them apart on the grid.
        bool points = c.Topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        plan.Draw.Topology = points ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        std::vector<Varying> inputs = PerVertex(stage.Inputs);
        std::vector<AttributeSpec> specs = feedingAttributes(inputs);
        FillVertices(c, points ? PointGrid(c.Grid) : TriangleGrid(c.Grid), specs, plan.Draw);
        common(plan);
        float pointSize = points ? std::floor(0.6f * float(c.Width) / float(c.Grid)) : 0.0f;
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT,
                                     CompileChecked(FeedingVertexShader(inputs, side, pointSize), GraphicsStage::Vertex)});
        plan.Draw.Shaders.push_back(underTest);
        // Targets by output location; locations the shader leaves out get a target that is not compared.
        int last = -1;
        for (const Varying& v : stage.Outputs) last = std::max(last, v.Location);
        std::vector<TargetCheck> targets(size_t(last + 1), TargetCheck{"", ScalarKind::Float, 0});
        for (const Varying& v : stage.Outputs) {
            targets[size_t(v.Location)] = {fmt::format("{} (location {})", v.Name, v.Location), v.Kind, v.Components};
        }
        colorTargets(plan, targets);
        if (stage.WritesDepth || c.Depth) {
            plan.Draw.Depth = c.Depth ? *c.Depth : DepthTarget{};
            plan.CompareDepth = true;
        }
        plans.push_back(std::move(plan));
        break;
    }
    case GraphicsStage::Vertex: {
        bool points = c.Topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        std::vector<AttributeSpec> specs;
        bool positioned = false;
        for (const Varying& v : stage.Inputs) {
            AttributeRole role = AttributeRole::Random;
            if (!positioned && v.Kind == ScalarKind::Float && v.Components >= 3) {
                role = v.Components == 4 ? AttributeRole::Position : AttributeRole::PositionNoW;
                positioned = true;
            }
            specs.push_back({uint32_t(v.Location), v.Kind, v.Components, role});
        }
        std::vector<SceneVertex> vertices = points ? PointGrid(c.Grid) : TriangleGrid(c.Grid);
        for (bool recorded : {false, true}) {
            PlannedDraw plan;
            plan.What = recorded ? "recorded" : "image";
            plan.Draw.Topology = c.Topology;
            if (specs.empty()) {
                plan.Draw.VertexCount = c.VertexCount;
            } else {
                FillVertices(c, vertices, specs, plan.Draw);
            }
            common(plan);
            plan.Draw.Shaders.push_back(underTest);
            if (recorded) recordingGeometry(plan, points ? "points" : "triangles");
            CaptureLayout layout;
            std::string fragment = CaptureFragmentShader(stage.Outputs, side, true, true, layout);
            plan.Draw.Shaders.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, CompileChecked(fragment, GraphicsStage::Fragment)});
            colorTargets(plan, layout.Targets);
            plans.push_back(std::move(plan));
        }
        break;
    }
    case GraphicsStage::Geometry: {
        PlannedDraw plan;
        plan.What = "image";
        bool points = stage.InputPrimitive == "points";
        if (!points && stage.InputPrimitive != "triangles") {
            throw std::runtime_error("the harness feeds geometry shaders with points or triangles, not " +
                                     stage.InputPrimitive);
        }
        std::vector<Varying> inputs = PerVertex(stage.Inputs);
        std::vector<SceneVertex> vertices = points ? PointGrid(c.Grid) : TriangleGrid(c.Grid);
        plan.Draw.Topology = points ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        if (points && side == Side::Translated && c.TranslatedPointsAsTriangles) {
            std::vector<SceneVertex> tripled;
            for (const SceneVertex& v : vertices) tripled.insert(tripled.end(), 3, v);
            vertices = tripled;
            plan.Draw.Topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        }
        FillVertices(c, vertices, feedingAttributes(inputs), plan.Draw);
        common(plan);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT,
                                     CompileChecked(FeedingVertexShader(inputs, side), GraphicsStage::Vertex)});
        plan.Draw.Shaders.push_back(underTest);
        CaptureLayout layout;
        std::string fragment = CaptureFragmentShader(stage.Outputs, side, stage.WritesPrimitiveId, true, layout);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, CompileChecked(fragment, GraphicsStage::Fragment)});
        colorTargets(plan, layout.Targets);
        plans.push_back(std::move(plan));
        break;
    }
    case GraphicsStage::TessControl: {
        PlannedDraw plan;
        plan.What = "image";
        int n = stage.PatchVertices;
        std::vector<Varying> inputs = PerVertex(stage.Inputs);
        plan.Draw.Topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        plan.Draw.PatchControlPoints = uint32_t(n);
        FillVertices(c, PatchList(c.Patches, uint32_t(n), c.Grid), feedingAttributes(inputs), plan.Draw);
        common(plan);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT,
                                     CompileChecked(FeedingVertexShader(inputs, side), GraphicsStage::Vertex)});
        plan.Draw.Shaders.push_back(underTest);
        RecordLayout records;
        std::vector<Varying> passedOn;
        std::string evaluation = RecordingTessEvaluationShader(stage, side, c.Patches, records, passedOn);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
                                     CompileChecked(evaluation, GraphicsStage::TessEvaluation)});
        CaptureLayout layout;
        std::string fragment = CaptureFragmentShader(passedOn, Side::Glsl, true, true, layout);
        plan.Draw.Shaders.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, CompileChecked(fragment, GraphicsStage::Fragment)});
        colorTargets(plan, layout.Targets);
        AddRecordBuffer(plan, records, c.Patches, false);
        plans.push_back(std::move(plan));
        break;
    }
    case GraphicsStage::TessEvaluation: {
        int n = stage.InputPrimitive == "quads" ? 4 : stage.InputPrimitive == "triangles" ? 3 : 0;
        if (c.PatchVertices != 0) n = c.PatchVertices;
        if (n == 0) throw std::runtime_error("the harness tessellates triangles and quads, not " + stage.InputPrimitive);
        std::vector<Varying> inputs = PerVertex(stage.Inputs);
        std::string control = FeedingTessControlShader(stage, n, side);
        for (bool recorded : {false, true}) {
            PlannedDraw plan;
            plan.What = recorded ? "recorded" : "image";
            plan.Draw.Topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
            plan.Draw.PatchControlPoints = uint32_t(n);
            FillVertices(c, PatchList(c.Patches, uint32_t(n), c.Grid), feedingAttributes(inputs), plan.Draw);
            common(plan);
            plan.Draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT,
                                         CompileChecked(FeedingVertexShader(inputs, Side::Glsl), GraphicsStage::Vertex)});
            plan.Draw.Shaders.push_back({VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                                         CompileChecked(control, GraphicsStage::TessControl)});
            plan.Draw.Shaders.push_back(underTest);
            if (recorded) recordingGeometry(plan, "triangles");
            CaptureLayout layout;
            std::string fragment = CaptureFragmentShader(stage.Outputs, side, true, !c.WindingMayDiffer, layout);
            plan.Draw.Shaders.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, CompileChecked(fragment, GraphicsStage::Fragment)});
            colorTargets(plan, layout.Targets);
            plans.push_back(std::move(plan));
        }
        break;
    }
    }
    return plans;
}

std::vector<std::string> CompareDraws(const RenderCase& c, const PlannedDraw& glslPlan, const DrawResult& glsl,
                                      const PlannedDraw& translatedPlan, const DrawResult& translated, size_t maxLines) {
    std::vector<std::string> problems;
    Lines lines{problems, maxLines, c.Ulp, c.Abs};
    // A case whose GLSL draws nothing would pass whatever the translation does.
    size_t covered = 0;
    for (size_t pixel = 0; pixel < size_t(c.Width) * c.Height; pixel++) {
        bool any = false;
        for (size_t t = 0; t < glslPlan.Targets.size() && t < glsl.Colors.size(); t++) {
            uint32_t clear = glslPlan.Draw.Colors[t].Clear[0];
            for (int k = 0; k < glslPlan.Targets[t].Components; k++) any = any || WordAt(glsl.Colors[t], pixel * 4 + size_t(k)) != clear;
        }
        covered += any ? 1 : 0;
    }
    if (covered == 0) problems.push_back("the GLSL draws nothing: the case puts nothing on the target");
    for (size_t t = 0; t < glslPlan.Targets.size() && t < translated.Colors.size() && t < glsl.Colors.size(); t++) {
        const TargetCheck& check = glslPlan.Targets[t];
        for (uint32_t y = 0; y < c.Height; y++) {
            for (uint32_t x = 0; x < c.Width; x++) {
                size_t texel = (size_t(y) * c.Width + x) * 4;
                for (int k = 0; k < check.Components; k++) {
                    uint32_t got = WordAt(translated.Colors[t], texel + size_t(k));
                    uint32_t expected = WordAt(glsl.Colors[t], texel + size_t(k));
                    lines.Check(check.Kind, got, expected, [&] {
                        return fmt::format("{}: pixel ({}, {}) component {}: translated {}, GLSL {}", check.What, x, y,
                                           "xyzw"[k], ShowWord(check.Kind, got), ShowWord(check.Kind, expected));
                    });
                }
            }
        }
        lines.Finish(check.What);
    }
    if (glslPlan.CompareDepth) {
        for (size_t i = 0; i < glsl.Depth.size() && i < translated.Depth.size(); i++) {
            uint32_t got = std::bit_cast<uint32_t>(translated.Depth[i]);
            uint32_t expected = std::bit_cast<uint32_t>(glsl.Depth[i]);
            lines.Check(ScalarKind::Float, got, expected, [&] {
                return fmt::format("depth: pixel ({}, {}): translated {}, GLSL {}", i % c.Width, i / c.Width,
                                   ShowWord(ScalarKind::Float, got), ShowWord(ScalarKind::Float, expected));
            });
        }
        lines.Finish("depth");
    }
    for (const auto& [index, caseIndex] : glslPlan.Outputs) {
        const RenderBuffer& buffer = c.Buffers[caseIndex];
        const std::string name = CaseBufferName(buffer);
        auto other = std::find_if(translatedPlan.Outputs.begin(), translatedPlan.Outputs.end(),
                                  [&](const auto& o) { return o.second == caseIndex; });
        if (other == translatedPlan.Outputs.end()) {
            problems.push_back("the translated module does not bind the written " + name);
            continue;
        }
        std::vector<uint32_t> expected = Words(glslPlan.Draw.Buffers[index].Data);
        std::vector<uint32_t> got = Words(translatedPlan.Draw.Buffers[other->first].Data);
        const char* unit = "word";
        if (buffer.RecordWords != 0) {
            expected = SortedRecords(expected, buffer);
            got = SortedRecords(got, buffer);
            unit = "word of the sorted records";
        }
        for (size_t w = 0; w < expected.size(); w++) {
            uint32_t value = w < got.size() ? got[w] : 0;
            lines.Check(ScalarKind::Uint, value, expected[w], [&] {
                return fmt::format("{} {} {}: translated {:#010x}, GLSL {:#010x}", name, unit, w, value, expected[w]);
            });
        }
        lines.Finish(name);
    }
    if (glslPlan.RecordBuffer && translatedPlan.RecordBuffer) {
        size_t glslCount = 0;
        size_t translatedCount = 0;
        std::vector<std::vector<uint32_t>> expected =
            ReadRecords(glslPlan, glslPlan.Draw.Buffers[*glslPlan.RecordBuffer].Data, glslCount, c.WindingMayDiffer);
        std::vector<std::vector<uint32_t>> got = ReadRecords(
            translatedPlan, translatedPlan.Draw.Buffers[*translatedPlan.RecordBuffer].Data, translatedCount, c.WindingMayDiffer);
        if (glslCount == 0) problems.push_back("the GLSL records no primitive: the case's scene is empty");
        if (glslCount != translatedCount) {
            problems.push_back(fmt::format("recorded primitives: translated {}, GLSL {}", translatedCount, glslCount));
        }
        for (size_t r = 0; r < expected.size() && r < got.size(); r++) {
            for (size_t w = 0; w < expected[r].size(); w++) {
                ScalarKind kind = glslPlan.RecordWords[w];
                if (!glslPlan.RecordCompared[w]) continue;
                lines.Check(kind, got[r][w], expected[r][w], [&] {
                    return fmt::format("record {} {}: translated {}, GLSL {}", r, RecordWordName(glslPlan, w),
                                       ShowWord(kind, got[r][w]), ShowWord(kind, expected[r][w]));
                });
            }
        }
        lines.Finish("the records");
    }
    auto count = [&](const char* what, uint64_t got, uint64_t expected) {
        if (got != expected) problems.push_back(fmt::format("{}: translated {}, GLSL {}", what, got, expected));
    };
    count("input primitives", translated.Counts.InputPrimitives, glsl.Counts.InputPrimitives);
    count("geometry shader primitives", translated.Counts.GeometryPrimitives, glsl.Counts.GeometryPrimitives);
    count("primitives into the clipper", translated.Counts.ClippingInvocations, glsl.Counts.ClippingInvocations);
    count("primitives out of the clipper", translated.Counts.ClippingPrimitives, glsl.Counts.ClippingPrimitives);
    count("tessellated patches", translated.Counts.TessControlPatches, glsl.Counts.TessControlPatches);
    count("evaluation shader invocations", translated.Counts.TessEvaluationInvocations,
          glsl.Counts.TessEvaluationInvocations);
    return problems;
}

namespace {

std::vector<std::string> RenderSides(VkGraphicsRunner& runner, const RenderCase& c, std::vector<PlannedDraw>& glslPlans,
                                     std::vector<PlannedDraw>& otherPlans) {
    std::vector<std::string> problems;
    if (glslPlans.size() != otherPlans.size()) throw std::runtime_error("the two sides plan different draws");
    for (size_t i = 0; i < glslPlans.size(); i++) {
        DrawResult glsl = runner.Draw(glslPlans[i].Draw);
        DrawResult other = runner.Draw(otherPlans[i].Draw);
        for (std::string& line : CompareDraws(c, glslPlans[i], glsl, otherPlans[i], other)) {
            problems.push_back(glslPlans[i].What + ": " + line);
        }
    }
    return problems;
}

} // namespace

std::vector<std::string> RenderAndCompare(VkGraphicsRunner& runner, const RenderCase& c, const Translated& translated) {
    std::vector<uint8_t> glslModule = CompileGlslStage(VulkanGlsl(c.Source), c.Stage, StorageBindingShift(c));
    std::vector<std::string> faults;
    std::vector<PlannedDraw> glslPlans = PlanDraws(c, Side::Glsl, glslModule, nullptr, faults);
    std::vector<PlannedDraw> translatedPlans = PlanDraws(c, Side::Translated, translated.Module, &translated.Result, faults);
    std::vector<std::string> problems = faults;
    for (std::string& line : RenderSides(runner, c, glslPlans, translatedPlans)) problems.push_back(std::move(line));
    return problems;
}

std::vector<std::string> CompareGlslSpellings(VkGraphicsRunner& runner, const RenderCase& c, std::string_view otherSource) {
    std::vector<uint8_t> first = CompileGlslStage(VulkanGlsl(c.Source), c.Stage, StorageBindingShift(c));
    std::vector<uint8_t> second = CompileGlslStage(VulkanGlsl(otherSource), c.Stage, StorageBindingShift(c));
    std::vector<std::string> faults;
    std::vector<PlannedDraw> firstPlans = PlanDraws(c, Side::Glsl, first, nullptr, faults);
    std::vector<PlannedDraw> secondPlans = PlanDraws(c, Side::Glsl, second, nullptr, faults);
    return RenderSides(runner, c, firstPlans, secondPlans);
}

} // namespace Kestrov::Testing
