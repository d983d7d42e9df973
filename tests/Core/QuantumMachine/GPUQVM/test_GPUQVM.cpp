// The GPU back end and machine on the fake runtime, one simulated GPU and a
// forced split over several, against the CPU engine and machine.
#include <complex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/GPUQVM/GPUQVM.h"
#include "Core/QuantumMachine/GPUQVM/QStateGPU.h"
#include "FakeGpu.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using veltra_test::FakeGpu;

// Largest absolute difference between two states. A length mismatch returns 1e9, far above the
// 1e-12 bounds used below, so it fails the comparison instead of reading past the shorter vector.
double max_diff(const std::vector<cd>& a, const std::vector<cd>& b) {
    if (a.size() != b.size()) return 1e9;
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Capacities in amplitudes: one GPU; a split of 7 qubits over two and three.
const std::vector<std::vector<size_t>> kDevices = {{1u << 12}, {64, 1u << 12}, {32, 32, 1u << 12}};
// 2^7 = 128 amplitudes are more than the 64, or 32 + 32, that the devices ahead of the last one
// hold, so the second and third lists cannot do without their last device.
constexpr size_t kQubits = 7;

struct Kind {
    GateType type;
    size_t qubits;
    size_t params;
};
// The second number is how many entries of a shuffled qubit list become targets, the third how
// many random angles are drawn. The widest row takes 3 targets, which with one added control needs
// 4 of the 7 qubits.
const std::vector<Kind> kKinds = {
    {GateType::X, 1, 0},       {GateType::Y, 1, 0},       {GateType::Z, 1, 0},      {GateType::X1, 1, 0},
    {GateType::Y1, 1, 0},      {GateType::Z1, 1, 0},      {GateType::H, 1, 0},      {GateType::T, 1, 0},
    {GateType::S, 1, 0},       {GateType::P, 1, 1},       {GateType::RX, 1, 1},     {GateType::RY, 1, 1},
    {GateType::RZ, 1, 1},      {GateType::RPHI, 1, 2},    {GateType::U1, 1, 1},     {GateType::U2, 1, 2},
    {GateType::U3, 1, 3},      {GateType::U4, 1, 4},      {GateType::I, 1, 0},      {GateType::CNOT, 2, 0},
    {GateType::CZ, 2, 0},      {GateType::CU, 2, 4},      {GateType::CP, 2, 1},     {GateType::MS, 2, 0},
    {GateType::RYY, 2, 1},     {GateType::RXX, 2, 1},     {GateType::RZZ, 2, 1},    {GateType::RZX, 2, 1},
    {GateType::ISWAP, 2, 0},   {GateType::SQISWAP, 2, 0}, {GateType::SWAP, 2, 0},   {GateType::TOFFOLI, 3, 0},
};

// A random circuit holding every kind and dense matrices on 1 to 5 qubits
// in random target order, some gates daggered, some controlled.
QCircuit random_circuit(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    // Returns a permutation of all qubits. Targets are taken from its front and controls from the
    // entries right after them, so the two can never overlap.
    auto pick = [&] {
        std::vector<size_t> q(kQubits);
        for (size_t i = 0; i < kQubits; ++i) q[i] = i;
        std::shuffle(q.begin(), q.end(), rng);
        return q;
    };
    QCircuit c;
    // Two passes give 2 * (32 kinds + 5 dense gates) = 74 gates, each with freshly drawn qubits,
    // angles and modifiers.
    for (const auto& layer : {0, 1}) {
        (void)layer;
        for (const Kind& k : kKinds) {
            const std::vector<size_t> q = pick();
            std::vector<double> params;
            for (size_t p = 0; p < k.params; ++p) params.push_back(angle(rng));
            QGate g(k.type, std::vector<size_t>(q.begin(), q.begin() + static_cast<long>(k.qubits)), params);
            if (rng() % 2) g = g.dagger();
            if (rng() % 3 == 0) g = g.control(std::vector<size_t>{q[k.qubits]});
            c << g;
        }
        for (size_t k = 1; k <= 5; ++k) {
            const std::vector<size_t> q = pick();
            // A gate on k targets takes a unitary of side 2^k, so the sizes run from 2 to 32.
            QGate g(veltra_test::random_unitary(size_t{1} << k, static_cast<unsigned>(rng())),
                    std::vector<size_t>(q.begin(), q.begin() + static_cast<long>(k)));
            if (rng() % 2) g = g.dagger();
            // At k = 4 the controls are q[4] and q[5], six distinct qubits in all. With k = 5 the
            // condition stops before the random draw and the gate stays uncontrolled.
            if (k < 5 && rng() % 2) g = g.control(std::vector<size_t>{q[k], q[k + 1]});
            c << g;
        }
    }
    return c;
}

// The program has no measurements, so the final states can be compared amplitude by amplitude. One
// CPU run per seed serves as the reference for all device lists.
TEST(GPUQVM, RandomCircuitsOverEveryKindMatchTheCpuMachine) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        QProg prog(kQubits);
        prog << random_circuit(seed);
        CPUQVM<double> cpu;
        cpu.run(prog, 1);
        for (size_t d = 0; d < kDevices.size(); ++d) {
            // The fake devices come before the machine because a machine cannot be constructed
            // without one; being declared first, they also outlive it.
            FakeGpu gpu(kDevices[d]);
            GPUQVM machine;
            machine.run(prog, 1);
            // List d has d + 1 devices. Without this check a run that stayed on fewer devices
            // would still pass the state comparison.
            EXPECT_EQ(machine.state().device().device_states().size(), d + 1);
            EXPECT_LT(max_diff(machine.result().state, cpu.result().state), 1e-12) << "seed " << seed << " devices "
                                                                                    << d + 1;
        }
    }
}

