#include "expressions/integrality.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>
#include "loops/state.hpp"

namespace zemlo::mip {

namespace {

using Step = std::optional<Rational>;

// ------------------------------------------------------------ rationals --

// num/den reduced, when both fit 64 bits.
Step reduced(__int128 num, __int128 den) {
    if (den == 0)
        return std::nullopt;
    if (num < 0)
        num = -num;
    if (den < 0)
        den = -den;
    __int128 a = num, b = den;
    while (b != 0) {
        __int128 t = a % b;
        a = b;
        b = t;
    }
    if (a > 1) {
        num /= a;
        den /= a;
    }
    const __int128 limit = INT64_MAX;
    if (num > limit || den > limit)
        return std::nullopt;
    return Rational{static_cast<std::int64_t>(num), static_cast<std::int64_t>(den)};
}

// The greatest common divisor of two steps: the largest step of which both
// are whole multiples. A step of 0 (always 0) leaves the other.
Step divisor(Step a, Step b) {
    if (!a || !b)
        return std::nullopt;
    if (a->num == 0)
        return b;
    if (b->num == 0)
        return a;
    __int128 den = static_cast<__int128>(a->den) * b->den;
    __int128 x = static_cast<__int128>(a->num) * b->den;
    __int128 y = static_cast<__int128>(b->num) * a->den;
    while (y != 0) {
        __int128 t = x % y;
        x = y;
        y = t;
    }
    return reduced(x, den);
}

Step product(Step a, Step b) {
    if (!a || !b)
        return std::nullopt;
    return reduced(static_cast<__int128>(a->num) * b->num, static_cast<__int128>(a->den) * b->den);
}

Step quotient(Step a, Step b) {
    if (!a || !b || b->num == 0)
        return std::nullopt;
    return reduced(static_cast<__int128>(a->num) * b->den, static_cast<__int128>(a->den) * b->num);
}

constexpr Rational kOne{1, 1};

// A float as the decimal it prints as: 0.1 is 1/10, 2.5 is 5/2 (the
// fewest decimals k whose value r / 10^k is the float itself, up to 15).
Step float_step(double d) {
    if (!std::isfinite(d))
        return std::nullopt;
    d = std::fabs(d);
    if (d == std::floor(d))
        return d < 9e18 ? Step(Rational{static_cast<std::int64_t>(d), 1}) : std::nullopt;
    double scale = 1;
    for (int k = 1; k <= 15; ++k) {
        scale *= 10;
        double r = std::nearbyint(d * scale);
        if (r >= 9e18)
            return std::nullopt;
        if (r / scale == d)
            return reduced(static_cast<__int128>(r), static_cast<__int128>(scale));
    }
    return std::nullopt;
}

// The step of a number (int, bool or float); nothing for anything else.
Step number_step(nb::handle v) {
    if (PyLong_Check(v.ptr())) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (n == -1 && PyErr_Occurred())
            raise_current();
        if (overflow != 0 || n == LLONG_MIN)
            return std::nullopt;
        return Rational{n < 0 ? -n : n, 1};
    }
    if (PyFloat_Check(v.ptr()))
        return float_step(PyFloat_AS_DOUBLE(v.ptr()));
    return std::nullopt;
}

// The divisor of every number a parameter value holds (nested lists,
// tuples and the values of mappings); nothing where any value is no number.
Step values_step(nb::handle value);

// Whether the number `v` is a whole multiple of the step `r` already (the
// common case, tested first: it leaves the step as it is).
bool multiple_of(PyObject* v, const Rational& r) {
    if (r.num == 0)
        return false;
    if (PyLong_CheckExact(v)) {
        if (r.num == 1)
            return true; // a whole number is a multiple of every 1/den
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (n == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return overflow == 0 && (static_cast<__int128>(n) * r.den) % r.num == 0;
    }
    if (PyFloat_CheckExact(v)) {
        double q = PyFloat_AS_DOUBLE(v) * static_cast<double>(r.den);
        if (!(std::fabs(q) < 9e15) || q != std::floor(q))
            return false;
        return r.num == 1 || static_cast<long long>(q) % r.num == 0;
    }
    return false;
}

// Folds the step of each item of a sequence into `step`.
bool fold_items(PyObject* const* items, Py_ssize_t n, Step& step) {
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* v = items[k];
        if (multiple_of(v, *step))
            continue;
        Step item = PyLong_Check(v) || PyFloat_Check(v) ? number_step(v) : values_step(v);
        step = divisor(step, item);
        if (!step)
            return false;
    }
    return true;
}

Step values_step(nb::handle value) {
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))
        return number_step(value);
    RecursionGuard guard(" in the grid test of a parameter's values");
    nb::object items;
    if (PyList_CheckExact(value.ptr()) || PyTuple_CheckExact(value.ptr()))
        items = nb::borrow(value); // read in place: nothing here runs Python code
    else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) || PyAnySet_Check(value.ptr()))
        items = nb::steal(PySequence_Tuple(value.ptr()));
    else if (is_mapping(value))
        items = nb::steal(PyMapping_Values(value.ptr()));
    else
        return std::nullopt;
    if (!items.is_valid())
        raise_current();
    Step step = Rational{0, 1};
    nb::object fast = nb::steal(PySequence_Fast(items.ptr(), "values"));
    if (!fast.is_valid())
        raise_current();
    if (!fold_items(PySequence_Fast_ITEMS(fast.ptr()), PySequence_Fast_GET_SIZE(fast.ptr()), step))
        return std::nullopt;
    return step;
}

