/*
 * Recognises helper functions that begin and end an interlock by the shape of their code and marks
 * them with a function kind. BuildTree turns a function into expression trees whose roots are the
 * results nobody consumed, and Matches compares these with hand-built pattern trees. RunPass works
 * in two stages: it first finds the address helper and keeps its output registers in slots, then
 * tests the other functions against patterns that refer to those slots. The order is fixed,
 * because the second stage has nothing to compare with until the slots are filled.
 */
#include "Shader/Translation/FunctionMatch.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "Common/Failures.h"
#include "Shader/Instructions/InstViews.h"

namespace Kestrov::Graphics::Shader::Translation {

using Decoders::Block;
using Decoders::DecodedFunction;
using Decoders::DecodedProgram;
using Decoders::FunctionKind;
using Decoders::InstName;
using Decoders::InstOp;
using Decoders::InstProps;

namespace {

using TreeNodeType = FunctionMatch::TreeNodeType;
using TreeNode = FunctionMatch::TreeNode;
using TreeNodeUse = FunctionMatch::TreeNodeUse;

// Both constants sit just past the definition tables in BuildTree, which have 255 and 7 entries.
// They must be filtered out before either table is indexed.
constexpr int RegisterZero = 255;
constexpr int PredicateTrue = 7;

// A field of a view as an unsigned number, to compare with a pattern's parameters.
template <typename T>
uint64_t U(T value) {
    // Going through the unsigned type of the same width avoids sign extension: an 8-bit -1 becomes
    // 255, not a 64-bit number of all ones. A bool field cannot pass through here, as
    // make_unsigned rejects bool, so the patterns test such fields directly.
    if constexpr (std::is_enum_v<T>) {
        return static_cast<uint64_t>(static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value));
    } else {
        return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    }
}

// Bits that no view names: the patterns test them as they come in the compiler's helpers.
uint64_t RawBits(uint64_t word, int lo, int width) {
    // The width must stay below 64, or the shift is undefined. A width of 2 gives the mask 3.
    return (word >> lo) & ((uint64_t{1} << width) - 1);
}

bool RawBit(uint64_t word, int bit) {
    return ((word >> bit) & 1) != 0;
}

struct PatternNode;

// One expected source. An Index of 0 or more picks an output of Node; -1 is the constant register
// or predicate; -2 and below name a slot, whose register number is known only at match time. Node
// is null in the last two cases.
struct PatternUse {
    const PatternNode* Node = nullptr;
    int Index = 0;
    bool Inverted = false;
};

// One expected instruction with its sources. Uses must follow the order in which BuildTree pushes
// them: guard predicate, source predicate, then registers A, B and C.
struct PatternNode {
    InstName Name = InstName::Invalid;
    std::function<bool(uint64_t)> Match;
    TreeNodeType Type = TreeNodeType::Op;
    uint8_t Order = 0;
    bool IsImm = false;
    std::vector<PatternUse> Uses;

    // The name is tested first, so Match does not read the fields of an unrelated instruction
    // through its view.
    bool Matches(const InstOp& op) const { return op.Name == Name && Match(op.Encoding); }
};

using Slots = std::array<uint8_t, 4>;

// The pattern trees of one pass; the nodes live as long as this object.
class PatternTrees {
public:
    // The patterns are built in the body, not in member initialisers, because nodes_ is declared
    // after the vectors and would not exist yet when they are initialised.
    PatternTrees() {
        GetAddressPattern = GetFsiGetAddress();
        GetAddressPatternV2 = GetFsiGetAddressV2();
        IsLastWarpThreadPattern = GetFsiIsLastWarpThread();
        BeginPattern = GetFsiBeginPattern();
        EndPattern = GetFsiEndPattern();
    }

    std::vector<const PatternNode*> GetAddressPattern;
    std::vector<const PatternNode*> GetAddressPatternV2;
    std::vector<const PatternNode*> IsLastWarpThreadPattern;
    std::vector<const PatternNode*> BeginPattern;
    std::vector<const PatternNode*> EndPattern;

private:
    // A deque keeps the addresses of its elements when it grows at the end, which the raw pointers
    // in the patterns depend on. A copied PatternTrees would still point into the nodes of its
    // source.
    std::deque<PatternNode> nodes_;

