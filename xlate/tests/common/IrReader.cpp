/*
 * Turns printed IR text into arena nodes in two passes over the lines. ReadIr first parses the
 * block headers and makes the blocks, so that a phi can name a block further down, then feeds the
 * remaining lines to one Reader, and last links the blocks from the parsed headers. The Reader
 * carries the maps that let equal local and label numbers resolve to one operand across lines, so
 * one Reader serves one function. Its At call has to come before the parsing of each line, because
 * Fail builds its message from that position. ReadOperations uses the same node parser without
 * blocks, while IrText only normalises layout and parses nothing.
 */
#include "common/IrReader.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"

namespace Kestrov::TestKit {

namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using IR::BasicBlock;
using IR::Instruction;
using IR::Operand;
using IR::OperandHelper;
using IR::Operation;
using IR::StorageKind;
using Graphics::Shader::SamplerType;
using Graphics::Shader::TextureFormat;

// The result is a view into the caller's buffer, so that buffer must outlive it. Stripping '\r'
// lets text with CRLF line ends parse like text with LF.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Blank lines stay in the result, since callers take index + 1 as the line number in error
// messages. "a\n\nb" gives three entries, while a final newline adds no empty one because the loop
// stops once the text is used up.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Splits at ", " outside brackets: the arguments of a node, the entries of a list.
std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> items;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '[' || c == '(' || c == '{') depth++;
        if (c == ']' || c == ')' || c == '}') depth--;
        // Only a comma at depth 0 splits, so the comma inside "[b0: f(1, 2)], 5" would not. The
        // space after a comma needs no match of its own, because Trim drops it.
        if (c == ',' && depth == 0) {
            items.push_back(Trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    std::string_view last = Trim(text.substr(start));
    // Empty text gives an empty list, so a node without arguments gets no operands. After a comma
    // the last item is kept even when empty, so "%0, " yields an empty second item, which
    // ReadOperand then rejects.
    if (!last.empty() || !items.empty()) items.push_back(last);
    return items;
}

class Reader {
public:
    explicit Reader(Arena& arena) : arena_(arena) {}

    // Because this never returns, the parsing functions can end in a call to it without returning
    // a value, and code after a failed check may rely on the check.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::invalid_argument("IR text, line " + std::to_string(line_) + ": " + what + ": \"" +
                                    std::string(text_) + "\"");
    }

    // The text is kept as a view for Fail, so the caller's buffer has to stay alive for as long as
    // the reader may fail.
    void At(int line, std::string_view text) {
        line_ = line;
        text_ = text;
    }

    int Number(std::string_view digits) const {
        int value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The end check demands that the whole view is digits: "12x" stops early and fails, and a
        // value beyond the int range fails through the error code. A leading minus is accepted, so
        // callers that use the result as an index must check for negatives themselves.
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
            Fail("\"" + std::string(digits) + "\" is not a number");
        }
        return value;
    }

    // Parses the digits after "0x", which the caller has already cut off. Values take up to 32
    // bits, and no sign is accepted because the target type is unsigned.
    uint32_t Hex(std::string_view digits) const {
        uint32_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
            Fail("\"" + std::string(digits) + "\" is not a hexadecimal number");
        }
        return value;
    }

    Operand* ReadOperand(std::string_view text) {
        // A missing operand becomes a null pointer that still takes its place in the list, so the
        // operands after it keep their positions.
        if (text == "_") return nullptr;
        if (text == "undef") return OperandHelper::Undefined(arena_);
        if (text.starts_with("%")) return Shared(locals_, Number(text.substr(1)), [this] {
            return OperandHelper::LocalVariable(arena_);
        });
        // This has to come before the decimal case, which would also take the leading 0 and then
        // fail on the x. Going through uint32_t admits the upper half of the range: 0xFFFFFFFF
        // becomes -1, where Number would overflow on the same value in decimal.
        if (text.starts_with("0x")) return OperandHelper::Constant(arena_, static_cast<int32_t>(Hex(text.substr(2))));
        if (text.starts_with("-") || (!text.empty() && text[0] >= '0' && text[0] <= '9')) {
            return OperandHelper::Constant(arena_, Number(text));
        }
        if (text.starts_with("cb")) {
            std::size_t open = text.find('[');
            if (open == std::string_view::npos || !text.ends_with("]")) Fail("a constant-buffer operand is cbS[W]");
            // For "cb1[8]" the bracket is at 3, so the slot is the one character from 2 and the
            // word is the 6 - 3 - 2 = 1 character from 4.
            return OperandHelper::ConstantBuffer(arena_, Number(text.substr(2, open - 2)),
                                                 Number(text.substr(open + 1, text.size() - open - 2)));
        }
        // The prefixes are tested by case, so "CC" here and "cb" above do not collide, and a
        // register's number is whatever follows its prefix.
        if (text.starts_with("CC")) return Register(text.substr(2), Graphics::Shader::Decoders::RegisterType::Flag);
        if (text.starts_with("R")) return Register(text.substr(1), Graphics::Shader::Decoders::RegisterType::Gpr);
        if (text.starts_with("P")) return Register(text.substr(1), Graphics::Shader::Decoders::RegisterType::Predicate);
        if (text.starts_with("L")) return Shared(labels_, Number(text.substr(1)), [this] {
            return OperandHelper::Label(arena_);
        });
        if (text.starts_with("a")) return OperandHelper::Argument(arena_, Number(text.substr(1)));
        Fail("\"" + std::string(text) + "\" is no operand");
    }

    // "Name[.FP32|.FP64|.flags0x..][.Kind][[index]]"
    void ReadInstruction(std::string_view text, Instruction& inst, StorageKind& kind, int& index) {
        // The index comes off the end first, so that the loop over the dotted parts never sees
        // brackets. "Add.FP32[2]" gives index 2, then the name "Add", then the part "FP32", which
        // is combined into the instruction.
        index = 0;
        if (text.ends_with("]")) {
            std::size_t open = text.rfind('[');
            if (open == std::string_view::npos) Fail("an index is [n]");
            index = Number(text.substr(open + 1, text.size() - open - 2));
            text = text.substr(0, open);
        }
        std::size_t dot = text.find('.');
        std::string_view name = text.substr(0, dot);
        inst = InstructionNamed(name);
        kind = StorageKind::None;
        // Each turn drops the text up to the last dot found and looks for the next one. Type and
        // flag parts accumulate by OR on the named instruction, whereas a later storage kind
        // replaces an earlier one.
        while (dot != std::string_view::npos) {
            text.remove_prefix(dot + 1);
            dot = text.find('.');
            std::string_view part = text.substr(0, dot);
            if (part == "FP32") {
                inst = inst | Instruction::FP32;
            } else if (part == "FP64") {
                inst = inst | Instruction::FP64;
            } else if (part.starts_with("flags0x")) {
                inst = static_cast<Instruction>(static_cast<int>(inst) | static_cast<int>(Hex(part.substr(7))));
            } else if (part.starts_with("kind") && part.size() > 4 && part[4] >= '0' && part[4] <= '9') {
                // Only "kind" followed by a digit is read as a raw value. Other parts that begin
                // with "kind" go to the lookup by name.
                kind = static_cast<StorageKind>(Number(part.substr(4)));
            } else {
                kind = StorageKindNamed(part);
            }
        }
    }

    Instruction InstructionNamed(std::string_view name) const {
        // The numeric form carries the raw enum value, so "inst250" is value 250. It is not
        // compared with Instruction::Count.
        if (name.starts_with("inst")) return static_cast<Instruction>(Number(name.substr(4)));
        for (int i = 0; i < static_cast<int>(Instruction::Count); i++) {
            const char* known = IR::InstructionName(static_cast<Instruction>(i));
            // Values without a name return null and are skipped, because comparing the view with a
            // null pointer would be undefined.
            if (known != nullptr && name == known) return static_cast<Instruction>(i);
        }
        Fail("\"" + std::string(name) + "\" names no instruction");
    }

    StorageKind StorageKindNamed(std::string_view name) const {
        // The search probes the values 0 to 63 and takes the first whose name matches, so a kind
        // outside that range can be written only in its numeric form.
        for (int i = 0; i < 64; i++) {
            const char* known = IR::StorageKindName(static_cast<StorageKind>(i));
            if (known != nullptr && name == known) return static_cast<StorageKind>(i);
        }
        Fail("\"" + std::string(name) + "\" names no storage kind");
    }

    // Finds the enum value whose NameOf text matches by probing every value below limit. Text that
    // starts with a digit or a minus is taken as the value itself, and limit does not apply to it.
    template <typename E>
    E EnumNamed(std::string_view text, int limit) const {
        if (!text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '-')) {
            return static_cast<E>(Number(text));
        }
        for (int i = 0; i < limit; i++) {
            const char* known = Graphics::Shader::NameOf(static_cast<E>(i));
            if (known != nullptr && text == known) return static_cast<E>(i);
        }
        Fail("\"" + std::string(text) + "\" names no member");
    }

    // One node after its two-space indent. blocks: the function's blocks, for phi sources.
    IR::INode* ReadNode(std::string_view text, const std::vector<BasicBlock*>& blocks) {
        // Comments are recognised before anything else, since their text may hold " = " or commas
        // that the steps below would parse.
        if (text.starts_with("// ")) return arena_.New<IR::CommentNode>(std::string(text.substr(3)));
        // Callers trim each line, so a comment with no text arrives without its trailing space and
        // needs this case.
        if (text == "//") return arena_.New<IR::CommentNode>(std::string());

        std::vector<Operand*> dests;
        // The first " = " separates destinations from the operation. A node without it has no
        // destinations at this point, which the branch handling below depends on.
        std::size_t equals = text.find(" = ");
        if (equals != std::string_view::npos) {
            for (std::string_view dest : SplitList(text.substr(0, equals))) dests.push_back(ReadOperand(dest));
            text.remove_prefix(equals + 3);
        }

        if (text == "phi" || text.starts_with("phi ")) {
            if (dests.size() != 1 || dests[0] == nullptr) Fail("a phi has one destination");
            auto* phi = arena_.New<IR::PhiNode>(dests[0]);
            for (std::string_view source : SplitList(Trim(text.substr(3)))) {
                if (!source.starts_with("[b") || !source.ends_with("]")) Fail("a phi source is [bN: operand]");
                std::size_t colon = source.find(": ");
                if (colon == std::string_view::npos) Fail("a phi source is [bN: operand]");
                // In "[b2: %5]" the colon is at 3, so the block number is the one character from 2
                // and the operand is the 8 - 3 - 3 = 2 characters from 5.
                int block = Number(source.substr(2, colon - 2));
                // The blocks all exist by now when ReadIr calls, so a phi may name a later block,
                // as a loop header does. With the empty list from ReadOperations every source
                // fails here.
                if (block < 0 || block >= static_cast<int>(blocks.size())) Fail("a phi source names no block");
                phi->AddSource(blocks[static_cast<std::size_t>(block)],
                               ReadOperand(source.substr(colon + 2, source.size() - colon - 3)));
            }
            return phi;
        }

        std::size_t space = text.find(' ');
        Instruction inst;
        StorageKind kind;
        int index;
        ReadInstruction(text.substr(0, space), inst, kind, index);
        std::string_view rest = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);

        std::optional<std::string_view> texture;
        // The texture block is cut out before the arguments are split, because its own commas and
        // spaces would otherwise be read as operands.
        if (rest.starts_with("{")) {
            std::size_t close = rest.find('}');
            if (close == std::string_view::npos) Fail("a texture block ends with }");
            texture = rest.substr(1, close - 1);
            rest = Trim(rest.substr(close + 1));
        }
        bool precise = false;
        // The word must stand alone or be followed by a space, and it comes after a texture block
        // when there is one. It is removed here so that it is not parsed as an operand.
        if (rest == "precise" || rest.starts_with("precise ")) {
            precise = true;
            rest = Trim(rest.substr(7));
        }
        std::vector<Operand*> sources;
        for (std::string_view source : SplitList(rest)) sources.push_back(ReadOperand(source));

        // Branches and label marks print their destination (a label, or _ when it is missing) in
        // front of their sources.
        bool labelInst = inst == Instruction::MarkLabel || inst == Instruction::Branch ||
                         inst == Instruction::BranchIfTrue || inst == Instruction::BranchIfFalse;
        // "BranchIfTrue L3, %0" first reads as sources L3 and %0, and this moves L3 to the
        // destinations and leaves %0 as source 0. The null case keeps the condition at source 0
        // even when the label is printed as "_".
        if (labelInst && dests.empty() && !sources.empty() &&
            (sources[0] == nullptr || sources[0]->Type == IR::OperandType::Label)) {
            dests.push_back(sources[0]);
            sources.erase(sources.begin());
        }

        Operation* operation;
        if (texture) {
            std::vector<std::string_view> fields = SplitList(*texture);
            // The fields are sampler type, format, flags, set and binding, with an optional
            // sampler pair. The count is checked before the lambda below indexes them.
            if (fields.size() != 5 && fields.size() != 6) Fail("a texture block has 5 or 6 fields");
            auto field = [&](std::size_t i, std::string_view prefix) {
                if (!fields[i].starts_with(prefix)) Fail("texture field " + std::to_string(i) + " starts with " +
                                                         std::string(prefix));
                return fields[i].substr(prefix.size());
            };
            std::string_view flags = field(2, "flags 0x");
            auto* op = arena_.New<IR::TextureOperation>(
                inst, EnumNamed<SamplerType>(fields[0], 0x800), EnumNamed<TextureFormat>(fields[1], 256),
                static_cast<IR::TextureFlags>(Hex(flags)),
                Graphics::Shader::SetBindingPair{Number(field(3, "set ")), Number(field(4, "binding "))}, index,
                dests, sources);
            // For "sampler 0 3" the prefix is removed first, leaving "0 3", so the set is 0 and
            // the binding is 3. With five fields both members keep what the constructor gave them.
            if (fields.size() == 6) {
                std::string_view sampler = field(5, "sampler ");
                std::size_t gap = sampler.find(' ');
                op->SamplerSet = Number(sampler.substr(0, gap));
                op->SamplerBinding = Number(sampler.substr(gap + 1));
            }
            operation = op;
        } else {
            operation = arena_.New<Operation>(inst, index, dests, sources);
        }
        // Both kinds of operation pass through here, because neither constructor call above is
        // given the storage kind or the precise flag.
        operation->StorageKind = kind;
        operation->ForcePrecise = precise;
        return operation;
    }

