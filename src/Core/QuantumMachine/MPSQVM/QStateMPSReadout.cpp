// Read-outs of the matrix-product-state engine: Pauli expectation by
// transfer contraction, measurement and sampling, probabilities, amplitudes,
// matrix expectation values and reduced density matrices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/QuantumMachine/MPSQVM/MPSMarginal.h"
#include "Core/QuantumMachine/MPSQVM/MPSParallel.h"
#include "Core/QuantumMachine/MPSQVM/MPSSampler.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Core/QuantumMachine/MPSQVM/UInt128.h"
#include "Core/QuantumMachine/RandomEngine.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

using Eigen::Index;
using cd = std::complex<double>;

namespace {

// The block matrix of rows s * Dl + l (s the pattern of the block's sites,
// leftmost most significant) viewed as 2^k rows of Dl * Dr entries.
Eigen::Map<const MPSMatrix> by_pattern(const MPSMatrix& block, size_t k) {
    // The view holds because a block stores its rows one after another, so the Dl rows of one
    // pattern lie side by side. With k = 2, Dl = 3 and Dr = 5, a 12 x 5 block reads as 4 rows of
    // 15 entries. No entry is copied, so the block must outlive the view.
    const Index rows = Index{1} << k;
    return {block.data(), rows, block.size() / rows};
}

}  // namespace

// The order matters: indices are checked one by one before the list is tested for duplicates.
// Measurement and sampling pass distinct = false, because asking for a qubit twice is meaningful
// there. Marginals pass true, because two entries for one qubit would claim two index bits.
void QStateMPS::check_qubits(const std::vector<size_t>& qubits, bool distinct, const char* where) const {
    check_built(where);
    if (qubits.empty()) throw std::runtime_error(std::string(where) + ": no qubits given");
    for (size_t q : qubits) check_qubit(q, where);
    if (distinct) check_distinct(qubits, "qubit", where);
}

// Grows the block one site at a time from the left, keeping the left bond and the pattern in the
// row index (s * dl + l) and the open right bond in the columns. Both outer bond weights are
// multiplied in, so that in canonical form the sites outside the block need no contraction.
MPSMatrix QStateMPS::dense_block(size_t first, size_t last) const {
    const MPS_Tensor& g = gammas[first];
    const Index dl = g.slices[0].rows();
    MPSMatrix x(2 * dl, g.slices[0].cols());
    x.topRows(dl) = g.slices[0];
    x.bottomRows(dl) = g.slices[1];
    // Both slices are stacked, so row r belongs to left bond index r % dl: with dl = 3, row 4 is
    // slice 1, index 1, and takes lam(1). Site 0 has no bond on its left.
    if (first > 0) {
        const Eigen::VectorXd& lam = lambdas[first - 1];
        for (Index r = 0; r < x.rows(); ++r) x.row(r) *= lam(r % dl);
    }
    // Each pass puts in the weight of the bond between p - 1 and p exactly once, then multiplies
    // by both slices of site p, which doubles the number of patterns.
    for (size_t p = first + 1; p <= last; ++p) {
        // Scaled in place (a diagonal product reads each entry once), and
        // released before the next rows are made: dense_block_bytes counts this.
        x = x * lambdas[p - 1].cast<cd>().asDiagonal();
        MPSMatrix y0, y1;
        detail::product(x, gammas[p].slices[0], y0);
        detail::product(x, gammas[p].slices[1], y1);
        const Index rows = 2 * x.rows();
        x = MPSMatrix();
        MPSMatrix next(rows, y0.cols());
        // The new site becomes the least significant pattern bit, so the dl rows of old pattern s
        // split into new patterns 2s and 2s + 1. Old pattern 1 therefore lands at 2 and 3. Keeping
        // this order is what makes the leftmost site the most significant bit.
        for (Index s = 0; s < rows / (2 * dl); ++s) {
            next.middleRows(2 * s * dl, dl) = y0.middleRows(s * dl, dl);
            next.middleRows((2 * s + 1) * dl, dl) = y1.middleRows(s * dl, dl);
        }
        x = std::move(next);
    }
    // The last site of the chain has no bond to its right, and so no weight to apply.
    if (last + 1 < qubits_num) x = x * lambdas[last].cast<cd>().asDiagonal();
    return x;
}