    // Uses in the notation of the pattern tables.
    static PatternUse Pt() { return PatternUse{nullptr, -1, false}; }
    // The same encoding as Pt: the position in Uses tells whether a predicate or a register is
    // meant.
    static PatternUse Rz() { return PatternUse{nullptr, -1, false}; }
    // The offset of 2 keeps slots clear of -1, so slot 0 is -2 and slot 3 is -5. Matches reverses
    // this with -Index - 2.
    static PatternUse Slot(int k) { return PatternUse{nullptr, -(k + 2), false}; }
    static PatternUse NotSlot(int k) { return PatternUse{nullptr, -(k + 2), true}; }
    static PatternUse Use(const PatternNode* node, int index = 0) { return PatternUse{node, index, false}; }

    // A node that tests the instruction word through the view View.
    template <typename View, typename F>
    PatternNode* Node(InstName name, bool isImm, F match, std::vector<PatternUse> uses, uint8_t order = 0) {
        PatternNode& node = nodes_.emplace_back();
        node.Name = name;
        node.IsImm = isImm;
        // The view is built anew from the word at each test, so the node keeps only the predicate
        // and the parameters it captured.
        node.Match = [match](uint64_t word) { return match(View(word)); };
        node.Uses = std::move(uses);
        node.Order = order;
        return &node;
    }

