// The size of M and the margin of the rows that switch a comparison on and
// off through a binary: shared by reification, the "!=" rows and the rows of
// implications.
#pragma once

#include "core/mipwright.hpp"

#include <string>

namespace zemlo::mip {

// The M written where no bound is known and the rows keep their big-M form
// (rows between data alone).
inline constexpr double kBigMFallback = 1000000.0;

// The largest M written into big-M rows whose binary is a decision
// variable. The binary is integral only up to the solver's integrality
// tolerance (1e-5 by default): a binary that sits that far from 0 relaxes
// its row by M * 1e-5, and from M = 1e5 on that eats a whole separation of
// 1. Above this limit the rows are written as indicator constraints.
inline constexpr double kBigMLimit = 1e4;

struct BigM {
    bool finite;  // both sides have finite bounds on both ends
    double value; // the largest |left - right| plus room for a margin
                  // (kBigMFallback when not finite)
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
