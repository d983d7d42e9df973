#pragma once
// The noisy program of a run with its errors left undrawn, and the errors of
// every shot drawn ahead of the simulation.
//
// A noisy run draws what rewriting the program afresh for every shot draws
// (NoiseCircuit.h), each draw with the same distribution, in another order:
// an error whose branch probabilities do not depend on the state (a Pauli
// table, or a Kraus set whose operators are multiples of unitaries) is drawn
// for every shot before anything is simulated, so that shots that draw
// alike share their simulation; a Kraus set whose branch probabilities
// follow the state is drawn where the state is known, one trajectory per
// shot.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

// Uniform numbers in [0, 1) from the process-wide engine
// (random_generator19937), taken in blocks so that a run does not queue for
// the engine's lock once per number.
class UniformBuffer {
public:
    double next();

private:
    std::array<double, 256> m_values{};
    size_t m_next = 256;
};

// The branches of an error acting on one or two targets whose branch
// probabilities do not depend on the state. Besides the identity (which acts
// as nothing), branch b in 0 .. count()-1 applies either Pauli letters
// (letters(b): two bits per target, target j at bits 2j and 2j+1, 0 for I,
// 1 for X, 2 for Y, 3 for Z; letter j on the j-th listed target) or a
// unitary (unitary(b): row-major, index bit s on the s-th smallest target).
class ErrorBranches {
public:
    // A Pauli-table error draws its strings with the table's weights over
    // their sum; a one-qubit table on two targets draws a letter for each.
    // A Kraus error whose every operator K satisfies K^dagger K = p I (each
    // entry within 1e-12 p) draws operator i with weight p_i, the last one with the rest
    // of 1, as the trajectory of its node would whatever the state, and acts
    // as K_i / sqrt(p_i); operators that are multiples of the identity are
    // the identity branch. Any other Kraus error: nullopt. A Kraus set of one
    // operator is not a channel to draw from (see NoisySchedule::Kind::Fixed).
    static std::optional<ErrorBranches> of(const QuantumError& error, size_t targets);

    // The probability of drawing a branch other than the identity.
    double hit() const { return m_hit; }
    size_t count() const { return m_cumulative.size(); }
    bool letters_kind() const { return m_unitaries.empty(); }
    unsigned letters(size_t branch) const { return m_letters[branch]; }
    const std::vector<std::complex<double>>& unitary(size_t branch) const { return m_unitaries[branch]; }

    // The branch that u in [0, 1) draws: count() for the identity.
    size_t draw(double u) const;
    // The branch other than the identity that u in [0, 1) draws, given that
    // one was drawn.
    size_t draw_hit(double u) const;

private:
    void add(double weight, bool identity);

    double m_hit = 0.0;
    // Running sums of the weights of the branches other than the identity.
    std::vector<double> m_cumulative;
    std::vector<std::uint8_t> m_letters;
    std::vector<std::vector<std::complex<double>>> m_unitaries;
};

// One drawn error of a shot: the branch drawn at the error's step.
struct ShotEvent {
    std::uint32_t step;
    std::uint32_t branch;
    bool operator==(const ShotEvent& other) const { return step == other.step && branch == other.branch; }
};

// The errors every shot drew before a given step, and the shots ordered by
// them.
class ShotPatterns {
public:
    // The shots ordered by their events read as a sequence: by the first
    // event's step, then its branch, then the second event, and so on, a
    // sequence before every longer one it begins. Equal sequences stand
    // together; the shots without events come first.
    std::vector<size_t> order;

    size_t length(size_t shot) const { return m_offsets[shot + 1] - m_offsets[shot]; }
    const ShotEvent& event(size_t shot, size_t k) const { return m_hits[m_offsets[shot] + k].event; }

private:
    friend class NoisySchedule;
    struct Hit {
        size_t shot;
        ShotEvent event;
    };
    // Ordered by shot, then step.
    std::vector<Hit> m_hits;
    std::vector<size_t> m_offsets;
};

// The noisy program of a source under a model, as a list of steps that
// refer to the source's gates and the model's errors (both must outlive the
// schedule unchanged): the shape of NoiseCircuit's rewriting, one step per
// element of the rewritten program, with nothing drawn or copied but the
// measurements (each carries the read-out matrix it takes).
class NoisySchedule {
public:
    enum class Kind : std::uint8_t {
        Gate,        // a gate of the source, with its walk context
        Measure,     // a measurement with its read-out matrix
        Drawn,       // an error with ErrorBranches
        Fixed,       // a Kraus error of one operator, applied as it is
        Trajectory,  // a Kraus error whose branches follow the state
    };
    struct Step {
        const void* item;                    // Gate: the QGate; errors: the QuantumError
        const std::vector<size_t>* targets;  // errors: their targets (the gate's own list)
        std::uint32_t aux;                   // Gate: its context; Drawn: its branches; Measure: its measurement
        Kind kind;
    };
    // The dagger flag and the stacked controls of the circuits around a gate.
    struct Context {
        bool dagger;
        std::vector<size_t> controls;
    };

    // The steps of `source` under `model`, whose refusals
    // NoiseCircuit::noisy_size has made already (`elements` is its count).
    // The lists are asked of the memory check before they grow
    // (Utils::MemoryLimitError).
    NoisySchedule(const QProg& source, const NoiseModel& model, size_t elements);

    const std::vector<Step>& steps() const { return m_steps; }
    const QGate& gate(const Step& step) const { return *static_cast<const QGate*>(step.item); }
    const QuantumError& error(const Step& step) const { return *static_cast<const QuantumError*>(step.item); }
    const Context& context(const Step& step) const { return m_contexts[step.aux]; }
    const QMeasure& measure(const Step& step) const { return m_measures[step.aux]; }
    const ErrorBranches& branches(const Step& step) const { return m_branches[step.aux]; }
    const std::vector<QMeasure>& measures() const { return m_measures; }
    // The first step of a kind, or the number of steps.
    size_t first(Kind kind) const;

    // For each of `shots` shots, the branch of every Drawn step before
    // `end` that drew something other than the identity. Each step is drawn
    // for every shot independently with its branches' weights; the shots it
    // hits are found by geometric skips, so the work follows the events
    // rather than shots times steps. The lists are asked of the memory
    // check first (Utils::MemoryLimitError), as is a schedule of more steps
    // than events can name.
    ShotPatterns draw_patterns(size_t shots, size_t end, UniformBuffer& uniform) const;

private:
    std::vector<Step> m_steps;
    std::vector<Context> m_contexts;
    std::vector<QMeasure> m_measures;
    std::vector<ErrorBranches> m_branches;
};

}  // namespace Veltra3
