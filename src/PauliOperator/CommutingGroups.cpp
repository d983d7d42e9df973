#include "PauliOperator/CommutingGroups.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "IndexMemory.h"
#include "TermText.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace pauli = HamiltonianPauli::detail;

namespace {

// Letter strings in symplectic form, side by side in one buffer: for each
// string its x words (bit p for X or Y at position p), then its z words
// (bit p for Z or Y). Two strings anticommute at p exactly when bit p of
// (x_a & z_b) ^ (z_a & x_b) is set.
class SymplecticForms {
public:
    // Bytes of the forms of `count` strings of `m` letters.
    static size_t bytes(size_t count, size_t m) {
        const size_t words = m / 64 + 1;
        return pauli::heap_block(Utils::bytes_of(Utils::bytes_of(count, 2 * words), sizeof(uint64_t)));
    }

    // The first m letters of each string; every string has at least m.
    SymplecticForms(const std::vector<std::string>& strings, size_t m)
        : m_words((m + 63) / 64), m_bits(strings.size() * 2 * m_words, 0) {
        for (size_t i = 0; i < strings.size(); ++i) {
            uint64_t* x = &m_bits[i * 2 * m_words];
            uint64_t* z = x + m_words;
            for (size_t p = 0; p < m; ++p) {
                const uint64_t bit = uint64_t{1} << (p & 63);
                const char c = strings[i][p];
                if (c == 'X' || c == 'Y') x[p >> 6] |= bit;
                if (c == 'Z' || c == 'Y') z[p >> 6] |= bit;
            }
        }
    }

    // Whether strings i and k do not commute: qubit by qubit (anticommuting
    // at any position) or as operators (at an odd number of positions).
    bool edge(size_t i, size_t k, bool qubit_wise) const {
        const uint64_t* xi = &m_bits[i * 2 * m_words];
        const uint64_t* zi = xi + m_words;
        const uint64_t* xk = &m_bits[k * 2 * m_words];
        const uint64_t* zk = xk + m_words;
        // The parity of the anticommuting positions is that of the XOR of
        // the words that mark them.
        uint64_t any = 0, odd = 0;
        for (size_t w = 0; w < m_words; ++w) {
            const uint64_t anti = (xi[w] & zk[w]) ^ (zi[w] & xk[w]);
            any |= anti;
            odd ^= anti;
        }
        return qubit_wise ? any != 0 : __builtin_parityll(odd) != 0;
    }

private:
    size_t m_words;
    std::vector<uint64_t> m_bits;
};

void require_graph_memory(size_t bytes, const std::string& what, size_t count) {
    pauli::require_index_memory(bytes, [&] {
        return "Not enough memory for " + what + " of " + std::to_string(count) + " Pauli strings";
    });
}

// The forms of the strings, refusing a string shorter than the first.
SymplecticForms forms_of(const std::vector<std::string>& paulis, size_t m) {
    for (size_t i = 0; i < paulis.size(); ++i)
        if (paulis[i].size() < m)
            throw std::runtime_error("noncommutation_graph: string " + std::to_string(i) + " '" +
                                     pauli::readable(paulis[i]) + "' is shorter than the first string's " +
                                     std::to_string(m) + " letters");
    require_graph_memory(SymplecticForms::bytes(paulis.size(), m), "the commutation graph", paulis.size());
    return SymplecticForms(paulis, m);
}

// The order in which the greedy colouring takes the vertices: descending
// degree, ties by ascending vertex.
std::vector<int> colouring_order(std::vector<int> order, const std::vector<size_t>& degree) {
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const size_t da = degree[static_cast<size_t>(a)], db = degree[static_cast<size_t>(b)];
        return da != db ? da > db : a < b;
    });
    return order;
}

