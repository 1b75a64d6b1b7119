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

const char* const kComparisonOps[] = {">=", ">", "<=", "<", "==", "!="};

bool has_integral_var_type(const Gen& g, nb::handle ident) {
    nb::object decl = find_declaration(g, ident);
    if (decl.is_none() || !is_mapping(decl))
        return false;
    nb::object kind = get(decl, "type");
    if (!str_equals(kind, "dvar") && !str_equals(kind, "dvar_indexed"))
        return false;
    nb::object var_type = get(decl, "var_type");
    return str_equals(var_type, "int") || str_equals(var_type, "int+") ||
           str_equals(var_type, "boolean");
}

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

bool is_integral_expr(const Gen& g, nb::handle node) {
    RecursionGuard guard(" in the integrality test of a comparison side");
    if (!is_mapping(node))
        return false;
    nb::object kind = get(node, "type");
    if (str_equals(kind, "number")) {
        nb::object v = get(node, "value");
        if (PyLong_Check(v.ptr()))
            return true;
        if (!PyFloat_Check(v.ptr()))
            return false;
        double d = PyFloat_AS_DOUBLE(v.ptr());
        return std::isfinite(d) && d == std::floor(d);
    }
    if (str_equals(kind, "boolean_literal"))
        return true;
    if (str_equals(kind, "name"))
        return has_integral_var_type(g, get(node, "value"));
    if (str_equals(kind, "indexed_name"))
        return has_integral_var_type(g, get(node, "name"));
    if (str_equals(kind, "parenthesized_expression"))
        return is_integral_expr(g, get(node, "expression"));
    if (str_equals(kind, "uminus"))
        return is_integral_expr(g, get(node, "value"));
    if (str_equals(kind, "sum"))
        return is_integral_expr(g, get(node, "expression"));
    if (str_equals(kind, "binop") || str_equals(kind, "constraint")) {
        nb::object op = get(node, "op");
        for (const char* known : kComparisonOps)
            if (str_equals(op, known))
                return true;
        if (!str_equals(op, "+") && !str_equals(op, "-") && !str_equals(op, "*"))
            return false;
        return is_integral_expr(g, get(node, "left")) && is_integral_expr(g, get(node, "right"));
    }
    return false;
}

std::string strict_margin(const Gen& g, nb::handle left, nb::handle right) {
    if (is_integral_expr(g, left) && is_integral_expr(g, right))
        return "1";
    return str_of(module_global("EPS"));
}

} // namespace zemlo::mip
