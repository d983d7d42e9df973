/*
 * Dense reference calculations that tests can compare results against, worked out with plain bit
 * arithmetic and Eigen. Operators start as small matrices and are spread over the register by
 * embed_controlled, which embed and through it pauli_string_matrix rely on; apply_embedded repeats
 * the same index scheme directly on a state. The random helpers seed an engine of their own on
 * each call, so they share no state and call order does not matter.
 */
#include "TestSupport.h"

#include <random>

#include "Core/QuantumCircuit/QCircuit.h"

namespace veltra_test {

Eigen::MatrixXcd embed_controlled(const Eigen::MatrixXcd& m, const std::vector<size_t>& targets,
                                  const std::vector<size_t>& controls, size_t n) {
    const size_t dim = size_t{1} << n;
    const size_t k = targets.size();
    Eigen::MatrixXcd full = Eigen::MatrixXcd::Zero(static_cast<Eigen::Index>(dim), static_cast<Eigen::Index>(dim));
    for (size_t col = 0; col < dim; ++col) {
        bool active = true;
        // With no controls the flag stays true, which is how embed gets the uncontrolled operator.
        for (size_t c : controls) active = active && ((col >> c) & 1);
        if (!active) {
            full(static_cast<Eigen::Index>(col), static_cast<Eigen::Index>(col)) = 1.0;
            continue;
        }
        size_t in = 0;
        // Gathers the target bits of the column into the small matrix's index: targets {2, 0} and
        // col 4 (binary 100) give in = 1.
        for (size_t s = 0; s < k; ++s) in |= ((col >> targets[s]) & 1) << s;
        for (size_t out = 0; out < (size_t{1} << k); ++out) {
            size_t row = col;
            // Scatters out back over the target bits and leaves the others as in col: with targets
            // {2, 0}, col 4 and out 2, bit 2 is cleared and bit 0 set, so row = 1.
            for (size_t s = 0; s < k; ++s) row = (row & ~(size_t{1} << targets[s])) | (((out >> s) & 1) << targets[s]);
            full(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col)) +=
                m(static_cast<Eigen::Index>(out), static_cast<Eigen::Index>(in));
        }
    }
    return full;
}

Eigen::MatrixXcd embed(const Eigen::MatrixXcd& m, const std::vector<size_t>& targets, size_t n) {
    return embed_controlled(m, targets, {}, n);
}

Eigen::VectorXcd apply_embedded(const Eigen::VectorXcd& psi, const Eigen::MatrixXcd& m,
                                const std::vector<size_t>& targets, const std::vector<size_t>& controls) {
    const size_t dim = static_cast<size_t>(psi.size());
    const size_t k = targets.size();
    Eigen::VectorXcd out = Eigen::VectorXcd::Zero(psi.size());
    for (size_t col = 0; col < dim; ++col) {
        const auto amp = psi[static_cast<Eigen::Index>(col)];
        bool active = true;
        for (size_t c : controls) active = active && ((col >> c) & 1);
        if (!active) {
            out[static_cast<Eigen::Index>(col)] += amp;
            continue;
        }
        size_t in = 0;
        for (size_t s = 0; s < k; ++s) in |= ((col >> targets[s]) & 1) << s;
        for (size_t o = 0; o < (size_t{1} << k); ++o) {
            size_t row = col;
            for (size_t s = 0; s < k; ++s) row = (row & ~(size_t{1} << targets[s])) | (((o >> s) & 1) << targets[s]);
            // Must accumulate, because columns that differ only in target bits feed the same rows.
            out[static_cast<Eigen::Index>(row)] += m(static_cast<Eigen::Index>(o), static_cast<Eigen::Index>(in)) * amp;
        }
    }
    return out;
}

