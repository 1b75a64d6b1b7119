// zemlo.lpwright_base: the abstract base class of the SciPy-side generators.
#pragma once

#include "core/pyutil.hpp"

namespace zemlo::scipy {

// Build the class SciPyCodeGeneratorBase for the module named `module_name`.
nb::object make_base_class(nb::handle module_name);

} // namespace zemlo::scipy
