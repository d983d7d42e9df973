#pragma once
// Pauli terms and operators applied to a state vector without a matrix.
//
// A term's Pauli string P acts on a state psi (qubit q = bit q of the index)
// through four values taken from its letters: the flip mask F (X and Y), the
// phase mask Z (Y and Z), the number of Y letters y and the highest flipped
// qubit h:
//     (P psi)[i] = (-i)^y (-1)^popcount(i & Z) psi[i ^ F].
// Terms with F != 0 are walked in pairs (e, e ^ F), e having bit h clear, so
// every amplitude is touched once per term.
#include <complex>
#include <cstddef>
#include <vector>

#include "PauliOperator/PauliOperator.h"
#include "PauliOperator/PauliTerm.h"

namespace Veltra3 {

namespace detail {

struct PauliMasks {
    size_t flip = 0;
    size_t phase = 0;
    size_t y_count = 0;
    size_t high = 0;  // highest qubit carrying X or Y, 0 without one
};

// The masks of a term whose letters all lie below qubit 64 (callers check
// with check_term_fits first).
PauliMasks pauli_masks(const HamiltonianPauli::PauliTerm& term);

// log2 of a state length; lengths that are not a power of two are refused
// with a message naming `function` and the length.
size_t state_qubit_count(size_t length, const char* function);

// Refuses a term with an X, Y or Z letter on a qubit at or beyond n.
void check_term_fits(const HamiltonianPauli::PauliTerm& term, size_t n, const char* function);
void check_operator_fits(const PauliOperator& op, size_t n, const char* function);

}  // namespace detail

// c := c * (-i)^(n mod 4), by exact component moves.
void add_y_phase(size_t n, std::complex<double>& c);

// out += coef * scale * (P state) for the term's coefficient coef and Pauli
// string P, the products taken as coef * (sign * ((scale * (-i)^y) * amplitude)).
// With thread_hint >= 2 (and always for a term without X, Y or Z letters)
// the pass may use the thread pool (rule of ThreadTeam.h on `length`); with a
// smaller hint it runs on the calling thread.
// Refused: a state length that is not 2^n, a letter on a qubit >= n, an
// `out` shorter than the state, and `out` being `state` itself.
void evolve_state(const std::vector<std::complex<double>>& state, const HamiltonianPauli::PauliTerm& term,
                  std::vector<std::complex<double>>& out, size_t thread_hint, std::complex<double> scale);

// Resizes `out` to the state's length (entries it held are kept, new ones
// are 0) and adds op * state to it, term by term in index order. Given an
// empty `out`, the result is op * state. The whole operator is checked
// before `out` is touched.
void evolve_state_by_pauli_operator(const std::vector<std::complex<double>>& state, const PauliOperator& op,
                                    std::vector<std::complex<double>>& out);

}  // namespace Veltra3

// X, Y or Z on qubit q of the first 2^n amplitudes of `state`, in place.
// Refused: n == 0, n >= 64, q >= n and a state shorter than 2^n.
void X_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q);
void Y_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q);
void Z_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q);
