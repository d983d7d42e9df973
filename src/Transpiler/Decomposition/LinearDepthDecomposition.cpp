#include "Transpiler/Decomposition/LinearDepthDecomposition.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>

#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Utils/MemoryCheck.h"
#include "Utils/UnitaryPower.h"

namespace Veltra3 {

namespace detail {
namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;

// The deepest root in CnU is U^(1/2^(n-2)) with an int exponent.
constexpr size_t MAX_CNU_QUBITS = 32;

void check_cnu_size(const char* who, size_t n) {
    if (n < 2 || n > MAX_CNU_QUBITS)
        throw std::runtime_error(std::string("LinearDepthDecomposition::") + who + ": " + std::to_string(n) +
                                 " qubits given, between 2 and " + std::to_string(MAX_CNU_QUBITS) + " supported");
}

Eigen::Matrix2cd m2(cplx a, cplx b, cplx c, cplx d) {
    Eigen::Matrix2cd m;
    m << a, b, c, d;
    return m;
}

// The 2x2 matrix of the dagger of U4(alpha, beta, gamma, delta).
Eigen::Matrix2cd u4_dagger_matrix(double alpha, double beta, double gamma, double delta) {
    return U4(0, alpha, beta, gamma, delta).dagger().matrix(true);
}

// Steps of a controlled ISWAP-like gate on (t0, t1): each step is CnU of the
// step's matrix, on `mirrored` (target t0) or else on the listed order
// (target t1). Product, t0 the low bit: Z on t1 controlled by t0, then
// C_t0 Y_t1, C_t1 X_t0, C_t0 (-Y)_t1 gives [[1,0,0,0],[0,0,i,0],[0,i,0,0],
// [0,0,0,1]]; with the Hadamard in third place it gives the matrix of the
// square root, +i/sqrt 2 off the diagonal. (The order -Y, H, Y would give the
// complex conjugate, the inverse of the square root.)
struct SwapStep {
    bool mirrored;
    double alpha, beta, gamma, delta;
};
constexpr SwapStep ISWAP_STEPS[4] = {{false, pi / 2, pi, 0, 0},
                                     {false, -pi / 2, 2 * pi, pi, 0},
                                     {true, -pi / 2, pi, pi, 0},
                                     {false, pi / 2, 2 * pi, pi, 0}};
constexpr SwapStep SQISWAP_STEPS[4] = {{false, pi / 2, pi, 0, 0},
                                       {false, -pi / 2, 2 * pi, pi, 0},
                                       {true, pi / 2, 0, pi / 2, pi},
                                       {false, pi / 2, 2 * pi, pi, 0}};

}  // namespace
}  // namespace detail

QGate root_matrix(size_t target, size_t control, const Eigen::Matrix2cd& U, int k) {
    if (k < 1) throw std::runtime_error("root_matrix: root order " + std::to_string(k) + " must be at least 1");
    const Eigen::Matrix2cd R = Utils::unitary_power(U, 1.0 / k);
    return unitary_to_u4_gate(target, R).control(control);
}

// The recursion below trusts its qubit lists (2 <= n <= 32 where a root or an
// RX angle of 2^(n-2) is formed); the public members check them once.
namespace detail {
namespace {

QCircuit pn_rx(const std::vector<size_t>& q, bool dagger) {
    QCircuit c;
    const size_t n = q.size();
    for (size_t i = 1; i + 1 < n; ++i)
        c << RX(q[n - 1], std::ldexp(pi, -static_cast<int>(n - 1 - i))).control(q[i]);
    if (dagger) c.dagger_in_place();
    return c;
}

QCircuit cn_rx(const std::vector<size_t>& q);

QCircuit q_n(const std::vector<size_t>& q, bool dagger) {
    QCircuit c;
    for (size_t j = 2; j < q.size(); ++j) c << cn_rx(std::vector<size_t>(q.begin(), q.begin() + j));
    if (dagger) c.dagger_in_place();
    return c;
}

QCircuit cn_rx(const std::vector<size_t>& q) {
    const size_t n = q.size();
    QCircuit c;
    c << q_n(q, true) << pn_rx(q, true) << q_n(q, false);
    c << RX(q[n - 1], std::ldexp(pi, -static_cast<int>(n - 2))).control(q[0]);
    c << pn_rx(q, false);
    return c;
}

QCircuit pn_u(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
    QCircuit c;
    const size_t n = q.size();
    for (size_t i = 1; i + 1 < n; ++i) c << root_matrix(q[n - 1], q[i], U, 1 << (n - 1 - i));
    if (dagger) c.dagger_in_place();
    return c;
}

QCircuit cn_u(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
    const size_t n = q.size();
    QCircuit c;
    c << q_n(q, true) << pn_u(q, U, true) << q_n(q, false);
    c << root_matrix(q[n - 1], q[0], U, 1 << (n - 2));
    c << pn_u(q, U, false);
    if (dagger) c.dagger_in_place();
    return c;
}

// CnU and CnRx on n qubits hold 2 * 3^(n-2) - 1 gates; with their nested
// circuits and the flattened copy, ask for room before building them when
// that is more than a little.
void check_construction(const char* who, size_t n) {
    check_cnu_size(who, n);
    size_t gates = 2;
    for (size_t i = 2; i < n; ++i) gates *= 3;
    const size_t bytes = Utils::bytes_of(gates, 3 * sizeof(QGate));
    if (bytes > (size_t{1} << 26))
        Utils::require_memory(bytes, std::string("LinearDepthDecomposition::") + who + " on " + std::to_string(n) +
                                         " qubits (" + std::to_string(gates - 1) + " gates)");
}

}  // namespace
}  // namespace detail