private:
    // Returns the operand for a number and calls make only the first time that number appears. All
    // nodes naming %3 thus point to one object, without which its definition and its uses would
    // sit on different operands.
    template <typename F>
    Operand* Shared(std::map<int, Operand*>& operands, int number, F make) {
        auto [it, inserted] = operands.emplace(number, nullptr);
        if (inserted) it->second = make();
        return it->second;
    }

    Operand* Register(std::string_view digits, Graphics::Shader::Decoders::RegisterType type) {
        // OperandHelper::Register would fold RZ and PT into constants; the printer never shows those.
        return arena_.New<Operand>(Graphics::Shader::Decoders::Register(Number(digits), type));
    }

    Arena& arena_;
    // Keyed by the printed number and kept for the reader's lifetime, so a local written in one
    // block is the same operand when another block reads it.
    std::map<int, Operand*> locals_;
    std::map<int, Operand*> labels_;
    int line_ = 0;
    std::string_view text_;
};

// The edges of one header as plain numbers, with -1 for an absent edge. Preds keeps the listed
// order and any repeats, because ReadIr makes the edges in exactly that order.
struct Header {
    int Next = -1;
    int Branch = -1;
    std::vector<int> Preds;
};

// "block N[ -> next A[, branch B]][ (preds: x, y)]" with N the block's position.
Header ReadHeader(Reader& reader, std::string_view text, int position) {
    Header header;
    // For "block 2 -> next 3, branch 5 (preds: 0, 1)" this leaves "2 -> next 3, ...". The number
    // is checked, the edges are taken up to " (", and the rest from the bracket on goes to the
    // predecessor part.
    std::string_view rest = text.substr(6);
    std::size_t end = rest.find(' ');
    if (reader.Number(rest.substr(0, end)) != position) reader.Fail("blocks are numbered in order from 0");
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (rest.starts_with("-> ")) {
        rest.remove_prefix(3);
        std::size_t open = rest.find(" (");
        std::string_view edges = rest.substr(0, open);
        for (std::string_view edge : SplitList(edges)) {
            if (edge.starts_with("next ")) {
                header.Next = reader.Number(edge.substr(5));
            } else if (edge.starts_with("branch ")) {
                header.Branch = reader.Number(edge.substr(7));
            } else {
                reader.Fail("an edge is next N or branch N");
            }
        }
        rest = open == std::string_view::npos ? std::string_view() : rest.substr(open + 1);
    }
    if (rest.starts_with("(preds: ") && rest.ends_with(")")) {
        // The prefix "(preds: " has 8 characters and the closing bracket is one more, hence the 9:
        // from "(preds: 0, 1)" the 13 - 9 = 4 characters "0, 1" remain.
        for (std::string_view pred : SplitList(rest.substr(8, rest.size() - 9))) {
            header.Preds.push_back(reader.Number(pred));
        }
    } else if (!rest.empty()) {
        reader.Fail("a block header is block N[ -> next A[, branch B]][ (preds: ...)]");
    }
    return header;
}

} // namespace

