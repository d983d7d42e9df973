/*
 * Stores sequences of words, such as the words of a Pauli key, in a trie that gives each stored
 * sequence a size_t value. Nodes come from blocks and are not freed one by one, so their addresses
 * stay valid for the cached path of the last walk from the root and for m_pending. A claim either
 * finds a value and copies it to m_result, or marks the end node as holding data and points
 * m_pending at its value field. A claim can also be split: locate() returns the bytes needed, the
 * caller asks for them, and claim_located() makes the nodes.
 */
#include "PauliOperator/SequenceTree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "IndexMemory.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3::HamiltonianPauli {

using detail::heap_block;
using detail::require_index_memory;

namespace {

const size_t* begin_of(const std::vector<size_t>& seq) { return seq.data(); }
const size_t* end_of(const std::vector<size_t>& seq) { return seq.data() + seq.size(); }
// Reads the key's 64-bit words as size_t, which requires the two types to match in size.
const size_t* begin_of(const KeyType& key) { return reinterpret_cast<const size_t*>(key.data()); }
const size_t* end_of(const KeyType& key) { return begin_of(key) + key.word_count(); }

// The node forms start at word `depth` of the sequence: one beyond its end
// would read past it.
void require_depth(const char* function, size_t depth, size_t length, const char* of) {
    if (depth > length)
        throw std::out_of_range(std::string("SequenceTree::") + function + ": depth " + std::to_string(depth) +
                                " is beyond the " + of + " of " + std::to_string(length) + " words");
}

void require_length(const char* function, size_t length, size_t words) {
    if (length > words)
        throw std::out_of_range(std::string("SequenceTree::") + function + ": length " + std::to_string(length) +
                                " is beyond the key of " + std::to_string(words) + " words");
}

void require_node(const char* function, const SequenceTreeNode* node) {
    if (node == nullptr) throw std::invalid_argument(std::string("SequenceTree::") + function + ": the node is null");
}

}  // namespace

// Moves from a single inline child to a table of 8 slots, or doubles the table. Capacities stay
// powers of two, which the masking with capacity - 1 depends on. The new table is allocated before
// anything changes, so a failed allocation leaves the children as they were.
void SequenceTreeChildren::grow() {
    const size_t capacity = m_table ? 2 * (m_mask + 1) : 8;
    auto table = std::make_unique<Slot[]>(capacity);
    const size_t mask = capacity - 1;
    auto place = [&](size_t word, SequenceTreeNode* node) {
        // Probes linearly and wraps around: after slot 7 of 8 comes (7 + 1) & 7 = 0. The search
        // ends because the new table has more slots than there are children to place.
        size_t i = slot_of(word, mask);
        while (table[i].node) i = (i + 1) & mask;
        table[i] = {word, node};
    };
    if (m_table) {
        for (size_t i = 0; i <= m_mask; ++i)
            if (m_table[i].node) place(m_table[i].word, m_table[i].node);
    } else if (m_single) {
        place(m_single_word, m_single);
        m_single = nullptr;
    }
    m_table = std::move(table);
    m_mask = mask;
}

SequenceTree::SequenceTree() { m_root = new_node(); }

