#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"

#include <stdexcept>
#include <utility>

#include "Core/QuantumMachine/MPSQVM/MPSParallel.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

using Eigen::Index;
using cd = std::complex<double>;

void MPS_Tensor::apply_matrix(const MPSMatrix& m, bool reversed) {
    if (m.isIdentity(1e-12)) return;
    if (reversed) std::swap(slices[1], slices[2]);
    std::vector<MPSMatrix> out(static_cast<size_t>(m.rows()));
    for (Index i = 0; i < m.rows(); ++i) {
        MPSMatrix& s = out[static_cast<size_t>(i)];
        s = m(i, 0) * slices[0];
        // A zero coefficient adds nothing: skipping it saves a pass over the
        // slice for the sparse gate matrices (CNOT, controlled blocks).
        for (Index l = 1; l < m.cols(); ++l)
            if (m(i, l) != cd(0.0)) s.noalias() += m(i, l) * slices[static_cast<size_t>(l)];
    }
    slices = std::move(out);
    if (reversed) std::swap(slices[1], slices[2]);
}

void MPS_Tensor::apply_pauli(GateType kind) {
    switch (kind) {
        case GateType::I: return;
        case GateType::X: std::swap(slices[0], slices[1]); return;
        case GateType::Y:
            // new 0 = -i * old 1, new 1 = i * old 0
            slices[0] *= cd(0.0, 1.0);
            slices[1] *= cd(0.0, -1.0);
            std::swap(slices[0], slices[1]);
            return;
        case GateType::Z: slices[1] *= -1.0; return;
        default: throw std::invalid_argument("illegal gate for contract_with_self");
    }
}

void MPS_Tensor::handle_gamma_by_lambda(const Eigen::VectorXd& lambda, bool right_side, bool multiply) {
    if (detail::is_trivial_bond(lambda)) return;
    const Index rows = slices[0].rows(), cols = slices[0].cols();
    for (MPSMatrix& s : slices) {
        if (right_side) {
            for (Index c = 0; c < cols; ++c) {
                if (multiply) s.col(c) *= lambda(c);
                else s.col(c) /= lambda(c);
            }
        } else {
            for (Index r = 0; r < rows; ++r) {
                if (multiply) s.row(r) *= lambda(r);
                else s.row(r) /= lambda(r);
            }
        }
    }
}

MPS_Tensor MPS_Tensor::contract(const MPS_Tensor& left, const Eigen::VectorXd& lambda, const MPS_Tensor& right) {
    MPS_Tensor scaled = left;
    scaled.handle_gamma_by_lambda(lambda, true, true);
    MPS_Tensor out;
    out.slices.resize(scaled.slices.size() * right.slices.size());
    size_t k = 0;
    for (const MPSMatrix& a : scaled.slices)
        for (const MPSMatrix& b : right.slices) out.slices[k++].noalias() = a * b;
    return out;
}

void MPS_Tensor::contract_2_dimensions(const MPS_Tensor& a, const MPS_Tensor& b, MPSMatrix& out) {
    if (a.slices[0].cols() != b.slices[0].rows()) throw std::runtime_error("left_columns != right_rows");
    if (a.slices.size() != b.slices.size()) throw std::runtime_error("left_size != right_size");
    const Index rows = a.slices[0].rows(), inner = a.slices[0].cols(), cols = b.slices[0].cols();
    MPSMatrix result = MPSMatrix::Zero(rows, cols);
    const std::int64_t work = static_cast<std::int64_t>(a.slices.size()) * rows * inner * cols;
    // Entry (i, j) accumulates slice by slice, and within a slice over the
    // inner index in order, on the one thread that owns row i.
    detail::split_loop(rows, work, [&](std::int64_t begin, std::int64_t end) {
        for (size_t s = 0; s < a.slices.size(); ++s) {
            const MPSMatrix& as = a.slices[s];
            const MPSMatrix& bs = b.slices[s];
            for (Index i = begin; i < end; ++i)
                for (Index l = 0; l < inner; ++l) {
                    const cd x = as(i, l);
                    for (Index j = 0; j < cols; ++j) result(i, j) += x * bs(l, j);
                }
        }
    });
    out = std::move(result);
}

Eigen::Index detail::split_svd(const Eigen::MatrixXcd& block, Utils::ThinSvd& factors) {
    if (Utils::thin_svd(block, factors) == Utils::SvdMethod::Failed) return 0;
    Index k = 0;
    while (k < factors.sigma.size() && factors.sigma(k) > kMPSCut) ++k;
    return k;
}

void MPS_Tensor::decompose(const MPS_Tensor& block, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right) {
    const Index r = block.slices[0].rows(), c = block.slices[0].cols();
    Eigen::MatrixXcd m(2 * r, 2 * c);
    m.topLeftCorner(r, c) = block.slices[0];
    m.topRightCorner(r, c) = block.slices[1];
    m.bottomLeftCorner(r, c) = block.slices[2];
    m.bottomRightCorner(r, c) = block.slices[3];

    Utils::ThinSvd f;
    const Index k = detail::split_svd(m, f);
    if (k == 0) VELTRA_THROW("svd  error");

    const auto u = f.u.leftCols(k);
    const MPSMatrix w = f.v.leftCols(k).adjoint();
    left.slices = {u.topRows(r), u.bottomRows(r)};
    lambda = f.sigma.head(k);
    right.slices = {w.leftCols(c), w.rightCols(c)};
}

}  // namespace Veltra3
