// JSON instructions of native-gate programs, checked against texts written
// out by hand from the step placement rules, and random programs with
// mid-circuit measurements against their exact outcome distributions.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "BranchingSimulator.h"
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
    EXPECT_EQ(message_of(with_u3, backend),
              "to_instruction: The prog contains QGate other than RPHI and CZ: the U3 gate on qubit 0");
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

    // Its clock would be indexed beyond the table of clocks it sized.
    QProg on_top;
    on_top << RPHI(0, 1.0, 0.0) << RPHI(std::numeric_limits<size_t>::max(), 1.0, 0.0);
    EXPECT_EQ(message_of(on_top, backend),
              "prog_to_instruction: qubit 18446744073709551615 has no count: the largest index plus one does not fit "
              "in 64 bits");
}

// Programs the closing measurement cannot reproduce, and native gates the
// instructions have no form for; the program keeps its total time.
TEST(JsonInstructionWriter, ProgramsTheInstructionsCannotHoldAreRefusedByName) {
    struct Case {
        QProg prog;
        std::string message;
    };
    const std::string after = "prog_to_instruction: the measurement of qubit ";
    std::vector<Case> cases{
        {QProg() << QMeasure(1, 0) << CZ(0, 1) << RPHI(1, pi, 0.0),
         after + "1 into bit 0 is followed by the RPHI gate on qubit 1, and the instructions measure only after the "
                 "last gate"},
        {QProg() << QMeasure(2, 1) << MS(0, 2),
         after + "2 into bit 1 is followed by the MS gate on qubits 0, 2, and the instructions measure only after "
                 "the last gate"},
        {QProg() << QMeasure(0, 0) << QMeasure(0, 1),
         after + "0 into bit 0 is followed by the measurement of qubit 0 into bit 1, and the instructions measure "
                 "each qubit once"},
        {QProg() << QMeasure(0, 2) << RPHI(1, pi, 0.0) << QMeasure(1, 2),
         after + "0 into bit 2 is followed by the measurement of qubit 1 into bit 2, and the instructions write "
                 "each bit once"},
        {QProg() << RPHI(0, pi, 0.0).control(1),
         "to_instruction: the RPHI gate on qubits 1, 0 has the controls 1, which the instructions cannot hold"},
        {QProg() << CZ(0, 1) << MS(1, 2).dagger(),
         "to_instruction: the MS gate on qubits 1, 2 is daggered, which the instructions cannot hold"},
    };
    for (Case& c : cases) {
        c.prog.total_duration = 17;
        EXPECT_EQ(message_of(c.prog, chip(10, 100)), c.message);
        EXPECT_EQ(c.prog.total_duration, 17) << c.message;
    }
}

// CZ is diagonal, ECHO, IDLE and BARRIER act on no amplitude: after a
// measurement of their qubit they leave its value as the chip reads it at the
// end, so such programs are written.
TEST(JsonInstructionWriter, GatesThatKeepAMeasuredValueMayFollowIt) {
    QProg p;
    p << QMeasure(0, 1) << CZ(0, 1) << ECHO(0, 0.5) << IDLE(0, 3) << BARRIER({0, 1}) << RPHI(1, pi, 0.0)
      << QMeasure(1, 0);
    EXPECT_EQ(p.to_instruction(chip(10, 100, 3), 0, false),
              R"([{"CZ":[0,1,0]},{"ECHO":[0,0.5,100]},{"IDLE":[0,3,103]},{"RPhi":[1,0.0,180.0,106]},)"
              R"({"Measure":[[1,0],116]}])");
}