std::vector<BasicBlock*> ReadIr(Arena& arena, std::string_view text) {
    Reader reader(arena);
    std::vector<std::string_view> lines = Lines(text);

    // First the blocks, so that phis and edges can name any of them.
    std::vector<BasicBlock*> blocks;
    std::vector<Header> headers;
    for (std::size_t i = 0; i < lines.size(); i++) {
        std::string_view line = Trim(lines[i]);
        reader.At(static_cast<int>(i + 1), line);
        if (!line.starts_with("block ")) continue;
        // The header is read before its block is added, so the current number of blocks is the
        // position that its printed number has to match.
        headers.push_back(ReadHeader(reader, line, static_cast<int>(blocks.size())));
        blocks.push_back(arena.New<BasicBlock>(static_cast<int>(blocks.size())));
    }
    auto block = [&](int number) {
        if (number < 0 || number >= static_cast<int>(blocks.size())) reader.Fail("an edge names no block");
        return blocks[static_cast<std::size_t>(number)];
    };

    // Counts headers again in the second pass, so that each node line goes to the block whose
    // header came last. It stays at -1 until the first header, which is how a stray node is
    // detected.
    int current = -1;
    for (std::size_t i = 0; i < lines.size(); i++) {
        std::string_view line = Trim(lines[i]);
        reader.At(static_cast<int>(i + 1), line);
        if (line.empty()) continue;
        if (line.starts_with("block ")) {
            current++;
            continue;
        }
        if (current < 0) reader.Fail("a node before the first block");
        blocks[static_cast<std::size_t>(current)]->Operations.AddLast(reader.ReadNode(line, blocks));
    }

    // Edges into each block in the order of its predecessor list: a block's predecessors are
    // listed in the order its incoming edges were made.
    std::vector<std::pair<bool, bool>> made(blocks.size(), {false, false}); // next, branch
    for (std::size_t target = 0; target < blocks.size(); target++) {
        for (int pred : headers[target].Preds) {
            // The lookup also checks the range of pred, so it must come before pred indexes the
            // two vectors below.
            BasicBlock* from = block(pred);
            auto& [next, branch] = made[static_cast<std::size_t>(pred)];
            const Header& header = headers[static_cast<std::size_t>(pred)];
            // The flags make every edge usable once. If block 0 has both next 1 and branch 1,
            // block 1 lists 0 twice: the first entry makes the next edge, the second the branch
            // edge, and a third would fail.
            if (!next && header.Next == static_cast<int>(target)) {
                from->SetNext(blocks[target]);
                next = true;
            } else if (!branch && header.Branch == static_cast<int>(target)) {
                from->SetBranch(blocks[target]);
                branch = true;
            } else {
                // A mismatch between two headers belongs to no single line, so the position is
                // cleared and the message names the blocks instead.
                reader.At(0, "");
                reader.Fail("block " + std::to_string(target) + " lists predecessor " + std::to_string(pred) +
                            ", which has no edge to it left");
            }
        }
    }
    // The loop above starts from the predecessor lists, so it cannot notice an edge that no list
    // mentions. This catches it, including an edge to a number beyond the last block.
    for (std::size_t i = 0; i < blocks.size(); i++) {
        if ((headers[i].Next >= 0 && !made[i].first) || (headers[i].Branch >= 0 && !made[i].second)) {
            reader.At(0, "");
            reader.Fail("an edge of block " + std::to_string(i) + " is missing from its target's predecessors");
        }
    }
    return blocks;
}

std::vector<Operation*> ReadOperations(Arena& arena, std::string_view text) {
    Reader reader(arena);
    std::vector<Operation*> operations;
    std::vector<std::string_view> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); i++) {
        std::string_view line = Trim(lines[i]);
        reader.At(static_cast<int>(i + 1), line);
        if (line.empty()) continue;
        IR::INode* node = reader.ReadNode(line, {});
        // A phi with sources has already failed in ReadNode for lack of blocks, so this stops the
        // phi that has none, before it is treated as an operation.
        if (node->IsPhi()) reader.Fail("a flat operation list has no phis");
        operations.push_back(node->AsOperation());
    }
    return operations;
}

std::string IrText(std::string_view text) {
    std::string result;
    for (std::string_view line : Lines(text)) {
        std::string_view trimmed = Trim(line);
        if (trimmed.empty()) continue;
        // A trimmed line that does not begin with "block " counts as a node and gets the indent,
        // and each kept line ends in a newline, the last one included.
        if (!trimmed.starts_with("block ")) result += "  ";
        result += trimmed;
        result += "\n";
    }
    return result;
}

} // namespace Kestrov::TestKit
