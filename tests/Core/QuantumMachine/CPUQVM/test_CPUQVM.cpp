#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "ErrorText.h"
#include "MemoryRoom.h"
#include "TestSupport.h"
#include "Utils/MemoryCheck.h"

using namespace Veltra3;
using cd = std::complex<double>;

namespace {

// A random circuit of one-qubit, two-qubit, controlled and three-qubit gates
// (asymmetric kinds included), with daggers.
QCircuit random_circuit(size_t n, size_t gates, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    auto pick = [&](size_t k) {
        std::vector<size_t> q(n);
        for (size_t i = 0; i < n; ++i) q[i] = i;
        std::shuffle(q.begin(), q.end(), rng);
        q.resize(k);
        return q;
    };
    QCircuit c;
    for (size_t g = 0; g < gates; ++g) {
        const auto q = pick(std::min<size_t>(n, 4));
        QGate gate;
        switch (rng() % 12) {
            case 0: gate = H(q[0]); break;
            case 1: gate = RX(q[0], angle(rng)); break;
            case 2: gate = U4(q[0], angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 3: gate = T(q[0]); break;
            case 4: gate = CNOT(q[0], q[1]); break;
            case 5: gate = CU(q[0], q[1], angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 6: gate = RZX(q[0], q[1], angle(rng)); break;
            case 7: gate = ISWAP(q[0], q[1]); break;
            case 8: gate = CP(q[0], q[1], angle(rng)); break;
            case 9: gate = RY(q[0], angle(rng)).control(std::vector<size_t>{q[1], q[2]}); break;
            case 10: gate = QOracle({q[0], q[1], q[2]}, veltra_test::random_unitary(8, rng())); break;
            default: gate = RZZ(q[0], q[1], angle(rng)).control(std::vector<size_t>{q[2]}); break;
        }
        if (rng() % 3 == 0) gate.dagger_in_place();
        c << gate;
    }
    return c;
}

// The circuit applied to `psi` through each gate's full matrix embedded by
// the test support (bit k of matrix(true) is the k-th smallest qubit).
Eigen::VectorXcd reference(const QCircuit& c, Eigen::VectorXcd psi) {
    for (const QGate& g : c.gate_operations(false)) {
        std::vector<size_t> qs = g.qubits();
        std::sort(qs.begin(), qs.end());
        psi = veltra_test::apply_embedded(psi, g.matrix(true), qs);
    }
    return psi;
}

template <typename T>
Eigen::VectorXcd to_eigen(const std::vector<std::complex<T>>& a) {
    Eigen::VectorXcd v(static_cast<Eigen::Index>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) v[static_cast<Eigen::Index>(i)] = {a[i].real(), a[i].imag()};
    return v;
}

Eigen::VectorXcd basis0(size_t n) {
    Eigen::VectorXcd v = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
    v[0] = 1;
    return v;
}

QProg branch_on(size_t cbit, const QProg& body) {
    QProg p = QProg::get_prog(QIF, {}, CBitConditionExpression({cbit}));
    p.operation_list[0] = body;
    p.invalidate_caches();
    return p;
}

}  // namespace

TEST(CPUQVM, BellStateInBothPrecisions) {
    QProg p;
    p << H(0) << CNOT(0, 1);
    const double h = 1.0 / std::sqrt(2.0);
    CPUQVM<double> vm;
    vm.run(p, 1);
    ASSERT_EQ(vm.result().state.size(), 4u);
    const std::vector<cd> expected{h, 0, 0, h};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(vm.result().state[i] - expected[i]), 0.0, 1e-15);
    EXPECT_TRUE(vm.current_state().empty());  // handed to the result

    CPUQVM<float> vmf;
    vmf.run(p, 1);
    ASSERT_EQ(vmf.current_state().size(), 4u);  // the float machine keeps its amplitudes
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(vmf.result().state[i] - expected[i]), 0.0, 1e-7);
}

