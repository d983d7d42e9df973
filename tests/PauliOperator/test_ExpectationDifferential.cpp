// Sampled expectation values under seeded random noise models (every
// channel family on one- and two-qubit kinds, read-out errors) on both
// back-end strings, against the exact value of what each term measures: the
// program's density matrix, then the basis change of the term (H for X, RX(pi/2)
// for Y) with the errors the model notes for those gates, then the term's
// qubits measured through their read-out matrices; the mean parity is that
// of the exact distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "FakeGpu.h"
#include "MixedState.h"
#include "NoisyPrograms.h"
#include "PauliOperator/Expectation.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;

struct Term {
    std::string text;  // "X0 Z2"
    std::vector<std::pair<size_t, char>> letters;
    double coef;
};

// The deviation that the mean of `shots` values of +-1 with mean mu exceeds
// with probability below 1e-10 (Bernstein's inequality, range 2).
double mean_bound(double mu, size_t shots) {
    const double log_term = std::log(2.0 / 1e-10), n = static_cast<double>(shots);
    const double var = std::max(0.0, 1.0 - mu * mu);
    const double t = 2.0 * log_term / 3.0 + std::sqrt(4.0 * log_term * log_term / 9.0 + 2.0 * n * var * log_term);
    return t / n;
}

TEST(ExpectationDifferential, SampledValuesUnderNoiseOnBothBackEnds) {
    const veltra_test::SerialEigen serial;
    veltra_test::FakeGpu gpu({size_t{1} << 12});
    const size_t shots = 2000;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const veltra_test::NoisyCase c = veltra_test::random_noisy_case(seed, veltra_test::Channels::Any, false);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> coef(-1.0, 1.0);
        // Terms whose exact value is far from 0, so that a wrong basis,
        // qubit or read-out shows: up to three of 40 random candidates.
        std::vector<Term> terms;
        std::vector<double> values;
        std::vector<std::string> texts;
        std::vector<std::complex<double>> coefs;
        for (int candidate = 0; candidate < 40 && terms.size() < 3; ++candidate) {
            Term t{"", {}, coef(rng)};
            for (size_t q = 0; q < c.qubits; ++q) {
                const char letter = "IXYZ"[rng() % 4];
                if (letter == 'I') continue;
                t.letters.emplace_back(q, letter);
                if (!t.text.empty()) t.text += ' ';
                t.text += letter;
                t.text += std::to_string(q);
            }
            if (t.letters.empty() || std::find(texts.begin(), texts.end(), t.text) != texts.end()) continue;
            const double mu = veltra_test::noisy_term_mean(c, t.letters);
            if (std::abs(mu) < 0.2) continue;
            texts.push_back(t.text);
            coefs.emplace_back(t.coef, 0.0);
            terms.push_back(t);
            values.push_back(mu);
        }
        if (terms.empty()) continue;
        const PauliOperator op(texts, coefs);
        double want = 0.0, bound = 0.0;
        for (size_t k = 0; k < terms.size(); ++k) {
            want += terms[k].coef * values[k];
            bound += std::abs(terms[k].coef) * mean_bound(values[k], shots);
        }
        for (const char* backend : {"CPU", "GPU"}) {
            const veltra_test::CaptureStderr quiet;  // the program has no measurement: a warning
            const double got = expval_pauli_operator<double>(c.program, op, shots, c.model, 1, backend);
            EXPECT_LE(std::abs(got - want), bound)
                << "seed " << seed << " " << backend << ": " << got << ", exact " << want << "\n"
                << c.description;
        }
    }
}

}  // namespace
