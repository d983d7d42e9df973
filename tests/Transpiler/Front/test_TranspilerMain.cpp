/*
 * Runs the transpiler's main, chip, method and decompose forms on whole programs and compares the
 * results with dense references or with exact refusal messages. Without a chip, the output gates
 * are multiplied into a unitary and set against the input's. With a chip, routing may leave a
 * logical qubit on another physical one, so the tests compare the distribution of the classical
 * bits, which the measurements carry along. The default passes are static objects shared by the
 * default-built Transpiler objects, so their identity and their state after loading are tested as
 * well.
 */
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "FrontTestSupport.h"
#include "SubgraphSearchLimit.h"
#include "Transpiler/DefaultTranspilationPasses.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"
#include "Utils/NumberUtils.h"

using namespace Veltra3;
using veltra_test::error_of;
using front_test::gates_unitary;

namespace {

// A random circuit of one-, two- and three-qubit gates on qubits 0 .. n-1.
QCircuit random_circuit(size_t n, size_t count, unsigned seed) {
    // The seed fixes the engine's sequence, so a failing seed can be run again; shuffle and the
    // distribution are left to the standard library, so another library may give another circuit.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QCircuit c;
    for (size_t g = 0; g < count; ++g) {
        // A fresh permutation per gate keeps q[0], q[1] and q[2] distinct. The TOFFOLI case reads
        // q[2], so n must be at least 3.
        std::vector<size_t> q(n);
        for (size_t i = 0; i < n; ++i) q[i] = i;
        std::shuffle(q.begin(), q.end(), rng);
        QGate gate;
        switch (rng() % 10) {
            case 0: gate = H(q[0]); break;
            case 1: gate = RX(q[0], angle(rng)); break;
            case 2: gate = U3(q[0], angle(rng), angle(rng), angle(rng)); break;
            case 3: gate = T(q[0]); break;
            case 4: gate = CNOT(q[0], q[1]); break;
            case 5: gate = CZ(q[0], q[1]); break;
            case 6: gate = CU(q[0], q[1], angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 7: gate = SWAP(q[0], q[1]); break;
            case 8: gate = QGate(GateType::TOFFOLI, {q[0], q[1], q[2]}, {}); break;
            default: gate = RY(q[0], angle(rng)).control(std::vector<size_t>{q[1]}); break;
        }
        if (rng() % 4 == 0) gate.dagger_in_place();
        c << gate;
    }
    return c;
}

// Exact distribution of the classical bits of a program whose measurements
// see no later gate on their qubit, from the dense reference: outcome
// strings with the highest classical bit first.
std::map<std::string, double> distribution(const QProg& prog) {
    // qubits_num() counts up to the largest index, so a gate on qubit 15 alone makes 65536
    // amplitudes. The floor of 1 keeps a valid state of two amplitudes for an empty program.
    const size_t n = std::max<size_t>(prog.qubits_num(), 1);
    Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
    psi[0] = 1;
    // Ordered by classical bit, which the reverse walk below relies on. A second measurement into
    // the same bit replaces the first, as the later outcome would.
    std::map<size_t, size_t> cbit_qubit;
    std::set<size_t> measured;
    // Measurements are only noted here and read off the final state, which is exact as long as no
    // later gate touches a measured qubit. Kraus nodes, branches and loops match neither test and
    // are passed over, so the program must have none.
    for (const QProgOperation& op : prog.flatten_operations()) {
        if (const auto* m = std::get_if<QMeasure>(&op)) {
            cbit_qubit[m->get_cbit().index] = m->get_qubit();
            measured.insert(m->get_qubit());
        } else if (const auto* g = std::get_if<QGate>(&op)) {
            // Relies on the order of the GateType enum: values from BARRIER upwards are skipped,
            // so a real gate added after BARRIER would be left out of the state.
            if (g->gate_type() >= GateType::BARRIER) continue;
            std::vector<size_t> qs = g->qubits();
            for (const size_t q : qs) EXPECT_FALSE(measured.count(q)) << g->name() << " after a measurement of " << q;
            std::sort(qs.begin(), qs.end());
            psi = veltra_test::apply_embedded(psi, g->matrix(true), qs);
        }
    }
    std::map<std::string, double> out;
    for (Eigen::Index i = 0; i < psi.size(); ++i) {
        const double p = std::norm(psi[i]);
        // Even if all 65536 amplitudes of a 16-qubit state were dropped here, the loss would stay
        // below 6.6e-10, under the 1e-9 tolerance of the comparison.
        if (p < 1e-14) continue;
        std::string key;
        // With bit 0 read from qubit 3 and bit 1 from qubit 2, index 4 has only qubit 2 set, so
        // the key is 10.
        for (auto it = cbit_qubit.rbegin(); it != cbit_qubit.rend(); ++it)
            key += ((static_cast<size_t>(i) >> it->second) & 1) ? '1' : '0';
        // Basis states that differ only in unmeasured qubits share a key, so their probabilities
        // add up.
        out[key] += p;
    }
    return out;
}

void expect_same_distribution(const std::map<std::string, double>& a, const std::map<std::string, double>& b) {
    // The union of both key sets, with a missing key read as 0, also catches an outcome that
    // appears on one side only.
    std::set<std::string> keys;
    for (const auto& [k, v] : a) keys.insert(k);
    for (const auto& [k, v] : b) keys.insert(k);
    for (const std::string& k : keys) {
        const double pa = a.count(k) ? a.at(k) : 0.0, pb = b.count(k) ? b.at(k) : 0.0;
        EXPECT_NEAR(pa, pb, 1e-9) << k;
    }
}

bool on_edge(const std::vector<std::vector<int>>& edges, size_t a, size_t b) {
    for (const auto& e : edges)
        if ((e[0] == int(a) && e[1] == int(b)) || (e[0] == int(b) && e[1] == int(a))) return true;
    return false;
}

std::vector<QGate> program_gates(const QProg& p) { return p.gate_operations(false); }

}  // namespace

TEST(DefaultTranspilationPasses, TheSameFiveObjectsInOrder) {
    DefaultTranspilationPasses defaults;
    const auto first = defaults.get_transpilation_passes();
    const auto second = DefaultTranspilationPasses().get_transpilation_passes();
    // Addresses are compared, not contents: two separate objects must hand out the same static
    // passes. The scheduling and translation passes are static members too but are not in this
    // list.
    const std::vector<const TranspilationPass*> expected{
        &DefaultTranspilationPasses::m_init_pass, &DefaultTranspilationPasses::m_pre_optimization_pass,
        &DefaultTranspilationPasses::m_layout_pass, &DefaultTranspilationPasses::m_routing_pass,
        &DefaultTranspilationPasses::m_post_optimization_pass};
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(&first[i].get(), expected[i]) << i;
        EXPECT_EQ(&second[i].get(), expected[i]) << i;
    }
    EXPECT_EQ(DefaultTranspilationPasses::m_pre_optimization_pass.name, "pre");
    EXPECT_EQ(DefaultTranspilationPasses::m_post_optimization_pass.name, "post");
    const Transpiler transpiler;
    ASSERT_EQ(transpiler.passes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(&transpiler.passes[i].get(), expected[i]) << i;
}

// The passes are built at load, before any test runs: each is whole and
// the translation pass built then translates.
TEST(DefaultTranspilationPasses, BuiltAtLoadAndUsable) {
    EXPECT_TRUE(DefaultTranspilationPasses::m_pre_optimization_pass.pre);
    EXPECT_FALSE(DefaultTranspilationPasses::m_post_optimization_pass.pre);
    EXPECT_EQ(DefaultTranspilationPasses::m_scheduling_pass.name, "default");
    EXPECT_FALSE(DefaultTranspilationPasses::m_translation_pass.library().rule_map().empty());
    DAGQCircuit dag;
    dag.append(H(0));
    dag.append(CNOT(0, 1));
    const TranspilationParameter to_rz_x1({}, "default", "default", "default", "default", "default", "default", 1,
                                          {GateType::RZ, GateType::X1, GateType::CZ});
    // The graph is rewritten in place. H and CNOT are both outside the basis, so the run needs
    // rules for a one-qubit and a two-qubit gate.
    DefaultTranspilationPasses::m_translation_pass.operate(dag, to_rz_x1);
    const std::vector<QGate> gates = dag.gate_list();
    for (const QGate& g : gates)
        EXPECT_TRUE(g.gate_type() == GateType::RZ || g.gate_type() == GateType::X1 || g.gate_type() == GateType::CZ)
            << g.name();
    // The input is built afresh because dag now holds the translated gates.
    QCircuit bell;
    bell << H(0) << CNOT(0, 1);
    EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(gates, 2), gates_unitary(bell.gate_operations(false), 2)),
              1e-10);
}