TEST(CPUQVM, RandomCircuitsMatchDenseReferenceByRunAndEvolve) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const size_t n = 3 + seed % 5;
        const QCircuit c = random_circuit(n, 40, seed);
        const Eigen::VectorXcd want = reference(c, basis0(n));

        CPUQVM<double> vm;
        vm.run(QProg(c), 1);
        EXPECT_LT((to_eigen(vm.result().state) - want).norm(), 1e-12) << "seed " << seed;

        CPUQVM<double> ev;
        EXPECT_LT((to_eigen(ev.evolve(c)) - want).norm(), 1e-12) << "seed " << seed;

        const Eigen::VectorXcd psi = veltra_test::random_state(n, seed);
        std::vector<cd> start(psi.data(), psi.data() + psi.size());
        EXPECT_LT((to_eigen(ev.evolve(c, start)) - reference(c, psi)).norm(), 1e-12) << "seed " << seed;

        CPUQVM<float> vmf;
        vmf.run(QProg(c), 1);
        EXPECT_LT((to_eigen(vmf.result().state) - want).cwiseAbs().maxCoeff(), 1e-5) << "seed " << seed;
    }
}

// Registers large enough for evolve to regroup one- and two-qubit circuits
// into dense blocks, in both precisions and from a given state.
TEST(CPUQVM, RegroupedEvolveMatchesDenseReference) {
    for (size_t n : {16}) {
        QCircuit c;
        for (const QGate& g : random_circuit(n, 80, static_cast<unsigned>(n)).gate_operations(false))
            if (g.qubits_num() <= 2) c << g;
        const Eigen::VectorXcd want = reference(c, basis0(n));
        CPUQVM<double> ev;
        EXPECT_LT((to_eigen(ev.evolve(c)) - want).norm(), 1e-12) << n;
        const Eigen::VectorXcd psi = veltra_test::random_state(n, 5);
        std::vector<cd> start(psi.data(), psi.data() + psi.size());
        EXPECT_LT((to_eigen(ev.evolve(c, start)) - reference(c, psi)).norm(), 1e-12) << n;
        CPUQVM<float> evf;
        EXPECT_LT((to_eigen(evf.evolve(c)) - want).cwiseAbs().maxCoeff(), 1e-5) << n;
    }
}

TEST(CPUQVM, EvolveContinuesFromTheHeldAmplitudes) {
    QCircuit a, b;
    a << H(0) << CNOT(0, 2);
    b << RX(1, 0.4) << CZ(2, 1);
    QCircuit ab;
    ab << a << b;
    CPUQVM<double> vm;
    vm.evolve(a);
    const Eigen::VectorXcd got = to_eigen(vm.evolve(b));
    EXPECT_LT((got - reference(ab, basis0(3))).norm(), 1e-13);

    QCircuit wide;
    wide << X(5);
    EXPECT_THROW(vm.evolve(wide), std::runtime_error);  // beyond the 3 qubits held
    EXPECT_LT((to_eigen(vm.current_state()) - got).norm(), 0.0 + 1e-15);

    for (size_t bad : {0, 3, 6}) EXPECT_THROW(vm.evolve(a, std::vector<cd>(bad)), std::runtime_error) << bad;
}

TEST(CPUQVM, DeferredSamplingAndMarginals) {
    QProg p;
    p << H(0) << CNOT(0, 1) << X(2) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
    CPUQVM<double> vm;
    vm.run(p, 10000);
    EXPECT_EQ(vm.result().shots, 10000u);
    ASSERT_EQ(vm.result().counts.size(), 2u);
    const double n00 = static_cast<double>(vm.result().counts.at("00"));
    EXPECT_NEAR(n00, 5000.0, 5 * 50.0);
    EXPECT_EQ(vm.result().counts.at("00") + vm.result().counts.at("11"), 10000u);

    // 0 shots on the deferred path: the state is kept, nothing is counted.
    vm.run(p, 0);
    EXPECT_EQ(vm.result().shots, 0u);
    EXPECT_TRUE(vm.result().counts.empty());
    EXPECT_EQ(vm.result().state.size(), 8u);

    // Without measurements: no counts, marginals of the final state.
    QProg q;
    q << H(0) << X(2);
    vm.run(q, 100);
    EXPECT_TRUE(vm.result().counts.empty());
    const auto probs = vm.result().get_prob_list({0, 2});
    ASSERT_EQ(probs.size(), 4u);
    EXPECT_NEAR(probs[2], 0.5, 1e-12);
    EXPECT_NEAR(probs[3], 0.5, 1e-12);
}

