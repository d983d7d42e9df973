/*
 * Pins down how a noise model stores errors per gate kind and qubit, and how it looks them up
 * again. Errors go in through the add calls, which route by gate kind: one-qubit kinds are kept
 * per qubit, two-qubit kinds as tuples of kind, two qubit numbers and an error list. Queries by
 * kind and qubits then combine what was noted for those qubits with what was noted for all of
 * them. Read-out matrices are stored beside the gate errors and looked up by qubit. The tests also
 * hold that a refused call, whether for bad arguments or for lack of memory, leaves the model
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/NoiseModel.h"
#include "MemoryRoom.h"
#include "NoiseTestHelpers.h"
#include "TestSupport.h"

using namespace Veltra3;
using noise_test::expect_runtime_error;

namespace {

// Errors are told apart by their X probability.
double x_prob(const QuantumError& e) { return e.pauli_table().at("X"); }
// Works for one-qubit Pauli errors: the lookup key is the single letter X, while errors for pairs
// have two-letter keys such as XI. The list keeps the model's order, so comparing it checks the
// order in which errors are returned as well as their values.
std::vector<double> x_probs(const std::vector<QuantumError>& errors) {
    std::vector<double> out;
    for (const auto& e : errors) out.push_back(x_prob(e));
    return out;
}

}  // namespace

TEST(NoiseModel, GateKindClasses) {
    // The classes are ranges of the kind numbers, with gaps: 14, 24 and 25 belong to neither
    // class. A kind added to the table or renumbered has to fit these ranges, because the add
    // calls choose their storage by class.
    for (const auto& k : gate_kind_table) {
        const int n = k.number;
        const bool single = (n >= 4 && n <= 13) || (n >= 15 && n <= 23);
        const bool pair = n >= 26 && n <= 37;
        EXPECT_EQ(is_single_gate(static_cast<GateType>(n)), single) << k.name;
        EXPECT_EQ(is_double_gate(static_cast<GateType>(n)), pair) << k.name;
    }
}

TEST(NoiseModel, SingleQubitKindsMergeNotedQubits) {
    NoiseModel m;
    EXPECT_FALSE(m.is_enabled());
    m.add_quantum_error(pauli_x_error(0.1), GateType::H, {0});
    // The second call adds its error to the qubits noted so far together with its own. Qubit 0 was
    // noted with 0.1 and now gets 0.2 as well, while qubit 1 starts with 0.2 and does not inherit
    // the earlier 0.1.
    m.add_quantum_error(pauli_x_error(0.2), GateType::H, {1});
    EXPECT_TRUE(m.is_enabled());
    EXPECT_EQ(m.single_gate_qubits().at(GateType::H), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(x_probs(m.get_quantum_error(GateType::H, {0})), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(x_probs(m.get_quantum_error(GateType::H, {1})), (std::vector<double>{0.2}));
    EXPECT_TRUE(m.check(GateType::H, {1}));
    EXPECT_FALSE(m.check(GateType::H, {2}));
    EXPECT_FALSE(m.check(GateType::X, {0}));
    // Asking for a qubit with no error noted throws instead of returning an empty list, so callers
    // need check() first.
    expect_runtime_error([&] { m.get_quantum_error(GateType::H, {2}); }, "get_quantum_error");

    m.add_all_qubit_quantum_error(pauli_x_error(0.3), GateType::RX);
    EXPECT_TRUE(m.check(GateType::RX, {7}));
    EXPECT_EQ(x_probs(m.get_quantum_error(GateType::RX, {7})), (std::vector<double>{0.3}));

    // The list form adds to each kind; duplicate qubits collapse.
    m.add_quantum_error(pauli_x_error(0.4), std::vector<GateType>{GateType::X, GateType::Y}, {3, 3, 2});
    EXPECT_EQ(m.single_gate_qubits().at(GateType::Y), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(x_probs(m.get_quantum_error(GateType::X, {3})), (std::vector<double>{0.4}));
}

TEST(NoiseModel, TwoQubitKindsNoteEveryPair) {
    NoiseModel m;
    // The qubits are given out of order on purpose: the pairs come out with the smaller qubit
    // first and in ascending order, (0,1), (0,2), (1,2).
    m.add_quantum_error(pauli_x_error(0.1), GateType::CZ, {2, 0, 1});
    const auto& tuples = m.double_gate_errors();
    ASSERT_EQ(tuples.size(), 3u);
    const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {1, 2}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::get<1>(tuples[i]), pairs[i].first);
        EXPECT_EQ(std::get<2>(tuples[i]), pairs[i].second);
        const auto& errors = std::get<3>(tuples[i]);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].qubit_num(), 2u);  // e (x) e
        // X on one qubit and nothing on the other: 0.1 * 0.9 = 0.09. X on both, checked below, has
        // 0.1 * 0.1 = 0.01.
        EXPECT_DOUBLE_EQ(errors[0].pauli_table().at("XI"), 0.1 * 0.9);
    }
    // Stored as (0, 2) but asked for as {2, 0}: the order of the two qubits does not matter to the
    // lookup.
    EXPECT_TRUE(m.check(GateType::CZ, {2, 0}));
    EXPECT_FALSE(m.check(GateType::CZ, {2, 3}));
    const auto found = m.get_quantum_error(GateType::CZ, {2, 0});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(found[0].pauli_table().at("XX"), 0.01);

    NoiseModel all;
    all.add_all_qubit_quantum_error(amplitude_damping_error(0.1), GateType::CNOT);
    all.add_all_qubit_quantum_error(amplitude_damping_error(0.1), GateType::CNOT);
    ASSERT_EQ(all.double_gate_errors().size(), 1u);
    // A first qubit of -1 marks the entry that holds for all pairs. The second add appended to
    // that entry's error list rather than making another tuple.
    EXPECT_EQ(std::get<1>(all.double_gate_errors()[0]), -1);
    EXPECT_EQ(std::get<3>(all.double_gate_errors()[0]).size(), 2u);
    EXPECT_TRUE(all.check(GateType::CNOT, {5, 9}));
    EXPECT_EQ(all.get_quantum_error(GateType::CNOT, {9, 5}).size(), 2u);
    EXPECT_EQ(all.get_quantum_error(GateType::CNOT, {9, 5})[0].error_type(), KARUS_OPERATOR_TYPE);

    // An all-pairs error after a noted pair reaches that pair too.
    NoiseModel mixed;
    mixed.add_quantum_error(pauli_x_error(0.1), GateType::SWAP, {0, 1});
    mixed.add_all_qubit_quantum_error(pauli_x_error(0.2), GateType::SWAP);
    // Two errors here, the pair's own 0.1 and the 0.2 for all pairs; the pair (3, 4) below was not
    // noted and gets just the latter.
    EXPECT_EQ(mixed.get_quantum_error(GateType::SWAP, {1, 0}).size(), 2u);
    EXPECT_EQ(mixed.get_quantum_error(GateType::SWAP, {3, 4}).size(), 1u);
}

TEST(NoiseModel, Refusals) {
    NoiseModel m;
    expect_runtime_error([&] { m.add_quantum_error(pauli_x_error(0.1), GateType::CNOT, {3}); },
                         "double gate error at least 2 qubits.");
    {
        veltra_test::CaptureStderr err;
        expect_runtime_error([&] { m.add_quantum_error(pauli_x_error(0.1), GateType::TOFFOLI, {}); },
                             "add_quantum_error gate type error.");
        EXPECT_NE(err.text().find("NoiseModel.cpp "), std::string::npos);
        // The logged line holds the function name followed by the message, and this message itself
        // begins with the function name, hence the repetition.
        EXPECT_NE(err.text().find(" add_quantum_error add_quantum_error gate type error.\n"), std::string::npos)
            << err.text();
    }
    expect_runtime_error([&] { m.set_single_gate_error(GateType::CZ, pauli_x_error(0.1), {0}); }, "set qubits error");
    expect_runtime_error([&] { m.set_double_gate_error(GateType::H, pauli_x_error(0.1), {0, 1}); }, "set qubits error");
    // The overload with one qubit refuses a two-qubit kind, and the one with two qubits below
    // refuses a one-qubit kind.
    expect_runtime_error([&] { m.update_error_tuple(GateType::CZ, 0, pauli_x_error(0.1)); }, "update quantum error tuple error");
    expect_runtime_error([&] { m.update_error_tuple(GateType::H, 0, 1, pauli_x_error(0.1)); }, "update quantum error tuple error");

    // A two-qubit error cannot be squared for a pair; the model stays as it was.
    const auto pair_error = pauli_x_error(0.1).tensor(pauli_x_error(0.1));
    expect_runtime_error([&] { m.add_quantum_error(pair_error, GateType::CZ, {0, 1}); }, "tensor qubit num error");
    EXPECT_TRUE(m.double_gate_qubits().empty());
    EXPECT_FALSE(m.check(GateType::CZ, {0, 1}));
    // The same model went through all the refused calls above, so this also shows that none of
    // them left anything behind.
    EXPECT_FALSE(m.is_enabled());
}

TEST(NoiseModel, ReadOutErrors) {
    NoiseModel m;
    m.add_read_out_error({{0.9, 0.1}, {0.2, 0.8}}, 3);
    EXPECT_TRUE(m.is_enabled());  // read-out errors alone enable the model
    ASSERT_NE(m.read_out_error(3), nullptr);
    EXPECT_EQ((*m.read_out_error(3))[1][0], 0.2);
    EXPECT_EQ(m.read_out_error(4), nullptr);
    m.add_all_qubit_read_out_error({{0.7, 0.3}, {0.0, 1.0}});
    // Qubit 4 has no matrix of its own and falls back to the all-qubit one; qubit 3 keeps its own
    // although the all-qubit matrix was added later.
    EXPECT_EQ((*m.read_out_error(4))[0][0], 0.7);
    EXPECT_EQ((*m.read_out_error(3))[0][0], 0.9);

    struct Bad {
        std::vector<std::vector<double>> matrix;
        const char* message;
    };
    // In order: a first row summing to 1.1, three rows, one row, a row of one entry, and a row of
    // three entries. The last two have rows that sum to 1, so it is their length that must be
    // caught.
    const Bad bad[] = {
        {{{0.9, 0.2}, {0.2, 0.8}}, "single qubit read out arg error."},
        {{{0.9, 0.1}, {0.2, 0.8}, {1.0, 0.0}}, "add_read_out_error arg error."},
        {{{1.0, 0.0}}, "add_read_out_error arg error."},
        {{{1.0}, {0.0, 1.0}}, "single qubit read out arg error."},
        {{{0.5, 0.5}, {0.2, 0.8, 0.0}}, "single qubit read out arg error."},
    };
    veltra_test::CaptureStderr err;
    for (const auto& b : bad) expect_runtime_error([&] { m.add_read_out_error(b.matrix, 1); }, b.message);
    EXPECT_NE(err.text().find(" add_read_out_error single qubit read out arg error.\n"), std::string::npos);
    // Compares addresses: both qubits resolve to the one all-qubit matrix. An entry stored for
    // qubit 1 would have its own address.
    EXPECT_EQ(m.read_out_error(1), m.read_out_error(99));  // nothing stored for qubit 1
}

TEST(NoiseModel, CopiesAreIndependent) {
    NoiseModel a;
    a.add_all_qubit_quantum_error(depolarizing_error(0.1), GateType::H);
    NoiseModel b = a;
    b.add_all_qubit_quantum_error(depolarizing_error(0.2), GateType::H);
    EXPECT_EQ(a.get_quantum_error(GateType::H, {0}).size(), 1u);
    EXPECT_EQ(b.get_quantum_error(GateType::H, {0}).size(), 2u);
}

// Every copy of a caller's operator set asks the memory check first. In a
// room smaller than one copy of a large Kraus set, making the error, the
// accessors that copy it and every add operation are refused, naming the
// set, and leave the model as it was (nothing noted); a two-qubit kind is
// refused before the tensor product is formed. In a room of two and a half
// copies, a list of three qubits (three copies) is refused whole and one of
// two is taken.
TEST(NoiseModel, LargeOperatorSetsAskBeforeEachCopy) {
    const size_t ops = 20000;
    // With this weight the operators sum to a valid channel: each contributes w * w = 1/20000 of
    // the identity, and there are 20000 of them.
    const double w = 1.0 / std::sqrt(static_cast<double>(ops));
    const NoiseUtils::MatrixSet set(ops, NoiseUtils::Matrix{w, 0.0, 0.0, w});
    const QuantumError error(set);
    // What one copy takes: the object itself plus the heap memory it owns. The rooms below are
    // sized in these units.
    const size_t copy = sizeof(QuantumError) + error.heap_bytes();
    auto refusal = [](const std::function<void()>& f) { return veltra_test::memory_refusal(f); };
    {
        const veltra_test::MemoryRoom room(copy / 2);
        EXPECT_NE(refusal([&] { QuantumError e(set); }).find("QuantumError: a copy of 20000 Kraus matrices: "),
                  std::string::npos);
        EXPECT_NE(refusal([&] { (void)error.karus_matrices(); }), "accepted");
        EXPECT_NE(refusal([&] { (void)error.error_karus({0}); }), "accepted");
        NoiseModel model;
        const std::string added = refusal([&] { model.add_all_qubit_quantum_error(error, GateType::RX); });
        // A search from the end limited to position 0 tests for a prefix; the byte figures that
        // follow it are left unchecked.
        EXPECT_EQ(added.rfind("add_quantum_error: 1 copy of an error of 20000 Kraus matrices and 0 Pauli strings: ", 0),
                  0u)
            << added;
        EXPECT_NE(refusal([&] { model.add_quantum_error(error, GateType::H, {0, 1, 2}); }), "accepted");
        EXPECT_NE(refusal([&] { model.add_all_qubit_quantum_error(error, GateType::CNOT); })
                      .find("get_tensor_matrices: 20000 x 20000 Kraus products: "),
                  std::string::npos);
        EXPECT_NE(refusal([&] { model.update_error_tuple(GateType::T, 3, error); }), "accepted");
        EXPECT_FALSE(model.is_enabled());
        EXPECT_TRUE(model.single_gate_qubits().empty());
        EXPECT_TRUE(model.double_gate_qubits().empty());
    }
    NoiseModel model;
    // Noted before the room is narrowed, so that the next add of H has a qubit to merge with.
    model.add_quantum_error(error, GateType::H, {4});
    {
        const veltra_test::MemoryRoom room(copy * 5 / 2);
        // Two qubits are named, but merged with the noted qubit 4 they make three copies, more
        // than the room of 2.5. RY below has no noted qubits, so the same list needs two copies
        // and fits.
        EXPECT_NE(refusal([&] { model.add_quantum_error(error, GateType::H, {0, 1}); }), "accepted");
        EXPECT_EQ(model.single_gate_qubits().at(GateType::H), std::vector<size_t>{4});
        EXPECT_EQ(model.single_gate_errors().size(), 1u);
        EXPECT_EQ(refusal([&] { model.add_quantum_error(error, GateType::RY, {0, 1}); }), "accepted");
    }
    EXPECT_EQ(model.get_quantum_error(GateType::RY, {1}).front().karus_set().size(), ops);
    const veltra_test::MemoryRoom room(copy / 2);
    // The lookup hands out copies of the stored errors, so even reading an error back can be
    // refused.
    EXPECT_NE(refusal([&] { (void)model.get_quantum_error(GateType::H, {4}); }), "accepted");
}
