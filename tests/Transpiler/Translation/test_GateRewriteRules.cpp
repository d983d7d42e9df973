/*
 * Multiplies out the gates each rewrite rule emits and compares the product with the unitary of
 * the original gate, so a rule passes on its mathematical effect rather than on a fixed gate
 * sequence. The two table-driven tests build inputs per gate kind, sweep one angle through special
 * and random values, and send each input through one shared checker. The later tests pin down what
 * that comparison cannot show, such as gate counts at special angles, ignored parameters and
 * flags, and thrown errors. Random values come from fixed seeds, so a failing case can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TestSupport.h"
#include "TranslationTestSupport.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/GateRewriteRules.h"
#include "Utils/NumberUtils.h"

using namespace Veltra3;
using translation_test::gates_unitary;
using translation_test::make_case;
using translation_test::parameter_count;

namespace {

constexpr double PI = std::numbers::pi;

// The angles every rule is checked at: the special cases of the U3, RX and
// RY rules, their wrap-arounds, and random values.
std::vector<double> first_angles() {
    // The value -1e-9 sits just below a full turn once wrapped, and PI / 2 + 2 * PI must behave
    // like PI / 2. With the four random values this makes thirteen angles. The generator is local
    // and reseeded, so each call returns the same list and all rules meet the same inputs.
    std::vector<double> angles{0, PI / 2, PI, 3 * PI / 2, 2 * PI, -PI / 2, -1e-9, PI / 2 + 2 * PI, 1.0};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> any(-7.0, 7.0);
    for (int k = 0; k < 4; ++k) angles.push_back(any(rng));
    return angles;
}

// The angle is passed separately because some kinds have no parameters to read it from. Six
// decimals are printed, so -1e-9 shows up as -0.000000.
std::string describe(const QGate& input, double angle, size_t a, size_t b) {
    return "kind " + std::to_string(int(input.gate_type())) + " angle " + std::to_string(angle) + " qubits (" +
           std::to_string(a) + ", " + std::to_string(b) + ")";
}

// Checks one rule on one input: the product of its output equals the
// reference up to phase, and every output gate is new, uncontrolled, not
// daggered and of a kind the rule declares (when `declared` is given).
void check_rule(const RewriteRule& rule, const translation_test::RuleCase& c, const GateKindSet* declared,
                size_t n, const std::string& what) {
    // Both matrices are built on the same n qubits so that their sizes match. The distance is
    // squared, so the 1e-12 bound allows a distance of about 1e-6.
    const std::vector<QGate> out = rule(c.input);
    const double distance = Utils::matrix_distance_squared(gates_unitary(out, n), gates_unitary({c.reference}, n));
    EXPECT_LT(distance, 1e-12) << what;
    for (const QGate& gate : out) {
        EXPECT_TRUE(gate.control_qubits().empty()) << what;
        // An oracle source is exempt, so its rules may emit daggered gates.
        if (c.input.gate_type() != GateType::ORACLE) EXPECT_FALSE(gate.is_dagger()) << what;
        if (declared) EXPECT_TRUE(declared->contains(gate.gate_type())) << what << " emits kind " << gate.gate_type();
    }
}

}  // namespace

// Every rule of the standard table, for every source kind it is registered
// under, at every angle, on both qubit orders: same unitary up to phase,
// output inside the declared target kinds (the basis search trusts them).
TEST(GateRewriteRules, EveryRegisteredRuleKeepsTheUnitaryAndItsDeclaredKinds) {
    const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> any(-7.0, 7.0);
    size_t checked = 0;
    for (const auto& [key, rules] : library.rule_map()) {
        const GateType kind = *key.begin();
        const bool one_qubit = gate_kind_info(kind).qubits == 1;
        for (size_t position = 0; position < rules.size(); ++position) {
            const auto& [targets, rule] = rules[position];
            for (double angle : first_angles()) {
                std::vector<double> params(parameter_count(kind));
                // Only the first parameter follows the swept angle; the rest are random. A kind
                // without parameters skips both steps and still runs once per angle.
                if (!params.empty()) params[0] = angle;
                for (size_t k = 1; k < params.size(); ++k) params[k] = any(rng);
                // A one-qubit kind is checked on a one-qubit register, so qubit 0 is its only
                // valid place. A two-qubit kind also runs with its qubits swapped, which exposes a
                // rule that mixes up the two roles.
                const std::vector<std::pair<size_t, size_t>> orders =
                    one_qubit ? std::vector<std::pair<size_t, size_t>>{{0, 1}}
                              : std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 0}};
                for (const auto& [a, b] : orders) {
                    const auto c = make_case(kind, a, b, params, static_cast<unsigned>(checked));
                    check_rule(rule, c, &targets, one_qubit ? 1 : 2,
                               describe(c.input, angle, a, b) + " rule " + std::to_string(position));
                    ++checked;
                }
            }
        }
    }
    // Keeps the test from passing on an empty or nearly empty table. A one-qubit rule adds 13
    // checks and a two-qubit rule 26, so four one-qubit rules give 52 and fail, while five give 65
    // and pass.
    EXPECT_GT(checked, 64u);
}

// The rules the standard table leaves out.
TEST(GateRewriteRules, UnregisteredRulesKeepTheUnitary) {
    // Here emits stands in for the target kinds that the standard table supplies for registered
    // rules.
    struct Row {
        RewriteRule rule;
        GateType kind;
        GateKindSet emits;
    };
    const std::vector<Row> rows{
        {translate_cx_to_cz_h, GateType::CNOT, {GateType::CZ, GateType::H}},
        {translate_x1_to_rphi, GateType::X1, {GateType::RPHI}},
        {translate_u4_to_x1_rz, GateType::U4, {GateType::RZ, GateType::X1}},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> any(-7.0, 7.0);
    for (const Row& row : rows) {
        for (double angle : first_angles()) {
            std::vector<double> params(parameter_count(row.kind));
            // A kind with two parameters or fewer never receives the swept angle. Its passes
            // differ only in these random values, and the angle in the failure text is then just a
            // label.
            for (double& p : params) p = any(rng);
            if (params.size() > 2) params[2] = angle;  // U4's RY angle picks the special case
            for (const auto& [a, b] : {std::pair<size_t, size_t>{0, 1}, {1, 0}}) {
                const auto c = make_case(row.kind, a, b, params, 3);
                const size_t n = gate_kind_info(row.kind).qubits == 1 ? 1 : 2;
                // The register has one qubit in this case, so the order starting with qubit 1
                // would fall outside it.
                if (n == 1 && a != 0) continue;
                check_rule(row.rule, c, &row.emits, n, describe(c.input, angle, a, b));
            }
        }
    }
}

// Negative angles gain a turn, so -pi/2 becomes 3*pi/2. The result range includes both ends: 2*pi
// gives 0, but -1e-20 gives 2*pi, because doubles near 6.28 are about 9e-16 apart and the
// remainder is lost. Code looking for a full turn therefore has to accept either end.
TEST(GateRewriteRules, NormalizeAngleWrapsIntoOneTurn) {
    EXPECT_EQ(detail::normalize_angle(0), 0);
    EXPECT_DOUBLE_EQ(detail::normalize_angle(-PI / 2), 3 * PI / 2);
    EXPECT_EQ(detail::normalize_angle(2 * PI), 0);
    EXPECT_DOUBLE_EQ(detail::normalize_angle(5 * PI / 2), PI / 2);
    // A tiny negative remainder lands on 2*pi itself after the addition.
    EXPECT_EQ(detail::normalize_angle(-1e-20), 2 * PI);
}

TEST(GateRewriteRules, GateCountsOfTheSpecialAngleCases) {
    struct Row {
        std::string what;
        std::vector<QGate> out;
        size_t count;
    };
    // Each rule runs while the table is built. The RX and RY rows at -1e-9 show that such a small
    // deviation is not treated as a full turn: they give 5 and 4 gates, where 2*pi gives none. U3
    // at 2*pi still needs one RZ, since its other two angles leave a rotation about Z.
    const std::vector<Row> rows{
        {"RX(2pi) disappears", translate_rx_to_rz_x1(RX(0, 2 * PI)), 0},
        {"RX(0) disappears", translate_rx_to_rz_x1(RX(0, 0)), 0},
        {"RX(-1e-9) is nearly a full turn", translate_rx_to_rz_x1(RX(0, -1e-9)), 5},
        {"RX(pi/2 + 2pi) is one X1", translate_rx_to_rz_x1(RX(0, PI / 2 + 2 * PI)), 1},
        {"RX(-pi/2) is the 3pi/2 case", translate_rx_to_rz_x1(RX(0, -PI / 2)), 3},
        {"RY(-1e-9) takes the general case", translate_ry_to_rz_x1(RY(0, -1e-9)), 4},
        {"RY(2pi) disappears", translate_ry_to_rz_x1(RY(0, 2 * PI)), 0},
        {"U3(pi/2) through RPHI", translate_u3_to_rphi_rz(U3(0, PI / 2, 0.3, 0.4)), 3},
        {"U3(1.0) through RPHI", translate_u3_to_rphi_rz(U3(0, 1.0, 0.3, 0.4)), 5},
        {"U3(2pi) through RPHI is one RZ", translate_u3_to_rphi_rz(U3(0, 2 * PI, 0.3, 0.4)), 1},
        {"U4 through its own x1 rule", translate_u4_to_x1_rz(U4(0, 0.1, 0.2, 0.3, 0.4)), 5},
    };
    for (const Row& row : rows) EXPECT_EQ(row.out.size(), row.count) << row.what;
    // The x1 rule reads U3 angles; handed another kind directly it refuses
    // rather than return nothing.
    for (const auto& [gate, message] : std::vector<std::pair<QGate, std::string>>{
             {U4(0, 0.1, 0.2, 0.3, 0.4), "translate_u3_to_x1_rz: the gate is of kind U4 (23), not U3 (22)"},
             {RX(3, 0.5), "translate_u3_to_x1_rz: the gate is of kind RX (16), not U3 (22)"}}) {
        try {
            translate_u3_to_x1_rz(gate);
            // Records the failure and goes on, so the second gate is still tried.
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            // The whole text is compared, including the numbers in parentheses, so changing the
            // wording or those numbers breaks this check.
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // The counts above do not tell which gate is left, so the kind of the single survivor is
    // checked here.
    const auto rx = translate_rx_to_rz_x1(RX(0, PI / 2 + 2 * PI));
    EXPECT_EQ(rx[0].gate_type(), GateType::X1);
    EXPECT_EQ(translate_u3_to_rphi_rz(U3(0, 2 * PI, 0.3, 0.4))[0].gate_type(), GateType::RZ);
}

// The special cases of the x1 rule rotate by pi/2 or pi about X; they must
// come out as X1 gates, not RX, which the rule does not declare.
TEST(GateRewriteRules, U3ToX1RzEmitsNoRxAtSpecialAngles) {
    for (double theta : {PI / 2, PI, 3 * PI / 2, -PI / 2, PI + 1e-8}) {
        // Qubit 2 is used so that a rule writing to a fixed qubit 0 would be caught; the
        // comparison below needs three qubits for the same reason.
        const QGate u3 = U3(2, theta, 0.7, -0.2);
        const auto out = translate_u3_to_x1_rz(u3);
        for (const QGate& gate : out) {
            EXPECT_TRUE(gate.gate_type() == GateType::RZ || gate.gate_type() == GateType::X1) << theta;
            EXPECT_EQ(gate.target_qubits(), std::vector<size_t>{2});
        }
        EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(out, 3), gates_unitary({u3}, 3)), 1e-12) << theta;
    }
}

// A controlled RPHI whose control is numbered above its target: the oracle
// must act as RPHI on the target controlled by the control.
TEST(GateRewriteRules, CrphiOracleKeepsTheControlWhateverItsNumber) {
    // The pairs put the control above the target, below it, and above it with a gap. Qubit 3 is
    // the highest, hence the four-qubit register.
    for (const auto& [control, target] : {std::pair<size_t, size_t>{1, 0}, {0, 1}, {3, 1}}) {
        QGate reference = RPHI(target, 0.9, -0.4);
        reference.control_in_place({control});
        QGate crphi = reference;
        // Only the copy is relabelled. The reference stays an RPHI, and its small matrix is later
        // embedded from explicit target and control lists, independently of the rule.
        crphi.set_gate_type(GateType::CRPHI);
        const auto out = translate_crphi_to_oracle(crphi);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].gate_type(), GateType::ORACLE);
        const Eigen::MatrixXcd expected =
            veltra_test::embed_controlled(reference.matrix_not_expanded(), {target}, {control}, 4);
        EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(out, 4), expected), 1e-12)
            << "control " << control << " target " << target;
    }
}

TEST(GateRewriteRules, SharedRulesTakeTheAngleFromTheKind) {
    QGate ct = T(1).control(0);
    ct.set_gate_type(GateType::CT);
    ct.set_parameters({2.0});  // ignored: CT is pi/4
    QGate cs = S(1).control(0);
    cs.set_gate_type(GateType::CS);
    const auto ct_out = translate_cp_to_cx_p(ct);
    const auto cs_out = translate_cp_to_cx_p(cs);
    // The first emitted gate carries half the controlled phase: pi/4 gives pi/8 for CT, and pi/2
    // gives pi/4 for CS. Reading the stored 2.0 would have given 1.0 instead.
    EXPECT_DOUBLE_EQ(ct_out[0].parameters()[0], PI / 8);
    EXPECT_DOUBLE_EQ(cs_out[0].parameters()[0], PI / 4);
    // A kind outside the rule's rows has no angle.
    EXPECT_THROW(translate_cp_to_cx_p(CNOT(0, 1)), std::runtime_error);
    EXPECT_THROW(translate_crz_to_cx_rz(CNOT(0, 1)), std::runtime_error);
}

TEST(GateRewriteRules, RulesIgnoreTheDaggerFlag) {
    // S dagger turns by -pi/2, yet the rule looks only at the kind and returns RZ(pi/2). A caller
    // holding a daggered gate has to account for the flag itself.
    const QGate s_dagger = S(0).dagger();
    const auto out = translate_s_to_RZ(s_dagger);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].parameters()[0], PI / 2);
    EXPECT_FALSE(out[0].is_dagger());
}

TEST(GateRewriteRules, Cu2IsCu3WithAQuarterTurn) {
    QGate cu2 = U2(1, 0.3, -0.8).control(0);
    cu2.set_gate_type(GateType::CU2);
    QGate cu3 = U3(1, PI / 2, 0.3, -0.8).control(0);
    cu3.set_gate_type(GateType::CU3);
    const auto a = translate_cu2_to_cx_u1_u3(cu2);
    const auto b = translate_cu3_to_cx_u1_u3(cu3);
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), a.size());
    // Parameters are compared exactly, without tolerance, so both rules have to compute their
    // angles in the same way.
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].gate_type(), b[k].gate_type());
        EXPECT_EQ(a[k].qubits(), b[k].qubits());
        EXPECT_EQ(a[k].parameters(), b[k].parameters());
    }
}

TEST(GateRewriteRules, OracleRule) {
    // The qubits are listed in descending order with a gap, so the rule has to respect the
    // oracle's own qubit order.
    const QGate oracle = QOracle({2, 0}, veltra_test::random_unitary(4, 9));
    const auto out = translate_oracle_to_cz_u4(oracle);
    size_t cz = 0;
    for (const QGate& gate : out) {
        EXPECT_TRUE(gate.gate_type() == GateType::CZ || gate.gate_type() == GateType::U4);
        cz += gate.gate_type() == GateType::CZ;
    }
    // Three CZ gates are enough for any two-qubit unitary, so a larger count means a wasteful
    // decomposition even if the matrix is right.
    EXPECT_LE(cz, 3u);
    EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(out, 3), gates_unitary({oracle}, 3)), 1e-12);
    // An oracle of another size is refused with an exception instead of yielding a partial result.
    const QGate three = QOracle({0, 1, 2}, veltra_test::random_unitary(8, 2));
    try {
        translate_oracle_to_cz_u4(three);
        FAIL() << "a three-qubit oracle was translated";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "translate_oracle_to_cx_u4 only support two qubits oracle");
    }
}
