#include "GroupedExpectation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "ExpectationLeaves.h"
#include "PauliOperator/PauliStateAction.h"

namespace Veltra3::detail {

namespace {

using cd = std::complex<double>;

// Leaves per part of the parallel loop: some tens of microseconds of work.
constexpr size_t kItemsPerPart = 8;

// The leaf sums of the widest build whose registers fit a segment of 2^m
// amplitudes.
LeafSums leaf_sums_for(unsigned m) {
    const size_t segment = size_t{1} << m;
    if (kernel_leaf() >= KernelLeaf::Avx512 && segment >= kAvx512LeafWidth) return avx512_leaf_sums;
    if (kernel_leaf() >= KernelLeaf::Avx2 && segment >= kAvx2LeafWidth) return avx2_leaf_sums;
    return portable_leaf_sums;
}

// The leaves of a plan, in an order where consecutive leaves share a segment
// and every subtree of the walk stays within its two segments, so that a
// subtree small enough for a cache level reads the state from the level
// below once.
class LeafCollector {
public:
    LeafCollector(const LeafPlan& plan, std::vector<LeafItem>& items, std::vector<uint32_t>& item_groups)
        : m_plan(plan), m_items(items), m_item_groups(item_groups) {}

    // The groups [first, last) from the whole state (the self node of n
    // bits) down.
    void collect(unsigned n, uint32_t first, uint32_t last) {
        m_items.clear();
        m_item_groups.clear();
        m_stack.clear();
        for (uint32_t g = first; g < last; ++g) m_stack.push_back(g);
        node(0, 0, n, 0, m_stack.size());
    }

private:
    // The node (x, y) of segments of 2^m amplitudes, with the groups
    // m_stack[first .. first + count), whose flips all have flip >> m ==
    // x ^ y. A self node (x == y) splits into its halves' self nodes and the
    // cross node of the two halves; a cross node into the four pairs of
    // halves; each child takes the groups whose flip bit m - 1 matches.
    void node(uint64_t x, uint64_t y, unsigned m, size_t first, size_t count) {
        if (count == 0) return;
        if (m == m_plan.segment_bits) {
            m_items.push_back({x, y, static_cast<uint32_t>(m_item_groups.size()), static_cast<uint32_t>(count)});
            m_item_groups.insert(m_item_groups.end(), m_stack.begin() + static_cast<long>(first),
                                 m_stack.begin() + static_cast<long>(first + count));
            return;
        }
        // The children's lists go on top of the stack.
        const uint64_t bit = uint64_t{1} << (m - 1);
        const size_t same = m_stack.size();
        for (size_t k = first; k < first + count; ++k)
            if (!(m_plan.groups[m_stack[k]].flip & bit)) m_stack.push_back(m_stack[k]);
        const size_t across = m_stack.size();
        for (size_t k = first; k < first + count; ++k)
            if (m_plan.groups[m_stack[k]].flip & bit) m_stack.push_back(m_stack[k]);
        const size_t end = m_stack.size();
        const uint64_t x0 = 2 * x, x1 = 2 * x + 1, y0 = 2 * y, y1 = 2 * y + 1;
        if (x == y) {
            node(x0, x0, m - 1, same, across - same);
            node(x0, x1, m - 1, across, end - across);
            node(x1, x1, m - 1, same, across - same);
        } else {
            node(x0, y0, m - 1, same, across - same);
            node(x0, y1, m - 1, across, end - across);
            node(x1, y1, m - 1, same, across - same);
            node(x1, y0, m - 1, across, end - across);
        }
        m_stack.resize(same);
    }

