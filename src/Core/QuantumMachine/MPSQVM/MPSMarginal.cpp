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

// What a site does to the environments passing it.
enum class Pass { Traced, Probability, Density };

// `count` environments of dim x dim entries, environment e in rows
// e * dim .. e * dim + dim - 1. `diagonal`: the one environment is a
// diagonal matrix (the start of a sweep), which a site multiplies in by
// scaling rows or columns.
struct Envs {
    Index dim = 1;
    size_t count = 1;
    bool diagonal = false;
    MPSMatrix data;
    cd* env(size_t e) { return data.data() + static_cast<Index>(e) * dim * dim; }
    const cd* env(size_t e) const { return data.data() + static_cast<Index>(e) * dim * dim; }
};

// Environments made per environment passing a site.
size_t growth(Pass pass) { return pass == Pass::Traced ? 1 : pass == Pass::Probability ? 2 : 4; }

// The bond values right of position p, or null where there is nothing to
// scale by (the right end, a trivial bond).
const Eigen::VectorXd* right_values(const QStateMPS& s, size_t p) {
    if (p + 1 >= s.gammas.size() || is_trivial_bond(s.lambdas[p])) return nullptr;
    return &s.lambdas[p];
}

Index left_dim(const QStateMPS& s, size_t p) { return s.gammas[p].slices[0].rows(); }
Index right_dim(const QStateMPS& s, size_t p) { return s.gammas[p].slices[0].cols(); }

// Multiply-adds of a site passing one environment (dl, dr its bonds):
// the products with the two slices before the sum, then one product per
// environment made.
double left_cost(double dl, double dr, Pass pass, bool diagonal) {
    return 2 * (diagonal ? dl * dr : dl * dl * dr) + (pass == Pass::Density ? 4 : 2) * dl * dr * dr;
}
double right_cost(double dl, double dr, Pass pass, bool diagonal) {
    return 2 * (diagonal ? dl * dr : dl * dr * dr) + (pass == Pass::Density ? 4 : 2) * dl * dl * dr;
}

// The density-matrix environments are indexed ket * side + bra, side = 2^j
// for j listed sites passed.
size_t side_of(size_t count) {
    size_t side = 1;
    while (side * side < count) side *= 2;
    return side;
}

// out = diag(lambda) out diag(lambda) for a d x d block.
void scale_both(cd* out, Index d, const Eigen::VectorXd* lambda) {
    if (lambda == nullptr) return;
    for (Index i = 0; i < d; ++i)
        for (Index j = 0; j < d; ++j) out[i * d + j] *= (*lambda)(i) * (*lambda)(j);
}

// Moves the left environments across position p:
//   traced:      L' = sum_s B_s^H L B_s
//   probability: L'(2e + s) = B_s^H L(e) B_s
//   density:     L'((2a + s) 2 side + 2b + t) = B_t^H L(a side + b) B_s
// with B_s = Gamma_s diag(lambda_p), computed as diag(lambda) Gamma^H (L Gamma) diag(lambda).
void left_step(const QStateMPS& s, size_t p, Pass pass, const Envs& in, Envs& out) {
    const MPSMatrix& g0 = s.gammas[p].slices[0];
    const MPSMatrix& g1 = s.gammas[p].slices[1];
    const Index dl = g0.rows(), dr = g0.cols();
    const Eigen::VectorXd* lambda = right_values(s, p);
    const size_t side = side_of(in.count), grow = growth(pass);
    out.dim = dr;
    out.count = in.count * grow;
    out.diagonal = false;
    out.data.resize(static_cast<Index>(out.count) * dr, dr);
    const auto work = static_cast<std::int64_t>(static_cast<double>(in.count) *
                                                left_cost(double(dl), double(dr), pass, in.diagonal));
    split_loop(static_cast<std::int64_t>(in.count), work, [&](std::int64_t begin, std::int64_t end) {
        MPSMatrix t[2] = {MPSMatrix(dl, dr), MPSMatrix(dl, dr)};
        const MPSMatrix* g[2] = {&g0, &g1};
        for (auto e = static_cast<size_t>(begin); e < static_cast<size_t>(end); ++e) {
            const cd* l = in.env(e);
            for (int b = 0; b < 2; ++b) {
                if (in.diagonal)
                    for (Index r = 0; r < dl; ++r) t[b].row(r) = l[r * dl + r] * g[b]->row(r);
                else
                    gemm_op('N', 'N', dl, dr, dl, l, dl, g[b]->data(), dr, false, t[b].data(), dr);
            }
            auto product = [&](int ket, int bra, cd* o, bool accumulate) {
                gemm_op('C', 'N', dr, dr, dl, g[bra]->data(), dr, t[ket].data(), dr, accumulate, o, dr);
            };
            if (pass == Pass::Traced) {
                cd* o = out.env(e);
                product(0, 0, o, false);
                product(1, 1, o, true);
                scale_both(o, dr, lambda);
            } else if (pass == Pass::Probability) {
                for (int b = 0; b < 2; ++b) {
                    cd* o = out.env(2 * e + static_cast<size_t>(b));
                    product(b, b, o, false);
                    scale_both(o, dr, lambda);
                }
            } else {
                const size_t a = e / side, c = e % side;
                for (int ket = 0; ket < 2; ++ket)
                    for (int bra = 0; bra < 2; ++bra) {
                        cd* o = out.env((2 * a + static_cast<size_t>(ket)) * 2 * side + 2 * c +
                                        static_cast<size_t>(bra));
                        product(ket, bra, o, false);
                        scale_both(o, dr, lambda);
                    }
            }
        }
    });
}

