#include "SabreFrontLayer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Veltra3::detail {

void PositionSets::reset(size_t positions) {
    m_offset.clear();
    m_words = 0;
    size_t count = std::max<size_t>(positions, 1);
    do {
        count = (count + 63) / 64;
        m_offset.push_back(m_words);
        m_words += count;
    } while (count > 1);
}

void PositionSets::insert(std::uint64_t* set, size_t position) const {
    for (size_t level = 0; level < m_offset.size(); ++level) {
        std::uint64_t& word = set[m_offset[level] + position / 64];
        const bool was_empty = word == 0;
        word |= std::uint64_t{1} << (position % 64);
        if (!was_empty) return;
        position /= 64;
    }
}

void PositionSets::erase(std::uint64_t* set, size_t position) const {
    for (size_t level = 0; level < m_offset.size(); ++level) {
        std::uint64_t& word = set[m_offset[level] + position / 64];
        word &= ~(std::uint64_t{1} << (position % 64));
        if (word != 0) return;
        position /= 64;
    }
}

size_t PositionSets::first(const std::uint64_t* set) const {
    size_t position = 0;
    for (size_t level = m_offset.size(); level-- > 0;)
        position = position * 64 + static_cast<size_t>(std::countr_zero(set[m_offset[level] + position]));
    return position;
}

void ScoreGroups::reset(size_t positions) {
    m_sets.reset(positions);
    m_groups.clear();
    m_index.assign(64, -1);
    m_pool.clear();
    m_free_blocks.clear();
    m_active.clear();
}

size_t ScoreGroups::hash(const Key& key) {
    std::uint64_t h = static_cast<std::uint32_t>(key.front);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(key.extended);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(key.level);
    return static_cast<size_t>(h ^ (h >> 29));
}

void ScoreGroups::grow_index() {
    m_index.assign(m_index.size() * 2, -1);
    const size_t mask = m_index.size() - 1;
    for (size_t g = 0; g < m_groups.size(); ++g) {
        size_t i = hash(m_groups[g].key) & mask;
        while (m_index[i] >= 0) i = (i + 1) & mask;
        m_index[i] = static_cast<int>(g);
    }
}

int ScoreGroups::group_of(const Key& key) {
    const size_t mask = m_index.size() - 1;
    size_t i = hash(key) & mask;
    for (; m_index[i] >= 0; i = (i + 1) & mask)
        if (m_groups[m_index[i]].key == key) return m_index[i];
    m_groups.push_back({key});
    m_index[i] = static_cast<int>(m_groups.size() - 1);
    if (2 * m_groups.size() > m_index.size()) grow_index();
    return static_cast<int>(m_groups.size() - 1);
}

void ScoreGroups::insert(int g, size_t position) {
    Group& group = m_groups[g];
    if (group.members++ == 0) {
        if (m_free_blocks.empty()) {
            group.block = static_cast<int>(m_pool.size() / m_sets.words());
            m_pool.resize(m_pool.size() + m_sets.words(), 0);
        } else {
            group.block = m_free_blocks.back();
            m_free_blocks.pop_back();
        }
        group.active_at = static_cast<int>(m_active.size());
        m_active.push_back(g);
    }
    m_sets.insert(m_pool.data() + static_cast<size_t>(group.block) * m_sets.words(), position);
}

void ScoreGroups::erase(int g, size_t position) {
    Group& group = m_groups[g];

    m_sets.erase(m_pool.data() + static_cast<size_t>(group.block) * m_sets.words(), position);
    if (--group.members > 0) return;
    // An empty set is all zero words, ready for the next group.
    m_free_blocks.push_back(group.block);
    group.block = -1;
    const int last = m_active.back();
    m_active[group.active_at] = last;
    m_groups[last].active_at = group.active_at;
    m_active.pop_back();
    group.active_at = -1;
}

size_t ScoreGroups::first(int g) const {
    return m_sets.first(m_pool.data() + static_cast<size_t>(m_groups[g].block) * m_sets.words());
}

