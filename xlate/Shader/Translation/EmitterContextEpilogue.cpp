// The code of a translation that the machine code does not hold: the stage prologue and the
// epilogue that runs before the entry function returns.
#include "Common/Failures.h"
#include "Shader/InputTopology.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Translation {

using Decoders::RegisterType;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;

namespace {

// Field indices of the support buffer and the vertex info buffer, as a constant-buffer load's
// second source.
constexpr int SupportBufferBinding = 0;
constexpr int ViewportInverseField = 2;
constexpr int PointSizeField = 8;
// Component 0 bounds gx in the vertex stage and component 1 bounds gy in both stages. Components 2
// and 3 are the offsets added to the fetched vertex index and to gy.
constexpr int VertexCountsField = 0;
// Component 0 bounds gx in the geometry stage; component 3 is where the vertex stage starts
// reading in the index buffer.
constexpr int GeometryCountsField = 1;
// Set of the emulation's buffer textures.
constexpr int EmulationTextureSet = 2;
// Bit of the alpha component of colour target 0 in the output map.
constexpr int Target0AlphaBit = 1 << 3;

} // namespace

// Emits the point size default for vertex shaders, then, for a stage run as compute, the range
// checks and the set-up of local memory. The range checks come first so that an invocation outside
// the draw returns before it fetches an index.
void EmitterContext::EmitStart() {
    if (TranslatorContext == nullptr) throw InvalidOperationException();
    const TranslationOptions& options = TranslatorContext->Options;
    // A VertexA translation gets no prologue, just as PrepareForReturn gives it no viewport
    // transform.
    if (HasFlag(options.Flags, TranslationFlags::VertexA)) return;

    ShaderStage stage = TranslatorContext->Definitions.Stage;
    if (stage == ShaderStage::Vertex) {
        Operand* field = Constant(PointSizeField);
        Operand* pointSize = Load(StorageKind::ConstantBuffer, SupportBufferBinding, field);
        // Stored ahead of the program's own code, so a point size written by the program later
        // replaces this one.
        Store(StorageKind::Output, IoVariable::PointSize, nullptr, pointSize);
    }

    if (!VtgAsCompute) return;

    const ResourceReservations& reservations = ResourceManager->Reservations;
    int vib = reservations.VertexInfoConstantBufferBinding;

    // A compute dispatch runs whole work groups, so the global id can reach past the counts of the
    // draw. With a count of 10, ids 0 to 9 go on and id 10 returns.
    Operand* gx = Load(StorageKind::Input, IoVariable::GlobalId, Constant(0));
    int countsField = stage == ShaderStage::Vertex ? VertexCountsField : GeometryCountsField;
    Operand* primitiveCount = Load(StorageKind::ConstantBuffer, vib, Constant(countsField), Constant(0));
    Operand* pastPrimitives = ICompareGreaterOrEqualUnsigned(gx, primitiveCount);
    Operand* inPrimitives = Label();
    // The branch skips the Return when the id is in range; the label after it is where valid
    // invocations continue. The instance check below has the same shape.
    BranchIfFalse(inPrimitives, pastPrimitives);
    Return();
    MarkLabel(inPrimitives);

    Operand* gy = Load(StorageKind::Input, IoVariable::GlobalId, Constant(1));
    Operand* vy = Load(StorageKind::ConstantBuffer, vib, Constant(VertexCountsField), Constant(1));
    Operand* vz = Load(StorageKind::ConstantBuffer, vib, Constant(VertexCountsField), Constant(2));
    Operand* vw = Load(StorageKind::ConstantBuffer, vib, Constant(VertexCountsField), Constant(3));
    Operand* gw = Load(StorageKind::ConstantBuffer, vib, Constant(GeometryCountsField), Constant(3));

    Operand* pastInstances = ICompareGreaterOrEqualUnsigned(gy, vy);
    Operand* inInstances = Label();
    BranchIfFalse(inInstances, pastInstances);
    Return();
    MarkLabel(inInstances);

    if (stage == ShaderStage::Vertex) {
        Operand* vertexIndex = LocalVariable();
        // The vertex stage reads one texel of the index buffer texture. With gw 6 and gx 2 it
        // reads texel 8; if that holds 5 and vz is 100, the vertex-rate index stored below is 105.
        Operand* indexOffset = IAdd(gw, gx);
        Operand* dests[] = {vertexIndex};
        Operand* sources[] = {indexOffset};
        TextureSample(SamplerType::TextureBuffer, TextureFlags::IntCoords,
                      SetBindingPair{EmulationTextureSet, reservations.IndexBufferTextureBinding}, 1, dests, sources);
        Operand* vertexRate = IAdd(vz, vertexIndex);
        Store(StorageKind::LocalMemory, ResourceManager->LocalVertexIndexVertexRateMemoryId, vertexRate);
        // The instance-rate index skips the index buffer: it is the offset plus the instance row,
        // so with vw 4 and gy 2 it is 6.
        Operand* instanceRate = IAdd(vw, gy);
        Store(StorageKind::LocalMemory, ResourceManager->LocalVertexIndexInstanceRateMemoryId, instanceRate);
    } else if (stage == ShaderStage::Geometry) {
        int vertices = InputTopologyExtensions::InputVertexCount(TranslatorContext->Definitions.GraphicsState.Topology);
        // Each primitive owns a run of consecutive texels in the remap buffer. With 3 vertices per
        // primitive, gx 4 gives base 12 and the loop, unrolled here at translation time, fetches
        // texels 12, 13 and 14 into slots 0 to 2.
        Operand* base = IMultiply(gx, Constant(vertices));
        for (int i = 0; i < vertices; i++) {
            Operand* vertexIndex = LocalVariable();
            Operand* offset = IAdd(base, Constant(i));
            Operand* dests[] = {vertexIndex};
            Operand* sources[] = {offset};
            TextureSample(SamplerType::TextureBuffer, TextureFlags::IntCoords,
                          SetBindingPair{EmulationTextureSet, reservations.TopologyRemapBufferTextureBinding}, 1,
                          dests, sources);
            Store(StorageKind::LocalMemory, ResourceManager->LocalTopologyRemapMemoryId, Constant(i), vertexIndex);
        }
        // Both counters have to start at zero for each invocation. The padding loop in
        // PrepareForReturn reads the index count back to find where the unwritten slots begin.
        Store(StorageKind::LocalMemory, ResourceManager->LocalGeometryOutputVertexCountMemoryId, Constant(0));
        Store(StorageKind::LocalMemory, ResourceManager->LocalGeometryOutputIndexCountMemoryId, Constant(0));
    }
}