// Any kind of the parameter family, a parameter kind of a subclass's own
// declaration handler too: the family is told by its prefix.
bool is_parameter_family(nb::handle kind) {
    return PyUnicode_Check(kind.ptr()) && utf8(kind).substr(0, 10) == "parameter_";
}

// The step of the elements of a declared set of plain values (no tuples),
// inline or from the data.
Step set_step(const Gen& g, nb::handle name) {
    nb::object decl = find_declaration(
        g, name, {Kind::set_declaration, Kind::typed_set, Kind::typed_set_external});
    if (decl.is_none())
        return std::nullopt;
    nb::object elements = node::opt(decl, "value");
    if (!truthy(elements)) {
        nb::object data = g.data();
        if (!is_mapping(data) || !node::contains(data, name))
            return std::nullopt;
        elements = item(data, name);
    }
    return values_step(elements);
}

// The step of the values of a loop domain: a range (Python's range() yields
// integers only) or a declared set.
Step domain_step(const Gen& g, nb::handle rng) {
    if (node::is(rng, Kind::range_specifier))
        return kOne;
    nb::object name = node::opt(rng, "name");
    if (node::is(rng, Kind::named_range) &&
        !find_declaration(g, name, {Kind::range_declaration_inline}).is_none())
        return kOne;
    if (node::is_any(rng, {Kind::named_range, Kind::named_set, Kind::named_set_dimension}))
        return set_step(g, name);
    return std::nullopt;
}

// A loop variable of a sum inside the expression, and the step of its
// domain.
struct SumVar {
    nb::object name;
    Step step;
};

class Grid {
  public:
    explicit Grid(const Gen& g) : g_(g) {}

    Step operator()(nb::handle node) {
        RecursionGuard guard(" in the grid test of a comparison side");
        if (!is_mapping(node))
            return std::nullopt;
        switch (node::kind(node)) {
        case Kind::number:
            return number_step(node::opt(node, "value"));
        case Kind::boolean_literal:
        case Kind::and_:
        case Kind::or_:
        case Kind::not_:
            return kOne; // a truth value used as a number is 0 or 1
        case Kind::name:
            return name_step(node::opt(node, "value"), true);
        case Kind::indexed_name:
            return name_step(node::opt(node, "name"), false);
        case Kind::parenthesized_expression:
            return (*this)(node::opt(node, "expression"));
        case Kind::uminus:
            return (*this)(node::opt(node, "value"));
        case Kind::sum:
            return sum(node);
        case Kind::conditional:
            return divisor((*this)(node::opt(node, "then")), (*this)(node::opt(node, "else")));
        case Kind::minl:
        case Kind::maxl: {
            nb::object args =
                nb::steal(PySequence_Tuple(node::opt(node, "args", nb::list()).ptr()));
            if (!args.is_valid())
                raise_current();
            if (PyTuple_GET_SIZE(args.ptr()) == 0)
                return std::nullopt;
            Step step = Rational{0, 1};
            for (nb::handle arg : args)
                step = divisor(step, (*this)(arg));
            return step;
        }
        case Kind::binop:
        case Kind::constraint: {
            nb::object op = node::opt(node, "op");
            if (node::is_comparison_op(op, true))
                return kOne; // a comparison used as a number is 0 or 1
            if (!arithmetic(op))
                return std::nullopt;
            nb::object left = node::opt(node, "left");
            if (!node::is(left, Kind::binop))
                return link(op, (*this)(left), node);
            // A chain of binops is taken down its left spine without
            // recursing: the step of its left operands first, then each
            // link with its right operand from the deepest link up.
            std::vector<nb::object> spine{nb::borrow(node)};
            std::vector<nb::object> ops{std::move(op)};
            while (node::is(left, Kind::binop)) {
                nb::object left_op = node::opt(left, "op");
                if (!arithmetic(left_op))
                    break; // a comparison (1) or no step, as above
                node::refuse_spine_cycle(spine, left, " in the grid test of a comparison side");
                spine.push_back(left);
                ops.push_back(std::move(left_op));
                left = node::opt(left, "left");
            }
            Step step = (*this)(left);
            for (size_t i = spine.size(); step && i-- > 0;)
                step = link(ops[i], step, spine[i]);
            return step;
        }
        default:
            return std::nullopt;
        }
    }

  private:
    static bool arithmetic(nb::handle op) {
        return str_equals(op, "+") || str_equals(op, "-") || str_equals(op, "*") ||
               str_equals(op, "/");
    }

