#include <gtest/gtest.h>

#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "ErrorText.h"
#include "TestSupport.h"
#include "TranslationTestSupport.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Utils/NumberUtils.h"
#include "Transpiler/ChipTranslation.h"

using namespace Veltra3;
using translation_test::expect_same_gates;
using translation_test::flat_input;
using translation_test::FlatInput;
using translation_test::ForceInline;
using translation_test::gates_unitary;
using translation_test::off_diagonal;
using translation_test::program_gates;
using translation_test::random_gates;
using translation_test::rphi_cz_unitary;
using translation_test::unitary_part;
using veltra_test::error_of;

namespace {

constexpr double PI = std::numbers::pi;
const std::vector<GateType> CHIP_BASIS{GateType::CZ, GateType::RPHI};

QGate measure(size_t qubit, double bit) {
    return QGateImplementation::getInstance().implement(GateType::Measure, {qubit}, {}, {bit});
}

struct Chip {
    int level = 0;
    std::vector<GateType> basis = CHIP_BASIS;
    CompensationAngles compensation;
    bool use_compensation = false;
    size_t wide_count = SIZE_MAX;  // SIZE_MAX: the input's own count
};

QProg chip(const FlatInput& input, const Chip& c) {
    static const BasicTranslationPass pass("default", 1);
    std::vector<QGate> gates = input.gates;
    GateKindSet kinds = input.kinds;
    QProg out;
    pass.merage_and_translation(gates, out, kinds, input.max_qubit,
                                c.wide_count == SIZE_MAX ? input.wide_count : c.wide_count, c.level, c.basis,
                                c.compensation, c.use_compensation);
    return out;
}

std::vector<std::pair<size_t, size_t>> measurements(const QProg& prog) {
    std::vector<std::pair<size_t, size_t>> out;
    for (const QProgOperation& op : prog.operation_list)
        if (const auto* m = std::get_if<QMeasure>(&op)) out.emplace_back(m->get_qubit(), m->get_cbit().index);
    return out;
}

void expect_rphi(const QGate& gate, size_t qubit, double theta, double phi) {
    EXPECT_EQ(gate.gate_type(), GateType::RPHI);
    EXPECT_EQ(gate.target_qubits(), std::vector<size_t>{qubit});
    ASSERT_EQ(gate.parameters().size(), 2u);
    EXPECT_DOUBLE_EQ(gate.parameters()[0], theta);
    EXPECT_DOUBLE_EQ(gate.parameters()[1], phi);
}

}  // namespace

TEST(ChipTranslation, DecomposeToRPhiAgainstTheFrame) {
    const CompensationAngles angles{{{1, 3}, {0.1, 0.2}}};
    std::vector<double> frame(5, 0.0);
    // RZ only moves the frame and gives the I placeholder on qubit 0.
    const QGate placeholder = decompose_to_RPhi(RZ(2, 0.3), frame, angles, true);
    EXPECT_EQ(placeholder.gate_type(), GateType::I);
    EXPECT_EQ(placeholder.qubits(), std::vector<size_t>{0});
    EXPECT_TRUE(placeholder.parameters().empty());
    EXPECT_DOUBLE_EQ(frame[2], -0.3);
    expect_rphi(decompose_to_RPhi(X1(2), frame, angles, true), 2, PI / 2, -0.3);
    expect_rphi(decompose_to_RPhi(X(2), frame, angles, true), 2, PI, -0.3);
    expect_rphi(decompose_to_RPhi(RX(2, 0.7).dagger(), frame, angles, true), 2, 0.7, -0.3);  // dagger not read
    expect_rphi(decompose_to_RPhi(X1(0), frame, angles, true), 0, PI / 2, 0.0);

    // CZ: copied; with the switch on the pair's angles lower the frames.
    const QGate cz = decompose_to_RPhi(CZ(3, 1), frame, angles, true);
    expect_same_gates({cz}, {CZ(3, 1)});
    EXPECT_DOUBLE_EQ(frame[1], -0.1);
    EXPECT_DOUBLE_EQ(frame[3], -0.2);
    decompose_to_RPhi(CZ(1, 3), frame, angles, false);
    EXPECT_DOUBLE_EQ(frame[1], -0.1);
    EXPECT_DOUBLE_EQ(frame[3], -0.2);

    // Refusals leave the frame as it was.
    struct Refusal {
        QGate gate;
        CompensationAngles angles;
        std::string message;
    };
    const std::vector<Refusal> refusals{
        {CZ(3, 1), {}, "invaild compensate qubit pair 3, 1"},
        {CZ(0, 4), angles, "invaild compensate qubit pair 0, 4"},
        {H(0), angles, "decompose_to_RPhi: Not case H"},
        {RY(0, 0.2), angles, "decompose_to_RPhi: Not case RY"},
        {X1(5), angles, "decompose_to_RPhi: the X1 gate acts on qubit 5, the frame holds 5 qubit(s)"},
    };
    for (const Refusal& r : refusals) {
        const std::vector<double> before = frame;
        EXPECT_EQ(error_of([&] { decompose_to_RPhi(r.gate, frame, r.angles, true); }), r.message);
        EXPECT_EQ(frame, before);
    }
}

