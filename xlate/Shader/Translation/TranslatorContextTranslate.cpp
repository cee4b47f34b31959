// The back half of the pipeline: from the decoded program to the generated module.
#include <string>
#include <utility>
#include <vector>

#include "Common/Failures.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/HostCapabilities.h"
#include "Shader/CodeGen/Glsl/GlslGenerator.h"
#include "Shader/CodeGen/Spirv/SpirvGenerator.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/StructuredIr/StructuredProgram.h"
#include "Shader/SupportBuffer.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/Optimizations/Optimizer.h"
#include "Shader/Translation/RegisterUsage.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/Ssa.h"
#include "Shader/Translation/TransformContext.h"
#include "Shader/Translation/Transforms/TransformPasses.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Translation {

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Function;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IrVerifyOptions;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;
using StructuredIr::BufferDefinition;
using StructuredIr::BufferLayout;
using StructuredIr::StructureField;
using StructuredIr::StructureType;

namespace {

// Describes one texel buffer in set 2. The index, vertex and topology remap buffers of the compute
// path all share this shape, so callers choose just the binding and the name.
TextureDefinition BufferTexture(int binding, std::string name) {
    TextureDefinition definition;
    definition.Set = 2;
    definition.Binding = binding;
    definition.ArrayLength = 1;
    definition.Separate = false;
    definition.Name = std::move(name);
    definition.Type = SamplerType::TextureBuffer;
    definition.Format = TextureFormat::Unknown;
    definition.Flags = TextureUsageFlags::None;
    return definition;
}

// The element type is the caller's choice: FP32 for vertex data, U32 for index data. The array
// flag is added here, so callers pass the plain scalar type.
StructureType DataArray(AggregateType elementType) {
    return StructureType({StructureField(elementType | AggregateType::Array, "data", 0)});
}

// The default covers points and any other topology not listed, so a stage that outputs no strips
// reports 1.
int VerticesPerOutputPrimitive(OutputTopology topology) {
    switch (topology) {
    case OutputTopology::LineStrip: return 2;
    case OutputTopology::TriangleStrip: return 3;
    default: return 1;
    }
}

} // namespace

// Memory sizes are set on the resource manager before EmitShader receives it, and the passes and
// the generator then work on that same manager. The IR arena is a local of this method, so nothing
// returned may point into it.
ShaderProgram TranslatorContext::Translate(bool asCompute) {
    ResourceManager* resourceManager = CreateResourceManager(asCompute);

    bool usesLocalMemory = HasFlag(Program.UsedFeatures, FeatureFlags::LocalMemory);
    resourceManager->SetCurrentLocalMemory(LocalMemorySize, usesLocalMemory);

    // The test is on the shader's own stage, so a vertex or geometry shader translated as compute
    // does not query or set shared memory.
    if (Definitions.Stage == ShaderStage::Compute) {
        int sharedMemorySize = GpuAccessor.QueryComputeSharedMemorySize();
        bool usesSharedMemory = HasFlag(Program.UsedFeatures, FeatureFlags::SharedMemory);
        resourceManager->SetCurrentSharedMemory(sharedMemorySize, usesSharedMemory);
    }

    // The IR has an arena of its own, given back once the structured program is made: a large
    // shader's IR and its generated module are never held at once.
    Arena irArena;
    int initializationOperations = 0;
    std::vector<Translator::FunctionCode> code = Translator::EmitShader(irArena, *this, *resourceManager, Program,
                                                                        asCompute, true, initializationOperations);

    // With true, irArena is released inside this call. The vector code still holds pointers into
    // it afterwards, so its operations must not be read once the call returns.
    return TranslateIr(irArena, true, code, *resourceManager, Program.UsedFeatures, Program.ClipDistanceMask,
                       asCompute);
}