// Copies nodes, values and m_result, but not the cached path or m_pending, which point into the
// source's nodes. The memory for the whole copy is asked for before the first block is made.
SequenceTree::SequenceTree(const SequenceTree& other) : m_result(other.m_result) {
    require_index_memory(other.copy_bytes(), [&other] {
        return "Not enough memory for a copy of the term trie of " + std::to_string(other.node_count()) + " nodes";
    });
    if (other.m_blocks.empty()) {
        m_root = new_node();
        return;
    }
    // Node i of block b is copied to node i of block b: a node's address is
    // mapped through the source blocks sorted by address.
    const size_t blocks = other.m_blocks.size();
    std::vector<std::pair<const SequenceTreeNode*, size_t>> starts;
    starts.reserve(blocks);
    for (size_t b = 0; b < blocks; ++b) starts.emplace_back(other.m_blocks[b].get(), b);
    std::sort(starts.begin(), starts.end());
    m_blocks.reserve(blocks);
    for (size_t b = 0; b < blocks; ++b) m_blocks.push_back(std::make_unique<SequenceTreeNode[]>(block_size(b)));
    m_block_size = other.m_block_size;
    m_used = other.m_used;
    m_table_slots = other.m_table_slots;
    auto map = [&](const SequenceTreeNode* node) {
        // Finds the first block that starts after the node and steps back one. With block 0 at
        // address 500 and block 1 at 100, a node at 130 finds 500, and the entry before it is
        // block 1.
        const auto after =
            std::upper_bound(starts.begin(), starts.end(), node,
                             [](const SequenceTreeNode* n, const auto& start) { return n < start.first; });
        const auto& [start, b] = *(after - 1);
        return &m_blocks[b][static_cast<size_t>(node - start)];
    };
    for (size_t b = 0; b < blocks; ++b) {
        // Only the last block can be partly filled; the earlier ones are full, because new_node
        // starts a block only when the current one has run out.
        const size_t used = b + 1 == blocks ? other.m_used : block_size(b);
        for (size_t i = 0; i < used; ++i) {
            const SequenceTreeNode& from = other.m_blocks[b][i];
            SequenceTreeNode& to = m_blocks[b][i];
            to.data = from.data;
            to.has_data = from.has_data;
            to.children.copy_from(from.children, map);
        }
    }
    m_root = other.m_root ? map(other.m_root) : root();
}

// The copy is finished before this tree changes, so a refusal or failed allocation leaves the old
// contents in place.
SequenceTree& SequenceTree::operator=(const SequenceTree& other) {
    if (this == &other) return *this;
    SequenceTree copy(other);
    *this = std::move(copy);
    return *this;
}

// Moving the blocks does not move the nodes, so the root, m_pending and the path stay valid in the
// new tree. The source is left without a root, which root() makes again on demand. The state of
// locate() is not carried over, so locate() has to be repeated before claim_located().
SequenceTree::SequenceTree(SequenceTree&& other) noexcept
    : m_blocks(std::move(other.m_blocks)),
      m_block_size(std::exchange(other.m_block_size, 0)),
      m_used(std::exchange(other.m_used, 0)),
      m_table_slots(std::exchange(other.m_table_slots, 0)),
      m_root(std::exchange(other.m_root, nullptr)),
      m_pending(std::exchange(other.m_pending, nullptr)),
      m_result(other.m_result),
      m_path_words(std::move(other.m_path_words)),
      m_path_nodes(std::move(other.m_path_nodes)) {
    other.m_blocks.clear();
    other.m_path_words.clear();
    other.m_path_nodes.clear();
    other.m_located_on_path = false;
}

SequenceTree& SequenceTree::operator=(SequenceTree&& other) noexcept {
    if (this == &other) return *this;
    m_blocks = std::move(other.m_blocks);
    other.m_blocks.clear();
    m_block_size = std::exchange(other.m_block_size, 0);
    m_used = std::exchange(other.m_used, 0);
    m_table_slots = std::exchange(other.m_table_slots, 0);
    m_root = std::exchange(other.m_root, nullptr);
    m_pending = std::exchange(other.m_pending, nullptr);
    m_result = other.m_result;
    m_path_words = std::move(other.m_path_words);
    m_path_nodes = std::move(other.m_path_nodes);
    other.m_path_words.clear();
    other.m_path_nodes.clear();
    m_located_on_path = false;
    other.m_located_on_path = false;
    return *this;
}

