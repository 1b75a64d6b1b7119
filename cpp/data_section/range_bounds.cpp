// The bounds of ranges, evaluated while the program is generated: a number,
// a name whose value comes from the data, or + - * and floor division of two
// bounds. The values are Python ints, so they never overflow.
#include "data_section/data_section.hpp"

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
    unsupported(expr);
}

nb::object eval_bound_of(const DataRun& run, nb::handle range, Key which,
                         nb::handle lookup, BoundForm form) {
    return within(
        run.g, Where::Kind::RangeBound,
        [&](Where&) { return eval_range_bound(node::req(range, which), lookup, form); }, range,
        which.text()[0] == 's' ? 0 : 1);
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
