// The main, chip and method forms and program decomposition on programs
// that one dependency graph cannot hold (branches, loops, Kraus nodes,
// measurements with read-out error): nothing is lost, the exact outcome
// distribution stays that of the input, and every run and body comes out in
// the basis that was asked for, on the chip's edges.
#include <cmath>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "BranchingSimulator.h"
#include "Core/QuantumCircuit/QProg.h"
#include "ErrorText.h"
#include "ProgramTestSupport.h"
#include "Transpiler/ChipBackend.h"
#include "Transpiler/ChipTranslation.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"

using namespace Veltra3;
using program_test::gates_off_the_chip;
using program_test::gates_outside_the_basis;
using program_test::Kinds;
using program_test::RandomProgram;
using veltra_test::distribution_distance;
using veltra_test::error_of;
using veltra_test::outcome_distribution;

namespace {

constexpr double PI = std::numbers::pi;

QProg branch_on(size_t bit, const QProg& body) {
    QProg p = QProg::get_prog(QIF, {}, CBitConditionExpression({bit}));
    p.operation_list[0] = body;
    p.invalidate_caches();
    return p;
}

QMeasure measure_with_read_out(size_t qubit, size_t bit, const std::vector<std::vector<double>>& read_out) {
    QMeasure m{Qubit(qubit), CBit(bit)};
    m.set_read_out_error(read_out);
    return m;
}

// How the chip runs a program: its CZ on a pair with compensation angles
// (c1, c2) also turns the smaller qubit by RZ(-c1) and the larger by
// RZ(-c2), the error that the translation's compensation makes up for.
QProg as_the_chip_runs_it(const QProg& prog, const CompensationAngles& angles) {
    QProg out;
    for (const QProgOperation& op : prog.flatten_operations()) {
        if (const auto* g = std::get_if<QGate>(&op); g != nullptr && g->gate_type() == GateType::CZ) {
            out << *g;
            const std::vector<size_t> qubits = g->qubits();
            const size_t low = std::min(qubits[0], qubits[1]), high = std::max(qubits[0], qubits[1]);
            if (const auto found = angles.find({low, high}); found != angles.end())
                out << RZ(low, -found->second.first) << RZ(high, -found->second.second);
        } else if (const auto* p = std::get_if<QProg>(&op); p != nullptr && (p->type == QIF || p->type == QWHILE)) {
            QProg control = *p;
            for (QProgOperation& body : control.operation_list) {
                const bool flag = std::get<QProg>(body).control_flow;
                body = as_the_chip_runs_it(std::get<QProg>(body), angles);
                std::get<QProg>(body).control_flow = flag;
            }
            control.invalidate_caches();
            out << control;
        } else {
            out << op;
        }
    }
    return out;
}

CompensationAngles random_angles(const std::vector<std::vector<int>>& edges, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-PI, PI);
    CompensationAngles angles;
    for (const auto& e : edges) {
        const auto low = static_cast<size_t>(std::min(e[0], e[1])), high = static_cast<size_t>(std::max(e[0], e[1]));
        angles[{low, high}] = {angle(rng), angle(rng)};
    }
    return angles;
}

// A chip of five qubits whose numbers do not follow its edges, in CZ, RPHI
// and RZ.
ChipBackend small_chip() {
    ChipBackend chip;
    chip.topology = {{1, 4}, {4, 0}, {1, 2}, {2, 3}};
    chip.basic_gates = {"CZ", "RPHI", "RZ"};
    return chip;
}

}  // namespace

