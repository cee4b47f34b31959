// Surface (image) instructions: SULD (load), SUST (store), SUATOM (atomic with result, compare-
// and-swap included) and SURED (atomic without result), each bound (13-bit handle) or bindless
// (handle in Rc). The component forms move the RGBA-masked components of a formatted image; the
// D forms move 1, 2 or 4 raw words of a given size.
//
// Sources of every image operation: bindless handle, coordinates (plus 0 for a one-dimensional
// image), layer, then the values (compare value before new value; stored components in mask
// order).
#include <string>
#include <vector>

#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstEmitTextureHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/StructuredIr/ShaderProperties.h"
#include "Shader/TextureFormat.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using IntermediateRepresentation::Instruction;
using StructuredIr::ShaderProperties;

namespace {

using ST = SamplerType;
using TF = TextureFlags;
using Fmt = TextureFormat;

// The dim argument of the macro is dropped, so an entry is found by its position: the rows of the
// table file must stand in the order of the SuDim values. The assertion checks their number, not
// their order.
constexpr SamplerType SuDimTypes[] = {
#define SU_DIM(dim, type) type,
#include "Shader/Instructions/TextureTables.def"
};
static_assert(sizeof(SuDimTypes) / sizeof(SuDimTypes[0]) == 8);

// One raw access size of the D forms: the image format, the number of 32-bit registers' worth of
// components to move, and the shift that turns a byte address into an element index.
struct SuSizeRow {
    TextureFormat Format;
    int Components;
    int SizeLog2;
};

// Indexed by size & 7, so as with the dimensions the position of a row counts and its size
// argument is dropped.
constexpr SuSizeRow SuSizes[] = {
#define SU_SIZE(size, format, components, sizeLog2) {format, components, sizeLog2},
#include "Shader/Instructions/TextureTables.def"
};
static_assert(sizeof(SuSizes) / sizeof(SuSizes[0]) == 8);

// The atomic counterpart of SuSizeRow. It has no component count because an atomic works on a
// single value.
struct SuatomSizeRow {
    TextureFormat Format; // Unknown: the image's own format
    int SizeLog2;
};

// SizeLog2 is read for all eight sizes when the address is in bytes, while Format is read just for
// those below SuatomSizeOwnFormat.
constexpr SuatomSizeRow SuatomSizes[] = {
#define SUATOM_SIZE(size, format, sizeLog2) {format, sizeLog2},
#include "Shader/Instructions/TextureTables.def"
};
static_assert(sizeof(SuatomSizes) / sizeof(SuatomSizes[0]) == 8);

// Carries its own Op value because this table is searched, not indexed: rows may stand in any
// order and operations may be absent.
struct AtomicOpRow {
    int Op;
    TextureFlags Flags;
};

constexpr AtomicOpRow AtomicOps[] = {
#define SUATOM_OP(op, flags) {op, flags},
#include "Shader/Instructions/TextureTables.def"
};

// The sizes whose format is the image's own.
constexpr int SuatomSizeOwnFormat = 6;

// CacheOpLd and CacheOpSt value that makes the access coherent.
constexpr int CacheOpCoherent = 1;

// The dimensions without a type select no known surface: the instruction fails the job rather
// than be left out.
SamplerType ConvertSamplerType(EmitterContext& context, SuDim dimension) {
    // The mask keeps the index inside the eight entries whatever value was decoded.
    SamplerType type = SuDimTypes[static_cast<int>(dimension) & 7];
    if (type == ST::None) {
        InstEmitHelper::InvalidEncoding(context, "Invalid surface dimension " + std::to_string(static_cast<int>(dimension)));
    }
    return type;
}

// The host's image increment and decrement neither wrap at the operand nor stop at it, as the
// machine's INC (old >= b ? 0 : old + 1) and DEC do, and an operation without a row is unknown:
// both fail the job.
TextureFlags GetAtomicOpFlags(EmitterContext& context, const char* instName, int op) {
    // The first row with a matching Op decides. An operation that matches none leaves the loop and
    // is reported as an invalid encoding.
    for (const AtomicOpRow& row : AtomicOps) {
        if (row.Op != op) continue;
        if (row.Flags == TF::Increment || row.Flags == TF::Decrement) {
            InstEmitHelper::NotSupported(context, std::string(instName) + (row.Flags == TF::Increment ? ".INC" : ".DEC"));
        }
        return row.Flags;
    }
    // No return follows, so the function depends on InvalidEncoding not coming back.
    InstEmitHelper::InvalidEncoding(context, "Invalid " + std::string(instName) + " operation " + std::to_string(op));
}

// The atomic format of a size; the image's own for sizes 6 and 7 (Unknown when bindless).
TextureFormat GetAtomicFormat(EmitterContext& context, int size, int handle, bool isBindless) {
    // Wraps the size first, so that the comparison and the table index see the same value in 0..7.
    size &= 7;
    if (size < SuatomSizeOwnFormat) return SuatomSizes[size].Format;
    if (isBindless) return Fmt::Unknown;
    return ShaderProperties::GetTextureFormatAtomic(TextureAccessor(context), handle, -1);
}

// The component format of a bound image (Unknown when bindless).
TextureFormat GetComponentFormat(EmitterContext& context, int handle, bool isBindless) {
    if (isBindless) return Fmt::Unknown;
    return ShaderProperties::GetTextureFormat(TextureAccessor(context), handle, -1);
}

// The sources that every surface operation starts with: bindless handle, coordinates (a 0 for a
// one-dimensional image) and layer. type becomes the type that the operation uses.
std::vector<Operand*> AddressSources(EmitterContext& context, RegisterCursor& raCursor, SamplerType& type, int rc,
                                     bool isBindless) {
    // The order built here is what the image operations expect and what ApplyByteAddress relies on
    // to find x. A bound 1D array image gives x, 0, layer; a bindless 2D array image gives handle,
    // x, y, layer.
    std::vector<Operand*> sources;
    if (isBindless) {
        Operand* handle = InstEmitHelper::GetReg(context, rc);
        sources.push_back(context.Copy(handle));
    }
    // Counted before the type is changed to 2D: a one-dimensional image takes one coordinate from
    // the cursor, and the second is the constant 0. Counting afterwards would consume a register
    // that holds the layer or nothing at all.
    int coordCount = Dimensions(type);
    for (int i = 0; i < coordCount; i++) sources.push_back(raCursor.Next());
    if (Is1D(type)) {
        sources.push_back(context.Constant(0));
        type = As2D(type);
    }
    // Tests the type after the conversion, so a 1D array keeps its layer because As2D leaves the
    // Array flag set. The layer is the register after the last real coordinate.
    if (HasFlag(type, ST::Array)) sources.push_back(raCursor.Next());
    return sources;
}

// A byte address in x becomes an element index.
void ApplyByteAddress(EmitterContext& context, std::vector<Operand*>& sources, bool isBindless, int sizeLog2) {
    // The handle, if there is one, occupies index 0 and moves x to index 1. Only x is scaled; the
    // other coordinates and the layer stay as they are. With sizeLog2 = 2 the byte address 16
    // becomes element 4, and the arithmetic shift keeps a negative address negative: -8 becomes
    // -2.
    std::size_t x = isBindless ? 1 : 0;
    Operand* shift = context.Constant(sizeLog2);
    sources[x] = context.ShiftRightS32(sources[x], shift);
}

// A bindless image is found through the handle among the sources, so it gets a zero pair and no
// resource is requested. For a bound one, type must be the one that AddressSources left behind, or
// the binding and the operation would disagree about a 1D image.
SetBindingPair ImageBinding(EmitterContext& context, Instruction inst, SamplerType type, TextureFormat format,
                            TextureFlags flags, int handle, bool isBindless) {
    if (isBindless) return SetBindingPair{0, 0};
    return TextureResources(context).GetTextureOrImageBinding(inst, type, format, flags, -1, handle);
}

// Shared by the plain and the compare-and-swap forms. Unlike a load, it is emitted whatever rd is,
// because the atomic changes the image even if nobody reads the result.
void EmitSuatom(EmitterContext& context, SuDim dimension, int op, int size, int handle, int ra, int rb, int rc,
                int rd, bool byteAddress, bool isBindless, bool compareAndSwap) {
    SamplerType type = ConvertSamplerType(context, dimension);
    Operand* dest = InstEmitHelper::GetReg(context, rd);

    RegisterCursor raCursor(context, ra);
    RegisterCursor rbCursor(context, rb);
    std::vector<Operand*> sources = AddressSources(context, raCursor, type, rc, isBindless);
    if (byteAddress) ApplyByteAddress(context, sources, isBindless, SuatomSizes[size & 7].SizeLog2);

    TextureFormat format = GetAtomicFormat(context, size, handle, isBindless);
    if (compareAndSwap) {
        // The order of the two Next calls decides which register is which: the compare value is
        // taken first, the new value second.
        Operand* compare = rbCursor.Next();
        Operand* value = rbCursor.Next();
        sources.push_back(compare);
        sources.push_back(value);
    } else {
        sources.push_back(rbCursor.Next());
    }

    // Compare-and-swap does not look at op, so its callers can pass 0 without selecting an
    // operation.
    TextureFlags flags = compareAndSwap ? TF::CAS : GetAtomicOpFlags(context, "SUATOM", op);
    SetBindingPair binding = ImageBinding(context, Instruction::ImageAtomic, type, format, flags, handle, isBindless);
    // Added after the binding is made, which is harmless: ImageBinding does not read the flags of
    // a bindless image.
    if (isBindless) flags |= TF::Bindless;

    Operand* result = context.ImageAtomic(type, format, flags, binding, sources);
    context.Copy(dest, result);
}

// Follows the same steps as EmitSuatom, with one value from Rb, no compare form and the result of
// the atomic dropped.
void EmitSured(EmitterContext& context, SuDim dimension, int op, int size, int handle, int ra, int rb, int rc,
               bool byteAddress, bool isBindless) {
    SamplerType type = ConvertSamplerType(context, dimension);

    RegisterCursor raCursor(context, ra);
    RegisterCursor rbCursor(context, rb);
    std::vector<Operand*> sources = AddressSources(context, raCursor, type, rc, isBindless);
    if (byteAddress) ApplyByteAddress(context, sources, isBindless, SuatomSizes[size & 7].SizeLog2);

    TextureFormat format = GetAtomicFormat(context, size, handle, isBindless);
    sources.push_back(rbCursor.Next());

    TextureFlags flags = GetAtomicOpFlags(context, "SURED", op);
    SetBindingPair binding = ImageBinding(context, Instruction::ImageAtomic, type, format, flags, handle, isBindless);
    if (isBindless) flags |= TF::Bindless;

    context.ImageAtomic(type, format, flags, binding, sources);
}

void EmitSuld(EmitterContext& context, int cacheOp, SuDim dimension, int size, int handle, int rgbaMask, int ra, int rd,
              int rc, bool useComponents, bool byteAddress, bool isBindless) {
    // A load has no effect besides its registers, so one into the zero register is left out. This
    // comes before the dimension is converted, so such a load does not fail on an invalid
    // dimension.
    if (rd == RegisterZeroIndex) return;
    SamplerType type = ConvertSamplerType(context, dimension);

    const SuSizeRow& sizeRow = SuSizes[size & 7];
    // The D forms have no mask of their own and get the lowest Components bits set: 1 component
    // gives 0x1, 2 give 0x3 and 4 give 0xF.
    int mask = useComponents ? rgbaMask & 0xF : (1 << sizeRow.Components) - 1;
    TextureDests dests = GetTextureDests(context, rd, mask);
    // Nothing to load into: an operation without results would be of no use.
    if (dests.Count == 0) return;

    RegisterCursor raCursor(context, ra);
    std::vector<Operand*> sources = AddressSources(context, raCursor, type, rc, isBindless);

    // The flags are completed before the binding is requested, so a bound image is registered with
    // Coherent when the access has it.
    TextureFlags flags = isBindless ? TF::Bindless : TF::None;
    if (cacheOp == CacheOpCoherent) flags |= TF::Coherent;

    // The component form ends here: it uses neither the byte address nor the widening below, both
    // of which depend on the size row.
    if (useComponents) {
        TextureFormat format = GetComponentFormat(context, handle, isBindless);
        SetBindingPair binding = ImageBinding(context, Instruction::ImageLoad, type, format, flags, handle, isBindless);
        context.ImageLoad(type, format, flags, binding, mask, dests.Span(), sources);
        return;
    }

    // Must precede ImageLoad, which takes the sources as they stand at that point.
    if (byteAddress) ApplyByteAddress(context, sources, isBindless, sizeRow.SizeLog2);
    TextureFormat format = sizeRow.Format;
    SetBindingPair binding = ImageBinding(context, Instruction::ImageLoad, type, format, flags, handle, isBindless);
    context.ImageLoad(type, format, flags, binding, mask, dests.Span(), sources);

    // Narrow sizes arrive in the low bits of the first register; widen them to 32 bits.
    Operand* first = dests.Regs[0];
    Operand* widened = nullptr;
    // Sizes 0 and 1 are the unsigned and signed byte, 2 and 3 the unsigned and signed 16-bit word.
    // A loaded 0xFF becomes 255 for size 0 and 0xFFFFFFFF for size 1. Larger sizes leave widened
    // null and the registers untouched.
    switch (size & 7) {
    case 0: widened = InstEmitHelper::ZeroExtendTo32(context, first, 8); break;
    case 1: {
        Operand* offset = context.Constant(0);
        Operand* bits = context.Constant(8);
        widened = context.BitfieldExtractS32(first, offset, bits);
        break;
    }
    case 2: widened = InstEmitHelper::ZeroExtendTo32(context, first, 16); break;
    // Extracting 16 bits from offset 0 with sign turns 0x8000 into 0xFFFF8000, where size 2 keeps
    // 0x00008000.
    case 3: {
        Operand* offset = context.Constant(0);
        Operand* bits = context.Constant(16);
        widened = context.BitfieldExtractS32(first, offset, bits);
        break;
    }
    default: break;
    }
    // Writes back to the register that was loaded, so the raw value is replaced by the widened
    // one. Regs[0] is valid because a count of 0 has already returned.
    if (widened != nullptr) context.Copy(first, widened);
}

void EmitSust(EmitterContext& context, int cacheOp, SuDim dimension, int size, int handle, int rgbaMask, int ra, int rb,
              int rc, bool useComponents, bool byteAddress, bool isBindless) {
    // Converted before the empty mask is tested, so a store with an invalid dimension fails even
    // if it would store nothing.
    SamplerType type = ConvertSamplerType(context, dimension);
    // No component to store: an image store of no values would write zeros.
    if (useComponents && (rgbaMask & 0xF) == 0) return;

    RegisterCursor raCursor(context, ra);
    RegisterCursor rbCursor(context, rb);
    std::vector<Operand*> sources = AddressSources(context, raCursor, type, rc, isBindless);
    TextureFlags flags = isBindless ? TF::Bindless : TF::None;

    TextureFormat format;
    if (useComponents) {
        // The values are packed in Rb without gaps: a component missing from the mask uses up no
        // register. Mask 0xA (bits 1 and 3) takes the first register for component 1 and the next
        // one for component 3.
        for (int component = 0; component < 4; component++) {
            if ((rgbaMask & (1 << component)) != 0) sources.push_back(rbCursor.Next());
        }
        format = GetComponentFormat(context, handle, isBindless);
    } else {
        const SuSizeRow& sizeRow = SuSizes[size & 7];
        if (byteAddress) ApplyByteAddress(context, sources, isBindless, sizeRow.SizeLog2);
        // A raw store ignores rgbaMask and takes as many registers as the size row has components.
        for (int i = 0; i < sizeRow.Components; i++) sources.push_back(rbCursor.Next());
        format = sizeRow.Format;
    }

    // Has to come before ImageBinding, so that a bound image is registered with the same flags
    // that the store uses.
    if (cacheOp == CacheOpCoherent) flags |= TF::Coherent;
    SetBindingPair binding = ImageBinding(context, Instruction::ImageStore, type, format, flags, handle, isBindless);
    context.ImageStore(type, format, flags, binding, sources);
}

} // namespace

