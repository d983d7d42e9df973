#pragma once
// One quantum gate (`QGate`), the one checked gate factory
// (`QGateImplementation`), the gate makers named after the kinds
// (`H(q)`, `RX(q, angle)`, `CNOT(control, target)`, ...), oracle gates, gates
// from 2x2 unitaries and gate creation by name.
//
// Qubit order of a gate: `qubits()` is the controls followed by the targets,
// each in the order given. For CNOT, CZ, CP and CU the control stands first
// in the target list; the control list only holds extra controls.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/Operation.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

// Threads: const members may run on any number of threads at once, copies
// included; a non-const call needs exclusive access.
class QGate : public Operation {
public:
    // Name "unknown", kind GATE_UNDEFINED, no qubits, no parameters.
    QGate();
    // Named from `gate_type_to_name`; a kind without a name throws
    // std::out_of_range("map::at").
    QGate(GateType kind, std::vector<size_t> targets, const std::vector<double>& parameters);
    QGate(GateType kind, std::vector<size_t> targets, std::vector<size_t> controls,
          const std::vector<double>& parameters);
    // An ORACLE gate on `qubits`; the matrix must be 2^n x 2^n for n qubits
    // (target k is bit k of its index), else "Oracle gate arg error.".
    QGate(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits);

    GateType gate_type() const { return m_gate_type; }
    bool is_dagger() const { return m_is_dagger; }
    std::vector<double> parameters() const { return m_parameters; }
    // The parameters without a copy; valid until the gate changes or goes.
    const std::vector<double>& parameters_view() const { return m_parameters; }
    // Controls, then targets, as stored (no sorting, repeats kept).
    std::vector<size_t> qubits() const;
    size_t qubits_num() const { return m_target_qubits.size() + m_control_qubits.size(); }

    // expanded == false: the kind's canonical matrix, without controls and
    // without the dagger (what the simulators take).
    // expanded == true: the full unitary over controls and targets, bit k of
    // its index being the k-th smallest qubit number, dagger applied.
    Eigen::MatrixXcd matrix(bool expanded) const;
    // The kind's matrix over the targets in ascending qubit order.
    Eigen::MatrixXcd matrix_expanded() const;
    // The kind's canonical matrix (the stored matrix for ORACLE).
    Eigen::MatrixXcd matrix_not_expanded() const;

    QGate& dagger_in_place();
    QGate& set_dagger(bool dagger);
    QGate dagger() const;

    // Replace the control list; refused ("Gate <name> not support control.")
    // for the kinds above 54 (BARRIER, Measure, ECHO, IDLE).
    QGate& control_in_place(const std::vector<size_t>& controls);
    QGate control(const std::vector<size_t>& controls) const;
    // Copy controlled by exactly `qubit`; "Control error!!!!" when it is the
    // first target.
    QGate control(size_t qubit) const;
    // Append unless already a control (targets are not compared).
    QGate& add_control_in_place(size_t qubit);
    QGate& add_control_in_place(const std::vector<size_t>& qubits);
    // The same for a list that holds no qubit twice (one made once for the
    // many gates under the same marks): only the gate's own controls are
    // searched.
    QGate& add_distinct_controls_in_place(const std::vector<size_t>& distinct);
    QGate add_control(size_t qubit) const;
    QGate add_control(const std::vector<size_t>& qubits) const;
    void clear_control() { m_control_qubits.clear(); }

    // This gate's canonical matrix (dagger and controls ignored) raised to a
    // real power on the principal branch, as one U4 gate on the first
    // target. A gate without exactly one target is returned unchanged.
    QGate power(double exponent) const;

    // The gate's TessarIR lines; raises `max_qubit` to the largest qubit it
    // writes. Defined with the text writer.
    std::string ir_str(size_t& max_qubit, unsigned int precision) const;

    // For rewriting passes: the name stays that of the kind the gate was made with.
    void set_gate_type(GateType kind) { m_gate_type = kind; }
    void set_parameters(std::vector<double> parameters) { m_parameters = std::move(parameters); }
    // Overwrites the parameters with `count` values, reusing the list's room.
    void assign_parameters(const double* parameters, size_t count) {
        m_parameters.assign(parameters, parameters + count);
    }
    // The stored matrix of an ORACLE gate (empty for other kinds).
    const Eigen::MatrixXcd& oracle_matrix() const { return m_matrix; }

private:
    bool m_is_dagger = false;
    GateType m_gate_type = GateType::GATE_UNDEFINED;
    std::vector<double> m_parameters;
    Eigen::MatrixXcd m_matrix;
};

// An ORACLE gate: `matrix` over `qubits`, target k being bit k of its index.
QGate QOracle(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& matrix);

// The one gate factory. Refuses a target that is also a control; every
// failure is logged as an error line and rethrown as std::runtime_error.
class QGateImplementation {
public:
    static QGateImplementation& getInstance() {
        static QGateImplementation m_gate_instance;
        return m_gate_instance;
    }

    QGate implement(const GateType& kind, std::vector<size_t> targets, std::vector<size_t> controls,
                    const std::vector<double>& parameters) const {
        try {
            for (size_t target : targets)
                if (std::find(controls.begin(), controls.end(), target) != controls.end())
                    throw std::runtime_error("You have set same control and target qubit " + std::to_string(target));
            return QGate(kind, std::move(targets), std::move(controls), parameters);
        } catch (const std::exception& e) {
            const std::string message = e.what();
            VELTRA_ERROR_LINE(message);
            throw std::runtime_error(message);
        }
    }

    QGateImplementation(const QGateImplementation&) = delete;
    QGateImplementation& operator=(const QGateImplementation&) = delete;

private:
    QGateImplementation() = default;
};

