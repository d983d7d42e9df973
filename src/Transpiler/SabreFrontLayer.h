#pragma once
// The working state of one SABRE search, kept up to date as the search
// goes instead of being rebuilt before every SWAP choice: the layout, the
// gate lists, the front layer with its front partners, the extended set and
// every SWAP candidate with the parts its score is made of.
//
// A SWAP changes the places of two logical qubits, so only the candidates
// that name those places, their front partners or their extended partners
// change score; an executed gate changes the candidates of its two places.
// Each change marks the places concerned, and before a choice only the
// candidates of marked places are scored again. Candidates are grouped by
// the parts of their score (front change, extended change, decay level):
// the step's score of a group is computed once, exactly as for a single
// candidate, and the group keeps its members by their place in the
// candidate list, so the choice (the smallest score, the earliest candidate
// among equal ones) is the one a full scan makes.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/DAG.h"
#include "Transpiler/RoutingPass.h"

namespace Veltra3::detail {

enum class SwapCost { Basic, Lookahead, Decay };

// Sets of positions in [0, size), each a block of 64-bit words: one bit per
// position, and above it one bit per non-zero word of the level below, up to
// a level of one word. Insertion, removal and the smallest member take one
// word per level.
class PositionSets {
public:
    void reset(size_t positions);
    size_t words() const { return m_words; }
    // Words of the level of positions, the first of a set's block.
    size_t bottom_words() const { return m_levels > 1 ? m_offset[1] : m_words; }
    void insert(std::uint64_t* set, size_t position) const {
        for (int level = 0; level < m_levels; ++level) {
            std::uint64_t& word = set[m_offset[level] + position / 64];
            const bool was_empty = word == 0;
            word |= std::uint64_t{1} << (position % 64);
            if (!was_empty) return;
            position /= 64;
        }
    }
    void erase(std::uint64_t* set, size_t position) const {
        for (int level = 0; level < m_levels; ++level) {
            std::uint64_t& word = set[m_offset[level] + position / 64];
            word &= ~(std::uint64_t{1} << (position % 64));
            if (word != 0) return;
            position /= 64;
        }
    }
    // The set must not be empty.
    size_t first(const std::uint64_t* set) const {
        size_t position = 0;
        for (int level = m_levels; level-- > 0;)
            position = position * 64 + static_cast<size_t>(std::countr_zero(set[m_offset[level] + position]));
        return position;
    }

private:
    // First word of each level; level 0 holds the positions. Eleven levels
    // cover every size_t position.
    size_t m_offset[11] = {};
    int m_levels = 0;
    size_t m_words = 0;
};

// Candidates grouped by the integer parts of their score.
class ScoreGroups {
public:
    struct Key {
        int front;     // change of the front distances
        int extended;  // change of the extended distances
        int level;     // decay level of the candidate's pair
        bool operator==(const Key&) const = default;
    };

    void reset(size_t positions);
    // The group of `key`, created empty when there is none.
    int group_of(const Key& key);
    void insert(int g, size_t position) {
        Group& group = m_groups[g];
        if (group.members++ == 0) open(group, g);
        m_sets.insert(m_pool.data() + static_cast<size_t>(group.block) * m_sets.words(), position);
    }
    void erase(int g, size_t position) {
        Group& group = m_groups[g];
        m_sets.erase(m_pool.data() + static_cast<size_t>(group.block) * m_sets.words(), position);
        if (--group.members == 0) close(group);
    }
    // Every group whose key has a non-zero level hands its members to the
    // group of the same key at level 0; calls moved(position, group) for
    // each member handed over.
    template <typename Moved>
    void drop_levels(Moved&& moved);
    // Groups with at least one member.
    const std::vector<int>& active() const { return m_active; }
    const Key& key(int group) const { return m_groups[group].key; }
    size_t first(int group) const;

private:
    struct Group {
        Key key;
        bool far = false;  // found through the hash index
        size_t members = 0;
        int block = -1;      // word block of its position set while it has members
        int active_at = -1;  // index in m_active
    };
    static size_t hash(const Key& key);
    void grow_index();
    // A group gains its first member or loses its last.
    void open(Group& group, int g);
    void close(Group& group);

