// Programs above ten qubits on the CPU machine (the sizes where runs and
// large evolutions regroup gates into dense blocks) against gate-by-gate
// application in a dense reference, amplitude by amplitude, global phase
// included: `run`, `evolve` with and without a given state, the prepared
// program of every block width, and fused programs.
#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "TestSupport.h"

using namespace Veltra3;
using cd = std::complex<double>;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTolerance = 1e-10;

bool is_projector(int kind) {
    return kind == GateType::P0 || kind == GateType::P1 || kind == GateType::P00 || kind == GateType::P11;
}

// Every kind with a matrix of its own, from the kind table, and ORACLE.
std::vector<const GateKindInfo*> unitary_kinds(bool projectors) {
    std::vector<const GateKindInfo*> kinds;
    for (const GateKindInfo& k : gate_kind_table)
        if ((k.matrix && (projectors || !is_projector(k.number))) || k.number == GateType::ORACLE)
            kinds.push_back(&k);
    return kinds;
}

// Angles spread over (-4, 4), one in six a special angle (where synthesis
// would take a shortcut).
double angle(std::mt19937& rng) {
    static const double special[] = {0.0, kPi / 2, kPi, -kPi / 2, kPi / 4, 1e-9};
    if (rng() % 6 == 0) return special[rng() % 6];
    return std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
}

// A gate of kind `k` on distinct random qubits below `span`: its own
// targets (1 to 4 for ORACLE), then 0 to 3 controls while the gate stays
// within 5 qubits; daggered one time in three.
QGate random_gate(const GateKindInfo& k, size_t span, std::mt19937& rng) {
    std::vector<size_t> q(span);
    for (size_t i = 0; i < span; ++i) q[i] = i;
    std::shuffle(q.begin(), q.end(), rng);
    const size_t targets = k.number == GateType::ORACLE ? 1 + rng() % 4 : static_cast<size_t>(k.qubits);
    const size_t controls = std::min<size_t>(rng() % 4, 5 - targets);
    QGate gate;
    if (k.number == GateType::ORACLE) {
        gate = QOracle({q.begin(), q.begin() + static_cast<long>(targets)},
                       veltra_test::random_unitary(size_t{1} << targets, static_cast<unsigned>(rng())));
    } else {
        std::vector<double> parameters;
        for (int p = 0; p < k.params; ++p) parameters.push_back(angle(rng));
        gate = QGateImplementation::getInstance().implement(
            static_cast<GateType>(k.number), {q.begin(), q.begin() + static_cast<long>(targets)}, {}, parameters);
    }
    const auto first_control = q.begin() + static_cast<long>(targets);
    if (controls > 0) gate.control_in_place({first_control, first_control + static_cast<long>(controls)});
    if (rng() % 3 == 0) gate.dagger_in_place();
    return gate;
}

struct Case {
    unsigned seed;
    size_t n;
    QProg program;
    std::vector<QGate> gates;

    std::string label() const { return "seed " + std::to_string(seed) + ", " + std::to_string(n) + " qubits"; }
};

// Case `seed`: n = 11 .. 16, mostly at the low end (a 16-qubit reference is
// the expensive part); one program in four leaves its top one or two qubits
// idle; one in eight may hold projectors (which keep the program as
// written and may leave no norm to sample); one in three of the others ends
// with measurements (sampled from the final state).
Case random_case(unsigned seed) {
    std::mt19937 rng(seed);
    static const size_t sizes[] = {11, 11, 12, 12, 13, 14, 11, 12, 13, 15, 11, 16};
    const size_t n = sizes[seed % 12];
    Case c{seed, n, QProg(n), {}};
    const size_t span = rng() % 4 == 0 ? n - 1 - rng() % 2 : n;
    const bool projectors = rng() % 8 == 0;
    const auto kinds = unitary_kinds(projectors);
    // First a rotation on every qubit in use, so that controls read both
    // values also from |0...0>.
    for (size_t q = 0; q < span; ++q) {
        c.gates.push_back(RY(q, angle(rng)));
        c.program << c.gates.back();
    }
    const size_t count = n >= 15 ? 18 : 30;
    for (size_t g = 0; g < count; ++g) {
        c.gates.push_back(random_gate(*kinds[rng() % kinds.size()], span, rng));
        c.program << c.gates.back();
    }
    if (!projectors && rng() % 3 == 0)
        for (size_t b = 0; b < 2; ++b) c.program << QMeasure(Qubit(rng() % span), CBit(b));
    return c;
}

