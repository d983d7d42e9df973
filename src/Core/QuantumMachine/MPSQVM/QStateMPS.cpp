#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/QuantumMachine/MPSQVM/MPSParallel.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

using Eigen::Index;
using cd = std::complex<double>;

namespace {

// Heap bytes per site of the product state, with the allocator's overhead:
// the site tensor and its two 1 x 1 slices, the bond of one value, and the
// two placement entries.
constexpr size_t kProductSiteBytes = 256;

// Controls and targets of one dense block: its matrix has 4^12 entries
// (256 MiB) and its block tensor 2^12 slices.
constexpr size_t kMaxBlockQubits = 12;

const Eigen::VectorXd kTrivialBond = Eigen::VectorXd::Constant(1, 1.0);

const Eigen::VectorXd& trivial_bond() { return kTrivialBond; }

// d x d from d^2 row-major entries, its adjoint with `dagger`.
MPSMatrix read_matrix(const std::vector<cd>& gate, Index d, bool dagger) {
    MPSMatrix m = Eigen::Map<const MPSMatrix>(gate.data(), d, d);
    if (dagger) m.adjointInPlace();
    return m;
}

// D x D identity with the d x d gate in rows and columns D - d .. D - 1,
// then the adjoint of the whole with `dagger`.
MPSMatrix controlled_matrix(const std::vector<cd>& gate, Index d, Index big_d, bool dagger) {
    MPSMatrix m = MPSMatrix::Identity(big_d, big_d);
    m.bottomRightCorner(d, d) = Eigen::Map<const MPSMatrix>(gate.data(), d, d);
    if (dagger) m.adjointInPlace();
    return m;
}

// M^H M = I within 1e-10: exactly for small matrices; for large ones on a
// fixed pseudo-random vector x (M^H M x = x), which a non-unitary matrix
// fails unless x happens to lie in the kernel of M^H M - I.
bool is_unitary(const MPSMatrix& m) {
    if (m.rows() <= 16) return (m.adjoint() * m).isIdentity(1e-10);
    Eigen::VectorXcd x(m.cols());
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    for (Index i = 0; i < x.size(); ++i) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        x(i) = cd(static_cast<double>(s >> 40) / 16777216.0 - 0.5, static_cast<double>((s >> 16) & 0xFFFFFF) / 16777216.0 - 0.5);
    }
    const Eigen::VectorXcd y = m.adjoint() * (m * x);
    return (y - x).norm() <= 1e-10 * x.norm();
}

std::string list_text(const std::vector<size_t>& v) { return fmt::format("[{}]", fmt::join(v, ", ")); }

// ---------------------------------------------------------------------------
// Memory of the steps that grow tensors. Each step asks for the most it
// holds at once beyond the chain before it allocates anything; counts are
// complex entries (16 bytes) unless named bytes, and saturate at SIZE_MAX.

using Utils::bytes_of;
using Utils::bytes_sum;
size_t entry_bytes(size_t entries) { return bytes_of(entries, sizeof(cd)); }

// Asks for `bytes`; the text of a refusal is made only then. Above 4 MiB
// the heap first gives back pages it holds free, when room is short: they
// count against the process's limits though nothing uses them.
void ask(size_t bytes, const std::function<std::string()>& what) {
    Utils::release_free_memory(bytes);
    Utils::require_memory(bytes, what);
}

// Bytes of a split of a pair, split_pair at bonds dl | dm | dr: `kept`, the
// new sites (2 slices dl x k and 2 of k x dr, k <= min(2 dl, 2 dr)) and
// their bond, stay; `passing` is freed on return: the copies of both sites
// (2 dl dm + 2 dm dr), the pair block (4 dl dr) with, at the contraction,
// the scaled copy of the left site, or after it the block after the gate or
// the 2dl x 2dr matrix split (4 dl dr), and the SVD's own bytes.
struct StepBytes {
    size_t kept = 0, passing = 0;
    size_t total() const { return bytes_sum(kept, passing); }
};

StepBytes pair_split_bytes(size_t dl, size_t dm, size_t dr, bool this_thread) {
    const size_t k = std::min(2 * dl, 2 * dr);
    StepBytes b;
    b.kept = bytes_sum(entry_bytes(bytes_of(2 * k, bytes_sum(dl, dr))), bytes_of(k, sizeof(double)));
    const size_t sites = bytes_of(2 * dm, bytes_sum(dl, dr)), block = bytes_of(4 * dl, dr);
    const size_t during = std::max(bytes_sum(block, bytes_of(2 * dl, dm)), bytes_of(block, 2));
    b.passing = bytes_sum(entry_bytes(bytes_sum(sites, during)),
                          Utils::thin_svd_bytes(static_cast<Index>(2 * dl), static_cast<Index>(2 * dr), this_thread));
    return b;
}

// Bytes of init_matrix_state on a rows x cols matrix into n sites: the
// copy of the matrix and the row-block matrix of each step (rows x cols
// entries each at most), the rest after a step, the SVDs of the steps (whose
// buffers stay at the largest size each step grows them to), and the sites
// and bonds made, bounded by the widest bonds the shape allows (bond s at
// most min(rows 2^(s+1), cols / 2^(s+1))).
size_t matrix_split_bytes(size_t rows, size_t cols, size_t n, bool this_thread) {
    const size_t entries = bytes_of(rows, cols);
    size_t bytes = entry_bytes(bytes_of(entries, 3)), sites = 0, d = rows;
    std::vector<std::pair<Index, Index>> shapes;
    shapes.reserve(n);
    for (size_t step = 0; step + 1 < n; ++step) {
        const size_t half = cols >> (step + 1), k = std::min(2 * d, half);
        shapes.emplace_back(static_cast<Index>(2 * d), static_cast<Index>(half));
        const size_t site = entry_bytes(bytes_of(2 * d, k));
        sites = bytes_sum(bytes_sum(sites, site), bytes_of(k, sizeof(double)));
        d = k;
    }
    sites = bytes_sum(sites, entry_bytes(bytes_of(d, cols >> (n - 1))));
    return bytes_sum(bytes_sum(bytes, Utils::thin_svd_series_bytes(shapes, this_thread)), sites);
}

// Bytes of the undo log of a chain of n sites beside the chain: the copied
// placement (two lists of n), the flags of saved sites and bonds, and the
// lists of saved sites and bonds, grown by doubling up to n entries each.
size_t undo_log_bytes(size_t n) {
    return bytes_of(n, 2 * sizeof(size_t) + 2 +
                           2 * (sizeof(std::pair<size_t, MPS_Tensor>) + sizeof(std::pair<size_t, Eigen::VectorXd>)));
}

