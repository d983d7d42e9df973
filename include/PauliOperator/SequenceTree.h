#pragma once
// Trie from a sequence of 64-bit words (a term key) to a stored index, with
// find-or-claim insertion and deletion that keeps nodes for reuse.
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "PauliOperator/KeyType.h"

namespace Veltra3::HamiltonianPauli {

static_assert(sizeof(size_t) == sizeof(uint64_t), "term keys are walked as size_t words");

struct SequenceTreeNode {
    std::unordered_map<size_t, std::unique_ptr<SequenceTreeNode>> children;
    // Meaningful only while has_data is true; SIZE_MAX after a delete.
    size_t data = 0;
    bool has_data = false;

    SequenceTreeNode() = default;
    SequenceTreeNode(const SequenceTreeNode& other);
    SequenceTreeNode& operator=(const SequenceTreeNode& other);
};

// The node of w0..wn-1 is reached from the root through the children keyed
// w0, w1, ...; the empty sequence is the root. Sequences of different
// lengths are different keys. Nodes are never freed while the tree lives,
// so a claimed data slot stays valid until the tree is destroyed or assigned.
class SequenceTree {
public:
    using NodePtr = std::unique_ptr<SequenceTreeNode>;

    SequenceTree();
    // Deep copies; the copy has no pending slot.
    SequenceTree(const SequenceTree& other);
    SequenceTree& operator=(const SequenceTree& other);
    // A moved-from tree reads as empty and stays usable.
    SequenceTree(SequenceTree&&) noexcept = default;
    SequenceTree& operator=(SequenceTree&&) noexcept = default;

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

    void delete_without_free_node(const std::vector<size_t>& seq);
    void delete_hash_key_without_free_node(const KeyType& key);

    // Every present sequence, depth first, a node before its children:
    // "seq(key):<words>" then "data(val):<data>", one line each.
    void printTree() const;
    // Words as unsigned decimals joined by ",".
    std::string sequenceToString(const std::vector<size_t>& seq) const;

    // Node forms: each starts at `node` with seq[depth] as the next word.
    void insertSequence(NodePtr& node, const std::vector<size_t>& seq, size_t depth, size_t value);
    void insert_without_data(NodePtr& node, const std::vector<size_t>& seq, size_t depth);
    bool find_or_insert_without_data(NodePtr& node, const std::vector<size_t>& seq, size_t depth);
    bool findSequence(const NodePtr& node, const std::vector<size_t>& seq, size_t depth);
    void delete_without_free_node(NodePtr& node, const std::vector<size_t>& seq, size_t depth);
    void printTree(const NodePtr& node, std::vector<size_t>& path, size_t depth) const;

private:
    SequenceTreeNode* root();
    SequenceTreeNode* descend_creating(SequenceTreeNode* node, const size_t* first, const size_t* last);
    static SequenceTreeNode* descend(SequenceTreeNode* node, const size_t* first, const size_t* last);
    bool claim(SequenceTreeNode* node, const size_t* first, const size_t* last);
    bool lookup(SequenceTreeNode* node, const size_t* first, const size_t* last);
    static void erase(SequenceTreeNode* node, const size_t* first, const size_t* last);

    NodePtr m_root;
    size_t* m_pending = nullptr;
    size_t m_result = 0;
};

}  // namespace Veltra3::HamiltonianPauli
