/*
 * Formats numbers as text and compares complex matrices, without shared state. Mismatched shapes
 * throw in the distance but merely compare unequal in is_approx.
 */
#include "Utils/NumberUtils.h"

#include <charconv>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace Utils {

std::string number_to_base_string(size_t value, size_t base) {
    if (base < 2 || base > 36) return "Invalid base";
    static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out;
    while (value != 0) {
        out.insert(out.begin(), digits[value % base]);
        value /= base;
    }
    return out;
}

std::string convert_uinteger_to_binary(size_t value, size_t width) {
    std::string out(width, '0');
    // Fills from the right: 5 at width 4 gives 0101, while at width 2 the high bit is dropped,
    // giving 01.
    for (size_t i = 0; i < width && value != 0; ++i, value >>= 1)
        out[width - 1 - i] = static_cast<char>('0' + (value & 1));
    return out;
}

size_t decimal_digits(size_t value) {
    size_t digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
}

void append_stream_number(std::string& text, double value) {
    char buffer[32];
    // Six significant digits need at most 13 characters, as in -1.23457e-308, so the buffer always
    // suffices.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    text.append(buffer, written.ptr);
}

std::string convert_int_to_str(size_t value, size_t base) {
    if (base < 2 || base > 10)
        throw std::invalid_argument("Utils::convert_int_to_str base must be between 2 and 10.");
    if (value < base) return std::to_string(value);
    // The recursion writes the higher digits first: 6 in base 2 goes through 3 and 1, giving 110.
    return convert_int_to_str(value / base, base) + std::to_string(value % base);
}

double matrix_distance_squared(const Eigen::MatrixXcd& A, const Eigen::MatrixXcd& B) {
    if (A.rows() != B.rows() || A.cols() != B.cols())
        throw std::invalid_argument("Matrices A and B must have the same dimensions.");
    // sum conj(B) .* A is tr(B^dagger A)
    const std::complex<double> s = (B.conjugate().array() * A.array()).sum();
    // The modulus of the trace drops a global phase, so a unitary A and B = -A are at distance 0
    // up to rounding.
    return std::abs(1.0 - std::abs(s) / static_cast<double>(A.rows()));
}

bool is_approx(const Eigen::MatrixXcd& A, const Eigen::MatrixXcd& B, double tolerance) {
    auto finite = [](const Eigen::MatrixXcd& M) {
        for (Eigen::Index i = 0; i < M.size(); ++i) {
            const auto& z = M.data()[i];
            if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return false;
        }
        return true;
    };
    // A NaN difference is never greater than the tolerance and would pass as equal, so non-finite
    // entries are rejected first.
    if (!finite(A) || !finite(B)) return false;
    if (A.rows() != B.rows() || A.cols() != B.cols()) return false;
    for (Eigen::Index i = 0; i < A.size(); ++i)
        if (std::abs(A.data()[i] - B.data()[i]) > tolerance) return false;
    return true;
}

}  // namespace Utils
