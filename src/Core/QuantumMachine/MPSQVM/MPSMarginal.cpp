#include "Core/QuantumMachine/MPSQVM/MPSMarginal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

#include "Core/QuantumMachine/MPSQVM/MPSParallel.h"

namespace Veltra3::detail {

namespace {

using Eigen::Index;
using cd = std::complex<double>;

// `count` environments of dim x dim entries, environment e in rows
// e * dim .. e * dim + dim - 1. `diagonal`: the one environment is a
// diagonal matrix (the start of a sweep), which a step multiplies in by
// scaling rows.
struct Envs {
    Index dim = 1;
    size_t count = 1;
    bool diagonal = false;
    MPSMatrix data;
    cd* env(size_t e) { return data.data() + static_cast<Index>(e) * dim * dim; }
    const cd* env(size_t e) const { return data.data() + static_cast<Index>(e) * dim * dim; }
};

Index left_dim(const QStateMPS& s, size_t p) { return s.gammas[p].slices[0].rows(); }
Index right_dim(const QStateMPS& s, size_t p) { return s.gammas[p].slices[0].cols(); }

// The most sites a sweep passes in one step.
constexpr size_t kMaxBlock = 3;

// Multiply-adds of passing one environment through a block of `patterns`
// = 2^m bit patterns, `open` of its sites listed, from dimension din to
// dout: the product with all patterns at once, then one product per
// pattern for every environment made (for a block without listed sites,
// one product over all patterns).
double block_cost(double din, double dout, double patterns, size_t open, bool density, bool diagonal) {
    const double first = diagonal ? patterns * din * dout : patterns * din * din * dout;
    return first + (density ? std::ldexp(1.0, static_cast<int>(open)) : 1.0) * patterns * din * dout * dout;
}

// Multiply-adds of building the matrix of the block of m sites from p0.
double build_cost(const QStateMPS& s, size_t p0, size_t m) {
    double cost = 0, patterns = 2;
    for (size_t i = 1; i < m; ++i) {
        patterns *= 2;
        cost += patterns * double(left_dim(s, p0)) * double(left_dim(s, p0 + i)) * double(right_dim(s, p0 + i));
    }
    return cost;
}

// The sites p0 .. p0 + m - 1 as the matrix [B_0 ... B_(2^m - 1)] that a
// sweep passes environments through, B_x = B_p0[x_0] ... B_(p0+m-1)[x_(m-1)]
// for the pattern x of the sites (p0 the most significant bit), with
// B_p[s] = Gamma_p[s] diag(lambda_p) (Gamma_p[s] at the right end): din x
// 2^m dout for the left sweep, each B_x transposed for the right sweep.
MPSMatrix block_matrix(const QStateMPS& s, size_t p0, size_t m, bool from_right) {
    std::vector<MPSMatrix> slices;
    for (size_t p = p0; p < p0 + m; ++p) {
        MPSMatrix g[2] = {s.gammas[p].slices[0], s.gammas[p].slices[1]};
        if (p + 1 < s.gammas.size() && !is_trivial_bond(s.lambdas[p]))
            for (MPSMatrix& x : g) x = x * s.lambdas[p].cast<cd>().asDiagonal();
        if (slices.empty()) {
            slices = {std::move(g[0]), std::move(g[1])};
            continue;
        }
        std::vector<MPSMatrix> next(2 * slices.size());
        for (size_t x = 0; x < slices.size(); ++x)
            for (size_t b = 0; b < 2; ++b) product(slices[x], g[b], next[2 * x + b]);
        slices = std::move(next);
    }
    const Index din = slices[0].rows(), dout = slices[0].cols(), patterns = Index{1} << m;
    MPSMatrix out(from_right ? dout : din, patterns * (from_right ? din : dout));
    for (Index x = 0; x < patterns; ++x) {
        if (from_right)
            out.middleCols(x * din, din) = slices[static_cast<size_t>(x)].transpose();
        else
            out.middleCols(x * dout, dout) = slices[static_cast<size_t>(x)];
    }
    return out;
}

// The products of a step go in chunks of environments whose products with
// the block hold at most this many entries (at least one environment).
constexpr Index kChunkEntries = Index{1} << 13;

// x's bits placed at the pattern bits `bits` (bit i of x at bits[i]).
size_t spread_bits(size_t x, const std::vector<size_t>& bits) {
    size_t out = 0;
    for (size_t i = 0; i < bits.size(); ++i) out |= ((x >> i) & 1U) << bits[i];
    return out;
}

// Passes the environments through the block [B_0 ... B_(P-1)] (din x P dout):
//   unlisted sites summed:  L' = sum_x B_x^H L B_x
//   listed bits o (ket) and o' (bra), summed over the unlisted bits u:
//     L'(digit(o, o') count + e) = sum_u B_(o', u)^H L(e) B_(o, u)
// (for probabilities o' = o and only those are made). open_bits[i] is the
// pattern bit of the listed site whose outcome is digit i of `digit`
// (base 2, or base 4 with 2 ket + bra for a density matrix); the block's
// digits are more significant than those of the environment passing.
// The right sweep runs the same steps on the transposed blocks with the
// transposed environments: (B R B'^H)^T = conj(B') R^T B^T.
//
// L [B_0 ... B_(P-1)] is one product for a chunk of environments;
// row-major, the block of one environment read as P din x dout has rows
// (a, x), as does the block matrix, so the sum over all patterns is one
// product over P din.
void pass_block(const MPSMatrix& site, size_t m, const std::vector<size_t>& open_bits, bool density, const Envs& in,
                Envs& out) {
    const Index patterns = Index{1} << m, din = site.rows(), dout = site.cols() / patterns;
    const size_t listed = open_bits.size(), outcomes = size_t{1} << listed, n = in.count;
    const size_t base = density ? 4 : 2, grow = density ? outcomes * outcomes : outcomes;
    std::vector<size_t> traced_bits;
    for (size_t b = 0; b < m; ++b)
        if (std::find(open_bits.begin(), open_bits.end(), b) == open_bits.end()) traced_bits.push_back(b);
    const size_t unlisted = size_t{1} << traced_bits.size();
    out.dim = dout;
    out.count = n * grow;
    out.diagonal = false;
    out.data.resize(static_cast<Index>(out.count) * dout, dout);
    const Index chunk = std::max<Index>(1, kChunkEntries / (din * patterns * dout));
    const auto work = static_cast<std::int64_t>(
        double(n) * block_cost(double(din), double(dout), double(patterns), listed, density, in.diagonal));
    const cd* b = site.data();
    const Index row = patterns * dout;
    // Chunks are the parts shared out, so that every product has the same
    // shape, and rounding, on any number of threads.
    const auto chunks = static_cast<std::int64_t>((static_cast<Index>(n) + chunk - 1) / chunk);
    split_loop(chunks, work, [&](std::int64_t begin, std::int64_t end) {
        MPSMatrix t(std::min<Index>(chunk, static_cast<Index>(n)) * din, row);
        for (std::int64_t c = begin; c < end; ++c) {
            const Index c0 = c * chunk, count = std::min<Index>(chunk, static_cast<Index>(n) - c0);
            if (in.diagonal) {
                for (Index r = 0; r < din; ++r) t.row(r) = in.data(r, r) * site.row(r);
            } else {
                gemm_op('N', 'N', count * din, row, din, in.env(static_cast<size_t>(c0)), din, b, row, false,
                        t.data(), row);
            }
            for (Index i = 0; i < count; ++i) {
                const auto e = static_cast<size_t>(c0 + i);
                const cd* te = t.data() + i * din * row;
                if (listed == 0) {
                    gemm_op('C', 'N', dout, dout, patterns * din, b, dout, te, dout, false, out.env(e), dout);
                    continue;
                }
                for (size_t ket = 0; ket < outcomes; ++ket)
                    for (size_t bra = density ? 0 : ket; bra < (density ? outcomes : ket + 1); ++bra) {
                        size_t digit = 0, power = 1;
                        for (size_t j = 0; j < listed; ++j, power *= base)
                            digit += (density ? 2 * ((ket >> j) & 1U) + ((bra >> j) & 1U) : (ket >> j) & 1U) * power;
                        cd* o = out.env(digit * n + e);
                        for (size_t u = 0; u < unlisted; ++u) {
                            const size_t rest = spread_bits(u, traced_bits);
                            const auto xk = static_cast<Index>(spread_bits(ket, open_bits) | rest);
                            const auto xb = static_cast<Index>(spread_bits(bra, open_bits) | rest);
                            gemm_op('C', 'N', dout, dout, din, b + xb * dout, row, te + xk * dout, row, u > 0, o, dout);
                        }
                    }
            }
        }
    });
}

// The environment diag(values^2) (values null: the identity) of dimension d.
Envs start(Index d, const Eigen::VectorXd* values) {
    Envs e;
    e.dim = d;
    e.count = 1;
    e.diagonal = true;
    e.data = MPSMatrix::Zero(d, d);
    for (Index i = 0; i < d; ++i) e.data(i, i) = values != nullptr ? (*values)(i) * (*values)(i) : 1.0;
    return e;
}

// Rows of one block of the final traces: the block's traces are gathered
// in a buffer of this many entries at most before they are placed.
constexpr size_t kTraceBlock = size_t{1} << 14;

size_t saturate(double bytes) { return bytes >= 1.8e19 ? SIZE_MAX : static_cast<size_t>(bytes); }

// The pattern bits of the listed sites of the block of m sites from
// offset i of the span, in the order of their digits: ascending positions
// for the left sweep, descending for the right one.
std::vector<size_t> open_bits_of(const std::vector<char>& listed, size_t i, size_t m, bool from_right) {
    std::vector<size_t> bits;
    for (size_t q = 0; q < m; ++q)
        if (listed[i + q]) bits.push_back(m - 1 - q);
    if (from_right) std::reverse(bits.begin(), bits.end());
    return bits;
}

}  // namespace

MarginalPlan plan_marginal(const QStateMPS& state, const std::vector<size_t>& positions, bool density) {
    const size_t first = positions.front(), last = positions.back(), span = last - first + 1;
    const double mult = density ? 4.0 : 2.0, threads = mps_threads();
    std::vector<char> listed(span, 0);
    for (size_t p : positions) listed[p - first] = 1;
    std::vector<size_t> before(span + 1, 0);  // listed sites before offset i
    for (size_t i = 0; i < span; ++i) before[i + 1] = before[i] + static_cast<size_t>(listed[i]);
    auto envs_at = [&](size_t i, bool from_right) {
        return std::pow(mult, double(from_right ? before[span] - before[i] : before[i]));
    };
    auto bond = [&](size_t i) {  // the bond left of offset i of the span
        return double(i < span ? left_dim(state, first + i) : right_dim(state, last));
    };

    // Cheapest cover of offsets [0, i) by the left sweep, of [i, span) by
    // the right one, in blocks of at most kMaxBlock sites; each block costs
    // its build and its pass of the environments that reach it.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> cl(span + 1, inf), cr(span + 1, inf);
    std::vector<size_t> ml(span + 1, 0), mr(span + 1, 0);
    cl[0] = 0;
    for (size_t i = 1; i <= span; ++i)
        for (size_t m = 1; m <= std::min(kMaxBlock, i); ++m) {
            const size_t j = i - m;
            const double c = cl[j] + build_cost(state, first + j, m) +
                             envs_at(j, false) * block_cost(bond(j), bond(i), std::ldexp(1.0, int(m)),
                                                            before[i] - before[j], density, j == 0);
            if (c < cl[i]) {
                cl[i] = c;
                ml[i] = m;
            }
        }
    cr[span] = 0;
    for (size_t i = span; i-- > 0;)
        for (size_t m = 1; m <= std::min(kMaxBlock, span - i); ++m) {
            const size_t j = i + m;
            const double c = cr[j] + build_cost(state, first + i, m) +
                             envs_at(j, true) * block_cost(bond(j), bond(i), std::ldexp(1.0, int(m)),
                                                           before[j] - before[i], density, j == span);
            if (c < cr[i]) {
                cr[i] = c;
                mr[i] = m;
            }
        }

    MarginalPlan plan;
    plan.cost = inf;
    for (size_t t = 0; t <= span; ++t) {
        const double cost = cl[t] + cr[t] + envs_at(t, false) * envs_at(t, true) * bond(t) * bond(t);
        if (cost < plan.cost) {
            plan.cost = cost;
            plan.split = t;
        }
    }
    plan.left_blocks.clear();
    plan.right_blocks.clear();
    for (size_t i = plan.split; i > 0; i -= ml[i]) plan.left_blocks.insert(plan.left_blocks.begin(), ml[i]);
    for (size_t i = plan.split; i < span; i += mr[i]) plan.right_blocks.insert(plan.right_blocks.begin(), mr[i]);

    // Entries held at the peak: a step holds the environments before and
    // after it, its block's matrix and the slices it is built from, and on
    // each thread the products of a chunk with the block; the left sweep's
    // last environments stay through the right sweep; the final traces
    // hold a block of traces a thread (complex, or real for probabilities:
    // half an entry each) beside the output indices of every environment
    // (two words, an entry, each).
    auto step = [&](double n_in, double n_out, double din, double dout, double patterns) {
        const double chunk = std::max(1.0, std::floor(double(kChunkEntries) / (din * patterns * dout)));
        const double alive = std::min(threads, std::ceil(n_in / chunk));
        return n_in * din * din + n_out * dout * dout + 2 * din * patterns * dout +
               alive * std::min(chunk, n_in) * din * patterns * dout;
    };
    double left_peak = bond(0) * bond(0), right_peak = bond(span) * bond(span);
    for (size_t i = 0, b = 0; b < plan.left_blocks.size(); i += plan.left_blocks[b++]) {
        const size_t m = plan.left_blocks[b];
        left_peak = std::max(left_peak, step(envs_at(i, false), envs_at(i + m, false), bond(i), bond(i + m),
                                             std::ldexp(1.0, int(m))));
    }
    for (size_t i = span, b = 0; b < plan.right_blocks.size(); ++b) {
        const size_t m = plan.right_blocks[b];
        right_peak = std::max(right_peak, step(envs_at(i, true), envs_at(i - m, true), bond(i), bond(i - m),
                                               std::ldexp(1.0, int(m))));
        i -= m;
    }
    const double dm = bond(plan.split), nl = envs_at(plan.split, false), nr = envs_at(plan.split, true);
    const double rows = std::max(1.0, std::floor(double(kTraceBlock) / nr));
    const double traces_held =
        std::min(threads, std::ceil(nl / rows)) * std::min(rows, nl) * nr * (density ? 1.0 : 0.5);
    const double entries =
        std::max(left_peak, nl * dm * dm + std::max(right_peak, nr * dm * dm + traces_held + nl + nr));
    plan.bytes = saturate(entries * sizeof(cd));

    plan.dense_cost = inf;
    if (span == positions.size()) {
        // The block's rows double at each site: before site i, 2^i dl0 rows
        // times the bonds at its sides, once per slice; then the squared
        // norms of the 2^k rows of dl0 dr entries, or their products.
        const double dl0 = bond(0);
        double rows_now = 2 * dl0, cost = 0;
        for (size_t i = 1; i < span; ++i) {
            cost += rows_now * bond(i) * bond(i + 1) * 2;
            rows_now *= 2;
        }
        const double outcomes = rows_now / dl0;
        cost += (density ? outcomes : 1.0) * outcomes * dl0 * bond(span);
        plan.dense_cost = cost;
    }
    return plan;
}

void contract_marginal(const QStateMPS& state, const std::vector<size_t>& positions, bool density,
                       const MarginalPlan& plan, const std::vector<size_t>& out_bit, void* out) {
    const size_t first = positions.front(), last = positions.back(), span = last - first + 1;
    std::vector<char> listed(span, 0);
    for (size_t p : positions) listed[p - first] = 1;

    const SerialEigen serial;
    Envs left = start(left_dim(state, first), first > 0 ? &state.lambdas[first - 1] : nullptr);
    for (size_t i = 0, b = 0; b < plan.left_blocks.size(); i += plan.left_blocks[b++]) {
        const size_t m = plan.left_blocks[b];
        Envs next;
        pass_block(block_matrix(state, first + i, m, false), m, open_bits_of(listed, i, m, false), density, left,
                   next);
        left = std::move(next);
    }
    // The right sweep holds S = R^T.
    Envs right = start(right_dim(state, last), nullptr);
    for (size_t i = span, b = 0; b < plan.right_blocks.size(); ++b) {
        const size_t m = plan.right_blocks[b];
        i -= m;
        Envs next;
        pass_block(block_matrix(state, first + i, m, true), m, open_bits_of(listed, i, m, true), density, right,
                   next);
        right = std::move(next);
    }

    const Index dm = left.dim, d2 = dm * dm;
    const auto nl = static_cast<std::int64_t>(left.count), nr = static_cast<std::int64_t>(right.count);
    // Output index of each left and right environment: digit j of a left
    // index is the listed position of rank j, digit j of a right index the
    // one of rank k - 1 - j (binary digits for probabilities; base 4, 2 ket
    // + bra, for a density matrix, whose ket and bra indices come apart).
    const size_t k = positions.size();
    const auto left_listed =
        static_cast<size_t>(std::count(listed.begin(), listed.begin() + static_cast<long>(plan.split), 1));
    const size_t right_listed = k - left_listed, base = density ? 4 : 2;
    auto indices = [&](size_t count, size_t digits, bool from_right, std::vector<size_t>& ket,
                       std::vector<size_t>& bra) {
        ket.assign(count, 0);
        bra.assign(count, 0);
        for (size_t x = 0; x < count; ++x) {
            size_t rest = x;
            for (size_t j = 0; j < digits; ++j, rest /= base) {
                const size_t bit = out_bit[from_right ? k - 1 - j : j], d = rest % base;
                ket[x] |= (density ? d >> 1 : d) << bit;
                bra[x] |= (density ? d & 1U : d) << bit;
            }
        }
    };
    std::vector<size_t> lk, lb, rk, rb;
    indices(left.count, left_listed, false, lk, lb);
    indices(right.count, right_listed, true, rk, rb);

    // tr(L R) = sum_ij L_ji S_ji: the traces of blocks of left environments
    // with every right one, by one product each, placed as they come.
    const std::int64_t rows = std::max<std::int64_t>(1, static_cast<std::int64_t>(kTraceBlock) / nr);
    const std::int64_t blocks = (nl + rows - 1) / rows;
    if (!density) {
        // S = R^T = conj(R) for the Hermitian R: the real part of the sum is
        // the dot product of L and conj(S) as real arrays.
        right.data = right.data.conjugate();  // in place: no second copy of the environments
        auto* p = static_cast<double*>(out);
        const auto* l = reinterpret_cast<const double*>(left.data.data());
        const auto* r = reinterpret_cast<const double*>(right.data.data());
        split_loop(blocks, nl * nr * d2, [&](std::int64_t begin, std::int64_t end) {
            std::vector<double> traces(static_cast<size_t>(std::min(rows, nl) * nr));
            for (std::int64_t b = begin; b < end; ++b) {
                const std::int64_t r0 = b * rows, count = std::min(rows, nl - r0);
                gemm_real_abt(count, nr, 2 * d2, l + r0 * 2 * d2, 2 * d2, r, 2 * d2, traces.data(), nr);
                for (std::int64_t i = 0; i < count; ++i)
                    for (std::int64_t j = 0; j < nr; ++j)
                        p[lk[static_cast<size_t>(r0 + i)] | rk[static_cast<size_t>(j)]] =
                            std::max(traces[static_cast<size_t>(i * nr + j)], 0.0);
            }
        });
        return;
    }

    const size_t full = size_t{1} << k;
    auto* rho = static_cast<cd*>(out);
    split_loop(blocks, nl * nr * d2, [&](std::int64_t begin, std::int64_t end) {
        MPSMatrix traces(std::min(rows, nl), nr);
        for (std::int64_t b = begin; b < end; ++b) {
            const std::int64_t r0 = b * rows, count = std::min(rows, nl - r0);
            gemm_op('N', 'T', count, nr, d2, left.env(static_cast<size_t>(r0)), d2, right.data.data(), d2, false,
                    traces.data(), nr);
            for (std::int64_t i = 0; i < count; ++i) {
                const auto el = static_cast<size_t>(r0 + i);
                for (std::int64_t j = 0; j < nr; ++j) {
                    const auto er = static_cast<size_t>(j);
                    rho[(lk[el] | rk[er]) * full + (lb[el] | rb[er])] = traces(i, j);
                }
            }
        }
    });
    // An entry and its mirror come from different environments: both are
    // set from their mean, so that the matrix is Hermitian to the last bit.
    // A diagonal entry is a probability, at least 0 as pmeasure's are (an
    // impossible outcome's traces cancel to rounding of either sign).
    for (size_t i = 0; i < full; ++i) {
        rho[i * full + i] = std::max(rho[i * full + i].real(), 0.0);
        for (size_t j = i + 1; j < full; ++j) {
            const cd m = 0.5 * (rho[i * full + j] + std::conj(rho[j * full + i]));
            rho[i * full + j] = m;
            rho[j * full + i] = std::conj(m);
        }
    }
}

}  // namespace Veltra3::detail
