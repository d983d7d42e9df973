#pragma once
// Rewrites a program into a flat noisy program: every noisy gate followed by
// its error channels, every measurement carrying the model's read-out
// matrix. Pauli errors are drawn while the program is made; the machines
// take the walk with nothing drawn (`stream_undrawn`) and draw themselves.
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/OperationHandler.h"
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
    // Receives the noisy program with its errors named, not drawn: each gate
    // as it stands in the source with the dagger flag and the stacked
    // controls of the circuits around it (the rewritten gate is that gate
    // with the flag applied and those controls merged in), then each error
    // the model notes for it with the targets it acts on, and each
    // measurement as it stands with the read-out matrix it takes (the
    // model's, else its own). The references are valid during the call
    // only; the gate, the error, the targets and the measurement live as
    // long as the source program and the model.
    class Undrawn {
    public:
        using ReadOut = std::vector<std::vector<double>>;
        virtual void gate(const QGate& gate, bool dagger, const std::vector<size_t>& stacked_controls) = 0;
        virtual void error(const QuantumError& error, const std::vector<size_t>& targets) = 0;
        virtual void measure(const QMeasure& measure, const ReadOut& read_out) = 0;

    protected:
        ~Undrawn() = default;
    };

    // Reads the model where it is: it must outlive the walker unchanged.
    struct Borrowed {};

    NoiseCircuit() = default;
    explicit NoiseCircuit(NoiseModel model) : m_model(std::move(model)) {}
    NoiseCircuit(const NoiseModel& model, Borrowed) : m_borrowed(&model) {}

    // One process-wide instance. It has no lock: use it from one thread at a
    // time. `rewrite` below needs no shared state.
    static NoiseCircuit& get_instance();

    // The noisy program of `source` under `model`, built on a walker of its
    // own, so concurrent calls are safe. As `process`.
    static QProg rewrite(const QProg& source, const NoiseModel& model);

    // The steps of one use: set the model, start a fresh program and walk.
    void set_noise_model(const NoiseModel& model) {
        m_model = model;
        m_borrowed = nullptr;
    }
    const NoiseModel& noise_model() const { return m_borrowed != nullptr ? *m_borrowed : m_model; }
    void reset();
    // reset(), then the noisy program of `source` built into program(). Its
    // elements and their bytes (noisy_size) are asked of the memory check
    // before the first is made (Utils::MemoryLimitError naming them).
    void process(const QProg& source);
    QProg& program() { return m_program; }

    // The elements the noisy program of `source` holds and the bytes they
    // take in it, counted in place without drawing or making anything; a
    // Pauli error counts as a letter on each of its qubits, so the bytes are
    // an upper bound. What rewriting `source` refuses is refused here in the
    // same order, with the same exceptions and error lines.
    OperationHandler::CopySize noisy_size(const QProg& source);

    // Hands the noisy program of `source` to `sink` one element at a time,
    // drawn as rewriting draws it and in the order rewriting stores it:
    // gates to process_gate, Pauli error circuits to process_circuit, Kraus
    // nodes to process_karus, measurements to process_measure. The sink's
    // dagger flag must be clear and its control stack empty, as when it
    // walks a program's top level, so that it handles them as it handles
    // the elements of the rewritten program. Nothing is kept. A refusal of
    // the rewriting comes where its element would have been made, after the
    // sink took the ones before: call noisy_size first to refuse up front.
    void stream(const QProg& source, QProgProcessor& sink);
    // The same walk handed to `sink` with nothing drawn or copied (Undrawn
    // above). Call noisy_size first: the refusals of the rewriting are not
    // repeated here.
    void stream_undrawn(const QProg& source, Undrawn& sink);

    void process_gate(const QGate& gate) override;
    void process_measure(const QMeasure& measure) override;

private:
    // Where the walk's elements go.
    enum class Output { Program, Count, Sink, Undrawn };
    // process() without the reset: into the program held now.
    void build(const QProg& source);
    // A walk of `source` from a reset walker, its elements going to `output`.
    void walk(const QProg& source, Output output, QProgProcessor* sink, Undrawn* undrawn = nullptr);
    template <typename Element>
    void emit(Element&& element);

    QProg m_program;
    NoiseModel m_model;
    const NoiseModel* m_borrowed = nullptr;
    Output m_output = Output::Program;
    QProgProcessor* m_sink = nullptr;
    Undrawn* m_undrawn = nullptr;
    OperationHandler::CopySize m_size;
};

}  // namespace Veltra3
