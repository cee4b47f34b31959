/*
 * Answers a shader translator's questions from one JSON job and the shader's bytes, filling in
 * defaults where the job is silent. The constructor decodes "c1" and then asks each checking
 * question once, so a malformed job fails at construction and not midway through a translation. A
 * texture question turns a handle into a slot with TexSlot, records the slot as queried and looks
 * up its entry in the job; some defaults also leave a line in Notes. Bindings of every kind come
 * from the one counter NextBinding, so the order of the Allocate calls decides the numbers.
 */
#include "Accessor.h"

#include <fmt/format.h>

#include <algorithm>

#include "Common/Failures.h"

namespace Xlate {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;

namespace {

// Gives 0 to 15, or -1 for any other character, which the constructor turns into a failure.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cast makes a negative value print as its 32-bit pattern: -1 becomes FFFFFFFF.
std::string Hex(int value) { return fmt::format("{:X}", static_cast<uint32_t>(value)); }

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Takes its word by value because it cuts the suffix off: "2darray_depth" is matched as "2darray".
// The suffix itself does not affect the result; QueryTextureIsStencil looks at it separately.
SamplerType SamplerTypeOfWord(std::string word) {
    if (EndsWith(word, "_depth")) word.resize(word.size() - 6);
    if (EndsWith(word, "_stencil")) word.resize(word.size() - 8);
    if (word == "1d") return SamplerType::Texture1D;
    if (word == "buffer") return SamplerType::TextureBuffer;
    if (word == "3d") return SamplerType::Texture3D;
    if (word == "cube") return SamplerType::TextureCube;
    if (word == "1darray") return SamplerType::Texture1D | SamplerType::Array;
    if (word == "2darray") return SamplerType::Texture2D | SamplerType::Array;
    if (word == "cubearray") return SamplerType::TextureCube | SamplerType::Array;
    if (word == "2dms") return SamplerType::Texture2D | SamplerType::Multisample;
    if (word == "2dmsarray") return SamplerType::Texture2D | SamplerType::Array | SamplerType::Multisample;
    // Reached by "2d" and also by every word not listed above, without a note or a failure.
    return SamplerType::Texture2D;
}

// A fixed set, so the result does not depend on the locale as isspace would.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A member name of "attr" or "fout": decimal digits with optional surrounding blanks and sign.
int ParseLocation(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) begin++;
    while (end > begin && IsBlank(text[end - 1])) end--;
    bool negative = false;
    // At most one sign, directly before the digits: " +7 " gives 7, while "+ 7" fails in the loop
    // on its blank.
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        begin++;
    }
    // Catches text with no digits at all, such as "", "  " or "-".
    if (begin == end) throw FormatException("The input string '" + text + "' was not in a correct format.");
    int64_t value = 0;
    for (std::size_t i = begin; i < end; i++) {
        if (text[i] < '0' || text[i] > '9') {
            throw FormatException("The input string '" + text + "' was not in a correct format.");
        }
        value = value * 10 + (text[i] - '0');
        // Stopping at one past INT32_MAX keeps value far from 64-bit overflow however long the
        // text is, and still lets -2147483648 through. The check after the loop rejects a positive
        // 2147483648.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            throw OverflowException("Value was either too large or too small for an Int32.");
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX) throw OverflowException("Value was either too large or too small for an Int32.");
    return static_cast<int>(value);
}

// Fills types from a job object that maps locations to type words. Locations not named keep what
// the caller put there, and a member that is missing or no object changes nothing. The array's
// length N sets the permitted range, so the same code serves 32 attributes and 8 outputs.
template <std::size_t N>
void ReadTypes(const Json& job, const char* member, std::array<AttributeType, N>& types) {
    const Json* map = Member(job, member);
    if (map == nullptr || !map->is_object()) return;
    for (auto it = map->begin(); it != map->end(); ++it) {
        int location = ParseLocation(it.key());
        if (location < 0 || static_cast<std::size_t>(location) >= N) {
            throw IndexOutOfRangeException(std::string("The job's \"") + member + "\" names location " +
                                           std::to_string(location) + ", outside 0 to " + std::to_string(N - 1) +
                                           ".");
        }
        std::optional<std::string> text;
        // A null value leaves text empty, which Attr reads as Float.
        if (!it.value().is_null()) text = AsString(it.value());
        types[static_cast<std::size_t>(location)] = Accessor::Attr(text);
    }
}

