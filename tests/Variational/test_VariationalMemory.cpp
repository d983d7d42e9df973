// Work whose size the input decides, asked of the memory check first: the
// circuits of a batch of parameter sets, the values of a batch evaluation
// (which holds one program at a time), gradient results, grown expressions,
// the derivative terms of a template, the gate lists and sign tables of an
// adjoint pass, and texts. Each is refused under an injected limit with a
// message naming it, leaving its object as it was, and accepted with room
// for the bytes the refusal named.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "AnsatzReference.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "MemoryRoom.h"
#include "PauliOperator/DIDovevizResultOld.h"
#include "Variational/ReverseEstimatorGradient.h"
#include "Variational/VariationalQuantumCircuit.h"

namespace {

using namespace Veltra3;
using veltra_test::memory_refusal;
using veltra_test::MemoryRoom;

// The bytes a refusal says were needed.
size_t needed_bytes(const std::string& refusal) {
    const size_t end = refusal.find(" bytes needed");
    const size_t start = refusal.rfind(' ', end - 1) + 1;
    return std::stoull(refusal.substr(start, end - start));
}

bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// Heap bytes in use, mapped blocks included.
size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// `layers` layers of RY on every qubit (one element each) and a CNOT ladder.
void layered_ansatz(VariationalQuantumCircuit& vqc, size_t qubits, size_t layers) {
    vqc.set_Param({layers, qubits});
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < qubits; ++q) vqc << RY(q, vqc.Param({l, q}));
        for (size_t q = 0; q + 1 < qubits; ++q) vqc << CNOT(q, q + 1);
    }
}

std::vector<double> ramp(size_t count) {
    std::vector<double> v(count);
    for (size_t k = 0; k < count; ++k) v[k] = 0.001 * static_cast<double>(k % 997) - 0.4;
    return v;
}

TEST(VariationalMemory, BatchOfCircuitsIsAskedForWhole) {
    VariationalQuantumCircuit vqc;
    layered_ansatz(vqc, 4, 5);  // 35 gates, 20 elements
    const size_t sets = 300;
    const std::vector<double> values = ramp(sets * 20);
    const std::vector<size_t> shape{sets, 5, 4};

    // What the batch really holds.
    std::vector<QCircuit> circuits;
    const size_t before = heap_in_use();
    vqc.generate_qcircuit(values, shape, circuits);
    const size_t held = heap_in_use() - before;
    ASSERT_EQ(circuits.size(), sets);
    // A sanitizer's allocator keeps the C library's heap statistics at 0.
    if (held == 0) GTEST_SKIP() << "no heap statistics";

    std::vector<QCircuit> kept(2);
    const std::string refusal = [&] {
        const MemoryRoom room(held / 2);
        return memory_refusal([&] { vqc.generate_qcircuit(values, shape, kept); });
    }();
    ASSERT_TRUE(starts_with(refusal, "Not enough memory for 300 circuits of 35 gates: ")) << refusal;
    EXPECT_EQ(kept.size(), 2u);  // the output as it was
    // The ask is what the batch holds, within a few percent and not below
    // (but for a few bytes that the heap's own bookkeeping may take).
    const size_t asked = needed_bytes(refusal);
    EXPECT_GE(asked + 256, held);
    EXPECT_LE(asked, held + held / 50) << held;

    const MemoryRoom room(asked);
    vqc.generate_qcircuit(values, shape, kept);
    ASSERT_EQ(kept.size(), sets);
    for (size_t s : {size_t{0}, sets - 1})
        EXPECT_EQ(kept[s].gate_operations()[4].parameters(), circuits[s].gate_operations()[4].parameters());
}