// The chip form holds only RPHI, CZ, BARRIER, ECHO, IDLE and measurements,
// and its unitary differs from the input's only by the Z rotations left in
// the frame at the end: a diagonal factor.
TEST(ChipTranslation, OutputKeepsProbabilities) {
    const size_t n = 3;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const FlatInput input = flat_input(random_gates(40, n, seed));
        const Eigen::MatrixXcd expected = gates_unitary(unitary_part(input.original), n);
        for (int level = 0; level <= 2; ++level) {
            const QProg out = chip(input, {.level = level});
            const std::vector<QGate> gates = program_gates(out);
            for (const QGate& gate : gates)
                EXPECT_TRUE(gate.gate_type() == GateType::RPHI || gate.gate_type() == GateType::CZ ||
                            gate.gate_type() == GateType::BARRIER)
                    << gate.name();
            EXPECT_LT(off_diagonal(expected, rphi_cz_unitary(gates, n)), 1e-9) << "seed " << seed << " level " << level;
            EXPECT_EQ(measurements(out), (std::vector<std::pair<size_t, size_t>>{{0, 0}}));
        }
    }
}

// With RPHI or CZ missing the chip form gives the flat form's result; an
// empty basis gives nothing and leaves the kinds.
TEST(ChipTranslation, ChipModeNeedsRphiAndCz) {
    const BasicTranslationPass pass("default", 1);
    const FlatInput input = flat_input(random_gates(30, 3, 5));
    for (const std::vector<GateType>& basis : {std::vector<GateType>{GateType::CZ, GateType::U3},
                                               std::vector<GateType>{GateType::RPHI, GateType::RZ, GateType::CNOT}}) {
        for (int level : {0, 1}) {
            std::vector<QGate> gates = input.gates;
            GateKindSet kinds = input.kinds;
            QProg flat;
            pass.merage_and_translation(gates, flat, kinds, input.max_qubit, input.wide_count, level, basis);
            const QProg out = chip(
                input,
                {.level = level, .basis = basis, .compensation = {{{0, 1}, {0.5, 0.5}}}, .use_compensation = true});
            expect_same_gates(program_gates(out), program_gates(flat));
        }
    }
    std::vector<QGate> gates = input.gates;
    GateKindSet kinds = input.kinds;
    QProg out;
    pass.merage_and_translation(gates, out, kinds, input.max_qubit, input.wide_count, 1, {}, {}, false);
    EXPECT_TRUE(out.operation_list.empty());
    EXPECT_EQ(kinds, input.kinds);
    // Chip mode adds U4 to the kinds even at level 0.
    pass.merage_and_translation(gates, out, kinds, input.max_qubit, input.wide_count, 0, CHIP_BASIS, {}, false);
    EXPECT_TRUE(kinds.contains(GateType::U4));
}

TEST(ChipTranslation, FrameCases) {
    struct Case {
        std::string name;
        std::vector<QGate> gates;
        int level;
        // Expected output; measurements as Measure gates.
        std::vector<QGate> expected;
    };
    const std::vector<Case> cases{
        {"lone RZ leaves no gate", {RZ(0, 0.3)}, 0, {}},
        {"trailing RZ before a measurement", {RZ(1, 0.3), measure(1, 0)}, 0, {measure(1, 0)}},
        {"merged identity run", {H(0), H(0), CZ(0, 1)}, 1, {CZ(0, 1)}},
        {"empty list", {}, 1, {}},
    };
    for (const Case& c : cases) {
        const QProg out = chip(flat_input(c.gates), {.level = c.level});
        ASSERT_EQ(out.operation_list.size(), c.expected.size()) << c.name;
        for (size_t k = 0; k < c.expected.size(); ++k) {
            if (c.expected[k].gate_type() == GateType::Measure) {
                const auto* m = std::get_if<QMeasure>(&out.operation_list[k]);
                ASSERT_NE(m, nullptr) << c.name;
                EXPECT_EQ(m->get_qubit(), c.expected[k].target_qubits()[0]);
            } else {
                expect_same_gates({std::get<QGate>(out.operation_list[k])}, {c.expected[k]});
            }
        }
    }
    // An identity run leaves the frame as it was: what follows comes out as
    // without it.
    const QProg with_identity = chip(flat_input({RZ(0, 0.4), CZ(0, 1), H(0), H(0), CZ(0, 1), X1(0)}), {.level = 1});
    const QProg without = chip(flat_input({RZ(0, 0.4), CZ(0, 1), CZ(0, 1), X1(0)}), {.level = 1});
    expect_same_gates(program_gates(with_identity), program_gates(without));
}

