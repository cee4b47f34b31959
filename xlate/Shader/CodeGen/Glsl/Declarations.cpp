/*
 * Writes the global part of a GLSL program: version and extension lines, resources, stage layout,
 * interface variables and the helper functions in use. Declare runs these steps in a fixed order,
 * reads definitions, host capabilities and target API from the context, and appends the lines to
 * that same context. DeclareLocals stands apart and serves one function at a time. The target API
 * and transform feedback change the form of many lines, so the qualifiers are put together piece
 * by piece as strings.
 */
#include "Shader/CodeGen/Glsl/Declarations.h"

#include "Common/EmbeddedResources.h"
#include "Common/Failures.h"
#include "Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Shader/InputTopology.h"
#include "Shader/OutputTopology.h"
#include "Shader/SamplerType.h"
#include "Shader/TessPatchType.h"
#include "Shader/TessSpacing.h"
#include "Shader/TextureFormat.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using StructuredIr::IoDefinition;
using StructuredIr::UsedHelperFunctions;
using Translation::AggregateType;
using Translation::HostApi;

namespace {

constexpr const char* HelperFolder = "Kestrov.Graphics.Shader/CodeGen/Glsl/HelperFunctions/";

// Stages without a case, such as vertex and fragment, write nothing here, not even the blank line.
void DeclareStageLayout(CodeGenContext& context) {
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    const GpuGraphicsState& state = definitions.GraphicsState;
    switch (definitions.Stage) {
    case ShaderStage::Compute:
        context.AppendLine("layout (local_size_x = " + NumberFormatter::FormatInt(definitions.ComputeLocalSizeX) +
                           ", local_size_y = " + NumberFormatter::FormatInt(definitions.ComputeLocalSizeY) +
                           ", local_size_z = " + NumberFormatter::FormatInt(definitions.ComputeLocalSizeZ) + ") in;");
        context.AppendLine();
        break;
    case ShaderStage::Geometry:
        context.AppendLine("layout (invocations = " + std::to_string(definitions.InvocationsPerPrimitive) + ", " +
                           InputTopologyExtensions::GlslString(definitions.InputTopology()) + ") in;");
        // A passthrough geometry shader hands on its input primitive, so it redeclares the input
        // block and states no output topology or vertex count. Declare enables the extension under
        // the same two conditions, and the two tests must stay in step.
        if (definitions.GeometryPassthrough && context.HostCapabilities.SupportsGeometryShaderPassthrough) {
            context.AppendLine("layout (passthrough) in gl_PerVertex");
            context.EnterScope();
            context.AppendLine("vec4 gl_Position;");
            context.AppendLine("float gl_PointSize;");
            context.AppendLine("float gl_ClipDistance[];");
            context.LeaveScope(";");
        } else {
            context.AppendLine(std::string("layout (") +
                               OutputTopologyExtensions::GlslString(definitions.OutputTopology) +
                               ", max_vertices = " + std::to_string(definitions.MaxOutputVertices) + ") out;");
        }
        context.AppendLine();
        break;
    case ShaderStage::TessellationControl:
        // A tessellation control shader runs once per output vertex, so its invocation count is
        // also the size of the output patch.
        context.AppendLine("layout (vertices = " + std::to_string(definitions.InvocationsPerPrimitive) + ") out;");
        context.AppendLine();
        break;
    case ShaderStage::TessellationEvaluation: {
        // The winding is reversed for Vulkan: a true TessClockwise gives ccw there and cw for any
        // other target.
        bool clockwise = context.TargetHostApi == HostApi::Vulkan ? !state.TessClockwise : state.TessClockwise;
        context.AppendLine(std::string("layout (") + TessPatchTypeExtensions::Glsl(state.TessPatchType) + ", " +
                           TessSpacingExtensions::Glsl(state.TessSpacing) + ", " + (clockwise ? "cw" : "ccw") +
                           ") in;");
        context.AppendLine();
        break;
    }
    default: break;
    }
}

// Keeps the user-defined variables of one storage kind, in the order of the program info. Fragment
// colour outputs have another IoVariable, so they do not pass; Declare selects outputs with
// IsUserDefinedOutput instead.
std::vector<IoDefinition> Filter(const StructuredIr::StructuredProgramInfo& info, StorageKind kind) {
    std::vector<IoDefinition> kept;
    for (const IoDefinition& definition : info.IoDefinitions) {
        if (definition.StorageKind == kind && definition.IoVariable == IoVariable::UserDefined) {
            kept.push_back(definition);
        }
    }
    return kept;
}

// Works on its own copy, so the caller's order is untouched. The sort is stable: components that
// share a location keep the order they came in, which keeps the output text repeatable.
std::vector<IoDefinition> SortedByLocation(std::vector<IoDefinition> definitions) {
    std::stable_sort(definitions.begin(), definitions.end(),
                     [](const IoDefinition& a, const IoDefinition& b) { return a.Location < b.Location; });
    return definitions;
}

// The table is indexed by 32-bit word of the attribute space, so byte offset 0x70 is entry 28. An
// index outside the table throws instead of reading past its end.
const Translation::TransformFeedbackOutput& FeedbackEntry(const Translation::ShaderDefinitions& definitions,
                                                          int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= definitions.TransformFeedbackOutputs.size()) {
        throw IndexOutOfRangeException();
    }
    return definitions.TransformFeedbackOutputs[static_cast<std::size_t>(index)];
}