TEST(VariationalMemory, BatchEvaluationHoldsOneProgramAtATime) {
    VariationalQuantumCircuit vqc;
    layered_ansatz(vqc, 3, 40);  // 200 gates
    const size_t sets = 120;
    DIDovevizResultOld batch = vqc.apply_params(ramp(sets * 120), {sets, 40, 3});
    const PauliOperator op = ansatz_ref::pauli_of({{"ZZI", 1.0}, {"XIX", -0.5}});
    size_t batch_bytes = 0;
    for (const QCircuit& c : batch.circuits())
        batch_bytes += sizeof(QCircuit) + OperationHandler::heap_bytes(c);

    const std::vector<double> plain = batch.expval_pauli_operator(op, 1, NoiseModel(), 1, "CPU");
    // Through a maker of programs: once per circuit, in flat order, and the
    // heap never holds more than a small part of a second batch.
    std::vector<const QCircuit*> seen;
    const size_t base = heap_in_use();
    size_t peak = 0;
    const auto program_of = [&](const QCircuit& c) {
        seen.push_back(&c);
        QProg program(c);
        peak = std::max(peak, heap_in_use() - std::min(base, heap_in_use()));
        return program;
    };
    const std::vector<double> made = batch.expval_pauli_operator(op, 1, NoiseModel(), 1, "CPU", program_of);
    ASSERT_EQ(seen.size(), sets);
    for (size_t k = 0; k < sets; ++k) EXPECT_EQ(seen[k], &batch.circuits()[k]);
    EXPECT_EQ(made, plain);
    EXPECT_LT(peak, batch_bytes / 8) << batch_bytes;
    for (size_t k = 0; k < sets; k += 17)
        EXPECT_EQ(batch.expval_pauli_operator(op, {k}, 1, NoiseModel(), 1, "CPU", program_of), plain[k]) << k;

    // A maker that fails at circuit 7: the values before it stay, zeros from it on.
    size_t calls = 0;
    const auto failing = [&](const QCircuit& c) {
        if (calls++ == 7) throw std::runtime_error("no program");
        return QProg(c);
    };
    EXPECT_THROW(batch.expval_pauli_operator(op, 1, NoiseModel(), 1, "CPU", failing), std::runtime_error);
    for (size_t k = 0; k < sets; ++k) EXPECT_EQ(batch.values()[k], k < 7 ? plain[k] : 0.0) << k;

    // The value list is asked for, the stored values kept when it is refused.
    DIDovevizResultOld many = vqc.apply_params(ramp(2000 * 120), {2000, 40, 3});
    many.expval_pauli_operator(op, {0}, 1, NoiseModel(), 1, "CPU");
    {
        const MemoryRoom room(8000);
        EXPECT_EQ(memory_refusal([&] { many.expval_pauli_operator(op, 1, NoiseModel(), 1, "CPU"); }),
                  "Not enough memory for the expectation values of 2000 circuits: 16000 bytes needed, 8000 bytes "
                  "available");
    }
    EXPECT_TRUE(many.values().empty());
}

TEST(VariationalMemory, GradientResultsAreAskedForBeforeTheFirstPass) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({4096});
    vqc << RX(0, vqc.Param({0})) << RY(1, vqc.Param({1}));
    const std::vector<double> values = ramp(64 * 4096);
    const PauliOperator z0 = ansatz_ref::pauli_of({{"ZI", 1.0}});
    std::string refusal;
    {
        const MemoryRoom room(1 << 20);
        refusal = memory_refusal([&] { vqc.get_gradients(values, z0, 64, ADJOINT_DIFF); });
        EXPECT_TRUE(starts_with(refusal, "Not enough memory for the gradients of 64 parameter sets of 4096 values: "))
            << refusal;
        const auto both = [&] { vqc.get_gradients_and_expectation(values, z0, 64, ADJOINT_DIFF); };
        EXPECT_TRUE(starts_with(memory_refusal(both),
                                "Not enough memory for the gradients of 64 parameter sets of 4096 values: "));
    }
    EXPECT_GE(needed_bytes(refusal), 64u * 4096 * sizeof(double));
    const MemoryRoom room(needed_bytes(refusal));
    const auto results = vqc.get_gradients(values, z0, 64, ADJOINT_DIFF);
    ASSERT_EQ(results.size(), 64u);
    EXPECT_NEAR(results.at(63).gradients[0], -std::sin(values[63 * 4096]), 1e-12);
}

