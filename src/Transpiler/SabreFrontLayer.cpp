#include "SabreFrontLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Utils/MemoryCheck.h"

namespace Veltra3::detail {

void PositionSets::reset(size_t positions) {
    m_levels = 0;
    m_words = 0;
    size_t count = std::max<size_t>(positions, 1);
    do {
        count = (count + 63) / 64;
        m_offset[m_levels++] = m_words;
        m_words += count;
    } while (count > 1);
}

void ScoreGroups::reset(size_t positions) {
    m_sets.reset(positions);
    m_groups.clear();
    m_far = 0;
    m_index.assign(64, -1);
    m_direct.assign(static_cast<size_t>(direct_levels) * (2 * direct_front + 1) * (2 * direct_extended + 1), -1);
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
        if (!m_groups[g].far) continue;
        size_t i = hash(m_groups[g].key) & mask;
        while (m_index[i] >= 0) i = (i + 1) & mask;
        m_index[i] = static_cast<int>(g);
    }
}

int ScoreGroups::group_of(const Key& key) {
    const bool near = key.front >= -direct_front && key.front <= direct_front && key.extended >= -direct_extended &&
                      key.extended <= direct_extended && key.level >= 0 && key.level < direct_levels;
    if (near) {
        int& g = m_direct[(static_cast<size_t>(key.level) * (2 * direct_front + 1) + (key.front + direct_front)) *
                              (2 * direct_extended + 1) +
                          (key.extended + direct_extended)];
        if (g < 0) {
            g = static_cast<int>(m_groups.size());
            m_groups.push_back({key});
        }
        return g;
    }
    const size_t mask = m_index.size() - 1;
    size_t i = hash(key) & mask;
    for (; m_index[i] >= 0; i = (i + 1) & mask)
        if (m_groups[m_index[i]].key == key) return m_index[i];
    m_groups.push_back({key});
    m_groups.back().far = true;
    m_index[i] = static_cast<int>(m_groups.size() - 1);
    if (2 * ++m_far > m_index.size()) grow_index();
    return static_cast<int>(m_groups.size() - 1);
}

void ScoreGroups::open(Group& group, int g) {
    if (m_free_blocks.empty()) {
        Utils::require_memory(Utils::bytes_of(m_sets.words(), sizeof(std::uint64_t)),
                              "sabre_mapping: the position set of one more candidate group");
        group.block = static_cast<int>(m_pool.size() / m_sets.words());
        m_pool.resize(m_pool.size() + m_sets.words(), 0);
    } else {
        group.block = m_free_blocks.back();
        m_free_blocks.pop_back();
    }
    group.active_at = static_cast<int>(m_active.size());
    m_active.push_back(g);
}