    PatternNode* Bfi(uint64_t imm, std::vector<PatternUse> uses) {
        return Node<Decoders::InstBfiI>(
            InstName::Bfi, true, [=](Decoders::InstBfiI v) { return !v.WriteCC() && U(v.Imm20()) == imm; },
            std::move(uses));
    }
    PatternNode* Bra(std::vector<PatternUse> uses) {
        return Node<Decoders::InstBra>(
            InstName::Bra, false,
            [](Decoders::InstBra v) { return v.Ccc() == Decoders::Ccc::T && !RawBit(v.RawOpCode, 5); },
            std::move(uses));
    }
    PatternNode* Cal() {
        return Node<Decoders::InstCal>(
            InstName::Cal, false,
            [](Decoders::InstCal v) { return !RawBit(v.RawOpCode, 5) && RawBit(v.RawOpCode, 6); }, {});
    }
    PatternNode* FloU32(std::vector<PatternUse> uses) {
        return Node<Decoders::InstFloR>(
            InstName::Flo, false,
            [](Decoders::InstFloR v) { return !v.Signed() && !v.Sh() && !v.NegB() && !v.WriteCC(); },
            std::move(uses));
    }
    // With x set, the instruction takes the carry left by an earlier one. BuildTree records no
    // condition-code edges, so this link between two roots shows only in the X and WriteCC tests.
    PatternNode* Iadd(bool x, uint64_t slot, uint64_t offset, std::vector<PatternUse> uses) {
        return Node<Decoders::InstIaddC>(InstName::Iadd, false,
                                         [=](Decoders::InstIaddC v) {
                                             return !v.Sat() && !v.WriteCC() && v.X() == x && U(v.AvgMode()) == 0 &&
                                                    U(v.CbufSlot()) == slot && U(v.CbufOffset()) == offset;
                                         },
                                         std::move(uses));
    }
    PatternNode* Iadd32i(uint64_t imm, std::vector<PatternUse> uses) {
        return Node<Decoders::InstIadd32i>(InstName::Iadd32i, false,
                                           [=](Decoders::InstIadd32i v) {
                                               return !v.Sat() && !v.WriteCC() && !v.X() && U(v.AvgMode()) == 0 &&
                                                      U(v.Imm32()) == imm;
                                           },
                                           std::move(uses));
    }
    PatternNode* Iscadd(bool cc, uint64_t shift, std::vector<PatternUse> uses) {
        return Node<Decoders::InstIscaddR>(InstName::Iscadd, false,
                                           [=](Decoders::InstIscaddR v) {
                                               return v.WriteCC() == cc && U(v.AvgMode()) == 0 && U(v.Shift()) == shift;
                                           },
                                           std::move(uses));
    }
    // Shares its name with the register form above. The number of uses tells them apart: two here,
    // as the constant buffer operand is not a use, and three there.
    PatternNode* Iscadd(bool cc, uint64_t shift, uint64_t slot, uint64_t offset, std::vector<PatternUse> uses) {
        return Node<Decoders::InstIscaddC>(InstName::Iscadd, false,
                                           [=](Decoders::InstIscaddC v) {
                                               return v.WriteCC() == cc && U(v.AvgMode()) == 0 && U(v.Shift()) == shift &&
                                                      U(v.CbufSlot()) == slot && U(v.CbufOffset()) == offset;
                                           },
                                           std::move(uses));
    }
    PatternNode* IsetpU32(uint64_t comp, std::vector<PatternUse> uses) {
        return Node<Decoders::InstIsetpR>(
            InstName::Isetp, false,
            [=](Decoders::InstIsetpR v) { return !v.Signed() && U(v.IComp()) == comp && U(v.Bop()) == 0; },
            std::move(uses));
    }
    PatternNode* Label() {
        // With uint64_t as the view, the word is passed through unchanged. The test accepts any
        // word, so a label is settled by its name, type and order.
        PatternNode* node = Node<uint64_t>(InstName::Invalid, false, [](uint64_t) { return true; }, {});
        node->Type = TreeNodeType::Label;
        return node;
    }
    PatternNode* Lop(bool negB, uint64_t op, std::vector<PatternUse> uses) {
        return Node<Decoders::InstLopR>(InstName::Lop, false,
                                        [=](Decoders::InstLopR v) {
                                            return !v.NegA() && v.NegB() == negB && !v.WriteCC() && !v.X() &&
                                                   U(v.LogicOp()) == op && U(v.PredicateOp()) == 0;
                                        },
                                        std::move(uses));
    }
    PatternNode* Lop32i(uint64_t op, uint64_t imm, std::vector<PatternUse> uses) {
        return Node<Decoders::InstLop32i>(InstName::Lop32i, false,
                                          [=](Decoders::InstLop32i v) {
                                              return !v.NegA() && !v.NegB() && !v.X() && !v.WriteCC() &&
                                                     U(v.LogicOp()) == op && U(v.Imm32()) == imm;
                                          },
                                          std::move(uses));
    }
    PatternNode* Membar(uint64_t level, std::vector<PatternUse> uses) {
        return Node<Decoders::InstMembar>(
            InstName::Membar, false, [=](Decoders::InstMembar v) { return U(v.Membar()) == level; }, std::move(uses));
    }
    PatternNode* Popc(std::vector<PatternUse> uses) {
        return Node<Decoders::InstPopcR>(InstName::Popc, false, [](Decoders::InstPopcR v) { return !v.NegB(); },
                                         std::move(uses));
    }
    PatternNode* Ret(std::vector<PatternUse> uses) {
        // The condition-code test, at the bits where BRA keeps it.
        return Node<Decoders::InstRet>(
            InstName::Ret, false, [](Decoders::InstRet v) { return RawBits(v.RawOpCode, 0, 5) == 15; },
            std::move(uses));
    }
    PatternNode* S2r(uint64_t sreg, std::vector<PatternUse> uses) {
        return Node<Decoders::InstS2r>(
            InstName::S2r, false, [=](Decoders::InstS2r v) { return U(v.SReg()) == sreg; }, std::move(uses));
    }
    // IsImm is set so that a shift by a register, which has the same name, cannot match.
    PatternNode* ShrU32W(uint64_t imm, std::vector<PatternUse> uses) {
        return Node<Decoders::InstShrI>(InstName::Shr, true,
                                        [=](Decoders::InstShrI v) {
                                            return !v.Signed() && !v.Brev() && v.M() &&
                                                   RawBits(v.RawOpCode, 43, 2) == 0 && U(v.Imm20()) == imm;
                                        },
                                        std::move(uses));
    }
    // The order says how many labels come before the load. It is needed because a consumed load
    // leaves the root list and so loses its position there.
    PatternNode* LdgE(uint64_t cache, uint64_t size, uint8_t order, std::vector<PatternUse> uses) {
        return Node<Decoders::InstLdg>(
            InstName::Ldg, false,
            [=](Decoders::InstLdg v) { return v.E() && U(v.CacheOp()) == cache && U(v.LsSize()) == size; },
            std::move(uses), order);
    }
    // BuildTree gives a Red order 0 wherever it stands, so a pattern has to pass 0 here.
    PatternNode* RedE(uint64_t op, uint64_t size, uint8_t order, std::vector<PatternUse> uses) {
        return Node<Decoders::InstRed>(
            InstName::Red, false,
            [=](Decoders::InstRed v) { return v.E() && U(v.RedOp()) == op && U(v.RedSize()) == size; },
            std::move(uses), order);
    }
    PatternNode* Vote(uint64_t mode, std::vector<PatternUse> uses) {
        return Node<Decoders::InstVote>(
            InstName::Vote, false, [=](Decoders::InstVote v) { return U(v.VoteMode()) == mode; }, std::move(uses));
    }
    // The flags are compared for both values, so a false argument requires a clear bit and does
    // not mean "any".
    PatternNode* Xmad(uint64_t cop, bool psl, bool mrg, bool hiloA, bool hiloB, std::vector<PatternUse> uses) {
        return Node<Decoders::InstXmadR>(InstName::Xmad, false,
                                         [=](Decoders::InstXmadR v) {
                                             return U(v.XmadCop()) == cop && v.Psl() == psl && v.Mrg() == mrg &&
                                                    v.HiloA() == hiloA && v.HiloB() == hiloB;
                                         },
                                         std::move(uses));
    }

