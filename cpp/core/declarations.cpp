// The declarations section: decision variables, ranges, sets, tuple types
// and parameters.
#include "core/mipwright.hpp"

namespace zemlo::mip {

namespace {

// Not built yet: writes nothing.
void generate_declarations(nb::handle, nb::handle) {}

} // namespace

void add_declaration_methods(MethodTable& t) {
    t.def("_generate_declarations", &generate_declarations, nb::arg("declarations"));
}

} // namespace zemlo::mip
