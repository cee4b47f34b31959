// Operator precedence and parentheses: expression trees of every operator (integers and
// booleans, nested at random) are printed, the text is parsed again with the precedence and
// associativity rules of the GLSL language, and the parsed expression must compute what the tree
// computes. A missing pair of parentheses changes the value of most trees; a few fixed cases check
// the spelling where the rules leave parentheses out.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "GlslProgram.h"

namespace GlslTests {
namespace {

// A value of the little language: an int (wrapping 32-bit) or a bool.
struct Value {
    // Selects which of the two fields below counts; the other keeps its default.
    bool IsBool = false;
    int32_t Int = 0;
    bool Bool = false;
    friend bool operator==(const Value& a, const Value& b) {
        // The kinds must agree first, so the int 1 is not equal to true. A printed text that
        // yields the right number in the wrong type therefore fails the comparison.
        return a.IsBool == b.IsBool && (a.IsBool ? a.Bool == b.Bool : a.Int == b.Int);
    }
};

Value IntValue(int32_t v) { return Value{false, v, false}; }
Value BoolValue(bool v) { return Value{true, 0, v}; }

// Callers compute in 64 bits, where a sum, difference or product of two int32_t values fits, and
// keep the low 32 bits here. Example: 0x7FFFFFF0 * 2 is 0xFFFFFFE0, which wraps to -32. Done
// directly in int32_t, the overflow would be undefined behaviour.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// ---- A parser and evaluator of the printed text, by the GLSL language's own rules ----

class TextEvaluator {
public:
    TextEvaluator(const std::string& text, const std::map<std::string, Value>& variables)
        : text_(text), variables_(variables) {}

    // Parses and computes in one pass, with no tree in between. Text left over after a complete
    // expression is an error, so a stray closing parenthesis does not slip by. The position is not
    // reset, so an evaluator serves for one call.
    Value Evaluate() {
        Value v = Conditional();
        Skip();
        if (at_ != text_.size()) Fail("trailing text");
        return v;
    }

private:
    // The test catches this exception and reports its message. Being noreturn, it also lets Apply
    // end in a call to Fail without returning a value.
    [[noreturn]] void Fail(const std::string& why) {
        throw std::runtime_error(why + " at " + std::to_string(at_) + " in " + text_);
    }
    void Skip() {
        while (at_ < text_.size() && text_[at_] == ' ') at_++;
    }
    // The position may equal the text's size: compare accepts that and finds no match for a
    // non-empty token.
    bool Peek(const std::string& token) {
        Skip();
        return text_.compare(at_, token.size(), token) == 0;
    }
    bool Accept(const std::string& token) {
        if (!Peek(token)) return false;
        at_ += token.size();
        return true;
    }
    void Expect(const std::string& token) {
        if (!Accept(token)) Fail("expected " + token);
    }
    // GLSL has no implicit conversion between int and bool, so a cast missing from the printed
    // text must be an error here, not a silent conversion.
    int32_t AsInt(const Value& v) {
        if (v.IsBool) Fail("bool where an int is needed");
        return v.Int;
    }
    bool AsBool(const Value& v) {
        if (!v.IsBool) Fail("int where a bool is needed");
        return v.Bool;
    }

    // selection: logical-or ("?" expression ":" selection)?  -- right-associative
    Value Conditional() {
        Value condition = Binary(0);
        if (!Accept("?")) return condition;
        // Both branches are parsed whatever the condition says, since the position has to move
        // past them. Reading the last one with Conditional again makes a ? b : c ? d : e group to
        // the right.
        Value a = Conditional();
        Expect(":");
        Value b = Conditional();
        return AsBool(condition) ? a : b;
    }

