#pragma once
// Trie from a sequence of 64-bit words (a term key) to a stored index, with
// find-or-claim insertion and deletion that keeps nodes for reuse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PauliOperator/KeyType.h"

namespace Veltra3::HamiltonianPauli {

static_assert(sizeof(size_t) == sizeof(uint64_t), "term keys are walked as size_t words");

struct SequenceTreeNode;

// The children of a trie node keyed by the next word: one child inline, more
// in an open-addressing table (linear probing, power-of-two capacity, at
// most 3/4 full). Children are never removed, so there are no tombstones.
// The nodes themselves belong to the tree's node store.
class SequenceTreeChildren {
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    SequenceTreeNode* find(size_t word) const;
    // find(word); on a miss `slot` is where the child would go while the
    // children do not change.
    SequenceTreeNode* find(size_t word, size_t& slot) const;
    // The child of `word`; when missing, make() supplies a new node.
    template <typename Make>
    SequenceTreeNode* find_or_create(size_t word, Make&& make);
    // The new child of `word`, which find(word, slot) has just missed.
    template <typename Make>
    SequenceTreeNode* create_missing(size_t word, size_t slot, Make&& make);

    // Slots of the table (0 without one).
    size_t table_slots() const { return m_table ? m_mask + 1 : 0; }
    // Slots of the table after one more child is added (the table is made
    // at the second child and doubles when it would pass 3/4 full).
    size_t table_slots_after_adding() const {
        if (!m_table) return m_single ? 8 : 0;
        return 4 * (m_size + 1) > 3 * (m_mask + 1) ? 2 * (m_mask + 1) : m_mask + 1;
    }
    // The same children as `other` in the same slots, each node mapped
    // through `map`; this must have no children.
    template <typename Map>
    void copy_from(const SequenceTreeChildren& other, Map&& map);

    // f(word, const SequenceTreeNode&) for every child, in table order.
    template <typename F>
    void for_each(F&& f) const {
        if (!m_table) {
            if (m_single) f(m_single_word, *m_single);
            return;
        }
        for (size_t i = 0; i <= m_mask; ++i)
            if (m_table[i].node) f(m_table[i].word, *m_table[i].node);
    }

private:
    struct Slot {
        size_t word = 0;
        SequenceTreeNode* node = nullptr;
    };
    static size_t slot_of(size_t word, size_t mask) { return ((word * 0x9E3779B97F4A7C15ULL) >> 7) & mask; }
    void grow();

    size_t m_size = 0;
    size_t m_single_word = 0;
    SequenceTreeNode* m_single = nullptr;  // the only child while there is no table
    std::unique_ptr<Slot[]> m_table;       // all children once there are two or more
    size_t m_mask = 0;
};

struct SequenceTreeNode {
    SequenceTreeChildren children;
    // Meaningful only while has_data is true; SIZE_MAX after a delete.
    size_t data = 0;
    bool has_data = false;
};

// The node of w0..wn-1 is reached from the root through the children keyed
// w0, w1, ...; the empty sequence is the root. Sequences of different
// lengths are different keys. Nodes are never freed while the tree lives
// (they are allocated in blocks and released with the tree), so a claimed
// data slot stays valid until the tree is destroyed or assigned.
//
// Memory: a claim takes a node per word beyond the longest present prefix of
// its key, and every walk from the root keeps the path it walked (two words
// per key word). The public claims, inserts and copies ask the memory check
// for what they take before they take it (a refusal,
// Utils::MemoryLimitError, leaves the tree's keys as they were);
// claim_bytes, locate and copy_bytes tell the bytes beforehand, so that
// callers ask for them with the rest of what they build.
class SequenceTree {
public:
    using NodePtr = SequenceTreeNode*;

    SequenceTree();
    // Deep copies with the nodes in the same places of the node store (no
    // recursion, whatever the key lengths); the copy has no pending slot.
    SequenceTree(const SequenceTree& other);
    SequenceTree& operator=(const SequenceTree& other);
    // A moved-from tree reads as empty and stays usable.
    SequenceTree(SequenceTree&& other) noexcept;
    SequenceTree& operator=(SequenceTree&& other) noexcept;

    void insert(const std::vector<size_t>& seq, size_t value);

    // Find-or-claim: true when present (get_result() then holds its data);
    // false when the sequence was claimed: it now counts as present and
    // set_data() must write its value before any lookup relies on it.
    bool find_or_insert_without_data(const std::vector<size_t>& seq);
    bool find_or_insert_hash_key_without_val(const KeyType& key);
    // Writes through the slot of the most recent claim.
    void set_data(size_t value) { *m_pending = value; }
    size_t get_result() const { return m_result; }