// Works in phases: build all the graphs, settle register usage across functions, then take each
// function through SSA and the passes, and last hand the whole list to Generate. Index i means the
// same function in code, graphs, hasBlocks, usages and functions.
ShaderProgram TranslatorContext::TranslateIr(Arena& arena, bool releaseIr, std::vector<Translator::FunctionCode>& code,
                                             ResourceManager& resourceManager, FeatureFlags usedFeatures,
                                             uint8_t clipDistanceMask, bool asCompute) {
    // The flag goes into this call's copy only, so Program.UsedFeatures keeps what decoding found,
    // while the passes and Generate see the added flag.
    if (asCompute) usedFeatures |= FeatureFlags::VtgAsCompute;

    // Stays the count of translated functions even when functions grows. With n = 2 and one helper
    // appended, the helper sits at index 2, and i < n tells the two kinds apart.
    std::size_t n = code.size();
    // The helper functions that the passes ask for are appended after the translated ones.
    std::vector<Function*> functions(n, nullptr);
    // The name string is built only when verification or hooks are on; otherwise a default check
    // is returned. The check keeps the address of functions, so it must not outlive that vector.
    auto CheckFor = [this, &functions](std::size_t i) {
        IrCheck check;
        if (Options.VerifyIr || Options.Hooks != nullptr) {
            check = IrCheck{Options.VerifyIr, "fun" + std::to_string(i), &functions, Options.Hooks};
        }
        return check;
    };
    Observe("Emit");

    // Every graph, and every function's register usage with the calls fixed up to carry it, is
    // built before any function goes into SSA form. A function that emitted nothing has no
    // blocks; it takes part in the register usage through a graph of a lone return, which reads
    // and writes no register.
    std::vector<ControlFlowGraph> graphs;
    graphs.reserve(n);
    // Remembers which functions emitted code, since a placeholder graph cannot be told from a real
    // one by merely being present in graphs.
    std::vector<char> hasBlocks(n, 0);
    for (std::size_t i = 0; i < n; i++) {
        if (code[i].Code.empty()) {
            Operation* placeholder = arena.New<Operation>(Instruction::Return, static_cast<Operand*>(nullptr),
                                                          std::initializer_list<Operand*>{});
            Operation* const placeholderList[] = {placeholder};
            graphs.push_back(ControlFlowGraph::Create(arena, placeholderList));
        } else {
            hasBlocks[i] = 1;
            graphs.push_back(ControlFlowGraph::Create(arena, code[i].Code));
            CheckFor(i).After("ControlFlowGraph", graphs.back().Blocks, {.Ssa = false});
        }
    }
    std::vector<const ControlFlowGraph*> graphPointers;
    graphPointers.reserve(n);
    // These pointers refer to elements inside graphs, so graphs must not gain or lose elements
    // while they are in use.
    for (const ControlFlowGraph& graph : graphs) graphPointers.push_back(&graph);
    // The pass needs all the graphs together, because fixing up a call depends on the registers
    // that the called function uses. It changes the operations in place, which is why the check is
    // repeated on the same blocks below.
    std::vector<RegisterUsage::FunctionRegisterUsage> usages =
        RegisterUsage::RunPassAndFixupCalls(arena, graphPointers);
    // Registers are still registers here, and a register may be written more than once.
    for (std::size_t i = 0; i < n; i++) CheckFor(i).After("RegisterUsage", graphs[i].Blocks, {.Ssa = false});

    // Created after functions has its n slots, so that appended helpers land at n and beyond and
    // never take the index of a translated function.
    HelperFunctionManager helperFunctionManager(arena, functions, Definitions.Stage);

    for (std::size_t i = 0; i < n; i++) {
        int inArguments = 0;
        int outArguments = 0;
        // Function 0 keeps zero counts whatever its usage lists hold. If usages[1] has two in and
        // one out arguments, fun1 is declared with 2 and 1.
        if (i != 0) {
            inArguments = static_cast<int>(usages[i].InArguments.size());
            outArguments = static_cast<int>(usages[i].OutArguments.size());
        }

        std::vector<BasicBlock*> blocks;
        // A function without code skips SSA and the passes and ends up with an empty block list.
        // Its placeholder graph served the register usage pass and is not used as a body.
        if (hasBlocks[i]) {
            const ControlFlowGraph& graph = graphs[i];
                    // The order of these three steps is fixed: dominance frontiers are computed
                    // from the immediate dominators, and SSA renaming uses the frontiers to find
                    // where values from different paths must merge.
                    Dominance::FindDominators(graph);
            Dominance::FindDominanceFrontiers(graph.Blocks);
            Ssa::Rename(arena, graph.Blocks);
            IrCheck check = CheckFor(i);
            check.After("Ssa", graph.Blocks);

            // The passes get the shader's own definitions and stage even when the target is
            // compute; the compute definitions come in only at Generate. They can tell the compute
            // path by the VtgAsCompute flag in usedFeatures.
            TransformContext context(arena, &helperFunctionManager, graph.Blocks, &Definitions, &resourceManager,
                                     &GpuAccessor, usedFeatures, Options.TargetHostApi, Options.TargetLanguage,
                                     Definitions.Stage);
            // Moved only after the SSA check above has used it, so the passes report under the
            // same function name.
            context.Check = std::move(check);
                    Optimizations::Optimizer::RunPass(context);
            Transforms::PipelineTransformPasses::Run(context);
            blocks = graph.Blocks;
        }

        // Until this assignment slot i is null. While function 0 goes through its passes, the
        // slots of all the translated functions are still null, so code that looks at the list
        // during the loop must allow for that.
        functions[i] = arena.New<Function>(std::move(blocks), "fun" + std::to_string(i), false, inArguments,
                                           outArguments);
    }

    // The structuring input: every function, the helper functions that the passes appended
    // included (those are built straight from emitted code, not renamed into SSA form).
    if (Options.VerifyIr || Options.Hooks != nullptr) {
        // Runs over functions.size(), not n, to include the helpers. With n = 2 and three
        // functions, indices 0 and 1 are checked as SSA and index 2 is not.
        for (std::size_t i = 0; i < functions.size(); i++) {
            IrCheck check{Options.VerifyIr, functions[i]->Name, &functions, Options.Hooks};
            check.After("StructuringInput", functions[i]->Blocks, i < n ? IrCheck::Ssa : IrVerifyOptions{.Ssa = false});
        }
    }

    ShaderDefinitions definitions = GetDefinitions(asCompute);
    // Both sets of definitions are passed because they differ on the compute path. The arena is
    // handed over only if the caller allowed its release; the job arena must stay, as the
    // structured program is made there.
    return Generate(functions, AttributeUsage(), definitions, Definitions, resourceManager, usedFeatures,
                    clipDistanceMask, releaseIr ? &arena : nullptr);
}

