/*
 * Builds lists of gates that apply a one-qubit unitary to a target when all its controls are on. A
 * 2x2 matrix is split into a phase and three rotations, RZ, RY, RZ; each rotation goes through
 * mcsu2_real_diagonal, which spends four multi-controlled X blocks and four uncontrolled one-qubit
 * gates on it. The phase goes through u1_p_syn, which itself calls back into mcsu2_real_diagonal
 * for its RZ steps. Gates stand in the lists in the order they act, so a later factor of a matrix
 * product is appended first.
 */
#include "Transpiler/MultiControlledSU2.h"

#include <array>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/Decomposition/OrthonormalColumns.h"
#include "Transpiler/MultiControlledX.h"

namespace Veltra3 {

namespace detail {
namespace {

using cplx = std::complex<double>;

// (first, second, third, fourth) of the header's U4 angle convention.
std::array<double, 4> u4_angles(const Eigen::MatrixXcd& m) {
    // The matrix equals e^(i first) RZ(second) RY(third) RZ(fourth). X, for example, gives (pi/2,
    // -pi, pi, 0). The first two angles must use the same arg(d): if it jumps by 2 pi, the phase
    // and RZ(second) both change sign and the product stays the same.
    const cplx d = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    return {std::arg(d) / 2, std::arg(m(1, 1)) + std::arg(m(1, 0)) - std::arg(d),
            2 * std::atan2(std::abs(m(1, 0)), std::abs(m(0, 0))), std::arg(m(1, 1)) - std::arg(m(1, 0))};
}

QGate u4_of(size_t target, const Eigen::MatrixXcd& m) {
    const auto a = u4_angles(m);
    return U4(target, a[0], a[1], a[2], a[3]);
}

struct SquareRootStep {
    QGate s;
    bool wrapped;  // conjugated by H on the target
};

// S with (S+ X S X)^2 equal to the gate's action (in the H frame when wrapped).
SquareRootStep square_root_step(const QGate& gate, size_t target) {
    // X turns RY(a) and RZ(a) into their inverses, so S = RZ(-t/4) makes S+ X S X equal RZ(t/2),
    // and its square RZ(t). RX becomes RZ between two H gates.
    switch (gate.gate_type()) {
    case GateType::RY:
        return {RY(target, -gate.parameters().at(0) / 4), false};
    case GateType::RZ:
        return {RZ(target, -gate.parameters().at(0) / 4), false};
    case GateType::RX:
        return {RZ(target, -gate.parameters().at(0) / 4), true};
    default:
        break;
    }
    const Eigen::MatrixXcd m = gate.matrix(false);
    constexpr double eps = 1e-10;
    const cplx d = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    if (std::abs(d - 1.0) > eps) throw std::runtime_error("Unitary must have determinant 1.");
    const bool main_real = std::abs(m(0, 0).imag()) < eps && std::abs(m(1, 1).imag()) < eps;
    const bool secondary_real = std::abs(m(0, 1).imag()) < eps && std::abs(m(1, 0).imag()) < eps;
    cplx x, z;
    bool wrapped = false;
    // Tested first, so a matrix whose entries are all real needs no H frame.
    if (secondary_real) {
        x = m(0, 1);
        z = m(1, 1);
    } else if (main_real) {
        wrapped = true;
        // x and z are the upper right and lower right entries of H m H, whose off-diagonal is real
        // when the diagonal of m is real.
        x = -m(0, 1).real();
        z = m(1, 1) - cplx(0, m(0, 1).imag());
    } else {
        throw std::runtime_error("Matrix must have one real diagonal.");
    }
    Eigen::MatrixXcd s(2, 2);
    // Here the matrix is -I and the general formula would divide by zero, as r is 0. With S =
    // diag(1, i), S+ X S X is diag(i, -i), whose square is -I.
    if (std::abs(z + 1.0) < eps) {
        s << 1, 0, 0, cplx(0, 1);
    } else {
        // For m = diag(-i, i), which is RZ(pi), z = i gives r = 1 and alpha = e^(i pi/8), so S is
        // RZ(-pi/4), the same as the RZ case above.
        const double r = z.real() + 1;
        const double w = std::sqrt(r / 2) + 1;
        const double den = 2 * std::sqrt(r * w);
        const cplx alpha(std::sqrt(w / 2), z.imag() / den);
        const cplx beta = x / den;
        s << alpha, -std::conj(beta), beta, std::conj(alpha);
    }
    return {u4_of(target, s), wrapped};
}

}  // namespace
}  // namespace detail

std::vector<QGate> mcsu2_real_diagonal(const QGate& gate, int n, const std::vector<size_t>& controls,
                                       size_t target) {
    if (n < 2) return {gate};
    const auto step = detail::square_root_step(gate, target);
    // The larger half comes first: n = 7 gives groups of 4 and 3.
    const size_t k1 = (static_cast<size_t>(n) + 1) / 2, k2 = static_cast<size_t>(n) / 2;
    const std::vector<size_t> group_a(controls.begin(), controls.begin() + k1);
    const std::vector<size_t> group_b(controls.begin() + k1, controls.begin() + n);
    std::vector<size_t> ancillas_a, ancillas_b;
    // Each group borrows k - 2 qubits of the other one as ancillas in any state. For n = 7 the
    // first group borrows controls 4 and 5, the second control 3.
    if (k1 >= 3) ancillas_a.assign(controls.begin() + k1, controls.begin() + (2 * k1 - 2));
    if (k2 >= 3) ancillas_b.assign(controls.begin() + (k1 - k2 + 2), controls.begin() + k1);

    const QCircuit x_a = synth_mcx_n_dirty_i15(static_cast<int>(k1), group_a, ancillas_a, target);
    const QCircuit x_b = synth_mcx_n_dirty_i15(static_cast<int>(k2), group_b, ancillas_b, target);
    const QGate s_dagger = step.s.dagger();
    QCircuit c;
    if (step.wrapped) c << H(target);
    // With both groups on, the target sees X, S, X, S+ twice, which is the wanted square. With one
    // group on, the S gates cancel and then its two X blocks do; with none on, only S S+ pairs
    // remain. The S gates therefore need no controls, nor do the outer H gates.
    c << x_a << step.s << x_b.dagger() << s_dagger << x_a << step.s << x_b << s_dagger;
    if (step.wrapped) c << H(target);
    return c.gate_operations(false);
}

std::vector<QGate> single_unitary_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target) {
    const Eigen::MatrixXcd m = gate.matrix_expanded();
    if (m.rows() != 2 || m.cols() != 2)
        throw std::invalid_argument("single_unitary_syn: the gate's matrix is " + std::to_string(m.rows()) + "x" +
                                    std::to_string(m.cols()) + ", not 2x2");
    // The angles below assume a unitary; any other matrix gives a circuit of
    // some other gate.
    detail::require_orthonormal_columns(m, "single_unitary_syn", "the gate's matrix is not unitary", "U");
    const auto [alpha, beta, gamma, delta] = detail::u4_angles(m);
    constexpr double eps = 1e-8;
    const int n = static_cast<int>(controls.size());
    std::vector<QGate> out;
    auto append = [&](std::vector<QGate>& to, const std::vector<QGate>& part) {
        to.insert(to.end(), part.begin(), part.end());
    };
    // Only angles near 0 may be dropped: RZ(2 pi) is -I, which becomes a visible phase once it is
    // controlled.
    if (std::abs(delta) > eps) append(out, mcsu2_real_diagonal(RZ(target, delta).control(controls), n, controls, target));
    if (std::abs(gamma) > eps) append(out, mcsu2_real_diagonal(RY(target, gamma).control(controls), n, controls, target));
    if (std::abs(beta) > eps) append(out, mcsu2_real_diagonal(RZ(target, beta).control(controls), n, controls, target));
    if (std::abs(alpha) > eps) {
        // P(2a) RZ(-2a) = e^(ia): both diagonal, so they commute with the rotations.
        std::vector<QGate> phase = u1_p_syn(P(target, 2 * alpha).control(controls), controls, target);
        append(phase, mcsu2_real_diagonal(RZ(target, -2 * alpha).control(controls), n, controls, target));
        append(phase, out);
        out = std::move(phase);
    }
    if (gate.is_dagger()) dagger_gate_list(out);
    return out;
}

}  // namespace Veltra3