namespace {

constexpr size_t RANDOM_QUBITS = 3;

// A random native program with measurements between its gates. A careful
// program measures each qubit once into a bit of its own and turns no
// measured qubit by RPHI or MS afterwards; any other program may do all of
// that.
QProg random_native_program(std::mt19937& rng, bool careful) {
    std::uniform_int_distribution<size_t> pick(0, 99);
    std::uniform_int_distribution<size_t> qubit(0, RANDOM_QUBITS - 1);
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    std::vector<bool> measured(RANDOM_QUBITS, false), written(RANDOM_QUBITS, false);
    auto free_one = [&](const std::vector<bool>& used) -> std::optional<size_t> {
        std::vector<size_t> free;
        for (size_t k = 0; k < used.size(); ++k)
            if (!used[k]) free.push_back(k);
        if (free.empty()) return std::nullopt;
        return free[pick(rng) % free.size()];
    };
    QProg p;
    const size_t length = 6 + pick(rng) % 10;
    for (size_t i = 0; i < length; ++i) {
        const size_t roll = pick(rng);
        size_t a = qubit(rng);
        size_t b = (a + 1 + pick(rng) % (RANDOM_QUBITS - 1)) % RANDOM_QUBITS;
        if (roll < 20) {
            const auto q = careful ? free_one(measured) : std::optional<size_t>(a);
            const auto bit = careful ? free_one(written) : std::optional<size_t>(qubit(rng));
            if (!q || !bit) continue;
            measured[*q] = written[*bit] = true;
            p << QMeasure(*q, *bit);
        } else if (roll < 60) {
            if (careful) {
                const auto q = free_one(measured);
                if (!q) continue;
                a = *q;
            }
            QGate rphi = RPHI(a, angle(rng), angle(rng));
            if (pick(rng) < 20) rphi.dagger_in_place();
            p << rphi;
        } else if (roll < 75) {
            p << CZ(a, b);
        } else if (roll < 85) {
            if (careful && (measured[a] || measured[b])) continue;
            p << MS(a, b);
        } else if (roll < 90) {
            p << ECHO(a, 0.25);
        } else if (roll < 95) {
            p << IDLE(a, pick(rng) % 20);
        } else {
            p << BARRIER({a, b});
        }
    }
    return p;
}

// The chip's reading of the text: its gates in the order written, then the
// listed qubits measured into the program's measured bits, lowest first.
QProg program_of_instructions(const std::string& text, int offset, const std::vector<size_t>& bits,
                              int64_t total_duration) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    EXPECT_TRUE(!doc.HasParseError() && doc.IsArray()) << text;
    QProg p;
    int64_t last_start = 0;
    const auto qubit = [offset](const rapidjson::Value& v) { return static_cast<size_t>(v.GetInt() - offset); };
    for (const auto& object : doc.GetArray()) {
        const auto& [key, value] = *object.MemberBegin();
        const std::string name = key.GetString();
        const auto items = value.GetArray();
        if (name == "Measure") {
            const auto listed = items[0].GetArray();
            EXPECT_EQ(listed.Size(), bits.size()) << text;
            for (size_t i = 0; i < std::min<size_t>(listed.Size(), bits.size()); ++i)
                p << QMeasure(qubit(listed[i]), bits[i]);
            EXPECT_EQ(items[1].GetInt64(), total_duration) << text;
            continue;
        }
        const int64_t start = items[items.Size() - 1].GetInt64();
        EXPECT_GE(start, last_start) << text;
        last_start = start;
        constexpr double radians = pi / 180.0;
        if (name == "RPhi")
            p << RPHI(qubit(items[0]), items[2].GetDouble() * radians, items[1].GetDouble() * radians);
        else if (name == "CZ")
            p << CZ(qubit(items[0]), qubit(items[1]));
        else if (name == "MS")
            p << MS(qubit(items[0]), qubit(items[1]));
        else
            EXPECT_TRUE(name == "ECHO" || name == "IDLE") << name;
    }
    return p;
}

// A refusal names a measurement of the program and a later element that
// shares its qubit or its bit.
void expect_named_conflict(const QProg& prog, const std::string& message, unsigned seed) {
    static const std::regex form(
        R"(prog_to_instruction: the measurement of qubit (\d+) into bit (\d+) is followed by the )"
        R"((measurement of qubit (\d+) into bit (\d+)|\w+ gate on qubits? ([\d, ]+)), and the instructions .+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(message, m, form)) << "seed " << seed << ": " << message;
    const size_t q = std::stoul(m[1]), bit = std::stoul(m[2]);
    bool seen = false, later = false;
    for (const QProgOperation& op : prog.flatten_operations()) {
        if (const auto* measure = std::get_if<QMeasure>(&op)) {
            const size_t mq = measure->get_qubit(), mb = measure->get_cbit().index;
            if (seen && m[4].matched && std::stoul(m[4]) == mq && std::stoul(m[5]) == mb && (mq == q || mb == bit))
                later = true;
            if (mq == q && mb == bit) seen = true;
        } else if (seen && m[6].matched) {
            const std::vector<size_t> qubits = std::get<QGate>(op).qubits();
            later = later || (fmt::format("{}", fmt::join(qubits, ", ")) == m[6].str() &&
                              std::find(qubits.begin(), qubits.end(), q) != qubits.end());
        }
    }
    EXPECT_TRUE(later) << "seed " << seed << ": " << message << "\n" << prog.tessarir(6);
}

}  // namespace

// Random native programs with measurements between their gates: each one is
// refused by name or written, and the chip's reading of the text gives the
// program's exact outcome distribution. Careful programs are always written.
TEST(JsonInstructionWriter, RandomProgramsWithMeasurementsAreRefusedOrWrittenFaithfully) {
    ChipBackend backend = chip(10, 100, 3);
    backend.pair_values = {{{0, 1}, 1}, {{1, 2}, 2}};
    size_t refused = 0, written_mid = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const bool careful = seed % 3 == 0;
        QProg prog = random_native_program(rng, careful);
        const int offset = static_cast<int>(seed % 4);
        std::string text;
        try {
            text = prog.to_instruction(backend, offset, seed % 2 == 0);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(careful) << "seed " << seed << ": " << e.what();
            expect_named_conflict(prog, e.what(), seed);
            ++refused;
            continue;
        }
        std::vector<size_t> bits;
        bool mid = false;
        for (const QProgOperation& op : prog.flatten_operations()) {
            if (const auto* measure = std::get_if<QMeasure>(&op))
                bits.push_back(measure->get_cbit().index);
            else
                mid = mid || !bits.empty();
        }
        written_mid += mid;
        std::sort(bits.begin(), bits.end());
        const QProg read = program_of_instructions(text, offset, bits, prog.total_duration);
        const auto want = veltra_test::outcome_distribution(prog, RANDOM_QUBITS, RANDOM_QUBITS);
        const auto got = veltra_test::outcome_distribution(read, RANDOM_QUBITS, RANDOM_QUBITS);
        EXPECT_LT(veltra_test::distribution_distance(got, want), 1e-12)
            << "seed " << seed << "\n" << prog.tessarir(6) << text;
    }
    // Both paths are taken often, written programs with gates after a measurement among them.
    EXPECT_GT(refused, 50u);
    EXPECT_GT(written_mid, 50u);
}
