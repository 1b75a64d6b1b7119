// Reading one field of a tuple value.
#include "expressions/expressions.hpp"

namespace zemlo::mip::expr {

void add_field_methods(MethodTable&) {}

} // namespace zemlo::mip::expr