namespace detail {
inline QGate make_gate(GateType kind, std::vector<size_t> targets, std::vector<double> parameters = {}) {
    return QGateImplementation::getInstance().implement(kind, std::move(targets), {}, parameters);
}
}  // namespace detail

// Gate makers: qubits become the target list in argument order, reals the
// parameter list in argument order; the control list stays empty.
inline QGate I(size_t qubit) { return detail::make_gate(GateType::I, {qubit}); }
inline QGate X(size_t qubit) { return detail::make_gate(GateType::X, {qubit}); }
inline QGate Y(size_t qubit) { return detail::make_gate(GateType::Y, {qubit}); }
inline QGate Z(size_t qubit) { return detail::make_gate(GateType::Z, {qubit}); }
inline QGate X1(size_t qubit) { return detail::make_gate(GateType::X1, {qubit}); }
inline QGate Y1(size_t qubit) { return detail::make_gate(GateType::Y1, {qubit}); }
inline QGate Z1(size_t qubit) { return detail::make_gate(GateType::Z1, {qubit}); }
inline QGate H(size_t qubit) { return detail::make_gate(GateType::H, {qubit}); }
inline QGate T(size_t qubit) { return detail::make_gate(GateType::T, {qubit}); }
inline QGate S(size_t qubit) { return detail::make_gate(GateType::S, {qubit}); }
inline QGate P(size_t qubit, double angle) { return detail::make_gate(GateType::P, {qubit}, {angle}); }
inline QGate RX(size_t qubit, double angle) { return detail::make_gate(GateType::RX, {qubit}, {angle}); }
inline QGate RY(size_t qubit, double angle) { return detail::make_gate(GateType::RY, {qubit}, {angle}); }
inline QGate RZ(size_t qubit, double angle) { return detail::make_gate(GateType::RZ, {qubit}, {angle}); }
// RPHI(theta, phi): rotation by theta about the axis at angle phi in the XY plane.
inline QGate RPHI(size_t qubit, double theta, double phi) {
    return detail::make_gate(GateType::RPHI, {qubit}, {theta, phi});
}
inline QGate U1(size_t qubit, double angle) { return detail::make_gate(GateType::U1, {qubit}, {angle}); }
inline QGate U2(size_t qubit, double phi, double lambda) {
    return detail::make_gate(GateType::U2, {qubit}, {phi, lambda});
}
inline QGate U3(size_t qubit, double theta, double phi, double lambda) {
    return detail::make_gate(GateType::U3, {qubit}, {theta, phi, lambda});
}
// e^(i alpha) RZ(beta) RY(gamma) RZ(delta).
inline QGate U4(size_t qubit, double alpha, double beta, double gamma, double delta) {
    return detail::make_gate(GateType::U4, {qubit}, {alpha, beta, gamma, delta});
}
inline QGate ECHO(size_t qubit, double value) { return detail::make_gate(GateType::ECHO, {qubit}, {value}); }
inline QGate IDLE(size_t qubit, size_t duration) {
    return detail::make_gate(GateType::IDLE, {qubit}, {static_cast<double>(duration)});
}
inline QGate CNOT(size_t control, size_t target) { return detail::make_gate(GateType::CNOT, {control, target}); }
inline QGate CZ(size_t control, size_t target) { return detail::make_gate(GateType::CZ, {control, target}); }
inline QGate CU(size_t control, size_t target, double alpha, double beta, double gamma, double delta) {
    return detail::make_gate(GateType::CU, {control, target}, {alpha, beta, gamma, delta});
}
inline QGate CP(size_t control, size_t target, double angle) {
    return detail::make_gate(GateType::CP, {control, target}, {angle});
}
inline QGate MS(size_t first, size_t second) { return detail::make_gate(GateType::MS, {first, second}); }
inline QGate RYY(size_t first, size_t second, double angle) {
    return detail::make_gate(GateType::RYY, {first, second}, {angle});
}
inline QGate RXX(size_t first, size_t second, double angle) {
    return detail::make_gate(GateType::RXX, {first, second}, {angle});
}
inline QGate RZZ(size_t first, size_t second, double angle) {
    return detail::make_gate(GateType::RZZ, {first, second}, {angle});
}
// Z on `first`, X on `second`.
inline QGate RZX(size_t first, size_t second, double angle) {
    return detail::make_gate(GateType::RZX, {first, second}, {angle});
}
inline QGate ISWAP(size_t first, size_t second) { return detail::make_gate(GateType::ISWAP, {first, second}); }
inline QGate SQISWAP(size_t first, size_t second) { return detail::make_gate(GateType::SQISWAP, {first, second}); }
inline QGate SWAP(size_t first, size_t second) { return detail::make_gate(GateType::SWAP, {first, second}); }
// A BARRIER over `qubits` in the order given, repeats kept; the list may be empty.
inline QGate BARRIER(std::vector<size_t> qubits) { return detail::make_gate(GateType::BARRIER, std::move(qubits)); }

// A U4 gate whose matrix equals `u` exactly (global phase included).
QGate unitary_to_u4_gate(size_t qubit, const Eigen::Matrix2cd& u);
// A U3 gate whose matrix equals `u` up to a global phase.
QGate unitary_to_u3_gate(size_t qubit, const Eigen::Matrix2cd& u);

// The gate that the IR text compiler makes for a gate name (case-sensitive),
// reading as many qubits and parameters as the name needs. A name it does not
// know gives the identity on the first qubit.
QGate create_gate(const std::string& name, const std::vector<size_t>& qubits, std::vector<double> parameters);

}  // namespace Veltra3
