#include "PauliOperator/SequenceTree.h"

#include <cstdint>
#include <iostream>

namespace Veltra3::HamiltonianPauli {

SequenceTreeNode::SequenceTreeNode(const SequenceTreeNode& other) : data(other.data), has_data(other.has_data) {
    children.reserve(other.children.size());
    for (const auto& [word, child] : other.children) children.emplace(word, std::make_unique<SequenceTreeNode>(*child));
}

SequenceTreeNode& SequenceTreeNode::operator=(const SequenceTreeNode& other) {
    if (this == &other) return *this;
    children.clear();
    data = other.data;
    has_data = other.has_data;
    children.reserve(other.children.size());
    for (const auto& [word, child] : other.children) children.emplace(word, std::make_unique<SequenceTreeNode>(*child));
    return *this;
}

SequenceTree::SequenceTree() : m_root(std::make_unique<SequenceTreeNode>()) {}

static std::unique_ptr<SequenceTreeNode> copy_root(const std::unique_ptr<SequenceTreeNode>& root) {
    return root ? std::make_unique<SequenceTreeNode>(*root) : std::make_unique<SequenceTreeNode>();
}

SequenceTree::SequenceTree(const SequenceTree& other)
    : m_root(copy_root(other.m_root)), m_pending(nullptr), m_result(other.m_result) {}

SequenceTree& SequenceTree::operator=(const SequenceTree& other) {
    if (this == &other) return *this;
    m_root = copy_root(other.m_root);
    m_pending = nullptr;
    m_result = other.m_result;
    return *this;
}

// Walks (creating missing nodes) to the end node of [first, last).
SequenceTreeNode* SequenceTree::descend_creating(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    for (; first != last; ++first) {
        auto& child = node->children[*first];
        if (!child) child = std::make_unique<SequenceTreeNode>();
        node = child.get();
    }
    return node;
}

SequenceTreeNode* SequenceTree::descend(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    for (; first != last; ++first) {
        auto it = node->children.find(*first);
        if (it == node->children.end()) return nullptr;
        node = it->second.get();
    }
    return node;
}

bool SequenceTree::claim(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    SequenceTreeNode* end = descend_creating(node, first, last);
    if (end->has_data) {
        m_result = end->data;
        return true;
    }
    end->has_data = true;
    m_pending = &end->data;
    return false;
}

bool SequenceTree::lookup(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    SequenceTreeNode* end = descend(node, first, last);
    if (end == nullptr || !end->has_data) return false;
    m_result = end->data;
    return true;
}

void SequenceTree::erase(SequenceTreeNode* node, const size_t* first, const size_t* last) {
    SequenceTreeNode* end = descend(node, first, last);
    if (end == nullptr) return;
    end->data = SIZE_MAX;
    end->has_data = false;
}

static const size_t* begin_of(const std::vector<size_t>& seq) { return seq.data(); }
static const size_t* end_of(const std::vector<size_t>& seq) { return seq.data() + seq.size(); }
static const size_t* begin_of(const KeyType& key) { return reinterpret_cast<const size_t*>(key.words().data()); }
static const size_t* end_of(const KeyType& key) { return begin_of(key) + key.words().size(); }

SequenceTreeNode* SequenceTree::root() {
    if (!m_root) m_root = std::make_unique<SequenceTreeNode>();
    return m_root.get();
}

void SequenceTree::insert(const std::vector<size_t>& seq, size_t value) {
    root();
    insertSequence(m_root, seq, 0, value);
}

bool SequenceTree::find_or_insert_without_data(const std::vector<size_t>& seq) {
    return claim(root(), begin_of(seq), end_of(seq));
}

bool SequenceTree::find_or_insert_hash_key_without_val(const KeyType& key) {
    return claim(root(), begin_of(key), end_of(key));
}

bool SequenceTree::find(const std::vector<size_t>& seq) { return lookup(root(), begin_of(seq), end_of(seq)); }

bool SequenceTree::find(const KeyType& key) { return lookup(root(), begin_of(key), end_of(key)); }

bool SequenceTree::isEqual(const std::vector<size_t>& a, const std::vector<size_t>& b) {
    if (a.size() != b.size()) return false;
    return find(a) && find(b);
}

void SequenceTree::delete_without_free_node(const std::vector<size_t>& seq) {
    erase(root(), begin_of(seq), end_of(seq));
}

void SequenceTree::delete_hash_key_without_free_node(const KeyType& key) {
    erase(root(), begin_of(key), end_of(key));
}

void SequenceTree::printTree() const {
    if (!m_root) return;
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

void SequenceTree::insertSequence(NodePtr& node, const std::vector<size_t>& seq, size_t depth, size_t value) {
    SequenceTreeNode* end = descend_creating(node.get(), seq.data() + depth, end_of(seq));
    end->has_data = true;
    end->data = value;
}

void SequenceTree::insert_without_data(NodePtr& node, const std::vector<size_t>& seq, size_t depth) {
    SequenceTreeNode* end = descend_creating(node.get(), seq.data() + depth, end_of(seq));
    end->has_data = true;
    m_pending = &end->data;
}

bool SequenceTree::find_or_insert_without_data(NodePtr& node, const std::vector<size_t>& seq, size_t depth) {
    return claim(node.get(), seq.data() + depth, end_of(seq));
}

bool SequenceTree::findSequence(const NodePtr& node, const std::vector<size_t>& seq, size_t depth) {
    return lookup(node.get(), seq.data() + depth, end_of(seq));
}

void SequenceTree::delete_without_free_node(NodePtr& node, const std::vector<size_t>& seq, size_t depth) {
    erase(node.get(), seq.data() + depth, end_of(seq));
}

void SequenceTree::printTree(const NodePtr& node, std::vector<size_t>& path, size_t depth) const {
    if (node->has_data) {
        std::cout << "seq(key):" << sequenceToString(path) << std::endl;
        std::cout << "data(val):" << node->data << "\n";
    }
    for (const auto& [word, child] : node->children) {
        path.push_back(word);
        printTree(child, path, depth + 1);
        path.pop_back();
    }
}

}  // namespace Veltra3::HamiltonianPauli