// Follows dense_block step by step and returns its highest memory demand, so any change to which
// matrices dense_block holds together has to be repeated here. For two sites with bonds 1, 2, 1
// the steps hold 4, then 8, then 8 entries, and finally 4 beside the answer.
size_t QStateMPS::dense_block_bytes(size_t first, size_t last, size_t answer) const {
    // held(R, {w...}): matrices of R rows and the widths w held at once,
    // each a heap block of its own. With R rows before site p, dense_block
    // holds x (R x D(p-1)) beside its products y0, y1 (R x D(p) each), then
    // y0 and y1 beside the next rows (2R x D(p)); at last the block
    // (2^k Dl x D(last)) beside the answer.
    auto held = [](size_t rows, std::initializer_list<Index> widths) {
        size_t bytes = 0;
        for (const Index w : widths) {
            const size_t entries = Utils::bytes_of(rows, static_cast<size_t>(w));
            bytes = Utils::bytes_sum(bytes, Utils::heap_block(Utils::bytes_of(entries, sizeof(cd))));
        }
        return bytes;
    };
    auto width = [&](size_t p) { return gammas[p].slices[0].cols(); };
    const auto dl = static_cast<size_t>(gammas[first].slices[0].rows());
    // For a single site the loop below does not run, so this 2Dl x D(first) matrix is the whole
    // demand before the answer is added.
    size_t rows = 2 * dl, peak = held(rows, {width(first)});
    for (size_t p = first + 1; p <= last; ++p) {
        peak = std::max(peak, held(rows, {width(p - 1), width(p), width(p)}));
        peak = std::max(peak, Utils::bytes_sum(held(rows, {width(p), width(p)}), held(2 * rows, {width(p)})));
        // The row count stops at SIZE_MAX instead of wrapping round, since a wrapped count would
        // make a huge block look small and let the request through.
        rows = rows > SIZE_MAX / 2 ? SIZE_MAX : 2 * rows;
    }
    return std::max(peak, Utils::bytes_sum(held(rows, {width(last)}), answer));
}

// The answer is whatever the caller holds beside the finished block. A failed request throws;
// marginal catches that and takes its other route, while the state vector and the one-qubit value
// let it reach their caller.
void QStateMPS::require_block_memory(size_t first, size_t last, size_t answer, const char* where) const {
    Utils::require_memory(dense_block_bytes(first, last, answer), [&] {
        const size_t k = last - first + 1;
        return fmt::format("{}: not enough memory for the block of {} site{}", where, k, k == 1 ? "" : "s");
    });
}