// Entries of a site tensor, or of a new one of the same shape.
size_t site_entries(const MPS_Tensor& t) {
    size_t n = 0;
    for (const MPSMatrix& s : t.slices) n = bytes_sum(n, static_cast<size_t>(s.size()));
    return n;
}

}  // namespace

// Saves each site, bond and the placement before the first change of a
// transaction, so that a failing step can put everything back.
namespace detail {
class ChainUndo {
public:
    explicit ChainUndo(const QStateMPS& s)
        : m_ordering(s.ordering), m_location(s.location), m_site_saved(s.gammas.size(), 0),
          m_bond_saved(s.lambdas.size(), 0) {}

    // The bytes of the copies that cover(s, lo, hi) makes.
    size_t cover_bytes(const QStateMPS& s, size_t lo, size_t hi) const {
        size_t bytes = 0;
        for (size_t p = lo; p <= hi; ++p)
            if (!m_site_saved[p]) bytes = bytes_sum(bytes, entry_bytes(site_entries(s.gammas[p])));
        for (size_t b = lo; b < hi; ++b)
            if (!m_bond_saved[b])
                bytes = bytes_sum(bytes, bytes_of(static_cast<size_t>(s.lambdas[b].size()), sizeof(double)));
        return bytes;
    }

    // Before positions lo .. hi and the bonds between them change; the
    // caller has asked for cover_bytes.
    void cover(const QStateMPS& s, size_t lo, size_t hi) {
        for (size_t p = lo; p <= hi; ++p)
            if (!m_site_saved[p]) {
                m_site_saved[p] = 1;
                m_sites.emplace_back(p, s.gammas[p]);
            }
        for (size_t b = lo; b < hi; ++b)
            if (!m_bond_saved[b]) {
                m_bond_saved[b] = 1;
                m_bonds.emplace_back(b, s.lambdas[b]);
            }
    }

    // As cover, for a caller that overwrites every one of those sites and
    // bonds next: the old values are moved out rather than copied.
    void take(QStateMPS& s, size_t lo, size_t hi) {
        for (size_t p = lo; p <= hi; ++p)
            if (!m_site_saved[p]) {
                m_site_saved[p] = 1;
                m_sites.emplace_back(p, std::move(s.gammas[p]));
            }
        for (size_t b = lo; b < hi; ++b)
            if (!m_bond_saved[b]) {
                m_bond_saved[b] = 1;
                m_bonds.emplace_back(b, std::move(s.lambdas[b]));
            }
    }

    void restore(QStateMPS& s) {
        for (auto& [p, t] : m_sites) s.gammas[p] = std::move(t);
        for (auto& [b, l] : m_bonds) s.lambdas[b] = std::move(l);
        s.ordering = std::move(m_ordering);
        s.location = std::move(m_location);
    }

private:
    std::vector<size_t> m_ordering, m_location;
    std::vector<char> m_site_saved, m_bond_saved;
    std::vector<std::pair<size_t, MPS_Tensor>> m_sites;
    std::vector<std::pair<size_t, Eigen::VectorXd>> m_bonds;
};
}  // namespace detail

namespace {

// The bonds at either side of a position, 1 at the ends of the chain.
size_t left_bond(const QStateMPS& s, size_t p) { return p > 0 ? static_cast<size_t>(s.lambdas[p - 1].size()) : 1; }
size_t right_bond(const QStateMPS& s, size_t p) {
    return p + 1 < s.gammas.size() ? static_cast<size_t>(s.lambdas[p].size()) : 1;
}

// Bytes of the block tensor of positions first .. last
// (convert_qstate_to_mps_form), made by contracting the sites one by one:
// each step holds the tensor so far, its scaled copy and the next.
size_t block_bytes(const QStateMPS& s, size_t first, size_t last) {
    const size_t dl = left_bond(s, first);
    size_t t = bytes_of(2 * dl, right_bond(s, first)), contraction = t;
    for (size_t p = first + 1; p <= last; ++p) {
        const size_t next = bytes_of(bytes_of(Utils::bytes_of_power(p - first + 1, 1), dl), right_bond(s, p));
        contraction = std::max(contraction, bytes_sum(bytes_of(t, 2), next));
        t = next;
    }
    return entry_bytes(contraction);
}

// Bytes of a gate on that block (multi_qubit): the block tensor, then the
// block after the gate beside it, then the block as one matrix beside that,
// and the split of the matrix into the sites.
size_t block_gate_bytes(const QStateMPS& s, size_t first, size_t last) {
    const size_t dl = left_bond(s, first), dr = right_bond(s, last), k = last - first + 1;
    const size_t block = bytes_of(Utils::bytes_of_power(k, 1), bytes_of(dl, dr));
    const size_t split = matrix_split_bytes(dl, bytes_of(Utils::bytes_of_power(k, 1), dr), k, true);
    return std::max(block_bytes(s, first, last), bytes_sum(entry_bytes(bytes_of(block, 2)), split));
}

// What a split of positions l, l + 1 does, for messages.
std::string pair_step(size_t l, const MPSMatrix* m, bool exchange) {
    const char* step = m != nullptr ? "the two-qubit gate on"
                       : exchange   ? "the exchange of"
                                    : "the canonical re-split of";
    return fmt::format("{} positions {} and {}", step, l, l + 1);
}

// Runs `body`; a memory refusal inside it travels on with `prefix` and a
// colon before its text.
template <typename Body>
void naming(const std::string& prefix, Body&& body) {
    try {
        body();
    } catch (const Utils::MemoryLimitError& e) {
        throw Utils::MemoryLimitError(prefix + ": " + e.what());
    }
}

// Asks for a d x d gate matrix that an entry point builds from the caller's
// entries (beyond 4 x 4, where its size follows the qubit count).
void ask_gate_matrix(Index d) {
    if (d > 4)
        ask(entry_bytes(bytes_of(static_cast<size_t>(d), static_cast<size_t>(d))),
            [&] { return fmt::format("not enough memory for the {} x {} matrix of the gate", d, d); });
}

}  // namespace

// Without this check a gate on a site whose bonds need no split would leave
// NaN amplitudes silently.
void QStateMPS::check_finite(const cd* entries, Index d, const char* where, const std::string& subject) {
    for (Index i = 0; i < d * d; ++i)
        if (!std::isfinite(entries[i].real()) || !std::isfinite(entries[i].imag()))
            throw std::runtime_error(fmt::format("{}: {} has a non-finite matrix entry ({}, {}) at row {}, column {}",
                                                 where, subject, entries[i].real(), entries[i].imag(), i / d, i % d));
}

