#include "logic/big_m.hpp"

#include <algorithm>
#include <cmath>

namespace zemlo::mip {

namespace {

double as_double(nb::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred())
        raise_current();
    return d;
}

// Room above the largest |left - right|: the rows that carry a margin (EPS,
// or 1 between integer sides) must still be satisfiable at the extremes of
// the bounds.
constexpr double kBigMRoom = 1.0;

} // namespace

std::string BigM::text() const {
    return str_of(nb::float_(value));
}

BigM estimate_big_m(const Gen& g, nb::handle left, nb::handle right) {
    const BigM unknown{false, kBigMDefault};
    nb::object lb = call::_linear_bounds_safe(g, left);
    nb::object rb = call::_linear_bounds_safe(g, right);
    if (lb.is_none() || rb.is_none())
        return unknown;
    auto [lL, lU] = unpack_pair(lb);
    auto [rL, rU] = unpack_pair(rb);
    if (lL.is_none() || lU.is_none() || rL.is_none() || rU.is_none())
        return unknown;
    double ll = as_double(lL), lu = as_double(lU), rl = as_double(rL), ru = as_double(rU);
    double diff_lower = ll - ru;
    double diff_upper = lu - rl;
    double m = std::max(std::fabs(diff_lower), std::fabs(diff_upper)) + kBigMRoom;
    if (!std::isfinite(m))
        return unknown;
    return {true, m};
}

std::string strict_margin(const Gen& g, nb::handle left, nb::handle right) {
    if (is_integral_expr(g, left) && is_integral_expr(g, right))
        return "1";
    return str_of(module_global("EPS"));
}

} // namespace zemlo::mip
