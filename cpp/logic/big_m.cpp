/*
 * Works out the constants of rows that a binary switches, and writes the indicator rows. For a big
 * M, the interval bounds of both sides become the largest difference plus the margin, or a default
 * marked not finite. For indicator rows, the constructor fixes one scale for margin rows and one
 * for tolerance rows, and row() multiplies the left side and the constant alike, so the relation
 * keeps its meaning.
 */
#include "logic/big_m.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zemlo::mip {

namespace {

double as_double(nb::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    // -1.0 is both a real value and the error return, so only a pending Python error tells them
    // apart.
    if (d == -1.0 && PyErr_Occurred())
        raise_current();
    return d;
}

// The smallest power of ten that brings `value` to 1e-4 or more (1 when it
// is there already).
double scale_to_floor(double value) {
    constexpr double kFloor = 1e-4;
    double scale = 1;
    // For 1e-6 the scale goes 1, 10, 100 and stops. The slack of 1e-9 keeps a product that
    // rounding left just under the floor from gaining another factor of ten.
    while (value > 0 && value * scale < kFloor * (1 - 1e-9) && scale < 1e12)
        scale *= 10;
    return scale;
}

// `lhs` in parentheses, unless one pair already encloses all of it.
std::string enclosed(const std::string& lhs) {
    bool wrapped = lhs.size() >= 2 && lhs.front() == '(' && lhs.back() == ')';
    if (wrapped) {
        int depth = 0;
        // The last character is left out: depth back at zero before it means that the first
        // bracket closes early, as in "(a) + (b)".
        for (size_t k = 0; k + 1 < lhs.size(); ++k) {
            depth += lhs[k] == '(' ? 1 : lhs[k] == ')' ? -1 : 0;
            if (depth == 0) {
                wrapped = false;
                break;
            }
        }
    }
    return wrapped ? lhs : "(" + lhs + ")";
}

// The str text of value * scale, rounded to twelve digits (1e-05 * 10 is
// written 0.0001).
std::string scaled_text(double value, double scale) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12g", value * scale);
    return str_of(nb::float_(std::strtod(buf, nullptr)));
}

} // namespace

IndicatorRows::IndicatorRows(const Margin& margin, const std::string& tol)
    : margin_(margin), tol_text_(tol) {
    tol_ = std::strtod(tol.c_str(), nullptr);
    margin_scale_ = scale_to_floor(margin.value);
    // A margin that needs no scaling leaves the tolerance rows unscaled too, however small the
    // tolerance.
    if (margin_scale_ > 1)
        tol_scale_ = std::max(margin_scale_, scale_to_floor(tol_));
}

std::string IndicatorRows::row(const std::string& lhs, std::string_view rel, char c) const {
    const bool by_tol = c == 'T' || c == 't';
    const double scale = by_tol ? tol_scale_ : margin_scale_;
    const double sign = c == 'e' || c == 't' ? -1 : 1;
    std::string out;
    if (scale == 1) {
        out = lhs;
        out += ' ';
        out += rel;
        out += ' ';
        if (c == '0')
            out += '0';
        else
            out += (sign < 0 ? "-" : "") + (by_tol ? tol_text_ : margin_.text);
        return out;
    }
    // With margin 1e-5, relation "<=" and 'e', the row for d is "(d) * 10 <= -0.0001".
    out = enclosed(lhs) + " * " + str_of(nb::int_(static_cast<long long>(scale))) + " ";
    out += rel;
    out += ' ';
    if (c == '0')
        out += '0';
    else
        out += scaled_text(sign * (by_tol ? tol_ : margin_.value), scale);
    return out;
}

std::string BigM::text() const {
    return str_of(nb::float_(value));
}

std::optional<SideBounds> side_bounds(const Gen& g, nb::handle left, nb::handle right) {
    nb::object lb = call::_linear_bounds_safe(g, left);
    nb::object rb = call::_linear_bounds_safe(g, right);
    if (lb.is_none() || rb.is_none())
        return std::nullopt;
    auto [lL, lU] = unpack_pair(lb);
    auto [rL, rU] = unpack_pair(rb);
    if (lL.is_none() || lU.is_none() || rL.is_none() || rU.is_none())
        return std::nullopt;
    return SideBounds{lL, lU, rL, rU};
}

BigM estimate_big_m(const Gen& g, nb::handle left, nb::handle right, const Margin& margin) {
    const BigM unknown{false, kBigMDefault};
    const std::optional<SideBounds> bounds = side_bounds(g, left, right);
    if (!bounds)
        return unknown;
    const auto& [lL, lU, rL, rU] = *bounds;
    double ll = as_double(lL), lu = as_double(lU), rl = as_double(rL), ru = as_double(rU);
    // The extremes pair opposite ends: left in [0, 10] and right in [2, 5] give -5 and 8, so with
    // margin 1 the M is 9.
    double diff_lower = ll - ru;
    double diff_upper = lu - rl;
    double m = std::max(std::fabs(diff_lower), std::fabs(diff_upper)) + margin.value;
    if (!std::isfinite(m))
        return unknown;
    return {true, m};
}

} // namespace zemlo::mip
