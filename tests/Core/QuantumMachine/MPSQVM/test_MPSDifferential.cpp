// The matrix-product-state engine against dense references: circuits with
// nested marks (gates of up to five qubits with controls, on qubits far
// apart) walked through the adapter from a random state, then its readouts
// with the placement the gates left: probabilities of qubit subsets in any
// order, products of Z, reduced density matrices, ||K psi||^2 of one- and
// two-qubit operators, collapse and reset; and noisy programs and programs
// with branches, loops and Kraus nodes run shot by shot on the adapter, by
// their exact outcome distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <numeric>
#include <random>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "MarkedCircuits.h"
#include "MixedState.h"
#include "NoisyPrograms.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using M = Eigen::MatrixXcd;
using V = Eigen::VectorXcd;

V to_eigen(const std::vector<cd>& a) { return Eigen::Map<const V>(a.data(), static_cast<Eigen::Index>(a.size())); }

// The adapter over the engine, with the shot-by-shot run of the machines.
class Machine : public QuantumState<QStateMPS> {
public:
    void walk(const QProg& prog) { process_operations(prog.operation_list, false); }
    void run_shots(const QProg& prog, size_t qubits, size_t shots, const NoiseModel& model) {
        reset_traversal();
        set_optimize_status(false);
        result().reset(qubits);
        run_per_shot(prog.operation_list, prog, qubits, shots, model);
    }
};

// psi reduced to the listed qubits, bit j of the index on qubits[j]
// counted from the most significant end: qubits[0] is the high bit.
M reduced(const V& psi, const std::vector<size_t>& qubits) {
    const size_t k = qubits.size();
    const auto dim = Eigen::Index{1} << k;
    M rho = M::Zero(dim, dim);
    auto index = [&](size_t x) {
        size_t i = 0;
        for (size_t j = 0; j < k; ++j) i |= ((x >> qubits[j]) & 1U) << (k - 1 - j);
        return i;
    };
    size_t mask = 0;
    for (const size_t q : qubits) mask |= size_t{1} << q;
    for (Eigen::Index a = 0; a < psi.size(); ++a)
        for (Eigen::Index b = 0; b < psi.size(); ++b)
            if ((static_cast<size_t>(a) & ~mask) == (static_cast<size_t>(b) & ~mask))
                rho(static_cast<Eigen::Index>(index(static_cast<size_t>(a))),
                    static_cast<Eigen::Index>(index(static_cast<size_t>(b)))) += psi[a] * std::conj(psi[b]);
    return rho;
}

TEST(MPSDifferential, MarkedCircuitsAndTheReadoutsOfTheirStates) {
    const veltra_test::SerialEigen serial;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        veltra_test::MarkedCircuitOptions options;
        options.qubits = 3 + seed % 6;
        const size_t n = options.qubits;
        const veltra_test::MarkedCircuit mc = veltra_test::random_marked_circuit(seed, options);
        const V start = veltra_test::random_state(n, seed);
        Machine machine;
        machine.state().init_state(n, {start.data(), start.data() + start.size()});
        QProg prog;
        prog << mc.circuit;
        machine.walk(prog);
        QStateMPS& s = machine.state();
        const V psi = mc.apply(start);
        ASSERT_LT((to_eigen(s.get_state_vector()) - psi).cwiseAbs().maxCoeff(), 1e-10) << "seed " << seed;

        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t{0});
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<size_t> listed(order.begin(),
                                   order.begin() + static_cast<long>(1 + rng() % std::min<size_t>(n, 4)));

        std::vector<double> probs;
        s.pmeasure(listed, probs);
        std::vector<double> want(size_t{1} << listed.size(), 0.0);
        double z_product = 0.0;
        for (Eigen::Index x = 0; x < psi.size(); ++x) {
            size_t i = 0;
            int parity = 0;
            for (size_t j = 0; j < listed.size(); ++j) {
                const size_t bit = (static_cast<size_t>(x) >> listed[j]) & 1U;
                i |= bit << j;
                parity ^= static_cast<int>(bit);
            }
            want[i] += std::norm(psi[x]);
            z_product += parity != 0 ? -std::norm(psi[x]) : std::norm(psi[x]);
        }
        ASSERT_EQ(probs.size(), want.size()) << "seed " << seed;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(probs[i], want[i], 1e-10) << "seed " << seed;
        EXPECT_NEAR(s.expectation_value_pauli(listed).real(), z_product, 1e-10) << "seed " << seed;

        // The density matrix's index puts the qubit at the lowest position first.
        std::vector<size_t> by_position = listed;
        std::sort(by_position.begin(), by_position.end(),
                  [&s](size_t a, size_t b) { return s.location[a] < s.location[b]; });
        EXPECT_LT((s.density_matrix(listed) - reduced(psi, by_position)).cwiseAbs().maxCoeff(), 1e-10)
            << "seed " << seed;

        // ||K psi||^2 with the first listed qubit the high bit of K.
        for (const size_t k : {size_t{1}, size_t{2}}) {
            const std::vector<size_t> qubits(order.begin(), order.begin() + static_cast<long>(k));
            const M op = 0.8 * veltra_test::random_unitary(size_t{1} << k, seed + 3) +
                         0.3 * M::Identity(Eigen::Index{1} << k, Eigen::Index{1} << k);
            const std::vector<size_t> low_first(qubits.rbegin(), qubits.rend());
            EXPECT_NEAR(s.get_expectation_value(qubits, op),
                        veltra_test::apply_embedded(psi, op, low_first).squaredNorm(), 1e-10)
                << "seed " << seed << ", " << k << " qubits";
        }

        const size_t q = order[0];
        const bool b = s.apply_measure(q);
        const V collapsed = veltra_test::collapsed(psi, q, b);
        EXPECT_LT((to_eigen(s.get_state_vector()) - collapsed).cwiseAbs().maxCoeff(), 1e-10) << "seed " << seed;

        const size_t r = order[1];
        s.reset(r);
        EXPECT_LT(veltra_test::reset_distance(collapsed, to_eigen(s.get_state_vector()), r), 1e-10) << "seed " << seed;
    }
}

// Shot by shot: noisy programs, and programs with branches, loops and Kraus
// nodes.
TEST(MPSDifferential, RunsOnTheAdapterSampleTheExactDistribution) {
    const veltra_test::SerialEigen serial;
    const size_t shots = 2000;
    for (unsigned seed = 4000; seed < 4006; ++seed) {
        const veltra_test::NoisyCase c =
            seed % 2 ? veltra_test::random_branching_case(seed, true) : veltra_test::random_noisy_case(seed);
        Machine machine;
        machine.run_shots(c.program, c.qubits, shots, c.model);
        const std::string bad = veltra_test::compare_counts(c.exact, machine.result().counts, shots);
        EXPECT_TRUE(bad.empty()) << "seed " << seed << ":" << bad << "\n" << c.description;
    }
}

}  // namespace
