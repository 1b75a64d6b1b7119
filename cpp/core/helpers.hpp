// General helpers of the generator that belong to no one subsystem: copies
// and tuples of Python containers, a scan of generated text for names, the
// model's loop variables, row-name text and errors raised with a context.
#pragma once

#include "core/mipwright.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zemlo::mip {

// dict(mapping): a new plain dictionary with the mapping's entries in order.
nb::object dict_copy(nb::handle mapping);

// tuple(seq), with the interpreter's error for what is no sequence.
nb::object as_tuple(nb::handle seq);

// a + b with the interpreter's own operator (a str prefix and a str suffix
// in practice; anything else fails as the interpreter would). The joining
// of C++ texts of the same name stays in view beside it.
nb::object concat(nb::handle a, nb::handle b);
using zemlo::concat;

// True when `text`, read as Python source, names one of `names` as an
// identifier (text inside string literals does not count).
bool mentions_any_name(std::string_view text, const std::vector<std::string>& names);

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

// The text written after "name=" in a generated row, made through the
// generator's own `_format_name_expr` (so an override wins).
std::string name_expr(const Gen& g, nb::handle base_prefix, const char* suffix = "");

// Split `text` at every "\n" and write each part (empty parts included) as
// one line.
void emit_lines(const Gen& g, std::string_view text);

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

// The integer that the single-valued parameter `name`, read by a range
// bound, holds in `value`: an int as it is; an integral float or an
// integral numeral ("6", "6.0") as the int it stands for. SemanticError for
// None ("Parameter 'n' has no value: the data gives None.") and for any
// other number or text ("<site> reads parameter 'n', whose value 2.5 is not
// an integer; range bounds take integers."); an invalid object for values
// of other types, which are left to the readers of the bound.
nb::object bound_integer(std::string_view site, nb::handle name, nb::handle value);

// Writes `line`, which makes the array `program_name` of variables, and
// after it the line that makes a missing index of the array an error naming
// `model_name` (instead of gurobipy's bare KeyError). With an empty `line`
// the array is made empty, to be filled with decision expressions. The
// class these lines use is written before the first of them.
void emit_variable_table(const Gen& g, std::string_view line, std::string_view program_name,
                         nb::handle model_name);

// Raise ValueError(message) with `context` as its __context__, as an error
// raised while handling `context` would have.
[[noreturn]] void raise_value_error_during(std::string_view message, nb::handle context);

} // namespace zemlo::mip
