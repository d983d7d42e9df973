/*
 * Writes a 4x4 unitary as at most three CZ gates with single-qubit gates around them. The
 * constructor splits CZ itself into local factors and interaction angles and precomputes from them
 * the constant parts of the two- and three-gate circuits. decompose then splits the target the
 * same way, picks a gate count by expected fidelity, fills one factor list and passes it to
 * assemble. The lists alternate between q0 and q1 in time order, and assemble relies on that
 * layout. num_basis_gates applies the same selection to the angles alone, without building a
 * circuit.
 */
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/Decomposition/EulerAngles.h"
#include "Transpiler/Decomposition/MagicBasis.h"
#include "Utils/ForkRenewal.h"
#include "Utils/NumberUtils.h"

namespace Veltra3 {

namespace {
using cd = std::complex<double>;
constexpr double pi = std::numbers::pi;
constexpr double pi4 = pi / 4;

// Entry k is the trace overlap between the target and its circuit with k basis gates; modulus 4
// means exact. With basis_b = 0, the angles (pi/4, 0, 0) give 2.83 for no gate and 4 for one, so
// the fidelity rises from 0.6 to 1 and one gate is chosen. Entry 2 depends on c alone: two gates
// are exact when c is 0.
std::array<cd, 4> traces_at(double a, double b, double c, double basis_b) {
    return {4.0 * cd(std::cos(a) * std::cos(b) * std::cos(c), std::sin(a) * std::sin(b) * std::sin(c)),
            4.0 * cd(std::cos(pi4 - a) * std::cos(basis_b - b) * std::cos(c),
                     std::sin(pi4 - a) * std::sin(basis_b - b) * std::sin(c)),
            cd(4.0 * std::cos(c), 0.0), cd(4.0, 0.0)};
}

// The first k of the largest expected fidelity (4 + |tr_k|^2) / 20; a later
// count wins only when strictly better, and a NaN never wins.
int best_basis_count(const std::array<cd, 4>& traces) {
    // Stays 0 when every trace is NaN.
    int best = 0;
    double best_fidelity = 0.0;
    bool have_best = false;
    for (int k = 0; k < 4; ++k) {
        const double t = std::abs(traces[k]);
        const double fidelity = std::fma(t, t, 4.0) / 20.0;
        if (std::isnan(fidelity)) continue;
        if (!have_best || fidelity > best_fidelity) {
            best = k;
            best_fidelity = fidelity;
            have_best = true;
        }
    }
    return best;
}

Eigen::Matrix2cd matrix2(cd m00, cd m01, cd m10, cd m11) {
    Eigen::Matrix2cd m;
    m << m00, m01, m10, m11;
    return m;
}

// Lays the factor list out around the CZ gates. A factor within
// matrix_distance_squared 1e-12 of e^(i t) I gives no gate; its phase t moves
// into the last kept factor, or into one U4 on q1 when no factor is kept and
// the carried phase is not 0 mod 2pi.
const Eigen::MatrixXcd identity = Eigen::MatrixXcd::Identity(2, 2);

// A circuit with k CZ gates needs 2k + 2 factors: with six, a CZ follows the factors at index 1
// and 3, and none follows the last pair.
QCircuit assemble(TwoQubitBasisDecomposer::FactorList factors, size_t q0, size_t q1) {
    std::vector<bool> keep(factors.size());
    double carried = 0.0;
    int last_kept = -1;
    for (size_t i = 0; i < factors.size(); ++i) {
        keep[i] = !(Utils::matrix_distance_squared(factors[i], identity) < 1e-12);
        if (keep[i])
            last_kept = static_cast<int>(i);
        else
            carried += std::arg(factors[i].trace());
    }
    const cd carried_phase(std::cos(carried), std::sin(carried));
    if (last_kept >= 0) factors[last_kept] *= carried_phase;

    QCircuit circuit;
    for (size_t i = 0; i < factors.size(); ++i) {
        if (keep[i]) circuit << unitary_to_u4_gate(i % 2 == 0 ? q0 : q1, factors[i]);
        if (i % 2 == 1 && i + 1 < factors.size()) circuit << CZ(q0, q1);
    }
    if (last_kept < 0 && std::abs(std::remainder(carried, 2 * pi)) > 1e-12)
        circuit << unitary_to_u4_gate(q1, carried_phase * Eigen::Matrix2cd::Identity());
    return circuit;
}
}  // namespace

namespace {
// Made on first use (its gates need the gate tables, made at load) by a
// LazyStatic: a forked child never waits for a making in a parent's thread.
constinit detail::LazyStatic<const TwoQubitBasisDecomposer, [] { return TwoQubitBasisDecomposer(); }> g_instance;
}  // namespace

const TwoQubitBasisDecomposer& TwoQubitBasisDecomposer::getInstance() { return g_instance.get(); }

// basis has to be complete before the body runs, since computeMatrices reads its local factors and
// its angle b.
TwoQubitBasisDecomposer::TwoQubitBasisDecomposer() : basis(CZ(0, 1).matrix(true), 1e-15) {
    supercontrolled = std::abs(basis.a - pi4) < 1e-9 && std::abs(basis.c) < 1e-9;
    computeMatrices();
}

// Each matrix has determinant 1. In the first, the bare entries have determinant 2i, which the
// square of alpha, -i/2, brings to 1.
std::array<Eigen::Matrix2cd, 11> TwoQubitBasisDecomposer::fixed_matrices(double beta) {
    const cd i(0.0, 1.0);
    const double s = 0.7071067811865475;
    const cd alpha(0.5, -0.5);      // 1 / (1 + i)
    const cd alpha_bar(0.5, 0.5);   // 1 / (1 - i)
    const cd e_m = std::exp(cd(0.0, -beta)), e_p = std::exp(cd(0.0, beta));
    const cd e_m2 = std::exp(cd(0.0, -2 * beta)), e_p2 = std::exp(cd(0.0, 2 * beta));
    const double cos2 = std::cos(2 * beta), sin2 = std::sin(2 * beta);
    return {
        alpha * matrix2(-i * e_m, e_m, -i * e_p, -e_p),
        s * matrix2(i * e_m, -e_m, e_p, -i * e_p),
        alpha * matrix2(i, i, -1.0, 1.0),
        s * matrix2(i, 1.0, -1.0, -i),
        s * matrix2(1.0 + i * cos2, i * sin2, i * sin2, 1.0 - i * cos2),
        alpha_bar * matrix2(-i * e_m2, e_m2, i * e_p2, e_p2),
        s * matrix2(1.0, -1.0, 1.0, 1.0),
        matrix2(0.0, 1.0, -1.0, 0.0),
        s * matrix2(e_m, e_m, -e_p, e_p),
        matrix2(i * e_p, 0.0, 0.0, -i * e_m),
        alpha_bar * matrix2(e_p, -e_m, -i * e_p, -i * e_m),
    };
}

// Merges the fixed matrices with the adjoints of the basis gate's own local factors, so that each
// CZ acts as its bare interaction. The digit after t is the gate count; a and b mark the parts
// left and right of an rz_array that carries a target angle.
void TwoQubitBasisDecomposer::computeMatrices() {
    const auto C = fixed_matrices(basis.b);
    const auto& [C1, C2, C3, C4, C5, C6, C7, C8, C9, C10, C11] = C;
    const Eigen::Matrix2cd L1 = basis.K1l.adjoint(), R1 = basis.K1r.adjoint();
    const Eigen::Matrix2cd L2 = basis.K2l.adjoint(), R2 = basis.K2r.adjoint();
    t3_0l = C9 * L1;
    t3_0r = C10 * R1;
    t3_1l = L2 * C5 * L1;
    t3_1ra = R2 * C11;
    t3_1rb = C6 * R1;
    t3_2la = L2 * C7;
    t3_2lb = C1 * L1;
    t3_2ra = R2 * C8;
    t3_2rb = C2 * R1;
    t3_3l = L2 * C3;
    t3_3r = R2 * C4;
    t2_0l = C3.adjoint() * L1;
    t2_0r = C4.adjoint() * ipz * R1;
    t2_1la = L2 * C1.adjoint();
    t2_1lb = C1 * L1;
    t2_1ra = R2 * ipz * C2.adjoint();
    t2_1rb = C2 * R1;
    t2_2l = L2 * C3;
    t2_2r = R2 * C4;
}

std::array<std::complex<double>, 4> TwoQubitBasisDecomposer::traces(const TwoQubitWeylDecomposition& target) const {
    return traces_at(target.a, target.b, target.c, basis.b);
}

TwoQubitBasisDecomposer::FactorList TwoQubitBasisDecomposer::decomp0(const TwoQubitWeylDecomposition& T,
                                                                      double /*tolerance*/) const {
    return {T.K1r * T.K2r, T.K1l * T.K2l};
}

// The adjoints undo the local factors of the basis gate on both sides, leaving its interaction
// between the local factors of the target.
TwoQubitBasisDecomposer::FactorList TwoQubitBasisDecomposer::decomp1(const TwoQubitWeylDecomposition& T) const {
    return {basis.K2r.adjoint() * T.K2r, basis.K2l.adjoint() * T.K2l, T.K1r * basis.K1r.adjoint(),
            T.K1l * basis.K1l.adjoint()};
}

// The angles a and b enter in the middle pair, between the two CZ gates. The angle c has no place
// here, which is why this form is exact only for c = 0.
TwoQubitBasisDecomposer::FactorList TwoQubitBasisDecomposer::decomp2_supercontrolled(
    const TwoQubitWeylDecomposition& T) const {
    return {t2_2r * T.K2r,
            t2_2l * T.K2l,
            t2_1ra * rz_array(2 * T.b) * t2_1rb,
            t2_1la * rz_array(-2 * T.a) * t2_1lb,
            T.K1r * t2_0r,
            T.K1l * t2_0l};
}

// The third pair takes the angle c on q0; its partner t3_1l on q1 is constant.
TwoQubitBasisDecomposer::FactorList TwoQubitBasisDecomposer::decomp3_supercontrolled(
    const TwoQubitWeylDecomposition& T) const {
    return {t3_3r * T.K2r,
            t3_3l * T.K2l,
            t3_2ra * rz_array(2 * T.b) * t3_2rb,
            t3_2la * rz_array(-2 * T.a) * t3_2lb,
            t3_1ra * rz_array(-2 * T.c) * t3_1rb,
            t3_1l,
            T.K1r * t3_0r,
            T.K1l * t3_0l};
}

QCircuit TwoQubitBasisDecomposer::decompose(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) const {
    detail::require_4x4(target);
    if (qubits.size() < 2 || qubits[0] == qubits[1]) {
        std::string listed;
        for (size_t q : qubits) listed += (listed.empty() ? "" : ", ") + std::to_string(q);
        throw std::invalid_argument("Expected two distinct qubits for a two-qubit target, got [" + listed + "].");
    }
    const TwoQubitWeylDecomposition D(target, 1e-15);
    const int k = best_basis_count(traces(D));
    FactorList factors;
    switch (k) {
        case 0: factors = decomp0(D, 1e-15); break;
        case 1: factors = decomp1(D); break;
        case 2: factors = decomp2_supercontrolled(D); break;
        default: factors = decomp3_supercontrolled(D); break;
    }
    // The two-CZ tables realise the target times -1.
    double phase = std::fma(-static_cast<double>(k), basis.global_phase, D.global_phase);
    if (k == 2) phase += pi;
    // Each CZ brings the global phase of the basis gate, so k times that phase has been taken off
    // the target's. A scalar can sit in any factor; if assemble drops the last one, it carries the
    // phase on.
    factors.back() *= cd(std::cos(phase), std::sin(phase));
    return assemble(std::move(factors), qubits[0], qubits[1]);
}

std::array<double, 3> TwoQubitBasisDecomposer::weyl_coordinates(const Eigen::MatrixXcd& target) const {
    detail::require_4x4(target);
    const Eigen::Matrix4cd U = target;
    // A scalar enters a 4x4 determinant to the fourth power, so dividing by the fourth root leaves
    // determinant 1.
    const Eigen::Matrix4cd u = U / detail::principal_power(U.determinant(), 0.25);
    const Eigen::Matrix4cd up = transform_to_magic_basis(u, true);
    // Local gates of determinant 1 are real orthogonal in the magic basis, so this product cancels
    // the left one and is merely conjugated by the right one. Its eigenvalues therefore depend on
    // the interaction angles alone.
    const Eigen::Matrix4cd m2 = up.transpose() * up;
    const Eigen::ComplexEigenSolver<Eigen::Matrix4cd> solver(m2, false);
    if (solver.info() != Eigen::Success) throw std::runtime_error("Eigen decomposition failed!");
    const auto& ev = solver.eigenvalues();
    std::array<double, 3> cs = detail::weyl_angles({ev[0], ev[1], ev[2], ev[3]}).cs;
    detail::fold_into_weyl_chamber(cs);
    return {cs[1], cs[0], cs[2]};
}

// Three equal angles of pi/4 with basis.b = 0 give traces of modulus 2, 2, 2.83 and 4, so the
// answer is 3.
int TwoQubitBasisDecomposer::num_basis_gates(const Eigen::MatrixXcd& U) const {
    const auto [a, b, c] = weyl_coordinates(U);
    return best_basis_count(traces_at(a, b, c, basis.b));
}

}  // namespace Veltra3