    // True when present; the result then holds its data. A miss leaves the
    // result unchanged.
    bool find(const std::vector<size_t>& seq);
    bool find(const KeyType& key);
    // Both present and of the same length (the data is not compared); after
    // true the result holds the data of b.
    bool isEqual(const std::vector<size_t>& a, const std::vector<size_t>& b);

    // Bytes a claim of the key's first `length` words takes: new nodes, the
    // children table of the node it leaves the trie at, the walked path. A
    // length beyond the key's words is refused with std::out_of_range, here
    // and by locate().
    size_t claim_bytes(const KeyType& key, size_t length) const;
    // The same for the key of `length` words that is zero except for the
    // given (word index, word) pairs, ascending by index.
    size_t claim_bytes(const std::vector<std::pair<size_t, uint64_t>>& nonzero_words, size_t length) const;
    // Find-or-claim in two steps, so that the memory check comes between
    // them at the cost of one walk: locate() walks the present part of the
    // key's first `length` words, allocating nothing, and returns
    // claim_bytes(key, length); claim_located() is then
    // find_or_insert_hash_key_without_val on those words. The key must stay
    // unchanged in between, and the tree be used for nothing else.
    size_t locate(const KeyType& key, size_t length);
    // Whether the located key is present (the claim will find it).
    bool located_present() const { return m_located_present; }
    bool claim_located();
    // delete_hash_key_without_free_node on the located words.
    void delete_located();
    // Bytes a copy of the tree takes.
    size_t copy_bytes() const;
    // At most the bytes that claiming `keys` keys of `length` words takes,
    // when no two of them nor any of them and a present key share their
    // first word.
    size_t claims_bytes(size_t keys, size_t length) const;

    void delete_without_free_node(const std::vector<size_t>& seq);
    void delete_hash_key_without_free_node(const KeyType& key);

    // Every present sequence, depth first, a node before its children:
    // "seq(key):<words>" then "data(val):<data>", one line each.
    void printTree() const;
    // Words as unsigned decimals joined by ",".
    std::string sequenceToString(const std::vector<size_t>& seq) const;

    // The root node (the empty sequence).
    NodePtr root();
    // Node forms: each starts at `node` (a node of this tree) with
    // seq[depth] as the next word. A depth beyond the sequence (for
    // printTree, beyond the path) is refused with std::out_of_range, a null
    // node where one is created with std::invalid_argument; lookups and
    // deletions from a null node find nothing.
    void insertSequence(NodePtr node, const std::vector<size_t>& seq, size_t depth, size_t value);
    void insert_without_data(NodePtr node, const std::vector<size_t>& seq, size_t depth);
    bool find_or_insert_without_data(NodePtr node, const std::vector<size_t>& seq, size_t depth);
    bool findSequence(const SequenceTreeNode* node, const std::vector<size_t>& seq, size_t depth);
    void delete_without_free_node(NodePtr node, const std::vector<size_t>& seq, size_t depth);
    void printTree(const SequenceTreeNode* node, std::vector<size_t>& path, size_t depth) const;

private:
    SequenceTreeNode* new_node();
    // The new child of `node` for `word`, which node->children.find(word,
    // slot) has just missed; keeps the count of table slots.
    SequenceTreeNode* add_missing(SequenceTreeNode* node, size_t word, size_t slot);
    // Asks the memory check for `count` new nodes below `node`.
    void require_creation_memory(const SequenceTreeNode* node, size_t count) const;
    // Bytes of the nodes from `depth` on of a key of `length` words and of
    // the new child of `node`, the node at `depth`.
    size_t creation_bytes(const SequenceTreeNode* node, size_t depth, size_t length) const;
    // How far the sequence word_at(0..length) is present: the depth and the
    // node there.
    template <typename WordAt>
    std::pair<size_t, const SequenceTreeNode*> present_prefix(size_t length, WordAt&& word_at) const;
    template <typename WordAt>
    size_t claim_bytes_of(size_t length, WordAt&& word_at) const;
    // Words the key shares with the path of the last walk.
    size_t common_prefix(const size_t* first, size_t length) const;
    // Nodes in the node store.
    size_t node_count() const;
    // Bytes of `count` more nodes in the node store.
    size_t node_bytes(size_t count) const;
    // Bytes the path buffers take to hold a walk of `length` words; the
    // capacity they grow to.
    size_t path_bytes(size_t length) const;
    static size_t path_capacity(size_t length, size_t capacity) { return std::max(length + 1, 2 * capacity); }
    // Blocks double from 16 nodes while the heap serves them from its
    // arena; from 128 KiB on a block may be mapped on its own in whole
    // pages, so the full blocks fill 64 pages less the heap's header.
    static constexpr size_t kFullBlock = (size_t{256} * 1024 - 16) / sizeof(SequenceTreeNode);
    static size_t block_size(size_t block) { return block < 8 ? size_t{16} << block : kFullBlock; }
    // The end node of [first, last) from the root, creating missing nodes
    // when `create`, else nullptr for a missing one. It starts where the
    // sequence leaves the path of the previous walk from the root, so keys
    // that share long prefixes (the zero words below a term's highest
    // qubit) cost a word comparison, not a child lookup, per shared word.
    // With `ask`, the nodes a creating walk adds are asked for before the
    // first is made (the path's growth always is).
    SequenceTreeNode* walk_from_root(const size_t* first, const size_t* last, bool create, bool ask);
    SequenceTreeNode* descend_creating(SequenceTreeNode* node, const size_t* first, const size_t* last, bool ask);
    static SequenceTreeNode* descend(const SequenceTreeNode* node, const size_t* first, const size_t* last);
    bool claim(SequenceTreeNode* node, const size_t* first, const size_t* last, bool ask);
    bool lookup(const SequenceTreeNode* node, const size_t* first, const size_t* last);
    void erase(SequenceTreeNode* node, const size_t* first, const size_t* last);
    void print_node(const SequenceTreeNode& node, std::vector<size_t>& path) const;

