// The CPU machine in both precisions on programs of at most ten qubits
// against dense references: circuits with nested marks by `run` and by
// `evolve` from a random state; runs sampled from one final state (read-out
// errors, repeated and early measurements) and runs that collapse shot by
// shot (gates after mid-circuit measurements; branches, loops and Kraus
// nodes) by their exact distributions.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "MarkedCircuits.h"
#include "MixedState.h"
#include "NoisyPrograms.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;
using V = Eigen::VectorXcd;

template <typename T>
V to_eigen(const std::vector<std::complex<T>>& a) {
    V v(static_cast<Eigen::Index>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) v[static_cast<Eigen::Index>(i)] = {a[i].real(), a[i].imag()};
    return v;
}

template <typename T>
void expect_marked_circuits_by_run_and_evolve(double tolerance) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        veltra_test::MarkedCircuitOptions options;
        options.qubits = 3 + seed % 8;  // up to ten
        options.operations = 14;
        const size_t n = options.qubits;
        const veltra_test::MarkedCircuit mc = veltra_test::random_marked_circuit(seed, options);
        QProg prog(n);
        prog << mc.circuit;
        CPUQVM<T> runner;
        runner.run(prog, 1);
        EXPECT_LT((to_eigen(runner.result().state) - mc.apply(V::Unit(Eigen::Index{1} << n, 0))).cwiseAbs().maxCoeff(),
                  tolerance)
            << "seed " << seed;

        const V psi = veltra_test::random_state(n, seed);
        std::vector<std::complex<T>> start(static_cast<size_t>(psi.size()));
        for (size_t i = 0; i < start.size(); ++i)
            start[i] = {static_cast<T>(psi[static_cast<Eigen::Index>(i)].real()),
                        static_cast<T>(psi[static_cast<Eigen::Index>(i)].imag())};
        CPUQVM<T> evolver;
        const V want = mc.apply(psi);
        EXPECT_LT((to_eigen(evolver.evolve(mc.circuit, start)) - want).cwiseAbs().maxCoeff(), tolerance)
            << "seed " << seed;
        // Evolving on: the dagger takes the state back.
        EXPECT_LT((to_eigen(evolver.evolve(mc.circuit.dagger())) - psi).cwiseAbs().maxCoeff(), tolerance)
            << "seed " << seed;
    }
}

TEST(CPUQVMDifferential, MarkedCircuitsByRunAndEvolve) {
    const veltra_test::SerialEigen serial;
    expect_marked_circuits_by_run_and_evolve<double>(1e-12);
    expect_marked_circuits_by_run_and_evolve<float>(2e-5);
}

template <typename Make>
void expect_runs_sample_exactly(unsigned first, unsigned count, Make make) {
    const size_t shots = 4000;
    for (unsigned seed = first; seed < first + count; ++seed) {
        const veltra_test::NoisyCase c = make(seed);
        CPUQVM<double> machine;
        machine.run(c.program, shots);
        std::string bad = veltra_test::compare_counts(c.exact, machine.result().counts, shots);
        EXPECT_TRUE(bad.empty()) << "seed " << seed << ", double:" << bad << "\n" << c.description;
        CPUQVM<float> single;
        single.run(c.program, shots);
        bad = veltra_test::compare_counts(c.exact, single.result().counts, shots);
        EXPECT_TRUE(bad.empty()) << "seed " << seed << ", float:" << bad << "\n" << c.description;
    }
}

TEST(CPUQVMDifferential, SampledRunsWithReadOutErrors) {
    const veltra_test::SerialEigen serial;
    expect_runs_sample_exactly(1, 40, [](unsigned seed) { return veltra_test::random_measured_case(seed); });
}

TEST(CPUQVMDifferential, CollapsingRunsWithoutNoise) {
    const veltra_test::SerialEigen serial;
    expect_runs_sample_exactly(
        500, 10, [](unsigned seed) { return veltra_test::random_noisy_case(seed, veltra_test::Channels::None); });
}

TEST(CPUQVMDifferential, BranchesLoopsAndKrausNodes) {
    const veltra_test::SerialEigen serial;
    expect_runs_sample_exactly(700, 8, [](unsigned seed) { return veltra_test::random_branching_case(seed, true); });
}

}  // namespace
