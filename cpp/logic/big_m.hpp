// The sizes of the big M of rows switched on and off by a binary, and when
// such rows are sound: shared by reification, the "!=" rows and the rows of
// implications. (The margin of their strict rows comes from
// expressions/integrality.hpp.)
#pragma once

#include "core/mipwright.hpp"
#include "expressions/integrality.hpp"

#include <optional>
#include <string>

namespace zemlo::mip {

// Where no bound is known (sides without decision variables only: rows
// with decision variables and no known bounds become indicator rows).
constexpr double kBigMDefault = 1000000.0;

// The largest M written into any row, whatever the margin (beyond it the
// coefficients grow too far apart for the solver's numerics).
constexpr double kBigMLimit = 1e4;

// How large M may grow against the margin of its rows. A binary is integral
// only up to the solver's integrality tolerance (1e-5 by default): a binary
// that sits that far from 0 or 1 relaxes its big-M row by M * 1e-5, and a
// row is met up to the feasibility tolerance (1e-6) besides. A row that asks
// for the margin m is sound while M * 1e-5 stays below a tenth of m, so that
// no point where the comparison fails by the margin (or holds, for the
// rows that switch the other way) can pass: M <= m * 1e4. With the margin 1
// of integer sides that is the limit above; with the margin EPS of
// continuous sides it is 0.1, so that their rows are nearly always
// indicator constraints.
constexpr double kBigMPerMargin = 1e4;

struct BigM {
    bool finite;  // both sides have finite bounds on both ends
    double value; // the largest |left - right| plus room for the margin
                  // (kBigMDefault when not finite)
    // Finite, within kBigMLimit and sound for rows with this margin.
    bool usable(double margin) const {
        return finite && value <= kBigMLimit && value <= margin * kBigMPerMargin;
    }
    // The str text of the value, as written into the rows.
    std::string text() const;
};

// The linear rows of indicator constraints over a difference d. The solver
// holds such a row, while its binary takes the value, only to within its
// integrality tolerance (1e-5), not the feasibility tolerance (1e-6). A
// margin of 1e-4 or more (every grid step of 1e-4 and up) cannot be lost
// that way and the rows are written as they stand: "d >= 0.5". A smaller
// margin (EPS between sides that may take any value) would be: such rows
// are multiplied by the power of ten that brings the margin to 1e-4 (10 for
// EPS), and the rows that hold the sides together within EQ_TOL by the one
// that brings EQ_TOL there (100), so that "holds", "fails" and "equal" stay
// apart by more than the tolerance: "(d) * 10 >= 0.0001".
class IndicatorRows {
  public:
    IndicatorRows(const Margin& margin, const std::string& tol);
    // `lhs rel c` for the constant c: '0' (zero), 'E' (the margin), 'e'
    // (minus the margin), 'T' (the tolerance) or 't' (minus it).
    std::string row(const std::string& lhs, std::string_view rel, char c) const;
    // Whether the rows are multiplied (the margin is below 1e-4).
    bool scaled() const { return margin_scale_ > 1; }

  private:
    Margin margin_;
    std::string tol_text_;
    double tol_ = 0;
    double margin_scale_ = 1; // for rows with 0 or the margin
    double tol_scale_ = 1;    // for rows with the tolerance
};

// The interval bounds of two sides (_linear_bounds_safe of each), where
// both sides have one and none of the four ends is None.
struct SideBounds {
    nb::object left_lower, left_upper, right_lower, right_upper;
};
std::optional<SideBounds> side_bounds(const Gen& g, nb::handle left, nb::handle right);

// The M of rows over left - right, from the interval bounds of both sides:
// the largest |left - right| plus the margin (a row that asks for the
// margin must still be satisfiable at the extremes of the bounds). Not
// finite when a bound pair, or a side of one, is missing or infinite.
// Errors of the bound estimate pass through.
BigM estimate_big_m(const Gen& g, nb::handle left, nb::handle right, const Margin& margin);

} // namespace zemlo::mip
