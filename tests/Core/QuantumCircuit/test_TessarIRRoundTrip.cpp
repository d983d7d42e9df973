// Text written by the TessarIR writer and read back by the compiler gives the
// same operations and the same unitary, and writing the result again gives
// the same text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "CircuitTestHelpers.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "MemoryRoom.h"

using namespace Veltra3;
using veltra_test::sequence_unitary;

namespace {

// Parameters are written with 16 decimals, so a read-back angle is within
// 1e-16 of the written one.
constexpr unsigned int kPrecision = 16;

// Kinds with a unitary matrix that the compiler reads back under their own
// name. Left out: the projectors (not unitary), MS (the compiler has no such
// statement) and TOFFOLI (read back as X under two controls; checked apart).
std::vector<GateType> readable_kinds() {
    std::vector<GateType> kinds;
    for (const auto& info : gate_kind_table) {
        const auto kind = static_cast<GateType>(info.number);
        if (!info.named || !info.matrix) continue;
        if (kind == GateType::P0 || kind == GateType::P1 || kind == GateType::P00 || kind == GateType::P11 ||
            kind == GateType::MS || kind == GateType::TOFFOLI)
            continue;
        kinds.push_back(kind);
    }
    return kinds;
}

// Kind, targets, sorted controls, dagger flag, parameters to 1e-12.
void expect_same_gates(const std::vector<QGate>& got, const std::vector<QGate>& want, const std::string& text) {
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
        const QGate& a = got[i];
        const QGate& b = want[i];
        EXPECT_EQ(a.gate_type(), b.gate_type()) << i << "\n" << text;
        EXPECT_EQ(a.target_qubits(), b.target_qubits()) << i << "\n" << text;
        auto ca = a.control_qubits();
        auto cb = b.control_qubits();
        std::sort(ca.begin(), ca.end());
        std::sort(cb.begin(), cb.end());
        EXPECT_EQ(ca, cb) << i << "\n" << text;
        EXPECT_EQ(a.is_dagger(), b.is_dagger()) << i << "\n" << text;
        const auto pa = a.parameters();
        const auto pb = b.parameters();
        ASSERT_EQ(pa.size(), pb.size()) << i << "\n" << text;
        for (size_t k = 0; k < pa.size(); ++k) EXPECT_NEAR(pa[k], pb[k], 1e-12) << i << "\n" << text;
    }
}

void expect_same_unitary(const std::vector<QGate>& got, const std::vector<QGate>& want, size_t n) {
    EXPECT_TRUE(sequence_unitary(got, n).isApprox(sequence_unitary(want, n), 1e-12));
}

class RandomGates {
public:
    explicit RandomGates(unsigned seed) : engine_(seed) {}

    // A gate of a readable kind on distinct qubits below n, sometimes
    // daggered, sometimes under extra controls (in ascending order: the
    // compiler keeps a CONTROL line's qubits sorted).
    QGate gate(size_t n) {
        static const std::vector<GateType> kinds = readable_kinds();
        const GateType kind = kinds[pick(kinds.size())];
        const auto& info = gate_kind_info(kind);
        std::vector<size_t> qubits(n);
        for (size_t q = 0; q < n; ++q) qubits[q] = q;
        std::shuffle(qubits.begin(), qubits.end(), engine_);
        std::vector<size_t> targets(qubits.begin(), qubits.begin() + info.qubits);
        std::vector<double> parameters;
        std::uniform_real_distribution<double> angle(-std::numbers::pi, std::numbers::pi);
        for (int k = 0; k < info.params; ++k) parameters.push_back(angle(engine_));
        QGate g(kind, targets, parameters);
        if (pick(2) == 0) g.dagger_in_place();
        if (pick(3) == 0 && n > targets.size()) {
            std::vector<size_t> controls(qubits.begin() + info.qubits,
                                         qubits.begin() + info.qubits + 1 + pick(n - targets.size()));
            std::sort(controls.begin(), controls.end());
            g.control_in_place(controls);
        }
        return g;
    }

    size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(engine_); }

private:
    std::mt19937 engine_;
};

}  // namespace

TEST(TessarIRRoundTrip, EveryReadableKindPlainDaggeredAndControlled) {
    for (const GateType kind : readable_kinds()) {
        const auto& info = gate_kind_info(kind);
        // Targets in falling order, so a reader that sorted them would show.
        std::vector<size_t> targets;
        for (int k = info.qubits; k > 0; --k) targets.push_back(static_cast<size_t>(k));
        std::vector<double> parameters;
        for (int k = 0; k < info.params; ++k) parameters.push_back(0.3 - 0.7 * k);
        const QGate plain(kind, targets, parameters);
        for (const QGate& g : {plain, plain.dagger(), plain.control({0}), plain.dagger().control({0})}) {
            QProg p;
            p << g;
            const std::string text = p.tessarir(kPrecision);
            const QProg back(text, false);
            expect_same_gates(back.gate_operations(), {g}, text);
            expect_same_unitary(back.gate_operations(), {g}, 4);
            EXPECT_EQ(back.tessarir(kPrecision), text);
        }
    }
}

TEST(TessarIRRoundTrip, ToffoliReadsBackAsDoublyControlledX) {
    QProg p;
    p << QGate(GateType::TOFFOLI, {2, 0, 1}, {});
    const QProg back(p.tessarir(kPrecision), false);
    expect_same_unitary(back.gate_operations(), p.gate_operations(), 3);
}