// Colours the vertices in `order`, each with the smallest colour that none
// of its coloured neighbours has; for_each_neighbour(v, f) calls f(u, true)
// for every neighbour u of v (or at least for every coloured one), and may
// call f(u, false) for vertices that are not. Vertices left out of `order`
// keep the colour -1.
template <typename Neighbours>
std::vector<int> greedy_colours(const std::vector<int>& order, const std::vector<size_t>& degree,
                                Neighbours&& for_each_neighbour) {
    std::vector<int> colour(order.size(), -1);
    // A vertex's colour is at most its degree.
    std::vector<char> taken;
    for (const int v : order) {
        const size_t limit = degree[static_cast<size_t>(v)] + 1;
        taken.assign(limit, 0);
        for_each_neighbour(v, [&](int u, bool adjacent) {
            const int c = colour[static_cast<size_t>(u)];
            if (c >= 0 && static_cast<size_t>(c) < limit) taken[static_cast<size_t>(c)] |= adjacent ? 1 : 0;
        });
        colour[static_cast<size_t>(v)] = static_cast<int>(std::find(taken.begin(), taken.end(), 0) - taken.begin());
    }
    return colour;
}

// Bytes of the colouring's lists for n vertices: degrees, order, colours
// and the marks of taken colours.
size_t colouring_bytes(size_t n) {
    return Utils::bytes_sum(
        Utils::bytes_sum(pauli::heap_block(Utils::bytes_of(n, sizeof(size_t))),
                         pauli::heap_block(Utils::bytes_of(n, 2 * sizeof(int)))),
        pauli::heap_block(Utils::bytes_sum(n, 1)));
}

}  // namespace

std::vector<std::pair<int, int>> noncommutation_graph(std::vector<std::string>& paulis, bool qubit_wise) {
    std::vector<std::pair<int, int>> edges;
    if (paulis.empty()) return edges;
    const SymplecticForms forms = forms_of(paulis, paulis.front().size());
    const size_t n = paulis.size();
    // The edges are counted first, so that the list takes what it holds.
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t k = i + 1; k < n; ++k) count += forms.edge(i, k, qubit_wise) ? 1 : 0;
    require_graph_memory(pauli::heap_block(Utils::bytes_of(count, sizeof(std::pair<int, int>))),
                         "the " + std::to_string(count) + " edges of the commutation graph", n);
    edges.reserve(count);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = i + 1; k < n; ++k)
            if (forms.edge(i, k, qubit_wise)) edges.emplace_back(static_cast<int>(i), static_cast<int>(k));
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
    for (const auto& [a, b] : edges) {
        check(a);
        check(b);
    }
    // Live at once: the adjacency lists in one buffer with their offsets,
    // the colouring's lists and the map of colours.
    size_t bytes = Utils::bytes_sum(pauli::heap_block(Utils::bytes_of(Utils::bytes_sum(count, 1), sizeof(size_t))),
                                    pauli::heap_block(Utils::bytes_of(edges.size(), 2 * sizeof(int))));
    bytes = Utils::bytes_sum(bytes, colouring_bytes(count));
    bytes = Utils::bytes_sum(bytes, Utils::bytes_of(count, pauli::heap_block(4 * sizeof(void*) + 2 * sizeof(int))));
    require_graph_memory(bytes, "the colouring of a graph", count);

    std::vector<size_t> degree(count, 0);
    for (const auto& [a, b] : edges) {
        ++degree[static_cast<size_t>(a)];
        ++degree[static_cast<size_t>(b)];
    }
    std::vector<size_t> start(count + 1, 0);
    for (size_t v = 0; v < count; ++v) start[v + 1] = start[v] + degree[v];
    std::vector<int> adjacent(start[count]);
    {
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (const auto& [a, b] : edges) {
            adjacent[next[static_cast<size_t>(a)]++] = b;
            adjacent[next[static_cast<size_t>(b)]++] = a;
        }
    }
    const std::vector<int> colour =
        greedy_colours(colouring_order(vertices, degree), degree, [&](int v, auto&& f) {
            for (size_t e = start[static_cast<size_t>(v)]; e < start[static_cast<size_t>(v) + 1]; ++e) f(adjacent[e], true);
        });
    std::map<int, int> out;
    for (size_t v = 0; v < count; ++v)
        if (colour[v] >= 0) out.emplace_hint(out.end(), static_cast<int>(v), colour[v]);
    return out;
}

