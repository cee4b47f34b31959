/*
 * Builds the GLSL stages that surround a shader under test, reads that shader's interface out of
 * its source text, and compiles GLSL to SPIR-V. ParseStageInterface turns declarations into
 * varyings sorted by location; the generators turn such lists into shader text, and those that
 * capture or record also fill a layout saying how to read the results back. A Side argument
 * decides how values cross the interface shared with the tested stage: in native types, or as raw
 * bits in vec4 carriers. Generated text can then go through CompileChecked, which compiles and
 * validates it. Nothing is kept between calls, so results depend on the arguments alone.
 */
#include "common/GraphicsStages.h"

#include "common/SpirvVal.h"

#include <fmt/format.h>
#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace Kestrov::Testing {

namespace {

// ---------------------------------------------------------------------------------------------
// Reading GLSL declarations.

std::string WithoutComments(std::string_view source) {
    std::string text;
    for (size_t i = 0; i < source.size();) {
        // Near the end of the text compare sees a shorter piece and does not match, so no extra
        // bounds check is needed. The skip stops at the newline, which is then copied, so the
        // tokens on both sides stay apart.
        if (source.compare(i, 2, "//") == 0) {
            while (i < source.size() && source[i] != '\n') i++;
        } else if (source.compare(i, 2, "/*") == 0) {
            size_t end = source.find("*/", i + 2);
            // An unterminated block comment swallows the rest of the source.
            i = end == std::string_view::npos ? source.size() : end + 2;
            text += ' ';
        } else {
            text += source[i++];
        }
    }
    return text;
}

// Returns false for anything but the three scalars and their vectors of two to four components,
// such as bool or mat4. On false, kind may already have been overwritten, so callers must not use
// the outputs.
bool ParseType(const std::string& type, ScalarKind& kind, int& components) {
    if (type == "float" || type == "int" || type == "uint") {
        kind = type == "float" ? ScalarKind::Float : type == "int" ? ScalarKind::Int : ScalarKind::Uint;
        components = 1;
        return true;
    }
    // Strips an integer prefix and expects "vecN" to remain: "ivec3" sets Int, leaves "vec3" and
    // gives 3 components. The scalars were handled above, so the "i" of "int" never gets here.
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
    // The cast matters because std::isalnum is undefined for negative char values, which non-ASCII
    // bytes can be.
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
            // A dot joins the token only when the token began with a digit, so "1.5" stays whole
            // while "v.x" becomes three tokens.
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
    // "==" arrives as two "=" tokens, which is why the token after the first "=" is looked at too.
    // The bound keeps i + 2 inside the list and, being written as an addition, also holds for an
    // empty list.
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
    // GLSL has no one-component vector type, so a single component takes the scalar name; Int with
    // 3 gives "ivec3".
    if (components == 1) return ScalarName(kind);
    const char* prefix = kind == ScalarKind::Float ? "" : kind == ScalarKind::Int ? "i" : "u";
    return fmt::format("{}vec{}", prefix, components);
}

std::string Zero(ScalarKind kind) {
    return kind == ScalarKind::Float ? "0.0" : kind == ScalarKind::Int ? "0" : "0u";
}

// A value of `components` components made a four-component vector of its kind.
std::string Pad4(ScalarKind kind, int components, const std::string& value) {
    // Missing components are filled with zeros of the same kind: Int, 2 and "v_3" give "ivec4(v_3,
    // 0, 0)". A full vector is returned as it stands.
    if (components == 4) return value;
    std::string text = TypeName(kind, 4) + "(" + value;
    for (int i = components; i < 4; i++) text += ", " + Zero(kind);
    return text + ")";
}

// The four floats that carry a value across an interface of the translated module.
std::string ToCarrier(ScalarKind kind, int components, const std::string& value) {
    // Padding comes before the bit cast, so the filler is a zero of the value's own kind. The cast
    // keeps the bits: an integer 5 travels as the float whose bit pattern is 5, not as 5.0.
    std::string padded = Pad4(kind, components, value);
    switch (kind) {
    case ScalarKind::Float: return padded;
    case ScalarKind::Int: return "intBitsToFloat(" + padded + ")";
    case ScalarKind::Uint: return "uintBitsToFloat(" + padded + ")";
    }
    return padded;
}

// Undoes ToCarrier. The carrier must be a vec4, and the result is always a four-component vector,
// with the padding still in it.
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
    // Converting int to uint in GLSL keeps the bit pattern, so -1 becomes 0xFFFFFFFF and no
    // separate bit cast is needed.
    case ScalarKind::Int: return "uvec4(" + value4 + ")";
    case ScalarKind::Uint: return value4;
    }
    return value4;
}

