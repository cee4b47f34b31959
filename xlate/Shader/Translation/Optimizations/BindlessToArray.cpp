/*
 * Turns texture operations whose handle is loaded from a constant buffer at a run-time index into
 * accesses to a bound texture array. RunPass and RunPassOgl are alternatives for the two kinds of
 * host and differ in the index shapes they accept and in array length. Both find the load through
 * IsIndexedCbufLoad, request an array binding, compute the element index in front of the operation
 * and put it in source 0, where the handle was. An operation that does not match is left unchanged
 * and still bindless.
 */
#include "Shader/Translation/Optimizations/BindlessToArray.h"

#include <cstdint>

#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/Translation/Optimizations/Utils.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

namespace {

// Vulkan hosts get arrays this long; element indices are clamped to the last one.
constexpr int VulkanArrayLength = 32;
// OpenGL hosts only see arrays of handles read from constant buffer 2, four at a time.
constexpr int OglArrayLength = 4;
constexpr int OglCbufSlot = 2;

TextureOperation* AsBindlessTexture(INode* node) {
    if (node->IsPhi()) return nullptr;
    TextureOperation* texOp = node->AsOperation()->AsTexture();
    // Operations without sources are refused here because both passes read source 0 without a
    // further check.
    if (texOp == nullptr || !HasFlag(texOp->Flags, TextureFlags::Bindless) || texOp->SourcesCount() == 0) {
        return nullptr;
    }
    return texOp;
}

// Whether v is a local variable that an operation or a phi defines (false for constants, constant
// buffer operands and undefined locals).
bool HasDefinition(const Operand* v) { return v != nullptr && v->DefiningNode() != nullptr; }

bool IsCbuf(const Operand* v) { return v != nullptr && v->Type == OperandType::ConstantBuffer; }

bool IsLocal(const Operand* v) { return v != nullptr && v->IsLocal(); }

// A constant-buffer load whose first two sources are a known binding and the constant 0; slot
// receives the buffer's slot.
bool IsIndexedCbufLoad(const Operation* load, const ResourceManager& resourceManager, int& slot) {
    // The count must be exactly 4: after the binding and the 0 come the vector index and the
    // component, which the callers read as sources 2 and 3.
    if (load == nullptr || load->Inst != Instruction::Load ||
        load->StorageKind != StorageKind::ConstantBuffer || load->SourcesCount() != 4) {
        return false;
    }
    const Operand* binding = load->GetSource(0);
    if (binding == nullptr || binding->Type != OperandType::Constant) return false;
    // The load names its buffer by binding, while textures are keyed by slot, so the binding is
    // mapped back.
    if (!resourceManager.TryGetConstantBufferSlot(binding->Value, slot)) return false;
    return Utils::IsConstant(load->GetSource(1), 0);
}

// Inserts dest = inst (a, b) before position and returns dest.
Operand* InsertBefore(Arena& arena, INode* position, Instruction inst, Operand* a, Operand* b) {
    Operand* dest = OperandHelper::LocalVariable(arena);
    Operand* sources[] = {a, b};
    Operation* operation = arena.New<Operation>(inst, dest, Operation::Operands(sources));
    position->OwnerList()->AddBefore(position, operation);
    return dest;
}

} // namespace