    static constexpr uint64_t CompEq = 2;
    static constexpr uint64_t CompNe = 5;
    static constexpr uint64_t LogicAnd = 0;
    static constexpr uint64_t VoteAll = 0;
    static constexpr uint64_t VoteAny = 1;
    static constexpr uint64_t CopFull = 0;
    static constexpr uint64_t CopCbcc = 4;

    // Matches the helper that computes the address and two values from special registers. For a
    // register 15 value of 0x00030405, the shift gives 3 and the masked add gives 0x400 + 0x200 =
    // 0x600. The first Iscadd writes the carry and the Iadd with X consumes it for the upper
    // address word. Root positions matter: RunPass reads the destinations of roots 0 to 3 by
    // index.
    std::vector<const PatternNode*> GetFsiGetAddress() {
        PatternNode* s28 = S2r(28, {Pt()});
        // One pattern node may be used in several places without requiring one shared instruction:
        // matching is by structure, so code that reads the register again for each use is accepted
        // too.
        PatternNode* s15 = S2r(15, {Pt()});
        PatternNode* a = Iscadd(false, 8, {Pt(), Use(Lop32i(LogicAnd, 0xFF, {Pt(), Use(s28)})),
                                           Use(Lop32i(LogicAnd, 0xFF, {Pt(), Use(s15)}))});
        return {
            Iscadd(true, 2, 0, 404, {Pt(), Use(a)}),
            ShrU32W(16, {Pt(), Use(s15)}),
            Iadd32i(0x200, {Pt(), Use(Lop32i(LogicAnd, 0xFE00, {Pt(), Use(s15)}))}),
            Iadd(true, 0, 405, {Pt(), Rz()}),
            Ret({Pt()}),
        };
    }

    // The same helper with its roots in another order and a Bfi in place of the inner Iscadd. The
    // address is root 2 here and the shift is root 0, so RunPass needs a separate index mapping.
    std::vector<const PatternNode*> GetFsiGetAddressV2() {
        PatternNode* s28 = S2r(28, {Pt()});
        PatternNode* s15 = S2r(15, {Pt()});
        PatternNode* bfi = Bfi(0x808, {Pt(), Use(s28), Use(Lop32i(LogicAnd, 0xFF, {Pt(), Use(s15)}))});
        return {
            ShrU32W(16, {Pt(), Use(s15)}),
            Iadd32i(0x200, {Pt(), Use(Lop32i(LogicAnd, 0xFE00, {Pt(), Use(s15)}))}),
            Iscadd(true, 2, 0, 404, {Pt(), Use(bfi)}),
            Iadd(true, 0, 405, {Pt(), Rz()}),
            Ret({Pt()}),
        };
    }