// Strict: a number 1 or the text "true" counts as false and raises no error.
bool IsJsonTrue(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// value & (value - 1) clears the lowest set bit, so only a power of two leaves zero: 64 & 63 is 0,
// but 48 & 47 is 32. Zero would pass that test, hence the first condition.
bool IsPositivePowerOfTwo(int value) { return value > 0 && (value & (value - 1)) == 0; }

} // namespace

Accessor::Accessor(std::vector<uint8_t> code, const Json& job) : Code(std::move(code)), Job(job) {
    if (const Json* c1 = Member(job, "c1")) {
        const std::string& text = AsString(*c1);
        // Checked before the loop, which reads two digits at a time and would index past the last
        // one.
        if (text.size() % 2 != 0) {
            throw FormatException("The job's \"c1\" has an odd number of hexadecimal digits.");
        }
        C1.reserve(text.size() / 2);
        for (std::size_t i = 0; i < text.size(); i += 2) {
            int high = HexDigit(text[i]);
            int low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0) {
                throw FormatException("The job's \"c1\" holds a character that is not a hexadecimal digit.");
            }
            // The first digit is the high half: "1f" becomes 1 * 16 + 15 = 31.
            C1.push_back(static_cast<uint8_t>(high * 16 + low));
        }
    }
    CheckMembers();
}

// A malformed member fails the job whatever the shader asks: checked only when its question came,
// "gather_bias": 32 passed in every shader without a gather and "subgroup": 256 in every one
// without a subgroup operation. The questions read their members and check them, so each is asked
// once here and fails with its own text; none of these leaves a note or records a slot.
void Accessor::CheckMembers() {
    CheckSlots("tex");
    CheckSlots("img");
    for (int component = 0; component < 3; component++) QueryComputeLocalSize(component);
    QueryComputeSharedMemorySize();
    // Called for its reading of "attr" and "fout"; the state it builds is dropped.
    QueryGraphicsState();
    QueryHostGatherBiasPrecision();
    QueryHostReducedPrecision();
    QueryHostStorageBufferOffsetAlignment();
    QueryHostSubgroupSize();
}

// What Get and QueryTextureFormat read of a slot that a question may name: its value, text or an
// object, and the object's "type" and, for an image, "fmt", text each. A member whose name is no
// slot number (0 to 127 in decimal, as SlotAt gives them) is never read.
void Accessor::CheckSlots(std::string_view kind) const {
    const Json* map = Member(Job, kind);
    if (map == nullptr || !map->is_object()) return;
    for (auto it = map->begin(); it != map->end(); ++it) {
        const std::string& name = it.key();
        // The limit of three characters also keeps std::stoi below from overflowing.
        bool digits = !name.empty() && name.size() <= 3 &&
                      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        // "07" is skipped because Get looks slots up by std::to_string, which gives "7".
        if (!digits || (name.size() > 1 && name[0] == '0') || std::stoi(name) > MaxTextureSlot) continue;
        const Json& value = it.value();
        if (value.is_null()) continue;
        if (!value.is_object()) {
            // Called only for its check that the value is text; the result is not needed.
            AsString(value);
            continue;
        }
        if (const Json* type = Member(value, "type")) AsString(*type);
        // QueryTextureFormat reads "fmt" from "img" alone, so a "fmt" under "tex" is not checked.
        if (kind == "img") {
            if (const Json* format = Member(value, "fmt")) AsString(*format);
        }
    }
}

// Messages are dropped; what the caller should learn goes into Notes.
void Accessor::Log(const std::string& message) { (void)message; }

void Accessor::AddNote(const std::string& text) {
    // A linear search, so Notes keeps the order in which things were first noted. The queries
    // below push their own notes directly, and those may repeat.
    if (std::find(Notes.begin(), Notes.end(), text) == Notes.end()) Notes.push_back(text);
}

