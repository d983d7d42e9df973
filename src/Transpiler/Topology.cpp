#include "Transpiler/Topology.h"

#include <cmath>
#include <iostream>

namespace Veltra3 {

std::vector<std::vector<int>> generate_topology(int n, const std::string& type) {
    std::vector<std::vector<int>> edges;
    if (type == "all-to-all") {
        for (int a = 0; a + 1 < n; ++a)
            for (int b = a + 1; b < n; ++b) edges.push_back({a, b});
    } else if (type == "square") {
        if (n < 0) return edges;
        const int w = static_cast<int>(std::sqrt(static_cast<double>(n))) + 1;
        for (int i = 0; i < w; ++i)
            for (int j = 0; j < w; ++j) {
                if (j < w - 1) edges.push_back({i * w + j, i * w + j + 1});
                if (i < w - 1) edges.push_back({i * w + j, (i + 1) * w + j});
            }
    } else if (type == "linear") {
        for (int i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
    } else {
        std::cerr << "Unknown topology type: " << type << std::endl;
    }
    return edges;
}

}  // namespace Veltra3