std::string FeedbackQualifier(const Translation::ShaderDefinitions& definitions, int64_t index) {
    const Translation::TransformFeedbackOutput& entry = FeedbackEntry(definitions, index);
    // An entry that is not captured gives an empty string, so callers can paste the result into a
    // layout list without a test. The text starts with a comma because a location always stands
    // before it.
    if (!entry.Valid) return std::string();
    return ", xfb_buffer = " + std::to_string(entry.Buffer) + ", xfb_offset = " + std::to_string(entry.Offset) +
           ", xfb_stride = " + std::to_string(entry.Stride);
}

// The type of an attribute captured as a whole vector.
std::string FeedbackVectorType(int components) {
    switch (components) {
    case 2: return "vec2";
    case 3: return "vec3";
    case 4: return "vec4";
    default: return "float";
    }
}

char ComponentLetter(int component) {
    // Without this check, index 4 would read the literal's closing null and put it into the GLSL
    // text.
    if (component < 0 || component > 3) throw IndexOutOfRangeException();
    return "xyzw"[component];
}

// Redeclares the built-in vertex block with capture qualifiers, which is how GLSL lets gl_Position
// be captured. It writes nothing when the position itself has no valid entry.
void DeclareTransformFeedbackBlock(CodeGenContext& context) {
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    if (!definitions.HasTransformFeedbackOutputs(true)) return;
    // The position's x component, at byte offset 0x70 of the attribute space.
    const Translation::TransformFeedbackOutput& position = FeedbackEntry(definitions, 28);
    if (!position.Valid) return;
    context.AppendLine("layout (xfb_buffer = " + std::to_string(position.Buffer) +
                       ", xfb_offset = " + std::to_string(position.Offset) +
                       ", xfb_stride = " + std::to_string(position.Stride) + ") out gl_PerVertex");
    context.EnterScope();
    context.AppendLine("vec4 gl_Position;");
    // Tessellation control outputs exist once per patch vertex, so there the block needs its array
    // name gl_out; in the other stages it stays unnamed.
    context.LeaveScope(definitions.Stage == ShaderStage::TessellationControl ? " gl_out[];" : ";");
}

// A length of 4 gives [4] and 0 gives an unsized []. A length of 1 or below 0 gives no brackets,
// so the variable is declared as a single resource.
std::string ArraySuffix(int arrayLength) {
    if (arrayLength > 1) return "[" + NumberFormatter::FormatInt(arrayLength) + "]";
    if (arrayLength == 0) return "[]";
    return std::string();
}

// Collects pointers in the order the map is walked, which becomes the order of the declarations.
// They point into the map, so it must not change while they are in use.
template <typename K, typename V>
std::vector<const V*> ValuesOf(const OrderedMap<K, V>& map) {
    std::vector<const V*> values;
    for (const auto& entry : map) values.push_back(&entry.second);
    return values;
}

} // namespace