template <typename Hop>
SabreFrontLayer<Hop>::SabreFrontLayer(const DAG& topology, size_t physical, std::vector<Hop> hops,
                                      std::vector<int> logic_to_physical, const Q2GateLists& lists, SwapCost cost,
                                      double decay_step)
    : m_physical(physical),
      m_cost(cost),
      m_hops(std::move(hops)),
      m_l2p(std::move(logic_to_physical)),
      m_decay_step(decay_step) {
    m_adjacency_start.assign(physical + 1, 0);
    for (size_t b = 0; b < physical; ++b) {
        const size_t degree = b < topology.adjacency.size() ? topology.adjacency[b].size() : 0;
        m_adjacency_start[b + 1] = m_adjacency_start[b] + degree;
        m_max_degree = std::max(m_max_degree, degree);
    }
    m_adjacency.reserve(m_adjacency_start[physical]);
    for (size_t b = 0; b < physical && b < topology.adjacency.size(); ++b)
        m_adjacency.insert(m_adjacency.end(), topology.adjacency[b].begin(), topology.adjacency[b].end());

    const size_t logical = std::max(m_l2p.size(), lists.size());
    m_l2p.resize(logical, -1);
    m_p2l.assign(physical, -1);
    for (size_t l = 0; l < m_l2p.size(); ++l)
        if (m_l2p[l] >= 0 && static_cast<size_t>(m_l2p[l]) < physical) m_p2l[m_l2p[l]] = static_cast<int>(l);

    m_list_head.assign(logical, 0);
    m_list_end.assign(logical, 0);
    size_t total = 0;
    for (const auto& list : lists) total += list.size();
    m_list_items.reserve(total);
    for (size_t q = 0; q < lists.size(); ++q) {
        m_list_head[q] = m_list_items.size();
        m_list_items.insert(m_list_items.end(), lists[q].begin(), lists[q].end());
        m_list_end[q] = m_list_items.size();
    }
    for (size_t q = lists.size(); q < logical; ++q) m_list_head[q] = m_list_end[q] = m_list_items.size();

    m_front_of.assign(logical, -1);
    m_partner.assign(physical, -1);
    m_level.assign(physical, 0);
    m_level_value.assign(1, 1.0);
    m_marked_flag.assign(physical, 0);
    const size_t slots = m_adjacency.size();
    // Slot s = (q, n) and its reverse (n, q); the j-th (q, n) of q's list
    // pairs with the j-th (n, q) of n's, so repeated edges pair one to one.
    m_reverse.assign(slots, 0);
    for (size_t q = 0; q < physical; ++q)
        for (size_t s = m_adjacency_start[q]; s < m_adjacency_start[q + 1]; ++s) {
            const int n = m_adjacency[s];
            size_t j = 0;
            for (size_t t = m_adjacency_start[q]; t < s; ++t) j += m_adjacency[t] == n;
            for (size_t t = m_adjacency_start[n];; ++t)
                if (m_adjacency[t] == static_cast<int>(q) && j-- == 0) {
                    m_reverse[s] = t;
                    break;
                }
        }
    m_move_front.assign(slots, 0);
    if (weighted()) m_move_extended.assign(slots, 0);
    m_slot_stamp.assign(slots, 0);
    m_slot_group.assign(slots, -1);
    m_slot_position.assign(slots, 0);
    m_groups.reset(physical * std::max<size_t>(m_max_degree, 1));
    if (weighted()) {
        m_extended.resize(logical);
        m_contribution_head.assign(logical, 0);
        m_contribution_count.assign(logical, 0);
        m_start_at.assign(logical, -1);
        m_touched_flag.assign(logical, 0);
    }
}

template <typename Hop>
void SabreFrontLayer<Hop>::mark(int physical) {
    if (physical < 0 || m_marked_flag[physical]) return;
    m_marked_flag[physical] = 1;
    m_marked.push_back(physical);
}

template <typename Hop>
void SabreFrontLayer<Hop>::queue_entry(int idx) {
    if (m_queued[idx]) return;
    m_queued[idx] = 1;
    m_check.push_back(idx);
}

template <typename Hop>
void SabreFrontLayer<Hop>::touch(int logical) {
    if (!weighted() || m_touched_flag[logical]) return;
    m_touched_flag[logical] = 1;
    m_touched.push_back(logical);
}

template <typename Hop>
void SabreFrontLayer<Hop>::pop(int q) {
    ++m_list_head[q];
    touch(q);
}

