// Global memory to storage buffers: base-address tracing, in-place storage operations, the
// generated access helpers and the failure paths. Shaders come from assembled Maxwell code (the
// address built from a constant-buffer word as compiled code does) or from the IR builders; both
// are put into SSA form and tidied the way the optimiser's first loop leaves them before the pass
// runs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/Optimizations/GlobalToStorage.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/Ssa.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "common/SpirvVal.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {
namespace {

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Function;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::PhiNode;
using IntermediateRepresentation::StorageKind;
using Decoders::Register;
using Decoders::RegisterType;
using Test::Asm;

// ---------------------------------------------------------------------------------------------
// Fixture

// Answers the storage-buffer alignment questions as a job with or without "sbuf_align" does and
// keeps the log.
class StorageAccessor : public Test::AsmAccessor {
public:
    using AsmAccessor::AsmAccessor;
    // With Unaligned false, offsets are taken straight from the traced base. A test that wants
    // addressing from the aligned base sets both fields before running the pass, which asks for
    // them while it works.
    bool Unaligned = false;
    int Alignment = 16;
    std::vector<std::string> Messages;

    // The pass reports a base it can't find, or a buffer it can't reserve, through this log and
    // then carries on. The failure tests compare these messages word for word.
    void Log(const std::string& message) override { Messages.push_back(message); }
    bool QueryHasUnalignedStorageBuffer() override { return Unaligned; }
    int QueryHostStorageBufferOffsetAlignment() override { return Alignment; }
    int QueryComputeSharedMemorySize() override { return 1024; }
};

// Tidy must not drop such an operation even when its result is unread: a call or an atomic may
// change memory, and an operation without a destination is there for its effect alone. Loads are
// not in the list, so an unread load goes.
bool HasSideEffects(const Operation* operation) {
    Instruction inst = operation->Inst;
    return operation->DestsCount() == 0 || inst == Instruction::Store ||
           IntermediateRepresentation::InstructionExtensions::IsAtomic(inst) || inst == Instruction::Call ||
           inst == Instruction::ImageAtomic || inst == Instruction::MarkLabel;
}

// Integer operations whose result follows from constant sources. Comparisons and floating-point
// operations are left as they are, because the addresses in these tests are not built from them.
bool Foldable(Instruction inst) {
    switch (inst) {
    case Instruction::Add:
    case Instruction::Subtract:
    case Instruction::Multiply:
    case Instruction::ShiftLeft:
    case Instruction::ShiftRightU32:
    case Instruction::ShiftRightS32:
    case Instruction::BitwiseAnd:
    case Instruction::BitwiseOr:
    case Instruction::BitwiseExclusiveOr: return true;
    default: return false;
    }
}

// Clearing the sources also takes the node out of its operands' use lists. Without that, an
// operand read only by a removed node would still look used, and Tidy could not go on to drop the
// chain of definitions behind it.
void Unlink(INode* node) {
    node->OwnerList()->Remove(node);
    for (int i = 0; i < node->SourcesCount(); i++) node->SetSource(i, nullptr);
}

void ReplaceUses(Operand* value, Operand* replacement) {
    // SetSource changes the use list, so the walk goes over a copy of it. Every source of a user
    // is checked, since one such as Add x, x reads the value twice.
    for (INode* user : value->Uses().ToVector()) {
        for (int i = 0; i < user->SourcesCount(); i++) {
            if (user->GetSource(i) == value) user->SetSource(i, replacement);
        }
    }
}

// All four sources must be constants, because the operand that replaces the load names a fixed
// slot and a fixed word. A load at a computed index has to stay a load.
bool IsConstantBufferLoad(const Operation& operation) {
    return operation.Inst == Instruction::Load && operation.StorageKind == StorageKind::ConstantBuffer &&
           operation.SourcesCount() == 4 &&
           std::all_of(operation.Sources().begin(), operation.Sources().end(),
                       [](const Operand* s) { return s->Type == OperandType::Constant; });
}

// Every source is the same operand: the same local, or constants of one value.
bool SameSources(const INode* phi) {
    const Operand* first = phi->GetSource(0);
    for (int i = 1; i < phi->SourcesCount(); i++) {
        const Operand* other = phi->GetSource(i);
        // Two constants can be separate operand objects with the same number, so they are compared
        // by value. Locals are compared by identity, as in SSA form one local has one definition.
        bool sameConstant = first->Type == OperandType::Constant && other->Type == OperandType::Constant &&
                            first->Value == other->Value;
        if (other != first && !sameConstant) return false;
    }
    return true;
}

// What the optimiser's first loop does to the shapes these tests use: copies and phis of one value
// propagated, integer operations on constants folded, constant-buffer loads at constant indices
// turned into constant-buffer operands, unused side-effect free definitions dropped.
void Tidy(Arena& arena, ResourceManager& resources, const std::vector<BasicBlock*>& blocks) {
    // The rewrites feed each other, so the walk repeats until a whole round changes nothing. An
    // add of two constants becomes a copy in one round, the copy is propagated in the next, and
    // that may leave another operation with constant sources alone.
    bool changed = true;
    while (changed) {
        changed = false;
        for (BasicBlock* block : blocks) {
            INode* node = block->Operations.First();
            while (node != nullptr) {
                // The next node is fetched first because the current one may be unlinked below,
                // after which it no longer leads anywhere in the list.
                INode* next = node->NextNode();
                Operand* dest = node->DestsCount() == 1 ? node->GetDest(0) : nullptr;
                bool localDest = dest != nullptr && dest->IsLocal();
                Operation* operation = node->AsOperation();
                // A node that is not an Operation is a phi here, and a phi has no effect beyond
                // its result. Only a single local destination qualifies, so writes to anything
                // else are kept.
                bool removable = localDest && (operation == nullptr || !HasSideEffects(operation));
                if (removable && dest->Uses().Empty()) {
                    Unlink(node);
                    changed = true;
                } else if (operation != nullptr && localDest && IsConstantBufferLoad(*operation)) {
                    // A constant-buffer word at a constant index is read through a constant-buffer operand.
                    int slot = 0;
                    // The load addresses a vector and a component, while the operand counts words:
                    // vector 20, component 0 is word 80, which is byte 0x140 of the buffer.
                    int vector = operation->GetSource(2)->Value;
                    int component = operation->GetSource(3)->Value;
                    // Source 0 is a binding and has to be turned back into a slot. If no slot is
                    // known, the load stays and changed is not set, so the outer loop still comes
                    // to an end.
                    if (resources.TryGetConstantBufferSlot(operation->GetSource(0)->Value, slot)) {
                        operation->TurnInto(Instruction::Copy,
                                            OperandHelper::ConstantBuffer(arena, slot, vector * 4 + component));
                        // The storage kind belongs to the load. It is cleared so that the copy
                        // does not count as a memory access when operations are picked out by
                        // kind. A later round propagates the copy to the readers.
                        operation->StorageKind = StorageKind::None;
                        changed = true;
                    }
                } else if (node->IsPhi() && localDest && SameSources(node)) {
                    ReplaceUses(dest, node->GetSource(0));
                    Unlink(node);
                    changed = true;
                } else if (operation != nullptr && localDest && Foldable(operation->Inst) &&
                           std::all_of(operation->Sources().begin(), operation->Sources().end(),
                                       [](const Operand* s) { return s->Type == OperandType::Constant; })) {
                    std::vector<uint32_t> values;
                    for (const Operand* s : operation->Sources()) values.push_back(static_cast<uint32_t>(s->Value));
                    // Folding uses the interpreter's own evaluation, so a folded constant is the
                    // value that the operation would have given when run.
                    uint32_t value = TestKit::EvaluateIrInstruction(operation->Inst, values);
                    operation->TurnInto(Instruction::Copy, OperandHelper::Constant(arena, static_cast<int>(value)));
                    changed = true;
                } else if (operation != nullptr && localDest && operation->Inst == Instruction::Copy) {
                    ReplaceUses(dest, operation->GetSource(0));
                    Unlink(node);
                    changed = true;
                }
                node = next;
            }
        }
    }
}

// The translation state that the pass works in: the job arena, its accessor and resource manager,
// and the function list whose entry 0 is the function under test.
struct Translation {
    Translation() : Accessor(std::vector<uint8_t>{}) {
        // There is no shader to decode for builder-made functions, so the manager is made and
        // owned here. Resources points to it, and the rest of the struct works the same way with
        // either constructor.
        OwnResources = std::make_unique<ResourceManager>(ShaderStage::Compute, Accessor, ResourceReservations(false, false));
        Resources = OwnResources.get();
        // Both memories are declared up front, since the tests that park a base address in shared
        // or local memory read the ids of these declarations.
        Resources->SetCurrentSharedMemory(1024, true);
        Resources->SetCurrentLocalMemory(1024, true);
        Init();
    }

    explicit Translation(const Asm& code) : Translation(code.Bytes()) {}

