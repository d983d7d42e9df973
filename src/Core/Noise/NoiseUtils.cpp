/*
 * Provides the arithmetic behind noise errors: products, tensor products and reduction of Kraus
 * matrix sets, tensoring of Pauli tables and probability lists, and memory estimates for the
 * results. Matrices are flat arrays whose side is recovered from the entry count. The functions
 * that combine two sets or tables estimate the full result and ask the memory check for it before
 * building. Kraus products then go through optimize_karus_matrices, which keeps repeated
 * composition from piling up operators that differ only by a positive factor.
 */
#include "Core/Noise/NoiseUtils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Utils/MemoryCheck.h"

namespace Veltra3 {
namespace NoiseUtils {

namespace {

// Integer part of sqrt(n), exact for every size_t.
size_t integer_sqrt(size_t n) {
    // The conversion to double rounds n above 2^53, so the root can land beside the true value;
    // the loops step it down or up until d * d <= n < (d + 1) * (d + 1).
    auto d = static_cast<size_t>(std::sqrt(static_cast<double>(n)));
    while (d > 0 && d * d > n) --d;
    while ((d + 1) * (d + 1) <= n) ++d;
    return d;
}

// Side of a square flat matrix; refuses counts that are not a perfect square,
// which would leave entries unread or read past the end.
size_t square_side(const Matrix& m, const char* function) {
    const size_t d = integer_sqrt(m.size());
    // 16 entries give side 4, while 8 give side 2 and are refused because 2 * 2 is not 8. An empty
    // matrix passes with side 0.
    if (d * d != m.size())
        throw std::runtime_error(std::string(function) + ": matrix of " + std::to_string(m.size()) +
                                 " entries is not square");
    return d;
}

// Real and imaginary parts are each held against the tolerance. An empty matrix counts as zero.
bool is_zero(const Matrix& m) {
    return std::all_of(m.begin(), m.end(), [](const std::complex<double>& z) {
        return std::abs(z.real()) <= tolerance && std::abs(z.imag()) <= tolerance;
    });
}

}  // namespace

// An empty list is refused, and the negated comparison also refuses a sum that is NaN.
void assert_probs_equal_to_one(const std::vector<double>& probs) {
    double sum = 0.0;
    for (double p : probs) sum += p;
    if (probs.empty() || !(std::abs(1.0 - sum) <= tolerance))
        throw std::runtime_error("The sum of probabilities is not equal to 1");
}

// The tolerance is absolute, so the result depends on the scale of the entries;
// optimize_karus_matrices therefore normalises its matrices before comparing them.
bool matrix_equal(const Matrix& a, const Matrix& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i].real() - b[i].real()) > tolerance) return false;
        if (std::abs(a[i].imag() - b[i].imag()) > tolerance) return false;
    }
    return true;
}

void optimize_karus_matrices(MatrixSet& matrices) {
    matrices.erase(std::remove_if(matrices.begin(), matrices.end(), is_zero), matrices.end());

    // Normalise by the largest entry modulus so that positive multiples of
    // one matrix compare equal; the scales carry the weights.
    std::vector<double> scales;
    scales.reserve(matrices.size());
    for (auto& m : matrices) {
        double largest = 0.0;
        // std::norm is the squared modulus, so the root is taken once after the loop. Zero
        // matrices are gone by now, which keeps the division by s away from zero.
        for (const auto& z : m) largest = std::max(largest, std::norm(z));
        const double s = std::sqrt(largest);
        for (auto& z : m) z /= s;
        scales.push_back(s);
    }

    // Merging K_i and K_j = c K_i (c > 0) into sqrt(s_i^2 + s_j^2) K_i/|K_i|
    // keeps K_i^dagger K_i + K_j^dagger K_j.
    for (size_t i = 0; i + 1 < matrices.size(); ++i) {
        for (size_t j = i + 1; j < matrices.size();) {
            if (matrix_equal(matrices[i], matrices[j])) {
                scales[i] = std::sqrt(scales[i] * scales[i] + scales[j] * scales[j]);
                // Matrix and scale are erased at the same index to stay paired. j is not advanced,
                // because the next matrix has just moved into its place.
                matrices.erase(matrices.begin() + static_cast<std::ptrdiff_t>(j));
                scales.erase(scales.begin() + static_cast<std::ptrdiff_t>(j));
            } else {
                ++j;
            }
        }
    }

    for (size_t i = 0; i < matrices.size(); ++i)
        for (auto& z : matrices[i]) z *= scales[i];
}

