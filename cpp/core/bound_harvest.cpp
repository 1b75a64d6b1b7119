// Harvest of constant variable bounds from the constraints.
#include "core/mipwright.hpp"

namespace zemlo::mip {

namespace {

// Not built yet: records nothing.
void collect_variable_bounds(nb::handle, nb::handle) {}

} // namespace

void add_bound_harvest_methods(MethodTable& t) {
    t.def("_collect_variable_bounds", &collect_variable_bounds, nb::arg("constraints"));
}

} // namespace zemlo::mip
