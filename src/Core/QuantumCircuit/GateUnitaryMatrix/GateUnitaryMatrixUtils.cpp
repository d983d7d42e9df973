/*
 * Builds dense gate matrices from small unitaries and converts flat row-major lists, and
 * separately expands bit patterns into strings. In an index of a built matrix, bit i stands for
 * the i-th smallest qubit, so the two fixed 4 x 4 forms are special cases of the general
 * multi-controlled one. Two helpers outside the namespace enumerate strings by recursion over the
 * '0' positions of a pattern.
 */
#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Utils/NameGenerator.h"

namespace Veltra3 {
namespace GateUnitaryMatrixUtils {

// The flat list is read row by row, whatever order Eigen stores the matrix in: {a, b, c, d} gives
// rows (a, b) and (c, d).
Eigen::MatrixXcd vector_to_matrix(const std::vector<std::complex<double>>& flat) {
    const auto d = static_cast<Eigen::Index>(std::sqrt(static_cast<double>(flat.size())));
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(d, d);
    for (Eigen::Index r = 0; r < d; ++r)
        for (Eigen::Index c = 0; c < d; ++c) m(r, c) = flat[static_cast<size_t>(r * d + c)];
    return m;
}

// Turns row-major order into column-major order, which is the same as transposing in place of the
// flat list: {1, 2, 3, 4} becomes {1, 3, 2, 4}.
std::vector<std::complex<double>> vectorize_matrix(const std::vector<std::complex<double>>& flat) {
    std::vector<std::complex<double>> out(flat.size());
    auto n = static_cast<size_t>(std::sqrt(static_cast<double>(flat.size())));
    // Guard the floating square root against rounding at large sizes.
    while (n * n > flat.size()) --n;
    while ((n + 1) * (n + 1) <= flat.size()) ++n;
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) out[c * n + r] = flat[r * n + c];
    return out;
}

// The control is the high bit: indices 2 and 3, where it is 1, take U, and indices 0 and 1 keep
// the identity.
Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& u) {
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
    m.bottomRightCorner<2, 2>() = u;
    return m;
}

Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& u) {
    // Indices 1 = |b1=0, b0=1> and 3 = |b1=1, b0=1> carry U's rows 0 and 1.
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
    m(1, 1) = u(0, 0);
    m(1, 3) = u(0, 1);
    m(3, 1) = u(1, 0);
    m(3, 3) = u(1, 1);
    return m;
}

Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& u, const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets) {
    if (u.rows() != u.cols()) VELTRA_THROW("matrix U not square");
    std::vector<size_t> all(controls);
    all.insert(all.end(), targets.begin(), targets.end());
    // Only the non-square refusal above has its error-stream line; these
    // further refusals travel in the exception alone.
    if (all.size() >= 32)
        throw std::runtime_error("get_multi_controlled_unitary: " + std::to_string(all.size()) +
                                 " qubits, at most 31 supported");
    // The shift is defined because the limit of 31 qubits was checked first.
    if (u.rows() != (Eigen::Index{1} << targets.size()))
        throw std::runtime_error("matrix U is " + std::to_string(u.rows()) + " x " + std::to_string(u.cols()) +
                                 ", not 2^" + std::to_string(targets.size()) + " for the targets");
    // Sorting gives each qubit its bit and puts repeats side by side for the next check;
    // position() relies on both.
    std::sort(all.begin(), all.end());
    if (std::adjacent_find(all.begin(), all.end()) != all.end())
        throw std::runtime_error("qubit " + std::to_string(*std::adjacent_find(all.begin(), all.end())) +
                                 " listed twice among controls and targets");

    // Bit i of the result's index belongs to all[i].
    auto position = [&](size_t qubit) {
        return static_cast<size_t>(std::lower_bound(all.begin(), all.end(), qubit) - all.begin());
    };
    size_t control_mask = 0;
    for (size_t c : controls) control_mask |= size_t{1} << position(c);
    // Bit m of U's index belongs to the m-th smallest target, so the order in which the caller
    // lists the targets has no effect.
    std::vector<size_t> sorted_targets(targets);
    std::sort(sorted_targets.begin(), sorted_targets.end());
    std::vector<size_t> target_bit(sorted_targets.size());
    for (size_t m = 0; m < sorted_targets.size(); ++m) target_bit[m] = position(sorted_targets[m]);

    // index[j]: all control bits 1, bit m of j on the m-th smallest target.
    const auto t_dim = static_cast<size_t>(u.rows());
    std::vector<Eigen::Index> index(t_dim);
    // With controls {1} and targets {3}, the mask is 1 and the target sits on bit 1, so index is
    // {1, 3}, as in get_inverse_controlled_unitary. Swapping the two lists gives {2, 3}.
    for (size_t j = 0; j < t_dim; ++j) {
        size_t i = control_mask;
        for (size_t m = 0; m < target_bit.size(); ++m) i |= ((j >> m) & 1) << target_bit[m];
        index[j] = static_cast<Eigen::Index>(i);
    }

    const auto dim = Eigen::Index{1} << all.size();
    // Starting from the identity leaves every basis state with some control at 0 unchanged; only
    // the rows and columns in index are overwritten.
    Eigen::MatrixXcd result = Eigen::MatrixXcd::Identity(dim, dim);
    for (size_t j = 0; j < t_dim; ++j)
        for (size_t k = 0; k < t_dim; ++k)
            result(index[j], index[k]) = u(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k));
    return result;
}

}  // namespace GateUnitaryMatrixUtils
}  // namespace Veltra3

void generateCombinations(const std::string& pattern, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out) {
    // All positions are filled, so the pattern is one finished result. An empty position list
    // arrives here at once and yields the pattern itself.
    if (depth == static_cast<int>(positions.size())) {
        out.push_back(pattern);
        return;
    }
    // One copy serves both branches, since each call receives it by const reference and writes
    // only to its own copy. Taking '0' first yields the results in ascending order.
    std::string copy = pattern;
    copy[static_cast<size_t>(positions[static_cast<size_t>(depth)])] = '0';
    generateCombinations(copy, positions, depth + 1, out);
    copy[static_cast<size_t>(positions[static_cast<size_t>(depth)])] = '1';
    generateCombinations(copy, positions, depth + 1, out);
}

// Each '0' is free and other characters stay fixed: "010" gives "010", "011", "110", "111". The
// result doubles with each '0' in the pattern.
std::vector<std::string> generateBinarySeries(const std::string& pattern) {
    std::vector<int> positions;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '0') positions.push_back(static_cast<int>(i));
    std::vector<std::string> out;
    generateCombinations(pattern, positions, 0, out);
    return out;
}