    // Matches the callee that both interlock helpers call first. Its first root is the comparison
    // whose destination predicate becomes slot 0.
    std::vector<const PatternNode*> GetFsiIsLastWarpThread() {
        PatternNode* p = Lop(true, 3, {Pt(), Rz(), Use(S2r(19, {Pt()}))});
        // Output 1 is the register result. An instruction with a predicate destination has the
        // predicate as output 0, even when that destination is PT.
        PatternNode* i = IsetpU32(CompNe, {Pt(), Pt(), Use(p, 1), Rz()});
        PatternNode* v = Vote(VoteAny, {Pt(), Use(i)});
        PatternNode* f = FloU32({Pt(), Use(v, 1)});
        return {
            IsetpU32(CompEq, {Pt(), Pt(), Use(f), Use(S2r(0, {Pt()}))}),
            Ret({Pt()}),
        };
    }

    // Compares the upper half of x with the register of slot 3: a loaded 0x00030200 gives 3, which
    // equals the 3 that the address helper shifted out of its own input.
    PatternUse HighU16Equals(PatternUse x) {
        PatternNode* shr = ShrU32W(16, {Pt(), x});
        return Use(IsetpU32(CompEq, {Pt(), Pt(), Use(shr), Slot(3)}));
    }

    // Matches a wait loop. The function returns early if the callee's predicate is false or if the
    // first load already compares equal; otherwise it loads again until the values agree. The two
    // loads differ only in order, 0 before the label and 1 after it.
    std::vector<const PatternNode*> GetFsiBeginPattern() {
        PatternNode* g0 = LdgE(1, 4, 0, {Pt(), Slot(1)});
        PatternNode* g1 = LdgE(1, 4, 1, {Pt(), Slot(1)});
        PatternNode* label = Label();
        PatternUse firstTest = HighU16Equals(Use(g0));
        PatternUse loopTest = HighU16Equals(Use(g1));
        // The branch goes back while the comparison fails, whereas the return before the loop is
        // taken when it succeeds.
        loopTest.Inverted = true;
        return {
            Cal(),
            Ret({NotSlot(0)}),
            Ret({firstTest}),
            label,
            Bra({loopTest, Use(label)}),
            Ret({Pt()}),
        };
    }

    // Matches the release: after the early return and the barrier, a Red guarded by k updates the
    // address in slot 1. Its data comes from slot 2 and the Popc of the vote result, combined by
    // three Xmad.
    std::vector<const PatternNode*> GetFsiEndPattern() {
        PatternNode* v = Vote(VoteAll, {Pt(), Pt()});
        PatternNode* f = FloU32({Pt(), Use(v, 1)});
        PatternNode* c = Popc({Pt(), Use(v, 1)});
        PatternNode* k = IsetpU32(CompEq, {Pt(), Pt(), Use(f), Use(S2r(0, {Pt()}))});
        // x2 and x3 take the same two factors with different half selections, and x1 needs both
        // results, so swapping them in its source list would break the match.
        PatternNode* x2 = Xmad(CopFull, false, true, false, true, {Pt(), Slot(2), Use(c), Rz()});
        PatternNode* x3 = Xmad(CopFull, false, false, false, false, {Pt(), Slot(2), Use(c), Rz()});
        PatternNode* x1 = Xmad(CopCbcc, true, false, true, true, {Pt(), Slot(2), Use(x2), Use(x3)});
        return {
            Cal(),
            Ret({NotSlot(0)}),
            Membar(3, {Pt()}),
            Ret({Use(IsetpU32(CompNe, {Pt(), Pt(), Use(S2r(19, {Pt()})), Rz()}))}),
            RedE(0, 0, 0, {Use(k), Slot(1), Use(x1)}),
            Ret({Pt()}),
        };
    }
};

// Declared ahead because the list overload below calls it.
bool Matches(const PatternNode* pattern, const TreeNode* node, const Slots* slots);

bool Matches(const std::vector<const PatternNode*>& pattern, const std::vector<TreeNode*>& tree, const Slots* slots) {
    // An extra instruction with an unconsumed result adds a root and rejects the function. Callers
    // also rely on this test when they index the roots after a match.
    if (pattern.size() != tree.size()) return false;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (!Matches(pattern[i], tree[i], slots)) return false;
    }
    return true;
}