TEST(CPUQVM, MidCircuitMeasurementDrivesABranch) {
    // c0 := H(0) measured; if c0 then X(1); c1 := qubit 1. Only "00" and "11".
    QProg body;
    body << X(1);
    QProg p;
    p << H(0) << QMeasure(Qubit(0), CBit(0)) << branch_on(0, body) << QMeasure(Qubit(1), CBit(1));
    CPUQVM<double> vm;
    vm.run(p, 4000);
    EXPECT_EQ(vm.result().shots, 4000u);
    size_t agree = 0;
    for (const auto& [outcome, count] : vm.result().counts) {
        EXPECT_TRUE(outcome == "00" || outcome == "11") << outcome;
        agree += count;
    }
    EXPECT_EQ(agree, 4000u);
    EXPECT_NEAR(static_cast<double>(vm.result().counts["11"]), 2000.0, 5 * std::sqrt(1000.0));

    // A gate after a measurement of its qubit also runs shot by shot:
    // X(0), measure, X(0), measure into c1 gives "01" every time.
    QProg again;
    again << X(0) << QMeasure(Qubit(0), CBit(0)) << X(0) << QMeasure(Qubit(0), CBit(1));
    vm.run(again, 50);
    EXPECT_EQ(vm.result().counts.at("01"), 50u);

    // 0 shots on the per-shot path: the previous final state stays.
    const auto before = vm.result().state;
    vm.run(p, 0);
    EXPECT_EQ(vm.result().state, before);
    EXPECT_TRUE(vm.result().counts.empty());
}

TEST(CPUQVM, AmplitudeDampingAfterX) {
    NoiseModel model;
    model.add_all_qubit_quantum_error(amplitude_damping_error(0.3), GateType::X);
    QProg p;
    p << X(0) << QMeasure(Qubit(0), CBit(0));
    const size_t shots = 10000;
    CPUQVM<double> vm;
    vm.run(p, shots, model);
    EXPECT_EQ(vm.result().shots, shots);
    const double ones = static_cast<double>(vm.result().counts["1"]);
    const double sigma = std::sqrt(shots * 0.7 * 0.3);
    EXPECT_NEAR(ones, 0.7 * shots, 5 * sigma);
    EXPECT_EQ(vm.result().counts["0"] + vm.result().counts["1"], shots);
}

TEST(CPUQVM, NoiseSurvivesOnLargePrograms) {
    // Regrouping into blocks would drop the X gate that carries the error.
    NoiseModel model;
    model.add_all_qubit_quantum_error(amplitude_damping_error(0.3), GateType::X);
    QProg p;
    p << X(0) << H(10) << H(10) << QMeasure(Qubit(0), CBit(0));
    const size_t shots = 1000;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);  // small states: a team per gate costs more than it gives
    CPUQVM<double> vm;
    vm.run(p, shots, model);
    omp_set_num_threads(threads);
    EXPECT_NEAR(static_cast<double>(vm.result().counts["1"]), 0.7 * shots, 5 * std::sqrt(shots * 0.21));
}

