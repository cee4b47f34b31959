#pragma once
// Told when a translation moves on to its next phase, so that a measurement can split the time of
// a translation by phase. Phases of one function may come round again for the next function; an
// observer sums them. Translations without an observer pay one null test per phase.
namespace Kestrov::Graphics::Shader::Translation {

enum class Phase { Emit, Ssa, Optimiser, Structuring, Generation };

class PhaseObserver {
public:
    virtual ~PhaseObserver() = default;
    virtual void Enter(Phase phase) = 0;
};

} // namespace Kestrov::Graphics::Shader::Translation