void EmitterContext::PrepareForVertexReturn() {
    if (TranslatorContext == nullptr) throw InvalidOperationException();
    // With the transform disabled, the program writes x and y in viewport units, while the host
    // still applies its own transform; the code below maps them to the -1 to 1 range first.
    if (!TranslatorContext->Definitions.GraphicsState.ViewportTransformDisabled) return;

    Operand* x = Load(StorageKind::Output, IoVariable::Position, Constant(0));
    Operand* y = Load(StorageKind::Output, IoVariable::Position, Constant(1));
    Operand* scaleX = Load(StorageKind::ConstantBuffer, SupportBufferBinding, Constant(ViewportInverseField), Constant(0));
    Operand* scaleY = Load(StorageKind::ConstantBuffer, SupportBufferBinding, Constant(ViewportInverseField), Constant(1));
    // Computes x * scale - 1. With a scale of 2/1280, x = 0 becomes -1, x = 640 becomes 0 and x =
    // 1280 becomes 1. The null passed to Store means that Position has no vertex index here.
    Operand* newX = FPFusedMultiplyAdd(x, scaleX, ConstantFloat(-1.0f), Instruction::FP32);
    Store(StorageKind::Output, IoVariable::Position, nullptr, Constant(0), newX);
    Operand* newY = FPFusedMultiplyAdd(y, scaleY, ConstantFloat(-1.0f), Instruction::FP32);
    Store(StorageKind::Output, IoVariable::Position, nullptr, Constant(1), newY);
}

