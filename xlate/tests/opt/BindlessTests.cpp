#include <gtest/gtest.h>

#include <functional>
#include <memory>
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
#include "common/IrPrinter.h"
#include "common/IrVerifier.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {
namespace {

using namespace IntermediateRepresentation;

// Answers the texture questions as told and writes down every question and log line, in order.
struct RecordingAccessor : Test::AsmAccessor {
    RecordingAccessor() : AsmAccessor({}) {}

    SamplerType SamplerAnswer = SamplerType::Texture2D;
    TextureFormat FormatAnswer = TextureFormat::R8G8B8A8Unorm;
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
    Scene() { Current = NewBlock(); }

    Arena arena;
    RecordingAccessor accessor;
    ResourceManager resources{ShaderStage::Fragment, accessor, ResourceReservations(false, true)};
    std::vector<BasicBlock*> blocks;
    BasicBlock* Current = nullptr;

    BasicBlock* NewBlock() {
        BasicBlock* block = arena.New<BasicBlock>(static_cast<int>(blocks.size()));
        blocks.push_back(block);
        return block;
    }

    Operand* Local() { return OperandHelper::LocalVariable(arena); }
    Operand* Const(int value) { return OperandHelper::Constant(arena, value); }
    Operand* Cbuf(int slot, int word) { return OperandHelper::ConstantBuffer(arena, slot, word); }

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
        Operand* binding = Const(resources.GetConstantBufferBinding(slot));
        Operand* zero = Const(0);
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
        top->SetNext(leftBlock);
        top->SetBranch(rightBlock);
        leftBlock->SetBranch(join);
        rightBlock->SetNext(join);
        Current = leftBlock;
        Operand* a = left(leftBlock);
        Current = rightBlock;
        Operand* b = right(rightBlock);
        Current = join;
        Operand* merged = Local();
        PhiNode* phi = arena.New<PhiNode>(merged);
        phi->AddSource(leftBlock, a);
        phi->AddSource(rightBlock, b);
        join->Operations.AddFirst(phi);
        return merged;
    }

    // A bindless texture or image operation on handle, appended to Current.
    TextureOperation* Texture(Instruction inst, Operand* handle, int destCount = 1,
                              SamplerType type = SamplerType::Texture2D, TextureFlags flags = TextureFlags::None,
                              TextureFormat format = TextureFormat::Unknown) {
        std::vector<Operand*> dests;
        for (int i = 0; i < destCount; i++) dests.push_back(Local());
        std::vector<Operand*> sources = {handle, Local(), Local()};
        auto* op = arena.New<TextureOperation>(inst, type, format, flags | TextureFlags::Bindless,
                                               SetBindingPair{0, 0}, 0, Operation::Operands(dests),
                                               Operation::Operands(sources));
        Current->Operations.AddLast(op);
        return op;
    }

    void RunVulkan() {
        for (BasicBlock* block : blocks) BindlessToArray::RunPass(block, resources, accessor);
    }
    void RunOgl() {
        for (BasicBlock* block : blocks) BindlessToArray::RunPassOgl(block, resources);
    }
    void RunElimination() {
        for (BasicBlock* block : blocks) BindlessElimination::RunPass(block, resources, accessor);
    }

    std::string Ir() const { return TestKit::PrintIr(blocks); }
    std::string Problems() const { return TestKit::VerifyIrText(blocks); }
    // The operations of the current block, one line each.
    std::string CurrentIr() const {
        std::vector<BasicBlock*> one = {Current};
        std::string text = TestKit::PrintIr(one);
        return text.substr(text.find('\n') + 1);
    }

    std::optional<TextureDescriptor> Texture(int binding) const { return Find(resources.GetTextureDescriptors(), binding); }
    std::optional<TextureDescriptor> Image(int binding) const { return Find(resources.GetImageDescriptors(), binding); }

private:
    static std::optional<TextureDescriptor> Find(const std::vector<TextureDescriptor>& all, int binding) {
        int index = ResourceManager::FindDescriptorIndex(all, binding);
        if (index < 0) return std::nullopt;
        return all[static_cast<size_t>(index)];
    }
};

constexpr int Kind(int kind) { return kind << 28; }

// ---------------------------------------------------------------------------------------------
// BindlessElimination over the shapes that a texture handle takes.

