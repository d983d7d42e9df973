#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "ErrorText.h"
#include "TestSupport.h"
#include "TranslationTestSupport.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Utils/NumberUtils.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/MergingTranslation.h"

using namespace Veltra3;
using translation_test::BASES;
using translation_test::expect_same_gates;
using translation_test::flat_input;
using translation_test::FlatInput;
using translation_test::ForceInline;
using translation_test::gates_unitary;
using translation_test::program_gates;
using translation_test::random_gates;
using translation_test::unitary_part;
using veltra_test::error_of;

namespace {

constexpr double PI = std::numbers::pi;
using Matrix = Eigen::MatrixXcd;

// Textbook matrices.
Matrix hadamard() {
    Matrix m(2, 2);
    m << 1, 1, 1, -1;
    return m / std::sqrt(2.0);
}
Matrix t_gate() {
    Matrix m = Matrix::Identity(2, 2);
    m(1, 1) = std::polar(1.0, PI / 4);
    return m;
}
Matrix rx(double a) {
    Matrix m(2, 2);
    m << std::cos(a / 2), std::complex<double>(0, -std::sin(a / 2)), std::complex<double>(0, -std::sin(a / 2)),
        std::cos(a / 2);
    return m;
}

QGate measure(size_t qubit, double bit) {
    return QGateImplementation::getInstance().implement(GateType::Measure, {qubit}, {}, {bit});
}

// One call of the flat entry on a fresh program.
QProg flat(const FlatInput& input, int level, const std::vector<GateType>& basis, size_t wide_count) {
    static const BasicTranslationPass pass("default", 1);
    std::vector<QGate> gates = input.gates;
    GateKindSet kinds = input.kinds;
    QProg out;
    pass.merage_and_translation(gates, out, kinds, input.max_qubit, wide_count, level, basis);
    return out;
}
QProg flat(const FlatInput& input, int level, const std::vector<GateType>& basis) {
    return flat(input, level, basis, input.wide_count);
}

// The measurements of a program as (qubit, bit).
std::vector<std::pair<size_t, size_t>> measurements(const QProg& prog) {
    std::vector<std::pair<size_t, size_t>> out;
    for (const QProgOperation& op : prog.operation_list)
        if (const auto* m = std::get_if<QMeasure>(&op)) out.emplace_back(m->get_qubit(), m->get_cbit().index);
    return out;
}

bool in_basis(const QGate& gate, const std::vector<GateType>& basis) {
    for (GateType kind : basis)
        if (gate.gate_type() == kind) return true;
    return gate.gate_type() == GateType::BARRIER;
}

}  // namespace

// The merged and translated program equals the input up to phase at every
// level and in every basis; only basis kinds, barriers and measurements
// come out.
TEST(FlatTranslation, OutputEqualsInputUpToPhase) {
    const size_t n = 3;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const FlatInput input = flat_input(random_gates(50, n, seed));
        const Matrix expected = gates_unitary(unitary_part(input.original), n);
        for (const auto& basis : BASES) {
            for (int level = 0; level <= 2; ++level) {
                const QProg out = flat(input, level, basis);
                const std::vector<QGate> gates = program_gates(out);
                for (const QGate& gate : gates) EXPECT_TRUE(in_basis(gate, basis)) << gate.name();
                EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(unitary_part(gates), n), expected), 1e-10)
                    << "seed " << seed << " level " << level;
                EXPECT_EQ(measurements(out), (std::vector<std::pair<size_t, size_t>>{{0, 0}}));
            }
        }
    }
}