bool qubits_are_consecutive(const std::vector<size_t>& positions) {
    for (size_t i = 1; i < positions.size(); ++i)
        if (positions[i] != positions[i - 1] + 1) return false;
    return true;
}

template <typename Body>
void QStateMPS::transaction(Body&& body) {
    ask(undo_log_bytes(gammas.size()),
        [&] { return fmt::format("not enough memory for the undo log of {} positions", gammas.size()); });
    detail::ChainUndo undo(*this);
    try {
        body(&undo);
    } catch (...) {
        undo.restore(*this);
        throw;
    }
}

// ---------------------------------------------------------------------------
// Boundary checks

bool QStateMPS::is_built() const {
    return qubits_num >= 1 && gammas.size() == qubits_num && lambdas.size() == qubits_num - 1 &&
           ordering.size() == qubits_num && location.size() == qubits_num;
}

void QStateMPS::check_built(const char* where) const {
    if (!is_built())
        throw std::runtime_error(fmt::format("{}: the chain of {} qubits is not built (call init_state first)", where,
                                             qubits_num));
}

void QStateMPS::check_qubit(size_t qubit, const char* where) const {
    if (qubit >= qubits_num)
        throw std::runtime_error(fmt::format("{}: qubit {} is out of range for {} qubits", where, qubit, qubits_num));
}

void QStateMPS::check_position(size_t position, const char* where) const {
    if (position >= qubits_num)
        throw std::runtime_error(
            fmt::format("{}: position {} is out of range for {} positions", where, position, qubits_num));
}

void QStateMPS::check_distinct(const std::vector<size_t>& values, const char* what, const char* where) {
    std::vector<size_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
        throw std::runtime_error(fmt::format("{}: {} {} appears twice in {}", where, what, *twice, list_text(values)));
}

void QStateMPS::check_block_size(size_t qubits, const char* where) {
    if (qubits > kMaxBlockQubits)
        throw std::runtime_error(fmt::format("{}: a dense block of {} qubits (controls and targets) exceeds the {} "
                                             "this engine supports",
                                             where, qubits, kMaxBlockQubits));
}

namespace {
void check_entries(const std::vector<cd>& gate, size_t expected, const char* where) {
    if (gate.size() != expected)
        throw std::runtime_error(
            fmt::format("{}: the matrix has {} entries, expected {}", where, gate.size(), expected));
}
}  // namespace

// ---------------------------------------------------------------------------
// Initialisation

void QStateMPS::build_product(size_t n) {
    if (n == 0) throw std::runtime_error("init_state: a chain needs at least one qubit");
    Utils::require_memory(Utils::bytes_of(n, kProductSiteBytes),
                          fmt::format("init_state: a chain of {} qubits", n));
    MPSMatrix one(1, 1), zero(1, 1);
    one(0, 0) = 1.0;
    zero(0, 0) = 0.0;
    std::vector<MPS_Tensor> g(n, MPS_Tensor(one, zero));
    std::vector<Eigen::VectorXd> l(n - 1, trivial_bond());
    gammas = std::move(g);
    lambdas = std::move(l);
    qubits_num = n;
    ordering.resize(n);
    location.resize(n);
    for (size_t i = 0; i < n; ++i) ordering[i] = location[i] = i;
}

void QStateMPS::build_from_held(size_t n) {
    if (n == 0 || n >= 63 || held_state.size() != (size_t{1} << n))
        throw std::runtime_error(fmt::format("init_state: the held state has {} amplitudes, not 2^{}",
                                             held_state.size(), n));
    ask(bytes_sum(entry_bytes(held_state.size()), matrix_split_bytes(1, held_state.size(), n, true)),
        [&] { return fmt::format("init_state: not enough memory for the chain of a state of {} qubits", n); });
    const MPSMatrix row = Eigen::Map<const MPSMatrix>(held_state.data(), 1, static_cast<Index>(held_state.size()));
    init_matrix_state(n, row);
    std::reverse(ordering.begin(), ordering.end());
    std::reverse(location.begin(), location.end());
}

namespace {
// Squared norm in index order. A non-finite amplitude is refused by its
// index and value, with nothing written to the streams; a norm away from 1
// gives the error line and "state error".
void check_norm(const std::vector<cd>& state) {
    double sum = 0.0;
    for (size_t i = 0; i < state.size(); ++i) {
        const cd& a = state[i];
        if (!std::isfinite(a.real()) || !std::isfinite(a.imag()))
            throw std::runtime_error(fmt::format("state error: amplitude {} is ({}, {})", i, a.real(), a.imag()));
        const double m = std::abs(a);
        sum = std::fma(m, m, sum);
    }
    if (!(std::abs(sum - 1.0) <= 1e-6)) {
        write_error_line(__FILE__, __LINE__, "init_state", "state error");
        throw std::runtime_error("state error");
    }
}
}  // namespace

void QStateMPS::init_state(size_t n, const std::vector<cd>& state) {
    if (state.empty()) {
        build_product(n);
        held_state.clear();
        return;
    }
    if (n == 0 || n >= 63 || state.size() != (size_t{1} << n))
        throw std::runtime_error(
            fmt::format("init_state: {} amplitudes do not make a state of {} qubits", state.size(), n));
    // The held copy, the row handed to the split and the split itself.
    ask(bytes_sum(entry_bytes(bytes_of(state.size(), 2)), matrix_split_bytes(1, state.size(), n, true)),
        [&] { return fmt::format("init_state: not enough memory for the chain of a state of {} qubits", n); });
    held_state.clear();
    check_norm(state);
    held_state = state;
    hold_init_state = true;
    build_from_held(n);
}

void QStateMPS::init_state() {
    if (held_state.empty()) {
        build_product(qubits_num);
        return;
    }
    check_norm(held_state);
    const auto n = static_cast<size_t>(std::countr_zero(held_state.size()));
    if (n < qubits_num) VELTRA_THROW("init_state qubits num error.");
    build_from_held(n);
}

void QStateMPS::init_state(size_t, size_t, size_t n) {
    if (held_state.empty())
        build_product(n);
    else
        build_from_held(n);
}

