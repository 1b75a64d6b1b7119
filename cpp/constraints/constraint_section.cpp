// The objective and the constraint section.
#include "core/mipwright.hpp"

namespace zemlo::mip {

namespace {

// Not built yet: write nothing.
void generate_objective(nb::handle, nb::handle) {}
void generate_constraints(nb::handle, nb::handle) {}

} // namespace

void add_constraint_methods(MethodTable& t) {
    t.def("_generate_objective", &generate_objective, nb::arg("objective"));
    t.def("_generate_constraints", &generate_constraints, nb::arg("constraints"));
}

} // namespace zemlo::mip
