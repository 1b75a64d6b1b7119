// Expression text written into one buffer. Each handler of the built-in
// path appends its text to the buffer of the whole expression instead of
// returning a string that its parent copies again; the methods bound to
// Python wrap these writers and return the text as before. A handler that a
// subclass or an instance attribute replaces is still called by name, and
// its returned text appended.
#pragma once

#include "core/mipwright.hpp"

#include <string>

namespace zemlo::mip {

namespace expr {

// Appends what `_traverse_expression(node, current_iterators[, symbolic])`
// returns (a left-out `symbolic` is left out of a call by name, too).
void append_expression(const Gen& g, std::string& out, nb::handle node,
                       nb::handle current_iterators, nb::handle symbolic = nb::handle());

// Appends number_text(value).
void append_number(std::string& out, nb::handle value);

} // namespace expr

// The writers behind the handlers of the same names (impl::_expr_...).
namespace put {
using Writer = void (*)(const Gen&, std::string&, nb::handle, nb::handle, nb::handle);
void _expr_number(const Gen& g, std::string& out, nb::handle expr_node,
                  nb::handle current_iterators, nb::handle symbolic);
void _expr_binop(const Gen& g, std::string& out, nb::handle expr_node, nb::handle current_iterators,
                 nb::handle symbolic);
void _expr_uminus(const Gen& g, std::string& out, nb::handle expr_node,
                  nb::handle current_iterators, nb::handle symbolic);
void _expr_parenthesized_expression(const Gen& g, std::string& out, nb::handle expr_node,
                                    nb::handle current_iterators, nb::handle symbolic);
void _expr_indexed_name(const Gen& g, std::string& out, nb::handle expr_node,
                        nb::handle current_iterators, nb::handle symbolic);
} // namespace put

// The expression dispatch, appending the handler's text to `out`.
void dispatch_expression_into(const Gen& g, std::string& out, nb::handle kind, nb::handle expr_node,
                              nb::handle current_iterators, nb::handle symbolic);

} // namespace zemlo::mip