    explicit Translation(std::vector<uint8_t> code) : Accessor(std::move(code)) {
        TranslationOptions options;
        options.TargetLanguage = TargetLanguage::Spirv;
        options.TargetHostApi = HostApi::Vulkan;
        options.Flags = TranslationFlags::Compute;
        // DecodeShader takes the accessor, which holds the code bytes, so Accessor has been filled
        // by the initialiser list by now. In this constructor the manager comes from the decoded
        // context and OwnResources stays empty.
        Context = Translator::DecodeShader(0, Accessor, options, JobArena);
        Resources = Context->CreateResourceManager(false);
        // The memories count as in use only when the decoded program has the matching feature
        // flag, in contrast to the constructor without code, which declares both regardless.
        Resources->SetCurrentLocalMemory(Context->LocalMemorySize,
                                         HasFlag(Context->Program.UsedFeatures, FeatureFlags::LocalMemory));
        Resources->SetCurrentSharedMemory(1024, HasFlag(Context->Program.UsedFeatures, FeatureFlags::SharedMemory));
        Init();
    }

    void Init() {
        // Index 0 is kept for the function under test, so the helpers are numbered from 1, as the
        // calls in the expected texts show.
        Functions.push_back(nullptr);
        Helpers = std::make_unique<HelperFunctionManager>(JobArena, Functions, ShaderStage::Compute);
    }

    std::vector<BasicBlock*> ToSsa(std::span<Operation* const> code) {
        // The steps depend on each other: dominators, then frontiers, then renaming. Tidy comes
        // last because replacing a value in all its readers is right only once each local has a
        // single definition.
        ControlFlowGraph cfg = ControlFlowGraph::Create(JobArena, code);
        Dominance::FindDominators(cfg);
        Dominance::FindDominanceFrontiers(cfg.Blocks);
        Ssa::Rename(JobArena, cfg.Blocks);
        Tidy(JobArena, *Resources, cfg.Blocks);
        return cfg.Blocks;
    }

    std::vector<BasicBlock*> Finish(EmitterContext& context) { return ToSsa(context.GetOperations()); }

    // The decoded functions that have code, in SSA form (tidied); the main function first.
    std::vector<std::vector<BasicBlock*>> DecodedFunctions() {
        // EmitShader wants somewhere to put this count, but the tests have no use for it.
        int initializationOperations = 0;
        std::vector<Translator::FunctionCode> code =
            Translator::EmitShader(JobArena, *Context, *Resources, Context->Program, false, true, initializationOperations);
        std::vector<std::vector<BasicBlock*>> functions;
        for (const Translator::FunctionCode& function : code) {
            if (!function.Code.empty()) functions.push_back(ToSsa(function.Code));
        }
        return functions;
    }

    // The shader is emitted anew on each call, so a test takes the blocks once and keeps them.
    // Blocks from a second call would be other objects, without the changes that the pass made to
    // the first.
    std::vector<BasicBlock*> MainBlocks() { return DecodedFunctions().at(0); }

    void Run(const std::vector<BasicBlock*>& blocks, TargetLanguage language = TargetLanguage::Spirv) {
        GlobalToStorage::RunPass(JobArena, *Helpers, blocks, *Resources, Accessor, language);
        // Each run also checks that the IR is still well formed, both in the converted function
        // and in all helpers created so far. These are expectations rather than assertions, so the
        // test goes on to show its own differences.
        EXPECT_EQ(IntermediateRepresentation::VerifyIrText(blocks), "");
        for (std::size_t i = 1; i < Functions.size(); i++) EXPECT_EQ(IntermediateRepresentation::VerifyIrText(Functions[i]->Blocks), "");
    }

    // "slot:word@binding" per declared storage buffer, in declaration order, "+w" when written.
    std::vector<std::string> StorageBuffers() const {
        std::vector<std::string> found;
        for (const BufferDescriptor& d : Resources->GetStorageBufferDescriptors()) {
            bool write = HasFlag(d.Flags, BufferDescriptorFlags::Write);
            // For a base at byte 0x140 of c[0] that gets binding 1 and is stored to, the text is
            // "0:80@1+w". The offset is in words, hence 80.
            found.push_back(fmt::format("{}:{}@{}{}", d.CbSlot, d.CbOffset, d.Binding, write ? "+w" : ""));
        }
        return found;
    }

    // The helpers' names, by function id from 1.
    std::vector<std::string> HelperNames() const {
        std::vector<std::string> names;
        for (std::size_t i = 1; i < Functions.size(); i++) names.push_back(Functions[i]->Name);
        return names;
    }

    // The id is the one a Call has as its first source. It must be 1 or more, because entry 0 is a
    // null placeholder.
    const Function& Helper(int id) const { return *Functions.at(static_cast<std::size_t>(id)); }

    // The entry blocks as function 0 and every generated helper after it, as the call ids expect.
    TestKit::IrProgram Program(const std::vector<BasicBlock*>& entry) const {
        // Call ids are positions in this list, so the helpers have to follow the entry function in
        // the same order as in Functions.
        TestKit::IrProgram program;
        program.Functions.push_back(entry);
        for (std::size_t i = 1; i < Functions.size(); i++) program.Functions.push_back(Functions[i]->Blocks);
        return program;
    }

