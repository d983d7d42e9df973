#include <gtest/gtest.h>

#include <map>
#include <cstdint>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <rapidjson/document.h>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "ErrorText.h"
#include "TestSupport.h"
#include "TranslationTestSupport.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Utils/NumberUtils.h"
#include "Transpiler/ChipBackend.h"
#include "Transpiler/GateRewriteRules.h"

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
using PairSettings = std::map<std::pair<size_t, size_t>, int>;

struct Json {
    int level = 0;
    std::string chip_type = "superconducting";
    PairSettings pair_settings;
    size_t wide_count = SIZE_MAX;  // SIZE_MAX: the input's own count
    std::vector<GateType> basis{GateType::CZ, GateType::RPHI};
};

// The chip's settings every call passes; distinct values, so that a wrong
// field assignment changes the text.
constexpr int RPHI_SETTING = 30, TWO_QUBIT_SETTING = 60, ECHO_SETTING = 10, OFFSET = 5;

struct JsonResult {
    QProg out;
    QProg rphi_out;
    GateKindSet kinds;
    std::string text;
};

JsonResult to_json(const FlatInput& input, const Json& j, const QProg& rphi_before = QProg()) {
    static const BasicTranslationPass pass("default", 1);
    std::vector<QGate> gates = input.gates;
    JsonResult r{QProg(), rphi_before, input.kinds, ""};
    r.text = pass.merage_and_translation_to_json(gates, r.out, r.rphi_out, r.kinds, input.max_qubit,
                                                 j.wide_count == SIZE_MAX ? input.wide_count : j.wide_count, j.level,
                                                 j.basis, {}, false, RPHI_SETTING, TWO_QUBIT_SETTING, ECHO_SETTING,
                                                 OFFSET, j.pair_settings, j.chip_type);
    return r;
}

// The chip description the member is to hand to the writer.
ChipBackend backend_for(const PairSettings& pair_settings) {
    ChipBackend backend;
    backend.pair_values = pair_settings;
    backend.rphi_duration = RPHI_SETTING;
    backend.two_qubit_duration = TWO_QUBIT_SETTING;
    backend.echo_duration = ECHO_SETTING;
    return backend;
}

// The keys of the text's one-key objects.
std::set<std::string> keys_of(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << text;
    std::set<std::string> keys;
    if (!doc.IsArray()) return keys;
    for (const auto& object : doc.GetArray())
        for (const auto& member : object.GetObject()) keys.insert(member.name.GetString());
    return keys;
}

bool rphi_form(const QProg& prog) {
    for (const QProgOperation& op : prog.operation_list) {
        if (std::holds_alternative<QMeasure>(op)) continue;
        const auto* gate = std::get_if<QGate>(&op);
        if (gate == nullptr) return false;
        const GateType kind = gate->gate_type();
        if (kind != GateType::RPHI && kind != GateType::CZ && kind != GateType::BARRIER && kind != GateType::ECHO &&
            kind != GateType::IDLE)
            return false;
    }
    return true;
}

}  // namespace

// `out` is the {CZ, U3} form, equal to the input up to phase; `rphi_out`
// keeps the probabilities and holds only the chip's kinds; the
// superconducting text only the chip's keys.
TEST(JsonTranslation, BothFormsAgreeWithTheInput) {
    const size_t n = 3;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const FlatInput input = flat_input(random_gates(40, n, seed));
        const Eigen::MatrixXcd expected = gates_unitary(unitary_part(input.original), n);
        for (const std::string chip_type : {"superconducting", "Superconducting", "ion"}) {
            for (int level = 0; level <= 2; ++level) {
                const JsonResult r = to_json(input, {.level = level, .chip_type = chip_type});
                const std::vector<QGate> out = program_gates(r.out);
                for (const QGate& gate : out)
                    EXPECT_TRUE(gate.gate_type() == GateType::CZ || gate.gate_type() == GateType::U3 ||
                                gate.gate_type() == GateType::BARRIER);
                EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(unitary_part(out), n), expected), 1e-10);
                EXPECT_TRUE(rphi_form(r.rphi_out));
                EXPECT_LT(off_diagonal(expected, rphi_cz_unitary(program_gates(r.rphi_out), n)), 1e-9)
                    << chip_type << " seed " << seed << " level " << level;
                EXPECT_TRUE(r.kinds.contains(GateType::U3));
                const std::set<std::string> keys = keys_of(r.text);
                if (chip_type == "ion") {
                    EXPECT_FALSE(keys.contains("CZ"));
                    EXPECT_TRUE(keys.contains("MS"));
                } else {
                    for (const std::string& key : keys)
                        EXPECT_TRUE(key == "RPhi" || key == "CZ" || key == "ECHO" || key == "IDLE" || key == "Measure")
                            << key;
                }
            }
        }
    }
}