// The bindless forms pass 0 as the bound handle, which is not read because the image comes from
// Rc.
void SuatomB(EmitterContext& context) {
    InstSuatomB op = context.GetOp<InstSuatomB>();
    EmitSuatom(context, op.SuDim(), static_cast<int>(op.SuatomOp()), static_cast<int>(op.SuatomSize()), 0, op.SrcA(),
               op.SrcB(), op.SrcC(), op.Dest(), op.Ba(), true, false);
}

// The bound forms pass 0 for rc instead; AddressSources reads Rc just for bindless images.
void Suatom(EmitterContext& context) {
    InstSuatom op = context.GetOp<InstSuatom>();
    EmitSuatom(context, op.SuDim(), static_cast<int>(op.SuatomOp()), static_cast<int>(op.SuatomSize()),
               op.TexHandle(), op.SrcA(), op.SrcB(), 0, op.Dest(), op.Ba(), false, false);
}

// Passes the same fields as SuatomB and differs in the instruction view they are decoded from.
void SuatomB2(EmitterContext& context) {
    InstSuatomB2 op = context.GetOp<InstSuatomB2>();
    EmitSuatom(context, op.SuDim(), static_cast<int>(op.SuatomOp()), static_cast<int>(op.SuatomSize()), 0, op.SrcA(),
               op.SrcB(), op.SrcC(), op.Dest(), op.Ba(), true, false);
}