// Exact equality rather than a tolerance: the result has to hold the very amplitudes that the
// engine hands out, here gathered from two devices.
TEST(GPUQVM, ResultStateEqualsTheEnginesDownload) {
    FakeGpu gpu({64, 1u << 12});
    GPUQVM machine;
    QProg prog(kQubits);
    prog << random_circuit(9);
    machine.run(prog, 1);
    EXPECT_EQ(machine.result().state, machine.state().get_state_vector());
}

TEST(GPUQVM, TwelveQubitProgramGivesTheCpuOutcomeStrings) {
    FakeGpu gpu({1u << 14});
    QProg prog(12);
    // The outcome is certain: these flips set 0, 3, 4, 9 and 11, the CNOT with control 11 sets 10,
    // and the two H on qubit 5 cancel. Written from bit 11 down to bit 0 this reads 111000011001.
    for (const size_t q : {0, 3, 4, 9, 11}) prog << X(q);
    prog << CNOT(11, 10) << H(5) << H(5);
    for (size_t q = 0; q < 12; ++q) prog << QMeasure(q, CBit(q));
    GPUQVM machine;
    machine.run(prog, 50);
    CPUQVM<double> cpu;
    cpu.run(prog, 50);
    EXPECT_EQ(machine.result().counts, cpu.result().counts);
    ASSERT_EQ(machine.result().counts.size(), 1U);
    EXPECT_EQ(machine.result().counts.begin()->first, "111000011001");
}

// The GPU machine shares the sampling of the CPU machine: a qubit read into
// 40 bits gives 40 equal bits. It reads the program where it is: with less
// memory than one copy of the program it runs and gives the CPU state.
TEST(GPUQVM, ManyBitsFromOneQubitAndAProgramReadInPlace) {
    FakeGpu gpu({1u << 12});
    QProg many(3);
    many << H(0);
    for (size_t c = 0; c < 40; ++c) many << QMeasure(0, CBit(c));
    GPUQVM machine;
    machine.run(many, 200);
    size_t total = 0;
    for (const auto& [outcome, count] : machine.result().counts) {
        EXPECT_TRUE(outcome == std::string(40, '0') || outcome == std::string(40, '1')) << outcome;
        total += count;
    }
    EXPECT_EQ(total, 200u);

    QProg long_program(kQubits);
    // 12000 gates in total. The neighbour index wraps, so g = 6 gives CNOT(6, 0), and control and
    // target always differ.
    for (size_t g = 0; g < 6000; ++g)
        long_program << RX(g % kQubits, 0.001 * static_cast<double>(g)) << CNOT(g % kQubits, (g + 1) % kQubits);
    CPUQVM<double> cpu;
    cpu.run(long_program, 1);
    // Set up only after the CPU reference has run, so that the limit of half the program's heap
    // size applies to the GPU machine alone. It stays in force until the end of the test.
    const veltra_test::MemoryRoom room(OperationHandler::heap_bytes(long_program) / 2);
    GPUQVM limited;
    EXPECT_EQ(veltra_test::memory_refusal([&] { limited.run(long_program, 1); }), "accepted");
    EXPECT_LT(max_diff(limited.result().state, cpu.result().state), 1e-12);
}

