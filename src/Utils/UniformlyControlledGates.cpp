#include "Utils/UniformlyControlledGates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Eigenvalues>

#include "Utils/NameGenerator.h"

namespace Veltra3 {

namespace {

using cd = std::complex<double>;

// The loops of this unit run on the calling thread. They are linear (the
// angle transform k * 2^k) and light on memory, and building the circuit
// costs ten times more than all of them together; an OpenMP team gained
// nothing at any size measured up to 2^22 angles and lost badly on a busy
// machine. Results therefore cannot depend on the thread count.

constexpr size_t kMaxControls = 30;

[[noreturn]] void refuse(const char* function, const std::string& what) {
    throw std::runtime_error(std::string(function) + ": " + what);
}

// Refuses a target among the controls and a qubit listed twice.
void check_distinct(const char* function, const std::vector<size_t>& controls, size_t target, bool has_target) {
    for (size_t p = 0; p < controls.size(); ++p) {
        if (has_target && controls[p] == target)
            refuse(function, "target qubit " + std::to_string(target) + " is also a control");
        for (size_t q = 0; q < p; ++q)
            if (controls[q] == controls[p]) refuse(function, "qubit " + std::to_string(controls[p]) + " is listed twice");
    }
}

// The entry checks of the multiplexed rotations: k <= 30 controls (so that
// 2^k fits an int), 2^k angles, distinct qubits.
void check_multiplexor(const char* function, const std::vector<size_t>& controls, size_t target, size_t angle_count) {
    if (controls.size() > kMaxControls)
        refuse(function, std::to_string(controls.size()) + " controls, at most " + std::to_string(kMaxControls) +
                             " are supported");
    const size_t needed = size_t{1} << controls.size();
    if (angle_count != needed)
        refuse(function, std::to_string(angle_count) + " angles for " + std::to_string(controls.size()) +
                             " controls, need " + std::to_string(needed));
    check_distinct(function, controls, target, true);
}

// Gray-code multiplexed rotation, controls checked by the caller. Rotation i
// takes theta_i and is followed by a CNOT from the control whose bit flips
// between Gray words i and i+1 (cyclically), so every control value b
// collects the signed sum that equals alpha_b.
QCircuit gray_code_rotations(const std::vector<size_t>& controls, size_t target, const std::vector<double>& angles,
                             QGate (*rotation)(size_t, double)) {
    QCircuit circuit;
    if (controls.empty()) {
        if (std::abs(angles[0]) > 1e-10) circuit << rotation(target, angles[0]);
        return circuit;
    }
    const std::vector<double> theta = detail::_compute_theta(angles);
    const std::vector<int> gray = detail::_gray_code(static_cast<int>(controls.size()));
    const size_t n = gray.size();
    circuit.operations.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        if (std::abs(theta[i]) > 1e-10) circuit << rotation(target, theta[i]);
        const auto changed = static_cast<unsigned>(gray[(i + 1) % n] ^ gray[i]);
        circuit << CNOT(controls[static_cast<size_t>(std::bit_width(changed) - 1)], target);
    }
    return circuit;
}

Eigen::Matrix2cd hadamard() {
    const double h = std::sqrt(2.0) * 0.5;
    Eigen::Matrix2cd m;
    m << h, h, h, -h;
    return m;
}

// diag(e^(i pi/4), e^(-i pi/4)), the matrix of RZ(-pi/2).
Eigen::Vector2cd rz_minus_half_pi() {
    const double c = std::cos(M_PI / 4), s = std::sin(M_PI / 4);
    return Eigen::Vector2cd(cd(c, s), cd(c, -s));
}

// The single-qubit gates, the CNOTs and the diagonal gate of
// uc_decomposition give the uniformly controlled gate times one global phase
// e^(i chi); this returns e^(i chi). With every control 0 no CNOT fires, so
// the circuit acts on the target as the product of the single-qubit
// matrices, then diag(delta_0, delta_1) times e^(-i mean arg delta), the
// phase that diagonal_decomposition leaves out; compared with gates[0] over
// the trace, which weighs both columns.
cd full_gate_phase(const Eigen::MatrixXcd& first_gate, const std::vector<Eigen::Matrix2cd>& singles,
                   const Eigen::VectorXcd& diagonal) {
    Eigen::Matrix2cd product = Eigen::Matrix2cd::Identity();
    for (const Eigen::Matrix2cd& m : singles) product = m * product;
    double mean = 0;
    for (Eigen::Index x = 0; x < diagonal.size(); ++x) mean += std::arg(diagonal(x));
    mean /= static_cast<double>(diagonal.size());
    const Eigen::Matrix2cd block =
        std::polar(1.0, -mean) * Eigen::Vector2cd(diagonal(0), diagonal(1)).asDiagonal() * product;
    const cd overlap = (Eigen::Matrix2cd(first_gate).adjoint() * block).trace();
    return overlap / std::abs(overlap);
}

}  // namespace