TEST(FlatTranslation, RunsMergeIntoOneU4) {
    // H then T, then CNOT: one run whose product is T.H.
    const FlatInput input = flat_input({H(0), T(0), CNOT(0, 1)});
    for (int level : {1, 2}) {
        const std::vector<QGate> exact = program_gates(flat(input, level, {GateType::CNOT, GateType::U4}));
        ASSERT_EQ(exact.size(), 2u);
        EXPECT_EQ(exact[0].gate_type(), GateType::U4);
        EXPECT_LT((exact[0].matrix(true) - t_gate() * hadamard()).norm(), 1e-12);
        expect_same_gates({exact[1]}, {CNOT(0, 1)});

        const std::vector<QGate> split =
            program_gates(flat(input, level, {GateType::CNOT, GateType::RZ, GateType::RX}));
        ASSERT_GE(split.size(), 2u);
        expect_same_gates({split.back()}, {CNOT(0, 1)});
        const std::vector<QGate> run(split.begin(), split.end() - 1);
        for (const QGate& gate : run) EXPECT_EQ(gate.target_qubits(), std::vector<size_t>{0});
        EXPECT_LT(veltra_test::distance_up_to_phase(gates_unitary(run, 1), t_gate() * hadamard()), 1e-12);
    }
    // Level 0 merges nothing and leaves U4 out of the kinds.
    const BasicTranslationPass pass("default", 1);
    std::vector<QGate> gates = input.gates;
    GateKindSet kinds = input.kinds;
    QProg out;
    pass.merage_and_translation(gates, out, kinds, 1, 0, 0, {GateType::CNOT, GateType::H, GateType::T});
    expect_same_gates(program_gates(out), input.gates);
    EXPECT_FALSE(kinds.contains(GateType::U4));
    pass.merage_and_translation(gates, out, kinds, 1, 0, 1, {GateType::CNOT, GateType::U4});
    EXPECT_TRUE(kinds.contains(GateType::U4));
}

// How runs end: identities vanish, barriers and measurements split runs,
// runs pending at the end come out last in qubit order.
TEST(FlatTranslation, RunBoundaries) {
    const std::vector<GateType> basis{GateType::CZ, GateType::U4};
    struct Case {
        std::string name;
        std::vector<QGate> gates;
        // Per output gate: its qubit and the matrix it must have (U4) or
        // an empty matrix for a gate copied unchanged.
        std::vector<std::pair<size_t, Matrix>> expected;
    };
    const Matrix none;
    const std::vector<Case> cases{
        {"X twice", {X(0), X(0)}, {}},
        {"S four times", {S(1), S(1), S(1), S(1)}, {}},
        {"H twice then CZ", {H(0), H(0), CZ(0, 1)}, {{0, none}}},
        {"barrier splits", {RX(0, 0.3), BARRIER({0}), RX(0, 0.4)}, {{0, rx(0.3)}, {0, none}, {0, rx(0.4)}}},
        // An identity run stays pending across the barrier and joins the next.
        {"identity crosses barrier", {X(0), X(0), BARRIER({0}), RX(0, 0.4)}, {{0, none}, {0, rx(0.4)}}},
        {"pending runs last, by qubit", {RX(2, 0.1), RX(0, 0.2), CZ(1, 3)}, {{1, none}, {0, rx(0.2)}, {2, rx(0.1)}}},
        {"CZ flushes its qubits", {RX(0, 0.1), CZ(0, 1), RX(0, 0.2)}, {{0, rx(0.1)}, {0, none}, {0, rx(0.2)}}},
    };
    for (const Case& c : cases) {
        const FlatInput input = flat_input(c.gates);
        const std::vector<QGate> out = program_gates(flat(input, 1, basis));
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        size_t copied = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            const auto& [qubit, matrix] = c.expected[k];
            EXPECT_EQ(out[k].qubits()[0], qubit) << c.name << " gate " << k;
            if (matrix.size() == 0) {
                while (c.gates[copied].qubits_num() == 1 && c.gates[copied].gate_type() != GateType::BARRIER) ++copied;
                expect_same_gates({out[k]}, {c.gates[copied++]});
            } else {
                EXPECT_EQ(out[k].gate_type(), GateType::U4) << c.name;
                EXPECT_LT((out[k].matrix(true) - matrix).norm(), 1e-12) << c.name << " gate " << k;
            }
        }
    }
}

