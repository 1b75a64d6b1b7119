// Argument binding for the SciPy-side classes, whose methods take
// (*args, **kwargs) and report wrong calls with these exact messages:
//   "<name>() takes <at least|at most|exactly> <n> positional argument[s] (<k> given)"
//   "<name>() got an unexpected keyword argument '<kw>'"
//   "<name>() got multiple values for keyword argument '<kw>'"
#pragma once

#include "core/pyutil.hpp"

#include <vector>

namespace zemlo::scipy {

struct Param {
    const char* name;
    bool required;
};

// Bind positional values (already including the instance or class where
// the method counts it) and keywords to `params`. Missing optional values
// are left as null handles for the caller to default.
std::vector<nb::handle> bind_args(const char* func, const std::vector<Param>& params,
                                  const std::vector<nb::handle>& positional, nb::handle kwargs);

} // namespace zemlo::scipy
