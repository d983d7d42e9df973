/*
 * Applies Pauli operators to state vectors in which qubit q is bit q of the amplitude index. The
 * evolve functions check the sizes, reduce a term to bit masks and add its action on the state to
 * a separate output vector, so contributions of several terms build up there. The X, Y and Z
 * functions at the end change a state in place, one qubit at a time, by visiting pairs of
 * amplitudes that differ in that qubit's bit. Both ways list the pairs by inserting a zero bit
 * into a counter, which lets threads work on disjoint amplitudes.
 */
#include "PauliOperator/PauliStateAction.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include <omp.h>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace Veltra3 {

using cd = std::complex<double>;

namespace detail {

// X and Y flip a bit, Y and Z give a sign that depends on it, so Y enters both masks. X on qubit
// 0, Y on 2 and Z on 3 give flip = 5, phase = 12, high = 2 and y_count = 1. Qubit indices must be
// below the bit width of size_t for the shift; callers check the term against the state first.
PauliMasks pauli_masks(const HamiltonianPauli::PauliTerm& term) {
    PauliMasks m;
    term.for_each_letter([&](size_t q, int code) {
        const size_t bit = size_t{1} << q;
        if (code == HamiltonianPauli::BasePauli::PAULI_X || code == HamiltonianPauli::BasePauli::PAULI_Y) {
            m.flip |= bit;
            m.high = q;  // letters come in ascending qubit order
        }
        if (code == HamiltonianPauli::BasePauli::PAULI_Y || code == HamiltonianPauli::BasePauli::PAULI_Z)
            m.phase |= bit;
        if (code == HamiltonianPauli::BasePauli::PAULI_Y) ++m.y_count;
    });
    return m;
}

size_t state_qubit_count(size_t length, const char* function) {
    // An empty state fails here too, as 0 has no bit set. A length of 8 gives 3 qubits and a
    // length of 1 gives 0.
    if (!std::has_single_bit(length))
        throw std::runtime_error(std::string(function) + ": a state of " + std::to_string(length) +
                                 " amplitudes is not 2^n amplitudes for any n");
    return static_cast<size_t>(std::countr_zero(length));
}

void check_term_fits(const HamiltonianPauli::PauliTerm& term, size_t n, const char* function) {
    size_t highest = 0;
    bool any = false;
    term.for_each_letter([&](size_t q, int) {
        // The letters come in ascending order, so the last one visited is the highest. The flag
        // keeps a term without letters apart from one acting on qubit 0; such a term fits a state
        // of any size.
        highest = q;
        any = true;
    });
    if (any && highest >= n)
        throw std::runtime_error(std::string(function) + ": the term " + term.paulis_str("", false, false) +
                                 "acts on qubit " + std::to_string(highest) + " but the state has " +
                                 std::to_string(n) + " qubits");
}

void check_operator_fits(const PauliOperator& op, size_t n, const char* function) {
    for (const auto& entry : op.term_map()) check_term_fits(entry.second, n, function);
}

}  // namespace detail

// Multiplies c by (-i)^n by swapping and negating its parts, without a complex product. The powers
// repeat after four, so n = 5 acts like n = 1: re + i*im becomes im - i*re.
void add_y_phase(size_t n, cd& c) {
    const double re = c.real();
    const double im = c.imag();
    switch (n & 3U) {
        case 0: break;
        case 1: c = cd(im, -re); break;
        case 2: c = cd(-re, -im); break;
        default: c = cd(-im, re); break;
    }
}

namespace {

inline bool odd_parity(size_t i, size_t mask) { return (std::popcount(i & mask) & 1) != 0; }

// s * v for s = -1 (odd) or +1, as the real-times-complex product.
inline cd signed_value(bool odd, cd v) { return odd ? cd(-1.0 * v.real(), -1.0 * v.imag()) : v; }

// The pass of one term, without checks: `state` has 2^n amplitudes, every
// letter lies below n, `out` holds at least as many amplitudes and is a
// different vector.
void apply_term(const cd* state, size_t length, const HamiltonianPauli::PauliTerm& term, cd* out, size_t thread_hint,
                cd scale) {
    const cd coef = term.coef();
    const detail::PauliMasks m = detail::pauli_masks(term);
    const int team = _omp_thread_num(length);

    // Without letters the term is a multiple of the identity, and amplitudes are only scaled and
    // added.
    if (m.flip == 0 && m.phase == 0) {
        parallel_for(static_cast<long>(length), team, [=](long i) { out[i] += coef * (scale * state[i]); });
        return;
    }
    cd c = scale;
    // One factor -i per Y; the sign that turns it into +i for a set bit comes from the phase mask.
    // For a single Y, out[0] receives -i * state[1] and out[1] receives +i * state[0].
    add_y_phase(m.y_count, c);
    const int threads = thread_hint < 2 ? 1 : team;
    const size_t phase = m.phase;
    // With only Z letters an amplitude stays at its index, and its sign is the parity of the set
    // bits under the phase mask.
    if (m.flip == 0) {
        parallel_for(static_cast<long>(length), threads, [=](long i) {
            out[i] += coef * signed_value(odd_parity(static_cast<size_t>(i), phase), c * state[i]);
        });
        return;
    }
    const size_t flip = m.flip;
    const size_t low = (size_t{1} << m.high) - 1;
    parallel_for(static_cast<long>(length / 2), threads, [=](long k) {
        const auto ku = static_cast<size_t>(k);
        // Spreads k around a zero bit at position high. As flip contains that bit, e always has it
        // clear and f has it set, so a pair comes up once and no two iterations write the same
        // amplitude. With high = 1, flip = 3 and k = 3, e is 5 and f is 6.
        const size_t e = ((ku & ~low) << 1) | (ku & low);
        const size_t f = e ^ flip;
        const cd se = state[e];
        const cd sf = state[f];
        // The sign follows the index written to, not the one read from.
        out[e] += coef * signed_value(odd_parity(e, phase), c * sf);
        out[f] += coef * signed_value(odd_parity(f, phase), c * se);
    });
}

}  // namespace