TEST(FlatTranslation, MeasurementsAndEmptyInputs) {
    const BasicTranslationPass pass("default", 1);
    // A Measure gate flushes its qubit's run and becomes a QMeasure into the
    // bit its parameter names, inline and in chunks (wide_count above 2,000).
    const FlatInput input = flat_input({RX(4, 0.3), measure(4, 2.0), H(1)});
    for (size_t wide : {size_t{0}, size_t{2001}}) {
        for (int level : {0, 1}) {
            const QProg out = flat(input, level, {GateType::CZ, GateType::U4}, wide);
            EXPECT_EQ(measurements(out), (std::vector<std::pair<size_t, size_t>>{{4, 2}}));
            // After RX's translation, before H's.
            EXPECT_TRUE(std::holds_alternative<QMeasure>(out.operation_list.at(1)));
        }
    }
    // An empty basis appends the gates as they are, Measure gates included,
    // after what the program held, and leaves the kinds alone.
    for (int level = 0; level <= 2; ++level) {
        std::vector<QGate> gates = input.gates;
        GateKindSet kinds = input.kinds;
        QProg out;
        out << X(0);
        pass.merage_and_translation(gates, out, kinds, 4, 0, level, {});
        std::vector<QGate> expected{X(0)};
        expected.insert(expected.end(), input.gates.begin(), input.gates.end());
        expect_same_gates(program_gates(out), expected);
        EXPECT_EQ(kinds, input.kinds);
    }
    // No gates: nothing.
    EXPECT_TRUE(flat(flat_input({}), 1, {GateType::CZ, GateType::U3}).operation_list.empty());
}

// A caller may append run after run to one program (the transpiler does,
// between the elements a gate list cannot hold): the program's room grows
// geometrically, so it is moved a logarithmic number of times, not once per
// call. Each entry that appends: without a basis, flat, and for a chip.
TEST(FlatTranslation, AppendingRunByRunMovesTheProgramRarely) {
    const BasicTranslationPass pass("default", 1);
    const FlatInput input = flat_input({H(0), CNOT(0, 1), RX(1, 0.3), measure(1, 0.0)});
    const std::vector<std::vector<GateType>> bases{{}, {GateType::CZ, GateType::U3}, {GateType::CZ, GateType::RPHI}};
    for (const auto& basis : bases) {
        QProg out;
        out.operation_list.shrink_to_fit();
        size_t moves = 0;
        const QProgOperation* data = out.operation_list.data();
        for (int call = 0; call < 300; ++call) {
            std::vector<QGate> gates = input.gates;
            GateKindSet kinds = input.kinds;
            if (basis.size() == 2 && basis[1] == GateType::RPHI)
                pass.merage_and_translation(gates, out, kinds, input.max_qubit, 0, 1, basis, {}, false);
            else
                pass.merage_and_translation(gates, out, kinds, input.max_qubit, 0, 1, basis);
            moves += out.operation_list.data() != data;
            data = out.operation_list.data();
        }
        EXPECT_GT(out.operation_list.size(), 900u) << basis.size();
        EXPECT_LE(moves, 16u) << basis.size();
    }
}

// A gate whose kind is in the basis has an empty chain and comes out as it
// is, dagger included, whatever the level (one-qubit gates at level 0, where
// they are not merged).
TEST(FlatTranslation, DaggeredBasisGateComesOutUnchanged) {
    struct Case {
        QGate gate;
        std::vector<GateType> basis;
        std::vector<int> levels;
    };
    const std::vector<Case> cases{
        {S(0).dagger(), {GateType::S, GateType::CZ}, {0}},
        {CP(0, 1, 0.3).dagger(), {GateType::CP, GateType::U3}, {0, 1, 2}},
        {RZZ(1, 0, 0.7).dagger(), {GateType::RZZ, GateType::U3}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        for (int level : c.levels) {
            const FlatInput input = flat_input({c.gate});
            expect_same_gates(program_gates(flat(input, level, c.basis)), {c.gate});
        }
    }
}

// The chunk switch: more than 2,000 wide gates or more than 20,000 gates.
// A run of RX on one qubit shows it: inline it is one U4, in chunks one per
// chunk (runs end at a chunk's end).
TEST(FlatTranslation, ChunkThresholds) {
    const std::vector<GateType> basis{GateType::CZ, GateType::U4};
    auto run_of = [](size_t n) { return flat_input(std::vector<QGate>(n, RX(0, 0.1))); };
    const FlatInput twenty = run_of(20);
    EXPECT_EQ(program_gates(flat(twenty, 1, basis, 2000)).size(), 1u);
    EXPECT_EQ(program_gates(flat(twenty, 1, basis, 2001)).size(), 20u);
    EXPECT_EQ(program_gates(flat(run_of(20000), 1, basis, 0)).size(), 1u);
    const std::vector<QGate> chunked = program_gates(flat(run_of(20001), 1, basis, 0));
    ASSERT_EQ(chunked.size(), 20u);
    // Chunks of 1,001 gates, the last holding 982.
    EXPECT_LT(veltra_test::distance_up_to_phase(chunked[0].matrix(true), rx(100.1)), 1e-9);
    EXPECT_LT(veltra_test::distance_up_to_phase(chunked[19].matrix(true), rx(98.2)), 1e-9);
    ForceInline inline_only(true);
    EXPECT_EQ(program_gates(flat(twenty, 1, basis, 2001)).size(), 1u);
}

// Chunked and inline runs of one input: equal gate by gate at level 0, equal
// as unitaries when merging (runs then end at chunk ends).
TEST(FlatTranslation, ChunkedEqualsInline) {
    const size_t n = 3;
    const FlatInput input = flat_input(random_gates(2100, n, 31));
    const Matrix expected = gates_unitary(unitary_part(input.original), n);
    for (const auto& basis : BASES) {
        const QProg chunked = flat(input, 0, basis, 2001);
        QProg inline_run;
        {
            ForceInline inline_only(true);
            inline_run = flat(input, 0, basis, 2001);
        }
        expect_same_gates(program_gates(chunked), program_gates(inline_run));
        EXPECT_EQ(measurements(chunked), measurements(inline_run));
        for (int level : {1, 2}) {
            const std::vector<QGate> merged = program_gates(flat(input, level, basis, 2001));
            EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(unitary_part(merged), n), expected), 1e-9);
        }
    }
}