TEST(Transpiler, MainAndChipFormRefusals) {
    QProg prog;  // qubits 0, 2 and 5: three distinct, qubits_num() 6
    prog << H(0) << CNOT(0, 2) << CZ(2, 5) << QMeasure(Qubit(5), CBit(0));
    QProg one_qubit;
    one_qubit << H(0);
    const auto square = generate_topology(9, "square");  // nodes 0 .. 15
    Transpiler transpiler;
    ChipBackend chip;
    chip.topology = generate_topology(6, "linear");
    chip.basic_gates = {"CZ", "U3"};
    struct Case {
        std::string label;
        std::function<void()> call;
        std::string message;
    };
    using Map = std::unordered_map<int, int>;
    // Basis names are checked before the mapping, and the mapping's size before its entries. The
    // main form wants one entry for each of the 3 qubits in use; the chip form counts
    // qubits_num(), so the same three-entry map fails there against 6. The chip form also reports
    // an unknown logical qubit and an empty topology with the same text.
    const std::vector<Case> cases{
        {"name before mapping", [&] { transpiler.transpile(prog, square, Map{{0, 0}}, 1, {"CZ", "XYZ"}); },
         "XYZ not supported by the basic_gates"},
        {"mapping size", [&] { transpiler.transpile(prog, square, Map{{0, 0}, {2, 1}}, 1, {"CZ"}); },
         "Error: init_mapping.size() != prog.qubits_num()"},
        {"physical qubit", [&] { transpiler.transpile(prog, square, Map{{0, 0}, {2, 1}, {5, 16}}, 1, {}); },
         "The physical qubit 16 in init_mapping  are not in the chip_topology"},
        {"physical before logical", [&] { transpiler.transpile(prog, {{0, 1}}, Map{{9, 7}}, 1, {}); },
         "Error: init_mapping.size() != prog.qubits_num()"},
        {"empty topology", [&] { transpiler.transpile(one_qubit, {}, Map{{0, 0}}, 1, {}); },
         "The physical qubit 0 in init_mapping  are not in the chip_topology"},
        {"logical qubit", [&] { transpiler.transpile(prog, square, Map{{0, 0}, {2, 1}, {4, 2}}, 1, {}); },
         "The logic qubit 4 in init_mapping are not in the prog"},
        {"level 3", [&] { transpiler.transpile(prog, square, {}, 3, {"CZ", "U3"}); },
         "optimization_level only supports 0,1,2"},
        {"level -1", [&] { transpiler.transpile(prog, {}, {}, -1, {}); }, "optimization_level only supports 0,1,2"},
        {"chip name first",
         [&] {
             ChipBackend bad = chip;
             bad.basic_gates = {"U3", "XYZ"};
             transpiler.transpile(prog, bad, Map{{0, 0}}, 1);
         },
         "XYZ not supported by the basic_gates"},
        {"chip counts up to the largest qubit", [&] { transpiler.transpile(prog, chip, Map{{0, 0}, {2, 1}, {5, 2}}, 1); },
         "Error: init_mapping.size() != prog.qubits_num()"},
        {"chip logical qubit",
         [&] { transpiler.transpile(prog, chip, Map{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 5}}, 1); },
         "The qubits in init_mapping  are not in the chip_topology"},
        {"chip empty topology",
         [&] {
             ChipBackend none = chip;
             none.topology.clear();
             transpiler.transpile(prog, none, Map{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, 1);
         },
         "The qubits in init_mapping  are not in the chip_topology"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.message) << c.label;

    // The same mappings are accepted where they fit.
    EXPECT_NO_THROW(transpiler.transpile(prog, square, Map{{0, 0}, {2, 1}, {5, 2}}, 1, {}));
    // Qubits 1, 3 and 4 carry no gate, yet the chip form needs an entry for them as well.
    EXPECT_NO_THROW(transpiler.transpile(prog, chip, Map{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, 1));
}

// Every form that translates names the kinds it cannot bring into the basis
// and the basis asked for (the kinds as the passes leave them: unrolled and,
// where single-qubit gates are merged, U4).
TEST(Transpiler, TranslationRefusalsNameTheKindsAndTheBasis) {
    QProg prog;
    prog << H(0) << CNOT(0, 1) << QMeasure(Qubit(1), CBit(0));
    QCircuit circuit;
    circuit << H(0) << CNOT(0, 1);
    ChipBackend chip;
    chip.topology = generate_topology(2, "linear");
    const std::unordered_map<int, int> mapping{{0, 0}, {1, 1}};
    // Takes its own copy of chip so that a basis set for one case does not reach the next. A
    // refusal leaves through the exception, so the result is dropped.
    auto chip_with = [&](std::vector<std::string> basis, int level) {
        ChipBackend c = chip;
        c.basic_gates = std::move(basis);
        Transpiler().transpile(prog, c, mapping, level);
    };
    // With no passes nothing unrolls wide gates, so they reach the translation pass whole.
    const TranspilationPassList no_passes;
    const std::string refusal = "Cannot convert to the current basic gates: no rule chain takes ";
    struct Case {
        std::string label;
        std::function<void()> call;
        std::string message;
    };
    // A message lists only the kinds that cannot be reached, as they stand after the passes. At
    // level 0 H is named itself; at level 1 it has been merged into U4. RX and RZ can express a
    // U4, so there only CNOT is named. CZ with RZ fails for CNOT too, because turning CZ into CNOT
    // takes H on the target, and RZ is diagonal.
    const std::vector<Case> cases{
        {"main", [&] { Transpiler().transpile(prog, {}, {}, 0, {"CZ"}); }, refusal + "{H, CNOT} into {CZ}"},
        {"main, merged", [&] { Transpiler().transpile(prog, {}, {}, 1, {"RX", "RZ"}); }, refusal + "{CNOT} into {RX, RZ}"},
        {"chip", [&] { chip_with({"RPHI"}, 0); }, refusal + "{H, CNOT} into {RPHI}"},
        {"chip, merged", [&] { chip_with({"CZ"}, 1); }, refusal + "{U4, CNOT} into {CZ}"},
        {"method form",
         [&] {
             Transpiler().transpile(prog, {}, "default", "default", "default", "default", "default", "default", 0,
                                    {GateType::U3});
         },
         refusal + "{CNOT} into {U3}"},
        {"method form without passes",
         [&] {
             // X with two controls counts as 3 qubits, and the message names the base gate X.
             QProg wide;
             wide << X(2).control({0, 1});
             Transpiler(no_passes).transpile(wide, {}, "default", "default", "default", "default", "default",
                                             "default", 0, {GateType::CZ, GateType::U3});
         },
         "BasicTranslationPass only supports one and two qubit gates. The X gate has 3 qubits."},
        {"decompose program", [&] { decompose(prog, {"CZ", "RZ"}); }, refusal + "{H, CNOT} into {CZ, RZ}"},
        {"decompose circuit", [&] { decompose(circuit, {"U3"}); }, refusal + "{CNOT} into {U3}"},
        {"decompose matrix", [&] { decompose(veltra_test::random_unitary(4, 3), {}, {"CNOT"}); },
         refusal + "{U4, CZ} into {CNOT}"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.message) << c.label;
}

// Random 3- to 5-qubit circuits keep their unitary at every level without a
// chip, and without a basis the main form hands back what the passes left.
TEST(Transpiler, LevelsKeepTheUnitaryOfRandomCircuits) {
    Transpiler transpiler;
    for (unsigned seed = 1; seed <= 9; ++seed) {
        // Seeds 1 to 9 give 4, 5, 3 qubits in turn, each size three times.
        const size_t n = 3 + seed % 3;
        const QCircuit circuit = random_circuit(n, 30, seed);
        const Eigen::MatrixXcd want = gates_unitary(circuit.gate_operations(false), n);
        for (const int level : {0, 1, 2}) {
            for (const auto& basis : std::vector<std::vector<std::string>>{{}, {"CZ", "U3"}}) {
                const QProg out = transpiler.transpile(QProg(circuit), {}, {}, level, basis);
                const std::vector<QGate> gates = program_gates(out);
                for (const QGate& g : gates) {
                    // Both with and without a basis, the passes must have unrolled the three-qubit
                    // gates.
                    EXPECT_LE(g.qubits_num(), 2u);
                    if (!basis.empty())
                        EXPECT_TRUE(g.gate_type() == GateType::CZ || g.gate_type() == GateType::U3) << g.name();
                }
                // Passing n keeps both matrices the same size even when a qubit loses all its
                // gates. Each level is compared with the input and not with another level.
                EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(gates, n), want), 1e-10)
                    << "seed " << seed << " level " << level << " basis " << basis.size();
            }
        }
    }
}

// With a chip: every output gate in the basis and on a coupling edge, and
// the measured distribution that of the input, at each level.
TEST(Transpiler, RoutedOutputKeepsTheMeasuredDistribution) {
    const veltra_test::GenerousSubgraphSearch generous;
    Transpiler transpiler;
    struct Chip {
        std::vector<std::vector<int>> edges;
        std::vector<std::string> basis;
        std::vector<GateType> kinds;
    };
    const std::vector<Chip> chips{
        {generate_topology(9, "square"), {"CZ", "U3"}, {GateType::CZ, GateType::U3}},
        {generate_topology(5, "linear"), {"CNOT", "RZ", "X1"}, {GateType::CNOT, GateType::RZ, GateType::X1}},
    };
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const size_t n = 4 + seed % 2;
        QProg prog(random_circuit(n, 25, seed));
        // Qubit q writes to bit n - 1 - q, so for n = 4 qubit 0 goes to bit 3. The crossed
        // numbering shows up a mix-up of qubit and bit indices. Measuring last also meets the
        // precondition of distribution.
        for (size_t q = 0; q < n; ++q) prog << QMeasure(Qubit(q), CBit(n - 1 - q));
        const auto want = distribution(prog);
        for (const Chip& chip : chips)
            for (const int level : {0, 1, 2}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " level " + std::to_string(level) + " chip " +
                             std::to_string(chip.edges.size()));
                const QProg out = transpiler.transpile(prog, chip.edges, {}, level, chip.basis);
                for (const QGate& g : program_gates(out)) {
                    EXPECT_NE(std::find(chip.kinds.begin(), chip.kinds.end(), g.gate_type()), chip.kinds.end())
                        << g.name();
                    if (g.qubits_num() == 2) EXPECT_TRUE(on_edge(chip.edges, g.qubits()[0], g.qubits()[1]));
                }
                // Counted apart from the distribution, which would not show a repeated measurement
                // of the same qubit into the same bit.
                EXPECT_EQ(out.get_measure_nodes().size(), n);
                expect_same_distribution(distribution(out), want);
            }
    }
}

