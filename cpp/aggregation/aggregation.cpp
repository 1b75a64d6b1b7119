// Sums, sums of comparisons, reification and boolean linearisation.
#include "aggregation/scopes.hpp"

namespace zemlo::mip {

void add_aggregation_methods(MethodTable& t) {
    agg::add_scope_methods(t);
    agg::add_sum_methods(t);
}

} // namespace zemlo::mip
