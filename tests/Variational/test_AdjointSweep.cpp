/*
 * Checks the block sweep of the adjoint gradient against a slow reference that works gate by gate
 * with dense matrices. Each GateCase becomes a library gate in make_gate and a full matrix in
 * full_matrix, so the two must agree on angle, dagger and qubit order. The test computes the
 * overlaps and the two un-applied states once per case, then runs the sweep on fresh copies for
 * each available kernel leaf and thread count and compares all three results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "TestSupport.h"
#include "Variational/AdjointBlocks.h"

using namespace Veltra3;

namespace {

using Eigen::MatrixXcd;
using Eigen::VectorXcd;
using cd = std::complex<double>;

// One gate of a block: kind 'x' 'y' 'z' (rotation), 'h', 'c' (CNOT
// controls[0] -> target), 'w' (SWAP target, controls[0]), 'u' (random
// two-qubit unitary on target < controls[0]); rotations may be trainable,
// controlled and daggered.
struct GateCase {
    char kind;
    size_t target;
    // For 'w' and 'u', controls[0] is the gate's second qubit, not a control.
    std::vector<size_t> controls = {};
    double angle = 0.0;
    bool trainable = false;
    // Read for rotations alone: make_gate returns the other kinds before it looks at this flag,
    // and full_matrix uses it just to negate a rotation's angle.
    bool dagger = false;
};

MatrixXcd rotation(char letter, double a) {
    const double c = std::cos(a / 2), s = std::sin(a / 2);
    MatrixXcd m(2, 2);
    if (letter == 'x') m << c, cd(0, -s), cd(0, -s), c;
    if (letter == 'y') m << c, -s, s, c;
    if (letter == 'z') m << cd(c, -s), 0, 0, cd(c, s);
    return m;
}

MatrixXcd pauli(char letter) {
    MatrixXcd m(2, 2);
    if (letter == 'x') m << 0, 1, 1, 0;
    if (letter == 'y') m << 0, cd(0, -1), cd(0, 1), 0;
    if (letter == 'z') m << 1, 0, 0, -1;
    return m;
}

// The fixed seed makes each call return the same matrix, so that the gate under test and its
// reference agree.
MatrixXcd two_qubit_unitary() { return veltra_test::random_unitary(4, 17); }

QGate make_gate(const GateCase& s) {
    QGate g;
    switch (s.kind) {
        case 'x': g = RX(s.target, s.angle); break;
        case 'y': g = RY(s.target, s.angle); break;
        case 'z': g = RZ(s.target, s.angle); break;
        case 'h': return H(s.target);
        case 'c': return CNOT(s.controls[0], s.target);
        case 'w': return SWAP(s.target, s.controls[0]);
        default: return QOracle({s.target, s.controls[0]}, two_qubit_unitary());
    }
    if (!s.controls.empty()) g = g.control(s.controls);
    return s.dagger ? g.dagger() : g;
}

// The gate's operator on n qubits, from textbook matrices.
MatrixXcd full_matrix(const GateCase& s, size_t n) {
    MatrixXcd h(2, 2);
    h << 1, 1, 1, -1;
    h /= std::sqrt(2.0);
    switch (s.kind) {
        case 'h': return veltra_test::embed(h, {s.target}, n);
        case 'c': return veltra_test::embed_controlled(pauli('x'), {s.target}, s.controls, n);
        case 'w': {
            MatrixXcd sw = MatrixXcd::Zero(4, 4);
            sw(0, 0) = sw(1, 2) = sw(2, 1) = sw(3, 3) = 1;
            return veltra_test::embed(sw, {s.target, s.controls[0]}, n);
        }
        case 'u': return veltra_test::embed(two_qubit_unitary(), {s.target, s.controls[0]}, n);
        default:
            // The adjoint of a rotation is the rotation by the negative angle, so no matrix has to
            // be conjugated.
            return veltra_test::embed_controlled(rotation(s.kind, s.dagger ? -s.angle : s.angle), {s.target},
                                                  s.controls, n);
    }
}

struct SweepCase {
    const char* name;
    // Qubits of the whole state; those outside the block form the groups. With n = 5 and gates on
    // qubits 0 to 3 there are 2^1 = 2 groups.
    size_t n;
    std::vector<GateCase> gates;
};

// Blocks on the high bits (lanes are neighbouring amplitudes), on bit 0
// (lanes gathered), with fewer groups than lanes, a one-qubit block, runs of
// fixed gates that are permutations, dense products or single gates, and
// rotations on one qubit that run together when the gates between them act
// on other qubits only (a CNOT controlled by that qubit stands between).
std::vector<SweepCase> sweep_cases() {
    return {
        {"high_bits_ansatz_layer",
         7,
         {{'y', 2, {}, 0.3, true}, {'y', 3, {}, -1.1, true}, {'y', 5, {}, 2.0, true}, {'y', 6, {}, 0.7, true},
          {'z', 2, {}, 0.9, true}, {'z', 3, {}, -0.4, true}, {'z', 5, {}, 1.3, true}, {'z', 6, {}, -2.2, true},
          {'c', 3, {2}}, {'c', 5, {3}}, {'c', 6, {5}}}},
        {"bit0_mixed_kinds",
         6,
         {{'h', 0}, {'x', 1, {}, 0.5, true}, {'u', 0, {2}}, {'y', 4, {0}, -0.8, true}, {'w', 1, {4}},
          {'z', 2, {1, 4}, 1.7, true, true}, {'h', 2}, {'c', 0, {1}}, {'x', 0, {}, 0.2, true, true}}},
        {"fewer_groups_than_lanes",
         5,
         {{'x', 0, {}, 0.4, true}, {'c', 1, {0}}, {'y', 3, {1}, 1.2, true}, {'h', 2}, {'c', 2, {3}}, {'h', 3},
          {'z', 2, {}, -0.6, true}}},
        {"one_qubit_block", 5, {{'h', 3}, {'z', 3, {}, 0.8, true}, {'h', 3}, {'y', 3, {}, -1.9, true, true}}},
        {"six_qubits_with_a_dense_run",
         9,
         {{'y', 1, {}, 0.3, true}, {'h', 2}, {'h', 3}, {'h', 5}, {'h', 6}, {'h', 8}, {'u', 2, {6}}, {'c', 3, {1}},
          {'z', 8, {2, 5}, 0.6, true}, {'h', 1}, {'h', 2}, {'h', 3}, {'h', 5}, {'h', 6}, {'h', 8}, {'h', 1},
          {'h', 3}, {'h', 5}, {'h', 6}, {'x', 6, {}, -0.9, true}, {'w', 1, {8}}}},
        {"rotations_meet_across_other_bits",
         6,
         {{'y', 1, {}, 0.4, true}, {'c', 3, {2}}, {'z', 1, {}, -0.7, true}, {'c', 2, {1}}, {'x', 1, {}, 1.1, true},
          {'h', 4}, {'y', 1, {}, 0.5, true}, {'c', 4, {3}}, {'z', 1, {3}, 0.9, true}, {'y', 1, {3}, -0.3, true}}},
        {"fixed_only", 6, {{'u', 1, {3}}, {'c', 4, {1}}, {'h', 4}}},
    };
}

TEST(AdjointSweep, BlockSweepMatchesGateByGateReference) {
    for (const SweepCase& c : sweep_cases()) {
        std::vector<QGate> gates;
        // 0 marks a fixed gate; 1, 2 and 3 mark a trainable x, y or z rotation.
        std::vector<int> letters;
        for (const GateCase& s : c.gates) {
            gates.push_back(make_gate(s));
            letters.push_back(s.trainable ? (s.kind == 'x' ? 1 : s.kind == 'y' ? 2 : 3) : 0);
        }
        const std::vector<detail::Block> blocks = detail::make_blocks(gates, detail::kSweepQubits);
        // Each case has to fit in one block, since just blocks[0] is swept; a second block would
        // leave gates out of the comparison.
        ASSERT_EQ(blocks.size(), 1U) << c.name;
        ASSERT_FALSE(blocks[0].alone) << c.name;
        const detail::SweepBlock sweep = detail::make_sweep(blocks[0], gates, letters);

        // Reference: gate by gate from the last, overlap before un-applying.
        const VectorXcd psi0 = veltra_test::random_state(c.n, 3), lam0 = veltra_test::random_state(c.n, 4);
        VectorXcd psi = psi0, lam = lam0;
        std::vector<double> expected(gates.size(), 0.0);
        // g-- compares first and then decrements, so the unsigned index reaches 0 in the last pass
        // and is not used after it wraps.
        for (size_t g = c.gates.size(); g-- > 0;) {
            const GateCase& s = c.gates[g];
            if (s.trainable) {
                // Pi_C P: the controlled Pauli less the identity it keeps
                // where a control reads 0.
                const MatrixXcd p = veltra_test::embed_controlled(pauli(s.kind), {s.target}, s.controls, c.n) -
                                    veltra_test::embed_controlled(MatrixXcd::Zero(2, 2), {s.target}, s.controls, c.n);
                // dot conjugates lam, which gives <lam|P|psi>. A rotation exp(-i a P / 2) has the
                // derivative factor -i/2, and twice the real part of -i/2 times z is the imaginary
                // part of z, so no further factor is needed. A daggered gate is recorded with the
                // same sign as a plain one.
                expected[g] = lam.dot(p * psi).imag();
            }
            const MatrixXcd inverse = full_matrix(s, c.n).adjoint();
            psi = inverse * psi;
            lam = inverse * lam;
        }

        for (const KernelLeaf leaf : available_kernel_leaves()) {
            set_kernel_leaf_limit(leaf);
            for (int threads : {1, 3}) {
                // sweep_block overwrites both states with the un-applied ones, so each run begins
                // from new copies.
                std::vector<cd> p(psi0.data(), psi0.data() + psi0.size()), l(lam0.data(), lam0.data() + lam0.size());
                // Filled with -7 so that a slot the sweep leaves unwritten, or merely adds to,
                // shows up as a wrong sum.
                std::vector<double> sums(sweep.slots, -7.0);
                detail::sweep_block(sweep, p.data(), l.data(), c.n, threads, sums.data());
                const std::string where =
                    std::string(c.name) + " " + kernel_leaf_name(leaf) + " threads " + std::to_string(threads);
                size_t trainable = 0;
                for (size_t g = 0; g < gates.size(); ++g) trainable += letters[g] != 0;
                ASSERT_EQ(sweep.slots, trainable) << where;
                // owners maps a slot to the index of its gate, so the check does not depend on the
                // order of the slots.
                for (size_t slot = 0; slot < sweep.slots; ++slot)
                    EXPECT_NEAR(sums[slot], expected[sweep.owners[slot]], 1e-13) << where << " slot " << slot;
                for (Eigen::Index i = 0; i < psi.size(); ++i) {
                    EXPECT_NEAR(std::abs(p[static_cast<size_t>(i)] - psi(i)), 0.0, 1e-13) << where << " psi " << i;
                    EXPECT_NEAR(std::abs(l[static_cast<size_t>(i)] - lam(i)), 0.0, 1e-13) << where << " lambda " << i;
                }
            }
        }
        // Leaves the limit at Avx512, not at the last leaf tried, for whatever runs next.
        set_kernel_leaf_limit(KernelLeaf::Avx512);
    }
}

}  // namespace
