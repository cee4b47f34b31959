/*
 * Builds shader programs and job descriptions, runs them through the translator in process, and
 * sorts each result into a verdict. Code and a job go into Translate, whose Outcome goes to
 * Findings; there it is counted and, unless valid, filed under its verdict and its text with the
 * numbers removed. SweepInGroups drives that path for many cases at once, halving a group that is
 * not valid until the cases at fault stand alone. The instruction helpers draw random words whose
 * operands agree with what Prologue loads and VaryJob declares, and Tail stores the results.
 * Randomness comes from the caller's generator, so the order of draws decides the words.
 */
#include "sweep/SweepKit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "Accessor.h"
#include "Common/Failures.h"
#include "Pipeline.h"
#include "Shader/Instructions/InstTable.h"
#include "common/SpirvVal.h"

namespace SweepTests {

namespace Tr = Sh::Translation;
using Sh::Decoders::InstTable;

// The header is built as 20 words and written out low byte first, which gives the 80 bytes that
// precede the body. For a vertex shader, stage 1, word 0 is 1 | 3 << 5 | 1 << 10 = 0x461; for a
// fragment shader, stage 5, it is 0x1462.
std::vector<uint8_t> ProgramHeader(ShaderStage stage) {
    std::array<uint32_t, 20> w{};
    // Type 1 (2 for fragments), version 3, the stage.
    w[0] = (stage == ShaderStage::Fragment ? 2u : 1u) | 3u << 5 | static_cast<uint32_t>(stage) << 10;
    w[2] = 3u << 24;          // threads per input primitive
    w[3] = 7u << 24;          // triangle strip
    w[4] = 3;                 // at most 3 output vertices
    for (int i = 6; i <= 13; i++) w[static_cast<size_t>(i)] = 0xAAAAAAAAu; // every input perspective
    if (stage == ShaderStage::Fragment) w[18] = 0xFF; // colour targets 0 and 1
    std::vector<uint8_t> bytes;
    for (uint32_t word : w) {
        for (int b = 0; b < 4; b++) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return bytes;
}

// Rewrites word 0 in place and keeps its other bits, including the type in the low bits. Code
// shorter than one word is left as it is.
void Relabel(std::vector<uint8_t>& code, ShaderStage stage) {
    if (code.size() < 4) return;
    uint32_t w0 = 0;
    for (int b = 0; b < 4; b++) w0 |= static_cast<uint32_t>(code[static_cast<size_t>(b)]) << (8 * b);
    w0 = (w0 & ~(0xFu << 10)) | static_cast<uint32_t>(stage) << 10;
    for (int b = 0; b < 4; b++) code[static_cast<size_t>(b)] = static_cast<uint8_t>(w0 >> (8 * b));
}

std::vector<uint8_t> StageCode(ShaderStage stage, const Asm& body) {
    std::vector<uint8_t> bytes;
    if (stage != ShaderStage::Compute) bytes = ProgramHeader(stage);
    std::vector<uint8_t> code = body.Bytes();
    bytes.insert(bytes.end(), code.begin(), code.end());
    return bytes;
}

Xlate::Json StageJob(ShaderStage stage) {
    Xlate::Json job = Xlate::Json::object();
    job["key"] = "sweep";
    job["code"] = "code.bin";
    if (stage == ShaderStage::Compute) {
        job["stage"] = "cs";
        job["local"] = Xlate::Json::array({32, 1, 1});
        job["shared"] = 1024;
    } else {
        // Indexed by the stage's numeric value, so the order must follow the enum. Compute is
        // handled above; its entry keeps the later indices aligned.
        static constexpr const char* Keys[] = {"cs", "vs", "tcs", "tes", "gs", "fs"};
        job["stage"] = Keys[static_cast<size_t>(stage)];
    }
    return job;
}

// Replaces the texture, image, attribute and output tables whole, so a caller that wants to keep
// its own must put them back afterwards. The settings depend on the variant alone: variant 3 gives
// subgroup size 8, early fragment tests and zeroed locals, with softfloat64 and reduced off.
void VaryJob(Xlate::Json& job, int variant) {
    static constexpr const char* Textures[TextureSlots] = {
        "2d",         "1d",       "1darray",    "2darray",        "3d",       "cube",
        "cubearray",  "2dms",     "2dmsarray",  "buffer",         "2d_depth", "2darray_depth",
        "cube_depth", "1d_depth", "2d_stencil", "cubearray_depth"};
    struct Image {
        const char* Type;
        const char* Format; // none: the format is unknown
    };
    static constexpr Image Images[ImageSlots] = {
        {"2d", "R32Uint"},
        {"1d", "R32Float"},
        {"2darray", "R8G8B8A8Unorm"},
        {"3d", "R32Sint"},
        {"buffer", "R32Uint"},
        {"2d", "R16G16B16A16Float"},
        {"1darray", "R32G32Uint"},
        {"2d", nullptr},
    };
    Xlate::Json textures = Xlate::Json::object();
    for (int slot = 0; slot < TextureSlots; slot++) textures[std::to_string(slot)] = Textures[slot];
    job["tex"] = textures;
    Xlate::Json images = Xlate::Json::object();
    for (int k = 0; k < ImageSlots; k++) {
        Xlate::Json image = Xlate::Json::object();
        image["type"] = Images[k].Type;
        if (Images[k].Format != nullptr) image["fmt"] = Images[k].Format;
        images[std::to_string(FirstImageSlot + k)] = image;
    }
    job["img"] = images;
    static constexpr int Subgroups[] = {32, 8, 64, 128};
    // Halving first makes two neighbouring variants share a size: 0 and 1 take 32, 2 and 3 take 8,
    // and variant 8 is back at 32. The flags below use other divisors, so they change out of step
    // with the size and with one another.
    job["subgroup"] = Subgroups[(variant / 2) % 4];
    job["softfloat64"] = variant % 3 == 1;
    job["early_fragment_tests"] = variant % 4 == 3;
    job["reduced"] = variant % 5 == 2;
    job["zero_locals"] = variant % 3 == 0;
    // Integer vertex attributes and fragment outputs at some locations.
    Xlate::Json attributes = Xlate::Json::object();
    Xlate::Json outputs = Xlate::Json::object();
    for (int location = 0; location < 8; location++) {
        // A kind of 0 leaves the location undeclared; otherwise attribute and output get opposite
        // signedness. With variant 3, location 0 is skipped, location 1 has a sint attribute and a
        // uint output, and location 2 the reverse.
        int kind = (location + variant) % 3;
        if (kind == 0) continue;
        attributes[std::to_string(location)] = kind == 1 ? "sint" : "uint";
        outputs[std::to_string(location)] = kind == 1 ? "uint" : "sint";
    }
    job["attr"] = attributes;
    job["fout"] = outputs;
}

namespace {

std::string FirstLine(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

// Whether a failure is a fault of ours rather than a clear word about the input: a broken IR
// invariant, a null reference or a bad cast, or a failure that says no more than its kind's
// default message (a lookup or an index that went wrong inside).
bool IsInternal(const Kestrov::XlateException& failure) {
    std::string_view kind = failure.Kind();
    std::string_view message = failure.what();
    if (kind == "InvalidOperationException" && message.starts_with("IR check after")) return true;
    if (kind == "NullReferenceException" || kind == "InvalidCastException") return true;
    // Built once, on the first failure that gets this far. The whole message is compared, so a
    // failure that adds any detail to its default text does not match.
    static const std::vector<std::string> defaults = {
        Kestrov::ArgumentException().what(),         Kestrov::ArgumentNullException().what(),
        Kestrov::ArgumentOutOfRangeException().what(), Kestrov::IndexOutOfRangeException().what(),
        Kestrov::InvalidOperationException().what(), Kestrov::KeyNotFoundException().what(),
        Kestrov::NotSupportedException().what()};
    return std::find(defaults.begin(), defaults.end(), message) != defaults.end();
}

} // namespace

// Success is the default verdict, so only the paths that find something wrong write to the
// outcome. Validation runs inside the same try block, and an exception from it is classified like
// one from the translation.
Outcome Translate(std::vector<uint8_t> code, const Xlate::Json& job) {
    Outcome outcome;
    try {
        Xlate::Accessor accessor(std::move(code), job);
        Tr::TranslationFlags flags = Tr::TranslationFlags::None;
        auto debug = job.find("debug");
        // A job without a debug key gets debug comments; only an explicit false turns them off.
        if (debug == job.end() || *debug != false) flags = flags | Tr::TranslationFlags::DebugMode;
        if (job.value("stage", "") == "cs") flags = flags | Tr::TranslationFlags::Compute;
        Tr::TranslationOptions options{Tr::TargetLanguage::Spirv, Tr::HostApi::Vulkan, flags};
        // Turns on the IR checks, whose failures IsInternal recognises by the start of their
        // message.
        options.VerifyIr = true;
        Sh::ShaderProgram program = Xlate::RunPipeline(accessor, options);
        if (!program.BinaryCode) {
            outcome.Result = Verdict::InternalFailure;
            outcome.Text = "reported as translated without a module";
            return outcome;
        }
        // An empty string means that the validator accepted the module.
        std::string messages = Kestrov::Testing::ValidateSpirv(*program.BinaryCode);
        if (!messages.empty()) {
            outcome.Result = Verdict::InvalidModule;
            outcome.Text = messages;
        }
    } catch (const Kestrov::XlateException& failure) {
        // Only the first line is kept, with the kind in front, so that equal messages of different
        // kinds stay apart in the findings.
        outcome.Text = std::string(failure.Kind()) + ": " + FirstLine(failure.what());
        outcome.Result = IsInternal(failure) ? Verdict::InternalFailure : Verdict::Failed;
    } catch (const std::exception& escaped) {
        outcome.Result = Verdict::InternalFailure;
        outcome.Text = std::string("escaped the translator's failures: ") + escaped.what();
    }
    return outcome;
}

// Turns "word 12: Expected 3 operands, found 14" into "Expected # operands, found #", so the same
// fault at another place or with other ids gives the same key.
std::string FaultClass(const std::string& messages) {
    // "word 123: <message>\n  %45 = OpFoo ...": the first message, without positions and ids. A
    // message that ends in a colon (a function that the entry point calls) takes the reason on the
    // next line.
    std::string first = FirstLine(messages);
    if (first.starts_with("word ")) {
        size_t colon = first.find(": ");
        if (colon != std::string::npos) first = first.substr(colon + 2);
    }
    if (first.ends_with(":") && messages.find('\n') != std::string::npos) {
        first += " " + FirstLine(std::string_view(messages).substr(messages.find('\n') + 1));
    }
    std::string text;
    bool inNumber = false;
    for (char c : first) {
        // A run of digits becomes a single mark, so %7 and %1234 both turn into %#. The cast is
        // needed because isdigit is undefined for negative char values.
        bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (digit && !inNumber) text += '#';
        inNumber = digit;
        if (!digit) text += c;
    }
    return text;
}

void Findings::Add(const std::string& caseName, const Outcome& outcome) {
    cases_++;
    counts_[outcome.Result]++;
    if (outcome.Result == Verdict::Valid) return;
    std::string key = FaultClass(outcome.Text);
    // The verdict is part of the key, so the same text under two verdicts makes two entries.
    // Indexing creates a new entry with a count of zero, which is how the first case is told from
    // later ones.
    Kind& kind = kinds_[{outcome.Result, key}];
    if (kind.Count++ == 0) {
        kind.FirstCase = caseName;
        // The key has lost its numbers and further lines, so the first case keeps the validator's
        // full text for tracking the fault down.
        if (outcome.Result == Verdict::InvalidModule) kind.FirstCase += "\n" + outcome.Text;
    }
}

int Findings::Count(Verdict verdict) const {
    auto found = counts_.find(verdict);
    return found == counts_.end() ? 0 : found->second;
}

// Returns an empty string when nothing is at fault, which a test can compare against. Entries come
// in map order, by verdict and then by text, whatever order the cases ran in.
std::string Findings::Faults() const {
    std::string text;
    for (const auto& [key, kind] : kinds_) {
        if (key.first == Verdict::Failed) continue;
        const char* what = key.first == Verdict::InvalidModule ? "invalid module" : "internal failure";
        text += fmt::format("{} ({} cases): {}\n  first: {}\n", what, kind.Count, key.second, kind.FirstCase);
    }
    return text;
}

std::string Findings::FailureTexts() const {
    std::string text;
    for (const auto& [key, kind] : kinds_) {
        if (key.first != Verdict::Failed) continue;
        text += fmt::format("  {} x {} (first: {})\n", kind.Count, key.second, kind.FirstCase);
    }
    return text;
}

namespace {

// Returns whether the range translated to a valid module; records single cases and groups whose
// halves pass.
bool SweepRange(Findings& findings, const GroupSweep& sweep, int first, int last) {
    std::vector<uint8_t> code = StageCode(sweep.Stage, sweep.Program(first, last));
    Outcome outcome = Translate(std::move(code), sweep.Job);
    if (outcome.Result == Verdict::Valid) {
        // One valid program vouches for each case in it, so the counts are per case and not per
        // translation.
        for (int i = first; i < last; i++) findings.Add(sweep.Name(i), outcome);
        return true;
    }
    if (last - first == 1) {
        findings.Add(sweep.Name(first), outcome);
        return false;
    }
    int middle = first + (last - first) / 2;
    // Both halves run before either result is looked at, so a bad lower half does not hide faults
    // in the upper one.
    bool lower = SweepRange(findings, sweep, first, middle);
    bool upper = SweepRange(findings, sweep, middle, last);
    if (lower && upper) {
        findings.Add(fmt::format("{} to {} together", sweep.Name(first), sweep.Name(last - 1)), outcome);
    }
    // False even when both halves passed: the failure is now recorded for this group, and the
    // enclosing groups must not report it again as their own.
    return false;
}

} // namespace

// The last group may be shorter: 10 cases in groups of 4 give [0, 4), [4, 8) and [8, 10). The
// group size must be positive for the loop to advance.
void SweepInGroups(Findings& findings, const GroupSweep& sweep, int cases, int groupSize) {
    for (int first = 0; first < cases; first += groupSize) {
        SweepRange(findings, sweep, first, std::min(cases, first + groupSize));
    }
}

// Value bits that do not fit are dropped, so neighbouring fields stay intact. With a width of 19,
// the value 0x80001 puts 1 into the field and its bit 19 into the extra bit; a negative Extra
// means the field has none. The width must be below 64 for the mask to be formed.
uint64_t SetField(uint64_t word, const FieldDesc& field, uint64_t value) {
    uint64_t mask = (uint64_t{1} << field.Width) - 1;
    word = (word & ~(mask << field.Lo)) | ((value & mask) << field.Lo);
    if (field.Extra >= 0) {
        uint64_t extra = (value >> field.Width) & 1u;
        word = (word & ~(uint64_t{1} << field.Extra)) | (extra << field.Extra);
    }
    return word;
}

// A type other than Bool and Int is enough by itself. A plain Int counts only by the end of its
// name, so an Int called LsSize is a mode and one called Offset is not.
bool IsModeField(const FieldDesc& field) {
    if (field.Type == "Bool") return false;
    if (field.Type != "Int") return true;
    return field.Name.ends_with("Mode") || field.Name.ends_with("Op") || field.Name.ends_with("Size");
}

// The count must not be zero, as it is the divisor. Each call takes exactly one value from the
// generator.
uint64_t Pick(std::mt19937_64& random, uint64_t count) {
    return random() % count;
}

namespace {

uint64_t Register(std::mt19937_64& random) {
    // Mostly even registers (pairs and quads start there), sometimes odd ones and RZ.
    uint64_t roll = Pick(random, 16);
    // Of 16 rolls, 11 give R0, R2, R4 or R6, 3 give R1, R3, R5 or R7, and 2 give RZ. Prologue
    // loads all of these but RZ, so sources named here hold known data.
    if (roll < 11) return 2 * Pick(random, 4);
    if (roll < 14) return 2 * Pick(random, 4) + 1;
    return RZ;
}

uint64_t Predicate(std::mt19937_64& random) {
    static constexpr uint64_t Choices[] = {0, 1, PT};
    return Choices[Pick(random, 3)];
}

// A plausible value for the named operand field, or none (the field keeps its random bits).
bool PlausibleValue(std::string_view name, std::mt19937_64& random, uint64_t& value, bool guarded) {
    if (name == "Dest" || name == "SrcA" || name == "SrcB" || name == "SrcC" || name == "Dest2") {
        value = Register(random);
    } else if (name == "Pred") {
        // A guarded instruction runs under P0 or P1, inverted or not. An unguarded one must have
        // PT without inversion, or it would not execute.
        value = guarded ? Pick(random, 2) : PT;
    } else if (name == "PredInv") {
        value = guarded ? Pick(random, 2) : 0;
    } else if (name == "SrcPred" || name == "SrcAPred" || name == "Src1Pred" || name.starts_with("DestPred")) {
        value = Predicate(random);
    } else if (name == "CbufSlot") {
        value = Pick(random, 4);
    } else if (name == "CbufOffset") {
        value = Pick(random, 64);
    } else if (name == "TexHandle") {
        // One of the job's texture slots or one of its image slots.
        value = Pick(random, 2) == 0 ? TextureHandle(static_cast<int>(Pick(random, TextureSlots)))
                                     : TextureHandle(FirstImageSlot + static_cast<int>(Pick(random, ImageSlots)));
    } else if (name == "Offset") {
        // A multiple of 4 from 0 to 60, which keeps the offset aligned to a word.
        value = 4 * Pick(random, 16);
    } else {
        return false;
    }
    return true;
}

} // namespace

// Draws candidates until the decoder's table maps one back to this row, because a pattern with
// don't-care bits can overlap another row. After 32 attempts those bits stay zero, and after 64
// the assembler's encoding of the form is returned instead.
uint64_t InstructionWord(int row, std::mt19937_64& random) {
    const FormRow& form = Rows[row];
    const auto& table = InstTable::Entries();
    for (int attempt = 0; attempt < 64; attempt++) {
        uint64_t word = random() & ((uint64_t{1} << 50) - 1);
        for (int i = 0; i < 14; i++) {
            // The 14 pattern characters stand for bits 63 down to 50; the random draw above fills
            // only the 50 bits below them.
            uint64_t bit = uint64_t{1} << (63 - i);
            char c = form.Pattern[static_cast<size_t>(i)];
            if (c == '1' || (c == 'x' && attempt < 32 && (random() & 1) != 0)) word |= bit;
        }
        // Drawn once for the whole word, so that the guard predicate and its inversion agree on
        // whether there is a guard.
        bool guarded = Pick(random, 4) == 0;
        for (const FieldDesc& field : Fields) {
            if (field.Form != form.Form) continue;
            uint64_t value = 0;
            if (PlausibleValue(field.Name, random, value, guarded)) word = SetField(word, field, value);
        }
        // The lookup comes after the fields are set, so it tests the finished word.
        if (table[word >> 50].Row == row) return word;
    }
    return Asm::Encode(form.Form);
}

uint64_t BranchToNext(uint64_t word, uint64_t here) {
    // Scheduling words take every fourth slot.
    uint64_t next = here + 8;
    if (next % 32 == 0) next += 8;
    // The displacement counts from the end of the branch. At address 8 the next instruction is at
    // 16 and it is 0; at 24 the slot at 32 holds scheduling, so the target is 40 and it is 8. It
    // goes into the 24 bits from bit 20.
    auto displacement = static_cast<uint64_t>(static_cast<int64_t>(next) - static_cast<int64_t>(here + 8));
    return (word & ~(uint64_t{0xFFFFFF} << 20)) | ((displacement & 0xFFFFFFu) << 20);
}

// Has to come before the instructions under test, which take their operands from these registers
// and predicates.
void Prologue(Asm& a) {
    for (int r = 0; r < 8; r++) a.Op("MovC", {{"Dest", r}, {"CbufSlot", 3}, {"CbufOffset", r}});
    a.Op("IsetpR", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 0}, {"SrcB", 1}, {"IComp", 1}, {"SrcPred", PT}});
    a.Op("IsetpR", {{"DestPred", 1}, {"DestPredInv", PT}, {"SrcA", 2}, {"SrcB", 3}, {"IComp", 2}, {"SrcPred", PT}});
}

void Tail(Asm& a) {
    constexpr int Record = 0x140 / 4;
    // Words 80 and 81 of the constant buffer hold the address. The two adds to RZ, joined by the
    // carry, place it in R20 and R21, clear of the registers stored below.
    a.Op("IaddC", {{"Dest", 20}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record}, {"WriteCC", 1}});
    a.Op("IaddC", {{"Dest", 21}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record + 1}, {"X", 1}});
    // The mask 0x7F selects the seven predicates P0 to P6. This must precede the loop, which
    // stores R13 last, at byte 52.
    a.Op("P2rI", {{"Dest", 13}, {"SrcA", RZ}, {"Imm20", 0x7F}});
    for (int r = 0; r <= 13; r++) {
        a.Op("Stg", {{"Dest", r}, {"SrcA", 20}, {"Offset", 4 * r}, {"E", 1}, {"LsSize", 4}});
    }
    a.Op("Exit");
}

} // namespace SweepTests
