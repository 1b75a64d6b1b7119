// The data section: writes the data that needs reshaping as Python literals.
#include "core/mipwright.hpp"

namespace zemlo::mip {

namespace {

// Not built yet: writes nothing.
void generate_data_declarations(nb::handle, nb::handle) {}

} // namespace

void add_data_section_methods(MethodTable& t) {
    t.def("_generate_data_declarations", &generate_data_declarations, nb::arg("data_dict"));
}

} // namespace zemlo::mip
