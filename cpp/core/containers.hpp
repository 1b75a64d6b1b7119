// Copies and joins of Python containers, with the interpreter's own
// conversions and errors.
#pragma once

#include "core/pyutil.hpp"

#include <vector>

namespace zemlo::mip {

// dict(mapping): a new plain dictionary with the mapping's entries in order.
nb::object dict_copy(nb::handle mapping);

// tuple(seq), with the interpreter's error for what is no sequence.
nb::object as_tuple(nb::handle seq);

// The items of a list or tuple, held before anything is done with them.
std::vector<nb::object> sequence_items(nb::handle seq);

// A new tuple of the items, in order.
nb::object tuple_of(const std::vector<nb::object>& items);

// a + b with the interpreter's own operator (a str prefix and a str suffix
// in practice; anything else fails as the interpreter would). The joining
// of C++ texts of the same name stays in view beside it.
nb::object concat(nb::handle a, nb::handle b);
using zemlo::concat;

} // namespace zemlo::mip
