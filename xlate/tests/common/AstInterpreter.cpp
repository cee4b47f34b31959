/*
 * Runs a structured program directly on its syntax tree and reports the return value, how the run
 * ended and a trace of its stores, barriers and vertex operations. Execute walks the nodes of a
 * block and passes control changes upwards as Flow values, while Evaluate computes expressions as
 * raw 32-bit values. Each function call has its own Frame, but memory, trace and step count belong
 * to the machine and are shared by all calls. Malformed trees raise IrInterpreterError instead of
 * being given some meaning.
 */
#include "common/AstInterpreter.h"

#include <fmt/format.h>

#include <map>
#include <unordered_map>
#include <vector>

#include "Shader/StructuredIr/AstHelper.h"

namespace Kestrov::TestKit {

using namespace Graphics::Shader::IntermediateRepresentation;
using namespace Graphics::Shader::StructuredIr;

namespace {

// Break and Continue travel up to the nearest loop, Return up to the function call. Discard and
// StepLimit are set in Run, after an exception has ended the whole run.
enum class Flow { Normal, Break, Continue, Return, Discard, StepLimit };

struct Frame {
    // Variables are told apart by the address of their operand node, so all uses of one variable
    // must share the same AstOperand object.
    std::unordered_map<const AstOperand*, uint32_t> locals;
    std::vector<uint32_t> arguments;
    bool hasReturnValue = false;
    uint32_t returnValue = 0;
};

// These two are exceptions because they can arise in a call nested inside an expression, where
// Evaluate returns a plain number and has no way to pass a Flow on.
struct StepLimitReached {};
struct DiscardReached {};

class AstMachine {
public:
    AstMachine(const StructuredProgramInfo& program, const IrRunOptions& options) : program_(program), options_(options) {}

    IrRunResult Run() {
        if (program_.Functions.empty()) throw IrInterpreterError("the program has no function");
        // Declared outside the try block so that its return value can still be read after the
        // call.
        Frame frame;
        Flow end = Flow::Normal;
        try {
            end = Call(0, frame, 0);
        } catch (const StepLimitReached&) {
            end = Flow::StepLimit;
        } catch (const DiscardReached&) {
            end = Flow::Discard;
        }
        // Running off the end of the main function counts as returning. After a discard or at the
        // step limit the return value is reported as absent and 0, but the trace keeps what was
        // recorded until then.
        result_.Returned = end == Flow::Return || end == Flow::Normal;
        result_.HasReturnValue = result_.Returned && frame.hasReturnValue;
        result_.ReturnValue = result_.HasReturnValue ? frame.returnValue : 0;
        result_.Discarded = end == Flow::Discard;
        result_.StepLimitHit = end == Flow::StepLimit;
        return result_;
    }

private:
    void Step() {
        // The count runs over all functions together. With MaxSteps 3, the fourth step ends the
        // run.
        if (++steps_ > options_.MaxSteps) throw StepLimitReached{};
    }

    Flow Call(int function, Frame& frame, int depth) {
        if (function < 0 || static_cast<std::size_t>(function) >= program_.Functions.size()) {
            throw IrInterpreterError(fmt::format("call to function {}, which does not exist", function));
        }
        if (depth > 64) throw IrInterpreterError("calls nested too deep");
        Flow flow = Execute(program_.Functions[static_cast<std::size_t>(function)]->MainBlock, frame);
        // Loops consume their own Break and Continue, so one that arrives here had no loop around
        // it.
        if (flow == Flow::Break || flow == Flow::Continue) throw IrInterpreterError("loop break or continue outside a loop");
        return flow;
    }