template <typename Hop>
void SabreFrontLayer<Hop>::hook(int idx) {
    const Entry& e = m_entries[idx];
    const int a = m_l2p[e.qubit], b = m_l2p[e.partner];
    m_partner[a] = b;
    m_partner[b] = a;
    mark(a);
    mark(b);
    if (weighted()) m_front_distance += distance(a, b);
}

template <typename Hop>
void SabreFrontLayer<Hop>::unhook(int idx) {
    const Entry& e = m_entries[idx];
    const int a = m_l2p[e.qubit], b = m_l2p[e.partner];
    m_partner[a] = -1;
    m_partner[b] = -1;
    mark(a);
    mark(b);
    if (weighted()) m_front_distance -= distance(a, b);
}

template <typename Hop>
void SabreFrontLayer<Hop>::add(int gate, int qubit, int partner) {
    const int idx = static_cast<int>(m_entries.size());
    m_entries.push_back({gate, qubit, partner});
    m_alive.push_back(1);
    m_queued.push_back(0);
    m_order.push_back(idx);
    m_front_of[qubit] = idx;
    m_front_of[partner] = idx;
    ++m_front_size;
    hook(idx);
    touch(qubit);
    touch(partner);
    queue_entry(idx);
}

template <typename Hop>
void SabreFrontLayer<Hop>::remove(const Entry& entry) {
    const int idx = m_front_of[entry.qubit];
    unhook(idx);
    m_alive[idx] = 0;
    m_front_of[entry.qubit] = -1;
    m_front_of[entry.partner] = -1;
    --m_front_size;
    ++m_dead_in_order;
    touch(entry.qubit);
    touch(entry.partner);
    if (m_dead_in_order > m_front_size + 64) compact_order();
}

template <typename Hop>
void SabreFrontLayer<Hop>::compact_order() {
    if (m_dead_in_order == 0) return;
    std::erase_if(m_order, [this](int idx) { return !m_alive[idx]; });
    m_dead_in_order = 0;
}

// A front gate can only become executable when it is new or one of its
// qubits moved, and every such gate is queued; the others were found
// apart before and have not moved since.
template <typename Hop>
void SabreFrontLayer<Hop>::executable(std::vector<Entry>& out) {
    out.clear();
    m_sorted.clear();
    for (int idx : m_check) {
        m_queued[idx] = 0;
        if (!m_alive[idx]) continue;
        const Entry& e = m_entries[idx];
        if (distance(m_l2p[e.qubit], m_l2p[e.partner]) == 1) m_sorted.push_back(idx);
    }
    m_check.clear();
    std::sort(m_sorted.begin(), m_sorted.end());
    for (int idx : m_sorted) out.push_back(m_entries[idx]);
}

template <typename Hop>
void SabreFrontLayer<Hop>::apply_swap(int x, int y) {
    const int u = m_p2l[x], v = m_p2l[y];
    const int eu = u >= 0 ? m_front_of[u] : -1;
    const int ev = v >= 0 && m_front_of[v] != eu ? m_front_of[v] : -1;
    if (eu >= 0) unhook(eu);
    if (ev >= 0) unhook(ev);
    // The distances of the extended entries that name u or v, except an
    // entry between the two, whose distance the exchange keeps.
    auto extended_distances = [this, u, v]() {
        long long sum = 0;
        for (const auto& [moved, other] : {std::pair{u, v}, std::pair{v, u}}) {
            if (moved < 0) continue;
            for (int z : m_extended[moved]) {
                mark(m_l2p[z]);
                if (z != other) sum += distance(m_l2p[moved], m_l2p[z]);
            }
        }
        return sum;
    };
    if (weighted()) m_extended_sum -= extended_distances();
    if (u >= 0) m_l2p[u] = y;
    if (v >= 0) m_l2p[v] = x;
    std::swap(m_p2l[x], m_p2l[y]);
    mark(x);
    mark(y);
    if (weighted()) m_extended_sum += extended_distances();
    if (eu >= 0) {
        hook(eu);
        queue_entry(eu);
    }
    if (ev >= 0) {
        hook(ev);
        queue_entry(ev);
    }
}

template <typename Hop>
void SabreFrontLayer<Hop>::step_decay(int a, int b) {
    for (int q : {a, b}) {
        if (m_level[q] == 0) m_stepped.push_back(q);
        if (static_cast<size_t>(++m_level[q]) == m_level_value.size())
            m_level_value.push_back(m_level_value.back() + m_decay_step);
        if (m_cost != SwapCost::Lookahead) mark(q);
    }
}

