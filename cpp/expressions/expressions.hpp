// Expression translation: shared helpers of the handlers in this folder.
#pragma once

#include "core/mipwright.hpp"

#include <string>

namespace zemlo::mip::expr {

// The str text of a number from the tree. Only int and float (bool
// included, as a subclass of int) are accepted: anything else would be
// written into the program as code. Infinities and NaN are written as
// float('inf'), float('-inf') and float('nan').
std::string number_text(nb::handle value);

} // namespace zemlo::mip::expr