    // Binary operators from loosest (level 0) to tightest, each level left-associative.
    struct Op {
        const char* Token;
        // As in C, "==" and "!=" at level 6 bind tighter than "&" at level 5. "a & b != 0" is thus
        // read as a & (b != 0) and fails in AsInt, which exposes missing parentheses around the
        // "&".
        int Level;
    };
    static const std::vector<Op>& Ops() {
        // Longer tokens first so that "<<" is not read as "<" and "&&" not as "&".
        static const std::vector<Op> ops = {
            {"||", 0}, {"^^", 1}, {"&&", 2}, {"==", 6}, {"!=", 6}, {"<<", 8}, {">>", 8}, {"<=", 7}, {">=", 7},
            {"|", 3},  {"^", 4},  {"&", 5},  {"<", 7},  {">", 7},  {"+", 9},  {"-", 9},  {"*", 10}, {"/", 10},
        };
        return ops;
    }
    const Op* PeekOp(int level) {
        Skip();
        for (const Op& op : Ops()) {
            // The first token that matches settles the answer, even if it belongs to another
            // level. At level 3 with "|| b" ahead, "||" is found first and gives null; searching
            // further would find "|" and split the token.
            if (text_.compare(at_, std::string(op.Token).size(), op.Token) == 0) return op.Level == level ? &op : nullptr;
        }
        return nullptr;
    }
    // Reads an operand from the next tighter level, then folds in operators of its own level for
    // as long as they follow.
    Value Binary(int level) {
        if (level > 10) return Unary();
        Value left = Binary(level + 1);
        while (const Op* op = PeekOp(level)) {
            at_ += std::string(op->Token).size();
            // Reading the right side one level tighter stops it before another operator of this
            // level, which the loop then applies to the result so far. So 8 - 3 - 2 gives 3, not
            // 7.
            Value right = Binary(level + 1);
            left = Apply(op->Token, left, right);
        }
        return left;
    }
    Value Apply(const std::string& op, const Value& a, const Value& b) {
        if (op == "||") return BoolValue(AsBool(a) || AsBool(b));
        if (op == "^^") return BoolValue(AsBool(a) != AsBool(b));
        if (op == "&&") return BoolValue(AsBool(a) && AsBool(b));
        // Equality takes either kind; the left operand decides which one, and the right must match
        // it.
        if (op == "==") return a.IsBool ? BoolValue(AsBool(a) == AsBool(b)) : BoolValue(AsInt(a) == AsInt(b));
        if (op == "!=") return a.IsBool ? BoolValue(AsBool(a) != AsBool(b)) : BoolValue(AsInt(a) != AsInt(b));
        int32_t x = AsInt(a);
        int32_t y = AsInt(b);
        if (op == "|") return IntValue(x | y);
        if (op == "^") return IntValue(x ^ y);
        if (op == "&") return IntValue(x & y);
        if (op == "<") return BoolValue(x < y);
        if (op == ">") return BoolValue(x > y);
        if (op == "<=") return BoolValue(x <= y);
        if (op == ">=") return BoolValue(x >= y);
        // Shifting as unsigned avoids signed overflow. GLSL leaves counts outside 0 to 31
        // undefined, so the count is masked, and EvaluateOp masks it the same way to keep both
        // sides comparable: a count of -3 becomes 29.
        if (op == "<<") return IntValue(Wrap(static_cast<int64_t>(static_cast<uint32_t>(x) << (y & 31))));
        if (op == ">>") return IntValue(x >> (y & 31));
        if (op == "+") return IntValue(Wrap(int64_t{x} + y));
        if (op == "-") return IntValue(Wrap(int64_t{x} - y));
        if (op == "*") return IntValue(Wrap(int64_t{x} * y));
        // Reached by "/", which the table can parse but which has no evaluation here; TreeOps
        // makes no divisions.
        Fail("operator " + op);
    }
    Value Unary() {
        if (Accept("~")) return IntValue(~AsInt(Unary()));
        if (Accept("!")) return BoolValue(!AsBool(Unary()));
        // Minus signs in this place come from negative constants, since a Negate node is printed
        // as a subtraction from zero.
        if (Accept("-")) return IntValue(Wrap(-int64_t{AsInt(Unary())}));
        return Primary();
    }
    Value Primary() {
        Skip();
        if (Accept("(")) {
            Value v = Conditional();
            Expect(")");
            return v;
        }
        // Keywords are matched as prefixes, before names are read. This works because the
        // variables are called temp_N; a name starting with "true" or "false" would be cut in two.
        if (Accept("true")) return BoolValue(true);
        if (Accept("false")) return BoolValue(false);
        if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            size_t length = 0;
            // Base 0 accepts both decimal and 0x literals, and length tells how much was read.
            // Going through uint32_t turns the hexadecimal text of a negative number back into
            // that number: 0xFFFFFED4 becomes -300.
            unsigned long long v = std::stoull(text_.substr(at_), &length, 0);
            at_ += length;
            return IntValue(static_cast<int32_t>(static_cast<uint32_t>(v)));
        }
        size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) at_++;
        std::string name = text_.substr(start, at_ - start);
        auto found = variables_.find(name);
        // An unexpected character ends here too, as an empty name that is not in the map.
        if (found == variables_.end()) Fail("unknown name \"" + name + "\"");
        return found->second;
    }

