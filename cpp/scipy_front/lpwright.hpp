// zemlo.lpwright: the factory of the SciPy-side generators.
#pragma once

#include "core/pyutil.hpp"

namespace zemlo::scipy {

// Build the class SciPyCodeGenerator for `module`; its construction looks
// SciPyCSCCodeGenerator up in that module's namespace at each call.
nb::object make_factory_class(nb::handle module);

} // namespace zemlo::scipy