bool Matches(const PatternNode* pattern, const TreeNode* node, const Slots* slots) {
    if (!pattern->Matches(node->Op)) return false;
    if (pattern->Type != node->Type || pattern->Order != node->Order) return false;
    // The flag must agree both ways, which separates an immediate form from other forms of the
    // same name.
    if (pattern->IsImm != Decoders::HasFlag(node->Op.Props, InstProps::Ib)) return false;
    // Labels end here, as they have no sources to compare.
    if (pattern->Type != TreeNodeType::Op) return true;
    if (pattern->Uses.size() != node->Uses.size()) return false;

    for (size_t i = 0; i < pattern->Uses.size(); i++) {
        const PatternUse& pu = pattern->Uses[i];
        const TreeNodeUse& cu = node->Uses[i];
        if (pu.Index <= -2) {
            // A pattern that uses slots cannot match when none are given, which is why patterns
            // without slots are tested with nullptr.
            int slot = -pu.Index - 2;
            if (slots == nullptr || slot >= static_cast<int>(slots->size())) return false;
            // Only a source with no definition inside the function can agree. Register 6 is stored
            // as -8 and decodes to 6; a defined source or RZ decodes to a negative number, which
            // no slot holds.
            if (static_cast<int>((*slots)[static_cast<size_t>(slot)]) != -cu.Index - 2) return false;
        } else if (pu.Index != cu.Index) {
            return false;
        }
        if (pu.Inverted != cu.Inverted) return false;
        if ((pu.Node == nullptr) != (cu.Node == nullptr)) return false;
        if (pu.Node != nullptr && !Matches(pu.Node, cu.Node, slots)) return false;
    }
    return true;
}

// Tests one interlock helper. The callee is checked first, since it supplies the predicate number
// for slot 0 that the pattern needs. Slots 1 to 3 must already be filled. On failure slot 0 may
// have changed, but the next call sets it again before use.
bool MatchesFsi(const std::vector<const PatternNode*>& pattern, const PatternTrees& trees, DecodedProgram& program,
                DecodedFunction* function, const std::vector<TreeNode*>& tree, Slots& slots) {
    if (function->Blocks().empty()) return false;
    // The call has to end the first block; a call further on does not count.
    InstOp callOp = function->Blocks()[0]->GetLastOp();
    if (callOp.Name != InstName::Cal) return false;
    DecodedFunction* callee = program.GetFunctionByAddress(callOp.GetAbsoluteAddress());
    if (callee == nullptr) return false;

    FunctionMatch::Tree calleeTree = FunctionMatch::BuildTree(callee->Blocks());
    if (!Matches(trees.IsLastWarpThreadPattern, calleeTree.Roots, nullptr)) return false;
    // If the callee writes PT, slot 0 is 7 and nothing matches it, because BuildTree stores a use
    // of PT as -1.
    slots[0] = static_cast<uint8_t>(calleeTree.Roots[0]->GetPd());

    if (!Matches(pattern, tree, &slots)) return false;
    // Done only after a full match, so a function that is merely similar stays registered as a
    // caller.
    callee->RemoveCaller(function);
    return true;
}

int DestRegister(const TreeNode* node) {
    return Decoders::InstOperands(node->Op.Encoding).Dest();
}

} // namespace

// Names the instructions whose result depends on when they run, mostly loads and atomics. For
// these BuildTree records the label count, so that equal reads on either side of a loop head stay
// distinct.
bool FunctionMatch::IsOrderDependant(InstName name) {
    switch (name) {
    case InstName::Atom:
    case InstName::AtomCas:
    case InstName::Atoms:
    case InstName::AtomsCas:
    case InstName::Ld:
    case InstName::Ldg:
    case InstName::Ldl:
    case InstName::Lds:
    case InstName::SuatomB:
    case InstName::Suatom:
    case InstName::SuatomB2:
    case InstName::SuatomCasB:
    case InstName::SuatomCas:
    case InstName::SuldDB:
    case InstName::SuldD:
    case InstName::SuldB:
    case InstName::Suld:
        return true;
    default:
        return false;
    }
}