// Joins each string of a with each of b and multiplies their probabilities. {I: 0.9, X: 0.1} with
// itself gives II 0.81, IX 0.09, XI 0.09 and XX 0.01. The memory estimate takes the length of the
// first string of each table as that of all its strings.
PauliTable tensor_map(const PauliTable& a, const PauliTable& b) {
    const size_t letters = (a.empty() ? 0 : a.begin()->first.size()) + (b.empty() ? 0 : b.begin()->first.size());
    require_set_memory(pauli_table_bytes(Utils::bytes_of(a.size(), b.size()), letters), "tensor_map",
                       std::to_string(a.size()) + " x " + std::to_string(b.size()) + " Pauli strings");
    PauliTable result;
    for (const auto& [k1, p1] : a)
        for (const auto& [k2, p2] : b) result[k1 + k2] = p1 * p2;
    return result;
}

// All matrices must have the same entry count. A 4 x 4 matrix has 16 entries and acts on two
// qubits; other sizes are reported as one qubit.
size_t get_karus_error_qubit_num(const MatrixSet& matrices) {
    if (matrices.empty()) throw std::runtime_error("karus matrices is empty");
    const size_t size = matrices.front().size();
    for (const auto& m : matrices)
        if (m.size() != size) throw std::runtime_error("matrices param error");
    return size == 16 ? 2 : 1;
}

// The product of a[i] and b[j] lands at i * b.size() + j, so {0.9, 0.1} and {0.8, 0.2} give {0.72,
// 0.18, 0.08, 0.02}. Both lists must sum to 1 and have equal length.
std::vector<double> get_tensor_probs(const std::vector<double>& a, const std::vector<double>& b) {
    assert_probs_equal_to_one(a);
    assert_probs_equal_to_one(b);
    if (a.size() != b.size()) throw std::runtime_error("probs size error");
    std::vector<double> result;
    result.reserve(a.size() * b.size());
    for (double x : a)
        for (double y : b) result.push_back(x * y);
    return result;
}

// Entry (r, c) is read at r * d + c, which gives a times b for row-stored matrices. For
// column-stored ones, as NoisySchedule.cpp reads Kraus matrices, the same arithmetic gives b times
// a.
Matrix operator*(const Matrix& a, const Matrix& b) {
    if (a.size() != b.size())
        throw std::runtime_error("NoiseUtils::operator*: matrices of " + std::to_string(a.size()) + " and " +
                                 std::to_string(b.size()) + " entries");
    const size_t d = square_side(a, "NoiseUtils::operator*");
    Matrix result(a.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) {
            std::complex<double> sum = 0.0;
            for (size_t k = 0; k < d; ++k) sum += a[r * d + k] * b[k * d + c];
            result[r * d + c] = sum;
        }
    return result;
}

bool is_rotation_gate(GateType kind) { return kind == GateType::RX || kind == GateType::RY || kind == GateType::RZ || kind == GateType::CP; }

Matrix tensor(const Matrix& a, const Matrix& b) {
    const size_t da = square_side(a, "NoiseUtils::tensor");
    const size_t db = square_side(b, "NoiseUtils::tensor");
    const size_t d = da * db;
    Matrix result(d * d);
    for (size_t ra = 0; ra < da; ++ra)
        for (size_t ca = 0; ca < da; ++ca) {
            const auto x = a[ra * da + ca];
            // a selects the block and b the place inside it. For two 2 x 2 matrices, ra = 1, ca =
            // 0, rb = 0, cb = 1 writes entry (1 * 2 + 0) * 4 + 0 * 2 + 1 = 9 with a[2] * b[1].
            // Rows and columns are treated alike, so the layout of the operands carries over to
            // the result.
            for (size_t rb = 0; rb < db; ++rb)
                for (size_t cb = 0; cb < db; ++cb) result[(ra * db + rb) * d + ca * db + cb] = x * b[rb * db + cb];
        }
    return result;
}

