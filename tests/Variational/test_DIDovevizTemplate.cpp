/*
 * Builds templates of quantum gates whose angles are expressions over one Parameter, emits them as
 * concrete circuits and checks the outcome. Data flows from values bound to the Parameter, through
 * the expressions, into plain gate angles when a circuit is requested, so a rebind shows up in the
 * next emission. Results are compared as whole matrices, as short gate summaries or as printed
 * text. The remaining checks cover which Parameter a template accepts, when it locks, and what
 * copying, remapping, resetting and moving leave behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/DIDovevizTemplate.h"
#include "TestSupport.h"

using namespace Veltra3;
using Veltra3::VQCParamSystem::ParamPlaceholder;
using cd = std::complex<double>;

namespace {

// Both messages are compared with the complete what() text, so even the trailing space here
// counts.
const std::string different_parameter = "DIDovevizTemplate::append : parameters should be same. ";
const std::string locked =
    "DIDovevizTemplate : set_parameter , locked , please use reset() to unlock for reset parameter";

// Gives each test a fresh Parameter of three elements. No data is bound in SetUp, so a test that
// cares about angle values has to bind its own.
class Template : public ::testing::Test {
protected:
    void SetUp() override { param->set_dims_info({3}); }
    ParamExpression at(size_t pos) const { return ParamExpression(ParamPlaceholder{param, pos}); }

    std::shared_ptr<Parameter> param = std::make_shared<Parameter>();
};

// "RX(0)+" style summary of a concrete circuit's gates, parameters included.
std::vector<std::string> describe(const QCircuit& circuit) {
    // Qubits and angles share one comma-terminated list, qubits first. std::to_string prints six
    // decimals, so an RX on qubit 1 with angle 7 becomes "RX(1,7.000000,)" and smaller angle
    // differences do not show.
    std::vector<std::string> out;
    for (const QGate& g : circuit.gate_operations(false)) {
        std::string text = g.name() + "(";
        for (size_t q : g.qubits()) text += std::to_string(q) + ",";
        for (double p : g.parameters()) text += std::to_string(p) + ",";
        out.push_back(text + ")" + (g.is_dagger() ? "+" : ""));
    }
    return out;
}

// Operator of a circuit's gates applied first to last, from each gate's full matrix.
Eigen::MatrixXcd circuit_unitary(const QCircuit& circuit, size_t n) {
    // A register of n qubits has 2^n basis states, so three qubits give an 8 x 8 identity to start
    // from.
    const auto dim = Eigen::Index{1} << n;
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(dim, dim);
    for (const QGate& g : circuit.gate_operations(false)) {
        std::vector<size_t> qubits = g.qubits();
        // The embedding gets the qubits in ascending order, whatever order the gate lists them in.
        std::sort(qubits.begin(), qubits.end());
        // Each new gate multiplies from the left because the gate applied first must stand
        // rightmost in the product.
        u = veltra_test::embed(g.matrix(true), qubits, n) * u;
    }
    return u;
}

// Takes the full rotation angle; the halving happens in the entries, as in exp(-i t X / 2).
Eigen::Matrix2cd rx(double t) {
    Eigen::Matrix2cd m;
    m << std::cos(t / 2), cd(0, -std::sin(t / 2)), cd(0, -std::sin(t / 2)), std::cos(t / 2);
    return m;
}
Eigen::Matrix2cd ry(double t) {
    Eigen::Matrix2cd m;
    m << std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2);
    return m;
}
// Uses the symmetric phases -t/2 and +t/2. The form diag(1, exp(i t)) differs only by a global
// phase, but the entrywise comparison would reject it.
Eigen::Matrix2cd rz(double t) {
    Eigen::Matrix2cd m;
    m << std::polar(1.0, -t / 2), 0, 0, std::polar(1.0, t / 2);
    return m;
}

}  // namespace

// Compares emitted circuits with a matrix product assembled by hand, covering fixed, rotation,
// controlled and two-qubit gates as well as an appended circuit. The rotations use scaled,
// shifted, summed and multiplied elements, so a wrong expression value would change the matrix.
TEST_F(Template, CircuitsMatchTheTextbookUnitaryAndItsInverse) {
    DIDovevizTemplate t(param);
    QCircuit fixed;
    fixed << Veltra3::CNOT(0, 2);
    t.append(Veltra3::H(0));
    t.append(RX(0, at(0) * 2.0 + 1.0));
    t.append(CRZ(0, 1, at(1) * at(2)));
    t.append(RZZ(1, 2, at(0) + at(1)));
    t.append(RY(2, at(2) + -0.5));
    t.append(fixed);

    const std::vector<double> values{0.3, -0.7, 1.1};
    param->bind_data(values.data());
    // The angles the templates should arrive at: a = 1.6 for RX, b = -0.77 for CRZ, c = -0.4 for
    // RZZ and d = 0.6 for RY.
    const double a = 2 * 0.3 + 1, b = -0.7 * 1.1, c = 0.3 - 0.7, d = 1.1 - 0.5;
    Eigen::Matrix2cd h;
    h << 1, 1, 1, -1;
    h /= std::sqrt(2.0);
    // Diagonal of RZZ: basis states 00 and 11 have even parity and get phase -c/2, while 01 and 10
    // get +c/2.
    const Eigen::Vector4cd zz(std::polar(1.0, -c / 2), std::polar(1.0, c / 2), std::polar(1.0, c / 2),
                              std::polar(1.0, -c / 2));
    Eigen::Matrix2cd x;
    x << 0, 1, 1, 0;
    using veltra_test::embed;
    using veltra_test::embed_controlled;
    // Read from right to left, the factors follow the append order: H, RX, CRZ, RZZ, RY and
    // finally CNOT from the appended circuit.
    const Eigen::MatrixXcd expected = embed_controlled(x, {2}, {0}, 3) * embed(ry(d), {2}, 3) *
                                      embed(Eigen::MatrixXcd(zz.asDiagonal()), {1, 2}, 3) *
                                      embed_controlled(rz(b), {1}, {0}, 3) * embed(rx(a), {0}, 3) *
                                      embed(h, {0}, 3);

    QCircuit forward;
    forward << Veltra3::X(1);  // cleared by the reset form
    t.to_qcircuit_by_reset(forward, false);
    EXPECT_TRUE(circuit_unitary(forward, 3).isApprox(expected, 1e-12));
    QCircuit inverse;
    t.to_qcircuit_by_reset(inverse, true);
    // For a unitary the adjoint is the inverse, so no second hand-built product is needed.
    EXPECT_TRUE(circuit_unitary(inverse, 3).isApprox(expected.adjoint(), 1e-12));
    // The inverse toggles dagger flags and keeps the angles.
    EXPECT_EQ(describe(inverse).front(), "CNOT(0,2,)+");
    EXPECT_EQ(describe(inverse)[1], "RY(2," + std::to_string(d) + ",)+");

    // New data, new angles; the template itself is untouched.
    const std::string text = t.to_string();
    // With these values RX becomes 2 * 0 + 1 = 1 and RY becomes 0.5 - 0.5 = 0. The circuit is
    // reused, and its indices 1 and 4 are right only if the earlier gates were dropped.
    const std::vector<double> other{0.0, 0.0, 0.5};
    param->bind_data(other.data());
    t.to_qcircuit_by_reset(forward, false);
    EXPECT_EQ(describe(forward)[1], "RX(0," + std::to_string(1.0) + ",)");
    EXPECT_EQ(describe(forward)[4], "RY(2," + std::to_string(0.0) + ",)");
    EXPECT_EQ(t.to_string(), text);
}

// Checks the printed form and two routes to the inverse: the dagger flag at emission and an
// in-place reversal of the template.
TEST_F(Template, TextAndDagger) {
    DIDovevizTemplate t;
    EXPECT_EQ(t.to_string(), "");
    QCircuit c;
    t.to_qcircuit_by_reset(c, false);
    EXPECT_TRUE(c.operations.empty());

    t.append(Veltra3::H(0));
    t.append(CRX(0, 1, at(2) * 0.5));
    // Constant angles print with eight decimals, whereas a factor inside an expression, like the
    // 0.5 above, prints in short form.
    t.append(U3(1, 0.25, at(0), 0.0));
    const std::string text =
        "H q[0]\n"
        "CONTROL q[0]\nRX q[1],(0.5*Param([2]))\nENDCONTROL\n"
        "U3 q[1],(0.25000000,Param([0]),0.00000000)\n";
    EXPECT_EQ(t.to_string(), text);

    // The copy must be independent, because t is emitted below in its original order after the
    // copy has been reversed.
    DIDovevizTemplate reversed(t);
    reversed.dagger_in_place();
    // The gates come out in reverse order, each with its own DAGGER block, and for a controlled
    // gate that block sits inside the CONTROL block.
    EXPECT_EQ(reversed.to_string(),
              "DAGGER\nU3 q[1],(0.25000000,Param([0]),0.00000000)\nENDDAGGER\n"
              "CONTROL q[0]\nDAGGER\nRX q[1],(0.5*Param([2]))\nENDDAGGER\nENDCONTROL\n"
              "DAGGER\nH q[0]\nENDDAGGER\n");
    QCircuit by_flag, by_copy;
    t.to_qcircuit_by_reset(by_flag, true);
    reversed.to_qcircuit_by_reset(by_copy, false);
    EXPECT_EQ(describe(by_flag), describe(by_copy));
    // A second reversal restores both the order and the flags, so the text returns to the
    // original.
    reversed.dagger_in_place();
    EXPECT_EQ(reversed.to_string(), text);

    // The append form keeps what the circuit held.
    QCircuit appended;
    appended << Veltra3::X(2);
    t.to_qcircuit_by_append(appended, false);
    // One gate was already there and three were added, giving four.
    EXPECT_EQ(describe(appended).size(), 4u);
    EXPECT_EQ(describe(appended).front(), "X(2,)");
}

// The Parameter is matched by object, not by shape: twin has the same three elements and is still
// refused. The later parts follow the lock through setting, resetting and adoption.
TEST_F(Template, OneParameterObject) {
    auto twin = std::make_shared<Parameter>();
    twin->set_dims_info({3});
    DIDovevizTemplate t(param);
    t.append(RX(0, at(0)));
    try {
        t.append(RY(1, ParamExpression(ParamPlaceholder{twin, 0})));
        ADD_FAILURE() << "accepted another Parameter";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), different_parameter);
    }
    EXPECT_EQ(t.size(), 1u);
    // Qubit 1 belongs to the refused RY, so its absence shows that the check runs before the gate
    // is recorded.
    EXPECT_EQ(t.qubits(), std::vector<size_t>{0});
    EXPECT_EQ(t.variables(), std::set<size_t>{0});
    EXPECT_EQ(t.parameter_count(), 3u);
    // A constants-only gate has no Parameter, so it is refused as well.
    EXPECT_THROW(t.append(RX(0, ParamExpression(1.0))), std::runtime_error);

    // Fixed gates and circuits do not fix the Parameter.
    DIDovevizTemplate open;
    QCircuit c;
    c << Veltra3::H(3) << Veltra3::CNOT(3, 1);
    open.append(Veltra3::Z(3));
    open.append(c);
    EXPECT_FALSE(open.has_mutable_param());
    EXPECT_THROW(open.parameter_count(), std::runtime_error);
    // Setting succeeds although gates are already present, since none of them brought a Parameter.
    // It also locks the template, so the next call throws.
    open.set_parameter(param);
    try {
        open.set_parameter(twin);
        ADD_FAILURE() << "set a locked Parameter";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), locked);
    }
    EXPECT_EQ(open.parameter(), param);
    EXPECT_EQ(open.qubits(), (std::vector<size_t>{1, 3}));

    // reset() unlocks and drops the gates, but the qubit and position sets stay.
    open.append(RZ(3, at(2)));
    open.reset();
    EXPECT_EQ(open.size(), 0u);
    EXPECT_FALSE(open.has_mutable_param());
    EXPECT_EQ(open.parameter(), nullptr);
    EXPECT_EQ(open.qubits(), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(open.variables(), std::set<size_t>{2});
    // This passes simply by not throwing, which shows that reset() lifted the lock.
    open.set_parameter(twin);

    // Locked with a null Parameter (adopted from a constants-only gate): the
    // next parameterised gate's Parameter is taken without a check.
    DIDovevizTemplate adopting;
    adopting.append(RX(0, ParamExpression(1.0)));
    adopting.append(RY(0, at(1)));
    EXPECT_EQ(adopting.parameter(), param);
    // Adopting a Parameter from a gate does not release the lock, so an explicit set is still
    // refused.
    EXPECT_THROW(adopting.set_parameter(twin), std::runtime_error);
}

TEST_F(Template, QubitsAndCircuitsWithMarks) {
    DIDovevizTemplate t;
    for (size_t q : {3, 1, 3}) t.append(Veltra3::X(q));
    // Three appends name only two distinct qubits, and the result is ascending rather than in
    // order of use.
    EXPECT_EQ(t.qubits(), (std::vector<size_t>{1, 3}));

    // A daggered sub-circuit arrives as gate_operations delivers it.
    QCircuit inner;
    inner << Veltra3::H(0) << Veltra3::S(1);
    inner.dagger_in_place();
    QCircuit outer;
    outer << Veltra3::T(2) << inner;
    DIDovevizTemplate from_circuit;
    from_circuit.append(outer);
    QCircuit out;
    from_circuit.to_qcircuit_by_reset(out, false);
    // Inverting H then S yields S+ then H+. The T outside the inner circuit keeps its place and
    // stays undaggered.
    EXPECT_EQ(describe(out), (std::vector<std::string>{"T(2,)", "S(1,)+", "H(0,)+"}));
}

// Covers appending one template to another, moving its positions to a new Parameter, and move
// construction.
TEST_F(Template, AppendingTemplatesAndRebinding) {
    DIDovevizTemplate t;
    t.append(Veltra3::H(0));
    t.append(RX(1, at(0) + at(1)));
    t.append(CRY(1, 2, at(2)));

    // Appending to itself appends one copy of what it held before.
    const std::string once = t.to_string();
    t.append(t);
    EXPECT_EQ(t.size(), 6u);
    EXPECT_EQ(t.to_string(), once + once);

    DIDovevizTemplate copy;
    copy.append(Veltra3::Y(4));
    // The first gate was fixed and left the Parameter open, so it is taken from the appended
    // template. The size is 1 + 6 = 7 and qubit 4 joins 0, 1 and 2.
    copy.append(t);
    EXPECT_EQ(copy.size(), 7u);
    EXPECT_EQ(copy.parameter(), param);
    EXPECT_EQ(copy.qubits(), (std::vector<size_t>{0, 1, 2, 4}));

    auto target = std::make_shared<Parameter>();
    target->set_dims_info({5});
    // Each value equals its own position, so an emitted angle reveals which elements were read.
    const std::vector<double> values{0, 1, 2, 3, 4};
    target->bind_data(values.data());
    // The map goes from old position to new. RX read 0 and 1 and now reads 4 and 3, giving 7; CRY
    // read 2 and now reads 1, giving 1. Qubits are not remapped.
    DIDovevizTemplate moved = t.another_object(target, {{0, 4}, {1, 3}, {2, 1}});
    EXPECT_EQ(moved.parameter(), target);
    EXPECT_EQ(moved.variables(), (std::set<size_t>{1, 3, 4}));
    EXPECT_EQ(moved.qubits(), (std::vector<size_t>{0, 1, 2}));
    QCircuit c;
    moved.to_qcircuit_by_reset(c, false);
    EXPECT_EQ(describe(c)[1], "RX(1," + std::to_string(7.0) + ",)");
    EXPECT_EQ(describe(c)[2], "RY(1,2," + std::to_string(1.0) + ",)");
    // Positions 1 and 2 are used by the template but have no entry here. The map must cover each
    // position in use.
    EXPECT_THROW(t.another_object(target, {{0, 4}}), std::out_of_range);

    DIDovevizTemplate plain;
    plain.append(Veltra3::H(0));
    // With no parameterised gate there is nothing to remap, so an empty map is accepted and the
    // target is not adopted.
    const DIDovevizTemplate plain_moved = plain.another_object(target, {});
    EXPECT_EQ(plain_moved.parameter(), nullptr);
    EXPECT_EQ(plain_moved.size(), 1u);

    // A move leaves the source empty.
    DIDovevizTemplate taken(std::move(moved));
    EXPECT_EQ(taken.size(), 6u);
    // Reading the moved-from template is deliberate: its empty state is part of what is checked,
    // not just a valid but unspecified one.
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(moved.parameter(), nullptr);
    EXPECT_TRUE(moved.qubits().empty());
}