std::vector<PauliOperator> PauliOperator::group_commuting(bool qubit_wise) {
    // Live at once: a letter string and a coefficient per term (moved into
    // their group's lists once coloured), their symplectic forms, the
    // colouring's lists, and the groups' terms. The commutation graph is not
    // kept: the degrees and the colouring each test the pairs again, so the
    // memory follows the terms.
    const size_t terms = term_map().size();
    const size_t span = m_max_qbit_idx == SIZE_MAX ? SIZE_MAX : m_max_qbit_idx + 1;
    const size_t entry = Utils::bytes_sum(sizeof(std::string) + sizeof(std::complex<double>), pauli::string_bytes(span));
    // Each entry again in its group's lists, the strings' text moved.
    const size_t grouped = sizeof(std::string) + sizeof(std::complex<double>);
    size_t bytes = Utils::bytes_of(terms, Utils::bytes_sum(entry, grouped));
    bytes = Utils::bytes_sum(bytes, terms == 0 ? 0 : SymplecticForms::bytes(terms, span));
    bytes = Utils::bytes_sum(bytes, colouring_bytes(terms));
    require_form_memory(Utils::bytes_sum(bytes, copy_bytes()), "the commuting groups");
    std::vector<std::string> strings;
    std::vector<std::complex<double>> coefs;
    strings.reserve(terms);
    coefs.reserve(terms);
    for (const auto& [index, term] : term_map()) {
        strings.push_back(term.paulis_str("", true, true));
        coefs.push_back(term.coef());
    }
    if (strings.empty()) return {};
    std::vector<int> colour;
    {
        const SymplecticForms forms(strings, strings.front().size());
        std::vector<size_t> degree(terms, 0);
        for (size_t i = 0; i < terms; ++i) {
            size_t own = 0;
            for (size_t k = i + 1; k < terms; ++k) {
                const size_t edge = forms.edge(i, k, qubit_wise) ? 1 : 0;
                own += edge;
                degree[k] += edge;
            }
            degree[i] += own;
        }
        std::vector<int> vertices(terms);
        for (size_t v = 0; v < terms; ++v) vertices[v] = static_cast<int>(v);
        const std::vector<int> order = colouring_order(std::move(vertices), degree);
        // The neighbours that hold a colour when v is coloured are those
        // before it in the order.
        colour = greedy_colours(order, degree, [&](int v, auto&& f) {
            for (const int u : order) {
                if (u == v) break;
                f(u, forms.edge(static_cast<size_t>(u), static_cast<size_t>(v), qubit_wise));
            }
        });
    }

    // Groups in ascending colour, each listing its terms in index order.
    // Their number known, the groups' own parts are asked for: per group an
    // operator without terms (its terms were asked for above), its two
    // lists' blocks and its count.
    const auto colours = static_cast<size_t>(*std::max_element(colour.begin(), colour.end()) + 1);
    const size_t per_group = Utils::bytes_sum(sizeof(PauliOperator) + empty_bytes(),
                                              2 * sizeof(std::vector<int>) + 2 * 32 + sizeof(size_t));
    require_form_memory(Utils::bytes_of(colours, per_group), "the commuting groups");
    std::vector<size_t> members(colours, 0);
    for (const int c : colour) ++members[static_cast<size_t>(c)];
    std::vector<std::vector<std::string>> group_strings(colours);
    std::vector<std::vector<std::complex<double>>> group_coefs(colours);
    for (size_t c = 0; c < colours; ++c) {
        group_strings[c].reserve(members[c]);
        group_coefs[c].reserve(members[c]);
    }
    for (size_t v = 0; v < terms; ++v) {
        group_strings[static_cast<size_t>(colour[v])].push_back(std::move(strings[v]));
        group_coefs[static_cast<size_t>(colour[v])].push_back(coefs[v]);
    }
    std::vector<PauliOperator> groups;
    groups.reserve(colours);
    for (size_t c = 0; c < colours; ++c) groups.emplace_back(group_strings[c], group_coefs[c], true);
    return groups;
}

}  // namespace Veltra3