// An empty set is all zero words, ready for the next group.
void ScoreGroups::close(Group& group) {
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

GateListTable GateListTable::of(const Q2GateLists& lists) {
    GateListTable table;
    table.start.reserve(lists.size() + 1);
    size_t total = 0;
    for (const auto& list : lists) total += list.size();
    table.items.reserve(total);
    for (const auto& list : lists) {
        table.start.push_back(table.items.size());
        table.items.insert(table.items.end(), list.begin(), list.end());
    }
    table.start.push_back(table.items.size());
    return table;
}

template <typename Hop>
SabreFrontLayer<Hop>::SabreFrontLayer(const DAG& topology, size_t physical, std::vector<Hop> hops,
                                      std::vector<int> logic_to_physical, const GateListTable& lists, SwapCost cost,
                                      double decay_step)
    : m_physical(physical),
      m_cost(cost),
      m_hops(std::move(hops)),
      m_l2p(std::move(logic_to_physical)),
      m_list_items(lists.items),
      m_decay_step(decay_step) {
    m_adjacency_start.assign(physical + 1, 0);
    for (size_t b = 0; b < physical; ++b) {
        const size_t degree = b < topology.adjacency.size() ? topology.adjacency[b].size() : 0;
        m_adjacency_start[b + 1] = m_adjacency_start[b] + degree;
        m_max_degree = std::max(m_max_degree, degree);
    }
    const size_t logical = std::max(m_l2p.size(), lists.qubits());
    m_l2p.resize(logical, -1);
    m_p2l.assign(physical, -1);
    for (size_t l = 0; l < m_l2p.size(); ++l)
        if (m_l2p[l] >= 0 && static_cast<size_t>(m_l2p[l]) < physical) m_p2l[m_l2p[l]] = static_cast<int>(l);

    m_list_head.assign(logical, m_list_items.size());
    m_list_end.assign(logical, m_list_items.size());
    for (size_t q = 0; q < lists.qubits(); ++q) {
        m_list_head[q] = lists.start[q];
        m_list_end[q] = lists.start[q + 1];
    }

    m_front_of.assign(logical, -1);
    m_partner.assign(physical, -1);
    m_level.assign(physical, 0);
    m_level_value.assign(1, 1.0);
    // Slot s = (q, n) and its reverse (n, q); the j-th (q, n) of q's list
    // pairs with the j-th (n, q) of n's, so repeated edges pair one to one.
    // Each node's slots sorted by neighbour find the pairs.
    const size_t slots = m_adjacency_start[physical];
    m_slots.resize(slots);
    std::vector<std::pair<int, size_t>> by_neighbour(slots);
    for (size_t q = 0; q < physical; ++q) {
        for (size_t s = m_adjacency_start[q]; s < m_adjacency_start[q + 1]; ++s) {
            m_slots[s].neighbour = topology.adjacency[q][s - m_adjacency_start[q]];
            by_neighbour[s] = {m_slots[s].neighbour, s};
        }
        std::sort(by_neighbour.begin() + static_cast<std::ptrdiff_t>(m_adjacency_start[q]),
                  by_neighbour.begin() + static_cast<std::ptrdiff_t>(m_adjacency_start[q + 1]));
    }
    auto first_of = [&](size_t q, int n) {
        return std::lower_bound(by_neighbour.begin() + static_cast<std::ptrdiff_t>(m_adjacency_start[q]),
                                by_neighbour.begin() + static_cast<std::ptrdiff_t>(m_adjacency_start[q + 1]),
                                std::pair<int, size_t>{n, 0});
    };
    for (size_t q = 0; q < physical; ++q)
        for (size_t i = m_adjacency_start[q]; i < m_adjacency_start[q + 1]; ++i) {
            const auto [n, s] = by_neighbour[i];
            const auto j = by_neighbour.begin() + static_cast<std::ptrdiff_t>(i) - first_of(q, n);
            m_slots[s].reverse = (first_of(static_cast<size_t>(n), static_cast<int>(q)) + j)->second;
        }
    m_marked_flag.assign(physical, 0);
    m_groups.reset(physical * std::max<size_t>(m_max_degree, 1));
    m_slot_at.assign(physical * std::max<size_t>(m_max_degree, 1), 0);
    if (weighted()) {
        m_extended.resize(logical);
        m_contribution_head.assign(logical, 0);
        m_contribution_count.assign(logical, 0);
        m_start_at.assign(logical, -1);
        m_touched_flag.assign(logical, 0);
    }
}

template <typename Hop>
void SabreFrontLayer<Hop>::mark(int physical, Change change) {
    if (physical < 0) return;
    char& flag = m_marked_flag[physical];
    if (flag == 0) m_marked.push_back(physical);
    flag = std::max(flag, static_cast<char>(change));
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
    mark(a, Change::Partner);
    mark(b, Change::Partner);
    if (weighted()) m_front_distance += distance(a, b);
}

template <typename Hop>
void SabreFrontLayer<Hop>::unhook(int idx) {
    const Entry& e = m_entries[idx];
    const int a = m_l2p[e.qubit], b = m_l2p[e.partner];
    m_partner[a] = -1;
    m_partner[b] = -1;
    mark(a, Change::Partner);
    mark(b, Change::Partner);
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
                mark(m_l2p[z], Change::Moves);
                if (z != other) sum += distance(m_l2p[moved], m_l2p[z]);
            }
        }
        return sum;
    };
    if (weighted()) m_extended_sum -= extended_distances();
    if (u >= 0) m_l2p[u] = y;
    if (v >= 0) m_l2p[v] = x;
    std::swap(m_p2l[x], m_p2l[y]);
    mark(x, Change::Moves);
    mark(y, Change::Moves);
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
        if (m_cost != SwapCost::Lookahead) mark(q, Change::Level);
    }
}

