#pragma once
// Number-to-text and matrix-comparison helpers (outside the library namespace).
#include <cstddef>
#include <string>

#include <Eigen/Dense>

namespace Utils {

// Digits 0-9 then A-Z, most significant first; 0 gives "". A base outside
// 2..36 gives the text "Invalid base" rather than an exception.
std::string number_to_base_string(size_t value, size_t base);

// The `width` least significant bits of `value`, most significant first.
std::string convert_uinteger_to_binary(size_t value, size_t width);

// Decimal digits of `value` in `base` (2..10, else std::invalid_argument).
std::string convert_int_to_str(size_t value, size_t base);

// The number of decimal digits of `value` (1 for 0).
size_t decimal_digits(size_t value);

// Appends `value` as a default output stream writes it: "%g" with six
// significant digits, in the classic locale whatever the process's locale.
void append_stream_number(std::string& text, double value);
// The most characters append_stream_number writes ("-1.79769e+308").
inline constexpr size_t kStreamNumberChars = 13;

// |1 - |tr(B^dagger A)| / n|: 0 exactly when two n x n unitaries agree up to
// a global phase. Throws std::invalid_argument on different shapes.
double matrix_distance_squared(const Eigen::MatrixXcd& A, const Eigen::MatrixXcd& B);

// Element-wise |A - B| <= tolerance; false on any non-finite entry or a shape mismatch.
bool is_approx(const Eigen::MatrixXcd& A, const Eigen::MatrixXcd& B, double tolerance);

}  // namespace Utils
