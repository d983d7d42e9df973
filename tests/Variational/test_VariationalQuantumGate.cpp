/*
 * Checks how a gate whose angles mix plain numbers and expressions over one shared Parameter
 * prints itself, becomes a concrete gate, and is moved to another Parameter. The fixture supplies
 * a 2 by 2 Parameter and at(), which wraps one of its elements as an expression. Values come in
 * through bind_data and are read when to_qgate runs, so a test binds data before it asks for
 * concrete angles. Printing needs no bound data, because expressions are written symbolically.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/VariationalQuantumGate.h"

using namespace Veltra3;
using Veltra3::VQCParamSystem::ParamPlaceholder;

namespace {

// A Parameter of shape {2, 2}; element (0, 1) is labelled "theta".
class VariationalGate : public ::testing::Test {
protected:
    // Data is deliberately not bound here: tests that evaluate angles call bind_data themselves.
    void SetUp() override {
        param->set_dims_info({2, 2});
        param->pos_at({0, 1}, "theta");
    }
    // pos is the row-major position, so at(2) is element [1,0] and at(3) is element [1,1]; at(1)
    // prints as its label.
    ParamExpression at(size_t pos) const { return ParamExpression(ParamPlaceholder{param, pos}); }

    std::shared_ptr<Parameter> param = std::make_shared<Parameter>();
    std::vector<double> values{0.5, -1.25, 2.0, 3.0};
};

// Compared character by character, including the leading blank, the spelling and the final
// newline.
const std::string different = " VariationalQuantumGate: the mutalbe params has different parameter.\n";

}  // namespace

TEST_F(VariationalGate, TextForms) {
    const ParamExpression e = at(3) * 2.0 + 1.0;  // (2*Param([1,1])+1)
    VariationalQuantumGate daggered = CRX(2, 0, at(1));
    daggered.dagger_in_place();
    struct Case { VariationalQuantumGate gate; unsigned precision; std::string text; };
    // The precision applies to plain numbers only: constants inside an expression keep their short
    // form, so 2*Param([1,1])+1 looks the same at 2 and at 8 digits. CR and CP share one printed
    // name, and a controlled rotation prints as its base gate inside a CONTROL block. When a
    // number list accompanies a gate, the list is what prints, as in the RX with 0.25.
    const std::vector<Case> cases{
        {RX(1, at(0)), 8, "RX q[1],(Param([0,0]))\n"},
        {RZ(0, at(1)), 8, "RZ q[0],(theta)\n"},
        {U3(1, 0.5, 0.25, e), 8, "U3 q[1],(0.50000000,0.25000000,(2*Param([1,1])+1))\n"},
        {U3(1, e, 0.5, at(2)), 2, "U3 q[1],((2*Param([1,1])+1),0.50,Param([1,0]))\n"},
        {U4(0, 1.0, 2.0, at(0), 3.0), 1, "U4 q[0],(1.0,2.0,Param([0,0]),3.0)\n"},
        {CU(3, 4, 0.0, at(0), at(2), -1.5), 3, "CU q[3],q[4],(0.000,Param([0,0]),Param([1,0]),-1.500)\n"},
        {CR(0, 1, e), 8, "CR q[0],q[1],((2*Param([1,1])+1))\n"},
        {CP(0, 1, e), 8, "CR q[0],q[1],((2*Param([1,1])+1))\n"},
        {RPHI(2, at(0), 0.5), 4, "RPhi q[2],(Param([0,0]),0.5000)\n"},
        {U2(2, 0.125, at(0)), 3, "U2 q[2],(0.125,Param([0,0]))\n"},
        {RZZ(0, 3, at(2)), 8, "RZZ q[0],q[3],(Param([1,0]))\n"},
        {IDLE(1, at(0)), 8, "IDLE q[1],(Param([0,0]))\n"},
        {CRX(2, 0, at(1)), 8, "CONTROL q[2]\nRX q[0],(theta)\nENDCONTROL\n"},
        {daggered, 8, "CONTROL q[2]\nDAGGER\nRX q[0],(theta)\nENDDAGGER\nENDCONTROL\n"},
        {VariationalQuantumGate(Veltra3::H(3)), 8, "H q[3]\n"},
        {VariationalQuantumGate(Veltra3::RZ(0, 0.5)), 3, "RZ q[0],(0.500)\n"},
        {VariationalQuantumGate(Veltra3::CNOT(0, 1)), 8, "CNOT q[0],q[1]\n"},
        {VariationalQuantumGate(Veltra3::RX(0, 0.0), {0.25}, GateType::RX), 3, "RX q[0],(0.250)\n"},
        {RY(0, ParamExpression(0.5) + 1.0), 8, "RY q[0],((0.5+1))\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.gate.to_string(c.precision), c.text);

    // A second dagger cancels the first, so the DAGGER block disappears again. The table above
    // holds its own copy and is unaffected.
    daggered.dagger_in_place();
    EXPECT_EQ(daggered.to_string(8), "CONTROL q[2]\nRX q[0],(theta)\nENDCONTROL\n");
}

TEST_F(VariationalGate, KindsAndConcreteGates) {
    param->bind_data(values.data());
    // kind is what the variational gate reports and qgate_kind what its concrete gate reports.
    // They differ for CRX, CRY and CRZ, whose concrete form is the plain rotation with a control
    // qubit.
    struct Case { VariationalQuantumGate gate; GateType kind; GateType qgate_kind; std::vector<size_t> qubits; };
    const std::vector<Case> cases{
        {RX(1, at(0)), GateType::RX, GateType::RX, {1}},
        {P(0, at(0)), GateType::P, GateType::P, {0}},
        {U1(0, at(0)), GateType::U1, GateType::U1, {0}},
        {RXX(2, 1, at(0)), GateType::RXX, GateType::RXX, {2, 1}},
        {RYY(2, 1, at(0)), GateType::RYY, GateType::RYY, {2, 1}},
        {RZX(2, 1, at(0)), GateType::RZX, GateType::RZX, {2, 1}},
        {CR(0, 1, at(0)), GateType::CP, GateType::CP, {0, 1}},
        {CRX(2, 0, at(0)), GateType::CRX, GateType::RX, {2, 0}},
        {CRY(3, 1, at(0)), GateType::CRY, GateType::RY, {3, 1}},
        {CRZ(0, 4, at(0)), GateType::CRZ, GateType::RZ, {0, 4}},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.gate.gate_type(), c.kind);
        EXPECT_EQ(c.gate.qubits(), c.qubits);
        EXPECT_TRUE(c.gate.has_mutable_param());
        EXPECT_EQ(c.gate.parameter(), param);
        const QGate g = c.gate.to_qgate();
        EXPECT_EQ(g.gate_type(), c.qgate_kind);
        EXPECT_EQ(g.qubits(), c.qubits);
        // Each row uses at(0), which is bound to values[0] = 0.5.
        EXPECT_EQ(g.parameters(), std::vector<double>{0.5});
        EXPECT_EQ(c.gate.qgate().parameters(), std::vector<double>{0.0});  // the stored gate keeps its zeros
    }
    // CRX with control and target equal is not checked here.
    EXPECT_EQ(CRX(1, 1, at(0)).qubits(), (std::vector<size_t>{1, 1}));

    VariationalQuantumGate u4 = U4(0, 1.0, at(3) * 2.0, at(1), 4.0);
    // With the bound values, at(3) * 2.0 is 3.0 * 2.0 = 6.0 and at(1) is -1.25.
    EXPECT_EQ(u4.to_qgate().parameters(), (std::vector<double>{1.0, 6.0, -1.25, 4.0}));
    // Only positions used by expressions are collected, in ascending order; the plain numbers 1.0
    // and 4.0 add nothing.
    EXPECT_EQ(u4.variables(), (std::set<size_t>{1, 3}));
    // The leftover 9.0 shows that the overload for plain numbers empties its output when the gate
    // has expressions. The VariationalAngle overload returns all four angles, numbers and
    // expressions alike, in gate order.
    std::vector<double> numbers{9.0};
    u4.get_params(numbers);
    EXPECT_TRUE(numbers.empty());
    std::vector<VariationalAngle> angles;
    u4.get_params(angles);
    ASSERT_EQ(angles.size(), 4u);
    EXPECT_EQ(std::get<double>(angles[0]), 1.0);
    EXPECT_EQ(std::get<ParamExpression>(angles[2]).placeholder_idx(), 1u);

    VariationalQuantumGate fixed(Veltra3::U3(0, 0.1, 0.2, 0.3));
    fixed.get_params(numbers);
    EXPECT_EQ(numbers, (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_FALSE(fixed.has_mutable_param());
    EXPECT_EQ(fixed.to_qgate().parameters(), numbers);

    // New data reaches the next concrete gate; unbound elements read 0.
    const std::vector<double> other{7.0, 8.0, 9.0, 10.0};
    param->bind_data(other.data());
    // The same gate now gives 10.0 * 2.0 = 20.0 and 8.0, with no rebuilding.
    EXPECT_EQ(u4.to_qgate().parameters(), (std::vector<double>{1.0, 20.0, 8.0, 4.0}));
    auto fresh = std::make_shared<Parameter>();
    fresh->set_dims_info({1});
    VariationalQuantumGate unbound = RY(0, ParamExpression(ParamPlaceholder{fresh, 0}) + 0.25);
    EXPECT_EQ(unbound.to_qgate().parameters(), std::vector<double>{0.25});
}

TEST_F(VariationalGate, OneParameterPerGate) {
    // Same dimensions as the fixture's Parameter, so the refusals below rest on which object it is
    // and not on its shape.
    auto other = std::make_shared<Parameter>();
    other->set_dims_info({2, 2});
    const ParamExpression foreign(ParamPlaceholder{other, 0});
    const QGate zero = Veltra3::U3(0, 0, 0, 0);
    // An expression without any placeholder; it evaluates to 1.5 * 2.0 = 3.0.
    const ParamExpression constant = ParamExpression(1.5) * 2.0;

    // Order matters: a constant expression after one that has a Parameter is refused like a
    // foreign one, while the reverse order is accepted further down. The third action takes the
    // constructor path, where the plain 0.5 between the expressions does not hide the mismatch.
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { U3(0, at(0), foreign, 1.0); },
             [&] { U3(0, at(0), constant, 1.0); },
             [&] { VariationalQuantumGate(zero, {at(0), 0.5, foreign}, GateType::U3); }}) {
        try {
            action();
            // Records a failure without leaving the test, so the remaining actions still run.
            ADD_FAILURE() << "accepted a second Parameter";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), different);
        }
    }
    // A constant expression first: the gate adopts the Parameter of the next expression.
    VariationalQuantumGate adopted = U3(0, constant, at(2), 0.0);
    EXPECT_EQ(adopted.parameter(), param);
    EXPECT_EQ(adopted.variables(), (std::set<size_t>{2}));
    // Constants only: mutable, but without a Parameter.
    VariationalQuantumGate constants = RX(0, constant);
    // Mutable here means that an angle is held as an expression, even if no element can ever
    // change it. Callers must therefore expect a null parameter() on such a gate.
    EXPECT_TRUE(constants.has_mutable_param());
    EXPECT_EQ(constants.parameter(), nullptr);
    EXPECT_EQ(constants.to_qgate().parameters(), std::vector<double>{3.0});
    EXPECT_EQ(constants.to_string(8), "RX q[0],(2*1.5)\n");

    // An empty list takes the kind of the gate.
    const VariationalQuantumGate empty_list(Veltra3::H(0), {}, GateType::RZ);
    EXPECT_EQ(empty_list.gate_type(), GateType::H);
    EXPECT_FALSE(empty_list.has_mutable_param());
}

TEST_F(VariationalGate, AnotherObjectResetAndAssignment) {
    auto target = std::make_shared<Parameter>();
    target->set_dims_info({8});
    // Each value equals its position, so an evaluated angle reveals the element it was moved to.
    const std::vector<double> target_values{0, 1, 2, 3, 4, 5, 6, 7};
    target->bind_data(target_values.data());

    const VariationalQuantumGate source = U3(1, 0.5, at(3) * 2.0, at(0));
    // The map sends old positions to new ones: 3 to 6 and 0 to 5. The factor 2.0 stays with its
    // expression, giving 6 * 2 = 12, while the plain 0.5 is carried over unchanged.
    VariationalQuantumGate moved = source.another_object(target, {{3, 6}, {0, 5}});
    EXPECT_EQ(moved.parameter(), target);
    EXPECT_EQ(moved.variables(), (std::set<size_t>{5, 6}));
    EXPECT_EQ(moved.gate_type(), GateType::U3);
    EXPECT_EQ(moved.to_qgate().parameters(), (std::vector<double>{0.5, 12.0, 5.0}));
    EXPECT_EQ(source.parameter(), param);
    // The map must cover each position the gate uses; here position 0 is absent.
    EXPECT_THROW(source.another_object(target, {{3, 6}}), std::out_of_range);

    const VariationalQuantumGate crx = CRY(2, 0, at(1)).another_object(target, {{1, 7}});
    EXPECT_EQ(crx.gate_type(), GateType::CRY);
    EXPECT_EQ(crx.qubits(), (std::vector<size_t>{2, 0}));

    // A gate without expressions needs no map entries and does not take on the target, so its
    // parameter() stays null.
    const VariationalQuantumGate plain = VariationalQuantumGate(Veltra3::CZ(0, 1)).another_object(target, {});
    EXPECT_EQ(plain.gate_type(), GateType::CZ);
    EXPECT_EQ(plain.parameter(), nullptr);

    // Resetting and assigning keep the positions collected before.
    VariationalQuantumGate gate = RX(0, at(2));
    gate = Veltra3::H(1);
    EXPECT_EQ(gate.gate_type(), GateType::H);
    EXPECT_FALSE(gate.has_mutable_param());
    // After the assignment variables() still lists position 2 although no angle uses it, so it has
    // to be read together with has_mutable_param().
    EXPECT_EQ(gate.variables(), (std::set<size_t>{2}));
    gate.reset();
    EXPECT_EQ(gate.gate_type(), GateType::GATE_UNDEFINED);
    EXPECT_EQ(gate.qgate().name(), "unknown");
    EXPECT_EQ(gate.variables(), (std::set<size_t>{2}));
}
