/*
 * Finds, for each gate kind present in a circuit, a chain of rewrite rules that ends in the basis
 * kinds. basic_search runs a separate depth-first search per kind; at each level the candidate
 * rules are ranked by how well their products fit the basis, and the chosen steps are appended to
 * a shared path. Repeated steps are then dropped and the rest becomes a list of RuleStep objects.
 * Those are meant to run in order, since a later step rewrites gates that earlier ones produce.
 */
#include "Transpiler/BasisSearch.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace Veltra3 {

namespace {

using PlainRule = std::vector<QGate> (*)(const QGate&);

// Steps are equal when they rewrite the same kind with the same plain
// function. Rules that are not plain functions cannot be compared and are
// never merged.
bool same_step(const std::pair<GateType, RewriteRule>& a, const std::pair<GateType, RewriteRule>& b) {
    if (a.first != b.first) return false;
    const PlainRule* fa = a.second.target<PlainRule>();
    const PlainRule* fb = b.second.target<PlainRule>();
    return fa != nullptr && fb != nullptr && *fa == *fb;
}

// "{H, CNOT}": the names of `kinds` in order, each once; past the twelfth,
// only their count, so that a refusal stays readable. Kinds without a name
// are given by number.
std::string kind_list(const std::vector<GateType>& kinds) {
    constexpr size_t SHOWN = 12;
    std::vector<GateType> distinct;
    for (GateType kind : kinds)
        if (std::find(distinct.begin(), distinct.end(), kind) == distinct.end()) distinct.push_back(kind);
    std::vector<std::string> names;
    for (size_t i = 0; i < std::min(distinct.size(), SHOWN); ++i) {
        const auto named = gate_type_to_name.find(distinct[i]);
        names.push_back(named != gate_type_to_name.end() ? named->second
                                                         : fmt::format("type {}", static_cast<int>(distinct[i])));
    }
    // With 14 distinct kinds, twelve names are followed by "and 2 more".
    if (distinct.size() > SHOWN) names.push_back(fmt::format("and {} more", distinct.size() - SHOWN));
    return fmt::format("{{{}}}", fmt::join(names, ", "));
}

}  // namespace

namespace detail {

// Adds up a score for each candidate from its product kinds that are in the basis: 100 for CNOT,
// CP or CZ, 1 for others. With CNOT and RZ in the basis, a rule producing H, CNOT and RZ scores
// 101. Kinds outside the basis add nothing and do not rule a candidate out.
RankedRules calculate_score(const EquivalenceLibrary::Rules& candidates, const GateKindSet& basis) {
    RankedRules ranked;
    for (const auto& candidate : candidates) {
        size_t score = 0;
        for (GateType kind : candidate.first) {
            if (!basis.contains(kind)) continue;
            const bool heavy = kind == GateType::CNOT || kind == GateType::CP || kind == GateType::CZ;
            score += heavy ? 100 : 1;
        }
        ranked.emplace(score, candidate);
    }
    return ranked;
}

// Returns true when every kind in `current` can be brought into the basis, with the steps appended
// to `path`, each before the steps for its own products. `on_path` marks the kind sets being
// expanded right now; without it, two rules that produce each other's source would recurse
// forever.
bool dfs(const EquivalenceLibrary& library, const GateKindSet& current, const GateKindSet& basis,
         OnPathMap& on_path, SearchPath& path) {
    on_path[current] = true;
    bool all_in_basis = true;
    for (GateType kind : current) all_in_basis = all_in_basis && basis.contains(kind);
    if (all_in_basis) {
        on_path[current] = false;
        return true;
    }
    bool result = true;
    for (GateType kind : current) {
        if (basis.contains(kind)) continue;
        const auto rules = library.rule_map().find(GateKindSet{kind});
        if (rules == library.rule_map().end())
            throw std::runtime_error("gate type" + gate_type_to_name.at(kind) +
                                     " cannot convert to the current basic gates");
        const RankedRules ranked = calculate_score(rules->second, basis);
        const size_t length = path.size();
        bool settled = false;
        for (const auto& [score, candidate] : ranked) {
            const auto mark = on_path.find(candidate.first);
            // Only sets still open further up are skipped. A set that was finished earlier has its
            // mark cleared and may be expanded again.
            if (mark != on_path.end() && mark->second) continue;
            path.emplace_back(kind, candidate.second);
            if (dfs(library, candidate.first, basis, on_path, path)) {
                settled = true;
                break;
            }
            // Drops the steps of the failed candidate, including those its deeper levels added,
            // before the next one is tried.
            path.resize(length);
        }
        if (!settled) result = false;
    }
    on_path[current] = false;
    return result;
}

// Keeps the last of several equal steps: A, B, A, C becomes B, A, C. A step rewrites all gates of
// its source kind at once, so the later one also takes the gates the dropped one would have
// handled. The outer loop stops before index 0, which has nothing in front of it.
void remove_repeated_steps(SearchPath& path) {
    std::vector<bool> marked(path.size(), false);
    for (size_t i = path.size(); i-- > 1;) {
        if (marked[i]) continue;
        for (size_t j = i; j-- > 0;)
            if (same_step(path[i], path[j])) marked[j] = true;
    }
    SearchPath kept;
    kept.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i)
        if (!marked[i]) kept.push_back(std::move(path[i]));
    path = std::move(kept);
}

}  // namespace detail

namespace detail {

// Replaces each gate of the source kind by the rule's output at the same position and copies the
// others. The output is not looked at again within this step. The factor 3 is only a capacity
// guess.
std::vector<QGate> RuleStep::operator()(const std::vector<QGate>& gates) const {
    std::vector<QGate> out;
    out.reserve(3 * gates.size());
    for (const QGate& gate : gates) {
        if (gate.gate_type() != source) {
            out.push_back(gate);
            continue;
        }
        for (QGate& replacement : rule(gate)) out.push_back(std::move(replacement));
    }
    return out;
}

}  // namespace detail

// A kind already in the basis succeeds with an empty path and gets no entry in the result, so a
// missing entry means no rewriting is needed. Kinds without a chain are gathered first, so one
// error can name them together.
RuleChainMap EquivalenceLibrary::basic_search(GateKindSet present, std::vector<GateType> basic_gates) const {
    const GateKindSet basis(basic_gates.begin(), basic_gates.end());
    RuleChainMap chains;
    std::vector<GateType> stranded;  // present kinds without a chain
    for (GateType kind : present) {
        detail::OnPathMap on_path;
        detail::SearchPath path;
        if (!detail::dfs(*this, GateKindSet{kind}, basis, on_path, path)) {
            stranded.push_back(kind);
            continue;
        }
        detail::remove_repeated_steps(path);
        for (auto& [source, rule] : path) chains[kind].push_back(detail::RuleStep{source, std::move(rule)});
    }
    if (!stranded.empty()) {
        // The kinds from BARRIER on (BARRIER, Measure, ECHO, IDLE) are let
        // through by every caller and produced by no rule: the refusal names
        // the gates that were asked for.
        std::erase_if(basic_gates, [](GateType kind) { return kind >= GateType::BARRIER; });
        std::sort(stranded.begin(), stranded.end());
        throw std::runtime_error(fmt::format("Cannot convert to the current basic gates: no rule chain takes {} into {}",
                                             kind_list(stranded), kind_list(basic_gates)));
    }
    return chains;
}

}  // namespace Veltra3