// A branch whose else arm writes the measured qubit, a Kraus node that
// undoes a flip, and a measurement whose read-out always reports the other
// value: each decides the outcome, so losing one changes the distribution.
TEST(KeptElements, ChipFormKeepsBranchKrausNodeAndReadOutError) {
    QProg else_arm;
    else_arm << ISWAP(0, 1);
    QProg branch = QProg::get_prog(QIF, {}, CBitConditionExpression({0}));
    branch.add_condition_branch(CBitConditionExpression(), else_arm);
    QProg with_branch;
    with_branch << X(1) << branch << QMeasure(Qubit(0), CBit(3));
    QProg with_kraus;
    with_kraus << X(0) << Karus({0}, {{0, 1, 1, 0}}) << QMeasure(Qubit(0), CBit(0));
    QProg with_read_out;
    with_read_out << measure_with_read_out(0, 0, {{0, 1}, {1, 0}});
    struct Case {
        std::string label;
        const QProg* prog;
        std::map<std::string, double> want;
    };
    const std::vector<Case> cases{{"branch", &with_branch, {{"1000", 1.0}}},
                                  {"Kraus node", &with_kraus, {{"0", 1.0}}},
                                  {"read-out error", &with_read_out, {{"1", 1.0}}}};
    const ChipBackend chip = small_chip();
    const std::vector<GateType> basis{GateType::CZ, GateType::RPHI, GateType::RZ};
    for (const Case& c : cases)
        for (const int level : {0, 1, 2}) {
            const std::string where = c.label + ", level " + std::to_string(level);
            ASSERT_EQ(outcome_distribution(*c.prog, 2, c.want.begin()->first.size()), c.want) << where;
            const QProg out = Transpiler().transpile(*c.prog, chip, {}, level);
            EXPECT_LT(distribution_distance(outcome_distribution(out, 5, c.want.begin()->first.size()), c.want), 1e-12)
                << where << "\n" << out.tessarir(4);
            EXPECT_EQ(gates_outside_the_basis(out, basis), std::vector<std::string>{}) << where;
            EXPECT_EQ(gates_off_the_chip(out, chip.topology), std::vector<std::string>{}) << where;
        }
}

// Asked for CZ and U3, a program with a branch comes out in CZ and U3 at the
// top and in the body, with its distribution, through every form that names
// a basis.
TEST(KeptElements, BranchBodiesComeOutInTheBasis) {
    QProg arm;
    arm << CNOT(0, 2) << H(1);
    QProg prog;
    prog << H(0) << CNOT(0, 3) << CNOT(2, 3) << QMeasure(Qubit(3), CBit(0)) << branch_on(0, arm)
         << QMeasure(Qubit(1), CBit(1));
    const auto want = outcome_distribution(prog, 4, 2);
    const std::vector<GateType> basis{GateType::CZ, GateType::U3};
    const auto line = generate_topology(4, "linear");
    ChipBackend chip;
    chip.topology = line;
    chip.basic_gates = {"CZ", "U3"};
    for (const int level : {0, 1, 2}) {
        const std::vector<std::pair<std::string, QProg>> outs{
            {"main form", Transpiler().transpile(prog, line, {}, level, {"CZ", "U3"})},
            {"chip form", Transpiler().transpile(prog, chip, {}, level)},
            {"method form", Transpiler().transpile(prog, line, "default", "default", "default", "default", "default",
                                                   "default", level, basis)},
        };
        for (const auto& [form, out] : outs) {
            const std::string where = form + ", level " + std::to_string(level);
            EXPECT_EQ(gates_outside_the_basis(out, basis), std::vector<std::string>{}) << where;
            EXPECT_EQ(gates_off_the_chip(out, line), std::vector<std::string>{}) << where;
            EXPECT_LT(distribution_distance(outcome_distribution(out, 4, 2), want), 1e-12) << where;
            const auto flat = out.flatten_operations();
            EXPECT_EQ(std::count_if(flat.begin(), flat.end(),
                                    [](const QProgOperation& op) { return std::holds_alternative<QProg>(op); }),
                      1)
                << where;
        }
    }
    const QProg decomposed = decompose(prog, {"CZ", "U3"});
    EXPECT_EQ(gates_outside_the_basis(decomposed, basis), std::vector<std::string>{});
    EXPECT_LT(distribution_distance(outcome_distribution(decomposed, 4, 2), want), 1e-12);
}

