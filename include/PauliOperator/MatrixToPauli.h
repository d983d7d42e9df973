#pragma once
// Expansion of a real 2^n x 2^n matrix in the Pauli basis.
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "PauliOperator/PauliTerm.h"

namespace Veltra3::HamiltonianPauli {

// The weighted sum of getQMcir() by getQMcoe() equals the matrix, qubit q
// being bit q of the row and column index. Each term carries the phase i of
// each of its Y letters in its own coefficient. Off-diagonal pairs (a, b),
// a < b, are expanded through |a><b| and |b><a| in pair order, then the
// diagonal through strings of I and Z; terms of zero weight are skipped.
// A 1 x 1 matrix gives the identity term weighted by its entry. The lists
// (2^n entries for each off-diagonal pair with a non-zero entry) are asked
// for at their final length before the expansion starts.
class MatrixToPauli {
public:
    explicit MatrixToPauli(const Eigen::MatrixXd& m);

    const std::vector<double>& getQMcoe() const { return m_coe; }
    const std::vector<PauliTerm>& getQMcir() const { return m_cir; }

    void matrixDecompositionNew(const Eigen::MatrixXd& m);
    // Entries row by row: (r, c) at r * N + c.
    std::vector<double> mat2array_d(const Eigen::MatrixXd& m);
    // case 1: both entries of the pair non-zero, 2: only (a, b), 3: only
    // (b, a); anything else adds nothing.
    void matrixDecompositionSub(std::vector<double>& flat, int a, int b, unsigned short case_code, int n,
                                const std::vector<size_t>& qubits);
    void add2CirAndCoeIJ(std::vector<double>& flat, int a, int b, const std::vector<size_t>& qubits);
    void add2CirAndCoeIorJ(std::vector<double>& flat, int a, int b, const std::vector<size_t>& qubits);
    void add2CirAndCoeII(std::vector<double>& flat, const std::vector<size_t>& qubits);

    // Base-2 digits of x, least significant first; 0 gives [0].
    std::vector<int> ASCII2BIN(int x);
    // Digits of a and b padded to n and reversed: position k holds bit n-1-k.
    std::pair<std::vector<int>, std::vector<int>> convert2FullBinaryIndex(int n, size_t a, size_t b);
    // The signs (-1)^popcount(a AND t) for t = 0 .. 2^n - 1; B is not read.
    std::vector<int> convert2Coefficient(const std::vector<int>& A, const std::vector<int>& B);
    // The 2^n terms and signs of |a><b|: |a><b| = 2^-n sum_t sign_t term_t.
    std::pair<std::vector<PauliTerm>, std::vector<int>> convert2PauliOperator(const std::vector<int>& A,
                                                                                const std::vector<int>& B,
                                                                                const std::vector<size_t>& qubits);

private:
    std::vector<double> m_coe;
    std::vector<PauliTerm> m_cir;
    // Terms of |a><b| keyed by a XOR b, kept during one expansion.
    std::unordered_map<size_t, std::vector<PauliTerm>> m_terms_by_diff;
    size_t m_terms_qubits = 0;
    const std::vector<PauliTerm>& terms_of(size_t diff, size_t n);
};

}  // namespace Veltra3::HamiltonianPauli