// Every level becomes 0, so every candidate of a group with a non-zero
// level joins the group of the same key at level 0, where its position
// stays: no candidate needs scoring again.
template <typename Hop>
void SabreFrontLayer<Hop>::reset_decay() {
    for (int q : m_stepped) m_level[q] = 0;
    m_stepped.clear();
    if (m_cost == SwapCost::Lookahead) return;
    m_groups.drop_levels([this](size_t position, int group) {
        Slot& slot = m_slots[m_slot_at[position]];
        slot.group = group;
        slot.key.level = 0;
    });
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
    mark(m_l2p[d], Change::Moves);
    mark(m_l2p[p], Change::Moves);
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
    mark(m_l2p[d], Change::Moves);
    mark(m_l2p[p], Change::Moves);
}

// The score parts of a SWAP (b, n) are sums over the two places: the
// change of b's front and extended distances when b's logical qubit moves
// to n, plus the same for n's moving to b. Each place keeps its half per
// neighbour.
// Hop counts are symmetric, so the distances of q's neighbours to one
// place are read from that place's row.
template <typename Hop>
void SabreFrontLayer<Hop>::measure(int q) {
    const int x = m_partner[q];
    const Hop* front_row = x >= 0 ? row(x) : nullptr;
    const int front_base = front_row ? front_row[q] : 0;
    m_rows.clear();
    int extended_base = 0;
    if (weighted() && m_p2l[q] >= 0)
        for (int z : m_extended[m_p2l[q]]) {
            m_rows.push_back(row(m_l2p[z]));
            extended_base += m_rows.back()[q];
        }
    for (size_t s = m_adjacency_start[q]; s < m_adjacency_start[q + 1]; ++s) {
        Slot& slot = m_slots[s];
        const int n = slot.neighbour;
        const int front = front_row ? front_row[n] - front_base : 0;
        int extended = -extended_base;
        for (const Hop* r : m_rows) extended += r[n];
        slot.moved = front != slot.move_front || extended != slot.move_extended;
        slot.move_front = front;
        slot.move_extended = extended;
    }
}

// Candidate (b, n), n the k-th neighbour of b, stands in the candidate list
// at (front partner of b, k): the list names the partners of the front
// qubits in ascending order of those qubits. A candidate leaves its old
// place at once and takes its new one after every candidate of the step
// has left its own, as two candidates may exchange places.
template <typename Hop>
void SabreFrontLayer<Hop>::regroup(int b, size_t s) {
    Slot& slot = m_slots[s];
    if (slot.stamp == m_stamp) return;
    slot.stamp = m_stamp;
    const int x = m_partner[b];
    if (x < 0) {
        if (slot.group >= 0) m_groups.erase(slot.group, slot.position);
        slot.group = -1;
        return;
    }
    const Slot& back = m_slots[slot.reverse];
    const ScoreGroups::Key key{
        slot.move_front + back.move_front, slot.move_extended + back.move_extended,
        m_cost == SwapCost::Lookahead ? 0
        : m_decay_step > 0            ? std::max(m_level[b], m_level[slot.neighbour])
                                      : std::min(m_level[b], m_level[slot.neighbour])};
    const size_t position = static_cast<size_t>(x) * m_max_degree + (s - m_adjacency_start[b]);
    if (slot.group >= 0 && slot.key == key && slot.position == position) return;
    if (slot.group >= 0) m_groups.erase(slot.group, slot.position);
    slot.group = m_groups.group_of(key);
    slot.key = key;
    slot.position = position;
    m_regrouped.push_back(s);
}