TEST(VariationalMemory, ExpressionsAskBeforeTheyGrow) {
    auto param = std::make_shared<Parameter>();
    param->set_dims_info({2});
    const std::vector<double> values{0.25, -1.5};
    param->bind_data(values.data());
    ParamExpression e(VQCParamSystem::ParamPlaceholder{param, 0});
    for (int k = 0; k < 12; ++k) e = e * 1.0 + e;  // 3 * 2^12 - 2 nodes
    const size_t nodes = e.flatten_exps().size();
    e.calculate_expression_val();
    const double value = e.get_expression_val();
    {
        const MemoryRoom room(64 << 10);
        const std::string doubled = memory_refusal([&] { e.append_exps(VQCParamSystem::ADD, e); });
        EXPECT_TRUE(starts_with(doubled, "Not enough memory for an expression of " + std::to_string(2 * nodes + 1) +
                                             " nodes: "))
            << doubled;
        EXPECT_EQ(e.flatten_exps().size(), nodes);  // unchanged
        EXPECT_TRUE(starts_with(memory_refusal([&] { (void)(e + e); }), "Not enough memory for an expression of "));
        EXPECT_TRUE(starts_with(memory_refusal([&] { e.calculate_gradient_val(1.0); }),
                                "Not enough memory for the working lists of ParamExpression::calculate_gradient_val"));
        EXPECT_TRUE(starts_with(memory_refusal([&] { (void)e.to_string(); }), "Not enough memory for "));
        EXPECT_EQ(param->gradients(), (std::vector<double>{0.0, 0.0}));
    }
    // Appending an expression to itself doubles it.
    e.append_exps(VQCParamSystem::ADD, e);
    e.calculate_expression_val();
    EXPECT_DOUBLE_EQ(e.get_expression_val(), 2 * value);
    EXPECT_EQ(e.heap_bytes(), ParamExpression(e).heap_bytes());
}

TEST(VariationalMemory, DerivativeTermsAreCountedBeforeTheyAreMade) {
    auto param = std::make_shared<Parameter>();
    param->set_dims_info({1});
    const ParamExpression theta(VQCParamSystem::ParamPlaceholder{param, 0});
    const auto controlled_rotations = [&](size_t count) {
        DIDovevizTemplate t;
        for (size_t k = 0; k < count; ++k) t.append(CRX(k % 3, 3, theta));
        return t;
    };
    DIDovevizTemplate wide = controlled_rotations(70);  // 2^70 terms
    std::vector<DerivativeTerm> terms;
    EXPECT_NE(memory_refusal([&] { derive_circuit(wide, terms); })
                  .find("the derivative terms of a template of 70 factors: more than 2^64 bytes needed"),
              std::string::npos);
    DIDovevizTemplate sixteen = controlled_rotations(16);
    {
        const MemoryRoom room(8 << 20);
        EXPECT_TRUE(starts_with(memory_refusal([&] { derive_circuit(sixteen, terms); }),
                                "Not enough memory for the derivative terms of a template of 16 factors: "));
    }
    EXPECT_TRUE(terms.empty());
    DIDovevizTemplate three = controlled_rotations(3);
    derive_circuit(three, terms);
    ASSERT_EQ(terms.size(), 8u);
    // The first list varies slowest: the last term takes every second choice.
    EXPECT_EQ(terms.back().second.size(), 3u * 3);
    EXPECT_NEAR(std::abs(terms.back().first), std::pow(0.25, 3), 1e-15);
}

