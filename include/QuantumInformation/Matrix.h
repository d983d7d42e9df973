#pragma once
// A sparse complex matrix: rows of (column -> value) maps. Elements without
// an entry read as zero.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Veltra3::QuantumInformation {

template <typename T>
class Matrix {
public:
    // The digits of one qubit while converting between qubit orders.
    struct RowColIdxTotal {
        size_t row_idx = 0;
        size_t col_idx = 0;
        size_t row_total = 2;
        size_t col_total = 2;
    };

    std::map<size_t, std::map<size_t, T>> entries;
    size_t row_total = 0;
    size_t col_total = 0;
    // A tag carried with the matrix: 4 from the size constructor, 5 from
    // conversions and products, 2 for the matrix part of a Unitary.
    std::int32_t matrix_kind = 5;

    Matrix() = default;
    // The n x n identity.
    explicit Matrix(size_t n) : row_total(n), col_total(n), matrix_kind(4) {
        for (size_t i = 0; i < n; ++i) set(i, i, T(1));
    }

    // No range check; the totals are not changed.
    void set(size_t row, size_t col, T value) { entries[row][col] = value; }
    T at(size_t row, size_t col) const {
        const auto r = entries.find(row);
        if (r == entries.end()) return T(0);
        const auto c = r->second.find(col);
        return c == r->second.end() ? T(0) : c->second;
    }

    // This matrix acts on `self_qubits` (the first listed qubit is the most
    // significant index bit); the result is the same operator on
    // `target_qubits` (first listed most significant), the target qubits
    // not in `self_qubits` left alone. Every self qubit must be a distinct
    // target qubit and the matrix 2^s x 2^s for s self qubits.
    Matrix convert(const std::vector<size_t>& self_qubits, const std::vector<size_t>& target_qubits) const;
};

template <typename T>
class SquareMatrix : public Matrix<T> {
public:
    using Matrix<T>::Matrix;
};

extern template class Matrix<std::complex<double>>;

}  // namespace Veltra3::QuantumInformation