// GLSL fixes much of this order: the version line must come first, extension lines must come
// before other code, and a global must be declared above the functions that use it.
void Declarations::Declare(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info) {
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    const HostCapabilities& capabilities = context.HostCapabilities;
    ShaderStage stage = definitions.Stage;

    context.AppendLine(context.TargetHostApi == HostApi::Vulkan ? "#version 460 core" : "#version 450 core");
    context.AppendLine("#extension GL_ARB_gpu_shader_int64 : enable");
    // AppendHelperFunction picks the built-in names of one of these two extension families by the
    // same capability, so a change here must be made there too.
    if (capabilities.SupportsShaderBallot) {
        context.AppendLine("#extension GL_ARB_shader_ballot : enable");
        context.AppendLine("#extension GL_KHR_shader_subgroup_shuffle : enable");
    } else {
        context.AppendLine("#extension GL_KHR_shader_subgroup_basic : enable");
        context.AppendLine("#extension GL_KHR_shader_subgroup_ballot : enable");
        context.AppendLine("#extension GL_KHR_shader_subgroup_shuffle : enable");
    }
    context.AppendLine("#extension GL_ARB_shader_group_vote : enable");
    context.AppendLine("#extension GL_EXT_shader_image_load_formatted : enable");
    context.AppendLine("#extension GL_EXT_texture_shadow_lod : enable");
    if (stage == ShaderStage::Compute) context.AppendLine("#extension GL_ARB_compute_shader : enable");
    if (stage == ShaderStage::Fragment) {
        // The ARB interlock wins when the host has both. With neither, no line is written.
        if (capabilities.SupportsFragmentShaderInterlock) {
            context.AppendLine("#extension GL_ARB_fragment_shader_interlock : enable");
        } else if (capabilities.SupportsFragmentShaderOrdering) {
            context.AppendLine("#extension GL_INTEL_fragment_shader_ordering : enable");
        }
    }
    if (stage == ShaderStage::Vertex) context.AppendLine("#extension GL_ARB_shader_draw_parameters : enable");
    // Lets stages ahead of the geometry shader write gl_Layer and gl_ViewportIndex. The test
    // leaves out only the two stages that do not produce vertices, so geometry shaders get the
    // line as well.
    if (stage != ShaderStage::Compute && stage != ShaderStage::Fragment) {
        context.AppendLine("#extension GL_ARB_shader_viewport_layer_array : enable");
    }
    if (definitions.GeometryPassthrough && capabilities.SupportsGeometryShaderPassthrough) {
        context.AppendLine("#extension GL_NV_geometry_shader_passthrough : enable");
    }
    if (capabilities.SupportsViewportMask) context.AppendLine("#extension GL_NV_viewport_array2 : enable");

    context.AppendLine("#pragma optionNV(fastmath off)");
    context.AppendLine();
    context.AppendLine("const int undef = 0;");
    context.AppendLine();

    const StructuredIr::ShaderProperties& properties = context.Properties;
    DeclareBuffers(context, ValuesOf(properties.ConstantBuffers), "uniform");
    DeclareBuffers(context, ValuesOf(properties.StorageBuffers), "buffer");
    DeclareMemories(context, ValuesOf(properties.LocalMemories), false);
    DeclareMemories(context, ValuesOf(properties.SharedMemories), true);
    DeclareSamplers(context, ValuesOf(properties.Textures));
    DeclareImages(context, ValuesOf(properties.Images));

    DeclareStageLayout(context);

    // GLSL compute shaders have no user-defined inputs or outputs, so the whole group is skipped
    // for them.
    if (stage != ShaderStage::Compute) {
        DeclareInputAttributes(context, Filter(info, StorageKind::Input));
        std::vector<IoDefinition> outputs;
        for (const IoDefinition& definition : info.IoDefinitions) {
            if (IsUserDefinedOutput(stage, definition)) outputs.push_back(definition);
        }
        DeclareOutputAttributes(context, outputs);
        DeclareInputAttributesPerPatch(context, Filter(info, StorageKind::InputPerPatch));
        DeclareOutputAttributesPerPatch(context, Filter(info, StorageKind::OutputPerPatch));
        DeclareTransformFeedbackBlock(context);
    }

    if (stage == ShaderStage::Fragment) {
        if (definitions.GraphicsState.EarlyFragmentTests) {
            context.AppendLine("layout (early_fragment_tests) in;");
            context.AppendLine();
        }
        // GLSL wants gl_FragCoord redeclared before its first use, so this has to stay ahead of
        // any function text.
        if (definitions.GraphicsState.OriginUpperLeft) {
            context.AppendLine("layout (origin_upper_left) in vec4 gl_FragCoord;");
            context.AppendLine();
        }
    }

    // Each flag adds one source, so a helper appears once however often the program uses it, and
    // the order does not depend on the program.
    UsedHelperFunctions used = info.UsedHelperFunctions;
    if (HasFlag(used, UsedHelperFunctions::MultiplyHighS32)) {
        AppendHelperFunction(context, std::string(HelperFolder) + "MultiplyHighS32.glsl");
    }
    if (HasFlag(used, UsedHelperFunctions::MultiplyHighU32)) {
        AppendHelperFunction(context, std::string(HelperFolder) + "MultiplyHighU32.glsl");
    }
    if (HasFlag(used, UsedHelperFunctions::SwizzleAdd)) {
        AppendHelperFunction(context, std::string(HelperFolder) + "SwizzleAdd.glsl");
    }
}

