// Names from the model tree that become program code (variables, arrays,
// sets, ranges, parameters, loop variables, dimensions) must be Python
// identifiers and not keywords; anything else could change what the
// generated program does.
#pragma once

#include "core/pyutil.hpp"

#include <string>

namespace zemlo {

// True when `name` is a str that is an identifier and not a keyword.
bool is_safe_name(nb::handle name);

// The UTF-8 text of `name` when it is safe; otherwise ValueError
// "Invalid name <repr>: names written into the program must be Python
// identifiers".
std::string checked_name(nb::handle name);

} // namespace zemlo