// The operation 0 is a filler, as compareAndSwap alone sets the atomic flags. Rb supplies two
// values here.
void SuatomCasB(EmitterContext& context) {
    InstSuatomCasB op = context.GetOp<InstSuatomCasB>();
    EmitSuatom(context, op.SuDim(), 0, static_cast<int>(op.SuatomSize()), 0, op.SrcA(), op.SrcB(), op.SrcC(),
               op.Dest(), op.Ba(), true, true);
}

void SuatomCas(EmitterContext& context) {
    InstSuatomCas op = context.GetOp<InstSuatomCas>();
    EmitSuatom(context, op.SuDim(), 0, static_cast<int>(op.SuatomSize()), op.TexHandle(), op.SrcA(), op.SrcB(), 0,
               op.Dest(), op.Ba(), false, true);
}

// The mask 0 is not used: without useComponents, EmitSuld derives the mask from the size.
void SuldDB(EmitterContext& context) {
    InstSuldDB op = context.GetOp<InstSuldDB>();
    EmitSuld(context, static_cast<int>(op.CacheOp()), op.SuDim(), static_cast<int>(op.SuSize()), 0, 0, op.SrcA(),
             op.Dest(), op.SrcC(), false, op.Ba(), true);
}

void SuldD(EmitterContext& context) {
    InstSuldD op = context.GetOp<InstSuldD>();
    EmitSuld(context, static_cast<int>(op.CacheOp()), op.SuDim(), static_cast<int>(op.SuSize()), op.TexHandle(), 0,
             op.SrcA(), op.Dest(), 0, false, op.Ba(), false);
}