namespace {

// T1 to T3 through the chain's list form; a kind without a chain stays.
void listed_chain(const QGate& gate, const RuleChainMap& chains, std::vector<QGate>& out) {
    const auto chain = chains.find(gate.gate_type());
    if (chain == chains.end() || chain->second.empty()) {
        out.push_back(gate);
        return;
    }
    std::vector<QGate> list{gate};
    for (const ChainStep& step : chain->second) list = step(list);
    if (gate.is_dagger()) {
        for (QGate& g : list) g.dagger_in_place();
        std::reverse(list.begin(), list.end());
    }
    out.insert(out.end(), list.begin(), list.end());
}

// The cache's translation of `gate` against the gate's own chain: the same
// gates, with the same bits in every angle.
void expect_kept_gives_own_bits(detail::ChainCache& cache, const RuleChainMap& chains, const QGate& gate) {
    std::vector<QGate> kept, own;
    cache.translate(gate, kept);
    listed_chain(gate, chains, own);
    ASSERT_EQ(kept.size(), own.size()) << gate.name();
    for (size_t k = 0; k < kept.size(); ++k) {
        SCOPED_TRACE(gate.name() + " -> " + own[k].name() + " at " + std::to_string(k));
        EXPECT_EQ(kept[k].gate_type(), own[k].gate_type());
        EXPECT_EQ(kept[k].name(), own[k].name());
        EXPECT_EQ(kept[k].qubits(), own[k].qubits());
        EXPECT_EQ(kept[k].is_dagger(), own[k].is_dagger());
        const auto& x = kept[k].parameters_view();
        const auto& y = own[k].parameters_view();
        ASSERT_EQ(x.size(), y.size());
        for (size_t j = 0; j < x.size(); ++j)
            EXPECT_EQ(std::bit_cast<uint64_t>(x[j]), std::bit_cast<uint64_t>(y[j])) << x[j] << " " << y[j];
    }
}

}  // namespace

