#pragma once
// A small ansatz description that builds both a VariationalQuantumCircuit
// and an independent dense reference (textbook matrices, Kronecker-style
// embedding), for checking values and gradients.
#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "PauliOperator/PauliOperator.h"
#include "TestSupport.h"
#include "Variational/VariationalQuantumCircuit.h"

namespace ansatz_ref {

using cd = std::complex<double>;

enum class Kind { H, X, RX, RY, RZ };

// One gate. A rotation's angle is scale * p[i] (* p[j] when j >= 0) + offset;
// with i < 0 the rotation is fixed at `offset`. `factory` builds a
// one-control rotation with the CRX/CRY/CRZ makers instead of a plain
// rotation gate given controls.
struct Op {
    Kind kind;
    size_t target;
    std::vector<size_t> controls = {};
    int i = -1;
    int j = -1;
    double scale = 1.0;
    double offset = 0.0;
    bool dagger = false;
    bool factory = true;
};

inline Eigen::Matrix2cd matrix_of(Kind kind, double a) {
    const double c = std::cos(a / 2), s = std::sin(a / 2);
    const double r = 1.0 / std::sqrt(2.0);
    Eigen::Matrix2cd m;
    switch (kind) {
        case Kind::H: m << r, r, r, -r; break;
        case Kind::X: m << 0, 1, 1, 0; break;
        case Kind::RX: m << c, cd(0, -s), cd(0, -s), c; break;
        case Kind::RY: m << c, -s, s, c; break;
        case Kind::RZ: m << cd(c, -s), 0, 0, cd(c, s); break;
    }
    return m;
}

inline double angle_of(const Op& op, const std::vector<double>& p) {
    if (op.i < 0) return op.offset;
    double v = op.scale * p[static_cast<size_t>(op.i)];
    if (op.j >= 0) v *= p[static_cast<size_t>(op.j)];
    return v + op.offset;
}

inline Eigen::VectorXcd dense_state(const std::vector<Op>& ops, size_t n, const std::vector<double>& p) {
    Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
    psi(0) = 1.0;
    for (const Op& op : ops) {
        Eigen::MatrixXcd m = matrix_of(op.kind, angle_of(op, p));
        if (op.dagger) m = m.adjoint().eval();
        psi = veltra_test::apply_embedded(psi, m, {op.target}, op.controls);
    }
    return psi;
}

// Terms as ("letters by qubit", coefficient), e.g. ("ZZI", 1.0).
using Observable = std::vector<std::pair<std::string, double>>;

inline Eigen::MatrixXcd dense_observable(const Observable& h, size_t n) {
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(Eigen::Index{1} << n, Eigen::Index{1} << n);
    for (const auto& [letters, c] : h) m += c * veltra_test::pauli_string_matrix(letters, n);
    return m;
}

inline Veltra3::PauliOperator pauli_of(const Observable& h) {
    std::vector<std::string> letters;
    std::vector<std::complex<double>> coefs;
    for (const auto& [l, c] : h) {
        letters.push_back(l);
        coefs.emplace_back(c, 0.0);
    }
    return Veltra3::PauliOperator(letters, coefs, false);
}

// <psi|H|psi>, each Pauli string applied letter by letter with the
// textbook 2x2 matrices (no 2^n x 2^n matrix is formed).
inline double dense_expectation(const std::vector<Op>& ops, size_t n, const Observable& h,
                                const std::vector<double>& p) {
    const Eigen::VectorXcd psi = dense_state(ops, n, p);
    double e = 0.0;
    for (const auto& [letters, c] : h) {
        Eigen::VectorXcd v = psi;
        for (size_t q = 0; q < letters.size() && q < n; ++q) {
            Eigen::Matrix2cd m;
            switch (letters[q]) {
                case 'X': m << 0, 1, 1, 0; break;
                case 'Y': m << 0, cd(0, -1), cd(0, 1), 0; break;
                case 'Z': m << 1, 0, 0, -1; break;
                default: continue;
            }
            v = veltra_test::apply_embedded(v, m, {q});
        }
        e += c * psi.dot(v).real();
    }
    return e;
}

// Central differences of the dense expectation, step `step`.
inline std::vector<double> finite_differences(const std::vector<Op>& ops, size_t n, const Observable& h,
                                              std::vector<double> p, double step) {
    std::vector<double> g(p.size());
    for (size_t k = 0; k < p.size(); ++k) {
        const double keep = p[k];
        p[k] = keep + step;
        const double up = dense_expectation(ops, n, h, p);
        p[k] = keep - step;
        const double down = dense_expectation(ops, n, h, p);
        p[k] = keep;
        g[k] = (up - down) / (2 * step);
    }
    return g;
}

// Builds the ansatz into `vqc`, whose parameter array must already have
// enough elements (flat positions i and j).
inline void build(Veltra3::VariationalQuantumCircuit& vqc, const std::vector<Op>& ops) {
    using namespace Veltra3;
    for (const Op& op : ops) {
        if (op.kind == Kind::X && op.controls.size() == 1 && !op.dagger) {
            vqc << CNOT(op.controls[0], op.target);
            continue;
        }
        if (op.kind == Kind::H || op.kind == Kind::X || op.i < 0) {
            QGate g = op.kind == Kind::H   ? H(op.target)
                      : op.kind == Kind::X ? X(op.target)
                      : op.kind == Kind::RX ? RX(op.target, op.offset)
                      : op.kind == Kind::RY ? RY(op.target, op.offset)
                                            : RZ(op.target, op.offset);
            if (!op.controls.empty()) g = g.add_control(op.controls);
            if (op.dagger) g.dagger_in_place();
            vqc << g;
            continue;
        }
        auto element = [&](int flat) { return vqc.Param(vqc.parameter()->Nd_idx(static_cast<size_t>(flat))); };
        ParamExpression e = element(op.i);
        if (op.j >= 0) e = e * element(op.j);
        if (op.scale != 1.0) e = e * op.scale;
        if (op.offset != 0.0) e = e + op.offset;
        VariationalQuantumGate g;
        if (op.controls.empty()) {
            g = op.kind == Kind::RX ? RX(op.target, e) : op.kind == Kind::RY ? RY(op.target, e) : RZ(op.target, e);
        } else if (op.controls.size() == 1 && op.factory) {
            const size_t c = op.controls[0];
            g = op.kind == Kind::RX ? CRX(c, op.target, e)
                : op.kind == Kind::RY ? CRY(c, op.target, e)
                                      : CRZ(c, op.target, e);
        } else {
            const GateType kind = op.kind == Kind::RX ? GateType::RX : op.kind == Kind::RY ? GateType::RY : GateType::RZ;
            QGate base = op.kind == Kind::RX ? RX(op.target, 0.0) : op.kind == Kind::RY ? RY(op.target, 0.0)
                                                                                        : RZ(op.target, 0.0);
            std::vector<VariationalAngle> angles{e};
            g = VariationalQuantumGate(base.add_control(op.controls), angles, kind);
        }
        if (op.dagger) g.dagger_in_place();
        vqc << g;
    }
}

// Hardware-efficient ansatz: per layer RY then RZ on every qubit, then a
// CNOT ladder; element 2n*l + q is RY(q) of layer l, 2n*l + n + q its RZ.
inline std::vector<Op> hardware_efficient(size_t n, size_t layers) {
    std::vector<Op> ops;
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) ops.push_back({Kind::RY, q, {}, static_cast<int>(2 * n * l + q)});
        for (size_t q = 0; q < n; ++q) ops.push_back({Kind::RZ, q, {}, static_cast<int>(2 * n * l + n + q)});
        for (size_t q = 0; q + 1 < n; ++q) ops.push_back({Kind::X, q + 1, {q}});
    }
    return ops;
}

// Sum of Z_q Z_(q+1) plus 0.5 * sum of X_q (open chain).
inline Observable ising(size_t n) {
    Observable h;
    for (size_t q = 0; q + 1 < n; ++q) {
        std::string s(n, 'I');
        s[q] = s[q + 1] = 'Z';
        h.emplace_back(s, 1.0);
    }
    for (size_t q = 0; q < n; ++q) {
        std::string s(n, 'I');
        s[q] = 'X';
        h.emplace_back(s, 0.5);
    }
    return h;
}

}  // namespace ansatz_ref