TEST(GPUQVM, MeasurementStatisticsMatchTheCpuProbabilities) {
    FakeGpu gpu({32, 1u << 12});
    QProg prog(6);
    // RY(1.1) gives qubit 0 a one with probability sin^2(0.55), about 0.273, and RX(0.7) gives
    // qubit 5 one with sin^2(0.35), about 0.118. The CNOT makes qubit 3 repeat qubit 0.
    prog << RY(0, 1.1) << RX(5, 0.7) << CNOT(0, 3) << H(2);
    for (size_t q = 0; q < 6; ++q) prog << QMeasure(q, CBit(q));
    // A gate after a measurement turns deferral off: every shot collapses.
    prog << X(1);
    const size_t shots = 10000;
    GPUQVM machine;
    machine.run(prog, shots);
    const double p0 = std::pow(std::sin(0.55), 2);  // qubit 0 (and 3) reads 1
    const double p5 = std::pow(std::sin(0.35), 2);
    size_t ones0 = 0, ones5 = 0, total = 0;
    for (const auto& [outcome, count] : machine.result().counts) {
        total += count;
        // Classical bit c stands at position 5 - c of the six characters: bit 0 at index 5, bit 3
        // at index 2 and bit 5 at index 0.
        if (outcome[5] == '1') ones0 += count;  // highest classical bit first
        if (outcome[0] == '1') ones5 += count;
        EXPECT_EQ(outcome[5], outcome[2]) << "qubits 0 and 3 agree";
    }
    EXPECT_EQ(total, shots);
    // The tolerance is five standard deviations of a binomial fraction, about 0.022 for p0 at
    // 10000 shots, so a correct sampler misses it very rarely.
    EXPECT_NEAR(static_cast<double>(ones0) / shots, p0, 5 * std::sqrt(p0 * (1 - p0) / shots));
    EXPECT_NEAR(static_cast<double>(ones5) / shots, p5, 5 * std::sqrt(p5 * (1 - p5) / shots));
}

