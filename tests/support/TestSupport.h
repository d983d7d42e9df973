#pragma once
// Shared helpers for the C++ tests: stderr capture and a small dense
// reference simulator built from Kronecker products (qubit q = bit q).
#include <complex>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <omp.h>

namespace Veltra3 {
class QCircuit;
}

namespace veltra_test {

// Redirects std::cerr into a buffer for the lifetime of the object.
class CaptureStderr {
public:
    CaptureStderr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CaptureStderr() { std::cerr.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Sets the calling thread's OpenMP limit for the lifetime of the object and
// restores the previous one, also when a failed assertion leaves the test.
class OmpThreads {
public:
    explicit OmpThreads(int threads) : old_(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~OmpThreads() { omp_set_num_threads(old_); }
    OmpThreads(const OmpThreads&) = delete;
    OmpThreads& operator=(const OmpThreads&) = delete;

private:
    int old_;
};

// Keeps Eigen's own products (the dense references' 64 x 64 and larger
// ones) on the calling thread for the lifetime of the object: a team woken
// for every small product spends most of a test's time waiting on a busy
// machine. Eigen's default (the OpenMP limit) comes back afterwards.
class SerialEigen {
public:
    SerialEigen() { Eigen::setNbThreads(1); }
    ~SerialEigen() { Eigen::setNbThreads(-1); }
    SerialEigen(const SerialEigen&) = delete;
    SerialEigen& operator=(const SerialEigen&) = delete;
};

// Full 2^n x 2^n operator of a 2^k x 2^k matrix `m` acting on `targets`,
// where bit s of the matrix index is targets[s]; qubit q is bit q of the
// state index. Built column by column, independent of any library kernel.
Eigen::MatrixXcd embed(const Eigen::MatrixXcd& m, const std::vector<size_t>& targets, size_t n);

// As `embed`, applied only where every control qubit reads 1.
Eigen::MatrixXcd embed_controlled(const Eigen::MatrixXcd& m, const std::vector<size_t>& targets,
                                  const std::vector<size_t>& controls, size_t n);

// embed_controlled(m, targets, controls, n) * psi, n = log2(psi.size()),
// computed amplitude by amplitude without forming the 2^n x 2^n operator
// (for registers too large for `embed`).
Eigen::VectorXcd apply_embedded(const Eigen::VectorXcd& psi, const Eigen::MatrixXcd& m,
                                const std::vector<size_t>& targets, const std::vector<size_t>& controls = {});

// Haar-random unitary of dimension d from a seeded engine.
Eigen::MatrixXcd random_unitary(size_t d, unsigned seed);

// Random normalised state of 2^n amplitudes.
Eigen::VectorXcd random_state(size_t n, unsigned seed);

// The normalised state after qubit q of `psi` reads `outcome`.
Eigen::VectorXcd collapsed(const Eigen::VectorXcd& psi, size_t q, bool outcome);

// How far `after` lies from the nearer of the two states a reset of qubit r
// can leave `before` in (either outcome read, then moved to |0>); an outcome
// of probability below 1e-18 is no candidate.
double reset_distance(const Eigen::VectorXcd& before, const Eigen::VectorXcd& after, size_t r);

// Dense 2^n x 2^n matrix of a Pauli string given one letter per qubit
// ('I', 'X', 'Y', 'Z'; letters[q] acts on qubit q, missing ones are I),
// from the textbook 2 x 2 matrices.
Eigen::MatrixXcd pauli_string_matrix(const std::string& letters, size_t n);

// The unitary of `circuit` on qubits 0 .. n-1 (qubit q = bit q), also when
// the circuit leaves the highest of them untouched.
Eigen::MatrixXcd circuit_unitary(const Veltra3::QCircuit& circuit, size_t n);

// Largest entry of |a - p b| for the unit phase p that matches the largest
// entry of b: 0 when a equals b up to a global phase.
double distance_up_to_phase(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b);

}  // namespace veltra_test
