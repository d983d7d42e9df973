// The GPU engine on the host stand-in of the runtime, on one device and
// split over several, against dense references: circuits with nested marks
// through the adapter, probabilities, branch probabilities of Kraus
// operators, collapse and reset, and whole runs of the machine (sampled
// from one final state with read-out errors; shot by shot with collapsing
// measurements, noisy or not) by their exact outcome distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <numeric>
#include <random>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/GPUQVM/GPUQVM.h"
#include "Core/QuantumMachine/GPUQVM/QStateGPU.h"
#include "FakeGpu.h"
#include "MarkedCircuits.h"
#include "MixedState.h"
#include "NoisyPrograms.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using M = Eigen::MatrixXcd;
using V = Eigen::VectorXcd;

// One device, and splits of small states over two, three and eight devices
// (capacities in amplitudes; the last device of each list takes the rest).
const std::vector<std::vector<size_t>> kDevices = {
    {size_t{1} << 12}, {16, size_t{1} << 12}, {8, 8, size_t{1} << 12}, {4, 4, 4, 4, 4, 4, 4, size_t{1} << 12}};

V to_eigen(const std::vector<cd>& a) { return Eigen::Map<const V>(a.data(), static_cast<Eigen::Index>(a.size())); }

class Walker : public QuantumState<QStateGPU> {
public:
    void walk(const QProg& prog) { process_operations(prog.operation_list, false); }
};

TEST(GPUDifferential, MarkedCircuitsOnOneAndSeveralDevices) {
    const veltra_test::SerialEigen serial;
    for (size_t d = 0; d < kDevices.size(); ++d) {
        veltra_test::FakeGpu gpu(kDevices[d]);
        for (unsigned seed = 1; seed <= 40; ++seed) {
            veltra_test::MarkedCircuitOptions options;
            options.qubits = 3 + seed % 5;
            const veltra_test::MarkedCircuit mc = veltra_test::random_marked_circuit(seed, options);
            const V psi = veltra_test::random_state(options.qubits, seed);
            Walker machine;
            machine.state().init_state(options.qubits, {psi.data(), psi.data() + psi.size()});
            QProg prog;
            prog << mc.circuit;
            machine.walk(prog);
            EXPECT_LT((to_eigen(machine.state().get_state_vector()) - mc.apply(psi)).cwiseAbs().maxCoeff(), 1e-12)
                << "seed " << seed << ", " << kDevices[d].size() << " devices";
        }
    }
}

// Probabilities of qubit subsets in any order, ||K psi||^2 of one- and
// two-qubit operators, then a collapse (the projected state of the outcome
// it reports) and a reset (one of the two states it can leave).
TEST(GPUDifferential, ReadoutsCollapseAndResetOfSplitStates) {
    for (size_t d = 0; d < kDevices.size(); ++d) {
        veltra_test::FakeGpu gpu(kDevices[d]);
        for (unsigned seed = 1; seed <= 30; ++seed) {
            std::mt19937 rng(seed);
            const size_t n = 3 + seed % 5;
            const V psi = veltra_test::random_state(n, seed);
            QStateGPU s;
            s.init_state(n, {psi.data(), psi.data() + psi.size()});
            std::vector<size_t> order(n);
            std::iota(order.begin(), order.end(), size_t{0});
            std::shuffle(order.begin(), order.end(), rng);

            std::vector<size_t> listed(order.begin(), order.begin() + static_cast<long>(1 + rng() % n));
            std::vector<double> probs;
            s.pmeasure(listed, probs);
            std::vector<double> want(size_t{1} << listed.size(), 0.0);
            for (Eigen::Index x = 0; x < psi.size(); ++x) {
                size_t i = 0;
                for (size_t j = 0; j < listed.size(); ++j) i |= ((static_cast<size_t>(x) >> listed[j]) & 1U) << j;
                want[i] += std::norm(psi[x]);
            }
            ASSERT_EQ(probs.size(), want.size()) << "seed " << seed;
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_NEAR(probs[i], want[i], 1e-12) << "seed " << seed << ", " << kDevices[d].size() << " devices";

            for (const size_t k : {size_t{1}, size_t{2}}) {
                // Ascending qubits, bit j of the matrix on the j-th, as the adapter hands them.
                std::vector<size_t> qubits(order.begin(), order.begin() + static_cast<long>(k));
                std::sort(qubits.begin(), qubits.end());
                const M op = 0.8 * veltra_test::random_unitary(size_t{1} << k, seed + 7) +
                             0.3 * M::Identity(Eigen::Index{1} << k, Eigen::Index{1} << k);
                std::vector<cd> flat;
                for (Eigen::Index r = 0; r < op.rows(); ++r)
                    for (Eigen::Index c = 0; c < op.cols(); ++c) flat.push_back(op(r, c));
                EXPECT_NEAR(s.get_expectation_value(qubits, flat),
                            veltra_test::apply_embedded(psi, op, qubits).squaredNorm(), 1e-12)
                    << "seed " << seed << ", " << k << " qubits";
            }

            const size_t q = order[0];
            const bool b = s.apply_measure(q);
            const V collapsed = veltra_test::collapsed(psi, q, b);
            EXPECT_LT((to_eigen(s.get_state_vector()) - collapsed).cwiseAbs().maxCoeff(), 1e-12)
                << "seed " << seed << ", " << kDevices[d].size() << " devices";

            const size_t r = order[1];
            s.apply_reset(r);
            EXPECT_LT(veltra_test::reset_distance(collapsed, to_eigen(s.get_state_vector()), r), 1e-12)
                << "seed " << seed << ", " << kDevices[d].size() << " devices";
        }
    }
}