    // Both references must outlive the evaluator; the test keeps the text and the map in variables
    // of its own.
    const std::string& text_;
    const std::map<std::string, Value>& variables_;
    size_t at_ = 0;
};

// ---- Random trees and their own evaluation by the IR's rules ----

struct TreeOp {
    Instruction Inst;
    // Sets how many children Make builds and the type to which it converts the value of each.
    std::vector<AggregateType> Sources;
    AggregateType Result;
};

// An operation added here needs a case in EvaluateOp, which otherwise throws while the trees are
// being built, and may have at most three sources because of the switch in Make.
const std::vector<TreeOp>& TreeOps() {
    using A = AggregateType;
    static const std::vector<TreeOp> ops = {
        {Instruction::Multiply, {A::S32, A::S32}, A::S32},
        {Instruction::Add, {A::S32, A::S32}, A::S32},
        {Instruction::Subtract, {A::S32, A::S32}, A::S32},
        {Instruction::ShiftLeft, {A::S32, A::S32}, A::S32},
        {Instruction::ShiftRightS32, {A::S32, A::S32}, A::S32},
        {Instruction::CompareLess, {A::S32, A::S32}, A::Bool},
        {Instruction::CompareGreaterOrEqual, {A::S32, A::S32}, A::Bool},
        {Instruction::CompareEqual, {A::S32, A::S32}, A::Bool},
        {Instruction::CompareNotEqual, {A::S32, A::S32}, A::Bool},
        {Instruction::BitwiseAnd, {A::S32, A::S32}, A::S32},
        {Instruction::BitwiseExclusiveOr, {A::S32, A::S32}, A::S32},
        {Instruction::BitwiseOr, {A::S32, A::S32}, A::S32},
        {Instruction::LogicalAnd, {A::Bool, A::Bool}, A::Bool},
        {Instruction::LogicalExclusiveOr, {A::Bool, A::Bool}, A::Bool},
        {Instruction::LogicalOr, {A::Bool, A::Bool}, A::Bool},
        {Instruction::ConditionalSelect, {A::Bool, A::S32, A::S32}, A::S32},
        {Instruction::BitwiseNot, {A::S32}, A::S32},
        {Instruction::LogicalNot, {A::Bool}, A::Bool},
        {Instruction::Negate, {A::S32}, A::S32},
    };
    return ops;
}

// Follows the casts that the generator prints: an int is true when it is not zero, and true
// becomes -1, not 1. An int 5 read as a bool and then as an int again is therefore -1.
Value Convert(const Value& v, AggregateType to) {
    if (to == AggregateType::Bool) return v.IsBool ? v : BoolValue(v.Int != 0);
    return v.IsBool ? IntValue(v.Bool ? -1 : 0) : v;
}