// Hands out the next unused node. A full block is never resized; another is added, which is why
// pointers to earlier nodes survive.
SequenceTreeNode* SequenceTree::new_node() {
    if (m_blocks.empty() || m_used == m_block_size) {
        m_block_size = block_size(m_blocks.size());
        m_blocks.push_back(std::make_unique<SequenceTreeNode[]>(m_block_size));
        m_used = 0;
    }
    return &m_blocks.back()[m_used++];
}

size_t SequenceTree::node_count() const {
    if (m_blocks.empty()) return 0;
    size_t count = m_used;
    for (size_t b = 0; b + 1 < m_blocks.size(); ++b) count += block_size(b);
    return count;
}

// Prices the allocations for count more nodes. The free rest of the current block is used first:
// with 3 free, a request for 5 pays only for the blocks that hold the other 2.
size_t SequenceTree::node_bytes(size_t count) const {
    const size_t free = m_blocks.empty() ? 0 : m_block_size - m_used;
    if (count <= free) return 0;
    count -= free;
    size_t bytes = 0;
    size_t blocks = m_blocks.size();
    // Blocks grow to their full size within the first few, then stay.
    for (size_t size; count > 0 && (size = block_size(blocks)) < block_size(blocks + 1); ++blocks) {
        bytes = Utils::bytes_sum(bytes, heap_block(size * sizeof(SequenceTreeNode)));
        count -= std::min(count, size);
    }
    const size_t full = block_size(blocks);
    // Rounds up to whole blocks: 10 nodes in blocks of 4 need 2 + 1 = 3.
    const size_t more = count / full + (count % full != 0);
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(more, heap_block(full * sizeof(SequenceTreeNode))));
    blocks = Utils::bytes_sum(blocks, more);
    // The list of blocks doubles as it grows: the last two lists live at once.
    if (blocks > m_blocks.capacity()) bytes = Utils::bytes_sum(bytes, Utils::bytes_of(blocks, 3 * sizeof(m_blocks[0])));
    return bytes;
}

// A walk of length words needs length + 1 path nodes because the root is included, hence the
// strict comparison. A capacity whose bytes would overflow is reported as SIZE_MAX instead of a
// wrapped small number.
size_t SequenceTree::path_bytes(size_t length) const {
    if (length < m_path_nodes.capacity()) return 0;
    const size_t capacity = path_capacity(length, m_path_nodes.capacity());
    if (capacity > SIZE_MAX / sizeof(size_t)) return SIZE_MAX;
    return Utils::bytes_sum(heap_block(capacity * sizeof(size_t)), heap_block(capacity * sizeof(SequenceTreeNode*)));
}

// Finds how much of a key the trie already holds, without changing the path. With path words 5, 7,
// 9 and key 5, 7, 2 it starts at depth 2 and looks only for the 2. Depths are asked for in
// ascending order, but the one where the path differs is asked for twice. A key with words needs a
// tree with a root.
template <typename WordAt>
std::pair<size_t, const SequenceTreeNode*> SequenceTree::present_prefix(size_t length, WordAt&& word_at) const {
    size_t depth = 0;
    const SequenceTreeNode* node = m_root;
    if (!m_path_nodes.empty()) {
        const size_t shared = std::min(length, m_path_words.size());
        while (depth < shared && m_path_words[depth] == word_at(depth)) ++depth;
        node = m_path_nodes[depth];
    }
    for (; depth < length; ++depth) {
        const SequenceTreeNode* child = node->children.find(word_at(depth));
        if (child == nullptr) break;
        node = child;
    }
    return {depth, node};
}

template <typename WordAt>
size_t SequenceTree::claim_bytes_of(size_t length, WordAt&& word_at) const {
    const size_t path = path_bytes(length);
    // A tree without a root (moved from) makes the root too.
    if (!m_root) return Utils::bytes_sum(path, node_bytes(Utils::bytes_sum(length, 1)));
    const auto [depth, node] = present_prefix(length, word_at);
    return Utils::bytes_sum(path, creation_bytes(node, depth, length));
}

