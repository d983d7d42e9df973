#include "Core/Noise/NoiseCircuit.h"

#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Utils/ForkRenewal.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

constexpr size_t kSlot = sizeof(QProgOperation);

// An upper bound of what the Pauli circuit drawn for an error on `qubits`
// holds on the heap: a letter on every qubit, each a one-qubit gate in the
// list; the generated name at its longest ("QCircuit_" and 20 digits); and
// the register, which lists the qubits when it is refreshed.
// Made on first use (a gate needs the gate tables, made at load) by a
// LazyStatic: a forked child never waits for a making in a parent's thread.
constinit detail::LazyStatic<const size_t, [] { return OperationHandler::heap_bytes(Y(0)); }> g_letter_bytes;

size_t pauli_circuit_bytes(size_t qubits) {
    const size_t letter = g_letter_bytes.get();
    size_t bytes = Utils::string_block(29);
    bytes = Utils::bytes_sum(bytes, Utils::heap_block(Utils::bytes_of(qubits, sizeof(QCircuit::Element))));
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(qubits, letter));
    return Utils::bytes_sum(bytes, Utils::heap_block(Utils::bytes_of(qubits, sizeof(size_t))));
}

}  // namespace

NoiseCircuit& NoiseCircuit::get_instance() {
    // Made on first use, when it takes its program's name.
    static constinit detail::LazyStatic<NoiseCircuit, [] { return NoiseCircuit(); }> m_instance;
    return m_instance.get();
}

QProg NoiseCircuit::rewrite(const QProg& source, const NoiseModel& model) {
    NoiseCircuit walker(model);  // starts with a fresh program
    walker.build(source);
    return std::move(walker.m_program);
}

void NoiseCircuit::reset() {
    m_program = QProg();
    reset_traversal();
}

void NoiseCircuit::process(const QProg& source) {
    reset();
    build(source);
}

void NoiseCircuit::build(const QProg& source) {
    const OperationHandler::CopySize size = noisy_size(source);
    OperationHandler::require_copy(size.bytes, "NoiseCircuit: the noisy program", size.count, "operations");
    // Reserved whole, the list never holds two buffers at once.
    m_program.operation_list.reserve(size.count);
    walk(source, Output::Program, nullptr);
}

OperationHandler::CopySize NoiseCircuit::noisy_size(const QProg& source) {
    m_size = {};
    walk(source, Output::Count, nullptr);
    return m_size;
}

void NoiseCircuit::stream(const QProg& source, QProgProcessor& sink) { walk(source, Output::Sink, &sink); }

void NoiseCircuit::stream_undrawn(const QProg& source, Undrawn& sink) {
    walk(source, Output::Undrawn, nullptr, &sink);
}

void NoiseCircuit::walk(const QProg& source, Output output, QProgProcessor* sink, Undrawn* undrawn) {
    // However the walk ends, the walker goes back to building a program.
    struct Restore {
        NoiseCircuit& walker;
        ~Restore() {
            walker.m_output = Output::Program;
            walker.m_sink = nullptr;
            walker.m_undrawn = nullptr;
        }
    } restore{*this};
    m_output = output;
    m_sink = sink;
    m_undrawn = undrawn;
    reset_traversal();
    process_operations(source.operation_list, false);
}

template <typename Element>
void NoiseCircuit::emit(Element&& element) {
    using T = std::decay_t<Element>;
    if (m_output == Output::Program) {
        m_program << std::forward<Element>(element);
    } else if constexpr (std::is_same_v<T, QGate>) {
        m_sink->process_gate(element);
    } else if constexpr (std::is_same_v<T, QCircuit>) {
        m_sink->process_circuit(element);
    } else if constexpr (std::is_same_v<T, Karus>) {
        m_sink->process_karus(element);
    } else {
        m_sink->process_measure(element);
    }
}

void NoiseCircuit::process_gate(const QGate& gate) {
    const GateType kind = gate.gate_type();
    if (kind >= GateType::BARRIER) return;
    const NoiseModel& model = noise_model();

    if (m_output == Output::Undrawn) {
        m_undrawn->gate(gate, m_traversal_info.is_dagger, m_traversal_info.controls);
        const std::vector<size_t>& targets = gate.targets_view();
        if (!model.check(kind, targets)) return;
        for (const auto& error : model.quantum_errors(kind, targets)) m_undrawn->error(error, targets);
        return;
    }
    if (m_output == Output::Count) {
        // The emitted gate holds its own controls and at most every stacked one.
        m_size.add(kSlot, OperationHandler::heap_bytes(QCircuit::MarkedGate{gate, m_traversal_info.controls, false}));
    } else {
        std::vector<size_t> controls = gate.control_qubits();
        controls.insert(controls.end(), m_traversal_info.controls.begin(), m_traversal_info.controls.end());
        NoiseUtils::unique_vector(controls);
        emit((m_traversal_info.is_dagger ? gate.dagger() : gate).control(controls));
    }

    // The model's errors are one- or two-qubit channels of the gate's own
    // action, so they act on its targets; controls are left alone.
    const std::vector<size_t>& targets = gate.targets_view();
    if (!model.check(kind, targets)) return;
    for (const auto& error : model.quantum_errors(kind, targets)) {
        if (error.error_type() == PAULI_OPERATOR_TYPE) {
            if (m_output == Output::Count) {
                error.error_circuit(targets, QuantumError::CheckOnly{});
                m_size.add(kSlot, pauli_circuit_bytes(targets.size()));
            } else {
                emit(error.error_circuit(targets));
            }
            continue;
        }
        const NoiseUtils::MatrixSet& set = error.karus_set();
        const size_t dim = size_t{1} << targets.size();
        if (set.empty())
            throw std::runtime_error(fmt::format("noisy gate {}: the error has no Kraus operators.",
                                                 static_cast<int>(kind)));
        for (const auto& m : set)
            if (m.size() != dim * dim)
                throw std::runtime_error(fmt::format(
                    "noisy gate {}: a Kraus operator of {} entries cannot act on {} target qubit(s).",
                    static_cast<int>(kind), m.size(), targets.size()));
        // The node's qubits and its copy of the set, counted without making it.
        if (m_output == Output::Count)
            m_size.add(kSlot, Utils::bytes_sum(Utils::heap_block(Utils::bytes_of(targets.size(), sizeof(size_t))),
                                               NoiseUtils::matrix_set_bytes(set)));
        else
            emit(error.error_karus(targets));
    }
}

void NoiseCircuit::process_measure(const QMeasure& measure) {
    const auto* read_out = noise_model().read_out_error(measure.get_qubit());
    if (m_output == Output::Undrawn) {
        m_undrawn->measure(measure, read_out != nullptr ? *read_out : measure.get_read_out_probs());
        return;
    }
    QMeasure noisy(measure);
    if (read_out != nullptr) noisy.set_read_out_error(*read_out);
    if (m_output == Output::Count)
        m_size.add(kSlot, OperationHandler::heap_bytes(noisy));
    else
        emit(std::move(noisy));
}

}  // namespace Veltra3