void BindlessToArray::RunPass(Arena& arena, BasicBlock* block, ResourceManager& resourceManager,
                              IGpuAccessor& gpuAccessor) {
    (void)gpuAccessor;
    for (INode* node = block->Operations.First(); node != nullptr;) {
        INode* next = node->NextNode();
        TextureOperation* texOp = AsBindlessTexture(node);
        // Advancing here lets every continue below move on to the next operation.
        node = next;
        if (texOp == nullptr) continue;

        Operand* handle = Utils::FindLastOperation(texOp->GetSource(0), block);
        // A handle that is a plain constant-buffer word has no definition and no index to build
        // on, so it stays bindless.
        if (!HasDefinition(handle)) continue;
        Operation* handleDef = Utils::DefiningOperation(handle);

        // A texture word and a sampler word combined into one handle.
        Operand* samplerWord = nullptr;
        if (handleDef != nullptr && handleDef->Inst == Instruction::BitwiseOr &&
            handleDef->SourcesCount() == 2) {
            Operand* a = Utils::FindLastOperation(handleDef->GetSource(0), block);
            Operand* b = Utils::FindLastOperation(handleDef->GetSource(1), block);
            // One half must be a plain word, taken as the sampler, and the other a computed value,
            // which replaces the BitwiseOr as the load to examine. With two plain words handleDef
            // stays the BitwiseOr, and the load test below rejects it.
            if (IsCbuf(a) && HasDefinition(b)) {
                samplerWord = a;
                handleDef = Utils::DefiningOperation(b);
            } else if (HasDefinition(a) && IsCbuf(b)) {
                samplerWord = b;
                handleDef = Utils::DefiningOperation(a);
            }
        }

        int slot = 0;
        if (!IsIndexedCbufLoad(handleDef, resourceManager, slot)) continue;
        Operand* vectorIndex = handleDef->GetSource(2);
        Operand* component = handleDef->GetSource(3);
        // Both parts of the address must be run-time values; a load with a constant vector index
        // or component is not converted.
        if (!IsLocal(vectorIndex) || !IsLocal(component)) continue;

        int cbufSlot = slot;
        int arrayHandle = 0;
        if (samplerWord != nullptr) {
            uint32_t samplerSlot = static_cast<uint32_t>(samplerWord->GetCbufSlot());
            uint32_t samplerOffset = static_cast<uint32_t>(samplerWord->GetCbufOffset());
            // Uses the packing of BindlessElimination for a sampler word, kind 1, with texture
            // offset 0 as the start of the array. Texture slot 2 with sampler word 9 of slot 2
            // gives slot 0x30002 and handle 0x10024000.
            cbufSlot = static_cast<int>(static_cast<uint32_t>(slot) | ((samplerSlot + 1) << 16));
            arrayHandle = static_cast<int>((samplerOffset << 14) | (1u << 28));
        }
        SetBindingPair binding = resourceManager.GetTextureOrImageBinding(
            texOp->Inst, texOp->Type, texOp->Format, texOp->Flags & ~TextureFlags::Bindless, cbufSlot,
            arrayHandle, VulkanArrayLength, false);
        texOp->TurnIntoArray(binding);

        // Each constant-buffer vector holds two handles: element = vector * 2 + component / 2.
        Operand* one = OperandHelper::Constant(arena, 1);
        // Vector 3, component 2 gives 3 * 2 + 2 / 2 = 7. These operations go in front of texOp,
        // which reads the result.
        Operand* doubled = InsertBefore(arena, texOp, Instruction::ShiftLeft, vectorIndex, one);
        Operand* one2 = OperandHelper::Constant(arena, 1);
        Operand* halved = InsertBefore(arena, texOp, Instruction::ShiftRightU32, component, one2);
        Operand* sum = InsertBefore(arena, texOp, Instruction::Add, doubled, halved);
        Operand* last = OperandHelper::Constant(arena, VulkanArrayLength - 1);
        // Keeps the element inside the array: vector 20, component 0 would be element 40 and
        // becomes 31.
        Operand* index = InsertBefore(arena, texOp, Instruction::MinimumU32, sum, last);
        texOp->SetSource(0, index);
    }
}

// Accepts a narrower shape than RunPass: the handle must be defined by the load itself, with no
// sampler word combined in, and the vector index must be a shifted sum with a constant offset.
void BindlessToArray::RunPassOgl(Arena& arena, BasicBlock* block, ResourceManager& resourceManager) {
    for (INode* node = block->Operations.First(); node != nullptr;) {
        INode* next = node->NextNode();
        TextureOperation* texOp = AsBindlessTexture(node);
        node = next;
        if (texOp == nullptr) continue;

        Operation* load = Utils::DefiningOperation(texOp->GetSource(0));
        int slot = 0;
        if (!IsIndexedCbufLoad(load, resourceManager, slot) || slot != OglCbufSlot) continue;

        // The vector index is ((base + c) >> x) >> y; the shift amounts are taken as they come.
        Operation* outerShift = Utils::DefiningOperation(load->GetSource(2));
        if (outerShift == nullptr || outerShift->Inst != Instruction::ShiftRightU32 ||
            outerShift->SourcesCount() < 1) {
            continue;
        }
        Operation* innerShift = Utils::DefiningOperation(outerShift->GetSource(0));
        if (innerShift == nullptr || innerShift->Inst != Instruction::ShiftRightU32 ||
            innerShift->SourcesCount() < 1) {
            continue;
        }
        Operation* add = Utils::DefiningOperation(innerShift->GetSource(0));
        if (add == nullptr || add->Inst != Instruction::Add || add->SourcesCount() != 2) continue;
        // The constant is looked for only as the second source of the Add; the first is the part
        // that varies at run time.
        const Operand* offset = add->GetSource(1);
        if (offset == nullptr || offset->Type != OperandType::Constant) continue;

        // The constant part of the address selects where the array starts. Dividing by 4 turns
        // bytes into 32-bit words, so an offset of 32 starts the array at word 8.
        SetBindingPair binding = resourceManager.GetTextureOrImageBinding(
            texOp->Inst, texOp->Type, texOp->Format, texOp->Flags & ~TextureFlags::Bindless, OglCbufSlot,
            offset->Value / 4, OglArrayLength, false);
        texOp->TurnIntoArray(binding);

        Operand* three = OperandHelper::Constant(arena, 3);
        // The index comes from the Add's first source, not its sum, since the constant is already
        // part of the binding. Shifting by 3 divides by the 8 bytes between handles: a base of 24
        // selects element 3.
        Operand* index = InsertBefore(arena, texOp, Instruction::ShiftRightU32, add->GetSource(0), three);
        texOp->SetSource(0, index);
    }
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