// Prices what follows the last node present. A key of 5 words that leaves at depth 3 needs 2
// nodes, plus a new table if the node it leaves must grow. The new nodes have at most one child
// each and need no table.
size_t SequenceTree::creation_bytes(const SequenceTreeNode* node, size_t depth, size_t length) const {
    if (depth == length) return 0;
    // The node the claim leaves the trie at gains a child.
    const size_t slots = node->children.table_slots_after_adding();
    const size_t table = slots != node->children.table_slots() ? heap_block(slots * 2 * sizeof(size_t)) : 0;
    return Utils::bytes_sum(table, node_bytes(length - depth));
}

// First half of a claim: finds where the key leaves the trie and returns the bytes needed to store
// the rest, creating no node. When the path has room it is moved to that point, so no other
// search, claim or deletion may run before claim_located().
size_t SequenceTree::locate(const KeyType& key, size_t length) {
    require_length("locate", length, key.word_count());
    const size_t* first = begin_of(key);
    // Only a pointer to the key's words is kept, so the key must stay alive and unchanged until
    // claim_located() or delete_located() has used it.
    m_located_first = first;
    m_located_length = length;
    m_located_present = false;
    m_located_on_path = false;
    if (!m_root) return Utils::bytes_sum(path_bytes(length), node_bytes(Utils::bytes_sum(length, 1)));
    if (length >= m_path_nodes.capacity()) {
        // The walk would need a longer path: it is left as it is.
        const auto [depth, node] = present_prefix(length, [first](size_t d) { return first[d]; });
        m_located_present = depth == length && node->has_data;
        return Utils::bytes_sum(path_bytes(length), creation_bytes(node, depth, length));
    }
    // The path has room for the walk, which the claim then continues.
    if (m_path_nodes.empty()) m_path_nodes.push_back(m_root);
    // Cuts the path back to the part shared with the key, keeping one more node than words:
    // m_path_nodes[d] is the node reached after d words.
    const size_t common = common_prefix(first, length);
    m_path_words.resize(common);
    m_path_nodes.resize(common + 1);
    SequenceTreeNode* node = m_path_nodes.back();
    for (size_t depth = common; depth < length; ++depth) {
        // On a miss m_located_slot keeps the place where the probe ended, so that claim_located()
        // can insert there without a second search.
        SequenceTreeNode* child = node->children.find(first[depth], m_located_slot);
        if (child == nullptr) break;
        node = child;
        m_path_words.push_back(first[depth]);
        m_path_nodes.push_back(node);
    }
    const size_t depth = m_path_words.size();
    m_located_present = depth == length && node->has_data;
    m_located_on_path = true;
    return creation_bytes(node, depth, length);
}

// Second half of a claim. Returns true with the value in m_result if the key was already stored;
// otherwise returns false and leaves m_pending pointing at the field for its value.
bool SequenceTree::claim_located() {
    // The caller has asked for the bytes locate() returned.
    if (!m_located_on_path) return claim(root(), m_located_first, m_located_first + m_located_length, false);
    // The path ends where the key leaves the trie and has room for the rest;
    // the first missing word goes where locate's probe ended.
    m_located_on_path = false;
    SequenceTreeNode* node = m_path_nodes.back();
    for (size_t depth = m_path_words.size(); depth < m_located_length; ++depth) {
        const size_t word = m_located_first[depth];
        // Only the first is added to a node with children: every later one to
        // a node just made.
        SequenceTreeNode* parent = node;
        const size_t before = parent->children.table_slots();
        node = parent->children.create_missing(word, m_located_slot, [this] { return new_node(); });
        // m_table_slots is the total over the nodes' tables, and copy_bytes() uses it to price a
        // copy; each insertion therefore adds the growth it caused.
        m_table_slots += parent->children.table_slots() - before;
        m_path_words.push_back(word);
        m_path_nodes.push_back(node);
    }
    if (node->has_data) {
        m_result = node->data;
        return true;
    }
    node->has_data = true;
    m_pending = &node->data;
    return false;
}

