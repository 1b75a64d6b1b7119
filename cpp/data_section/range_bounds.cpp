// The bounds of ranges, evaluated while the program is generated: a number,
// a name whose value comes from the data, a negated or parenthesized bound,
// or + - * and floor division of two bounds. The values are Python ints, so
// they never overflow.
#include "data_section/data_section.hpp"

#include "core/model_reading.hpp"

namespace zemlo::mip::data {

namespace {

[[noreturn]] void raise_general(const std::string& message) {
    raise(PyExc_Exception, message);
}

[[noreturn]] void unsupported(nb::handle node) {
    raise_general("Unsupported range bound expr: " + text_of(node));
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

// `left op right` as a range bound computes it (`node` the binop).
nb::object combined(nb::handle op, nb::handle left, nb::handle right, nb::handle node,
                    BoundForm form) {
    if (str_equals(op, "+"))
        return checked(PyNumber_Add(left.ptr(), right.ptr()));
    if (str_equals(op, "-"))
        return checked(PyNumber_Subtract(left.ptr(), right.ptr()));
    if (str_equals(op, "*"))
        return checked(PyNumber_Multiply(left.ptr(), right.ptr()));
    if (str_equals(op, "/"))
        return checked(PyNumber_FloorDivide(left.ptr(), right.ptr()));
    if (form == BoundForm::Lenient)
        unsupported(node);
    raise_general("Unsupported binop in range bound expr: " + text_of(op));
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
        // Both operands come first, so that an error inside one is reported
        // before an unsupported operator. A chain of binops is taken down
        // its left spine without recursing: its left operands first, then
        // each link's right operand from the deepest link up.
        struct Link {
            nb::object node, op;
            PyObject* ptr() const { return node.ptr(); }
        };
        std::vector<Link> spine;
        spine.push_back({nb::borrow(expr), node::req(expr, "op")});
        nb::object left = node::req(expr, "left");
        while (PyDict_Check(left.ptr()) && node::kind_of(node::opt(left, "type")) == Kind::binop) {
            node::refuse_spine_cycle(spine, left, " while evaluating a range bound");
            nb::object op = node::req(left, "op");
            nb::object next = node::req(left, "left");
            spine.push_back({std::move(left), std::move(op)});
            left = std::move(next);
        }
        nb::object value = eval_range_bound(left, lookup, form);
        for (size_t i = spine.size(); i-- > 0;) {
            nb::object right = eval_range_bound(node::req(spine[i].node, "right"), lookup, form);
            value = combined(spine[i].op, value, right, spine[i].node, form);
        }
        return value;
    }
    if (k == Kind::uminus) {
        nb::object value = eval_range_bound(node::req(expr, "value"), lookup, form);
        return checked(PyNumber_Negative(value.ptr()));
    }
    if (k == Kind::parenthesized_expression)
        return eval_range_bound(node::req(expr, "expression"), lookup, form);
    unsupported(expr);
}

nb::object eval_bound_of(const DataRun& run, nb::handle range, Key which, nb::handle lookup,
                         BoundForm form) {
    return within(
        run.g, Where::Kind::RangeBound,
        [&](Where&) { return eval_range_bound(node::req(range, which), lookup, form); }, range,
        which.text()[0] == 's' ? 0 : 1);
}

// ------------------------------------------------ the data bounds read --

namespace {

bool is_external_parameter(nb::handle decl) {
    return node::is_any(decl, kParameterKinds) && !is_inline_parameter(decl);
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
    case Kind::binop: {
        // A chain of binops, down its left spine without recursing.
        std::vector<nb::object> spine{nb::borrow(expr)};
        nb::object left = node::opt(expr, "left");
        while (is_mapping(left) && node::kind(left) == Kind::binop) {
            node::refuse_spine_cycle(spine, left, " while evaluating a range bound");
            spine.push_back(left);
            left = node::opt(left, "left");
        }
        bound_names(left, out);
        for (size_t i = spine.size(); i-- > 0;)
            bound_names(node::opt(spine[i], "right"), out);
        return;
    }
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
// missing from the data is the missing parameter's error, and the value is
// read as bound_integer reads it, an integral float or numeral becoming the
// integer in the data (so that the program's line of the parameter holds
// it too). The ranges of loops are read where their headers are written.
void check_bound(DataRun& run, const std::string& site, nb::handle expr) {
    std::vector<nb::object> names;
    bound_names(expr, names);
    for (const nb::object& name : names) {
        if (!PyUnicode_Check(name.ptr()))
            continue;
        nb::object decl = find_declaration(run.g, name);
        if (decl.is_none() || !node::is_any(decl, kParameterKinds) || truthy(dimensions_of(decl)))
            continue;
        const bool external = is_external_parameter(decl);
        if (!node::contains(run.data, name)) {
            if (external)
                raise_missing_parameter(run.g, decl);
            continue;
        }
        nb::object value = item(run.data, name);
        nb::object whole = bound_integer(site, name, value);
        if (whole.is_valid() && !whole.is(value) && external &&
            PyObject_SetItem(run.data.ptr(), name.ptr(), whole.ptr()) != 0)
            raise_current();
    }
}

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
        within(
            run.g, Where::Kind::RangeBound, [&](Where&) { check_bound(run, site, bound); }, range,
            which);
    };
    check(start, 0);
    check(end, 1);
}

} // namespace

void range_bound_values(DataRun& run) {
    for (nb::handle decl : run.declarations) {
        run.where->at(-1, decl);
        if (!is_mapping(decl))
            continue;
        const Kind k = node::kind(decl);
        if (k == Kind::range_declaration_inline) {
            check_bounds_of(run, "Range '" + str_of(node::opt(decl, "name")) + "'", decl);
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