TEST(VariationalMemory, AdjointPassListsAndSignTablesAreAskedFor) {
    // Five-qubit fixed gates: each joins a backward block with a matrix of
    // 32 x 32 amplitudes (16 KiB), far above what the template holds for it.
    VariationalQuantumCircuit vqc;
    vqc.set_Param({1});
    vqc << RX(0, vqc.Param({0}));
    for (size_t k = 0; k < 300; ++k) vqc << X(k % 2).control({2, 3, 4, 5});
    const std::vector<double> p{0.3};
    const PauliOperator z0 = ansatz_ref::pauli_of({{"ZIIIII", 1.0}});
    std::string refusal;
    {
        const MemoryRoom room(2 << 20);
        refusal = memory_refusal([&] { vqc.get_gradients(p, z0, ADJOINT_DIFF); });
    }
    ASSERT_TRUE(starts_with(refusal, "Not enough memory for the gate lists of an adjoint pass over 301 gates: "))
        << refusal;
    EXPECT_GE(needed_bytes(refusal), 300u * (32 * 32 * 16));
    {
        const MemoryRoom room(needed_bytes(refusal) + 2 * (64 * 16));
        EXPECT_NEAR(vqc.get_gradients(p, z0, ADJOINT_DIFF).gradients[0], -std::sin(0.3), 1e-12);
    }

    // Terms X on distinct sets of qubits 1..11 with Z on qubit 0: one flip
    // group each, whose sign reads only the low bits, so one table of 2048
    // amplitudes (32 KiB) each.
    VariationalQuantumCircuit wide;
    wide.set_Param({12});
    for (size_t q = 0; q < 12; ++q) wide << RY(q, wide.Param({q}));
    ansatz_ref::Observable terms;
    for (size_t mask = 1; mask <= 200; ++mask) {
        std::string letters(12, 'I');
        letters[0] = 'Z';
        for (size_t q = 1; q < 12; ++q)
            if ((mask >> (q - 1)) & 1U) letters[q] = 'X';
        terms.push_back({letters, 0.01});
    }
    const PauliOperator many = ansatz_ref::pauli_of(terms);
    const std::vector<double> angles = ramp(12);
    const MemoryRoom room(4 << 20);
    EXPECT_TRUE(starts_with(memory_refusal([&] { wide.get_gradients(angles, many, ADJOINT_DIFF); }),
                            "Not enough memory for the sign tables of 200 groups of Pauli terms: "));
}

TEST(VariationalMemory, TextsAreAskedForBeforeTheyAreMade) {
    VariationalQuantumCircuit vqc;
    layered_ansatz(vqc, 4, 500);
    DIDovevizResult::ResGradients result;
    result.gradients.assign(5000, -1.25e-7);
    result.shape.set_dim_size_s({50, 100});
    const MemoryRoom room(32 << 10);
    EXPECT_TRUE(starts_with(memory_refusal([&] { (void)vqc.circuit_template()->to_string(); }),
                            "Not enough memory for the text of a template of 3500 gates: "));
    EXPECT_TRUE(starts_with(memory_refusal([&] { (void)result.to_string(true); }),
                            "Not enough memory for the text of 5000 gradients: "));
    // The bound holds the text.
    for (const bool title : {false, true}) {
        DIDovevizResult::ResGradientsAndExpectation small;
        small.gradients = {-1.2345678e-300, 3.0, -0.0};
        small.expectation = -9.87654321e+200;
        small.shape.set_dim_size_s({3});
        EXPECT_LE(small.to_string(title).size(), small.text_bound(title));
        EXPECT_EQ(small.to_string(false),
                  "{\"expectation\":-9.87654e+200,\"gradients\":{Parameter.at([0]):-1.23457e-300,"
                  "Parameter.at([1]):3,Parameter.at([2]):-0}}");
    }
}

TEST(VariationalMemory, TemplatesAskBeforeTheyGrow) {
    VariationalQuantumCircuit vqc;
    layered_ansatz(vqc, 4, 50);
    QCircuit fixed;
    for (size_t k = 0; k < 5000; ++k) fixed << H(k % 4);
    const size_t before = vqc.circuit_template()->size();
    {
        const MemoryRoom room(16 << 10);
        const std::string refusal = memory_refusal([&] { vqc << fixed; });
        EXPECT_NE(refusal, "accepted");
        EXPECT_TRUE(starts_with(memory_refusal([&] { vqc.circuit_template()->append(*vqc.circuit_template()); }),
                                "Not enough memory for a template of 700 gates: "));
    }
    EXPECT_EQ(vqc.circuit_template()->size(), before);
    vqc.circuit_template()->append(*vqc.circuit_template());
    EXPECT_EQ(vqc.circuit_template()->size(), 2 * before);
}

}  // namespace
