// Logical constraints and bound estimation: shared declarations of the
// files in this folder.
#pragma once

#include "core/mipwright.hpp"

namespace zemlo::mip {

// _var_bounds_safe and _linear_bounds_safe.
void add_bound_methods(MethodTable& t);

} // namespace zemlo::mip
