/*
 * Checks and prints a function's IR between passes, and hashes single blocks so that unchanged
 * ones can be skipped. AfterPass notifies the observer and hands over to CheckAndDump, which
 * writes the requested dump and then calls Verify. Verify returns silently when the IR is sound
 * and otherwise throws, which ends the translation. A block watch enters at CheckAndDump instead,
 * having called the observer itself.
 */
#include "Shader/Translation/IrCheck.h"

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/Translation/Optimizations/Optimizer.h"

namespace Kestrov::Graphics::Shader::Translation {

bool IrCheck::IsUnusedDefinition(const IntermediateRepresentation::INode* node) {
    using Optimizations::Optimizer;
    // All three tests must hold: a node with side effects does not count as unused even if nothing
    // reads its result.
    return !Optimizer::HasSideEffects(node) && Optimizer::DestIsLocalVar(node) && Optimizer::DestHasNoUses(node);
}

uint64_t IrCheck::Fingerprint(const IntermediateRepresentation::BasicBlock* block) {
    using namespace IntermediateRepresentation;
    // FNV-1a over 64-bit words. Pointers only take part in a comparison with the same block's
    // earlier fingerprint, never in anything that is written out.
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](uint64_t word) { hash = (hash ^ word) * 0x100000001b3ull; };
    auto mixPointer = [&mix](const void* pointer) { mix(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer))); };
    // The kind and value are hashed besides the address, because an operand edited in place keeps
    // its address. A null operand adds a single zero word, so an emptied slot still counts.
    auto mixOperand = [&](const Operand* operand) {
        mixPointer(operand);
        if (operand == nullptr) return;
        mix(static_cast<uint64_t>(operand->Type));
        mix(static_cast<uint32_t>(operand->Value));
    };
    mixPointer(block->Next());
    mixPointer(block->Branch());
    for (const INode* node : block->Operations) {
        mixPointer(node);
        if (const Operation* operation = node->AsOperation()) {
            mix(static_cast<uint32_t>(operation->Inst));
            mix(static_cast<uint32_t>(operation->StorageKind));
            mix(static_cast<uint32_t>(operation->Index));
        } else if (const PhiNode* phi = node->AsPhi()) {
            // Only the incoming blocks need adding here; the phi's source operands go through the
            // shared loop below.
            for (int i = 0; i < phi->SourcesCount(); i++) mixPointer(phi->GetBlock(i));
        }
        // The counts mark where destinations end and sources begin, so an operand moved from one
        // list to the other alters the hashed sequence.
        mix(static_cast<uint64_t>(node->DestsCount()));
        for (int i = 0; i < node->DestsCount(); i++) mixOperand(node->GetDest(i));
        mix(static_cast<uint64_t>(node->SourcesCount()));
        for (int i = 0; i < node->SourcesCount(); i++) mixOperand(node->GetSource(i));
    }
    return hash;
}

void IrCheck::AfterPass(std::string_view pass, int block,
                        std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                        IntermediateRepresentation::IrVerifyOptions options) const {
    // Runs ahead of the check, so the observer hears of a pass even when Verify then throws.
    if (Hooks != nullptr && Hooks->Observe) Hooks->Observe(pass);
    CheckAndDump(pass, block, blocks, options);
}

void IrCheck::CheckAndDump(std::string_view pass, int block,
                           std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                           IntermediateRepresentation::IrVerifyOptions options) const {
    // The dump comes first, so that a pass that breaks the IR still shows what it left.
    if (Hooks != nullptr && Hooks->Dumps(pass)) {
        std::string heading = fmt::format("// IR after {}", pass);
        // Block is -1 for a check of the whole function; 0 is a real index and gets printed.
        if (block >= 0) heading += fmt::format(" (block {})", block);
        heading += fmt::format(": {}\n", Function);
        *Hooks->DumpTo << heading << IntermediateRepresentation::PrintIr(blocks);
        // Flushed now because Verify may throw straight afterwards.
        Hooks->DumpTo->flush();
    }
    if (Enabled || (Hooks != nullptr && Hooks->Verifies(pass))) Verify(pass, block, blocks, options);
}

void IrCheck::Verify(std::string_view pass, int block,
                     std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                     IntermediateRepresentation::IrVerifyOptions options) const {
    // Options was passed by value, so this replaces the list for this call only; the shared Ssa
    // constants stay as they are.
    if (Functions != nullptr) options.Functions = *Functions;
    std::vector<std::string> problems = IntermediateRepresentation::VerifyIr(blocks, options);
    if (problems.empty()) return;

    std::string message = fmt::format("IR check after {}", pass);
    if (block >= 0) message += fmt::format(" (block {})", block);
    message += fmt::format(": {}: {}", Function, problems.front());
    // The first problem is already in the line, so three problems read "(and 2 more)".
    if (problems.size() > 1) message += fmt::format(" (and {} more)", problems.size() - 1);
    // The job's error text is the first line; the rest is for whoever reads the full failure.
    message += "\n";
    for (const std::string& problem : problems) message += problem + "\n";
    message += IntermediateRepresentation::PrintIr(blocks);
    throw InvalidOperationException(message);
}

} // namespace Kestrov::Graphics::Shader::Translation