// A new user's first call: a 5-qubit program with measurements on a square
// chip with CZ and U3, whose result runs on the CPU machine with the
// input's (certain) outcome.
TEST(Transpiler, NewUsersFirstCall) {
    QProg prog;
    // The two H on qubit 1 cancel, leaving it 0. X sets qubit 0, CNOT sets 2, TOFFOLI then sets 3
    // and SWAP moves that 1 to qubit 4. CZ does nothing as qubit 1 is 0. Qubits 0, 2 and 4 end as
    // 1, giving 10101, which reads the same from either end.
    prog << X(0) << H(1) << CNOT(0, 2) << H(1) << QGate(GateType::TOFFOLI, {0, 2, 3}, {}) << SWAP(3, 4)
         << CZ(1, 4) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1)) << QMeasure(Qubit(2), CBit(2))
         << QMeasure(Qubit(3), CBit(3)) << QMeasure(Qubit(4), CBit(4));
    const QProg out = Transpiler().transpile(prog, generate_topology(9, "square"), {}, 2, {"CZ", "U3"});
    for (const QGate& g : program_gates(out))
        EXPECT_TRUE(g.gate_type() == GateType::CZ || g.gate_type() == GateType::U3) << g.name();
    // The cast gives both list entries one type, const QProg*, which the braced list needs.
    for (const QProg* p : {static_cast<const QProg*>(&prog), &out}) {
        CPUQVM<double> vm;
        vm.run(*p, 20);
        EXPECT_EQ(vm.result().counts, (std::unordered_map<std::string, size_t>{{"10101", 20}}));
    }
}

