/*
 * Turns the two outputs of a translation into plain structs: the JSON result file and the resource
 * declarations of the SPIR-V module. ParseResultFile reads the JSON through small helpers that
 * throw when a member is absent or of the wrong type. The three module readers share one scheme: a
 * single walk over the instructions fills maps keyed by id, then the variables are resolved
 * through their pointer type to the type behind it. DeclaredImages and OutputBuiltInBlock stop at
 * the first function, while DeclaredBuffers reads on into the bodies to learn which buffers are
 * used. No state outlives a call.
 */
#include "common/ResultFile.h"

#include "common/SpirvVal.h"

#include <spirv/unified1/spirv.hpp11>

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>

namespace Kestrov::Testing {

namespace {

using Json = nlohmann::json;

// On a value that is not an object, find gives end() too, so an entry such as a bare number is
// reported as a missing member. The reference points into the document, which must outlive it.
const Json& Required(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) throw std::runtime_error(std::string("result file: no member \"") + name + "\"");
    return *it;
}

int Int(const Json& object, const char* name) {
    const Json& value = Required(object, name);
    if (!value.is_number_integer()) throw std::runtime_error(std::string("result file: \"") + name + "\" is no integer");
    return value.get<int>();
}

const Json& Array(const Json& object, const char* name) {
    const Json& value = Required(object, name);
    if (!value.is_array()) throw std::runtime_error(std::string("result file: \"") + name + "\" is no array");
    return value;
}

// A literal string operand starting at word `at`: bytes up to the first zero byte.
std::string LiteralString(const std::vector<uint32_t>& instruction, size_t at) {
    std::string text;
    for (size_t i = at; i < instruction.size(); i++) {
        // Characters are packed from the lowest byte up: the word 0x006E616D gives m, a, n and
        // then the zero that ends the string.
        for (int shift = 0; shift < 32; shift += 8) {
            char c = static_cast<char>((instruction[i] >> shift) & 0xFF);
            if (c == '\0') return text;
            text += c;
        }
    }
    return text;
}

// The word of an instruction in a function body that names the memory it reads or writes
// through, or 0 when the opcode takes no pointer that could be a buffer variable.
size_t PointerOperandWord(spv::Op op) {
    // Word 0 holds opcode and length, so 0 can stand for no pointer. Stores have no result and
    // name the pointer in word 1; the others have a result type in word 1 and a result id in word
    // 2, which puts the pointer in word 3.
    switch (op) {
    case spv::Op::OpStore:
    case spv::Op::OpAtomicStore: return 1;
    case spv::Op::OpLoad:
    case spv::Op::OpAccessChain:
    case spv::Op::OpInBoundsAccessChain:
    case spv::Op::OpPtrAccessChain:
    case spv::Op::OpArrayLength:
    case spv::Op::OpAtomicLoad:
    case spv::Op::OpAtomicExchange:
    case spv::Op::OpAtomicCompareExchange:
    case spv::Op::OpAtomicIIncrement:
    case spv::Op::OpAtomicIDecrement:
    case spv::Op::OpAtomicIAdd:
    case spv::Op::OpAtomicISub:
    case spv::Op::OpAtomicSMin:
    case spv::Op::OpAtomicUMin:
    case spv::Op::OpAtomicSMax:
    case spv::Op::OpAtomicUMax:
    case spv::Op::OpAtomicAnd:
    case spv::Op::OpAtomicOr:
    case spv::Op::OpAtomicXor: return 3;
    default: return 0;
    }
}

} // namespace

ResultFile ParseResultFile(std::string_view text) {
    // The last argument turns parser exceptions off: broken text yields a discarded value, which
    // then gets the same kind of error as the other failures.
    Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw std::runtime_error("result file: not a JSON object");
    ResultFile result;
    // Key and stage must be present but may be of another type, such as null, which leaves the
    // field empty.
    const Json& key = Required(document, "key");
    if (key.is_string()) result.Key = key.get<std::string>();
    const Json& stage = Required(document, "stage");
    if (stage.is_string()) result.Stage = stage.get<std::string>();
    for (const Json& note : Array(document, "notes")) {
        if (!note.is_string()) throw std::runtime_error("result file: a note is no string");
        result.Notes.push_back(note.get<std::string>());
    }
    for (const Json& entry : Array(document, "cbufs")) {
        result.ConstantBuffers.push_back({Int(entry, "binding"), Int(entry, "slot")});
    }
    for (const Json& entry : Array(document, "sbufs")) {
        // The braces fill the struct by position, so the order here must follow the order of its
        // fields; all of them are int, and a swap would still compile.
        result.StorageBuffers.push_back(
            {Int(entry, "binding"), Int(entry, "slot"), Int(entry, "cb_slot"), Int(entry, "cb_offset"), Int(entry, "flags")});
    }
    for (const char* member : {"textures", "images"}) {
        for (const Json& entry : Array(document, member)) {
            ResultTexture texture;
            texture.Binding = Int(entry, "binding");
            texture.Type = Int(entry, "type");
            const Json& format = Required(entry, "format");
            if (!format.is_string()) throw std::runtime_error("result file: \"format\" is no string");
            texture.Format = format.get<std::string>();
            texture.CbufSlot = Int(entry, "cbuf_slot");
            texture.Handle = Int(entry, "handle");
            texture.Array = Int(entry, "array");
            const Json& separate = Required(entry, "separate");
            if (!separate.is_boolean()) throw std::runtime_error("result file: \"separate\" is no boolean");
            texture.Separate = separate.get<bool>();
            texture.Flags = Int(entry, "flags");
            (std::string(member) == "textures" ? result.Textures : result.Images).push_back(texture);
        }
    }
    result.TextureCount = static_cast<int>(result.Textures.size());
    result.ImageCount = static_cast<int>(result.Images.size());
    return result;
}