// Adds scale * term * state to out without clearing it first. The checks run before the first
// write, and an output longer than the state keeps its extra amplitudes.
void evolve_state(const std::vector<cd>& state, const HamiltonianPauli::PauliTerm& term, std::vector<cd>& out,
                  size_t thread_hint, cd scale) {
    const size_t n = detail::state_qubit_count(state.size(), "evolve_state");
    detail::check_term_fits(term, n, "evolve_state");
    if (&out == &state) throw std::runtime_error("evolve_state: the output vector must not be the state itself");
    if (out.size() < state.size())
        throw std::runtime_error("evolve_state: the output holds " + std::to_string(out.size()) +
                                 " amplitudes, fewer than the state's " + std::to_string(state.size()));
    apply_term(state.data(), state.size(), term, out.data(), thread_hint, scale);
}

void evolve_state_by_pauli_operator(const std::vector<cd>& state, const PauliOperator& op, std::vector<cd>& out) {
    const size_t n = detail::state_qubit_count(state.size(), "evolve_state_by_pauli_operator");
    detail::check_operator_fits(op, n, "evolve_state_by_pauli_operator");
    if (&out == &state)
        throw std::runtime_error("evolve_state_by_pauli_operator: the output vector must not be the state itself");
    // Only newly created amplitudes start at zero; values already in out stay and are added to.
    out.resize(state.size());
    const size_t hint = 2;
    for (const auto& entry : op.term_map()) apply_term(state.data(), state.size(), entry.second, out.data(), hint, 1.0);
}

}  // namespace Veltra3

namespace {

void check_single(const std::vector<std::complex<double>>& state, size_t n, size_t q, const char* function) {
    // The bound of 64 keeps the shift defined. The state may be longer than 2^n amplitudes; those
    // beyond are not visited.
    if (n == 0 || n >= 64 || q >= n || state.size() < (size_t{1} << n))
        throw std::runtime_error(std::string(function) + ": qubit " + std::to_string(q) + " of " +
                                 std::to_string(n) + " qubits on a state of " + std::to_string(state.size()) +
                                 " amplitudes");
}

template <typename Update>
void for_each_pair(std::vector<std::complex<double>>& state, size_t n, size_t q, Update update) {
    std::complex<double>* a = state.data();
    const size_t low = (size_t{1} << q) - 1;
    const size_t bit = size_t{1} << q;
    Veltra3::parallel_for(static_cast<long>(size_t{1} << (n - 1)), [=](long k) {
        const auto ku = static_cast<size_t>(k);
        // For q = 1 and k = 2 this gives e = 4 with partner 6. The pairs are disjoint, so updates
        // may run at the same time as long as they touch only their two arguments.
        const size_t e = ((ku & ~low) << 1) | (ku & low);
        update(a[e], a[e | bit]);
    });
}

}  // namespace

void X_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q) {
    check_single(state, n, q, "X_evolove");
    for_each_pair(state, n, q, [](std::complex<double>& a0, std::complex<double>& a1) { std::swap(a0, a1); });
}

void Y_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q) {
    check_single(state, n, q, "Y_evolove");
    for_each_pair(state, n, q, [](std::complex<double>& a0, std::complex<double>& a1) {
        // The old a0 is saved because the next line overwrites it: the new a0 is -i * a1 and the
        // new a1 is i * a0.
        const std::complex<double> e = a0;
        a0 = {a1.imag(), -a1.real()};
        a1 = {-e.imag(), e.real()};
    });
}

void Z_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q) {
    check_single(state, n, q, "Z_evolove");
    for_each_pair(state, n, q, [](std::complex<double>&, std::complex<double>& a1) { a1 = -a1; });
}