// Walks the blocks in list order and links each source to the latest definition before it.
// Definitions carry over from block to block and are not merged where paths join. Nodes are held
// by pointer, so tree.Nodes must not move its elements as it grows.
FunctionMatch::Tree FunctionMatch::BuildTree(const std::vector<Block*>& blocks) {
    Tree tree;
    std::vector<std::pair<uint64_t, TreeNode*>> labels;
    std::array<TreeNodeUse, 7> predDefs{};
    std::array<TreeNodeUse, 255> gprDefs{};
    uint8_t order = 0;

    auto removeRoot = [&](TreeNode* node) {
        // A result used twice has already left the list at its second use, so a failed search is
        // normal.
        auto found = std::find(tree.Roots.begin(), tree.Roots.end(), node);
        if (found != tree.Roots.end()) tree.Roots.erase(found);
    };
    auto usePred = [&](int index, bool inverted) -> TreeNodeUse {
        if (index == PredicateTrue) return TreeNodeUse{nullptr, -1, false};
        TreeNodeUse def = predDefs[static_cast<size_t>(index)];
        if (def.Node != nullptr) {
            removeRoot(def.Node);
            // Flips only the local copy; the table keeps the plain definition for later uses.
            if (inverted) def.Inverted = !def.Inverted;
            return def;
        }
        // Not defined so far, so it is an input of the function: predicate 0 is stored as -2.
        return TreeNodeUse{nullptr, -(index + 2), inverted};
    };
    auto useGpr = [&](int index) -> TreeNodeUse {
        if (index == RegisterZero) return TreeNodeUse{nullptr, -1, false};
        TreeNodeUse def = gprDefs[static_cast<size_t>(index)];
        if (def.Node != nullptr) {
            removeRoot(def.Node);
            return def;
        }
        return TreeNodeUse{nullptr, -(index + 2), false};
    };

    for (const Block* block : blocks) {
        // A loop head has at least two predecessors, the way in and the branch back. Blocks with
        // fewer leave no trace in the tree.
        if (block->Predecessors.size() >= 2) {
            TreeNode& label = tree.Nodes.emplace_back();
            label.Type = TreeNodeType::Label;
            label.Order = order;
            tree.Roots.push_back(&label);
            labels.emplace_back(block->Address, &label);
            // Raised after the label took its own number: the first label has order 0 and the
            // loads behind it have order 1.
            order++;
        }

        for (const InstOp& op : block->Ops) {
            TreeNode& node = tree.Nodes.emplace_back();
            node.Op = op;
            node.Type = TreeNodeType::Op;
            node.Order = IsOrderDependant(op.Name) ? order : 0;

            const Decoders::InstOperands operands(op.Encoding);
            // The sources are looked up before the destinations are recorded, so an instruction
            // that overwrites its own input links to the previous definition.
            if (!Decoders::HasFlag(op.Props, InstProps::NoPred)) {
                node.Uses.push_back(usePred(operands.Pred(), operands.PredInv()));
            }
            if (Decoders::HasFlag(op.Props, InstProps::Ps)) {
                node.Uses.push_back(usePred(operands.SrcPred(), operands.SrcPredInv()));
            }
            if (Decoders::HasFlag(op.Props, InstProps::Ra)) {
                node.Uses.push_back(useGpr(operands.SrcA()));
            }
            // Rb2: the second source sits in the destination field.
            bool rb2 = Decoders::HasFlag(op.Props, InstProps::Rb2);
            if (rb2 || Decoders::HasFlag(op.Props, InstProps::Rb)) {
                node.Uses.push_back(useGpr(rb2 ? operands.Dest() : operands.SrcB()));
            }
            if (Decoders::HasFlag(op.Props, InstProps::Rc)) {
                node.Uses.push_back(useGpr(operands.SrcC()));
            }
            if (op.Name == InstName::Bra) {
                uint64_t target = op.GetAbsoluteAddress();
                // Only labels already passed are known, so a forward branch gets no label use and
                // cannot match a pattern that expects one.
                for (const auto& [address, label] : labels) {
                    if (address == target) {
                        node.Uses.push_back(TreeNodeUse{label, 0, false});
                        break;
                    }
                }
            }

            // The predicate destination is a field with one of several values, not a set of flags,
            // so it is masked and compared as a whole.
            InstProps pdKind = op.Props & InstProps::PdMask;
            bool hasPd = pdKind != InstProps::None;
            if (hasPd) {
                int pd;
                switch (pdKind) {
                case InstProps::Pd: pd = operands.DestPred(); break;
                case InstProps::LPd: pd = operands.DestPredL(); break;
                case InstProps::SPd: pd = operands.DestPredS(); break;
                case InstProps::TPd: pd = operands.DestPredT(); break;
                case InstProps::VPd: pd = operands.DestPredV(); break;
                default:
                    throw InvalidOperationException("Table has unknown predicate destination " +
                                                    std::to_string(static_cast<int>(pdKind)) + ".");
                }
                if (pd != PredicateTrue) predDefs[static_cast<size_t>(pd)] = TreeNodeUse{&node, 0, false};
            }
            if (Decoders::HasFlag(op.Props, InstProps::Rd)) {
                int rd = operands.Dest();
                // Just the named register is recorded, even if the result is wider. The register
                // moves to output 1 when there is a predicate field, whether or not that field is
                // PT.
                if (rd != RegisterZero) gprDefs[static_cast<size_t>(rd)] = TreeNodeUse{&node, hasPd ? 1 : 0, false};
            }

            // Each instruction starts as a root and stays one until a later instruction reads its
            // result.
            tree.Roots.push_back(&node);
        }
    }
    return tree;
}