enum class Outcome { Bound, Array, Removed };

struct HandleCase {
    const char* name;
    std::function<Operand*(Scene&)> handle;
    Outcome outcome;
    int cbufSlot = 0;  // the resource-manager key of a bound texture
    int key = 0;
};

const HandleCase kHandleCases[] = {
    {"constant-buffer word", [](Scene& s) { return s.Cbuf(2, 90); }, Outcome::Bound, 2, 90},
    {"word read through a shuffle",
     [](Scene& s) {
         Operand* lane = s.Local();
         return s.Op(Instruction::Shuffle, {s.Cbuf(2, 90), lane});
     },
     Outcome::Bound, 2, 90},
    {"masked texture and sampler words",
     [](Scene& s) {
         Operand* t = s.And(s.Cbuf(3, 0x10), s.Const(0xFFFFF));
         Operand* m = s.And(s.Cbuf(4, 0x20), s.Const(static_cast<int>(0xFFF00000)));
         return s.Or(t, m);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"masked words, sampler first",
     [](Scene& s) {
         Operand* m = s.And(s.Cbuf(4, 0x20), s.Const(static_cast<int>(0xFFF00000)));
         Operand* t = s.And(s.Cbuf(3, 0x10), s.Const(0xFFFFF));
         return s.Or(m, t);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"masks written before the words",
     [](Scene& s) {
         Operand* t = s.And(s.Const(0xFFFFF), s.Cbuf(3, 0x10));
         Operand* m = s.And(s.Const(static_cast<int>(0xFFF00000)), s.Cbuf(4, 0x20));
         return s.Or(t, m);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"texture word masked by a word of constant buffer 1",
     [](Scene& s) {
         Operand* t = s.And(s.Cbuf(1, 5), s.Cbuf(3, 0x10));
         Operand* m = s.And(s.Cbuf(4, 0x20), s.Const(static_cast<int>(0xFFF00000)));
         return s.Or(t, m);
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"wrong texture mask",
     [](Scene& s) {
         Operand* t = s.And(s.Cbuf(3, 0x10), s.Const(0xFFFF));
         Operand* m = s.And(s.Cbuf(4, 0x20), s.Const(static_cast<int>(0xFFF00000)));
         return s.Or(t, m);
     },
     Outcome::Removed},
    {"two words combined unmasked", [](Scene& s) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"sampler index shifted into place",
     [](Scene& s) {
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
         return s.Diamond([&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); },
                          [&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); });
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"different combined handles in the arms",
     [](Scene& s) {
         return s.Diamond([&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); },
                          [&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x11), s.Cbuf(4, 0x20)); });
     },
     Outcome::Removed},
    {"word from one arm only",
     [](Scene& s) {
         return s.Diamond([&](BasicBlock*) { return OperandHelper::Undefined(s.arena); },
                          [&](BasicBlock*) { return s.Or(s.Cbuf(3, 0x10), s.Cbuf(4, 0x20)); });
     },
     Outcome::Bound, 3 | 5 << 16, 0x10 | 0x20 << 14 | Kind(1)},
    {"vertex input", [](Scene& s) { return s.InputLoad(); }, Outcome::Array},
    {"storage buffer", [](Scene& s) { return s.StorageLoad(); }, Outcome::Array},
    {"input or word in the arms",
     [](Scene& s) {
         return s.Diamond([&](BasicBlock* b) { return s.InputLoad(b); }, [&](BasicBlock*) { return s.Cbuf(3, 8); });
     },
     Outcome::Array},
    {"shared memory", [](Scene& s) { return s.SharedLoad(); }, Outcome::Removed},
    {"input or shared memory in the arms",
     [](Scene& s) {
         return s.Diamond([&](BasicBlock* b) { return s.InputLoad(b); }, [&](BasicBlock* b) { return s.SharedLoad(b); });
     },
     Outcome::Removed},
    {"constant-buffer vector with a variable index", [](Scene& s) { return s.IndexedCbufLoad(3); },
     Outcome::Removed},
};

