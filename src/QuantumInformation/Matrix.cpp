/*
 * Expands a matrix that acts on some qubits to a longer or reordered list of qubits, acting as the
 * identity on the added ones. In both lists the first qubit is the most significant digit of the
 * index. The lists are checked first, then a table translates each target index into an order with
 * the matrix's own qubits in front, and finally every element of the result is looked up through
 * that table.
 */
#include "QuantumInformation/Matrix.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Veltra3::QuantumInformation {

template <typename T>
Matrix<T> Matrix<T>::convert(const std::vector<size_t>& self_qubits, const std::vector<size_t>& target_qubits) const {
    if (self_qubits.empty())
        throw std::runtime_error(
            "Error: \t<Code Pos> : MatrixInterface Matrix::convert\n\t<Requirement>: The input param self shouldn't "
            "be 0.\n\t<Problem>: Here, it's 0.\n");
    if (target_qubits.empty())
        throw std::runtime_error(
            "Error: \t<Code Pos> : MatrixInterface Matrix::convert\n\t<Requirement>: The input param target "
            "shouldn't be 0.\n\t<Problem>: Here, it's 0.\n");
    const size_t s = self_qubits.size();
    const size_t t = target_qubits.size();
    // Bounds the shifts below as well as the size of the result.
    if (t >= 32) throw std::runtime_error("Matrix::convert: " + std::to_string(t) + " target qubits are too many");
    // position_of[o]: where qubit o of the working order (self qubits, then
    // the other targets) stands in the target list.
    std::vector<size_t> position_of;
    position_of.reserve(t);
    // Each self qubit must occur in the target list and only once; otherwise two digits of the
    // working index would read the same position.
    for (size_t i = 0; i < s; ++i) {
        const auto it = std::find(target_qubits.begin(), target_qubits.end(), self_qubits[i]);
        if (it == target_qubits.end())
            throw std::runtime_error("Matrix::convert: self qubit " + std::to_string(self_qubits[i]) +
                                     " is not a target qubit");
        if (std::find(self_qubits.begin(), self_qubits.begin() + static_cast<long>(i), self_qubits[i]) !=
            self_qubits.begin() + static_cast<long>(i))
            throw std::runtime_error("Matrix::convert: self qubit " + std::to_string(self_qubits[i]) + " is repeated");
        position_of.push_back(static_cast<size_t>(it - target_qubits.begin()));
    }
    for (size_t p = 0; p < t; ++p)
        if (std::find(self_qubits.begin(), self_qubits.end(), target_qubits[p]) == self_qubits.end()) {
            if (std::find(target_qubits.begin(), target_qubits.begin() + static_cast<long>(p), target_qubits[p]) !=
                target_qubits.begin() + static_cast<long>(p))
                throw std::runtime_error("Matrix::convert: target qubit " + std::to_string(target_qubits[p]) +
                                         " is repeated");
            position_of.push_back(p);
        }
    // The self qubits are now known to be distinct members of the target list, so s <= t < 32:
    // this shift is defined and t - s below cannot wrap.
    if (row_total != (size_t{1} << s) || col_total != row_total)
        throw std::runtime_error("Matrix::convert: a matrix of " + std::to_string(row_total) + " x " +
                                 std::to_string(col_total) + " cannot act on " + std::to_string(s) + " qubits");

    const size_t dim = size_t{1} << t;
    const size_t low = t - s;  // the added qubits: the low part of the working index
    // Working index of target index i: digit o (most significant first) is
    // the digit of i at target position position_of[o].
    std::vector<size_t> source(dim);
    // With self {0} and target {1, 0}, position_of is {1, 0} and source becomes {0, 2, 1, 3}:
    // target index 1 has qubit 0 set, which is the high digit of working index 2.
    for (size_t i = 0; i < dim; ++i) {
        size_t w = 0;
        for (size_t o = 0; o < t; ++o) w |= ((i >> (t - 1 - position_of[o])) & 1U) << (t - 1 - o);
        source[i] = w;
    }
    const size_t low_mask = (size_t{1} << low) - 1;
    Matrix<T> result;
    result.row_total = dim;
    result.col_total = dim;
    result.matrix_kind = 5;
    for (size_t i = 0; i < dim; ++i) {
        auto& row = result.entries[i];
        for (size_t j = 0; j < dim; ++j) {
            // The high digits select the element of the original matrix, the low digits must agree
            // because added qubits are left unchanged. In the example above, (1, 0) maps to r = 2,
            // c = 0 and takes at(1, 0); (1, 3) maps to r = 2, c = 3, whose low digits differ, and
            // is 0.
            const size_t r = source[i], c = source[j];
            const T value = (r & low_mask) == (c & low_mask) ? at(r >> low, c >> low) : T(0);
            // Zeros are stored too, so each row holds dim entries; columns ascend, which makes the
            // end the right hint.
            row.emplace_hint(row.end(), j, value);
        }
    }
    return result;
}

// The body of convert is only visible in this source, so another element type needs its own
// instantiation here.
template class Matrix<std::complex<double>>;

}  // namespace Veltra3::QuantumInformation