// The component form has no size field to pass: the 0 picks a row whose contents are not used, and
// the coordinates are taken as element indices, not bytes.
void SuldB(EmitterContext& context) {
    InstSuldB op = context.GetOp<InstSuldB>();
    EmitSuld(context, static_cast<int>(op.CacheOp()), op.SuDim(), 0, 0, static_cast<int>(op.SuRgba()), op.SrcA(),
             op.Dest(), op.SrcC(), true, false, true);
}

void Suld(EmitterContext& context) {
    InstSuld op = context.GetOp<InstSuld>();
    EmitSuld(context, static_cast<int>(op.CacheOp()), op.SuDim(), 0, op.TexHandle(), static_cast<int>(op.SuRgba()),
             op.SrcA(), op.Dest(), 0, true, false, false);
}

// SURED returns nothing, and its Dest field names the register with the value to combine; it is
// therefore passed as rb.
void SuredB(EmitterContext& context) {
    InstSuredB op = context.GetOp<InstSuredB>();
    EmitSured(context, op.SuDim(), static_cast<int>(op.RedOp()), static_cast<int>(op.RedSize()), 0, op.SrcA(),
              op.Dest(), op.SrcC(), op.Ba(), true);
}

void Sured(EmitterContext& context) {
    InstSured op = context.GetOp<InstSured>();
    EmitSured(context, op.SuDim(), static_cast<int>(op.RedOp()), static_cast<int>(op.RedSize()), op.TexHandle(),
              op.SrcA(), op.Dest(), 0, op.Ba(), false);
}