// Each local gets its name from the operand manager at this point, and its line is written at the
// current indentation, so the call belongs inside the function's scope.
void Declarations::DeclareLocals(CodeGenContext& context, const StructuredIr::StructuredFunction& function) {
    for (const StructuredIr::AstOperand* local : function.Locals) {
        std::string name = context.OperandManager.DeclareLocal(local);
        context.AppendLine(GetVarTypeName(context, local->VarType, true) + " " + name + ";");
    }
}

// Gives the GLSL name of a type. The precise qualifier, which holds the compiler back from
// rewrites that change a result, goes on float scalars and vectors only; doubles, integers and
// booleans never get it, and ReducedPrecision drops it altogether.
std::string Declarations::GetVarTypeName(const CodeGenContext& context, AggregateType type, bool precise) {
    bool withPrecise = precise && !context.HostCapabilities.ReducedPrecision;
    const char* name = nullptr;
    bool isFloat = false;
    // The low byte picks the element type and the next byte is the component count less one: 0x303
    // is float with 3 + 1 components, so vec4. Array types have no case, so callers remove the
    // Array flag first or the call throws.
    switch (static_cast<int32_t>(type)) {
    case 0x001: name = "void"; break;
    case 0x002: name = "bool"; break;
    case 0x003: name = "float"; isFloat = true; break;
    case 0x004: name = "double"; break;
    case 0x005: name = "int"; break;
    case 0x006: name = "uint"; break;
    case 0x102: name = "bvec2"; break;
    case 0x103: name = "vec2"; isFloat = true; break;
    case 0x104: name = "dvec2"; break;
    case 0x105: name = "ivec2"; break;
    case 0x106: name = "uvec2"; break;
    case 0x202: name = "bvec3"; break;
    case 0x203: name = "vec3"; isFloat = true; break;
    case 0x204: name = "dvec3"; break;
    case 0x205: name = "ivec3"; break;
    case 0x206: name = "uvec3"; break;
    case 0x302: name = "bvec4"; break;
    case 0x303: name = "vec4"; isFloat = true; break;
    case 0x304: name = "dvec4"; break;
    case 0x305: name = "ivec4"; break;
    case 0x306: name = "uvec4"; break;
    default: throw ArgumentException("Invalid variable type \"" + TypeName(type) + "\".");
    }
    if (isFloat && withPrecise) return std::string("precise ") + name;
    return name;
}

