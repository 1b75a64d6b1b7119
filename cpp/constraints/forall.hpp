// Shared pieces of the forall blocks and their index filters.
#pragma once

#include "core/mipwright.hpp"

#include <string>
#include <vector>

namespace zemlo::mip {

// dict(mapping): a new plain dictionary with the mapping's entries in order.
nb::object dict_copy(nb::handle mapping);

// True when `text`, read as Python source, names one of `names` as an
// identifier (text inside string literals does not count).
bool mentions_any_name(std::string_view text, const std::vector<std::string>& names);


} // namespace zemlo::mip
