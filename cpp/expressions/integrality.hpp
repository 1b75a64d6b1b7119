// Whether an expression can only take integer values: the rows that keep
// two sides apart (reified comparisons, "!=" rows) ask for a separation of 1
// between integer-valued sides, which the solver's integrality tolerance
// cannot cheat, and for the small margin EPS otherwise.
#pragma once

#include "core/mipwright.hpp"

namespace zemlo::mip {

// True when the expression takes integer values only, in every solution:
// integer and boolean decision variables; integer numbers (and floats with
// an integer value); parameters and data entries whose values are all
// integers; loop variables over ranges or over declared sets of integers (of
// a loop in force, recorded in `_active_iterator_ranges`, or of a sum in the
// expression); comparisons used as numbers (0/1); and sums, differences,
// products, negations, conditionals, minima and maxima of these. Anything
// else (a division, a field, a loop variable over other values) may hold
// fractions.
bool is_integral_expr(const Gen& g, nb::handle node);

} // namespace zemlo::mip
