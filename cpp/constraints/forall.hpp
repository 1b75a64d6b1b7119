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

// The loop domain of an `indexed_set` range node (an element of an array
// of sets), for foralls and sums alike.
std::string indexed_set_range(const Gen& g, nb::handle rng, nb::handle scope);

// Raise ValueError(message) with `context` as its __context__, as an error
// raised while handling `context` would have.
[[noreturn]] void raise_value_error_during(std::string_view message, nb::handle context);

// ValueError for a range node of a kind that loops do not take
// ("Unsupported range type for <loop>: <kind>"), with the nearest kind.
[[noreturn]] void raise_unsupported_range(nb::handle kind, const char* loop);

} // namespace zemlo::mip