void SequenceTree::delete_located() { erase(m_root, m_located_first, m_located_first + m_located_length); }

// Counts the leading words that the key shares with the cached path. If 130 words can be compared
// and the first difference is at 70, one block of 64 matches, the next fails, and the single steps
// go from 64 to 70.
size_t SequenceTree::common_prefix(const size_t* first, size_t length) const {
    const size_t shared = std::min(length, m_path_words.size());
    // Block by block with memcmp, then word by word.
    constexpr size_t kBlock = 64;
    const size_t* path = m_path_words.data();
    size_t common = 0;
    while (common + kBlock <= shared && std::memcmp(path + common, first + common, kBlock * sizeof(size_t)) == 0)
        common += kBlock;
    while (common < shared && path[common] == first[common]) ++common;
    return common;
}

// Gives the price of a claim without touching the path or the state of locate(), so it can be
// called between other operations.
size_t SequenceTree::claim_bytes(const KeyType& key, size_t length) const {
    require_length("claim_bytes", length, key.word_count());
    const uint64_t* words = key.data();
    return claim_bytes_of(length, [words](size_t d) { return static_cast<size_t>(words[d]); });
}

// Prices a key given only by its nonzero words as pairs of index and value, sorted by index. The
// pair (1, 7) with length 3 stands for the words 0, 7, 0. next moves only past smaller indices, so
// asking for the same depth twice gives the same word.
size_t SequenceTree::claim_bytes(const std::vector<std::pair<size_t, uint64_t>>& nonzero_words, size_t length) const {
    // The walk asks for the words in ascending order.
    size_t next = 0;
    return claim_bytes_of(length, [&nonzero_words, &next](size_t d) -> size_t {
        while (next < nonzero_words.size() && nonzero_words[next].first < d) ++next;
        return next < nonzero_words.size() && nonzero_words[next].first == d
                   ? static_cast<size_t>(nonzero_words[next].second)
                   : 0;
    });
}

// Has to follow the allocations of the copy constructor: the blocks, the list of blocks, the
// sorted address index and the child tables. A tree without blocks is priced as one block, since
// its copy still makes a root.
size_t SequenceTree::copy_bytes() const {
    if (m_blocks.empty()) return heap_block(block_size(0) * sizeof(SequenceTreeNode));
    size_t bytes = 0;
    for (size_t b = 0; b < m_blocks.size(); ++b)
        bytes = Utils::bytes_sum(bytes, heap_block(block_size(b) * sizeof(SequenceTreeNode)));
    // The list of blocks, and the address index of the source's blocks
    // while the copy is made.
    bytes = Utils::bytes_sum(bytes, heap_block(m_blocks.size() * sizeof(m_blocks[0])));
    bytes = Utils::bytes_sum(bytes, heap_block(m_blocks.size() * 2 * sizeof(size_t)));
    return Utils::bytes_sum(bytes, heap_block(m_table_slots * 2 * sizeof(size_t)));
}

// Prices several keys ahead as if each one left the trie at the root and shared no words with the
// others, so keys with common prefixes use fewer nodes than counted.
size_t SequenceTree::claims_bytes(size_t keys, size_t length) const {
    if (keys == 0) return 0;
    const size_t present = m_root ? m_root->children.size() : 0;
    const size_t slots = m_root ? m_root->children.table_slots() : 0;
    const size_t children = Utils::bytes_sum(present, keys);
    size_t table = 0;
    if (children >= 2) {
        // The table doubles from 8 slots to hold them at most 3/4 full; the
        // last two tables live at once while it grows.
        size_t grown = std::max<size_t>(slots, 8);
        while (grown < SIZE_MAX / 8 && 4 * children > 3 * grown) grown *= 2;
        // With 5 children present and 5 keys to come, 4 * 10 = 40 exceeds 3 * 8 = 24 but not 3 *
        // 16 = 48, so the table is priced at 16 slots together with the previous 8.
        if (grown != slots)
            table = Utils::bytes_sum(heap_block(Utils::bytes_of(grown, 2 * sizeof(size_t))),
                                     heap_block(Utils::bytes_of(grown / 2, 2 * sizeof(size_t))));
    }
    const size_t nodes = node_bytes(Utils::bytes_sum(Utils::bytes_of(keys, length), m_root ? 0 : 1));
    return Utils::bytes_sum(Utils::bytes_sum(table, nodes), path_bytes(length));
}