TEST(TessarIRRoundTrip, RandomProgramsOfGatesAndMarkedCircuits) {
    constexpr size_t n = 5;
    RandomGates random(2024);
    for (int trial = 0; trial < 12; ++trial) {
        QProg p;
        for (int op = 0; op < 14; ++op) {
            if (random.pick(4) != 0) {
                p << random.gate(n);
                continue;
            }
            // A circuit of gates on qubits 0..2, then controlled by 3 or
            // daggered or both; the program writes it gate by gate.
            QCircuit c;
            for (int k = 0; k < 3; ++k) c << random.gate(3);
            if (random.pick(2) == 0) c.control_in_place({3});
            if (random.pick(2) == 0) c.dagger_in_place();
            p << c;
        }
        const std::string text = p.tessarir(kPrecision);
        const QProg back(text, false);
        expect_same_gates(back.gate_operations(), p.gate_operations(), text);
        expect_same_unitary(back.gate_operations(), p.gate_operations(), n);
        EXPECT_EQ(back.tessarir(kPrecision), text);
    }
}

TEST(TessarIRRoundTrip, CircuitTextKeepsTheCircuitsEffect) {
    // Whole-circuit marks (one CONTROL line and one DAGGER block), partial
    // marks (each operation with its own), and a marked sub-circuit.
    QCircuit whole;
    whole << H(1) << RX(2, 0.3) << CNOT(1, 2);
    whole.control_in_place({0});
    whole.dagger_in_place();

    QCircuit sub;
    sub << T(3) << CNOT(3, 1) << RZ(1, -1.1);
    sub.control_in_place({4, 0});
    sub.dagger_in_place();
    QCircuit partial;
    partial << H(1);
    partial.control_in_place({0});
    partial << RY(2, 0.3);
    partial.dagger_in_place();
    partial << S(2) << sub;

    for (const QCircuit* c : {&whole, &partial}) {
        const std::string text = c->tessarir(kPrecision);
        const QProg back(text, false);
        expect_same_unitary(back.gate_operations(), c->gate_operations(), 5);
    }
}

TEST(TessarIRRoundTrip, BranchesLoopsAndMeasurements) {
    const std::string text = "QINIT 3\nCREG 3\n"
                             "H q[0]\nMEASURE q[0],c[0]\n"
                             "QIF c[0]\nX q[1]\n"
                             "QELSEIF c[1],c[2]\nQWHILE c[2]\nRY q[2],(0.5000)\nMEASURE q[2],c[2]\nQENDWHILE\n"
                             "QELSE\nY q[1]\nQENDIF\n"
                             "MEASURE q[1],c[1]\n";
    const QProg p(text, false);
    EXPECT_EQ(p.tessarir(4), text);

    // The same through a file.
    const std::string path = ::testing::TempDir() + "tessarir_round_trip.ir";
    {
        std::ofstream out(path);
        out << text;
    }
    EXPECT_EQ(QProg(path, true).tessarir(4), text);
    std::remove(path.c_str());
}

// The length a writer asks the memory check for before it builds a text is
// never less than the text it builds, whatever the program holds: room one
// byte short of the text is refused, room of twice the text is granted, and
// with room the text is the same.
TEST(TessarIRRoundTrip, RandomTextsAskForTheirLengthFirst) {
    const unsigned seed = 77001;
    RandomGates random(seed);
    std::mt19937 draw(seed);
    for (int trial = 0; trial < 150; ++trial) {
        const auto precision = static_cast<unsigned int>(random.pick(24));
        QCircuit circuit;
        QProg prog;
        QProg inner;
        for (size_t op = 0, ops = 1 + random.pick(20); op < ops; ++op) {
            switch (random.pick(5)) {
                case 0: {
                    // Marks over part of the circuit or all of it.
                    QCircuit c;
                    for (size_t k = 0, n = 1 + random.pick(3); k < n; ++k) c << random.gate(3);
                    if (random.pick(2) == 0) c.control_in_place({3 + random.pick(200)});
                    if (random.pick(2) == 0) c.dagger_in_place();
                    if (random.pick(2) == 0) c << random.gate(3);
                    circuit << c;
                    prog << c;
                    break;
                }
                case 1: {
                    // Angles of every size, and indices of many digits.
                    const double angle = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(draw),
                                                    static_cast<int>(random.pick(2000)) - 1000);
                    const QGate g = RX(random.pick(100000), angle);
                    circuit << g;
                    prog << g;
                    break;
                }
                case 2:
                    prog << QMeasure(random.pick(30), random.pick(5000));
                    break;
                case 3:
                    inner << random.gate(6);
                    prog << inner;
                    break;
                default: {
                    const QGate g = random.gate(6);
                    circuit << g;
                    prog << g;
                    break;
                }
            }
        }
        const auto check = [&](const char* what, const std::function<std::string()>& write) {
            const std::string text = write();
            if (!text.empty()) {
                veltra_test::MemoryRoom room(text.size() - 1);
                EXPECT_NE(veltra_test::memory_refusal([&] { (void)write(); }), "accepted")
                    << what << ", seed " << seed << " trial " << trial << "\n" << text;
            }
            {
                // The bound stays close to the text: marks written once
                // are counted once, indices at their own digits.
                veltra_test::MemoryRoom room(2 * text.size());
                EXPECT_EQ(veltra_test::memory_refusal([&] { (void)write(); }), "accepted")
                    << what << ", seed " << seed << " trial " << trial << "\n" << text;
            }
            veltra_test::MemoryRoom room(size_t{4} << 20);
            EXPECT_EQ(write(), text) << what << ", seed " << seed << " trial " << trial;
        };
        check("program", [&] { return prog.tessarir(precision); });
        check("circuit", [&] { return circuit.tessarir(precision); });
        // The bodies alone, without the slack of the header's bound.
        check("program body", [&] {
            size_t q = 0, c = 0;
            return prog.ir_str(q, c, precision);
        });
        check("circuit body", [&] {
            size_t q = 0;
            return circuit.ir_str(q, precision);
        });
    }
}

