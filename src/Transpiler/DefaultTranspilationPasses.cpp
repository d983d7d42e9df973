/*
 * Holds the default passes as static objects and lists five of them by reference in a fixed order.
 */
#include "Transpiler/DefaultTranspilationPasses.h"

namespace Veltra3 {

InitPass DefaultTranspilationPasses::m_init_pass("default", 1);
LayoutPass DefaultTranspilationPasses::m_layout_pass("default", 1);
RoutingPass DefaultTranspilationPasses::m_routing_pass("default", 1);
BasicTranslationPass DefaultTranspilationPasses::m_translation_pass("default", 1);
OptimizationPass DefaultTranspilationPasses::m_pre_optimization_pass("pre", 1);
OptimizationPass DefaultTranspilationPasses::m_post_optimization_pass("post", 1);
SchedulingPass DefaultTranspilationPasses::m_scheduling_pass("default", 1);

// Layout precedes routing, with an optimisation pass on either side of the two. The wrappers refer
// to the static objects, so state changed through one list shows in the others.
std::vector<std::reference_wrapper<TranspilationPass>> DefaultTranspilationPasses::get_transpilation_passes() {
    return {m_init_pass, m_pre_optimization_pass, m_layout_pass, m_routing_pass, m_post_optimization_pass};
}

}  // namespace Veltra3