// Gathers the declarations before resolving any variable, then follows each one: variable to
// pointer type, to pointee, through a sampled image type if there is one, to the image type and
// its texel type. A link that is not found throws with the variable's name.
std::vector<DeclaredImage> DeclaredImages(std::span<const uint8_t> module) {
    struct ImageType {
        uint32_t Dim = 0;
        bool Arrayed = false;
        bool Multisampled = false;
        uint32_t Sampled = 0;
        uint32_t Format = 0;
        uint32_t SampledType = 0;
    };
    std::map<uint32_t, TexelKind> scalarKinds; // float and integer type ids
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, uint32_t> sets;
    std::map<uint32_t, uint32_t> bindings;
    std::map<uint32_t, ImageType> imageTypes;
    std::map<uint32_t, uint32_t> sampledImageTypes;                       // id -> image type
    std::map<uint32_t, std::pair<spv::StorageClass, uint32_t>> pointers; // pointer type -> (class, pointee)
    std::vector<std::pair<uint32_t, uint32_t>> variables;                 // (id, pointer type), in order
    for (const std::vector<uint32_t>& instruction : SpirvInstructions(module)) {
        auto op = static_cast<spv::Op>(instruction[0] & 0xFFFF);
        size_t size = instruction.size();
        // SPIR-V places module-scope declarations ahead of the first function, so nothing needed
        // here comes later.
        if (op == spv::Op::OpFunction) break;
        if (op == spv::Op::OpName && size >= 3) {
            names[instruction[1]] = LiteralString(instruction, 2);
        } else if (op == spv::Op::OpDecorate && size >= 4) {
            auto decoration = static_cast<spv::Decoration>(instruction[2]);
            if (decoration == spv::Decoration::DescriptorSet) sets[instruction[1]] = instruction[3];
            if (decoration == spv::Decoration::Binding) bindings[instruction[1]] = instruction[3];
        } else if (op == spv::Op::OpTypeFloat && size >= 3) {
            scalarKinds[instruction[1]] = TexelKind::Float;
        } else if (op == spv::Op::OpTypeInt && size >= 4) {
            scalarKinds[instruction[1]] = instruction[3] != 0 ? TexelKind::Signed : TexelKind::Unsigned;
        } else if (op == spv::Op::OpTypeImage && size >= 9) {
            // The fields come from words 3, 5, 6, 7, 8 and then 2: word 4, the depth flag, is
            // skipped and the sampled type goes last. Nine words are the minimum because the
            // access qualifier after the format is optional.
            imageTypes[instruction[1]] = {instruction[3], instruction[5] != 0, instruction[6] != 0, instruction[7],
                                          instruction[8], instruction[2]};
        } else if (op == spv::Op::OpTypeSampledImage && size >= 3) {
            sampledImageTypes[instruction[1]] = instruction[2];
        } else if (op == spv::Op::OpTypePointer && size >= 4) {
            pointers[instruction[1]] = {static_cast<spv::StorageClass>(instruction[2]), instruction[3]};
        } else if (op == spv::Op::OpVariable && size >= 4 &&
                   static_cast<spv::StorageClass>(instruction[3]) == spv::StorageClass::UniformConstant) {
            // An OpVariable has its pointer type in word 1 and its own id in word 2, the reverse
            // of the pair stored.
            variables.emplace_back(instruction[2], instruction[1]);
        }
    }

    std::vector<DeclaredImage> images;
    for (const auto& [id, pointerType] : variables) {
        // A module stripped of names still gets usable messages: variable 17 becomes %17.
        std::string name = names.count(id) != 0 ? names[id] : "%" + std::to_string(id);
        auto pointer = pointers.find(pointerType);
        if (pointer == pointers.end()) throw std::runtime_error("variable " + name + " has no pointer type");
        uint32_t pointee = pointer->second.second;
        DeclaredImage image;
        image.Name = name;
        auto sampled = sampledImageTypes.find(pointee);
        if (sampled != sampledImageTypes.end()) {
            image.Sampled = true;
            // From here on a combined image and a plain image take the same path, since both now
            // lead to an OpTypeImage.
            pointee = sampled->second;
        }
        auto type = imageTypes.find(pointee);
        if (type == imageTypes.end()) throw std::runtime_error(name + " is neither a texture nor a storage image");
        // Checked before the reads below, as operator[] would insert a 0 for a missing decoration
        // and make it look like set 0 or binding 0.
        if (sets.count(id) == 0 || bindings.count(id) == 0) {
            throw std::runtime_error(name + " lacks a DescriptorSet or Binding decoration");
        }
        image.Set = sets[id];
        image.Binding = bindings[id];
        image.Dim = type->second.Dim;
        image.Arrayed = type->second.Arrayed;
        image.Multisampled = type->second.Multisampled;
        image.Format = type->second.Format;
        auto texels = scalarKinds.find(type->second.SampledType);
        if (texels == scalarKinds.end()) throw std::runtime_error(name + " has texels of neither a float nor an integer type");
        image.Texels = texels->second;
        images.push_back(image);
    }
    return images;
}