    // Keys with |front| <= direct_front, |extended| <= direct_extended and
    // level < direct_levels have a cell of m_direct; the others are found
    // through m_index, an open-addressing table of group ids.
    static constexpr int direct_front = 2, direct_extended = 32, direct_levels = 16;
    std::vector<Group> m_groups;
    std::vector<int> m_direct;
    std::vector<int> m_index;
    size_t m_far = 0;
    std::vector<std::uint64_t> m_pool;
    std::vector<int> m_free_blocks;
    std::vector<int> m_active;
    std::vector<int> m_leveled;  // scratch of drop_levels
    PositionSets m_sets;
};

// The members of a position set are its level-0 bits, and the union of two
// sets is the union of their words at every level.
template <typename Moved>
void ScoreGroups::drop_levels(Moved&& moved) {
    m_leveled.clear();
    for (int g : m_active)
        if (m_groups[g].key.level != 0) m_leveled.push_back(g);
    const size_t words = m_sets.words(), bottom = m_sets.bottom_words();
    for (int g : m_leveled) {
        Key key = m_groups[g].key;
        key.level = 0;
        const int target = group_of(key);
        if (m_groups[target].members == 0) open(m_groups[target], target);
        Group& from = m_groups[g];
        Group& to = m_groups[target];
        std::uint64_t* source = m_pool.data() + static_cast<size_t>(from.block) * words;
        std::uint64_t* sink = m_pool.data() + static_cast<size_t>(to.block) * words;
        auto hand_over = [&](size_t w) {
            for (std::uint64_t bits = source[w]; bits != 0; bits &= bits - 1)
                moved(w * 64 + static_cast<size_t>(std::countr_zero(bits)), target);
            sink[w] |= source[w];
            source[w] = 0;
        };
        if (bottom == words) {
            hand_over(0);
        } else {
            // The bits of the second level name the non-zero words of the first.
            for (size_t w1 = bottom; w1 < words && w1 < bottom + (bottom + 63) / 64; ++w1)
                for (std::uint64_t bits = source[w1]; bits != 0; bits &= bits - 1)
                    hand_over((w1 - bottom) * 64 + static_cast<size_t>(std::countr_zero(bits)));
            for (size_t w = bottom; w < words; ++w) {
                sink[w] |= source[w];
                source[w] = 0;
            }
        }
        to.members += from.members;
        from.members = 0;
        close(from);
    }
}

// Per logical qubit its two-qubit gates in gate order as (gate index,
// partner), in one array: qubit q's are items[start[q] .. start[q + 1]).
struct GateListTable {
    std::vector<std::pair<int, int>> items;
    std::vector<size_t> start;
    size_t qubits() const { return start.empty() ? 0 : start.size() - 1; }
    static GateListTable of(const Q2GateLists& lists);
};

// `Hop` holds a hop count between two physical qubits; the unreachable
// pairs hold its largest value.
template <typename Hop>
class SabreFrontLayer {
public:
    struct Entry {
        int gate;
        int qubit;    // the qubit whose gate list completed the gate
        int partner;  // the other qubit
    };

    // `hops`: row-major hop counts between the physical ids
    // 0..`physical` - 1; `logic_to_physical`: -1 where unmapped, one entry
    // per logical id that the gate lists or the layout name.
    SabreFrontLayer(const DAG& topology, size_t physical, std::vector<Hop> hops, std::vector<int> logic_to_physical,
                    const GateListTable& lists, SwapCost cost, double decay_step);

    const std::vector<int>& logic_to_physical() const { return m_l2p; }
    int distance(int a, int b) const { return static_cast<int>(m_hops[static_cast<size_t>(a) * m_physical + b]); }
    const Hop* row(int a) const { return m_hops.data() + static_cast<size_t>(a) * m_physical; }

    // Gate lists, consumed from the head.
    size_t list_count() const { return m_list_head.size(); }
    bool has_next(int q) const {
        return q >= 0 && static_cast<size_t>(q) < m_list_head.size() && m_list_head[q] < m_list_end[q];
    }
    // (gate, partner) at the head of q's list; has_next(q) must hold.
    std::pair<int, int> next(int q) const { return m_list_items[m_list_head[q]]; }
    void pop(int q);

    bool empty() const { return m_front_size == 0; }
    void add(int gate, int qubit, int partner);
    // The front gates whose qubits sit on neighbours, in front-layer order.
    void executable(std::vector<Entry>& out);
    // Takes a front gate out of the front layer.
    void remove(const Entry& entry);
    // Calls f(entry) for every front gate in front-layer order; f may apply
    // SWAPs but not change the front layer.
    template <typename F>
    void for_each(F&& f) {
        compact_order();
        for (int idx : m_order) f(m_entries[idx]);
    }

    // Exchanges the logical qubits of physical x and y.
    void apply_swap(int x, int y);
    // The candidate (first, second) with the smallest score, the earliest
    // in candidate-list order among equal scores. Throws std::runtime_error
    // when there is no candidate.
    std::pair<int, int> choose_swap();
    void step_decay(int a, int b);
    void reset_decay();

private:
    bool weighted() const { return m_cost != SwapCost::Basic; }
    // What changed at a place, in increasing reach.
    enum class Change : char { Moves = 1, Partner = 2, Level = 3 };
    void mark(int physical, Change change);
    void queue_entry(int idx);
    void hook(int idx);
    void unhook(int idx);
    void touch(int logical);
    void compact_order();
    // Extended set.
    int extended_shift(int logical) const;
    void refresh_extended();
    void contribute(int d, int sign);
    void add_extended(int d, int p);
    void remove_extended(int d, int p);
    // Candidates.
    void sync();
    void measure(int q);
    void regroup(int first, size_t slot);

    size_t m_physical;
    SwapCost m_cost;
    std::vector<Hop> m_hops;
    // The slots of physical b (one per entry of its adjacency list, in list
    // order) are m_adjacency_start[b] .. m_adjacency_start[b + 1] - 1.
    std::vector<size_t> m_adjacency_start;
    size_t m_max_degree = 0;

