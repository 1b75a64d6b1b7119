// Shared pieces of the declarations section and the bound harvest.
#pragma once

#include "core/mipwright.hpp"

#include <string>
#include <vector>

namespace zemlo::mip {

// _traverse_expression(expr, scope, symbolic=True), as its str text.
std::string symbolic_text(const Gen& g, nb::handle expr, nb::handle scope);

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
// The domain of a range by name: from the start of `dim` (a dimension node,
// where it is given one and the start is not None) or the range's own, to
// the range's end; a set's where the name declares a set instead; unknown
// where it declares neither.
Domain named_range_domain(const Gen& g, nb::handle name, nb::handle dim = nb::handle());

// The iterable of each dimension of the array `array_name`, in order: the
// text of a range, or the name of a set. `dims` is a list of dimension nodes.
// A named set that no array has written yet is written first, as the
// set-of-tuples helper gives its elements; a dimension of another kind is
// refused with ValueError naming the array.
std::vector<std::string> dimension_domains(const Gen& g, nb::handle dims, nb::handle array_name);

// ValueError when a bound of a dimension of the declaration `decl` (the start
// or end a dimension gives) reads a decision variable or a decision
// expression, whatever it is nested in: an array's index set is formed
// before the model is solved. "The start of dimension 1 of 'x' reads the
// decision variable 'y'; it must be a plain value, known before the model
// is solved".
void refuse_decision_variable_in_dimensions(const Gen& g, nb::handle decl);

// Whether the solver names of the array `array_name` over the dimension
// nodes `dims` may hold text beyond ASCII: its name does, or the data or
// value of a set it runs over does.
bool names_beyond_ascii(const Gen& g, nb::handle array_name, nb::handle dims);
// Writes the line that names each element of the array (program text
// `array`) in the solver, as addVars would: array_name[k1,k2].
void name_array_elements(const Gen& g, const std::string& array, nb::handle array_name);

// ValueError naming the variable `name` when `var_type` is not a variable
// type the generator knows: a misspelt type would otherwise give a variable
// of another kind without a word.
void check_var_type(nb::handle var_type, std::string_view name);

// ValueError "Set '<name>' not found in declarations." for a set dimension
// of a variable array that neither the model nor the data gives.
void refuse_undeclared_set(const Gen& g, nb::handle name);

// SemanticError "Set '<name>' declared in .mod but not found in .dat file."
// (with a data key that looks misspelt named after it), with the
// declaration's `lineno`: a set of any kind whose elements the data must give
// and does not.
[[noreturn]] void raise_set_not_in_data(const Gen& g, nb::handle decl);
// Whether `data` lacks the elements of the set declaration `decl` (named
// `name`) that it must give: a plain set, an array of sets, or a set without
// a `value` in the model, that `data` has no entry for.
bool set_missing_from_data(nb::handle data, nb::handle decl, nb::handle name);

} // namespace zemlo::mip
