/*
 * Builds gates, gives them controls and daggers, and computes their matrices. An oracle stores its
 * matrix, while other kinds get theirs computed from kind and parameters at each request. Controls
 * and the dagger flag are merely recorded when set; matrix(true) applies them. The in-place
 * methods change the gate and return it, and their counterparts do the same to a copy. In the
 * other direction, a 2 by 2 unitary is turned into a gate through its rotation angles, which
 * power() relies on.
 */
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "Core/QuantumCircuit/OrderedIndexSet.h"
#include "Utils/UnitaryPower.h"

namespace Veltra3 {

namespace {
// ORACLE carries its own matrix; every other kind with a matrix is marked in the kind table.
bool kind_has_canonical_matrix(GateType kind) {
    const int n = static_cast<int>(kind);
    return n >= 0 && n < GATE_TYPE_COUNT && gate_kind_info(n).matrix;
}

// Phase between -pi and pi. A zero with positive signs gives 0, so the angle formulas below stay
// finite when a matrix entry vanishes.
double arg(const std::complex<double>& z) { return std::atan2(z.imag(), z.real()); }
}  // namespace

QGate::QGate() : Operation("unknown", GATE_OPERATION, {}, {}) {}

QGate::QGate(GateType kind, std::vector<size_t> targets, const std::vector<double>& parameters)
    : QGate(kind, std::move(targets), {}, parameters) {}

QGate::QGate(GateType kind, std::vector<size_t> targets, std::vector<size_t> controls,
             const std::vector<double>& parameters)
    : Operation(gate_type_to_name.at(kind), GATE_OPERATION, std::move(targets), std::move(controls)),
      m_gate_type(kind),
      m_parameters(parameters) {}

QGate::QGate(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits)
    : Operation(gate_type_to_name.at(GateType::ORACLE), GATE_OPERATION, std::move(qubits), {}),
      m_gate_type(GateType::ORACLE),
      m_matrix(matrix) {
    const size_t n = m_target_qubits.size();
    // The bound on n is tested first so that the shift cannot overflow: with a 64-bit index n may
    // be at most 62. Two qubits need a 4 by 4 matrix.
    const bool fits = n < 8 * sizeof(Eigen::Index) - 1 && matrix.rows() == (Eigen::Index{1} << n) &&
                      matrix.cols() == matrix.rows();
    if (!fits) VELTRA_THROW("Oracle gate arg error.");
}

QGate QOracle(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& matrix) { return QGate(matrix, qubits); }

// Controls come first, then targets: controls {3} and targets {0, 1} give {3, 0, 1}.
std::vector<size_t> QGate::qubits() const {
    std::vector<size_t> all(m_control_qubits);
    all.insert(all.end(), m_target_qubits.begin(), m_target_qubits.end());
    return all;
}

// The matrix on the targets alone: controls and the dagger flag play no part in it.
Eigen::MatrixXcd QGate::matrix_not_expanded() const {
    if (m_gate_type == GateType::ORACLE) return m_matrix;
    if (!kind_has_canonical_matrix(m_gate_type))
        VELTRA_THROW("QGate::matrix() error gate identifier : " + std::to_string(static_cast<int>(m_gate_type)));
    return get_unitary_matrix(m_gate_type, m_parameters);
}

Eigen::MatrixXcd QGate::matrix_expanded() const {
    if (m_gate_type != GateType::ORACLE && !kind_has_canonical_matrix(m_gate_type))
        VELTRA_THROW("QGate::matrix() error gate identifier.");
    return get_unitary_matrix_order(*this, m_parameters);
}

Eigen::MatrixXcd QGate::matrix(bool expanded) const {
    if (!expanded) return matrix_not_expanded();
    Eigen::MatrixXcd m =
        GateUnitaryMatrixUtils::get_multi_controlled_unitary(matrix_expanded(), m_control_qubits, m_target_qubits);
    // The adjoint of a controlled matrix is the controlled adjoint, so one step after the
    // expansion covers the whole gate.
    if (m_is_dagger) m.adjointInPlace();
    return m;
}

// Flips the flag, so two calls cancel out, whereas set_dagger() gives it a fixed value.
QGate& QGate::dagger_in_place() {
    m_is_dagger = !m_is_dagger;
    return *this;
}

QGate& QGate::set_dagger(bool dagger) {
    m_is_dagger = dagger;
    return *this;
}

QGate QGate::dagger() const {
    QGate copy(*this);
    copy.dagger_in_place();
    return copy;
}

// Replaces the control list instead of extending it. The kind is checked first, so a refused gate
// keeps the controls it had.
QGate& QGate::control_in_place(const std::vector<size_t>& controls) {
    if (static_cast<int>(m_gate_type) > 54)
        throw std::runtime_error("Gate " + gate_type_to_name.at(m_gate_type) + " not support control.");
    m_control_qubits = controls;
    return *this;
}

QGate QGate::control(const std::vector<size_t>& controls) const {
    QGate copy(*this);
    copy.control_in_place(controls);
    return copy;
}

QGate QGate::control(size_t qubit) const {
    if (m_target_qubits.empty()) throw std::runtime_error("Control error: gate " + m_name + " has no target");
    if (qubit == m_target_qubits.front()) throw std::runtime_error("Control error!!!!");
    QGate copy(*this);
    // Earlier controls are dropped: a gate under {1, 2} controlled by 5 ends up under {5}.
    copy.m_control_qubits = {qubit};
    return copy;
}

QGate& QGate::add_control_in_place(size_t qubit) {
    if (std::find(m_control_qubits.begin(), m_control_qubits.end(), qubit) == m_control_qubits.end())
        m_control_qubits.push_back(qubit);
    return *this;
}

QGate& QGate::add_control_in_place(const std::vector<size_t>& qubits) {
    detail::OrderedIndexSet present(m_control_qubits);
    for (size_t q : qubits) present.insert(q);
    return *this;
}

// `distinct` must hold no qubit twice: the short path compares each with the controls the gate
// started with, not with those just added. Controls {1, 2} given {2, 5} become {1, 2, 5}.
QGate& QGate::add_distinct_controls_in_place(const std::vector<size_t>& distinct) {
    const size_t own = m_control_qubits.size();
    // Room for every added control at once, as copies' size estimates count.
    m_control_qubits.reserve(own + distinct.size());
    // Past a few controls of its own, the gate's list is indexed instead.
    if (own > 8) return add_control_in_place(distinct);
    // Stays valid through the loop because the reserve above leaves room for every push_back.
    const auto begin = m_control_qubits.begin();
    for (size_t q : distinct)
        if (std::find(begin, begin + static_cast<std::ptrdiff_t>(own), q) == begin + static_cast<std::ptrdiff_t>(own))
            m_control_qubits.push_back(q);
    return *this;
}

QGate QGate::add_control(size_t qubit) const {
    QGate copy(*this);
    copy.add_control_in_place(qubit);
    return copy;
}

QGate QGate::add_control(const std::vector<size_t>& qubits) const {
    QGate copy(*this);
    copy.add_control_in_place(qubits);
    return copy;
}

namespace {
// Z-Y-Z angles {alpha, beta, gamma, delta} with e^(i alpha) RZ(beta) RY(gamma) RZ(delta) = u.
std::vector<double> u4_angles(const Eigen::Matrix2cd& u) {
    // The three rotations have determinant 1, so arg(det) is 2 alpha. The phases of u(1,1) and
    // u(1,0) are alpha + (beta + delta)/2 and alpha + (beta - delta)/2; their sum and difference
    // yield beta and delta. For the X matrix det is -1, giving alpha = pi/2, beta = -pi, gamma =
    // pi, delta = 0.
    const std::complex<double> det = u(0, 0) * u(1, 1) - u(0, 1) * u(1, 0);
    const double alpha = arg(det) * 0.5;
    const double beta = (arg(u(1, 1)) + arg(u(1, 0))) - arg(det);
    const double gamma = 2.0 * std::atan2(std::abs(u(1, 0)), std::abs(u(0, 0)));
    const double delta = arg(u(1, 1)) - arg(u(1, 0));
    return {alpha, beta, gamma, delta};
}

// z^e on the principal branch, exact for positive reals.
std::complex<double> principal_power(const std::complex<double>& z, double e) {
    if (z.imag() == 0.0 && z.real() > 0.0) return {std::pow(z.real(), e), 0.0};
    const double log_abs = std::log(std::abs(z));
    const double angle = arg(z);
    const double mag = std::exp(e * log_abs);
    return {mag * std::cos(e * angle), mag * std::sin(e * angle)};
}
}  // namespace

QGate unitary_to_u4_gate(size_t qubit, const Eigen::Matrix2cd& u) {
    const auto a = u4_angles(u);
    return U4(qubit, a[0], a[1], a[2], a[3]);
}

// Scaling by det^(-1/2) makes the determinant 1, which drops the global phase of u;
// unitary_to_u4_gate() keeps it as the first angle.
QGate unitary_to_u3_gate(size_t qubit, const Eigen::Matrix2cd& u) {
    const std::complex<double> det = u(1, 1) * u(0, 0) - u(0, 1) * u(1, 0);
    const Eigen::Matrix2cd m = principal_power(det, -0.5) * u;
    const double theta = 2.0 * std::atan2(std::abs(m(1, 0)), std::abs(m(0, 0)));
    const double phi = (2.0 * arg(m(1, 1)) + 2.0 * arg(m(1, 0))) * 0.5;
    const double lambda = (2.0 * arg(m(1, 1)) - 2.0 * arg(m(1, 0))) * 0.5;
    return U3(qubit, theta, phi, lambda);
}

QGate QGate::power(double exponent) const {
    if (m_target_qubits.size() != 1) return *this;
    const Eigen::Matrix2cd r = Utils::unitary_power(matrix(false), exponent);
    // These angles include alpha, so the U4 gate also carries the phase of the powered matrix.
    const auto a = u4_angles(r);
    return QGateImplementation::getInstance().implement(GateType::U4, {m_target_qubits.front()}, {}, a);
}

}  // namespace Veltra3
