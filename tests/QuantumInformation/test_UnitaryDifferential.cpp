// Unitaries of seeded random circuits with nested sub-circuits, dagger and
// control marks (MarkedCircuits.h), against the unitary composed while they
// were built: by simulation, over ordered qubit lists (any order, with
// qubits the circuit leaves alone), and of single gates with their controls
// and daggers.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "MarkedCircuits.h"
#include "QuantumInformation/Unitary.h"
#include "TestSupport.h"
#include "TextbookGates.h"

namespace {

using namespace Veltra3;
using QuantumInformation::State;
using QuantumInformation::Unitary;
using M = Eigen::MatrixXcd;

// The operator on the listed qubits, the first listed the most significant
// bit, of an operator `u` on qubits 0 .. n-1 (qubit q = bit q) that acts as
// the identity on every qubit missing from the list.
M over_list(const M& u, const std::vector<size_t>& listed) {
    const size_t k = listed.size();
    auto full_index = [&](size_t i) {
        size_t x = 0;
        for (size_t p = 0; p < k; ++p) x |= ((i >> (k - 1 - p)) & 1U) << listed[p];
        return static_cast<Eigen::Index>(x);
    };
    M out(Eigen::Index{1} << k, Eigen::Index{1} << k);
    for (size_t r = 0; r < (size_t{1} << k); ++r)
        for (size_t c = 0; c < (size_t{1} << k); ++c)
            out(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = u(full_index(r), full_index(c));
    return out;
}

TEST(UnitaryDifferential, MarkedCircuitsBySimulationAndOverOrderedLists) {
    const veltra_test::SerialEigen serial;
    for (unsigned seed = 1; seed <= 80; ++seed) {
        veltra_test::MarkedCircuitOptions options;
        options.qubits = 2 + seed % 5;
        const size_t n = options.qubits;
        const veltra_test::MarkedCircuit mc = veltra_test::random_marked_circuit(seed, options);
        const M u = mc.unitary();
        EXPECT_LT((veltra_test::circuit_unitary(mc.circuit, n) - u).cwiseAbs().maxCoeff(), 1e-12) << "seed " << seed;

        // Every qubit in a random order, plus one the circuit does not use.
        std::vector<size_t> listed(n + 1);
        std::iota(listed.begin(), listed.end(), size_t{0});
        std::shuffle(listed.begin(), listed.end(), std::mt19937(seed));
        std::vector<size_t> own(n);
        std::iota(own.begin(), own.end(), size_t{0});
        const M lifted = veltra_test::embed(u, own, n + 1);
        EXPECT_LT(
            (Unitary(listed, mc.circuit, State::Closed).to_eigen() - over_list(lifted, listed)).cwiseAbs().maxCoeff(),
            1e-12)
            << "seed " << seed;

        // Each gate on its own, over the same list.
        for (const QGate& g : mc.circuit.gate_operations()) {
            EXPECT_LT(
                (Unitary(listed, g, State::Closed).to_eigen() - over_list(textbook::gate_operator(g, n + 1), listed))
                    .cwiseAbs()
                    .maxCoeff(),
                1e-12)
                << "seed " << seed << " gate " << g.name();
        }
    }
}

}  // namespace
