#include "expressions/integrality.hpp"

#include <cmath>
#include <string>
#include <vector>
#include "loops/state.hpp"

namespace zemlo::mip {

namespace {

// A loop variable of a sum inside the expression, and whether its domain
// is a range (whose values are integers).
struct SumVar {
    nb::object name;
    bool integral;
};

bool is_integral_number(nb::handle v) {
    if (PyLong_Check(v.ptr()))
        return true;
    if (!PyFloat_Check(v.ptr()))
        return false;
    double d = PyFloat_AS_DOUBLE(v.ptr());
    return std::isfinite(d) && d == std::floor(d);
}

// Every number held by a parameter value (nested lists, tuples and the
// values of mappings) is an integer.
bool all_integral(nb::handle value) {
    RecursionGuard guard(" in the integrality test of a parameter's values");
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))
        return is_integral_number(value);
    nb::object items;
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) || PyAnySet_Check(value.ptr()))
        items = nb::steal(PySequence_Tuple(value.ptr()));
    else if (is_mapping(value))
        items = nb::steal(PyMapping_Values(value.ptr()));
    else
        return false;
    if (!items.is_valid())
        raise_current();
    for (nb::handle v : items)
        if (!all_integral(v))
            return false;
    return true;
}

// Any kind of the parameter family, a parameter kind of a subclass's own
// declaration handler too: the family is told by its prefix.
bool is_parameter_kind(nb::handle kind) {
    return PyUnicode_Check(kind.ptr()) && utf8(kind).substr(0, 10) == "parameter_";
}

// A declared set of plain values (no tuples) whose elements, inline or
// from the data, are all integers.
bool is_integral_set(const Gen& g, nb::handle name) {
    nb::object decl =
        find_declaration(g, name, {"set_declaration", "typed_set", "typed_set_external"});
    if (decl.is_none())
        return false;
    nb::object elements = node::opt(decl, "value");
    if (!truthy(elements)) {
        nb::object data = g.data();
        if (!is_mapping(data) || !node::contains(data, name))
            return false;
        elements = item(data, name);
    }
    return all_integral(elements);
}

// A loop domain whose values are integers: a range (Python's range() yields
// integers only) or a declared set of integers.
bool is_integral_domain(const Gen& g, nb::handle rng) {
    if (node::is(rng, Kind::range_specifier))
        return true;
    nb::object name = node::opt(rng, "name");
    if (node::is(rng, Kind::named_range) &&
        !find_declaration(g, name, {"range_declaration_inline"}).is_none())
        return true;
    if (node::is_any(rng, {Kind::named_range, Kind::named_set, Kind::named_set_dimension}))
        return is_integral_set(g, name);
    return false;
}

class Integrality {
  public:
    explicit Integrality(const Gen& g) : g_(g) {}