void QStateMPS::init_state(const QStateMPS& other) {
    if (&other == this) return;
    size_t bytes = bytes_of(other.ordering.size() + other.location.size(), sizeof(size_t));
    for (const MPS_Tensor& t : other.gammas) bytes = bytes_sum(bytes, entry_bytes(site_entries(t)));
    for (const Eigen::VectorXd& l : other.lambdas)
        bytes = bytes_sum(bytes, bytes_of(static_cast<size_t>(l.size()), sizeof(double)));
    ask(bytes, [&] {
        return fmt::format("init_state: not enough memory for a copy of a chain of {} qubits", other.gammas.size());
    });
    qubits_num = other.qubits_num;
    gammas = other.gammas;
    lambdas = other.lambdas;
    ordering = other.ordering;
    location = other.location;
}

MPSMatrix QStateMPS::mul_v_by_s(const MPSMatrix& v, const Eigen::VectorXd& s) {
    if (detail::is_trivial_bond(s)) return v;
    MPSMatrix out(v.rows(), v.cols());
    detail::split_loop(v.rows(), static_cast<std::int64_t>(v.size()), [&](std::int64_t begin, std::int64_t end) {
        for (Index r = begin; r < end; ++r)
            for (Index c = 0; c < v.cols(); ++c) out(r, c) = s(c) * v(r, c);
    });
    return out;
}

void QStateMPS::init_matrix_state(size_t n, const MPSMatrix& m) {
    if (n == 0 || n >= 63 || m.rows() == 0 || m.cols() % (Index{1} << n) != 0 || m.cols() == 0)
        throw std::runtime_error(fmt::format("init_matrix_state: a {} x {} matrix does not split into {} sites",
                                             m.rows(), m.cols(), n));
    ask(matrix_split_bytes(static_cast<size_t>(m.rows()), static_cast<size_t>(m.cols()), n, true), [&] {
        return fmt::format("init_matrix_state: not enough memory for the split of a {} x {} matrix into {} sites",
                           m.rows(), m.cols(), n);
    });
    std::vector<MPS_Tensor> g;
    std::vector<Eigen::VectorXd> l;
    g.reserve(n);
    l.reserve(n - 1);
    MPSMatrix w;
    if (n == 1) {
        w = m;
    } else {
        MPSMatrix r = m;
        for (size_t step = 0; step + 1 < n; ++step) {
            const Index k_rows = r.rows(), half = r.cols() / 2;
            // Row block b of B is column half b of R: the leftmost remaining
            // site becomes the row-block index.
            MPSMatrix b(2 * k_rows, half);
            b.topRows(k_rows) = r.leftCols(half);
            b.bottomRows(k_rows) = r.rightCols(half);
            Utils::ThinSvdRows f;
            const Index k = detail::split_svd(b, f, "svd error");
            MPS_Tensor site;
            site.slices.resize(2);
            site.slices[0] = f.u.topLeftCorner(k_rows, k);
            site.slices[1] = f.u.bottomLeftCorner(k_rows, k);
            if (step > 0) site.handle_gamma_by_lambda(l.back(), false, false);
            g.push_back(std::move(site));
            l.emplace_back(f.sigma.head(k));
            // The rest, diag(sigma_k) V_k^H, is row i of W = V^H scaled by sigma_i.
            if (step + 2 == n) {
                w = f.w.topRows(k);
            } else {
                r = f.w.topRows(k);
                for (Index i = 0; i < k; ++i) r.row(i) *= l.back()(i);
            }
        }
    }
    const Index cols = w.cols();
    MPS_Tensor& site = g.emplace_back();
    site.slices.resize(2);
    site.slices[0] = w.leftCols(cols / 2);
    site.slices[1] = w.rightCols(cols / 2);
    gammas = std::move(g);
    lambdas = std::move(l);
    qubits_num = n;
    ordering.resize(n);
    location.resize(n);
    for (size_t i = 0; i < n; ++i) ordering[i] = location[i] = i;
}

// ---------------------------------------------------------------------------
// Placement

struct QStateMPS::PairSplit {
    MPS_Tensor left, right;
    Eigen::VectorXd lambda;
};

void QStateMPS::split_pair(size_t l, const MPSMatrix* m, bool reversed, bool exchange, PairSplit& out) const {
    const Eigen::VectorXd& lam_l = l > 0 ? lambdas[l - 1] : trivial_bond();
    const Eigen::VectorXd& lam_r = l + 2 < qubits_num ? lambdas[l + 1] : trivial_bond();
    MPS_Tensor a = gammas[l];
    a.handle_gamma_by_lambda(lam_l, false, true);
    MPS_Tensor b = gammas[l + 1];
    b.handle_gamma_by_lambda(lam_r, true, true);
    MPS_Tensor t = MPS_Tensor::contract(a, lambdas[l], b);
    // Exchanged, slice 2b + a holds the pair: the qubit from l + 1 is now
    // the more significant one.
    if (exchange)
        std::swap(t.slices[1], t.slices[2]);
    else if (m != nullptr)
        t.apply_matrix(*m, reversed);
    MPS_Tensor::decompose(t, out.left, out.lambda, out.right);
    out.left.handle_gamma_by_lambda(lam_l, false, false);
    out.right.handle_gamma_by_lambda(lam_r, true, false);
}

void QStateMPS::commit_pair(size_t l, PairSplit& split, bool exchange, detail::ChainUndo* undo) {
    if (undo != nullptr) undo->take(*this, l, l + 1);
    gammas[l] = std::move(split.left);
    lambdas[l] = std::move(split.lambda);
    gammas[l + 1] = std::move(split.right);
    if (exchange) {
        std::swap(ordering[l], ordering[l + 1]);
        location[ordering[l]] = l;
        location[ordering[l + 1]] = l + 1;
    }
}

void QStateMPS::update_pair(size_t l, const MPSMatrix* m, bool reversed, bool exchange, detail::ChainUndo* undo) {
    const size_t dl = left_bond(*this, l), dm = static_cast<size_t>(lambdas[l].size()), dr = right_bond(*this, l + 1);
    ask(pair_split_bytes(dl, dm, dr, true).total(), [&] {
        return fmt::format("not enough memory for {} at bonds {}, {}, {}", pair_step(l, m, exchange), dl, dm, dr);
    });
    PairSplit split;
    split_pair(l, m, reversed, exchange, split);
    commit_pair(l, split, exchange, undo);
}

void QStateMPS::swap_positions(size_t p1, size_t p2, detail::ChainUndo* undo) {
    const size_t a = std::min(p1, p2), b = std::max(p1, p2);
    if (a == b) return;
    // Carry the qubit at a up to b, then the one from b (now at b - 1) down to a.
    for (size_t i = a; i < b; ++i) update_pair(i, nullptr, false, true, undo);
    for (size_t i = b - 1; i > a; --i) update_pair(i - 1, nullptr, false, true, undo);
}