// Reads the fields without checking kinds, so the values must already have been converted to the
// operation's source types. It works from the instruction and never sees the text, which keeps it
// independent of TextEvaluator.
Value EvaluateOp(Instruction inst, const std::vector<Value>& s) {
    switch (inst) {
    case Instruction::Multiply: return IntValue(Wrap(int64_t{s[0].Int} * s[1].Int));
    case Instruction::Add: return IntValue(Wrap(int64_t{s[0].Int} + s[1].Int));
    case Instruction::Subtract: return IntValue(Wrap(int64_t{s[0].Int} - s[1].Int));
    case Instruction::ShiftLeft:
        return IntValue(Wrap(static_cast<int64_t>(static_cast<uint32_t>(s[0].Int) << (s[1].Int & 31))));
    case Instruction::ShiftRightS32: return IntValue(s[0].Int >> (s[1].Int & 31));
    case Instruction::CompareLess: return BoolValue(s[0].Int < s[1].Int);
    case Instruction::CompareGreaterOrEqual: return BoolValue(s[0].Int >= s[1].Int);
    case Instruction::CompareEqual: return BoolValue(s[0].Int == s[1].Int);
    case Instruction::CompareNotEqual: return BoolValue(s[0].Int != s[1].Int);
    case Instruction::BitwiseAnd: return IntValue(s[0].Int & s[1].Int);
    case Instruction::BitwiseExclusiveOr: return IntValue(s[0].Int ^ s[1].Int);
    case Instruction::BitwiseOr: return IntValue(s[0].Int | s[1].Int);
    case Instruction::LogicalAnd: return BoolValue(s[0].Bool && s[1].Bool);
    case Instruction::LogicalExclusiveOr: return BoolValue(s[0].Bool != s[1].Bool);
    case Instruction::LogicalOr: return BoolValue(s[0].Bool || s[1].Bool);
    case Instruction::ConditionalSelect: return s[0].Bool ? s[1] : s[2];
    case Instruction::BitwiseNot: return IntValue(~s[0].Int);
    case Instruction::LogicalNot: return BoolValue(!s[0].Bool);
    case Instruction::Negate: return IntValue(Wrap(-int64_t{s[0].Int}));
    default: throw std::logic_error("no such tree operation");
    }
}

struct Tree {
    Ast::IAstNode* Node;
    // The value in the node's own type, before a parent converts it.
    Value Result;
};

// Builds a node and computes its expected value in the same recursion, so the two cannot drift
// apart. It holds references to the program, the engine and the leaves, which must outlive it.
class TreeMaker {
public:
    TreeMaker(GlslProgram& p, std::mt19937& random, const std::vector<std::pair<Ast::AstOperand*, Value>>& leaves)
        : p_(p), random_(random), leaves_(leaves) {}