// Serves both probabilities and density matrices. Entry bit_of[j] names the index bit that
// qubits[j] occupies, and must be a permutation of 0 to k - 1. Without density the result goes to
// *probabilities and an empty matrix is returned; with density the pointer is not touched and may
// be null. The qubits must be nonempty and distinct.
MPSMatrix QStateMPS::marginal(const std::vector<size_t>& qubits, const std::vector<size_t>& bit_of, bool density,
                              std::vector<double>* probabilities, const char* where) const {
    const size_t k = qubits.size();
    std::vector<size_t> order(k), positions(k), out_bit(k);
    for (size_t j = 0; j < k; ++j) order[j] = j;
    // The contraction works along the chain, so the qubits are sorted by position and their output
    // bits travel with them. From here on, r counts positions from the left and no longer follows
    // the caller's list.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return location[qubits[a]] < location[qubits[b]]; });
    for (size_t r = 0; r < k; ++r) {
        positions[r] = location[qubits[order[r]]];
        out_bit[r] = bit_of[order[r]];
    }
    const size_t first = positions.front(), last = positions.back();
    const detail::MarginalPlan plan = detail::plan_marginal(*this, positions, density);
    const size_t outcomes = size_t{1} << k;
    // The index of pattern s (leftmost position most significant).
    auto placed = [&](size_t s) {
        // Take two qubits with out_bit = {0, 1}. Pattern s = 2 means the left one reads 1 and the
        // right one 0; the left bit goes to index bit 0, so the result is 1. As out_bit has no
        // repeats, different patterns give different indices.
        size_t index = 0;
        for (size_t r = 0; r < k; ++r) index |= ((s >> (k - 1 - r)) & 1U) << out_bit[r];
        return index;
    };

    // The dense block where it is cheaper and fits; else the contraction.
    // The answer is made while the block is held: the probabilities, or the
    // density matrix and, unless the sites' order is the index order, its
    // copy in that order.
    bool identity = true;
    // When this holds, placed(s) == s for every pattern, and the density matrix can be returned
    // without a reordered copy.
    for (size_t r = 0; r < k; ++r) identity &= out_bit[r] == k - 1 - r;
    const size_t density_block = Utils::heap_block(Utils::bytes_of_power(2 * k, sizeof(cd)));
    const size_t dense_answer = !density ? Utils::heap_block(Utils::bytes_of_power(k, sizeof(double)))
                                : identity ? density_block
                                           : Utils::bytes_sum(density_block, density_block);
    // Equal costs go to the dense route. The block spans first to last but is read as 2^k
    // patterns, which fits only k neighbouring positions, so the plan must not favour this route
    // when there are gaps.
    bool dense = plan.dense_cost <= plan.cost;
    if (dense) {
        try {
            require_block_memory(first, last, dense_answer, where);
        } catch (const Utils::MemoryLimitError&) {
            // Too little memory for the block is not yet a failure: the contraction below makes
            // its own request, and only that one ends the call.
            dense = false;
        }
    }
    if (dense) {
        const MPSMatrix block = dense_block(first, last);
        const auto g = by_pattern(block, k);
        if (!density) {
            probabilities->assign(outcomes, 0.0);
            double* p = probabilities->data();
            const auto total = static_cast<std::int64_t>(outcomes);
            // Ranges can run in parallel because each pattern writes its own entry of p. The
            // squared norm of a row sums over both outer bonds, which traces out the rest of the
            // chain.
            detail::split_loop(total, total * g.cols(), [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t s = begin; s < end; ++s) p[placed(static_cast<size_t>(s))] = g.row(s).squaredNorm();
            });
            return {};
        }
        // rho = g g^H by hermitian_product, which takes no heap beside rho:
        // Eigen's own product packs its operands in heap buffers past
        // 128 KiB, which no ask counts (twice rho's bytes for 7 sites at a
        // bond of 128).
        const auto patterns = static_cast<Index>(outcomes);
        MPSMatrix rho(patterns, patterns);
        detail::hermitian_product(patterns, g.cols(), g.data(), g.cols(), rho.data(), patterns);
        if (identity) return rho;
        // Rows and columns are permuted by the same map, so diagonal entries stay on the diagonal
        // and the matrix stays Hermitian.
        MPSMatrix placed_rho(rho.rows(), rho.cols());
        for (size_t a = 0; a < outcomes; ++a)
            for (size_t b = 0; b < outcomes; ++b)
                placed_rho(static_cast<Index>(placed(a)), static_cast<Index>(placed(b))) =
                    rho(static_cast<Index>(a), static_cast<Index>(b));
        return placed_rho;
    }

    // The answer is held beside the environments.
    const size_t answer = density ? Utils::bytes_of_power(2 * k, sizeof(cd)) : Utils::bytes_of_power(k, sizeof(double));
    Utils::require_memory(Utils::bytes_sum(answer, plan.bytes), [&] {
        Index widest = 1;
        // The widest bond serves only the error text. It starts at 1 because a single position has
        // no inner bond to look at.
        for (size_t b = first; b < last; ++b) widest = std::max(widest, lambdas[b].size());
        return fmt::format("{}: not enough memory for the environments of {} qubits at bonds up to {}", where, k,
                           widest);
    });
    // Just one of the two results is allocated, and its address is passed on without a type, so
    // the density flag given to contract_marginal must agree with the buffer chosen here: complex
    // entries for a density matrix, doubles for probabilities.
    MPSMatrix rho;
    if (density)
        rho.resize(static_cast<Index>(outcomes), static_cast<Index>(outcomes));
    else
        probabilities->assign(outcomes, 0.0);
    detail::contract_marginal(*this, positions, density, plan, out_bit,
                              density ? static_cast<void*>(rho.data()) : static_cast<void*>(probabilities->data()));
    return rho;
}