// Programs holding a projector or a gate on more than five qubits are
// prepared as written, others regrouped; each runs to its gate-by-gate
// state, at ten qubits (never prepared) and above.
TEST(CPUQVM, LargeProgramsWithProjectorsOrWideGatesRunAsWritten) {
    auto program_on = [](size_t n, const QGate& extra) {
        QProg p;
        for (size_t q = 0; q < n; ++q) p << H(q);
        p << extra;
        return p;
    };
    const QGate six = QOracle({0, 1, 2, 3, 4, 5}, veltra_test::random_unitary(64, 3));
    struct Case {
        size_t n;
        QGate extra;
        bool regrouped;
    };
    const std::vector<Case> cases{
        {10, CNOT(0, 1), true}, {11, CNOT(0, 1), true}, {11, QGate(GateType::P0, {3}, {}), false}, {11, six, false}};
    for (const Case& c : cases) {
        const QProg p = program_on(c.n, c.extra);
        const std::string label = std::to_string(c.n) + " qubits, gate " + std::to_string(c.extra.gate_type());
        const size_t prepared = prepare_large_program(p).gate_operations(false).size();
        EXPECT_EQ(prepared < p.gate_operations(false).size(), c.regrouped) << label;
        CPUQVM<double> vm;
        vm.run(p, 1);
        QCircuit all = p.to_circuit();
        EXPECT_LT((to_eigen(vm.result().state) - reference(all, basis0(c.n))).norm(), 1e-11) << label;
    }
}

// A register beyond the engine's limit is refused before the program is
// prepared. The small injected room turns a regression into a memory
// refusal instead of gigabytes taken.
TEST(CPUQVM, RegistersBeyondTheLimitAreRefusedBeforePreparing) {
    const veltra_test::MemoryRoom room(size_t{1} << 24);
    for (const int power : {28, 30, 40}) {
        const size_t q = size_t{1} << power;
        QProg p;
        p << H(q) << CNOT(q, 0);
        CPUQVM<double> vm;
        std::string message;
        try {
            vm.run(p, 1);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "init_state: qubit count " + std::to_string(q + 1) + " exceeds 62") << power;
    }
    // Within the limit but beyond the room: the state's memory refusal.
    QProg wide;
    wide << H(0) << CNOT(40, 0);
    CPUQVM<double> vm;
    EXPECT_THROW(vm.run(wide, 1), Utils::MemoryLimitError);
}

// A circuit on the largest size_t, whose count does not fit, is refused by
// run and by evolve (onto a fresh or a held state) naming that qubit. (evolve
// took the wrapped count 0 and refused "qubit 0".)
TEST(CPUQVM, TheLargestIndexIsRefusedByName) {
    constexpr size_t top = std::numeric_limits<size_t>::max();
    const std::string no_count = "qubit 18446744073709551615 has no count: the largest index plus one does not fit "
                                 "in 64 bits";
    QCircuit circuit;
    circuit << H(0) << X(top);
    const std::vector<cd> two_qubits(4, 0.5);
    struct Case {
        const char* name;
        std::function<void(CPUQVM<double>&)> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"run", [&](CPUQVM<double>& vm) { vm.run(QProg(circuit), 1); }, "QProg::qubits_num: " + no_count},
        {"evolve", [&](CPUQVM<double>& vm) { vm.evolve(circuit); }, "CPUQVM::evolve: " + no_count},
        {"evolve after evolve",
         [&](CPUQVM<double>& vm) {
             vm.evolve(QCircuit() << H(1));
             vm.evolve(circuit);
         },
         "CPUQVM::evolve: " + no_count},
        {"evolve from a state", [&](CPUQVM<double>& vm) { vm.evolve(circuit, two_qubits); },
         "CPUQVM::evolve: " + no_count},
    };
    for (const Case& c : cases) {
        CPUQVM<double> vm;
        EXPECT_EQ(veltra_test::error_of([&] { c.call(vm); }), c.message) << c.name;
    }
}

