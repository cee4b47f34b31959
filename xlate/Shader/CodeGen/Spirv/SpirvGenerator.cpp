/*
 * Translates one structured program into the bytes of a SPIR-V module. Capabilities come first
 * because they may add an input that the declarations must then cover. Next, each function gets
 * its type and handle before the first body is generated, so that a call can refer to a function
 * whose body comes later. Bodies follow in index order, and function 0 becomes the entry point
 * with its execution modes. A body is an AST walk in which enter and leave callbacks open, link
 * and close SPIR-V blocks around the instructions emitted between them.
 */
#include "Shader/CodeGen/Spirv/SpirvGenerator.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Spirv/Declarations.h"
#include "Shader/CodeGen/Spirv/Instructions.h"
#include "Shader/CodeGen/Spirv/IoMap.h"
#include "Shader/StructuredIr/AstBlockVisitor.h"
#include "Shader/StructuredIr/AstHelper.h"

#include <string>

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using Spv::Generator::IOperand;
using Spv::Generator::LiteralInteger;
using StructuredIr::AstBlock;
using StructuredIr::AstBlockType;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::IoDefinition;
using Translation::AggregateType;
namespace Spec = Spv::Spec;
using SpvInstruction = Spv::Generator::Instruction;

namespace {

// The key has zeros in its last two fields, so this suits variables that are registered that way,
// as AddCapabilities does for the lane index.
bool Has(const StructuredIr::StructuredProgramInfo& info, StorageKind kind, IoVariable variable) {
    return info.IoDefinitions.Contains(IoDefinition(kind, variable, 0, 0));
}

// Whether the node is an operation whose base instruction is one of the given.
bool IsOperation(StructuredIr::IAstNode* node, std::initializer_list<Instruction> instructions) {
    const AstOperation* operation = StructuredIr::AsOperation(node);
    if (operation == nullptr) return false;
    Instruction base = IntermediateRepresentation::BaseInstruction(operation->Instruction);
    for (Instruction instruction : instructions) {
        if (base == instruction) return true;
    }
    return false;
}

// These four leave the current SPIR-V block with its terminator already in place. A block may have
// only one, so the walk below asks here before it adds a branch of its own.
bool EndsControlFlow(StructuredIr::IAstNode* last) {
    return IsOperation(last, {Instruction::Return, Instruction::Discard, Instruction::LoopBreak,
                              Instruction::LoopContinue});
}

// The deepest that structured control flow may nest in a module that Vulkan accepts. The validator
// puts a block one level deeper than the header of each selection or loop that holds it; a header
// and its merge block stay at the level outside, and a loop's continue block is at the level of
// its body. Every nested AST block (If, Else or DoWhile) is such a construct, so a block's AST
// depth below the main block is its SPIR-V nesting depth. (The validator leaves out blocks that no
// branch reaches; counting them too errs on the safe side, and structured programs have none.)
constexpr int MaxNestingDepth = 1023;

void AddMode(CodeGenContext& context, SpvInstruction* function, Spec::ExecutionMode mode) {
    context.AddExecutionMode(function, mode, {});
}

void AddMode(CodeGenContext& context, SpvInstruction* function, Spec::ExecutionMode mode, int32_t value) {
    LiteralInteger* literal = LiteralInteger::FromInt32(value);
    IOperand* operands[] = {literal};
    context.AddExecutionMode(function, mode, operands);
}

// The conditions for the interlock and transform feedback modes mirror those in AddCapabilities.
// SPIR-V ties each of these modes to its capability, so a change to one condition must be made in
// both functions.
void AddExecutionModes(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info,
                       SpvInstruction* function) {
    const Translation::ShaderDefinitions& definitions = *context.Parameters->Definitions;
    const GpuGraphicsState& state = definitions.GraphicsState;
    switch (definitions.Stage) {
    case ShaderStage::Compute: {
        LiteralInteger* x = LiteralInteger::FromInt32(definitions.ComputeLocalSizeX);
        LiteralInteger* y = LiteralInteger::FromInt32(definitions.ComputeLocalSizeY);
        LiteralInteger* z = LiteralInteger::FromInt32(definitions.ComputeLocalSizeZ);
        IOperand* size[] = {x, y, z};
        context.AddExecutionMode(function, Spec::ExecutionMode::LocalSize, size);
        break;
    }
    case ShaderStage::TessellationControl:
        // A control shader runs once per output vertex of the patch, so its invocation count is
        // also the vertex count. The geometry case reads the same field as its number of instanced
        // invocations.
        AddMode(context, function, Spec::ExecutionMode::OutputVertices, definitions.InvocationsPerPrimitive);
        break;
    case ShaderStage::TessellationEvaluation: {
        // A value outside 0 to 2 adds no mode and raises no error, here and for the spacing,
        // whereas an unknown geometry topology throws.
        switch (static_cast<int>(state.TessPatchType)) {
        case 0: AddMode(context, function, Spec::ExecutionMode::Isolines); break;
        case 1: AddMode(context, function, Spec::ExecutionMode::Triangles); break;
        case 2: AddMode(context, function, Spec::ExecutionMode::Quads); break;
        default: break;
        }
        switch (static_cast<int>(state.TessSpacing)) {
        case 0: AddMode(context, function, Spec::ExecutionMode::SpacingEqual); break;
        case 1: AddMode(context, function, Spec::ExecutionMode::SpacingFractionalEven); break;
        case 2: AddMode(context, function, Spec::ExecutionMode::SpacingFractionalOdd); break;
        default: break;
        }
        // The winding flips on Vulkan. A clockwise state gives true != true, hence VertexOrderCcw,
        // on Vulkan, and true != false, hence VertexOrderCw, on other hosts.
        bool vulkan = context.Parameters->TargetHostApi == Translation::HostApi::Vulkan;
        AddMode(context, function,
                state.TessClockwise != vulkan ? Spec::ExecutionMode::VertexOrderCw : Spec::ExecutionMode::VertexOrderCcw);
        break;
    }
    case ShaderStage::Geometry: {
        Spec::ExecutionMode input;
        switch (state.Topology) {
        case InputTopology::Points: input = Spec::ExecutionMode::InputPoints; break;
        case InputTopology::Lines: input = Spec::ExecutionMode::InputLines; break;
        case InputTopology::LinesAdjacency: input = Spec::ExecutionMode::InputLinesAdjacency; break;
        // SPIR-V has no separate input mode for plain triangles; the mode is the one that the
        // tessellation evaluation stage uses as well.
        case InputTopology::Triangles: input = Spec::ExecutionMode::Triangles; break;
        case InputTopology::TrianglesAdjacency: input = Spec::ExecutionMode::InputTrianglesAdjacency; break;
        default: throw InvalidOperationException("Invalid input topology \"" + ToString(state.Topology) + "\".");
        }
        AddMode(context, function, input);
        AddMode(context, function, Spec::ExecutionMode::Invocations, definitions.InvocationsPerPrimitive);
        Spec::ExecutionMode output;
        switch (definitions.OutputTopology) {
        case OutputTopology::PointList: output = Spec::ExecutionMode::OutputPoints; break;
        case OutputTopology::LineStrip: output = Spec::ExecutionMode::OutputLineStrip; break;
        case OutputTopology::TriangleStrip: output = Spec::ExecutionMode::OutputTriangleStrip; break;
        default:
            throw InvalidOperationException("Invalid output topology \"" + ToString(definitions.OutputTopology) +
                                            "\".");
        }
        AddMode(context, function, output);
        // This is an upper bound on what one invocation emits, not an exact count.
        AddMode(context, function, Spec::ExecutionMode::OutputVertices, definitions.MaxOutputVertices);
        break;
    }
    case ShaderStage::Fragment:
    {
        // Vulkan knows only the upper-left origin; the lower-left one is for OpenGL hosts.
        bool upperLeft = state.OriginUpperLeft || context.Parameters->TargetHostApi == Translation::HostApi::Vulkan;
        AddMode(context, function,
                upperLeft ? Spec::ExecutionMode::OriginUpperLeft : Spec::ExecutionMode::OriginLowerLeft);
    }
        // A shader that writes its own depth must declare this mode, otherwise the written value
        // need not replace the fixed-function depth.
        if (Has(info, StorageKind::Output, IoVariable::FragmentOutputDepth)) {
            AddMode(context, function, Spec::ExecutionMode::DepthReplacing);
        }
        if (state.EarlyFragmentTests) AddMode(context, function, Spec::ExecutionMode::EarlyFragmentTests);
        // Both the program's need and the host's support are required: the mode is invalid without
        // the interlock capability, which AddCapabilities declares under the same two conditions.
        if ((info.UsedHelperFunctions & StructuredIr::UsedHelperFunctions::FSI) !=
                StructuredIr::UsedHelperFunctions::None &&
            context.Parameters->HostCapabilities.SupportsFragmentShaderInterlock) {
            AddMode(context, function, Spec::ExecutionMode::PixelInterlockOrderedEXT);
        }
        break;
    default: break;
    }
    if (definitions.TransformFeedbackEnabled && definitions.VertexPipelineStage) {
        AddMode(context, function, Spec::ExecutionMode::Xfb);
    }
}

// Takes the program by mutable reference because the last step may add an input definition. It
// must therefore run before DeclareAll, which works from the same program.
void AddCapabilities(CodeGenContext& context, StructuredIr::StructuredProgramInfo& info) {
    const Translation::ShaderDefinitions& definitions = *context.Parameters->Definitions;
    const HostCapabilities& capabilities = context.Parameters->HostCapabilities;
    ShaderStage stage = definitions.Stage;

    context.AddCapability(Spec::Capability::Shader);
    context.SetMemoryModel(Spec::AddressingModel::Logical, Spec::MemoryModel::GLSL450);
    // These are declared for every stage, whether or not the program uses them, so a host has to
    // support the whole list.
    for (Spec::Capability capability :
         {Spec::Capability::GroupNonUniformBallot, Spec::Capability::GroupNonUniformShuffle,
          Spec::Capability::GroupNonUniformShuffleRelative, Spec::Capability::GroupNonUniformVote, Spec::Capability::ImageBuffer,
          Spec::Capability::ImageGatherExtended, Spec::Capability::ImageQuery, Spec::Capability::SampledBuffer}) {
        context.AddCapability(capability);
    }
    // Left out when the host lacks it, since a device rejects a module that declares an
    // unsupported capability.
    if (capabilities.SupportsShaderFloat64) context.AddCapability(Spec::Capability::Float64);
    if (definitions.TransformFeedbackEnabled && definitions.VertexPipelineStage) {
        context.AddCapability(Spec::Capability::TransformFeedback);
    }

    switch (stage) {
    // Needed for the base vertex, base instance and draw index built-ins.
    case ShaderStage::Vertex: context.AddCapability(Spec::Capability::DrawParameters); break;
    case ShaderStage::TessellationControl:
    case ShaderStage::TessellationEvaluation: context.AddCapability(Spec::Capability::Tessellation); break;
    case ShaderStage::Geometry:
        context.AddCapability(Spec::Capability::Geometry);
        if (definitions.GeometryPassthrough && capabilities.SupportsGeometryShaderPassthrough) {
            context.AddExtension("SPV_NV_geometry_shader_passthrough");
            context.AddCapability(Spec::Capability::GeometryShaderPassthroughNV);
        }
        // Writing the viewport index from a geometry shader needs multiple viewports.
        if (Has(info, StorageKind::Output, IoVariable::ViewportIndex)) {
            context.AddCapability(Spec::Capability::MultiViewport);
        }
        break;
    case ShaderStage::Fragment:
        // In a fragment shader these inputs are only reads, but the built-ins themselves belong to
        // the Geometry capability, so it is declared although no geometry stage is generated here.
        if (Has(info, StorageKind::Input, IoVariable::Layer) || Has(info, StorageKind::Input, IoVariable::PrimitiveId)) {
            context.AddCapability(Spec::Capability::Geometry);
        }
        if (Has(info, StorageKind::Input, IoVariable::ViewportIndex)) {
            context.AddCapability(Spec::Capability::MultiViewport);
        }
        // The capability is an optional device feature: a module that declares it without using it
        // is rejected by every device that lacks it.
        if (capabilities.SupportsFragmentShaderInterlock &&
            (info.UsedHelperFunctions & StructuredIr::UsedHelperFunctions::FSI) !=
                StructuredIr::UsedHelperFunctions::None) {
            context.AddCapability(Spec::Capability::FragmentShaderPixelInterlockEXT);
            context.AddExtension("SPV_EXT_fragment_shader_interlock");
        }
        break;
    default: break;
    }

    // Core SPIR-V lets a geometry shader write the layer and viewport index; the stages before it
    // need this extension. Geometry is left out of the test because its own case above covers it.
    if (stage == ShaderStage::Vertex || stage == ShaderStage::TessellationControl ||
        stage == ShaderStage::TessellationEvaluation) {
        if (Has(info, StorageKind::Output, IoVariable::Layer) ||
            Has(info, StorageKind::Output, IoVariable::ViewportIndex)) {
            context.AddExtension("SPV_EXT_shader_viewport_index_layer");
            context.AddCapability(Spec::Capability::ShaderViewportIndexLayerEXT);
        }
    }
    if (Has(info, StorageKind::Output, IoVariable::ViewportMask)) {
        context.AddExtension("SPV_NV_viewport_array2");
        context.AddCapability(Spec::Capability::ShaderViewportMaskNV);
    }
    // The swizzle helper depends on the index of the lane within its subgroup. Registering the
    // input here makes it part of the program before the declarations are emitted, even if the
    // shader never read it itself.
    if ((info.UsedHelperFunctions & StructuredIr::UsedHelperFunctions::SwizzleAdd) !=
        StructuredIr::UsedHelperFunctions::None) {
        info.IoDefinitions.Add(IoDefinition(StorageKind::Input, IoVariable::SubgroupLaneId, 0, 0));
    }
}

// A zero of the type, for the end of a function that returns a value but whose last statement is
// no return.
SpvInstruction* DefaultValue(CodeGenContext& context, AggregateType type) {
    switch (type) {
    case AggregateType::Bool:
    case AggregateType::FP32:
    case AggregateType::FP64:
    case AggregateType::S32:
    case AggregateType::U32: return context.GetUndefined(type);
    default: {
        SpvInstruction* spvType = context.GetType(type);
        return context.ConstantNull(spvType);
    }
    }
}

} // namespace

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
// Allocate and Release are a different matter: callers hold PoolLock around them.
Common::ObjectPool<SpirvGenerator::InstructionPoolPtr>& SpirvGenerator::InstructionPools() {
    static Common::ObjectPool<InstructionPoolPtr> pools(
        [] { return std::make_unique<Spv::Generator::Module::InstructionPool>(1000, 200); }, 1);
    return pools;
}

