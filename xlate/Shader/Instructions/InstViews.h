#pragma once
// Operand views: one read-only value type per instruction form (InstFaddR for the FaddR emitter),
// generated from the field table in InstViews.def. A view never validates: the same word can be
// read through any view.
#include <cstdint>

#include "Shader/Instructions/InstEnums.h"

namespace Kestrov::Graphics::Shader::Decoders {

namespace InstField {

// Bits lo .. lo+width-1 of the word, then bit extra (when not -1) as the next higher bit;
// signed fields are sign-extended over the whole field.
constexpr std::int64_t Read(std::uint64_t word, int lo, int width, int extra, bool isSigned) {
    std::uint64_t value = (word >> lo) & ((std::uint64_t{1} << width) - 1);
    int total = width;
    if (extra >= 0) {
        value |= ((word >> extra) & 1u) << width;
        total++;
    }
    if (isSigned) {
        std::uint64_t sign = std::uint64_t{1} << (total - 1);
        return static_cast<std::int64_t>((value ^ sign) - sign);
    }
    return static_cast<std::int64_t>(value);
}

} // namespace InstField

#define INST_VIEW(form)                                                   \
    struct Inst##form {                                                   \
        std::uint64_t RawOpCode = 0;                                      \
        constexpr Inst##form() = default;                                 \
        constexpr explicit Inst##form(std::uint64_t raw) : RawOpCode(raw) {}
#define INST_FIELD(form, name, lo, width, extra, isSigned, type)                            \
    constexpr ::Kestrov::Graphics::Shader::Decoders::InstField::type name() const {          \
        return static_cast<::Kestrov::Graphics::Shader::Decoders::InstField::type>(          \
            InstField::Read(RawOpCode, lo, width, extra, isSigned));                         \
    }
#define INST_VIEW_END(form) \
    }                       \
    ;

namespace InstField {
// Field types as the view table names them.
using Bool = bool;
using Int = int;
using AtomOp = Decoders::AtomOp;
using AtomSize = Decoders::AtomSize;
using AvgMode = Decoders::AvgMode;
using BarOp = Decoders::BarOp;
using BoolOp = Decoders::BoolOp;
using ByteSel = Decoders::ByteSel;
using CacheOpLd = Decoders::CacheOpLd;
using CacheOpSt = Decoders::CacheOpSt;
using Ccc = Decoders::Ccc;
using DstFmt = Decoders::DstFmt;
using FComp = Decoders::FComp;
using HalfSelect = Decoders::HalfSelect;
using HalfSwizzle = Decoders::HalfSwizzle;
using IComp = Decoders::IComp;
using IDstFmt = Decoders::IDstFmt;
using ISrcDstFmt = Decoders::ISrcDstFmt;
using IntegerRound = Decoders::IntegerRound;
using Lod = Decoders::Lod;
using LogicOp = Decoders::LogicOp;
using Lrs = Decoders::Lrs;
using LsSize = Decoders::LsSize;
using LsSize2 = Decoders::LsSize2;
using MaxShift = Decoders::MaxShift;
using Membar = Decoders::Membar;
using MufuOp = Decoders::MufuOp;
using MultiplyScale = Decoders::MultiplyScale;
using OFmt = Decoders::OFmt;
using OutType = Decoders::OutType;
using PredicateOp = Decoders::PredicateOp;
using RedOp = Decoders::RedOp;
using RoundMode2 = Decoders::RoundMode2;
using SReg = Decoders::SReg;
using SuDim = Decoders::SuDim;
using SuRgba = Decoders::SuRgba;
using SuSize = Decoders::SuSize;
using SuatomOp = Decoders::SuatomOp;
using SuatomSize = Decoders::SuatomSize;
using TexComp = Decoders::TexComp;
using TexDim = Decoders::TexDim;
using TexOffset = Decoders::TexOffset;
using TexQuery = Decoders::TexQuery;
using TexsTarget = Decoders::TexsTarget;
using TldsTarget = Decoders::TldsTarget;
using VectorSelect = Decoders::VectorSelect;
using VoteMode = Decoders::VoteMode;
using XmadCop = Decoders::XmadCop;
using XmadCop2 = Decoders::XmadCop2;
} // namespace InstField

#include "Shader/Instructions/InstViews.def"

#undef INST_VIEW
#undef INST_FIELD
#undef INST_VIEW_END

} // namespace Kestrov::Graphics::Shader::Decoders