    // The step of `left op right` (`node`'s right operand) from that of
    // its left operand.
    Step link(nb::handle op, Step left, nb::handle node) {
        if (str_equals(op, "+") || str_equals(op, "-"))
            return divisor(left, (*this)(node::opt(node, "right")));
        if (str_equals(op, "*"))
            return product(left, (*this)(node::opt(node, "right")));
        // "/": only a division by a number keeps a grid.
        nb::object right = node::unwrap(node::opt(node, "right"));
        if (!node::is(right, Kind::number))
            return std::nullopt;
        return quotient(left, number_step(node::opt(right, "value")));
    }

    Step sum(nb::handle node) {
        size_t depth = sum_vars_.size();
        nb::object iterators = node::opt(node, "iterators", nb::list());
        nb::object entries = nb::steal(PySequence_Tuple(iterators.ptr()));
        if (!entries.is_valid())
            raise_current();
        for (nb::handle entry : entries) {
            if (!is_mapping(entry))
                continue;
            sum_vars_.push_back(
                {node::opt(entry, "iterator"), domain_step(g_, node::opt(entry, "range"))});
        }
        Step result = (*this)(node::opt(node, "expression"));
        sum_vars_.resize(depth);
        return result;
    }

    // A name as the program resolves it: a loop variable first (of a sum
    // in the expression, then of the loops in force), then a decision
    // variable or expression, then a parameter or data entry.
    Step name_step(nb::handle name, bool bare) {
        if (bare) {
            for (auto it = sum_vars_.rbegin(); it != sum_vars_.rend(); ++it)
                if (py_equals(it->name, name))
                    return it->step;
            nb::object ranges = loops::active_ranges(g_, nb::none());
            if (is_mapping(ranges) && node::contains(ranges, name)) {
                // The text the loop walks: a range, or the name of a set.
                nb::object text = item(ranges, name);
                if (!is_str(text))
                    return std::nullopt;
                if (utf8(text).substr(0, 6) == "range(")
                    return kOne;
                return set_step(g_, text);
            }
        }
        nb::object decl = call::_find_declaration_by_name(g_, name);
        if (!decl.is_none() && is_mapping(decl)) {
            nb::object type = node::opt(decl, "type");
            const Kind kind = node::kind_of(type);
            if (kind == Kind::dvar || kind == Kind::dvar_indexed) {
                nb::object var_type = node::opt(decl, "var_type");
                if (str_equals(var_type, "int") || str_equals(var_type, "int+") ||
                    str_equals(var_type, "boolean"))
                    return kOne;
                return std::nullopt;
            }
            if (kind == Kind::dexpr && bare)
                return dexpr_step(name, decl);
            if (!is_parameter_family(type))
                return std::nullopt;
            // An inline value, else the data file's.
            if (node::has(decl, "value") && !node::opt(decl, "value").is_none())
                return values_step(node::opt(decl, "value"));
        }
        nb::object data = g_.data();
        if ((decl.is_none() || is_mapping(decl)) && is_mapping(data) && node::contains(data, name))
            return values_step(item(data, name));
        return std::nullopt;
    }

    // A scalar decision expression takes the values of its expression (one
    // that reads itself, directly or not, has no known step).
    Step dexpr_step(nb::handle name, nb::handle decl) {
        for (const nb::object& open : open_dexprs_)
            if (py_equals(open, name))
                return std::nullopt;
        open_dexprs_.push_back(nb::borrow(name));
        // Its expression is read in the scope of its declaration.
        std::vector<SumVar> outer;
        outer.swap(sum_vars_);
        Step step;
        try {
            step = (*this)(node::opt(decl, "expression"));
        } catch (...) {
            sum_vars_.swap(outer);
            open_dexprs_.pop_back();
            throw;
        }
        sum_vars_.swap(outer);
        open_dexprs_.pop_back();
        return step;
    }

    const Gen& g_;
    std::vector<SumVar> sum_vars_;
    std::vector<nb::object> open_dexprs_;
};

} // namespace

std::optional<Rational> grid_step(const Gen& g, nb::handle node) {
    return Grid(g)(node);
}

Margin eps_margin() {
    nb::object eps = module_global("EPS");
    double value = PyFloat_AsDouble(eps.ptr());
    if (value == -1.0 && PyErr_Occurred())
        raise_current();
    return {value, str_of(eps), false};
}

Margin difference_margin(const Gen& g, nb::handle left, nb::handle right) {
    Margin eps = eps_margin();
    std::optional<Rational> left_step = grid_step(g, left);
    if (!left_step)
        return eps;
    std::optional<Rational> step = divisor(left_step, grid_step(g, right));
    if (!step)
        return eps;
    if (step->num == 0)
        return {1.0, "1", true}; // the difference is always 0
    if (step->den == 1)
        return {static_cast<double>(step->num), std::to_string(step->num), true};
    double value = static_cast<double>(step->num) / static_cast<double>(step->den);
    // A grid finer than EPS is finer than the solver can tell apart.
    if (value < eps.value)
        return eps;
    return {value, str_of(nb::float_(value)), true};
}

} // namespace zemlo::mip
