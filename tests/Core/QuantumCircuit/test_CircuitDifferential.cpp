// Seeded random circuits with nested sub-circuits, dagger and control marks
// against the reference recorded while they were built (MarkedCircuits.h):
// every form that flattens, copies, reorders or regroups a circuit or a
// program acts on a random state as the circuit does, its gates read back
// through textbook matrices (TextbookGates.h); and programs with control
// flow and Kraus nodes keep their outcome distribution when renumbered.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "BranchingSimulator.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "MarkedCircuits.h"
#include "MixedState.h"
#include "NoisyPrograms.h"
#include "TestSupport.h"
#include "TextbookGates.h"

namespace {

using namespace Veltra3;
using V = Eigen::VectorXcd;

double distance(const V& a, const V& b) { return (a - b).cwiseAbs().maxCoeff(); }

// The gates of layers: sub-circuits with their marks, plain sub-programs
// with everything in them.
std::vector<QGate> gates_of_layers(const std::vector<std::vector<QProgOperation>>& layers) {
    std::vector<QGate> out;
    for (const auto& layer : layers)
        for (const QProgOperation& op : layer) {
            if (const auto* g = std::get_if<QGate>(&op))
                out.push_back(*g);
            else if (const auto* c = std::get_if<QCircuit>(&op))
                c->append_gate_operations(out);
            else
                std::get<QProg>(op).append_gate_operations(out);
        }
    return out;
}

// psi with qubit q moved to qubit perm[q].
V permuted(const V& psi, const std::vector<size_t>& perm) {
    V out(psi.size());
    for (Eigen::Index x = 0; x < psi.size(); ++x) {
        size_t y = 0;
        for (size_t q = 0; q < perm.size(); ++q) y |= ((static_cast<size_t>(x) >> q) & 1U) << perm[q];
        out[static_cast<Eigen::Index>(y)] = psi[x];
    }
    return out;
}

std::vector<size_t> inverse(const std::vector<size_t>& perm) {
    std::vector<size_t> out(perm.size());
    for (size_t q = 0; q < perm.size(); ++q) out[perm[q]] = q;
    return out;
}

TEST(CircuitDifferential, FlattenedCopiedLayeredAndRenumberedFormsAct) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        veltra_test::MarkedCircuitOptions options;
        options.qubits = 3 + seed % 5;
        const size_t n = options.qubits;
        const veltra_test::MarkedCircuit mc = veltra_test::random_marked_circuit(seed, options);
        const QCircuit& c = mc.circuit;
        const V psi = veltra_test::random_state(n, seed);
        const V want = mc.apply(psi);
        EXPECT_LT(distance(textbook::apply_gates(c.gate_operations(), psi), want), 1e-12) << "seed " << seed;
        EXPECT_LT(distance(textbook::apply_gates(gates_of_layers(c.layers_of_operation()), psi), want), 1e-12)
            << "seed " << seed;
        // The dagger takes the state back.
        EXPECT_LT(distance(textbook::apply_gates(c.dagger().gate_operations(), want), psi), 1e-12) << "seed " << seed;

        // Controlled by a new qubit n: on the half where it reads 1 only.
        const V wide = veltra_test::random_state(n + 1, seed + 1);
        V wide_want = wide;
        const auto half = Eigen::Index{1} << n;
        wide_want.tail(half) = mc.apply(wide.tail(half));
        EXPECT_LT(distance(textbook::apply_gates(c.control(n).gate_operations(), wide), wide_want), 1e-12)
            << "seed " << seed;

        // Programs around it: H, the circuit, its dagger; also one level down.
        QProg prog(n);
        prog << H(0) << c << c.dagger();
        QProg nested;
        nested << prog;
        const V h = textbook::apply_gate(H(0), psi);
        for (const QProg& p : {prog, nested}) {
            EXPECT_LT(distance(textbook::apply_gates(p.gate_operations(), psi), h), 1e-12) << "seed " << seed;
            EXPECT_LT(distance(textbook::apply_gates(p.flatten().gate_operations(), psi), h), 1e-12) << "seed " << seed;
            EXPECT_LT(distance(textbook::apply_gates(p.to_circuit().gate_operations(), psi), h), 1e-12)
                << "seed " << seed;
            EXPECT_LT(distance(textbook::apply_gates(gates_of_layers(p.layers_of_operation()), psi), h), 1e-12)
                << "seed " << seed;
        }

