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

// A plain Python function that calls `impl` with its arguments as they came
// (so the argument errors above stay as they are) and shows, to
// inspect.signature, help() and the stub generator, the name, signature and
// docstring of `shape`: the source of a Python function of the same name as
// the last part of `qualname` (its annotations written as text, in full:
// "collections.abc.Mapping[str, typing.Any]").
nb::object forwarding_function(nb::handle impl, nb::handle module_name, const char* qualname,
                               const char* shape);

} // namespace zemlo::scipy