    // The arena comes first so that it is destroyed last: the functions, helpers and resource
    // manager below were given it or objects made from it. Accessor must also stay ahead of
    // OwnResources, whose manager is constructed with it.
    Arena JobArena;
    StorageAccessor Accessor;
    TranslatorContext* Context = nullptr;
    ResourceManager* Resources = nullptr;
    std::unique_ptr<ResourceManager> OwnResources;
    std::vector<Function*> Functions;
    std::unique_ptr<HelperFunctionManager> Helpers;
};

std::string Print(const std::vector<BasicBlock*>& blocks) { return IntermediateRepresentation::PrintIr(blocks); }

// The operations of a function with the given storage kind, printed.
std::vector<std::string> OperationsOfKind(const std::vector<BasicBlock*>& blocks, StorageKind kind) {
    std::vector<std::string> found;
    for (BasicBlock* block : blocks) {
        // Phis give no Operation and are passed over. The names come in block order and then in
        // order within the block, so a test can compare a whole sequence or look at the last
        // entry.
        for (INode* node : block->Operations) {
            const Operation* operation = node->AsOperation();
            if (operation != nullptr && operation->StorageKind == kind) {
                found.push_back(InstructionName(operation->Inst));
            }
        }
    }
    return found;
}

int CountGlobal(const std::vector<BasicBlock*>& blocks) {
    int count = 0;
    // The loop counts over the enum itself, so it relies on the global memory kinds standing next
    // to each other, from GlobalMemory to GlobalMemoryU16. It covers the narrow kinds as well as
    // the 32-bit one.
    for (int k = static_cast<int>(StorageKind::GlobalMemory); k <= static_cast<int>(StorageKind::GlobalMemoryU16); k++) {
        count += static_cast<int>(OperationsOfKind(blocks, static_cast<StorageKind>(k)).size());
    }
    return count;
}

// The offset counts words, not bytes: Cb(c, 0, 8) prints as cb0[8], and cb0[9] is the high half of
// the address that starts there.
Operand* Cb(EmitterContext& c, int slot, int word) { return OperandHelper::ConstantBuffer(c.GetArena(), slot, word); }

Operand* Global(EmitterContext& c, Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources,
                bool hasDest = true) {
    // The sources are the low address word, the high address word and then the data. Stores pass
    // hasDest as false and get null back, while loads and atomics return the local that receives
    // the value.
    Operand* dest = hasDest ? c.LocalVariable() : nullptr;
    c.AddOperation(c.GetArena().New<Operation>(inst, kind, dest, Operation::Operands(sources.begin(), sources.size())));
    return dest;
}

// ---------------------------------------------------------------------------------------------
// Assembled shaders: the address is an IADD of a register and the base's low word in c[0], the
// high word an IADD.X of the next word, as compiled code has it.

constexpr int SbBase = 0x140; // c[0] byte offset of storage buffer 0's address
// 0x140 / 4 is 80, the number seen in names such as "LoadU8_c0o80" and in "0:80@1+w". The high
// word of the address is at 81.
constexpr int SbWord = SbBase / 4;

constexpr int SrTidX = 0x21;

// R0 = the thread id; R2:R3 = c[0][base] + R0 (64-bit), then the memory instruction.
Asm AddressThen(int base, void (*memory)(Asm&)) {
    Asm code;
    // WriteCC on the first add keeps its carry and X on the second adds it in, which makes the
    // pair one 64-bit addition. Register 255 reads as zero, so the high word is the
    // constant-buffer word plus the carry. CbufOffset counts words, hence the division by 4.
    code.Op("S2r", {{"Dest", 0}, {"SReg", SrTidX}})
        .Op("IaddC", {{"Dest", 2}, {"SrcA", 0}, {"CbufSlot", 0}, {"CbufOffset", base / 4}, {"WriteCC", 1}})
        .Op("IaddC", {{"Dest", 3}, {"SrcA", 255}, {"CbufSlot", 0}, {"CbufOffset", base / 4 + 1}, {"X", 1}});
    memory(code);
    code.Op("Exit");
    return code;
}

TEST(GlobalToStorageAsm, LoadAndStoreBecomeStorageBufferOperationsInPlace) {
    // LDG.E R4, [R2+0x10]; STG.E [R2+0x20], R4.
    Translation t(AddressThen(SbBase, [](Asm& a) {
        a.Op("Ldg", {{"Dest", 4}, {"SrcA", 2}, {"Offset", 0x10}, {"E", 1}, {"LsSize", 4}})
            .Op("Stg", {{"Dest", 4}, {"SrcA", 2}, {"Offset", 0x20}, {"E", 1}, {"LsSize", 4}});
    }));
    std::vector<BasicBlock*> blocks = t.MainBlocks();
    // Checking the count beforehand gives the zero after the pass its meaning: both accesses were
    // really there and have been converted.
    ASSERT_EQ(CountGlobal(blocks), 2);
    t.Run(blocks);
    EXPECT_EQ(CountGlobal(blocks), 0);
    EXPECT_EQ(OperationsOfKind(blocks, StorageKind::StorageBuffer), (std::vector<std::string>{"Load", "Store"}));
    // One buffer for the one base; the store marks it written.
    EXPECT_EQ(t.StorageBuffers(), (std::vector<std::string>{"0:80@1+w"}));
    EXPECT_EQ(t.HelperNames(), std::vector<std::string>{});
    EXPECT_EQ(t.Accessor.Messages, std::vector<std::string>{});
    // The offset from the base is the register that was added to it, plus the immediate.
    Tidy(t.JobArena, *t.Resources, blocks);
    EXPECT_EQ(Print(blocks), "block 0\n"
                             "  %0 = Load.Input 35, 0\n"
                             "  %1 = Add %0, 16\n"
                             "  %2 = ShiftRightU32 %1, 2\n"
                             "  %3 = Load.StorageBuffer 1, 0, %2\n"
                             "  %4 = Add %0, 32\n"
                             "  %5 = ShiftRightU32 %4, 2\n"
                             "  Store.StorageBuffer 1, 0, %5, %3\n"
                             "  Return\n");
}

TEST(GlobalToStorageAsm, AtomicsAndReductions) {
    struct Row {
        const char* name;
        int op;   // AtomOp / RedOp
        int size; // AtomSize: 0 U32, 1 S32
        bool red;
        TargetLanguage language;
        std::vector<std::string> storageOps; // in the function after the pass
        std::vector<std::string> helpers;
    };
    // The storage operation stays in the function when the target language can express it. The
    // signed minimum for GLSL is the row that can't be done in place: it goes to a helper, so no
    // atomic is left in the function itself. The unsigned maximum for GLSL is converted in place.
    const Row rows[] = {
        {"atom add", 0, 0, false, TargetLanguage::Spirv, {"AtomicAdd"}, {}},
        {"red add", 0, 0, true, TargetLanguage::Spirv, {"AtomicAdd"}, {}},
        {"atom max s32 spirv", 2, 1, false, TargetLanguage::Spirv, {"AtomicMaxS32"}, {}},
        {"atom min s32 glsl", 1, 1, false, TargetLanguage::Glsl, {}, {"AtomicMinS32_c0o80"}},
        {"atom max u32 glsl", 2, 0, false, TargetLanguage::Glsl, {"AtomicMaxU32"}, {}},
        {"red xor", 7, 0, true, TargetLanguage::Spirv, {"AtomicXor"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Asm code;
        // This is the address pattern of AddressThen, written out because the instruction depends
        // on the row. AddressThen takes a plain function pointer, and a lambda that captures
        // cannot become one.
        code.Op("S2r", {{"Dest", 0}, {"SReg", SrTidX}})
            .Op("IaddC", {{"Dest", 2}, {"SrcA", 0}, {"CbufSlot", 0}, {"CbufOffset", SbWord}, {"WriteCC", 1}})
            .Op("IaddC", {{"Dest", 3}, {"SrcA", 255}, {"CbufSlot", 0}, {"CbufOffset", SbWord + 1}, {"X", 1}});
        if (row.red) {
            code.Op("Red", {{"Dest", 5}, {"SrcA", 2}, {"E", 1}, {"RedOp", row.op}, {"RedSize", row.size}});
        } else {
            // The old value is stored next to the atomic's target, through the same base. The
            // atomic's result therefore has a reader, and still one buffer is declared.
            code.Op("Atom", {{"Dest", 4}, {"SrcA", 2}, {"SrcB", 5}, {"E", 1}, {"AtomOp", row.op}, {"AtomSize", row.size}})
                .Op("Stg", {{"Dest", 4}, {"SrcA", 2}, {"Offset", 4}, {"E", 1}, {"LsSize", 4}});
        }
        code.Op("Exit");
        Translation t(code);
        std::vector<BasicBlock*> blocks = t.MainBlocks();
        t.Run(blocks, row.language);
        EXPECT_EQ(CountGlobal(blocks), 0);
        std::vector<std::string> ops = OperationsOfKind(blocks, StorageKind::StorageBuffer);
        // Rows with an Atom end in that extra store, which is not what the row describes. Where
        // the atomic moved to a helper, the store is the only entry, and taking it off leaves the
        // empty list that the row expects.
        if (!row.red) ops.pop_back(); // the store of the result
        EXPECT_EQ(ops, row.storageOps);
        EXPECT_EQ(t.HelperNames(), row.helpers);
        EXPECT_EQ(t.StorageBuffers(), (std::vector<std::string>{"0:80@1+w"}));
    }
}

TEST(GlobalToStorageAsm, NarrowLoadsOfOneBaseShareAHelper) {
    // Two unsigned byte loads and a signed half-word load from the same base.
    Translation t(AddressThen(SbBase, [](Asm& a) {
        a.Op("Ldg", {{"Dest", 4}, {"SrcA", 2}, {"Offset", 1}, {"E", 1}, {"LsSize", 0}})
            .Op("Ldg", {{"Dest", 5}, {"SrcA", 2}, {"Offset", 6}, {"E", 1}, {"LsSize", 0}})
            .Op("Ldg", {{"Dest", 6}, {"SrcA", 2}, {"Offset", 2}, {"E", 1}, {"LsSize", 3}})
            .Op("Stg", {{"Dest", 4}, {"SrcA", 2}, {"E", 1}, {"LsSize", 4}})
            .Op("Stg", {{"Dest", 5}, {"SrcA", 2}, {"E", 1}, {"LsSize", 4}})
            .Op("Stg", {{"Dest", 6}, {"SrcA", 2}, {"E", 1}, {"LsSize", 4}});
    }));
    std::vector<BasicBlock*> blocks = t.MainBlocks();
    t.Run(blocks);
    EXPECT_EQ(CountGlobal(blocks), 0);
    // The helper depends on the access width, signedness and base but not on the offset. The two
    // byte loads at offsets 1 and 6 share one, and the signed half-word load gets its own.
    EXPECT_EQ(t.HelperNames(), (std::vector<std::string>{"LoadU8_c0o80", "LoadS16_c0o80"}));
    // Each call passes the byte offset alone; the load keeps its destination as a copy of the result.
    Tidy(t.JobArena, *t.Resources, blocks);
    // The narrow calls pass a byte offset because the helper needs its low two bits to find the
    // byte within the word. The 32-bit stores shift theirs right by 2 in place. At offset 6 beyond
    // the base, the byte sits in word 1 at bit 16.
    EXPECT_EQ(Print(blocks), "block 0\n"
                             "  %0 = Load.Input 35, 0\n"
                             "  %1 = Add %0, 1\n"
                             "  %2 = Call 1, %1\n"
                             "  %3 = Add %0, 6\n"
                             "  %4 = Call 1, %3\n"
                             "  %5 = Add %0, 2\n"
                             "  %6 = Call 2, %5\n"
                             "  %7 = ShiftRightU32 %0, 2\n"
                             "  Store.StorageBuffer 1, 0, %7, %2\n"
                             "  %8 = ShiftRightU32 %0, 2\n"
                             "  Store.StorageBuffer 1, 0, %8, %4\n"
                             "  %9 = ShiftRightU32 %0, 2\n"
                             "  Store.StorageBuffer 1, 0, %9, %6\n"
                             "  Return\n");
}

TEST(GlobalToStorageAsm, AnOddBaseWordIsNoBaseAddress) {
    // The base at word 81 (odd): no candidate, so a multi-target helper that reads 0.
    Translation t(AddressThen(SbBase + 4, [](Asm& a) {
        a.Op("Ldg", {{"Dest", 4}, {"SrcA", 2}, {"E", 1}, {"LsSize", 4}})
            .Op("Stg", {{"Dest", 4}, {"SrcA", 2}, {"Offset", 4}, {"E", 1}, {"LsSize", 4}});
    }));
    // The address arithmetic has the same form as in the other tests. Just the position of the
    // base differs: 0x144 / 4 is 81, and an address is accepted only where its low word has an
    // even index.
    std::vector<BasicBlock*> blocks = t.MainBlocks();
    t.Run(blocks);
    EXPECT_EQ(CountGlobal(blocks), 0);
    // The store shares the load's empty candidate list but not its instruction.
    EXPECT_EQ(t.HelperNames(), (std::vector<std::string>{"LoadMulti", "StoreMulti"}));
    // With no candidate there is nothing to test against, so the load helper is a bare return of 0
    // and the store helper does nothing. The program stays valid, and the log tells what was given
    // up.
    EXPECT_EQ(Print(t.Helper(1).Blocks), "block 0\n  Return 0\n");
    EXPECT_EQ(Print(t.Helper(2).Blocks), "block 0\n  Return\n");
    EXPECT_EQ(t.Accessor.Messages,
              (std::vector<std::string>{"Failed to find storage buffer for global memory operation \"Load\".",
                                        "Failed to find storage buffer for global memory operation \"Store\"."}));
    EXPECT_EQ(t.StorageBuffers(), std::vector<std::string>{});
}

// The compute shaders of the corpus: every global access traces to the one buffer whose address
// the run description puts at that word of c[0], and becomes a storage-buffer access in place
// (narrow accesses aside, which call a single-target helper).
TEST(GlobalToStorageAsm, CorpusAccessesFindTheirBuffers) {
    namespace fs = std::filesystem;
    std::vector<fs::path> cases;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(XLATE_TEST_DATA) / "run")) {
        // Entries without a code.bin are not shader cases and are left out.
        if (fs::exists(entry.path() / "code.bin")) cases.push_back(entry.path());
    }
    // A directory iterator gives its entries in no set order. Sorting makes the runs comparable.
    std::sort(cases.begin(), cases.end());
    // Without this check an empty data folder would skip the loop.
    ASSERT_FALSE(cases.empty());
    int withGlobalAccesses = 0;
    for (const fs::path& path : cases) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream codeFile(path / "code.bin", std::ios::binary);
        std::vector<uint8_t> code((std::istreambuf_iterator<char>(codeFile)), std::istreambuf_iterator<char>());
        std::ifstream runFile(path / "run.json", std::ios::binary);
        nlohmann::json run = nlohmann::json::parse(runFile);
        std::set<std::string> addressWords;
        for (const nlohmann::json& buffer : run.at("buffers")) {
            if (buffer.contains("cb0_offset")) {
                // The description has byte offsets and StorageBuffers prints words, so 0x140 is
                // entered as "0:80", the form that remains of a buffer's text once the part from
                // '@' on is cut off.
                addressWords.insert(fmt::format("0:{}", buffer.at("cb0_offset").get<int>() / 4));
            }
        }

        Translation t(code);
        int globalAccesses = 0;
        std::vector<std::vector<BasicBlock*>> functions;
        try {
            functions = t.DecodedFunctions();
        } catch (const NotImplementedException&) {
            // This covers decoding and emitting alone. The pass runs outside the try block, so an
            // exception from it would fail the test and not be mistaken for an unsupported
            // instruction.
            continue; // an instruction that the emitters do not handle yet
        }
        for (std::vector<BasicBlock*>& blocks : functions) {
            // The accesses are counted before the pass takes them away. All functions of a shader
            // go through the same Translation, so the buffers and helpers gathered below are those
            // of the whole shader.
            globalAccesses += CountGlobal(blocks);
            t.Run(blocks);
            EXPECT_EQ(CountGlobal(blocks), 0);
        }
        if (globalAccesses != 0) withGlobalAccesses++;
        // (The emitters may have logged their own notes.)
        for (const std::string& message : t.Accessor.Messages) {
            // Both failure messages of the pass contain this phrase, whether the base was not
            // found or the buffer could not be reserved.
            EXPECT_EQ(message.find("global memory operation"), std::string::npos) << message;
        }
        // A "Multi" helper means that tracing ended with no base, several bases, or one base at an
        // unknown offset. Here each access must lead to a single known place.
        for (const std::string& name : t.HelperNames()) EXPECT_EQ(name.find("Multi"), std::string::npos) << name;
        std::vector<std::string> declared = t.StorageBuffers();
        // This works both ways: a shader without global accesses must not declare a storage
        // buffer, and one that has them must declare at least one.
        EXPECT_EQ(declared.empty(), globalAccesses == 0);
        for (std::string buffer : declared) {
            // Cutting at '@' drops the binding and the write mark, leaving slot and word to look
            // up among the described addresses.
            buffer = buffer.substr(0, buffer.find('@'));
            EXPECT_TRUE(addressWords.contains(buffer)) << buffer;
        }
    }
    // Shaders that the emitters can't handle are skipped above. This lower bound keeps the test
    // from passing when nearly all of them are skipped.
    EXPECT_GT(withGlobalAccesses, 30);
}