// A tree that has been moved from has no root, so it is made here before the tree is used again.
SequenceTree::NodePtr SequenceTree::root() {
    if (!m_root) m_root = new_node();
    return m_root;
}

// The word must not be a child yet, and slot must come from the find() that missed it on this same
// node. For a node without children callers pass 0.
SequenceTreeNode* SequenceTree::add_missing(SequenceTreeNode* node, size_t word, size_t slot) {
    const size_t before = node->children.table_slots();
    SequenceTreeNode* child = node->children.create_missing(word, slot, [this] { return new_node(); });
    m_table_slots += node->children.table_slots() - before;
    return child;
}

void SequenceTree::require_creation_memory(const SequenceTreeNode* node, size_t count) const {
    require_index_memory(creation_bytes(node, 0, count), [count] {
        return "Not enough memory for the " + std::to_string(count) + " new nodes of a key in the term trie";
    });
}

// Walks from a given node without using the cached path, which only describes walks from the root.
// With ask set, memory for the missing nodes is requested before the first is made, so a refusal
// leaves no partial branch.
SequenceTreeNode* SequenceTree::descend_creating(SequenceTreeNode* node, const size_t* first, const size_t* last,
                                                 bool ask) {
    size_t slot = 0;
    for (; first != last; ++first) {
        SequenceTreeNode* child = node->children.find(*first, slot);
        if (child == nullptr) break;
        node = child;
    }
    if (first == last) return node;
    if (ask) require_creation_memory(node, static_cast<size_t>(last - first));
    node = add_missing(node, *first, slot);
    // Every later node is added to a node just made.
    for (++first; first != last; ++first) node = add_missing(node, *first, 0);
    return node;
}

// Walks from the root and leaves the path at the last node reached, so the next key with the same
// leading words starts further down. Without create a missing word gives null; with create the
// rest of the branch is added.
SequenceTreeNode* SequenceTree::walk_from_root(const size_t* first, const size_t* last, bool create, bool ask) {
    if (m_path_nodes.empty()) {
        m_path_words.clear();
        m_path_nodes.push_back(root());
    }
    const auto length = static_cast<size_t>(last - first);
    // The path is taken at once for the whole walk; a claim that will also
    // make nodes asks for both first, so that a refusal leaves no path
    // grown for a key that is not stored.
    if (length >= m_path_nodes.capacity()) {
        size_t bytes = path_bytes(length);
        if (create && ask) {
            const auto [depth, node] = present_prefix(length, [first](size_t d) { return first[d]; });
            bytes = Utils::bytes_sum(bytes, creation_bytes(node, depth, length));
        }
        const bool creating = create && ask;
        require_index_memory(bytes, [length, creating] {
            return std::string("Not enough memory for the path ") + (creating ? "and new nodes " : "") +
                   "of a key of " + std::to_string(length) + " words in the term trie";
        });
        // Both lists are reserved to one capacity before the walk, so the pushes below do not
        // reallocate them.
        const size_t capacity = path_capacity(length, m_path_nodes.capacity());
        m_path_words.reserve(capacity);
        m_path_nodes.reserve(capacity);
    }
    const size_t common = common_prefix(first, length);
    m_path_words.resize(common);
    m_path_nodes.resize(common + 1);
    SequenceTreeNode* node = m_path_nodes.back();
    const size_t* word = first + common;
    size_t slot = 0;
    for (; word != last; ++word) {
        SequenceTreeNode* child = node->children.find(*word, slot);
        if (child == nullptr) break;
        node = child;
        m_path_words.push_back(*word);
        m_path_nodes.push_back(node);
    }
    if (word == last) return node;
    // The path stays at the deepest node found. It is still a valid walk from the root and serves
    // the next search.
    if (!create) return nullptr;
    if (ask) require_creation_memory(node, static_cast<size_t>(last - word));
    // slot belongs to the node where the search missed, so it is reset to 0 for the nodes made
    // after that.
    for (; word != last; ++word, slot = 0) {
        node = add_missing(node, *word, slot);
        m_path_words.push_back(*word);
        m_path_nodes.push_back(node);
    }
    return node;
}

