#pragma once
// One IR operand. Operands are shared by reference and told apart by identity. Only local
// variables keep their defining node and their uses; those links change only through the
// members of Operation and PhiNode.
#include <bit>
#include <cstdint>
#include <memory>

#include "Common/Arena.h"
#include "Shader/Decoders/Register.h"
#include "Shader/IntermediateRepresentation/OperandType.h"
#include "Shader/IntermediateRepresentation/UseSet.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

class INode;
class Operation;
class PhiNode;

class Operand {
public:
    // Made by Arena::New, an operand keeps its use set in the job's arena.
    using allocator_type = UseSet::allocator_type;

    // Only a local variable gets a use set: the other operands, most of the IR's, stay small.
    Operand(std::allocator_arg_t, const allocator_type& allocator, OperandType type, int32_t value)
        : Type(type), Value(value) {
        if (type == OperandType::LocalVariable) uses_ = allocator_type(allocator).new_object<UseSet>();
    }
    ~Operand() {
        if (uses_ != nullptr) uses_->get_allocator().delete_object(uses_);
    }
    Operand(OperandType type, int32_t value) : Operand(std::allocator_arg, allocator_type(), type, value) {}
    Operand(std::allocator_arg_t, const allocator_type& allocator, Decoders::Register reg)
        : Operand(std::allocator_arg, allocator, OperandType::Register,
                  static_cast<int32_t>((static_cast<uint32_t>(reg.Type) << 24) | static_cast<uint32_t>(reg.Index))) {}
    explicit Operand(Decoders::Register reg) : Operand(std::allocator_arg, allocator_type(), reg) {}
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    OperandType Type;
    int32_t Value;

    INode* DefiningNode() const { return definingNode_; }
    const UseSet& Uses() const { return uses_ != nullptr ? *uses_ : UseSet::None(); }

    Decoders::Register GetRegister() const {
        return Decoders::Register(Value & 0xFFFFFF, static_cast<Decoders::RegisterType>(Value >> 24));
    }
    int GetCbufSlot() const { return (Value >> 27) & 0x1F; }
    int GetCbufOffset() const { return Value & 0x7FFFFFF; }
    float AsFloat() const { return std::bit_cast<float>(Value); }

    bool IsLocal() const { return Type == OperandType::LocalVariable; }

    // Removes one read by node from the use set without touching node's sources; true when node
    // was a reader. Only the optimiser's node removal uses this: it detaches a removed node and
    // the definitions that it alone kept alive, which later sweeps then delete.
    bool DetachUse(INode* node) {
        if (uses_ == nullptr || !uses_->Contains(node)) return false;
        uses_->Remove(node);
        return true;
    }

private:
    friend class Operation;
    friend class PhiNode;

    // Link helpers: they do nothing for operands that are not local variables.
    void AddUse(INode* node) {
        if (uses_ != nullptr) uses_->Add(node);
    }
    void RemoveUse(INode* node) {
        if (uses_ != nullptr) uses_->Remove(node);
    }
    void SetDefinition(INode* node) {
        if (IsLocal()) definingNode_ = node;
    }
    // Clears the definition only when it still names node.
    void ClearDefinition(const INode* node) {
        if (IsLocal() && definingNode_ == node) definingNode_ = nullptr;
    }

    INode* definingNode_ = nullptr;
    UseSet* uses_ = nullptr; // local variables only, made with the operand's allocator
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation

namespace Kestrov {
template <>
struct ArenaSkipsDestructor<Graphics::Shader::IntermediateRepresentation::Operand> : std::true_type {};
} // namespace Kestrov