// Moves the right environments across position p:
//   traced:      R' = sum_s B_s R B_s^H
//   probability: R'(s count + e) = B_s R(e) B_s^H
//   density:     R'((s side + a) 2 side + t side + b) = B_s R(a side + b) B_t^H
// computed as Gamma_s (diag(lambda) R diag(lambda)) Gamma_t^H.
void right_step(const QStateMPS& s, size_t p, Pass pass, const Envs& in, Envs& out) {
    const MPSMatrix& g0 = s.gammas[p].slices[0];
    const MPSMatrix& g1 = s.gammas[p].slices[1];
    const Index dl = g0.rows(), dr = g0.cols();
    const Eigen::VectorXd* lambda = right_values(s, p);
    const size_t side = side_of(in.count), grow = growth(pass);
    out.dim = dl;
    out.count = in.count * grow;
    out.diagonal = false;
    out.data.resize(static_cast<Index>(out.count) * dl, dl);
    const auto work = static_cast<std::int64_t>(static_cast<double>(in.count) *
                                                right_cost(double(dl), double(dr), pass, in.diagonal));
    split_loop(static_cast<std::int64_t>(in.count), work, [&](std::int64_t begin, std::int64_t end) {
        MPSMatrix q[2] = {MPSMatrix(dl, dr), MPSMatrix(dl, dr)};
        MPSMatrix scaled(lambda != nullptr && !in.diagonal ? dr : 0, dr);
        const MPSMatrix* g[2] = {&g0, &g1};
        for (auto e = static_cast<size_t>(begin); e < static_cast<size_t>(end); ++e) {
            const cd* r = in.env(e);
            if (in.diagonal) {
                Eigen::VectorXcd w(dr);
                for (Index c = 0; c < dr; ++c) w(c) = r[c * dr + c] * (lambda ? (*lambda)(c) * (*lambda)(c) : 1.0);
                for (int b = 0; b < 2; ++b) q[b] = *g[b] * w.asDiagonal();
            } else {
                if (lambda != nullptr) {
                    for (Index i = 0; i < dr; ++i)
                        for (Index j = 0; j < dr; ++j) scaled(i, j) = r[i * dr + j] * ((*lambda)(i) * (*lambda)(j));
                    r = scaled.data();
                }
                for (int b = 0; b < 2; ++b)
                    gemm_op('N', 'N', dl, dr, dr, g[b]->data(), dr, r, dr, false, q[b].data(), dr);
            }
            auto product = [&](int ket, int bra, cd* o, bool accumulate) {
                gemm_op('N', 'C', dl, dl, dr, q[ket].data(), dr, g[bra]->data(), dr, accumulate, o, dl);
            };
            if (pass == Pass::Traced) {
                cd* o = out.env(e);
                product(0, 0, o, false);
                product(1, 1, o, true);
            } else if (pass == Pass::Probability) {
                for (int b = 0; b < 2; ++b) product(b, b, out.env(static_cast<size_t>(b) * in.count + e), false);
            } else {
                const size_t a = e / side, c = e % side;
                for (int ket = 0; ket < 2; ++ket)
                    for (int bra = 0; bra < 2; ++bra)
                        product(ket, bra,
                                out.env((static_cast<size_t>(ket) * side + a) * 2 * side +
                                        static_cast<size_t>(bra) * side + c),
                                false);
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

// Rows of one block of the density matrix's final traces: the block's
// traces are gathered in a buffer of this many entries at most before they
// are placed.
constexpr size_t kTraceBlock = size_t{1} << 14;

size_t saturate(double bytes) {
    return bytes >= 1.8e19 ? SIZE_MAX : static_cast<size_t>(bytes);
}

}  // namespace

MarginalPlan plan_marginal(const QStateMPS& state, const std::vector<size_t>& positions, bool density) {
    const size_t first = positions.front(), last = positions.back(), span = last - first + 1;
    const Pass open = density ? Pass::Density : Pass::Probability;
    const double mult = density ? 4.0 : 2.0;
    std::vector<char> listed(span, 0);
    for (size_t p : positions) listed[p - first] = 1;

    // Environments after the first i sites (nl) and after sites i .. span-1
    // (nr), the cost of getting there (cl, cr) and the most entries held on
    // the way (pl, pr): a step holds the environments before and after it
    // and, on each thread, the two products with the slices and a scaled
    // copy of an environment.
    const double threads = mps_threads();
    std::vector<double> nl(span + 1), cl(span + 1), pl(span + 1), nr(span + 1), cr(span + 1), pr(span + 1);
    nl[0] = 1;
    const auto dl0 = double(left_dim(state, first));
    cl[0] = 0;
    pl[0] = dl0 * dl0;
    for (size_t i = 0; i < span; ++i) {
        const size_t p = first + i;
        const double dl = double(left_dim(state, p)), dr = double(right_dim(state, p));
        const Pass pass = listed[i] ? open : Pass::Traced;
        nl[i + 1] = nl[i] * (listed[i] ? mult : 1.0);
        cl[i + 1] = cl[i] + nl[i] * left_cost(dl, dr, pass, i == 0);
        const double work_space = std::min(threads, nl[i]) * (2 * dl * dr);
        pl[i + 1] = std::max(pl[i], nl[i] * dl * dl + nl[i + 1] * dr * dr + work_space);
    }
    nr[span] = 1;
    cr[span] = 0;
    const auto dr_end = double(right_dim(state, last));
    pr[span] = dr_end * dr_end;
    for (size_t i = span; i-- > 0;) {
        const size_t p = first + i;
        const double dl = double(left_dim(state, p)), dr = double(right_dim(state, p));
        const Pass pass = listed[i] ? open : Pass::Traced;
        nr[i] = nr[i + 1] * (listed[i] ? mult : 1.0);
        cr[i] = cr[i + 1] + nr[i + 1] * right_cost(dl, dr, pass, i + 1 == span);
        const double work_space = std::min(threads, nr[i + 1]) * (2 * dl * dr + dr * dr);
        pr[i] = std::max(pr[i + 1], nr[i + 1] * dr * dr + nr[i] * dl * dl + work_space);
    }

    MarginalPlan plan;
    plan.cost = std::numeric_limits<double>::infinity();
    double best_entries = 0;
    for (size_t t = 0; t <= span; ++t) {
        const double dm = t == 0 ? dl0 : double(right_dim(state, first + t - 1));
        const double traces = nl[t] * nr[t] * dm * dm;
        const double cost = cl[t] + cr[t] + traces;
        if (cost < plan.cost) {
            plan.cost = cost;
            plan.split = t;
            // The final traces: the right environments transposed for a
            // density matrix, and on each thread a block of traces (complex,
            // or real for probabilities: half an entry each).
            const double left_final = nl[t] * dm * dm, right_final = nr[t] * dm * dm;
            const double rows = std::max(1.0, std::floor(double(kTraceBlock) / nr[t]));
            const double blocks = std::ceil(nl[t] / rows);
            const double block = std::min(rows, nl[t]) * nr[t] * (density ? 1.0 : 0.5);
            const double traces_held = (density ? right_final : 0.0) + std::min(threads, blocks) * block;
            best_entries = std::max(pl[t], left_final + std::max(pr[t], right_final + traces_held));
        }
    }
    plan.bytes = saturate(best_entries * sizeof(cd));

    plan.dense_cost = std::numeric_limits<double>::infinity();
    if (span == positions.size()) {
        // The block's rows double at each site: before site i, 2^i dl0 rows
        // times the bonds at its sides, once per slice; then the squared
        // norms of the 2^k rows of dl0 dr entries, or their products.
        double rows = 2 * dl0, cost = 0;
        for (size_t i = 1; i < span; ++i) {
            const size_t p = first + i;
            cost += rows * double(left_dim(state, p)) * double(right_dim(state, p)) * 2;
            rows *= 2;
        }
        const double outcomes = rows / dl0;
        cost += (density ? outcomes : 1.0) * outcomes * dl0 * dr_end;
        plan.dense_cost = cost;
    }
    return plan;
}

void contract_marginal(const QStateMPS& state, const std::vector<size_t>& positions, bool density,
                       const MarginalPlan& plan, const std::vector<size_t>& out_bit, void* out) {
    const size_t first = positions.front(), last = positions.back(), span = last - first + 1;
    const Pass open = density ? Pass::Density : Pass::Probability;
    std::vector<char> listed(span, 0);
    for (size_t p : positions) listed[p - first] = 1;

    const SerialEigen serial;
    Envs left = start(left_dim(state, first), first > 0 ? &state.lambdas[first - 1] : nullptr);
    for (size_t i = 0; i < plan.split; ++i) {
        Envs next;
        left_step(state, first + i, listed[i] ? open : Pass::Traced, left, next);
        left = std::move(next);
    }
    Envs right = start(right_dim(state, last), nullptr);
    for (size_t i = span; i-- > plan.split;) {
        Envs next;
        right_step(state, first + i, listed[i] ? open : Pass::Traced, right, next);
        right = std::move(next);
    }

    const Index dm = left.dim, d2 = dm * dm;
    const auto nl = static_cast<std::int64_t>(left.count), nr = static_cast<std::int64_t>(right.count);
    // Output index of each left prefix and right suffix of listed bits.
    const size_t left_listed = static_cast<size_t>(std::count(listed.begin(), listed.begin() + static_cast<long>(plan.split), 1));
    const size_t k = positions.size(), right_listed = k - left_listed;
    std::vector<size_t> li(size_t{1} << left_listed, 0), ri(size_t{1} << right_listed, 0);
    for (size_t a = 0; a < li.size(); ++a)
        for (size_t r = 0; r < left_listed; ++r) li[a] |= ((a >> (left_listed - 1 - r)) & 1U) << out_bit[r];
    for (size_t c = 0; c < ri.size(); ++c)
        for (size_t r = 0; r < right_listed; ++r)
            ri[c] |= ((c >> (right_listed - 1 - r)) & 1U) << out_bit[left_listed + r];

    // The traces of blocks of left environments with every right one, by
    // one product each, placed as they come.
    const std::int64_t rows = std::max<std::int64_t>(1, static_cast<std::int64_t>(kTraceBlock) / nr);
    const std::int64_t blocks = (nl + rows - 1) / rows;
    if (!density) {
        // tr(L R) = sum_ij L_ij conj(R_ij) for Hermitian R, whose real part
        // is the dot product of the two as real arrays.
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
                        p[li[static_cast<size_t>(r0 + i)] | ri[static_cast<size_t>(j)]] =
                            std::max(traces[static_cast<size_t>(i * nr + j)], 0.0);
            }
        });
        return;
    }

    // tr(L R) = sum_ij L_ij (R^T)_ij: the right environments transposed.
    MPSMatrix rt(right.data.rows(), dm);
    split_loop(nr, nr * d2, [&](std::int64_t begin, std::int64_t end) {
        for (auto e = static_cast<size_t>(begin); e < static_cast<size_t>(end); ++e)
            Eigen::Map<MPSMatrix>(rt.data() + static_cast<Index>(e) * d2, dm, dm) =
                Eigen::Map<const MPSMatrix>(right.env(e), dm, dm).transpose();
    });
    const size_t side_l = li.size(), side_r = ri.size(), full = side_l * side_r;
    auto* rho = static_cast<cd*>(out);
    split_loop(blocks, nl * nr * d2, [&](std::int64_t begin, std::int64_t end) {
        MPSMatrix traces(std::min(rows, nl), nr);
        for (std::int64_t b = begin; b < end; ++b) {
            const std::int64_t r0 = b * rows, count = std::min(rows, nl - r0);
            gemm_op('N', 'T', count, nr, d2, left.env(static_cast<size_t>(r0)), d2, rt.data(), d2, false,
                    traces.data(), nr);
            for (std::int64_t i = 0; i < count; ++i) {
                const auto el = static_cast<size_t>(r0 + i);
                const size_t a = li[el / side_l], c = li[el % side_l];
                for (std::int64_t j = 0; j < nr; ++j) {
                    const auto er = static_cast<size_t>(j);
                    rho[(a | ri[er / side_r]) * full + (c | ri[er % side_r])] = traces(i, j);
                }
            }
        }
    });
    // An entry and its mirror come from different environments: both are
    // set from their mean, so that the matrix is Hermitian to the last bit.
    for (size_t i = 0; i < full; ++i) {
        rho[i * full + i] = rho[i * full + i].real();
        for (size_t j = i + 1; j < full; ++j) {
            const cd m = 0.5 * (rho[i * full + j] + std::conj(rho[j * full + i]));
            rho[i * full + j] = m;
            rho[j * full + i] = std::conj(m);
        }
    }
}

}  // namespace Veltra3::detail