// Returns null as soon as a word is missing, and also for a null start. The constness is dropped
// because erase() changes the node it gets.
SequenceTreeNode* SequenceTree::descend(const SequenceTreeNode* node, const size_t* first, const size_t* last) {
    auto* n = const_cast<SequenceTreeNode*>(node);
    for (; first != last && n != nullptr; ++first) n = n->children.find(*first);
    return n;
}

// Reaching the end node is not enough: it may exist only as part of a longer key or after an
// erase. has_data decides whether the key is stored, and a new claim sets it before the value
// itself is written.
bool SequenceTree::claim(SequenceTreeNode* node, const size_t* first, const size_t* last, bool ask) {
    SequenceTreeNode* end =
        node == m_root ? walk_from_root(first, last, true, ask) : descend_creating(node, first, last, ask);
    if (end->has_data) {
        m_result = end->data;
        return true;
    }
    end->has_data = true;
    m_pending = &end->data;
    return false;
}

// m_result changes only on success, so after false it still holds an earlier value. The search is
// not const, as a walk from the root moves the cached path.
bool SequenceTree::lookup(const SequenceTreeNode* node, const size_t* first, const size_t* last) {
    const SequenceTreeNode* end = node == nullptr ? nullptr
                                  : node == m_root ? walk_from_root(first, last, false, false)
                                                   : descend(node, first, last);
    if (end == nullptr || !end->has_data) return false;
    m_result = end->data;
    return true;
}

// Clears the value but keeps the node, because longer keys may run through it and the cached path
// may point at it. Claiming the same key again then needs no new node.
void SequenceTree::erase(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    SequenceTreeNode* end = node == nullptr ? nullptr
                            : node == m_root ? walk_from_root(first, last, false, false)
                                             : descend(node, first, last);
    if (end == nullptr) return;
    end->data = SIZE_MAX;
    end->has_data = false;
}


// Stores the value at once and overwrites one already there, whereas the claims leave an existing
// value alone.
void SequenceTree::insert(const std::vector<size_t>& seq, size_t value) { insertSequence(root(), seq, 0, value); }

bool SequenceTree::find_or_insert_without_data(const std::vector<size_t>& seq) {
    return claim(root(), begin_of(seq), end_of(seq), true);
}

// The full word count of the key is used, so the words {5} and {5, 0} end at different nodes and
// count as different keys.
bool SequenceTree::find_or_insert_hash_key_without_val(const KeyType& key) {
    return claim(root(), begin_of(key), end_of(key), true);
}

bool SequenceTree::find(const std::vector<size_t>& seq) { return lookup(m_root, begin_of(seq), end_of(seq)); }

bool SequenceTree::find(const KeyType& key) { return lookup(m_root, begin_of(key), end_of(key)); }

bool SequenceTree::isEqual(const std::vector<size_t>& a, const std::vector<size_t>& b) {
    if (a.size() != b.size()) return false;
    return find(a) && find(b);
}

void SequenceTree::delete_without_free_node(const std::vector<size_t>& seq) {
    erase(m_root, begin_of(seq), end_of(seq));
}