TEST(CPUQVM, LargeProgramsRunAsBlocksWithTheSameState) {
    std::mt19937 rng(11);
    QProg p;
    const size_t n = 12;
    for (int g = 0; g < 200; ++g) {
        const size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
        switch (rng() % 4) {
            case 0: p << RY(a, 0.1 * g); break;
            case 1: p << CNOT(a, b); break;
            case 2: p << RZX(a, b, 0.05 * g); break;
            default: p << H(a).control(std::vector<size_t>{b}); break;
        }
    }
    p << QMeasure(Qubit(3), CBit(0));
    const QProg prepared = prepare_large_program(p);
    for (const QGate& g : prepared.gate_operations(false)) EXPECT_LE(g.qubits_num(), 4u);
    EXPECT_LT(prepared.gate_operations(false).size(), 200u);
    EXPECT_EQ(prepared.get_measure_nodes().size(), 1u);

    CPUQVM<double> vm;
    vm.run(p, 10);
    EXPECT_EQ(vm.result().shots, 10u);
    EXPECT_LT((to_eigen(vm.result().state) - reference(p.to_circuit(), basis0(n))).norm(), 1e-11);
}

// Every width the cost model may choose regroups into blocks no wider than
// it, with the walk's state; widths outside 2..5 are refused.
TEST(CPUQVM, PreparedProgramsOfEveryBlockWidthKeepTheState) {
    std::mt19937 rng(23);
    QCircuit c;
    const size_t n = 11;
    for (int g = 0; g < 120; ++g) {
        const size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
        if (g % 3 == 0)
            c << RY(a, 0.1 * g);
        else
            c << QOracle({a, b}, veltra_test::random_unitary(4, static_cast<unsigned>(g)));
    }
    const Eigen::VectorXcd want = reference(c, basis0(n));
    for (int width = 2; width <= 5; ++width) {
        const QProg prepared = prepare_large_program(QProg(c), width);
        size_t widest = 0;
        for (const QGate& g : prepared.gate_operations(false)) widest = std::max(widest, g.qubits_num());
        EXPECT_LE(widest, static_cast<size_t>(width));
        EXPECT_GT(widest, 1u) << width;
        CPUQVM<double> ev;
        EXPECT_LT((to_eigen(ev.evolve(prepared.to_circuit())) - want).norm(), 1e-12) << width;
        CPUQVM<float> evf;
        EXPECT_LT((to_eigen(evf.evolve(prepared.to_circuit())) - want).cwiseAbs().maxCoeff(), 1e-5) << width;
    }
    for (int bad : {0, 1, 6}) {
        try {
            (void)prepare_large_program(QProg(c), bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("blocks of " + std::to_string(bad) + " qubits"), std::string::npos);
        }
    }
}

