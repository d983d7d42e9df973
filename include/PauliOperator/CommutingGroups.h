#pragma once
// Commutation graph of Pauli letter strings and its greedy colouring, the
// two steps of PauliOperator::group_commuting.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PauliOperator/PauliOperator.h"

namespace Veltra3 {

// The pairs (i, k), i < k, of strings that do not commute: with qubit_wise,
// those that anticommute at any position; otherwise those that anticommute
// at an odd number of positions. Two letters anticommute when both are X, Y
// or Z and they differ; any other character counts as I. Only the first m
// characters are compared, m being the length of the first string; a
// shorter string is refused with std::runtime_error. Edges come ordered by
// i, then k. The edges are counted first and the list asked for at that
// size (a refusal is a Utils::MemoryLimitError naming the count).
std::vector<std::pair<int, int>> noncommutation_graph(std::vector<std::string>& paulis, bool qubit_wise);

// Colours 0, 1, ... for `vertices` (the values 0 .. V-1, V = vertices.size(),
// in any order): vertices are coloured by descending degree, ties by
// ascending value, each with the smallest colour none of its coloured
// neighbours has. Vertex values and edge endpoints outside 0 .. V-1 are
// refused with std::runtime_error; the adjacency lists and the colouring are
// asked for before they are built.
std::map<int, int> graph_greedy_color(std::vector<std::pair<int, int>>& edges, std::vector<int>& vertices);

}  // namespace Veltra3