Common::ObjectPool<SpirvGenerator::LiteralPoolPtr>& SpirvGenerator::LiteralPools() {
    static Common::ObjectPool<LiteralPoolPtr> pools(
        [] { return std::make_unique<Spv::Generator::Module::LiteralPool>(1000, 200); }, 1);
    return pools;
}

// One lock serves both pools. Generate holds it only while taking and returning them, so
// translations on several threads can do the long work in between at the same time, each with
// pools of its own.
std::mutex& SpirvGenerator::PoolLock() {
    static std::mutex lock;
    return lock;
}

std::vector<uint8_t> SpirvGenerator::Generate(const StructuredIr::StructuredProgramInfo& info,
                                              const CodeGenParameters& parameters) {
    InstructionPoolPtr instructionPool;
    LiteralPoolPtr literalPool;
    {
        std::lock_guard<std::mutex> guard(PoolLock());
        instructionPool = InstructionPools().Allocate();
        literalPool = LiteralPools().Allocate();
    }

    // The lane index input may be added below; the caller's program stays as it was.
    StructuredIr::StructuredProgramInfo program = info;
    // Declared outside the inner scope so that the result outlives the context. The context works
    // with raw pointers into both pools and has to be destroyed before they go back for another
    // translation to use.
    std::vector<uint8_t> bytes;
    {
        CodeGenContext context(program, &parameters, instructionPool.get(), literalPool.get());
        AddCapabilities(context, program);
        Declarations::DeclareAll(context, program);

        for (size_t i = 0; i < program.Functions.size(); i++) {
            StructuredIr::StructuredFunction* function = program.Functions[i];
            SpvInstruction* returnType = context.GetType(function->ReturnType);
            int argumentCount =
                static_cast<int>(function->InArgumentTypes.size() + function->OutArgumentTypes.size());
            std::vector<SpvInstruction*> parameterTypes;
            // Arguments are passed as pointers to Function storage, in arguments as well as out
            // arguments. That is why an assignment to an argument in the walk below can be a plain
            // store.
            for (int k = 0; k < argumentCount; k++) {
                SpvInstruction* argumentType = context.GetType(function->GetArgumentType(k));
                SpvInstruction* pointerType = context.TypePointer(Spec::StorageClass::Function, argumentType);
                parameterTypes.push_back(pointerType);
            }
            SpvInstruction* functionType = context.TypeFunction(returnType, false, parameterTypes);
            SpvInstruction* spvFunction =
                context.Function(returnType, Spec::FunctionControlMask::MaskNone, functionType);
            // The key is the function's index in the program, the same number that the loop below
            // passes to Generate. The handle is only created here; it joins the module when its
            // body is generated.
            context.FunctionTable.Add(static_cast<int>(i), CodeGenContext::FunctionEntry{function, spvFunction});
        }

        for (size_t i = 0; i < program.Functions.size(); i++) {
            Generate(context, program, static_cast<int>(i));
        }

        bytes = context.Generate();
    }

    {
        // Reached only on success. If generation throws, the two unique_ptr locals free their
        // pools instead, and nothing half used returns to the shared ones.
        std::lock_guard<std::mutex> guard(PoolLock());
        InstructionPools().Release(std::move(instructionPool));
        LiteralPools().Release(std::move(literalPool));
    }
    return bytes;
}