QCircuit LinearDepthDecomposition::PnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd&, bool dagger) const {
    if (q.size() > 2) detail::check_cnu_size("PnRx", q.size());
    return detail::pn_rx(q, dagger);
}

QCircuit LinearDepthDecomposition::Qn(const std::vector<size_t>& q, const Eigen::Matrix2cd&, bool dagger) const {
    if (q.size() > 2) detail::check_construction("Qn", q.size());
    return detail::q_n(q, dagger);
}

QCircuit LinearDepthDecomposition::CnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd&) const {
    detail::check_construction("CnRx", q.size());
    return detail::cn_rx(q);
}

QCircuit LinearDepthDecomposition::PnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) const {
    if (q.size() > 2) detail::check_cnu_size("PnU", q.size());
    return detail::pn_u(q, U, dagger);
}

QCircuit LinearDepthDecomposition::CnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) const {
    detail::check_construction("CnU", q.size());
    return detail::cn_u(q, U, dagger);
}

std::vector<QGate> LinearDepthDecomposition::decompose(const QGate& gate) const {
    using detail::m2;
    const std::vector<size_t> qubits = gate.qubits();
    const std::vector<size_t> targets = gate.target_qubits();
    std::vector<size_t> mirrored = gate.control_qubits();
    mirrored.insert(mirrored.end(), targets.rbegin(), targets.rend());
    const Eigen::Matrix2cd x = m2(0, 1, 1, 0);

    QCircuit c;
    bool invert = false;
    const GateType kind = gate.gate_type();
    const int k = static_cast<int>(kind);
    if (kind == GateType::I || kind == GateType::BARRIER) {
        return {};
    } else if ((k >= 5 && k <= 13) || (k >= 16 && k <= 23)) {
        // Without controls there is nothing to unroll.
        if (gate.control_qubits().empty()) return {gate};
        Eigen::Matrix2cd m = gate.matrix(false);
        if (gate.is_dagger()) m.adjointInPlace();
        c << CnU(qubits, m, false);
    } else if (kind == GateType::CNOT) {
        c << CnU(qubits, x, false);
    } else if (kind == GateType::CZ) {
        c << CnU(qubits, Z(0).matrix(false), false);
    } else if (kind == GateType::CU) {
        const std::vector<double> p = gate.parameters();
        c << CnU(qubits, U4(0, p.at(0), p.at(1), p.at(2), p.at(3)).matrix(false), false);
        invert = true;
    } else if (kind == GateType::CP) {
        c << CnU(qubits, m2(1, 0, 0, std::polar(1.0, gate.parameters().at(0))), false);
        invert = true;
    } else if (kind == GateType::ISWAP || kind == GateType::SQISWAP) {
        for (const auto& s : kind == GateType::ISWAP ? detail::ISWAP_STEPS : detail::SQISWAP_STEPS)
            c << CnU(s.mirrored ? mirrored : qubits, detail::u4_dagger_matrix(s.alpha, s.beta, s.gamma, s.delta),
                     false);
        invert = true;
    } else if (kind == GateType::SWAP) {
        c << CnU(qubits, x, false) << CnU(mirrored, x, false) << CnU(qubits, x, false);
        invert = true;
    } else {
        std::vector<size_t> sorted = qubits;
        std::sort(sorted.begin(), sorted.end());
        // The full matrix has 4^n complex entries; ask before forming it when
        // that is more than a little.
        const size_t bytes = Utils::bytes_of_power(2 * sorted.size(), sizeof(std::complex<double>));
        if (bytes > (size_t{1} << 26))
            Utils::require_memory(bytes, "LinearDepthDecomposition::decompose: the matrix of a gate on " +
                                             std::to_string(sorted.size()) + " qubits");
        QSDecomposition qsd{DecompositionMode::QSD, &TwoQubitBasisDecomposer::getInstance()};
        c << qsd.synthesize_qcircuit(gate.matrix(true), sorted, DecompositionMode::QSD, true);
    }
    if (invert && gate.is_dagger()) c.dagger_in_place();
    return c.gate_operations(false);
}

}  // namespace Veltra3
