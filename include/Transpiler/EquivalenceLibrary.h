#pragma once
// The equivalence library: rewrite rules keyed by the gate kind they
// replace, each with the set of kinds its output may contain, and the basis
// search that chains them into a requested set of basic gates.
#include <cstddef>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

using GateKindSet = std::unordered_set<GateType>;
// One gate in, its replacement in time order out.
using RewriteRule = std::function<std::vector<QGate>(const QGate&)>;
// One step of a rule chain: rewrites the gates of one kind in a list and
// copies the others.
using ChainStep = std::function<std::vector<QGate>(const std::vector<QGate>&)>;
// Per gate kind, the steps that bring its gates into the basis, in the order
// they apply. A kind without an entry stays as it is.
using RuleChainMap = std::unordered_map<GateType, std::vector<ChainStep>>;

// Hash of a set of kinds: the XOR of the kinds' numbers, so independent of
// insertion order ({RZ, RX} and {RX, RZ} both hash to 18 ^ 16 = 2).
struct Hasher {
    size_t operator()(const GateKindSet& kinds) const;
};

// Two sets are equal when they have the same size and every kind of the
// first is in the second.
struct LibraryNodeEqual {
    bool operator()(const GateKindSet& a, const GateKindSet& b) const;
};

namespace detail {
// True for the standard rules whose every output angle is a constant or one
// of the input's angles times a power of two (copies, halves, negations),
// computed without a branch on any angle: chains of such rules may be kept
// as templates into which a gate's own angles are put.
bool is_angle_linear(const RewriteRule& rule);
}  // namespace detail

class EquivalenceLibrary {
public:
    // Per source kind (a set holding that one kind), its rules in the order
    // they were added: (declared target kinds, rule).
    using Rules = std::vector<std::pair<GateKindSet, RewriteRule>>;
    using RuleMap = std::unordered_map<GateKindSet, Rules, Hasher, LibraryNodeEqual>;
    using NodeSet = std::unordered_set<GateKindSet, Hasher, LibraryNodeEqual>;

    EquivalenceLibrary() = default;

    // Appends (targets, rule) after the rules already under `source`.
    // Nothing is checked: the search trusts `targets` as the kinds the
    // rule's output holds.
    void add_equivalence(GateType source, GateKindSet targets, RewriteRule rule);

    // A new library holding the standard table's 64 rules in table order.
    // Makes no gate and reads no name table, so it may run during static
    // initialisation.
    static EquivalenceLibrary get_std_library();

    // The rule chains that bring every kind of `present` into `basic_gates`
    // (BasisSearch.cpp). Kinds already in the basis get no entry. Throws
    // std::runtime_error "gate type<NAME> cannot convert to the current basic
    // gates" for a kind outside the basis with no rules (std::out_of_range
    // when the kind has no name), and "Cannot convert to the current basic
    // gates: no rule chain takes {<kinds>} into {<basic gates>}", naming every
    // present kind from which no chain reaches the basis (BARRIER, Measure,
    // ECHO and IDLE are left out of the basic gates named).
    RuleChainMap basic_search(GateKindSet present, std::vector<GateType> basic_gates) const;

    const RuleMap& rule_map() const { return m_rule_map; }
    // Filled by no operation; kept and copied with the library.
    const NodeSet& nodes() const { return m_nodes; }

private:
    NodeSet m_nodes;
    RuleMap m_rule_map;
};

}  // namespace Veltra3