    std::vector<int> m_l2p;
    std::vector<int> m_p2l;  // -1 for a physical qubit holding no logical one

    std::vector<std::pair<int, int>> m_list_items;
    std::vector<size_t> m_list_head, m_list_end;

    // Front layer: every entry ever added, in order; m_order lists the live
    // ones (and dead ones until the next compaction).
    std::vector<Entry> m_entries;
    std::vector<char> m_alive;
    std::vector<char> m_queued;  // waiting in m_check
    std::vector<int> m_order;
    size_t m_dead_in_order = 0;
    size_t m_front_size = 0;
    std::vector<int> m_front_of;  // logical -> its entry, -1 outside the front layer
    std::vector<int> m_check;     // entries whose qubits moved or that are new
    std::vector<int> m_partner;   // physical -> physical of its front partner, -1 if none
    long long m_front_distance = 0;

    // Decay: qubit q's value is m_level_value[m_level[q]], the start value
    // with the step added m_level[q] times, so the larger of two values is
    // that of the higher level when the step is positive, else of the lower.
    double m_decay_step;
    std::vector<int> m_level;
    std::vector<double> m_level_value;
    std::vector<int> m_stepped;

    // Extended set: logical d contributes the entries
    // m_list_items[m_contribution_head[d] ..][.. m_contribution_count[d]],
    // each putting its partner into d's multiset and d into the partner's.
    std::vector<std::vector<int>> m_extended;
    std::vector<size_t> m_contribution_head;
    std::vector<int> m_contribution_count;
    std::vector<int> m_starts;  // logical qubits of the front layer with gates left
    std::vector<int> m_start_at;
    std::vector<int> m_touched;
    std::vector<char> m_touched_flag;
    int m_sweeps = -1;
    int m_extended_count = 0;
    long long m_extended_sum = 0;

    // Candidates: slot s is the adjacency entry s, (owner, neighbour).
    struct Slot {
        int neighbour = -1;
        size_t reverse = 0;  // the slot (neighbour, owner)
        // Change of the owner's front and extended distances if its logical
        // qubit moved to the neighbour; `moved` when the last measure changed them.
        int move_front = 0;
        int move_extended = 0;
        bool moved = false;
        int group = -1;  // -1 while not a candidate
        ScoreGroups::Key key{};
        unsigned stamp = 0;
        size_t position = 0;
    };
    std::vector<Slot> m_slots;
    std::vector<size_t> m_slot_at;  // position -> the slot last placed there
    std::vector<const Hop*> m_rows;  // scratch of measure
    std::vector<int> m_marked;
    std::vector<char> m_marked_flag;  // 0 or the largest Change since the last sync
    unsigned m_stamp = 0;
    ScoreGroups m_groups;
    std::vector<size_t> m_regrouped;  // slots waiting to take their new place
    std::vector<int> m_sorted;
    // Per choice: the scores of the active groups, and the front and
    // extended parts of the changes within part_reach of 0 (valid while
    // their stamp is the choice's).
    static constexpr int part_reach = 32;
    std::vector<double> m_scores;
    struct Part {
        double value = 0;
        unsigned stamp = 0;
    };
    Part m_front_parts[2 * part_reach + 1] = {};
    Part m_extended_parts[2 * part_reach + 1] = {};
    unsigned m_part_stamp = 0;
};

extern template class SabreFrontLayer<std::uint8_t>;
extern template class SabreFrontLayer<std::uint16_t>;
extern template class SabreFrontLayer<int>;

// The qubits of one gate as the search reads them, in QGate::qubits()
// order: none for a barrier, else one or two.
struct GateQubits {
    std::uint8_t count = 0;
    size_t qubit[2] = {};
    size_t size() const { return count; }
    const size_t* begin() const { return qubit; }
    const size_t* end() const { return qubit + count; }
    size_t operator[](size_t i) const { return qubit[i]; }
};

// One gate of a search's output: gate index `gate` on the physical qubits
// `qubit` (as many as the gate has, in QGate::qubits() order), or, for a
// negative index, a SWAP of qubit[0] and qubit[1].
struct RoutedGate {
    int gate;
    size_t qubit[2];
};

// RoutingPass::sabre_mapping on inputs that the caller prepares once for
// several searches and that the search only reads, with the output as a
// record for routed_graph. `gates[i]` is the gate of `gate_qubits[i]`; a
// layout-only search reads no gate, and `gates` may then be null.
std::vector<RoutedGate> sabre_search(const QGate* const* gates, const std::vector<GateQubits>& gate_qubits,
                         const std::vector<size_t>& used_qubits, const std::vector<size_t>& idle_qubits,
                         const GateListTable& q2_gate_lists, const std::set<size_t>& single_gate_indices,
                         const DAG& topology, std::unordered_map<int, int>& mapping, std::atomic<bool>& stop,
                         const std::string& method, bool layout_only);

// The graph sabre_mapping returns, made from a search's record by moving
// each gate out of `gates` (as given to the search) and putting in its
// places. Each gate of the record is taken once.
DAGQCircuit routed_graph(const std::vector<RoutedGate>& record, const std::vector<QGate*>& gates);

}  // namespace Veltra3::detail
