#pragma once
// Edge lists of standard chip coupling graphs.
#include <string>
#include <vector>

namespace Veltra3 {

// `type` (case-sensitive): "all-to-all" (every pair a < b of n nodes),
// "square" (a grid of side floor(sqrt(n)) + 1, row by row, so n = 4 gives a
// 3x3 grid and n = k^2 gives (k+1)^2 nodes; right edge before down edge at
// each node), "linear" (i, i+1 for n nodes). Each edge {a, b} has a < b. Any
// other type ("line", "grid", "Linear", ...) writes "Unknown topology type:
// <type>" to the error stream and gives no edges, and Transpiler::transpile
// given no edges routes nothing: the program keeps its two-qubit gates where
// they are.
std::vector<std::vector<int>> generate_topology(int n, const std::string& type);

}  // namespace Veltra3