TEST(GPUQVM, MachinesOnSeveralThreadsGetTheResultsOfSerialRuns) {
    // The registry, the peer links and the runtime are shared by every
    // engine of the process (as when Python threads compute expectation
    // values on the GPU at once).
    FakeGpu gpu({1u << 12, 1u << 12, 1u << 12});
    // Programs and reference states are complete before the first thread starts; from then on the
    // threads only read them.
    std::vector<QProg> progs;
    std::vector<std::vector<cd>> expected;
    for (unsigned seed = 0; seed < 6; ++seed) {
        progs.emplace_back(kQubits);
        progs.back() << random_circuit(20 + seed);
        CPUQVM<double> cpu;
        cpu.run(progs.back(), 1);
        expected.push_back(cpu.result().state);
    }
    // One slot per thread, allocated up front. Each thread writes only its own slot, so no lock is
    // needed.
    std::vector<std::string> failures(progs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < progs.size(); ++t)
        threads.emplace_back([&, t] {
            // An exception leaving a thread function would terminate the whole process, so it is
            // turned into text that the main thread checks.
            try {
                for (int round = 0; round < 100; ++round) {
                    GPUQVM machine;
                    machine.run(progs[t], 1);
                    if (max_diff(machine.result().state, expected[t]) > 1e-12)
                        failures[t] = "round " + std::to_string(round) + ": another state";
                }
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
        });
    // The slots may be read only after the joins, and the fake devices must stay alive until the
    // last machine is gone.
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(GPUQVM, KrausNodeAheadOfABranchIsAnInvalidNodeHere) {
    FakeGpu gpu({1u << 10});
    const double s = std::sqrt(0.5);
    Karus k({0}, {{s, 0.0, 0.0, s}, {s, 0.0, 0.0, -s}});
    QProg branch(2);
    branch << X(1);
    QProg prog(2);
    prog << k << QMeasure(0, CBit(0));
    QProg qif = QProg::get_prog(QIF, {}, CBitConditionExpression({0}));
    // The branch body is put straight into the node's operation list, so the caches are dropped by
    // hand before the node is appended to the program.
    qif.operation_list[0] = branch;
    qif.invalidate_caches();
    prog << qif;
    GPUQVM machine;
    // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
    try {
        machine.run(prog, 3);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid node.");
    }
    // The same program runs on the CPU machine, so the refusal is particular to the GPU one.
    CPUQVM<double> cpu;
    EXPECT_NO_THROW(cpu.run(prog, 3));
}

TEST(GPUQVM, MachineWithoutADeviceCannotBeMade) {
    FakeGpu gpu(std::vector<size_t>{});
    EXPECT_THROW(GPUQVM machine, std::runtime_error);
}

// ---- the back end ------------------------------------------------------------

TEST(QStateGPU, HeldInitialStateIsRestoredAndSized) {
    FakeGpu gpu({1000});
    QStateGPU s;
    // An empty vector means the zero state and holds nothing, hence the size of 0 below. A
    // supplied vector is held, and its size of 4 is reported even after gates have run.
    s.init_state(3, {});
    std::vector<cd> zero(8);
    zero[0] = 1.0;
    EXPECT_EQ(s.get_state_vector(), zero);
    EXPECT_EQ(s.get_qstate_size(), 0U);
    const std::vector<cd> held{0.0, 1.0, 0.0, 0.0};
    s.init_state(2, held);
    std::vector<cd> x{0.0, 1.0, 1.0, 0.0};
    // X moves the amplitude from index 1 to index 0, so the live state now differs from the held
    // one; otherwise the restore below would prove nothing.
    s.apply_single_gate(0, x, false, GateType::X);
    EXPECT_EQ(s.get_state_vector(), (std::vector<cd>{1.0, 0.0, 0.0, 0.0}));
    s.init_state();
    EXPECT_EQ(s.get_state_vector(), held);
    EXPECT_EQ(s.get_qstate_size(), 4U);
}

TEST(QStateGPU, ControlledListsReachTheDeviceControlsFirst) {
    FakeGpu gpu({1000});
    QStateGPU s;
    s.init_state(5, {});
    std::vector<cd> m = [] {
        std::vector<cd> v(16, 0.0);
        // In a row-major 4 x 4 matrix the diagonal lies at 0, 5, 10 and 15. The identity is
        // enough, since the checks read the recorded gate fields and not the state. The 8 x 8
        // matrix below uses a step of 9 in the same way.
        for (size_t i = 0; i < 4; ++i) v[i * 5] = 1.0;
        return v;
    }();
    std::vector<size_t> controls{3};
    s.apply_double_gate_with_control(0, 2, controls, m, false, GateType::RZZ);
    const QCuda::GateFields& f = s.device().device_states()[0]->gate_funs.at(GateType::RZZ)->fields();
    EXPECT_EQ(f.control_mask, 1U << 3);
    EXPECT_EQ(f.qubits[0], 0U);
    EXPECT_EQ(f.qubits[1], 2U);
    std::vector<size_t> targets{0, 2, 3};
    std::vector<cd> dense(64, 0.0);
    for (size_t i = 0; i < 8; ++i) dense[i * 9] = 1.0;
    s.apply_control_gate(targets, {1, 4}, dense, false);
    const QCuda::GateFields& g = s.device().device_states()[0]->coracle_fun->fields();
    // Controls 1 and 4 give the mask 2 + 16 = 18, while the targets stay out of the mask and are
    // listed separately.
    EXPECT_EQ(g.control_mask, (1U << 1) | (1U << 4));
    EXPECT_EQ(g.target_count, 3U);
    EXPECT_EQ((std::vector<uint32_t>{g.qubits[0], g.qubits[1], g.qubits[2]}), (std::vector<uint32_t>{0, 2, 3}));
}

TEST(QStateGPU, ControlledXActsOnlyWhereTheControlIsSet) {
    FakeGpu gpu({1000});
    QStateGPU s;
    std::vector<cd> x{0.0, 1.0, 1.0, 0.0};
    std::vector<size_t> controls{1};
    s.init_state(2, {0.0, 0.0, 1.0, 0.0});  // |10>: qubit 1 set
    // Target 0 and control 1: index 2 has bit 1 set and moves to index 3. In the second case index
    // 1 has that bit clear and must stay.
    s.apply_single_gate_with_control(0, controls, x, false, GateType::X);
    EXPECT_EQ(s.get_state_vector(), (std::vector<cd>{0.0, 0.0, 0.0, 1.0}));
    s.init_state(2, {0.0, 1.0, 0.0, 0.0});  // control clear
    s.apply_single_gate_with_control(0, controls, x, false, GateType::X);
    EXPECT_EQ(s.get_state_vector(), (std::vector<cd>{0.0, 1.0, 0.0, 0.0}));
}

TEST(QStateGPU, DenseTargetsInAnyOrderFollowTheListedOrder) {
    // Bit j of the matrix index is the j-th listed target: the device sorts
    // the targets and permutes the matrix to match.
    for (const auto& devices : kDevices) {
        FakeGpu gpu(devices);
        const Eigen::VectorXcd psi = veltra_test::random_state(kQubits, 40);
        const Eigen::MatrixXcd u = veltra_test::random_unitary(8, 41);
        for (const std::vector<size_t>& controls : {std::vector<size_t>{}, std::vector<size_t>{4}}) {
            QStateGPU s;
            s.init_state(kQubits, {psi.data(), psi.data() + psi.size()});
            std::vector<size_t> targets{5, 0, 2};
            std::vector<cd> m;
            // Flattened row by row. Eigen stores matrices by column by default, so copying its
            // buffer directly would pass the transpose.
            for (Eigen::Index r = 0; r < 8; ++r)
                for (Eigen::Index c = 0; c < 8; ++c) m.push_back(u(r, c));
            if (controls.empty())
                s.apply_gate(targets, m, false);
            else
                s.apply_control_gate(targets, controls, m, false);
            // Matrix index 1 means qubit 5 set, index 2 qubit 0 and index 4 qubit 2. The reference
            // gets its own target list, independent of the vector passed to the engine.
            const Eigen::VectorXcd expected = veltra_test::apply_embedded(psi, u, {5, 0, 2}, controls);
            EXPECT_LT(max_diff(s.get_state_vector(), {expected.data(), expected.data() + expected.size()}), 1e-12);
        }
    }
}

TEST(QStateGPU, ExpectationOfTheIdentityIsOneAndLeavesTheState) {
    FakeGpu gpu({1000});
    QStateGPU s;
    const Eigen::VectorXcd psi = veltra_test::random_state(4, 50);
    const std::vector<cd> v(psi.data(), psi.data() + psi.size());
    s.init_state(4, v);
    std::vector<cd> id{1.0, 0.0, 0.0, 1.0};
    // The value is the squared norm of the operator applied to the state, which is 1 for the
    // identity on a normalized state. The exact comparison that follows shows that the readout
    // changes no amplitude.
    EXPECT_NEAR(s.get_expectation_value({2}, id), 1.0, 1e-12);
    EXPECT_EQ(s.get_state_vector(), v);
    s.set_parallel_threads_size(7);
    EXPECT_EQ(s.get_state_vector(), v);
}

TEST(QStateGPU, ProbabilitiesAndResetAgreeWithTheCpuEngine) {
    FakeGpu gpu({32, 1u << 12});
    const Eigen::VectorXcd psi = veltra_test::random_state(kQubits, 60);
    const std::vector<cd> v(psi.data(), psi.data() + psi.size());
    QStateGPU g;
    g.init_state(kQubits, v);
    QStateCPU<double> c;
    c.init_state(kQubits, v);
    // Unsorted on purpose: bit 0 of the probability index belongs to qubit 6, bit 1 to qubit 1 and
    // bit 2 to qubit 3, and both engines must agree on that order.
    std::vector<size_t> qubits{6, 1, 3};
    std::vector<double> pg, pc;
    g.pmeasure(qubits, pg);
    c.pmeasure(qubits, pc);
    ASSERT_EQ(pg.size(), pc.size());
    for (size_t i = 0; i < pg.size(); ++i) EXPECT_NEAR(pg[i], pc[i], 1e-12);
    // Qubit 6 pairs index i with i + 64, beyond the 32 amplitudes of the first device, so this
    // reset has to work across devices. Afterwards the qubit reads 0 with certainty.
    g.apply_reset(6);
    std::vector<size_t> top{6};
    std::vector<double> p6;
    g.pmeasure(top, p6);
    EXPECT_NEAR(p6[0], 1.0, 1e-12);
}

}  // namespace
