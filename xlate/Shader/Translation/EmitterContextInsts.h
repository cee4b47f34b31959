#pragma once
// The IR builders: one per instruction form. Each makes one operation (a few make two or three,
// as noted), appends it to the operation list and returns its new result local. Sources stand in
// parameter order and nothing looks at the operands. Callers must not nest two builder calls in
// one argument list: C++ does not fix the order in which arguments are evaluated, and the order
// of the calls is the order of the appended operations.
#include <span>
#include <utility>
#include <vector>

#include "Common/Arena.h"
#include "Shader/Decoders/Register.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"
#include "Shader/IntermediateRepresentation/TextureFlags.h"
#include "Shader/SamplerType.h"
#include "Shader/SetBindingPair.h"
#include "Shader/TextureFormat.h"

namespace Kestrov::Graphics::Shader::Translation {

class EmitterContextInsts {
public:
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using Instruction = IntermediateRepresentation::Instruction;
    using StorageKind = IntermediateRepresentation::StorageKind;
    using IoVariable = IntermediateRepresentation::IoVariable;
    using TextureFlags = IntermediateRepresentation::TextureFlags;
    using Operands = std::span<Operand* const>;
    using OperandPair = std::pair<Operand*, Operand*>;

    explicit EmitterContextInsts(Arena& arena) : arena_(arena) {}
    EmitterContextInsts(const EmitterContextInsts&) = delete;
    EmitterContextInsts& operator=(const EmitterContextInsts&) = delete;

    Arena& GetArena() const { return arena_; }

    // The operation list.
    Operation* AddOperation(Operation* operation);
    // Appends one operation with the two destinations (index 0) and returns them.
    OperandPair Add(Instruction inst, OperandPair dests, Operands sources);
    const std::vector<Operation*>& GetOperations() const { return operations_; }
    int OperationsCount() const { return static_cast<int>(operations_.size()); }

    // New operands in this context's arena.
    Operand* Constant(int32_t value) const;
    Operand* ConstantFloat(float value) const;
    Operand* Label() const;
    Operand* LocalVariable() const;
    Operand* Register(Decoders::Register reg) const;

    // Integer arithmetic and bit operations.
    Operand* IAbsolute(Operand* a);
    Operand* IAdd(Operand* a, Operand* b);
    Operand* ISubtract(Operand* a, Operand* b);
    Operand* IMultiply(Operand* a, Operand* b);
    Operand* INegate(Operand* a);
    Operand* MultiplyHighS32(Operand* a, Operand* b);
    Operand* MultiplyHighU32(Operand* a, Operand* b);
    Operand* IMaximumS32(Operand* a, Operand* b);
    Operand* IMaximumU32(Operand* a, Operand* b);
    Operand* IMinimumS32(Operand* a, Operand* b);
    Operand* IMinimumU32(Operand* a, Operand* b);
    Operand* IClampS32(Operand* value, Operand* min, Operand* max);
    Operand* IClampU32(Operand* value, Operand* min, Operand* max);
    Operand* BitCount(Operand* a);
    Operand* BitfieldExtractS32(Operand* value, Operand* offset, Operand* bits);
    Operand* BitfieldExtractU32(Operand* value, Operand* offset, Operand* bits);
    Operand* BitfieldInsert(Operand* base, Operand* insert, Operand* offset, Operand* bits);
    Operand* BitfieldReverse(Operand* a);
    Operand* BitwiseAnd(Operand* a, Operand* b);
    Operand* BitwiseExclusiveOr(Operand* a, Operand* b);
    Operand* BitwiseNot(Operand* a);
    Operand* BitwiseOr(Operand* a, Operand* b);
    Operand* FindLSB(Operand* a);
    Operand* FindMSBS32(Operand* a);
    Operand* FindMSBU32(Operand* a);
    Operand* ShiftLeft(Operand* a, Operand* b);
    Operand* ShiftRightS32(Operand* a, Operand* b);
    Operand* ShiftRightU32(Operand* a, Operand* b);
    Operand* ConditionalSelect(Operand* condition, Operand* a, Operand* b);
    Operand* Copy(Operand* a);

    // Integer comparisons (results are -1 or 0).
    Operand* ICompareEqual(Operand* a, Operand* b);
    Operand* ICompareNotEqual(Operand* a, Operand* b);
    Operand* ICompareGreater(Operand* a, Operand* b);
    Operand* ICompareGreaterOrEqual(Operand* a, Operand* b);
    Operand* ICompareLess(Operand* a, Operand* b);
    Operand* ICompareGreaterUnsigned(Operand* a, Operand* b);
    Operand* ICompareGreaterOrEqualUnsigned(Operand* a, Operand* b);
    Operand* ICompareLessUnsigned(Operand* a, Operand* b);
    Operand* ICompareLessOrEqualUnsigned(Operand* a, Operand* b);