    // Runs the nodes in order and stops at the first one that yields anything but Normal. An else
    // block depends on the if just before it, so the if's outcome is remembered between
    // iterations; nested blocks run in a recursive call with their own copy of that memory.
    Flow Execute(const AstBlock* block, Frame& frame) {
        bool previousIfTaken = false;
        const AstBlock* previousIf = nullptr;
        for (IAstNode* node : *block) {
            if (AstBlock* child = AsBlock(node)) {
                Flow flow = Flow::Normal;
                switch (child->BlockType) {
                case AstBlockType::If: {
                    Step();
                    bool taken = Evaluate(child->Condition(), frame) != 0;
                    previousIf = child;
                    // The outcome is stored because the if body may change what the condition
                    // reads; evaluating it again for the else could run both branches.
                    previousIfTaken = taken;
                    if (taken) flow = Execute(child, frame);
                    break;
                }
                case AstBlockType::Else: {
                    // Any other node in between, or an earlier else, has cleared previousIf, so an
                    // else must follow its if directly.
                    if (previousIf == nullptr || AstHelper::Previous(child) != previousIf) {
                        throw IrInterpreterError("else block without an if block before it");
                    }
                    if (!previousIfTaken) flow = Execute(child, frame);
                    previousIf = nullptr;
                    break;
                }
                case AstBlockType::DoWhile: {
                    previousIf = nullptr;
                    // The body runs once before the condition is first looked at. Continue goes on
                    // to the condition, Break leaves the loop as Normal, and Return stays in flow
                    // and is handed on below.
                    for (;;) {
                        flow = Execute(child, frame);
                        if (flow == Flow::Break) {
                            flow = Flow::Normal;
                            break;
                        }
                        if (flow != Flow::Normal && flow != Flow::Continue) break;
                        flow = Flow::Normal;
                        // Counting each repetition makes a loop with an empty body reach the limit
                        // too.
                        Step();
                        if (Evaluate(child->Condition(), frame) == 0) break;
                    }
                    break;
                }
                default: throw IrInterpreterError(fmt::format("unexpected {} block", AstBlockTypeName(child->BlockType)));
                }
                // This is how a break inside an if block gets to the loop around it.
                if (flow != Flow::Normal) return flow;
                continue;
            }
            previousIf = nullptr;
            Step();
            if (AstAssignment* assignment = AsAssignment(node)) {
                // The source is evaluated before the destination is written, so an assignment that
                // reads its own target sees the old value.
                uint32_t value = Evaluate(assignment->Source(), frame);
                Write(assignment->Destination, value, frame);
            } else if (AstOperation* operation = AsOperation(node)) {
                Flow flow = Statement(operation, frame);
                if (flow != Flow::Normal) return flow;
            } else if (AsComment(node) == nullptr) {
                throw IrInterpreterError("unexpected statement");
            }
        }
        return Flow::Normal;
    }

    Flow Statement(AstOperation* operation, Frame& frame) {
        Instruction inst = operation->Instruction;
        switch (inst) {
        case Instruction::LoopBreak: return Flow::Break;
        case Instruction::LoopContinue: return Flow::Continue;
        case Instruction::Return:
            // The value is left in the frame, from where Run or CallOperation takes it; without a
            // source it stays 0.
            if (operation->SourcesCount() != 0) {
                frame.hasReturnValue = true;
                frame.returnValue = Evaluate(operation->GetSource(0), frame);
            }
            return Flow::Return;
        case Instruction::Discard: throw DiscardReached{};
        case Instruction::Store: {
            if (operation->SourcesCount() == 0) throw IrInterpreterError("store without a value");
            std::vector<uint32_t> address;
            // The last source is the value and those before it form the address: sources a, b, v
            // store v at the address {a, b}.
            for (int i = 0; i + 1 < operation->SourcesCount(); i++) address.push_back(Evaluate(operation->GetSource(i), frame));
            uint32_t value = Evaluate(operation->GetSource(operation->SourcesCount() - 1), frame);
            result_.Trace.push_back(memory_.Store(operation->StorageKind, address, value));
            return Flow::Normal;
        }
        // These change no values here; their names in the trace fix their order relative to the
        // stores.
        case Instruction::Barrier:
        case Instruction::MemoryBarrier:
        case Instruction::GroupMemoryBarrier:
        case Instruction::EmitVertex:
        case Instruction::EndPrimitive: result_.Trace.push_back(InstructionName(inst)); return Flow::Normal;
        case Instruction::Branch:
        case Instruction::BranchIfTrue:
        case Instruction::BranchIfFalse: throw IrInterpreterError("a jump is left in the structured program");
        // The result is dropped, but the call still writes its output arguments.
        case Instruction::Call: Evaluate(operation, frame); return Flow::Normal;
        default:
            throw IrInterpreterError(fmt::format("{} as a statement", InstructionName(inst) ? InstructionName(inst) : "?"));
        }
    }