// Translations kept per gate shape give, gate by gate, what each gate's own
// chain gives in its list form: the same kind on both qubit orders, plain
// and daggered, and repeated shapes, beside the random kinds with angles,
// controls and oracles.
TEST(FlatTranslation, KeptTranslationsEqualEachGatesOwnChain) {
    std::vector<QGate> gates = random_gates(300, 3, 47);
    for (const QGate& gate : {SWAP(0, 1), SWAP(1, 0), SWAP(2, 1).dagger(), SWAP(0, 1), ISWAP(2, 0),
                              ISWAP(2, 0).dagger(), ISWAP(0, 2).dagger(), ISWAP(1, 2), CZ(2, 1), CZ(2, 1).dagger(),
                              CNOT(1, 0), CNOT(0, 1).dagger(), H(2), H(2).dagger(), S(0).dagger(), S(1), T(0)})
        for (int repeat = 0; repeat < 2; ++repeat) gates.push_back(gate);
    const FlatInput input = flat_input(gates);
    for (std::vector<GateType> basis : BASES) {
        basis.insert(basis.end(), {GateType::Measure, GateType::BARRIER});
        const RuleChainMap chains = EquivalenceLibrary::get_std_library().basic_search(input.kinds, basis);
        detail::ChainCache cache(&chains);
        std::vector<QGate> kept, own;
        for (const QGate& gate : input.gates) {
            cache.translate(gate, kept);
            listed_chain(gate, chains, own);
        }
        expect_same_gates(kept, own);
        for (size_t k = 0; k < std::min(kept.size(), own.size()); ++k) EXPECT_EQ(kept[k].name(), own[k].name()) << k;
    }
}

// Kept translations with angles put in give the rules' own bits: every kind
// with angles, plain, daggered and with one control, repeated so that later
// gates take the kept templates, at ordinary and special angles and at
// angles the templates leave to the rules (signed zeros, tiny, huge, not
// finite), in bases whose chains are angle-linear and in others.
TEST(FlatTranslation, KeptAngleTemplatesGiveTheRulesBits) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> angles{0.3,   -2.75, 0.0,    -0.0,     PI / 2, 3 * PI / 2, 1e-300, 1e-310,
                                     1e300, 7e200, 5e-270, -1e-40, inf,    -inf,       std::nan("")};
    std::vector<QGate> gates;
    for (double a : angles)
        for (int repeat = 0; repeat < 2; ++repeat) {
            const double b = 0.25 - a, c = 1.5;
            for (QGate g : {RX(0, a), RY(1, a), RZ(2, a), P(0, a), U1(1, a), U2(2, a, b), U3(0, a, b, c),
                            U4(1, a, b, c, a), RXX(0, 2, a), RYY(2, 1, a), RZZ(1, 0, a), RZX(0, 1, b), CP(2, 0, a),
                            RX(1, a).control(0), RY(2, b).control(1), RZ(0, a).control(2), U1(1, a).control(2),
                            P(2, a).control(1)}) {
                gates.push_back(g);
                gates.push_back(g.dagger());
            }
        }
    const FlatInput input = flat_input(gates);
    std::vector<std::vector<GateType>> bases = BASES;
    bases.push_back({GateType::CNOT, GateType::U3});
    bases.push_back({GateType::CNOT, GateType::U1, GateType::U2, GateType::U3});
    bases.push_back({GateType::CZ, GateType::RZ, GateType::X1});
    for (std::vector<GateType> basis : bases) {
        basis.insert(basis.end(), {GateType::Measure, GateType::BARRIER});
        const RuleChainMap chains = EquivalenceLibrary::get_std_library().basic_search(input.kinds, basis);
        detail::ChainCache cache(&chains);
        for (const QGate& gate : input.gates) {
            SCOPED_TRACE(gate.name());
            expect_kept_gives_own_bits(cache, chains, gate);
        }
    }
}