// ---------------------------------------------------------------------------
// Pauli expectation

std::complex<double> QStateMPS::expectation_value_pauli(const std::vector<size_t>& qubits) const {
    // Gives the expectation of Z on every listed qubit. Positions between the outermost ones are
    // appended after the listed ones and act as identity: positions {4, 1} become {4, 1, 2, 3}
    // with two filled in.
    check_qubits(qubits, true, "expectation_value_pauli");
    std::vector<size_t> positions(qubits.size());
    for (size_t i = 0; i < qubits.size(); ++i) positions[i] = location[qubits[i]];
    const size_t first = *std::min_element(positions.begin(), positions.end());
    const size_t last = *std::max_element(positions.begin(), positions.end());
    const size_t listed = positions.size();
    for (size_t x = first; x <= last; ++x)
        if (std::find(positions.begin(), positions.begin() + static_cast<long>(listed), x) ==
            positions.begin() + static_cast<long>(listed))
            positions.push_back(x);
    const std::vector<GateType> kinds(listed, GateType::Z);
    return transfer_contraction(positions, kinds, first, last, positions.size() - listed);
}

std::complex<double> QStateMPS::expectation_value_pauli_internal(const std::vector<size_t>& positions,
                                                                 const std::vector<GateType>& kinds, size_t first,
                                                                 size_t last, size_t count) const {
    static constexpr const char* where = "expectation_value_pauli_internal";
    // Together these checks prove that the list covers first to last exactly once: its length
    // equals the span, each entry lies inside it and none repeats. The count check also keeps
    // kinds from being longer than positions, which transfer_contraction relies on when it indexes
    // both.
    check_built(where);
    check_position(last, where);
    if (first > last || positions.size() != last - first + 1 || kinds.size() + count != positions.size())
        throw std::runtime_error(fmt::format("{}: {} positions, {} kinds and {} filled-in positions do not cover "
                                             "positions {} to {}",
                                             where, positions.size(), kinds.size(), count, first, last));
    for (size_t p : positions)
        if (p < first || p > last)
            throw std::runtime_error(fmt::format("{}: position {} is outside {} to {}", where, p, first, last));
    check_distinct(positions, "position", where);
    return transfer_contraction(positions, kinds, first, last, count);
}

std::complex<double> QStateMPS::transfer_contraction(const std::vector<size_t>& positions,
                                                     const std::vector<GateType>& kinds, size_t first, size_t last,
                                                     size_t count) const {
    // The kinds list is read backwards: the first listed position takes the
    // last kind; filled-in positions take I.
    std::vector<GateType> by_position(last - first + 1, GateType::I);
    for (size_t i = 0; i < kinds.size(); ++i) by_position[positions[i] - first] = kinds[kinds.size() - 1 - i];
    (void)count;

    auto adjoints = [](const MPS_Tensor& t) {
        MPS_Tensor a;
        for (const MPSMatrix& s : t.slices) a.slices.emplace_back(s.adjoint());
        return a;
    };
    // Carries the contraction of the bra and ket layers from left to right. After each site, e has
    // one index for the open right bond of each layer, so memory depends on the bond sizes and not
    // on the number of sites.
    MPSMatrix e;
    for (size_t h = first; h <= last; ++h) {
        MPS_Tensor b = gammas[h];
        // Every site takes the weight on its left and only the last also takes the one on its
        // right, so each bond enters once per layer. Giving both weights to every site would count
        // the inner bonds twice.
        if (h > 0) b.handle_gamma_by_lambda(lambdas[h - 1], false, true);
        if (h == last && last + 1 < qubits_num) b.handle_gamma_by_lambda(lambdas[h], true, true);
        // The bra copy is taken after the weights but before the Pauli, because the operator may
        // act on one layer only.
        const MPS_Tensor before = adjoints(b);
        b.apply_pauli(by_position[h - first]);
        if (h == first) {
            MPS_Tensor::contract_2_dimensions(before, b, e);
        } else {
            MPS_Tensor f;
            f.slices.resize(b.slices.size());
            for (size_t s = 0; s < b.slices.size(); ++s) detail::product(e, b.slices[s], f.slices[s]);
            MPS_Tensor::contract_2_dimensions(before, f, e);
        }
    }
    // Closes the right bond by setting the bra and ket indices equal. The weights already applied
    // at both ends stand in for the rest of the chain.
    cd trace = 0;
    for (Index i = 0; i < std::min(e.rows(), e.cols()); ++i) trace += e(i, i);
    return trace;
}

