// The sizes of the big M of rows switched on and off by a binary, and the
// margin of their strict rows: shared by reification, the "!=" rows and the
// rows of implications.
#pragma once

#include "core/mipwright.hpp"

#include <string>

namespace zemlo::mip {

// Where no bound is known (sides without decision variables only: rows
// with decision variables and no known bounds become indicator rows).
constexpr double kBigMDefault = 1000000.0;

// The largest M written into a row. A binary is integral only up to the
// solver's integrality tolerance (1e-5 by default): a flag that sits that
// far from 0 or 1 relaxes its row by M * 1e-5, and from M = 1e5 on that
// eats a whole separation of 1, so that rows meant to exclude a point admit
// it. Up to this M the loss stays below a tenth of the separation; beyond
// it the rows are written as indicator constraints.
constexpr double kBigMLimit = 1e4;

struct BigM {
    bool finite;  // both sides have finite bounds on both ends
    double value; // the largest |left - right| plus room for a margin
                  // (kBigMDefault when not finite)
    // Finite and within kBigMLimit.
    bool usable() const { return finite && value <= kBigMLimit; }
    // The str text of the value, as written into the rows.
    std::string text() const;
};

// The M of rows over left - right, from the interval bounds of both sides:
// the largest |left - right| plus 1 (room for the margin of strict rows,
// which is EPS or 1). Not finite when a bound pair, or a side of one, is
// missing or infinite. Errors of the bound estimate pass through.
BigM estimate_big_m(const Gen& g, nb::handle left, nb::handle right);

// True when the expression can only take integer values in every solution:
// integer and boolean decision variables, integer literals, comparisons
// (0/1), and sums, differences, products and negations of these. Data and
// loop variables may hold fractions, so they do not count.
bool is_integral_expr(const Gen& g, nb::handle node);

// The margin that separates "holds" from "fails" for a strict row between
// the two sides: the text of EPS, or "1" between integer-valued sides. (An
// integer variable 1e-5 above 5 counts as 5 within the solver's integrality
// tolerance and still satisfies "x >= 5 + 1e-05"; between integer-valued
// sides no difference lies inside (0, 1), so the margin 1 means the same
// and cannot be cheated.)
std::string strict_margin(const Gen& g, nb::handle left, nb::handle right);

} // namespace zemlo::mip