// Kept angle templates against the rules at random angles: random kinds
// with angles on random qubits, the angles' exponents spread over the whole
// range of doubles so that they fall on both sides of the bounds of the
// angles the templates take, with zeros, bounds, subnormals and
// non-finite values among them.
TEST(FlatTranslation, RandomAngleTemplatesGiveTheRulesBits) {
    const std::vector<double> degenerate{0.0, -0.0, 0x1p-900, -0x1p900, 0x1p-1074, PI,
                                         std::numeric_limits<double>::infinity(), std::nan("")};
    const std::vector<GateType> kinds{GateType::RX,  GateType::RY,  GateType::RZ,  GateType::P,   GateType::U1,
                                      GateType::U2,  GateType::U3,  GateType::U4,  GateType::RXX, GateType::RYY,
                                      GateType::RZZ, GateType::RZX, GateType::CP,  GateType::CU};
    auto& factory = QGateImplementation::getInstance();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<size_t> pick(0, 999);
        std::uniform_real_distribution<double> mantissa(1.0, 2.0);
        std::uniform_int_distribution<int> exponent(-1040, 1030);
        auto angle = [&] {
            if (pick(rng) < 100) return degenerate[pick(rng) % degenerate.size()];
            const double m = std::ldexp(mantissa(rng), exponent(rng));
            return pick(rng) < 500 ? m : -m;
        };
        std::vector<QGate> gates;
        for (size_t i = 0; i < 150; ++i) {
            const GateType kind = kinds[pick(rng) % kinds.size()];
            const size_t a = pick(rng) % 3, b = (a + 1 + pick(rng) % 2) % 3;
            std::vector<double> params;
            for (size_t k = 0; k < translation_test::parameter_count(kind); ++k) params.push_back(angle());
            const bool pair = gate_kind_info(kind).qubits == 2;
            QGate gate = factory.implement(kind, pair ? std::vector<size_t>{a, b} : std::vector<size_t>{a},
                                           !pair && pick(rng) < 150 ? std::vector<size_t>{b} : std::vector<size_t>{},
                                           params);
            if (pick(rng) < 300) gate.dagger_in_place();
            gates.push_back(gate);
        }
        const FlatInput input = flat_input(gates);
        std::vector<std::vector<GateType>> bases = BASES;
        bases.push_back({GateType::CNOT, GateType::U3});
        bases.push_back({GateType::CZ, GateType::RZ, GateType::X1});
        for (std::vector<GateType> basis : bases) {
            basis.insert(basis.end(), {GateType::Measure, GateType::BARRIER});
            const RuleChainMap chains = EquivalenceLibrary::get_std_library().basic_search(input.kinds, basis);
            detail::ChainCache cache(&chains);
            for (size_t i = 0; i < input.gates.size(); ++i) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", gate " + std::to_string(i) + " " +
                             input.gates[i].name());
                expect_kept_gives_own_bits(cache, chains, input.gates[i]);
            }
        }
    }
}

// The one-qubit matrix the run products take is, bit for bit, the gate's
// own matrix(true): every one-qubit kind, plain and daggered, at random
// angles with zeros and non-finite values among them, and one-qubit
// oracles.
TEST(FlatTranslation, OneQubitMatrixIsTheGatesOwn) {
    const std::vector<GateType> kinds{GateType::P0, GateType::P1, GateType::I,  GateType::X,   GateType::Y,
                                      GateType::Z,  GateType::X1, GateType::Y1, GateType::Z1,  GateType::H,
                                      GateType::T,  GateType::S,  GateType::P,  GateType::RX,  GateType::RY,
                                      GateType::RZ, GateType::RPHI, GateType::U1, GateType::U2, GateType::U3,
                                      GateType::U4};
    const std::vector<double> degenerate{0.0, -0.0, PI, std::numeric_limits<double>::infinity(), std::nan("")};
    auto& factory = QGateImplementation::getInstance();
    auto same_bits = [](const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) {
        for (Eigen::Index r = 0; r < 2; ++r)
            for (Eigen::Index c = 0; c < 2; ++c)
                if (std::bit_cast<uint64_t>(a(r, c).real()) != std::bit_cast<uint64_t>(b(r, c).real()) ||
                    std::bit_cast<uint64_t>(a(r, c).imag()) != std::bit_cast<uint64_t>(b(r, c).imag()))
                    return false;
        return true;
    };
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<size_t> pick(0, 99);
        std::uniform_real_distribution<double> angle(-7.0, 7.0);
        for (GateType kind : kinds)
            for (bool dagger : {false, true}) {
                std::vector<double> params;
                for (size_t k = 0; k < translation_test::parameter_count(kind); ++k)
                    params.push_back(pick(rng) < 15 ? degenerate[pick(rng) % degenerate.size()] : angle(rng));
                QGate gate = factory.implement(kind, {pick(rng) % 4}, {}, params);
                if (dagger) gate.dagger_in_place();
                EXPECT_TRUE(same_bits(detail::one_qubit_matrix(gate), Eigen::Matrix2cd(gate.matrix(true))))
                    << "seed " << seed << " " << gate.name() << (dagger ? " dagger" : "");
            }
        QGate oracle = QOracle({pick(rng) % 4}, veltra_test::random_unitary(2, seed));
        for (bool dagger : {false, true}) {
            if (dagger) oracle.dagger_in_place();
            EXPECT_TRUE(same_bits(detail::one_qubit_matrix(oracle), Eigen::Matrix2cd(oracle.matrix(true))))
                << "seed " << seed << " oracle" << (dagger ? " dagger" : "");
        }
    }
}