// The block is named with a leading underscore and its instance with the plain name, so a buffer
// named data opens as _data, closes as data, and its fields are read as data.field. declType makes
// it a uniform or a storage block.
void Declarations::DeclareBuffers(CodeGenContext& context,
                                  const std::vector<const StructuredIr::BufferDefinition*>& buffers,
                                  const std::string& declType) {
    for (const StructuredIr::BufferDefinition* buffer : buffers) {
        // Descriptor sets exist in Vulkan GLSL only, so for other targets the qualifier is left
        // out.
        std::string set = context.TargetHostApi == HostApi::Vulkan ? "set = " + std::to_string(buffer->Set) + ", "
                                                                   : std::string();
        std::string layout = buffer->Layout == StructuredIr::BufferLayout::Std140 ? "std140" : "std430";
        context.AppendLine("layout (" + set + "binding = " + std::to_string(buffer->Binding) + ", " + layout + ") " +
                           declType + " _" + buffer->Name);
        context.EnterScope();
        for (const StructuredIr::StructureField& field : buffer->Type.Fields) {
            AggregateType type = field.Type;
            if (HasFlag(type, AggregateType::Array)) {
                std::string element = GetVarTypeName(context, type & ~AggregateType::Array, true);
                // A length of 0 or less leaves the brackets empty. As the last member of a storage
                // block, such an array takes its size from the buffer bound at run time.
                std::string length = field.ArrayLength > 0 ? std::to_string(field.ArrayLength) : std::string();
                context.AppendLine(element + " " + field.Name + "[" + length + "];");
            } else {
                context.AppendLine(GetVarTypeName(context, type, true) + " " + field.Name + ";");
            }
        }
        context.LeaveScope(" " + buffer->Name + ";");
        context.AppendLine();
    }
}

// Shared memory is one copy for a whole compute workgroup, while a plain global is private to each
// invocation. Type, array and length are handled alike for both; an array without a positive
// length gets empty brackets.
void Declarations::DeclareMemories(CodeGenContext& context,
                                   const std::vector<const StructuredIr::MemoryDefinition*>& memories, bool isShared) {
    for (const StructuredIr::MemoryDefinition* memory : memories) {
        std::string element = GetVarTypeName(context, memory->Type & ~AggregateType::Array, true);
        std::string prefix = isShared ? "shared " : "";
        if (!HasFlag(memory->Type, AggregateType::Array)) {
            context.AppendLine(prefix + element + " " + memory->Name + ";");
        } else if (memory->ArrayLength > 0) {
            context.AppendLine(prefix + element + " " + memory->Name + "[" + std::to_string(memory->ArrayLength) +
                               "];");
        } else {
            context.AppendLine(prefix + element + " " + memory->Name + "[];");
        }
    }
}

void Declarations::DeclareSamplers(CodeGenContext& context, const std::vector<const TextureDefinition*>& textures) {
    for (const TextureDefinition* texture : textures) {
        std::string suffix = ArraySuffix(texture->ArrayLength);
        // A separate texture is declared without a sampler, so it needs a texture type; the others
        // use a combined sampler type.
        std::string type = texture->Separate ? SamplerTypeExtensions::GlslTextureTypeName(texture->Type)
                                             : SamplerTypeExtensions::GlslSamplerTypeName(texture->Type);
        std::string set =
            context.TargetHostApi == HostApi::Vulkan ? ", set = " + std::to_string(texture->Set) : std::string();
        context.AppendLine("layout (binding = " + std::to_string(texture->Binding) + set + ") uniform " + type + " " +
                           texture->Name + suffix + ";");
    }
}

void Declarations::DeclareImages(CodeGenContext& context, const std::vector<const TextureDefinition*>& images) {
    for (const TextureDefinition* image : images) {
        std::string suffix = ArraySuffix(image->ArrayLength);
        std::string type = SamplerTypeExtensions::GetGlslImageTypeName(
            image->Type, TextureFormatExtensions::GetComponentType(image->Format));
        // The qualifier has to stand before the image type. It makes writes by one invocation
        // visible to others, given the barriers they need.
        if (HasFlag(image->Flags, TextureUsageFlags::ImageCoherent)) type = "coherent " + type;
        std::string layout = TextureFormatExtensions::ToGlslFormat(image->Format);
        // A format without a GLSL name gives an empty string and no qualifier. Loads from such an
        // image rely on the formatted-load extension that Declare enables.
        if (!layout.empty()) layout = ", " + layout;
        // Built from back to front: with binding 3, set 2 and format r32f, the list reads binding
        // = 3, set = 2, r32f.
        if (context.TargetHostApi == HostApi::Vulkan) layout = ", set = " + std::to_string(image->Set) + layout;
        context.AppendLine("layout (binding = " + std::to_string(image->Binding) + layout + ") uniform " + type + " " +
                           image->Name + suffix + ";");
    }
}