namespace detail {

std::vector<int> _gray_code(int k) {
    const int n = 1 << k;
    std::vector<int> gray(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) gray[static_cast<size_t>(i)] = i ^ (i >> 1);
    return gray;
}

int _matrix_M_entry(int i, int j) {
    const auto m = static_cast<unsigned>(i & (j ^ (j >> 1)));
    return std::popcount(m) % 2 == 0 ? 1 : -1;
}

std::vector<double> _compute_theta(std::vector<double> alpha) {
    const size_t n = alpha.size();
    const int k = std::bit_width(n) - 1;
    // In-place Walsh-Hadamard transform, natural order: afterwards
    // alpha[m] = sum_j (-1)^popcount(j & m) alpha_j. Level l pairs the
    // entries h = 2^l apart within blocks of 2h.
    for (size_t h = 1; h < n; h <<= 1)
        for (size_t block = 0; block < n; block += 2 * h)
            for (size_t i = block; i < block + h; ++i) {
                const double x = alpha[i], y = alpha[i + h];
                alpha[i] = x + y;
                alpha[i + h] = x - y;
            }
    const std::vector<int> gray = _gray_code(k);
    std::vector<double> theta(n);
    const double scale = static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) theta[i] = alpha[static_cast<size_t>(gray[i])] / scale;
    return theta;
}

DemultiplexedPair _demultiplex_pair(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) {
    const Eigen::Matrix2cd x = a * b.adjoint();
    const cd det = x.determinant();
    const cd x11 = x(0, 0) / std::sqrt(det);
    const double c = M_PI / 2 - std::arg(det) / 2;
    DemultiplexedPair out;
    out.r = Eigen::Vector2cd(std::polar(1.0, (c - std::arg(x11)) / 2), std::polar(1.0, (std::arg(x11) + c + M_PI) / 2));
    // r x r has determinant -1 and trace 0 by the choice of r: eigenvalues i
    // and -i. It is unitary, so its Schur vectors are orthonormal
    // eigenvectors and dm below is an exact square root.
    const Eigen::Matrix2cd rxr = out.r.asDiagonal() * x * out.r.asDiagonal();
    const Eigen::ComplexSchur<Eigen::Matrix2cd> schur(rxr, true);
    out.eigenvalues = schur.matrixT().diagonal();
    out.u = schur.matrixU();
    if (std::abs(out.eigenvalues(0) + cd(0, 1)) < 1e-9) {
        std::swap(out.eigenvalues(0), out.eigenvalues(1));
        out.u.col(0).swap(out.u.col(1));
    }
    out.dm = Eigen::Vector2cd(std::sqrt(out.eigenvalues(0)), std::sqrt(out.eigenvalues(1)));
    out.v = out.dm.asDiagonal() * out.u.adjoint() * out.r.conjugate().asDiagonal() * b;
    return out;
}

void _dec_uc_sqg(const std::vector<Eigen::MatrixXcd>& gates, std::vector<Eigen::MatrixXcd>& factors,
                 Eigen::VectorXcd& diagonal) {
    // Assumes |gates| = 2^k >= 1, every entry a 2x2 unitary.
    const int k = std::bit_width(gates.size()) - 1;
    std::vector<Eigen::Matrix2cd> s(gates.begin(), gates.end());
    diagonal = Eigen::VectorXcd::Ones(Eigen::Index{2} << k);
    const Eigen::Vector2cd d = rz_minus_half_pi();
    for (int level = 0; level < k; ++level) {
        const size_t num = size_t{1} << level;
        const size_t len = size_t{1} << (k - level);
        const size_t half = len / 2;
        for (size_t j = 0; j < num; ++j) {
            const size_t shift = j * len;
            for (size_t i = 0; i < half; ++i) {
                const DemultiplexedPair p = _demultiplex_pair(s[shift + i], s[shift + half + i]);
                s[shift + i] = p.v;
                s[shift + half + i] = p.u;
                if (j + 1 < num) {
                    // r moves into the next group's pair, not yet demultiplexed at this level.
                    const size_t m = shift + len + i;
                    s[m] = (s[m] * p.r.conjugate().asDiagonal()) * d(0);
                    s[m + half] = (s[m + half] * p.r.asDiagonal()) * d(1);
                } else {
                    for (size_t j2 = 0; j2 < num; ++j2) {
                        const size_t m = 2 * (i + j2 * len);
                        diagonal(m) *= std::conj(p.r(0)) * d(0);
                        diagonal(m + 1) *= std::conj(p.r(1)) * d(0);
                        diagonal(m + len) *= p.r(0) * d(1);
                        diagonal(m + len + 1) *= p.r(1) * d(1);
                    }
                }
            }
        }
    }
    factors.assign(s.begin(), s.end());
}

}  // namespace detail

QCircuit ucry_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
    check_multiplexor(__func__, controls, target, angles.size());
    return gray_code_rotations(controls, target, angles, &RY);
}

QCircuit ucrz_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
    check_multiplexor(__func__, controls, target, angles.size());
    return gray_code_rotations(controls, target, angles, &RZ);
}

