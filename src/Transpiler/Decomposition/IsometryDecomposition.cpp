/*
 * Turns a 2^n x 2^m matrix with orthonormal columns into a circuit on n qubits, by one of two
 * routes. CCD copies the matrix into W and reduces its columns, left to right, to basis vectors;
 * each gate is multiplied into W at once, because the next one is computed from W's current
 * entries, and the adjoint of the collected gates is the result. KNILL fills the matrix up to a
 * square one and hands it to the Shannon decomposition. In CCD, bit j of a row index belongs to
 * qubits[j], and position p of the reversed list R to bit n-1-p.
 */
#include "Transpiler/Decomposition/IsometryDecomposition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <map>
#include <stdexcept>

#include <Eigen/QR>

#include "QuantumInformation/Unitary.h"
#include "Transpiler/Decomposition/OrthonormalColumns.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Utils/SerialEigenScope.h"
#include "Utils/NameGenerator.h"
#include "Utils/UniformlyControlledGates.h"

namespace Veltra3 {

namespace {

using cd = std::complex<double>;

// floor(k / 2^s) and k mod 2^s.
unsigned long high_part(unsigned long k, unsigned long s) { return k >> s; }
// With s = 0 the mask is 0 and so is the result. The shift needs s below the width of unsigned
// long; the callers pass at most n.
unsigned long low_part(unsigned long k, unsigned long s) { return k & ((1UL << s) - 1); }

std::vector<size_t> reversed(std::vector<size_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

}  // namespace

QCircuit isometry_decomposition(const Eigen::MatrixXcd& V, const std::vector<size_t>& qubits, IsoScheme scheme) {
    return IsometryDecomposition().decompose(V, qubits, scheme);
}

QCircuit IsometryDecomposition::decompose(const Eigen::MatrixXcd& V, const std::vector<size_t>& qubits,
                                          IsoScheme scheme) {
    if (scheme != IsoScheme::CCD && scheme != IsoScheme::KNILL) {
        VELTRA_ERROR_LINE("type error!");
        throw std::runtime_error("\"type error!\"");
    }
    const auto rows = static_cast<unsigned long>(V.rows()), cols = static_cast<unsigned long>(V.cols());
    // Zero is not a single bit, so an empty matrix is refused too. An 8x2 matrix passes and gives
    // n = 3 and m = 1.
    if (!std::has_single_bit(rows) || !std::has_single_bit(cols) || cols > rows)
        throw std::invalid_argument("isometry_decomposition: a " + std::to_string(rows) + "x" + std::to_string(cols) +
                                    " matrix is not 2^n x 2^m with m <= n");
    const auto n = static_cast<unsigned long>(std::bit_width(rows) - 1);
    const auto m = static_cast<unsigned long>(std::bit_width(cols) - 1);
    if (qubits.size() != n)
        throw std::invalid_argument("isometry_decomposition: " + std::to_string(qubits.size()) +
                                    " qubits for a matrix of " + std::to_string(rows) + " rows, need " +
                                    std::to_string(n));
    // A repeated number would put two row bits on one qubit, and the position map of
    // _update_isometry would keep only the later one.
    for (size_t i = 0; i < qubits.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (qubits[i] == qubits[j])
                throw std::invalid_argument("isometry_decomposition: qubit " + std::to_string(qubits[i]) +
                                            " is listed twice");
    const detail::SerialEigenScope serial;
    // The reduction trusts the columns to be orthonormal and would build a
    // wrong circuit without a word; KNILL's completion is checked as a
    // unitary by the Shannon decomposition.
    if (scheme == IsoScheme::CCD) {
        detail::require_orthonormal_columns(V, "isometry_decomposition", "the columns of the matrix are not orthonormal",
                                            "V");
        return _ccd(V, qubits, n, m);
    }
    return _knill(V, qubits, rows, cols);
}

QCircuit IsometryDecomposition::_ccd(const Eigen::MatrixXcd& V, const std::vector<size_t>& qubits, unsigned long n,
                                     unsigned long m) {
    Eigen::MatrixXcd W = V;
    const std::vector<size_t> R = reversed(qubits);
    QCircuit reduction;
    // The order matters: once columns 0 .. k-1 are basis vectors up to phase, orthogonality leaves
    // column k zero in rows 0 .. k-1, and its own gates only have to clear the rows after k.
    for (unsigned long k = 0; k < (1UL << m); ++k) reduction << _decompose_column(R, n, k, W);
    // For m = 0 the single column keeps one phase, which is global, so nothing is corrected.
    if (m > 0) {
        // Column j of W is now e^(i arg W(j, j)) |j>; undo those phases.
        std::vector<cd> phases(1UL << m);
        for (size_t j = 0; j < phases.size(); ++j)
            phases[j] = std::polar(1.0, -std::arg(W(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j))));
        reduction << diagonal_decomposition(qubits, phases);
    }
    return reduction.dagger();
}

QCircuit IsometryDecomposition::_knill(const Eigen::MatrixXcd& V, const std::vector<size_t>& qubits,
                                       unsigned long rows, unsigned long cols) {
    const Eigen::MatrixXcd U = _extend_to_unitary(V, rows, cols);
    QSDecomposition qsd{DecompositionMode::QSD, &TwoQubitBasisDecomposer::getInstance()};
    return qsd.synthesize_qcircuit(U, qubits, DecompositionMode::QSD, true);
}

// Moves the weight of column k of W onto row k, one row bit s at a time from the lowest. After
// step s the rows still nonzero in that column agree with k in bits 0 .. s, and the next step
// pairs rows on that basis. For n = 3, k = 5: s = 0 moves row 6 into row 7, s = 1 moves row 7 into
// row 5, and s = 2 has nothing left to move.
QCircuit IsometryDecomposition::_decompose_column(const std::vector<size_t>& R, unsigned long n, unsigned long k,
                                                  Eigen::MatrixXcd& W) {
    QCircuit column;
    std::string bits(n, '0');
    for (unsigned long p = 0; p < n; ++p) bits[p] = ((k >> (n - 1 - p)) & 1UL) ? '1' : '0';
    const std::vector<size_t> Q = reversed(R);
    for (unsigned long s = 0; s < n; ++s) {
        const unsigned long t = n - 1 - s;
        // Here the multiplexed gate below must skip the block that holds row k, since its 2x2
        // matrix would also act on earlier rows: for k = 5, s = 1 it would mix rows 4 and 6 and
        // spoil the finished column 4. A gate controlled on the 1 bits of k treats row k's pair
        // instead.
        if (((k >> s) & 1UL) == 0 && low_part(k, s + 1) != 0) {
            std::vector<size_t> positions;
            for (size_t p = 0; p < n; ++p)
                if (p != t) positions.push_back(p);
            const QCircuit gate = _mc_gate(_mc_unitary(W, k, s), R, positions, t, bits);
            _update_isometry(gate, Q, W);
            column << gate;
        }
        // Controls Q[s+1] .. Q[n-1]: list entry i acts on the rows whose bits
        // s+1 .. n-1 form i, as _uc_unitaries built it.
        const std::vector<size_t> controls(Q.begin() + static_cast<std::ptrdiff_t>(s) + 1, Q.end());
        // The list is read from W after the update above, so the two gates cannot change places.
        const QCircuit gate = uc_decomposition(controls, R[t], _uc_unitaries(W, n, k, s), true);
        _update_isometry(gate, Q, W);
        column << gate;
    }
    return column;
}

// Only positions where k has a 1 become controls. The gate may then act on further rows, but on
// none before k, because a row holding all those ones is at least k. The reversal lists the
// controls from the lowest row bit up, as for the multiplexed gate.
QCircuit IsometryDecomposition::_mc_gate(const Eigen::Matrix2cd& U, const std::vector<size_t>& R,
                                         const std::vector<size_t>& positions, const unsigned long& target,
                                         const std::string& bits) {
    std::vector<size_t> controls;
    for (size_t p : positions)
        if (bits[p] == '1') controls.push_back(R[p]);
    std::reverse(controls.begin(), controls.end());
    // U only where every control holds 1: the last entry of the list.
    std::vector<Eigen::MatrixXcd> gates((size_t{1} << controls.size()) - 1, Eigen::MatrixXcd::Identity(2, 2));
    gates.emplace_back(U);
    return uc_decomposition(controls, R[target], gates, true);
}

// i1 works out as k and i2 as k + 2^s, because bit s of k is 0 whenever the caller comes here: k =
// 5, s = 1 gives a = 1, b = 1 and rows 5 and 7. The weight of both goes to row k.
Eigen::Matrix2cd IsometryDecomposition::_mc_unitary(const Eigen::MatrixXcd& W, unsigned long k, unsigned long s) {
    const unsigned long a = high_part(k, s + 1), b = low_part(k, s + 1);
    const auto i1 = static_cast<Eigen::Index>(2 * a * (1UL << s) + b);
    const auto i2 = static_cast<Eigen::Index>((2 * a + 1) * (1UL << s) + b);
    Eigen::MatrixXcd x(2, 1);
    x << W(i1, static_cast<Eigen::Index>(k)), W(i2, static_cast<Eigen::Index>(k));
    return _unitary(x, 0);
}

// Entry i mixes the two rows whose bits above s form i and whose bits below s are those of k; the
// row matching k in bit s receives the weight. Entries before `start` stay identities to protect
// the finished columns: for n = 3, k = 5, s = 0, start is 3 of 4, so only rows 6 and 7 mix, into
// row 7.
std::vector<Eigen::MatrixXcd> IsometryDecomposition::_uc_unitaries(const Eigen::MatrixXcd& W, unsigned long n,
                                                                   unsigned long k, unsigned long s) {
    const unsigned long start = high_part(k, s + 1) + (low_part(k, s + 1) != 0 ? 1 : 0);
    const unsigned long count = 1UL << (n - s - 1);
    const unsigned long b = low_part(k, s);
    const int bit = static_cast<int>((k >> s) & 1UL);
    std::vector<Eigen::MatrixXcd> list(std::min(start, count), Eigen::MatrixXcd::Identity(2, 2));
    for (unsigned long i = start; i < count; ++i) {
        Eigen::MatrixXcd x(2, 1);
        x << W(static_cast<Eigen::Index>(2 * i * (1UL << s) + b), static_cast<Eigen::Index>(k)),
            W(static_cast<Eigen::Index>((2 * i + 1) * (1UL << s) + b), static_cast<Eigen::Index>(k));
        list.emplace_back(_unitary(x, bit));
    }
    return list;
}

// The result takes x to (r, 0) for b = 0 and to (0, r) for b = 1. With x = (0.6, 0.8) and b = 0
// its rows are (0.6, 0.8) and (-0.8, 0.6), which give (1, 0).
Eigen::Matrix2cd IsometryDecomposition::_unitary(const Eigen::MatrixXcd& x, int b) {
    const double r = x.norm();
    // Dividing by so small a norm would turn rounding noise into an arbitrary rotation; the pair
    // is left as it is.
    if (std::abs(r) < 1e-6) return Eigen::Matrix2cd::Identity();
    const cd x0 = x(0, 0), x1 = x(1, 0);
    Eigen::Matrix2cd u;
    if (b == 0)
        u << std::conj(x0), std::conj(x1), -x1, x0;
    else
        u << -x1, x0, std::conj(x0), std::conj(x1);
    return u / r;
}

// W is multiplied by the matrix of the emitted circuit, not by the 2x2 list behind it, so any
// phase in which the two differ is seen by the following steps. Each call forms a dense 2^n x 2^n
// matrix.
void IsometryDecomposition::_update_isometry(const QCircuit& circuit, const std::vector<size_t>& qubits,
                                             Eigen::MatrixXcd& W) {
    if (W.rows() != (Eigen::Index{1} << qubits.size()))
        throw std::invalid_argument("_update_isometry: " + std::to_string(W.rows()) + " rows for " +
                                    std::to_string(qubits.size()) + " qubits");
    // The circuit renumbered onto positions 0 .. n-1 (qubits[j] -> j), with an
    // identity on every position so that the unitary spans all n: its index
    // bit j is then qubits[j], as in W, whatever qubit numbers were listed.
    std::map<size_t, size_t> position;
    for (size_t j = 0; j < qubits.size(); ++j) position[qubits[j]] = j;
    for (size_t q : circuit.qubits())
        if (!position.count(q))
            throw std::invalid_argument("_update_isometry: the circuit acts on qubit " + std::to_string(q) +
                                        ", which is not listed");
    QCircuit local = circuit;
    local.remap(position);
    QCircuit spanning;
    for (size_t j = 0; j < qubits.size(); ++j) spanning << I(j);
    spanning << local;
    W = QuantumInformation::Unitary(spanning, QuantumInformation::State::SystemType::Closed).to_eigen() * W;
}

Eigen::MatrixXcd IsometryDecomposition::_extend_to_unitary(const Eigen::MatrixXcd& V, unsigned long rows,
                                                          unsigned long cols) {
    if (rows == cols) return V;
    const auto d = static_cast<Eigen::Index>(rows), e = static_cast<Eigen::Index>(cols);
    // V^T P = Q [[T, 0], [0, 0]] Z: the columns of P Z^H beyond the rank span
    // the null space of V^T; their conjugates, the columns of P Z^T beyond
    // the rank, span the orthogonal complement of V's columns.
    const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXcd> cod(V.transpose());
    const Eigen::MatrixXcd z = cod.matrixZ();
    const Eigen::Index rank = cod.rank();
    const Eigen::MatrixXcd complement = cod.colsPermutation() * z.transpose().rightCols(d - rank);
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Zero(d, d);
    u.leftCols(e) = V;
    // The rank is at most e, so the complement has at least d - e columns and any surplus is
    // dropped. A 4x2 matrix of rank 2 gets its columns 2 and 3 here.
    const Eigen::Index added = std::min(d - e, complement.cols());
    u.middleCols(e, added) = complement.leftCols(added);
    return u;
}

}  // namespace Veltra3
