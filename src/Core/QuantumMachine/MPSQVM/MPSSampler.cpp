#include "Core/QuantumMachine/MPSQVM/MPSSampler.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/QuantumMachine/MPSQVM/MPSParallel.h"
#include "Core/QuantumMachine/RandomEngine.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3::detail {

namespace {

using cd = std::complex<double>;
using Eigen::Index;
using Utils::MemoryRequest;

// Vector entries of one batch (shots times the widest bond): a batch's two
// products then stay within a few hundred KiB.
constexpr Index kBatchEntries = Index{1} << 14;
constexpr Index kMaxBatch = 256;

// What every shot of one call shares.
struct Walk {
    const QStateMPS* state = nullptr;
    size_t first = 0, last = 0;
    // Per walked position: the list entries it answers.
    std::vector<std::vector<size_t>> listed;
    // Running sums of lambda[first - 1]^2 when a shot starts by picking a
    // right state of that bond; empty at the left end or a bond of one value.
    std::vector<double> start_sums;
    // lambda[p] per walked position; null at the chain's right end.
    std::vector<const Eigen::VectorXd*> bonds;
    Index widest = 1;
    size_t draws = 0;  // per shot
    Index batch = 1;
};

// Scratch memory of one thread: the vectors u (batch x D rows), the products
// w (batch x 2D', the halves s = 0 and s = 1 side by side) and the draws.
struct Workspace {
    std::vector<cd> u, w;
    std::vector<double> r;

    static size_t bytes(const Walk& walk) {
        const auto entries = static_cast<size_t>(walk.batch * walk.widest);
        return Utils::bytes_of(entries, 3 * sizeof(cd)) +
               Utils::bytes_of(static_cast<size_t>(walk.batch) * walk.draws, sizeof(double));
    }
};

Walk plan(const QStateMPS& s, const std::vector<size_t>& qubits) {
    Walk walk;
    walk.state = &s;
    walk.first = s.qubits_num;
    for (size_t q : qubits) {
        walk.first = std::min(walk.first, s.location[q]);
        walk.last = std::max(walk.last, s.location[q]);
    }
    const size_t length = walk.last - walk.first + 1;
    walk.listed.resize(length);
    for (size_t j = 0; j < qubits.size(); ++j) walk.listed[s.location[qubits[j]] - walk.first].push_back(j);
    if (walk.first > 0 && s.lambdas[walk.first - 1].size() > 1) {
        double sum = 0.0;
        for (const double l : s.lambdas[walk.first - 1]) walk.start_sums.push_back(sum += l * l);
    }
    walk.bonds.resize(length);
    for (size_t p = walk.first; p <= walk.last; ++p) {
        if (p + 1 < s.qubits_num) walk.bonds[p - walk.first] = &s.lambdas[p];
        walk.widest = std::max({walk.widest, s.gammas[p].slices[0].rows(), s.gammas[p].slices[0].cols()});
    }
    walk.draws = length + (walk.start_sums.empty() ? 0 : 1);
    walk.batch = std::clamp(kBatchEntries / walk.widest, Index{1}, kMaxBatch);
    return walk;
}

// Multiply-adds of one shot: two products per step after the first.
std::int64_t shot_work(const Walk& walk) {
    std::int64_t work = static_cast<std::int64_t>(walk.draws);
    for (size_t p = walk.first + 1; p <= walk.last; ++p) {
        const MPSMatrix& g = walk.state->gammas[p].slices[0];
        work += 2 * static_cast<std::int64_t>(g.rows()) * g.cols();
    }
    return work;
}

// Takes one outcome per row of w (count x 2d) at walked position `step`:
// rows[begin + i] receives it, u row i becomes w_s Lambda / |w_s Lambda|.
// `r` holds the batch's draws, shot i's from r[i * walk.draws], and `t` is
// this step's offset among them.
void choose(const Walk& walk, size_t step, Index d, Index count, const std::vector<cd>& w, std::vector<cd>& u,
            const double* r, size_t t, size_t begin, std::vector<std::vector<size_t>>& rows) {
    const Eigen::VectorXd* bond = walk.bonds[step];
    const bool scaled = bond != nullptr;
    const std::vector<size_t>& listed = walk.listed[step];
    for (Index i = 0; i < count; ++i) {
        const cd* row = w.data() + i * 2 * d;
        double n0 = 0.0, n1 = 0.0;
        if (scaled) {
            for (Index b = 0; b < d; ++b) {
                const double l2 = (*bond)(b) * (*bond)(b);
                n0 += std::norm(row[b]) * l2;
                n1 += std::norm(row[d + b]) * l2;
            }
        } else {
            for (Index b = 0; b < d; ++b) {
                n0 += std::norm(row[b]);
                n1 += std::norm(row[d + b]);
            }
        }
        const double total = n0 + n1;
        // Every outcome drawn so far had a positive probability, so a
        // canonical chain gives this prefix a positive one too.
        if (!(total > 0.0) || !std::isfinite(total))
            throw std::runtime_error(fmt::format(
                "measure_all_noncollapsing: the outcomes drawn before position {} leave no positive probability "
                "(the chain is not normalised)",
                walk.first + step));
        const bool one = !(n0 / total > r[static_cast<size_t>(i) * walk.draws + t]);
        const double inverse = 1.0 / std::sqrt(one ? n1 : n0);
        const cd* chosen = row + (one ? d : 0);
        cd* next = u.data() + i * d;
        if (scaled) {
            for (Index b = 0; b < d; ++b) next[b] = chosen[b] * ((*bond)(b) * inverse);
        } else {
            for (Index b = 0; b < d; ++b) next[b] = chosen[b] * inverse;
        }
        for (size_t j : listed) rows[begin + static_cast<size_t>(i)][j] = one ? 1 : 0;
    }
}

// Shots begin .. begin + count - 1.
void run_batch(const Walk& walk, Workspace& ws, size_t begin, Index count, std::vector<std::vector<size_t>>& rows) {
    const QStateMPS& s = *walk.state;
    ws.r.resize(static_cast<size_t>(count) * walk.draws);
    random_generator19937_fill(ws.r.data(), ws.r.size());
    const double* r = ws.r.data();

    // First position: u = e_a, so w_s is row a of Gamma[first][s].
    const MPS_Tensor& g = s.gammas[walk.first];
    Index d = g.slices[0].cols();
    for (Index i = 0; i < count; ++i) {
        size_t a = 0;
        if (!walk.start_sums.empty()) {
            const double x = r[static_cast<size_t>(i) * walk.draws] * walk.start_sums.back();
            a = static_cast<size_t>(std::upper_bound(walk.start_sums.begin(), walk.start_sums.end(), x) -
                                    walk.start_sums.begin());
            a = std::min(a, walk.start_sums.size() - 1);
        }
        cd* row = ws.w.data() + i * 2 * d;
        for (Index b = 0; b < d; ++b) {
            row[b] = g.slices[0](static_cast<Index>(a), b);
            row[d + b] = g.slices[1](static_cast<Index>(a), b);
        }
    }
    size_t t = walk.start_sums.empty() ? 0 : 1;
    choose(walk, 0, d, count, ws.w, ws.u, r, t++, begin, rows);

    for (size_t p = walk.first + 1; p <= walk.last; ++p, ++t) {
        const MPS_Tensor& site = s.gammas[p];
        const Index dl = d;
        d = site.slices[0].cols();
        gemm_rows(count, d, dl, ws.u.data(), dl, site.slices[0].data(), d, false, ws.w.data(), 2 * d);
        gemm_rows(count, d, dl, ws.u.data(), dl, site.slices[1].data(), d, false, ws.w.data() + d, 2 * d);
        choose(walk, p - walk.first, d, count, ws.w, ws.u, r, t, begin, rows);
    }
}

// The walk of a call and the threads its shots take.
struct Setup {
    Walk walk;
    int threads = 1;
    std::int64_t work = 0;
};

Setup set_up(const QStateMPS& state, const std::vector<size_t>& qubits, size_t shot_count) {
    Setup setup{plan(state, qubits)};
    const auto shots = static_cast<std::int64_t>(shot_count);
    setup.work = shots * shot_work(setup.walk);
    setup.threads = setup.work < kMPSParallelWork ? 1 : mps_threads();
    // Enough batches for the pool to share (parallel_ranges cuts four parts
    // per thread), none longer than the cache-sized batch.
    const std::int64_t spread = (shots + 4 * setup.threads - 1) / (4 * setup.threads);
    setup.walk.batch = std::max<Index>(1, std::min<Index>(setup.walk.batch, static_cast<Index>(spread)));
    return setup;
}

}  // namespace

