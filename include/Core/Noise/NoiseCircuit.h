#pragma once
// Rewrites a program into a flat noisy program: every noisy gate followed by
// its error channels, every measurement carrying the model's read-out
// matrix. Pauli errors are drawn while the program is built, so a run
// rebuilds it on every shot.
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QProgProcessor.h"

namespace Veltra3 {

// Emits, for each operation of the source program walked forward:
// - a gate (kinds from BARRIER on are dropped) with the dagger flag of the
//   circuits around it applied and its own controls merged with theirs
//   (sorted, unique); then, when the model notes its kind on its targets,
//   each error of the model in order on those targets: a table-kind error as
//   a circuit of the Pauli gates drawn, a Kraus-kind error as a Kraus node.
//   Errors act on the gate's targets only, never on controls, and are
//   neither daggered nor controlled;
// - a measurement with the read-out matrix of its qubit, else of qubit -1,
//   else its own.
// Kraus nodes and branch or loop programs in the source are refused.
class NoiseCircuit : public QProgProcessor {
public:
    NoiseCircuit() = default;
    explicit NoiseCircuit(NoiseModel model) : m_model(std::move(model)) {}

    // One process-wide instance. It has no lock: use it from one thread at a
    // time. `rewrite` below needs no shared state.
    static NoiseCircuit& get_instance();

    // The noisy program of `source` under `model`, built on a walker of its
    // own, so concurrent calls are safe.
    static QProg rewrite(const QProg& source, const NoiseModel& model);

    // The steps of one use: set the model, start a fresh program and walk.
    void set_noise_model(const NoiseModel& model) { m_model = model; }
    const NoiseModel& noise_model() const { return m_model; }
    void reset();
    void process(const QProg& source);
    QProg& program() { return m_program; }

    void process_gate(const QGate& gate) override;
    void process_measure(const QMeasure& measure) override;

private:
    QProg m_program;
    NoiseModel m_model;
};

}  // namespace Veltra3
