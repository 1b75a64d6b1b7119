// The data section: writes the data that needs reshaping as Python literals.
#include "core/mipwright.hpp"

namespace zemlo::mip {

// Not built yet: writes nothing.
void impl::_generate_data_declarations(const Gen&, nb::handle) {}

} // namespace zemlo::mip
