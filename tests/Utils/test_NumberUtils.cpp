/*
 * Checks number formatting and matrix comparison against fixed results or an independent
 * reference. Digit counts are compared with std::to_string, and doubles with both a C++ stream and
 * snprintf. The matrix tests cover a distance blind to global phase and an entry-sensitive
 * comparison with a tolerance, including empty, mismatched and NaN input.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Utils/NumberUtils.h"

TEST(NumberUtils, DigitStrings) {
    struct Case { size_t value, base; const char* expected; };
    // Zero gives an empty string here, whereas convert_int_to_str below gives "0". A base outside
    // the range is reported in the returned text, not by an exception.
    for (const auto& c : {Case{255, 16, "FF"}, Case{35, 36, "Z"}, Case{0, 10, ""}, Case{7, 1, "Invalid base"},
                          Case{7, 37, "Invalid base"}, Case{36, 36, "10"}, Case{1000, 10, "1000"}})
        EXPECT_EQ(Utils::number_to_base_string(c.value, c.base), c.expected) << c.value << " base " << c.base;

    // The base field holds a width here. Short values are padded with zeros and long ones lose
    // their high bits: 5 is 101, so width 2 keeps "01".
    for (const auto& c : {Case{5, 4, "0101"}, Case{5, 2, "01"}, Case{5, 0, ""}, Case{6, 3, "110"}})
        EXPECT_EQ(Utils::convert_uinteger_to_binary(c.value, c.base), c.expected) << c.value << " width " << c.base;

    for (const auto& c : {Case{5, 2, "101"}, Case{0, 2, "0"}, Case{9, 10, "9"}, Case{100, 10, "100"}, Case{8, 3, "22"}})
        EXPECT_EQ(Utils::convert_int_to_str(c.value, c.base), c.expected) << c.value << " base " << c.base;
}

TEST(NumberUtils, DecimalDigits) {
    // v runs through the powers of ten up to 10^18, and v - 1 is the last number with fewer
    // digits, except at v = 1, where 0 still counts as one digit. The final step to 10^19 still
    // fits in 64 bits.
    for (size_t v = 1, k = 1; k <= 19; v *= 10, ++k) {
        EXPECT_EQ(Utils::decimal_digits(v - 1), std::to_string(v - 1).size()) << v - 1;
        EXPECT_EQ(Utils::decimal_digits(v), std::to_string(v).size()) << v;
    }
    EXPECT_EQ(Utils::decimal_digits(std::numeric_limits<size_t>::max()), 20u);
}

// As a default output stream writes each double, and as C's "%g" does in
// the "C" locale: random bit patterns (NaNs with payloads and signs,
// subnormals, infinities) and the edges of the rounding to six digits,
// whatever locale the process has set.
TEST(NumberUtils, StreamNumbersAsADefaultStreamWritesThem) {
    std::vector<double> values = {0.0, -0.0, 1e-5, 1e-4, 999999.5, 9999995.0, 123456789.0, 0.1, -1.0 / 3,
                                  std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(11);
    for (int k = 0; k < 3000; ++k) {
        const uint64_t bits = rng();
        double v;
        // Copying the bytes keeps the exact bit pattern, which a numeric conversion would not.
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = before ? before : "C";
    for (const double v : values) {
        std::ostringstream stream;
        stream << v;
        char c_text[64];
        std::snprintf(c_text, sizeof c_text, "%g", v);
        // The leading "x" shows that the number is appended and existing text kept; it is taken
        // off again before the length is checked.
        std::string text = "x";
        Utils::append_stream_number(text, v);
        EXPECT_EQ(text, std::string("x").append(stream.str())) << c_text;
        EXPECT_EQ(text.substr(1), c_text);
        EXPECT_LE(text.size() - 1, Utils::kStreamNumberChars) << text;
    }
    // A locale with a decimal comma, where the machine has one, changes C's
    // "%g" but not the text.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        std::string text;
        Utils::append_stream_number(text, 0.5);
        EXPECT_EQ(text, "0.5");
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumberUtils, ConvertIntToStrRefusesBase) {
    // 1 and 11 lie just outside the accepted range of 2 to 10.
    for (size_t base : {0, 1, 11}) {
        try {
            Utils::convert_int_to_str(5, base);
            ADD_FAILURE() << base;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Utils::convert_int_to_str base must be between 2 and 10.");
        }
    }
}

TEST(NumberUtils, MatrixDistanceIgnoresGlobalPhase) {
    Eigen::MatrixXcd h(2, 2);
    h << 1, 1, 1, -1;
    h /= std::sqrt(2.0);
    EXPECT_NEAR(Utils::matrix_distance_squared(h, h * std::polar(1.0, 0.7)), 0.0, 1e-15);
    Eigen::MatrixXcd x(2, 2);
    x << 0, 1, 1, 0;
    // The trace of X is 0, so no choice of phase brings it nearer to the identity.
    EXPECT_NEAR(Utils::matrix_distance_squared(Eigen::MatrixXcd::Identity(2, 2), x), 1.0, 1e-15);
    // Empty matrices give NaN, which fails any "below tolerance" comparison.
    EXPECT_TRUE(std::isnan(Utils::matrix_distance_squared(Eigen::MatrixXcd(0, 0), Eigen::MatrixXcd(0, 0))));
    try {
        Utils::matrix_distance_squared(Eigen::MatrixXcd::Identity(2, 2), Eigen::MatrixXcd::Identity(4, 4));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Matrices A and B must have the same dimensions.");
    }
}

TEST(NumberUtils, IsApprox) {
    Eigen::MatrixXcd a = Eigen::MatrixXcd::Identity(2, 2);
    EXPECT_TRUE(Utils::is_approx(a, a, 0.0));
    Eigen::MatrixXcd b = a;
    b(0, 1) = 0.5;
    EXPECT_TRUE(Utils::is_approx(a, b, 0.5));  // equal to the tolerance passes
    EXPECT_FALSE(Utils::is_approx(a, b, 0.4999));
    // Unlike the distance above, a size mismatch gives false instead of throwing.
    EXPECT_FALSE(Utils::is_approx(a, Eigen::MatrixXcd::Identity(3, 3), 1.0));
    Eigen::MatrixXcd n = a;
    n(1, 0) = std::complex<double>(std::nan(""), 0);
    // A NaN entry makes a matrix differ even from itself, however wide the tolerance.
    EXPECT_FALSE(Utils::is_approx(n, n, 1.0));
}
