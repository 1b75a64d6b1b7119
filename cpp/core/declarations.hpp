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

// `key in container`, through the interpreter.
bool has_key(nb::handle container, nb::handle key);
bool has_key(nb::handle container, const char* key);

// The values an array dimension or a loop variable runs over: a declared set
// by name, or the integers from one expression node to another (compared by
// structure). Unknown matches nothing.
struct Domain {
    enum Kind { Unknown, Set, Range } kind = Unknown;
    nb::object name;  // Set
    nb::object start; // Range
    nb::object end;   // Range
};

Domain set_domain(nb::handle name);
// Unknown when either end is missing or None.
Domain range_domain(nb::handle start, nb::handle end);
bool same_domain(const Domain& a, const Domain& b);
// The domain of one dimension node of a declaration.
Domain dimension_domain(const Gen& g, nb::handle dim);

} // namespace zemlo::mip
