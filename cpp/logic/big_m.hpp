// The sizes of the big M of rows switched on and off by a binary.
#pragma once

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

} // namespace zemlo::mip