// Programs whose effect depends on order that block collection would lose:
// a gate after a measurement of its qubit, a branch, a loop and a Kraus node.
// Each outcome is certain, stated by hand.
TEST(CPUQVM, LargeProgramsKeepMeasurementOrderControlFlowAndKrausNodes) {
    const size_t n = 11;
    auto with_spread = [&](QProg body) {
        QProg p;
        for (size_t q = 3; q < n; ++q) p << H(q) << H(q);
        p << body;
        return p;
    };
    QProg flip_after_measure;
    flip_after_measure << X(0) << QMeasure(Qubit(0), CBit(0)) << X(0) << QMeasure(Qubit(0), CBit(1));
    QProg branch;
    QProg arm;
    arm << X(1);
    branch << QMeasure(Qubit(0), CBit(0)) << branch_on(0, arm) << QMeasure(Qubit(1), CBit(1));
    QProg loop;
    QProg loop_body;
    loop_body << X(1);
    QProg while_c0 = QProg::get_prog(QWHILE, {}, CBitConditionExpression({0}));
    while_c0 << loop_body;
    loop << QMeasure(Qubit(0), CBit(0)) << while_c0 << QMeasure(Qubit(1), CBit(1));
    QProg kraus;
    // The gate after the first measurement makes the machine run shot by
    // shot, which a Kraus node needs.
    kraus << QMeasure(Qubit(0), CBit(0)) << X(0) << Karus({2}, {{0, 1, 1, 0}}) << QMeasure(Qubit(2), CBit(1));
    // The gate after the measurement inside a marked circuit, and inside a
    // plain sub-program.
    QCircuit flip_under_mark;
    flip_under_mark << X(0);
    flip_under_mark.control_in_place({1});
    QProg flip_in_circuit;
    flip_in_circuit << X(0) << X(1) << QMeasure(Qubit(0), CBit(0)) << flip_under_mark << QMeasure(Qubit(0), CBit(1));
    QProg flip_only;
    flip_only << X(0);
    QProg flip_in_sub_program;
    flip_in_sub_program << X(0) << QMeasure(Qubit(0), CBit(0)) << flip_only << QMeasure(Qubit(0), CBit(1));
    struct Case {
        std::string label;
        QProg program;
        std::string outcome;  // highest classical bit first
    };
    const std::vector<Case> cases{{"gate after measurement", with_spread(flip_after_measure), "01"},
                                  {"marked gate after measurement", with_spread(flip_in_circuit), "01"},
                                  {"sub-program gate after measurement", with_spread(flip_in_sub_program), "01"},
                                  {"branch not taken", with_spread(branch), "00"},
                                  {"loop never entered", with_spread(loop), "00"},
                                  {"Kraus flip", with_spread(kraus), "10"}};
    for (const Case& c : cases) {
        CPUQVM<double> vm;
        vm.run(c.program, 8);
        EXPECT_EQ(vm.result().counts, (std::unordered_map<std::string, size_t>{{c.outcome, 8}})) << c.label;
    }
}

// run and evolve read the program where it is: with less memory than one copy
// of it (but room for the state), a run on few qubits (walked as written)
// and one on twelve (whose regrouping asks for copies, is refused and leaves
// the program to be walked) are accepted and give the gate-by-gate state;
// so is an evolve. prepare_large_program, which hands back a copy of a
// program it cannot regroup, asks for that copy.
TEST(CPUQVM, RunAndEvolveTakeNoCopyOfTheProgram) {
    const veltra_test::SerialEigen serial;
    for (const size_t n : {6, 12}) {
        const QCircuit c = random_circuit(n, n == 6 ? 6000 : 4000, static_cast<unsigned>(n));
        QProg p(n);
        p << c;
        for (size_t q = 0; q < n; ++q) p << QMeasure(q, CBit(q));
        const size_t copy = OperationHandler::heap_bytes(p);
        const Eigen::VectorXcd want = reference(c, basis0(n));
        {
            const veltra_test::MemoryRoom room(copy / 2);
            ASSERT_GT(copy / 2, size_t{4} << n << 4) << "the room holds the state a few times over";
            CPUQVM<double> vm;
            EXPECT_EQ(veltra_test::memory_refusal([&] { vm.run(p, 10); }), "accepted") << n << " qubits";
            EXPECT_LT((to_eigen(vm.result().state) - want).norm(), 1e-10) << n << " qubits";
            size_t shots = 0;
            for (const auto& [outcome, count] : vm.result().counts) shots += count;
            EXPECT_EQ(shots, 10u);

            CPUQVM<double> evolver;
            EXPECT_EQ(veltra_test::memory_refusal([&] { evolver.evolve(c); }), "accepted") << n << " qubits";
            EXPECT_LT((to_eigen(evolver.current_state()) - want).norm(), 1e-10) << n << " qubits";
        }
    }

    QProg projected(11);  // a projector keeps it as written
    projected << H(0) << QGate(GateType::P0, {3}, {});
    for (size_t g = 0; g < 3000; ++g) projected << RX(g % 11, 0.1);
    const size_t copy = OperationHandler::heap_bytes(projected);
    const veltra_test::MemoryRoom room(copy / 2);
    const std::string refusal = veltra_test::memory_refusal([&] { (void)prepare_large_program(projected); });
    EXPECT_EQ(refusal.rfind("prepare_large_program: 3002 operations in a copy of the program: ", 0), 0u) << refusal;
}

