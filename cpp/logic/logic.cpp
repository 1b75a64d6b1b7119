// Implications and interval bounds.
#include "core/mipwright.hpp"

namespace zemlo::mip {

void add_logic_methods(MethodTable&) {}

} // namespace zemlo::mip
