#pragma once
// Edge lists of standard chip coupling graphs.
#include <string>
#include <vector>

namespace Veltra3 {

// `type` (case-sensitive): "all-to-all" (every pair a < b), "square" (a
// grid of side floor(sqrt(n)) + 1, so n = k^2 gives (k+1)^2 nodes; right
// edge before down edge at each node), "linear" (i, i+1). Each edge {a, b}
// has a < b. Any other type writes "Unknown topology type: <type>" to the
// error stream and gives no edges.
std::vector<std::vector<int>> generate_topology(int n, const std::string& type);

}  // namespace Veltra3