    uint32_t Evaluate(IAstNode* node, Frame& frame) {
        if (node == nullptr) throw IrInterpreterError("evaluation of a missing node");
        if (AstOperand* operand = AsOperand(node)) return Read(operand, frame);
        AstOperation* operation = AsOperation(node);
        if (operation == nullptr) throw IrInterpreterError("evaluation of a statement");
        Instruction inst = operation->Instruction;
        // Handled before the sources are evaluated, because the later sources of a call are
        // destinations to write and not values to read.
        if (inst == Instruction::Call) return CallOperation(operation, frame);
        std::vector<uint32_t> values;
        // Every source is evaluated, left to right, before the instruction is applied. Nothing is
        // short-circuited, so a call in an operand runs even when its value ends up unused.
        for (int i = 0; i < operation->SourcesCount(); i++) values.push_back(Evaluate(operation->GetSource(i), frame));
        if (inst == Instruction::Load) return memory_.Load(operation->StorageKind, values);
        return EvaluateIrInstruction(inst, values);
    }

    uint32_t CallOperation(AstOperation* operation, Frame& frame) {
        if (operation->SourcesCount() == 0) throw IrInterpreterError("call without a function");
        int function = static_cast<int>(Evaluate(operation->GetSource(0), frame));
        if (function < 0 || static_cast<std::size_t>(function) >= program_.Functions.size()) {
            throw IrInterpreterError(fmt::format("call to function {}, which does not exist", function));
        }
        // The sources are the function number, then the inputs, then the outputs. With two inputs
        // and five sources, sources 1 and 2 become arguments 0 and 1, and sources 3 and 4 receive
        // arguments 2 and 3 after the call.
        auto inCount = static_cast<int>(program_.Functions[static_cast<std::size_t>(function)]->InArgumentTypes.size());
        Frame callee;
        for (int i = 1; i <= inCount && i < operation->SourcesCount(); i++) {
            // Evaluated in the caller's frame and passed by value; the callee cannot reach the
            // caller's variables.
            callee.arguments.push_back(Evaluate(operation->GetSource(i), frame));
        }
        Flow flow = Call(function, callee, 1);
        if (flow == Flow::StepLimit) throw StepLimitReached{};
        for (int i = inCount + 1; i < operation->SourcesCount(); i++) {
            // An output that the callee never wrote may lie beyond its argument list and then
            // reads as 0.
            auto index = static_cast<std::size_t>(i - 1);
            Write(operation->GetSource(i), index < callee.arguments.size() ? callee.arguments[index] : 0, frame);
        }
        return callee.returnValue;
    }

    // Undefined operands and variables not yet written read as 0, which keeps runs repeatable. An
    // argument that was neither passed nor written is an error instead. A constant keeps its bit
    // pattern, so -1 reads as 0xFFFFFFFF.
    uint32_t Read(const AstOperand* operand, const Frame& frame) {
        switch (operand->Kind) {
        case OperandType::Constant: return static_cast<uint32_t>(operand->Value);
        case OperandType::Undefined: return 0;
        case OperandType::LocalVariable: {
            auto it = frame.locals.find(operand);
            return it == frame.locals.end() ? 0u : it->second;
        }
        case OperandType::Argument: {
            auto index = static_cast<std::size_t>(operand->Value);
            if (operand->Value < 0 || index >= frame.arguments.size()) {
                throw IrInterpreterError(fmt::format("read of argument {} that was not passed", operand->Value));
            }
            return frame.arguments[index];
        }
        default: throw IrInterpreterError("read of an operand that holds no value");
        }
    }

    void Write(IAstNode* node, uint32_t value, Frame& frame) {
        AstOperand* operand = AsOperand(node);
        if (operand == nullptr) throw IrInterpreterError("write to a node that is not an operand");
        switch (operand->Kind) {
        case OperandType::LocalVariable: frame.locals[operand] = value; break;
        case OperandType::Argument: {
            if (operand->Value < 0) throw IrInterpreterError("write of a negative argument");
            auto index = static_cast<std::size_t>(operand->Value);
            // Output arguments lie past the inputs, so the list grows on demand. Writing argument
            // 3 when two were passed makes four, and argument 2 then reads as 0.
            if (index >= frame.arguments.size()) frame.arguments.resize(index + 1, 0);
            frame.arguments[index] = value;
            break;
        }
        default: throw IrInterpreterError("write to an operand that cannot hold a value");
        }
    }



    const StructuredProgramInfo& program_;
    IrRunOptions options_;
    IrRunResult result_;
    int64_t steps_ = 0;
    // Initialized from options_, which must therefore stay declared above it.
    IrMemory memory_{options_.Seed};
};

} // namespace

// A new machine for each run means that memory, trace and step count start afresh.
IrRunResult RunAst(const StructuredProgramInfo& program, const IrRunOptions& options) {
    return AstMachine(program, options).Run();
}

} // namespace Kestrov::TestKit