// Through the whole pipeline: the helpers and the in-place operations make valid modules.
TEST(GlobalToStorageAsm, TranslatedShadersAreValidModules) {
    struct Row {
        const char* name;
        int lsSize; // 0 U8, 3 S16, 4 B32, 5 B64, 6 B128
        bool store;
        int base;   // c[0] byte offset of the address
    };
    // Together the rows cover conversion in place, wide accesses split into words, narrow helpers,
    // and helpers without a target, which come from the odd base word.
    const Row rows[] = {
        {"32-bit load", 4, false, SbBase},         {"64-bit store", 5, true, SbBase},
        {"128-bit load", 6, false, SbBase},        {"unsigned byte load", 0, false, SbBase},
        {"signed half-word load", 3, false, SbBase}, {"load from an odd word", 4, false, SbBase + 4},
        {"store to an odd word", 4, true, SbBase + 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Asm code;
        code.Op("S2r", {{"Dest", 0}, {"SReg", SrTidX}})
            .Op("IaddC", {{"Dest", 2}, {"SrcA", 0}, {"CbufSlot", 0}, {"CbufOffset", row.base / 4}, {"WriteCC", 1}})
            .Op("IaddC", {{"Dest", 3}, {"SrcA", 255}, {"CbufSlot", 0}, {"CbufOffset", row.base / 4 + 1}, {"X", 1}});
        if (row.store) {
            code.Op("Stg", {{"Dest", 4}, {"SrcA", 2}, {"Offset", 8}, {"E", 1}, {"LsSize", row.lsSize}});
        } else {
            // The loaded register is stored afterwards, so the load has a reader and is not
            // dropped as unused before the module is written.
            code.Op("Ldg", {{"Dest", 4}, {"SrcA", 2}, {"Offset", 8}, {"E", 1}, {"LsSize", row.lsSize}})
                .Op("Stg", {{"Dest", 4}, {"SrcA", 2}, {"E", 1}, {"LsSize", 4}});
        }
        code.Op("Exit");
        Translation t(code);
        // Translate does its own emitting and optimising, so neither ToSsa nor Run is called here.
        // The binary is asserted to exist before it is dereferenced.
        ShaderProgram program = t.Context->Translate(false);
        ASSERT_TRUE(program.BinaryCode.has_value());
        EXPECT_TRUE(Testing::IsValidSpirv(*program.BinaryCode));
    }
}

// ---------------------------------------------------------------------------------------------
// Builder-made functions

TEST(GlobalToStorageShape, LoadFromBasePlusConstant) {
    Translation t;
    EmitterContext c(t.JobArena);
    Operand* address = c.IAdd(Cb(c, 0, 8), c.Constant(16));
    Operand* value = Global(c, Instruction::Load, StorageKind::GlobalMemory, {address, Cb(c, 0, 9)});
    c.Return(value);
    std::vector<BasicBlock*> blocks = t.Finish(c);
    t.Run(blocks);
    // Adding nothing but a constant to the base leaves that constant as the whole offset: 16 >> 2,
    // word 4. The address sum %0 has lost its reader but is still printed, because Tidy is not run
    // again after the pass. The buffer is only read, so its text has no "+w".
    EXPECT_EQ(Print(blocks), "block 0\n"
                             "  %0 = Add cb0[8], 16\n"
                             "  %1 = ShiftRightU32 16, 2\n"
                             "  %2 = Load.StorageBuffer 1, 0, %1\n"
                             "  Return %2\n");
    EXPECT_EQ(t.StorageBuffers(), (std::vector<std::string>{"0:8@1"}));
}

TEST(GlobalToStorageShape, UnalignedBuffersAreAddressedFromTheAlignedBase) {
    Translation t;
    // Both settings have to be in place before Run, as the pass asks the accessor while it
    // converts. Alignment 256 is what turns up as the mask -256 in the expected text.
    t.Accessor.Unaligned = true;
    t.Accessor.Alignment = 256;
    EmitterContext c(t.JobArena);
    Operand* x = c.Load(StorageKind::Input, 0);
    Operand* base = c.IAdd(Cb(c, 0, 8), x);
    Operand* address = c.IAdd(base, c.Constant(16));
    Operand* value = Global(c, Instruction::Load, StorageKind::GlobalMemory, {address, Cb(c, 0, 9)});
    c.Return(value);
    std::vector<BasicBlock*> blocks = t.Finish(c);
    t.Run(blocks);
    // The added constant is not applied on its own: address - (base & -256) already holds it.
    EXPECT_EQ(Print(blocks), "block 0\n"
                             "  %0 = Load.Input 0\n"
                             "  %1 = Add cb0[8], %0\n"
                             "  %2 = Add %1, 16\n"
                             "  %3 = BitwiseAnd cb0[8], -256\n"
                             "  %4 = Subtract %2, %3\n"
                             "  %5 = ShiftRightU32 %4, 2\n"
                             "  %6 = Load.StorageBuffer 1, 0, %5\n"
                             "  Return %6\n");
}

TEST(GlobalToStorageShape, BothWordsFromConstantBuffersTakeTheSecondAsBase) {
    Translation t;
    EmitterContext c(t.JobArena);
    // Either source of this add could be the base, since both are constant-buffer words with even
    // indices. The pass has to settle on cb1[4], which is also the one whose neighbour is passed
    // as the high word.
    Operand* address = c.IAdd(Cb(c, 0, 8), Cb(c, 1, 4));
    Operand* value = Global(c, Instruction::Load, StorageKind::GlobalMemory, {address, Cb(c, 1, 5)});
    c.Return(value);
    std::vector<BasicBlock*> blocks = t.Finish(c);
    t.Run(blocks);
    EXPECT_EQ(t.StorageBuffers(), (std::vector<std::string>{"1:4@1"}));
}

TEST(GlobalToStorageShape, CompareAndSwapKeepsBothValues) {
    Translation t;
    EmitterContext c(t.JobArena);
    Operand* x = c.Load(StorageKind::Input, 0);
    Operand* address = c.IAdd(x, Cb(c, 2, 6));
    Operand* result = Global(c, Instruction::AtomicCompareAndSwap, StorageKind::GlobalMemory,
                             {address, Cb(c, 2, 7), c.Constant(3), c.Constant(4)});
    c.Return(result);
    std::vector<BasicBlock*> blocks = t.Finish(c);
    t.Run(blocks);
    // The two address sources give way to the binding, the field and the word index, and the data
    // sources must follow in their old order: 3 is the value compared with, 4 the value written.
    // Here the base is the second source of the add, and the offset is x, the first.
    EXPECT_EQ(Print(blocks), "block 0\n"
                             "  %0 = Load.Input 0\n"
                             "  %1 = Add %0, cb2[6]\n"
                             "  %2 = ShiftRightU32 %0, 2\n"
                             "  %3 = AtomicCompareAndSwap.StorageBuffer 1, 0, %2, 3, 4\n"
                             "  Return %3\n");
    EXPECT_EQ(t.StorageBuffers(), (std::vector<std::string>{"2:6@1+w"}));
}

TEST(GlobalToStorageShape, NarrowStoreIsACompareAndSwapLoop) {
    Translation t;
    EmitterContext c(t.JobArena);
    Operand* x = c.Load(StorageKind::Input, 0);
    Operand* address = c.IAdd(Cb(c, 0, 8), x);
    Global(c, Instruction::Store, StorageKind::GlobalMemoryU8, {address, Cb(c, 0, 9), c.Constant(0x5A)}, false);
    c.Return();
    std::vector<BasicBlock*> blocks = t.Finish(c);
    t.Run(blocks);
    // The call passes x as a byte offset, with no shift, and the value 0x5A as 90. Nothing reads
    // the address sum %1 any longer.
    EXPECT_EQ(Print(blocks), "block 0\n"
                             "  %0 = Load.Input 0\n"
                             "  %1 = Add cb0[8], %0\n"
                             "  Call 1, %0, 90\n"
                             "  Return\n");
    ASSERT_EQ(t.HelperNames(), (std::vector<std::string>{"StoreU8_c0o8"}));
    const Function& helper = t.Helper(1);
    // A store gives nothing back, so the helper has no return value. Its two in-arguments are the
    // byte offset a0 and the value a1.
    EXPECT_FALSE(helper.ReturnsValue);
    EXPECT_EQ(helper.InArgumentsCount, 2);
    EXPECT_EQ(helper.OutArgumentsCount, 0);
    // Storage is accessed in whole words, so a byte has to be merged into its word. For offset 6
    // the word is 1 and the bit position (6 & 3) << 3 = 16, where 8 bits are inserted. Another
    // invocation may change the word between the load and the swap. The swap then returns
    // something other than %3, and block 1 starts over with a new load.
    EXPECT_EQ(Print(helper.Blocks), "block 0 -> next 1\n"
                                    "  %0 = ShiftRightU32 a0, 2\n"
                                    "  %1 = BitwiseAnd a0, 3\n"
                                    "  %2 = ShiftLeft %1, 3\n"
                                    "block 1 -> next 2, branch 1 (preds: 0, 1)\n"
                                    "  %3 = Load.StorageBuffer 1, 0, %0\n"
                                    "  %4 = BitfieldInsert %3, a1, %2, 8\n"
                                    "  %5 = AtomicCompareAndSwap.StorageBuffer 1, 0, %0, %3, %4\n"
                                    "  %6 = CompareNotEqual %5, %3\n"
                                    "  BranchIfTrue L0, %6\n"
                                    "block 2 (preds: 1)\n"
                                    "  Return\n");
}

TEST(GlobalToStorageShape, SignedMinimumForGlslLoopsAndReturnsTheOldValue) {
    Translation t;
    EmitterContext c(t.JobArena);
    Operand* x = c.Load(StorageKind::Input, 0);
    Operand* address = c.IAdd(Cb(c, 0, 8), x);
    Operand* old = Global(c, Instruction::AtomicMinS32, StorageKind::GlobalMemory, {address, Cb(c, 0, 9), x});
    c.Return(old);
    std::vector<BasicBlock*> blocks = t.Finish(c);
    // The target language decides the form: the same instruction is done in place for SPIR-V,
    // while GLSL gets a compare-and-swap loop in a helper.
    t.Run(blocks, TargetLanguage::Glsl);
    ASSERT_EQ(t.HelperNames(), (std::vector<std::string>{"AtomicMinS32_c0o8"}));
    // The first %0 in the call is the byte offset and the second the operand of the minimum, as
    // the test uses x for both. The atomic's node stays as a Copy of the call's result, so its
    // readers are left untouched.
    EXPECT_EQ(Print(blocks), "block 0\n"
                             "  %0 = Load.Input 0\n"
                             "  %1 = Add cb0[8], %0\n"
                             "  %2 = Call 1, %0, %0\n"
                             "  %3 = Copy %2\n"
                             "  Return %3\n");
    const Function& helper = t.Helper(1);
    EXPECT_TRUE(helper.ReturnsValue);
    EXPECT_EQ(helper.InArgumentsCount, 2);
    // The helper returns %1, the loaded value, and not the new minimum. The loop ends only when
    // the swap returned that same value, so %1 is what the word held just before the write, which
    // is what an atomic has to give back.
    EXPECT_EQ(Print(helper.Blocks), "block 0 -> next 1\n"
                                    "  %0 = ShiftRightU32 a0, 2\n"
                                    "block 1 -> next 2, branch 1 (preds: 0, 1)\n"
                                    "  %1 = Load.StorageBuffer 1, 0, %0\n"
                                    "  %2 = Minimum %1, a1\n"
                                    "  %3 = AtomicCompareAndSwap.StorageBuffer 1, 0, %0, %1, %2\n"
                                    "  %4 = CompareNotEqual %3, %1\n"
                                    "  BranchIfTrue L0, %4\n"
                                    "block 2 (preds: 1)\n"
                                    "  Return %1\n");
}

TEST(GlobalToStorageShape, NarrowAtomicsAreNotImplemented) {
    for (StorageKind kind : {StorageKind::GlobalMemoryU8, StorageKind::GlobalMemoryS16}) {
        Translation t;
        EmitterContext c(t.JobArena);
        Operand* x = c.Load(StorageKind::Input, 0);
        Operand* address = c.IAdd(Cb(c, 0, 8), x);
        Operand* old = Global(c, Instruction::AtomicAdd, kind, {address, Cb(c, 0, 9), x});
        c.Return(old);
        std::vector<BasicBlock*> blocks = t.Finish(c);
        try {
            // The pass is called directly and not through Run, because it is expected to throw and
            // the checks after it would never be reached. Coming back without an exception counts
            // as a failure.
            GlobalToStorage::RunPass(t.JobArena, *t.Helpers, blocks, *t.Resources, t.Accessor, TargetLanguage::Spirv);
            ADD_FAILURE() << "no failure";
        } catch (const NotImplementedException& failure) {
            EXPECT_EQ(std::string(failure.what()), "The method or operation is not implemented.");
        }
    }
}

TEST(GlobalToStorageShape, SeventeenthBufferReadsZeroAndDropsStores) {
    Translation t;
    EmitterContext c(t.JobArena);
    Operand* x = c.Load(StorageKind::Input, 0);
    for (int i = 0; i < 17; i++) {
        // The addresses stand in pairs of words in slot 3, at 0, 2 and so on up to 32. Sixteen
        // buffers can be reserved, so i = 16, at word 32, is the first to be refused.
        Operand* address = c.IAdd(Cb(c, 3, 2 * i), x);
        Operand* value = Global(c, Instruction::Load, StorageKind::GlobalMemory, {address, Cb(c, 3, 2 * i + 1)});
        // The value goes to local memory at index i, so it has a reader and can be told apart from
        // the others in the printed text.
        c.Store(StorageKind::LocalMemory, 0, c.Constant(i), value);
    }
    // After the failures: the seventeenth base again (a store and an atomic), then a known base.
    Operand* address16 = c.IAdd(Cb(c, 3, 32), x);
    // The failed base must not stop the pass or be forgotten: each further instruction at that
    // base logs its own message. The last store, at word 0, shows that a base with a buffer is
    // still converted after the failures.
    Global(c, Instruction::Store, StorageKind::GlobalMemory, {address16, Cb(c, 3, 33), x}, false);
    Operand* old = Global(c, Instruction::AtomicAdd, StorageKind::GlobalMemory, {address16, Cb(c, 3, 33), x});
    c.Store(StorageKind::LocalMemory, 0, c.Constant(100), old);
    Operand* address0 = c.IAdd(Cb(c, 3, 0), x);
    Global(c, Instruction::Store, StorageKind::GlobalMemory, {address0, Cb(c, 3, 1), x}, false);
    c.Return();
    std::vector<BasicBlock*> blocks = t.Finish(c);
    t.Run(blocks);

    EXPECT_EQ(CountGlobal(blocks), 0);
    EXPECT_EQ(t.StorageBuffers().size(), 16u);
    // The sixteenth base has i = 15, so word 30 and binding 16. The first buffer has the write
    // mark from the last store, although its first access was a load.
    EXPECT_EQ(t.StorageBuffers().back(), "3:30@16");
    EXPECT_EQ(t.StorageBuffers().front(), "3:0@1+w");
    EXPECT_EQ(t.Accessor.Messages,
              (std::vector<std::string>{"Failed to reserve storage buffer for global memory operation \"Load\".",
                                        "Failed to reserve storage buffer for global memory operation \"Store\".",
                                        "Failed to reserve storage buffer for global memory operation \"AtomicAdd\"."}));
    std::string ir = Print(blocks);
    // The failed load and atomic read 0; the failed store is gone; the last store is converted.
    EXPECT_NE(ir.find("= Copy 0\n  Store.LocalMemory 0, 16, %"), std::string::npos) << ir;
    EXPECT_NE(ir.find("= Copy 0\n  Store.LocalMemory 0, 100, %"), std::string::npos) << ir;
    // Sixteen loads and the final store make 17. The refused load, store and atomic add nothing to
    // the count.
    EXPECT_EQ(OperationsOfKind(blocks, StorageKind::StorageBuffer).size(), 17u) << ir;
    EXPECT_EQ(OperationsOfKind(blocks, StorageKind::StorageBuffer).back(), "Store");
}

// A phi of two addresses: the candidate bases of both, tested in sorted order.
TEST(GlobalToStorageShape, MergedAddressesGoThroughAMultiTargetHelper) {
    Translation t;
    EmitterContext c(t.JobArena);
    Operand* x = c.Load(StorageKind::Input, 0);
    Operand* condition = c.Load(StorageKind::Input, 1);
    Operand* r0 = c.Register(Register(0, RegisterType::Gpr));
    Operand* r1 = c.Register(Register(1, RegisterType::Gpr));
    Operand* otherwise = c.Label();
    Operand* join = c.Label();
    // The base at word 12 is used when the condition is nonzero and the one at word 8 otherwise.
    // R0 and R1 therefore reach the join as phis, and the load's address has two possible bases.
    c.BranchIfFalse(otherwise, condition);
    c.Copy(r0, c.IAdd(Cb(c, 0, 12), x));
    c.Copy(r1, Cb(c, 0, 13));
    c.Branch(join);
    c.MarkLabel(otherwise);
    c.Copy(r0, c.IAdd(x, Cb(c, 0, 8)));
    c.Copy(r1, Cb(c, 0, 9));
    c.MarkLabel(join);
    Operand* address = c.IAdd(r0, c.Constant(4));
    Operand* value = Global(c, Instruction::Load, StorageKind::GlobalMemoryU16, {address, r1});
    c.Return(value);
    std::vector<BasicBlock*> blocks = t.Finish(c);
    t.Run(blocks);

    // The path with word 12 comes first in the code, yet word 8 leads in the name, the bindings
    // and the order of the tests: the candidates are sorted, not taken as found.
    ASSERT_EQ(t.HelperNames(), (std::vector<std::string>{"LoadU16Multi_c0o8_c0o12"}));
    EXPECT_EQ(t.StorageBuffers(), (std::vector<std::string>{"0:8@1", "0:12@2"}));
    const Function& helper = t.Helper(1);
    EXPECT_TRUE(helper.ReturnsValue);
    // Which buffer is meant is known only at run time, so the helper gets both words of the full
    // address. A helper with a single target gets a byte offset instead.
    EXPECT_EQ(helper.InArgumentsCount, 2);
    // The size is read two words after the base, at cb0[10]. True is all ones, so adding the
    // comparison a0 < base subtracts a borrow from the high word: base 0xFFFFFFC0 and address
    // 0x1_0000_003C give 1 - 1 = 0, equal to a high base word of 0. Only when the difference is
    // below the size and the high words agree does the buffer match. The offset is then counted
    // from the base & -16.
    EXPECT_EQ(Print(helper.Blocks), "block 0 -> next 1, branch 2\n"
                                    "  %0 = Subtract a0, cb0[8]\n"
                                    "  %1 = CompareLessU32 a0, cb0[8]\n"
                                    "  %2 = CompareLessU32 %0, cb0[10]\n"
                                    "  %3 = Add a1, %1\n"
                                    "  %4 = CompareEqual %3, cb0[9]\n"
                                    "  %5 = BitwiseAnd %2, %4\n"
                                    "  BranchIfFalse L0, %5\n"
                                    "block 1 (preds: 0)\n"
                                    "  %6 = BitwiseAnd cb0[8], -16\n"
                                    "  %7 = Subtract a0, %6\n"
                                    "  %8 = ShiftRightU32 %7, 2\n"
                                    "  %9 = Load.StorageBuffer 1, 0, %8\n"
                                    "  %10 = BitwiseAnd %7, 3\n"
                                    "  %11 = ShiftLeft %10, 3\n"
                                    "  %12 = ShiftRightU32 %9, %11\n"
                                    "  %13 = BitwiseAnd %12, 0xffff\n"
                                    "  Return %13\n"
                                    "block 2 -> next 3, branch 4 (preds: 0)\n"
                                    "  %14 = Subtract a0, cb0[12]\n"
                                    "  %15 = CompareLessU32 a0, cb0[12]\n"
                                    "  %16 = CompareLessU32 %14, cb0[14]\n"
                                    "  %17 = Add a1, %15\n"
                                    "  %18 = CompareEqual %17, cb0[13]\n"
                                    "  %19 = BitwiseAnd %16, %18\n"
                                    "  BranchIfFalse L1, %19\n"
                                    "block 3 (preds: 2)\n"
                                    "  %20 = BitwiseAnd cb0[12], -16\n"
                                    "  %21 = Subtract a0, %20\n"
                                    "  %22 = ShiftRightU32 %21, 2\n"
                                    "  %23 = Load.StorageBuffer 2, 0, %22\n"
                                    "  %24 = BitwiseAnd %21, 3\n"
                                    "  %25 = ShiftLeft %24, 3\n"
                                    "  %26 = ShiftRightU32 %23, %25\n"
                                    "  %27 = BitwiseAnd %26, 0xffff\n"
                                    "  Return %27\n"
                                    "block 4 (preds: 2)\n"
                                    "  Return 0\n");
}

// A base parked in shared memory at p + 4 and read back in a later block.
TEST(GlobalToStorageShape, BaseStoredToSharedMemoryIsTracedFromTheSameLocation) {
    struct Row {
        const char* name;
        int loadOffset;
        bool traced;
    };
    for (const Row& row : {Row{"same location", 4, true}, Row{"other location", 8, false}}) {
        SCOPED_TRACE(row.name);
        Translation t;
        int id = t.Resources->SharedMemoryId;
        EmitterContext c(t.JobArena);
        Operand* p = c.Load(StorageKind::Input, 0);
        Operand* x = c.Load(StorageKind::Input, 1);
        // The address p + 4 is built here, and built anew for the load with operands of its own.
        // The pass must therefore compare what the two locations are made of, as the operands are
        // different objects.
        Operand* storeAt = c.IAdd(p, c.Constant(4));
        Operand* storeWord = c.ShiftRightU32(storeAt, c.Constant(2));
        Operand* base = c.IAdd(Cb(c, 0, 8), x);
        c.Store(StorageKind::SharedMemory, id, storeWord, base);
        Operand* next = c.Label();
        // A branch to the very next label does nothing but end the block, which puts the load into
        // a later block than the store.
        c.Branch(next);
        c.MarkLabel(next);
        Operand* loadAt = c.IAdd(p, c.Constant(row.loadOffset));
        Operand* loadWord = c.ShiftRightU32(loadAt, c.Constant(2));
        Operand* loaded = c.Load(StorageKind::SharedMemory, id, loadWord);
        Operand* address = c.IAdd(loaded, c.Constant(16));
        // The high word is a constant 0 and gives no hint, so the base can be found only by
        // following the low word through shared memory.
        Operand* value = Global(c, Instruction::Load, StorageKind::GlobalMemory, {address, c.Constant(0)});
        c.Return(value);
        std::vector<BasicBlock*> blocks = t.Finish(c);
        t.Run(blocks);
        if (row.traced) {
            EXPECT_EQ(t.HelperNames(), std::vector<std::string>{});
            // The offset stored with the base, plus the constant added after the load.
            std::string ir = Print(blocks);
            // The value parked was the base plus x, which prints as %1, and 16 was added after
            // reading it back. The offset in the buffer is therefore x + 16, with no trace of
            // shared memory in it.
            EXPECT_NE(ir.find("  %9 = Add %1, 16\n  %10 = ShiftRightU32 %9, 2\n  %11 = Load.StorageBuffer 1, 0, %10\n"),
                      std::string::npos)
                << ir;
        } else {
            // The load at p + 8 has no store to match, so nothing is known about its address and
            // the helper has no targets.
            EXPECT_EQ(t.HelperNames(), (std::vector<std::string>{"LoadMulti"}));
        }
    }
}

// Local memory word 3 receives base addresses; a later load of the word is traced as the table says.
TEST(GlobalToStorageShape, BasesStoredToLocalMemory) {
    struct Row {
        const char* name;
        std::vector<int> storedBases;  // word offsets in c[0]
        bool sameOffsetOperand;       // every store adds the same operand to its base
        std::vector<std::string> helpers;
        int storageLoads;             // inline storage loads in the function
    };
    // In the first two rows base and offset are both certain, so the load is converted in place.
    // With one base but different offsets the buffer is known and the offset is not, so a helper
    // tests the full address against that base. With two bases the local word leads to no
    // candidate at all.
    const Row rows[] = {
        {"one base", {8}, true, {}, 1},
        {"one base twice, same offset", {8, 8}, true, {}, 1},
        {"one base, different offsets", {8, 8}, false, {"LoadMulti_c0o8"}, 0},
        {"two bases", {8, 12}, true, {"LoadMulti"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Translation t;
        int id = t.Resources->LocalMemoryId;
        EmitterContext c(t.JobArena);
        Operand* x = c.Load(StorageKind::Input, 0);
        for (std::size_t i = 0; i < row.storedBases.size(); i++) {
            // The first store always adds x. Later ones add x again or a second input, which
            // decides whether all stores to the word agree on the offset.
            Operand* offset = row.sameOffsetOperand || i == 0 ? x : c.Load(StorageKind::Input, 1);
            Operand* base = c.IAdd(Cb(c, 0, row.storedBases[i]), offset);
            c.Store(StorageKind::LocalMemory, id, c.Constant(3), base);
        }
        Operand* loaded = c.Load(StorageKind::LocalMemory, id, c.Constant(3));
        Operand* value = Global(c, Instruction::Load, StorageKind::GlobalMemory, {loaded, c.Constant(0)});
        c.Return(value);
        std::vector<BasicBlock*> blocks = t.Finish(c);
        t.Run(blocks);
        EXPECT_EQ(t.HelperNames(), row.helpers);
        int inlineLoads = 0;
        // The comparison adds 1 for each Load, so the count covers the function's own accesses and
        // not those inside a helper.
        for (const std::string& op : OperationsOfKind(blocks, StorageKind::StorageBuffer)) inlineLoads += op == "Load";
        EXPECT_EQ(inlineLoads, row.storageLoads);
    }
}

TEST(GlobalToStorageShape, HelpersAreSharedWithinAFunctionOnly) {
    Translation t;
    auto build = [&t]() {
        EmitterContext c(t.JobArena);
        Operand* x = c.Load(StorageKind::Input, 0);
        Operand* a = c.IAdd(Cb(c, 0, 8), x);
        Operand* first = Global(c, Instruction::Load, StorageKind::GlobalMemoryU8, {a, Cb(c, 0, 9)});
        // This is the same base 3 bytes further on. Both byte loads trace to word 8 and can use
        // the same helper, with different offsets as arguments.
        Operand* b = c.IAdd(a, c.Constant(3));
        Operand* second = Global(c, Instruction::Load, StorageKind::GlobalMemoryU8, {b, Cb(c, 0, 9)});
        Operand* sum = c.IAdd(first, second);
        c.Return(sum);
        return t.Finish(c);
    };
    // Both functions are the same and live in one Translation, but the pass looks for a helper to
    // reuse only among those of the function it is converting. The second run appends another of
    // the same name instead of calling the first.
    std::vector<BasicBlock*> one = build();
    std::vector<BasicBlock*> two = build();
    t.Run(one);
    EXPECT_EQ(t.HelperNames(), (std::vector<std::string>{"LoadU8_c0o8"}));
    t.Run(two);
    EXPECT_EQ(t.HelperNames(), (std::vector<std::string>{"LoadU8_c0o8", "LoadU8_c0o8"}));
}

TEST(GlobalToStorageNames, FunctionNames) {
    Arena arena;
    struct Row {
        Instruction inst;
        StorageKind kind;
        bool multi;
        std::vector<uint32_t> targets;
        const char* name;
    };
    // A target packs the slot in the low 16 bits and the word offset in the high 16. 8 << 16 is
    // slot 0, word 8, written "c0o8". The row with 0xFFFF << 16 and 17 gives "c17o65535", so the
    // high half has to be read as unsigned. An empty list leaves just the instruction and "Multi".
    const Row rows[] = {
        {Instruction::AtomicMinS32, StorageKind::GlobalMemory, false, {8u << 16}, "AtomicMinS32_c0o8"},
        {Instruction::Load, StorageKind::GlobalMemoryU8, true, {8u << 16, 12u << 16}, "LoadU8Multi_c0o8_c0o12"},
        {Instruction::Store, StorageKind::GlobalMemoryS16, false, {(0xFFFFu << 16) | 17}, "StoreS16_c17o65535"},
        {Instruction::AtomicCompareAndSwap, StorageKind::GlobalMemory, true, {}, "AtomicCompareAndSwapMulti"},
    };
    for (const Row& row : rows) {
        // The name depends on the instruction, the width and the targets, so the operation needs
        // no sources and can live on the stack.
        Operation operation(row.inst, row.kind, nullptr, std::initializer_list<Operand*>{});
        EXPECT_EQ(GlobalToStorage::GetFunctionName(&operation, row.multi, row.targets), row.name);
    }
}

// ---------------------------------------------------------------------------------------------
// Running the helpers: a caller function sets the constant-buffer words of the bases, calls the
// helper and returns its result. The interpreter reads a storage-buffer word that was not stored as
// IrInputValue(seed, StorageBuffer, [binding, 0, word]).

constexpr uint64_t Seed = 11;

uint32_t StorageWord(int binding, uint32_t word) {
    // The address has the same parts as the leading sources of a printed storage access: binding,
    // field 0 and word index. The value must be asked for in this form to agree with what the
    // interpreter reads.
    const uint32_t address[] = {static_cast<uint32_t>(binding), 0u, word};
    return TestKit::IrInputValue(Seed, StorageKind::StorageBuffer, address);
}

// A Caller makes one straight function and is used once: all SetCb calls first, then Call, which
// ends the function with a return and runs it. A constant stored after the call would come too
// late for the helper.
struct Caller {
    explicit Caller(Translation& t) : t(t), c(t.JobArena) {}

    void SetCb(int slot, int word, uint32_t value) {
        c.Store(StorageKind::ConstantBuffer, slot, c.Constant(word), c.Constant(static_cast<int>(value)));
    }

    TestKit::IrRunResult Call(int functionId, std::vector<uint32_t> arguments, bool hasResult) {
        // A call's sources start with the callee's id, and the arguments follow in the order of
        // the helper's parameters.
        std::vector<Operand*> sources{c.Constant(functionId)};
        for (uint32_t a : arguments) sources.push_back(c.Constant(static_cast<int>(a)));
        Operand* result = hasResult ? c.LocalVariable() : nullptr;
        c.AddOperation(t.JobArena.New<Operation>(Instruction::Call, result, Operation::Operands(sources)));
        if (result != nullptr) {
            c.Return(result);
        } else {
            c.Return();
        }
        // The blocks can run without renaming: the function has no registers and no branches, and
        // each local is written once.
        ControlFlowGraph cfg = ControlFlowGraph::Create(t.JobArena, c.GetOperations());
        return TestKit::RunIr(t.Program(cfg.Blocks), {.Seed = Seed});
    }

    // This is a reference, since the operations are made in the Translation's arena and the
    // helpers come from its list. The Translation has to outlive the Caller.
    Translation& t;
    EmitterContext c;
};

// The multi-target helper of a 32-bit load or store over two buffers: base words 8 and 12 of c[0].
struct TwoBuffers {
    explicit TwoBuffers(Instruction inst) {
        EmitterContext c(t.JobArena);
        Operand* low = c.Load(StorageKind::Input, 0);
        Operand* high = c.Load(StorageKind::Input, 1);
        Operand* other = c.Label();
        Operand* join = c.Label();
        Operand* r0 = c.Register(Register(0, RegisterType::Gpr));
        // Two paths with different bases meet in R0, so the pass finds both candidates and has to
        // make a multi-target helper. The inputs only shape this function. The tests call the
        // helper directly with addresses of their choosing.
        c.BranchIfFalse(other, c.Load(StorageKind::Input, 2));
        c.Copy(r0, c.IAdd(low, Cb(c, 0, 12)));
        c.Branch(join);
        c.MarkLabel(other);
        c.Copy(r0, c.IAdd(low, Cb(c, 0, 8)));
        c.MarkLabel(join);
        if (inst == Instruction::Load) {
            c.Return(Global(c, inst, StorageKind::GlobalMemory, {r0, high}));
        } else {
            Global(c, inst, StorageKind::GlobalMemory, {r0, high, c.Constant(77)}, false);
            c.Return();
        }
        std::vector<BasicBlock*> blocks = t.Finish(c);
        t.Run(blocks);
        // Run calls id 1, so the helper must be the only one.
        EXPECT_EQ(t.HelperNames().size(), 1u);
    }

    // Buffer at word 8: 0x2_0000_1014, 0xFFFFFF00 bytes, addressed from 0x2_0000_1010 (so large
    // that a low word below the base is within the size, and only the borrow keeps it out); at
    // word 12: 0x0_FFFF_FFC0, 0x80 bytes. Both end past a carry into the high word.
    TestKit::IrRunResult Run(uint32_t low, uint32_t high) {
        // Each run gets a new Caller, while the helper in t is reused as it is. Each base takes
        // three words: low half, high half and size in bytes.
        Caller caller(t);
        caller.SetCb(0, 8, 0x1014);
        caller.SetCb(0, 9, 2);
        caller.SetCb(0, 10, 0xFFFFFF00u);
        caller.SetCb(0, 12, 0xFFFFFFC0u);
        caller.SetCb(0, 13, 0);
        caller.SetCb(0, 14, 0x80);
        // Whether the helper returns a value tells a load from a store. The store's helper takes
        // the stored value as a third argument, and its call has no destination.
        bool isLoad = t.Helper(1).ReturnsValue;
        std::vector<uint32_t> arguments{low, high};
        if (!isLoad) arguments.push_back(77);
        return caller.Call(1, arguments, isLoad);
    }

    Translation t;
};

TEST(GlobalToStorageRun, MultiTargetRangeTest) {
    // The pass runs once for each helper, and the rows then differ only in the address they pass.
    TwoBuffers loads(Instruction::Load);
    TwoBuffers stores(Instruction::Store);
    struct Row {
        const char* name;
        uint32_t low, high;
        int binding;    // 0: in no buffer
        uint32_t word;  // from the aligned base
    };
    // The first row is 4 bytes above the aligned base 0x1010, hence word 1. At 0x3_0000_0F10 the
    // distance is 0xFFFFFF00, word 0x3FFFFFC0, and 4 bytes further the distance from the real base
    // equals the size, so the end is not part of the buffer. Low word 0 gives a difference below
    // the size, but the borrow turns high word 2 into 1, which doesn't match. In buffer 2, 0x3C +
    // 0x40 is 0x7C, word 31.
    const Row rows[] = {
        {"first byte of buffer 1", 0x1014, 2, 1, 1},
        {"last word of buffer 1", 0xF10, 3, 1, 0x3FFFFFC0},
        {"at base + size of buffer 1", 0xF14, 3, 0, 0},
        {"below buffer 1, same high word", 0x0, 2, 0, 0},
        {"buffer 1's low word with another high word", 0x1014, 3, 0, 0},
        {"first byte of buffer 2", 0xFFFFFFC0u, 0, 2, 0},
        {"buffer 2 past the carry", 0x3C, 1, 2, 31},
        {"buffer 2's end", 0x40, 1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestKit::IrRunResult loaded = loads.Run(row.low, row.high);
        ASSERT_TRUE(loaded.HasReturnValue);
        EXPECT_EQ(loaded.ReturnValue, row.binding != 0 ? StorageWord(row.binding, row.word) : 0u);
        TestKit::IrRunResult stored = stores.Run(row.low, row.high);
        // Run sets six constant-buffer words first, and each of those stores is in the trace. What
        // follows is the helper's doing, which must be nothing at all for an address in no buffer.
        std::vector<std::string> trace(stored.Trace.begin() + 6, stored.Trace.end()); // after the cb setup
        if (row.binding != 0) {
            EXPECT_EQ(trace, (std::vector<std::string>{
                                 fmt::format("Store StorageBuffer [{}, 0, {}] = 77", row.binding, row.word)}));
        } else {
            EXPECT_EQ(trace, std::vector<std::string>{});
        }
    }
}

TEST(GlobalToStorageRun, NarrowLoadsExtractTheirBytes) {
    struct Row {
        StorageKind kind;
        uint32_t (*expected)(uint32_t word, uint32_t shift);
    };
    // Each expectation takes the whole word and the bit position. The signed ones shift the value
    // to the top and then back down arithmetically, so a byte 0x80 becomes 0xFFFFFF80.
    const Row rows[] = {
        {StorageKind::GlobalMemoryU8, [](uint32_t w, uint32_t s) { return (w >> s) & 0xFFu; }},
        {StorageKind::GlobalMemoryS8,
         [](uint32_t w, uint32_t s) { return static_cast<uint32_t>(static_cast<int32_t>(w >> s << 24) >> 24); }},
        {StorageKind::GlobalMemoryU16, [](uint32_t w, uint32_t s) { return (w >> s) & 0xFFFFu; }},
        {StorageKind::GlobalMemoryS16,
         [](uint32_t w, uint32_t s) { return static_cast<uint32_t>(static_cast<int32_t>(w >> s << 16) >> 16); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(StorageKindName(row.kind));
        Translation t;
        EmitterContext c(t.JobArena);
        Operand* x = c.Load(StorageKind::Input, 0);
        Operand* address = c.IAdd(Cb(c, 0, 8), x);
        c.Return(Global(c, Instruction::Load, row.kind, {address, Cb(c, 0, 9)}));
        std::vector<BasicBlock*> blocks = t.Finish(c);
        t.Run(blocks);
        ASSERT_EQ(t.HelperNames().size(), 1u);
        bool half = row.kind == StorageKind::GlobalMemoryU16 || row.kind == StorageKind::GlobalMemoryS16;
        // The offsets cover all four bytes of word 0 and two later words: 6 is word 1 at bit 16,
        // and 13 is word 3 at bit 8.
        for (uint32_t offset : {0u, 1u, 2u, 3u, 6u, 13u}) {
            // Half-words are tried at even offsets, 0, 2 and 6. Each of them lies within a single
            // word, which is what the expected value assumes.
            if (half && (offset & 1) != 0) continue;
            Caller caller(t);
            // No constant-buffer word is set here, as a helper with one target and an aligned
            // buffer works from the byte offset and never reads the base.
            TestKit::IrRunResult result = caller.Call(1, {offset}, true);
            uint32_t word = StorageWord(1, offset >> 2);
            EXPECT_EQ(result.ReturnValue, row.expected(word, (offset & 3) * 8)) << "offset " << offset;
        }
    }
}

TEST(GlobalToStorageRun, ConvertedFunctionLoadsTheWordAtItsOffset) {
    // A whole function after the pass: x + 20 bytes from the base is word (x + 20) / 4 of buffer 1.
    Translation t;
    EmitterContext c(t.JobArena);
    Operand* x = c.Load(StorageKind::Input, 0);
    Operand* base = c.IAdd(x, Cb(c, 0, 8));
    Operand* address = c.IAdd(base, c.Constant(20));
    Operand* value = Global(c, Instruction::Load, StorageKind::GlobalMemory, {address, Cb(c, 0, 9)});
    // The loaded value is written to local memory because the trace lists stores. Without this
    // there would be nothing to compare.
    c.Store(StorageKind::LocalMemory, 0, c.Constant(0), value);
    c.Return();
    std::vector<BasicBlock*> blocks = t.Finish(c);
    t.Run(blocks);
    TestKit::IrRunResult result = TestKit::RunIr(t.Program(blocks), {.Seed = Seed});
    const uint32_t inputAddress[] = {0u};
    // The input is computed from the same seed and address that the interpreter uses, so the test
    // knows x without fixing it.
    uint32_t input = TestKit::IrInputValue(Seed, StorageKind::Input, inputAddress);
    ASSERT_EQ(result.Trace.size(), 1u);
    // The sum is 32 bits wide and wraps just as the IR's Add does, so the expected word is right
    // for any input value the seed may give.
    EXPECT_EQ(result.Trace[0], fmt::format("Store LocalMemory [0, 0] = {}", StorageWord(1, (input + 20) >> 2)));
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