    bool operator()(nb::handle node) {
        RecursionGuard guard(" in the integrality test of a comparison side");
        if (!is_mapping(node))
            return false;
        switch (node::kind(node)) {
        case Kind::number:
            return is_integral_number(node::opt(node, "value"));
        case Kind::boolean_literal:
            return true;
        case Kind::name:
            return integral_name(node::opt(node, "value"), true);
        case Kind::indexed_name:
            return integral_name(node::opt(node, "name"), false);
        case Kind::parenthesized_expression:
            return (*this)(node::opt(node, "expression"));
        case Kind::uminus:
            return (*this)(node::opt(node, "value"));
        case Kind::sum:
            return sum(node);
        case Kind::conditional:
            return (*this)(node::opt(node, "then")) && (*this)(node::opt(node, "else"));
        case Kind::minl:
        case Kind::maxl: {
            nb::object args =
                nb::steal(PySequence_Tuple(node::opt(node, "args", nb::list()).ptr()));
            if (!args.is_valid())
                raise_current();
            for (nb::handle arg : args)
                if (!(*this)(arg))
                    return false;
            return true;
        }
        case Kind::binop:
        case Kind::constraint: {
            nb::object op = node::opt(node, "op");
            if (node::is_comparison_op(op, true))
                return true; // a comparison used as a number is 0 or 1
            if (!arithmetic(op))
                return false;
            // A chain of binops is taken down its left spine without
            // recursing: its left operands first, then its right ones from
            // the deepest link up.
            nb::object left = node::opt(node, "left");
            if (!node::is(left, Kind::binop))
                return (*this)(left) && (*this)(node::opt(node, "right"));
            std::vector<nb::object> spine{nb::borrow(node)};
            while (node::is(left, Kind::binop)) {
                nb::object left_op = node::opt(left, "op");
                if (node::is_comparison_op(left_op, true))
                    break; // true, as above
                if (!arithmetic(left_op))
                    return false;
                node::refuse_spine_cycle(spine, left,
                                         " in the integrality test of a comparison side");
                spine.push_back(left);
                left = node::opt(left, "left");
            }
            if (!(*this)(left))
                return false;
            for (size_t i = spine.size(); i-- > 0;)
                if (!(*this)(node::opt(spine[i], "right")))
                    return false;
            return true;
        }
        default:
            return false;
        }
    }

  private:
    // "+", "-" and "*" keep integers integers.
    static bool arithmetic(nb::handle op) {
        return str_equals(op, "+") || str_equals(op, "-") || str_equals(op, "*");
    }

    bool sum(nb::handle node) {
        size_t depth = sum_vars_.size();
        nb::object iterators = node::opt(node, "iterators", nb::list());
        nb::object entries = nb::steal(PySequence_Tuple(iterators.ptr()));
        if (!entries.is_valid())
            raise_current();
        for (nb::handle entry : entries) {
            if (!is_mapping(entry))
                continue;
            sum_vars_.push_back(
                {node::opt(entry, "iterator"), is_integral_domain(g_, node::opt(entry, "range"))});
        }
        bool result = (*this)(node::opt(node, "expression"));
        sum_vars_.resize(depth);
        return result;
    }

    // A name as the program resolves it: a loop variable first (of a sum
    // in the expression, then of the loops in force), then a decision
    // variable, then a parameter or data entry.
    bool integral_name(nb::handle name, bool bare) {
        if (bare) {
            for (auto it = sum_vars_.rbegin(); it != sum_vars_.rend(); ++it)
                if (py_equals(it->name, name))
                    return it->integral;
            nb::object ranges = loops::active_ranges(g_, nb::none());
            if (is_mapping(ranges) && node::contains(ranges, name)) {
                // The text the loop walks: a range, or the name of a set.
                nb::object text = item(ranges, name);
                if (!is_str(text))
                    return false;
                return utf8(text).substr(0, 6) == "range(" || is_integral_set(g_, text);
            }
        }
        nb::object decl = call::_find_declaration_by_name(g_, name);
        if (!decl.is_none() && is_mapping(decl)) {
            nb::object type = node::opt(decl, "type");
            const Kind kind = node::kind_of(type);
            if (kind == Kind::dvar || kind == Kind::dvar_indexed) {
                nb::object var_type = node::opt(decl, "var_type");
                return str_equals(var_type, "int") || str_equals(var_type, "int+") ||
                       str_equals(var_type, "boolean");
            }
            if (!is_parameter_kind(type))
                return false;
            // An inline value, else the data file's.
            if (node::has(decl, "value") && !node::opt(decl, "value").is_none())
                return all_integral(node::opt(decl, "value"));
        }
        nb::object data = g_.data();
        if ((decl.is_none() || is_mapping(decl)) && is_mapping(data) && node::contains(data, name))
            return all_integral(item(data, name));
        return false;
    }

    const Gen& g_;
    std::vector<SumVar> sum_vars_;
};

} // namespace

bool is_integral_expr(const Gen& g, nb::handle node) {
    return Integrality(g)(node);
}

} // namespace zemlo::mip
