#include "PauliOperator/SequenceTree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <utility>

namespace Veltra3::HamiltonianPauli {

SequenceTreeNode* SequenceTreeChildren::find(size_t word) const {
    if (!m_table) return (m_single && m_single_word == word) ? m_single : nullptr;
    for (size_t i = slot_of(word, m_mask);; i = (i + 1) & m_mask) {
        const Slot& slot = m_table[i];
        if (!slot.node) return nullptr;
        if (slot.word == word) return slot.node;
    }
}

void SequenceTreeChildren::grow() {
    const size_t capacity = m_table ? 2 * (m_mask + 1) : 8;
    auto table = std::make_unique<Slot[]>(capacity);
    const size_t mask = capacity - 1;
    auto place = [&](size_t word, SequenceTreeNode* node) {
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

SequenceTree::SequenceTree(const SequenceTree& other) : m_result(other.m_result) {
    m_root = new_node();
    if (other.m_root) copy_children(*m_root, *other.m_root);
}

SequenceTree& SequenceTree::operator=(const SequenceTree& other) {
    if (this == &other) return *this;
    SequenceTree copy(other);
    *this = std::move(copy);
    return *this;
}

SequenceTree::SequenceTree(SequenceTree&& other) noexcept
    : m_blocks(std::move(other.m_blocks)),
      m_block_size(std::exchange(other.m_block_size, 0)),
      m_used(std::exchange(other.m_used, 0)),
      m_root(std::exchange(other.m_root, nullptr)),
      m_pending(std::exchange(other.m_pending, nullptr)),
      m_result(other.m_result),
      m_path_words(std::move(other.m_path_words)),
      m_path_nodes(std::move(other.m_path_nodes)) {
    other.m_blocks.clear();
    other.m_path_words.clear();
    other.m_path_nodes.clear();
}

SequenceTree& SequenceTree::operator=(SequenceTree&& other) noexcept {
    if (this == &other) return *this;
    m_blocks = std::move(other.m_blocks);
    other.m_blocks.clear();
    m_block_size = std::exchange(other.m_block_size, 0);
    m_used = std::exchange(other.m_used, 0);
    m_root = std::exchange(other.m_root, nullptr);
    m_pending = std::exchange(other.m_pending, nullptr);
    m_result = other.m_result;
    m_path_words = std::move(other.m_path_words);
    m_path_nodes = std::move(other.m_path_nodes);
    other.m_path_words.clear();
    other.m_path_nodes.clear();
    return *this;
}

SequenceTreeNode* SequenceTree::new_node() {
    if (m_blocks.empty() || m_used == m_block_size) {
        m_block_size = std::min<size_t>(m_block_size ? 2 * m_block_size : 16, 4096);
        m_blocks.push_back(std::make_unique<SequenceTreeNode[]>(m_block_size));
        m_used = 0;
    }
    return &m_blocks.back()[m_used++];
}

void SequenceTree::copy_children(SequenceTreeNode& to, const SequenceTreeNode& from) {
    to.data = from.data;
    to.has_data = from.has_data;
    from.children.for_each([&](size_t word, const SequenceTreeNode& child) {
        SequenceTreeNode* copy = to.children.find_or_create(word, [this] { return new_node(); });
        copy_children(*copy, child);
    });
}

SequenceTree::NodePtr SequenceTree::root() {
    if (!m_root) m_root = new_node();
    return m_root;
}

// Walks (creating missing nodes) to the end node of [first, last).
SequenceTreeNode* SequenceTree::descend_creating(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    for (; first != last; ++first) node = node->children.find_or_create(*first, [this] { return new_node(); });
    return node;
}

SequenceTreeNode* SequenceTree::walk_from_root(const size_t* first, const size_t* last, bool create) {
    if (m_path_nodes.empty()) {
        m_path_words.clear();
        m_path_nodes.push_back(root());
    }
    const auto length = static_cast<size_t>(last - first);
    const size_t shared = std::min(length, m_path_words.size());
    // The common prefix, found block by block with memcmp, then word by word.
    constexpr size_t kBlock = 64;
    const size_t* path = m_path_words.data();
    size_t common = 0;
    while (common + kBlock <= shared && std::memcmp(path + common, first + common, kBlock * sizeof(size_t)) == 0)
        common += kBlock;
    while (common < shared && path[common] == first[common]) ++common;
    m_path_words.resize(common);
    m_path_nodes.resize(common + 1);
    SequenceTreeNode* node = m_path_nodes.back();
    for (const size_t* word = first + common; word != last; ++word) {
        node = create ? node->children.find_or_create(*word, [this] { return new_node(); })
                      : node->children.find(*word);
        if (node == nullptr) return nullptr;
        m_path_words.push_back(*word);
        m_path_nodes.push_back(node);
    }
    return node;
}

SequenceTreeNode* SequenceTree::descend(const SequenceTreeNode* node, const size_t* first, const size_t* last) {
    auto* n = const_cast<SequenceTreeNode*>(node);
    for (; first != last && n != nullptr; ++first) n = n->children.find(*first);
    return n;
}

bool SequenceTree::claim(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    SequenceTreeNode* end = node == m_root ? walk_from_root(first, last, true) : descend_creating(node, first, last);
    if (end->has_data) {
        m_result = end->data;
        return true;
    }
    end->has_data = true;
    m_pending = &end->data;
    return false;
}

bool SequenceTree::lookup(const SequenceTreeNode* node, const size_t* first, const size_t* last) {
    const SequenceTreeNode* end = node == nullptr ? nullptr
                                  : node == m_root ? walk_from_root(first, last, false)
                                                   : descend(node, first, last);
    if (end == nullptr || !end->has_data) return false;
    m_result = end->data;
    return true;
}

void SequenceTree::erase(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    SequenceTreeNode* end = node == nullptr ? nullptr
                            : node == m_root ? walk_from_root(first, last, false)
                                             : descend(node, first, last);
    if (end == nullptr) return;
    end->data = SIZE_MAX;
    end->has_data = false;
}

static const size_t* begin_of(const std::vector<size_t>& seq) { return seq.data(); }
static const size_t* end_of(const std::vector<size_t>& seq) { return seq.data() + seq.size(); }
static const size_t* begin_of(const KeyType& key) { return reinterpret_cast<const size_t*>(key.data()); }
static const size_t* end_of(const KeyType& key) { return begin_of(key) + key.word_count(); }

void SequenceTree::insert(const std::vector<size_t>& seq, size_t value) { insertSequence(root(), seq, 0, value); }

bool SequenceTree::find_or_insert_without_data(const std::vector<size_t>& seq) {
    return claim(root(), begin_of(seq), end_of(seq));
}

bool SequenceTree::find_or_insert_hash_key_without_val(const KeyType& key) {
    return claim(root(), begin_of(key), end_of(key));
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
    SequenceTreeNode* end = descend_creating(node, seq.data() + depth, end_of(seq));
    end->has_data = true;
    end->data = value;
}

void SequenceTree::insert_without_data(NodePtr node, const std::vector<size_t>& seq, size_t depth) {
    SequenceTreeNode* end = descend_creating(node, seq.data() + depth, end_of(seq));
    end->has_data = true;
    m_pending = &end->data;
}

bool SequenceTree::find_or_insert_without_data(NodePtr node, const std::vector<size_t>& seq, size_t depth) {
    return claim(node, seq.data() + depth, end_of(seq));
}

bool SequenceTree::findSequence(const SequenceTreeNode* node, const std::vector<size_t>& seq, size_t depth) {
    return lookup(node, seq.data() + depth, end_of(seq));
}

void SequenceTree::delete_without_free_node(NodePtr node, const std::vector<size_t>& seq, size_t depth) {
    erase(node, seq.data() + depth, end_of(seq));
}

void SequenceTree::print_node(const SequenceTreeNode& node, std::vector<size_t>& path) const {
    if (node.has_data) {
        std::cout << "seq(key):" << sequenceToString(path) << std::endl;
        std::cout << "data(val):" << node.data << "\n";
    }
    node.children.for_each([&](size_t word, const SequenceTreeNode& child) {
        path.push_back(word);
        print_node(child, path);
        path.pop_back();
    });
}

void SequenceTree::printTree(const SequenceTreeNode* node, std::vector<size_t>& path, size_t) const {
    if (node) print_node(*node, path);
}

}  // namespace Veltra3::HamiltonianPauli
