/*
 * Turns a unitary matrix on n qubits into a circuit by halving it until the blocks are small
 * enough for direct synthesis. synthesize_qcircuit checks the input, fixes the qubit order and
 * stores the mode, which _demultiplex reads during the recursion. _decompose emits one- and
 * two-qubit matrices directly; larger ones go through a cosine-sine decomposition into two pairs
 * of half-size blocks around a multiplexed RY. In QSD mode _qs_demultiplex turns each pair into
 * two half-size unitaries around a multiplexed RZ and hands them back to _decompose.
 */
#include "Transpiler/Decomposition/QSDecomposition.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "Utils/SerialEigenScope.h"
#include "Utils/NameGenerator.h"
#include "Utils/NumberUtils.h"
#include "Utils/SingularValueDecomposition.h"
#include "Utils/UniformlyControlledGates.h"

namespace Veltra3 {

namespace {

// std::norm is the squared modulus, so an entry of modulus up to 1e-8 still counts as zero.
bool off_diagonal_blocks_vanish(const Eigen::MatrixXcd& u, Eigen::Index h) {
    // A NaN fails the comparison and so counts as present.
    const auto small = [](const std::complex<double>& x) { return std::norm(x) <= 1e-16; };
    for (Eigen::Index r = 0; r < h; ++r)
        for (Eigen::Index c = 0; c < h; ++c)
            if (!small(u(h + r, c)) || !small(u(r, h + c))) return false;
    return true;
}

}  // namespace

const TwoQubitBasisDecomposer& QSDecomposition::two_qubit() const {
    return decomposer ? *decomposer : TwoQubitBasisDecomposer::getInstance();
}

QCircuit QSDecomposition::synthesize_qcircuit(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits,
                                              DecompositionMode mode, bool keep_order) {
    std::vector<size_t> working = qubits;
    const Eigen::Index rows = matrix.rows();
    if (mode != DecompositionMode::QSD && mode != DecompositionMode::CSD)
        throw std::runtime_error("supports qsd or csd");
    for (size_t i = 0; i < qubits.size(); ++i)
        if (std::find(qubits.begin(), qubits.begin() + static_cast<std::ptrdiff_t>(i), qubits[i]) !=
            qubits.begin() + static_cast<std::ptrdiff_t>(i))
            throw std::runtime_error("input repeated qubits, need check");
    // log2 of the row count, truncated; an empty matrix has none.
    const int k = rows > 0 ? static_cast<int>(std::log2(static_cast<double>(rows))) : -1;
    // The truncated logarithm does not prove a power of two: 6 rows give k = 2 and pass here with
    // two qubits, then the next check refuses them because 4 is not 6.
    if (k < 0 || static_cast<size_t>(k) != qubits.size()) throw std::runtime_error("matrix dim not matching qubits size");
    if ((Eigen::Index{1} << k) != rows) throw std::runtime_error("matrix dim need 2**qnum");
    if (matrix.rows() != matrix.cols() || !matrix.isUnitary(1e-6)) throw std::runtime_error("is not a unitary matrix");
    // The recursion takes qubits low bit first: the last one selects between the upper and lower
    // half of the matrix. Without keep_order the list is read high bit first and turned round
    // here.
    if (!keep_order) std::reverse(working.begin(), working.end());
    this->mode = mode;
    const detail::SerialEigenScope serial;
    // No qubit: a bare global phase, which no gate carries.
    if (working.empty()) return QCircuit();
    return _decompose(matrix, working);
}

QCircuit QSDecomposition::_decompose(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits) {
    const Eigen::Index dim = matrix.rows();
    // Room for 100 operations per qubit, as QCircuit(n) makes, but with the
    // listed qubits as the register rather than 0 .. n-1: the result must not
    // claim qubits it does not touch (remapping and controlling read them).
    QCircuit result;
    result.operations.reserve(100 * qubits.size());
    result.qubit_register = QuantumRegister(static_cast<int>(qubits.size()), "", qubits);
    if (Utils::is_approx(matrix, Eigen::MatrixXcd::Identity(dim, dim), 1e-7)) return result;
    if (dim == 2) {
        result << unitary_to_u4_gate(qubits[0], matrix);
        return result;
    }
    if (dim == 4) {
        result << two_qubit().decompose(matrix, qubits);
        return result;
    }
    const Eigen::Index h = dim / 2;
    // A block-diagonal matrix is already a pair of blocks selected by the last qubit, so the
    // cosine-sine step can be skipped.
    if (off_diagonal_blocks_vanish(matrix, h))
        return _demultiplex({matrix.topLeftCorner(h, h), matrix.bottomRightCorner(h, h)}, qubits);

    Eigen::MatrixXcd L0(h, h), L1(h, h), R0(h, h), R1(h, h);
    std::vector<double> theta;
    _cosine_sine_decomposition(matrix, L0, L1, theta, R0, R1);
    // RY(t) holds the cosine and sine of t / 2, so an angle of 0.3 needs RY(0.6).
    for (double& t : theta) t *= 2;
    const std::vector<size_t> controls(qubits.begin(), qubits.end() - 1);
    // Gates are appended in time order, so the right factors of the product come first. In QSD
    // mode a general 8x8 matrix ends as four 4x4 blocks, two multiplexed RZ and this one
    // multiplexed RY.
    result << _demultiplex({R0, R1}, qubits);
    result << ucry_decomposition(controls, qubits.back(), theta);
    result << _demultiplex({L0, L1}, qubits);
    return result;
}

QCircuit QSDecomposition::_demultiplex(const std::vector<Eigen::MatrixXcd>& um_vec, const std::vector<size_t>& qubits) {
    if (mode == DecompositionMode::QSD) return _qs_demultiplex(um_vec, qubits);
    if (mode != DecompositionMode::CSD) VELTRA_THROW("QSDecomposition DecompositionMode error.");
    if (um_vec.empty()) throw std::runtime_error("_demultiplex: no block to demultiplex");
    if (um_vec[0].rows() < 2)
        throw std::runtime_error("_demultiplex: blocks of " + std::to_string(um_vec[0].rows()) +
                                 " rows cannot be split");
    // With 2x2 blocks the roles turn round: qubits[0] is the target and the remaining qubits
    // select the block.
    if (um_vec[0].rows() == 2) {
        const std::vector<size_t> controls(qubits.begin() + 1, qubits.end());
        return uc_decomposition(controls, qubits[0], um_vec, false);
    }
    return _cs_demultiplex(um_vec, qubits);
}

// Finds V, D and W with u1 = V D W and u2 = V D^H W. Then u1 u2^H = V D^2 V^H, so its eigenvectors
// give V, the square roots of its eigenvalues give D, and W = D V^H u2 follows.
QCircuit QSDecomposition::_qs_demultiplex(const std::vector<Eigen::MatrixXcd>& um_vec,
                                          const std::vector<size_t>& qubits) {
    if (um_vec.size() != 2) throw std::runtime_error("um_vec size != 2 ");
    const Eigen::MatrixXcd& u1 = um_vec[0];
    const Eigen::MatrixXcd& u2 = um_vec[1];
    const Eigen::MatrixXcd m = u1 * u2.adjoint();

    // M = V D^2 V^H. M is unitary, hence normal: its Schur form is diagonal
    // up to rounding, and the Schur vectors are its eigenvectors.
    Eigen::MatrixXcd v;
    Eigen::VectorXcd d;
    if (m == m.adjoint()) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(m, Eigen::ComputeEigenvectors);
        v = solver.eigenvectors();
        d.resize(solver.eigenvalues().size());
        // The root is taken in complex numbers because a Hermitian unitary has eigenvalues 1 and
        // -1, and -1 must give i rather than NaN.
        for (Eigen::Index i = 0; i < d.size(); ++i) d(i) = std::sqrt(std::complex<double>(solver.eigenvalues()(i), 0));
    } else {
        Eigen::ComplexSchur<Eigen::MatrixXcd> schur(m, true);
        v = schur.matrixU();
        const Eigen::MatrixXcd& t = schur.matrixT();
        d.resize(std::min(t.rows(), t.cols()));
        for (Eigen::Index i = 0; i < d.size(); ++i) d(i) = std::sqrt(t(i, i));
    }
    // If the SVD fails, v stays as it is and the check below throws.
    if (v.rows() != v.cols() || !v.isUnitary(1e-6)) {
        std::cout << "need closest unitary" << std::endl;
        Utils::ThinSvd svd;
        if (Utils::thin_svd(v, svd) != Utils::SvdMethod::Failed) v = svd.u * svd.v.adjoint();
    }
    const Eigen::MatrixXcd w = d.asDiagonal() * v.adjoint() * u2;
    const bool sound = v.rows() == v.cols() && v.isUnitary(1e-6) && w.rows() == w.cols() && w.isUnitary(1e-6) &&
                       Utils::is_approx(u1, v * d.asDiagonal() * w, 0.01) &&
                       Utils::is_approx(u2, v * d.conjugate().asDiagonal() * w, 0.01);
    if (!sound) VELTRA_THROW("Demultiplexing of unitary not correct!");

    const std::vector<size_t> controls(qubits.begin(), qubits.end() - 1);
    const size_t target = qubits.back();
    // RZ(phi_i) = diag(e^(-i phi_i / 2), e^(i phi_i / 2)) = diag(d_i, conj d_i).
    std::vector<double> angles(static_cast<size_t>(d.size()));
    // For d = i the angle is -pi, and RZ(-pi) = diag(i, -i).
    for (Eigen::Index i = 0; i < d.size(); ++i) angles[static_cast<size_t>(i)] = -2.0 * std::arg(d(i));
    QCircuit result;
    result << _decompose(w, controls);
    result << ucrz_decomposition(controls, target, angles);
    result << _decompose(v, controls);
    return result;
}

}  // namespace Veltra3