// A candidate's group holds the moves of its two places and the decay
// level of the pair, its place in the list the front partner of its first
// qubit. So a changed level regroups every candidate that names the place,
// a changed partner the candidates listed under it and those whose moves
// changed, and anything else only the latter.
template <typename Hop>
void SabreFrontLayer<Hop>::sync() {
    for (int d : m_marked) measure(d);
    ++m_stamp;
    for (int d : m_marked) {
        const auto change = static_cast<Change>(m_marked_flag[d]);
        m_marked_flag[d] = 0;
        for (size_t s = m_adjacency_start[d]; s < m_adjacency_start[d + 1]; ++s) {
            Slot& slot = m_slots[s];
            if (slot.moved || change >= Change::Partner) regroup(d, s);
            if (slot.moved || change == Change::Level) regroup(slot.neighbour, slot.reverse);
            slot.moved = false;
        }
    }
    m_marked.clear();
    for (size_t s : m_regrouped) {
        m_groups.insert(m_slots[s].group, m_slots[s].position);
        m_slot_at[m_slots[s].position] = s;
    }
    m_regrouped.clear();
}

template <typename Hop>
std::pair<int, int> SabreFrontLayer<Hop>::choose_swap() {
    if (weighted()) refresh_extended();
    sync();
    const auto& active = m_groups.active();
    if (active.empty())
        throw std::runtime_error("sabre_mapping: a front-layer qubit sits on a node without neighbours");
    // The score of a group, computed as the cost functions compute it for
    // one candidate. Its front part depends on the front change only and its
    // extended part on the extended change only: each is worked out once
    // per value.
    const int front_size = static_cast<int>(m_front_size);
    const int front_distance = static_cast<int>(m_front_distance);
    const int extended_distance = static_cast<int>(std::floor(static_cast<double>(m_extended_sum) * 0.5));
    auto front_part = [&](int change) {
        double front = static_cast<double>(front_distance + change);
        if (front_size > 0) front /= front_size;
        return front;
    };
    auto extended_part = [&](int change) {
        double extended = static_cast<double>(extended_distance + change);
        if (m_extended_count > 0) extended /= m_extended_count;
        return extended;
    };
    ++m_part_stamp;
    auto part = [this](Part* parts, int change, const auto& compute) {
        if (std::abs(change) > part_reach) return compute(change);
        Part& p = parts[change + part_reach];
        if (p.stamp != m_part_stamp) {
            p.stamp = m_part_stamp;
            p.value = compute(change);
        }
        return p.value;
    };
    auto score_of = [&](const ScoreGroups::Key& key) {
        if (!weighted()) return m_level_value[key.level] * static_cast<double>(key.front);
        const double value = std::fma(0.1, part(m_extended_parts, key.extended, extended_part),
                                      part(m_front_parts, key.front, front_part));
        return m_cost == SwapCost::Decay ? m_level_value[key.level] * value : value;
    };
    double best = std::numeric_limits<double>::infinity();
    m_scores.resize(active.size());
    for (size_t j = 0; j < active.size(); ++j) {
        m_scores[j] = score_of(m_groups.key(active[j]));
        best = std::min(best, m_scores[j]);
    }
    size_t position = std::numeric_limits<size_t>::max();
    for (size_t j = 0; j < active.size(); ++j)
        if (m_scores[j] == best) position = std::min(position, m_groups.first(active[j]));
    const int i = static_cast<int>(position / m_max_degree);
    const int b = m_partner[i];
    return {b, m_slots[m_adjacency_start[b] + position % m_max_degree].neighbour};
}

template class SabreFrontLayer<std::uint8_t>;
template class SabreFrontLayer<std::uint16_t>;
template class SabreFrontLayer<int>;

}  // namespace Veltra3::detail
