// Sampled expectation values under noise, whose terms share runs: each
// term's estimate keeps the distribution of the term measured alone. The
// terms carry the coefficients 1, B, B^2, ... (B = 2 shots + 1), so that the
// value, times the shots, reads back every term's count of odd parities
// exactly (balanced base-B digits); over many calls each count must follow
// the binomial law of the term's exact parity (the density-matrix
// reference, NoisyPrograms.h), by a chi-square test at a false-alarm rate of
// 1e-6 per test shared among its terms. Terms of one and of several
// qubit-wise commuting groups, an identity term, every channel family at
// rare and at busy strengths, read-out errors alone, programs with and
// without measurements of their own (which play no part), and the GPU
// back end over the fake runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "ChiSquare.h"
#include "FakeGpu.h"
#include "NoisyPrograms.h"
#include "PauliOperator/Expectation.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;

struct Term {
    std::string text;
    std::vector<std::pair<size_t, char>> letters;
    double odd;  // exact probability of an odd parity
};

// Three terms on the case's qubits: two that commute qubit by qubit and one
// that may not.
std::vector<Term> random_terms(const veltra_test::NoisyCase& c, std::mt19937& rng) {
    std::vector<Term> terms;
    std::string shared(c.qubits, 'I');
    for (auto& letter : shared) letter = "XYZ"[rng() % 3];
    for (int t = 0; t < 3; ++t) {
        Term term;
        for (size_t q = 0; q < c.qubits; ++q) {
            const char letter = t < 2 ? (rng() % 2 ? shared[q] : 'I') : "IXYZ"[rng() % 4];
            if (letter == 'I') continue;
            term.letters.emplace_back(q, letter);
            if (!term.text.empty()) term.text += ' ';
            term.text += letter;
            term.text += std::to_string(q);
        }
        if (term.letters.empty()) {
            term.letters.emplace_back(0, 'Z');
            term.text = "Z0";
        }
        term.odd = (1.0 - veltra_test::noisy_term_mean(c, term.letters)) / 2.0;
        terms.push_back(term);
    }
    return terms;
}

// Each term's count of odd parities in `calls` estimates of `shots` shots
// against its binomial law; an identity term with the next coefficient must
// read back as all shots even.
void expect_binomial_terms(const QProg& program, const veltra_test::NoisyCase& c, const std::vector<Term>& terms,
                           size_t shots, size_t calls, const char* backend, double alpha, const std::string& label) {
    const double base = 2.0 * static_cast<double>(shots) + 1.0;
    std::vector<std::string> texts;
    std::vector<std::complex<double>> coefs;
    double coef = 1.0;
    for (const Term& t : terms) {
        texts.push_back(t.text);
        coefs.emplace_back(coef, 0.5);  // the imaginary parts play no part
        coef *= base;
    }
    texts.push_back("");
    coefs.emplace_back(coef, 0.0);
    const PauliOperator op(texts, coefs);
    std::vector<std::vector<double>> seen(terms.size(), std::vector<double>(shots + 1, 0.0));
    for (size_t call = 0; call < calls; ++call) {
        double value;
        {
            const veltra_test::CaptureStderr quiet;  // the warning of programs without measurements
            value = expval_pauli_operator<double>(program, op, shots, c.model, 1, backend);
        }
        auto scaled = static_cast<long long>(std::llround(value * static_cast<double>(shots)));
        const auto b = static_cast<long long>(base);
        for (size_t t = 0; t <= terms.size(); ++t) {
            long long digit = scaled % b;
            if (digit > static_cast<long long>(shots)) digit -= b;
            if (digit < -static_cast<long long>(shots)) digit += b;
            scaled = (scaled - digit) / b;
            if (t == terms.size()) {
                ASSERT_EQ(digit, static_cast<long long>(shots)) << label << ": the identity term";
                ASSERT_EQ(scaled, 0) << label;
                break;
            }
            // digit = shots - 2 (odd parities)
            const long long odd = (static_cast<long long>(shots) - digit) / 2;
            ASSERT_TRUE(odd >= 0 && odd <= static_cast<long long>(shots)) << label << ": " << value;
            seen[t][static_cast<size_t>(odd)] += 1.0;
        }
    }
    for (size_t t = 0; t < terms.size(); ++t) {
        const std::string bad = veltra_test::chi_square_mismatch(
            veltra_test::binomial_distribution(shots, terms[t].odd), seen[t], calls, alpha);
        EXPECT_TRUE(bad.empty()) << label << ", term " << terms[t].text << " (odd " << terms[t].odd << "):" << bad
                                 << "\n"
                                 << c.description;
    }
}

TEST(ExpectationNoisyShots, EveryTermKeepsItsBinomialLaw) {
    const veltra_test::SerialEigen serial;
    veltra_test::FakeGpu gpu({size_t{1} << 12});
    struct Regime {
        const char* name;
        double min, max;
    };
    const Regime regimes[] = {{"rare", 0.002, 0.02}, {"busy", 0.4, 0.8}};
    const int families[] = {3, 5, 7, -1};  // depolarizing, amplitude damping, random Kraus, read-out only
    const size_t shots = 24, calls = 160;
    const size_t tests = 2 * 4 * 2 * 3;
    unsigned seed = 8100;
    for (const Regime& r : regimes)
        for (const int family : families)
            for (const bool measured : {false, true}) {
                ++seed;
                veltra_test::NoisyCaseOptions options;
                options.measured = false;
                options.family = family;
                options.gate_errors = family >= 0;
                options.strength_min = r.min;
                options.strength_max = r.max;
                const veltra_test::NoisyCase c = veltra_test::random_noisy_case(seed, options);
                std::mt19937 rng(seed);
                const std::vector<Term> terms = random_terms(c, rng);
                QProg program;
                if (measured) program << QMeasure(0, CBit(0));
                program << c.program;
                if (measured)
                    for (size_t q = 0; q < c.qubits; ++q) program << QMeasure(q, CBit(q));
                const char* backend = seed % 4 == 0 ? "GPU" : "CPU";
                const std::string label = std::string(r.name) + ", family " + std::to_string(family) +
                                          (measured ? ", measured" : "") + ", " + backend + ", seed " +
                                          std::to_string(seed);
                expect_binomial_terms(program, c, terms, shots, calls, backend, 1e-6 / tests, label);
            }
}

// One run per group: the warning of a program without measurements comes
// once per call, whatever the number of terms.
TEST(ExpectationNoisyShots, OneWarningPerCall) {
    veltra_test::NoisyCaseOptions options;
    options.measured = false;
    const veltra_test::NoisyCase c = veltra_test::random_noisy_case(8200, options);
    const PauliOperator op({"Z0 Z1", "X0", "X1 X2", "Y0 Z2", ""}, {1.0, 0.5, 0.25, 0.125, 2.0});
    veltra_test::CaptureStderr err;
    (void)expval_pauli_operator<double>(c.program, op, 10, c.model, 1, "CPU");
    EXPECT_EQ(err.text(), "Warning: There is no measure nodes for excuting expectation with noise model. Here, append "
                         "all measure operations for all qubits\n");
}

}  // namespace
