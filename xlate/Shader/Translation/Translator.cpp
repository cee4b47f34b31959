/*
 * Decodes a guest shader into a translator context and then turns the decoded functions into
 * intermediate code. DecodeShader comes first: it gathers the stage's definitions from the GPU
 * state or the shader header, decodes the program and stores both in the arena. EmitShader then
 * numbers the functions and gives each its own emitter, while the translator context, resource
 * manager and program are shared. The function at index 0 is the main one and may begin with
 * default values for the outputs. EmitOps emits each block's instructions and the branches that
 * skip them when their predicate fails.
 */
#include "Shader/Translation/Translator.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Decoders/Decoder.h"
#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/FunctionMatch.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Translation {

using Decoders::Block;
using Decoders::DecodedFunction;
using Decoders::DecodedProgram;
using Decoders::FunctionKind;
using Decoders::InstName;
using Decoders::InstOp;
using Decoders::InstProps;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::StorageKind;

// The result and its definitions live in the arena and must not be used after it is gone.
TranslatorContext* Translator::DecodeShader(uint64_t address, IGpuAccessor& gpuAccessor,
                                            const TranslationOptions& options, Arena& arena) {
    bool isCompute = HasFlag(options.Flags, TranslationFlags::Compute);
    ShaderDefinitions* definitions;
    int localMemorySize;
    uint64_t codeAddress;
    // A compute shader has no header: its code starts at the address itself, and the local memory
    // size comes from the accessor.
    if (isCompute) {
        definitions = arena.New<ShaderDefinitions>(CreateComputeDefinitions(gpuAccessor));
        localMemorySize = gpuAccessor.QueryComputeLocalMemorySize();
        codeAddress = address;
    } else {
        ShaderHeader header(gpuAccessor, address);
        definitions = arena.New<ShaderDefinitions>(CreateGraphicsDefinitions(gpuAccessor, header));
        localMemorySize = GetLocalMemorySize(header);
        // The code of a graphics shader begins right after its header.
        codeAddress = address + HeaderSize;
    }

    DecodedProgram program = Decoders::Decoder::Decode(*definitions, gpuAccessor, codeAddress, arena);

    // Block end addresses are counted from the start of the code, so the largest one is the code
    // size. Taking the maximum covers functions and blocks that are not in address order, and a
    // program without blocks gives 0.
    uint64_t maxEndAddress = 0;
    for (const DecodedFunction* function : program.Functions()) {
        for (const Block* block : function->Blocks()) {
            maxEndAddress = std::max(maxEndAddress, block->EndAddress);
        }
    }
    uint32_t size = static_cast<uint32_t>(maxEndAddress);
    // The context is given the address of the header, so its size has to span the header too.
    if (!isCompute) size += HeaderSize;

    // The program is moved into the context, so the local one must not be read from here on.
    return arena.New<TranslatorContext>(arena, *definitions, gpuAccessor, address, localMemorySize,
                                        static_cast<int>(size), std::move(program), options);
}

ShaderDefinitions Translator::CreateComputeDefinitions(IGpuAccessor& gpuAccessor) {
    int x = gpuAccessor.QueryComputeLocalSize(0);
    int y = gpuAccessor.QueryComputeLocalSize(1);
    int z = gpuAccessor.QueryComputeLocalSize(2);
    return ShaderDefinitions(ShaderStage::Compute, x, y, z);
}

ShaderDefinitions Translator::CreateGraphicsDefinitions(IGpuAccessor& gpuAccessor, const ShaderHeader& header) {
    // Filled in by the call below, which therefore has to run before the definitions are built.
    uint64_t transformFeedbackVecMap = 0;
    std::vector<TransformFeedbackOutput> transformFeedbackOutputs =
        GetTransformFeedbackOutputs(gpuAccessor, transformFeedbackVecMap);
    GpuGraphicsState graphicsState = gpuAccessor.QueryGraphicsState();
    std::vector<ImapPixelType> imapTypes(header.ImapTypes.begin(), header.ImapTypes.end());
    // No transform feedback outputs: the definitions are given none at all.
    return ShaderDefinitions(header.Stage, graphicsState,
                             header.Stage == ShaderStage::Geometry && header.GpPassthrough,
                             header.ThreadsPerInputPrimitive, header.OutputTopology, header.MaxOutputVertexCount,
                             imapTypes, header.OmapTargets, header.OmapSampleMask, header.OmapDepth, true,
                             transformFeedbackVecMap,
                             transformFeedbackOutputs.empty() ? nullptr : &transformFeedbackOutputs);
}

