// Construction and the line emitter of GurobiCodeGenerator.
#include "core/mipwright.hpp"
#include "core/where.hpp"

namespace zemlo::mip {

// ----------------------------------------------------------- line emitter --
void impl::_add_code_line_impl(const Gen& g, nb::handle line) {
    nb::object lines = g.get(Slot::gurobi_code_lines);
    nb::object level = g.get(Slot::indent_level);
    // "    " * indent_level + line, with the interpreter's own operators so
    // that a non-str line fails with its usual TypeError.
    nb::object prefix = nb::steal(PyNumber_Multiply(nb::str("    ").ptr(), level.ptr()));
    if (!prefix.is_valid())
        raise_current();
    nb::object entry = nb::steal(PyNumber_Add(prefix.ptr(), line.ptr()));
    if (!entry.is_valid())
        raise_current();
    lines.attr("append")(entry);
}

// ----------------------------------------------------------- construction --
namespace {

bool is_number(nb::handle v) {
    return PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr());
}

// The value that the program computes for an inline parameter's expression,
// where it is known before the program runs: numbers, names whose entry in
// `data` is a number, negation, + - * and / (true division, as the program
// writes it), and parentheses. An invalid object for anything else, and
// where the program's own arithmetic would fail.
binaryfunc arithmetic(nb::handle op) {
    return str_equals(op, "+")   ? PyNumber_Add
           : str_equals(op, "-") ? PyNumber_Subtract
           : str_equals(op, "*") ? PyNumber_Multiply
           : str_equals(op, "/") ? PyNumber_TrueDivide
                                 : nullptr;
}

// The result of the program's arithmetic, or an invalid object where it
// fails (division by zero, an overflow: the program meets it when it runs).
nb::object computed(PyObject* result) {
    if (!result) {
        if (!PyErr_ExceptionMatches(PyExc_ArithmeticError))
            raise_current();
        PyErr_Clear();
        return {};
    }
    return nb::steal(result);
}

nb::object known_value(nb::handle expr, nb::handle data) {
    if (!is_mapping(expr))
        return {};
    RecursionGuard guard(" while reading an inline parameter");
    nb::object kind = get(expr, "type");
    const Kind k = node::kind_of(kind);
    if (k == Kind::number) {
        nb::object v = get(expr, "value");
        return is_number(v) ? v : nb::object();
    }
    if (k == Kind::name) {
        nb::object name = get(expr, "value");
        PyObject* v = nullptr;
        if (PyDict_GetItemRef(data.ptr(), name.ptr(), &v) < 0)
            raise_current();
        nb::object held = nb::steal(v);
        return held.is_valid() && is_number(held) ? held : nb::object();
    }
    if (k == Kind::parenthesized_expression)
        return known_value(get(expr, "expression"), data);
    PyObject* result = nullptr;
    if (k == Kind::uminus) {
        nb::object v = known_value(get(expr, "value"), data);
        if (!v.is_valid())
            return {};
        result = PyNumber_Negative(v.ptr());
    } else if (k == Kind::binop) {
        // A chain of binops is taken down its left spine without recursing:
        // the value of its left operands first, then each link's right
        // operand from the deepest link up.
        struct Link {
            nb::object node;
            binaryfunc fn;
            PyObject* ptr() const { return node.ptr(); }
        };
        std::vector<Link> spine;
        nb::object cur = nb::borrow(expr);
        binaryfunc fn = arithmetic(get(expr, "op"));
        nb::object value;
        for (;;) {
            if (!fn)
                return {};
            spine.push_back({cur, fn});
            nb::object left = get(cur, "left");
            if (!is_mapping(left) || node::kind_of(get(left, "type")) != Kind::binop) {
                value = known_value(left, data);
                break;
            }
            node::refuse_spine_cycle(spine, left, " while reading an inline parameter");
            fn = arithmetic(get(left, "op"));
            cur = std::move(left);
        }
        for (size_t i = spine.size(); i-- > 0;) {
            if (!value.is_valid())
                return {};
            nb::object right = known_value(get(spine[i].node, "right"), data);
            if (!right.is_valid())
                return {};
            value = computed(spine[i].fn(value.ptr(), right.ptr()));
        }
        return value;
    } else {
        return {};
    }
    return computed(result);
}

// An inline parameter's value given as a table (a mapping by index, not an
// expression node) is data, which is read as a dict: a table of another
// mapping class is refused here, naming the parameter, rather than lost on
// the way to the program.
void refuse_table_of_another_class(nb::handle decl) {
    nb::object value = get(decl, "value");
    if (PyDict_Check(value.ptr()) || !is_mapping(value) || node::is_expression_value(value))
        return;
    raise_type_error("Parameter " + repr_of(get(decl, "name")) + " has " + describe_value(value) +
                     " as its value: a table written in the model is given as a dict.");
}

} // namespace

void impl::init(const Gen& g, nb::handle ast, nb::handle data_dict) {
    nb::handle self = g.self();
    // Its attributes in a dict that the caches can watch.
    own_watched_dict(self);
    // Arguments of the wrong kind are refused naming the argument.
    check_model_tree(ast);
    g.set(Slot::ast, ast);

    nb::object data = data_copy(data_dict);

    // Inline scalar parameters fill the names the data leaves open; the
    // data (and the first of two declarations) wins.
    nb::object declarations = get(ast, "declarations", nb::list());
    nb::str k_type("type"), k_name("name"), k_value("value");
    nb::set unknown; // names whose inline expression has no value known here
    // An error names the declaration it comes from.
    within(g, Where::Kind::Construction, [&](Where& here) {
        Py_ssize_t position = -1;
        for (nb::handle decl : declarations) {
            here.at(++position, decl);
            if (!PyDict_Check(decl.ptr()) && !is_mapping(decl))
                raise_not_a_node_of(decl, "a declaration node");
            const Kind kind = node::kind(decl);
            if (kind == Kind::parameter_inline_indexed)
                refuse_table_of_another_class(decl);
            if (kind != Kind::parameter_inline)
                continue;
            nb::object name = get(decl, k_name);
            int present = PyDict_Contains(data.ptr(), name.ptr());
            if (present < 0)
                raise_current();
            if (present || (PySet_GET_SIZE(unknown.ptr()) && node::contains(unknown, name)))
                continue;
            nb::object value = get(decl, k_value);
            // A value given as an expression (int m = n + 1;) is no data: the
            // data holds the number it comes to where that is known here (so
            // that ranges bounded by it can be checked against their data), and
            // nothing otherwise; the program computes it from its own text.
            if (node::is_expression_value(value)) {
                value = known_value(value, data);
                if (!value.is_valid()) {
                    unknown.add(name); // the first declaration still wins
                    continue;
                }
            }
            if (PyObject_SetItem(data.ptr(), item(decl, k_name).ptr(), value.ptr()) != 0)
                raise_current();
        }
    });

    g.set(Slot::data_dict, data);
    g.set(Slot::gurobi_code_lines, nb::list());
    g.set(Slot::indent_level, nb::int_(0));
    g.set(Slot::gurobi_var_map, nb::dict());

    nb::object own_impl =
        nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("_add_code_line_impl");
    nb::object bound = nb::steal(PyMethod_New(own_impl.ptr(), self.ptr()));
    if (!bound.is_valid())
        raise_current();
    g.set(Slot::_add_code_line, bound);
    g.set(Slot::_active_label_name_expr, nb::none());
}

} // namespace zemlo::mip