// An empty basis translates nothing. A basis named to the method form is
// kept like any other: its output holds only those gates, with the input's
// unitary, or the call is refused.
TEST(Transpiler, EmptyBasisTranslatesNothingAndTheMethodFormKeepsItsBasis) {
    Transpiler transpiler;
    QProg prog;
    prog << H(0) << QGate(GateType::TOFFOLI, {0, 1, 2}, {}) << RX(2, 0.4);
    // Used as the sign that no translation took place: at level 0 the passes leave H as it is.
    auto holds_h = [](const QProg& p) {
        const std::vector<QGate> gates = program_gates(p);
        return std::any_of(gates.begin(), gates.end(), [](const QGate& g) { return g.gate_type() == GateType::H; });
    };
    const QProg plain = transpiler.transpile(prog, {}, {}, 0, {});
    for (const QGate& g : program_gates(plain)) EXPECT_LE(g.qubits_num(), 2u);
    EXPECT_TRUE(holds_h(plain));
    auto methods = [&](const std::vector<GateType>& basis) {
        return transpiler.transpile(prog, {}, "default", "default", "default", "default", "default", "default", 0,
                                    basis);
    };
    EXPECT_TRUE(holds_h(methods({})));
    const std::vector<QGate> translated = program_gates(methods({GateType::CZ, GateType::U3}));
    for (const QGate& g : translated)
        EXPECT_TRUE(g.gate_type() == GateType::CZ || g.gate_type() == GateType::U3) << g.name();
    EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(translated, 3), gates_unitary(program_gates(prog), 3)),
              1e-10);
    // RX is in the basis and is not named. T and CNOT come from unrolling the TOFFOLI.
    EXPECT_EQ(error_of([&] { methods({GateType::RX}); }),
              "Cannot convert to the current basic gates: no rule chain takes {H, T, CNOT} into {RX}");
}