// The frame form carries the frame from one call to the next: at level 0,
// where no run is merged across the cut, a list translated in two calls in
// one frame, with compensation, gives the gates of the list translated
// whole; the frame starts empty and grows to the qubits the calls use.
TEST(ChipTranslation, FrameFormCarriesTheFrameAcrossCalls) {
    const BasicTranslationPass pass("default", 1);
    const CompensationAngles angles{{{0, 1}, {0.3, -0.2}}, {{0, 2}, {0.1, 0.7}}, {{1, 2}, {-0.4, 0.5}}};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const FlatInput input = flat_input(random_gates(40, 3, seed));
        const QProg whole = chip(input, {.compensation = angles, .use_compensation = true});
        std::vector<double> frame;
        QProg out;
        for (const auto& [begin, end] : {std::pair<size_t, size_t>{0, 17}, {17, input.gates.size()}}) {
            const FlatInput part = flat_input(
                std::vector<QGate>(input.gates.begin() + static_cast<std::ptrdiff_t>(begin),
                                   input.gates.begin() + static_cast<std::ptrdiff_t>(end)));
            std::vector<QGate> gates = part.gates;
            GateKindSet kinds = part.kinds;
            pass.merage_and_translation(gates, out, kinds, part.max_qubit, part.wide_count, 0, CHIP_BASIS, angles,
                                        true, frame);
        }
        expect_same_gates(program_gates(out), program_gates(whole));
        EXPECT_EQ(frame.size(), input.max_qubit + 1) << "seed " << seed;
    }
}

// A Measure gate on qubit 4 with parameter 2.0 becomes a QMeasure of qubit
// 4 into bit 2, inline and in chunks.
TEST(ChipTranslation, MeasureBecomesQMeasure) {
    const FlatInput input = flat_input({H(4), measure(4, 2.0), X1(0)});
    for (size_t wide : {size_t{0}, size_t{2001}}) {
        for (int level : {0, 1}) {
            const QProg out = chip(input, {.level = level, .wide_count = wide});
            EXPECT_EQ(measurements(out), (std::vector<std::pair<size_t, size_t>>{{4, 2}})) << wide << " " << level;
        }
    }
}

// The compensation angles of a CZ pair turn the axes of every later RPHI on
// its qubits by minus the angle; with the switch off they are ignored.
TEST(ChipTranslation, CompensationTurnsLaterAxes) {
    const FlatInput input = flat_input({X1(1), X1(3), CZ(3, 1), X1(1), X1(3)});
    const CompensationAngles angles{{{1, 3}, {0.1, 0.2}}};
    const std::vector<QGate> plain = program_gates(chip(input, {.compensation = angles}));
    const std::vector<QGate> compensated =
        program_gates(chip(input, {.compensation = angles, .use_compensation = true}));
    ASSERT_EQ(plain.size(), compensated.size());
    bool after_cz = false;
    for (size_t k = 0; k < plain.size(); ++k) {
        ASSERT_EQ(plain[k].gate_type(), compensated[k].gate_type());
        if (plain[k].gate_type() == GateType::CZ) {
            after_cz = true;
            continue;
        }
        const size_t q = plain[k].target_qubits()[0];
        const double shift = !after_cz ? 0.0 : q == 1 ? -0.1 : -0.2;
        EXPECT_DOUBLE_EQ(compensated[k].parameters()[0], plain[k].parameters()[0]);
        EXPECT_NEAR(compensated[k].parameters()[1], plain[k].parameters()[1] + shift, 1e-12) << k;
    }
    EXPECT_TRUE(after_cz);
    // A pair without angles is refused while the switch is on.
    EXPECT_EQ(error_of([&] { chip(input, {.use_compensation = true}); }), "invaild compensate qubit pair 3, 1");
}

// Chunked and inline runs of one input agree gate by gate at level 0, where
// the one-qubit members of a daggered gate's translation reach the final
// loop as U4 gates (a daggered U4 would be split as if it were not).
TEST(ChipTranslation, ChunkedEqualsInline) {
    const size_t n = 3;
    const FlatInput input = flat_input(random_gates(2100, n, 41));
    size_t daggered_wide = 0;
    for (const QGate& gate : input.gates) daggered_wide += gate.is_dagger() && gate.qubits_num() == 2;
    ASSERT_GT(daggered_wide, 100u);
    const Chip c{.level = 0, .wide_count = 2001};
    const QProg chunked = chip(input, c);
    QProg inline_run;
    {
        ForceInline inline_only(true);
        inline_run = chip(input, c);
    }
    expect_same_gates(program_gates(chunked), program_gates(inline_run));
    EXPECT_EQ(measurements(chunked), measurements(inline_run));
    EXPECT_LT(off_diagonal(gates_unitary(unitary_part(input.original), n), rphi_cz_unitary(program_gates(chunked), n)),
              1e-8);
    // Merging: runs end at chunk ends, the probabilities stay.
    const QProg merged = chip(input, {.level = 1, .wide_count = 2001});
    EXPECT_LT(off_diagonal(gates_unitary(unitary_part(input.original), n), rphi_cz_unitary(program_gates(merged), n)),
              1e-8);
}