// ---------------------------------------------------------------------------
// Measurement

bool QStateMPS::measure_qubit(size_t qubit) {
    // Since <Z> = p0 - p1 and p0 + p1 = 1, p0 is (<Z> + 1) / 2. For <Z> = 0.6 that gives 0.8; a
    // draw of 0.85 then reads 1 and scales the kept part by 1 / sqrt(0.2), about 2.24. Callers
    // must have checked the qubit.
    const double p0 = (transfer_contraction({location[qubit]}, {GateType::Z}, location[qubit], location[qubit], 0).real() +
                       1.0) *
                      0.5;
    const double r = random_generator19937(0.0, 1.0);
    // r < 1, so p0 > r leaves p0 > 0; otherwise p0 <= r < 1: each divisor is positive.
    const bool one = !(p0 > r);
    // The projector includes the renormalising factor, so the collapsed state has norm 1 again and
    // the next measurement can rely on p0 + p1 = 1.
    MPSMatrix m = MPSMatrix::Zero(2, 2);
    if (one)
        m(1, 1) = 1.0 / std::sqrt(1.0 - p0);
    else
        m(0, 0) = 1.0 / std::sqrt(p0);
    execute_one_qubit_gate(qubit, m);
    return one;
}

bool QStateMPS::placement_sorted() const { return qubits_are_consecutive(location); }

bool QStateMPS::apply_measure(size_t qubit) {
    check_built("apply_measure");
    check_qubit(qubit, "apply_measure");
    return measure_qubit(qubit);
}

std::vector<size_t> QStateMPS::apply_measure(std::vector<size_t> qubits) {
    check_qubits(qubits, false, "apply_measure");
    // Reordering changes positions, so it comes before the first measurement; measure_qubit then
    // looks up each location afresh.
    if (!placement_sorted()) move_all_qubits_to_sorted_ordering();
    std::vector<size_t> out(qubits.size(), 0);
    // Each measurement collapses the state before the next, so later outcomes are conditioned on
    // earlier ones and the list is a joint sample. A qubit listed twice repeats its first outcome,
    // up to rounding.
    for (size_t i = 0; i < qubits.size(); ++i) out[i] = measure_qubit(qubits[i]) ? 1 : 0;
    return out;
}

bool QStateMPS::measure_one_collapsing(size_t qubit) {
    check_built("measure_one_collapsing");
    check_qubit(qubit, "measure_one_collapsing");
    if (qubits_num >= 2 && !placement_sorted()) move_all_qubits_to_sorted_ordering();
    return measure_qubit(qubit);
}

bool QStateMPS::qubit_measure(size_t qubit) { return measure_one_collapsing(qubit); }

std::vector<std::vector<size_t>> QStateMPS::measure_all_noncollapsing(std::vector<size_t> qubits, int shots) {
    static constexpr const char* where = "measure_all_noncollapsing";
    // Has to come before the casts to size_t, where -1 would turn into an enormous shot count.
    // Zero shots are accepted and give an empty list.
    if (shots < 0) throw std::invalid_argument(fmt::format("{}: the shot count {} is negative", where, shots));
    check_qubits(qubits, false, where);
    // A row is a vector in the outer list and a heap block of its outcomes.
    // The rows and the sampler's work space are held together.
    const size_t row_bytes =
        Utils::bytes_sum(sizeof(std::vector<size_t>), Utils::heap_block(Utils::bytes_of(qubits.size(), sizeof(size_t))));
    Utils::require_memory(
        {{Utils::bytes_of(static_cast<size_t>(shots), row_bytes),
          fmt::format("{}: not enough memory for the rows of {} shots of {} qubit{}", where, shots, qubits.size(),
                      qubits.size() == 1 ? "" : "s")},
         detail::sample_workspace_request(*this, qubits, static_cast<size_t>(shots))});
    // Every row is sized in advance, so the sampler fills existing storage and outcome i of a row
    // belongs to qubits[i].
    std::vector<std::vector<size_t>> rows(static_cast<size_t>(shots), std::vector<size_t>(qubits.size(), 0));
    detail::sample_rows(*this, qubits, rows);
    return rows;
}

