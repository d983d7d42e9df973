#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/NoisySchedule.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "AllocationWatch.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QuantumState.h"
#include "ErrorText.h"
#include "MemoryRoom.h"
#include "NoisyPrograms.h"
#include "TestSupport.h"
#include "Utils/NameGenerator.h"

VELTRA_COUNT_ALLOCATIONS()

using namespace Veltra3;

namespace {

using ReadOut = std::vector<std::vector<double>>;

const QGate& gate_at(const QProg& prog, size_t i) { return std::get<QGate>(prog.operation_list.at(i)); }

// The single gate of an error circuit, as (kind, qubit).
std::pair<GateType, size_t> pauli_at(const QProg& prog, size_t i) {
    const auto gates = std::get<QCircuit>(prog.operation_list.at(i)).gate_operations();
    EXPECT_EQ(gates.size(), 1u);
    return {gates.at(0).gate_type(), gates.at(0).target_qubits().at(0)};
}

}  // namespace

TEST(NoiseCircuit, GateThenItsErrorsAndReadOutOnMeasurements) {
    NoiseModel model;
    model.add_all_qubit_quantum_error(pauli_x_error(1.0), GateType::H);  // always X
    model.add_all_qubit_quantum_error(amplitude_damping_error(0.2), GateType::CNOT);
    model.add_all_qubit_quantum_error(pauli_z_error(1.0), GateType::CNOT);
    const ReadOut all{{0.9, 0.1}, {0.2, 0.8}}, own{{0.7, 0.3}, {0.0, 1.0}};
    model.add_all_qubit_read_out_error(all);
    model.add_read_out_error(own, 4);

    QProg inner;
    inner << QMeasure(4, 1);
    QProg prog;
    prog << H(0) << CNOT(0, 4) << QGate(GateType::BARRIER, {0, 4}, {}) << QMeasure(0, 0) << inner << X(2);

    const QProg noisy = NoiseCircuit::rewrite(prog, model);
    const auto& ops = noisy.operation_list;
    ASSERT_EQ(ops.size(), 8u);
    EXPECT_EQ(gate_at(noisy, 0).gate_type(), GateType::H);
    EXPECT_EQ(pauli_at(noisy, 1), std::make_pair(GateType::X, size_t{0}));
    EXPECT_EQ(gate_at(noisy, 2).gate_type(), GateType::CNOT);
    EXPECT_EQ(gate_at(noisy, 2).target_qubits(), (std::vector<size_t>{0, 4}));
    // CNOT's errors in the model's order: the Kraus pair, then Z on both.
    const auto& node = std::get<Karus>(ops[3]);
    EXPECT_EQ(node.qubits(), (std::vector<size_t>{0, 4}));
    const auto damp = amplitude_damping_error(0.2);
    EXPECT_EQ(node.karus_matrices(), damp.tensor(damp).karus_matrices());
    const auto zz = std::get<QCircuit>(ops[4]).gate_operations();
    ASSERT_EQ(zz.size(), 2u);
    EXPECT_EQ(zz[0].gate_type(), GateType::Z);
    EXPECT_EQ(zz[0].target_qubits()[0], 0u);
    EXPECT_EQ(zz[1].target_qubits()[0], 4u);
    // The barrier is gone; measurements carry the qubit's own matrix, else the
    // all-qubit one; the nested program is flattened into the same list.
    EXPECT_EQ(std::get<QMeasure>(ops[5]).get_read_out_probs(), all);
    EXPECT_EQ(std::get<QMeasure>(ops[6]).get_qubit(), 4u);
    EXPECT_EQ(std::get<QMeasure>(ops[6]).get_read_out_probs(), own);
    EXPECT_EQ(gate_at(noisy, 7).gate_type(), GateType::X);  // no error noted for X

    // Without read-out entries a measurement keeps its own matrix.
    QProg measured;
    QMeasure m(1, 0);
    m.set_read_out_error(own);
    measured << m;
    EXPECT_EQ(std::get<QMeasure>(NoiseCircuit::rewrite(measured, NoiseModel()).operation_list.at(0)).get_read_out_probs(),
              own);
}

