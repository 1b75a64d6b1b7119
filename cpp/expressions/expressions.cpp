// Expression translation.
#include "core/mipwright.hpp"

namespace zemlo::mip {

void add_expression_methods(MethodTable&) {}

} // namespace zemlo::mip