    // Floating point; fpType is Instruction::FP32 or Instruction::FP64.
    Operand* FPAbsolute(Operand* a, Instruction fpType);
    Operand* FPAdd(Operand* a, Operand* b, Instruction fpType);
    Operand* FPSubtract(Operand* a, Operand* b, Instruction fpType);
    Operand* FPMultiply(Operand* a, Operand* b, Instruction fpType);
    Operand* FPDivide(Operand* a, Operand* b, Instruction fpType);
    Operand* FPModulo(Operand* a, Operand* b, Instruction fpType);
    // a * b + c
    Operand* FPFusedMultiplyAdd(Operand* a, Operand* b, Operand* c, Instruction fpType);
    Operand* FPMaximum(Operand* a, Operand* b, Instruction fpType);
    Operand* FPMinimum(Operand* a, Operand* b, Instruction fpType);
    Operand* FPNegate(Operand* a, Instruction fpType);
    Operand* FPCeiling(Operand* a, Instruction fpType);
    Operand* FPFloor(Operand* a, Instruction fpType);
    Operand* FPRound(Operand* a, Instruction fpType);
    Operand* FPTruncate(Operand* a, Instruction fpType);
    Operand* FPReciprocalSquareRoot(Operand* a, Instruction fpType);
    Operand* FPCompareEqual(Operand* a, Operand* b, Instruction fpType);
    Operand* FPCompareLess(Operand* a, Operand* b, Instruction fpType);
    Operand* IsNan(Operand* a, Instruction fpType);
    // Clamps to [0, 1]; the FP64 form first packs its two double constants (three operations).
    Operand* FPSaturate(Operand* a, Instruction fpType);

    // Always the 32-bit float form.
    Operand* FPCosine(Operand* a);
    Operand* FPSine(Operand* a);
    Operand* FPExponentB2(Operand* a);
    Operand* FPLogarithmB2(Operand* a);
    Operand* FPSquareRoot(Operand* a);

    // Conversions.
    Operand* FP32ConvertToFP64(Operand* a);
    Operand* FP64ConvertToFP32(Operand* a);
    Operand* FP32ConvertToS32(Operand* a);
    Operand* FP32ConvertToU32(Operand* a);
    Operand* FP64ConvertToS32(Operand* a);
    Operand* FP64ConvertToU32(Operand* a);
    Operand* IConvertS32ToFP32(Operand* a);
    Operand* IConvertS32ToFP64(Operand* a);
    Operand* IConvertU32ToFP32(Operand* a);
    Operand* IConvertU32ToFP64(Operand* a);

    // Packing.
    Operand* PackDouble2x32(double value);
    Operand* PackDouble2x32(Operand* low, Operand* high);
    Operand* PackHalf2x16(Operand* a, Operand* b);
    Operand* UnpackDouble2x32(Operand* a, int word);
    Operand* UnpackHalf2x16(Operand* a, int half);

    // Subgroup operations. The three-operand shuffles give (value, valid predicate).
    Operand* Ballot(Operand* predicate, int word);
    Operand* FPSwizzleAdd(Operand* a, Operand* b, int mask);
    Operand* Shuffle(Operand* value, Operand* index);
    OperandPair Shuffle(Operand* value, Operand* b, Operand* c);
    OperandPair ShuffleDown(Operand* value, Operand* b, Operand* c);
    OperandPair ShuffleUp(Operand* value, Operand* b, Operand* c);
    OperandPair ShuffleXor(Operand* value, Operand* b, Operand* c);
    Operand* VoteAll(Operand* predicate);
    Operand* VoteAllEqual(Operand* predicate);
    Operand* VoteAny(Operand* predicate);

    // Control and copies. The branches return their label.
    Operand* BranchIfFalse(Operand* label, Operand* condition);
    Operand* BranchIfTrue(Operand* label, Operand* condition);
    void Return(Operand* value);
    // Writes source to destination; nothing at all when destination is a constant (RZ or PT).
    void Copy(Operand* destination, Operand* source);