// The module is generated from definitions, while the returned info describes ownDefinitions. A
// vertex shader run as compute thus yields a compute module whose info still reports the vertex
// stage, its topology and its output limits.
ShaderProgram TranslatorContext::Generate(std::vector<Function*>& functions,
                                          const Translation::AttributeUsage& attributeUsage,
                                          const ShaderDefinitions& definitions, const ShaderDefinitions& ownDefinitions,
                                          ResourceManager& resourceManager, FeatureFlags usedFeatures,
                                          uint8_t clipDistanceMask, Arena* releaseIr) {
    // Made in JobArena rather than in the IR's arena, so it survives the release that follows and
    // can still be read by the generator.
    StructuredIr::StructuredProgramInfo* structuredProgram = StructuredIr::StructuredProgram::MakeStructuredProgram(
        JobArena, functions, attributeUsage, definitions, resourceManager, Options.TargetLanguage, IsDebugMode());
    if (releaseIr != nullptr) {
        releaseIr->Release();
        // The pointers refer to memory that was just released, so the list is emptied to keep the
        // caller from following them.
        functions.clear();
    }
    Observe("Structuring");

    // Read after the passes, which were given the same resource manager, so any resources they
    // register are part of the descriptors.
    std::vector<BufferDescriptor> constantBuffers = resourceManager.GetConstantBufferDescriptors();
    std::vector<BufferDescriptor> storageBuffers = resourceManager.GetStorageBufferDescriptors();
    std::vector<TextureDescriptor> textures = resourceManager.GetTextureDescriptors();
    std::vector<TextureDescriptor> images = resourceManager.GetImageDescriptors();
    ShaderProgramInfo info(std::move(constantBuffers), std::move(storageBuffers), std::move(textures),
                           std::move(images), ownDefinitions.Stage,
                           VerticesPerOutputPrimitive(ownDefinitions.OutputTopology), ownDefinitions.MaxOutputVertices,
                           ownDefinitions.InvocationsPerPrimitive, HasFlag(usedFeatures, FeatureFlags::FragCoordXY),
                           HasFlag(usedFeatures, FeatureFlags::InstanceId),
                           HasFlag(usedFeatures, FeatureFlags::DrawParameters),
                           HasFlag(usedFeatures, FeatureFlags::RtLayer), clipDistanceMask, ownDefinitions.OmapTargets);

    // Only reduced precision, 64-bit float support and zeroed locals are asked of the accessor.
    // The other capabilities are constants here, so they do not vary with the host.
    CodeGen::HostCapabilities hostCapabilities;
    hostCapabilities.ReducedPrecision = GpuAccessor.QueryHostReducedPrecision();
    hostCapabilities.SupportsShaderFloat64 = GpuAccessor.QueryHostSupportsShaderFloat64();
    hostCapabilities.ZeroInitializeLocals = GpuAccessor.QueryZeroLocals();
    hostCapabilities.SupportsFragmentShaderInterlock = true;
    hostCapabilities.SupportsFragmentShaderOrdering = false;
    hostCapabilities.SupportsGeometryShaderPassthrough = true;
    hostCapabilities.SupportsShaderBallot = true;
    hostCapabilities.SupportsDivergentBarriers = true;
    hostCapabilities.SupportsNonUniformIndexing = false;
    hostCapabilities.SupportsTextureShadowLod = true;
    hostCapabilities.SupportsViewportMask = true;

    // Holds plain pointers to the arguments and to the resource manager's properties, so it is
    // valid only as long as those are; both generators are called before this method returns.
    CodeGen::CodeGenParameters parameters;
    parameters.AttributeUsage = &attributeUsage;
    parameters.Definitions = &definitions;
    parameters.Properties = &resourceManager.Properties;
    parameters.HostCapabilities = hostCapabilities;
    parameters.Logger = &GpuAccessor;
    parameters.TargetHostApi = Options.TargetHostApi;

    // Exactly one of the last two results is filled: text for GLSL, bytes for SPIR-V. Another
    // language throws only here, after structuring is done and any IR arena passed in has been
    // released.
    switch (Options.TargetLanguage) {
    case TargetLanguage::Glsl: {
        std::string code = CodeGen::Glsl::GlslGenerator::Generate(*structuredProgram, parameters);
        Observe("Generation");
        return ShaderProgram(std::move(info), TargetLanguage::Glsl, std::move(code), std::nullopt);
    }
    case TargetLanguage::Spirv: {
            std::vector<uint8_t> module = CodeGen::Spirv::SpirvGenerator::Generate(*structuredProgram, parameters);
        Observe("Generation");
        return ShaderProgram(std::move(info), TargetLanguage::Spirv, std::nullopt, std::move(module));
    }
    default: throw NotImplementedException(ToString(Options.TargetLanguage));
    }
}