// Returns every whole 8-byte word from address to the end of the code, whatever minimum was asked
// for. Bytes left over are dropped: 20 bytes from address 0 give two words.
std::vector<uint64_t> Accessor::GetCode(uint64_t address, int minimumSize) {
    (void)minimumSize;
    // An address equal to the size is allowed and gives an empty list. A larger one would make the
    // subtraction below wrap.
    if (address > Code.size()) {
        throw ArgumentOutOfRangeException(fmt::format("The code address 0x{:X} is past the end of the code (0x{:X} bytes).",
                                                      address, Code.size()));
    }
    std::size_t start = static_cast<std::size_t>(address);
    std::size_t count = (Code.size() - start) / 8;
    std::vector<uint64_t> words(count);
    for (std::size_t i = 0; i < count; i++) {
        uint64_t word = 0;
        // Words are little-endian, so the highest byte is shifted in first.
        for (int b = 7; b >= 0; b--) word = (word << 8) | Code[start + i * 8 + static_cast<std::size_t>(b)];
        words[i] = word;
    }
    return words;
}

int Accessor::ConstantBuffer1Read(int offset) {
    // Widened to 64 bits so that an offset near INT32_MAX cannot overflow. With 16 bytes of c1 the
    // last readable offset is 12; alignment is not required.
    if (offset >= 0 && static_cast<int64_t>(offset) + 4 <= static_cast<int64_t>(C1.size())) {
        std::size_t at = static_cast<std::size_t>(offset);
        uint32_t value = static_cast<uint32_t>(C1[at]) | static_cast<uint32_t>(C1[at + 1]) << 8 |
                         static_cast<uint32_t>(C1[at + 2]) << 16 | static_cast<uint32_t>(C1[at + 3]) << 24;
        return static_cast<int>(value);
    }
    // An out-of-range read is no error: it is noted and answered with 0.
    Notes.push_back("c1 read out of range +" + Hex(offset) + " (c1 is " + std::to_string(C1.size()) + " bytes)");
    return 0;
}

// Slots are 8 bytes apart from byte 360 on, 128 in all: 360 is slot 0, 368 is slot 1 and 1376 is
// slot 127. An offset between two slots, such as 364, gives -1.
int Accessor::SlotAt(int offset) {
    if (offset >= 360 && offset <= 1383 && (offset - 360) % 8 == 0) return (offset - 360) / 8;
    return -1;
}

// The low 14 bits of a handle count 4-byte words, so handle 90 means byte 360 and slot 0.
int Accessor::TexSlot(int handle, int cbufSlot) {
    // A negative cbufSlot skips this test. Otherwise the low 16 bits must name buffer 2, the one
    // that SlotAt describes.
    if (cbufSlot >= 0 && (cbufSlot & 0xFFFF) != 2) return -1;
    int slot = SlotAt((handle & 0x3FFF) * 4);
    // When the low field names no slot and the top four bits are 1, the next 14 bits are tried.
    // Handle 0x10170000 has 0 in the low field and 92 in the next, so it gives byte 368 and slot
    // 1.
    if (slot < 0 && (static_cast<uint32_t>(handle) >> 28) == 1) {
        return SlotAt(((handle >> 14) & 0x3FFF) * 4);
    }
    return slot;
}

// A slot's entry may be the type word itself or an object with a "type". The result is empty when
// the slot or its "type" is absent, which leaves the default to the caller.
std::optional<std::string> Accessor::Get(std::string_view kind, int slot) const {
    const Json* map = Member(Job, kind);
    if (map == nullptr || !map->is_object()) return std::nullopt;
    const Json* entry = Member(*map, std::to_string(slot));
    if (entry == nullptr) return std::nullopt;
    if (!entry->is_object()) return AsString(*entry);
    const Json* type = Member(*entry, "type");
    if (type == nullptr) return std::nullopt;
    return AsString(*type);
}

