// The cosine-sine split of QSDecomposition and its CSD-mode demultiplexing.
#include <cmath>
#include <complex>
#include <stdexcept>

#include <Eigen/QR>
#include <Eigen/SVD>

#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Utils/NameGenerator.h"
#include "Utils/NumberUtils.h"
#include "Utils/UniformlyControlledGates.h"

namespace Veltra3 {

void QSDecomposition::_cosine_sine_decomposition(const Eigen::MatrixXcd& matrix, Eigen::MatrixXcd& L0,
                                                 Eigen::MatrixXcd& L1, std::vector<double>& theta,
                                                 Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1) {
    const Eigen::Index h = matrix.rows() / 2;
    const Eigen::MatrixXcd u00 = matrix.topLeftCorner(h, h), u01 = matrix.topRightCorner(h, h);
    const Eigen::MatrixXcd u10 = matrix.bottomLeftCorner(h, h), u11 = matrix.bottomRightCorner(h, h);

    // u00 = L0 C R0 with the singular values increasing along C.
    Eigen::JacobiSVD<Eigen::MatrixXcd> svd(u00, Eigen::ComputeFullU | Eigen::ComputeFullV);
    L0 = svd.matrixU().rowwise().reverse();
    Eigen::MatrixXd c = Eigen::MatrixXd::Zero(h, h);
    c.diagonal() = svd.singularValues().reverse();
    R0 = svd.matrixV().rowwise().reverse().adjoint();

    // u10 R0^H = L1 R; R is diagonal up to rounding because the columns of
    // u10 R0^H are orthogonal (their Gram matrix is I - C^2).
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(u10 * R0.adjoint());
    L1 = qr.householderQ();
    Eigen::MatrixXcd r = qr.matrixQR().triangularView<Eigen::Upper>();
    bool complex_entries = false;
    for (Eigen::Index i = 0; i < h; ++i)
        for (Eigen::Index j = i; j < h; ++j) complex_entries = complex_entries || std::abs(r(i, j).imag()) > 1e-12;
    if (complex_entries)
        for (Eigen::Index i = 0; i < h; ++i) {
            const std::complex<double> z = r(i, i);
            if (std::abs(z) <= 1e-11) continue;
            const std::complex<double> p = std::conj(z) / std::abs(z);
            r(i, i) = z * p;
            L1.col(i) /= p;
        }
    Eigen::MatrixXd s = r.real();
    for (Eigen::Index i = 0; i < h; ++i)
        if (s(i, i) < 0) {
            s(i, i) = -s(i, i);
            L1.col(i) = -L1.col(i);
        }

    // u01 = -L0 S R1 and u11 = L1 C R1: each row of R1 from the block whose
    // divisor, s_i or c_i, is the larger.
    const Eigen::MatrixXcd from_upper = L0.adjoint() * u01, from_lower = L1.adjoint() * u11;
    R1 = Eigen::MatrixXcd::Zero(h, h);
    for (Eigen::Index i = 0; i < h; ++i) {
        if (s(i, i) > c(i, i))
            R1.row(i) = -from_upper.row(i) / s(i, i);
        else
            R1.row(i) = from_lower.row(i) / c(i, i);
    }
    for (Eigen::Index i = 0; i < h; ++i) theta.push_back(std::atan2(s(i, i), c(i, i)));

    Eigen::MatrixXcd rebuilt(2 * h, 2 * h);
    const Eigen::MatrixXcd cc = c.cast<std::complex<double>>(), ss = s.cast<std::complex<double>>();
    rebuilt << L0 * cc * R0, -L0 * ss * R1, L1 * ss * R0, L1 * cc * R1;
    if (!Utils::is_approx(rebuilt, matrix, 0.01)) VELTRA_THROW("csd fail!");
}

QCircuit QSDecomposition::_cs_demultiplex(const std::vector<Eigen::MatrixXcd>& um_vec,
                                          const std::vector<size_t>& qubits) {
    QCircuit result;
    std::vector<Eigen::MatrixXcd> right, left;
    std::vector<double> angles;
    for (const Eigen::MatrixXcd& block : um_vec) {
        const Eigen::Index h = block.rows() / 2;
        Eigen::MatrixXcd L0(h, h), L1(h, h), R0(h, h), R1(h, h);
        std::vector<double> theta;
        _cosine_sine_decomposition(block, L0, L1, theta, R0, R1);
        right.push_back(R0);
        right.push_back(R1);
        for (double t : theta) angles.push_back(2 * t);
        left.push_back(L0);
        left.push_back(L1);
    }
    result << _demultiplex(right, qubits);
    // With 2^m blocks the top m qubits select the block and each split acts on
    // the next qubit down, q[n-1-m]; the rest are the controls, in order.
    const size_t t = qubits.size() - static_cast<size_t>(std::log2(static_cast<double>(right.size())));
    const size_t target = qubits[t];
    std::vector<size_t> controls;
    for (size_t q : qubits)
        if (q != target) controls.push_back(q);
    result << ucry_decomposition(controls, target, angles);
    result << _demultiplex(left, qubits);
    return result;
}

}  // namespace Veltra3