// Works like DeclaredImages, with two differences: the walk goes on into function bodies to set
// the used flags, and the kind of buffer follows from the struct's decoration together with the
// pointer's storage class.
std::vector<DeclaredBuffer> DeclaredBuffers(std::span<const uint8_t> module) {
    std::vector<std::vector<uint32_t>> instructions = SpirvInstructions(module);
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, uint32_t> sets;
    std::map<uint32_t, uint32_t> bindings;
    std::map<uint32_t, spv::Decoration> blockKinds;    // struct id -> Block or BufferBlock
    std::map<uint32_t, std::pair<spv::StorageClass, uint32_t>> pointers; // pointer type -> (class, pointee)
    std::vector<std::pair<uint32_t, uint32_t>> variables;                 // (id, pointer type), in order
    std::map<uint32_t, bool> used;
    bool inFunction = false;

    for (const std::vector<uint32_t>& instruction : instructions) {
        auto op = static_cast<spv::Op>(instruction[0] & 0xFFFF);
        size_t size = instruction.size();
        // Stays set to the end: after the first function begins, a module holds only functions.
        if (op == spv::Op::OpFunction) inFunction = true;
        if (inFunction) {
            size_t at = PointerOperandWord(op);
            // The map has an entry for each buffer variable and for nothing else, so ids of other
            // memory are passed over. Member accesses start with an access chain on the variable
            // itself: with 12 in its word 3, used[12] becomes true, and later loads through the
            // chain's result need no tracking.
            if (at != 0 && at < size && used.count(instruction[at]) != 0) used[instruction[at]] = true;
            continue;
        }
        if (op == spv::Op::OpName && size >= 3) {
            names[instruction[1]] = LiteralString(instruction, 2);
        } else if (op == spv::Op::OpDecorate && size >= 3) {
            // Block and BufferBlock carry no value and have three words, so the length needed for
            // a value is checked per decoration.
            auto decoration = static_cast<spv::Decoration>(instruction[2]);
            if (decoration == spv::Decoration::DescriptorSet && size >= 4) sets[instruction[1]] = instruction[3];
            if (decoration == spv::Decoration::Binding && size >= 4) bindings[instruction[1]] = instruction[3];
            if (decoration == spv::Decoration::Block || decoration == spv::Decoration::BufferBlock) {
                blockKinds[instruction[1]] = decoration;
            }
        } else if (op == spv::Op::OpTypePointer && size >= 4) {
            pointers[instruction[1]] = {static_cast<spv::StorageClass>(instruction[2]), instruction[3]};
        } else if (op == spv::Op::OpVariable && size >= 4) {
            auto storage = static_cast<spv::StorageClass>(instruction[3]);
            // Uniform holds uniform buffers and also storage buffers in the older BufferBlock
            // form; other classes, such as push constants, are left out.
            if (storage == spv::StorageClass::Uniform || storage == spv::StorageClass::StorageBuffer) {
                variables.emplace_back(instruction[2], instruction[1]);
                used[instruction[2]] = false;
            }
        }
    }

    std::vector<DeclaredBuffer> buffers;
    for (const auto& [id, pointerType] : variables) {
        std::string name = names.count(id) != 0 ? names[id] : "%" + std::to_string(id);
        auto pointer = pointers.find(pointerType);
        if (pointer == pointers.end()) throw std::runtime_error("variable " + name + " has no pointer type");
        // The decoration sits on the struct type, not on the variable. An array of buffers points
        // to an array type instead and so throws here.
        auto block = blockKinds.find(pointer->second.second);
        if (block == blockKinds.end()) throw std::runtime_error("buffer " + name + " is no Block or BufferBlock struct");
        if (sets.count(id) == 0 || bindings.count(id) == 0) {
            throw std::runtime_error("buffer " + name + " lacks a DescriptorSet or Binding decoration");
        }
        DeclaredBuffer buffer;
        buffer.Set = sets[id];
        buffer.Binding = bindings[id];
        bool storage = block->second == spv::Decoration::BufferBlock ||
                       pointer->second.first == spv::StorageClass::StorageBuffer;
        buffer.Kind = storage ? DeclaredBufferKind::Storage : DeclaredBufferKind::Uniform;
        buffer.Name = name;
        buffer.Used = used[id];
        buffers.push_back(buffer);
    }
    return buffers;
}