std::string Qualifiers(const Varying& v, bool fragmentInput) {
    // GLSL demands flat for integer fragment inputs. The test is on the varying's kind, not its
    // declared type, so integers carried in a vec4 are flat as well; interpolation would destroy
    // their bits.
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
    // Both sides end in the same form, a four-component vector of the varying's kind, so the code
    // that records or captures it need not know the side.
    return side == Side::Translated ? FromCarrier(v.Kind, expression) : Pad4(v.Kind, v.Components, expression);
}

// A four-component vector of a kind written to a shared varying.
std::string WriteShared(const Varying& v, Side side, const std::string& value4) {
    // The value must already have four components; that is why the carrier call passes 4 instead
    // of the varying's own count.
    return side == Side::Translated ? ToCarrier(v.Kind, 4, value4) : value4;
}

} // namespace

std::vector<Varying> PerVertex(const std::vector<Varying>& varyings) {
    // The order of the input is kept, so a list sorted by location stays sorted.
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
std::string FeedingVertexShader(const std::vector<Varying>& next, Side side, float pointSize) {
    std::string text = "#version 450\n";
    // This attribute shares the location space with those below, so no varying may sit at
    // PositionLocation.
    text += fmt::format("layout(location = {}) in vec4 h_position;\n", PositionLocation);
    for (const Varying& v : next) {
        // Attributes have the same native type on both sides, so one vertex buffer layout serves
        // both. Only the output v_ changes with the side.
        text += fmt::format("layout(location = {0}) in {1} a_{0};\n", v.Location, TypeName(v.Kind, 4));
        text += fmt::format("layout(location = {0}) out {1} v_{0};\n", v.Location, SharedType(v, side, true));
    }
    text += "void main() {\n    gl_Position = h_position;\n";
    // A size of zero or less leaves gl_PointSize unwritten.
    if (pointSize > 0) text += fmt::format("    gl_PointSize = {:.1f};\n", pointSize);
    for (const Varying& v : next) {
        text += fmt::format("    v_{} = {};\n", v.Location, WriteShared(v, side, fmt::format("a_{}", v.Location)));
    }
    return text + "}\n";
}

// A fragment shader that writes each varying of the stage before it into a target of its own,
// then gl_FragCoord, then (when asked) gl_PrimitiveID and gl_FrontFacing.
std::string CaptureFragmentShader(const std::vector<Varying>& previous, Side side, bool primitiveId, bool frontFacing,
                                  CaptureLayout& layout) {
    std::string text = "#version 450\n";
    // Assignments are gathered apart from the declarations, because one pass over the varyings
    // makes both while the declarations must come before main.
    std::string body;
    int target = 0;
    for (const Varying& v : previous) {
        text += fmt::format("layout(location = {0}) {1}in {2} v_{0};\n", v.Location, Qualifiers(v, true),
                            SharedType(v, side, false));
        text += fmt::format("layout(location = {}) out {} o_{};\n", target, TypeName(v.Kind, 4), target);
        body += fmt::format("    o_{} = {};\n", target, ReadShared(v, side, fmt::format("v_{}", v.Location)));
        // Targets are appended in step with the output number, so entry i describes colour output
        // i only if the layout comes in empty.
        layout.Targets.push_back({fmt::format("{} (location {})", v.Name, v.Location), v.Kind, v.Components});
        target++;
    }
    text += fmt::format("layout(location = {}) out vec4 o_coord;\n", target);
    body += "    o_coord = gl_FragCoord;\n";
    layout.Targets.push_back({"gl_FragCoord", ScalarKind::Float, 4});
    target++;
    // Both values share one integer target: the id in x, the facing in y. With facing alone x is a
    // constant 0, and the "-" in the label marks that unused place.
    if (primitiveId || frontFacing) {
        text += fmt::format("layout(location = {}) out ivec4 o_primitive;\n", target);
        body += fmt::format("    o_primitive = ivec4({}, {}, 0, 0);\n", primitiveId ? "gl_PrimitiveID" : "0",
                            frontFacing ? "gl_FrontFacing ? 1 : 0" : "0");
        layout.Targets.push_back({primitiveId && frontFacing ? "gl_PrimitiveID, gl_FrontFacing"
                                  : primitiveId              ? "gl_PrimitiveID"
                                                             : "-, gl_FrontFacing",
                                  ScalarKind::Int, 2});
        // Two components are assumed above; with the id alone only x carries anything, so the
        // count drops to one.
        if (!frontFacing) layout.Targets.back().Components = 1;
    }
    // gl_FragCoord uses one target and the built-in pair another, so six varyings fit with the
    // pair (6 + 1 + 1 = 8) and seven without it.
    if (layout.Targets.size() > 8) throw std::runtime_error("more varyings than the harness has colour targets");
    return text + "void main() {\n" + body + "}\n";
}

namespace {

void AddVaryingWords(RecordLayout& layout, const Varying& v) {
    // Brings Compared level with words pushed before this varying, such as a position, and marks
    // them as compared. It must run before the new words go in, or the flags would shift.
    layout.Compared.resize(layout.Words.size(), true);
    for (int k = 0; k < 4; k++) {
        layout.Words.push_back(v.Kind);
        // A varying takes four words whatever its size, but padding is not compared: a vec2 gives
        // true, true, false, false.
        layout.Compared.push_back(k < v.Components);
    }
}

} // namespace

// A geometry shader that appends each primitive it receives to a storage buffer (its primitive
// id, then per vertex the position, the point size and clip distances when the stage before writes
// them, and the varyings) and passes the primitive on unchanged.
std::string RecordingGeometryShader(const std::vector<Varying>& previous, std::span<const BuiltInMember> previousBlock,
                                    Side side, const std::string& primitive, int clipDistances, bool pointSize,
                                    RecordLayout& layout) {
    // Every name other than "points" and "lines" is taken as a primitive of three vertices.
    int vertices = primitive == "points" ? 1 : primitive == "lines" ? 2 : 3;
    const char* output = vertices == 1 ? "points" : vertices == 2 ? "line_strip" : "triangle_strip";
    layout.Header = 1;
    // Must equal both the words pushed per vertex below and the steps of w in the shader. With a
    // point size, two clip distances and three varyings it is 4 + 1 + 2 + 12 = 19, so a triangle's
    // record has 1 + 3 * 19 = 58 words.
    layout.VertexWords = 4 + (pointSize ? 1 : 0) + size_t(clipDistances) + 4 * previous.size();
    layout.Words.assign(layout.Header, ScalarKind::Int);
    for (int i = 0; i < vertices; i++) {
        for (int k = 0; k < 4 + (pointSize ? 1 : 0) + clipDistances; k++) layout.Words.push_back(ScalarKind::Float);
        for (const Varying& v : previous) AddVaryingWords(layout, v);
    }
    // Needed when there are no varyings, since then AddVaryingWords has not run and the header and
    // position words still lack flags.
    layout.Compared.resize(layout.Words.size(), true);
    size_t stride = layout.Words.size();

    std::string text = "#version 450\n";
    text += fmt::format("layout({}) in;\nlayout({}, max_vertices = {}) out;\n", primitive, output, vertices);
    // These members describe the output block, and also the input block when the stage before
    // gives no member list.
    std::string members = "    vec4 gl_Position;\n";
    if (pointSize) members += "    float gl_PointSize;\n";
    if (clipDistances > 0) members += fmt::format("    float gl_ClipDistance[{}];\n", clipDistances);
    // The block that meets the stage before has the members of that stage's block, in its order
    // (the translation declares all four built-ins, glslang those that the source names).
    std::string inMembers;
    for (const BuiltInMember& member : previousBlock) {
        switch (static_cast<spv::BuiltIn>(member.BuiltIn)) {
        case spv::BuiltIn::Position: inMembers += "    vec4 gl_Position;\n"; break;
        case spv::BuiltIn::PointSize: inMembers += "    float gl_PointSize;\n"; break;
        case spv::BuiltIn::ClipDistance:
            inMembers += fmt::format("    float gl_ClipDistance[{}];\n", member.ArrayLength);
            break;
        case spv::BuiltIn::CullDistance:
            inMembers += fmt::format("    float gl_CullDistance[{}];\n", member.ArrayLength);
            break;
        // A built-in with no declaration here would leave the input block unlike the one it has to
        // match, so it stops the test.
        default: throw std::runtime_error(fmt::format("the stage before passes on built-in {}", member.BuiltIn));
        }
    }
    // gl_in is left unsized; GLSL takes its length from the input primitive layout.
    text += "in gl_PerVertex {\n" + (inMembers.empty() ? members : inMembers) + "} gl_in[];\n";
    text += "out gl_PerVertex {\n" + members + "};\n";
    for (const Varying& v : previous) {
        std::string type = SharedType(v, side, false);
        text += fmt::format("layout(location = {0}) in {1} v_{0}[];\n", v.Location, type);
        // The copy keeps the location and the type, carrier or native, so the fragment shader sees
        // the same interface with or without this stage. The qualifiers are those of a fragment
        // input because that is where the value goes next.
        text += fmt::format("layout(location = {0}) {1}out {2} w_{0};\n", v.Location, Qualifiers(v, true), type);
    }
    // The count and three pads make a header of 16 bytes; under std430 the words then follow with
    // a stride of 4 bytes.
    text += fmt::format("layout(set = {}, binding = 0, std430) buffer Records {{ uint count; uint pad0; uint pad1; "
                        "uint pad2; uint words[]; }} records;\n",
                        HarnessSet);
    // The atomic gives each invocation a record of its own, but in order of arrival, which may
    // differ from primitive order. The primitive id in word 0 lets a reader tell the records
    // apart.
    text += "void main() {\n    uint r = atomicAdd(records.count, 1u);\n";
    text += fmt::format("    uint at = r * {}u;\n", stride);
    // Primitives past the capacity are not recorded, though the counter still rises, so a count
    // above RecordCapacity shows that some were dropped.
    text += fmt::format("    if (r < {}u) records.words[at] = uint(gl_PrimitiveIDIn);\n", RecordCapacity);
    text += fmt::format("    for (int i = 0; i < {}; i++) {{\n", vertices);
    text += fmt::format("        if (r < {}u) {{\n", RecordCapacity);
    text += fmt::format("            uint w = at + {}u + uint(i) * {}u;\n", layout.Header, layout.VertexWords);
    // From here the words must be written in the order in which the layout was filled: position,
    // point size, clip distances, varyings.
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
    // The outputs lie outside the capacity test, so primitives that were not recorded are still
    // drawn. They are set again for each vertex because EmitVertex leaves output values undefined.
    text += "        gl_Position = gl_in[i].gl_Position;\n";
    if (pointSize) text += "        gl_PointSize = gl_in[i].gl_PointSize;\n";
    for (int k = 0; k < clipDistances; k++) {
        text += fmt::format("        gl_ClipDistance[{0}] = gl_in[i].gl_ClipDistance[{0}];\n", k);
    }
    for (const Varying& v : previous) text += fmt::format("        w_{0} = v_{0}[i];\n", v.Location);
    // With a geometry stage present, the fragment shader's gl_PrimitiveID is whatever that stage
    // wrote, so the incoming id has to be handed on.
    text += "        gl_PrimitiveID = gl_PrimitiveIDIn;\n        EmitVertex();\n    }\n}\n";
    return text;
}

namespace {

std::string TessLevels() {
    // Levels depend on the patch id only, so repeated runs tessellate alike while patches differ.
    // Patch 5 gets outer levels 4, 3, 2, 3 and inner levels 2, 2. The statements also declare p,
    // which the per-patch values placed after them use.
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
    // The 8 bytes between the two base offsets are two floats, hence the shift by 2. A vec4 at
    // location 2 lies in p_2.z, p_2.w, p_3.x and p_3.y.
    return {v.Location + (component + 2) / 4, (component + 2) % 4};
}

// The translated per-patch vectors that hold a list of per-patch varyings, declared as p_<location>.
std::string TranslatedPatchDeclarations(const std::vector<Varying>& perPatch, const char* direction) {
    std::vector<int> locations;
    for (const Varying& v : perPatch) {
        for (int c = 0; c < v.Components; c++) locations.push_back(TranslatedPatchSlot(v, c).first);
    }
    std::sort(locations.begin(), locations.end());
    // Neighbouring varyings can share a vector: vec4s at locations 0 and 1 both reach into p_1.
    // Declaring it twice would not compile, so duplicates are dropped, and the sort makes them
    // adjacent for std::unique.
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
        // Components the varying does not have read as 0.0 and touch no vector. A vec3 at location
        // 0 gives "vec4(p_0.z, p_0.w, p_1.x, 0.0)".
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
    // The braces give each varying its own scope, so the name carrier can be declared again for
    // the next one.
    std::string text = indent + "{\n" + indent + "    vec4 carrier = " + carrier + ";\n";
    // Only the varying's own components are written, since the remaining ones of a translated
    // vector may belong to a neighbour.
    for (int c = 0; c < v.Components; c++) {
        auto [location, component] = TranslatedPatchSlot(v, c);
        text += fmt::format("{}    p_{}.{} = carrier.{};\n", indent, location, "xyzw"[component], "xyzw"[c]);
    }
    return text + indent + "}\n";
}

} // namespace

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
        // Per-patch varyings do not keep their locations on the translated side, so they are
        // declared as the shared vectors and not one by one.
        text += TranslatedPatchDeclarations(PerPatch(evaluation.Inputs), "out");
    } else {
        for (const Varying& v : PerPatch(evaluation.Inputs)) {
            text += fmt::format("layout(location = {0}) patch out {1} q_{0};\n", v.Location, TypeName(v.Kind, 4));
        }
    }
    text += "void main() {\n";
    // A control shader invocation may write only its own control point, so each per-vertex output
    // is indexed by gl_InvocationID.
    text += "    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n";
    for (const Varying& v : PerVertex(evaluation.Inputs)) {
        text += fmt::format("    b_{0}[gl_InvocationID] = {1};\n", v.Location,
                            WriteShared(v, side, fmt::format("a_{}[gl_InvocationID]", v.Location)));
    }
    // Levels and per-patch outputs belong to the patch, so a single invocation writes them.
    // TessLevels comes first in the block because it declares p.
    text += "    if (gl_InvocationID == 0) {\n" + TessLevels();
    for (const Varying& v : PerPatch(evaluation.Inputs)) {
        // The location goes into x so that varyings differ from each other, and p so that patches
        // do: location 2 in patch 3 gives (5.5, 0.75, -1.5, 2.0).
        std::string value = fmt::format("vec4(float(p) + {}.5, 0.25 * float(p), -1.5, 2.0)", v.Location);
        // The constructor converts by value, so for Int the fractions are cut off: 5.5 becomes 5
        // and -1.5 becomes -1.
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
    // The patch size picks the domain, triangles for 3 and quads for 4, with one control point at
    // each corner.
    if (n != 3 && n != 4) throw std::runtime_error("the harness tessellates patches of 3 or 4 control points only");
    std::vector<Varying> perVertex = PerVertex(control.Outputs);
    std::vector<Varying> perPatch = PerPatch(control.Outputs);
    // No header is needed, as a record's place follows from the patch id and not from a counter.
    layout.Header = 0;
    layout.VertexWords = 4 * perVertex.size();
    layout.Words.clear();
    layout.Compared.clear();
    for (int i = 0; i < n; i++) {
        for (const Varying& v : perVertex) AddVaryingWords(layout, v);
    }
    for (const Varying& v : perPatch) AddVaryingWords(layout, v);
    // The last six words are the four outer and two inner levels. Three control points with two
    // varyings each, plus one per-patch varying, give a record of 24 + 4 + 6 = 34 words.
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
    // Used both for the value passed on and for the recorded one, so the two cannot differ in how
    // they read the patch data.
    auto patchValue = [&](const Varying& v) {
        return ReadShared(v, side, side == Side::Translated ? TranslatedPatchRead(v) : fmt::format("q_{}", v.Location));
    };
    text += fmt::format("layout(set = {}, binding = 0, std430) buffer Records {{ uint words[]; }} records;\n", HarnessSet);
    // Outputs are numbered afresh from 0. Per-vertex and per-patch values become ordinary outputs
    // of one stage here, and their old locations could clash.
    int out = 0;
    std::string body;
    passedOn.clear();
    for (const Varying& v : perVertex) {
        Varying o = v;
        o.Location = out;
        o.Arrayed = false;
        o.Interp = v.Kind == ScalarKind::Float ? Interpolation::Smooth : Interpolation::Flat;
        // Outputs are native four-component vectors on either side; the carrier form ends at this
        // stage's inputs.
        text += fmt::format("layout(location = {}) {}out {} o_{};\n", out, Qualifiers(o, false), TypeName(v.Kind, 4), out);
        std::string c[4];
        for (int i = 0; i < n; i++) c[i] = ReadShared(v, side, fmt::format("c_{}[{}]", v.Location, i));
        if (v.Kind != ScalarKind::Float) {
            // Integers cannot be interpolated, so the first control point stands for the patch.
            // The other points are still covered by the record.
            body += fmt::format("    o_{} = {};\n", out, c[0]);
        } else if (n == 3) {
            // For triangles the three tessellation coordinates sum to 1 and serve directly as
            // weights of the control points.
            body += fmt::format("    o_{} = gl_TessCoord.x * {} + gl_TessCoord.y * {} + gl_TessCoord.z * {};\n", out,
                                c[0], c[1], c[2]);
        } else {
            // Control points go round the quad: 0 at (0,0), 1 at (1,0), 2 at (1,1), 3 at (0,1).
            // That is why the second inner mix runs from 3 to 2.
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
        // Past this stage there are no patches, so the value becomes an ordinary flat varying with
        // the same value at each vertex.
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
    // The output is a vec4, but only two inner levels exist, so two components are announced and
    // the rest are zero.
    passedOn.push_back({out + 1, ScalarKind::Float, 2, Interpolation::Flat, false, false, "gl_TessLevelInner"});

    text += "void main() {\n";
    // The buffer must hold the number of patches times the stride in words. Each evaluation point
    // of a patch writes the same values to the same place, so no atomic is needed.
    text += fmt::format("    uint at = uint(gl_PrimitiveID) * {}u;\n", stride);
    std::string record;
    // The order, control points first and the varyings within each, must be the one in which the
    // layout was filled above.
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
    // By now at has moved past all varyings and stays put, so the levels lie at fixed offsets 0 to
    // 5 from it.
    for (int k = 0; k < 4; k++) {
        record += fmt::format("    records.words[at + {}u] = floatBitsToUint(gl_TessLevelOuter[{}]);\n", k, k);
    }
    record += "    records.words[at + 4u] = floatBitsToUint(gl_TessLevelInner[0]);\n";
    record += "    records.words[at + 5u] = floatBitsToUint(gl_TessLevelInner[1]);\n";
    text += record + body;
    // The patch's cell: columns and rows of the square grid that holds all patches.
    uint32_t columns = 1;
    while (columns * columns < patches) columns++;
    // Clip space is 2 wide, so a cell measures 2 / columns. Five patches need 3 columns; patch 4
    // falls in column 1, row 1, with its origin at 2 / 3 - 1, about -0.333, on both axes. Nine
    // significant digits are enough to give back a float exactly.
    text += fmt::format("    int cell = gl_PrimitiveID % {0};\n    vec2 origin = vec2(float(cell % {1}), float(cell / "
                        "{1})) * {2} - 1.0;\n",
                        columns * columns, columns, fmt::format("{:.9g}", 2.0 / columns));
    if (n == 3) {
        // Local coordinates run from 0.1 to 0.9 of the cell, which leaves a gap between patches so
        // that none covers another's pixels.
        text += "    vec2 local = gl_TessCoord.x * vec2(0.1, 0.1) + gl_TessCoord.y * vec2(0.9, 0.1) + gl_TessCoord.z * "
                "vec2(0.1, 0.9);\n";
    } else {
        text += "    vec2 local = vec2(0.1) + 0.8 * gl_TessCoord.xy;\n";
    }
    text += fmt::format("    gl_Position = vec4(origin + local * {}, 0.5, 1.0);\n}}\n", fmt::format("{:.9g}", 2.0 / columns));
    return text;
}

// Every module that the harness compiles is validated, like every module the tests make.
std::vector<uint8_t> CompileChecked(const std::string& source, GraphicsStage stage, const BindingShifts& shifts) {
    std::vector<uint8_t> module = CompileGlslStage(source, stage, shifts);
    std::string problems = ValidateSpirv(module);
    // The source goes into the message because generated shaders have no file to look them up in.
    if (!problems.empty()) throw std::runtime_error("compiled GLSL does not validate: " + problems + "\n" + source);
    return module;
}

std::optional<GraphicsStage> StageOfExtension(std::string_view extension) {
    if (extension == ".vert") return GraphicsStage::Vertex;
    if (extension == ".tesc") return GraphicsStage::TessControl;
    if (extension == ".tese") return GraphicsStage::TessEvaluation;
    if (extension == ".geom") return GraphicsStage::Geometry;
    if (extension == ".frag") return GraphicsStage::Fragment;
    // The leading dot is part of the match; an extension outside this list is reported as no stage
    // and does not throw.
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
    // Reached only for a value outside the enumeration.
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

StageInterface ParseStageInterface(std::string_view source) {
    std::vector<std::string> t = Tokens(source);
    StageInterface result;
    // Reads past the end give an empty string, so looking ahead needs no bounds checks. The empty
    // string is static because a reference to it is returned.
    auto at = [&](size_t i) -> const std::string& {
        static const std::string none;
        return i < t.size() ? t[i] : none;
    };
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == "float" && at(i + 1) == "gl_ClipDistance" && at(i + 2) == "[") {
            // The size has to be a plain number, as std::stoi throws on a name. If several
            // declarations match, the last one counts.
            result.ClipDistances = std::stoi(at(i + 3));
        }
        if (t[i] != "layout" || at(i + 1) != "(") continue;
        // layout( items ) qualifiers... in|out [type name [array]] ;
        std::vector<std::pair<std::string, std::string>> items;
        size_t k = i + 2;
        // An item without a value keeps an empty one: "location = 2, component = 1" gives two
        // pairs, while "triangles" gives ("triangles", ""). A value is a single token, so
        // expressions are not understood.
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
        // Declarations that reach ";" or "{" first, such as uniform and storage blocks, are not
        // part of the stage interface and are passed over.
        if (at(k) != "in" && at(k) != "out") continue;
        bool input = t[k] == "in";
        k++;
        if (at(k) == ";") {
            // A layout of the stage itself.
            for (const auto& [name, value] : items) {
                if (name == "vertices" && !input) result.PatchVertices = std::stoi(value);
            }
            // The first item is taken as the primitive, so "layout(triangles, equal_spacing, ccw)
            // in;" gives "triangles".
            if (!items.empty() && input && items[0].first != "early_fragment_tests") result.InputPrimitive = items[0].first;
            // A control shader's "vertices = 3" is not a primitive and has already gone into
            // PatchVertices.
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
        // Matrices, structures and blocks with a location end here. Throwing is deliberate: a
        // varying left out would shrink the comparison without anyone noticing.
        if (!ParseType(at(k), v.Kind, v.Components) || at(k + 2) == "(") {
            throw std::runtime_error("the harness does not read the declaration at location " + location->second +
                                     " of type " + at(k));
        }
        v.Name = at(k + 1);
        // Only brackets after the name are seen, as in "in vec4 color[];".
        v.Arrayed = at(k + 2) == "[";
        (input ? result.Inputs : result.Outputs).push_back(v);
    }
    auto byLocation = [](const Varying& a, const Varying& b) { return a.Location < b.Location; };
    // Sorting makes generated shaders and layouts independent of declaration order; the stable
    // form keeps source order among varyings at one location.
    std::stable_sort(result.Inputs.begin(), result.Inputs.end(), byLocation);
    std::stable_sort(result.Outputs.begin(), result.Outputs.end(), byLocation);
    // These look through the tokens of the whole source, so an assignment in any function counts,
    // even one behind a condition.
    result.WritesPointSize = Assigns(t, "gl_PointSize");
    result.WritesDepth = Assigns(t, "gl_FragDepth");
    result.WritesPrimitiveId = Assigns(t, "gl_PrimitiveID");
    return result;
}

std::string ReplaceIdentifier(std::string_view source, std::string_view name, std::string_view replacement) {
    std::string text;
    for (size_t i = 0; i < source.size();) {
        // Both neighbours must be non-identifier characters, so "gl_VertexID" is not found inside
        // "my_gl_VertexID2". The end test comes first and guards the index after it. The name must
        // not be empty, because a match advances by its length.
        bool starts = source.compare(i, name.size(), name) == 0 && (i == 0 || !IsIdentifierChar(source[i - 1])) &&
                      (i + name.size() == source.size() || !IsIdentifierChar(source[i + name.size()]));
        if (starts) {
            // The replacement goes straight to the output and is not searched again, so it may
            // contain the name itself.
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
    // Has to be asked before the replacements below, which remove the name.
    bool instance = text.find("gl_InstanceID") != std::string::npos;
    text = ReplaceIdentifier(text, "gl_VertexID", "gl_VertexIndex");
    // Vulkan's gl_InstanceIndex includes the first instance of the draw, while gl_InstanceID
    // counts from zero. With a first instance of 10, the third instance has index 12 and gives 12
    // - 10 = 2. The parentheses keep the difference whole inside larger expressions.
    text = ReplaceIdentifier(text, "gl_InstanceID", "(gl_InstanceIndex - gl_BaseInstanceARB)");
    if (instance) {
        // The extension line goes directly after #version, which must come first, and before any
        // code, as GLSL requires. Without a #version line the outer search also finds nothing and
        // no line is added.
        size_t line = text.find('\n', text.find("#version"));
        if (line != std::string::npos) text.insert(line + 1, "#extension GL_ARB_shader_draw_parameters : require\n");
    }
    return text;
}

std::vector<uint8_t> CompileGlslStage(std::string_view source, GraphicsStage stage, const BindingShifts& shifts) {
    // Indexed by the value of the enumeration, so the order must be that of GraphicsStage,
    // starting with Vertex at 0.
    static const char* const stages[] = {"vert", "tesc", "tese", "geom", "frag"};
    GlslangOutput compiled = CompileGlslText(source, stages[int(stage)], shifts);
    if (!compiled.Success) {
        throw std::runtime_error(fmt::format("glslang cannot compile: {}\n{}", compiled.Messages, source));
    }
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // module would be copied.
    return std::move(compiled.Spirv);
}

} // namespace Kestrov::Testing
