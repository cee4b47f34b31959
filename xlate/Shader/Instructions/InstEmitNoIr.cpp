// Instructions that the translator decodes but turns into no IR. Those without effect on what a
// shader computes (cache control, breakpoints, interrupt enables, the vote of the vertex pipeline)
// are left out. Every other one writes a register or a predicate, reads or stores memory, or
// changes where control goes: left out, it would give a wrong result reported as a translation, so
// the job fails instead, naming the instruction and its address. PRET is left out only where that
// is sound (see below).
#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

namespace {

// An instruction without effect on the shader's results.
template <typename TView>
void Skip(Translation::EmitterContext& context) {
    [[maybe_unused]] TView op = context.GetOp<TView>();
}

// An instruction whose effect the translation does not build.
template <typename TView>
[[noreturn]] void Unsupported(Translation::EmitterContext& context, const char* name) {
    [[maybe_unused]] TView op = context.GetOp<TView>();
    throw NotImplementedException(
        fmt::format("Shader instruction {} at 0x{:X} is not supported.", name, context.CurrOp.Address));
}

constexpr int PredicateTrue = 7;
constexpr int ConditionAlways = 15;

// The instruction that control reaches at address. A scheduling word stands at every 32-byte
// boundary, so a target there is the instruction after it, as the decoder takes it.
const Decoders::InstOp* FindOp(const Decoders::DecodedProgram& program, std::uint64_t address) {
    if ((address & 0x1F) == 0) address += 8;
    for (const Decoders::DecodedFunction* function : program.Functions()) {
        for (const Decoders::Block* block : function->Blocks()) {
            if (address < block->Address || address >= block->EndAddress) continue;
            for (const Decoders::InstOp& op : block->Ops) {
                if (op.Address == address) return &op;
            }
        }
    }
    return nullptr;
}

} // namespace

void B2r(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstB2r>(context, "B2r");
}

void Bpt(Translation::EmitterContext& context) {
    Skip<Decoders::InstBpt>(context);
}

void Cctl(Translation::EmitterContext& context) {
    Skip<Decoders::InstCctl>(context);
}

void Cctll(Translation::EmitterContext& context) {
    Skip<Decoders::InstCctll>(context);
}

void Cctlt(Translation::EmitterContext& context) {
    Skip<Decoders::InstCctlt>(context);
}

void Cs2r(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstCs2r>(context, "Cs2r");
}

void FchkR(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstFchkR>(context, "Fchk");
}

void FchkI(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstFchkI>(context, "Fchk");
}

void FchkC(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstFchkC>(context, "Fchk");
}

void Getcrsptr(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstGetcrsptr>(context, "Getcrsptr");
}

void Getlmembase(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstGetlmembase>(context, "Getlmembase");
}

void Ide(Translation::EmitterContext& context) {
    Skip<Decoders::InstIde>(context);
}

void IdpR(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstIdpR>(context, "Idp");
}

void IdpC(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstIdpC>(context, "Idp");
}

void ImadspR(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstImadspR>(context, "Imadsp");
}

void ImadspI(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstImadspI>(context, "Imadsp");
}

void ImadspC(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstImadspC>(context, "Imadsp");
}

void ImadspRc(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstImadspRc>(context, "Imadsp");
}

void Jcal(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstJcal>(context, "Jcal");
}

void Jmp(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstJmp>(context, "Jmp");
}

void Jmx(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstJmx>(context, "Jmx");
}

void Ld(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstLd>(context, "Ld");
}

void Lepc(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstLepc>(context, "Lepc");
}

void Longjmp(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstLongjmp>(context, "Longjmp");
}

void Pexit(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstPexit>(context, "Pexit");
}

void Pixld(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstPixld>(context, "Pixld");
}

void Plongjmp(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstPlongjmp>(context, "Plongjmp");
}

// PRET pushes the address that a RET of the main function returns to, and such a RET ends the
// invocation as EXIT does. That holds only while the pushed address is an unconditional EXIT: any
// other return point fails the job instead of being skipped. In a called function a RET after a
// PRET goes to the pushed address, not back to the caller as the translation returns, so a PRET
// there fails too.
void Pret(Translation::EmitterContext& context) {
    Skip<Decoders::InstPret>(context);
    if (context.Program == nullptr) return;
    if (context.IsNonMain) {
        throw NotImplementedException(
            fmt::format("PRET at 0x{:X} in a called function is not supported.", context.CurrOp.Address));
    }
    std::uint64_t target = context.CurrOp.GetAbsoluteAddress();
    const Decoders::InstOp* found = FindOp(*context.Program, target);
    if (found != nullptr && found->Name == Decoders::InstName::Exit) {
        Decoders::InstExit exit(found->Encoding);
        if (exit.Pred() == PredicateTrue && !exit.PredInv() && static_cast<int>(exit.Ccc()) == ConditionAlways) return;
    }
    throw NotImplementedException(fmt::format("PRET at 0x{:X} returns to 0x{:X}, which is not an unconditional EXIT.",
                                              context.CurrOp.Address, target));
}

void R2b(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstR2b>(context, "R2b");
}

void Ram(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstRam>(context, "Ram");
}

void Rtt(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstRtt>(context, "Rtt");
}

void Sam(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstSam>(context, "Sam");
}

void Setcrsptr(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstSetcrsptr>(context, "Setcrsptr");
}

void Setlmembase(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstSetlmembase>(context, "Setlmembase");
}

void St(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstSt>(context, "St");
}

void Stp(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstStp>(context, "Stp");
}

void Txa(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstTxa>(context, "Txa");
}

void Vabsdiff(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstVabsdiff>(context, "Vabsdiff");
}

void Vabsdiff4(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstVabsdiff4>(context, "Vabsdiff4");
}

void Vadd(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstVadd>(context, "Vadd");
}

void Vset(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstVset>(context, "Vset");
}

void Vshl(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstVshl>(context, "Vshl");
}

void Vshr(Translation::EmitterContext& context) {
    Unsupported<Decoders::InstVshr>(context, "Vshr");
}

// Nothing to note: the vote on the vertex pipeline has no effect here.
void Votevtg(Translation::EmitterContext& context) {
    [[maybe_unused]] Decoders::InstVotevtg op = context.GetOp<Decoders::InstVotevtg>();
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