// Loads a helper's source, turns tabs into four spaces to match the generated text, and fills in
// the subgroup names that fit the enabled extensions. These replacements are made in the text, so
// a new placeholder in a helper source needs a line of its own here.
void Declarations::AppendHelperFunction(CodeGenContext& context, const std::string& path) {
    std::optional<std::string> source = Common::EmbeddedResources::ReadAllText(path);
    // The helper sources are part of the program; a missing one is a build fault.
    if (!source) throw InvalidOperationException("The helper source \"" + path + "\" is missing.");
    std::string code;
    for (char c : *source) {
        if (c == '\t') code += "    ";
        else code += c;
    }
    bool ballot = context.HostCapabilities.SupportsShaderBallot;
    auto replaceAll = [&code](const std::string& from, const std::string& to) {
        std::size_t at = 0;
        while ((at = code.find(from, at)) != std::string::npos) {
            code.replace(at, from.size(), to);
            // Goes on behind the inserted text, so a replacement is never searched again and the
            // loop ends even if it contained the placeholder.
            at += to.size();
        }
    };
    replaceAll("$SUBGROUP_INVOCATION$", ballot ? "gl_SubGroupInvocationARB" : "gl_SubgroupInvocationID");
    replaceAll("$SUBGROUP_BROADCAST$", ballot ? "readInvocationARB" : "subgroupBroadcast");
    // The source goes in as one piece: the current indentation would be put before its first line
    // alone, and its own line ends are kept.
    context.AppendLine(code);
    context.AppendLine();
}

// ---- Interface variables ----

bool Declarations::IsArrayAttributeGlsl(ShaderStage stage, bool isOutput) {
    switch (stage) {
    // Control shaders see the vertices of a patch on both sides. Evaluation and geometry shaders
    // read many vertices but write one at a time, so only their inputs are arrays.
    case ShaderStage::TessellationControl: return true;
    case ShaderStage::TessellationEvaluation:
    case ShaderStage::Geometry: return !isOutput;
    default: return false;
    }
}

// Fragment shaders list their results as colour outputs, while the other stages use user-defined
// variables. Without this switch a fragment shader would end up with no declared outputs.
bool Declarations::IsUserDefinedOutput(ShaderStage stage, const IoDefinition& definition) {
    IoVariable wanted = stage == ShaderStage::Fragment ? IoVariable::FragmentOutputColor : IoVariable::UserDefined;
    return definition.StorageKind == StorageKind::Output && definition.IoVariable == wanted;
}

void Declarations::DeclareInputAttributes(CodeGenContext& context, const std::vector<IoDefinition>& inputs) {
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    // When inputs are reached by a computed index, one array of 16 vectors takes locations 0 to 15
    // in place of separate variables, since GLSL cannot index across variables. In a geometry
    // shader the outer brackets count the vertices.
    if (definitions.InputIndexing) {
        std::string array = definitions.Stage == ShaderStage::Geometry ? "[]" : "";
        context.AppendLine("layout (location = 0) in vec4 in_attr" + array + "[16];");
        context.AppendLine();
        return;
    }
    std::vector<IoDefinition> sorted = SortedByLocation(inputs);
    for (const IoDefinition& input : sorted) DeclareInputAttribute(context, input.Location, input.Component);
    if (!sorted.empty()) context.AppendLine();
}