// Changes function kinds and caller links in the program. Without an address helper it leaves
// everything as it was.
void FunctionMatch::RunPass(DecodedProgram& program) {
    PatternTrees trees;
    Slots slots{};
    bool hasGetAddress = false;
    std::vector<DecodedFunction*> functions = program.Functions();

    for (DecodedFunction* function : functions) {
        if (function == program.EntryFunction) continue;
        // Zero marks "no match": s1 + 1 is at least 1, so the test below fails even when the slots
        // still hold values from a rejected candidate.
        int r4 = 0;
        Tree tree = BuildTree(function->Blocks());
        if (Matches(trees.GetAddressPattern, tree.Roots, nullptr)) {
            // Slot 1 is the lower address register, slot 2 the masked and raised value, and slot 3
            // the upper half.
            slots[1] = static_cast<uint8_t>(DestRegister(tree.Roots[0]));
            slots[2] = static_cast<uint8_t>(DestRegister(tree.Roots[2]));
            slots[3] = static_cast<uint8_t>(DestRegister(tree.Roots[1]));
            r4 = DestRegister(tree.Roots[3]);
        } else if (Matches(trees.GetAddressPatternV2, tree.Roots, nullptr)) {
            slots[1] = static_cast<uint8_t>(DestRegister(tree.Roots[2]));
            slots[2] = static_cast<uint8_t>(DestRegister(tree.Roots[1]));
            slots[3] = static_cast<uint8_t>(DestRegister(tree.Roots[0]));
            r4 = DestRegister(tree.Roots[3]);
        }

        int s1 = slots[1];
        int s2 = slots[2];
        int s3 = slots[3];
        // The address must be a register pair: with s1 = 0, r4 has to be 1. The tree records only
        // the first register of an address operand, so the pair is checked here. The other two
        // outputs must be distinct from it and from each other, or one would overwrite another.
        bool accepted = s1 != s2 && s2 != s3 && s1 != s3 && s1 + 1 != s2 && s1 + 1 != s3 && s1 + 1 == r4 &&
                        s2 != RegisterZero && s3 != RegisterZero && r4 != RegisterZero;
        if (accepted) {
            function->Kind = FunctionKind::Orphaned;
            hasGetAddress = true;
            // The first accepted helper wins, which keeps its registers in the slots for the
            // second loop.
            break;
        }
    }

    if (!hasGetAddress) return;

    for (DecodedFunction* function : functions) {
        // This also skips the address helper, which is no longer Ordinary.
        if (function->Kind != FunctionKind::Ordinary || function == program.EntryFunction) continue;
        Tree tree = BuildTree(function->Blocks());
        if (MatchesFsi(trees.BeginPattern, trees, program, function, tree.Roots, slots)) {
            function->Kind = FunctionKind::InterlockBegin;
        } else if (MatchesFsi(trees.EndPattern, trees, program, function, tree.Roots, slots)) {
            function->Kind = FunctionKind::InterlockEnd;
        }
    }
}

} // namespace Kestrov::Graphics::Shader::Translation
