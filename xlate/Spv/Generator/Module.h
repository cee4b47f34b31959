/*
 * Declares the builder that turns a sequence of calls into a SPIR-V binary, with the lookup keys
 * that fold equal types, constants and imports. The calls return Instruction pointers that serve
 * as operands of later calls, so a type is made before the values that use it. Those pointers lead
 * into a pool and are good until Generate rewinds it. Function code is appended in call order,
 * which makes the order of calls the order of the program.
 */
#pragma once
// The SPIR-V module under construction: one list per section, one id counter, de-duplicated type
// declarations and constants, cached extended-instruction-set imports, and Generate, which writes
// the whole module as the words of a SPIR-V binary.
//
// Ids are handed out from 1 in call order. Operations that make an instruction with a result take
// their id first, before any operand is attached; type and constant operations take one only when
// the declaration is new.
#include "Spv/Generator/DeterministicHashCode.h"
#include "Spv/Generator/GeneratorPool.h"
#include "Spv/Generator/Instruction.h"
#include "Spv/Generator/LiteralInteger.h"
#include "Spv/Generator/LiteralString.h"
#include "Spv/Generator/SpirvEnums.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Spv::Generator {

// A type declaration as a lookup key: equal when the opcodes and operands are equal; ids and result
// types are not compared. The hash is computed once, when the key is made.
struct TypeDeclarationKey {
    // Reads the opcode and operands once. The declaration must keep both unchanged while the key
    // sits in a map, or lookups stop finding it.
    explicit TypeDeclarationKey(Instruction* declaration);
    bool operator==(const TypeDeclarationKey& other) const;
    Instruction* Declaration;
    uint32_t Hash;
};

// A constant as a lookup key: equal when opcodes, operands and result types (by opcode and operands)
// are equal.
struct ConstantKey {
    // The constant must already have a result type, because that type's opcode and operands go
    // into the hash.
    explicit ConstantKey(Instruction* constant);
    bool operator==(const ConstantKey& other) const;
    Instruction* Constant;
    uint32_t Hash;
};

// An import name as a lookup key. It owns its text, so it can outlive the string_view the caller
// passed.
struct DeterministicStringKey {
    explicit DeterministicStringKey(std::string text);
    bool operator==(const DeterministicStringKey& other) const { return Text == other.Text; }
    std::string Text;
    uint32_t Hash;
};

// Shared by the three maps keyed on the structs above. It returns the stored hash, so a lookup
// costs no second walk over operands or text; operator== still settles collisions.
struct KeyHash {
    template <typename Key>
    size_t operator()(const Key& key) const {
        return key.Hash;
    }
};

// The literal pool slot is per thread, so a module has to be constructed, filled and generated on
// one thread.
class Module {
public:
    using InstructionPool = GeneratorPool<Instruction>;
    using LiteralPool = GeneratorPool<LiteralInteger>;
    using Op = Spec::Op;

    // A missing pool is made here and owned by the module. The literal pool becomes this thread's
    // current literal pool until Generate.
    explicit Module(uint32_t version, InstructionPool* instructionPool = nullptr,
                    LiteralPool* literalPool = nullptr);
    // A copy would leave two modules pointing into one set of pooled objects and strings.
    // Declaring these also keeps the compiler from generating moves.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    virtual ~Module();

    // ---- Module-level operations ----
    void AddCapability(Spec::Capability capability);
    bool HasCapability(Spec::Capability capability) const;
    void AddExtension(std::string name);
    // The last call wins; without one, Logical and Simple are written.
    void SetMemoryModel(Spec::AddressingModel addressingModel, Spec::MemoryModel memoryModel);
    // Calls with the same name return the same import, so it can be called wherever the set is
    // needed.
    Instruction* AddExtInstImport(std::string_view name);
    void AddEntryPoint(Spec::ExecutionModel executionModel, Instruction* function, std::string name,
                       std::span<Instruction* const> interfaces);
    void AddExecutionMode(Instruction* function, Spec::ExecutionMode mode,
                          std::span<IOperand* const> parameters);
    // Forcing gives a fresh id even when an equal declaration exists. That keeps two structs with
    // the same members apart when they need different decorations.
    Instruction* AddTypeDeclaration(Instruction* type, bool forceIdAllocation);
    // Throws when the constant has no result type. On a match the passed object comes back with
    // the earlier constant's id.
    Instruction* AddConstant(Instruction* constant);
    Instruction* AddLabel(Instruction* label);
    // SPIR-V wants function variables at the start of the first block, and this appends at the
    // current position, so call it right after the function's first label.
    Instruction* AddLocalVariable(Instruction* variable);
    Instruction* AddGlobalVariable(Instruction* variable);
    // Opens the function in the stream; its parameters, first label and body follow in call order.
    Instruction* AddFunction(Instruction* function);

