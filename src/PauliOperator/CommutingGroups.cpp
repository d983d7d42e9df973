#include "PauliOperator/CommutingGroups.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>

#include "IndexMemory.h"
#include "TermText.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

// A letter string in symplectic form: bit p of x for X or Y at position p,
// bit p of z for Z or Y. Two strings anticommute at p exactly when bit p of
// (x_a & z_b) ^ (z_a & x_b) is set.
struct Symplectic {
    std::vector<uint64_t> x;
    std::vector<uint64_t> z;
};

Symplectic to_symplectic(const std::string& s, size_t m) {
    const size_t words = (m + 63) / 64;
    Symplectic out{std::vector<uint64_t>(words, 0), std::vector<uint64_t>(words, 0)};
    for (size_t p = 0; p < m; ++p) {
        const uint64_t bit = uint64_t{1} << (p & 63);
        const char c = s[p];
        if (c == 'X' || c == 'Y') out.x[p >> 6] |= bit;
        if (c == 'Z' || c == 'Y') out.z[p >> 6] |= bit;
    }
    return out;
}

}  // namespace

std::vector<std::pair<int, int>> noncommutation_graph(std::vector<std::string>& paulis, bool qubit_wise) {
    std::vector<std::pair<int, int>> edges;
    if (paulis.empty()) return edges;
    const size_t m = paulis.front().size();
    std::vector<Symplectic> forms;
    forms.reserve(paulis.size());
    for (size_t i = 0; i < paulis.size(); ++i) {
        if (paulis[i].size() < m)
            throw std::runtime_error("noncommutation_graph: string " + std::to_string(i) + " '" + paulis[i] +
                                     "' is shorter than the first string's " + std::to_string(m) + " letters");
        forms.push_back(to_symplectic(paulis[i], m));
    }
    const size_t n = forms.size();
    edges.reserve(n * n / 2);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = i + 1; k < n; ++k) {
            bool any = false;
            int parity = 0;
            for (size_t w = 0; w < forms[i].x.size(); ++w) {
                const uint64_t anti = (forms[i].x[w] & forms[k].z[w]) ^ (forms[i].z[w] & forms[k].x[w]);
                any = any || anti != 0;
                parity ^= std::popcount(anti) & 1;
            }
            if (qubit_wise ? any : parity != 0) edges.emplace_back(static_cast<int>(i), static_cast<int>(k));
        }
    }
    return edges;
}

std::map<int, int> graph_greedy_color(std::vector<std::pair<int, int>>& edges, std::vector<int>& vertices) {
    const size_t count = vertices.size();
    auto check = [count](int v) {
        if (v < 0 || static_cast<size_t>(v) >= count)
            throw std::runtime_error("graph_greedy_color: vertex " + std::to_string(v) + " is outside 0.." +
                                     std::to_string(static_cast<long long>(count) - 1));
    };
    for (const int v : vertices) check(v);
    std::vector<std::vector<int>> adjacent(count);
    for (const auto& [a, b] : edges) {
        check(a);
        check(b);
        adjacent[static_cast<size_t>(a)].push_back(b);
        adjacent[static_cast<size_t>(b)].push_back(a);
    }
    std::vector<int> order = vertices;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const size_t da = adjacent[static_cast<size_t>(a)].size();
        const size_t db = adjacent[static_cast<size_t>(b)].size();
        return da != db ? da > db : a < b;
    });
    std::map<int, int> colour;
    std::vector<char> taken;
    for (const int v : order) {
        taken.assign(adjacent[static_cast<size_t>(v)].size() + 1, 0);
        for (const int u : adjacent[static_cast<size_t>(v)]) {
            const auto it = colour.find(u);
            if (it != colour.end() && static_cast<size_t>(it->second) < taken.size())
                taken[static_cast<size_t>(it->second)] = 1;
        }
        colour[v] = static_cast<int>(std::find(taken.begin(), taken.end(), 0) - taken.begin());
    }
    return colour;
}

std::vector<PauliOperator> PauliOperator::group_commuting(bool qubit_wise) {
    // Live at once: a letter string per term (and its copy in its group),
    // the symplectic forms, the edges, and the groups' terms.
    const size_t terms = term_map().size();
    const size_t span = m_max_qbit_idx == SIZE_MAX ? SIZE_MAX : m_max_qbit_idx + 1;
    const size_t string = HamiltonianPauli::detail::string_bytes(span);
    const size_t form = HamiltonianPauli::detail::heap_block(Utils::bytes_of(span / 64 + 1, sizeof(uint64_t)));
    size_t bytes =
        Utils::bytes_of(terms, Utils::bytes_sum(Utils::bytes_sum(string, string), Utils::bytes_sum(form, form)));
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(Utils::bytes_of(terms, terms) / 2, sizeof(std::pair<int, int>)));
    require_form_memory(Utils::bytes_sum(bytes, copy_bytes()), "the commuting groups");
    std::vector<std::string> strings;
    std::vector<std::complex<double>> coefs;
    for (const auto& [index, term] : term_map()) {
        strings.push_back(term.paulis_str("", true, true));
        coefs.push_back(term.coef());
    }
    std::vector<std::pair<int, int>> edges = noncommutation_graph(strings, qubit_wise);
    std::vector<int> vertices(strings.size());
    for (size_t v = 0; v < vertices.size(); ++v) vertices[v] = static_cast<int>(v);
    const std::map<int, int> colour = graph_greedy_color(edges, vertices);

    // Groups in ascending colour, each listing its terms in index order.
    int colours = 0;
    for (const auto& [v, c] : colour) colours = std::max(colours, c + 1);
    std::vector<std::vector<std::string>> group_strings(static_cast<size_t>(colours));
    std::vector<std::vector<std::complex<double>>> group_coefs(static_cast<size_t>(colours));
    for (const auto& [v, c] : colour) {
        group_strings[static_cast<size_t>(c)].push_back(strings[static_cast<size_t>(v)]);
        group_coefs[static_cast<size_t>(c)].push_back(coefs[static_cast<size_t>(v)]);
    }
    std::vector<PauliOperator> groups;
    groups.reserve(group_strings.size());
    for (size_t c = 0; c < group_strings.size(); ++c) groups.emplace_back(group_strings[c], group_coefs[c], true);
    return groups;
}

}  // namespace Veltra3
