#pragma once
// Which error channels follow which gate kinds on which qubits, and which
// read-out matrix distorts the measurement of which qubit.
#include <cstddef>
#include <map>
#include <tuple>
#include <vector>

#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Veltra3 {

// Kinds that can carry a one-qubit error: I, X, Y, Z, X1, Y1, Z1, H, T, S, P,
// RX, RY, RZ, RPHI, U1, U2, U3, U4.
bool is_single_gate(GateType kind);
// Kinds that can carry a two-qubit error: CNOT, CZ, CU, CP, MS, RYY, RXX,
// RZZ, RZX, ISWAP, SQISWAP, SWAP.
bool is_double_gate(GateType kind);

// A value type: machines and drivers take it by value.
// Threads: const members may run on any number of threads at once, copies
// included; a non-const call needs exclusive access.
//
// Qubit -1 (and the pair (-1, -1)) stands for "every qubit (pair)". A
// two-qubit kind stores the tensor product e (x) e of the one-qubit error e
// it was given, so the channel acts independently on both qubits.
//
// A gate's errors are those of its kind on its target qubits, acting on the
// targets after the gate whatever its controls read; controls carry none. A
// gate under controls keeps the kind of its uncontrolled form: TOFFOLI (as
// TessarIR and create_gate make it) is an X on its third qubit under two
// controls, so an error on X noted for that qubit, or for all qubits,
// follows every TOFFOLI there too, and an RX under a control takes the RX
// errors. CNOT and CZ are two-qubit kinds of their own: both their qubits
// are targets.
class NoiseModel {
public:
    using SingleGateErrors = std::vector<std::tuple<GateType, int, std::vector<QuantumError>>>;
    using DoubleGateErrors = std::vector<std::tuple<GateType, int, int, std::vector<QuantumError>>>;
    using ReadOutErrors = std::map<int, std::vector<std::vector<double>>>;

    // True when any gate error or read-out error is present.
    bool is_enabled() const;

    // Quick check before a noisy gate: is `kind` noted on qubits[0] (one-qubit
    // kinds) or on both qubits[0] and qubits[1] (other kinds)? Throws
    // std::runtime_error when a noted kind comes with too few qubits.
    bool check(GateType kind, const std::vector<size_t>& qubits) const;
    // The errors of the first matching entry; a pair matches in either order.
    // Throws std::runtime_error "get_quantum_error" when none matches.
    std::vector<QuantumError> get_quantum_error(GateType kind, const std::vector<size_t>& qubits) const;
    // The same list where the model holds it, valid while the model is
    // neither changed nor destroyed.
    const std::vector<QuantumError>& quantum_errors(GateType kind, const std::vector<size_t>& qubits) const;

    // Adds `error` for `kind` on the given qubits merged with those already
    // noted for the kind. For a one-qubit kind an empty list means all qubits
    // while none are noted; for a two-qubit kind it clears the noted qubits
    // and means all pairs; a list of two or more notes every pair of it.
    void add_quantum_error(const QuantumError& error, GateType kind, std::vector<size_t> qubits);
    void add_quantum_error(const QuantumError& error, std::vector<GateType> kinds, std::vector<size_t> qubits);
    void add_all_qubit_quantum_error(const QuantumError& error, GateType kind);
    void add_all_qubit_quantum_error(const QuantumError& error, std::vector<GateType> kinds);

    // Row b of `matrix` gives the probabilities of reporting 0 and 1 when the
    // true outcome is b: two rows of two entries, each row summing to 1
    // within 1e-6. Qubit -1 stands for every qubit without its own entry.
    void add_read_out_error(const std::vector<std::vector<double>>& matrix, int qubit);
    void add_all_qubit_read_out_error(const std::vector<std::vector<double>>& matrix);

    // The steps below the add operations.
    void set_single_gate_error(GateType kind, const QuantumError& error, const std::vector<size_t>& qubits);
    void set_double_gate_error(GateType kind, const QuantumError& error, const std::vector<size_t>& qubits);
    void update_error_tuple(GateType kind, int qubit, const QuantumError& error);
    void update_error_tuple(GateType kind, int first, int second, const QuantumError& error);

    // Read-only views of the tables.
    const std::map<GateType, std::vector<size_t>>& single_gate_qubits() const { return m_single_gate_qubits; }
    const std::map<GateType, std::vector<size_t>>& double_gate_qubits() const { return m_double_gate_qubits; }
    const ReadOutErrors& read_out_errors() const { return m_read_out_errors; }
    const SingleGateErrors& single_gate_errors() const { return m_single_gate_errors; }
    const DoubleGateErrors& double_gate_errors() const { return m_double_gate_errors; }

    // The read-out matrix for `qubit`: its own entry, else the entry -1, else
    // nullptr.
    const std::vector<std::vector<double>>* read_out_error(size_t qubit) const;

private:
    // Qubits noted per kind, ascending and unique; empty = all.
    std::map<GateType, std::vector<size_t>> m_single_gate_qubits;
    std::map<GateType, std::vector<size_t>> m_double_gate_qubits;
    ReadOutErrors m_read_out_errors;
    // Travels with copies; nothing in the library sets or reads it.
    bool m_reserved_flag = false;
    SingleGateErrors m_single_gate_errors;
    DoubleGateErrors m_double_gate_errors;
};

}  // namespace Veltra3