// The gates applied one by one to `psi`: each kind's canonical matrix (the
// stored one for ORACLE), adjoint when daggered, on its targets (the first
// the high bit for the kinds whose table row says so), where every control
// reads 1.
Eigen::VectorXcd reference(const std::vector<QGate>& gates, Eigen::VectorXcd psi) {
    for (const QGate& g : gates) {
        const int kind = g.gate_type();
        Eigen::MatrixXcd m =
            kind == GateType::ORACLE ? g.oracle_matrix() : get_unitary_matrix(g.gate_type(), g.parameters());
        if (g.is_dagger()) m.adjointInPlace();
        std::vector<size_t> targets = g.target_qubits();
        if (gate_kind_info(kind).first_target_high) std::reverse(targets.begin(), targets.end());
        psi = veltra_test::apply_embedded(psi, m, targets, g.control_qubits());
    }
    return psi;
}

Eigen::VectorXcd basis0(size_t n) {
    Eigen::VectorXcd v = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
    v[0] = 1;
    return v;
}

template <typename T>
Eigen::VectorXcd to_eigen(const std::vector<std::complex<T>>& a) {
    Eigen::VectorXcd v(static_cast<Eigen::Index>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) v[static_cast<Eigen::Index>(i)] = {a[i].real(), a[i].imag()};
    return v;
}

// Largest amplitude difference, or infinity when the lengths differ.
double distance(const Eigen::VectorXcd& got, const Eigen::VectorXcd& want) {
    if (got.size() != want.size()) return INFINITY;
    return (got - want).cwiseAbs().maxCoeff();
}

QCircuit circuit_of(const std::vector<QGate>& gates) {
    QCircuit c;
    for (const QGate& g : gates) c << g;
    return c;
}

constexpr unsigned kCases = 96;

}  // namespace

TEST(LargePrograms, RunGivesTheGateByGateState) {
    for (unsigned seed = 1; seed <= kCases; ++seed) {
        const Case c = random_case(seed);
        CPUQVM<double> vm;
        vm.run(c.program, 1);
        EXPECT_LT(distance(to_eigen(vm.result().state), reference(c.gates, basis0(c.n))), kTolerance) << c.label();
    }
}

TEST(LargePrograms, EvolveGivesTheGateByGateState) {
    for (unsigned seed = 1; seed <= kCases; ++seed) {
        const Case c = random_case(seed);
        const QCircuit circuit = circuit_of(c.gates);
        const std::vector<size_t> used = circuit.qubits();
        const size_t needed = *std::max_element(used.begin(), used.end()) + 1;
        CPUQVM<double> fresh;
        EXPECT_LT(distance(to_eigen(fresh.evolve(circuit)), reference(c.gates, basis0(needed))), kTolerance)
            << c.label() << ", from |0...0>";

        const Eigen::VectorXcd psi = veltra_test::random_state(c.n, seed);
        const std::vector<cd> start(psi.data(), psi.data() + psi.size());
        CPUQVM<double> given;
        EXPECT_LT(distance(to_eigen(given.evolve(circuit, start)), reference(c.gates, psi)), kTolerance)
            << c.label() << ", from a given state";
    }
}

// The prepared program keeps the register and the classical bits, and
// walked gate by gate it leaves the input's state.
TEST(LargePrograms, PreparedProgramsOfEveryWidthKeepTheStateAndTheRegister) {
    for (unsigned seed = 1; seed <= kCases; ++seed) {
        const Case c = random_case(seed);
        const int width = 2 + static_cast<int>(seed % 4);
        const QProg prepared = prepare_large_program(c.program, width);
        EXPECT_EQ(prepared.qubits_num(), c.n) << c.label();
        EXPECT_EQ(prepared.cbits(), c.program.cbits()) << c.label();
        EXPECT_EQ(prepared.get_measure_nodes().size(), c.program.get_measure_nodes().size()) << c.label();
        const Eigen::VectorXcd psi = veltra_test::random_state(c.n, seed);
        CPUQVM<double> vm;
        vm.evolve(prepared.to_circuit(), {psi.data(), psi.data() + psi.size()});
        EXPECT_LT(distance(to_eigen(vm.current_state()), reference(c.gates, psi)), kTolerance)
            << c.label() << ", width " << width;
    }
}

TEST(LargePrograms, FusedProgramsRunToTheGateByGateState) {
    for (unsigned seed = 1; seed <= kCases; ++seed) {
        const Case c = random_case(seed);
        QProg fused = c.program;
        fused.fusion();
        CPUQVM<double> vm;
        vm.run(fused, 1);
        EXPECT_LT(distance(to_eigen(vm.result().state), reference(c.gates, basis0(c.n))), kTolerance) << c.label();
    }
}

