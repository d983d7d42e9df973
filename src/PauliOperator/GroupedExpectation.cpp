#include "GroupedExpectation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "PauliOperator/PauliStateAction.h"

namespace Veltra3::detail {

namespace {

using cd = std::complex<double>;

// Pair numbers k are taken in chunks of kChunk; inside a chunk the sign of a
// term is a table entry times one sign per chunk.
constexpr int kChunkBits = 8;
constexpr long kChunk = 1L << kChunkBits;

// One term of a group: P psi at index e reads psi at e ^ flip with the sign
// (-1)^popcount(e & phase) and the factor c = (-i)^y.
struct GroupTerm {
    uint64_t phase;
    double alpha;  // weight of Re(conj(a_e) a_f) in the pair's contribution
    double beta;   // weight of Im(conj(a_e) a_f)
};

inline double parity_sign(uint64_t x) { return (std::popcount(x) & 1) ? -1.0 : 1.0; }

// Inserts a zero bit at position h.
inline uint64_t insert_zero(uint64_t k, unsigned h) {
    const uint64_t low = (uint64_t{1} << h) - 1;
    return ((k & ~low) << 1) | (k & low);
}

// One group. Without a flip, item k is amplitude k and contributes
// |a_k|^2 * sum_t alpha_t s_t(k). With a flip (highest bit h), item k is the
// pair (e, f = e ^ flip), e = k with a zero bit inserted at h; with
// x = conj(a_e) a_f it contributes sum_t s_t(e) (alpha_t Re x + beta_t Im x),
// which covers both halves of the pair: s_t(f) = s_t(e) sigma_t with
// sigma_t = (-1)^popcount(flip & phase_t), so that
//   Re(c x) + sigma Re(c conj x) = (1 + sigma) Re(c) Re x + (sigma - 1) Im(c) Im x.
//
// Inside a chunk of kChunk consecutive items k0 + j the index is
// e = E0 | off[j] with E0 and off[j] on disjoint bits, hence
// s_t(e) = s_t(E0) s_t(off[j]): the per-term signs of the chunk's items come
// from a table of the group, the chunk's own sign multiplies the weights.
double group_pass(const cd* a, size_t n, uint64_t flip, const std::vector<GroupTerm>& terms, int threads) {
    const bool paired = flip != 0;
    const unsigned h = paired ? static_cast<unsigned>(63 - std::countl_zero(flip)) : 0;
    const long items = paired ? (1L << (n - 1)) : (1L << n);
    const long chunk = std::min(kChunk, items);
    const size_t count = terms.size();
    auto index_of = [&](uint64_t k) { return paired ? insert_zero(k, h) : k; };

    // Offsets of the items of a chunk (chunk starts are multiples of
    // `chunk`, so E0 = index_of(k0) has no bit in common with them).
    std::vector<uint64_t> off(static_cast<size_t>(chunk)), off_f(static_cast<size_t>(chunk));
    uint64_t span = 0;
    for (long j = 0; j < chunk; ++j) {
        off[static_cast<size_t>(j)] = index_of(static_cast<uint64_t>(j));
        span |= off[static_cast<size_t>(j)];
    }
    const uint64_t flip_low = flip & span, flip_high = flip & ~span;
    for (long j = 0; j < chunk; ++j) off_f[static_cast<size_t>(j)] = off[static_cast<size_t>(j)] ^ flip_low;
    // No bit inserted inside a chunk: its items are consecutive amplitudes.
    const bool contiguous = span == static_cast<uint64_t>(chunk - 1);
    // sign[t * chunk + j] = s_t(off[j]).
    std::vector<double> sign(count * static_cast<size_t>(chunk));
    for (size_t t = 0; t < count; ++t)
        for (long j = 0; j < chunk; ++j)
            sign[t * static_cast<size_t>(chunk) + static_cast<size_t>(j)] =
                parity_sign(off[static_cast<size_t>(j)] & terms[t].phase);

    const long chunks = items / chunk;
    const long parts = parallel_parts(chunks, threads);
    std::vector<double> partial(static_cast<size_t>(parts), 0.0);
    parallel_ranges(chunks, threads, [&](int part, long begin, long end) {
        std::vector<double> wa(static_cast<size_t>(chunk)), wb(static_cast<size_t>(chunk));
        std::vector<double> xr(static_cast<size_t>(chunk)), xi(static_cast<size_t>(chunk));
        double* const A = wa.data();
        double* const B = wb.data();
        double* const XR = xr.data();
        double* const XI = xi.data();
        const uint64_t* const O = off.data();
        const uint64_t* const OF = off_f.data();
        double sum = 0.0;
        for (long c = begin; c < end; ++c) {
            const uint64_t e0 = index_of(static_cast<uint64_t>(c * chunk));
            const cd* const pe = a + e0;
            const cd* const pf = a + (e0 ^ flip_high);
            auto product = [&](long j, const cd& u, const cd& v) {
                XR[j] = u.real() * v.real() + u.imag() * v.imag();
                XI[j] = u.real() * v.imag() - u.imag() * v.real();
            };
            if (contiguous)
                for (long j = 0; j < chunk; ++j) product(j, pe[j], pf[static_cast<uint64_t>(j) ^ flip_low]);
            else
                for (long j = 0; j < chunk; ++j) product(j, pe[O[j]], pf[OF[j]]);
            std::fill(A, A + chunk, 0.0);
            if (paired) std::fill(B, B + chunk, 0.0);
            for (size_t t = 0; t < count; ++t) {
                const double s = parity_sign(e0 & terms[t].phase);
                const double alpha = s * terms[t].alpha, beta = s * terms[t].beta;
                const double* const S = sign.data() + t * static_cast<size_t>(chunk);
                for (long j = 0; j < chunk; ++j) A[j] += alpha * S[j];
                if (paired)
                    for (long j = 0; j < chunk; ++j) B[j] += beta * S[j];
            }
            double local = 0.0;
            if (paired)
                for (long j = 0; j < chunk; ++j) local += XR[j] * A[j] + XI[j] * B[j];
            else
                for (long j = 0; j < chunk; ++j) local += XR[j] * A[j];
            sum += local;
        }
        partial[static_cast<size_t>(part)] = sum;
    });
    double total = 0.0;
    for (double v : partial) total += v;
    return total;
}

}  // namespace

double grouped_expectation(const std::vector<cd>& state, const PauliOperator& op, int threads) {
    const auto n = static_cast<size_t>(std::countr_zero(state.size()));
    double value = 0.0;
    std::map<uint64_t, std::vector<GroupTerm>> groups;
    for (const auto& entry : op.term_map()) {
        const HamiltonianPauli::PauliTerm& term = entry.second;
        const double coef = term.coef().real();
        const PauliMasks m = pauli_masks(term);
        if (m.flip == 0 && m.phase == 0) {
            value += coef;
            continue;
        }
        cd c = 1.0;
        add_y_phase(m.y_count, c);
        const double sigma = parity_sign(m.flip & m.phase);
        // Without a flip each amplitude is its own partner: |a|^2 Re(c).
        const double alpha = m.flip == 0 ? coef * c.real() : coef * (1.0 + sigma) * c.real();
        const double beta = m.flip == 0 ? 0.0 : coef * (sigma - 1.0) * c.imag();
        groups[m.flip].push_back({m.phase, alpha, beta});
    }
    const int team = std::min(threads, _omp_thread_num(state.size()));
    for (const auto& [flip, terms] : groups) value += group_pass(state.data(), n, flip, terms, std::max(team, 1));
    return value;
}

}  // namespace Veltra3::detail