// The chip's phase frame is a Z rotation not yet carried out. Here it is a
// quarter turn on qubit 0 when a Kraus node that flips the qubit is reached,
// and it differs between the two arms of a branch and between the passes of
// a loop; each would change the outcome if the frame were not carried out
// before the node and brought back at the end of each body.
TEST(KeptElements, ChipFrameMeetsKrausNodesAndBodies) {
    QProg before_kraus;
    before_kraus << H(0) << RZ(0, PI / 2) << Karus({0}, {{0, 1, 1, 0}}) << RZ(0, PI / 2) << H(0)
                 << QMeasure(Qubit(0), CBit(0));
    QProg arm;
    arm << RZ(0, PI / 2);
    QProg across_a_branch;
    across_a_branch << H(1) << QMeasure(Qubit(1), CBit(1)) << H(0) << branch_on(1, arm) << RZ(0, -PI / 4) << H(0)
                    << QMeasure(Qubit(0), CBit(0));
    QProg body;
    body << RZ(0, PI / 2) << H(1) << QMeasure(Qubit(1), CBit(1));
    QProg loop = QProg::get_prog(QWHILE, {}, CBitConditionExpression({1}));
    loop << body;
    QProg across_a_loop;
    across_a_loop << H(0) << X(1) << QMeasure(Qubit(1), CBit(1)) << loop << H(0) << QMeasure(Qubit(0), CBit(0));
    ChipBackend plain;
    plain.topology = {{0, 1}};
    plain.basic_gates = {"CZ", "RPHI"};
    ChipBackend with_rz = plain;
    with_rz.basic_gates.push_back("RZ");
    for (const QProg* prog : {&before_kraus, &across_a_branch, &across_a_loop}) {
        const auto want = outcome_distribution(*prog, 2, 2, 4);
        for (const ChipBackend* chip : {&plain, &with_rz})
            for (const int level : {0, 1}) {
                std::unordered_map<int, int> identity;
                for (size_t q = 0; q < prog->qubits_num(); ++q) identity[static_cast<int>(q)] = static_cast<int>(q);
                const QProg out = Transpiler().transpile(*prog, *chip, identity, level);
                EXPECT_LT(distribution_distance(outcome_distribution(out, 2, 2, 4), want), 1e-12)
                    << prog->tessarir(4) << "gates " << chip->basic_gates.size() << ", level " << level << "\n"
                    << out.tessarir(4);
            }
    }
}

// A body that cannot be brought into the basis is refused with its name and
// the kinds it holds that have no chain into the basis, by the forms that
// translate it after the passes and by decomposition, which translates it
// run by run.
TEST(KeptElements, UntranslatableBodyIsRefusedByName) {
    QProg arm;
    arm << H(1);
    QProg branch = branch_on(0, arm);
    branch.name = "the_branch";
    QProg prog;
    prog << QMeasure(Qubit(0), CBit(0)) << branch;
    const std::string reason =
        "body 0 of the branch program the_branch: Cannot convert to the current basic gates: no rule chain takes {H} "
        "into {CZ}";
    EXPECT_EQ(error_of([&] { Transpiler().transpile(prog, {}, {}, 0, {"CZ"}); }),
              "Transpiler: cannot translate " + reason);
    ChipBackend chip;
    chip.topology = generate_topology(2, "linear");
    chip.basic_gates = {"CZ"};
    EXPECT_EQ(error_of([&] { Transpiler().transpile(prog, chip, {{0, 0}, {1, 1}}, 0); }),
              "Transpiler: cannot translate " + reason);
    EXPECT_EQ(error_of([&] { decompose(prog, {"CZ"}); }), "Transpiler: cannot transpile " + reason);
}

