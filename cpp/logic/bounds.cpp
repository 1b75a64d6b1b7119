// Interval bounds of linear expressions: between which two numbers can the
// value of an expression node lie? The answer sizes the big M of the rows
// that switch a comparison on and off, so every bound given here must hold
// for every solution: where that is not sure, the side is left open (None),
// and a caller that needs it falls back to a form without M.
//
// Sources for a decision variable: the bounds its declared type implies and
// the constant bounds the harvest gathered from the constraints (the tighter
// of the two wins); for a decision expression, the bounds of its expression
// in place of a declared type. Everything else is interval arithmetic over
// numbers, sums, differences, products with a literal number and sums over
// ranges with literal ends. A node kind it does not know gives no result (None).
#include "core/model_reading.hpp"
#include "core/mipwright.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace zemlo::mip {

namespace {

using Bound = std::optional<double>;

struct Pair {
    Bound lower;
    Bound upper;
};

// Infinities and NaN bound nothing: such a side is left open, so that no
// caller sizes an M from it.
Bound finite(double v) {
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

Pair open_pair() {
    return {};
}

nb::object bound_object(const Bound& b) {
    return b ? nb::object(nb::float_(*b)) : nb::none();
}

nb::object pair_object(const Pair& p) {
    return nb::make_tuple(bound_object(p.lower), bound_object(p.upper));
}

// float(value) through the interpreter (a str that reads as a number
// converts, as float() would); the interpreter's error otherwise.
double to_double(nb::handle value) {
    nb::object f = nb::steal(PyNumber_Float(value.ptr()));
    if (!f.is_valid())
        raise_current();
    return PyFloat_AS_DOUBLE(f.ptr());
}

// The bounds that the declared type of the variable implies.
Pair declared_bounds(const Gen& g, nb::handle var_node) {
    if (!is_mapping(var_node))
        return open_pair();
    nb::object ident = node::identifier_of(var_node);
    if (!ident.is_valid())
        return open_pair();
    nb::object decl = find_declaration(g, ident);
    if (!truthy(decl))
        return open_pair();
    // A decision expression is no variable: whatever type it is declared
    // with, its value is that of its expression (see Estimator::defined_by).
    if (is_dexpr_declaration(decl))
        return open_pair();
    nb::object var_type = node::opt(decl, "var_type");
    // A binary variable stays within 0 and 1 whatever bounds it is given.
    if (str_equals(var_type, "boolean"))
        return {0.0, 1.0};
    if (str_equals(var_type, "int+") || str_equals(var_type, "float+")) {
        // The declaration writes an explicit lower bound in place of the
        // 0 that the trailing plus implies; that bound is an expression
        // this estimate does not evaluate, so the side stays open.
        if (is_mapping(decl) && node::has(decl, "lower_bound"))
            return open_pair();
        return {0.0, std::nullopt};
    }
    return open_pair();
}

class Estimator {
  public:
    explicit Estimator(const Gen& g) : g_(g) {}

    // No result (std::nullopt) for an expression that is not supported.
    std::optional<Pair> bounds(nb::handle n) {
        RecursionGuard guard(" while estimating bounds");
        if (!is_mapping(n))
            return std::nullopt;
        nb::object kind = node::opt(n, "type");
        const Kind k = node::kind_of(kind);
        if (k == Kind::name || k == Kind::indexed_name)
            return variable(n);
        if (k == Kind::number)
            return number(node::opt(n, "value", zero()));
        if (k == Kind::binop)
            return binop(n);
        if (k == Kind::sum)
            return sum(n);
        return std::nullopt;
    }

  private:
    // The default of a number node's value. Kept for the life of the
    // process: never released, so nothing runs at exit.
    static nb::handle zero() {
        static PyObject* z = PyLong_FromLong(0);
        return z;
    }

    static Pair number(nb::handle value) {
        Bound v = finite(to_double(value));
        return {v, v};
    }

    // Whether `ident` is the loop variable of a sum being estimated: inside
    // the sum it names the iterator, not a declared variable of that name.
    bool shadowed(nb::handle ident) const {
        for (const nb::object& var : loop_vars_)
            if (py_equals(var, ident))
                return true;
        return false;
    }

    // The declared-type bounds, through the generator's _var_bounds_safe.
    Pair declared_of(nb::handle n) {
        nb::object pair = call::_var_bounds_safe(g_, n);
        auto [lower, upper] = unpack_pair(pair);
        Pair p;
        if (!lower.is_none())
            p.lower = finite(to_double(lower));
        if (!upper.is_none())
            p.upper = finite(to_double(upper));
        return p;
    }

    // The bounds of the expression that defines a decision expression, read
    // in the declaration's own scope: no loop variable of the place that
    // reads it is in force there, and its own index names stand for any of
    // their values. An expression that reads itself bounds nothing.
    Pair defined_by(nb::handle decl) {
        for (const nb::object& open : open_dexprs_)
            if (open.ptr() == decl.ptr())
                return open_pair();
        std::vector<nb::object> own_vars = declared_index_names(decl);
        struct Enter {
            Estimator& e;
            std::vector<nb::object> saved;
            Enter(Estimator& est, nb::handle decl, std::vector<nb::object> vars)
                : e(est), saved(std::move(est.loop_vars_)) {
                e.loop_vars_ = std::move(vars);
                e.open_dexprs_.push_back(nb::borrow(decl));
            }
            ~Enter() {
                e.loop_vars_ = std::move(saved);
                e.open_dexprs_.pop_back();
            }
        } enter(*this, decl, std::move(own_vars));
        std::optional<Pair> p = bounds(node::opt(decl, "expression"));
        return p ? *p : open_pair();
    }

    Pair variable(nb::handle n) {
        nb::object kind = node::opt(n, "type");
        const Kind k = node::kind_of(kind);
        if (k == Kind::name && shadowed(node::opt(n, "value")))
            return open_pair();
        nb::object decl = find_declaration(g_, node::identifier_of(n));
        Pair declared = is_dexpr_declaration(decl) ? defined_by(decl) : declared_of(n);
        if (!g_.has(Slot::_collected_lbs))
            return declared;
        // The node is read again here, and Python code (the bound lookup
        // above) may have changed it: a node that names nothing now has no
        // harvested bound.
        nb::object key = node::identifier_of(n);
        if (!key.is_valid())
            return declared;
        Pair p;
        nb::object lb = get(g_.get(Slot::_collected_lbs), key);
        nb::object ub = get(g_.get(Slot::_collected_ubs), key);
        if (!lb.is_none())
            p.lower = finite(to_double(lb));
        if (!ub.is_none())
            p.upper = finite(to_double(ub));
        // The tighter of the harvested and the declared bound wins.
        if (declared.lower)
            p.lower = p.lower ? std::max(*p.lower, *declared.lower) : declared.lower;
        if (declared.upper)
            p.upper = p.upper ? std::min(*p.upper, *declared.upper) : declared.upper;
        if (p.lower || p.upper)
            return p;
        return declared;
    }

    // A chain of binops is taken down its left spine without recursing:
    // the bounds of the left operands first, then those of the right ones
    // from the deepest link up, each link combining what is left of it with
    // its right operand.
    std::optional<Pair> binop(nb::handle n) {
        nb::object op = node::opt(n, "op");
        nb::object left = node::opt(n, "left");
        nb::object right = node::opt(n, "right");
        if (!node::is(left, Kind::binop)) {
            std::optional<Pair> l = bounds(left);
            return link(op, left, right, l, bounds(right));
        }
        struct Link {
            nb::object node, op, left, right;
            PyObject* ptr() const { return node.ptr(); }
        };
        std::vector<Link> spine;
        spine.push_back({nb::borrow(n), std::move(op), std::move(left), std::move(right)});
        for (;;) {
            const nb::object& next = spine.back().left;
            if (!node::is(next, Kind::binop))
                break;
            node::refuse_spine_cycle(spine, next, " while estimating bounds");
            nb::object cur = next;
            nb::object link_op = node::opt(cur, "op");
            nb::object link_left = node::opt(cur, "left");
            nb::object link_right = node::opt(cur, "right");
            spine.push_back(
                {std::move(cur), std::move(link_op), std::move(link_left), std::move(link_right)});
        }
        std::optional<Pair> l = bounds(spine.back().left);
        for (size_t i = spine.size(); i-- > 0;) {
            std::optional<Pair> r = bounds(spine[i].right);
            l = link(spine[i].op, spine[i].left, spine[i].right, l, r);
        }
        return l;
    }

    // The bounds of `left op right` from those of its operands.
    std::optional<Pair> link(nb::handle op, nb::handle left, nb::handle right,
                             const std::optional<Pair>& l, const std::optional<Pair>& r) {
        if (!l || !r)
            return std::nullopt;
        bool all = l->lower && l->upper && r->lower && r->upper;
        if (str_equals(op, "+")) {
            if (!all)
                return open_pair();
            return Pair{finite(*l->lower + *r->lower), finite(*l->upper + *r->upper)};
        }
        if (str_equals(op, "-")) {
            if (!all)
                return open_pair();
            return Pair{finite(*l->lower - *r->upper), finite(*l->upper - *r->lower)};
        }
        if (str_equals(op, "*")) {
            // Only a product with a literal number is linear.
            double coef;
            const Pair* base;
            if (node::kind(left) == Kind::number) {
                coef = to_double(node::opt(left, "value", zero()));
                base = &*r;
            } else if (node::kind(right) == Kind::number) {
                coef = to_double(node::opt(right, "value", zero()));
                base = &*l;
            } else {
                return std::nullopt;
            }
            if (!base->lower || !base->upper)
                return open_pair();
            double a = coef * *base->lower, b = coef * *base->upper;
            if (coef >= 0)
                return Pair{finite(a), finite(b)};
            return Pair{finite(b), finite(a)};
        }
        return std::nullopt;
    }

    // The number of values of one range with literal integer ends, or
    // nothing when the range is not of that shape (or runs over nothing).
    static std::optional<double> range_size(nb::handle entry) {
        nb::object range = node::opt(entry, "range");
        if (node::kind(range) != Kind::range_specifier)
            return std::nullopt;
        nb::object start = node::opt(range, "start");
        nb::object end = node::opt(range, "end");
        if (node::kind(start) != Kind::number || node::kind(end) != Kind::number)
            return std::nullopt;
        // Values that do not convert to integers give an open pair.
        try {
            double a = to_double(node::opt(start, "value", zero()));
            double b = to_double(node::opt(end, "value", zero()));
            if (!std::isfinite(a) || !std::isfinite(b))
                return std::nullopt;
            a = std::trunc(a);
            b = std::trunc(b);
            if (b < a)
                return std::nullopt;
            return b - a + 1;
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception))
                throw;
            return std::nullopt;
        }
    }

