// Names written into the generated program. Names the generator makes must
// be Python identifiers and not keywords; anything else could change what
// the generated program does. Names from the model tree (variables, arrays,
// sets, ranges, parameters, loop variables) must be identifiers, and are
// written under identifiers of their own where Python or the program could
// not take them as they stand (keywords, builtins, the program's own names).
#pragma once

#include "core/pyutil.hpp"

#include <string>
#include <string_view>

namespace zemlo {

// True when `name` is a str that is an identifier and not a keyword.
bool is_safe_name(nb::handle name);

// The UTF-8 text of `name` when it is safe; otherwise ValueError
// "Invalid name <repr>: names written into the program must be Python
// identifiers".
std::string checked_name(nb::handle name);

// True when the model name `name` (an identifier) cannot be written into
// the program as it stands: a keyword, a name with two underscores at both
// ends (__builtins__, __debug__, ...), a name the generated program defines
// or calls itself (its module aliases, the model, the helpers and result
// names of its prologue and epilogue, the builtins it calls, true/false,
// which the final rewrite turns into True/False, and a typed set's position
// dict: any name ending in "_index"), the name of an auxiliary the
// generator creates (by its prefix), or a name in the generator's own
// namespace (the prefixes of program_name and loop_variable_name).
bool needs_own_name(std::string_view name);

// The text of the model name `name`: ValueError as checked_name unless it
// is an identifier in the normal form Python reads it in (a keyword, or a
// name the program uses itself, is fine: see program_name).
std::string model_name(nb::handle name);

// The identifier under which the model element `name` (a variable, array,
// set, range, parameter or decision expression) is written into the
// program: the name itself, or "_zm_" + the name when needs_own_name says
// so. No two model names map to one identifier, and none maps to a name the
// program uses for anything else. ValueError as checked_name for a name
// that is no identifier. The model's own name stays everything else: the
// solver name, the name in messages and row names.
std::string program_name(nb::handle name);

// The model name written as `program` (a text program_name gave): the
// inverse of program_name.
std::string model_name_of(std::string_view program);

} // namespace zemlo

namespace zemlo::mip {

class Gen;

// The identifier under which the loop variable `var` is written: the name
// itself, or "_zl_" + the name when needs_own_name says so or when a
// declaration or a data entry of the model has that name (inside the loop
// the loop variable hides it; after the loop it is the model's again).
// (ValueError as checked_name.)
std::string loop_variable_name(const Gen& g, nb::handle var);

// The identifier of `name` read where `scope` (a loop scope,
// `current_iterators`; None for none) holds the loop variables in force: a
// loop variable's as loop_variable_name gives it, any other name's as
// program_name gives it.
std::string scoped_name(const Gen& g, nb::handle name, nb::handle scope);

} // namespace zemlo::mip