// Finds the first output variable whose type is a struct with built-in members and returns those
// members in order; later ones are not looked at.
std::vector<BuiltInMember> OutputBuiltInBlock(std::span<const uint8_t> module) {
    std::map<uint32_t, std::map<uint32_t, uint32_t>> memberBuiltIns; // struct -> member -> BuiltIn
    std::map<uint32_t, std::vector<uint32_t>> structs;               // struct -> member types
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> arrays;       // array type -> (element, length id)
    std::map<uint32_t, uint32_t> constants;                          // 32-bit integer constants
    std::map<uint32_t, std::pair<spv::StorageClass, uint32_t>> pointers;
    std::vector<uint32_t> outputPointers; // pointer types of Output variables, in order
    for (const std::vector<uint32_t>& instruction : SpirvInstructions(module)) {
        auto op = static_cast<spv::Op>(instruction[0] & 0xFFFF);
        size_t size = instruction.size();
        if (op == spv::Op::OpFunction) break;
        if (op == spv::Op::OpMemberDecorate && size >= 5 &&
            static_cast<spv::Decoration>(instruction[3]) == spv::Decoration::BuiltIn) {
            memberBuiltIns[instruction[1]][instruction[2]] = instruction[4];
        } else if (op == spv::Op::OpTypeStruct && size >= 2) {
            structs[instruction[1]].assign(instruction.begin() + 2, instruction.end());
        } else if (op == spv::Op::OpTypeArray && size >= 4) {
            // Word 3 is the id of a constant, not the length itself, so the length is resolved
            // through the constants map afterwards.
            arrays[instruction[1]] = {instruction[2], instruction[3]};
        } else if (op == spv::Op::OpConstant && size >= 4) {
            constants[instruction[2]] = instruction[3];
        } else if (op == spv::Op::OpTypePointer && size >= 4) {
            pointers[instruction[1]] = {static_cast<spv::StorageClass>(instruction[2]), instruction[3]};
        } else if (op == spv::Op::OpVariable && size >= 4 &&
                   static_cast<spv::StorageClass>(instruction[3]) == spv::StorageClass::Output) {
            outputPointers.push_back(instruction[1]);
        }
    }
    for (uint32_t pointerType : outputPointers) {
        auto pointer = pointers.find(pointerType);
        if (pointer == pointers.end()) throw std::runtime_error("an output variable has no pointer type");
        uint32_t block = pointer->second.second;
        auto builtIns = memberBuiltIns.find(block);
        auto members = structs.find(block);
        // Outputs that are not such a block are passed over: plain varyings, and arrays of blocks,
        // whose pointee is the array type and not the struct.
        if (builtIns == memberBuiltIns.end() || members == structs.end()) continue;
        std::vector<BuiltInMember> result;
        for (uint32_t i = 0; i < members->second.size(); i++) {
            auto builtIn = builtIns->second.find(i);
            if (builtIn == builtIns->second.end()) throw std::runtime_error("a built-in block member is no built-in");
            BuiltInMember member{builtIn->second, 0};
            auto array = arrays.find(members->second[i]);
            if (array != arrays.end()) {
                // With arrays[9] = (6, 8) and constants[8] = 4, a member of type 9 gets
                // ArrayLength 4. A member whose type is no array keeps 0.
                auto length = constants.find(array->second.second);
                if (length == constants.end()) throw std::runtime_error("a built-in array has no constant length");
                member.ArrayLength = length->second;
            }
            result.push_back(member);
        }
        return result;
    }
    return {};
}

} // namespace Kestrov::Testing