TEST(BindlessEliminationTest, HandleShapes) {
    for (const HandleCase& c : kHandleCases) {
        SCOPED_TRACE(c.name);
        Scene s;
        Operand* handle = c.handle(s);
        TextureOperation* op = s.Texture(Instruction::TextureSample, handle, 4);
        std::vector<Operand*> dests = op->Dests();
        Operand* x = op->GetSource(1);
        Operand* y = op->GetSource(2);
        s.RunElimination();
        EXPECT_EQ(s.Problems(), "") << s.Ir();

        switch (c.outcome) {
        case Outcome::Bound: {
            ASSERT_EQ(op->OwnerList(), &s.Current->Operations);
            EXPECT_EQ(op->Flags, TextureFlags::None);
            ASSERT_EQ(op->SourcesCount(), 2);
            EXPECT_EQ(op->GetSource(0), x);
            EXPECT_EQ(op->GetSource(1), y);
            EXPECT_EQ(op->SamplerBinding, -1);
            std::optional<TextureDescriptor> texture = s.Texture(op->Binding);
            ASSERT_TRUE(texture.has_value());
            EXPECT_EQ(texture->CbufSlot, c.cbufSlot);
            EXPECT_EQ(texture->Handle, c.key);
            EXPECT_EQ(texture->ArrayLength, 1);
            EXPECT_FALSE(texture->Separate);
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
            ASSERT_EQ(textureMin->Instruction, Instruction::MinimumU32);
            ASSERT_EQ(samplerMin->Instruction, Instruction::MinimumU32);
            EXPECT_EQ(textureMin->GetSource(1)->Value, 31);
            EXPECT_EQ(samplerMin->GetSource(1)->Value, 31);
            const Operation* mask = textureMin->GetSource(0)->DefiningNode()->AsOperation();
            const Operation* shift = samplerMin->GetSource(0)->DefiningNode()->AsOperation();
            EXPECT_EQ(mask->Instruction, Instruction::BitwiseAnd);
            EXPECT_EQ(mask->GetSource(0), handle);
            EXPECT_EQ(mask->GetSource(1)->Value, 0xFFFFF);
            EXPECT_EQ(shift->Instruction, Instruction::ShiftRightU32);
            EXPECT_EQ(shift->GetSource(0), handle);
            EXPECT_EQ(shift->GetSource(1)->Value, 20);
            // Texture array first, then the sampler array, both keyed by 0x40000000 in slot 0.
            std::vector<TextureDescriptor> all = s.resources.GetTextureDescriptors();
            ASSERT_EQ(all.size(), 2u);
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
            EXPECT_EQ(op->SamplerBinding, op->Binding + 32);
            EXPECT_EQ(s.resources.Properties.Textures.At(SetBindingPair{0, op->Binding}).Name, "fp_t2d_cb0_40000000");
            EXPECT_EQ(s.resources.Properties.Textures.At(SetBindingPair{0, op->SamplerBinding}).Name,
                      "fp_s_cb0_40000000");
            break;
        }
        case Outcome::Removed: {
            EXPECT_EQ(op->OwnerList(), nullptr);
            EXPECT_EQ(op->SourcesCount(), 3);
            for (int i = 0; i < op->SourcesCount(); i++) EXPECT_EQ(op->GetSource(i), nullptr);
            EXPECT_EQ(op->DestsCount(), 0);
            // Each result is now a copy of 0, in destination order, where the sample stood.
            INode* node = s.Current->Operations.Last();
            for (int i = 3; i >= 0; i--) {
                ASSERT_NE(node, nullptr);
                const Operation* copy = node->AsOperation();
                EXPECT_EQ(copy->Instruction, Instruction::Copy);
                EXPECT_EQ(copy->Dest(), dests[static_cast<size_t>(i)]);
                EXPECT_EQ(dests[static_cast<size_t>(i)]->DefiningNode(), copy);
                ASSERT_EQ(copy->SourcesCount(), 1);
                EXPECT_EQ(copy->GetSource(0)->Type, OperandType::Constant);
                EXPECT_EQ(copy->GetSource(0)->Value, 0);
                node = node->PreviousNode();
            }
            EXPECT_TRUE(s.resources.GetTextureDescriptors().empty());
            EXPECT_EQ(s.accessor.LogLines,
                      std::vector<std::string>{"Failed to find handle source for bindless access of type \"texture2D\"."});
            break;
        }
        }
    }
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
