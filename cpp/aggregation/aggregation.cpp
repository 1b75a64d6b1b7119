// Sums, sums of comparisons, reification and boolean linearisation.
#include "core/mipwright.hpp"

namespace zemlo::mip {

void add_aggregation_methods(MethodTable&) {}

} // namespace zemlo::mip