SamplerType Accessor::QuerySamplerType(int handle, int cbufSlot) {
    int slot = TexSlot(handle, cbufSlot);
    std::optional<std::string> word;
    if (slot >= 0) {
        // Recorded before the lookup, so a slot without a type is still listed as used.
        TexQueried.insert(slot);
        word = Get("tex", slot);
        // "tex" wins when both objects name the slot. A type found under "img" is still recorded
        // in TexQueried.
        if (!word) word = Get("img", slot);
    }
    if (!word) {
        Notes.push_back("texture handle " + Hex(handle) + " (bank " + std::to_string(cbufSlot) + ", slot " +
                        std::to_string(slot) + ") has no type, taken as 2D");
        return SamplerType::Texture2D;
    }
    return SamplerTypeOfWord(*word);
}

// Looks only at "tex", and answers false without a note when the slot or its type is unknown.
bool Accessor::QueryTextureIsStencil(int handle, int cbufSlot) {
    int slot = TexSlot(handle, cbufSlot);
    if (slot < 0) return false;
    TexQueried.insert(slot);
    std::optional<std::string> word = Get("tex", slot);
    return word && EndsWith(*word, "_stencil");
}

TextureFormat Accessor::QueryTextureFormat(int handle, int cbufSlot) {
    int slot = TexSlot(handle, cbufSlot);
    if (slot >= 0) {
        ImgQueried.insert(slot);
        const Json* images = Member(Job, "img");
        // Looks the entry up itself, since Get returns only the type. An entry given as a plain
        // word has no place for a format and ends at the note below.
        const Json* entry = images != nullptr && images->is_object() ? Member(*images, std::to_string(slot)) : nullptr;
        const Json* format = entry != nullptr && entry->is_object() ? Member(*entry, "fmt") : nullptr;
        if (format != nullptr) {
            std::optional<TextureFormat> parsed = TextureFormatExtensions::Parse(AsString(*format));
            // A format name that Parse does not know gets the same default as a missing one, but
            // leaves no note.
            return parsed ? *parsed : TextureFormat::R8G8B8A8Unorm;
        }
    }
    Notes.push_back("image handle " + Hex(handle) + " slot " + std::to_string(slot) +
                    " has no format, taken as R8G8B8A8Unorm");
    return TextureFormat::R8G8B8A8Unorm;
}

int Accessor::Local(int index) const {
    const Json* local = Member(Job, "local");
    // A missing array or a component past its end counts as 1, so a job may give fewer than three
    // sizes.
    if (local == nullptr || !local->is_array() || index < 0 || static_cast<std::size_t>(index) >= local->size()) {
        return 1;
    }
    return AsInt32((*local)[static_cast<std::size_t>(index)]);
}

int Accessor::QueryComputeLocalSize(int component) {
    int size = Local(component);
    if (size < 1) {
        throw ArgumentOutOfRangeException("The job's \"local\" size " + std::to_string(size) + " for component " +
                                          std::to_string(component) + " is below 1.");
    }
    return size;
}

// Fixed: no job member changes it.
int Accessor::QueryComputeLocalMemorySize() { return 4096; }

int Accessor::QueryComputeSharedMemorySize() {
    const Json* shared = Member(Job, "shared");
    int size = shared == nullptr ? 0 : AsInt32(*shared);
    if (size < 0 || size > 65536) {
        throw ArgumentOutOfRangeException("The job's \"shared\" size " + std::to_string(size) +
                                          " is outside 0 to 65536 bytes.");
    }
    return size;
}

AttributeType Accessor::Attr(const std::optional<std::string>& text) {
    // An empty optional is unequal to any text, so a missing type falls through to Float, as does
    // any unknown word.
    if (text == "sint") return AttributeType::Sint;
    if (text == "uint") return AttributeType::Uint;
    return AttributeType::Float;
}

// Only the early fragment tests, the attribute types and the output types come from the job; the
// other arguments are constants.
GpuGraphicsState Accessor::QueryGraphicsState() {
    std::array<AttributeType, 32> attributes{};
    std::array<AttributeType, 8> outputs{};
    ReadTypes(Job, "attr", attributes);
    ReadTypes(Job, "fout", outputs);
    bool earlyFragmentTests = IsJsonTrue(Member(Job, "early_fragment_tests"));
    return GpuGraphicsState(earlyFragmentTests, InputTopology::Triangles, false, TessPatchType::Triangles,
                            TessSpacing::EqualSpacing, false, false, false, false, false, 1.0f, AlphaTestOp::Always,
                            0.0f, attributes, false, outputs, false, false, true, false);
}