// Writes one input in one of two forms: split or sized to fit the transform feedback layout, or a
// full variable with its user-defined type. A fragment input also needs an entry in ImapTypes for
// its location, or the call throws.
void Declarations::DeclareInputAttribute(CodeGenContext& context, int location, int component) {
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    std::string array = IsArrayAttributeGlsl(definitions.Stage, false) ? "[]" : "";
    std::string interpolation;
    if (definitions.Stage == ShaderStage::Fragment) {
        if (location < 0 || static_cast<std::size_t>(location) >= definitions.ImapTypes.size()) {
            throw IndexOutOfRangeException();
        }
        // Types without a case keep the GLSL default, perspective-correct interpolation, which
        // needs no keyword.
        switch (definitions.ImapTypes[static_cast<std::size_t>(location)].GetFirstUsedType()) {
        case Translation::PixelImap::Constant: interpolation = "flat "; break;
        case Translation::PixelImap::ScreenLinear: interpolation = "noperspective "; break;
        default: break;
        }
    }
    std::string name = "in_attr" + std::to_string(location);
    std::string locationText = std::to_string(location);

    // An earlier stage with feedback splits its outputs by component in DeclareOutputAttribute,
    // and the inputs here must have the same shape for the two interfaces to match.
    if (definitions.TransformFeedbackEnabled && definitions.Stage == ShaderStage::Fragment) {
        int components = definitions.GetTransformFeedbackOutputComponents(location, component);
        // A component captured on its own becomes a separate float: location 2, component 1 is
        // declared as in_attr2_y.
        if (components == 1) {
            context.AppendLine("layout (location = " + locationText + ", component = " + std::to_string(component) +
                               ") " + interpolation + "in float " + name + "_" + ComponentLetter(component) + ";");
        } else {
            // Asks again with component 0, so the vector's size is that of the group that starts
            // at x.
            std::string type = FeedbackVectorType(definitions.GetTransformFeedbackOutputComponents(location, 0));
            context.AppendLine("layout (location = " + locationText + ") in " + type + " " + name + ";");
        }
        return;
    }

    std::string passthrough;
    // One bit per location: location 5 tests 0x20. The mask keeps the shift count below 32, as a
    // larger one would be undefined.
    if ((context.AttributeUsage.PassthroughAttributes & (1 << (location & 31))) != 0 &&
        context.HostCapabilities.SupportsGeometryShaderPassthrough) {
        passthrough = "passthrough, ";
    }
    // No precise here: the value is computed elsewhere, and the qualifier is left to locals,
    // buffers and memories.
    std::string type = GetVarTypeName(context, definitions.GetUserDefinedType(location, false), false);
    context.AppendLine("layout (" + passthrough + "location = " + locationText + ") " + interpolation + "in " + type +
                       " " + name + array + ";");
}

void Declarations::DeclareInputAttributesPerPatch(CodeGenContext& context, const std::vector<IoDefinition>& inputs) {
    std::vector<IoDefinition> sorted = SortedByLocation(inputs);
    for (const IoDefinition& input : sorted) DeclareInputAttributePerPatch(context, input.Location);
    if (!sorted.empty()) context.AppendLine();
}

void Declarations::DeclareInputAttributePerPatch(CodeGenContext& context, int patchAttribute) {
    // The attribute number stays in the variable's name, while the location comes from the usage
    // record, so the two can differ. The output side uses the same lookup and the same name
    // pattern.
    int location = context.AttributeUsage.GetPerPatchAttributeLocation(patchAttribute);
    context.AppendLine("layout (location = " + std::to_string(location) + ") patch in vec4 patch_attr_" +
                       std::to_string(patchAttribute) + ";");
}

void Declarations::DeclareOutputAttributes(CodeGenContext& context, const std::vector<IoDefinition>& outputs) {
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    // The counterpart of the indexed inputs: one array replaces the separate variables, so the
    // function returns before any of them is written.
    if (definitions.OutputIndexing) {
        context.AppendLine("layout (location = 0) out vec4 out_attr[16];");
        context.AppendLine();
        return;
    }
    std::vector<IoDefinition> sequence = SortedByLocation(outputs);
    // Dual-source blending feeds two colours to one render target, so the pair is declared
    // specially and then taken off the list. With no outputs at all the pair is still written, at
    // location 0.
    if (definitions.Stage == ShaderStage::Fragment && definitions.GraphicsState.DualSourceBlend) {
        DeclareOutputDualSourceBlendAttribute(context, sequence.empty() ? 0 : sequence.front().Location);
        // The first two entries are covered by the pair, and declaring them again would repeat
        // their names. The minimum keeps the erase within a list of one or none: outputs 0, 1 and
        // 2 leave just 2.
        sequence.erase(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                                2, sequence.size())));
    }
    for (const IoDefinition& output : sequence) DeclareOutputAttribute(context, output.Location, output.Component);
    if (!sequence.empty()) context.AppendLine();
}

