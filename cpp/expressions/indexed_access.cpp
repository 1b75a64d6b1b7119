// Indexed access to arrays and the index expressions inside it.
#include "expressions/expressions.hpp"

namespace zemlo::mip::expr {

void add_indexed_methods(MethodTable&) {}

} // namespace zemlo::mip::expr
