// zemlo.lpwright_base: holds SciPyCodeGeneratorBase and nothing else.
#include "scipy_front/lpwright_base.hpp"

// (nanobind's own signature takes the module by value.)
// NOLINTNEXTLINE(performance-unnecessary-value-param)
NB_MODULE(lpwright_base, m) {
    zemlo::init_keys();
    m.attr("SciPyCodeGeneratorBase") = zemlo::scipy::make_base_class(m.attr("__name__"));
}
