#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/SimulationTranspiler.h"
#include "FrontTestSupport.h"
#include "SubgraphSearchLimit.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"

using namespace Veltra3;

namespace {

// Random gates of one to three qubits on 0 .. n-1, daggers included.
std::vector<QGate> random_gates(size_t n, size_t count, unsigned seed, size_t first_qubit = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<QGate> gates;
    for (size_t g = 0; g < count; ++g) {
        std::vector<size_t> q;
        for (size_t i = first_qubit; i < n; ++i) q.push_back(i);
        std::shuffle(q.begin(), q.end(), rng);
        QGate gate;
        switch (rng() % 8) {
            case 0: gate = H(q[0]); break;
            case 1: gate = RY(q[0], angle(rng)); break;
            case 2: gate = U4(q[0], angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 3: gate = CNOT(q[0], q[1]); break;
            case 4: gate = RZX(q[0], q[1], angle(rng)); break;
            case 5: gate = CP(q[0], q[1], angle(rng)); break;
            case 6: gate = QGate(GateType::TOFFOLI, {q[0], q[1], q[2]}, {}); break;
            default: gate = H(q[0]).control(std::vector<size_t>{q[1]}); break;
        }
        if (rng() % 3 == 0) gate.dagger_in_place();
        gates.push_back(gate);
    }
    return gates;
}

Eigen::VectorXcd reference(const std::vector<QGate>& gates, size_t n) {
    Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
    psi[0] = 1;
    for (const QGate& g : gates) {
        std::vector<size_t> qs = g.qubits();
        std::sort(qs.begin(), qs.end());
        psi = veltra_test::apply_embedded(psi, g.matrix(true), qs);
    }
    return psi;
}

Eigen::VectorXcd to_eigen(const std::vector<std::complex<double>>& a) {
    return Eigen::Map<const Eigen::VectorXcd>(a.data(), static_cast<Eigen::Index>(a.size()));
}

// An 11- or 12-qubit program and the gates whose state it must leave. With
// `mid`, qubit 0 is set, measured and then used as a control: its outcome is
// certain, so the state is that of the gates alone.
struct Large {
    QProg program;
    std::vector<QGate> gates;
    size_t n;
};

Large large_program(size_t n, unsigned seed, bool mid) {
    Large l{QProg(), random_gates(n, 150, seed, mid ? 1 : 0), n};
    if (mid) {
        l.gates.insert(l.gates.begin(), X(0));
        l.gates.insert(l.gates.begin() + 60, CNOT(0, 5));
        l.gates.push_back(CZ(0, 7));
    }
    for (size_t i = 0; i < l.gates.size(); ++i) {
        l.program << l.gates[i];
        if (mid && i == 0) l.program << QMeasure(Qubit(0), CBit(0));
    }
    // A final measurement of an uncertain qubit collapses the state unless
    // it is the only, terminal one (then the shots are drawn from the state).
    if (!mid) l.program << QMeasure(Qubit(3), CBit(1));
    return l;
}

}  // namespace

TEST(SimulationTranspiler, InstalledAtLoadAndOptimising) {
    const SimulationTranspiler hook = simulation_transpiler();
    ASSERT_NE(hook, nullptr);
    QProg p;
    for (size_t q = 0; q < 11; ++q) p << H(q);
    p << CNOT(0, 1) << CNOT(0, 1) << RZ(3, 0.1) << RZ(3, 0.2) << QMeasure(Qubit(4), CBit(0));
    const QProg out = hook(p);
    EXPECT_EQ(out.get_measure_nodes().size(), 1u);
    for (const QGate& g : out.gate_operations(false)) EXPECT_NE(g.gate_type(), GateType::CNOT);
    EXPECT_LT(out.gate_operations(false).size(), p.gate_operations(false).size());
}

// The machine's large-program path against the dense reference, with a
// certain mid-circuit measurement and without, in both precisions.
TEST(SimulationTranspiler, LargeProgramsEqualDirectSimulation) {
    for (const bool mid : {false, true})
        for (const size_t n : {11u, 12u}) {
            const Large l = large_program(n, static_cast<unsigned>(n * 7 + mid), mid);
            const Eigen::VectorXcd want = reference(l.gates, n);
            CPUQVM<double> vm;
            vm.run(l.program, 4);
            EXPECT_LT(veltra_test::distance_up_to_phase(to_eigen(vm.result().state), want), 1e-9)
                << n << " qubits, mid-circuit " << mid;
            CPUQVM<float> vmf;
            vmf.run(l.program, 1);
            EXPECT_LT(veltra_test::distance_up_to_phase(to_eigen(vmf.result().state), want), 1e-4)
                << n << " qubits (float), mid-circuit " << mid;
        }
}

// Machines on several threads reach the shared default passes through the
// hook while routed transpilations run beside them: each routed output stays
// on the chip's edges (a skip flag set by another run would leave it
// unrouted) and each machine's state stays right.
TEST(SimulationTranspiler, ConcurrentMachinesBesideRoutedTranspilations) {
    const veltra_test::GenerousSubgraphSearch generous;
    const auto line = generate_topology(6, "linear");
    QProg routed_input;
    for (const QGate& g : random_gates(6, 40, 5)) routed_input << g;
    std::vector<Large> programs;
    std::vector<Eigen::VectorXcd> wanted;
    for (unsigned i = 0; i < 4; ++i) {
        programs.push_back(large_program(11 + i % 2, 40 + i, i % 2 == 1));
        wanted.push_back(reference(programs.back().gates, programs.back().n));
    }
    std::atomic<int> state_faults{0}, edge_faults{0}, thrown{0};
    // A run that wrongly routes (no chip) or skips routing may also throw.
    auto guarded = [&](const std::function<void()>& body) {
        return [&thrown, body] {
            try {
                body();
            } catch (const std::exception&) {
                ++thrown;
            }
        };
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < programs.size(); ++t)
        threads.emplace_back(guarded([&, t] {
            for (int round = 0; round < 4; ++round) {
                CPUQVM<double> vm;
                vm.run(programs[t].program, 2);
                if (veltra_test::distance_up_to_phase(to_eigen(vm.result().state), wanted[t]) > 1e-9) ++state_faults;
            }
        }));
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(guarded([&] {
            for (int round = 0; round < 20; ++round) {
                const QProg out = Transpiler().transpile(routed_input, line, {}, round % 3, {"CZ", "U3"});
                for (const QGate& g : out.gate_operations(false)) {
                    if (g.qubits_num() != 2) continue;
                    const auto q = g.qubits();
                    const size_t lo = std::min(q[0], q[1]), hi = std::max(q[0], q[1]);
                    if (hi != lo + 1) ++edge_faults;
                }
            }
        }));
    for (auto& t : threads) t.join();
    EXPECT_EQ(state_faults.load(), 0);
    EXPECT_EQ(edge_faults.load(), 0);
    EXPECT_EQ(thrown.load(), 0);
}