Eigen::MatrixXcd random_unitary(size_t d, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    Eigen::MatrixXcd a(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d));
    // Braces evaluate left to right, so the real part always takes the first draw.
    for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = {g(rng), g(rng)};
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(a);
    Eigen::MatrixXcd q = qr.householderQ();
    Eigen::MatrixXcd r = qr.matrixQR().triangularView<Eigen::Upper>();
    // QR leaves the phase of each diagonal entry of R open. Moving it into the matching column of
    // Q selects the factorisation with a positive diagonal, which is unique and makes Q Haar
    // distributed; an entry of -2 flips its column's sign.
    for (Eigen::Index i = 0; i < q.cols(); ++i) {
        const auto diag = r(i, i);
        q.col(i) *= diag / std::abs(diag);
    }
    return q;
}

Eigen::VectorXcd random_state(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    Eigen::VectorXcd v(static_cast<Eigen::Index>(size_t{1} << n));
    for (Eigen::Index i = 0; i < v.size(); ++i) v[i] = {g(rng), g(rng)};
    return v.normalized();
}

Eigen::VectorXcd collapsed(const Eigen::VectorXcd& psi, size_t q, bool outcome) {
    Eigen::VectorXcd kept = psi;
    for (Eigen::Index x = 0; x < psi.size(); ++x)
        if (((static_cast<size_t>(x) >> q) & 1U) != (outcome ? 1U : 0U)) kept[x] = 0.0;
    // An outcome of probability zero leaves the zero vector, which normalized() returns unchanged.
    return kept.normalized();
}

double reset_distance(const Eigen::VectorXcd& before, const Eigen::VectorXcd& after, size_t r) {
    Eigen::VectorXcd stayed = before, moved = Eigen::VectorXcd::Zero(before.size());
    for (Eigen::Index x = 0; x < before.size(); ++x)
        if ((static_cast<size_t>(x) >> r) & 1U) {
            // Clears bit r of the index, so for r = 1 the amplitude at 6 moves to 4.
            moved[x ^ (Eigen::Index{1} << r)] = before[x];
            stayed[x] = 0.0;
        }
    // The difference is taken entry by entry with no phase removed, so a global phase counts as
    // distance. 1.0 replaces the distance to a branch too small to normalise.
    const double from_zero = stayed.norm() > 1e-9 ? (after - stayed.normalized()).cwiseAbs().maxCoeff() : 1.0;
    const double from_one = moved.norm() > 1e-9 ? (after - moved.normalized()).cwiseAbs().maxCoeff() : 1.0;
    return std::min(from_zero, from_one);
}

Eigen::MatrixXcd pauli_string_matrix(const std::string& letters, size_t n) {
    const std::complex<double> i(0.0, 1.0);
    Eigen::MatrixXcd full = Eigen::MatrixXcd::Identity(static_cast<Eigen::Index>(size_t{1} << n),
                                                       static_cast<Eigen::Index>(size_t{1} << n));
    for (size_t q = 0; q < letters.size() && q < n; ++q) {
        Eigen::MatrixXcd p(2, 2);
        switch (letters[q]) {
            case 'X': p << 0, 1, 1, 0; break;
            case 'Y': p << 0, -i, i, 0; break;
            case 'Z': p << 1, 0, 0, -1; break;
            default: continue;
        }
        full = embed(p, {q}, n) * full;
    }
    return full;
}

Eigen::MatrixXcd circuit_unitary(const Veltra3::QCircuit& circuit, size_t n) {
    Veltra3::QCircuit spanning = circuit;
    // The identity on the top qubit widens the matrix to the whole register; n must be at least 1,
    // as n - 1 is unsigned.
    spanning << Veltra3::I(n - 1);
    return spanning.matrix();
}

double distance_up_to_phase(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    // Dividing by the largest entry of b keeps the ratio well conditioned; b must not be all zero.
    Eigen::Index r = 0, c = 0;
    b.cwiseAbs().maxCoeff(&r, &c);
    const std::complex<double> phase = a(r, c) / b(r, c);
    // Only the ratio's direction is used, so differences in scale still show: a = 2b gives the
    // largest magnitude in b, while a = ib gives 0.
    return (a - (phase / std::abs(phase)) * b).cwiseAbs().maxCoeff();
}

}  // namespace veltra_test
