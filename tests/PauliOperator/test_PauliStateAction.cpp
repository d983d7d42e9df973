/*
 * Checks the functions that apply Pauli terms to a state vector, both the accumulating ones
 * (evolve_state_by_pauli_operator and evolve_state) and the single-qubit gates that work in place.
 * Random states go through the function under test and through apply_terms, an independent
 * reference, and max_diff bounds the largest deviation. Small cases are compared exactly with
 * values worked out by hand. An output vector carries its old contents into the result, so tests
 * that want H psi alone start from an empty or zeroed one.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "PauliOperator/PauliStateAction.h"
#include "PauliTestHelpers.h"
#include "TestSupport.h"

using namespace Veltra3;
using pauli_test::cd;

namespace {

std::vector<cd> to_vector(const Eigen::VectorXcd& v) { return std::vector<cd>(v.data(), v.data() + v.size()); }

// Walks the length of a, so b must have at least as many entries. A difference in length is not
// reported here.
double max_diff(const std::vector<cd>& a, const Eigen::VectorXcd& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b(static_cast<Eigen::Index>(i))));
    return d;
}

// The terms applied letter by letter with textbook 2 x 2 matrices through
// the dense reference simulator (no 2^n x 2^n matrix is formed).
Eigen::VectorXcd apply_terms(const std::vector<pauli_test::Term>& terms, const Eigen::VectorXcd& psi) {
    Eigen::VectorXcd total = Eigen::VectorXcd::Zero(psi.size());
    for (const auto& t : terms) {
        // Each term starts again from psi, because the terms are summed and not applied one after
        // another. Position q of the letter string is qubit q, and identity letters are skipped as
        // they change nothing.
        Eigen::VectorXcd v = psi;
        for (size_t q = 0; q < t.letters.size(); ++q)
            if (t.letters[q] != 'I') v = veltra_test::apply_embedded(v, veltra_test::pauli_string_matrix(std::string(1, t.letters[q]), 1), {q});
        total += t.coef * v;
    }
    return total;
}

}  // namespace

// H psi against the dense operator built from textbook Pauli matrices, on
// registers below and above the 512-amplitude threading threshold.
TEST(PauliStateAction, OperatorTimesStateEqualsDenseProduct) {
    std::mt19937 rng(7);
    // The sizes run from 8 to 2048 amplitudes; n = 9 is the register with exactly 512.
    for (size_t n = 3; n <= 11; ++n) {
        auto terms = pauli_test::random_terms(12, n, rng);
        terms.push_back({std::string(n, 'I'), cd(0.3, -0.2)});  // identity term
        const PauliOperator op = pauli_test::make(terms);
        const Eigen::VectorXcd psi = veltra_test::random_state(n, 100 + static_cast<unsigned>(n));
        std::vector<cd> out;
        evolve_state_by_pauli_operator(to_vector(psi), op, out);
        ASSERT_EQ(out.size(), psi.size());
        EXPECT_LT(max_diff(out, apply_terms(terms, psi)), 1e-12) << "n = " << n;
    }
}

TEST(PauliStateAction, SingleLetterAndTwoLetterExamples) {
    struct Case {
        const char* term;
        std::vector<cd> state;
        std::vector<cd> expected;
    };
    const cd i(0, 1);
    // Qubit 0 is the lowest bit of the amplitude index. For X0 Y1 on index 0, X0 moves the
    // amplitude to index 1, then Y1 moves it to index 3 with a factor i. The last case is the
    // identity on a state that is not normalised, which passes through unchanged.
    const std::vector<Case> cases = {
        {"X0", {1, 0}, {0, 1}},   {"Y0", {1, 0}, {0, i}},  {"Z0", {1, 0}, {1, 0}},
        {"Y0", {0, 1}, {-i, 0}},  {"Z0", {0, 1}, {0, -1}}, {"X0 Y1", {1, 0, 0, 0}, {0, 0, 0, i}},
        {"", {0.5, 2}, {0.5, 2}},
    };
    for (const auto& c : cases) {
        std::vector<cd> out;
        evolve_state_by_pauli_operator(c.state, PauliOperator({c.term}, {1.0}), out);
        EXPECT_EQ(out, c.expected) << c.term;
    }
}

TEST(PauliStateAction, OutputIsAccumulatedAndResized) {
    // One application of 2 X0 gives {1.6i, 1.2}. The second call adds the same again, giving
    // {3.2i, 2.4}.
    const std::vector<cd> psi = {0.6, cd(0, 0.8)};
    const PauliOperator x({"X0"}, {2.0});
    std::vector<cd> out;
    evolve_state_by_pauli_operator(psi, x, out);
    evolve_state_by_pauli_operator(psi, x, out);
    EXPECT_EQ(out, (std::vector<cd>{cd(0, 3.2), 2.4}));

    // An operator without terms adds nothing, so only the resizing shows: a short output keeps its
    // 7 and is filled up with zero, and a long one loses its tail.
    std::vector<cd> shorter = {7.0};
    evolve_state_by_pauli_operator(psi, PauliOperator(), shorter);
    EXPECT_EQ(shorter, (std::vector<cd>{7.0, 0.0}));
    std::vector<cd> longer = {7.0, 8.0, 9.0};
    evolve_state_by_pauli_operator(psi, PauliOperator(), longer);
    EXPECT_EQ(longer, (std::vector<cd>{7.0, 8.0}));
}

TEST(PauliStateAction, EvolveStateScalesAndIgnoresThreadHint) {
    const size_t n = 10;
    const Eigen::VectorXcd psi = veltra_test::random_state(n, 3);
    const HamiltonianPauli::PauliTerm term("X1 Y4 Z9", cd(0.5, 0.25));
    const cd scale(-1.5, 2.0);
    // The letters X, Y and Z stand at positions 1, 4 and 9 of the string. The reference runs with
    // coefficient 1, and the factor (0.5+0.25i)(-1.5+2i) = -1.25+0.625i is applied outside it.
    const Eigen::VectorXcd expected =
        term.coef() * scale * apply_terms({{"IXIIYIIIIZ", 1.0}}, psi);
    for (size_t hint : {0, 1, 8}) {
        // evolve_state needs an output that already has the length of the state, and the zeros
        // keep old values out of the sum.
        std::vector<cd> out(psi.size());
        evolve_state(to_vector(psi), term, out, hint, scale);
        EXPECT_LT(max_diff(out, expected), 1e-12) << hint;
    }
}

// Each step multiplies by -i, which takes (re, im) to (im, -re), so four steps return to the
// start. The bytes are compared because == treats 0.0 and -0.0 as equal, and an ordinary complex
// product with -i would turn the -0.0 expected after one step into 0.0.
TEST(PauliStateAction, YPhaseIsExactAndPeriodic) {
    const cd start(1.25, -0.0);
    const std::vector<cd> expected = {start, cd(-0.0, -1.25), cd(-1.25, 0.0), cd(0.0, 1.25)};
    for (size_t n = 0; n < 8; ++n) {
        cd c = start;
        add_y_phase(n, c);
        EXPECT_EQ(std::memcmp(&c, &expected[n % 4], sizeof(cd)), 0) << n;
    }
}

TEST(PauliStateAction, SingleQubitGatesInPlace) {
    const size_t n = 10;
    const Eigen::VectorXcd psi = veltra_test::random_state(n, 11);
    struct Case {
        void (*apply)(std::vector<cd>&, const size_t&, size_t);
        char letter;
    };
    // The gates only swap amplitudes, change signs or multiply by i, so next to no rounding is
    // allowed. Qubits 0, 4 and 9 are the lowest, a middle and the highest of the register.
    for (const Case c : {Case{X_evolove, 'X'}, Case{Y_evolove, 'Y'}, Case{Z_evolove, 'Z'}}) {
        for (size_t q : {0, 4, 9}) {
            std::vector<cd> state = to_vector(psi);
            c.apply(state, n, q);
            std::string letters(n, 'I');
            letters[q] = c.letter;
            EXPECT_LT(max_diff(state, apply_terms({{letters, 1.0}}, psi)), 1e-15);
        }
    }
}

TEST(PauliStateAction, RefusesQubitsBeyondTheStateAndBadLengths) {
    std::vector<cd> out;
    const std::vector<cd> two_qubits(4, 0.5);
    // Four amplitudes are qubits 0 and 1, so X2 is out of range. The refusal comes before the
    // output is resized, which leaves it empty.
    EXPECT_THROW(evolve_state_by_pauli_operator(two_qubits, PauliOperator({"X2"}, {1.0}), out), std::runtime_error);
    EXPECT_TRUE(out.empty());
    EXPECT_THROW(evolve_state_by_pauli_operator(std::vector<cd>(3), PauliOperator({"Z0"}, {1.0}), out),
                 std::runtime_error);
    // An empty state is refused even when there is no term to apply.
    EXPECT_THROW(evolve_state_by_pauli_operator(std::vector<cd>(), PauliOperator(), out), std::runtime_error);
    std::vector<cd> same(4, 1.0);
    // The output may not be the state itself, since sums written to it would change amplitudes
    // still to be read.
    EXPECT_THROW(evolve_state_by_pauli_operator(same, PauliOperator({"X0"}, {1.0}), same), std::runtime_error);
    std::vector<cd> short_out(2);
    EXPECT_THROW(evolve_state(two_qubits, HamiltonianPauli::PauliTerm("Z1", 1.0), short_out, 1, 1.0),
                 std::runtime_error);
    // Identity letters on higher qubits read nothing and are accepted.
    evolve_state_by_pauli_operator(two_qubits, PauliOperator({"Z0 I5"}, {1.0}), out);
    // Z0 negates the amplitudes with an odd index. As the call adds to out, the exact values also
    // show that the refused calls left nothing in it.
    EXPECT_EQ(out, (std::vector<cd>{0.5, -0.5, 0.5, -0.5}));

    std::vector<cd> state(4);
    // The first call names qubit 2 of a two-qubit register; the second claims three qubits, which
    // would take 8 amplitudes and not 4.
    EXPECT_THROW(X_evolove(state, 2, 2), std::runtime_error);
    EXPECT_THROW(Z_evolove(state, 3, 0), std::runtime_error);
}
