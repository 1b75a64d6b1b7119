// Values from the model tree and the data written into the generated program
// as Python literals. Only the plain data types are accepted; the text of any
// other object's repr could be arbitrary code, so such objects are refused.
#pragma once

#include "core/pyutil.hpp"
#include "core/text_buf.hpp"

#include <string>
#include <string_view>

namespace zemlo {

// Append the literal text of `value` to `out`: None, bool, int, float, str,
// tuple, list, dict, set and frozenset (subclasses are written as their base
// type), nested to any depth. For plain values the text equals repr(value),
// except that infinities and NaN are written as float('inf'),
// float('-inf') and float('nan'). Returns false when `value` holds an object
// of another type; `*unsupported` then refers to that object and `out` holds
// a partial text. Deep or cyclic containers raise RecursionError.
bool append_python_literal(TextBuf& out, nb::handle value, nb::object* unsupported);

// The literal text of `value`; TypeError "Cannot write a value of type
// '<type>' as a Python literal." for an unsupported object.
std::string python_literal(nb::handle value);

// A set element as the generated program's sets hold it, usable as a
// dictionary key: lists become tuples, at every depth; any other value is
// returned as it is. Deep or cyclic lists raise RecursionError.
nb::object element_as_key(nb::handle element);

// A new list of the elements of `iterable` in iteration order (None gives
// an empty list), each made a key by element_as_key.
nb::list set_elements(nb::handle iterable);

} // namespace zemlo

namespace zemlo::mip {

// The literal text of `value`, written for the declaration named `decl_name`;
// an unsupported object raises the module's SemanticError "Declaration
// '<name>': a value of type '<type>' cannot be written as a Python literal."
std::string declaration_literal(nb::handle value, std::string_view decl_name);

// The literal texts of the items of `iterable`, in iteration order, joined
// with ", "; an unsupported item raises as declaration_literal does.
std::string declaration_literal_items(nb::handle iterable, std::string_view decl_name);

} // namespace zemlo::mip
