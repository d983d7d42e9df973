/*
 * Bundles the method names, level, target gates and chip topology that passes receive as one
 * parameter, and runs the topology's graph computations once, at construction.
 */
#include "Transpiler/TranspilationParameter.h"

#include <utility>

namespace Veltra3 {

TranspilationParameter::TranspilationParameter(std::vector<std::vector<int>> topology, const std::string& init_method,
                                               const std::string& layout_method, const std::string& routing_method,
                                               const std::string& translation_method,
                                               const std::string& optimization_method,
                                               const std::string& scheduling_method, int optimization_level,
                                               const std::vector<GateType>& basic_gates)
    : chip_topology(topology),
      init_method(init_method),
      layout_method(layout_method),
      routing_method(routing_method),
      translation_method(translation_method),
      optimization_method(optimization_method),
      scheduling_method(scheduling_method),
      optimization_level(optimization_level),
      basic_gates(basic_gates) {
    // Without a chip there is no graph to compute on. The test reads the by-value argument, which
    // chip_topology was built from without std::move; moving it there could make every topology
    // look empty here.
    if (topology.empty()) return;
    chip_topology.dijkstra();
    chip_topology.generate_adj_mat();
    chip_topology.largest_connected_component();
}

}  // namespace Veltra3
