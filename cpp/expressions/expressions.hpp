// Expression translation: shared helpers of the handlers in this folder.
#pragma once

#include "core/mipwright.hpp"

#include <string>

namespace zemlo::mip::expr {

// Registration of each file's methods.
void add_dispatch_methods(MethodTable& t);
void add_name_methods(MethodTable& t);
void add_indexed_methods(MethodTable& t);
void add_field_methods(MethodTable& t);
void add_lookup_methods(MethodTable& t);

// self._traverse_expression(node, current_iterators, symbolic), looked up
// by name so that an override wins; the result's str text.
std::string translate(const Gen& g, nb::handle node, nb::handle current_iterators,
                      nb::handle symbolic);
// The same outside symbolic mode, with the method's own default.
std::string translate(const Gen& g, nb::handle node, nb::handle current_iterators);

// The str text of a number from the tree. Only int and float (bool
// included, as a subclass of int) are accepted: anything else would be
// written into the program as code. Infinities and NaN are written as
// float('inf'), float('-inf') and float('nan').
std::string number_text(nb::handle value);

// `key in container` through the interpreter.
bool contains(nb::handle container, nb::handle key);

// The declarations list of the model tree (`ast.get('declarations', [])`).
nb::object declarations(const Gen& g);

// The first declaration whose `name` equals `name`, of any kind, or None.
nb::object first_declaration(const Gen& g, nb::handle name);

// The length of a sequence through the interpreter.
Py_ssize_t length(nb::handle seq);

} // namespace zemlo::mip::expr