        // Renumbered by a random permutation: by rank, by map, as a program.
        std::mt19937 rng(seed);
        std::vector<size_t> perm(n);
        std::iota(perm.begin(), perm.end(), size_t{0});
        std::shuffle(perm.begin(), perm.end(), rng);
        const V moved_want = permuted(mc.apply(permuted(psi, inverse(perm))), perm);
        std::vector<size_t> used = c.qubits();
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        if (used.size() == n) {  // by rank, the k-th smallest used qubit to v[k]
            std::vector<int> ranks;
            for (const size_t q : used) ranks.push_back(static_cast<int>(perm[q]));
            QCircuit renumbered = c;
            renumbered.remap(ranks);
            EXPECT_LT(distance(textbook::apply_gates(renumbered.gate_operations(), psi), moved_want), 1e-12)
                << "seed " << seed;
        }
        std::map<size_t, size_t> by_map;
        for (size_t q = 0; q < n; ++q) by_map[q] = perm[q];
        QCircuit mapped = c;
        mapped.remap(by_map);
        EXPECT_LT(distance(textbook::apply_gates(mapped.gate_operations(), psi), moved_want), 1e-12) << "seed " << seed;
        QProg as_prog(n);
        as_prog << c;
        as_prog.remap(by_map, {});
        EXPECT_LT(distance(textbook::apply_gates(as_prog.gate_operations(), psi), moved_want), 1e-12)
            << "seed " << seed;
    }
}

// Fusion and block collection regroup gates into dense ones; the regrouped
// programs act as the circuit does (to rounding of the merged matrices).
TEST(CircuitDifferential, FusedAndCollectedBlocksAct) {
    for (unsigned seed = 300; seed < 450; ++seed) {
        veltra_test::MarkedCircuitOptions options;
        options.qubits = 3 + seed % 5;
        options.operations = 16;
        const size_t n = options.qubits;
        const bool narrow = seed % 2 == 0;  // block collection takes gates on at most two qubits
        if (narrow) {
            options.control_marks = false;
            options.max_width = 2;
        }
        const veltra_test::MarkedCircuit mc = veltra_test::random_marked_circuit(seed, options);
        const V psi = veltra_test::random_state(n, seed);
        const V want = mc.apply(psi);
        QProg prog(n);
        prog << mc.circuit;
        QProg fused = prog;
        fused.fusion();
        EXPECT_LT(distance(textbook::apply_gates(fused.gate_operations(), psi), want), 1e-12) << "seed " << seed;
        QCircuit fused_circuit = mc.circuit;
        fused_circuit.fusion();
        EXPECT_LT(distance(textbook::apply_gates(fused_circuit.gate_operations(), psi), want), 1e-12)
            << "seed " << seed;
        if (!narrow) continue;
        for (const int width : {1, 2, 3, 4}) {
            const QProg blocks = prog.collect_nq_blocks(width);
            EXPECT_LT(distance(textbook::apply_gates(blocks.gate_operations(), psi), want), 1e-12)
                << "seed " << seed << " width " << width;
        }
    }
}

// Programs with measurements, read-out errors, Kraus nodes, branches and
// loops renumbered in qubits and classical bits (by map and by rank) have
// the outcome distribution of the source with its bits moved (loops cut
// after three passes on both sides).
TEST(CircuitDifferential, RenumberedProgramsKeepTheirDistribution) {
    const veltra_test::SerialEigen serial;
    const size_t cap = 3;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        const veltra_test::NoisyCase c = veltra_test::random_branching_case(seed, true, cap);
        std::mt19937 rng(seed);
        std::vector<size_t> qperm(c.qubits), cperm(c.cbits);
        std::iota(qperm.begin(), qperm.end(), size_t{0});
        std::iota(cperm.begin(), cperm.end(), size_t{0});
        std::shuffle(qperm.begin(), qperm.end(), rng);
        std::shuffle(cperm.begin(), cperm.end(), rng);
        // Strings put the highest bit first: bit b sits at index cbits - 1 - b.
        std::map<std::string, double> want;
        for (const auto& [bits, p] : c.exact) {
            std::string moved(c.cbits, '0');
            for (size_t b = 0; b < c.cbits; ++b) moved[c.cbits - 1 - cperm[b]] = bits[c.cbits - 1 - b];
            want[moved] += p;
        }
        std::map<size_t, size_t> qmap, cmap;
        for (size_t q = 0; q < c.qubits; ++q) qmap[q] = qperm[q];
        for (size_t b = 0; b < c.cbits; ++b) cmap[b] = cperm[b];
        QProg by_map = c.program;
        by_map.remap(qmap, cmap);
        EXPECT_LT(
            veltra_test::distribution_distance(veltra_test::mixed_distribution(by_map, c.qubits, c.cbits, cap), want),
            1e-10)
            << "seed " << seed << ":" << c.description;
        // Every qubit and bit is used, so rank k is qubit (bit) k.
        QProg by_rank = c.program;
        by_rank.remap(std::vector<int>(qperm.begin(), qperm.end()), std::vector<int>(cperm.begin(), cperm.end()));
        EXPECT_LT(
            veltra_test::distribution_distance(veltra_test::mixed_distribution(by_rank, c.qubits, c.cbits, cap), want),
            1e-10)
            << "seed " << seed << ":" << c.description;
    }
}

}  // namespace
