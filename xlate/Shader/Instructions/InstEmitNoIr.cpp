// Instructions that the translator decodes but turns into no IR: the instruction keeps its place in
// block building and under the emit loop's predicate guard, and only a note goes to the accessor's
// log. PRET also checks that skipping it is sound.
#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

namespace {

template <typename TView>
void Skip(Translation::EmitterContext& context, const char* name) {
    [[maybe_unused]] TView op = context.GetOp<TView>();
    if (context.TranslatorContext != nullptr) {
        context.TranslatorContext->GpuAccessor.Log(std::string("Shader instruction ") + name + " is not implemented.");
    }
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
    Skip<Decoders::InstB2r>(context, "B2r");
}

void Bpt(Translation::EmitterContext& context) {
    Skip<Decoders::InstBpt>(context, "Bpt");
}

void Cctl(Translation::EmitterContext& context) {
    Skip<Decoders::InstCctl>(context, "Cctl");
}

void Cctll(Translation::EmitterContext& context) {
    Skip<Decoders::InstCctll>(context, "Cctll");
}

void Cctlt(Translation::EmitterContext& context) {
    Skip<Decoders::InstCctlt>(context, "Cctlt");
}

void Cs2r(Translation::EmitterContext& context) {
    Skip<Decoders::InstCs2r>(context, "Cs2r");
}

void FchkR(Translation::EmitterContext& context) {
    Skip<Decoders::InstFchkR>(context, "FchkR");
}

void FchkI(Translation::EmitterContext& context) {
    Skip<Decoders::InstFchkI>(context, "FchkI");
}

void FchkC(Translation::EmitterContext& context) {
    Skip<Decoders::InstFchkC>(context, "FchkC");
}

void Getcrsptr(Translation::EmitterContext& context) {
    Skip<Decoders::InstGetcrsptr>(context, "Getcrsptr");
}

void Getlmembase(Translation::EmitterContext& context) {
    Skip<Decoders::InstGetlmembase>(context, "Getlmembase");
}

void Ide(Translation::EmitterContext& context) {
    Skip<Decoders::InstIde>(context, "Ide");
}

void IdpR(Translation::EmitterContext& context) {
    Skip<Decoders::InstIdpR>(context, "IdpR");
}

void IdpC(Translation::EmitterContext& context) {
    Skip<Decoders::InstIdpC>(context, "IdpC");
}

void ImadspR(Translation::EmitterContext& context) {
    Skip<Decoders::InstImadspR>(context, "ImadspR");
}

void ImadspI(Translation::EmitterContext& context) {
    Skip<Decoders::InstImadspI>(context, "ImadspI");
}

void ImadspC(Translation::EmitterContext& context) {
    Skip<Decoders::InstImadspC>(context, "ImadspC");
}

void ImadspRc(Translation::EmitterContext& context) {
    Skip<Decoders::InstImadspRc>(context, "ImadspRc");
}

void Jcal(Translation::EmitterContext& context) {
    Skip<Decoders::InstJcal>(context, "Jcal");
}

void Jmp(Translation::EmitterContext& context) {
    Skip<Decoders::InstJmp>(context, "Jmp");
}

void Jmx(Translation::EmitterContext& context) {
    Skip<Decoders::InstJmx>(context, "Jmx");
}

void Ld(Translation::EmitterContext& context) {
    Skip<Decoders::InstLd>(context, "Ld");
}

void Lepc(Translation::EmitterContext& context) {
    Skip<Decoders::InstLepc>(context, "Lepc");
}

void Longjmp(Translation::EmitterContext& context) {
    Skip<Decoders::InstLongjmp>(context, "Longjmp");
}

void Pexit(Translation::EmitterContext& context) {
    Skip<Decoders::InstPexit>(context, "Pexit");
}

void Pixld(Translation::EmitterContext& context) {
    Skip<Decoders::InstPixld>(context, "Pixld");
}

void Plongjmp(Translation::EmitterContext& context) {
    Skip<Decoders::InstPlongjmp>(context, "Plongjmp");
}

// PRET pushes the address that a RET of the main function returns to, and such a RET ends the
// invocation as EXIT does. That holds only while the pushed address is an unconditional EXIT: any
// other return point fails the job instead of being skipped.
void Pret(Translation::EmitterContext& context) {
    Skip<Decoders::InstPret>(context, "Pret");
    if (context.IsNonMain || context.Program == nullptr) return;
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
    Skip<Decoders::InstR2b>(context, "R2b");
}

void Ram(Translation::EmitterContext& context) {
    Skip<Decoders::InstRam>(context, "Ram");
}

void Rtt(Translation::EmitterContext& context) {
    Skip<Decoders::InstRtt>(context, "Rtt");
}

void Sam(Translation::EmitterContext& context) {
    Skip<Decoders::InstSam>(context, "Sam");
}

void Setcrsptr(Translation::EmitterContext& context) {
    Skip<Decoders::InstSetcrsptr>(context, "Setcrsptr");
}

void Setlmembase(Translation::EmitterContext& context) {
    Skip<Decoders::InstSetlmembase>(context, "Setlmembase");
}

void St(Translation::EmitterContext& context) {
    Skip<Decoders::InstSt>(context, "St");
}

void Stp(Translation::EmitterContext& context) {
    Skip<Decoders::InstStp>(context, "Stp");
}

void Txa(Translation::EmitterContext& context) {
    Skip<Decoders::InstTxa>(context, "Txa");
}

void Vabsdiff(Translation::EmitterContext& context) {
    Skip<Decoders::InstVabsdiff>(context, "Vabsdiff");
}

void Vabsdiff4(Translation::EmitterContext& context) {
    Skip<Decoders::InstVabsdiff4>(context, "Vabsdiff4");
}

void Vadd(Translation::EmitterContext& context) {
    Skip<Decoders::InstVadd>(context, "Vadd");
}

void Vset(Translation::EmitterContext& context) {
    Skip<Decoders::InstVset>(context, "Vset");
}

void Vshl(Translation::EmitterContext& context) {
    Skip<Decoders::InstVshl>(context, "Vshl");
}

void Vshr(Translation::EmitterContext& context) {
    Skip<Decoders::InstVshr>(context, "Vshr");
}

// Nothing to note: the vote on the vertex pipeline has no effect here.
void Votevtg(Translation::EmitterContext& context) {
    [[maybe_unused]] Decoders::InstVotevtg op = context.GetOp<Decoders::InstVotevtg>();
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