// Expects the function table to hold an entry for funcIndex, so the public overload fills the
// table first.
void SpirvGenerator::Generate(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info,
                              int funcIndex) {
    CodeGenContext::FunctionEntry& entry = context.FunctionTable.At(funcIndex);
    StructuredIr::StructuredFunction* function = entry.Function;
    context.ActiveFunction = function;
    // The order of these calls follows the layout that SPIR-V prescribes: the function, then its
    // parameters, then the label of the first block, then the local variables. Variables of
    // Function storage must stand at the start of the first block, so the locals are declared
    // before the body emits anything.
    context.AddFunction(entry.SpvFunction);
    context.StartFunction(funcIndex == 0);
    Declarations::DeclareParameters(context, *function);
    context.EnterBlock(function->MainBlock);
    Declarations::DeclareLocals(context, *function);

    Generate(context, function->MainBlock);

    // Looks at the last node of the main block only. If that node is an If whose branches both
    // return, it is a block and not an operation; leaving it has reopened the main block under the
    // merge label, and that block still needs the terminator added here.
    if (!IsOperation(function->MainBlock->Last(), {Instruction::Return, Instruction::Discard})) {
        if (function->ReturnType == AggregateType::Void) {
            context.Return();
        } else {
            // A bare return would be invalid in a function that returns a value.
            SpvInstruction* value = DefaultValue(context, function->ReturnType);
            context.ReturnValue(value);
        }
    }
    context.FunctionEnd();

    // Other functions are reached by calls alone and need neither an entry point nor execution
    // modes.
    if (funcIndex != 0) return;
    Spec::ExecutionModel model = EnumConversion::Convert(context.Parameters->Definitions->Stage);
    std::vector<SpvInstruction*> interface = context.GetMainInterface();
    context.AddEntryPoint(model, entry.SpvFunction, "main", interface);
    AddExecutionModes(context, info, entry.SpvFunction);
}

