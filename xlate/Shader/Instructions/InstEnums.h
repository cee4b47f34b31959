/*
 * Gives decoded instruction fields distinct types, so that a comparison code cannot be passed as a
 * vote mode without a cast. InstViews.h aliases these types for its field table, and the generated
 * accessors cast the extracted bits to them. Member values are therefore encodings, and
 * renumbering one changes how instructions decode. The fixed int underlying type lets an
 * enumeration without members hold a raw value, so a switch over a field must allow for values
 * that have no name.
 */
#pragma once
// Enumerations of the typed instruction fields. A field returns its raw bits cast to the
// enumeration, so values without a member pass through unchanged. Types whose members belong to
// the emitters that interpret them are declared here without (or with few) members.

namespace Kestrov::Graphics::Shader::Decoders {

// The numbering skips 9, which has no member.
enum class AtomOp : int { Add = 0, Min = 1, Max = 2, Inc = 3, Dec = 4, And = 5, Or = 6, Xor = 7, Exch = 8, Safeadd = 10 };
enum class AtomSize : int { U32 = 0, S32 = 1, U64 = 2, F32FtzRn = 3, F16x2FtzRn = 4, S64 = 5 };
enum class BarOp : int { Sync = 0, Arv = 1, Red = 2, Scan = 3, SyncAll = 4 };
enum class DstFmt : int { F16 = 1, F32 = 2, F64 = 3 };
// The values combine bits: 1 for less, 2 for equal, 4 for greater and 8 for unordered. Le is 1 | 2
// = 3, and Leu adds 8 to give 11.
enum class FComp : int {
    F = 0, Lt = 1, Eq = 2, Le = 3, Gt = 4, Ne = 5, Ge = 6, Num = 7,
    Nan = 8, Ltu = 9, Equ = 10, Leu = 11, Gtu = 12, Neu = 13, Geu = 14, T = 15,
};
enum class HalfSelect : int { B32 = 0, H0 = 1, H1 = 2 };
enum class HalfSwizzle : int { F16 = 0, F32 = 1, H0H0 = 2, H1H1 = 3 };
// Uses the same less, equal and greater bits as FComp, without the unordered bit: Ne is 1 | 4 = 5.
enum class IComp : int { F = 0, Lt = 1, Eq = 2, Le = 3, Gt = 4, Ne = 5, Ge = 6, T = 7 };
// Adding 4 to an unsigned format gives the signed one of the same width, as from U16 = 1 to S16 =
// 5.
enum class IDstFmt : int { U16 = 1, U32 = 2, U64 = 3, S16 = 5, S32 = 6, S64 = 7 };
enum class ISrcDstFmt : int { U8 = 0, U16 = 1, U32 = 2, S8 = 4, S16 = 5, S32 = 6 };
enum class LsSize2 : int { U8 = 0, S8 = 1, U16 = 2, S16 = 3, B32 = 4, B64 = 5, B128 = 6 };
enum class MufuOp : int { Cos = 0, Sin = 1, Ex2 = 2, Lg2 = 3, Rcp = 4, Rsq = 5, Rcp64h = 6, Rsq64h = 7, Sqrt = 8 };
enum class MultiplyScale : int { NoScale = 0, D2 = 1, D4 = 2, D8 = 3, M8 = 4, M4 = 5, M2 = 6 };
enum class OFmt : int { F16 = 0, F32 = 1, MrgH0 = 2, MrgH1 = 3 };
// EmitThenCut is the two single actions combined, 1 | 2.
enum class OutType : int { Emit = 1, Cut = 2, EmitThenCut = 3 };
// The low bit marks the array form of each shape. The leading underscores are there because an
// identifier cannot begin with a digit.
enum class TexDim : int { _1d = 0, Array1d = 1, _2d = 2, Array2d = 3, _3d = 4, Array3d = 5, Cube = 6, ArrayCube = 7 };
enum class TexQuery : int {
    TexHeaderDimension = 1, TexHeaderTextureType = 2, TexHeaderSamplerPos = 5, TexSamplerFilter = 16,
    TexSamplerLod = 18, TexSamplerWrap = 20, TexSamplerBorderColor = 22,
};
enum class VoteMode : int { All = 0, Any = 1, Eq = 2 };
enum class XmadCop : int { Cfull = 0, Clo = 1, Chi = 2, Csfu = 3, Cbcc = 4 };
enum class XmadCop2 : int { Cfull = 0, Clo = 1, Chi = 2, Csfu = 3 };

// 3 passes the first operand.
enum class BoolOp : int { And = 0, Or = 1, Xor = 2 };
enum class LogicOp : int { And = 0, Or = 1, Xor = 2, PassB = 3 };
enum class PredicateOp : int { F = 0, T = 1, Z = 2, Nz = 3 };
// 3 negates nothing.
enum class AvgMode : int { NoNeg = 0, NegB = 1, NegA = 2 };
// The 32 condition-code tests; 15 always passes.
enum class Ccc : int { T = 15 };
enum class ByteSel : int { B0 = 0, B1 = 1, B2 = 2, B3 = 3 };

enum class Lrs : int {};
enum class IntegerRound : int {};
enum class RoundMode2 : int {};
enum class LsSize : int {};
enum class MaxShift : int {};
// The video emitters read bit 3 as the sign, and 6 and 14 as whole words.
enum class VectorSelect : int {};
enum class SReg : int {};
enum class Membar : int {};
enum class Lod : int {};
enum class TexComp : int {};
enum class TexOffset : int {};
enum class TexsTarget : int {};
enum class TldsTarget : int {};
enum class SuDim : int {};
enum class SuSize : int {};
enum class SuatomSize : int {};
enum class SuatomOp : int {};
enum class SuRgba : int {};
enum class RedOp : int {};
enum class CacheOpLd : int {};
enum class CacheOpSt : int {};

} // namespace Kestrov::Graphics::Shader::Decoders