void QStateMPS::move_position(size_t from, size_t to, detail::ChainUndo* undo) {
    for (size_t i = from; i < to; ++i) update_pair(i, nullptr, false, true, undo);
    for (size_t i = from; i > to; --i) update_pair(i - 1, nullptr, false, true, undo);
}

void QStateMPS::centralize(const std::vector<size_t>& positions, std::vector<size_t>& sorted,
                           std::vector<size_t>& target, detail::ChainUndo* undo) {
    sorted = positions;
    if (!qubits_are_consecutive(positions)) std::sort(sorted.begin(), sorted.end());
    const size_t k = sorted.size(), m = (k - 1) / 2, c = sorted[m];
    target.resize(k);
    for (size_t i = 0; i < k; ++i) target[i] = c - m + i;
    // The upper half moves left first, then the lower half right: no move
    // disturbs a qubit already placed or one still to move.
    for (size_t i = m; i < k; ++i) move_position(sorted[i], target[i], undo);
    for (size_t i = m; i-- > 0;) move_position(sorted[i], target[i], undo);
}

void QStateMPS::move_to_right_end(const std::vector<size_t>& positions, std::vector<size_t>& new_positions,
                                  std::vector<size_t>& tracker, detail::ChainUndo* undo) {
    const size_t top = *std::max_element(positions.begin(), positions.end());
    const size_t k = positions.size();
    size_t placed = 0;
    for (size_t i = k; i-- > 0;) {
        const auto it = std::find(tracker.begin(), tracker.end(), positions[i]);
        if (it == tracker.end()) continue;
        for (auto j = static_cast<size_t>(it - tracker.begin()); j < top - placed; ++j) {
            update_pair(j, nullptr, false, true, undo);
            std::swap(tracker[j], tracker[j + 1]);
        }
        ++placed;
    }
    new_positions.resize(k);
    for (size_t i = 0; i < k; ++i) new_positions[i] = top - k + 1 + i;
}

void QStateMPS::sort_placement(detail::ChainUndo* undo) {
    for (size_t q = 0; q + 1 < qubits_num; ++q) {
        const size_t p = location[q];
        for (size_t i = p; i > q; --i) update_pair(i - 1, nullptr, false, true, undo);
    }
}

void QStateMPS::swap_qubits_location(size_t p1, size_t p2) {
    static constexpr const char* where = "swap_qubits_location";
    check_built(where);
    check_position(p1, where);
    check_position(p2, where);
    if (p1 == p2) return;
    naming(where, [&] { transaction([&](detail::ChainUndo* undo) { swap_positions(p1, p2, undo); }); });
}

void QStateMPS::change_qubits_location(size_t from, size_t to) {
    static constexpr const char* where = "change_qubits_location";
    check_built(where);
    check_position(from, where);
    check_position(to, where);
    if (from == to) return;
    naming(where, [&] { transaction([&](detail::ChainUndo* undo) { move_position(from, to, undo); }); });
}

void QStateMPS::centralize_and_sort_qubits(const std::vector<size_t>& positions, std::vector<size_t>& sorted,
                                           std::vector<size_t>& target) {
    static constexpr const char* where = "centralize_and_sort_qubits";
    check_built(where);
    if (positions.empty()) throw std::runtime_error(std::string(where) + ": no positions given");
    for (size_t p : positions) check_position(p, where);
    check_distinct(positions, "position", where);
    naming(where, [&] { transaction([&](detail::ChainUndo* undo) { centralize(positions, sorted, target, undo); }); });
}

void QStateMPS::move_qubits_to_right_end(const std::vector<size_t>& positions, std::vector<size_t>& new_positions,
                                         std::vector<size_t>& tracker) {
    static constexpr const char* where = "move_qubits_to_right_end";
    check_built(where);
    if (positions.empty()) throw std::runtime_error(std::string(where) + ": no positions given");
    for (size_t p : positions) check_position(p, where);
    check_distinct(positions, "position", where);
    if (tracker.size() != qubits_num)
        throw std::runtime_error(
            fmt::format("{}: the tracker has {} entries, expected {}", where, tracker.size(), qubits_num));
    std::vector<size_t> kept = tracker;
    try {
        naming(where, [&] {
            transaction([&](detail::ChainUndo* undo) { move_to_right_end(positions, new_positions, tracker, undo); });
        });
    } catch (...) {
        tracker = std::move(kept);
        throw;
    }
}

void QStateMPS::move_all_qubits_to_sorted_ordering() {
    static constexpr const char* where = "move_all_qubits_to_sorted_ordering";
    check_built(where);
    naming(where, [&] { transaction([&](detail::ChainUndo* undo) { sort_placement(undo); }); });
}

MPS_Tensor QStateMPS::convert_qstate_to_mps_form(size_t first, size_t last) const {
    static constexpr const char* where = "convert_qstate_to_mps_form";
    check_built(where);
    check_position(last, where);
    if (first > last)
        throw std::runtime_error(fmt::format("{}: first position {} is after last position {}", where, first, last));
    ask(block_bytes(*this, first, last), [&] {
        return fmt::format("{}: not enough memory for the block of positions {} to {} at outer bonds {}, {}", where,
                           first, last, left_bond(*this, first), right_bond(*this, last));
    });
    MPS_Tensor t = gammas[first];
    if (first > 0) t.handle_gamma_by_lambda(lambdas[first - 1], false, true);
    for (size_t p = first + 1; p <= last; ++p) t = MPS_Tensor::contract(t, lambdas[p - 1], gammas[p]);
    if (last + 1 < qubits_num) t.handle_gamma_by_lambda(lambdas[last], true, true);
    return t;
}

// ---------------------------------------------------------------------------
// Gates

void QStateMPS::restore_canonical(size_t first, size_t last, detail::ChainUndo* undo) {
    for (size_t i = last; i + 1 < qubits_num && lambdas[i].size() > 1; ++i)
        update_pair(i, nullptr, false, false, undo);
    for (size_t j = first; j > 0 && lambdas[j - 1].size() > 1; --j) update_pair(j - 1, nullptr, false, false, undo);
}

void QStateMPS::one_site(size_t position, const MPSMatrix& m, bool unitary, detail::ChainUndo* undo) {
    // The gate works in place; the undo log keeps a copy of the site.
    if (undo != nullptr) {
        ask(undo->cover_bytes(*this, position, position), [&] {
            return fmt::format("not enough memory for the one-qubit gate on position {} at bonds {}, {}", position,
                               left_bond(*this, position), right_bond(*this, position));
        });
        undo->cover(*this, position, position);
    }
    gammas[position].apply_matrix(m, false);
    if (!unitary) restore_canonical(position, position, undo);
}

