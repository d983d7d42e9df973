/*
 * Checks expectation values of Pauli operators against dense matrix arithmetic, from whole
 * programs down to the blocked kernels. Helpers build a random circuit together with its state,
 * and a reference sum that applies one letter at a time. Runs without noise must match the
 * reference to rounding, while runs with a noise model are sampled and judged by their standard
 * deviation. The last two tests call the grouped sum directly, with chosen thread counts, segment
 * sizes and kernel builds. The kernel limit is state shared by the whole process, so it is set
 * through a scope object that lifts it again.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "Core/Noise/ErrorChannels.h"
#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "PauliOperator/DIDovevizResultOld.h"
#include "PauliOperator/Expectation.h"
#include "PauliOperator/GroupedExpectation.h"
#include "PauliOperator/Hamiltonian.h"
#include "PauliTestHelpers.h"
#include "TestSupport.h"

using namespace Veltra3;
using pauli_test::cd;

namespace {

// A random circuit and its state from textbook matrices through the dense
// reference simulator.
struct RandomCircuit {
    QCircuit circuit;
    Eigen::VectorXcd state;
};

// Each gate goes into the circuit and is applied to the state in the same step, so the two must be
// kept in line when a gate kind is added. Needs at least two qubits, because the CNOT case divides
// by n - 1.
RandomCircuit random_circuit(size_t n, size_t gates, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    const cd i(0, 1);
    RandomCircuit out;
    out.state = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
    out.state(0) = 1;
    for (size_t g = 0; g < gates; ++g) {
        const size_t q = qubit(rng);
        const double t = angle(rng);
        Eigen::MatrixXcd m(2, 2);
        switch (kind(rng)) {
            case 0:
                out.circuit << RX(q, t);
                m << std::cos(t / 2), -i * std::sin(t / 2), -i * std::sin(t / 2), std::cos(t / 2);
                break;
            case 1:
                out.circuit << RY(q, t);
                m << std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2);
                break;
            case 2:
                out.circuit << RZ(q, t);
                m << std::exp(-i * (t / 2)), 0, 0, std::exp(i * (t / 2));
                break;
            case 3:
                out.circuit << H(q);
                m << M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2;
                break;
            default: {
                // The offset from q lies between 1 and n - 1, so the target is never the control.
                // With n = 3, q = 2 and a draw of 1 the target is (2 + 1 + 1) % 3 = 1.
                const size_t target = (q + 1 + qubit(rng) % (n - 1)) % n;
                out.circuit << CNOT(q, target);
                Eigen::MatrixXcd x(2, 2);
                x << 0, 1, 1, 0;
                out.state = veltra_test::apply_embedded(out.state, x, {target}, {q});
                // The CNOT has already been applied with its control; going on to the shared line
                // below the switch would apply m, which this case never fills.
                continue;
            }
        }
        out.state = veltra_test::apply_embedded(out.state, m, {q});
    }
    return out;
}

// Sum of Re(coef) <psi|P|psi>, each P applied letter by letter with the
// textbook 2 x 2 matrices (only real parts of coefficients count).
double dense_expectation(const std::vector<pauli_test::Term>& terms, const Eigen::VectorXcd& psi, size_t) {
    double total = 0;
    for (const auto& t : terms) {
        Eigen::VectorXcd v = psi;
        for (size_t q = 0; q < t.letters.size(); ++q)
            if (t.letters[q] != 'I')
                v = veltra_test::apply_embedded(v, veltra_test::pauli_string_matrix(std::string(1, t.letters[q]), 1),
                                                {q});
        // Eigen's dot conjugates its left side, so this is <psi|P|psi>. A Pauli string is
        // Hermitian and the value is real; taking the real part only drops rounding.
        total += t.coef.real() * psi.dot(v).real();
    }
    return total;
}

// `count` random strings (complex coefficients), then for some of them terms
// with the same X/Y qubits and other letters (X and Y swapped, I and Z
// swapped), so that groups of one flip mask hold several phase masks and Y
// counts; Z-only terms and the identity come with the random letters.
std::vector<pauli_test::Term> terms_sharing_flips(size_t count, size_t n, std::mt19937& rng) {
    std::vector<pauli_test::Term> terms = pauli_test::random_terms(count, n, rng);
    std::uniform_int_distribution<int> coin(0, 1);
    // The bound is the original count, so the terms added here do not get partners of their own.
    for (size_t k = 0; k < count; ++k) {
        if (coin(rng)) continue;
        // A copy and not a reference, since push_back may move the vector's storage.
        pauli_test::Term t = terms[k];
        for (char& c : t.letters) {
            if (!coin(rng)) continue;
            c = c == 'X' ? 'Y' : c == 'Y' ? 'X' : c == 'Z' ? 'I' : 'Z';
        }
        // The coin may leave all letters as they were. The two equal strings then add up to 0.3 of
        // the first coefficient and do not cancel.
        t.coef *= -0.7;
        terms.push_back(t);
    }
    return terms;
}

// Caps the kernel builds for the lifetime of the object.
struct LeafScope {
    explicit LeafScope(KernelLeaf leaf) { set_kernel_leaf_limit(leaf); }
    // Sets the limit to Avx512 whatever it was before, so one scope has to end before the next
    // begins.
    ~LeafScope() { set_kernel_leaf_limit(KernelLeaf::Avx512); }
};

// Enabled, but its only error is on a kind the test circuits never use.
NoiseModel inert_model() {
    NoiseModel model;
    model.add_all_qubit_quantum_error(depolarizing_error(0.5), GateType::T);
    return model;
}

}  // namespace

TEST(Expectation, ExactValueEqualsDenseReference) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const size_t n = 3 + seed % 2;
        const RandomCircuit rc = random_circuit(n, 25, seed);
        std::mt19937 rng(seed);
        auto terms = pauli_test::random_terms(8, n, rng);
        // The identity adds exactly 0.7 to the value; its large imaginary part would show at once
        // if it were counted.
        terms.push_back({std::string(n, 'I'), cd(0.7, 5.0)});
        const PauliOperator op = pauli_test::make(terms);
        const double expected = dense_expectation(terms, rc.state, n);
        const QProg prog(rc.circuit);
        // Without noise the value comes from the state itself, so a single shot is already exact,
        // and the 1000 shots of the next call change nothing.
        EXPECT_NEAR(expval_pauli_operator<double>(prog, op, 1, NoiseModel(), 4, "CPU"), expected, 1e-12);
        EXPECT_NEAR(expval_hamiltonian<double>(prog, Hamiltonian(op), 1000, NoiseModel(), 1, "CPU"), expected, 1e-12);
    }
}

TEST(Expectation, SampledValueAgreesWithinFiveSigma) {
    const size_t n = 3;
    const size_t shots = 4000;
    const RandomCircuit rc = random_circuit(n, 20, 9);
    const std::vector<pauli_test::Term> terms = {
        {"XII", 0.8}, {"IYZ", -0.6}, {"ZZX", cd(0.5, 3.0)}, {"YXI", 0.4}, {"III", 0.25}};
    const PauliOperator op = pauli_test::make(terms);
    double variance = 0.0;
    for (const auto& t : terms) {
        // The identity gives the same value in each shot and so adds no variance.
        if (t.letters == "III") continue;
        const double v = dense_expectation({{t.letters, 1.0}}, rc.state, n);
        // One shot of a string gives +1 or -1 with mean v, so the mean over the shots has variance
        // (1 - v * v) / shots, scaled by the squared coefficient. With v = 0.6 and coefficient 0.8
        // that is 0.64 * 0.64 / 4000, about 0.0001. Adding the terms up treats them as sampled
        // independently.
        variance += t.coef.real() * t.coef.real() * (1 - v * v) / shots;
    }
    QProg prog(rc.circuit);
    prog << QMeasure(0, CBit(2)) << QMeasure(2, CBit(0));  // the program's own bits play no part
    // The noise model changes no result here, but being enabled it makes the call sample instead
    // of reading the state.
    const double sampled = expval_pauli_operator<double>(prog, op, shots, inert_model(), 1, "CPU");
    EXPECT_NEAR(sampled, dense_expectation(terms, rc.state, n), 5 * std::sqrt(variance) + 1e-12);
}

TEST(Expectation, DepolarizingNoiseShrinksX) {
    const double p = 0.2;
    const size_t shots = 20000;
    NoiseModel model;
    model.add_all_qubit_quantum_error(depolarizing_error(p), GateType::RY);
    QProg prog;
    prog << RY(0, M_PI / 2) << QMeasure(0, CBit(0));
    // RY by a quarter turn of pi / 2 takes |0> to an eigenstate of X with value 1, and the noise
    // shrinks that to 1 - p = 0.8. The deviation is sqrt(0.36 / 20000), about 0.0042, so the test
    // allows about 0.021.
    const double sigma = std::sqrt((1 - (1 - p) * (1 - p)) / shots);
    EXPECT_NEAR(expval_pauli_operator<double>(prog, PauliOperator({"X0"}, {1.0}), shots, model, 1, "CPU"), 1 - p,
                5 * sigma);
}

TEST(Expectation, BackendNoticesAndMeasurementWarning) {
    QProg prog;
    prog << H(0) << CNOT(0, 1);
    // On the Bell state X0 X1 has the value 1 and Z0 the value 0, so the sum is 1 whatever the
    // second coefficient is.
    const PauliOperator op({"X0 X1", "Z0"}, {1.0, 0.5});
    struct Case {
        std::string backend;
        std::string notice;
    };
    // Backend names are case-sensitive. An unknown one brings a notice on the error stream but no
    // failure, and the value is still computed.
    const std::string invalid = "The backend is invalid. It should be 'CPU' or 'GPU',falling back to CPU.\n";
    for (const Case& c : {Case{"CPU", ""}, Case{"GPU", "GPU not supported by software package or machine; falling "
                                                            "back to CPU.\n"},
                          Case{"cpu", invalid}, Case{"", invalid}}) {
        veltra_test::CaptureStderr err;
        EXPECT_NEAR(expval_pauli_operator<double>(prog, op, 1, NoiseModel(), 2, c.backend), 1.0, 1e-12);
        EXPECT_EQ(err.text(), c.notice) << c.backend;
    }
    // Under noise, a program without measurements is warned about once; an
    // identity-only operator runs nothing and gives Re(coef).
    veltra_test::CaptureStderr err;
    // The result is Re(2 + i) = 2, compared exactly since no state enters it. Both the backend
    // notice and the measurement warning must appear, in this order.
    EXPECT_EQ(expval_hamiltonian<double>(prog, Hamiltonian(PauliOperator({""}, {cd(2.0, 1.0)})), 10, inert_model(),
                                         1, "GPU"),
              2.0);
    EXPECT_EQ(err.text(),
              "GPU not supported by software package or machine; falling back to CPU.\n"
              "Warning: There is no measure nodes for excuting expectation with noise model. Here, append all "
              "measure operations for all qubits\n");
}

TEST(Expectation, SingleTermValuesAndThreadCounts) {
    const double r = M_SQRT1_2;
    // On |0> the value of Z is 1 and that of X is 0, and the coefficient 2 carries through. On the
    // equal superposition X gives 1.
    EXPECT_EQ(expval_pauli({1, 0}, HamiltonianPauli::PauliTerm("Z0", 2.0), 1, 1.0), 2.0);
    EXPECT_EQ(expval_pauli({1, 0}, HamiltonianPauli::PauliTerm("X0", 1.0), 1, 1.0), 0.0);
    EXPECT_NEAR(expval_pauli({r, r}, HamiltonianPauli::PauliTerm("X0", 1.0), 1, 1.0), 1.0, 1e-15);
    const Eigen::VectorXcd psi = veltra_test::random_state(12, 5);
    const std::vector<cd> state(psi.data(), psi.data() + psi.size());
    const HamiltonianPauli::PauliTerm term("Y2 X7 Z11", 1.0);
    // The letters stand at positions 2, 7 and 11 of the string, matching the qubits named in the
    // term.
    const double expected = dense_expectation({{"IIYIIIIXIIIZ", 1.0}}, psi, 12);
    // A thread count of 0 must be accepted too and give the same value as 8 threads.
    EXPECT_NEAR(expval_pauli(state, term, 0, 1.0), expected, 1e-12);
    EXPECT_NEAR(expval_pauli(state, term, 8, 1.0), expected, 1e-12);
}

TEST(Expectation, RefusesOperatorsBeyondTheProgram) {
    QProg prog;
    prog << H(0) << H(1);
    // The program has qubits 0 and 1 only. Three routes must refuse a term beyond the last qubit:
    // the exact one, the sampled one with a noise model, and the direct one on a given state,
    // where two amplitudes mean one qubit.
    EXPECT_THROW(expval_pauli_operator<double>(prog, PauliOperator({"Z2"}, {1.0}), 1, NoiseModel(), 1, "CPU"),
                 std::runtime_error);
    EXPECT_THROW(expval_pauli_operator<double>(prog, PauliOperator({"X5"}, {1.0}), 100, inert_model(), 1, "CPU"),
                 std::runtime_error);
    EXPECT_THROW(expval_pauli({1, 0}, HamiltonianPauli::PauliTerm("X1", 1.0), 1, 1.0), std::runtime_error);
    // A qubit the program declares but never acts on is read as |0>.
    QProg wide(3);
    wide << H(0);
    EXPECT_NEAR(expval_pauli_operator<double>(wide, PauliOperator({"Z2"}, {1.0}), 1, NoiseModel(), 1, "CPU"), 1.0,
                1e-15);
}

TEST(Hamiltonian, ForwardsToTheOperator) {
    const PauliOperator op({"X0 Z1", "Y2", ""}, {cd(1.0, 0.5), -2.0, 0.25});
    Hamiltonian h(op);
    EXPECT_EQ(h.to_string_with_I(false), op.to_string_with_I(false));
    EXPECT_EQ(h.to_string_without_I(true), op.to_string_without_I(true));
    EXPECT_EQ(Hamiltonian().to_string_without_I(false), PauliOperator().to_string_without_I(false));

    const Hamiltonian neg = -h;
    const Hamiltonian scaled = h * cd(-1.0, 0.0);
    EXPECT_EQ(neg.to_string_with_I(false), scaled.to_string_with_I(false));

    const Hamiltonian shifted = h + cd(3.0, 0.0);
    // The sum is a new object; h itself must still print like the operator it was made from.
    EXPECT_EQ(h.to_string_with_I(false), op.to_string_with_I(false));
    EXPECT_EQ(shifted.to_string_with_I(false), (op + cd(3.0, 0.0)).to_string_with_I(false));

    Hamiltonian sum = h;
    sum += Hamiltonian(PauliOperator({"Y2"}, {2.0}));
    // The Y2 coefficients -2 and 2 cancel, and a term that sums to zero is dropped, which leaves
    // X0 Z1 and the identity.
    EXPECT_EQ(sum.paulis().size(), 2u);
    EXPECT_TRUE((h - h).paulis().empty());
    EXPECT_EQ((cd(2.0, 0.0) * h).to_string_with_I(false), (op * cd(2.0, 0.0)).to_string_with_I(false));
}

TEST(DIDovevizResultOld, ShapeAndIndexing) {
    std::vector<QCircuit> circuits;
    for (size_t k = 0; k < 6; ++k) {
        QCircuit c;
        c << RX(0, 0.1 * static_cast<double>(k));
        circuits.push_back(c);
    }
    // The names are noted before the circuits are moved into the result; afterwards they are the
    // only means here to tell which circuit came back.
    const std::vector<std::string> names = [&] {
        std::vector<std::string> v;
        for (const auto& c : circuits) v.push_back(c.name);
        return v;
    }();
    DIDovevizResultOld result;
    result.set_data(std::move(circuits), {2, 3});
    // The last dimension runs fastest, so {1, 2} is circuit 1 * 3 + 2 = 5.
    EXPECT_EQ(result.strides(), (std::vector<size_t>{3, 1}));
    EXPECT_EQ(result.total(), 6u);
    EXPECT_EQ(result.at({1, 2}).name, names[5]);
    // Only the resulting position is checked against the total, not each index against its own
    // dimension, so {0, 5} also reaches circuit 5. Leading indices alone are enough, and an empty
    // list means circuit 0.
    EXPECT_EQ(result.at({0, 5}).name, names[5]);
    EXPECT_EQ(result.at({}).name, names[0]);
    // The position is 2 * 3 = 6, one past the last circuit. Too many indices bring a different
    // exception, as the next line shows.
    EXPECT_THROW(result.at({2, 0}), IndexOutOfBoundsException);
    EXPECT_THROW(result.at({0, 0, 0}), std::out_of_range);
    EXPECT_THROW(result.at({SIZE_MAX / 2, 0}), IndexOutOfBoundsException);  // the product wraps
    EXPECT_THROW(result.expval_at({0, 0}), std::out_of_range);                 // nothing computed yet

    // A zero first dimension is refused, while {2, 0} below is accepted and gives a total of 0.
    EXPECT_THROW(result.set_dim_info({0, 2}), std::runtime_error);
    // The product 2^64 does not fit a 64-bit size_t and would wrap to 0.
    EXPECT_THROW(result.set_dim_info({size_t{1} << 32, size_t{1} << 32}), std::runtime_error);
    EXPECT_EQ(result.total(), 6u);  // a refused shape keeps the old one
    result.set_dim_info({2, 0});
    EXPECT_EQ(result.total(), 0u);
    EXPECT_THROW(result.at({0}), IndexOutOfBoundsException);
}

TEST(DIDovevizResultOld, ExpectationValuesPerCircuit) {
    std::vector<QCircuit> circuits;
    for (size_t k = 0; k < 4; ++k) {
        QCircuit c;
        c << RY(0, 0.5 * static_cast<double>(k));
        // Gives circuits 0 and 1 a second qubit, while 2 and 3 keep one; the failing call further
        // down depends on this.
        if (k < 2) c << I(1);
        circuits.push_back(c);
    }
    DIDovevizResultOld result;
    // Before any circuits are set the call returns an empty list and does not throw.
    EXPECT_TRUE(result.expval_pauli_operator(PauliOperator({"Z0"}, {1.0}), 1, NoiseModel(), 1, "CPU").empty());
    result.set_data(std::move(circuits), {2, 2});
    const Hamiltonian z(PauliOperator({"Z0"}, {1.0}));
    const std::vector<double> values = result.expval_hamiltonian(z, 1, NoiseModel(), 1, "CPU");
    ASSERT_EQ(values.size(), 4u);
    // After RY by t on |0> the value of Z is cos t and that of X is sin t. Circuit k has t = 0.5
    // k, so {1, 1} is circuit 3 with t = 1.5.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(values[k], std::cos(0.5 * static_cast<double>(k)), 1e-12);
    EXPECT_NEAR(result.expval_at({1, 1}), std::cos(1.5), 1e-12);
    // The index list selects circuit 2 alone, where t = 1.0 and the coefficient 2 doubles sin t.
    EXPECT_NEAR(result.expval_pauli_operator(PauliOperator({"X0"}, {2.0}), {1, 0}, 1, NoiseModel(), 1, "CPU"),
                2 * std::sin(1.0), 1e-12);
    EXPECT_NEAR(result.values()[2], std::cos(1.0), 1e-12);  // one-circuit calls leave the stored values

    // Circuit 2 has one qubit: the values before it stay, zeros from it on.
    EXPECT_THROW(result.expval_pauli_operator(PauliOperator({"Z1"}, {1.0}), 1, NoiseModel(), 1, "CPU"),
                 std::runtime_error);
    const std::vector<double> expected = {1, 1, 0, 0};
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(result.values()[k], expected[k], 1e-12);
}

// The grouped sum equals the sum of the single-term values: groups with
// several phase masks, Y letters (odd and even counts), flips whose highest
// qubit lies inside and beyond one leaf segment, a term without letters,
// states smaller than a register, and thread teams.
TEST(Expectation, GroupedPassesEqualTermByTermValues) {
    const std::vector<std::string> keys = {"X0",    "X0 Z3",     "Y0 Z5",  "X0 Z1 Y16", "Z2 Z9", "Z0",
                                           "Y1 Y12", "X1 X12",   "X1 Y12", "Z16",       "Y3",    "X3 Z7 Z15",
                                           "",       "Y2 Y3 Y4", "X9"};
    for (size_t n : {1u, 2u, 5u, 17u}) {
        std::vector<std::string> fitting;
        std::vector<cd> coefs;
        for (size_t k = 0; k < keys.size(); ++k) {
            bool fits = true;
            // Finds each qubit number in the key and keeps the key only if all are below n. The
            // test on the previous character makes Y16 count as 16 and not again as 6. The empty
            // key has no numbers and fits each size.
            for (size_t pos = 0; pos < keys[k].size(); ++pos)
                if (std::isdigit(static_cast<unsigned char>(keys[k][pos])) &&
                    (pos == 0 || !std::isdigit(static_cast<unsigned char>(keys[k][pos - 1]))))
                    fits = fits && static_cast<size_t>(std::stoul(keys[k].substr(pos))) < n;
            if (!fits) continue;
            fitting.push_back(keys[k]);
            coefs.emplace_back(0.3 + 0.1 * static_cast<double>(k), 0.2);
        }
        const PauliOperator op(fitting, coefs);
        const Eigen::VectorXcd psi = veltra_test::random_state(n, static_cast<unsigned>(n));
        const std::vector<cd> state(psi.data(), psi.data() + psi.size());
        double expected = 0.0;
        // The single-term values serve as the reference here, so this test finds faults in the
        // grouping; the next one compares with dense values.
        for (const auto& entry : op.term_map()) expected += expval_pauli(state, entry.second, 1, 1.0);
        for (int threads : {1, 4})
            EXPECT_NEAR(detail::grouped_expectation(state, op, threads), expected, 1e-12) << n << " qubits";
    }
}

// The blocked sum against the dense reference: seeded random operators whose
// groups hold one or several terms, on states of 1 to 9 qubits with leaf
// segments of every size up to the state (so that self and cross leaves,
// pairs inside and across registers, and segments smaller than a register
// all occur) and groups summed in batches of every size, in every kernel
// build the processor runs; then on 16 qubits, where the leaves are shared
// out among threads.
TEST(Expectation, BlockedSumsEqualDenseValues) {
    std::mt19937 rng16(16);
    const auto terms16 = terms_sharing_flips(6, 16, rng16);
    const PauliOperator op16 = pauli_test::make(terms16);
    const Eigen::VectorXcd psi16 = veltra_test::random_state(16, 16);
    const std::vector<cd> state16(psi16.data(), psi16.data() + psi16.size());
    const double expected16 = dense_expectation(terms16, psi16, 16);
    for (KernelLeaf leaf : available_kernel_leaves()) {
        // Declared inside the loop, so the cap is lifted at the end of each round, before the next
        // build sets its own.
        const LeafScope scope(leaf);
        for (unsigned seed = 1; seed <= 150; ++seed) {
            std::mt19937 rng(seed);
            const size_t n = std::uniform_int_distribution<size_t>(1, 9)(rng);
            // The exponent of the segment size, from 0 for single amplitudes up to n for the whole
            // state; it never exceeds the state.
            const auto segment = static_cast<unsigned>(std::uniform_int_distribution<size_t>(0, n)(rng));
            const auto terms = terms_sharing_flips(std::uniform_int_distribution<size_t>(1, 10)(rng), n, rng);
            const PauliOperator op = pauli_test::make(terms);
            const Eigen::VectorXcd psi = veltra_test::random_state(n, seed);
            const std::vector<cd> state(psi.data(), psi.data() + psi.size());
            // Batches of one to four groups' leaves, or all at once.
            const size_t batch = std::uniform_int_distribution<size_t>(0, 4)(rng) << (n - segment);
            EXPECT_NEAR(detail::grouped_expectation(state, op, 1, {segment, batch == 0 ? 1u << 20 : batch}),
                        dense_expectation(terms, psi, n), 1e-12)
                << "seed " << seed << ", build " << kernel_leaf_name(leaf) << ", " << n << " qubits, segments of 2^"
                << segment << ", batches of " << batch << " leaves";
        }
        // Segments of 2^12 and 2^14 divide the 2^16 amplitudes into 16 and 4 parts, so four
        // threads get either several parts each or just one.
        for (int threads : {1, 4})
            for (unsigned segment : {12u, 14u})
                EXPECT_NEAR(detail::grouped_expectation(state16, op16, threads, {segment, size_t{1} << 19}),
                            expected16, 1e-12)
                    << "build " << kernel_leaf_name(leaf) << ", threads " << threads << ", segments of 2^" << segment;
    }
}
