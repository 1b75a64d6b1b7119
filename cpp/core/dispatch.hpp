// Dispatch by node kind, one dispatcher per handler family. A kind whose
// built-in handler is in force goes straight to it; any other kind (one this
// code does not know, or a handler replaced by a subclass or an instance
// attribute) is looked up by name as "_expr_" + kind and so on, and a kind
// without a handler raises the family's NotImplementedError.
#pragma once

#include "core/methods.hpp"

namespace zemlo::mip {

// The expression walk itself is core/expr_text.hpp's append_expression.
// For Python callers of `_traverse_expression`: the handler of `kind` run
// for `expr_node`, handing back whatever it returned (the text of a built-in
// handler as a str).
nb::object dispatch_expression_relay(const Gen& g, nb::handle kind, nb::handle expr_node,
                                     nb::handle current_iterators, nb::handle symbolic);
void dispatch_constraint(const Gen& g, nb::handle kind, nb::handle constraint_node,
                         nb::handle constr_name_prefix, nb::handle current_iterators);
void dispatch_declaration(const Gen& g, nb::handle kind, nb::handle decl);

} // namespace zemlo::mip
