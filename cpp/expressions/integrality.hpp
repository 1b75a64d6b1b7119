// The grid of values an expression can take, and from it the margin that
// keeps the two sides of a comparison apart: the one place that decides how
// far apart "holds" and "fails" lie for every row that needs a margin
// (strict rows, "!=" rows, reified comparisons, implications, counts).
//
// When the difference of two sides can only take multiples of a step g
// (integer and boolean variables, truth values, integer data and loop
// variables, each with a rational coefficient), no value of it lies strictly
// between 0 and g: "d > 0" means exactly "d >= g", and a row that asks for
// g cannot be met by a point where d = 0 within the solver's tolerances
// (feasibility 1e-6, integrality 1e-5) as long as g is well above them. Only
// where a side may take any value (a continuous variable, fractional data
// off every grid) does the margin EPS stand for "strictly".
#pragma once

#include "core/mipwright.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zemlo::mip {

// A non-negative rational num/den in lowest terms (den > 0).
struct Rational {
    std::int64_t num = 0;
    std::int64_t den = 1;
};

// The grid step of an expression: every value it takes, in every solution,
// is a whole multiple of the step (a step of 0: the value is always 0).
// Nothing when no such step is known: a continuous variable, a division by
// anything but a number, a field, a loop variable over text, fractional
// values whose decimals do not fit 18 digits. The steps:
//   - a number: its own value (floats read as the decimal they print as);
//   - integer and boolean decision variables, truth values (comparisons and
//     and/or/not used as numbers, boolean literals): 1;
//   - a parameter or data entry: the greatest common divisor of all its
//     values; a loop variable: 1 over a range, the divisor of the elements
//     over a declared set;
//   - a decision expression: the step of its expression;
//   - + and -: the divisor of both steps; *: the product of the steps; / by
//     a number: the step divided by it; minus, parentheses, sums,
//     conditionals, minl and maxl: the divisor of their parts' steps.
std::optional<Rational> grid_step(const Gen& g, nb::handle node);

// The margin between two sides: how far the difference left - right must
// lie beyond 0 for a strict comparison (or "!=") to count as holding.
struct Margin {
    double value;     // the margin as a number
    std::string text; // as written into rows: "1", "0.5", "1e-05", ...
    bool grid;        // false: the sides may take any value (EPS)
};

// The grid step of left - right where both sides have one (and it is at
// least EPS; a difference that is always 0 takes 1); otherwise EPS. The
// margin 1 is written "1", a fraction as the float prints.
Margin difference_margin(const Gen& g, nb::handle left, nb::handle right);

// The margin EPS, for sides that may take any value.
Margin eps_margin();

} // namespace zemlo::mip
