#pragma once
// Parameter values that outlive the call that bound them.
//
// The library binds a Parameter to the caller's values by pointer, and the
// binding outlives the call: expressions evaluated later from Python
// (ParamExpression.calculate_expression_val) read the values of the last
// call. A NumPy buffer may be gone by then, so after every call that bound
// values the Parameter is re-bound to a copy of its last parameter set, kept
// here for as long as the Parameter exists.
#include <memory>

#include "Variational/Parameter.h"

namespace zazuridu3::didoveviz {

// Asks the memory check for, and reserves, the room of the copy that
// keep_last_values makes, so that keeping values after a call never fails.
// The values the Parameter is bound to stay where they are: a larger room
// is made beside them.
void reserve_kept_values(const std::shared_ptr<Veltra3::Parameter>& parameter);

// Copies parameter->size() values from `last_set` and re-binds the
// Parameter to the copy (which clears its gradient and expectation
// accumulators: call it after the results were taken). Nothing happens for a
// Parameter without elements.
void keep_last_values(const std::shared_ptr<Veltra3::Parameter>& parameter, const double* last_set);

}  // namespace zazuridu3::didoveviz
