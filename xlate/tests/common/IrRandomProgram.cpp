#include "common/IrRandomProgram.h"

#include <random>
#include <vector>

#include "Shader/IntermediateRepresentation/OperandHelper.h"

namespace Kestrov::TestKit {

using namespace Graphics::Shader;
using namespace Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::Decoders::Register;
using Graphics::Shader::Decoders::RegisterType;
using Translation::EmitterContext;

void EmitRandomFunction(EmitterContext& c, uint64_t seed, const IrRandomOptions& o) {
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    const int budget = o.BudgetRegister;
    auto gpr = [&](int index) { return c.Register(Register(index, RegisterType::Gpr)); };
    auto pred = [&](int index) { return c.Register(Register(index, RegisterType::Predicate)); };
    auto anyGpr = [&] { return gpr(pick(o.Registers)); };

    std::vector<Operand*> labels;
    for (int i = 0; i < o.Blocks; i++) labels.push_back(c.Label());

    for (int b = 0; b < o.Blocks; b++) {
        c.MarkLabel(labels[static_cast<std::size_t>(b)]);
        if (b == 0) {
            Operand* input = c.Load(StorageKind::Input, 1000);
            Operand* seven = c.Constant(7);
            Operand* start = c.BitwiseAnd(input, seven);
            c.Copy(gpr(budget), start);
        }
        for (int k = 0; k < o.OpsPerBlock; k++) {
            switch (pick(o.Callees > 0 ? 8 : 7)) {
            case 0: {
                Operand* value = c.Load(StorageKind::Input, pick(4));
                c.Copy(anyGpr(), value);
                break;
            }
            case 1: {
                Operand* a = anyGpr();
                Operand* b2 = anyGpr();
                Operand* sum = c.IAdd(a, b2);
                c.Copy(anyGpr(), sum);
                break;
            }
            case 2: {
                Operand* a = anyGpr();
                Operand* k2 = c.Constant(pick(9) + 1);
                Operand* product = pick(2) ? c.IMultiply(a, k2) : c.BitwiseExclusiveOr(a, k2);
                c.Copy(anyGpr(), product);
                break;
            }
            case 3: {
                Operand* a = anyGpr();
                Operand* b2 = anyGpr();
                Operand* less = c.ICompareLess(a, b2);
                c.Copy(pred(pick(2)), less);
                break;
            }
            case 4: {
                Operand* p = pred(pick(2));
                Operand* a = anyGpr();
                Operand* b2 = anyGpr();
                Operand* chosen = c.ConditionalSelect(p, a, b2);
                c.Copy(anyGpr(), chosen);
                break;
            }
            case 7: {
                Operand* id = c.Constant(o.FirstCallee + pick(o.Callees));
                Operand* sources[] = {id};
                c.AddOperation(c.GetArena().New<Operation>(Instruction::Call, nullptr, Operation::Operands(sources)));
                break;
            }
            default: {
                Operand* value = anyGpr();
                c.Store(StorageKind::Output, b * 16 + k, value);
                break;
            }
            }
        }
        if (b == o.Blocks - 1) {
            c.Return();
            break;
        }
        int choice = pick(10);
        if (choice < 3) continue; // fall through
        if (choice < 5) {
            Operand* p = pred(pick(2));
            Operand* target = labels[static_cast<std::size_t>(b + 1 + pick(o.Blocks - b - 1))];
            if (choice == 3) {
                c.BranchIfTrue(target, p);
            } else {
                c.BranchIfFalse(target, p);
            }
        } else if (choice == 5) {
            c.Branch(labels[static_cast<std::size_t>(b + 1 + pick(o.Blocks - b - 1))]);
        } else if (choice == 6) {
            if (o.EarlyReturns) c.Return();
        } else if (o.BackEdges && b >= 1) {
            Operand* left = gpr(budget);
            Operand* one = c.Constant(1);
            Operand* decremented = c.ISubtract(left, one);
            c.Copy(gpr(budget), decremented);
            Operand* again = gpr(budget);
            Operand* zero = c.Constant(0);
            Operand* more = c.ICompareGreater(again, zero);
            c.BranchIfTrue(labels[static_cast<std::size_t>(1 + pick(b))], more);
        }
    }
}

} // namespace Kestrov::TestKit
