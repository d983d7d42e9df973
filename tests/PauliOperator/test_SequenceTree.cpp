#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "MemoryRoom.h"
#include "PauliOperator/SequenceTree.h"

using namespace Veltra3::HamiltonianPauli;

TEST(SequenceTree, ClaimSetFindDeleteReclaim) {
    SequenceTree tree;
    EXPECT_FALSE(tree.find_or_insert_without_data({5}));
    tree.set_data(7);
    EXPECT_TRUE(tree.find({5}));
    EXPECT_EQ(tree.get_result(), 7u);
    EXPECT_TRUE(tree.find_or_insert_without_data({5}));
    EXPECT_EQ(tree.get_result(), 7u);

    tree.delete_without_free_node({5});
    EXPECT_FALSE(tree.find({5}));
    EXPECT_EQ(tree.get_result(), 7u);  // a miss leaves the result
    EXPECT_FALSE(tree.find_or_insert_without_data({5}));
    tree.set_data(9);
    EXPECT_TRUE(tree.find({5}));
    EXPECT_EQ(tree.get_result(), 9u);

    EXPECT_FALSE(tree.find({6, 1}));  // missing path
    tree.delete_without_free_node({6, 1});
    EXPECT_FALSE(tree.find({6}));
}

TEST(SequenceTree, LengthsRootAndHighBitsAreDistinctKeys) {
    SequenceTree tree;
    tree.insert({1}, 4);
    EXPECT_FALSE(tree.find({1, 0}));
    tree.insert({1, 0}, 6);
    EXPECT_TRUE(tree.find({1}));
    EXPECT_EQ(tree.get_result(), 4u);
    EXPECT_TRUE(tree.find({1, 0}));
    EXPECT_EQ(tree.get_result(), 6u);

    EXPECT_FALSE(tree.find(std::vector<size_t>{}));
    tree.insert(std::vector<size_t>{}, 3);
    EXPECT_TRUE(tree.find(std::vector<size_t>{}));
    EXPECT_EQ(tree.get_result(), 3u);

    const size_t bit31 = size_t{1} << 31, high = ~size_t{0} << 31;
    tree.insert({bit31}, 11);
    EXPECT_FALSE(tree.find({high}));
    KeyType key;
    key.insert(31, 3);
    key.insert(16, 1);
    EXPECT_FALSE(tree.find_or_insert_hash_key_without_val(key));
    tree.set_data(12);
    EXPECT_TRUE(tree.find(key));
    EXPECT_EQ(tree.get_result(), 12u);
    tree.delete_hash_key_without_free_node(key);
    EXPECT_FALSE(tree.find(key));
    EXPECT_TRUE(tree.find({bit31}));
}

TEST(SequenceTree, IsEqualComparesPresenceAndLength) {
    SequenceTree tree;
    tree.insert({1}, 4);
    tree.insert({2}, 5);
    tree.insert({1, 0}, 6);
    EXPECT_TRUE(tree.isEqual({1}, {2}));
    EXPECT_EQ(tree.get_result(), 5u);
    EXPECT_FALSE(tree.isEqual({1}, {1, 0}));
    tree.delete_without_free_node({2});
    EXPECT_FALSE(tree.isEqual({1}, {2}));
}

TEST(SequenceTree, TextForms) {
    SequenceTree tree;
    EXPECT_EQ(tree.sequenceToString({size_t{1} << 32, 3}), "4294967296,3");
    EXPECT_EQ(tree.sequenceToString({}), "");
    tree.insert({1}, 4);
    tree.insert({1, 0}, 6);
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    tree.printTree();
    std::cout.rdbuf(old);
    EXPECT_EQ(out.str(), "seq(key):1\ndata(val):4\nseq(key):1,0\ndata(val):6\n");
}

TEST(SequenceTree, CopiesAreIndependent) {
    SequenceTree tree;
    tree.insert({1}, 4);
    tree.insert({2, 3}, 5);
    SequenceTree copy(tree);
    EXPECT_TRUE(copy.find({2, 3}));
    EXPECT_EQ(copy.get_result(), 5u);
    copy.delete_without_free_node({1});
    copy.insert({7}, 8);
    EXPECT_TRUE(tree.find({1}));
    EXPECT_FALSE(tree.find({7}));

    SequenceTree assigned;
    assigned.insert({9}, 1);
    assigned = copy;
    EXPECT_FALSE(assigned.find({9}));
    EXPECT_TRUE(assigned.find({7}));
    EXPECT_FALSE(assigned.find({1}));

    SequenceTree moved(std::move(assigned));
    EXPECT_TRUE(moved.find({7}));
    EXPECT_FALSE(assigned.find({7}));  // NOLINT: a moved-from tree stays usable and empty
    EXPECT_FALSE(assigned.find_or_insert_without_data({7}));
}