TEST(NoiseCircuit, DaggerAndControlsReachTheGateNotItsErrors) {
    NoiseModel model;
    model.add_all_qubit_quantum_error(pauli_y_error(1.0), GateType::S);
    model.add_quantum_error(pauli_x_error(1.0), GateType::X, {1});

    // A daggered circuit: S with its dagger flag set, then the error on qubit 0.
    QCircuit daggered;
    daggered << S(0) << T(0);
    QProg prog;
    prog << daggered.dagger();
    QProg noisy = NoiseCircuit::rewrite(prog, model);
    ASSERT_EQ(noisy.operation_list.size(), 3u);
    EXPECT_EQ(gate_at(noisy, 0).gate_type(), GateType::T);
    EXPECT_TRUE(gate_at(noisy, 0).is_dagger());
    EXPECT_EQ(gate_at(noisy, 1).gate_type(), GateType::S);
    EXPECT_TRUE(gate_at(noisy, 1).is_dagger());
    EXPECT_EQ(pauli_at(noisy, 2), std::make_pair(GateType::Y, size_t{0}));

    // A gate with its own control 3 in a circuit controlled by qubit 2: the
    // emitted gate has controls {2, 3}; the error for X noted on qubit 1 acts
    // on the target only. The same gate on target 0 (its control noted) is
    // not noisy.
    QCircuit inner;
    inner << X(1).control({3}) << X(0).control({1});
    QProg controlled;
    controlled << inner.control({2});
    noisy = NoiseCircuit::rewrite(controlled, model);
    ASSERT_EQ(noisy.operation_list.size(), 3u);
    EXPECT_EQ(gate_at(noisy, 0).control_qubits(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(gate_at(noisy, 0).target_qubits(), (std::vector<size_t>{1}));
    const auto error = std::get<QCircuit>(noisy.operation_list[1]).gate_operations();
    ASSERT_EQ(error.size(), 1u);
    EXPECT_TRUE(error[0].control_qubits().empty());
    EXPECT_EQ(error[0].target_qubits(), (std::vector<size_t>{1}));
    EXPECT_EQ(gate_at(noisy, 2).control_qubits(), (std::vector<size_t>{1, 2}));
}

TEST(NoiseCircuit, Refusals) {
    NoiseModel model;
    veltra_test::CaptureStderr err;
    QProg with_karus;
    with_karus << Karus({0}, {{1, 0, 0, 1}});
    EXPECT_THROW(NoiseCircuit::rewrite(with_karus, model), std::runtime_error);

    // A two-qubit Kraus error noted for a one-qubit kind cannot act on one target.
    const auto damp = amplitude_damping_error(0.1);
    model.add_all_qubit_quantum_error(damp.tensor(damp), GateType::H);
    QProg prog;
    prog << H(0);
    try {
        NoiseCircuit::rewrite(prog, model);
        ADD_FAILURE() << "mis-sized Kraus operators accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "noisy gate 11: a Kraus operator of 16 entries cannot act on 1 target qubit(s).");
    }

    // A Kraus error whose set was emptied afterwards.
    auto emptied = amplitude_damping_error(0.1);
    emptied.set_karus_matrices({});
    NoiseModel empty_model;
    empty_model.add_all_qubit_quantum_error(emptied, GateType::X);
    QProg x;
    x << X(0);
    try {
        NoiseCircuit::rewrite(x, empty_model);
        ADD_FAILURE() << "empty Kraus set accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "noisy gate 5: the error has no Kraus operators.");
    }
}

TEST(NoiseCircuit, SharedInstanceFollowsTheMachineSteps) {
    NoiseModel model;
    model.add_all_qubit_quantum_error(pauli_z_error(1.0), GateType::H);
    auto& walker = NoiseCircuit::get_instance();
    EXPECT_EQ(&walker, &NoiseCircuit::get_instance());
    QProg prog;
    prog << H(3);
    for (int use = 0; use < 2; ++use) {  // a second use starts from a fresh program
        walker.set_noise_model(model);
        walker.process(prog);
        ASSERT_EQ(walker.program().operation_list.size(), 2u);
        EXPECT_EQ(pauli_at(walker.program(), 1), std::make_pair(GateType::Z, size_t{3}));
    }
}

// Shot by shot, as a noisy run does it: rewrite, then simulate from |0...0>.
TEST(NoiseCircuit, NoisyShotsShiftOutcomeFrequencies) {
    struct Case {
        const char* name;
        NoiseModel model;
        double p_c0;  // probability that classical bit 0 reads 1
        double p_c1;
    };
    std::vector<Case> cases;
    {
        NoiseModel m;  // true c0 = 1, c1 = 0
        m.add_read_out_error({{1.0, 0.0}, {0.2, 0.8}}, 0);
        m.add_all_qubit_read_out_error({{0.9, 0.1}, {0.0, 1.0}});
        cases.push_back({"read-out", m, 0.8, 0.1});
    }
    {
        NoiseModel m;
        m.add_all_qubit_quantum_error(pauli_x_error(0.3), GateType::X);
        cases.push_back({"bit flip after X", m, 0.7, 0.0});
    }
    {
        NoiseModel m;
        m.add_all_qubit_quantum_error(amplitude_damping_error(0.3), GateType::X);
        cases.push_back({"amplitude damping after X", m, 0.7, 0.0});
    }
    QProg prog;
    prog << X(0) << QMeasure(0, 0) << QMeasure(1, 1);
    const size_t shots = 10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuantumState<QStateCPU<double>> machine;
        machine.result().reset(2);
        for (size_t s = 0; s < shots; ++s) {
            const QProg noisy = NoiseCircuit::rewrite(prog, c.model);
            machine.reset_traversal();
            machine.set_optimize_status(false);
            machine.state().init_state(2, {});
            machine.process_operations(noisy.operation_list, false);
            machine.result().store_measure_result();
        }
        // Outcome strings put classical bit 1 first.
        const std::map<std::string, double> expected{{"00", (1 - c.p_c1) * (1 - c.p_c0)},
                                                     {"01", (1 - c.p_c1) * c.p_c0},
                                                     {"10", c.p_c1 * (1 - c.p_c0)},
                                                     {"11", c.p_c1 * c.p_c0}};
        size_t total = 0;
        for (const auto& [key, count] : machine.result().counts) {
            ASSERT_TRUE(expected.count(key)) << key;
            total += count;
        }
        EXPECT_EQ(total, shots);
        for (const auto& [key, prob] : expected) {
            const auto it = machine.result().counts.find(key);
            const double count = it == machine.result().counts.end() ? 0.0 : static_cast<double>(it->second);
            const double sigma = std::sqrt(shots * prob * (1 - prob));
            EXPECT_LE(std::abs(count - shots * prob), 5 * sigma + 1e-9) << key;
        }
    }
}

namespace {

// Elements of a noisy program as text: gates with their flags and
// parameters, Pauli circuits by their gates, Kraus nodes with their
// operators, measurements with their read-out matrices.
std::string gate_text(const QGate& g) {
    return fmt::format("G{} t{} c{} d{} p{}", static_cast<int>(g.gate_type()), g.target_qubits(), g.control_qubits(),
                       g.is_dagger(), g.parameters());
}

std::string element_text(const QProgOperation& op) {
    if (const auto* g = std::get_if<QGate>(&op)) return gate_text(*g);
    if (const auto* c = std::get_if<QCircuit>(&op)) {
        std::string text = "C";
        for (const auto& g : c->gate_operations()) text += " " + gate_text(g);
        return text;
    }
    if (const auto* k = std::get_if<Karus>(&op)) {
        std::string text = fmt::format("K q{}", k->qubits());
        for (const auto& m : k->karus_matrices())
            for (const auto& z : m) text += fmt::format(" {:.17g},{:.17g}", z.real(), z.imag());
        return text;
    }
    const auto& m = std::get<QMeasure>(op);
    return fmt::format("M{}->{} r{}", m.get_qubit(), m.get_cbit().index, m.get_read_out_probs());
}

// A sink that writes down what it is handed, and whether its walk state was
// that of a program's top level each time.
class Transcript : public QProgProcessor {
public:
    std::vector<std::string> lines;
    bool top_level = true;

    void process_gate(const QGate& gate) override { note(gate); }
    void process_circuit(const QCircuit& circuit) override { note(circuit); }
    void process_karus(const Karus& karus) override { note(karus); }
    void process_measure(const QMeasure& measure) override { note(measure); }

private:
    template <typename T>
    void note(const T& element) {
        top_level = top_level && !m_traversal_info.is_dagger && m_traversal_info.controls.empty();
        lines.push_back(element_text(QProgOperation(element)));
    }
};

std::vector<std::string> program_text(const QProg& prog) {
    std::vector<std::string> lines;
    for (const auto& op : prog.operation_list) lines.push_back(element_text(op));
    return lines;
}

// The number in a generated name "<prefix>_<n>".
long name_number(const std::string& name) { return std::stol(name.substr(name.rfind('_') + 1)); }

// `gates` gates H and RX on four qubits, a CNOT now and then, each qubit
// measured at the end.
QProg long_program(size_t gates) {
    QProg p;
    for (size_t g = 0; g < gates; ++g) {
        if (g % 16 == 15)
            p << CNOT(g % 4, (g + 1) % 4);
        else if (g % 2 == 0)
            p << H(g % 4);
        else
            p << RX(g % 4, 0.1 * static_cast<double>(g % 7));
    }
    for (size_t q = 0; q < 4; ++q) p << QMeasure(q, q);
    return p;
}

// Errors on every noisy element of long_program: letters drawn on every
// gate (X always, so every Pauli circuit holds a letter on each target),
// depolarizing on top, a Kraus pair on CNOT and read-out errors.
NoiseModel busy_model() {
    NoiseModel model;
    model.add_all_qubit_quantum_error(pauli_x_error(1.0), {GateType::H, GateType::RX, GateType::CNOT});
    model.add_all_qubit_quantum_error(depolarizing_error(0.3), {GateType::H, GateType::RX});
    model.add_all_qubit_quantum_error(amplitude_damping_error(0.2), GateType::CNOT);
    model.add_all_qubit_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    return model;
}

}  // namespace

// The count names the noisy program's elements exactly and bounds their
// bytes (each element's slot and heap), on seeded noisy programs of every
// channel family.
TEST(NoiseCircuit, NoisySizeCountsTheElementsAndBoundsTheirBytes) {
    auto check = [](const QProg& source, const NoiseModel& model, const std::string& label) {
        NoiseCircuit counter(model);
        const OperationHandler::CopySize size = counter.noisy_size(source);
        const QProg noisy = NoiseCircuit::rewrite(source, model);
        EXPECT_EQ(size.count, noisy.operation_list.size()) << label;
        size_t bytes = 0;
        for (const auto& op : noisy.operation_list) bytes += sizeof(QProgOperation) + OperationHandler::heap_bytes(op);
        EXPECT_LE(bytes, size.bytes) << label;
        EXPECT_GE(static_cast<double>(bytes), 0.5 * static_cast<double>(size.bytes)) << label;
    };
    for (unsigned seed = 1; seed <= 150; ++seed) {
        const veltra_test::NoisyCase c = veltra_test::random_noisy_case(seed);
        check(c.program, c.model, "seed " + std::to_string(seed) + ":" + c.description);
    }
    check(long_program(400), busy_model(), "letters on every noisy gate");
}

// Rewriting asks for the noisy program before it makes any of it: in a room
// one byte short of the count nothing is drawn (no error circuit takes a
// name), and the refusal is the memory error naming the program; in the
// room of the count it is built.
TEST(NoiseCircuit, RewritingAsksForTheNoisyProgramFirst) {
    const QProg source = long_program(2000);
    const NoiseModel model = busy_model();
    NoiseCircuit counter(model);
    const OperationHandler::CopySize size = counter.noisy_size(source);
    ASSERT_GT(size.count, 2 * 2000u);
    {
        const veltra_test::MemoryRoom room(size.bytes - 1);
        const long before = name_number(NameGenerator::generate("QCircuit"));
        const std::string refusal = veltra_test::memory_refusal([&] { (void)NoiseCircuit::rewrite(source, model); });
        EXPECT_EQ(refusal, fmt::format("NoiseCircuit: the noisy program: {} operations: {} bytes needed, {} bytes "
                                       "available",
                                       size.count, size.bytes, size.bytes - 1));
        EXPECT_EQ(name_number(NameGenerator::generate("QCircuit")), before + 1);

        NoiseCircuit& shared = NoiseCircuit::get_instance();
        shared.set_noise_model(model);
        EXPECT_NE(veltra_test::memory_refusal([&] { shared.process(source); }), "accepted");
        EXPECT_TRUE(shared.program().operation_list.empty());
    }
    const veltra_test::MemoryRoom room(size.bytes);
    QProg noisy;
    EXPECT_EQ(veltra_test::memory_refusal([&] { noisy = NoiseCircuit::rewrite(source, model); }), "accepted");
    EXPECT_EQ(noisy.operation_list.size(), size.count);
}

// Streaming hands the sink the rewritten program's elements in order, at
// its top level: exactly where rewriting draws nothing (Kraus channels),
// element by element beside the Pauli circuits otherwise.
TEST(NoiseCircuit, StreamHandsTheSinkTheRewrittenProgram) {
    for (unsigned seed = 1; seed <= 120; ++seed) {
        const auto channels = seed % 2 == 0 ? veltra_test::Channels::KrausOnly : veltra_test::Channels::Any;
        const veltra_test::NoisyCase c = veltra_test::random_noisy_case(seed, channels);
        const std::vector<std::string> rewritten = program_text(NoiseCircuit::rewrite(c.program, c.model));
        NoiseCircuit walker(c.model);
        Transcript sink;
        walker.stream(c.program, sink);
        EXPECT_TRUE(sink.top_level) << "seed " << seed;
        ASSERT_EQ(sink.lines.size(), rewritten.size()) << "seed " << seed << ":" << c.description;
        for (size_t i = 0; i < rewritten.size(); ++i) {
            if (rewritten[i][0] == 'C') {
                EXPECT_EQ(sink.lines[i][0], 'C') << "seed " << seed << ", element " << i;
                continue;
            }
            EXPECT_EQ(sink.lines[i], rewritten[i]) << "seed " << seed << ", element " << i << ":" << c.description;
        }
        EXPECT_TRUE(walker.program().operation_list.empty()) << "seed " << seed;
    }
}

// A noisy run keeps no copy of the noisy program nor of its source: beside
// the state it holds an index of the noisy program (three words per
// element) and the errors its shots drew; in a room too small for the
// index it walks the noisy program as it is made, shot by shot, and holds
// nothing of it. It runs where rewriting is refused. What rewriting refuses
// is refused before the first shot applies anything.
TEST(NoiseCircuit, NoisyRunsKeepNoNoisyProgram) {
    if (!veltra_test::kAllocationsCounted) GTEST_SKIP() << "allocations are not counted in this build";
    const QProg source = long_program(20000);
    const NoiseModel model = busy_model();
    NoiseCircuit counter(model);
    const OperationHandler::CopySize noisy = counter.noisy_size(source);
    const size_t noisy_bytes = noisy.bytes;
    const size_t source_bytes = OperationHandler::heap_bytes(source);
    struct Room {
        size_t bytes;
        size_t share;  // the peak stays below source_bytes / share
    };
    for (const Room r : {Room{noisy_bytes / 4, 2}, Room{noisy.count * sizeof(NoisySchedule::Step) / 2, 4}}) {
        const veltra_test::MemoryRoom room(r.bytes);
        EXPECT_NE(veltra_test::memory_refusal([&] { (void)NoiseCircuit::rewrite(source, model); }), "accepted");
        CPUQVM<double> machine;
        const veltra_test::AllocationCounts counts = veltra_test::watch_allocations([&] {
            EXPECT_EQ(veltra_test::memory_refusal([&] { machine.run(source, 3, model); }), "accepted");
        });
        EXPECT_LT(counts.peak, static_cast<long long>(source_bytes / r.share))
            << "room " << r.bytes << " bytes, noisy program " << noisy_bytes << " bytes, source " << source_bytes
            << " bytes";
        EXPECT_EQ(machine.result().shots, 3u);
        EXPECT_EQ(machine.result().cbit_values.size(), 4u);
    }

    struct Case {
        const char* name;
        NoiseModel model;
        QProgOperation last;
        std::string refusal;
    };
    NoiseModel wrong_size;
    const auto damp = amplitude_damping_error(0.1);
    wrong_size.add_all_qubit_quantum_error(damp.tensor(damp), GateType::T);
    const std::vector<Case> cases = {
        {"Kraus node", busy_model(), Karus({0}, {{1, 0, 0, 1}}), "must be implemented by subclass."},
        {"two-qubit Kraus error on T", wrong_size, T(1),
         "noisy gate 12: a Kraus operator of 16 entries cannot act on 1 target qubit(s)."},
    };
    for (const auto& c : cases) {
        QProg prog;  // the X ends deferral, whose pre-pass refuses Kraus nodes itself
        prog << H(0) << QMeasure(0, 0) << X(0) << c.last;
        CPUQVM<double> machine;
        veltra_test::CaptureStderr err;
        EXPECT_EQ(veltra_test::error_of([&] { machine.run(prog, 2, c.model); }), c.refusal) << c.name;
        EXPECT_TRUE(machine.result().cbit_values.empty()) << c.name << ": the measurement before it ran";
        EXPECT_EQ(machine.result().shots, 0u) << c.name;
    }
}