// A store has no result either: Dest names the first register of the data and goes in as rb.
void SustDB(EmitterContext& context) {
    InstSustDB op = context.GetOp<InstSustDB>();
    EmitSust(context, static_cast<int>(op.CacheOp()), op.SuDim(), static_cast<int>(op.SuSize()), 0, 0, op.SrcA(),
             op.Dest(), op.SrcC(), false, op.Ba(), true);
}

void SustD(EmitterContext& context) {
    InstSustD op = context.GetOp<InstSustD>();
    EmitSust(context, static_cast<int>(op.CacheOp()), op.SuDim(), static_cast<int>(op.SuSize()), op.TexHandle(), 0,
             op.SrcA(), op.Dest(), 0, false, op.Ba(), false);
}

// Stores the components that SuRgba selects. With useComponents set, neither the size 0 nor a byte
// address plays a part.
void SustB(EmitterContext& context) {
    InstSustB op = context.GetOp<InstSustB>();
    EmitSust(context, static_cast<int>(op.CacheOp()), op.SuDim(), 0, 0, static_cast<int>(op.SuRgba()), op.SrcA(),
             op.Dest(), op.SrcC(), true, false, true);
}

// The bound counterpart of SustB: the handle is known during translation, so the format can be
// looked up from the image, where the bindless form has to use Unknown.
void Sust(EmitterContext& context) {
    InstSust op = context.GetOp<InstSust>();
    EmitSust(context, static_cast<int>(op.CacheOp()), op.SuDim(), 0, op.TexHandle(), static_cast<int>(op.SuRgba()),
             op.SrcA(), op.Dest(), 0, true, false, false);
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