std::vector<TransformFeedbackOutput> Translator::GetTransformFeedbackOutputs(IGpuAccessor& gpuAccessor,
                                                                             uint64_t& transformFeedbackVecMap) {
    (void)gpuAccessor;
    transformFeedbackVecMap = 0;
    return {};
}

// Adds in 64 bits so that the sum cannot overflow before it is clamped to the range from 0 to
// MaxMemorySize. Only the last term is divided by 32, and its remainder is dropped: 100 counts as
// 3.
int Translator::GetLocalMemorySize(const ShaderHeader& header) {
    long long size = static_cast<long long>(header.ShaderLocalMemoryLowSize) +
                     static_cast<long long>(header.ShaderLocalMemoryHighSize) +
                     static_cast<long long>(header.ShaderLocalMemoryCrsSize) / 32;
    return static_cast<int>(std::clamp<long long>(size, 0, ResourceManager::MaxMemorySize));
}

// Returns the code of the functions indexed by their id. The out count tells how many operations
// stand at the start of the main function once its outputs are initialized, and is 0 when they are
// not.
std::vector<Translator::FunctionCode> Translator::EmitShader(Arena& arena, TranslatorContext& context,
                                                             ResourceManager& resourceManager,
                                                             DecodedProgram& program, bool vertexAsCompute,
                                                             bool initializeOutputs,
                                                             int& initializationOperations) {
    initializationOperations = 0;

    // The helpers that function matching recognises implement fragment shader interlock; no other
    // stage has interlock, and there the same code is translated as the ordinary code it is.
    if (context.Definitions.Stage == ShaderStage::Fragment) FunctionMatch::RunPass(program);

    // Functions of another kind get no id here, so no code is emitted for them on this path.
    // Matching has to come first because the kinds are read now.
    std::vector<DecodedFunction*> ordinary;
    for (DecodedFunction* function : program.Functions()) {
        if (function->Kind == FunctionKind::Ordinary) ordinary.push_back(function);
    }
    // Ids follow the address order, which makes them independent of the order in which functions
    // were found; equal addresses keep their program order.
    std::stable_sort(ordinary.begin(), ordinary.end(),
                     [](const DecodedFunction* a, const DecodedFunction* b) { return a->Address < b->Address; });
    // All ids are given before the first body is emitted, so they are settled when a function
    // refers to one that is emitted later.
    for (DecodedFunction* function : ordinary) program.AssignFunctionId(function);

    size_t count = program.FunctionsById.size();
    std::vector<FunctionCode> code(count);
    for (size_t index = 0; index < count; index++) {
        // A new emitter for each function keeps its operations and labels apart from those of the
        // others.
        EmitterContext emitter(arena);
        emitter.TranslatorContext = &context;
        emitter.ResourceManager = &resourceManager;
        emitter.Program = &program;
        emitter.VtgAsCompute = vertexAsCompute;
        emitter.IsNonMain = index != 0;
        emitter.EmitStart();

        // Defaults belong at the very start of the main function; in a called function they would
        // overwrite outputs already written.
        if (initializeOutputs && index == 0) {
            EmitOutputsInitialization(emitter, context.AttributeUsage(), context.GpuAccessor,
                                      context.Definitions.Stage);
            // Read before any guest instruction is emitted, so it marks where the shader's own
            // code begins.
            initializationOperations = emitter.OperationsCount();
        }

        DecodedFunction* function = program.FunctionsById[index];
        // An empty slot in the id table cannot be translated and stops the whole translation.
        if (function == nullptr) {
            throw ArgumentOutOfRangeException("Specified argument was out of the range of valid values. (Parameter 'id')");
        }

        for (Block* block : function->Blocks()) {
            // The block must be current and entered before its instructions, since the emitters
            // work on the state of the context.
            emitter.CurrBlock = block;
            emitter.EnterBlock(block->Address);
            EmitOps(emitter, block);
        }
        code[index].Code = emitter.GetOperations();
    }
    return code;
}