    // Writes the module and rewinds both pools; every instruction and literal handed out so far
    // belongs to the pools again afterwards.
    std::vector<uint8_t> Generate();

    // The id the next operation would take.
    uint32_t Bound() const { return bound_; }

    // ---- Instructions with a result, placed in the function body stream ----
    Instruction* Image(Instruction* resultType, Instruction* sampledImage);
    Instruction* ImageQuerySize(Instruction* resultType, Instruction* image);
    Instruction* ImageQueryLevels(Instruction* resultType, Instruction* image);
    Instruction* ImageQuerySamples(Instruction* resultType, Instruction* image);
    // SPIR-V conversions from float to integer drop the fraction, so 2.9 becomes 2; a value
    // outside the target's range gives an undefined result.
    Instruction* ConvertFToU(Instruction* resultType, Instruction* value);
    Instruction* ConvertFToS(Instruction* resultType, Instruction* value);
    Instruction* ConvertSToF(Instruction* resultType, Instruction* value);
    Instruction* ConvertUToF(Instruction* resultType, Instruction* value);
    Instruction* FConvert(Instruction* resultType, Instruction* value);
    // Reinterprets the bits and keeps the total width: float 1.0 becomes integer 0x3F800000.
    Instruction* Bitcast(Instruction* resultType, Instruction* value);
    Instruction* SNegate(Instruction* resultType, Instruction* value);
    Instruction* FNegate(Instruction* resultType, Instruction* value);
    Instruction* Not(Instruction* resultType, Instruction* value);
    Instruction* BitReverse(Instruction* resultType, Instruction* value);
    Instruction* BitCount(Instruction* resultType, Instruction* value);
    Instruction* IsNan(Instruction* resultType, Instruction* value);
    Instruction* LogicalNot(Instruction* resultType, Instruction* value);
    Instruction* DPdx(Instruction* resultType, Instruction* value);
    Instruction* DPdy(Instruction* resultType, Instruction* value);
    // The result type has to be the type pointed to, not the pointer type.
    Instruction* Load(Instruction* resultType, Instruction* pointer);