MatrixSet get_compose_karus_matrices(const MatrixSet& a, const MatrixSet& b) {
    const char* who = "get_compose_karus_matrices";
    // An empty set stands for no error, so composing with it yields a copy of the other set.
    if (a.empty() || b.empty()) {
        const MatrixSet& other = a.empty() ? b : a;
        require_set_memory(matrix_set_bytes(other), who,
                           "a copy of " + std::to_string(other.size()) + " Kraus matrices");
        return other;
    }
    // The request covers all products, because they are all held at once before the reduction
    // below merges any.
    require_set_memory(matrix_set_bytes(Utils::bytes_of(a.size(), b.size()), a.front().size()), who,
                       std::to_string(a.size()) + " x " + std::to_string(b.size()) + " Kraus products");
    MatrixSet result;
    result.reserve(a.size() * b.size());
    for (const auto& x : a)
        for (const auto& y : b) result.push_back(x * y);
    optimize_karus_matrices(result);
    return result;
}

// Accepts only 2 x 2 operators, so each product has 16 entries. If either set is empty, the result
// is empty too, unlike in get_compose_karus_matrices.
MatrixSet get_tensor_matrices(const MatrixSet& a, const MatrixSet& b) {
    for (const auto* set : {&a, &b})
        for (const auto& m : *set)
            if (m.size() != 4) throw std::runtime_error("karus matrices size error");
    require_set_memory(matrix_set_bytes(Utils::bytes_of(a.size(), b.size()), 16), "get_tensor_matrices",
                       std::to_string(a.size()) + " x " + std::to_string(b.size()) + " Kraus products");
    MatrixSet result;
    result.reserve(a.size() * b.size());
    for (const auto& x : a)
        for (const auto& y : b) result.push_back(tensor(x, y));
    optimize_karus_matrices(result);
    return result;
}

void unique_vector(std::vector<size_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// Measures an existing set matrix by matrix, so differing sizes are counted correctly. The
// overload below estimates a set not yet built, with the same entry count for each matrix.
size_t matrix_set_bytes(const MatrixSet& set) {
    size_t bytes = Utils::heap_block(Utils::bytes_of(set.size(), sizeof(Matrix)));
    for (const Matrix& m : set)
        bytes = Utils::bytes_sum(bytes, Utils::heap_block(Utils::bytes_of(m.size(), sizeof(std::complex<double>))));
    return bytes;
}

size_t matrix_set_bytes(size_t count, size_t entries) {
    const size_t each = Utils::heap_block(Utils::bytes_of(entries, sizeof(std::complex<double>)));
    return Utils::bytes_sum(Utils::heap_block(Utils::bytes_of(count, sizeof(Matrix))), Utils::bytes_of(count, each));
}

size_t pauli_table_bytes(const PauliTable& table) {
    return pauli_table_bytes(table.size(), table.empty() ? 0 : table.begin()->first.size());
}

size_t pauli_table_bytes(size_t count, size_t letters) {
    // Per string a node (the pair, the link and the cached hash) and its
    // characters; the bucket array at most 1.25 words per entry beyond 16.
    const size_t node = Utils::bytes_sum(Utils::heap_block(sizeof(PauliTable::value_type) + 2 * sizeof(void*)),
                                         Utils::string_block(letters));
    // The bucket share for 100 strings is 100 / 4 * 5 + 16 = 141 words.
    return Utils::bytes_sum(Utils::bytes_of(count, node),
                            Utils::heap_block(Utils::bytes_of(count / 4 * 5 + 16, sizeof(void*))));
}

void require_set_memory(size_t bytes, const char* who, const std::string& what) {
    Utils::require_memory(bytes, [&] { return std::string(who) + ": " + what; });
}

}  // namespace NoiseUtils
}  // namespace Veltra3