// Writes defaults first, so that an output the shader never stores still has a defined value; the
// shader's own stores come later and override them.
void Translator::EmitOutputsInitialization(EmitterContext& context, const AttributeUsage& attributeUsage,
                                           IGpuAccessor& gpuAccessor, ShaderStage stage) {
    if (stage == ShaderStage::Compute) return;

    if (stage == ShaderStage::Fragment) {
        GpuGraphicsState graphicsState = gpuAccessor.QueryGraphicsState();
        // With dual-source blending the second color, at location 1, is set to zero. No other
        // fragment output is touched.
        if (graphicsState.DualSourceBlend) {
            for (int c = 0; c < 4; c++) {
                Operand* location = context.Constant(1);
                Operand* component = context.Constant(c);
                // The integer 0 has the same bits as 0.0, so it serves for a float output.
                Operand* zero = context.Constant(0);
                context.Store(StorageKind::Output, IoVariable::FragmentOutputColor, nullptr, location, component,
                              zero);
            }
        }
        return;
    }

    if (stage == ShaderStage::Vertex) InitializeVertexOutputs(context);

    // One bit per component, four per location: attribute 5 owns bits 20 to 23.
    UInt128 mask = attributeUsage.OutputComponentsToInitialize;
    if (!attributeUsage.OnlyListedOutputComponents) {
        auto used = static_cast<uint32_t>(attributeUsage.UsedOutputAttributes);
        for (int attribute = 0; attribute < 32; attribute++) {
            // The 0xF is widened before the shift because the shift reaches 124 for attribute 31,
            // far beyond a 32-bit integer.
            if ((used & (1u << attribute)) != 0) mask |= static_cast<UInt128>(0xF) << (attribute * 4);
        }
    }
    auto passthrough = static_cast<uint32_t>(attributeUsage.PassthroughAttributes);
    for (int bit = 0; bit < 128; bit++) {
        if (((mask >> bit) & 1) == 0) continue;
        // Undoes the packing: bit 22 is location 5, component 2.
        int location = bit / 4;
        // Passthrough attributes are left alone even when their mask bits are set.
        if ((passthrough & (1u << location)) != 0) continue;
        InitializeOutputComponent(context, location, bit % 4, false);
    }

    if (attributeUsage.PerPatchOutputsToInitialize.has_value()) {
        for (int location : *attributeUsage.PerPatchOutputsToInitialize) {
            for (int c = 0; c < 4; c++) InitializeOutputComponent(context, location, c, true);
        }
    }

    // Fills up to 15 free locations with defaults as well; a negative location means there are no
    // more, and ends the loop early.
    if (attributeUsage.NextUsesKnown) {
        for (int i = 0; i < 15; i++) {
            int location = attributeUsage.GetFreeUserAttribute(true, i);
            if (location < 0) break;
            for (int c = 0; c < 4; c++) InitializeOutputComponent(context, location, c, false);
        }
    }
}

// The position starts as (0, 0, 0, 1), so w is not zero if the shader leaves it unwritten.
void Translator::InitializeVertexOutputs(EmitterContext& context) {
    for (int c = 0; c < 4; c++) {
        Operand* component = context.Constant(c);
        Operand* value = context.ConstantFloat(c == 3 ? 1.0f : 0.0f);
        context.Store(StorageKind::Output, IoVariable::Position, nullptr, component, value);
    }
    // When the program uses any clip distance, all eight are zeroed, not just those in the mask.
    if (context.Program != nullptr && context.Program->ClipDistanceMask != 0) {
        for (int i = 0; i < 8; i++) {
            Operand* index = context.Constant(i);
            Operand* zero = context.Constant(0);
            context.Store(StorageKind::Output, IoVariable::ClipDistance, nullptr, index, zero);
        }
    }
}

// Stores 0, or 1.0 for component 3, so that an unwritten vector reads as (0, 0, 0, 1).
void Translator::InitializeOutputComponent(EmitterContext& context, int location, int component, bool isPerPatch) {
    StorageKind kind = isPerPatch ? StorageKind::OutputPerPatch : StorageKind::Output;
    Operand* value = context.ConstantFloat(component == 3 ? 1.0f : 0.0f);
    const ShaderDefinitions& definitions = context.TranslatorContext->Definitions;
    // Per-vertex outputs of tessellation control are arrays with an element for each invocation,
    // so a store needs the invocation id; per-patch outputs have no such index.
    bool perInvocation = definitions.Stage == ShaderStage::TessellationControl && !isPerPatch;

    if (definitions.OutputIndexing) {
        // The indexed outputs are one array of vectors, addressed by location and then component
        // as the indexed attribute stores address them.
        Operand* invocationId = nullptr;
        // Here the invocation id comes before the location; it stays null, and so is left out of
        // the address, for outputs that are not per invocation.
        if (perInvocation) invocationId = context.Load(StorageKind::Input, IoVariable::InvocationId);
        Operand* locationOperand = context.Constant(location);
        Operand* componentOperand = context.Constant(component);
        context.Store(kind, IoVariable::UserDefined, invocationId, locationOperand, componentOperand, value);
    } else if (perInvocation) {
        // Without output indexing each location is a variable of its own, so the location comes
        // first and the invocation id indexes into it. Swapping the two would address a different
        // element.
        Operand* locationOperand = context.Constant(location);
        Operand* invocationId = context.Load(StorageKind::Input, IoVariable::InvocationId);
        Operand* componentOperand = context.Constant(component);
        context.Store(kind, IoVariable::UserDefined, locationOperand, invocationId, componentOperand, value);
    } else {
        Operand* locationOperand = context.Constant(location);
        Operand* componentOperand = context.Constant(component);
        context.Store(kind, IoVariable::UserDefined, nullptr, locationOperand, componentOperand, value);
    }
}

