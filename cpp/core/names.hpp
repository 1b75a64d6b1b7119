// Names from the model tree that become program code (variables, arrays,
// sets, ranges, parameters, loop variables, dimensions) must be Python
// identifiers and not keywords; anything else could change what the
// generated program does. The names of model elements must also stay clear
// of the names the generated program defines or calls itself.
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

// True when the generated program defines or calls `name` itself: its
// module aliases, the model, the helpers and result names of its prologue
// and epilogue, the builtins it calls, true/false (which the final rewrite
// turns into True/False), and the names of the auxiliaries the generator
// creates (by their prefixes).
bool is_reserved_name(std::string_view name);

// checked_name for the name of a model element (`what`: "Decision
// variable", "Loop variable", ...), which also refuses a reserved name with
// ValueError "<what> '<name>' has a name that the generated program uses
// itself; choose another name".
std::string checked_name(nb::handle name, std::string_view what);

} // namespace zemlo