// Random programs holding each kind of kept element, with mid-circuit
// measurements and bits written more than once, on line, ring and grid
// chips at levels 0 to 2. Each goes through the chip form in RPHI and CZ
// (with compensation angles, or with RZ and without), where the phase frame
// meets the kept elements, and through one of the other forms: the main
// form without a basis and in CZ and U3, the chip form in CZ and U3 and
// without gates, and the method form in CZ and U3. The exact outcome
// distribution stays that of the input, and every gate, bodies included, is
// in the basis and on a coupling edge.
TEST(KeptElements, RandomProgramsThroughEveryForm) {
    const std::vector<std::pair<std::string, Kinds>> kinds{
        {"read-out errors", {true, false, false, false}},
        {"Kraus nodes", {false, true, false, false}},
        {"branches", {false, false, true, false}},
        {"loops", {false, false, false, true}},
        {"everything", {true, true, true, true}},
    };
    enum class Entry { Main, Chip, Methods };
    struct Form {
        std::string name;
        Entry entry;
        std::vector<std::string> gates;
        bool compensated = false;
    };
    const std::vector<Form> in_frames{
        {"chip form in RPHI, CZ, compensated", Entry::Chip, {"RPHI", "CZ"}, true},
        {"chip form in CZ, RPHI, RZ", Entry::Chip, {"CZ", "RPHI", "RZ"}},
    };
    const std::vector<Form> others{
        {"main form", Entry::Main, {}},
        {"main form in CZ, U3", Entry::Main, {"CZ", "U3"}},
        {"chip form in CZ, U3", Entry::Chip, {"CZ", "U3"}},
        {"chip form without gates", Entry::Chip, {}},
        {"method form in CZ, U3", Entry::Methods, {"CZ", "U3"}},
    };
    const auto chips = program_test::small_chips();
    Transpiler transpiler;
    for (unsigned seed = 1; seed <= 280; ++seed) {
        const auto& [kind_name, kind] = kinds[seed % kinds.size()];
        const auto& chip = chips[seed / kinds.size() % chips.size()];
        const size_t n = 3 + seed % 3;
        // A rotation of every qubit first makes mid-circuit outcomes, and so
        // the paths through branches and loops, uncertain; three qubits
        // measured at the end give most programs several outcomes.
        QProg prog;
        for (size_t q = 0; q < n; ++q) prog << RY(q, 0.4 + 0.3 * static_cast<double>((seed + q) % 7));
        prog << RandomProgram(n, 3, seed).make(12, kind);
        for (size_t b = 0; b < 3; ++b) prog << QMeasure(Qubit((seed + b) % n), CBit(b));
        const auto want = outcome_distribution(prog, n, 3);
        const int level = static_cast<int>(seed / 2 % 3);

        for (const Form* form : {&in_frames[seed % in_frames.size()], &others[seed % others.size()]}) {
            // The chip form's mapping covers 0 .. qubits_num() - 1, the main
            // form's the qubits in use; the method form takes none.
            std::unordered_map<int, int> mapping;
            if (seed % 4 == 0 && form->entry != Entry::Methods) {
                std::vector<size_t> mapped = prog.qubits();
                if (form->entry == Entry::Chip) {
                    mapped.resize(prog.qubits_num());
                    std::iota(mapped.begin(), mapped.end(), size_t{0});
                }
                for (const size_t q : mapped) mapping[static_cast<int>(q)] = static_cast<int>(q);
            }
            const std::string where = "seed " + std::to_string(seed) + ", " + kind_name + ", " + chip.name + ", " +
                                      form->name + ", level " + std::to_string(level) +
                                      (mapping.empty() ? "" : ", identity layout");
            ChipBackend backend;
            backend.topology = chip.edges;
            backend.basic_gates = form->gates;
            if (form->compensated) backend.compensation_angles = random_angles(chip.edges, seed);
            const std::vector<GateType> basis = detail::basic_gate_types(form->gates);
            QProg out;
            try {
                if (form->entry == Entry::Chip)
                    out = transpiler.transpile(prog, backend, mapping, level);
                else if (form->entry == Entry::Methods)
                    out = transpiler.transpile(prog, chip.edges, "default", "default", "default", "default",
                                               "default", "default", level, basis);
                else
                    out = transpiler.transpile(prog, chip.edges, mapping, level, form->gates);
            } catch (const std::exception& e) {
                ADD_FAILURE() << where << ": " << e.what();
                continue;
            }
            const QProg run = as_the_chip_runs_it(out, backend.compensation_angles);
            EXPECT_LT(distribution_distance(outcome_distribution(run, 6, 3), want), 1e-9) << where;
            EXPECT_EQ(gates_off_the_chip(out, chip.edges), std::vector<std::string>{}) << where;
            if (!basis.empty()) EXPECT_EQ(gates_outside_the_basis(out, basis), std::vector<std::string>{}) << where;
        }
    }
}