// The job states the opposite, so without "softfloat64" the host is taken to support 64-bit
// floats.
bool Accessor::QueryHostSupportsShaderFloat64() { return !IsJsonTrue(Member(Job, "softfloat64")); }

int Accessor::QueryHostGatherBiasPrecision() {
    const Json* value = Member(Job, "gather_bias");
    int precision = value == nullptr ? 0 : AsInt32(*value);
    // Sub-texel bits: a gather is nudged by 1 / (size * 2^(bits + 1)) of its coordinate, which for
    // these is a finite fraction of a texel (0 leaves gathers alone).
    if (precision < 0 || precision > MaxGatherBiasPrecision) {
        throw ArgumentOutOfRangeException("The job's \"gather_bias\" precision " + std::to_string(precision) +
                                          " is outside 0 to " + std::to_string(MaxGatherBiasPrecision) + " bits.");
    }
    return precision;
}

bool Accessor::QueryHostReducedPrecision() {
    const Json* value = Member(Job, "reduced");
    // Read through AsBool and not IsJsonTrue, as this is one of the members that CheckMembers
    // tests.
    return value != nullptr && AsBool(*value);
}

// Presence alone decides: "sbuf_align": 16 gives true although 16 is also the default alignment.
bool Accessor::QueryHasUnalignedStorageBuffer() { return Member(Job, "sbuf_align") != nullptr; }

int Accessor::QueryHostStorageBufferOffsetAlignment() {
    const Json* value = Member(Job, "sbuf_align");
    int alignment = value == nullptr ? 16 : AsInt32(*value);
    if (!IsPositivePowerOfTwo(alignment)) {
        throw ArgumentOutOfRangeException("The job's \"sbuf_align\" " + std::to_string(alignment) +
                                          " is not a positive power of two.");
    }
    return alignment;
}

int Accessor::QueryHostSubgroupSize() {
    const Json* value = Member(Job, "subgroup");
    int size = value == nullptr ? 32 : AsInt32(*value);
    // Together with the upper limit below, this leaves the sizes 1, 2, 4 and so on up to 128.
    if (!IsPositivePowerOfTwo(size)) {
        throw ArgumentOutOfRangeException("The job's \"subgroup\" size " + std::to_string(size) +
                                          " is not a positive power of two.");
    }
    // The lane masks, ballots and shuffles are built for at most four 32-lane words, as wide as a
    // Vulkan subgroup may be.
    if (size > MaxSubgroupSize) {
        throw ArgumentOutOfRangeException("The job's \"subgroup\" size " + std::to_string(size) + " is above " +
                                          std::to_string(MaxSubgroupSize) + ".");
    }
    return size;
}

bool Accessor::QueryZeroLocals() { return IsJsonTrue(Member(Job, "zero_locals")); }

// Reserves count consecutive numbers and returns the first. From the start value 1, a constant
// buffer gets 1, an array of four textures gets 2 to 5, and the next request gets 6. A count of 0
// reserves nothing, so the following call returns the same number.
int Accessor::TakeBindings(int count) {
    if (count < 0) {
        throw ArgumentOutOfRangeException("A binding array length of " + std::to_string(count) + " is negative.");
    }
    int64_t next = static_cast<int64_t>(NextBinding) + count;
    // Tested before NextBinding is changed, so a failed request leaves the counter as it was.
    if (next > INT32_MAX) throw OverflowException("The binding numbers are exhausted.");
    int binding = NextBinding;
    NextBinding = static_cast<int>(next);
    return binding;
}

int Accessor::AllocateConstantBufferBinding() { return TakeBindings(1); }
int Accessor::AllocateStorageBufferBinding() { return TakeBindings(1); }
int Accessor::AllocateTextureBinding(int arrayLength) { return TakeBindings(arrayLength); }
int Accessor::AllocateImageBinding(int arrayLength) { return TakeBindings(arrayLength); }

} // namespace Xlate