TEST(LargePrograms, SinglePrecisionFollowsDoubleToItsRounding) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const Case c = random_case(seed);
        const Eigen::VectorXcd want = reference(c.gates, basis0(c.n));
        CPUQVM<float> vm;
        vm.run(c.program, 1);
        EXPECT_LT(distance(to_eigen(vm.result().state), want), 2e-5) << c.label() << ", run";
        CPUQVM<float> ev;
        const std::vector<std::complex<float>> zero = [&] {
            std::vector<std::complex<float>> v(size_t{1} << c.n);
            v[0] = 1;
            return v;
        }();
        EXPECT_LT(distance(to_eigen(ev.evolve(circuit_of(c.gates), zero)), want), 2e-5) << c.label() << ", evolve";
    }
}

// Qubit 0 set, measured (a certain outcome) and then acted on again: the
// program runs as written, shot by shot, to the state of its gates.
TEST(LargePrograms, CertainMidCircuitMeasurementKeepsTheGateByGateState) {
    const auto kinds = unitary_kinds(false);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        const size_t n = 11 + seed % 2;
        QProg program(n);
        program << X(0) << QMeasure(Qubit(0), CBit(0));
        std::vector<QGate> gates{X(0)};
        for (int g = 0; g < 30; ++g) {
            gates.push_back(random_gate(*kinds[rng() % kinds.size()], n, rng));
            program << gates.back();
        }
        CPUQVM<double> vm;
        vm.run(program, 2);
        EXPECT_LT(distance(to_eigen(vm.result().state), reference(gates, basis0(n))), kTolerance) << "seed " << seed;
    }
}

// Two programs whose state above ten qubits once came back off by 2e-5 and
// by a global phase: each gives its ten-qubit state, with the phase.
TEST(LargePrograms, ProgramsGiveTheirTenQubitStateAtElevenAndSixteen) {
    Eigen::MatrixXcd h(2, 2), y(2, 2);
    h << 1, 1, 1, -1;
    h /= std::sqrt(2.0);
    y << 0, cd(0, -1), cd(0, 1), 0;
    // CCY on 6 controlled by 7 and 8, H on 5 (bit k of the index is target k).
    const Eigen::MatrixXcd ccy_h = veltra_test::embed_controlled(y, {1}, {2, 3}, 4) * veltra_test::embed(h, {0}, 4);
    for (const size_t n : {10u, 11u, 16u}) {
        Eigen::VectorXcd plus = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
        plus[0] = plus[1 << 5] = 1.0 / std::sqrt(2.0);

        QProg oracle(n);
        oracle << QOracle({5, 6, 7, 8}, ccy_h);
        QProg merged(n);
        merged << H(5) << Y(6).control(std::vector<size_t>{7, 8});
        merged.fusion();
        QProg controls(n);
        controls << H(5).control(std::vector<size_t>{2, 0, n - 1}) << X(8).dagger().control(std::vector<size_t>{2, 0});
        struct Program {
            const char* label;
            const QProg& program;
            const Eigen::VectorXcd& want;
        };
        const Eigen::VectorXcd zero = basis0(n);
        for (const Program& p : {Program{"oracle CCY x H", oracle, plus}, Program{"fused H, CCY", merged, plus},
                                 Program{"controls reading 0", controls, zero}}) {
            CPUQVM<double> vm;
            vm.run(p.program, 1);
            EXPECT_LT(distance(to_eigen(vm.result().state), p.want), 1e-12) << p.label << ", " << n << " qubits";
            CPUQVM<double> ev;
            EXPECT_LT(distance(to_eigen(ev.evolve(p.program.to_circuit(), {zero.data(), zero.data() + zero.size()})),
                               p.want),
                      1e-12)
                << p.label << ", " << n << " qubits, evolve";
        }
    }
}

// A register whose highest qubits no gate touches keeps its size through
// preparation and run, and a measurement inside a nested program stays.
TEST(LargePrograms, PreparationKeepsTheRegisterAndTheClassicalBits) {
    QProg small(7);
    small << H(0) << CNOT(0, 5) << RZ(3, 0.3) << QMeasure(Qubit(5), CBit(2));
    const QProg prepared = prepare_large_program(small);
    EXPECT_EQ(prepared.qubits_num(), 7u);
    EXPECT_EQ(prepared.cbits_num(), 3u);

    QProg nested;
    nested << RY(4, 0.7) << QMeasure(Qubit(4), CBit(1));
    QProg large(13);
    large << H(0) << CNOT(0, 10) << nested;
    const QProg prepared_large = prepare_large_program(large);
    EXPECT_EQ(prepared_large.qubits_num(), 13u);
    EXPECT_EQ(prepared_large.cbits(), std::vector<size_t>{1});
    CPUQVM<double> vm;
    vm.run(large, 1);
    EXPECT_LT(distance(to_eigen(vm.result().state), reference({H(0), CNOT(0, 10), RY(4, 0.7)}, basis0(13))), 1e-12);
}