    Tree Make(int depth) {
        // Depth bounds the recursion, and stopping early one time in four makes lopsided trees,
        // where an operator meets a leaf on one side and a deep subtree on the other.
        if (depth == 0 || Pick(4) == 0) return Leaf();
        const TreeOp& op = TreeOps()[Pick(TreeOps().size())];
        std::vector<Ast::IAstNode*> sources;
        std::vector<Value> values;
        for (AggregateType type : op.Sources) {
            // The child's type is left to chance. An Add may get a bool, and the printer then has
            // to place a cast as well as parentheses.
            Tree child = Make(depth - 1);
            sources.push_back(child.Node);
            values.push_back(Convert(child.Result, type));
        }
        Ast::AstOperation* node = nullptr;
        // Op takes a braced list, whose length is fixed where it is written, so each number of
        // sources has its own call.
        switch (sources.size()) {
        case 1: node = p_.Op(op.Inst, {sources[0]}); break;
        case 2: node = p_.Op(op.Inst, {sources[0], sources[1]}); break;
        default: node = p_.Op(op.Inst, {sources[0], sources[1], sources[2]}); break;
        }
        return Tree{node, EvaluateOp(op.Inst, values)};
    }

private:
    // The distribution includes both ends, hence n - 1; n must not be zero, or the bound would
    // wrap around. How it maps the engine's output is up to the standard library, so the trees may
    // differ between libraries despite the fixed seed.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    Tree Leaf() {
        // Locals of both types, and constants with negative values among them.
        switch (Pick(3)) {
        case 0: {
            const auto& leaf = leaves_[Pick(leaves_.size())];
            return Tree{leaf.first, leaf.second};
        }
        case 1: {
            // -1 and -7 print with a minus sign, which matters under a unary operator; 257 and
            // -300 lie outside the decimal range and print in hexadecimal.
            static const int32_t constants[] = {-1, -7, 0, 1, 3, 30, 257, -300};
            int32_t value = constants[Pick(std::size(constants))];
            return Tree{p_.Const(value), IntValue(value)};
        }
        // With case 0, this makes locals twice as frequent as constants.
        default: {
            const auto& leaf = leaves_[Pick(leaves_.size())];
            return Tree{leaf.first, leaf.second};
        }
        }
    }

    GlslProgram& p_;
    std::mt19937& random_;
    const std::vector<std::pair<Ast::AstOperand*, Value>>& leaves_;
};