    Instruction* IAdd(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* FAdd(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* ISub(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* FSub(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* IMul(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* FMul(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* SDiv(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* FDiv(Instruction* resultType, Instruction* a, Instruction* b);
    // The sign follows b: -1 and 3 give 2, where C++ fmod gives -1.
    Instruction* FMod(Instruction* resultType, Instruction* a, Instruction* b);
    // The result is a struct of two members, low half first: for 32-bit values, 0xFFFFFFFF times 2
    // gives 0xFFFFFFFE and 1.
    Instruction* UMulExtended(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* SMulExtended(Instruction* resultType, Instruction* a, Instruction* b);
    // Shifting 0x80000000 right by 4 gives 0x08000000 here and 0xF8000000 in the arithmetic form.
    // A shift by the bit width or more is undefined in SPIR-V.
    Instruction* ShiftRightLogical(Instruction* resultType, Instruction* base, Instruction* shift);
    Instruction* ShiftRightArithmetic(Instruction* resultType, Instruction* base, Instruction* shift);
    Instruction* ShiftLeftLogical(Instruction* resultType, Instruction* base, Instruction* shift);
    Instruction* BitwiseOr(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* BitwiseXor(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* BitwiseAnd(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* LogicalNotEqual(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* LogicalOr(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* LogicalAnd(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* IEqual(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* INotEqual(Instruction* resultType, Instruction* a, Instruction* b);
    // Signedness lies in the operation, not in the operand types: 0xFFFFFFFF is greater than 1
    // here, but SGreaterThan reads it as -1 and yields false.
    Instruction* UGreaterThan(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* SGreaterThan(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* UGreaterThanEqual(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* SGreaterThanEqual(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* ULessThan(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* SLessThan(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* ULessThanEqual(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* SLessThanEqual(Instruction* resultType, Instruction* a, Instruction* b);
    // Ordered comparisons yield false when either side is NaN.
    Instruction* FOrdEqual(Instruction* resultType, Instruction* a, Instruction* b);
    // Also false for NaN, unlike != in C++, so it isn't the negation of FOrdEqual.
    Instruction* FOrdNotEqual(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* FOrdLessThan(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* FOrdGreaterThan(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* FOrdLessThanEqual(Instruction* resultType, Instruction* a, Instruction* b);
    Instruction* FOrdGreaterThanEqual(Instruction* resultType, Instruction* a, Instruction* b);
    // SPIR-V wants the combined image used in the same block that makes it, so create it again
    // after a new label.
    Instruction* SampledImage(Instruction* resultType, Instruction* image, Instruction* sampler);
    Instruction* ImageQuerySizeLod(Instruction* resultType, Instruction* image, Instruction* lod);
    Instruction* ImageQueryLod(Instruction* resultType, Instruction* sampledImage, Instruction* coordinate);
    // For an index known at run time; CompositeExtract takes literal indexes instead.
    Instruction* VectorExtractDynamic(Instruction* resultType, Instruction* vector, Instruction* index);
    // SPIR-V passes scopes as ids of constants, so the execution scope is an instruction and not a
    // literal.
    Instruction* GroupNonUniformAll(Instruction* resultType, Instruction* execution, Instruction* predicate);
    Instruction* GroupNonUniformAny(Instruction* resultType, Instruction* execution, Instruction* predicate);
    Instruction* GroupNonUniformAllEqual(Instruction* resultType, Instruction* execution, Instruction* value);
    Instruction* GroupNonUniformBallot(Instruction* resultType, Instruction* execution, Instruction* predicate);

    // Both a and b are computed beforehand, so this doesn't keep either from being evaluated; a is
    // taken when the condition is true.
    Instruction* Select(Instruction* resultType, Instruction* condition, Instruction* a, Instruction* b);
    // With base 0xF0, offset 4 and count 4 the field is 0xF: this form extends its top bit and
    // gives -1, the unsigned form gives 15.
    Instruction* BitFieldSExtract(Instruction* resultType, Instruction* base, Instruction* offset,
                                  Instruction* count);
    Instruction* BitFieldUExtract(Instruction* resultType, Instruction* base, Instruction* offset,
                                  Instruction* count);
    // The pointer is meant for the atomic operations, not for Load or Store. For an image that
    // isn't multisampled the sample must be 0.
    Instruction* ImageTexelPointer(Instruction* resultType, Instruction* image, Instruction* coordinate,
                                   Instruction* sample);
    // SPIR-V atomics return the value from before the update. The memory scope and semantics are
    // ids of constants.
    Instruction* AtomicIIncrement(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                  Instruction* semantics);
    Instruction* AtomicIDecrement(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                  Instruction* semantics);
    // Reads the value held by the invocation with this id. The next three derive that id from the
    // caller's own: with own id 5 and operand 2, Xor reads from 7, Up from 3 and Down from 7.
    Instruction* GroupNonUniformShuffle(Instruction* resultType, Instruction* execution, Instruction* value,
                                        Instruction* id);
    Instruction* GroupNonUniformShuffleXor(Instruction* resultType, Instruction* execution, Instruction* value,
                                           Instruction* mask);
    Instruction* GroupNonUniformShuffleUp(Instruction* resultType, Instruction* execution, Instruction* value,
                                          Instruction* delta);
    Instruction* GroupNonUniformShuffleDown(Instruction* resultType, Instruction* execution, Instruction* value,
                                            Instruction* delta);

    // Replaces count bits of base from offset upwards: base 0xFF0F, insert 0xA, offset 4 and count
    // 4 give 0xFFAF.
    Instruction* BitFieldInsert(Instruction* resultType, Instruction* base, Instruction* insert,
                                Instruction* offset, Instruction* count);
    Instruction* AtomicExchange(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                Instruction* semantics, Instruction* value);
    Instruction* AtomicIAdd(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    // Signed and unsigned forms order the same bits differently: of 0xFFFFFFFF and 1, this keeps
    // the former and AtomicUMin the latter.
    Instruction* AtomicSMin(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicUMin(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicSMax(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicUMax(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicAnd(Instruction* resultType, Instruction* pointer, Instruction* memory,
                           Instruction* semantics, Instruction* value);
    Instruction* AtomicOr(Instruction* resultType, Instruction* pointer, Instruction* memory,
                          Instruction* semantics, Instruction* value);
    Instruction* AtomicXor(Instruction* resultType, Instruction* pointer, Instruction* memory,
                           Instruction* semantics, Instruction* value);
    // Stores value when memory equals comparator. The new value comes before the comparator, the
    // reverse of C++ compare_exchange, and there is one semantics operand for each outcome.
    Instruction* AtomicCompareExchange(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                       Instruction* equal, Instruction* unequal, Instruction* value,
                                       Instruction* comparator);

    // The result type is a pointer to the element reached, in the base's storage class. Each index
    // goes one level deeper, and an index into a struct has to be a constant.
    Instruction* AccessChain(Instruction* resultType, Instruction* base, Instruction* index);
    Instruction* AccessChain(Instruction* resultType, Instruction* base, Instruction* index0,
                             Instruction* index1);
    Instruction* AccessChain(Instruction* resultType, Instruction* base, Instruction* index0,
                             Instruction* index1, Instruction* index2);
    Instruction* AccessChain(Instruction* resultType, Instruction* base, std::span<Instruction* const> indexes);
    // The result type is the function's return type. SPIR-V gives the call a result id even when
    // that type is void.
    Instruction* FunctionCall(Instruction* resultType, Instruction* function,
                              std::span<Instruction* const> arguments);
    // Constituents go in order; a vector may also be built from smaller vectors, such as one pair
    // and two scalars for four components.
    Instruction* CompositeConstruct(Instruction* resultType, std::span<Instruction* const> constituents);
    Instruction* CompositeExtract(Instruction* resultType, Instruction* composite,
                                  std::span<LiteralInteger* const> indexes);
    // Component numbers run across both vectors: with two four-component inputs, 5 picks the
    // second component of vector2.
    Instruction* VectorShuffle(Instruction* resultType, Instruction* vector1, Instruction* vector2,
                               std::span<LiteralInteger* const> components);
    // Belongs straight after the function and before its first label, once per parameter and in
    // the order of the function type.
    Instruction* FunctionParameter(Instruction* resultType);

    // Image operations. NoImageOperands for the mask writes neither mask nor operands (the explicit
    // level-of-detail forms always write the mask word); any other mask, None included, writes the
    // mask word followed by the operands.
    Instruction* ImageSampleImplicitLod(Instruction* resultType, Instruction* sampledImage,
                                        Instruction* coordinate, Spec::ImageOperandsMask mask,
                                        std::span<Instruction* const> operands);
    // SPIR-V requires a Lod or Grad operand here. The level doesn't come from implicit
    // derivatives, so this also works outside fragment shaders.
    Instruction* ImageSampleExplicitLod(Instruction* resultType, Instruction* sampledImage,
                                        Instruction* coordinate, Spec::ImageOperandsMask mask,
                                        std::span<Instruction* const> operands);
    // The Dref forms compare texels with a reference depth, so the result is a scalar.
    Instruction* ImageSampleDrefImplicitLod(Instruction* resultType, Instruction* sampledImage,
                                            Instruction* coordinate, Instruction* dref,
                                            Spec::ImageOperandsMask mask,
                                            std::span<Instruction* const> operands);
    Instruction* ImageSampleDrefExplicitLod(Instruction* resultType, Instruction* sampledImage,
                                            Instruction* coordinate, Instruction* dref,
                                            Spec::ImageOperandsMask mask,
                                            std::span<Instruction* const> operands);
    // Takes integer coordinates and no sampler, hence the image itself and not a sampled image.
    Instruction* ImageFetch(Instruction* resultType, Instruction* image, Instruction* coordinate,
                            Spec::ImageOperandsMask mask, std::span<Instruction* const> operands);
    Instruction* ImageGather(Instruction* resultType, Instruction* sampledImage, Instruction* coordinate,
                             Instruction* component, Spec::ImageOperandsMask mask,
                             std::span<Instruction* const> operands);
    Instruction* ImageDrefGather(Instruction* resultType, Instruction* sampledImage, Instruction* coordinate,
                                 Instruction* dref, Spec::ImageOperandsMask mask,
                                 std::span<Instruction* const> operands);
    Instruction* ImageRead(Instruction* resultType, Instruction* image, Instruction* coordinate,
                           Spec::ImageOperandsMask mask, std::span<Instruction* const> operands);

    // ---- Instructions without a result, placed in the function body stream ----
    Instruction* Branch(Instruction* target);
    // Pass no weights or exactly two, for the true and false labels in that order.
    Instruction* BranchConditional(Instruction* condition, Instruction* trueLabel, Instruction* falseLabel,
                                   std::span<LiteralInteger* const> weights);
    // Goes directly before the branch that ends the loop header; SPIR-V allows no other
    // instruction between them. SelectionMerge has the same rule.
    Instruction* LoopMerge(Instruction* mergeBlock, Instruction* continueTarget,
                           Spec::LoopControlMask control);
    Instruction* SelectionMerge(Instruction* mergeBlock, Spec::SelectionControlMask control);
    // Ends the block, so a new label has to come before further code.
    Instruction* ReturnValue(Instruction* value);
    Instruction* Return();
    Instruction* Kill();
    Instruction* FunctionEnd();
    Instruction* Store(Instruction* pointer, Instruction* object);
    Instruction* ImageWrite(Instruction* image, Instruction* coordinate, Instruction* texel,
                            Spec::ImageOperandsMask mask, std::span<Instruction* const> operands);
    // Makes invocations in the execution scope wait for each other; MemoryBarrier orders memory
    // accesses without waiting.
    Instruction* ControlBarrier(Instruction* execution, Instruction* memory, Instruction* semantics);
    Instruction* MemoryBarrier(Instruction* memory, Instruction* semantics);
    Instruction* EmitVertex();
    Instruction* EndPrimitive();
    // Begin and end bracket a critical section in fragment shaders. SPIR-V also needs the matching
    // capability and extension declared.
    Instruction* BeginInvocationInterlockEXT();
    Instruction* EndInvocationInterlockEXT();

    // ---- Type declarations (de-duplicated unless forceIdAllocation) ----
    Instruction* TypeVoid(bool forceIdAllocation = false);
    Instruction* TypeBool(bool forceIdAllocation = false);
    // Literal kinds take part in the lookup: widths from FromInt32(32) and FromUInt32(32) write
    // the same word but count as different types, so keep to one factory.
    Instruction* TypeInt(LiteralInteger* width, LiteralInteger* signedness, bool forceIdAllocation = false);
    Instruction* TypeFloat(LiteralInteger* width, bool forceIdAllocation = false);
    Instruction* TypeVector(Instruction* componentType, LiteralInteger* componentCount,
                            bool forceIdAllocation = false);
    // SPIR-V reads a sampled value of 1 as used with a sampler and 2 as used for storage access.
    Instruction* TypeImage(Instruction* sampledType, Spec::Dim dim, LiteralInteger* depth,
                           LiteralInteger* arrayed, LiteralInteger* multisampled, LiteralInteger* sampled,
                           Spec::ImageFormat format, bool forceIdAllocation = false);
    Instruction* TypeSampler(bool forceIdAllocation = false);
    Instruction* TypeSampledImage(Instruction* imageType, bool forceIdAllocation = false);
    // The length is a constant instruction, not a literal, so it has to be declared before the
    // array type.
    Instruction* TypeArray(Instruction* elementType, Instruction* length, bool forceIdAllocation = false);
    Instruction* TypeRuntimeArray(Instruction* elementType, bool forceIdAllocation = false);
    // Unless forced, structs with the same member types fold into one id and so share names and
    // decorations.
    Instruction* TypeStruct(bool forceIdAllocation, std::span<Instruction* const> memberTypes);
    Instruction* TypePointer(Spec::StorageClass storageClass, Instruction* type,
                             bool forceIdAllocation = false);
    Instruction* TypeFunction(Instruction* returnType, bool forceIdAllocation,
                              std::span<Instruction* const> parameterTypes);

    // ---- Constants (always de-duplicated) ----
    Instruction* Constant(Instruction* resultType, LiteralInteger* value);
    // The constituents are constants themselves, declared earlier, one per member or component.
    Instruction* ConstantComposite(Instruction* resultType, std::span<Instruction* const> constituents);
    Instruction* ConstantTrue(Instruction* resultType);
    Instruction* ConstantFalse(Instruction* resultType);
    // Gives a zero value for a whole composite without listing its members.
    Instruction* ConstantNull(Instruction* resultType);

    // ---- Made but not placed: the caller places them ----
    // Placed, and given its id, by AddLabel.
    Instruction* Label();
    // Takes an id at once; AddLocalVariable or AddGlobalVariable gives it its final one.
    Instruction* Variable(Instruction* pointerType, Spec::StorageClass storageClass,
                          Instruction* initializer = nullptr);
    // Takes its id at once, so calls can name it before AddFunction places it.
    Instruction* Function(Instruction* resultType, Spec::FunctionControlMask control,
                          Instruction* functionType);

    // ---- Debug and annotation instructions ----
    Instruction* Name(Instruction* target, std::string name);
    // The member is an index counted from 0 in the order the struct's member types were given.
    Instruction* MemberName(Instruction* type, LiteralInteger* member, std::string name);
    Instruction* Decorate(Instruction* target, Spec::Decoration decoration);
    Instruction* Decorate(Instruction* target, Spec::Decoration decoration, IOperand* parameter);
    Instruction* MemberDecorate(Instruction* type, LiteralInteger* member, Spec::Decoration decoration);
    // Suits struct layouts, where each member gets its byte offset as the parameter.
    Instruction* MemberDecorate(Instruction* type, LiteralInteger* member, Spec::Decoration decoration,
                                IOperand* parameter);

    // ---- Extended instructions ----
    Instruction* ExtInst(Instruction* resultType, Instruction* set, LiteralInteger* instruction,
                         std::span<IOperand* const> operands);
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    Instruction* GlslRoundEven(Instruction* resultType, Instruction* x);
    // Rounds toward zero, so -1.5 gives -1, where GlslFloor gives -2.
    Instruction* GlslTrunc(Instruction* resultType, Instruction* x);
    Instruction* GlslFAbs(Instruction* resultType, Instruction* x);
    Instruction* GlslSAbs(Instruction* resultType, Instruction* x);
    Instruction* GlslFloor(Instruction* resultType, Instruction* x);
    Instruction* GlslCeil(Instruction* resultType, Instruction* x);
    Instruction* GlslSin(Instruction* resultType, Instruction* x);
    Instruction* GlslCos(Instruction* resultType, Instruction* x);
    Instruction* GlslExp2(Instruction* resultType, Instruction* x);
    Instruction* GlslLog2(Instruction* resultType, Instruction* x);
    Instruction* GlslSqrt(Instruction* resultType, Instruction* x);
    Instruction* GlslInverseSqrt(Instruction* resultType, Instruction* x);
    // When an operand is NaN, GLSL.std.450 leaves open which one comes back.
    Instruction* GlslFMin(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslUMin(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslSMin(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslFMax(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslUMax(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslSMax(Instruction* resultType, Instruction* x, Instruction* y);
    // The result is undefined when minVal exceeds maxVal, so callers have to order the limits.
    Instruction* GlslFClamp(Instruction* resultType, Instruction* x, Instruction* minVal, Instruction* maxVal);
    Instruction* GlslUClamp(Instruction* resultType, Instruction* x, Instruction* minVal, Instruction* maxVal);
    Instruction* GlslSClamp(Instruction* resultType, Instruction* x, Instruction* minVal, Instruction* maxVal);
    Instruction* GlslFma(Instruction* resultType, Instruction* a, Instruction* b, Instruction* c);
    // The first component goes into the low 16 bits: (1.0, 0.0) packs to 0x00003C00.
    Instruction* GlslPackHalf2x16(Instruction* resultType, Instruction* v);
    Instruction* GlslPackDouble2x32(Instruction* resultType, Instruction* v);
    Instruction* GlslUnpackHalf2x16(Instruction* resultType, Instruction* v);
    Instruction* GlslUnpackDouble2x32(Instruction* resultType, Instruction* v);
    // Gives the position of the lowest set bit: 8 gives 3, and 0 gives -1.
    Instruction* GlslFindILsb(Instruction* resultType, Instruction* value);
    // For a negative number this looks for the highest 0 bit, so 0x80000000 gives 30 where
    // GlslFindUMsb gives 31; both 0 and -1 give -1.
    Instruction* GlslFindSMsb(Instruction* resultType, Instruction* value);
    Instruction* GlslFindUMsb(Instruction* resultType, Instruction* value);

private:
    // Returns the current value and then steps, which keeps bound_ one above the last id given.
    uint32_t NextId() { return bound_++; }
    Instruction* NewInstruction(Op opcode, uint32_t id, Instruction* resultType);
    // The pointer stays valid for the module's life, since Generate doesn't clear strings_.
    LiteralString* NewString(std::string text);
    // An instruction with a result, appended to the function body stream.
    Instruction* Emit(Op opcode, Instruction* resultType, std::initializer_list<IOperand*> operands);
    // An instruction without a result, appended to the function body stream.
    Instruction* EmitStatement(Op opcode, std::initializer_list<IOperand*> operands);
    Instruction* EmitImage(Op opcode, Instruction* resultType, std::initializer_list<IOperand*> operands,
                           Spec::ImageOperandsMask mask, bool alwaysWriteMask,
                           std::span<Instruction* const> imageOperands);
    Instruction* NewType(Op opcode, std::initializer_list<IOperand*> operands);
    Instruction* Glsl(GLSLstd450 instruction, Instruction* resultType, std::initializer_list<IOperand*> operands);

    // Null when the caller supplied the pool. Declared ahead of the lists, so it is destroyed
    // after them.
    std::unique_ptr<InstructionPool> ownedInstructionPool_;
    std::unique_ptr<LiteralPool> ownedLiteralPool_;

    // One list per section, because SPIR-V fixes the section order while the calls that fill them
    // may interleave.
    std::vector<Spec::Capability> capabilities_;
    std::vector<std::string> extensions_;
    std::unordered_map<DeterministicStringKey, Instruction*, KeyHash> imports_;
    std::vector<Instruction*> importOrder_;
    std::vector<Instruction*> entryPoints_;
    std::vector<Instruction*> executionModes_;
    std::vector<Instruction*> debug_;
    std::vector<Instruction*> annotations_;
    // Finds the declaration that new lookups resolve to; types_ holds the ones to be written,
    // forced duplicates included.
    std::unordered_map<TypeDeclarationKey, Instruction*, KeyHash> typeMap_;
    std::vector<Instruction*> types_;
    // Pointer types by storage class and pointee id.
    std::unordered_map<uint64_t, Instruction*> pointerTypes_;
    std::vector<Instruction*> globalVariables_;
    std::unordered_map<ConstantKey, Instruction*, KeyHash> constantMap_;
    // Identifies a single-literal constant by its type's id and the literal's kind and bits.
    // Unlike ConstantKey it compares plain numbers, with no walk through operands.
    struct ScalarConstantKey {
        uint32_t TypeId;
        LiteralInteger::IntegerType Kind;
        uint64_t Data;
        bool operator==(const ScalarConstantKey&) const = default;
    };
    struct ScalarConstantHash {
        std::size_t operator()(const ScalarConstantKey& key) const {
            // Spreads the fields over 64 bits: type 3, kind Int32 (1) and data 7 give
            // 0x0100030000000007. Large ids or data overlap the other fields, which can cost a
            // collision but not a wrong match, as operator== compares the fields separately.
            return std::hash<uint64_t>()(key.Data ^ (static_cast<uint64_t>(key.TypeId) << 40) ^
                                         (static_cast<uint64_t>(key.Kind) << 56));
        }
    };
    std::unordered_map<ScalarConstantKey, Instruction*, ScalarConstantHash> scalarConstants_;
    std::vector<Instruction*> constants_;
    // One stream for all functions, with definitions, labels, local variables and code in the
    // order they were added.
    std::vector<Instruction*> functionBodies_;
    // String literals are few and not pooled; the module keeps them alive until it is dropped.
    std::deque<LiteralString> strings_;

    InstructionPool* instructionPool_;
    LiteralPool* literalPool_;
    uint32_t version_;
    // Starts at 1 because 0 is not a valid id in SPIR-V.
    uint32_t bound_ = 1;
    Spec::AddressingModel addressingModel_ = Spec::AddressingModel::Logical;
    Spec::MemoryModel memoryModel_ = Spec::MemoryModel::Simple;
};

} // namespace Spv::Generator
