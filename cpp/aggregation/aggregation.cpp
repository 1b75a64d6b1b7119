// Sums, sums of comparisons, reification and boolean linearisation.
#include "aggregation/reification.hpp"

namespace zemlo::mip {

void add_aggregation_methods(MethodTable& t) {
    add_reification_methods(t);
    add_boolean_linearisation_methods(t);
}

} // namespace zemlo::mip