// Both variables share one location and differ by index. For location 0 these are out_attr0 with
// index 0 and out_attr1 with index 1; the second name is one higher so that it matches the next
// output's name.
void Declarations::DeclareOutputDualSourceBlendAttribute(CodeGenContext& context, int location) {
    std::string locationText = std::to_string(location);
    context.AppendLine("layout (location = " + locationText + ", index = 0) out vec4 out_attr" + locationText + ";");
    context.AppendLine("layout (location = " + locationText + ", index = 1) out vec4 out_attr" +
                       std::to_string(location + 1) + ";");
}

void Declarations::DeclareOutputAttribute(CodeGenContext& context, int location, int component) {
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    std::string name = "out_attr" + std::to_string(location);
    std::string array = IsArrayAttributeGlsl(definitions.Stage, true) ? "[]" : "";
    std::string locationText = std::to_string(location);

    // With feedback, the capture qualifiers are part of the declaration, and a component captured
    // alone needs a variable of its own to carry them.
    if (definitions.HasTransformFeedbackOutputs(true)) {
        // Word index of the attribute's x component: user attributes start at word 32 and take
        // four words each. Location 1, component 2 gives 32 + 4 + 2 = 38. The 64-bit arithmetic
        // cannot overflow before FeedbackEntry checks the range.
        int64_t base = 32 + 4 * static_cast<int64_t>(location);
        if (definitions.GetTransformFeedbackOutputComponents(location, component) == 1) {
            std::string xfb = FeedbackQualifier(definitions, base + component);
            context.AppendLine("layout (location = " + locationText + ", component = " + std::to_string(component) +
                               xfb + ") out float " + name + "_" + ComponentLetter(component) + array + ";");
        } else {
            // The vector is captured as a whole, so the entry of its x component gives the offset
            // for all of it.
            std::string xfb = FeedbackQualifier(definitions, base);
            std::string type = FeedbackVectorType(definitions.GetTransformFeedbackOutputComponents(location, 0));
            context.AppendLine("layout (location = " + locationText + xfb + ") out " + type + " " + name + array +
                               ";");
        }
        return;
    }

    std::string type = "vec4";
    if (definitions.Stage == ShaderStage::Fragment) {
        // Colour outputs may be integer as well as float, so the type is looked up by location;
        // other stages write plain vec4.
        type = GetVarTypeName(context, definitions.GetFragmentOutputColorType(location), false);
    }
    // ReducedPrecision removes precise from the calculations, so the first vertex output is marked
    // invariant instead. Programs that compute it in the same way then get equal values.
    if (context.HostCapabilities.ReducedPrecision && definitions.Stage == ShaderStage::Vertex && location == 0) {
        context.AppendLine("layout (location = 0) invariant out " + type + " " + name + array + ";");
    } else {
        context.AppendLine("layout (location = " + locationText + ") out " + type + " " + name + array + ";");
    }
}

void Declarations::DeclareOutputAttributesPerPatch(CodeGenContext& context,
                                                   const std::vector<IoDefinition>& outputs) {
    // Unlike the inputs, these are not sorted: they come out in the order in which Declare
    // filtered them from the program info.
    for (const IoDefinition& output : outputs) DeclareOutputAttributePerPatch(context, output.Location);
    if (!outputs.empty()) context.AppendLine();
}

// Uses patch out in place of patch in; the variable always has four components, whichever of them
// the shader writes.
void Declarations::DeclareOutputAttributePerPatch(CodeGenContext& context, int patchAttribute) {
    int location = context.AttributeUsage.GetPerPatchAttributeLocation(patchAttribute);
    context.AppendLine("layout (location = " + std::to_string(location) + ") patch out vec4 patch_attr_" +
                       std::to_string(patchAttribute) + ";");
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