// Reservations come first because the manager is constructed with them and the bindings registered
// below are taken from them. A plain translation registers none of the compute path's buffers.
ResourceManager* TranslatorContext::CreateResourceManager(bool vertexAsCompute) {
    ResourceReservations reservations = GetResourceReservations();
    ResourceManager* resourceManager = JobArena.New<ResourceManager>(Definitions.Stage, GpuAccessor, reservations);
    StructuredIr::ShaderProperties& properties = resourceManager->Properties;

    if (IsTransformFeedbackEmulated()) {
        for (int i = 0; i < ResourceReservations::TfeBuffersCount; i++) {
            properties.AddOrUpdateStorageBuffer(BufferDefinition(BufferLayout::Std430, 1,
                                                                 reservations.TfeBufferBaseBinding + i,
                                                                 "tfe_data" + std::to_string(i),
                                                                 DataArray(AggregateType::U32)));
        }
    }

    if (vertexAsCompute) {
        // vb_info and vertex_output are registered for whichever stage runs as compute; the
        // branches below add what only the vertex or the geometry stage needs.
        properties.AddOrUpdateConstantBuffer(BufferDefinition(BufferLayout::Std140, 0,
                                                              reservations.VertexInfoConstantBufferBinding, "vb_info",
                                                              VertexInfoBuffer::GetStructureType()));
        properties.AddOrUpdateStorageBuffer(BufferDefinition(BufferLayout::Std430, 1,
                                                             reservations.VertexOutputStorageBufferBinding,
                                                             "vertex_output", DataArray(AggregateType::FP32)));

        if (Definitions.Stage == ShaderStage::Vertex) {
            properties.AddOrUpdateTexture(BufferTexture(reservations.IndexBufferTextureBinding, "ib_data"));
            uint32_t usedInputs = static_cast<uint32_t>(AttributeUsage().UsedInputAttributes);
            for (int b = 0; b < 32; b++) {
                // The attribute number is kept in both binding and name, so unused ones leave
                // gaps. With usedInputs 0b101, vb_data0 goes to the base binding and vb_data2 to
                // base + 2, and nothing is registered at base + 1.
                if ((usedInputs & (1u << b)) == 0) continue;
                properties.AddOrUpdateTexture(
                    BufferTexture(reservations.VertexBufferTextureBaseBinding + b, "vb_data" + std::to_string(b)));
            }
        } else if (Definitions.Stage == ShaderStage::Geometry) {
            properties.AddOrUpdateTexture(BufferTexture(reservations.TopologyRemapBufferTextureBinding, "trb_data"));
            properties.AddOrUpdateStorageBuffer(BufferDefinition(BufferLayout::Std430, 1,
                                                                 reservations.GeometryVertexOutputStorageBufferBinding,
                                                                 "geometry_vb_output", DataArray(AggregateType::FP32)));
            properties.AddOrUpdateStorageBuffer(BufferDefinition(BufferLayout::Std430, 1,
                                                                 reservations.GeometryIndexOutputStorageBufferBinding,
                                                                 "geometry_ib_output", DataArray(AggregateType::U32)));
        }

        // Uses the shader's own stage and input topology, which the compute definitions from
        // GetDefinitions do not carry over.
        resourceManager->SetVertexAsComputeLocalMemories(Definitions.Stage, Definitions.InputTopology());
        resourceManager->ReserveEmulationBindings();
    }

    return resourceManager;
}