void QStateMPS::execute_one_qubit_gate(size_t qubit, const MPSMatrix& m) {
    check_finite(m.data(), 2, "execute_one_qubit_gate");
    run_one_qubit_gate(qubit, m);
}

void QStateMPS::run_one_qubit_gate(size_t qubit, const MPSMatrix& m) {
    const size_t p = location[qubit];
    if (is_unitary(m))
        one_site(p, m, true, nullptr);
    else
        transaction([&](detail::ChainUndo* undo) { one_site(p, m, false, undo); });
}

void QStateMPS::two_qubit(size_t q1, size_t q2, const MPSMatrix& m, bool unitary, detail::ChainUndo* undo) {
    const size_t i = location[q1], j = location[q2];
    // The pair by the side q2 stood on: reversed puts q1 on the high bit
    // when it is the right site.
    const size_t left = j > i ? i : i - 1;
    const bool reversed = j < i;
    if (j > i + 1)
        move_position(j, i + 1, undo);
    else if (i > 0 && j + 1 < i)
        move_position(j, i - 1, undo);
    update_pair(left, &m, reversed, false, undo);
    if (!unitary) restore_canonical(left, left + 1, undo);
}

void QStateMPS::execute_two_qubit_gate(size_t q1, size_t q2, const MPSMatrix& m) {
    check_finite(m.data(), 4, "execute_two_qubit_gate");
    run_two_qubit_gate(q1, q2, m);
}

void QStateMPS::run_two_qubit_gate(size_t q1, size_t q2, const MPSMatrix& m) {
    const size_t i = location[q1], j = location[q2];
    const bool moves = j > i + 1 || (i > 0 && j + 1 < i);
    const bool unitary = is_unitary(m);
    if (!moves && unitary)
        two_qubit(q1, q2, m, true, nullptr);
    else
        transaction([&](detail::ChainUndo* undo) { two_qubit(q1, q2, m, unitary, undo); });
}

void QStateMPS::multi_qubit(const std::vector<size_t>& qubits, const MPSMatrix& m, bool unitary,
                            detail::ChainUndo* undo) {
    const size_t k = qubits.size();
    std::vector<size_t> positions(k);
    for (size_t t = 0; t < k; ++t) positions[t] = location[qubits[t]];
    size_t first = positions[0];
    if (!qubits_are_consecutive(positions)) {
        ask(bytes_of(qubits_num, sizeof(size_t)),
            [&] { return fmt::format("not enough memory for the placement of {} qubits", qubits_num); });
        std::vector<size_t> tracker(qubits_num), new_positions(k);
        for (size_t p = 0; p < qubits_num; ++p) tracker[p] = p;
        move_to_right_end(positions, new_positions, tracker, undo);
        first = new_positions[0];
    }
    const size_t last = first + k - 1;
    ask(block_gate_bytes(*this, first, last), [&] {
        return fmt::format("not enough memory for the {}-qubit gate on positions {} to {} at outer bonds {}, {}", k,
                           first, last, left_bond(*this, first), right_bond(*this, last));
    });
    MPS_Tensor t = convert_qstate_to_mps_form(first, last);
    t.apply_matrix(m, false);
    const Index rows = t.slices[0].rows(), cols = t.slices[0].cols();
    MPSMatrix r(rows, cols * static_cast<Index>(t.slices.size()));
    for (size_t s = 0; s < t.slices.size(); ++s) r.middleCols(static_cast<Index>(s) * cols, cols) = t.slices[s];
    QStateMPS split;
    split.init_matrix_state(k, r);

    if (undo != nullptr) undo->take(*this, first, last);
    for (size_t s = 0; s < k; ++s) gammas[first + s] = std::move(split.gammas[s]);
    for (size_t s = 0; s + 1 < k; ++s) lambdas[first + s] = std::move(split.lambdas[s]);
    if (first > 0) gammas[first].handle_gamma_by_lambda(lambdas[first - 1], false, false);
    if (last + 1 < qubits_num) gammas[last].handle_gamma_by_lambda(lambdas[last], true, false);
    if (!unitary) restore_canonical(first, last, undo);
}

void QStateMPS::execute_multi_qubit_gate(const std::vector<size_t>& qubits, const MPSMatrix& m) {
    check_finite(m.data(), m.rows(), "execute_multi_qubit_gate");
    run_multi_qubit_gate(qubits, m);
}

void QStateMPS::run_multi_qubit_gate(const std::vector<size_t>& qubits, const MPSMatrix& m) {
    std::vector<size_t> positions(qubits.size());
    for (size_t t = 0; t < qubits.size(); ++t) positions[t] = location[qubits[t]];
    const bool unitary = is_unitary(m);
    if (qubits_are_consecutive(positions) && unitary)
        multi_qubit(qubits, m, true, nullptr);
    else
        transaction([&](detail::ChainUndo* undo) { multi_qubit(qubits, m, unitary, undo); });
}

// ---------------------------------------------------------------------------
// Gate sequences

struct QStateMPS::LevelGate {
    size_t index;  // in the sequence
    size_t level;  // from 1
    const MPSGate* gate;
    size_t left;  // the site, or the left site of the pair
    bool pair, reversed;
    std::int64_t work;
    PairSplit out;  // one site: the new tensor in out.left
    std::exception_ptr failure;
};