    const LeafPlan& m_plan;
    std::vector<LeafItem>& m_items;
    std::vector<uint32_t>& m_item_groups;
    std::vector<uint32_t> m_stack;
};

// The groups of the operator's terms with letters, by flip mask; the terms
// without letters add their coefficients to `constant`. Self groups (flips
// below a segment) get the weights of the full form too.
LeafPlan make_plan(const PauliOperator& op, unsigned segment_bits, double& constant) {
    struct Term {
        uint64_t phase;
        double coef;
        size_t y;
    };
    std::map<uint64_t, std::vector<Term>> by_flip;
    for (const auto& entry : op.term_map()) {
        const HamiltonianPauli::PauliTerm& term = entry.second;
        const PauliMasks m = pauli_masks(term);
        if (m.flip == 0 && m.phase == 0)
            constant += term.coef().real();
        else
            by_flip[m.flip].push_back({m.phase, term.coef().real(), m.y_count});
    }
    LeafPlan plan;
    plan.segment_bits = segment_bits;
    for (const auto& [flip, terms] : by_flip) {
        LeafGroup g;
        g.flip = flip;
        g.high = flip == 0 ? 0 : static_cast<unsigned>(63 - std::countl_zero(flip));
        g.first = static_cast<uint32_t>(plan.terms.size());
        g.count = static_cast<uint32_t>(terms.size());
        const bool self = (flip >> segment_bits) == 0;
        for (const Term& t : terms) {
            cd c = 1.0;
            add_y_phase(t.y, c);
            const double sigma = (std::popcount(flip & t.phase) & 1) ? -1.0 : 1.0;
            LeafTerm leaf_term;
            leaf_term.phase = t.phase;
            // Without a flip each amplitude is its own partner: |a|^2 Re(c).
            leaf_term.pair_re = flip == 0 ? t.coef * c.real() : t.coef * (1.0 + sigma) * c.real();
            leaf_term.pair_im = flip == 0 ? 0.0 : t.coef * (sigma - 1.0) * c.imag();
            if (self) {
                leaf_term.full_re = t.coef * c.real();
                leaf_term.full_im = -t.coef * c.imag();
            }
            g.pair_re |= leaf_term.pair_re != 0.0;
            g.pair_im |= leaf_term.pair_im != 0.0;
            g.full_re |= leaf_term.full_re != 0.0;
            g.full_im |= leaf_term.full_im != 0.0;
            plan.terms.push_back(leaf_term);
        }
        plan.groups.push_back(g);
    }
    return plan;
}

// The sum over the leaves of a walk, in parts of a few consecutive leaves
// claimed in order: the threads move through the walk together and share the
// segments it holds in cache (contiguous ranges per thread would give every
// thread its own segments). The parts do not depend on the thread count, nor
// does the rounding of the sum.
double walk_sum(LeafSums sums, const LeafPlan& plan, const cd* state, const std::vector<LeafItem>& items,
                const std::vector<uint32_t>& item_groups, int team) {
    const auto parts = static_cast<long>((items.size() + kItemsPerPart - 1) / kItemsPerPart);
    std::vector<double> partial(static_cast<size_t>(parts), 0.0);
    struct Context {
        LeafSums sums;
        const LeafPlan* plan;
        const cd* state;
        const std::vector<LeafItem>* items;
        const uint32_t* item_groups;
        double* partial;
    } context{sums, &plan, state, &items, item_groups.data(), partial.data()};
    run_parts(parts, team,
              [](const void* c, long part) {
                  const auto& x = *static_cast<const Context*>(c);
                  const size_t begin = static_cast<size_t>(part) * kItemsPerPart;
                  const size_t end = std::min(begin + kItemsPerPart, x.items->size());
                  x.partial[part] =
                      x.sums(*x.plan, x.state, x.items->data() + begin, x.items->data() + end, x.item_groups);
              },
              &context);
    double sum = 0.0;
    for (double v : partial) sum += v;
    return sum;
}

}  // namespace

double grouped_expectation(const std::vector<cd>& state, const PauliOperator& op, int threads) {
    return grouped_expectation(state, op, threads, ExpectationBlocking());
}

double grouped_expectation(const std::vector<cd>& state, const PauliOperator& op, int threads,
                           const ExpectationBlocking& blocking) {
    const auto n = static_cast<unsigned>(std::countr_zero(state.size()));
    double value = 0.0;
    const LeafPlan plan = make_plan(op, std::min(n, blocking.segment_bits), value);
    const LeafSums sums = leaf_sums_for(plan.segment_bits);
    const int team = std::max(1, std::min(threads, _omp_thread_num(state.size())));
    // A group has at most one leaf per segment.
    const size_t leaves_per_group = size_t{1} << (n - plan.segment_bits);
    const auto batch = static_cast<uint32_t>(std::max<size_t>(1, blocking.leaves_per_batch / leaves_per_group));
    std::vector<LeafItem> items;
    std::vector<uint32_t> item_groups;
    LeafCollector collector(plan, items, item_groups);
    const auto groups = static_cast<uint32_t>(plan.groups.size());
    for (uint32_t first = 0; first < groups;) {
        const uint32_t last = first + std::min(batch, groups - first);
        collector.collect(n, first, last);
        value += walk_sum(sums, plan, state.data(), items, item_groups, team);
        first = last;
    }
    return value;
}

}  // namespace Veltra3::detail