// Programs the dependency graph cannot hold whole: every Kraus node, branch
// and loop stays in place, the runs between them and in the bodies are
// transpiled.
TEST(Transpiler, RunsBetweenControlFlowAndKrausNodes) {
    QProg arm;
    arm << X(1) << X(1) << H(2);
    QProg branch = QProg::get_prog(QIF, {}, CBitConditionExpression({0}));
    branch.operation_list[0] = arm;
    // The write to operation_list bypasses operator<<, so cached values must be dropped by hand.
    branch.invalidate_caches();
    QProg body;
    body << CNOT(0, 1);
    QProg loop = QProg::get_prog(QWHILE, {}, CBitConditionExpression({1}));
    loop << body;
    QProg prog;
    // The first CNOT pair and the last one cancel, so the output starts with the H and ends with
    // the loop. The two RZ sit between the branch and the Kraus node and fuse into one gate, which
    // has to stay between them.
    prog << CNOT(0, 1) << CNOT(0, 1) << H(0) << QMeasure(Qubit(0), CBit(0)) << branch << RZ(1, 0.2) << RZ(1, 0.3)
         << Karus({2}, {{0, 1, 1, 0}}) << loop << CNOT(1, 2) << CNOT(1, 2);
    const QProg out = Transpiler().transpile(prog, {}, {}, 1, {});
    EXPECT_TRUE(out.control_flow);
    std::vector<std::string> shape;
    for (const QProgOperation& op : out.flatten_operations()) {
        if (const auto* g = std::get_if<QGate>(&op)) shape.push_back(g->qubits_num() == 2 ? "2q" : "1q");
        if (std::holds_alternative<QMeasure>(op)) shape.push_back("M");
        if (std::holds_alternative<Karus>(op)) shape.push_back("K");
        // A nested program that is not QIF is labelled WHILE; the input has no other kind.
        if (const auto* p = std::get_if<QProg>(&op)) shape.push_back(p->type == QIF ? "IF" : "WHILE");
    }
    // Level 1: CNOT pairs cancel, single-qubit runs fuse into one U4 each.
    EXPECT_EQ(shape, (std::vector<std::string>{"1q", "M", "IF", "1q", "K", "WHILE"}));
    // In the body the two X cancel and H stays.
    const QProg kept_branch = std::get<QProg>(out.flatten_operations()[2]);
    EXPECT_EQ(kept_branch.gate_operations(false).size(), 1u);

    // A measurement with a read-out error is kept as it is, between runs.
    QMeasure noisy(Qubit(1), CBit(1));
    const std::vector<std::vector<double>> read_out{{0.9, 0.1}, {0.2, 0.8}};
    noisy.set_read_out_error(read_out);
    QProg with_read_out;
    // The two H cancel and leave nothing, so the measurement comes first and the X follows as the
    // second element.
    with_read_out << H(1) << H(1) << noisy << X(1);
    const auto kept = Transpiler().transpile(with_read_out, {}, {}, 1, {}).flatten_operations();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::get<QMeasure>(kept[0]).get_read_out_probs(), read_out);
    // Only the qubit is checked, because level 1 may hand X back as a merged U4.
    EXPECT_EQ(std::get<QGate>(kept[1]).qubits(), (std::vector<size_t>{1}));

    // Decomposition cuts the same places and translates the runs: the
    // measurement, branch, Kraus node and loop stay in order.
    auto elements_but_gates = [](const QProg& p) {
        // index() tells which alternative of the variant is held, so IF and WHILE give the same
        // number; the list compares the order of elements and not their contents.
        std::vector<size_t> kinds;
        for (const QProgOperation& op : p.flatten_operations())
            if (!std::holds_alternative<QGate>(op)) kinds.push_back(op.index());
        return kinds;
    };
    const QProg decomposed = decompose(prog, {"CZ", "U3"});
    EXPECT_EQ(elements_but_gates(decomposed), elements_but_gates(prog));
    // The runs and the bodies of branches and loops are translated.
    for (const QGate& g : program_gates(decomposed))
        EXPECT_TRUE(g.gate_type() == GateType::CZ || g.gate_type() == GateType::U3) << g.name();

    // A branch program given as a whole comes back as the only element.
    const QProg whole = Transpiler().transpile(branch, {}, {}, 2, {});
    // The branch is wrapped in an outer program and not returned as the program itself, so its
    // type is read from element 0.
    ASSERT_EQ(whole.operation_list.size(), 1u);
    EXPECT_EQ(std::get<QProg>(whole.operation_list[0]).type, QIF);
}