template <typename Hop>
void SabreFrontLayer<Hop>::reset_decay() {
    for (int q : m_stepped) {
        m_level[q] = 0;
        if (m_cost != SwapCost::Lookahead) mark(q);
    }
    m_stepped.clear();
}

// Extended set. The start qubits are the front-layer qubits with gates
// left; sweep k takes the k-th gate of each, and the sweeps stop after the
// first one that ends above 19 entries or adds nothing. So start qubit d
// contributes the first min(K, gates left) gates of its list, K being the
// number of sweeps, and with more than 19 start qubits K is 1: then only
// the qubits whose list or front-layer membership changed need a look.
template <typename Hop>
void SabreFrontLayer<Hop>::refresh_extended() {
    for (int d : m_touched) {
        const bool start = m_front_of[d] >= 0 && m_list_head[d] < m_list_end[d];
        if (start == (m_start_at[d] >= 0)) continue;
        if (start) {
            m_start_at[d] = static_cast<int>(m_starts.size());
            m_starts.push_back(d);
        } else {
            const int last = m_starts.back();
            m_starts[m_start_at[d]] = last;
            m_start_at[last] = m_start_at[d];
            m_starts.pop_back();
            m_start_at[d] = -1;
        }
    }
    int sweeps = 1;
    if (m_starts.size() <= 19) {
        size_t count = 0;
        for (;; ++sweeps) {
            size_t added = 0;
            for (int d : m_starts) added += m_list_end[d] - m_list_head[d] >= static_cast<size_t>(sweeps);
            count += added;
            if (count > 19 || added == 0) break;
        }
    }
    auto retarget = [this, sweeps](int d) {
        const size_t head = m_list_head[d];
        const int wanted =
            m_start_at[d] < 0 ? 0 : static_cast<int>(std::min<size_t>(sweeps, m_list_end[d] - head));
        const int held = m_contribution_count[d];
        if (wanted == held && (held == 0 || head == m_contribution_head[d])) return;
        for (int j = 0; j < held; ++j) remove_extended(d, m_list_items[m_contribution_head[d] + j].second);
        for (int j = 0; j < wanted; ++j) add_extended(d, m_list_items[head + j].second);
        m_contribution_head[d] = head;
        m_contribution_count[d] = wanted;
    };
    if (sweeps != m_sweeps)
        for (int d : m_starts) retarget(d);
    for (int d : m_touched) {
        retarget(d);
        m_touched_flag[d] = 0;
    }
    m_touched.clear();
    m_sweeps = sweeps;
}

template <typename Hop>
void SabreFrontLayer<Hop>::add_extended(int d, int p) {
    m_extended[d].push_back(p);
    m_extended[p].push_back(d);
    ++m_extended_count;
    m_extended_sum += distance(m_l2p[p], m_l2p[d]);
    mark(m_l2p[d]);
    mark(m_l2p[p]);
}

template <typename Hop>
void SabreFrontLayer<Hop>::remove_extended(int d, int p) {
    auto erase_one = [](std::vector<int>& list, int value) {
        auto it = std::find(list.begin(), list.end(), value);
        *it = list.back();
        list.pop_back();
    };
    erase_one(m_extended[d], p);
    erase_one(m_extended[p], d);
    --m_extended_count;
    m_extended_sum -= distance(m_l2p[p], m_l2p[d]);
    mark(m_l2p[d]);
    mark(m_l2p[p]);
}

// The score parts of a SWAP (b, n) are sums over the two places: the
// change of b's front and extended distances when b's logical qubit moves
// to n, plus the same for n's moving to b. Each place keeps its half per
// neighbour.
template <typename Hop>
void SabreFrontLayer<Hop>::measure(int q) {
    const int x = m_partner[q];
    const int front_base = x >= 0 ? distance(q, x) : 0;
    const std::vector<int>* partners = nullptr;
    int extended_base = 0;
    if (weighted() && m_p2l[q] >= 0) {
        partners = &m_extended[m_p2l[q]];
        for (int z : *partners) extended_base += distance(q, m_l2p[z]);
    }
    for (size_t s = m_adjacency_start[q]; s < m_adjacency_start[q + 1]; ++s) {
        const int n = m_adjacency[s];
        m_move_front[s] = x >= 0 ? distance(n, x) - front_base : 0;
        if (partners) {
            int moved = 0;
            for (int z : *partners) moved += distance(n, m_l2p[z]);
            m_move_extended[s] = moved - extended_base;
        }
    }
}