// Refusals come before anything is appended or the kinds change; a failing
// rule in a chunk leaves the program as it was.
TEST(FlatTranslation, RefusalsLeaveTheProgram) {
    const BasicTranslationPass pass("default", 1);
    const std::vector<GateType> basis{GateType::CZ, GateType::U3};
    struct Case {
        std::string name;
        std::vector<QGate> gates;
        size_t max_qubit;
        size_t wide_count;
        std::string message;
    };
    const std::vector<Case> cases{
        {"qubit beyond max_qubit",
         {H(0), CZ(0, 5)},
         3,
         0,
         "merage_and_translation: the CZ gate acts on qubit 5, beyond the largest qubit 3"},
        {"negative bit",
         {measure(0, -1.0)},
         0,
         0,
         "merage_and_translation: the Measure gate on qubit 0 names the classical bit -1"},
        {"NaN bit",
         {measure(1, std::nan(""))},
         1,
         0,
         "merage_and_translation: the Measure gate on qubit 1 names the classical bit nan"},
        {"three-qubit oracle in a chunk",
         {H(0), QOracle({0, 1, 2}, veltra_test::random_unitary(8, 3)), H(1)},
         2,
         2001,
         "translate_oracle_to_cx_u4 only support two qubits oracle"},
    };
    for (const Case& c : cases) {
        std::vector<QGate> gates = c.gates;
        GateKindSet kinds;
        for (const QGate& gate : gates) kinds.insert(gate.gate_type());
        const GateKindSet before = kinds;
        QProg out;
        out << X(0);
        const auto call = [&] { pass.merage_and_translation(gates, out, kinds, c.max_qubit, c.wide_count, 1, basis); };
        EXPECT_EQ(error_of(call), c.message) << c.name;
        expect_same_gates(program_gates(out), {X(0)});
        if (c.wide_count == 0) EXPECT_EQ(kinds, before) << c.name;
    }
}

TEST(FlatTranslation, GraphIntoProgramTranslatesOnlyWideGates) {
    const BasicTranslationPass pass("default", 1);
    const size_t n = 3;
    const std::vector<QGate> gates{H(0), SWAP(0, 2), RY(1, 0.4).control(0), measure(2, 1.0), S(1).dagger()};
    DAGQCircuit dag = translation_test::graph_of(gates);
    std::vector<GateType> basis{GateType::CZ, GateType::U3};
    QProg out;
    pass.operate(dag, out, basis);
    EXPECT_EQ(basis, (std::vector<GateType>{GateType::CZ, GateType::U3, GateType::Measure, GateType::BARRIER}));
    const std::vector<QGate> result = program_gates(out);
    expect_same_gates({result.front()}, {H(0)});
    expect_same_gates({result.back()}, {S(1).dagger()});
    for (size_t k = 1; k + 1 < result.size(); ++k)
        EXPECT_TRUE(result[k].gate_type() == GateType::CZ || result[k].gate_type() == GateType::U3);
    EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(result, n), gates_unitary(unitary_part(gates), n)), 1e-10);
    EXPECT_EQ(measurements(out), (std::vector<std::pair<size_t, size_t>>{{2, 1}}));
    expect_same_gates(dag.gate_list(), gates);

    std::vector<GateType> empty;
    QProg untouched;
    pass.operate(dag, untouched, empty);
    EXPECT_TRUE(untouched.operation_list.empty());
    EXPECT_TRUE(empty.empty());
}

