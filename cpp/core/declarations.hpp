// Shared pieces of the declarations section and the bound harvest.
#pragma once

#include "core/mipwright.hpp"

#include <string>

namespace zemlo::mip {

void add_dvar_declaration_methods(MethodTable& t);
void add_set_range_declaration_methods(MethodTable& t);
void add_parameter_declaration_methods(MethodTable& t);

// _traverse_expression(expr, scope, symbolic=True), as its str text.
std::string symbolic_text(const Gen& g, nb::handle expr, nb::handle scope);

// The first inline range declaration named `name`, or None.
nb::object find_range_declaration(const Gen& g, nb::handle name);
// The first set declaration (the kinds a loop can iterate) named `name`, or None.
nb::object find_set_declaration(const Gen& g, nb::handle name);

// True when the expression tree `node` refers to one of the names in the
// container `names` (a name expression or a name index).
bool mentions_any(nb::handle node, nb::handle names);

} // namespace zemlo::mip
