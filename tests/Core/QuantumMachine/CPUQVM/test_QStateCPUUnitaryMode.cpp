// Unitary mode walked by the adapter, for every gate kind, against the
// textbook operators embedded on the same qubits (nothing here calls the
// library's matrix code or kernels for the expected side).
//
// The engine of 2n qubits holds an n-qubit matrix X row-major; each gate G
// the adapter walks makes X := X G, so a walk of G_1 ... G_L leaves their
// product in that order (the fusion code walks a block last to first to
// obtain the block's unitary).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../AdapterTestUtil.h"
#include "TextbookGates.h"

using namespace Veltra3;
using Mat = Eigen::MatrixXcd;

namespace {

std::string list_text(const std::vector<size_t>& qubits) {
    std::ostringstream text;
    text << "{";
    for (size_t i = 0; i < qubits.size(); ++i) text << (i ? " " : "") << qubits[i];
    text << "}";
    return text.str();
}

// The table's kinds that a program may hold with a matrix.
std::vector<const GateKindInfo*> kinds_with_matrix() {
    std::vector<const GateKindInfo*> kinds;
    for (const auto& k : gate_kind_table)
        if (k.matrix || k.number == GateType::ORACLE) kinds.push_back(&k);
    return kinds;
}

size_t least_targets(const GateKindInfo& kind) { return static_cast<size_t>(std::max(kind.qubits, 1)); }

// A gate and its full operator on the n qubits of the held matrix.
struct Step {
    QGate gate;
    Mat op;
    std::string text;
};

// A gate of table row `kind` on distinct qubits drawn from `free` (targets in
// random order, 0 to 2 controls where they fit), random angles and a random
// dagger flag. ORACLE takes a random unitary on 1 to 3 targets.
Step random_step(const GateKindInfo& kind, std::vector<size_t> free, size_t n, std::mt19937& rng) {
    std::shuffle(free.begin(), free.end(), rng);
    const bool oracle = kind.number == GateType::ORACLE;
    const size_t k = oracle ? std::uniform_int_distribution<size_t>(1, std::min<size_t>(3, free.size()))(rng)
                            : least_targets(kind);
    const size_t c = std::uniform_int_distribution<size_t>(0, std::min<size_t>(2, free.size() - k))(rng);
    const std::vector<size_t> targets(free.begin(), free.begin() + static_cast<long>(k));
    const std::vector<size_t> controls(free.begin() + static_cast<long>(k), free.begin() + static_cast<long>(k + c));
    std::uniform_real_distribution<double> angle(-2 * textbook::pi, 2 * textbook::pi);
    std::vector<double> params(static_cast<size_t>(std::max(kind.params, 0)));
    for (double& p : params) p = angle(rng);
    const bool dagger = std::bernoulli_distribution(0.5)(rng);

    Step step;
    if (oracle) {
        const Mat u = veltra_test::random_unitary(size_t{1} << k, static_cast<unsigned>(rng()));
        step.gate = QOracle(targets, u);
        step.gate.control_in_place(controls);
        step.op = veltra_test::embed_controlled(u, targets, controls, n);
    } else {
        step.gate = QGate(static_cast<GateType>(kind.number), targets, controls, params);
        step.op = textbook::full(textbook::kinds().at(std::string(kind.name)), params, targets, controls, n);
    }
    if (dagger) {
        step.gate.dagger_in_place();
        step.op = step.op.adjoint().eval();
    }
    std::ostringstream text;
    text << kind.name << (dagger ? "^dagger" : "") << " targets " << list_text(targets) << " controls "
         << list_text(controls);
    for (double p : params) text << " " << p;
    step.text = text.str();
    return step;
}

// The matrix that the adapter leaves in unitary mode after walking `circuit`.
template <typename T>
Mat held_after(const QCircuit& circuit, size_t n) {
    adapter_test::TestMachine<T> machine;
    machine.state().init_matrix_state(2 * n, {});
    machine.state().is_calc_unitary(true);
    machine.reset_traversal();
    machine.process_circuit(circuit);
    const adapter_test::Vec got = machine.amplitudes();
    using RowMajor = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    return Eigen::Map<const RowMajor>(got.data(), 1 << n, 1 << n);
}

template <typename T>
constexpr double tolerance() {
    return std::is_same_v<T, double> ? 1e-12 : 2e-5;
}

template <typename T>
class UnitaryMode : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(UnitaryMode, Precisions);

// Each kind alone, on 1 to 8 qubits: the held matrix is the gate's operator.
TYPED_TEST(UnitaryMode, EveryKindGivesItsOperator) {
    for (const GateKindInfo* kind : kinds_with_matrix()) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            std::mt19937 rng(seed * 1000 + static_cast<unsigned>(kind->number));
            const size_t n = std::uniform_int_distribution<size_t>(least_targets(*kind), seed % 4 == 0 ? 8 : 5)(rng);
            std::vector<size_t> all(n);
            for (size_t q = 0; q < n; ++q) all[q] = q;
            const Step step = random_step(*kind, all, n, rng);
            QCircuit circuit;
            circuit << step.gate;
            EXPECT_LT((held_after<TypeParam>(circuit, n) - step.op).cwiseAbs().maxCoeff(), tolerance<TypeParam>())
                << "seed " << seed << ", " << n << " qubits: " << step.text;
        }
    }
}