TEST(GPUDifferential, SampledRunsWithReadOutErrors) {
    const veltra_test::SerialEigen serial;
    const size_t shots = 4000;
    for (size_t d = 0; d < kDevices.size(); ++d) {
        veltra_test::FakeGpu gpu(kDevices[d]);
        for (unsigned seed = 1; seed <= 10; ++seed) {
            const veltra_test::NoisyCase c = veltra_test::random_measured_case(seed * 13 + static_cast<unsigned>(d));
            GPUQVM machine;
            machine.run(c.program, shots);
            const std::string bad = veltra_test::compare_counts(c.exact, machine.result().counts, shots);
            EXPECT_TRUE(bad.empty()) << "seed " << seed * 13 + d << ", " << kDevices[d].size() << " devices:" << bad
                                     << "\n"
                                     << c.description;
        }
    }
}

// Shot by shot: noisy programs, and noiseless ones with gates after
// mid-circuit measurements.
TEST(GPUDifferential, CollapsingAndNoisyRunsSampleTheExactDistribution) {
    const veltra_test::SerialEigen serial;
    const size_t shots = 4000;
    for (size_t d = 0; d < kDevices.size(); ++d) {
        veltra_test::FakeGpu gpu(kDevices[d]);
        for (unsigned seed = 3000 + 10 * static_cast<unsigned>(d); seed < 3006 + 10 * static_cast<unsigned>(d);
             ++seed) {
            const veltra_test::NoisyCase c = veltra_test::random_noisy_case(
                seed, seed % 3 == 0 ? veltra_test::Channels::None : veltra_test::Channels::Any);
            GPUQVM machine;
            machine.run(c.program, shots, c.model);
            const std::string bad = veltra_test::compare_counts(c.exact, machine.result().counts, shots);
            EXPECT_TRUE(bad.empty()) << "seed " << seed << ", " << kDevices[d].size() << " devices:" << bad << "\n"
                                     << c.description;
        }
    }
}

TEST(GPUDifferential, BranchesLoopsAndKrausNodes) {
    const size_t shots = 4000;
    for (size_t d = 0; d < kDevices.size(); ++d) {
        veltra_test::FakeGpu gpu(kDevices[d]);
        for (unsigned seed = 800 + 10 * static_cast<unsigned>(d); seed < 803 + 10 * static_cast<unsigned>(d); ++seed) {
            const veltra_test::NoisyCase c = veltra_test::random_branching_case(seed, true);
            GPUQVM machine;
            machine.run(c.program, shots);
            const std::string bad = veltra_test::compare_counts(c.exact, machine.result().counts, shots);
            EXPECT_TRUE(bad.empty()) << "seed " << seed << ", " << kDevices[d].size() << " devices:" << bad << "\n"
                                     << c.description;
        }
    }
}

}  // namespace