// The ion rewrite: CZ as MS and RPHI gates, equal to CZ up to phase;
// rphi_out keeps its CZ.
TEST(JsonTranslation, IonWritesCzAsMs) {
    Eigen::MatrixXcd cz = Eigen::MatrixXcd::Identity(4, 4);
    cz(3, 3) = -1;
    for (const auto& [a, b] : {std::pair<size_t, size_t>{0, 1}, {1, 0}}) {
        const std::vector<QGate> ms = translate_cz_to_ms_rphi(CZ(a, b));
        EXPECT_LT(veltra_test::distance_up_to_phase(gates_unitary(ms, 2), cz), 1e-12);
    }
    const JsonResult r = to_json(flat_input({H(0), CZ(0, 1), H(1)}), {.chip_type = "ion"});
    size_t czs = 0;
    for (const QGate& gate : program_gates(r.rphi_out)) czs += gate.gate_type() == GateType::CZ;
    EXPECT_EQ(czs, 1u);
    EXPECT_TRUE(keys_of(r.text).contains("MS"));
}

// Only "superconducting", spelled exactly, splits into X1 and RZ: a U3 with
// a generic angle then gives two quarter turns, RX and RZ one turn by it.
TEST(JsonTranslation, ChipTypeIsCaseSensitive) {
    const FlatInput input = flat_input({RY(0, 0.7)});
    struct Case {
        std::string chip_type;
        std::vector<double> rotations;
    };
    const std::vector<Case> cases{{"superconducting", {PI / 2, PI / 2}}, {"Superconducting", {0.7}}, {"ion", {0.7}}};
    for (const Case& c : cases) {
        const JsonResult r = to_json(input, {.level = 1, .chip_type = c.chip_type});
        std::vector<double> rotations;
        for (const QGate& gate : program_gates(r.rphi_out)) rotations.push_back(gate.parameters()[0]);
        ASSERT_EQ(rotations.size(), c.rotations.size()) << c.chip_type;
        for (size_t k = 0; k < rotations.size(); ++k) EXPECT_NEAR(rotations[k], c.rotations[k], 1e-12) << c.chip_type;
    }
}

TEST(JsonTranslation, EmptyBasisAndForeignOperations) {
    const FlatInput input = flat_input({H(0), CZ(0, 1)});
    const JsonResult empty = to_json(input, {.basis = {}});
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.out.operation_list.empty());
    EXPECT_TRUE(empty.rphi_out.operation_list.empty());
    EXPECT_EQ(empty.kinds, input.kinds);
    // Any non-empty basis works towards {CZ, U3}.
    const JsonResult other = to_json(input, {.basis = {GateType::H}});
    EXPECT_TRUE(rphi_form(other.rphi_out));

    // A sub-program in rphi_out cannot be written for an ion chip; the
    // translation has been appended by then.
    QProg inner;
    inner << RPHI(1, 0.2, 0.3);
    QProg holding;
    holding << inner;
    EXPECT_EQ(error_of([&] { to_json(input, {.chip_type = "ion"}, holding); }), "Not support other type!!!!!");
}

// The writer gets the chip's settings by field and class placement exactly
// when pair settings are given (never for an ion chip); its text covers what
// rphi_out held before the call.
TEST(JsonTranslation, WriterCallFollowsPairSettings) {
    const FlatInput input = flat_input({X1(0), X1(1), CZ(0, 1), X1(0), X1(1), RX(2, 0.4), CZ(1, 2)});
    const PairSettings classes{{{0, 1}, 1}, {{1, 2}, 2}};
    QProg before;
    before << RPHI(3, 0.5, 0.1);
    for (const PairSettings& settings : {PairSettings{}, classes}) {
        const JsonResult r = to_json(input, {.pair_settings = settings}, before);
        QProg copy = r.rphi_out;
        EXPECT_EQ(r.text, copy.to_instruction(backend_for(settings), OFFSET, !settings.empty()));
        QProg other = r.rphi_out;
        EXPECT_NE(r.text, other.to_instruction(backend_for(settings), OFFSET, settings.empty()));
        EXPECT_NE(r.text.find("[8,"), std::string::npos) << "qubit 3 with the offset";
    }
    const JsonResult ion_plain = to_json(input, {.chip_type = "ion"});
    const JsonResult ion_classes = to_json(input, {.chip_type = "ion", .pair_settings = classes});
    EXPECT_EQ(ion_plain.text, ion_classes.text);
}

// Chunked and inline runs agree at level 0, where the one-qubit members of a
// daggered gate's translation are daggered U3 gates.
TEST(JsonTranslation, ChunkedEqualsInline) {
    const FlatInput input = flat_input(random_gates(2100, 3, 51));
    const Json j{.level = 0, .wide_count = 2001};
    const JsonResult chunked = to_json(input, j);
    JsonResult inline_run;
    {
        ForceInline inline_only(true);
        inline_run = to_json(input, j);
    }
    expect_same_gates(program_gates(chunked.out), program_gates(inline_run.out));
    expect_same_gates(program_gates(chunked.rphi_out), program_gates(inline_run.rphi_out));
    EXPECT_EQ(chunked.text, inline_run.text);
}