void EmitterContext::PrepareForVertexReturn(Operand*& oldXLocal, Operand*& oldYLocal, Operand*& oldZLocal) {
    if (TranslatorContext == nullptr) throw InvalidOperationException();
    // All three outputs are cleared before the test, so the caller can tell from a null that
    // nothing was saved.
    oldXLocal = nullptr;
    oldYLocal = nullptr;
    oldZLocal = nullptr;
    if (TranslatorContext->Definitions.GraphicsState.ViewportTransformDisabled) {
        oldXLocal = LocalVariable();
        Operand* x = Load(StorageKind::Output, IoVariable::Position, Constant(0));
        // The copies have to be emitted before PrepareForVertexReturn is called below, because
        // that overwrites the Position output they read.
        Copy(oldXLocal, x);
        oldYLocal = LocalVariable();
        Operand* y = Load(StorageKind::Output, IoVariable::Position, Constant(1));
        Copy(oldYLocal, y);
    }
    PrepareForVertexReturn();
}

// Appends what the entry function owes before it returns: the viewport transform, or the fragment
// discards and output stores, and then the copy of results to storage buffers for stages run as
// compute. Call it just before emitting the Return, since the registers are read as they stand at
// that point.
bool EmitterContext::PrepareForReturn() {
    // Tested before the null check, so that a helper function without a translator context can
    // still return.
    if (IsNonMain) return true;
    if (TranslatorContext == nullptr) throw InvalidOperationException();

    const ShaderDefinitions& definitions = TranslatorContext->Definitions;
    const GpuGraphicsState& graphicsState = definitions.GraphicsState;
    ShaderStage stage = definitions.Stage;
    bool vertexA = HasFlag(TranslatorContext->Options.Flags, TranslationFlags::VertexA);

    if (definitions.VertexPipelineStage &&
        (stage == ShaderStage::Vertex || stage == ShaderStage::TessellationEvaluation) && !vertexA) {
        PrepareForVertexReturn();
    } else if (stage == ShaderStage::Fragment) {
        // Coverage and alpha tests come before the colour stores, so a discarded fragment leaves
        // before they are reached.
        GenerateAlphaToCoverageDitherDiscard();

        if (definitions.OmapDepth) {
            Operand* depth = Register(Decoders::Register(TranslatorContext->GetDepthRegister(), RegisterType::Gpr));
            Store(StorageKind::Output, IoVariable::FragmentOutputDepth, nullptr, depth);
        }

        AlphaTestOp alphaTest = graphicsState.AlphaTestFunction;
        // No colour stores are emitted here, since no fragment can pass.
        if (alphaTest == AlphaTestOp::Never) {
            Discard();
            return false;
        }
        // The test needs the alpha of target 0. When the output map lacks that bit, register 3 is
        // not an alpha output and the test is left out.
        if (alphaTest != AlphaTestOp::Always && (definitions.OmapTargets & Target0AlphaBit) != 0) {
            Instruction comparison;
            switch (alphaTest) {
            case AlphaTestOp::Less: comparison = Instruction::CompareLess; break;
            case AlphaTestOp::Equal: comparison = Instruction::CompareEqual; break;
            case AlphaTestOp::LessOrEqual: comparison = Instruction::CompareLessOrEqual; break;
            case AlphaTestOp::Greater: comparison = Instruction::CompareGreater; break;
            case AlphaTestOp::NotEqual: comparison = Instruction::CompareNotEqual; break;
            case AlphaTestOp::GreaterOrEqual: comparison = Instruction::CompareGreaterOrEqual; break;
            default: throw ArgumentOutOfRangeException();
            }
            Operand* passes = LocalVariable();
            // Target 0 is assigned registers from 0 on whichever of its components are enabled, so
            // its alpha is in register 3.
            Operand* alpha = Register(Decoders::Register(3, RegisterType::Gpr));
            Operand* reference = ConstantFloat(graphicsState.AlphaTestReference);
            // Built directly because the comparison is picked at translation time; FP32 makes it a
            // float compare. Alpha is the left side, so Greater with a reference of 0.5 keeps 0.7
            // and discards 0.5.
            AddOperation(GetArena().New<Operation>(comparison | Instruction::FP32, passes,
                                                    std::initializer_list<Operand*>{alpha, reference}));
            Operand* survives = Label();
            BranchIfTrue(survives, passes);
            Discard();
            MarkLabel(survives);
        }

        int reg = 0;
        for (int target = 0; target < 8; target++) {
            // Each target has four bits in the map. For 0xF07, target 0 stores registers 0 to 2,
            // target 1 stores nothing, and target 2 stores registers 4 to 7.
            int mask = (definitions.OmapTargets >> (target * 4)) & 0xF;
            for (int component = 0; component < 4; component++) {
                if ((mask & (1 << component)) == 0) continue;
                Operand* value = Register(Decoders::Register(reg + component, RegisterType::Gpr));
                Store(StorageKind::Output, IoVariable::FragmentOutputColor, nullptr, Constant(target),
                      Constant(component), value);
            }
            // An enabled target takes up four registers even when some components are masked off;
            // a disabled target takes none.
            if (mask != 0) reg += 4;
        }
    }

    if (!VtgAsCompute) return true;

    const ResourceReservations& reservations = ResourceManager->Reservations;
    if (stage == ShaderStage::Vertex) {
        int vib = reservations.VertexInfoConstantBufferBinding;
        int sb = reservations.VertexOutputStorageBufferBinding;
        int outputs = reservations.OutputSizePerInvocation;
        Operand* count = Load(StorageKind::ConstantBuffer, vib, Constant(0), Constant(0));
        Operand* gx = Load(StorageKind::Input, IoVariable::GlobalId, Constant(0));
        Operand* gy = Load(StorageKind::Input, IoVariable::GlobalId, Constant(1));
        // Outputs are laid out by instance row, then vertex, then output slot. With count 10, gy
        // 2, gx 3 and 8 outputs, the index is 23, the base is 184, and elements 184 to 191 are
        // written.
        Operand* rowStart = IMultiply(gy, count);
        Operand* index = IAdd(rowStart, gx);
        Operand* base = IMultiply(index, Constant(outputs));
        for (int i = 0; i < outputs; i++) {
            Operand* offset = IAdd(base, Constant(i));
            Operand* value = Load(StorageKind::LocalMemory, ResourceManager->LocalVertexDataMemoryId, Constant(i));
            Store(StorageKind::StorageBuffer, sb, Constant(0), offset, value);
        }
    } else if (stage == ShaderStage::Geometry) {
        Operand* loop = Label();
        Operand* end = Label();
        // This is a loop in the emitted shader, not in the translator: how many indices were
        // written is known only at run time. It fills the rest of the invocation's slice with -1.
        MarkLabel(loop);

        Operand* written = Load(StorageKind::LocalMemory, ResourceManager->LocalGeometryOutputIndexCountMemoryId);
        auto stride = static_cast<uint32_t>(definitions.GetGeometryOutputIndexBufferStridePerInstance());
        // Tested at the top, so a slice that is already full gets no padding. The unsigned compare
        // matches the unsigned stride.
        Operand* full = ICompareGreaterOrEqualUnsigned(written, Constant(static_cast<int32_t>(stride)));
        BranchIfTrue(end, full);

        Operand* gx = Load(StorageKind::Input, IoVariable::GlobalId, Constant(0));
        Operand* gy = Load(StorageKind::Input, IoVariable::GlobalId, Constant(1));
        Operand* gz = Load(StorageKind::Input, IoVariable::GlobalId, Constant(2));
        Operand* count = Load(StorageKind::ConstantBuffer, reservations.VertexInfoConstantBufferBinding,
                              Constant(0), Constant(0));

        // Slices are ordered by primitive, then by invocation. With stride 16, 2 invocations per
        // primitive, primitive 13 and gz 1, the slice starts at 13 * 32 + 16 = 432; with 5 indices
        // written, the next -1 goes to element 437.
        uint32_t primitiveStride = stride * static_cast<uint32_t>(definitions.InvocationsPerPrimitive);
        Operand* row = IMultiply(gy, count);
        Operand* primitive = IAdd(row, gx);
        Operand* primitiveStart = IMultiply(primitive, Constant(static_cast<int32_t>(primitiveStride)));
        Operand* invocationStart = IMultiply(gz, Constant(static_cast<int32_t>(stride)));
        Operand* start = IAdd(primitiveStart, invocationStart);
        Operand* position = IAdd(start, written);
        Store(StorageKind::StorageBuffer, reservations.GeometryIndexOutputStorageBufferBinding, Constant(0), position,
              Constant(-1));

        Operand* next = IAdd(written, Constant(1));
        // The next round reloads the count from local memory, so without this store the loop would
        // not end.
        Store(StorageKind::LocalMemory, ResourceManager->LocalGeometryOutputIndexCountMemoryId, next);
        Branch(loop);
        MarkLabel(end);
    }
    return true;
}