TEST(Precedence, PrintedTreesComputeWhatTheTreesCompute) {
    GlslProgram p;
    std::vector<std::pair<Ast::AstOperand*, Value>> leaves;
    std::map<std::string, Value> variables;
    // 0x7FFFFFF0 is close to the largest int, so sums and products with it soon wrap.
    const Value values[] = {IntValue(5), IntValue(-3), IntValue(0x7FFFFFF0), IntValue(2),
                            BoolValue(true), BoolValue(false)};
    for (const Value& value : values) {
        Ast::AstOperand* local = p.Local(value.IsBool ? AggregateType::Bool : AggregateType::S32);
        // The size before the insertion is this local's index, which must match the printer's
        // numbering: the first value, 5, is stored as temp_0.
        variables["temp_" + std::to_string(leaves.size())] = value;
        leaves.emplace_back(local, value);
    }
    std::mt19937 random(12345);
    TreeMaker maker(p, random, leaves);
    std::vector<Tree> trees;
    for (int i = 0; i < 3000; i++) trees.push_back(maker.Make(5));

    int checked = 0;
    for (const Tree& tree : trees) {
        std::string text = p.Expression(tree.Node);
        Value parsed;
        try {
            parsed = TextEvaluator(text, variables).Evaluate();
        } catch (const std::exception& e) {
            // A text that cannot be parsed is reported and the loop goes on, so one run shows the
            // other bad trees too.
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(parsed, tree.Result) << text;
        checked++;
    }
    // Counts the texts that could be parsed; one with a wrong value is counted as well, since
    // EXPECT_EQ does not stop the loop.
    EXPECT_EQ(checked, 3000);
}

TEST(Precedence, ParenthesesOnlyWhereTheRulesNeedThem) {
    GlslProgram p;
    // The order of these calls fixes the names in the table: a, b, c, x, d and e are temp_0 to
    // temp_5.
    Ast::AstOperand* a = p.Local(AggregateType::S32);
    Ast::AstOperand* b = p.Local(AggregateType::S32);
    Ast::AstOperand* c = p.Local(AggregateType::S32);
    Ast::AstOperand* x = p.Local(AggregateType::FP32);
    Ast::AstOperand* d = p.Local(AggregateType::Bool);
    Ast::AstOperand* e = p.Local(AggregateType::S32);
    auto op = [&](Instruction inst, std::initializer_list<Ast::IAstNode*> sources) { return p.Op(inst, sources); };
    const Instruction FAdd = Instruction::Add | Instruction::FP32;
    const Instruction FMul = Instruction::Multiply | Instruction::FP32;
    const Instruction FNeg = Instruction::Negate | Instruction::FP32;
    struct Case {
        Ast::IAstNode* Node;
        const char* Text;
    };
    // On the right of a subtraction another subtraction needs its parentheses: 5 - (3 - 2) is 4,
    // but 5 - 3 - 2 is 0. An addition inside an addition does not, since regrouping leaves the
    // wrapped sum unchanged.
    const Case cases[] = {
        {op(Instruction::Subtract, {op(Instruction::Subtract, {a, b}), c}), "temp_0 - temp_1 - temp_2"},
        {op(Instruction::Subtract, {a, op(Instruction::Subtract, {b, c})}), "temp_0 - (temp_1 - temp_2)"},
        {op(Instruction::Add, {a, op(Instruction::Multiply, {b, c})}), "temp_0 + temp_1 * temp_2"},
        {op(Instruction::Multiply, {op(Instruction::Add, {a, b}), c}), "(temp_0 + temp_1) * temp_2"},
        {op(Instruction::Add, {a, op(Instruction::Add, {b, c})}), "temp_0 + temp_1 + temp_2"},
        // The same operator with another type flag is another operator; the cast sits inside.
        {op(FAdd, {x, op(Instruction::Add, {a, b})}), "temp_3 + (intBitsToFloat(temp_0 + temp_1))"},
        {op(Instruction::ConditionalSelect, {d, op(Instruction::ConditionalSelect, {d, a, b}), c}),
         "temp_4 ? (temp_4 ? temp_0 : temp_1) : temp_2"},
        {op(Instruction::BitwiseNot, {p.Const(-1)}), "~(-1)"},
        {op(Instruction::BitwiseNot, {p.Const(5)}), "~5"},
        {op(Instruction::BitwiseNot, {op(Instruction::Add, {a, b})}), "~(temp_0 + temp_1)"},
        {op(FNeg, {x}), "0.0 - temp_3"},
        {op(FNeg, {p.ConstF(1.0f)}), "0.0 - 1.0"},
        {op(Instruction::Negate, {op(Instruction::Add, {a, b})}), "0 - (temp_0 + temp_1)"},
        {op(Instruction::Negate | Instruction::FP64, {op(Instruction::ConvertFP32ToFP64, {x})}),
         "0.0 - double(temp_3)"},
        // A negation is a subtraction from zero: under a product or another negation it keeps
        // its parentheses.
        {op(FMul, {x, op(FNeg, {x})}), "temp_3 * (0.0 - temp_3)"},
        {op(FNeg, {op(FNeg, {x})}), "0.0 - (0.0 - temp_3)"},
        {op(Instruction::Subtract, {op(Instruction::Negate, {a}), b}), "0 - temp_0 - temp_1"},
        // Integer to bool: level 2 binds tighter than "!=", level 6 does not.
        {op(Instruction::LogicalAnd, {op(Instruction::Add, {a, e}), d}), "(temp_0 + temp_5 != 0) && temp_4"},
        {op(Instruction::LogicalAnd, {op(Instruction::BitwiseAnd, {a, e}), d}),
         "((temp_0 & temp_5) != 0) && temp_4"},
        // Bool to integer. Parentheses are decided on the node, so a converted operand that binds
        // looser than its parent gets a pair around the conversion as well.
        {op(Instruction::BitwiseAnd, {d, a}), "(temp_4 ? -1 : 0) & temp_0"},
        {op(Instruction::BitwiseAnd, {op(Instruction::LogicalOr, {d, d}), a}),
         "((temp_4 || temp_4 ? -1 : 0)) & temp_0"},
        {op(Instruction::LogicalNot, {op(Instruction::Add, {a, e})}), "!((temp_0 + temp_5 != 0))"},
    };
    // The whole text is compared, so a superfluous pair of parentheses fails here, though it would
    // pass the random trees, where only the value counts.
    for (const Case& c : cases) EXPECT_EQ(p.Expression(c.Node), c.Text);
}

} // namespace
} // namespace GlslTests
