/*
 * Checks the two passes that replace a texture operation's handle operand with a declared binding:
 * BindlessToArray for handles loaded from a constant buffer at a variable index,
 * BindlessElimination for the other shapes. Each test builds a handle expression in a Scene,
 * appends a TextureOperation that uses it and runs the passes block by block. It then compares the
 * operation, the descriptors in the ResourceManager and the questions and messages kept by the
 * RecordingAccessor. The array pass has to run first, because elimination removes an operation
 * whose handle it cannot trace and leaves zeros as its results.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/Translation/Optimizations/BindlessElimination.h"
#include "Shader/Translation/Optimizations/BindlessToArray.h"
#include "Shader/Translation/ResourceManager.h"
#include "common/AsmAccessor.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {
namespace {

using namespace IntermediateRepresentation;

// Answers the texture questions as told and writes down every question and log line, in order.
struct RecordingAccessor : Test::AsmAccessor {
    RecordingAccessor() : AsmAccessor({}) {}

    // The same answer is given for whatever handle and slot is asked about, so a question with the
    // wrong key shows only in Calls, not in the resulting type or format.
    SamplerType SamplerAnswer = SamplerType::Texture2D;
    TextureFormat FormatAnswer = TextureFormat::R8G8B8A8Unorm;
    // Numbers are written in hex with the handle first: word 90 of slot 2 is recorded as
    // "SamplerType 0x5a 0x2". Messages go to a list of their own, so the order between a question
    // and a message is not kept.
    std::vector<std::string> Calls;
    std::vector<std::string> LogLines;

    void Log(const std::string& message) override { LogLines.push_back(message); }
    SamplerType QuerySamplerType(int handle, int cbufSlot) override {
        Calls.push_back(fmt::format("SamplerType {:#x} {:#x}", handle, cbufSlot));
        return SamplerAnswer;
    }
    TextureFormat QueryTextureFormat(int handle, int cbufSlot) override {
        Calls.push_back(fmt::format("Format {:#x} {:#x}", handle, cbufSlot));
        return FormatAnswer;
    }
    bool QueryTextureIsStencil(int handle, int cbufSlot) override {
        Calls.push_back(fmt::format("Stencil {:#x} {:#x}", handle, cbufSlot));
        return false;
    }
    // The request is recorded and then passed on to the base class, so the binding numbers are
    // still the ones the base accessor hands out. The array length is the only thing that the
    // record shows.
    int AllocateTextureBinding(int arrayLength) override {
        Calls.push_back(fmt::format("TextureBinding {}", arrayLength));
        return AsmAccessor::AllocateTextureBinding(arrayLength);
    }
    int AllocateImageBinding(int arrayLength) override {
        Calls.push_back(fmt::format("ImageBinding {}", arrayLength));
        return AsmAccessor::AllocateImageBinding(arrayLength);
    }
};

// One function under construction: blocks made on the arena, a resource manager and the
// accessor. Handles are built into Current, the block that receives the texture operation.
struct Scene {
    // Member initialisers have all run by now, so NewBlock can already use the arena and the block
    // list. A scene therefore starts with block 0 as Current.
    Scene() { Current = NewBlock(); }

    // Declared first and so destroyed last: blocks, operands and operations are made on it and the
    // other members point to them.
    Arena arena;
    RecordingAccessor accessor;
    // Takes the accessor in its constructor, so it must stay declared after it. Both passes
    // register their bindings here, and the tests read them back as descriptors.
    ResourceManager resources{ShaderStage::Fragment, accessor, ResourceReservations(false, true)};
    std::vector<BasicBlock*> blocks;
    BasicBlock* Current = nullptr;
    // Names of the locals that the expected sources mention.
    std::map<const Operand*, std::string> Names;

    // Returns its argument so that a value can be named in the middle of an expression. A name
    // also stops Expr from expanding the operand: a named load prints as "base" instead of as a
    // Load with its sources.
    Operand* Named(Operand* v, const char* name) {
        Names[v] = name;
        return v;
    }

    // The index is the size of the list before the push, so a block's index is also its position.
    // No edges are made here; Diamond is what connects blocks.
    BasicBlock* NewBlock() {
        BasicBlock* block = arena.New<BasicBlock>(static_cast<int>(blocks.size()));
        blocks.push_back(block);
        return block;
    }

    Operand* Local() { return OperandHelper::LocalVariable(arena); }
    Operand* Const(int value) { return OperandHelper::Constant(arena, value); }
    Operand* Cbuf(int slot, int word) { return OperandHelper::ConstantBuffer(arena, slot, word); }

    // Appends to the end of the given block, or of Current when block is null. Sources have to be
    // built before the call, since operations land in call order and a definition must stand
    // before its use.
    Operand* Op(Instruction inst, std::vector<Operand*> sources, StorageKind kind = StorageKind::None,
                BasicBlock* block = nullptr) {
        Operand* dest = Local();
        (block != nullptr ? block : Current)
            ->Operations.AddLast(arena.New<Operation>(inst, kind, dest, Operation::Operands(sources)));
        return dest;
    }
    Operand* InputLoad(BasicBlock* block = nullptr) {
        Operand* variable = Const(static_cast<int>(IoVariable::UserDefined));
        Operand* component = Const(0);
        return Op(Instruction::Load, {variable, component}, StorageKind::Input, block);
    }
    // The offset is a local that nothing defines. The tests expect the storage kind to decide the
    // outcome: a storage-buffer load can serve as an array index, a shared-memory load cannot.
    Operand* StorageLoad() {
        Operand* binding = Const(3);
        Operand* offset = Local();
        return Op(Instruction::Load, {binding, offset}, StorageKind::StorageBuffer);
    }
    Operand* SharedLoad(BasicBlock* block = nullptr) {
        Operand* id = Const(0);
        Operand* offset = Local();
        return Op(Instruction::Load, {id, offset}, StorageKind::SharedMemory, block);
    }
    // Load.ConstantBuffer (binding of slot, 0, vector, component) with both indices variable.
    Operand* IndexedCbufLoad(int slot, Operand* vector = nullptr, Operand* component = nullptr) {
        // Going through the resource manager registers the slot, so a pass that meets this
        // constant can map the binding back to the slot. A case further down uses the unregistered
        // number 77 to check the opposite.
        Operand* binding = Const(resources.GetConstantBufferBinding(slot));
        Operand* zero = Const(0);
        // Indices that are not given are loaded here, vector before component, so that both stand
        // ahead of the load that uses them.
        if (vector == nullptr) vector = InputLoad();
        if (component == nullptr) component = InputLoad();
        return Op(Instruction::Load, {binding, zero, vector, component}, StorageKind::ConstantBuffer);
    }
    Operand* And(Operand* a, Operand* b) { return Op(Instruction::BitwiseAnd, {a, b}); }
    Operand* Or(Operand* a, Operand* b) { return Op(Instruction::BitwiseOr, {a, b}); }
    Operand* Shl(Operand* a, int n) {
        Operand* amount = Const(n);
        return Op(Instruction::ShiftLeft, {a, amount});
    }
    Operand* Shr(Operand* a, int n) {
        Operand* amount = Const(n);
        return Op(Instruction::ShiftRightU32, {a, amount});
    }

    // A diamond: the current block branches to two arms that join in a new current block; a phi
    // there merges left and right, the values that each arm makes with its builder.
    Operand* Diamond(const std::function<Operand*(BasicBlock*)>& left,
                     const std::function<Operand*(BasicBlock*)>& right) {
        BasicBlock* top = Current;
        BasicBlock* leftBlock = NewBlock();
        BasicBlock* rightBlock = NewBlock();
        BasicBlock* join = NewBlock();
        // The top block falls through to the left arm and branches to the right one. The left arm
        // then has to branch over the right arm, while the right arm falls through into the join.
        top->SetNext(leftBlock);
        top->SetBranch(rightBlock);
        leftBlock->SetBranch(join);
        rightBlock->SetNext(join);
        // Helpers such as Or and Cbuf loads without a block argument append to Current, so it must
        // point at the arm while its builder runs. A builder has to leave Current there: the phi
        // names leftBlock and rightBlock as predecessors, which would be wrong if a builder moved
        // on to another block.
        Current = leftBlock;
        Operand* a = left(leftBlock);
        Current = rightBlock;
        Operand* b = right(rightBlock);
        Current = join;
        Operand* merged = Local();
        PhiNode* phi = arena.New<PhiNode>(merged);
        phi->AddSource(leftBlock, a);
        phi->AddSource(rightBlock, b);
        // Phis have to lead their block, hence AddFirst. The join stays Current, so the texture
        // operation is later appended behind the phi.
        join->Operations.AddFirst(phi);
        return merged;
    }

    // A bindless texture or image operation on handle, appended to Current.
    TextureOperation* Texture(Instruction inst, Operand* handle, int destCount = 1,
                              SamplerType type = SamplerType::Texture2D, TextureFlags flags = TextureFlags::None,
                              TextureFormat format = TextureFormat::Unknown, int coordinates = 2) {
        std::vector<Operand*> dests;
        for (int i = 0; i < destCount; i++) dests.push_back(Local());
        // The handle is source 0 and the coordinates start at 1. Once a pass drops the handle they
        // move down to 0, or up by one when two array indices take its place.
        std::vector<Operand*> sources = {handle};
        for (int i = 0; i < coordinates; i++) sources.push_back(Local());
        // Bindless is added to whatever flags are given, so a test that wants a bound operation
        // must overwrite Flags afterwards. The binding starts as 0 and gets its meaning from the
        // passes.
        auto* op = arena.New<TextureOperation>(inst, type, format, flags | TextureFlags::Bindless,
                                               SetBindingPair{0, 0}, 0, Operation::Operands(dests),
                                               Operation::Operands(sources));
        Current->Operations.AddLast(op);
        return op;
    }

    // Both passes work on one block at a time, so each runner visits all blocks. Call this or
    // RunOgl before RunElimination; afterwards an untraced operation is already unlinked and there
    // is nothing left to match.
    void RunVulkan() {
        for (BasicBlock* block : blocks) BindlessToArray::RunPass(arena, block, resources, accessor);
    }
    void RunOgl() {
        for (BasicBlock* block : blocks) BindlessToArray::RunPassOgl(arena, block, resources);
    }
    void RunElimination() {
        for (BasicBlock* block : blocks) BindlessElimination::RunPass(arena, block, resources, accessor);
    }

    std::string Ir() const { return PrintIr(blocks); }
    // The verifier runs without the Ssa option, since the coordinates and some load offsets are
    // locals that no operation defines.
    std::string Problems() const { return VerifyIrText(blocks); }

    // Shares its name with the builder above, but takes a binding number and returns a copy of the
    // declared descriptor, or nullopt when no texture has that binding.
    std::optional<TextureDescriptor> Texture(int binding) const { return Find(resources.GetTextureDescriptors(), binding); }
    std::optional<TextureDescriptor> Image(int binding) const { return Find(resources.GetImageDescriptors(), binding); }

private:
    static std::optional<TextureDescriptor> Find(const std::vector<TextureDescriptor>& all, int binding) {
        // A negative index means that the binding is not in the list, so it must be tested before
        // the cast to size_t.
        int index = ResourceManager::FindDescriptorIndex(all, binding);
        if (index < 0) return std::nullopt;
        return all[static_cast<size_t>(index)];
    }
};

// Puts the kind above bit 27 of a packed key. The low 14 bits hold the texture word and the next
// 14 the sampler word: 0x10 | 0x20 << 14 | Kind(1) is 0x10080010.
constexpr int Kind(int kind) { return kind << 28; }

// An operand as the expression that defines it: "MinimumU32(Add(ShiftLeft(v, 1), ...), 31)", with
// the given names for the locals that the test made.
std::string Expr(const Operand* v, const std::map<const Operand*, std::string>& names) {
    if (v == nullptr) return "_";
    // Looked up before anything else, so that a name wins over the operand's definition and keeps
    // the expected strings short.
    auto named = names.find(v);
    if (named != names.end()) return named->second;
    switch (v->Type) {
    // Small values print in decimal and the rest in hex, so a clamp limit reads as 31 and a mask
    // as 0xfffff. Expected strings in the tables have to follow this.
    case OperandType::Constant: return v->Value >= -1024 && v->Value <= 1024 ? std::to_string(v->Value)
                                                                             : fmt::format("{:#x}", v->Value);
    case OperandType::ConstantBuffer: return fmt::format("cb{}[{}]", v->GetCbufSlot(), v->GetCbufOffset());
    default: break;
    }
    const INode* definition = v->DefiningNode();
    // Stopping at phis keeps the recursion finite, because an SSA value can depend on itself only
    // through a phi. Locals without a definition print the same way.
    if (definition == nullptr || definition->IsPhi()) return "?";
    const Operation* operation = definition->AsOperation();
    std::string text = std::string(InstructionName(operation->Inst)) + "(";
    for (int i = 0; i < operation->SourcesCount(); i++) {
        text += (i == 0 ? "" : ", ") + Expr(operation->GetSource(i), names);
    }
    return text + ")";
}

// Sources of the operation itself are joined by "; " while nested ones use ", ", so one expected
// string can hold several whole expressions.
std::string Sources(const Operation* op, const std::map<const Operand*, std::string>& names) {
    std::string text;
    for (int i = 0; i < op->SourcesCount(); i++) text += (i == 0 ? "" : "; ") + Expr(op->GetSource(i), names);
    return text;
}

// ---------------------------------------------------------------------------------------------
// BindlessElimination over the shapes that a texture handle takes.

enum class Outcome { Bound, Array, Removed };

// The slot and key matter for Bound only. A slot packs the texture's slot in the low half and the
// sampler's slot plus one in the high half: slots 3 and 4 give 3 | 5 << 16 = 0x50003. The plus one
// lets a zero high half mean that there is no separate sampler word, as for a single word from
// slot 2.
struct HandleCase {
    const char* name;
    std::function<Operand*(Scene&)> handle;
    Outcome outcome;
    int cbufSlot = 0;  // the resource-manager key of a bound texture
    int key = 0;
};

// A constant sampler puts its top twelve bits where the sampler word would go: 0x00300000 >> 20 is
// 3, and with texture word 0x10 the key is 0x10 | 3 << 14 | Kind(3) = 0x3000C010. Its low 20 bits
// must be clear, because they would change the texture index; 0x00300001 is therefore rejected.
const HandleCase kHandleCases[] = {
    {"constant-buffer word", [](Scene& s) { return s.Cbuf(2, 90); }, Outcome::Bound, 2, 90},
    {"word read through a shuffle",
     [](Scene& s) {
         // The lane has no definition, so the source can be found only by looking through the
         // shuffle to its first operand.
         Operand* lane = s.Local();
         return s.Op(Instruction::Shuffle, {s.Cbuf(2, 90), lane});
     },
     Outcome::Bound, 2, 90},
    {"masked texture and sampler words",
     [](Scene& s) {
         // The low 20 bits of a handle select the texture and the high 12 the sampler, so the two
         // masks split the word exactly. The two buffer words end up in one key, texture word
         // lowest.
         Operand* t = s.And(s.Cbuf(3, 0x10), s.Const(0xFFFFF));
         Operand* m = s.And(s.Cbuf(4, 0x20), s.Const(static_cast<int>(0xFFF00000)));
         return s.Or(t, m);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"masked words, sampler first",
     [](Scene& s) {
         // Gives the same key as the case before. The mask tells which word is the texture's; the
         // position in the Or does not.
         Operand* m = s.And(s.Cbuf(4, 0x20), s.Const(static_cast<int>(0xFFF00000)));
         Operand* t = s.And(s.Cbuf(3, 0x10), s.Const(0xFFFFF));
         return s.Or(m, t);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"masks written before the words",
     [](Scene& s) {
         // Swaps the operands inside each And, so the constant has to be recognised on either
         // side.
         Operand* t = s.And(s.Const(0xFFFFF), s.Cbuf(3, 0x10));
         Operand* m = s.And(s.Const(static_cast<int>(0xFFF00000)), s.Cbuf(4, 0x20));
         return s.Or(t, m);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"texture word masked by a word of constant buffer 1",
     [](Scene& s) {
         // A word of slot 1 is accepted where a constant mask is expected, although its value is
         // unknown here. The other operand is then taken as the texture word, and the key equals
         // that of a constant mask.
         Operand* t = s.And(s.Cbuf(1, 5), s.Cbuf(3, 0x10));
         Operand* m = s.And(s.Cbuf(4, 0x20), s.Const(static_cast<int>(0xFFF00000)));
         return s.Or(t, m);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"wrong texture mask",
     [](Scene& s) {
         // 0xFFFF keeps 16 of the 20 texture bits. Ignoring the mask could select another texture,
         // so the handle counts as untraced.
         Operand* t = s.And(s.Cbuf(3, 0x10), s.Const(0xFFFF));
         Operand* m = s.And(s.Cbuf(4, 0x20), s.Const(static_cast<int>(0xFFF00000)));
         return s.Or(t, m);
     },
     Outcome::Removed},
    {"two words combined unmasked", [](Scene& s) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"sampler index shifted into place",
     [](Scene& s) {
         // Shifting by 20 moves a bare sampler index into the high 12 bits. The words are those of
         // the masked cases, but kind 2 makes the key 0x20080010, so the two forms never share a
         // descriptor.
         Operand* sampler = s.Shl(s.Cbuf(4, 0x20), 20);
         return s.Or(s.Cbuf(3, 0x10), sampler);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(2)},
    {"shifted sampler index first",
     [](Scene& s) {
         Operand* sampler = s.Shl(s.Cbuf(4, 0x20), 20);
         return s.Or(sampler, s.Cbuf(3, 0x10));
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(2)},
    {"sampler index shifted by another amount",
     [](Scene& s) {
         // With 19 the index would overlap the top texture bit, so only the exact amount of 20 is
         // matched.
         Operand* sampler = s.Shl(s.Cbuf(4, 0x20), 19);
         return s.Or(s.Cbuf(3, 0x10), sampler);
     },
     Outcome::Removed},
    {"constant sampler", [](Scene& s) { return s.Or(s.Cbuf(3, 0x10), s.Const(0x00300000)); }, Outcome::Bound,
     3 | 1 << 16, 0x10 | 3 << 14 | Kind(3)},
    {"constant sampler first", [](Scene& s) { return s.Or(s.Const(static_cast<int>(0xFFF00000)), s.Cbuf(3, 0x10)); },
     Outcome::Bound, 3 | 1 << 16, 0x10 | 0xFFF << 14 | Kind(3)},
    {"constant with texture bits", [](Scene& s) { return s.Or(s.Cbuf(3, 0x10), s.Const(0x00300001)); },
     Outcome::Removed},
    {"same combined handle from both arms",
     [](Scene& s) {
         // The arms hold two separate Or operations over the same words. Sources are compared by
         // what they read, so both give one key and one binding serves either path.
         return s.Diamond([&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); },
                          [&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); });
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"different combined handles in the arms",
     [](Scene& s) {
         // The texture words differ, 0x10 against 0x11, and a single binding cannot stand for
         // both.
         return s.Diamond([&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); },
                          [&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x11), s.Cbuf(4, 0x20)); });
     },
     Outcome::Removed},
    {"word from one arm only",
     [](Scene& s) {
         // An undefined value puts no demand on the result, so the arm that does have a handle
         // decides.
         return s.Diamond([&](BasicBlock*) { return OperandHelper::Undefined(s.arena); },
                          [&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); });
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"vertex input", [](Scene& s) { return s.InputLoad(); }, Outcome::Array},
    {"storage buffer", [](Scene& s) { return s.StorageLoad(); }, Outcome::Array},
    {"input or word in the arms",
     [](Scene& s) {
         // One arm is known only at run time, so the merged value is used as an index. The
         // constant-buffer word in the other arm does not prevent that.
         return s.Diamond([&](BasicBlock* b) { return s.InputLoad(b); }, [&](BasicBlock*) { return s.Cbuf(3, 8); });
     },
     Outcome::Array},
    {"shared memory", [](Scene& s) { return s.SharedLoad(); }, Outcome::Removed},
    {"input or shared memory in the arms",
     [](Scene& s) {
         // One source that is not accepted is enough to spoil the phi, even with a vertex input in
         // the other arm.
         return s.Diamond([&](BasicBlock* b) { return s.InputLoad(b); }, [&](BasicBlock* b) { return s.SharedLoad(b); });
     },
     Outcome::Removed},
    {"constant-buffer vector with a variable index", [](Scene& s) { return s.IndexedCbufLoad(3); },
     Outcome::Removed},
};

// Runs elimination alone, without the array pass. That is why the variable-index constant-buffer
// load is removed here, though the same shape becomes an array in the BindlessToArray cases.
TEST(BindlessEliminationTest, HandleShapes) {
    for (const HandleCase& c : kHandleCases) {
        SCOPED_TRACE(c.name);
        Scene s;
        Operand* handle = c.handle(s);
        TextureOperation* op = s.Texture(Instruction::TextureSample, handle, 4);
        // The operands are saved before the pass: removal empties the operation's lists, and in
        // the other outcomes the coordinates change position.
        std::vector<Operand*> dests = op->Dests();
        Operand* x = op->GetSource(1);
        Operand* y = op->GetSource(2);
        s.RunElimination();
        EXPECT_EQ(s.Problems(), "") << s.Ir();

        switch (c.outcome) {
        case Outcome::Bound: {
            // Still being in the block's list shows that the operation was changed in place and
            // not replaced.
            ASSERT_EQ(op->OwnerList(), &s.Current->Operations);
            EXPECT_EQ(op->Flags, TextureFlags::None);
            ASSERT_EQ(op->SourcesCount(), 2);
            EXPECT_EQ(op->GetSource(0), x);
            EXPECT_EQ(op->GetSource(1), y);
            // No separate sampler is declared: texture and sampler share the one binding, even
            // when the handle came from two buffer words.
            EXPECT_EQ(op->SamplerBinding, -1);
            std::optional<TextureDescriptor> texture = s.Texture(op->Binding);
            ASSERT_TRUE(texture.has_value());
            EXPECT_EQ(texture->CbufSlot, c.cbufSlot);
            EXPECT_EQ(texture->Handle, c.key);
            EXPECT_EQ(texture->ArrayLength, 1);
            EXPECT_FALSE(texture->Separate);
            // Exactly one descriptor, so nothing is left over from attempts on other shapes.
            EXPECT_EQ(s.resources.GetTextureDescriptors().size(), 1u);
            EXPECT_TRUE(s.accessor.LogLines.empty());
            break;
        }
        case Outcome::Array: {
            ASSERT_EQ(op->OwnerList(), &s.Current->Operations);
            EXPECT_EQ(op->Flags, TextureFlags::None);
            // min(h & 0xFFFFF, 31) selects the texture, min(h >> 20, 31) the sampler.
            ASSERT_EQ(op->SourcesCount(), 4);
            EXPECT_EQ(op->GetSource(2), x);
            EXPECT_EQ(op->GetSource(3), y);
            const Operation* textureMin = op->GetSource(0)->DefiningNode()->AsOperation();
            const Operation* samplerMin = op->GetSource(1)->DefiningNode()->AsOperation();
            ASSERT_EQ(textureMin->Inst, Instruction::MinimumU32);
            ASSERT_EQ(samplerMin->Inst, Instruction::MinimumU32);
            // 31 is the last of the 32 elements declared, so no handle can index past the array. A
            // handle of 0x00500023 gives texture 0x23 = 35, held down to 31, and sampler 5, which
            // stays.
            EXPECT_EQ(textureMin->GetSource(1)->Value, 31);
            EXPECT_EQ(samplerMin->GetSource(1)->Value, 31);
            const Operation* mask = textureMin->GetSource(0)->DefiningNode()->AsOperation();
            const Operation* shift = samplerMin->GetSource(0)->DefiningNode()->AsOperation();
            EXPECT_EQ(mask->Inst, Instruction::BitwiseAnd);
            // Both indices are taken from the same untouched handle value: for a phi that is the
            // merged result, not one arm's source.
            EXPECT_EQ(mask->GetSource(0), handle);
            EXPECT_EQ(mask->GetSource(1)->Value, 0xFFFFF);
            EXPECT_EQ(shift->Inst, Instruction::ShiftRightU32);
            EXPECT_EQ(shift->GetSource(0), handle);
            EXPECT_EQ(shift->GetSource(1)->Value, 20);
            // Texture array first, then the sampler array, both keyed by 0x40000000 in slot 0.
            std::vector<TextureDescriptor> all = s.resources.GetTextureDescriptors();
            ASSERT_EQ(all.size(), 2u);
            // The texture array is marked Separate because its samplers have an array of their
            // own, whose entry has type None.
            EXPECT_EQ(all[0].Binding, op->Binding);
            EXPECT_EQ(all[0].Type, SamplerType::Texture2D);
            EXPECT_TRUE(all[0].Separate);
            EXPECT_EQ(all[1].Binding, op->SamplerBinding);
            EXPECT_EQ(all[1].Type, SamplerType::None);
            EXPECT_FALSE(all[1].Separate);
            for (const TextureDescriptor& d : all) {
                EXPECT_EQ(d.CbufSlot, 0);
                EXPECT_EQ(d.Handle, 0x40000000);
                EXPECT_EQ(d.ArrayLength, 32);
            }
            // The texture array takes 32 consecutive bindings, so the sampler array starts right
            // behind them.
            EXPECT_EQ(op->SamplerBinding, op->Binding + 32);
            EXPECT_EQ(s.resources.Properties.Textures.At(SetBindingPair{0, op->Binding}).Name, "fp_t2d_cb0_40000000");
            EXPECT_EQ(s.resources.Properties.Textures.At(SetBindingPair{0, op->SamplerBinding}).Name,
                      "fp_s_cb0_40000000");
            break;
        }
        case Outcome::Removed: {
            // The operation is unlinked and its operands are cleared, so no use of the handle or
            // the coordinates remains. The source slots are kept but null, while the destination
            // list is empty.
            EXPECT_EQ(op->OwnerList(), nullptr);
            EXPECT_EQ(op->SourcesCount(), 3);
            for (int i = 0; i < op->SourcesCount(); i++) EXPECT_EQ(op->GetSource(i), nullptr);
            EXPECT_EQ(op->DestsCount(), 0);
            // Each result is now a copy of 0, in destination order, where the sample stood.
            INode* node = s.Current->Operations.Last();
            // Walks backwards from the end of the block and therefore meets the copies from
            // destination 3 down to 0. Later users of the results still find a definition.
            for (int i = 3; i >= 0; i--) {
                ASSERT_NE(node, nullptr);
                const Operation* copy = node->AsOperation();
                EXPECT_EQ(copy->Inst, Instruction::Copy);
                EXPECT_EQ(copy->Dest(), dests[static_cast<size_t>(i)]);
                EXPECT_EQ(dests[static_cast<size_t>(i)]->DefiningNode(), copy);
                ASSERT_EQ(copy->SourcesCount(), 1);
                EXPECT_EQ(copy->GetSource(0)->Type, OperandType::Constant);
                EXPECT_EQ(copy->GetSource(0)->Value, 0);
                node = node->PreviousNode();
            }
            EXPECT_TRUE(s.resources.GetTextureDescriptors().empty());
            // One message for each removed operation, naming the type as the shader would write
            // it.
            EXPECT_EQ(s.accessor.LogLines,
                      std::vector<std::string>{"Failed to find handle source for bindless access of type \"texture2D\"."});
            break;
        }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// BindlessToArray on each host, followed by BindlessElimination as the optimiser runs them.

enum class Host { Vulkan, OpenGL };

// The slot uses the same packing as in HandleCase. The index string leaves out the coordinates,
// which the test appends itself. The length is 32 on Vulkan and 4 on OpenGL.
struct ArrayCase {
    const char* name;
    Host host;
    std::function<Operand*(Scene&)> handle;
    bool array;  // false: neither pass finds a source and the sample is removed
    int cbufSlot = 0;
    int key = 0;
    int length = 0;
    const char* index = "";  // the element index that replaces the handle
};

// Load.ConstantBuffer of slot 2 at vector ((base + offset) >> 2) >> 2, as compilers index
// handle arrays on OpenGL hosts.
Operand* OglArrayLoad(Scene& s, int offset, int slot = 2) {
    // Named so that the expected index can mention it. The pass splits the address into this
    // variable part, which gives base >> 3, and the constant offset, which gives the key.
    Operand* base = s.Named(s.InputLoad(), "base");
    // The key is the offset in words, offset / 4: 0x48 = 72 gives 18. For -6 the division gives
    // -1, where an arithmetic shift by 2 would give -2; one case checks this.
    Operand* sum = s.Op(Instruction::Add, {base, s.Const(offset)});
    Operand* words = s.Shr(sum, 2);
    Operand* vector = s.Shr(words, 2);
    // The component has to be variable for the load to match, but it does not appear in the
    // expected index.
    Operand* component = s.InputLoad();
    return s.IndexedCbufLoad(slot, vector, component);
}

Operand* VulkanArrayLoad(Scene& s, int slot = 3) {
    Operand* vector = s.Named(s.InputLoad(), "v");
    Operand* component = s.Named(s.InputLoad(), "c");
    return s.IndexedCbufLoad(slot, vector, component);
}

// Counts pairs of words: a vector has four, so vector 3 with component 2 is word 14 and pair (3 <<
// 1) + (2 >> 1) = 7. The minimum holds the result inside the 32 elements.
constexpr const char* kVulkanIndex = "MinimumU32(Add(ShiftLeft(v, 1), ShiftRightU32(c, 1)), 31)";

const ArrayCase kArrayCases[] = {
    {"Vulkan: vector and component variable", Host::Vulkan, [](Scene& s) { return VulkanArrayLoad(s); }, true, 3, 0,
     32, kVulkanIndex},
    {"Vulkan: any slot", Host::Vulkan, [](Scene& s) { return VulkanArrayLoad(s, 2); }, true, 2, 0, 32,
     kVulkanIndex},
    {"Vulkan: sampler word after the handle", Host::Vulkan,
     [](Scene& s) {
         // The sampler word is put in front of the load in the Or, so both orders are covered
         // together with the next case. The key 0x30 << 14 | Kind(1) has no texture word in its
         // low bits, because the texture is chosen by the index.
         Operand* texture = VulkanArrayLoad(s);
         return s.Or(s.Cbuf(5, 0x30), texture);
     },
     true, 3 | 6 << 16, 0x30 << 14 | Kind(1), 32, kVulkanIndex},
    {"Vulkan: sampler word second", Host::Vulkan,
     [](Scene& s) {
         Operand* texture = VulkanArrayLoad(s);
         return s.Or(texture, s.Cbuf(5, 0x30));
     },
     true, 3 | 6 << 16, 0x30 << 14 | Kind(1), 32, kVulkanIndex},
    {"Vulkan: handle from one arm only", Host::Vulkan,
     [](Scene& s) {
         // As in plain elimination, the undefined arm is passed over and the load in the other arm
         // supplies slot and index.
         return s.Diamond([&](BasicBlock*) { return VulkanArrayLoad(s); },
                          [&](BasicBlock*) { return OperandHelper::Undefined(s.arena); });
     },
     true, 3, 0, 32, kVulkanIndex},
    {"Vulkan: constant component", Host::Vulkan,
     [](Scene& s) {
         // The array form needs both indices variable. Elimination does not accept a
         // constant-buffer Load as a source either, so the sample ends up removed.
         Operand* vector = s.InputLoad();
         return s.IndexedCbufLoad(3, vector, s.Const(1));
     },
     false},
    {"Vulkan: binding of no constant buffer", Host::Vulkan,
     [](Scene& s) {
         Operand* vector = s.InputLoad();
         Operand* component = s.InputLoad();
         // 77 belongs to no slot known to the resource manager, so there is no slot from which a
         // key could be made.
         return s.Op(Instruction::Load, {s.Const(77), s.Const(0), vector, component}, StorageKind::ConstantBuffer);
     },
     false},
    {"Vulkan: storage-buffer load is no array", Host::Vulkan,
     [](Scene& s) {
         Operand* vector = s.InputLoad();
         Operand* component = s.InputLoad();
         Operand* binding = s.Const(s.resources.GetConstantBufferBinding(3));
         // The operands match the array form exactly and only the storage kind differs. The array
         // pass must leave it alone, and elimination then treats the loaded value as a general
         // handle h, with one index for the texture and one for the sampler.
         return s.Op(Instruction::Load, {binding, s.Const(0), vector, component}, StorageKind::StorageBuffer);
     },
     true, 0, 0x40000000, 32, "MinimumU32(BitwiseAnd(h, 0xfffff), 31); MinimumU32(ShiftRightU32(h, 20), 31)"},
    {"OpenGL: slot 2", Host::OpenGL, [](Scene& s) { return OglArrayLoad(s, 0x48); }, true, 2, 18, 4,
     "ShiftRightU32(base, 3)"},
    {"OpenGL: negative offset rounds toward zero", Host::OpenGL, [](Scene& s) { return OglArrayLoad(s, -6); }, true,
     2, -1, 4, "ShiftRightU32(base, 3)"},
    {"OpenGL: other slots stay bindless", Host::OpenGL, [](Scene& s) { return OglArrayLoad(s, 0x48, 3); }, false},
    {"OpenGL: the Vulkan shape", Host::OpenGL, [](Scene& s) { return VulkanArrayLoad(s, 2); }, false},
    {"OpenGL: variable offset", Host::OpenGL,
     [](Scene& s) {
         // With two variable terms there is no constant offset, and so nothing from which to
         // derive a key.
         Operand* sum = s.Op(Instruction::Add, {s.InputLoad(), s.InputLoad()});
         Operand* vector = s.Shr(s.Shr(sum, 2), 2);
         return s.IndexedCbufLoad(2, vector, s.InputLoad());
     },
     false},
    {"OpenGL: one shift", Host::OpenGL,
     [](Scene& s) {
         Operand* sum = s.Op(Instruction::Add, {s.InputLoad(), s.Const(0x48)});
         // One shift by 4 computes the same value as two shifts by 2, but the pass matches the
         // shape and not the arithmetic.
         return s.IndexedCbufLoad(2, s.Shr(sum, 4), s.InputLoad());
     },
     false},
};

TEST(BindlessToArrayTest, IndexedHandlesBecomeArrayElements) {
    for (const ArrayCase& c : kArrayCases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // Elimination can use the whole handle as an index, in which case it prints as h. The
        // array forms must not mention h, since they index by the parts of the address.
        Operand* handle = s.Named(c.handle(s), "h");
        TextureOperation* op = s.Texture(Instruction::TextureSample, handle);
        s.Named(op->GetSource(1), "x");
        s.Named(op->GetSource(2), "y");
        if (c.host == Host::Vulkan) {
            s.RunVulkan();
        } else {
            s.RunOgl();
        }
        // Run in every case, so a handle that the array pass declined is either turned into a
        // general index or removed. Rows with array set to false expect removal.
        s.RunElimination();
        EXPECT_EQ(s.Problems(), "") << s.Ir();

        if (!c.array) {
            EXPECT_EQ(op->OwnerList(), nullptr);
            // One message in total, so a declined match in the array pass adds none of its own.
            EXPECT_EQ(s.accessor.LogLines.size(), 1u);
            EXPECT_TRUE(s.resources.GetTextureDescriptors().empty());
            continue;
        }
        ASSERT_EQ(op->OwnerList(), &s.Current->Operations) << s.Ir();
        EXPECT_EQ(op->Flags, TextureFlags::None);
        // The index takes the place of the handle, and the coordinates follow in their old order.
        EXPECT_EQ(Sources(op, s.Names), std::string(c.index) + "; x; y");
        std::optional<TextureDescriptor> texture = s.Texture(op->Binding);
        ASSERT_TRUE(texture.has_value());
        EXPECT_EQ(texture->CbufSlot, c.cbufSlot);
        EXPECT_EQ(texture->Handle, c.key);
        EXPECT_EQ(texture->ArrayLength, c.length);
        EXPECT_EQ(texture->Type, SamplerType::Texture2D);
        EXPECT_TRUE(s.accessor.LogLines.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// What the operation's kind changes: sampler types taken from the accessor, buffer textures
// read as 2D, images and their formats, and the accessor's questions in the order asked.

struct TypedCase {
    const char* name;
    Instruction inst;
    SamplerType type;
    TextureFlags flags;
    TextureFormat format;
    // The number of sources after the handle, of whatever meaning; the test names them x0, x1 and
    // so on. For a fetch with LodLevel the level is one of them.
    int coordinates;
    std::function<Operand*(Scene&)> handle;
    SamplerType samplerAnswer;
    TextureFormat formatAnswer;
    // After both passes (Vulkan host).
    SamplerType typeAfter;
    TextureFlags flagsAfter;
    TextureFormat formatAfter;
    const char* sources;  // "" when the operation is removed
    // Compared as a whole list, so an extra question or a changed order fails as well as a missing
    // one.
    std::vector<std::string> calls;
    std::vector<std::string> log;
};

// Word 90 is 0x5a, so the recorded questions about this handle end in "0x5a 0x2".
Operand* Word90(Scene& s) { return s.Cbuf(2, 90); }

// A buffer texture that the accessor reports as Texture1D is read as 2D, with 0 added as the row:
// x0 becomes x0; 0. A sample with integer coordinates also needs a level, so x0 becomes x0; 0; 0
// and LodLevel is set. When a level is already there, only the row is inserted: x0; x1 becomes x0;
// 0; x1. Float coordinates and images get no level. Size and sample-count queries, and Lod on a
// buffer type, take the reported type unchanged.
const TypedCase kTypedCases[] = {
    {"size query takes the accessor's type", Instruction::TextureQuerySize, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::Unknown, 1, Word90, SamplerType::TextureCube, TextureFormat::R8G8B8A8Unorm, SamplerType::TextureCube,
     TextureFlags::None, TextureFormat::Unknown, "x0", {"SamplerType 0x5a 0x2", "Stencil 0x5a 0x2", "TextureBinding 1"},
     {}},
    {"sample-count query takes the accessor's type", Instruction::TextureQuerySamples, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::Unknown, 0, Word90, SamplerType::Texture2D | SamplerType::Multisample,
     TextureFormat::R8G8B8A8Unorm, SamplerType::Texture2D | SamplerType::Multisample, TextureFlags::None,
     TextureFormat::Unknown, "", {"SamplerType 0x5a 0x2", "Stencil 0x5a 0x2", "TextureBinding 1"}, {}},
    {"lod of a buffer texture takes the accessor's type", Instruction::Lod, SamplerType::TextureBuffer,
     TextureFlags::None, TextureFormat::Unknown, 1, Word90, SamplerType::Texture1D, TextureFormat::R8G8B8A8Unorm,
     SamplerType::Texture1D, TextureFlags::None, TextureFormat::Unknown, "x0",
     {"SamplerType 0x5a 0x2", "Stencil 0x5a 0x2", "TextureBinding 1"}, {}},
    {"lod of a 2D texture asks nothing", Instruction::Lod, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::Unknown, 2, Word90, SamplerType::Texture1D, TextureFormat::R8G8B8A8Unorm, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::Unknown, "x0; x1", {"Stencil 0x5a 0x2", "TextureBinding 1"}, {}},
    {"buffer fetch from a 1D texture reads row 0 at level 0", Instruction::TextureSample, SamplerType::TextureBuffer,
     TextureFlags::IntCoords, TextureFormat::Unknown, 1, Word90, SamplerType::Texture1D, TextureFormat::R8G8B8A8Unorm,
     SamplerType::Texture2D, TextureFlags::IntCoords | TextureFlags::LodLevel, TextureFormat::Unknown, "x0; 0; 0",
     {"SamplerType 0x5a 0x2", "Stencil 0x5a 0x2", "TextureBinding 1"}, {}},
    {"buffer fetch with a level keeps it", Instruction::TextureSample, SamplerType::TextureBuffer,
     TextureFlags::IntCoords | TextureFlags::LodLevel, TextureFormat::Unknown, 2, Word90, SamplerType::Texture1D,
     TextureFormat::R8G8B8A8Unorm, SamplerType::Texture2D, TextureFlags::IntCoords | TextureFlags::LodLevel,
     TextureFormat::Unknown, "x0; 0; x1", {"SamplerType 0x5a 0x2", "Stencil 0x5a 0x2", "TextureBinding 1"}, {}},
    {"buffer sample with float coordinates gets no level", Instruction::TextureSample, SamplerType::TextureBuffer,
     TextureFlags::None, TextureFormat::Unknown, 1, Word90, SamplerType::Texture1D, TextureFormat::R8G8B8A8Unorm,
     SamplerType::Texture2D, TextureFlags::None, TextureFormat::Unknown, "x0; 0",
     {"SamplerType 0x5a 0x2", "Stencil 0x5a 0x2", "TextureBinding 1"}, {}},
    {"buffer texture that is a buffer stays one", Instruction::TextureSample, SamplerType::TextureBuffer,
     TextureFlags::IntCoords, TextureFormat::Unknown, 1, Word90, SamplerType::Texture2D, TextureFormat::R8G8B8A8Unorm,
     SamplerType::TextureBuffer, TextureFlags::IntCoords, TextureFormat::Unknown, "x0",
     {"SamplerType 0x5a 0x2", "TextureBinding 1"}, {}},
    {"combined handle asks with the combined key", Instruction::TextureQuerySize, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::Unknown, 1, [](Scene& s) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); },
     SamplerType::Texture3D, TextureFormat::R8G8B8A8Unorm, SamplerType::Texture3D, TextureFlags::None,
     TextureFormat::Unknown, "x0", {"SamplerType 0x10080010 0x50003", "Stencil 0x10080010 0x50003", "TextureBinding 1"},
     {}},
    {"image load keeps an unknown format", Instruction::ImageLoad, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::Unknown, 2, Word90, SamplerType::Texture2D, TextureFormat::R32Uint, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::Unknown, "x0; x1", {"ImageBinding 1"}, {}},
    {"buffer image from a 1D texture gets no level", Instruction::ImageLoad, SamplerType::TextureBuffer,
     TextureFlags::IntCoords, TextureFormat::R32Float, 1, Word90, SamplerType::Texture1D, TextureFormat::R32Uint,
     SamplerType::Texture2D, TextureFlags::IntCoords, TextureFormat::R32Float, "x0; 0",
     {"SamplerType 0x5a 0x2", "ImageBinding 1"}, {}},
    {"image atomic asks for its format", Instruction::ImageAtomic, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::Unknown, 3, Word90, SamplerType::Texture2D, TextureFormat::R32Uint, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::R32Uint, "x0; x1; x2", {"Format 0x5a 0x2", "ImageBinding 1"}, {}},
    {"image atomic on an unsupported format", Instruction::ImageAtomic, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::Unknown, 3, Word90, SamplerType::Texture2D, TextureFormat::R8G8B8A8Unorm, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::R32Sint, "x0; x1; x2", {"Format 0x5a 0x2", "ImageBinding 1"},
     {"Unsupported format for texture 90: R8G8B8A8Unorm."}},
    {"image store with a known format", Instruction::ImageStore, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::R32Float, 3, Word90, SamplerType::Texture2D, TextureFormat::R32Uint, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::R32Float, "x0; x1; x2", {"ImageBinding 1"}, {}},
    {"image handle through a phi", Instruction::ImageLoad, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::R32Float, 2,
     [](Scene& s) {
         // Image handles are followed through phis too, with the undefined arm passed over, even
         // though a handle combined from two words is refused for images.
         return s.Diamond([&](BasicBlock*) { return OperandHelper::Undefined(s.arena); },
                          [&](BasicBlock*) { return s.Cbuf(2, 90); });
     },
     SamplerType::Texture2D, TextureFormat::R32Uint, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::R32Float, "x0; x1", {"ImageBinding 1"}, {}},
    {"image from a vertex input indexes an image array", Instruction::ImageStore, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::R32Float, 3, [](Scene& s) { return s.Named(s.InputLoad(), "h"); },
     SamplerType::Texture2D, TextureFormat::R32Uint, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::R32Float, "MinimumU32(BitwiseAnd(h, 0xfffff), 31); x0; x1; x2", {"ImageBinding 32"}, {}},
    {"image from a combined handle cannot be traced", Instruction::ImageLoad, SamplerType::Texture2D,
     TextureFlags::None, TextureFormat::R32Uint, 2, [](Scene& s) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); },
     SamplerType::Texture2D, TextureFormat::R32Uint, SamplerType::Texture2D, TextureFlags::None,
     TextureFormat::R32Uint, "", {}, {"Failed to find handle source for bindless access of type \"uimage2D\"."}},
    {"image store from shared memory goes away", Instruction::ImageStore, SamplerType::Texture3D, TextureFlags::None,
     TextureFormat::R32Sint, 3, [](Scene& s) { return s.SharedLoad(); }, SamplerType::Texture2D,
     TextureFormat::R32Uint, SamplerType::Texture3D, TextureFlags::None, TextureFormat::R32Sint, "", {},
     {"Failed to find handle source for bindless access of type \"iimage3D\"."}},
    {"untraced array texture names its type", Instruction::TextureSample, SamplerType::Texture2D | SamplerType::Array,
     TextureFlags::None, TextureFormat::Unknown, 3, [](Scene& s) { return s.SharedLoad(); }, SamplerType::Texture2D,
     TextureFormat::R32Uint, SamplerType::Texture2D, TextureFlags::None, TextureFormat::Unknown, "", {},
     {"Failed to find handle source for bindless access of type \"texture2DArray\"."}},
};

TEST(BindlessEliminationTest, OperationKinds) {
    for (const TypedCase& c : kTypedCases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.accessor.SamplerAnswer = c.samplerAnswer;
        s.accessor.FormatAnswer = c.formatAnswer;
        Operand* handle = c.handle(s);
        // An image store produces no value; the other kinds in the table get one destination.
        int dests = c.inst == Instruction::ImageStore ? 0 : 1;
        TextureOperation* op = s.Texture(c.inst, handle, dests, c.type, c.flags, c.format, c.coordinates);
        // Starts at 1 because source 0 is the handle, which a row names itself if its expected
        // text mentions it. The formatted string is a temporary, which is enough because Named
        // copies it into the map.
        for (int i = 1; i < op->SourcesCount(); i++) s.Named(op->GetSource(i), fmt::format("x{}", i - 1).c_str());
        s.RunVulkan();
        s.RunElimination();
        EXPECT_EQ(s.Problems(), "") << s.Ir();
        // Covers both passes together. The binding request comes last in each list, after the
        // type, stencil or format questions, and a removed operation requests no binding at all.
        EXPECT_EQ(s.accessor.Calls, c.calls);
        EXPECT_EQ(s.accessor.LogLines, c.log);

        bool isImage = InstructionExtensions::IsImage(c.inst);
        // An empty sources string normally marks a removed operation. The sample-count query has
        // no coordinates, so it is kept and still prints as empty; the second condition tells the
        // two apart.
        if (std::string(c.sources).empty() && c.coordinates != 0) {
            EXPECT_EQ(op->OwnerList(), nullptr);
            EXPECT_TRUE(s.resources.GetTextureDescriptors().empty());
            EXPECT_TRUE(s.resources.GetImageDescriptors().empty());
            continue;
        }
        ASSERT_EQ(op->OwnerList(), &s.Current->Operations);
        EXPECT_EQ(op->Type, c.typeAfter);
        EXPECT_EQ(op->Flags, c.flagsAfter);
        // An atomic with an unknown format takes the accessor's answer, and an unsupported answer
        // is logged and replaced by R32Sint. An image load keeps Unknown and asks nothing.
        EXPECT_EQ(op->Format, c.formatAfter);
        EXPECT_EQ(Sources(op, s.Names), c.sources);
        // Holds for the image array as well: an image has no sampler, so a vertex input gives only
        // the index from the low 20 bits.
        EXPECT_EQ(op->SamplerBinding, -1);
        // Textures and images are declared in separate lists, so the binding must be looked up in
        // the one that fits the instruction.
        std::optional<TextureDescriptor> declared = isImage ? s.Image(op->Binding) : s.Texture(op->Binding);
        ASSERT_TRUE(declared.has_value());
        EXPECT_EQ(declared->Format, isImage ? c.formatAfter : TextureFormat::Unknown);
        // An atomic writes as well as reads, so it has to mark the image as stored to, just like a
        // store. A load must leave the mark off.
        EXPECT_EQ(HasFlag(declared->Flags, TextureUsageFlags::ImageStore),
                  c.inst == Instruction::ImageStore || c.inst == Instruction::ImageAtomic);
        EXPECT_FALSE(declared->Separate);
        // The list of the other sort must stay empty, which catches an operation declared in both.
        EXPECT_EQ((isImage ? s.resources.GetTextureDescriptors() : s.resources.GetImageDescriptors()).size(), 0u);
    }
}

// Checks the helper directly: given an And and the mask expected, it returns the constant-buffer
// word being masked, or null when the pair does not fit. Results are compared by pointer, so the
// word itself must come back and not an equal operand.
TEST(BindlessEliminationTest, MaskedHandleSources) {
    Arena arena;
    auto cb = [&](int slot, int word) { return OperandHelper::ConstantBuffer(arena, slot, word); };
    // Takes an unsigned value so that masks such as 0xFFF00000 can be written in the table without
    // a cast at each use.
    auto k = [&](uint32_t value) { return OperandHelper::Constant(arena, static_cast<int>(value)); };
    Operand* word = cb(3, 0x10);
    // A word of slot 1 counts as a mask on either side, whichever mask is asked for; the word from
    // the other slot is what is returned. Two constants, or a local in place of the mask, give
    // null.
    Operand* driverWord = cb(1, 4);
    Operand* local = OperandHelper::LocalVariable(arena);
    struct Case {
        const char* name;
        Operand* a;
        Operand* b;
        uint32_t mask;
        Operand* expected;
    };
    const Case cases[] = {
        {"word and mask", word, k(0xFFFFF), 0xFFFFF, word},
        {"mask and word", k(0xFFF00000), word, 0xFFF00000, word},
        {"other mask", word, k(0xFFFF), 0xFFFFF, nullptr},
        {"mask of the other half", k(0xFFFFF), word, 0xFFF00000, nullptr},
        {"driver word first", driverWord, word, 0xFFFFF, word},
        {"driver word second", word, driverWord, 0xFFFFF, word},
        {"word and local", word, local, 0xFFFFF, nullptr},
        {"two constants", k(0xFFFFF), k(0xFFFFF), 0xFFFFF, nullptr},
        {"local and word", local, word, 0xFFFFF, nullptr},
    };
    for (const Case& c : cases) {
        Operand* dest = OperandHelper::LocalVariable(arena);
        // The And is never put into a block, since the helper looks only at its two sources.
        Operation* andOp = arena.New<Operation>(Instruction::BitwiseAnd, dest, std::initializer_list<Operand*>{c.a, c.b});
        EXPECT_EQ(BindlessElimination::GetSourceForMaskedHandle(andOp, c.mask), c.expected) << c.name;
    }
}

TEST(BindlessToArrayTest, OnlyBindlessTextureOperationsAreTouched) {
    Scene s;
    // A shape that the Vulkan pass turns into an array for a bindless operation, so the flag alone
    // has to hold it back.
    Operand* handle = VulkanArrayLoad(s);
    TextureOperation* bound = s.Texture(Instruction::TextureSample, handle);
    // Texture always sets Bindless, so it is cleared here, before the text is taken for
    // comparison.
    bound->Flags = TextureFlags::None;
    std::string before = s.Ir();
    s.RunVulkan();
    s.RunElimination();
    EXPECT_EQ(s.Ir(), before);
    // Unchanged text alone would not show that a pass asked about the texture or allocated a
    // binding for it; the record does.
    EXPECT_TRUE(s.accessor.Calls.empty());
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
