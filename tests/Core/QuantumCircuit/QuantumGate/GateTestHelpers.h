#pragma once
// Small helpers shared by the gate-layer tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "TestSupport.h"

namespace gate_test {

inline ::testing::AssertionResult near(const Eigen::MatrixXcd& actual, const Eigen::MatrixXcd& expected,
                                       double tolerance = 1e-14) {
    if (actual.rows() != expected.rows() || actual.cols() != expected.cols())
        return ::testing::AssertionFailure() << "shape " << actual.rows() << "x" << actual.cols() << " vs "
                                             << expected.rows() << "x" << expected.cols();
    const double err = (actual - expected).cwiseAbs().maxCoeff();
    if (err <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "max deviation " << err << "\nactual:\n"
                                         << actual << "\nexpected:\n"
                                         << expected;
}

// Parameter tuples of `count` angles: special angles and seeded random ones.
inline std::vector<std::vector<double>> angle_sets(int count, unsigned seed = 7) {
    const double pi = std::acos(-1.0);
    const std::vector<double> special = {0.0, pi / 2, pi, -pi, 2 * pi, 3 * pi / 2, -pi / 4};
    std::vector<std::vector<double>> sets;
    for (size_t shift = 0; shift < special.size(); ++shift) {
        std::vector<double> s;
        for (int k = 0; k < count; ++k) s.push_back(special[(shift + static_cast<size_t>(k)) % special.size()]);
        sets.push_back(s);
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-2 * pi, 2 * pi);
    for (int r = 0; r < 6; ++r) {
        std::vector<double> s;
        for (int k = 0; k < count; ++k) s.push_back(angle(rng));
        sets.push_back(s);
    }
    if (count == 0) sets.resize(1);
    return sets;
}

// Runs `action`, expecting std::runtime_error with exactly `message`, and an
// error line "<file> <line> <function> <message>" on std::cerr (when `file`
// is not empty).
inline void expect_refusal(const std::function<void()>& action, const std::string& message,
                           const std::string& file = "", const std::string& function = "") {
    veltra_test::CaptureStderr capture;
    try {
        action();
        ADD_FAILURE() << "no exception; expected: " << message;
        return;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type: " << e.what();
        return;
    }
    if (file.empty()) {
        EXPECT_EQ(capture.text(), "");
        return;
    }
    const std::string expected_prefix = file + " ";
    const std::string text = capture.text();
    const std::regex line("^" + std::regex_replace(file, std::regex(R"([.])"), R"(\.)") + " [0-9]+ " + function +
                          " (.*)\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << "error line: [" << text << "]";
    EXPECT_EQ(m[1].str(), message);
}

inline std::vector<size_t> sorted(std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace gate_test