// Emits the instructions in order. A guarded one is preceded by a branch that jumps over it when
// its predicate does not hold.
void Translator::EmitOps(EmitterContext& context, Block* block) {
    bool debugMode = context.TranslatorContext != nullptr && context.TranslatorContext->IsDebugMode();
    for (size_t opIndex = 0; opIndex < block->Ops.size(); opIndex++) {
        const InstOp op = block->Ops[opIndex];

        if (debugMode) {
            std::string name = op.Emitter != nullptr ? Decoders::ToString(op.Name) : "???";
            fmt::memory_buffer text;
            fmt::format_to(std::back_inserter(text), FMT_COMPILE("0x{:06X}: 0x{:016X} {}"), op.Address, op.Encoding,
                           name);
            context.AddOperation(context.GetArena().New<IntermediateRepresentation::CommentNode>(
                std::string_view(text.data(), text.size())));
        }

        // Bits 16 to 18 hold the predicate and bit 19 its inversion. Predicate 7 is always true,
        // so 0xF in these four bits means never: the instruction is skipped. Instructions with
        // NoPred are exempt from this reading.
        int predicate = static_cast<int>((op.Encoding >> 16) & 7);
        bool inverted = ((op.Encoding >> 19) & 1) != 0;
        bool noPred = Decoders::HasFlag(op.Props, InstProps::NoPred);
        if (!noPred && predicate == 7 && inverted) continue;
        // A word that no table row selects does something unknown; left out, it would give a wrong
        // result reported as a translation.
        if (op.Emitter == nullptr) {
            throw InvalidOperationException(
                fmt::format("Invalid instruction at 0x{:06X} (0x{:016X}).", op.Address, op.Encoding));
        }

        // Predicate 7 needs no guard at this point, as its inverted form has already been dropped.
        // Bra gets no skip branch here.
        bool guarded = predicate != 7 && !noPred && op.Name != InstName::Bra;
        if (guarded && (op.Name == InstName::Brk || op.Name == InstName::Cont || op.Name == InstName::Sync)) {
            // With fewer than two sync targets no skip branch is emitted around these three; with
            // two or more the whole group of operations they emit is jumped over.
            guarded = block->SyncTargets.Count() >= 2;
        }

        Operand* skipLabel = nullptr;
        if (guarded) {
            Operand* target;
            // For the last instruction of a block, skipping it means going on to the next block,
            // so that block's own label is used and no new one is needed. The first successor is
            // taken as the fall-through.
            if (opIndex + 1 == block->Ops.size() && block->HasNext()) {
                if (block->Successors.empty()) throw IndexOutOfRangeException();
                target = context.EnsureBlockLabel(block->Successors[0]->Address).Label;
            } else {
                // Elsewhere the jump lands right behind this instruction, on a label that is
                // marked after its emitter has run.
                skipLabel = context.Label();
                target = skipLabel;
            }
            Operand* guard = OperandHelper::Register(context.GetArena(), predicate, Decoders::RegisterType::Predicate);
            // The branch skips, so its sense is the opposite of the guard: an instruction that
            // runs on !P2 is jumped over when P2 is true.
            if (inverted) {
                context.BranchIfTrue(target, guard);
            } else {
                context.BranchIfFalse(target, guard);
            }
        }

        // The emitter receives the context alone and finds its instruction here, so this must be
        // set before the call.
        context.CurrOp = op;
        if (op.Emitter != nullptr) op.Emitter(context);

        // Marks just the label created above; the label of a following block is not placed here.
        if (skipLabel != nullptr) context.MarkLabel(skipLabel);
    }
}

} // namespace Kestrov::Graphics::Shader::Translation
