// Reification of comparisons into binaries and the boolean linearisation of
// constraint sides: the registrations of reification.cpp and
// boolean_linearisation.cpp.
#pragma once

#include "core/mipwright.hpp"

namespace zemlo::mip {

// `_emit_reify_comparison` and `_reify_scoped_comparison`.
void add_reification_methods(MethodTable& t);
// `_is_boolean_expr_node`, `_new_boolean_aux` and `_boolean_expr_to_binary_expr`.
void add_boolean_linearisation_methods(MethodTable& t);

} // namespace zemlo::mip
