// The bounds of ranges, evaluated while the program is generated: a number,
// a name whose value comes from the data, a negated or parenthesized bound,
// or + - * and floor division of two bounds. The values are Python ints, so
// they never overflow.
#include "data_section/data_section.hpp"

#include "core/helpers.hpp"

#include <cmath>

namespace zemlo::mip::data {

namespace {

[[noreturn]] void raise_general(const std::string& message) {
    raise(PyExc_Exception, message);
}

[[noreturn]] void unsupported(nb::handle node) {
    raise_general("Unsupported range bound expr: " + str_of(node));
}

// int(value), with the interpreter's own errors.
nb::object to_int(nb::handle value) {
    nb::object v = nb::steal(PyNumber_Long(value.ptr()));
    if (!v.is_valid())
        raise_current();
    return v;
}

nb::object checked(PyObject* result) {
    nb::object v = nb::steal(result);
    if (!v.is_valid())
        raise_current();
    return v;
}

} // namespace

nb::object eval_range_bound(nb::handle expr, nb::handle lookup, BoundForm form) {
    RecursionGuard guard(" while evaluating a range bound");
    nb::object kind;
    if (form == BoundForm::Lenient) {
        if (!is_mapping(expr))
            unsupported(expr);
        kind = node::opt(expr, "type");
    } else {
        kind = node::req(expr, "type");
    }
    const Kind k = node::kind_of(kind);

    if (k == Kind::number)
        return to_int(node::req(expr, "value"));
    if (k == Kind::name)
        return to_int(item(lookup, node::req(expr, "value")));
    if (k == Kind::binop) {
        nb::object op = node::req(expr, "op");
        // Both operands come first, so that an error inside one is reported
        // before an unsupported operator.
        nb::object left = eval_range_bound(node::req(expr, "left"), lookup, form);
        nb::object right = eval_range_bound(node::req(expr, "right"), lookup, form);
        if (str_equals(op, "+"))
            return checked(PyNumber_Add(left.ptr(), right.ptr()));
        if (str_equals(op, "-"))
            return checked(PyNumber_Subtract(left.ptr(), right.ptr()));
        if (str_equals(op, "*"))
            return checked(PyNumber_Multiply(left.ptr(), right.ptr()));
        if (str_equals(op, "/"))
            return checked(PyNumber_FloorDivide(left.ptr(), right.ptr()));
        if (form == BoundForm::Lenient)
            unsupported(expr);
        raise_general("Unsupported binop in range bound expr: " + str_of(op));
    }
    if (k == Kind::uminus) {
        nb::object value = eval_range_bound(node::req(expr, "value"), lookup, form);
        return checked(PyNumber_Negative(value.ptr()));
    }
    if (k == Kind::parenthesized_expression)
        return eval_range_bound(node::req(expr, "expression"), lookup, form);
    unsupported(expr);
}

nb::object eval_bound_of(const DataRun& run, nb::handle range, Key which,
                         nb::handle lookup, BoundForm form) {
    return within(
        run.g, Where::Kind::RangeBound,
        [&](Where&) { return eval_range_bound(node::req(range, which), lookup, form); }, range,
        which.text()[0] == 's' ? 0 : 1);
}

// ------------------------------------------------ the data bounds read --

namespace {

bool is_parameter_decl(nb::handle decl) {
    return node::is_any(decl, {Kind::parameter_external, Kind::parameter_external_indexed,
                               Kind::parameter_external_explicit,
                               Kind::parameter_external_explicit_indexed, Kind::parameter_inline,
                               Kind::parameter_inline_indexed});
}

bool is_external_parameter(nb::handle decl) {
    return is_parameter_decl(decl) && !is_inline_parameter(decl);
}

// The integer an integral float or an integral numeral stands for; an
// invalid object for any other value.
nb::object integral_value(nb::handle value) {
    PyObject* v = value.ptr();
    double d = 0;
    if (PyFloat_Check(v)) {
        d = PyFloat_AS_DOUBLE(v);
    } else if (PyUnicode_Check(v)) {
        // int("2") and float("2.0") alike: the text of a whole number.
        nb::object as_int = nb::steal(PyNumber_Long(v));
        if (as_int.is_valid())
            return as_int;
        PyErr_Clear();
        nb::object as_float = nb::steal(PyFloat_FromString(v));
        if (!as_float.is_valid()) {
            PyErr_Clear();
            return nb::object();
        }
        d = PyFloat_AS_DOUBLE(as_float.ptr());
    } else {
        return nb::object();
    }
    if (!std::isfinite(d) || d != std::floor(d))
        return nb::object();
    nb::object i = nb::steal(PyLong_FromDouble(d));
    if (!i.is_valid())
        raise_current();
    return i;
}

// The names of parameters that the bound `expr` reads, in its own order.
void bound_names(nb::handle expr, std::vector<nb::object>& out) {
    RecursionGuard guard(" while evaluating a range bound");
    if (!is_mapping(expr))
        return;
    switch (node::kind(expr)) {
    case Kind::name:
        out.push_back(node::opt(expr, "value"));
        return;
    case Kind::binop:
        bound_names(node::opt(expr, "left"), out);
        bound_names(node::opt(expr, "right"), out);
        return;
    case Kind::uminus:
        bound_names(node::opt(expr, "value"), out);
        return;
    case Kind::parenthesized_expression:
        bound_names(node::opt(expr, "expression"), out);
        return;
    default:
        return;
    }
}

// The single-valued parameters a range bound reads hold integers: a value
// missing from the data is the missing parameter's error, None is no value,
// an integral float or numeral becomes the integer it stands for (in the
// data, so that the program's line of the parameter holds it too), and any
// other number or text is refused, naming the range (`site`) and the
// parameter. Values of other types are left to the readers of the bound.
void check_bound(DataRun& run, const std::string& site, nb::handle expr) {
    std::vector<nb::object> names;
    bound_names(expr, names);
    for (const nb::object& name : names) {
        if (!PyUnicode_Check(name.ptr()))
            continue;
        nb::object decl = find_declaration(run.g, name);
        if (decl.is_none() || !is_parameter_decl(decl) || truthy(dimensions_of(decl)))
            continue;
        const bool external = is_external_parameter(decl);
        if (!node::contains(run.data, name)) {
            if (external)
                raise_missing_parameter(run.g, decl);
            continue;
        }
        nb::object value = item(run.data, name);
        PyObject* v = value.ptr();
        if (PyLong_Check(v))
            continue;
        if (v == Py_None)
            raise_semantic("Parameter '" + str_of(name) + "' has no value: the data gives None.");
        if (!PyFloat_Check(v) && !PyUnicode_Check(v))
            continue;
        nb::object whole = integral_value(value);
        if (!whole.is_valid())
            raise_semantic(site + " reads parameter '" + str_of(name) + "', whose value " +
                           repr_of(value) + " is not an integer; range bounds take integers.");
        if (external && PyObject_SetItem(run.data.ptr(), name.ptr(), whole.ptr()) != 0)
            raise_current();
    }
}

// `located`: an error gets the note naming the bound (start or end) of
// `range`, after the note of the pass.
void check_bounds_of(DataRun& run, const std::string& site, nb::handle range,
                     bool located = false) {
    if (!is_mapping(range))
        return;
    nb::object start = node::opt(range, "start");
    nb::object end = node::opt(range, "end");
    auto check = [&](nb::handle bound, Py_ssize_t which) {
        if (bound.is_none())
            return;
        if (!located)
            return check_bound(run, site, bound);
        within(run.g, Where::Kind::RangeBound, [&](Where&) { check_bound(run, site, bound); },
               range, which);
    };
    check(start, 0);
    check(end, 1);
}

// The ranges of the loops anywhere in `tree`: each `range_specifier` of an
// entry of an `iterators` list.
void check_loop_bounds(DataRun& run, nb::handle tree) {
    RecursionGuard guard(" while reading the ranges of loops");
    if (PyList_Check(tree.ptr()) || PyTuple_Check(tree.ptr())) {
        for (const nb::object& child : sequence_items(tree))
            check_loop_bounds(run, child);
        return;
    }
    if (!PyDict_Check(tree.ptr()))
        return;
    for (const DictEntry& entry : dict_entry_pairs(tree)) {
        if (PyUnicode_Check(entry.key.ptr()) && str_equals(entry.key, "iterators") &&
            (PyList_Check(entry.value.ptr()) || PyTuple_Check(entry.value.ptr()))) {
            for (const nb::object& it : sequence_items(entry.value)) {
                if (!PyDict_Check(it.ptr()))
                    continue;
                nb::object rng = node::opt(it, "range");
                if (node::is(rng, Kind::range_specifier))
                    check_bounds_of(run, "The range of loop variable '" +
                                             str_of(node::opt(it, "iterator")) + "'",
                                    rng);
            }
        }
        check_loop_bounds(run, entry.value);
    }
}

} // namespace

void range_bound_values(DataRun& run) {
    // Whether a single-valued parameter holds anything but an integer: only
    // then are the loops of the whole model read for the bounds they hold.
    bool odd_value = false;
    for (nb::handle decl : run.declarations) {
        run.where->at(-1, decl);
        if (!is_mapping(decl))
            continue;
        const Kind k = node::kind(decl);
        if (k == Kind::range_declaration_inline) {
            check_bounds_of(run, "Range '" + str_of(node::opt(decl, "name")) + "'", decl);
        } else if (is_parameter_decl(decl) && !truthy(dimensions_of(decl))) {
            nb::object name = node::opt(decl, "name");
            if (node::contains(run.data, name) && !PyLong_Check(item(run.data, name).ptr()))
                odd_value = true;
        }
        nb::object dims = node::opt(decl, "dimensions");
        if (!PyList_Check(dims.ptr()) && !PyTuple_Check(dims.ptr()))
            continue;
        for (const nb::object& d : sequence_items(dims)) {
            if (!is_mapping(d))
                continue;
            const Kind dk = node::kind(d);
            if (dk == Kind::named_range_dimension)
                check_bounds_of(run, "Range '" + str_of(node::opt(d, "name")) + "'", d, true);
            else if (dk == Kind::range_index)
                check_bounds_of(run, "A dimension of '" + str_of(node::opt(decl, "name")) + "'", d,
                                true);
        }
    }
    if (!odd_value || !is_mapping(run.ast))
        return;
    // The model's expressions: the objective, the constraints and the
    // declarations of decision variables and expressions (never the data
    // that other declarations hold).
    run.where->clear();
    check_loop_bounds(run, node::opt(run.ast, "objective"));
    check_loop_bounds(run, node::opt(run.ast, "constraints"));
    for (nb::handle decl : run.declarations) {
        if (node::is_any(decl, {Kind::dvar, Kind::dvar_indexed, Kind::dexpr, Kind::dexpr_indexed}))
            check_loop_bounds(run, decl);
    }
}

nb::object IntRange::count() const {
    nb::object span = checked(PyNumber_Subtract(end.ptr(), start.ptr()));
    return checked(PyNumber_Add(span.ptr(), nb::int_(1).ptr()));
}

nb::object IntRange::label(Py_ssize_t i) const {
    nb::object offset = checked(PyLong_FromSsize_t(i));
    return checked(PyNumber_Add(start.ptr(), offset.ptr()));
}

} // namespace zemlo::mip::data
