// The "GPU" back end of the expectation drivers on the fake GPU runtime:
// the CPU values, and no fallback notice.
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "FakeGpu.h"
#include "PauliOperator/Expectation.h"
#include "PauliOperator/Hamiltonian.h"
#include "PauliTestHelpers.h"
#include "TestSupport.h"

using namespace Veltra3;
using pauli_test::cd;

namespace {

// The same seed gives the same program, because all angles come from one generator. The CNOT loop
// tests q + 1 < n rather than q < n - 1, which would wrap around for n = 0.
QProg entangling_program(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QProg prog(n);
    for (size_t q = 0; q < n; ++q) prog << RY(q, angle(rng)) << RZ(q, angle(rng));
    for (size_t q = 0; q + 1 < n; ++q) prog << CNOT(q, q + 1);
    for (size_t q = 0; q < n; ++q) prog << RX(q, angle(rng));
    return prog;
}

TEST(ExpectationGpu, FakeDeviceGivesTheCpuValueWithoutFallback) {
    // One fake device first, then two with unequal values.
    for (const std::vector<size_t>& devices : {std::vector<size_t>{1u << 10}, std::vector<size_t>{32, 1u << 10}}) {
        veltra_test::FakeGpu gpu(devices);
        const size_t n = 6;
        std::mt19937 rng(3);
        const PauliOperator op = pauli_test::make(pauli_test::random_terms(10, n, rng));
        const QProg prog = entangling_program(n, 4);
        const double cpu = expval_hamiltonian<double>(prog, Hamiltonian(op), 1, NoiseModel(), 1, "CPU");
        // Capture starts after the CPU reference is computed, so the text checked below comes from
        // the two GPU calls alone.
        veltra_test::CaptureStderr err;
        // With one shot, sampling could give only +1 or -1 per term, so agreement within 1e-12
        // needs the value computed from the state.
        EXPECT_NEAR(expval_hamiltonian<double>(prog, Hamiltonian(op), 1, NoiseModel(), 1, "GPU"), cpu, 1e-12);
        EXPECT_NEAR(expval_pauli_operator<double>(prog, op, 1, NoiseModel(), 1, "GPU"), cpu, 1e-12);
        EXPECT_EQ(err.text(), "");
        // Equal values and a silent stderr would also result from a quiet CPU run; the launch
        // count shows that the device did work.
        EXPECT_GT(gpu.runtime->launches(), 0U);
    }
}

TEST(ExpectationGpu, SampledTermsRunOnTheFakeDevice) {
    veltra_test::FakeGpu gpu({1u << 10});
    NoiseModel model;
    model.add_all_qubit_quantum_error(depolarizing_error(0.5), GateType::T);  // never applied here
    QProg prog(2);
    // The program measures its qubits itself: under a noise model, one without measurements prints
    // a warning, and the empty-stderr check below would fail.
    prog << H(0) << CNOT(0, 1) << QMeasure(0, CBit(0)) << QMeasure(1, CBit(1));
    veltra_test::CaptureStderr err;
    // A Bell pair: <Z0 Z1> = 1 exactly, whatever the draws.
    EXPECT_EQ(expval_pauli_operator<double>(prog, PauliOperator({"Z0 Z1"}, {1.0}), 200, model, 1, "GPU"), 1.0);
    EXPECT_EQ(err.text(), "");
}

TEST(ExpectationGpu, NoDeviceFallsBackToTheCpuWithOneNotice) {
    veltra_test::FakeGpu gpu(std::vector<size_t>{});
    const QProg prog = entangling_program(3, 5);
    const PauliOperator op({"Z0 X2"}, {1.5});
    const double cpu = expval_pauli_operator<double>(prog, op, 1, NoiseModel(), 1, "CPU");
    veltra_test::CaptureStderr err;
    EXPECT_NEAR(expval_pauli_operator<double>(prog, op, 1, NoiseModel(), 1, "GPU"), cpu, 1e-12);
    // Comparing the whole text, not searching in it, makes a repeated notice fail as well as a
    // missing one.
    EXPECT_EQ(err.text(), "GPU not supported by software package or machine; falling back to CPU.\n");
}

}  // namespace