// Machines on threads of their own run one program, and evolve one circuit,
// that no query has read since they were built: the caches that the first
// query refreshes in place (the program's, its circuits' and its
// sub-programs') are refreshed once, and every machine gets the state of a
// machine that ran alone. (Two runs refreshing one program's register at
// once broke the heap.)
TEST(CPUQVM, ThreadsRunOneProgramAndEvolveOneCircuitAtOnce) {
    constexpr int kThreads = 6;
    const veltra_test::SerialEigen serial;
    for (unsigned round = 0; round < 40; ++round) {
        QCircuit marked = random_circuit(11, 60, round);
        marked.control_in_place({11});
        QProg sub;
        sub << H(12) << CNOT(12, 0);
        QProg program;
        program << H(11) << marked << sub;
        for (size_t q = 0; q < 13; ++q) program << QMeasure(q, CBit(q));
        QCircuit circuit;
        circuit << H(11) << marked;
        // Copies made before the threads start keep the caches stale too.
        const QProg alone_program = program;
        const QCircuit alone_circuit = circuit;
        CPUQVM<double> alone;
        alone.run(alone_program, 1);
        const std::vector<std::complex<double>> want_run = alone.result().state;
        const std::vector<std::complex<double>> want_evolve = CPUQVM<double>().evolve(alone_circuit);

        std::vector<std::vector<std::complex<double>>> got(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                CPUQVM<double> vm;
                if (t % 2 == 0) {
                    vm.run(program, 1);
                    got[static_cast<size_t>(t)] = vm.result().state;
                } else {
                    got[static_cast<size_t>(t)] = vm.evolve(circuit);
                }
            });
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(got[static_cast<size_t>(t)], t % 2 == 0 ? want_run : want_evolve)
                << "round " << round << ", thread " << t;
        EXPECT_EQ(program.qubits_num(), 13u);
        EXPECT_EQ(circuit.qubits().size(), 12u);
    }
}

// Two machines run one fresh program while a third thread copies it: every
// copy reads as the program and each machine gets the state of a machine
// that ran alone. The program nests 160 fresh circuits and sub-programs,
// whose caches the runs' first queries refresh while the copies read them.
// (The copies read them unlocked: glibc aborted on a broken heap.)
TEST(CPUQVM, TwoMachinesRunOneProgramWhileAThirdThreadCopiesIt) {
    const veltra_test::SerialEigen serial;
    for (unsigned round = 0; round < 20; ++round) {
        std::mt19937 rng(round);
        QProg program;
        for (int k = 0; k < 80; ++k) {
            program << random_circuit(10, 3, rng());
            QProg sub;
            sub << random_circuit(10, 3, rng());
            program << sub;
        }
        const QProg alone_program = program;
        CPUQVM<double> alone;
        alone.run(alone_program, 1);
        const std::vector<cd> want = alone.result().state;
        const std::vector<size_t> want_qubits = alone_program.qubits();

        std::vector<std::vector<cd>> got(2);
        std::atomic<int> ready{0}, running{2};
        int copies = 0, wrong_copies = 0;
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < 3) std::this_thread::yield();
                CPUQVM<double> vm;
                vm.run(program, 1);
                got[t] = vm.result().state;
                running.fetch_sub(1);
            });
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < 3) std::this_thread::yield();
            do {
                const QProg copy = program;
                ++copies;
                if (copy.qubits() != want_qubits || copy.qubits_num() != 10) ++wrong_copies;
            } while (running.load() > 0);
        });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(got[0], want) << "round " << round;
        EXPECT_EQ(got[1], want) << "round " << round;
        EXPECT_EQ(wrong_copies, 0) << "of " << copies << " copies, round " << round;
    }
}

