#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "AdapterTestUtil.h"

using namespace Veltra3;
using namespace adapter_test;
using Mat = Eigen::MatrixXcd;

namespace {

// A dense back end with the other matrix convention: the first listed qubit
// is the most significant index bit of every matrix it is given, controls
// come first, and the gate kind is never read.
struct HighFirstEngine {
    Vec psi;

    static Mat read(const std::vector<cd>& m, bool dagger) {
        const auto d = static_cast<Eigen::Index>(std::llround(std::sqrt(static_cast<double>(m.size()))));
        Mat out(d, d);
        for (Eigen::Index r = 0; r < d; ++r)
            for (Eigen::Index c = 0; c < d; ++c) out(r, c) = m[static_cast<size_t>(r * d + c)];
        return dagger ? Mat(out.adjoint()) : out;
    }
    // TestSupport's embedding reads bit s as list[s]: reverse the list.
    static std::vector<size_t> low_first(std::vector<size_t> qubits) {
        std::reverse(qubits.begin(), qubits.end());
        return qubits;
    }
    void apply(const std::vector<size_t>& listed, const std::vector<size_t>& controls, const std::vector<cd>& m,
               bool dagger) {
        psi = veltra_test::apply_embedded(psi, read(m, dagger), low_first(listed), controls);
    }

    void apply_single_gate(size_t t, std::vector<cd>& m, bool dagger, GateType) { apply({t}, {}, m, dagger); }
    void apply_single_gate_with_control(size_t t, const std::vector<size_t>& controls, std::vector<cd>& m, bool dagger,
                                        GateType) {
        apply({t}, controls, m, dagger);
    }
    void apply_double_gate(size_t a, size_t b, std::vector<cd>& m, bool dagger, GateType) { apply({a, b}, {}, m, dagger); }
    void apply_double_gate_with_control(size_t a, size_t b, const std::vector<size_t>& controls, std::vector<cd>& m,
                                        bool dagger, GateType) {
        apply({a, b}, controls, m, dagger);
    }
    void apply_gate(std::vector<size_t>& targets, std::vector<cd>& m, bool dagger) { apply(targets, {}, m, dagger); }
    void apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls, std::vector<cd>& m,
                            bool dagger) {
        apply(targets, controls, m, dagger);
    }
    double get_expectation_value(std::vector<size_t> qubits, std::vector<cd>& m) {
        return veltra_test::apply_embedded(psi, read(m, false), low_first(qubits), {}).squaredNorm();
    }
    bool apply_measure(size_t) { throw std::logic_error("not measured in these tests"); }
    void init_state(size_t, const std::vector<cd>& state) {
        psi = Eigen::Map<const Vec>(state.data(), static_cast<Eigen::Index>(state.size()));
    }
};

}  // namespace

template <>
struct Veltra3::BackendMatrixOrder<HighFirstEngine> {
    static constexpr bool first_listed_high = true;
};

// One program gives one state whichever convention the back end reads its
// matrices in: every asymmetric kind, oracles on unsorted qubits, controls,
// daggers and a Kraus node on unsorted qubits.
TEST(BackendOrder, OneProgramOneStateOnEitherConvention) {
    QCircuit inner;
    inner << CU(3, 1, 0.3, 0.5, 0.7, 0.9) << RZX(2, 0, 0.6) << QOracle({3, 0}, veltra_test::random_unitary(4, 31));
    inner.control_in_place({4});
    QCircuit c;
    c << H(0) << CNOT(2, 0) << CP(1, 3, 0.4) << RZX(0, 3, 1.1) << ISWAP(3, 2) << SQISWAP(1, 0)
      << RY(4, 0.8).control({2}) << RZX(3, 1, 0.4).control({0}) << QGate(GateType::TOFFOLI, {3, 0, 2}, {})
      << QOracle({2, 4, 0}, veltra_test::random_unitary(8, 32)) << inner.dagger()
      << QOracle({1, 3, 0}, veltra_test::random_unitary(8, 33)).control({4}).dagger();
    const Mat kraus = veltra_test::random_unitary(4, 34);  // one unitary operator: no draw
    QProg p;
    p << c << Karus({3, 1}, {std::vector<cd>(kraus.data(), kraus.data() + kraus.size())}) << c.dagger();

    const Vec psi = veltra_test::random_state(5, 35);
    QuantumState<QStateCPU<double>> cpu;
    cpu.init_state(to_std(psi));
    cpu.process_operations(p.operation_list, false);
    QuantumState<HighFirstEngine> high;
    high.init_state(to_std(psi));
    high.process_operations(p.operation_list, false);
    const Vec on_cpu = to_eigen(cpu.state().current_state());
    EXPECT_LT((on_cpu - high.state().psi).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_GT((on_cpu - psi).norm(), 0.1);  // the program did something
}