void QStateMPS::ask_level(const std::vector<LevelGate*>& level, int& threads) const {
    // Every gate's new sites stay until the level commits; the bytes that
    // pass are taken by as many gates at once as there are threads (on one
    // thread, the calling thread's SVD buffers serve every gate).
    size_t widest = 0;
    auto need = [&](int team) {
        std::vector<size_t> passing(level.size());
        size_t bytes = 0, largest = 0;
        for (size_t i = 0; i < level.size(); ++i) {
            const LevelGate& g = *level[i];
            StepBytes step;
            if (g.pair) {
                step = pair_split_bytes(left_bond(*this, g.left), static_cast<size_t>(lambdas[g.left].size()),
                                        right_bond(*this, g.left + 1), team == 1);
            } else {
                // The copy of the site, to which the gate is applied in place.
                step.kept = entry_bytes(site_entries(gammas[g.left]));
            }
            if (step.total() > largest) {
                largest = step.total();
                widest = i;
            }
            bytes = bytes_sum(bytes, step.kept);
            passing[i] = step.passing;
        }
        const auto running = static_cast<long>(std::min(passing.size(), static_cast<size_t>(team)));
        std::partial_sort(passing.begin(), passing.begin() + running, passing.end(), std::greater<>());
        for (long i = 0; i < running; ++i) bytes = bytes_sum(bytes, passing[static_cast<size_t>(i)]);
        if (team == 1) {
            // One thread's SVD buffers serve every split of the level, each
            // ending at the largest size any split grows it to: the passing
            // bytes counted hold one split's SVD, at least the largest alone.
            std::vector<std::pair<Index, Index>> shapes;
            size_t largest_svd = 0;
            for (const LevelGate* g : level) {
                if (!g->pair) continue;
                const auto m = static_cast<Index>(2 * left_bond(*this, g->left));
                const auto n = static_cast<Index>(2 * right_bond(*this, g->left + 1));
                shapes.emplace_back(m, n);
                largest_svd = std::max(largest_svd, Utils::thin_svd_bytes(m, n, true));
            }
            const size_t series = Utils::thin_svd_series_bytes(shapes, true);
            if (series > largest_svd) bytes = bytes_sum(bytes, series - largest_svd);
        }
        return bytes;
    };
    auto text = [&] {
        size_t lo = SIZE_MAX, hi = 0;
        for (const LevelGate* g : level) {
            lo = std::min(lo, g->index);
            hi = std::max(hi, g->index);
        }
        const LevelGate& g = *level[widest];
        const std::string bonds =
            g.pair ? fmt::format("positions {} and {} at bonds {}, {}, {}", g.left, g.left + 1,
                                 left_bond(*this, g.left), lambdas[g.left].size(), right_bond(*this, g.left + 1))
                   : fmt::format("position {} at bonds {}, {}", g.left, left_bond(*this, g.left),
                                 right_bond(*this, g.left));
        return fmt::format("gates {} to {}: not enough memory for a level of {} gates on distinct positions, the "
                           "largest gate {} on {}",
                           lo, hi, level.size(), level[widest]->index, bonds);
    };
    // With too little room for a team, the level runs on one thread: the
    // results are the same.
    if (threads > 1) {
        try {
            ask(need(threads), text);
            return;
        } catch (const Utils::MemoryLimitError&) {
            threads = 1;
        }
    }
    ask(need(1), text);
}

void QStateMPS::run_levels(std::vector<LevelGate>& pending, size_t levels, detail::ChainUndo* undo) {
    std::vector<std::vector<LevelGate*>> by_level(levels);
    for (LevelGate& g : pending) by_level[g.level - 1].push_back(&g);
    auto bond = [&](size_t b) { return static_cast<std::int64_t>(lambdas[b].size()); };
    for (std::vector<LevelGate*>& level : by_level) {
        // Multiply-adds from the bonds as the earlier levels left them: the
        // contraction Dl Dm Dr times 4 and the split of a 2 Dl x 2 Dr block,
        // about 8 Dl Dr min(Dl, Dr).
        std::int64_t total = 0;
        for (LevelGate* g : level) {
            const size_t right = g->pair ? g->left + 1 : g->left;
            const std::int64_t dl = g->left > 0 ? bond(g->left - 1) : 1;
            const std::int64_t dr = right + 1 < qubits_num ? bond(right) : 1;
            g->work = g->pair ? dl * dr * (4 * bond(g->left) + 8 * std::min(dl, dr)) : 4 * dl * dr;
            total += g->work;
        }
        // The largest gates are claimed first, so that a level ends with
        // small ones.
        std::stable_sort(level.begin(), level.end(),
                         [](const LevelGate* a, const LevelGate* b) { return a->work > b->work; });
        auto compute = [this](LevelGate& g) {
            try {
                if (g.pair) {
                    split_pair(g.left, &g.gate->matrix, g.reversed, false, g.out);
                } else {
                    g.out.left = gammas[g.left];
                    g.out.left.apply_matrix(g.gate->matrix, false);
                }
            } catch (...) {
                g.failure = std::current_exception();
            }
        };
        int threads = level.size() > 1 && total >= detail::t_mps_level_work ? detail::mps_threads() : 1;
        ask_level(level, threads);
        if (threads > 1) {
            struct Context {
                std::vector<LevelGate*>* level;
                decltype(compute)* body;
            } context{&level, &compute};
            detail::run_parts(
                static_cast<long>(level.size()), std::min(threads, static_cast<int>(level.size())),
                [](const void* c, long p) {
                    const auto& x = *static_cast<const Context*>(c);
                    const detail::SerialEigen serial(1);
                    (*x.body)(*(*x.level)[static_cast<size_t>(p)]);
                },
                &context);
        } else {
            for (LevelGate* g : level) compute(*g);
        }
        const LevelGate* first_failure = nullptr;
        for (const LevelGate* g : level)
            if (g->failure && (first_failure == nullptr || g->index < first_failure->index)) first_failure = g;
        if (first_failure != nullptr) std::rethrow_exception(first_failure->failure);
        for (LevelGate* g : level) {
            if (g->pair) {
                commit_pair(g->left, g->out, false, undo);
            } else {
                if (undo != nullptr) undo->take(*this, g->left, g->left);
                gammas[g->left] = std::move(g->out.left);
            }
        }
    }
}

void QStateMPS::execute_gates(const std::vector<MPSGate>& gates) {
    static constexpr const char* where = "execute_gates";
    check_built(where);
    for (size_t g = 0; g < gates.size(); ++g) {
        const MPSGate& gate = gates[g];
        const std::string what = fmt::format("{}: gate {}", where, g);
        if (gate.qubits.empty()) throw std::runtime_error(what + " has no qubits");
        for (size_t q : gate.qubits) check_qubit(q, what.c_str());
        check_distinct(gate.qubits, "qubit", what.c_str());
        check_block_size(gate.qubits.size(), what.c_str());
        const Index d = Index{1} << gate.qubits.size();
        if (gate.matrix.rows() != d || gate.matrix.cols() != d)
            throw std::runtime_error(fmt::format("{} on {} qubits has a {} x {} matrix, expected {} x {}", what,
                                                 gate.qubits.size(), gate.matrix.rows(), gate.matrix.cols(), d, d));
        check_finite(gate.matrix.data(), d, where, fmt::format("gate {}", g));
    }
    // A refusal names the gate that ran alone, or the gates of the level.
    size_t alone = SIZE_MAX;
    try {
        transaction([&](detail::ChainUndo* undo) { run_sequence(gates, alone, undo); });
    } catch (const Utils::MemoryLimitError& e) {
        if (alone == SIZE_MAX) throw Utils::MemoryLimitError(fmt::format("{}: {}", where, e.what()));
        throw Utils::MemoryLimitError(fmt::format("{}: gate {}: {}", where, alone, e.what()));
    }
}