    // Node store: blocks of growing size; the last one is filled up to m_used.
    std::vector<std::unique_ptr<SequenceTreeNode[]>> m_blocks;
    size_t m_block_size = 0;
    size_t m_used = 0;
    size_t m_table_slots = 0;  // of every node's children table
    SequenceTreeNode* m_root = nullptr;
    size_t* m_pending = nullptr;
    size_t m_result = 0;
    // The last path walked from the root: m_path_nodes[k] is the node after
    // the first k of m_path_words (m_path_nodes[0] the root, when there is
    // a path). Nodes are never freed, so the pointers stay valid.
    std::vector<size_t> m_path_words;
    std::vector<SequenceTreeNode*> m_path_nodes;
    // The key of the last locate().
    const size_t* m_located_first = nullptr;
    size_t m_located_length = 0;
    bool m_located_present = false;
    // Whether the path runs to where the located key leaves the trie.
    bool m_located_on_path = false;
    // Where the located key's first missing word would go among the
    // children of the path's last node.
    size_t m_located_slot = 0;
};

// Inline: the trie walks call these once per key word.
inline SequenceTreeNode* SequenceTreeChildren::find(size_t word) const {
    if (!m_table) return (m_single && m_single_word == word) ? m_single : nullptr;
    for (size_t i = slot_of(word, m_mask);; i = (i + 1) & m_mask) {
        const Slot& slot = m_table[i];
        if (!slot.node) return nullptr;
        if (slot.word == word) return slot.node;
    }
}

inline SequenceTreeNode* SequenceTreeChildren::find(size_t word, size_t& slot) const {
    if (!m_table) return (m_single && m_single_word == word) ? m_single : nullptr;
    for (size_t i = slot_of(word, m_mask);; i = (i + 1) & m_mask) {
        const Slot& entry = m_table[i];
        if (!entry.node) {
            slot = i;
            return nullptr;
        }
        if (entry.word == word) return entry.node;
    }
}

template <typename Make>
SequenceTreeNode* SequenceTreeChildren::find_or_create(size_t word, Make&& make) {
    if (!m_table) {
        if (!m_single) {
            m_single = make();
            m_single_word = word;
            m_size = 1;
            return m_single;
        }
        if (m_single_word == word) return m_single;
        grow();
    } else if (4 * (m_size + 1) > 3 * (m_mask + 1)) {
        grow();
    }
    for (size_t i = slot_of(word, m_mask);; i = (i + 1) & m_mask) {
        Slot& slot = m_table[i];
        if (!slot.node) {
            slot.word = word;
            slot.node = make();
            ++m_size;
            return slot.node;
        }
        if (slot.word == word) return slot.node;
    }
}

template <typename Make>
SequenceTreeNode* SequenceTreeChildren::create_missing(size_t word, size_t slot, Make&& make) {
    if (!m_table || 4 * (m_size + 1) > 3 * (m_mask + 1)) return find_or_create(word, make);
    m_table[slot] = {word, make()};
    ++m_size;
    return m_table[slot].node;
}

template <typename Map>
void SequenceTreeChildren::copy_from(const SequenceTreeChildren& other, Map&& map) {
    m_size = other.m_size;
    m_single_word = other.m_single_word;
    m_single = other.m_single ? map(other.m_single) : nullptr;
    m_mask = other.m_mask;
    if (!other.m_table) return;
    m_table = std::make_unique<Slot[]>(other.m_mask + 1);
    for (size_t i = 0; i <= m_mask; ++i)
        if (other.m_table[i].node) m_table[i] = {other.m_table[i].word, map(other.m_table[i].node)};
}

}  // namespace Veltra3::HamiltonianPauli