// A key as deep as that of a term on qubit 2^25 is printed without a call
// per word (which ran out of stack).
TEST(SequenceTree, DeepKeysArePrintedWithoutRecursion) {
    std::vector<size_t> deep(size_t{1} << 20, 0);
    deep.back() = 3;
    SequenceTree tree;
    tree.insert(deep, 1);
    tree.insert({5}, 2);
    std::ostringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    tree.printTree();
    std::cout.rdbuf(old);
    // The root's children come in table order.
    const std::string shallow = "seq(key):5\ndata(val):2\n";
    const std::string long_key = "seq(key):" + tree.sequenceToString(deep) + "\ndata(val):1\n";
    EXPECT_TRUE(out.str() == shallow + long_key || out.str() == long_key + shallow);
}

// Claims, lookups and deletions of long keys that share prefixes (the zero
// words below a term's highest qubit), mixed with the node forms, copies
// and moves, against a map of the present sequences.
TEST(SequenceTree, LongSharedPrefixesAgainstAMap) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::map<std::vector<size_t>, size_t> present;
        SequenceTree tree;
        auto random_key = [&] {
            // Zero words, then a tail drawn from a small alphabet: many keys
            // share long prefixes, some are prefixes of others.
            std::vector<size_t> key(rng() % 40, 0);
            const size_t tail = rng() % 3;
            for (size_t i = 0; i < tail; ++i) key.push_back(rng() % 3);
            return key;
        };
        for (int step = 0; step < 300; ++step) {
            const std::vector<size_t> key = random_key();
            const auto it = present.find(key);
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            switch (rng() % 6) {
                case 0:
                case 1: {
                    // From the root, or from the node of the key's first word.
                    SequenceTreeNode* first = key.empty() ? nullptr : tree.root()->children.find(key[0]);
                    const unsigned form = rng() % 3;
                    const bool found = form == 0   ? tree.find_or_insert_without_data(key)
                                       : first && form == 2 ? tree.find_or_insert_without_data(first, key, 1)
                                                            : tree.find_or_insert_without_data(tree.root(), key, 0);
                    ASSERT_EQ(found, it != present.end()) << where;
                    if (found) {
                        ASSERT_EQ(tree.get_result(), it->second) << where;
                    } else {
                        tree.set_data(static_cast<size_t>(step));
                        present[key] = static_cast<size_t>(step);
                    }
                    break;
                }
                case 2:
                    ASSERT_EQ(tree.find(key), it != present.end()) << where;
                    if (it != present.end()) ASSERT_EQ(tree.get_result(), it->second) << where;
                    break;
                case 3:
                    tree.delete_without_free_node(key);
                    present.erase(key);
                    break;
                case 4:
                    if (!key.empty())
                        ASSERT_EQ(tree.findSequence(tree.root(), key, key.size() - 1),
                                  present.count({key.back()}) != 0)
                            << where;
                    break;
                default:
                    if (rng() % 2) {
                        SequenceTree copy(tree);
                        tree = copy;
                    } else {
                        SequenceTree moved(std::move(tree));
                        tree = std::move(moved);
                    }
            }
        }
        for (const auto& [key, value] : present) {
            ASSERT_TRUE(tree.find(key)) << "seed " << seed;
            EXPECT_EQ(tree.get_result(), value) << "seed " << seed;
        }
    }
}

// A depth beyond the sequence would read past its end: every node form
// refuses it, from the root and from a node below it, naming the depth and
// the length, and leaves the tree as it was. A depth at the end names the
// start node itself; a null node is refused where one would be created.
TEST(SequenceTree, DepthsBeyondTheSequenceAreRefused) {
    SequenceTree tree;
    tree.insert({1}, 4);
    SequenceTreeNode* const below = tree.root()->children.find(1);
    ASSERT_NE(below, nullptr);
    const std::vector<size_t> seq = {1, 2};
    using Call = std::function<void(SequenceTreeNode*, size_t)>;
    const std::vector<std::pair<const char*, Call>> forms = {
        {"insertSequence", [&](SequenceTreeNode* node, size_t d) { tree.insertSequence(node, seq, d, 5); }},
        {"insert_without_data", [&](SequenceTreeNode* node, size_t d) { tree.insert_without_data(node, seq, d); }},
        {"find_or_insert_without_data",
         [&](SequenceTreeNode* node, size_t d) { tree.find_or_insert_without_data(node, seq, d); }},
        {"findSequence", [&](SequenceTreeNode* node, size_t d) { tree.findSequence(node, seq, d); }},
        {"delete_without_free_node",
         [&](SequenceTreeNode* node, size_t d) { tree.delete_without_free_node(node, seq, d); }},
        {"printTree",
         [&](SequenceTreeNode* node, size_t d) {
             std::vector<size_t> path = seq;
             tree.printTree(node, path, d);
         }},
    };
    for (const auto& [name, call] : forms) {
        const std::string of = std::string(name) == "printTree" ? "path" : "sequence";
        for (SequenceTreeNode* node : {tree.root(), below}) {
            for (const size_t depth : {size_t{3}, size_t{5}, SIZE_MAX}) {
                EXPECT_EQ(veltra_test::error_of([&] { call(node, depth); }),
                          "SequenceTree::" + std::string(name) + ": depth " + std::to_string(depth) +
                              " is beyond the " + of + " of 2 words")
                    << (node == below ? "below the root" : "root");
            }
        }
    }
    EXPECT_TRUE(tree.find({1}));
    EXPECT_EQ(tree.get_result(), 4u);
    EXPECT_FALSE(tree.find({1, 2}));
    EXPECT_FALSE(tree.find({2}));

    tree.insertSequence(below, seq, 2, 7);
    EXPECT_TRUE(tree.find({1}));
    EXPECT_EQ(tree.get_result(), 7u);
    EXPECT_TRUE(tree.findSequence(below, seq, 2));
    EXPECT_FALSE(tree.findSequence(nullptr, seq, 0));
    EXPECT_EQ(veltra_test::error_of([&] { tree.insertSequence(nullptr, seq, 0, 1); }),
              "SequenceTree::insertSequence: the node is null");
    EXPECT_EQ(veltra_test::error_of([&] { tree.find_or_insert_without_data(nullptr, seq, 0); }),
              "SequenceTree::find_or_insert_without_data: the node is null");

    KeyType key;
    key.insert(3, 1);
    EXPECT_EQ(veltra_test::error_of([&] { tree.claim_bytes(key, 2); }),
              "SequenceTree::claim_bytes: length 2 is beyond the key of 1 words");
    EXPECT_EQ(veltra_test::error_of([&] { tree.locate(key, 2); }),
              "SequenceTree::locate: length 2 is beyond the key of 1 words");
    EXPECT_THROW(tree.insertSequence(tree.root(), seq, 3, 1), std::out_of_range);
}

