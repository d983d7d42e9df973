#include "Transpiler/Topology.h"

#include <cmath>
#include <cstddef>
#include <iostream>

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

// The edge count of a known type, asked for before the edges are made: an
// all-to-all graph of n nodes has n(n - 1)/2 of them.
void reserve_edges(std::vector<std::vector<int>>& edges, size_t count, const std::string& type, int n) {
    // Each edge is a vector in the list and a heap block of its two ends.
    Utils::require_memory(Utils::bytes_of(count, sizeof(std::vector<int>) + 2 * sizeof(int)),
                          fmt::format("generate_topology: {} edges for {} qubits ({})", count, n, type));
    edges.reserve(count);
}

}  // namespace

std::vector<std::vector<int>> generate_topology(int n, const std::string& type) {
    std::vector<std::vector<int>> edges;
    if (type == "all-to-all") {
        const size_t nodes = n > 1 ? static_cast<size_t>(n) : 0;
        reserve_edges(edges, nodes > 1 ? nodes * (nodes - 1) / 2 : 0, type, n);
        for (int a = 0; a + 1 < n; ++a)
            for (int b = a + 1; b < n; ++b) edges.push_back({a, b});
    } else if (type == "square") {
        if (n < 0) return edges;
        const int w = static_cast<int>(std::sqrt(static_cast<double>(n))) + 1;
        reserve_edges(edges, 2 * static_cast<size_t>(w) * static_cast<size_t>(w - 1), type, n);
        for (int i = 0; i < w; ++i)
            for (int j = 0; j < w; ++j) {
                if (j < w - 1) edges.push_back({i * w + j, i * w + j + 1});
                if (i < w - 1) edges.push_back({i * w + j, (i + 1) * w + j});
            }
    } else if (type == "linear") {
        reserve_edges(edges, n > 1 ? static_cast<size_t>(n) - 1 : 0, type, n);
        for (int i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
    } else {
        std::cerr << "Unknown topology type: " << type << std::endl;
    }
    return edges;
}

}  // namespace Veltra3