TEST(FlatTranslation, OptimizationMergesProgramRuns) {
    const BasicTranslationPass pass("default", 1);
    const size_t n = 3;
    QCircuit sub;
    sub << H(2) << CNOT(2, 1) << T(1);
    QProg prog;
    prog << H(0) << T(0) << CNOT(0, 1) << sub.dagger() << X(1) << X(1) << QMeasure(Qubit(0), CBit(0));
    prog << RX(0, 0.2) << BARRIER({0}) << RX(0, 0.3) << ECHO(2, 1.0) << RY(2, 0.5);
    // The reference: the gates in effect, sub-circuit opened and daggered.
    std::vector<QGate> reference{H(0), T(0), CNOT(0, 1), T(1).dagger(), CNOT(2, 1), H(2),
                                 X(1), X(1), RX(0, 0.2), RX(0, 0.3),    RY(2, 0.5)};
    pass.optimization_q1_gate(prog, {GateType::CNOT, GateType::U4});

    std::vector<GateType> kinds;
    std::vector<QGate> unitary;
    for (const QProgOperation& op : prog.operation_list) {
        if (const auto* gate = std::get_if<QGate>(&op)) {
            kinds.push_back(gate->gate_type());
            if (gate->gate_type() != GateType::BARRIER && gate->gate_type() != GateType::ECHO) unitary.push_back(*gate);
        } else {
            ASSERT_TRUE(std::holds_alternative<QMeasure>(op));
            kinds.push_back(GateType::Measure);
        }
    }
    // Runs: T.H on 0 and T-dagger on 1 end at the CNOTs; X.X on 1 vanishes;
    // the one-qubit BARRIER ends RX(0.2) and the ECHO ends H on 2; RX(0.3)
    // and RY on 2 come out at the end, by qubit.
    const std::vector<GateType> expected{GateType::U4,      GateType::CNOT, GateType::U4,      GateType::CNOT,
                                         GateType::Measure, GateType::U4,   GateType::BARRIER, GateType::U4,
                                         GateType::ECHO,    GateType::U4,   GateType::U4};
    EXPECT_EQ(kinds, expected);
    EXPECT_LT(Utils::matrix_distance_squared(gates_unitary(unitary, n), gates_unitary(reference, n)), 1e-10);
}

TEST(FlatTranslation, OptimizationRefusesWhatItCannotMerge) {
    const BasicTranslationPass pass("default", 1);
    QProg inner;
    inner << H(1);
    const Karus kraus(std::vector<size_t>{0}, std::vector<Karus::Matrix>{Karus::Matrix{1, 0, 0, 1}});
    struct Case {
        std::string name;
        QProgOperation op;
        std::string message;
    };
    const std::vector<Case> cases{
        {"Kraus", kraus,
         "optimization_q1_gate: operation 1 of the program is a Kraus node, which has no gate to merge"},
        {"program", inner,
         "optimization_q1_gate: operation 1 of the program is a sub-program; flatten the program first"},
    };
    for (const Case& c : cases) {
        QProg prog;
        prog << H(0) << c.op << H(0);
        EXPECT_EQ(error_of([&] { pass.optimization_q1_gate(prog, {GateType::CZ, GateType::U3}); }), c.message);
        EXPECT_EQ(prog.operation_list.size(), 3u) << c.name;
    }
}

// Every chunk is waited for, and the error of the lowest failing chunk is the
// one reported, whichever finished first; nothing is appended.
TEST(FlatTranslation, FirstFailingChunkDecidesTheError) {
    const QGate three_qubit = QOracle({0, 1, 2}, veltra_test::random_unitary(8, 4));
    // An RX without its angle: the rule's own refusal.
    const QGate misshapen(GateType::RX, {1}, std::vector<double>{});
    const std::vector<QGate> base = random_gates(2500, 3, 9);
    auto with_failures = [&base](const QGate& early, const QGate& late) {
        std::vector<QGate> gates = base;
        gates[300] = early;  // chunk 2 of 20
        gates[2300] = late;  // chunk 18
        return flat_input(gates);
    };
    const std::vector<GateType> basis{GateType::CZ, GateType::U3};
    const BasicTranslationPass pass("default", 1);
    auto run = [&](const FlatInput& input, QProg& out) {
        std::vector<QGate> gates = input.gates;
        GateKindSet kinds = input.kinds;
        pass.merage_and_translation(gates, out, kinds, input.max_qubit, 2001, 0, basis);
    };
    QProg out;
    EXPECT_EQ(error_of([&] { run(with_failures(three_qubit, misshapen), out); }),
              "translate_oracle_to_cx_u4 only support two qubits oracle");
    EXPECT_EQ(error_of([&] { run(with_failures(misshapen, three_qubit), out); }),
              "rewrite rule: the RX gate has 0 parameter(s), the rule needs 1");
    EXPECT_TRUE(out.operation_list.empty());
}