    // Loads and stores; the int (or IoVariable) becomes a constant first source: the I/O variable,
    // the buffer binding or the memory id.
    Operand* Load(StorageKind kind, Operand* e0, Operand* e1);
    Operand* Load(StorageKind kind, int x);
    Operand* Load(StorageKind kind, int x, Operand* e0);
    Operand* Load(StorageKind kind, int x, Operand* e0, Operand* e1);
    Operand* Load(StorageKind kind, int x, Operand* e0, Operand* e1, Operand* e2);
    Operand* Load(StorageKind kind, IoVariable v) { return Load(kind, static_cast<int>(v)); }
    Operand* Load(StorageKind kind, IoVariable v, Operand* e0) { return Load(kind, static_cast<int>(v), e0); }
    Operand* Load(StorageKind kind, IoVariable v, Operand* e0, Operand* e1) {
        return Load(kind, static_cast<int>(v), e0, e1);
    }
    void Store(StorageKind kind, int x, Operand* value);
    void Store(StorageKind kind, int x, Operand* e0, Operand* value);
    void Store(StorageKind kind, int x, Operand* e0, Operand* e1, Operand* value);
    // A null vertex is left out of the sources.
    void Store(StorageKind kind, IoVariable v, Operand* vertex, Operand* value);
    void Store(StorageKind kind, IoVariable v, Operand* vertex, Operand* e0, Operand* value);
    void Store(StorageKind kind, IoVariable v, Operand* vertex, Operand* e0, Operand* e1, Operand* value);

    // Atomics: without a binding, with one, and the compare-and-swap forms. The result is the
    // value that the atomic operation returns.
#define KESTROV_ATOMIC_BUILDER(Name)                                                                 \
    Operand* Name(StorageKind kind, Operand* e0, Operand* e1, Operand* value);                        \
    Operand* Name(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value);
    KESTROV_ATOMIC_BUILDER(AtomicAdd)
    KESTROV_ATOMIC_BUILDER(AtomicAnd)
    KESTROV_ATOMIC_BUILDER(AtomicMaxS32)
    KESTROV_ATOMIC_BUILDER(AtomicMaxU32)
    KESTROV_ATOMIC_BUILDER(AtomicMinS32)
    KESTROV_ATOMIC_BUILDER(AtomicMinU32)
    KESTROV_ATOMIC_BUILDER(AtomicOr)
    KESTROV_ATOMIC_BUILDER(AtomicSwap)
    KESTROV_ATOMIC_BUILDER(AtomicXor)
#undef KESTROV_ATOMIC_BUILDER
    Operand* AtomicCompareAndSwap(StorageKind kind, int binding, Operand* e0, Operand* compare, Operand* value);
    Operand* AtomicCompareAndSwap(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* compare,
                                  Operand* value);

    // Texture and image operations.
    //
    // Sources of a TextureSample, in this order, each only when present: the texture handle
    // (Bindless); the coordinates, as many as the type's dimension count (a one-dimensional
    // texture is sampled as 2D at y = 0); the array index (Array); the depth reference (Shadow);
    // the x derivatives, then the y derivatives (Derivatives, a dimension count each); the sample
    // index of a Multisample type, which stands where the level would and so before the offsets,
    // also when the operation has offsets; otherwise the level (LodLevel; an integer with
    // IntCoords); the offsets (Offset: one vector, a component per coordinate; Offsets: four such
    // vectors; a 1D texture's vectors carry 0 for y); the bias (LodBias); the gather component
    // (Gather without Shadow). dests hold one local or register per component of mask, in
    // component order.
    // Lod: handle, coordinates, array index. TextureQuerySize and TextureQuerySamples: handle, level.
    // Image operations: handle, coordinates (a one-dimensional image as 2D at y = 0), layer, then
    // the values (an atomic's compare value before its new value; stored components in mask order).
    void TextureSample(SamplerType type, TextureFlags flags, SetBindingPair setAndBinding, int mask, Operands dests,
                       Operands sources);
    Operand* TextureQuerySamples(SamplerType type, TextureFlags flags, SetBindingPair setAndBinding,
                                 Operands sources);
    Operand* TextureQuerySize(SamplerType type, TextureFlags flags, SetBindingPair setAndBinding, int component,
                              Operands sources);
    Operand* Lod(SamplerType type, TextureFlags flags, SetBindingPair setAndBinding, int component,
                 Operands sources);
    void ImageLoad(SamplerType type, TextureFormat format, TextureFlags flags, SetBindingPair setAndBinding,
                   int mask, Operands dests, Operands sources);
    void ImageStore(SamplerType type, TextureFormat format, TextureFlags flags, SetBindingPair setAndBinding,
                    Operands sources);
    // The atomic operation is in bits 16-19 of flags.
    Operand* ImageAtomic(SamplerType type, TextureFormat format, TextureFlags flags, SetBindingPair setAndBinding,
                         Operands sources);

private:
    Operand* Value(Instruction inst, std::initializer_list<Operand*> sources);
    Operand* Value(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources);
    void NoValue(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources);
    OperandPair TwoValues(Instruction inst, Operand* value, Operand* b, Operand* c);
    Operand* Atomic(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources);

    Arena& arena_;
    std::vector<Operation*> operations_;
};

} // namespace Kestrov::Graphics::Shader::Translation
