#pragma once
// The process-wide default pass objects and the default order of a run.
#include <functional>
#include <vector>

#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/SchedulingPass.h"
#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

// The seven passes are built at load, in declaration order, and live for the
// whole process. Their constructors make no gate and read no gate-name
// table, whose globals may not be built yet at that time. Every default
// transpiler shares them; the front end serialises the runs.
class DefaultTranspilationPasses {
public:
    DefaultTranspilationPasses() = default;
    virtual ~DefaultTranspilationPasses() = default;

    // init, pre-optimisation, layout, routing, post-optimisation: the same
    // five objects on every call. Translation and scheduling are not in it;
    // the front end translates after the passes.
    std::vector<std::reference_wrapper<TranspilationPass>> get_transpilation_passes();

    static InitPass m_init_pass;
    static LayoutPass m_layout_pass;
    static RoutingPass m_routing_pass;
    static BasicTranslationPass m_translation_pass;
    static OptimizationPass m_pre_optimization_pass;
    static OptimizationPass m_post_optimization_pass;
    static SchedulingPass m_scheduling_pass;
};

}  // namespace Veltra3