// Relies on a block's EnterCount as the index of the label it will get at its next EnterBlock. A
// nested block asks its parent for that label in advance, as the merge target, and the parent
// takes it when it is entered again. The count must not move in between: inner blocks advance only
// their own parents, so the enter and leave callbacks see the same label.
void SpirvGenerator::Generate(CodeGenContext& context, AstBlock* mainBlock) {
    context.LoopContinueLabels.clear();
    // Counted while the blocks are entered and left, so that a shader nested too deep is told
    // after the walk with its whole depth, at no cost to the others.
    int depth = 0;
    int deepest = 0;

    // Instructions are appended to whichever SPIR-V block is open, so the callbacks have to run in
    // step with the nodes that Visit yields: entry before a block's first node, leaving after its
    // last.
    StructuredIr::AstBlockVisitor visitor(mainBlock);
    visitor.OnBlockEntered([&context, &depth, &deepest](
                                 StructuredIr::AstBlockVisitor&,
                                 const StructuredIr::AstBlockVisitor::BlockVisitationEventArgs& args) {
        AstBlock* block = args.Block;
        AstBlock* parent = block->Parent();
        // The main block has no parent and stays at depth 0. An If inside a DoWhile raises the
        // depth to 1 and then 2; an Else counts the same as its If, which was left before the Else
        // is entered.
        if (parent != nullptr && ++depth > deepest) deepest = depth;
        if (block->BlockType == AstBlockType::If) {
            AstBlock* sibling = StructuredIr::AsBlock(StructuredIr::AstHelper::Next(block));
            // Without an Else the false edge goes to the parent's next label, which is also the
            // merge label, so a false condition skips straight past the body.
            AstBlock* falseTarget = sibling != nullptr && sibling->BlockType == AstBlockType::Else ? sibling : parent;
            // The condition is evaluated before the merge instruction, because SPIR-V wants
            // OpSelectionMerge directly in front of the branch with nothing in between.
            SpvInstruction* condition = context.Get(AggregateType::Bool, block->Condition());
            CodeGenContext::BlockState& parentState = context.GetBlockStateLazy(parent);
            SpvInstruction* mergeLabel = parentState.GetLabel(context, parentState.EnterCount);
            context.SelectionMerge(mergeLabel, Spec::SelectionControlMask::MaskNone);
            CodeGenContext::BlockState& ownState = context.GetBlockStateLazy(block);
            SpvInstruction* trueLabel = ownState.GetLabel(context, ownState.EnterCount);
            CodeGenContext::BlockState& falseState = context.GetBlockStateLazy(falseTarget);
            SpvInstruction* falseLabel = falseState.GetLabel(context, falseState.EnterCount);
            context.BranchConditional(condition, trueLabel, falseLabel, {});
        } else if (block->BlockType == AstBlockType::DoWhile) {
            // Only reserved here, since the loop merge below and any jump in the body must be able
            // to name it. It is placed in the module when the loop is left.
            SpvInstruction* continueLabel = context.Label();
            // The loop gets a header block of its own because the back edge returns to it. The
            // code that ran before the loop must not be repeated, so it stays in the block before
            // the header.
            SpvInstruction* header = context.NewBlock();
            context.LoopContinueLabels[block] = {header, continueLabel};
            CodeGenContext::BlockState& parentState = context.GetBlockStateLazy(parent);
            SpvInstruction* mergeLabel = parentState.GetLabel(context, parentState.EnterCount);
            context.LoopMerge(mergeLabel, continueLabel, Spec::LoopControlMask::MaskNone);
            CodeGenContext::BlockState& ownState = context.GetBlockStateLazy(block);
            // Index 0 is the label of the body's first entry. Later labels of this block belong to
            // the code that follows constructs nested in it.
            SpvInstruction* bodyLabel = ownState.GetLabel(context, 0);
            context.Branch(bodyLabel);
        }
        context.EnterBlock(block);
    });
    visitor.OnBlockLeft([&context, &depth](StructuredIr::AstBlockVisitor&,
                                             const StructuredIr::AstBlockVisitor::BlockVisitationEventArgs& args) {
        AstBlock* block = args.Block;
        AstBlock* parent = block->Parent();
        if (parent == nullptr) return;
        depth--;
        CodeGenContext::BlockState& parentState = context.GetBlockStateLazy(parent);
        // An If or Else that falls off its end goes on at the parent's next label. For an If with
        // an Else this jumps over the Else: the parent has not been entered again, so both halves
        // get the same merge label.
        if (block->BlockType != AstBlockType::DoWhile) {
            if (!EndsControlFlow(block->Last())) {
                SpvInstruction* next = parentState.GetLabel(context, parentState.EnterCount);
                context.Branch(next);
            }
        } else {
            auto [header, continueLabel] = context.LoopContinueLabels.at(block);
            // A body that already ended in a branch or terminator gets no second one.
            if (!EndsControlFlow(block->Last())) context.Branch(continueLabel);
            // The continue block is emitted even if the body ends in a return or break, because
            // the loop merge has already named it and the label must exist.
            context.AddLabel(continueLabel);
            // Evaluated after the body, within the continue block, so it sees what the body stored
            // in this iteration. True goes back to the header and false leaves the loop, which
            // means the body runs at least once.
            SpvInstruction* condition = context.Get(AggregateType::Bool, block->Condition());
            SpvInstruction* merge = parentState.GetLabel(context, parentState.EnterCount);
            context.BranchConditional(condition, header, merge, {});
        }
        AstBlock* sibling = StructuredIr::AsBlock(StructuredIr::AstHelper::Next(block));
        bool elseFollows = sibling != nullptr &&
                           (sibling->BlockType == AstBlockType::Else || sibling->BlockType == AstBlockType::ElseIf);
        // Reopens the parent under the label that served as merge target. Before an Else this has
        // to wait, or the parent would take its merge label too early and the Else would branch to
        // a different one.
        if (!elseFollows) context.EnterBlock(parent);
    });

    for (StructuredIr::IAstNode* node : visitor.Visit()) {
        if (StructuredIr::AstAssignment* assignment = StructuredIr::AsAssignment(node)) {
            AstOperand* destination = StructuredIr::AsOperand(assignment->Destination);
            if (destination == nullptr) throw InvalidCastException();
            if (destination->Kind == OperandType::LocalVariable) {
                // The source is fetched as the destination's type, so the stored value matches the
                // type of the variable it goes to.
                SpvInstruction* value = context.Get(destination->VarType, assignment->Source());
                SpvInstruction* variable = context.LocalVariable(destination);
                context.Store(variable, value);
            } else if (destination->Kind == OperandType::Argument) {
                SpvInstruction* value = context.Get(destination->VarType, assignment->Source());
                // The operand's value is the argument's number, and the entry found is the pointer
                // parameter itself.
                SpvInstruction* parameter = context.ArgumentVariables.At(destination->Value);
                context.Store(parameter, value);
            } else {
                // Falls back to the numeric kind when the kind has no name, so the message is
                // never built from a null pointer.
                const char* name = IntermediateRepresentation::OperandTypeName(destination->Kind);
                throw NotImplementedException(name ? name : std::to_string(static_cast<int>(destination->Kind)));
            }
        } else if (AstOperation* operation = StructuredIr::AsOperation(node)) {
            Instructions::Generate(context, *operation);
        }
    }

    // A depth of 1023 passes and 1024 throws. The exception leaves the public Generate as well, so
    // no bytes are returned for such a shader.
    if (deepest > MaxNestingDepth) {
        throw InvalidOperationException("The shader's control flow nests " + std::to_string(deepest) +
                                        " levels deep; SPIR-V allows at most " + std::to_string(MaxNestingDepth) +
                                        ".");
    }
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