// Imitates dithered alpha to coverage by discarding some pixels of each 2x2 quad, more of them as
// alpha falls. Emits nothing unless both state flags are set and target 0 writes alpha.
void EmitterContext::GenerateAlphaToCoverageDitherDiscard() {
    if (TranslatorContext == nullptr) throw InvalidOperationException();
    const ShaderDefinitions& definitions = TranslatorContext->Definitions;
    const GpuGraphicsState& graphicsState = definitions.GraphicsState;
    if (!graphicsState.AlphaToCoverage || !graphicsState.AlphaToCoverageDither ||
        (definitions.OmapTargets & Target0AlphaBit) == 0) {
        return;
    }

    // Nibble n lists the quad pixels that survive at alpha level n.
    Operand* pattern = Constant(static_cast<int32_t>(0xFBB99110u));

    Operand* fx = Load(StorageKind::Input, IoVariable::FragmentCoord, Constant(0));
    Operand* fy = Load(StorageKind::Input, IoVariable::FragmentCoord, Constant(1));

    Operand* x = FP32ConvertToU32(fx);
    Operand* xParity = BitwiseAnd(x, Constant(1));
    Operand* y = FP32ConvertToU32(fy);
    Operand* yParity = BitwiseAnd(y, Constant(1));
    Operand* yBit = ShiftLeft(yParity, Constant(1));
    // Numbers the pixel within its quad from 0 to 3: bit 0 is the parity of x and bit 1 that of y.
    // A fragment at (5.5, 2.5) gets 1.
    Operand* quadPixel = BitwiseOr(xParity, yBit);

    Operand* alpha = Register(Decoders::Register(3, RegisterType::Gpr));
    Operand* saturated = FPSaturate(alpha, Instruction::FP32);
    Operand* scaled = FPMultiply(saturated, ConstantFloat(8.0f), Instruction::FP32);
    Operand* truncated = FP32ConvertToU32(scaled);
    // Alpha 1.0 scales to 8, which would index past the 32-bit pattern, so the level is capped at
    // 7. The saturate before it keeps negative values out of the unsigned conversion.
    Operand* level = IMinimumU32(truncated, Constant(7));

    Operand* nibble = ShiftLeft(level, Constant(2));
    // Level * 4 leaves the low two bits free for the pixel number. Alpha 0.4 gives level 3, whose
    // nibble is 9: pixel 1 tests bit 13, which is clear, and is discarded, while pixel 3 tests bit
    // 15 and survives.
    Operand* bitIndex = BitwiseOr(nibble, quadPixel);
    Operand* shifted = ShiftRightU32(pattern, bitIndex);
    Operand* keep = BitwiseAnd(shifted, Constant(1));

    Operand* survives = Label();
    BranchIfTrue(survives, keep);
    Discard();
    MarkLabel(survives);
}

} // namespace Kestrov::Graphics::Shader::Translation