    std::optional<Pair> sum(nb::handle n) {
        // The iterators name loop variables inside the term.
        nb::object iterators = node::opt(n, "iterators", nb::list());
        std::vector<nb::object> entries;
        for (nb::handle entry : iterators)
            entries.push_back(nb::borrow(entry));
        size_t depth = loop_vars_.size();
        for (const nb::object& entry : entries)
            if (is_mapping(entry))
                loop_vars_.push_back(node::opt(entry, "iterator"));
        std::optional<Pair> term = bounds(node::opt(n, "expression"));
        loop_vars_.resize(depth);
        if (!term)
            return std::nullopt;
        if (!term->lower || !term->upper)
            return open_pair();
        double card = 1;
        for (const nb::object& entry : entries) {
            std::optional<double> size = range_size(entry);
            if (!size)
                return open_pair();
            card *= *size;
        }
        double lower = *term->lower * card, upper = *term->upper * card;
        // A filter may remove any of the terms: the sum has between none
        // and all of them.
        if (!node::opt(n, "index_constraint").is_none()) {
            lower = std::min(0.0, lower);
            upper = std::max(0.0, upper);
        }
        return Pair{finite(lower), finite(upper)};
    }

    const Gen& g_;
    std::vector<nb::object> loop_vars_;
    // The decision expressions whose definitions are being estimated.
    std::vector<nb::object> open_dexprs_;
};

} // namespace

nb::object impl::_var_bounds_safe(const Gen& g, nb::handle var_node) {
    return pair_object(declared_bounds(g, var_node));
}

nb::object impl::_linear_bounds_safe(const Gen& g, nb::handle node) {
    Estimator estimator(g);
    std::optional<Pair> p = estimator.bounds(node);
    if (!p)
        return nb::none();
    return pair_object(*p);
}

} // namespace zemlo::mip
