#pragma once
// Dense references for Pauli-operator tests, built from letter strings with
// the textbook matrices, independent of the operator's own algebra.
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PauliOperator/PauliOperator.h"
#include "ErrorText.h"
#include "TestSupport.h"

namespace pauli_test {

using cd = std::complex<double>;

// letters[q] acts on qubit q.
struct Term {
    std::string letters;
    cd coef;
};

inline Eigen::MatrixXcd dense(const std::vector<Term>& terms, size_t n) {
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(Eigen::Index{1} << n, Eigen::Index{1} << n);
    for (const auto& t : terms) m += t.coef * veltra_test::pauli_string_matrix(t.letters, n);
    return m;
}

// The operator's own terms read back through their letters.
inline Eigen::MatrixXcd dense(const Veltra3::PauliOperator& op, size_t n) {
    std::vector<Term> terms;
    for (const auto& t : op.terms()) {
        std::string letters(n, 'I');
        for (const auto& p : t.paulis()) letters.at(p.qbit()) = p.pauli_char();
        terms.push_back({letters, t.coef()});
    }
    return dense(terms, n);
}

inline std::vector<Term> random_terms(size_t count, size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> letter(0, 3);
    std::normal_distribution<double> g;
    std::vector<Term> terms;
    for (size_t k = 0; k < count; ++k) {
        Term t{std::string(n, 'I'), cd(g(rng), g(rng))};
        for (auto& c : t.letters) c = "IXYZ"[letter(rng)];
        terms.push_back(t);
    }
    return terms;
}

inline std::vector<std::string> letter_strings(const std::vector<Term>& terms) {
    std::vector<std::string> out;
    for (const auto& t : terms) out.push_back(t.letters);
    return out;
}

inline std::vector<cd> coefs(const std::vector<Term>& terms) {
    std::vector<cd> out;
    for (const auto& t : terms) out.push_back(t.coef);
    return out;
}

// The operator of `terms` through the letter-string constructor.
inline Veltra3::PauliOperator make(const std::vector<Term>& terms) {
    return Veltra3::PauliOperator(letter_strings(terms), coefs(terms), false);
}

using veltra_test::error_of;

}  // namespace pauli_test