QCircuit ucry_circuit(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
    check_multiplexor(__func__, controls, target, angles.size());
    std::sort(controls.begin(), controls.end());
    const size_t k = controls.size();
    QCircuit circuit;
    for (size_t i = 0; i < angles.size(); ++i) {
        // Character j of the binary text of i (most significant first) is bit
        // k-1-j; controls[j] must hold it, so X flips the qubits whose bit is 0.
        QCircuit flips;
        for (size_t j = 0; j < k; ++j)
            if (((i >> (k - 1 - j)) & 1U) == 0) flips << X(controls[j]);
        circuit << flips;
        circuit << RY(target, angles[i]).control(controls);
        circuit << flips;
    }
    return circuit;
}

QCircuit diagonal_decomposition(std::vector<size_t> qubits, std::vector<std::complex<double>> diagonal) {
    QCircuit circuit;
    if (diagonal.empty()) return circuit;
    if (!std::has_single_bit(diagonal.size())) throw std::runtime_error("diag size must be 2^k");
    const int k = std::bit_width(diagonal.size()) - 1;
    std::vector<double> phase(diagonal.size());
    for (size_t x = 0; x < diagonal.size(); ++x) {
        if (std::abs(std::abs(diagonal[x]) - 1.0) > 1e-10) VELTRA_THROW("val error");
        phase[x] = std::atan2(diagonal[x].imag(), diagonal[x].real());
    }
    if (qubits.size() < static_cast<size_t>(k))
        refuse(__func__, std::to_string(qubits.size()) + " qubits for a diagonal of " +
                             std::to_string(diagonal.size()) + " entries, need " + std::to_string(k));
    qubits.resize(static_cast<size_t>(k));
    check_distinct(__func__, qubits, 0, false);
    // Level t splits each pair of phases into its mean, carried to the next
    // level, and half their difference, an RZ on qubits[t] controlled by the
    // higher qubits. The mean of all phases is the global phase left out.
    for (size_t n = diagonal.size(), t = 0; n > 1; n /= 2, ++t) {
        std::vector<double> angles;
        angles.reserve(n / 2);
        for (size_t i = 0; i < n; i += 2) {
            angles.push_back(phase[i + 1] - phase[i]);
            phase[i / 2] = (phase[i] + phase[i + 1]) * 0.5;
        }
        const std::vector<size_t> controls(qubits.begin() + static_cast<std::ptrdiff_t>(t) + 1, qubits.end());
        circuit << gray_code_rotations(controls, qubits[t], angles, &RZ);
    }
    return circuit;
}

QCircuit uc_decomposition(std::vector<size_t> controls, size_t target, const std::vector<Eigen::MatrixXcd>& gates,
                          bool up_to_diagonal) {
    if (!gates.empty() && !std::has_single_bit(gates.size())) throw std::runtime_error("need power of 2");
    if (gates.empty() || static_cast<size_t>(std::bit_width(gates.size()) - 1) != controls.size())
        throw std::runtime_error("not correspond  ctrl qubits size");
    for (const Eigen::MatrixXcd& g : gates)
        if (g.rows() != 2 || g.cols() != 2 || !g.isUnitary(1e-6)) {
            VELTRA_ERROR_LINE("uc_circuit not valid matrix!");
            throw std::runtime_error("uc_circuit not valid matrix!");
        }
    check_distinct(__func__, controls, target, true);

    QCircuit circuit;
    if (controls.empty()) {
        circuit << unitary_to_u4_gate(target, gates[0]);
        return circuit;
    }
    std::vector<Eigen::MatrixXcd> factors;
    Eigen::VectorXcd diagonal;
    detail::_dec_uc_sqg(gates, factors, diagonal);
    const Eigen::Matrix2cd h = hadamard();
    const Eigen::Matrix2cd d = rz_minus_half_pi().asDiagonal();
    const size_t last = gates.size() - 1;
    std::vector<Eigen::Matrix2cd> singles(gates.size());
    for (size_t i = 0; i <= last; ++i) {
        const Eigen::Matrix2cd s = factors[i];
        singles[i] = i == 0 ? Eigen::Matrix2cd(h * s) : i == last ? Eigen::Matrix2cd(s * d * h)
                                                                  : Eigen::Matrix2cd(h * s * d * h);
    }
    if (!up_to_diagonal) singles[0] *= std::conj(full_gate_phase(gates[0], singles, diagonal));
    for (size_t i = 0; i <= last; ++i) {
        circuit << unitary_to_u4_gate(target, singles[i]);
        if (i != last) circuit << CNOT(controls[static_cast<size_t>(std::countr_zero(i + 1))], target);
    }
    if (!up_to_diagonal) {
        std::vector<size_t> all{target};
        all.insert(all.end(), controls.begin(), controls.end());
        circuit << diagonal_decomposition(all, std::vector<cd>(diagonal.data(), diagonal.data() + diagonal.size()));
    }
    return circuit;
}

}  // namespace Veltra3
