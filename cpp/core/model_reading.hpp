// What the code reads from the model tree and the data in the same way
// everywhere: the model's loop variables, the index names and kinds of
// declarations, the integers of range bounds, and the errors of data that
// the model needs and the data does not give.
#pragma once

#include "core/mipwright.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zemlo::mip {

// Adds to `out` the `iterator` of every entry of every `iterators` list in
// the tree (mappings, lists and tuples walked to any depth): the variables of
// the loops the tree writes (foralls, sums, counting sums, index names of
// bounds).
void gather_loop_variables(nb::handle tree, std::unordered_set<std::string>& out);

// The index names of a declaration (`dvar_indexed`, `dexpr_indexed`), in
// the order of its `iterators`: an entry is the name itself (a str) or a
// mapping holding it under `iterator` (None when it holds none); an entry of
// any other kind names nothing.
std::vector<nb::object> declared_index_names(nb::handle decl);

// The `type` of the declaration at `position` of the declarations: its kind,
// a str. A declaration that is no mapping is refused with the TypeError of
// a malformed node, one without the key with the interpreter's KeyError
// naming it, and one whose type is no str with a TypeError saying what it is.
nb::object declaration_kind(nb::handle decl, Py_ssize_t position);

// SemanticError "<what> '<name>' <detail>" for the declaration `decl`
// (named `name`) that the data should give and does not, with the keyword
// lineno: the declaration's `lineno`, None when it has none. A key of the
// data close to the name that no declaration takes (a misspelling) is named
// after the message: "The data gives 'suply'. Did you mean 'supply'?"
[[noreturn]] void raise_missing_from_data(const Gen& g, std::string_view what, nb::handle name,
                                          nb::handle decl, std::string_view detail);
// The same for the parameter declaration `decl`, worded for its kind:
// "Parameter 'supply' declared in .mod but not found in .dat file. Add its
// value to the .dat file (supply = ...;)." ("declared with '= ...' in .mod
// but not found in .dat file." for one declared with "= ...").
[[noreturn]] void raise_missing_parameter(const Gen& g, nb::handle decl);

// ValueError for the name `name` that the model reads and no declaration
// declares while the data gives it (as `value`): the program writes only
// declared data, so the name could only fail when the program runs. The
// message says what to declare, from the data's shape: "Undeclared name
// 'q': the data gives it, but the model does not declare it. Declare it in
// the model, e.g. int q = ...;"
[[noreturn]] void raise_undeclared_data(nb::handle name, nb::handle value);

// The integer that the single-valued parameter `name`, read by a range
// bound, holds in `value`: an int as it is; an integral float or an
// integral numeral ("6", "6.0") as the int it stands for. SemanticError for
// None ("Parameter 'n' has no value: the data gives None.") and for any
// other number or text ("<site> reads parameter 'n', whose value 2.5 is not
// an integer; range bounds take integers."); an invalid object for values
// of other types, which are left to the readers of the bound.
nb::object bound_integer(std::string_view site, nb::handle name, nb::handle value);

// Raise ValueError(message) with `context` as its __context__, as an error
// raised while handling `context` would have.
[[noreturn]] void raise_value_error_during(std::string_view message, nb::handle context);

} // namespace zemlo::mip