void QStateMPS::reset(size_t qubit) {
    check_built("reset");
    check_qubit(qubit, "reset");
    // Measuring first leaves the qubit in a definite state, and an X turns a 1 into 0. This uses
    // one random draw and also collapses whatever the qubit was entangled with.
    if (measure_qubit(qubit)) {
        MPSMatrix x = MPSMatrix::Zero(2, 2);
        x(0, 1) = x(1, 0) = 1.0;
        execute_one_qubit_gate(qubit, x);
    }
}

// ---------------------------------------------------------------------------
// Probabilities, amplitudes, state vector

void QStateMPS::rank_in_sorted_order(const std::vector<size_t>& values, std::vector<size_t>& ranks) {
    // A rank is the number of smaller values, so {7, 2, 5} gives {2, 0, 1}. Equal values would
    // share the rank of the first of them.
    std::vector<size_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    ranks.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ranks[i] = static_cast<size_t>(std::find(sorted.begin(), sorted.end(), values[i]) - sorted.begin());
}

void QStateMPS::pmeasure(std::vector<size_t>& qubits, std::vector<double>& out) const {
    static constexpr const char* where = "pmeasure";
    check_qubits(qubits, true, where);
    const size_t k = qubits.size();
    // Asked before marginal runs, because that computes 1 << k and needs k to be below the width
    // of size_t.
    Utils::require_memory(Utils::bytes_of_power(k, sizeof(double)),
                          fmt::format("{}: not enough memory for 2^{} probabilities", where, k));
    std::vector<size_t> bit_of(k);
    // The first listed qubit is the lowest index bit: for qubits {3, 0}, qubit 3 reading 1 and
    // qubit 0 reading 0 is entry 1.
    for (size_t j = 0; j < k; ++j) bit_of[j] = j;
    std::vector<double> result;
    (void)marginal(qubits, bit_of, false, &result, where);
    // The caller's vector is replaced only once the whole result exists, so a throw leaves it as
    // it was.
    out = std::move(result);
}

std::vector<std::complex<double>> QStateMPS::get_state_vector() const {
    static constexpr const char* where = "get_state_vector";
    check_built(where);
    const size_t n = qubits_num;
    Utils::require_memory(Utils::bytes_of_power(n, sizeof(cd)), Utils::state_subject("a state", n, sizeof(cd)));
    require_block_memory(0, n - 1, Utils::heap_block(Utils::bytes_of_power(n, sizeof(cd))), where);
    // Across the full chain both outer bonds have size 1, so the block is a single column with one
    // amplitude per pattern.
    const MPSMatrix block = dense_block(0, n - 1);
    std::vector<cd> out(size_t{1} << n);
    const auto total = static_cast<std::int64_t>(out.size());
    // Pattern bit n-1-p is the qubit at position p.
    detail::split_loop(total, total, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t s = begin; s < end; ++s) {
            size_t index = 0;
            // Moves each bit from chain position to qubit number. With n = 2 and ordering {0, 1},
            // pattern 1 has position 1 set, which is qubit 1, so the amplitude goes to index 2.
            // The ordering is a permutation, so parallel ranges never write the same entry.
            for (size_t p = 0; p < n; ++p) index |= ((static_cast<size_t>(s) >> (n - 1 - p)) & 1U) << ordering[p];
            out[index] = block(s, 0);
        }
    });
    return out;
}

