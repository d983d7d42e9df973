// JSON instructions of native-gate programs, checked against texts written
// out by hand from the step placement rules.
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/ChipBackend.h"

using namespace Veltra3;

namespace {

constexpr double pi = std::numbers::pi;

ChipBackend chip(int rphi, int two_qubit, int echo = 0) {
    ChipBackend backend;
    backend.rphi_duration = rphi;
    backend.two_qubit_duration = two_qubit;
    backend.echo_duration = echo;
    return backend;
}

std::string message_of(QProg& p, const ChipBackend& backend) {
    try {
        p.to_instruction(backend, 0, false);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(JsonInstructionWriter, SingleRPhiInDegreesAndTotalTime) {
    QProg p;
    p << RPHI(3, pi, pi / 2);
    EXPECT_EQ(p.to_instruction(chip(30, 0), 0, false), R"([{"RPhi":[3,90.0,180.0,0]},{"Measure":[[],30]}])");
    EXPECT_EQ(p.total_duration, 30);
}

TEST(JsonInstructionWriter, AnglesAreFoldedIntoZeroTo360) {
    QProg p;
    p << RPHI(0, -pi / 2, pi) << RPHI(0, 0.5, -pi / 2);
    EXPECT_EQ(p.to_instruction(chip(10, 0), 0, false),
              R"([{"RPhi":[0,180.0,270.0,0]},{"RPhi":[0,270.0,28.64788975654116,10]},{"Measure":[[],20]}])");
}

TEST(JsonInstructionWriter, NegativeZeroAngleIsWrittenAsZero) {
    QProg p;
    p << RPHI(0, -0.0, -0.0);
    EXPECT_EQ(p.to_instruction(chip(10, 0), 0, false), R"([{"RPhi":[0,0.0,0.0,0]},{"Measure":[[],10]}])");
}

TEST(JsonInstructionWriter, DaggeredRPhiTurnsTheOtherWay) {
    QProg p;
    p << RPHI(0, pi / 2, 0.0).dagger();
    EXPECT_EQ(p.to_instruction(chip(10, 0), 0, false), R"([{"RPhi":[0,0.0,270.0,0]},{"Measure":[[],10]}])");
}

TEST(JsonInstructionWriter, TwoQubitGateWithOffsetWaitsForItsLaterQubit) {
    // Qubit 1 is busy for two steps, so CZ(2, 1) lands in step 2; qubits
    // are written in the gate's order, each plus the offset.
    QProg p;
    p << RPHI(1, pi, 0.0) << RPHI(1, pi, 0.0) << CZ(2, 1) << MS(0, 3);
    EXPECT_EQ(p.to_instruction(chip(30, 100), 4, false),
              R"([{"RPhi":[5,0.0,180.0,0]},{"MS":[4,7,0]},{"RPhi":[5,0.0,180.0,100]},)"
              R"({"CZ":[6,5,130]},{"Measure":[[],230]}])");
    EXPECT_EQ(p.total_duration, 230);
}

TEST(JsonInstructionWriter, MeasurementsAreListedByClassicalBit) {
    QProg p;
    p << QMeasure(5, 1) << RPHI(0, pi, 0.0) << QMeasure(2, 0);
    EXPECT_EQ(p.to_instruction(chip(7, 0), 1, false), R"([{"RPhi":[1,0.0,180.0,0]},{"Measure":[[3,6],7]}])");
}

TEST(JsonInstructionWriter, EchoIdleAndBarrier) {
    // The barrier lifts qubit 0 to qubit 1's clock (2), so ECHO on qubit 0
    // lands in step 2; IDLE's duration is cut to 7 and lengthens its step.
    QProg p;
    const QGate barrier = QGateImplementation::getInstance().implement(GateType::BARRIER, {0, 1}, {}, {});
    p << RPHI(1, pi, 0.0) << IDLE(1, 0) << barrier << ECHO(0, 0.25);
    QGate idle = IDLE(1, 0);
    idle.set_parameters({7.9});
    p << idle;
    EXPECT_EQ(p.to_instruction(chip(5, 0, 3), 0, false),
              R"([{"RPhi":[1,0.0,180.0,0]},{"IDLE":[1,0,5]},{"ECHO":[0,0.25,5]},{"IDLE":[1,7,5]},)"
              R"({"Measure":[[],12]}])");
}

TEST(JsonInstructionWriter, ClassSwitchSeparatesRPhiSteps) {
    QProg p;
    p << RPHI(0, pi, 0.0) << RPHI(1, pi, 0.0);
    EXPECT_EQ(p.to_instruction(chip(30, 0), 0, false),
              R"([{"RPhi":[0,0.0,180.0,0]},{"RPhi":[1,0.0,180.0,0]},{"Measure":[[],30]}])");
    EXPECT_EQ(p.to_instruction(chip(30, 0), 0, true),
              R"([{"RPhi":[0,0.0,180.0,0]},{"RPhi":[1,0.0,180.0,30]},{"Measure":[[],60]}])");
}

TEST(JsonInstructionWriter, ClassSwitchGroupsTwoQubitGatesByPairClass) {
    ChipBackend backend = chip(10, 100);
    backend.pair_values = {{{0, 1}, 1}, {{2, 3}, 2}, {{4, 5}, 1}};
    QProg p;
    // CZ(3, 2) has class 2 and cannot share step 0 with class 1; CZ(5, 4)
    // has class 1 and joins step 0; CZ(6, 7) has no class and joins step 0;
    // MS differs in kind and joins step 0 as well.
    p << CZ(0, 1) << CZ(3, 2) << CZ(5, 4) << CZ(6, 7) << MS(8, 9);
    EXPECT_EQ(p.to_instruction(backend, 0, true),
              R"([{"CZ":[0,1,0]},{"CZ":[5,4,0]},{"CZ":[6,7,0]},{"MS":[8,9,0]},{"CZ":[3,2,100]},)"
              R"({"Measure":[[],200]}])");
    EXPECT_EQ(p.to_instruction(backend, 0, false),
              R"([{"CZ":[0,1,0]},{"CZ":[3,2,0]},{"CZ":[5,4,0]},{"CZ":[6,7,0]},{"MS":[8,9,0]},)"
              R"({"Measure":[[],100]}])");
}

TEST(JsonInstructionWriter, ClassSwitchMovesTwoQubitGatesPastRPhiSteps) {
    QProg p;
    p << RPHI(0, pi, 0.0) << CZ(1, 2);
    EXPECT_EQ(p.to_instruction(chip(10, 100), 0, true),
              R"([{"RPhi":[0,0.0,180.0,0]},{"CZ":[1,2,10]},{"Measure":[[],110]}])");
    // Without the switch both share step 0, which lasts as long as the CZ.
    EXPECT_EQ(p.to_instruction(chip(10, 100), 0, false),
              R"([{"RPhi":[0,0.0,180.0,0]},{"CZ":[1,2,0]},{"Measure":[[],100]}])");
}

TEST(JsonInstructionWriter, EmptyProgram) {
    QProg p;
    EXPECT_EQ(p.to_instruction(chip(10, 100), 0, false), R"([{"Measure":[[],0]}])");
}

TEST(JsonInstructionWriter, Refusals) {
    const ChipBackend backend = chip(10, 100);
    QProg with_u3;
    with_u3 << RPHI(0, 1.0, 0.0) << U3(0, 1.0, 2.0, 3.0);
    with_u3.total_duration = 17;
    EXPECT_EQ(message_of(with_u3, backend), "to_instruction: The prog contains QGate other than RPHI and CZ");
    EXPECT_EQ(with_u3.total_duration, 17);

    // Elements the instructions have no place for are refused by name.
    QProg branch = QProg::get_prog(QIF, {0}, CBitConditionExpression({0}));
    branch.name = "the_branch";
    QProg with_branch;
    with_branch << RPHI(0, 1.0, 0.0) << branch;
    EXPECT_EQ(message_of(with_branch, backend),
              "prog_to_instruction: The input prog contains operations other than QGate and QMeasure: the branch "
              "program the_branch");
    QProg loop = QProg::get_prog(QWHILE, {0}, CBitConditionExpression({0}));
    loop << QProg();
    loop.name = "the_loop";
    QProg with_loop;
    with_loop << loop;
    EXPECT_EQ(message_of(with_loop, backend),
              "prog_to_instruction: The input prog contains operations other than QGate and QMeasure: the loop "
              "program the_loop");

    QProg with_kraus;
    with_kraus << Karus({2, 0}, {Karus::Matrix(16, 0.5)});
    EXPECT_EQ(message_of(with_kraus, backend),
              "prog_to_instruction: The input prog contains operations other than QGate and QMeasure: the Kraus "
              "node on qubits 2, 0");

    QMeasure noisy(Qubit(1), CBit(3));
    noisy.set_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    QProg with_read_out;
    with_read_out << CZ(0, 1) << noisy;
    with_read_out.total_duration = 17;
    EXPECT_EQ(message_of(with_read_out, backend),
              "prog_to_instruction: the measurement of qubit 1 into bit 3 has a read-out error, which the "
              "instructions cannot hold");
    EXPECT_EQ(with_read_out.total_duration, 17);

    QProg with_nan;
    with_nan << RPHI(2, std::numeric_limits<double>::quiet_NaN(), 0.0);
    EXPECT_EQ(message_of(with_nan, backend),
              "to_instruction: the RPHI gate on qubit 2 has the parameter nan, which is not a finite number");

    QProg with_huge_idle;
    QGate idle = IDLE(1, 0);
    idle.set_parameters({1e12});
    with_huge_idle << idle;
    EXPECT_EQ(message_of(with_huge_idle, backend), "to_instruction: the IDLE duration 1000000000000 on qubit 1 is out of range");
}
