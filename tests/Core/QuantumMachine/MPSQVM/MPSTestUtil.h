#pragma once
// Helpers for the matrix-product-state tests: the state vector rebuilt from
// the tensors by the product formula, an adapter machine over any engine,
// and random programs that exercise every road of the adapter.
#include <complex>
#include <cstddef>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "../AdapterTestUtil.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "TestSupport.h"

namespace mps_test {

using cd = std::complex<double>;
using Vec = Eigen::VectorXcd;

// The message of the exception `f` throws; empty when it throws none.
inline std::string what_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Row-major entries of a matrix.
inline std::vector<cd> flat(const Eigen::MatrixXcd& m) {
    std::vector<cd> v;
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) v.push_back(m(r, c));
    return v;
}

// Amplitude x (qubit q = bit q of x) = G0[s_0] diag(l0) G1[s_1] ... G(n-1)[s_(n-1)],
// s_p the bit of the qubit at position p: written from the definition, without
// any contraction of the engine.
inline Vec product_formula(const Veltra3::QStateMPS& s) {
    const size_t n = s.qubits_num;
    Vec out(Eigen::Index{1} << n);
    for (Eigen::Index x = 0; x < out.size(); ++x) {
        Eigen::MatrixXcd row = Eigen::MatrixXcd::Identity(1, 1);
        for (size_t p = 0; p < n; ++p) {
            const size_t bit = (static_cast<size_t>(x) >> s.ordering[p]) & 1U;
            row = row * Eigen::MatrixXcd(s.gammas[p].slices[bit]);
            if (p + 1 < n) row = row * s.lambdas[p].cast<cd>().asDiagonal();
        }
        out(x) = row(0, 0);
    }
    return out;
}

// P(outcome o) of the listed qubits, bit j of o the value of qubits[j]
// (qubit q is bit q of a dense index).
inline std::vector<double> exact_distribution(const Vec& psi, const std::vector<size_t>& qubits) {
    std::vector<double> p(size_t{1} << qubits.size(), 0.0);
    for (Eigen::Index x = 0; x < psi.size(); ++x) {
        size_t o = 0;
        for (size_t j = 0; j < qubits.size(); ++j) o |= ((static_cast<size_t>(x) >> qubits[j]) & 1U) << j;
        p[o] += std::norm(psi(x));
    }
    return p;
}

// The adapter with a shot-less run of its own: start, walk.
template <typename Engine>
class Machine : public Veltra3::QuantumState<Engine> {
public:
    void start(size_t n) { this->state().init_state(n, {}); }
    void walk(const Veltra3::QProg& prog) { this->process_operations(prog.operation_list, false); }
};

// One- to three-qubit gates, controlled and daggered gates, distant pairs,
// RZX, CU, two- and three-target oracles on unsorted qubits.
inline Veltra3::QCircuit random_circuit(size_t n, size_t gates, unsigned seed) {
    using namespace Veltra3;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    auto pick = [&](size_t count) {
        std::vector<size_t> all(n);
        for (size_t q = 0; q < n; ++q) all[q] = q;
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(count);
        return all;
    };
    QCircuit c;
    for (size_t g = 0; g < gates; ++g) {
        const auto q = pick(std::min<size_t>(n, 4));
        switch (rng() % 14) {
            case 0: c << H(q[0]); break;
            case 1: c << U3(q[0], angle(rng), angle(rng), angle(rng)).dagger(); break;
            case 2: c << RX(q[0], angle(rng)).control({q[1]}); break;
            case 3: c << CNOT(q[0], q[1]); break;
            case 4: c << RZX(q[0], q[1], angle(rng)); break;
            case 5: c << CU(q[0], q[1], angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 6: c << ISWAP(q[0], q[1]).dagger(); break;
            case 7: c << RYY(q[0], q[1], angle(rng)).control({q[2]}); break;
            case 8: c << QOracle({q[0], q[1]}, veltra_test::random_unitary(4, static_cast<unsigned>(rng()))); break;
            case 9:
                if (n >= 3) c << QOracle({q[0], q[1], q[2]}, veltra_test::random_unitary(8, static_cast<unsigned>(rng())));
                break;
            case 10:
                if (n >= 3) c << QGate(GateType::TOFFOLI, {q[0], q[1], q[2]}, {});
                break;
            case 11: c << CP(q[0], q[1], angle(rng)).dagger(); break;
            case 12:
                if (n >= 4) c << RY(q[0], angle(rng)).control({q[1], q[2], q[3]});
                break;
            default: c << SQISWAP(q[0], q[1]); break;
        }
    }
    return c;
}

}  // namespace mps_test