std::complex<double> QStateMPS::amplitude_of(const std::string& bits) const {
    // Multiplies one slice per site into a row vector, so a single amplitude never needs the 2^n
    // state. The text must already have n characters, which callers ensure. For n = 2, "01" means
    // qubit 0 is 1 and qubit 1 is 0.
    const size_t n = qubits_num;
    // Character n-1-q is the digit of qubit q.
    MPSMatrix row = MPSMatrix::Identity(1, 1);
    for (size_t p = 0; p < n; ++p) {
        const char c = bits[n - 1 - ordering[p]];
        if (c != '0' && c != '1') throw std::runtime_error("pmeasure_bin_index str error");
        row = row * gammas[p].slices[c == '1' ? 1 : 0];
        if (p + 1 < n) row = row * lambdas[p].cast<cd>().asDiagonal();
    }
    return row(0, 0);
}

std::complex<double> QStateMPS::pmeasure_bin_index(std::string bits) const {
    check_built("pmeasure_bin_index");
    if (bits.size() != gammas.size()) throw std::runtime_error("pmeasure_bin_index str size error");
    return amplitude_of(bits);
}

std::vector<std::complex<double>> QStateMPS::pmeasure_bin_subset(const std::vector<std::string>& strings) const {
    check_built("pmeasure_bin_subset");
    // All lengths are checked before any amplitude is computed. Digits are checked inside
    // amplitude_of, so a bad character can still end the call partway, with no partial result
    // returned.
    for (const std::string& s : strings)
        if (s.size() != gammas.size()) throw std::runtime_error("pmeasure_bin_index str size error");
    std::vector<cd> out;
    out.reserve(strings.size());
    for (const std::string& s : strings) out.push_back(amplitude_of(s));
    return out;
}

std::string QStateMPS::index_text_to_bits(const std::string& text, const char* where) const {
    UInt128 value;
    if (!value.rd_string(text.c_str()))
        throw std::invalid_argument(
            fmt::format("{}: \"{}\" is not an unsigned integer below 2^128", where, text));
    // For 3 qubits, "8" shifts to 1 and is refused, while "7" shifts to 0 and passes. From 128
    // qubits on, every value that parsed fits, and the shift would be as wide as the type. The
    // message likewise writes 2^n from 64 qubits, where the 64-bit shift would overflow.
    if (qubits_num < 128 && (value >> static_cast<unsigned>(qubits_num)).value() != 0)
        throw std::invalid_argument(
            fmt::format("{}: index \"{}\" is beyond the {} basis states of {} qubits", where, text,
                        qubits_num < 64 ? fmt::format("{}", std::uint64_t{1} << qubits_num)
                                        : fmt::format("2^{}", qubits_num),
                        qubits_num));
    return convert_integer_to_binary(value, static_cast<int>(qubits_num));
}

std::complex<double> QStateMPS::pmeasure_dec_index(std::string text) const {
    check_built("pmeasure_dec_index");
    return amplitude_of(index_text_to_bits(text, "pmeasure_dec_index"));
}

std::vector<std::complex<double>> QStateMPS::pmeasure_dec_subset(const std::vector<std::string>& texts) const {
    check_built("pmeasure_dec_subset");
    std::vector<std::string> strings;
    strings.reserve(texts.size());
    // Every index is converted first, so one bad text fails the call before any contraction
    // starts.
    for (const std::string& t : texts) strings.push_back(index_text_to_bits(t, "pmeasure_dec_subset"));
    return pmeasure_bin_subset(strings);
}

// ---------------------------------------------------------------------------
// Matrix expectation values and density matrices

double QStateMPS::get_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& m) const {
    static constexpr const char* where = "get_expectation_value";
    check_built(where);
    if (qubits.size() == 1) return single_value(qubits, m, where);
    if (qubits.size() == 2) return pair_value(qubits, m, where);
    VELTRA_THROW("expectation_value param error");
}

double QStateMPS::get_expectation_value(std::vector<size_t> qubits, matrix_type& matrix) {
    check_built("get_expectation_value");
    if (qubits.size() != 1 && qubits.size() != 2) VELTRA_THROW("expectation_value param error");
    const size_t expected = qubits.size() == 1 ? 4 : 16;
    // The map below reads d * d entries without looking at the vector's length, so the size has to
    // be right by then: 4 for one qubit, 16 for two.
    if (matrix.size() != expected)
        throw std::runtime_error(fmt::format("get_expectation_value: the matrix has {} entries, expected {}",
                                             matrix.size(), expected));
    const Index d = qubits.size() == 1 ? 2 : 4;
    return get_expectation_value(qubits, MPSMatrix(Eigen::Map<const MPSMatrix>(matrix.data(), d, d)));
}

