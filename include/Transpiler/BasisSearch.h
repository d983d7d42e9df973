#pragma once
// The scored depth-first search behind EquivalenceLibrary::basic_search.
// The library is a graph whose nodes are sets of gate kinds and whose edges
// are rules (source kind -> declared target set); a path that ends in sets
// lying wholly in the basis is a rule chain.
#include <cstddef>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/EquivalenceLibrary.h"

namespace Veltra3::detail {

// Candidates by score, highest first; equal scores keep registration order
// (a multimap inserts after equal keys).
using RankedRules = std::multimap<size_t, std::pair<GateKindSet, RewriteRule>, std::greater<size_t>>;
// True for the target sets on the current recursion path.
using OnPathMap = std::unordered_map<GateKindSet, bool, Hasher, LibraryNodeEqual>;
// Steps found so far: (source kind, rule).
using SearchPath = std::vector<std::pair<GateType, RewriteRule>>;

// Per candidate, the sum over its targets in the basis of 100 for CNOT, CP
// and CZ and 1 for any other kind.
RankedRules calculate_score(const EquivalenceLibrary::Rules& candidates, const GateKindSet& basis);

// True when every kind of `current` can be brought into `basis`; appends the
// steps taken to `path`. A failed kind does not stop the walk over the
// others: their steps stay on `path` for the caller to discard.
bool dfs(const EquivalenceLibrary& library, const GateKindSet& current, const GateKindSet& basis,
         OnPathMap& on_path, SearchPath& path);

// Keeps only the last of several steps with the same source kind and the
// same plain function; it comes after every step that can produce gates of
// its kind. Rules that are not plain functions are never merged.
void remove_repeated_steps(SearchPath& path);

// The chain element basic_search makes of one step: gates of kind `source`
// are replaced by rule(gate), in order; the others are copied. Held by the
// ChainStep, so that translators can apply the step to their own lists
// without the copies of the list form.
struct RuleStep {
    GateType source;
    RewriteRule rule;
    std::vector<QGate> operator()(const std::vector<QGate>& gates) const;
};

}  // namespace Veltra3::detail