MemoryRequest sample_workspace_request(const QStateMPS& state, const std::vector<size_t>& qubits, size_t shots) {
    if (shots == 0) return {0, {}};
    const Setup setup = set_up(state, qubits, shots);
    return {Utils::bytes_of(static_cast<size_t>(setup.threads), Workspace::bytes(setup.walk)),
            fmt::format("measure_all_noncollapsing: not enough memory for the work space of {} thread{} "
                        "sampling bonds of up to {}",
                        setup.threads, setup.threads == 1 ? "" : "s", setup.walk.widest)};
}

void sample_rows(const QStateMPS& state, const std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& rows) {
    if (rows.empty()) return;
    const Setup setup = set_up(state, qubits, rows.size());
    const Walk& walk = setup.walk;
    const auto shots = static_cast<std::int64_t>(rows.size());
    const std::int64_t batches = (shots + walk.batch - 1) / walk.batch;
    split_loop(batches, setup.threads > 1 ? setup.work : 0, [&](std::int64_t first_batch, std::int64_t end_batch) {
        Workspace ws;
        const auto entries = static_cast<size_t>(walk.batch * walk.widest);
        ws.u.resize(entries);
        ws.w.resize(2 * entries);
        for (std::int64_t b = first_batch; b < end_batch; ++b) {
            const std::int64_t begin = b * walk.batch;
            const auto count = static_cast<Index>(std::min<std::int64_t>(walk.batch, shots - begin));
            run_batch(walk, ws, static_cast<size_t>(begin), count, rows);
        }
    });
}

}  // namespace Veltra3::detail