// Candidate (b, n), n the k-th neighbour of b, stands in the candidate list
// at (front partner of b, k): the list names the partners of the front
// qubits in ascending order of those qubits. A candidate leaves its old
// place at once and takes its new one after every candidate of the step
// has left its own, as two candidates may exchange places.
template <typename Hop>
void SabreFrontLayer<Hop>::regroup(int b, size_t slot) {
    if (m_slot_stamp[slot] == m_stamp) return;
    m_slot_stamp[slot] = m_stamp;
    const int x = m_partner[b];
    int& group = m_slot_group[slot];
    if (x < 0) {
        if (group >= 0) m_groups.erase(group, m_slot_position[slot]);
        group = -1;
        return;
    }
    const int n = m_adjacency[slot];
    const size_t back = m_reverse[slot];
    ScoreGroups::Key key{m_move_front[slot] + m_move_front[back], 0, 0};
    if (weighted()) key.extended = m_move_extended[slot] + m_move_extended[back];
    if (m_cost != SwapCost::Lookahead)
        key.level = m_level_value[m_level[b]] >= m_level_value[m_level[n]] ? m_level[b] : m_level[n];
    const size_t position = static_cast<size_t>(x) * m_max_degree + (slot - m_adjacency_start[b]);
    if (group >= 0 && m_groups.key(group) == key && m_slot_position[slot] == position) return;
    if (group >= 0) m_groups.erase(group, m_slot_position[slot]);
    group = m_groups.group_of(key);
    m_slot_position[slot] = position;
    m_regrouped.push_back(slot);
}

template <typename Hop>
void SabreFrontLayer<Hop>::sync() {
    for (int d : m_marked) measure(d);
    ++m_stamp;
    for (int d : m_marked) {
        m_marked_flag[d] = 0;
        for (size_t s = m_adjacency_start[d]; s < m_adjacency_start[d + 1]; ++s) {
            regroup(d, s);
            regroup(m_adjacency[s], m_reverse[s]);
        }
    }
    m_marked.clear();
    for (size_t slot : m_regrouped) m_groups.insert(m_slot_group[slot], m_slot_position[slot]);
    m_regrouped.clear();
}

template <typename Hop>
std::pair<int, int> SabreFrontLayer<Hop>::choose_swap() {
    if (weighted()) refresh_extended();
    sync();
    const auto& active = m_groups.active();
    if (active.empty()) throw std::runtime_error("sabre_mapping: a front-layer qubit sits on a node without neighbours");
    // The score of a group, computed as the cost functions compute it for
    // one candidate.
    const int front_size = static_cast<int>(m_front_size);
    const int front_distance = static_cast<int>(m_front_distance);
    const int extended_distance = static_cast<int>(std::floor(static_cast<double>(m_extended_sum) * 0.5));
    auto score_of = [&](const ScoreGroups::Key& key) {
        if (!weighted()) return m_level_value[key.level] * static_cast<double>(key.front);
        double front = static_cast<double>(front_distance + key.front);
        if (front_size > 0) front /= front_size;
        double extended = static_cast<double>(extended_distance + key.extended);
        if (m_extended_count > 0) extended /= m_extended_count;
        const double value = std::fma(0.1, extended, front);
        return m_cost == SwapCost::Decay ? m_level_value[key.level] * value : value;
    };
    double best = std::numeric_limits<double>::infinity();
    size_t position = std::numeric_limits<size_t>::max();
    for (int g : active) {
        const double s = score_of(m_groups.key(g));
        if (s < best) {
            best = s;
            position = m_groups.first(g);
        } else if (s == best) {
            position = std::min(position, m_groups.first(g));
        }
    }
    const int i = static_cast<int>(position / m_max_degree);
    const int b = m_partner[i];
    return {b, m_adjacency[m_adjacency_start[b] + position % m_max_degree]};
}

template class SabreFrontLayer<std::uint8_t>;
template class SabreFrontLayer<std::uint16_t>;
template class SabreFrontLayer<int>;

}  // namespace Veltra3::detail
