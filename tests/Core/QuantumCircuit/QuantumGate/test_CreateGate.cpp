/*
 * Checks how create_gate turns a gate name, a qubit list and a parameter list into a QGate. A
 * table runs its names against one shared, over-long argument list, so the expected targets,
 * controls and parameters show how much a name consumes and in which role. The other tests cover
 * the silent fallback for names outside the table and the exceptions thrown for short lists or
 * unusable values.
 */
#include <gtest/gtest.h>

#include <set>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "GateTestHelpers.h"

using namespace Veltra3;
using Qubits = std::vector<size_t>;
using Params = std::vector<double>;

// Every name the compiler may hand over, called with more qubits and
// parameters than any entry reads.
TEST(CreateGate, NameTable) {
    // Expected outcome for one name. The leading qubits of {4, 2, 0, 9} are split by role: CRX
    // takes 4 as control and 2 as target, while CNOT keeps both 4 and 2 as targets and has no
    // control.
    struct Case {
        std::string name;
        GateType kind;
        Qubits targets, controls;
        Params params;
    };
    const Case cases[] = {
        {"ECHO", GateType::ECHO, {4}, {}, {1.5}},
        {"IDLE", GateType::IDLE, {4}, {}, {1.0}},
        {"H", GateType::H, {4}, {}, {}},
        {"T", GateType::T, {4}, {}, {}},
        {"S", GateType::S, {4}, {}, {}},
        {"X", GateType::X, {4}, {}, {}},
        {"Y", GateType::Y, {4}, {}, {}},
        {"Z", GateType::Z, {4}, {}, {}},
        {"I", GateType::I, {4}, {}, {}},
        {"X1", GateType::X1, {4}, {}, {}},
        {"Y1", GateType::Y1, {4}, {}, {}},
        {"Z1", GateType::Z1, {4}, {}, {}},
        {"P", GateType::P, {4}, {}, {1.5}},
        {"RX", GateType::RX, {4}, {}, {1.5}},
        {"RY", GateType::RY, {4}, {}, {1.5}},
        {"RZ", GateType::RZ, {4}, {}, {1.5}},
        {"CRX", GateType::RX, {2}, {4}, {1.5}},
        {"CRY", GateType::RY, {2}, {4}, {1.5}},
        {"CRZ", GateType::RZ, {2}, {4}, {1.5}},
        {"U1", GateType::U1, {4}, {}, {1.5}},
        {"U2", GateType::U2, {4}, {}, {1.5, 2.5}},
        {"RPHI", GateType::RPHI, {4}, {}, {1.5, 2.5}},
        {"U3", GateType::U3, {4}, {}, {1.5, 2.5, 3.5}},
        {"U4", GateType::U4, {4}, {}, {1.5, 2.5, 3.5, 4.5}},
        {"CZ", GateType::CZ, {4, 2}, {}, {}},
        {"MS", GateType::MS, {4, 2}, {}, {}},
        {"CNOT", GateType::CNOT, {4, 2}, {}, {}},
        {"SWAP", GateType::SWAP, {4, 2}, {}, {}},
        {"ISWAP", GateType::ISWAP, {4, 2}, {}, {}},
        {"SQISWAP", GateType::SQISWAP, {4, 2}, {}, {}},
        {"CP", GateType::CP, {4, 2}, {}, {1.5}},
        {"CU", GateType::CU, {4, 2}, {}, {1.5, 2.5, 3.5, 4.5}},
        {"RXX", GateType::RXX, {4, 2}, {}, {1.5}},
        {"RYY", GateType::RYY, {4, 2}, {}, {1.5}},
        {"RZZ", GateType::RZZ, {4, 2}, {}, {1.5}},
        {"RZX", GateType::RZX, {4, 2}, {}, {1.5}},
        {"TOFFOLI", GateType::X, {0}, {4, 2}, {}},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        const QGate g = create_gate(c.name, {4, 2, 0, 9}, {1.5, 2.5, 3.5, 4.5, 5.5});
        names.insert(c.name);
        EXPECT_EQ(g.gate_type(), c.kind) << c.name;
        EXPECT_EQ(g.target_qubits(), c.targets) << c.name;
        EXPECT_EQ(g.control_qubits(), c.controls) << c.name;
        EXPECT_EQ(g.parameters(), c.params) << c.name;
        EXPECT_FALSE(g.is_dagger());
    }
    // Repeated rows would collapse in the set, so the count proves 37 different names. A new row
    // needs this number raised with it.
    EXPECT_EQ(names.size(), 37u);

    EXPECT_EQ(create_gate("CRZ", {0, 3}, {0.5}).qubits(), (Qubits{0, 3}));
    EXPECT_EQ(create_gate("TOFFOLI", {0, 1, 2}, {}).qubits(), (Qubits{0, 1, 2}));
    // ECHO tolerates an empty parameter list and stores 0.0, whereas U3 throws when its list is
    // short.
    EXPECT_EQ(create_gate("ECHO", {1}, {}).parameters(), Params{0.0});
    // IDLE cuts its duration to a whole number: 3.7 becomes 3.0, just as 1.5 becomes 1.0 in the
    // table.
    EXPECT_EQ(create_gate("IDLE", {1}, {3.7}).parameters(), Params{3.0});
}

TEST(CreateGate, UnknownNamesGiveIdentity) {
    // Lookup is exact: letter case and a trailing space count, and CY falls through although
    // GateType has a CY kind. The fallback keeps the first qubit alone, so 6 and the parameter are
    // dropped.
    for (const char* name : {"h", "Rx", "RPhi", "CY", "", "TOFFOLI "}) {
        veltra_test::CaptureStderr capture;
        const QGate g = create_gate(name, {5, 6}, {1.0});
        EXPECT_EQ(g.gate_type(), GateType::I) << name;
        EXPECT_EQ(g.target_qubits(), Qubits{5});
        EXPECT_TRUE(g.parameters().empty());
        EXPECT_EQ(capture.text(), "");
    }
}

TEST(CreateGate, Refusals) {
    // Qubit 1 is both the second control and the target once the list is split, and the clash is
    // reported from implement.
    gate_test::expect_refusal([] { create_gate("TOFFOLI", {0, 1, 1}, {}); },
                              "You have set same control and target qubit 1", "QGate.h", "implement");
    // Lists shorter than the entry reads are refused rather than read past,
    // in the exception alone (no file or function: the error stream stays empty).
    gate_test::expect_refusal([] { create_gate("CNOT", {0}, {}); }, "create_gate: CNOT needs 2 qubits, got 1");
    gate_test::expect_refusal([] { create_gate("U3", {0}, {1, 2}); }, "create_gate: U3 needs 3 parameters, got 2");
    gate_test::expect_refusal([] { create_gate("IDLE", {0}, {-1.0}); },
                              "create_gate: IDLE duration -1.000000 is not a count");
    // Even an unknown name needs one qubit, since the identity it falls back to must have a
    // target.
    gate_test::expect_refusal([] { create_gate("nope", {}, {}); }, "create_gate: nope needs 1 qubits, got 0");
}