// Every public claim and copy asks the memory check for what it makes before
// making any of it: a key of 2^18 words (some 14 MiB of nodes and 4 MiB of
// path) under a room of 1 MiB or 8 MiB is refused with the tree as it was,
// no path grown for it. From a
// node below the root, the nodes are the one request, and the room it names
// is enough.
TEST(SequenceTree, NodesAreAskedForBeforeTheyAreMade) {
    const size_t words = size_t{1} << 18;
    std::vector<size_t> seq(words, 0);
    seq.front() = 1;
    seq.back() = 5;
    KeyType key;
    key.insert(32 * words - 1, 3);
    using Call = std::function<void(SequenceTree&)>;
    const auto below = [](SequenceTree& t) { return t.root()->children.find(1); };
    const std::vector<std::pair<const char*, Call>> forms = {
        {"insert", [&](SequenceTree& t) { t.insert(seq, 1); }},
        {"find_or_insert_without_data", [&](SequenceTree& t) { t.find_or_insert_without_data(seq); }},
        {"find_or_insert_hash_key_without_val", [&](SequenceTree& t) { t.find_or_insert_hash_key_without_val(key); }},
        {"insertSequence at the root", [&](SequenceTree& t) { t.insertSequence(t.root(), seq, 0, 1); }},
        {"insertSequence below", [&](SequenceTree& t) { t.insertSequence(below(t), seq, 1, 1); }},
        {"insert_without_data below", [&](SequenceTree& t) { t.insert_without_data(below(t), seq, 1); }},
        {"find_or_insert_without_data below",
         [&](SequenceTree& t) { t.find_or_insert_without_data(below(t), seq, 1); }},
    };
    for (const auto& [name, call] : forms) {
        SequenceTree tree;
        tree.insert({1}, 4);
        const size_t before = tree.copy_bytes(), claim = tree.claim_bytes(key, words);
        std::string refusal;
        // Below the path, and between the path and the path with the nodes.
        for (const size_t room_bytes : {size_t{1} << 20, size_t{8} << 20}) {
            const veltra_test::MemoryRoom room(room_bytes);
            const std::string refused = veltra_test::memory_refusal([&] { call(tree); });
            if (refusal.empty()) refusal = refused;
            EXPECT_EQ(refused.rfind("Not enough memory for ", 0), 0u) << name << ": " << refused;
            EXPECT_NE(refused.find(" bytes available"), std::string::npos) << name;
            EXPECT_EQ(tree.copy_bytes(), before) << name;
            // No longer path is kept either: a claim would still take one.
            EXPECT_EQ(tree.claim_bytes(key, words), claim) << name << " " << room_bytes;
        }
        EXPECT_FALSE(tree.find(seq)) << name;
        EXPECT_TRUE(tree.find({1})) << name;
        if (std::string(name).find("below") == std::string::npos) continue;
        const std::string subject = "Not enough memory for the " + std::to_string(words - 1) +
                                    " new nodes of a key in the term trie: ";
        ASSERT_EQ(refusal.rfind(subject, 0), 0u) << name << ": " << refusal;
        const veltra_test::MemoryRoom room(std::stoull(refusal.substr(subject.size())));
        EXPECT_EQ(veltra_test::memory_refusal([&] { call(tree); }), "accepted") << name;
        EXPECT_TRUE(tree.find(seq)) << name;
    }

    SequenceTree full;
    full.insert(seq, 1);
    const veltra_test::MemoryRoom room(size_t{1} << 20);
    EXPECT_EQ(veltra_test::memory_refusal([&] { SequenceTree copy(full); })
                  .rfind("Not enough memory for a copy of the term trie of " + std::to_string(words + 1) + " nodes: ", 0),
              0u);
}