ShaderDefinitions TranslatorContext::GetDefinitions(bool asCompute) const {
    // Returns a copy, so changes to the result do not reach the context. On the compute path
    // nothing of the original definitions is kept.
    if (!asCompute) return Definitions;
    return ShaderDefinitions(ShaderStage::Compute, 32, 32, 1);
}

ResourceReservations TranslatorContext::GetResourceReservations() {
    IoUsage outputUsage = Program.GetIoUsage();
    // A passthrough geometry shader forwards inputs that its code does not write, so they need
    // room in the output layout too. Only the local usage is widened; Program is unchanged.
    if (Definitions.GeometryPassthrough) outputUsage = outputUsage.Combine(InputIoUsage);

    ResourceReservations reservations(false, true);
    // Input offsets follow the assumed InputIoUsage, not the attributes this program reads, so
    // reading fewer of them does not shift the layout. Each call fills the offsets for its storage
    // kind and returns the size per invocation.
    reservations.InputSizePerInvocation =
        reservations.FillIoOffsetMap(GpuAccessor, IntermediateRepresentation::StorageKind::Input, InputIoUsage);
    reservations.OutputSizePerInvocation =
        reservations.FillIoOffsetMap(GpuAccessor, IntermediateRepresentation::StorageKind::Output, outputUsage);
    return reservations;
}

} // namespace Kestrov::Graphics::Shader::Translation