// Random programs over every kind, in sub-circuits that the walker daggers
// or controls: the held matrix is the product of the operators in walk order,
// a daggered sub-circuit contributing the adjoint of its product and a
// controlled one its product where every control reads 1.
TYPED_TEST(UnitaryMode, RandomProgramsGiveTheProduct) {
    const std::vector<const GateKindInfo*> kinds = kinds_with_matrix();
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 rng(seed);
        const size_t n = std::uniform_int_distribution<size_t>(3, 5)(rng);
        const auto dim = static_cast<Eigen::Index>(size_t{1} << n);
        QCircuit program;
        Mat want = Mat::Identity(dim, dim);
        std::string text;
        for (int part = 0; part < 3; ++part) {
            std::vector<size_t> free(n);
            for (size_t q = 0; q < n; ++q) free[q] = q;
            std::shuffle(free.begin(), free.end(), rng);
            const size_t stacked = std::uniform_int_distribution<size_t>(0, 1)(rng);
            const std::vector<size_t> controls(free.begin(), free.begin() + static_cast<long>(stacked));
            free.erase(free.begin(), free.begin() + static_cast<long>(stacked));
            const bool dagger = std::bernoulli_distribution(0.5)(rng);
            text += "\n  part" + std::string(dagger ? " daggered" : "") + " controls " + list_text(controls) + ":";

            QCircuit sub;
            Mat product = Mat::Identity(dim, dim);
            for (int g = 0; g < 3; ++g) {
                const GateKindInfo* kind = kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng)];
                if (least_targets(*kind) > free.size()) continue;
                const Step step = random_step(*kind, free, n, rng);
                sub << step.gate;
                product = product * step.op;
                text += "\n    " + step.text;
            }
            if (dagger) {
                sub.dagger_in_place();
                product = product.adjoint().eval();
            }
            if (!controls.empty()) {
                sub.control_in_place(controls);
                // The product leaves the control qubits alone, so it commutes
                // with the projector P onto their reading 1: I + P (U - I).
                Mat projector = Mat::Zero(dim, dim);
                for (Eigen::Index i = 0; i < dim; ++i)
                    if (std::all_of(controls.begin(), controls.end(),
                                    [&](size_t q) { return (static_cast<size_t>(i) >> q) & 1U; }))
                        projector(i, i) = 1.0;
                product = Mat::Identity(dim, dim) + projector * (product - Mat::Identity(dim, dim));
            }
            program << sub;
            want = want * product;
        }
        EXPECT_LT((held_after<TypeParam>(program, n) - want).cwiseAbs().maxCoeff(), tolerance<TypeParam>())
            << "seed " << seed << ", " << n << " qubits:" << text;
    }
}

}  // namespace