void SequenceTree::delete_hash_key_without_free_node(const KeyType& key) {
    erase(m_root, begin_of(key), end_of(key));
}

void SequenceTree::printTree() const {
    std::vector<size_t> path;
    printTree(m_root, path, 0);
}

std::string SequenceTree::sequenceToString(const std::vector<size_t>& seq) const {
    std::string out;
    for (size_t i = 0; i < seq.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(seq[i]);
    }
    return out;
}

void SequenceTree::insertSequence(NodePtr node, const std::vector<size_t>& seq, size_t depth, size_t value) {
    require_depth("insertSequence", depth, seq.size(), "sequence");
    require_node("insertSequence", node);
    SequenceTreeNode* end = descend_creating(node, seq.data() + depth, end_of(seq), true);
    end->has_data = true;
    end->data = value;
}

// Marks the key as stored without telling whether it already was. An old value stays readable
// until something is written through m_pending.
void SequenceTree::insert_without_data(NodePtr node, const std::vector<size_t>& seq, size_t depth) {
    require_depth("insert_without_data", depth, seq.size(), "sequence");
    require_node("insert_without_data", node);
    SequenceTreeNode* end = descend_creating(node, seq.data() + depth, end_of(seq), true);
    end->has_data = true;
    m_pending = &end->data;
}

bool SequenceTree::find_or_insert_without_data(NodePtr node, const std::vector<size_t>& seq, size_t depth) {
    require_depth("find_or_insert_without_data", depth, seq.size(), "sequence");
    require_node("find_or_insert_without_data", node);
    return claim(node, seq.data() + depth, end_of(seq), true);
}

// A null node simply means not found, while a depth beyond the sequence still throws.
bool SequenceTree::findSequence(const SequenceTreeNode* node, const std::vector<size_t>& seq, size_t depth) {
    require_depth("findSequence", depth, seq.size(), "sequence");
    return lookup(node, seq.data() + depth, end_of(seq));
}

void SequenceTree::delete_without_free_node(NodePtr node, const std::vector<size_t>& seq, size_t depth) {
    require_depth("delete_without_free_node", depth, seq.size(), "sequence");
    erase(node, seq.data() + depth, end_of(seq));
}

void SequenceTree::print_node(const SequenceTreeNode& node, std::vector<size_t>& path) const {
    // Depth first without recursion, whatever the key lengths: each entry is
    // a node, the path length above it and the word that leads to it.
    struct Entry {
        const SequenceTreeNode* node;
        size_t depth;
        size_t word;
    };
    // The caller's path may already hold words above this node. They are kept as the prefix of
    // each printed key, and the path is cut back to them at the end.
    const size_t base = path.size();
    std::vector<Entry> pending = {{&node, base, 0}};
    std::vector<Entry> children;
    while (!pending.empty()) {
        const Entry entry = pending.back();
        pending.pop_back();
        path.resize(entry.depth);
        // The start node adds no word, since the word leading to it, if there is one, is already
        // in the caller's path.
        if (entry.node != &node) path.push_back(entry.word);
        if (entry.node->has_data) {
            std::cout << "seq(key):" << sequenceToString(path) << std::endl;
            std::cout << "data(val):" << entry.node->data << "\n";
        }
        // The children in table order, so the first is taken next.
        children.clear();
        entry.node->children.for_each(
            [&](size_t word, const SequenceTreeNode& child) { children.push_back({&child, path.size(), word}); });
        // The stack is read from its end, so the children go in reversed: for A and B, B is pushed
        // first and A is printed next with its whole subtree.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    path.resize(base);
}

// depth is only checked against the path; the printing itself takes the whole path as prefix. A
// null node prints nothing.
void SequenceTree::printTree(const SequenceTreeNode* node, std::vector<size_t>& path, size_t depth) const {
    require_depth("printTree", depth, path.size(), "path");
    if (node) print_node(*node, path);
}

}  // namespace Veltra3::HamiltonianPauli