namespace {
void check_square(const MPSMatrix& m, Index d, const char* where) {
    if (m.rows() != d || m.cols() != d)
        throw std::runtime_error(fmt::format("{}: the matrix is {} x {}, expected {} x {}", where, m.rows(), m.cols(), d, d));
}
}  // namespace

double QStateMPS::single_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& m) const {
    return single_value(qubits, m, "single_expectation_value");
}

double QStateMPS::double_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& m) const {
    return pair_value(qubits, m, "double_expectation_value");
}

double QStateMPS::single_value(const std::vector<size_t>& qubits, const MPSMatrix& m, const char* caller) const {
    static constexpr const char* where = "single_expectation_value";
    check_qubits(qubits, false, where);
    check_square(m, 2, where);
    check_finite(m.data(), 2, caller, "the matrix");
    // Only the first qubit of the list is used.
    const size_t p = location[qubits[0]];
    // The product with m is a matrix of the block's size.
    require_block_memory(p, p, dense_block_bytes(p, p, 0), where);
    const MPSMatrix block = dense_block(p, p);
    const detail::SerialEigen serial;
    // Viewed by pattern, the block has one row per value of the qubit, so multiplying by m from
    // the left acts on the qubit alone. The result is ||M psi||^2; for m = diag(0, 1) it is the
    // probability of reading 1.
    return (m * by_pattern(block, 1)).squaredNorm();
}

double QStateMPS::pair_value(const std::vector<size_t>& qubits, const MPSMatrix& m, const char* caller) const {
    static constexpr const char* where = "double_expectation_value";
    check_built(where);
    // The next lines read qubits[0] and qubits[1] directly, so the length is tested ahead of
    // check_qubits. Entries after the second are ignored.
    if (qubits.size() < 2) throw std::runtime_error(std::string(where) + ": two qubits needed");
    // Caught here so that an equal pair is logged and gets its own message instead of the general
    // one for duplicates.
    if (qubits[0] == qubits[1]) {
        write_error_line(__FILE__, __LINE__, "insert", "insert error");
        throw std::runtime_error("insert error");
    }
    const std::vector<size_t> pair = {qubits[0], qubits[1]};
    check_qubits(pair, true, where);
    check_square(m, 4, where);
    check_finite(m.data(), 4, caller, "the matrix");
    // ||M psi||^2 = tr(M rho M^H), rho the pair's reduced density matrix
    // with qubits[0] the high bit, as M has it; a squared norm, so rounding
    // below 0 (M onto impossible outcomes) reads 0.
    const MPSMatrix rho = marginal(pair, {1, 0}, true, nullptr, where);
    const detail::SerialEigen serial;
    return std::max((m * rho * m.adjoint()).trace().real(), 0.0);
}

MPSMatrix QStateMPS::density_matrix(const std::vector<size_t>& qubits) const {
    static constexpr const char* where = "density_matrix";
    check_qubits(qubits, true, where);
    const size_t m = qubits.size();
    Utils::require_memory(Utils::bytes_of_power(2 * m, sizeof(cd)),
                          fmt::format("{}: not enough memory for a density matrix of {} qubits", where, m));
    // The qubit at the lowest position is the most significant bit.
    std::vector<size_t> positions(m), ranks, bit_of(m);
    for (size_t j = 0; j < m; ++j) positions[j] = location[qubits[j]];
    rank_in_sorted_order(positions, ranks);
    // Bits follow chain position and not the caller's order: positions {6, 2, 4} have ranks {2, 0,
    // 1} and so bits {0, 2, 1}. Listing the same qubits differently gives the same matrix, and
    // marginal finds its order already in place and makes no second copy.
    for (size_t j = 0; j < m; ++j) bit_of[j] = m - 1 - ranks[j];
    return marginal(qubits, bit_of, true, nullptr, where);
}

}  // namespace Veltra3
