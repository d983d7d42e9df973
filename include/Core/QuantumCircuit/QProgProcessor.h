#pragma once
// The one traversal of programs and circuits shared by everything that
// consumes a program: the simulators' back-end adapter and the noise
// rewriter derive from `QProgProcessor` and fill in its handlers.
#include <cstddef>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

// The state of one walk.
//
// `is_dagger` and `controls` describe the circuits being walked: whether the
// operation now being handled takes effect daggered (an odd number of
// daggered levels around it), and the control qubits of every level around
// it, outermost level first, repeats kept.
//
// `optimize_measure` is the measurement-deferral flag: while it is set,
// measurements are only recorded, to be sampled from the final state after
// the walk. Entry i of `measure_qubits`, `measure_cbits` and
// `measure_read_out` belongs to one recorded measurement; every classical
// bit occurs once, in the order of its first measurement, holding the last
// qubit measured into it, and `measure_slot` maps it to its entry. A
// read-out matrix is kept only when it differs from the identity (empty
// otherwise). `measured` holds every qubit recorded since the reset, also
// one whose bit a later measurement took over: the collapse of that qubit
// still shapes what later gates on it do.
struct TraversalInfo {
    bool is_dagger = false;
    std::vector<size_t> controls;
    bool optimize_measure = false;
    std::vector<size_t> measure_qubits;
    std::vector<size_t> measure_cbits;
    std::vector<std::vector<std::vector<double>>> measure_read_out;
    std::unordered_map<size_t, size_t> measure_slot;
    std::unordered_set<size_t> measured;
};

class QProgProcessor {
public:
    QProgProcessor() = default;
    QProgProcessor(const QProgProcessor&) = default;
    QProgProcessor& operator=(const QProgProcessor&) = default;
    // Not virtual: concrete walkers are always destroyed as their own type.
    ~QProgProcessor() = default;

    // Handlers of the concrete walker. The base ones write the error line
    // and throw "must be implemented by subclass.".
    virtual void process_gate(const QGate& gate);
    virtual void process_karus(const Karus& karus);
    virtual void process_measure(const QMeasure& measure);
    // Walks the circuit's stored operations in stored order (back to front
    // when the circuit itself takes effect daggered). Before each operation
    // the dagger flag is set to whether it takes effect daggered, and the
    // controls of the marks covering it are stacked; both are restored when
    // the circuit has been walked.
    virtual void process_circuit(const QCircuit& circuit);
    // The current value of each given classical bit, in the given order.
    virtual std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits);

    // Walks a program's or a circuit's operation list, front to back or back
    // to front. An exception from a handler ends the walk.
    template <typename... Alternatives>
    void process_operations(const std::vector<std::variant<Alternatives...>>& ops, bool reverse);

    // A sub-program: a branch program, a loop program or a plain list.
    void process_program(const QProg& prog);
    // Runs the body of the first condition that holds, if any; an else
    // condition always holds.
    void process_qif_prog(const QProg& prog);
    // Runs the body while the condition holds, at most `max_loop_times`
    // times; a loop still running after that many passes fails.
    void process_qwhile_prog(const QProg& prog);

    static constexpr size_t max_loop_times = 10000;

    // The deferral pre-pass: visits operations in program order and clears
    // the deferral flag as soon as sampling the measurements after the walk
    // would differ from executing them where they stand (a gate touching a
    // measured qubit). Once the flag is clear the pass stops. A Kraus node
    // met while deferral holds fails with "invalid node.".
    template <typename... Alternatives>
    void pre_process_operations(const std::vector<std::variant<Alternatives...>>& ops);
    void pre_process_gate(const QGate& gate);
    void pre_process_circuit(const QCircuit& circuit);
    // Only plain programs are looked into; branch and loop programs rule
    // deferral out through the program's control-flow flag instead.
    void pre_process_program(const QProg& prog);
    // Records the measurement; a later measurement into a classical bit
    // already recorded replaces the qubit (and read-out matrix) kept for it.
    // Constant time per measurement; the records' growth is asked of the
    // memory check first (Utils::MemoryLimitError, the records unchanged).
    void pre_process_measure(const QMeasure& measure);

    bool is_optimize_measure() const { return m_traversal_info.optimize_measure; }
    void set_optimize_status(bool status) { m_traversal_info.optimize_measure = status; }

    // Start of a run: dagger flag clear, deferral on, every list emptied.
    void reset_traversal();
    const TraversalInfo& traversal_info() const { return m_traversal_info; }

protected:
    TraversalInfo m_traversal_info;

private:
    // Whether the value of every listed classical bit is true (an empty
    // list holds).
    bool condition_holds(std::vector<size_t> cbits);
};

template <typename... Alternatives>
void QProgProcessor::process_operations(const std::vector<std::variant<Alternatives...>>& ops, bool reverse) {
    auto visit_one = [this](const std::variant<Alternatives...>& element) {
        std::visit(
            [this](const auto& op) {
                using Op = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<Op, QGate>)
                    process_gate(op);
                else if constexpr (std::is_same_v<Op, QCircuit>)
                    process_circuit(op);
                else if constexpr (std::is_same_v<Op, Karus>)
                    process_karus(op);
                else if constexpr (std::is_same_v<Op, QMeasure>)
                    process_measure(op);
                else
                    process_program(op);
            },
            element);
    };
    if (reverse) {
        for (auto it = ops.rbegin(); it != ops.rend(); ++it) visit_one(*it);
    } else {
        for (const auto& element : ops) visit_one(element);
    }
}

template <typename... Alternatives>
void QProgProcessor::pre_process_operations(const std::vector<std::variant<Alternatives...>>& ops) {
    for (const auto& element : ops) {
        if (!m_traversal_info.optimize_measure) return;
        std::visit(
            [this](const auto& op) {
                using Op = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<Op, QGate>)
                    pre_process_gate(op);
                else if constexpr (std::is_same_v<Op, QCircuit>)
                    pre_process_circuit(op);
                else if constexpr (std::is_same_v<Op, Karus>)
                    VELTRA_THROW("invalid node.");
                else if constexpr (std::is_same_v<Op, QMeasure>)
                    pre_process_measure(op);
                else
                    pre_process_program(op);
            },
            element);
    }
}

}  // namespace Veltra3
