/*
 * Walks a block and rewrites its operations so that no 64-bit float form remains, with helper
 * functions converting where a double meets its two 32-bit words. RunPass steps through the nodes,
 * and InsertSoftFloat64 either replaces one by a Call or changes it in place. It returns the node
 * that now stands there, which the walk needs in order to continue.
 */
#include "Shader/Translation/Optimizations/DoubleToFloat.h"

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/Optimizations/Utils.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void DoubleToFloat::RunPass(Arena& arena, HelperFunctionManager& helperFunctionManager, BasicBlock* block) {
    INode* node = block->Operations.First();
    while (node != nullptr) {
        if (node->IsPhi()) {
            node = node->NextNode();
            continue;
        }
        // The node may have been deleted, so the walk continues from the returned entry and not
        // from node. A new call is thereby stepped over.
        INode* entry = InsertSoftFloat64(arena, helperFunctionManager, node);
        node = entry->NextNode();
    }
}

INode* DoubleToFloat::InsertSoftFloat64(Arena& arena, HelperFunctionManager& helperFunctionManager, INode* entry) {
    if (entry->IsPhi()) return entry;
    Operation* operation = entry->AsOperation();
    NodeList* list = entry->OwnerList();
    bool replaced = operation->Inst == Instruction::PackDouble2x32 ||
                    operation->Inst == Instruction::UnpackDouble2x32;
    if (replaced && list == nullptr) {
        // Thrown before anything is changed. Operations that are only retyped need no list and
        // pass.
        throw InvalidOperationException("A double packing operation outside a block cannot be replaced by a call.");
    }

    if (operation->Inst == Instruction::PackDouble2x32) {
        int functionId = helperFunctionManager.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
        Operand* callee = OperandHelper::Constant(arena, functionId);
        Operand* low = operation->GetSource(0);
        Operand* high = operation->GetSource(1);
        Operand* dest = operation->Dest();
        // The old operation lets go of its destination before the call takes it over, so that the
        // value keeps a single definition.
        operation->SetDest(nullptr);
        Operand* sources[] = {callee, low, high};
        Operation* call = arena.New<Operation>(Instruction::Call, dest, Operation::Operands(sources));
        // Inserted before the deletion, because entry marks the position.
        list->AddBefore(entry, call);
        Utils::DeleteNode(entry, operation);
        return call;
    }

    if (operation->Inst == Instruction::UnpackDouble2x32) {
        int functionId = helperFunctionManager.GetOrCreateFunctionId(HelperFunctionName::ConvertFloatToDouble);
        Operand* callee = OperandHelper::Constant(arena, functionId);
        Operand* value = operation->GetSource(0);
        Operand* dest = operation->Dest();
        // The word that the unpack did not read goes to a local that nothing reads.
        Operand* low = operation->Index == 0 ? dest : OperandHelper::LocalVariable(arena);
        // Index 0 asks for the low word and index 1 for the high word, so dest fills one
        // out-argument and a fresh local the other.
        Operand* high = operation->Index == 1 ? dest : OperandHelper::LocalVariable(arena);
        operation->SetDest(nullptr);
        // The callee writes the double's two words through its out-arguments.
        Operand* sources[] = {callee, value, low, high};
        Operation* call = arena.New<Operation>(Instruction::Call, static_cast<Operand*>(nullptr),
                                               Operation::Operands(sources));
        list->AddBefore(entry, call);
        Utils::DeleteNode(entry, operation);
        return call;
    }

    operation->TurnDoubleIntoFloat();
    return entry;
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