void QStateMPS::run_sequence(const std::vector<MPSGate>& gates, size_t& alone, detail::ChainUndo* undo) {
    ask(bytes_sum(bytes_of(gates.size(), sizeof(LevelGate)), bytes_of(qubits_num, sizeof(size_t))),
        [&] { return fmt::format("not enough memory for the schedule of {} gates", gates.size()); });
    std::vector<LevelGate> pending;
    pending.reserve(gates.size());
    // site_level[p]: the highest level of a pending gate on position p, 0 for none.
    std::vector<size_t> site_level(qubits_num, 0);
    size_t levels = 0;
    auto flush = [&] {
        if (pending.empty()) return;
        run_levels(pending, levels, undo);
        for (const LevelGate& g : pending) {
            site_level[g.left] = 0;
            if (g.pair) site_level[g.left + 1] = 0;
        }
        pending.clear();
        levels = 0;
    };
    for (size_t g = 0; g < gates.size(); ++g) {
        const MPSGate& gate = gates[g];
        const size_t k = gate.qubits.size();
        const bool unitary = is_unitary(gate.matrix);
        const size_t i = location[gate.qubits[0]];
        const size_t j = k == 2 ? location[gate.qubits[1]] : i;
        if (!unitary || k > 2 || (k == 2 && j != i + 1 && i != j + 1)) {
            flush();
            alone = g;
            if (k == 1)
                one_site(i, gate.matrix, unitary, undo);
            else if (k == 2)
                two_qubit(gate.qubits[0], gate.qubits[1], gate.matrix, unitary, undo);
            else
                multi_qubit(gate.qubits, gate.matrix, unitary, undo);
            alone = SIZE_MAX;
            continue;
        }
        LevelGate lg{g, 0, &gate, std::min(i, j), k == 2, j < i, 0, {}, nullptr};
        lg.level = 1 + (lg.pair ? std::max(site_level[lg.left], site_level[lg.left + 1]) : site_level[lg.left]);
        site_level[lg.left] = lg.level;
        if (lg.pair) site_level[lg.left + 1] = lg.level;
        levels = std::max(levels, lg.level);
        pending.push_back(std::move(lg));
    }
    flush();
}

void QStateMPS::apply_single_gate(size_t qubit, matrix_type& gate, bool dagger, GateType) {
    static constexpr const char* where = "apply_single_gate";
    check_built(where);
    check_qubit(qubit, where);
    check_entries(gate, 4, where);
    check_finite(gate.data(), 2, where);
    naming(where, [&] { run_one_qubit_gate(qubit, read_matrix(gate, 2, dagger)); });
}

void QStateMPS::apply_double_gate(size_t q1, size_t q2, matrix_type& gate, bool dagger, GateType) {
    static constexpr const char* where = "apply_double_gate";
    check_built(where);
    check_qubit(q1, where);
    check_qubit(q2, where);
    if (q1 == q2) throw std::runtime_error(fmt::format("{}: qubit {} is given twice", where, q1));
    check_entries(gate, 16, where);
    check_finite(gate.data(), 4, where);
    naming(where, [&] { run_two_qubit_gate(q1, q2, read_matrix(gate, 4, dagger)); });
}

void QStateMPS::apply_with_controls(std::vector<size_t>& controls, const std::vector<size_t>& targets,
                                    matrix_type& gate, bool dagger, const char* where) {
    check_built(where);
    for (size_t q : targets) check_qubit(q, where);
    for (size_t c : controls) check_qubit(c, where);
    const Index d = Index{1} << targets.size();
    check_entries(gate, static_cast<size_t>(d * d), where);
    std::vector<size_t> list = controls;
    list.insert(list.end(), targets.begin(), targets.end());
    check_distinct(list, "qubit", where);
    check_block_size(list.size(), where);
    check_finite(gate.data(), d, where);
    controls = list;
    naming(where, [&] {
        const Index big_d = Index{1} << list.size();
        ask_gate_matrix(big_d);
        const MPSMatrix m = controlled_matrix(gate, d, big_d, dagger);
        if (list.size() == 2)
            run_two_qubit_gate(list[0], list[1], m);
        else
            run_multi_qubit_gate(list, m);
    });
}

void QStateMPS::apply_single_gate_with_control(size_t target, std::vector<size_t>& controls, matrix_type& gate,
                                               bool dagger, GateType) {
    apply_with_controls(controls, {target}, gate, dagger, "apply_single_gate_with_control");
}

void QStateMPS::apply_double_gate_with_control(size_t q1, size_t q2, std::vector<size_t>& controls,
                                               matrix_type& gate, bool dagger, GateType) {
    apply_with_controls(controls, {q1, q2}, gate, dagger, "apply_double_gate_with_control");
}

void QStateMPS::apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                   matrix_type& gate, bool dagger) {
    static constexpr const char* where = "apply_control_gate";
    check_built(where);
    if (targets.empty()) throw std::runtime_error(std::string(where) + ": no target qubits");
    std::vector<size_t> list = controls;
    list.insert(list.end(), targets.begin(), targets.end());
    for (size_t q : list) check_qubit(q, where);
    check_distinct(list, "qubit", where);
    check_block_size(list.size(), where);
    check_entries(gate, size_t{1} << (2 * targets.size()), where);
    check_finite(gate.data(), Index{1} << targets.size(), where);
    naming(where, [&] {
        const Index big_d = Index{1} << list.size();
        ask_gate_matrix(big_d);
        run_multi_qubit_gate(list, controlled_matrix(gate, Index{1} << targets.size(), big_d, dagger));
    });
}

void QStateMPS::apply_gate(std::vector<size_t>& qubits, matrix_type& gate, bool dagger) {
    static constexpr const char* where = "apply_gate";
    check_built(where);
    if (qubits.empty()) throw std::runtime_error(std::string(where) + ": no target qubits");
    for (size_t q : qubits) check_qubit(q, where);
    check_distinct(qubits, "qubit", where);
    check_block_size(qubits.size(), where);
    check_entries(gate, size_t{1} << (2 * qubits.size()), where);
    check_finite(gate.data(), Index{1} << qubits.size(), where);
    naming(where, [&] {
        const Index d = Index{1} << qubits.size();
        ask_gate_matrix(d);
        run_multi_qubit_gate(qubits, read_matrix(gate, d, dagger));
    });
}

template class QuantumState<QStateMPS>;

}  // namespace Veltra3
