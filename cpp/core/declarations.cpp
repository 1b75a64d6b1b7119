// The declarations section: decision variables, ranges, sets, tuple types
// and parameters. This file holds the pass over the declarations and the
// helpers the handlers share; the handlers live in their own files.
#include "core/declarations.hpp"

#include "core/literal.hpp"
#include "core/names.hpp"

namespace zemlo::mip {

std::string symbolic_text(const Gen& g, nb::handle expr, nb::handle scope) {
    nb::object text = g.call("_traverse_expression", expr, scope, nb::arg("symbolic") = true);
    return str_of(text);
}

namespace {

// Calls the method by name with the kinds as a list of str. The built-in form returns the first
// declaration of that name whose type is in the list.
nb::object find_declaration(const Gen& g, nb::handle name,
                            std::initializer_list<const char*> kinds) {
    nb::list types;
    for (const char* kind : kinds)
        types.append(nb::str(kind));
    return g.call("_find_declaration_by_name", name, nb::arg("types") = types);
}

} // namespace

nb::object find_range_declaration(const Gen& g, nb::handle name) {
    return find_declaration(g, name, {"range_declaration_inline"});
}

// A name declared only as `set_of_tuples_array_external` is not found here, although
// generate_declarations sends that kind to the same handler as the other sets of tuples.
nb::object find_set_declaration(const Gen& g, nb::handle name) {
    return find_declaration(g, name,
                            {"set_of_tuples", "set_of_tuples_external", "set_declaration",
                             "typed_set", "typed_set_external"});
}

// Walks the tree depth first and stops at the first hit. With names {"i"}, a node whose "left" is
// {"type": "name", "value": "i"} matches through that child, but a bare string "i" under another
// type of node does not.
bool mentions_any(nb::handle node, nb::handle names) {
    RecursionGuard guard(" while reading an expression");
    auto contains = [&](nb::handle value) {
        // A value that is no str cannot be a name, and testing an unhashable one against a set
        // would raise a TypeError.
        if (!PyUnicode_Check(value.ptr()))
            return false;
        int r = PySequence_Contains(names.ptr(), value.ptr());
        if (r < 0)
            raise_current();
        return r == 1;
    };
    if (PyDict_Check(node.ptr())) {
        // The two kinds of reference keep their name under different keys. A node that does not
        // match is still searched below, since an index or operand inside it may hold the name.
        nb::object type = get(node, "type");
        if (str_equals(type, "name") && contains(get(node, "value")))
            return true;
        if (str_equals(type, "name_reference_index") && contains(get(node, "name")))
            return true;
        // A snapshot of the values: comparing names runs their __eq__,
        // which may change the node while it is walked.
        nb::object values = nb::steal(PyDict_Values(node.ptr()));
        if (!values.is_valid())
            raise_current();
        Py_ssize_t n = PyList_GET_SIZE(values.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (mentions_any(PyList_GET_ITEM(values.ptr(), i), names))
                return true;
        }
        return false;
    }
    if (PyList_Check(node.ptr()) || PyTuple_Check(node.ptr())) {
        // A list is copied for the same reason as the values above: its length could change during
        // the walk.
        nb::object items = nb::steal(PySequence_Tuple(node.ptr()));
        if (!items.is_valid())
            raise_current();
        Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (mentions_any(PyTuple_GET_ITEM(items.ptr(), i), names))
                return true;
        }
    }
    return false;
}

bool has_key(nb::handle container, nb::handle key) {
    // A negative result means that the test itself failed, for example on an unhashable key; it is
    // raised and not taken for absence.
    int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

bool has_key(nb::handle container, const char* key) {
    return has_key(container, nb::str(key));
}

// ----------------------------------------------------------------- domains --

namespace {

// Structural equality of two tree values, ignoring source positions.
bool same_node(nb::handle a, nb::handle b) {
    RecursionGuard guard(" while comparing model nodes");
    if (PyDict_Check(a.ptr()) && PyDict_Check(b.ptr())) {
        nb::str lineno("lineno");
        // Counts the keys other than "lineno": three keys with a line number and two without one
        // both give 2. With equal counts, finding each key of `a` in `b` is enough, and `b` need
        // not be walked in turn.
        auto count = [&](nb::handle d) {
            Py_ssize_t n = PyDict_GET_SIZE(d.ptr());
            int r = PyDict_Contains(d.ptr(), lineno.ptr());
            if (r < 0)
                raise_current();
            return n - r;
        };
        if (count(a) != count(b))
            return false;
        // Snapshots: the keys' __hash__/__eq__ and the values' __eq__ are
        // user code that may change either node while it is compared.
        nb::object entries = nb::steal(PyDict_Items(a.ptr()));
        if (!entries.is_valid())
            raise_current();
        Py_ssize_t n = PyList_GET_SIZE(entries.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object pair = nb::borrow(PyList_GET_ITEM(entries.ptr(), i));
            nb::handle key = PyTuple_GET_ITEM(pair.ptr(), 0);
            nb::handle value = PyTuple_GET_ITEM(pair.ptr(), 1);
            if (PyUnicode_Check(key.ptr()) && str_equals(key, "lineno"))
                continue;
            PyObject* other = nullptr;
            // This call returns a reference of its own, so the value stays alive even if a
            // comparison further down removes it from `b`.
            int found = PyDict_GetItemRef(b.ptr(), key.ptr(), &other);
            if (found < 0)
                raise_current();
            if (!found)
                return false;
            nb::object held = nb::steal(other);
            if (!same_node(value, held))
                return false;
        }
        return true;
    }
    // Lists match item by item and in order, each pair through same_node, so line numbers are
    // ignored at every depth below.
    if (PyList_Check(a.ptr()) && PyList_Check(b.ptr())) {
        nb::object xs = nb::steal(PySequence_Tuple(a.ptr()));
        nb::object ys = nb::steal(PySequence_Tuple(b.ptr()));
        if (!xs.is_valid() || !ys.is_valid())
            raise_current();
        Py_ssize_t n = PyTuple_GET_SIZE(xs.ptr());
        if (n != PyTuple_GET_SIZE(ys.ptr()))
            return false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!same_node(PyTuple_GET_ITEM(xs.ptr(), i), PyTuple_GET_ITEM(ys.ptr(), i)))
                return false;
        }
        return true;
    }
    // A dict or list facing a value of another type differs at once, without running any __eq__.
    if (PyDict_Check(a.ptr()) || PyDict_Check(b.ptr()) || PyList_Check(a.ptr()) ||
        PyList_Check(b.ptr()))
        return false;
    // What is left is compared by Python equality, under which 1 and 1.0 are the same.
    return py_equals(a, b);
}

} // namespace

bool same_domain(const Domain& a, const Domain& b) {
    // Unknown does not even match Unknown: two domains that could not be determined are no
    // evidence that they are the same.
    if (a.kind == Domain::Unknown || a.kind != b.kind)
        return false;
    if (a.kind == Domain::Set)
        return py_equals(a.name, b.name);
    // Ranges are compared as written, not by value: 1..n matches another 1..n on a different line,
    // but an end of n+1 does not match 1+n.
    return same_node(a.start, b.start) && same_node(a.end, b.end);
}

Domain set_domain(nb::handle name) {
    Domain d;
    d.kind = Domain::Set;
    d.name = nb::borrow(name);
    return d;
}

Domain range_domain(nb::handle start, nb::handle end) {
    Domain d;
    if (!start.is_valid() || !end.is_valid() || start.is_none() || end.is_none())
        return d;
    d.kind = Domain::Range;
    d.start = nb::borrow(start);
    d.end = nb::borrow(end);
    return d;
}

// A dimension with bounds of its own gives a range, and a named set gives a set without being
// looked up. Other kinds of node, and names that cannot be resolved, give Unknown.
Domain dimension_domain(const Gen& g, nb::handle dim) {
    if (!is_mapping(dim))
        return {};
    nb::object kind = get(dim, "type");
    if (str_equals(kind, "range_index"))
        return range_domain(get(dim, "start"), get(dim, "end"));
    nb::object name = get(dim, "name");
    if (str_equals(kind, "named_set_dimension"))
        return set_domain(name);
    if (str_equals(kind, "named_range_dimension")) {
        // The array runs from the dimension's start (1 when absent) to the
        // range's end value.
        nb::object decl = find_range_declaration(g, name);
        if (!decl.is_none()) {
            nb::object start = get(dim, "start");
            if (start.is_none()) {
                // The default start is built as a number node, so same_node can compare it with a
                // start node of the same form.
                nb::dict one;
                one["type"] = "number";
                one["value"] = 1;
                start = one;
            }
            return range_domain(start, get(decl, "end"));
        }
        // The name of a range dimension may belong to a set after all. Ranges are tried first, so
        // a name declared as both counts as a range.
        if (!find_set_declaration(g, name).is_none())
            return set_domain(name);
    }
    return {};
}

namespace {

bool starts_with(nb::handle text, const char* prefix) {
    // The interpreter's own str.startswith, so that a kind that is not a
    // string fails as it would in Python.
    return truthy(text.attr("startswith")(prefix));
}

// An array over exactly one named set, written here rather than by the
// handler of variable arrays.
void write_direct_array(const Gen& g, nb::handle decl) {
    nb::object dim = item(item(decl, "dimensions"), nb::int_(0));
    nb::object set_name = item(dim, "name");
    // The set and the variable stand in the program as bare identifiers, so both names go through
    // checked_name before any text is put together.
    std::string set = checked_name(set_name);
    nb::object vtype = get(decl, "var_type");
    const char* grb_vtype = "GRB.CONTINUOUS";
    bool is_boolean = str_equals(vtype, "boolean");
    if (is_boolean)
        grb_vtype = "GRB.BINARY";
    else if (starts_with(vtype, "int"))
        grb_vtype = "GRB.INTEGER";

    nb::object name_obj = item(decl, "name");
    std::string name = checked_name(name_obj);
    std::string bound_args = str_of(g.call("_decl_dvar_bound_args", decl));
    bool has_explicit_lb = has_key(decl, "lower_bound");
    const char* lb_arg = "";
    // Gurobi's own default lower bound is 0, so a variable without a "+" type needs -GRB.INFINITY
    // to be free. With an explicit lower bound no default is written, since a repeated lb argument
    // is a syntax error in Python. A binary variable needs neither.
    if (!is_boolean && !has_explicit_lb)
        lb_arg = (str_equals(vtype, "int+") || str_equals(vtype, "float+")) ? ", lb=0"
                                                                            : ", lb=-GRB.INFINITY";
    std::string line = name;
    line += " = model.addVars(";
    line += set;
    line += ", vtype=";
    line += grb_vtype;
    line += ", name=";
    line += python_literal(name_obj);
    line += lb_arg;
    line += bound_args;
    line += ")";
    g.emit(line);
    g.attr("gurobi_var_map")[name_obj] = name_obj;
}

// Takes the declarations in order and emits the text for each. Some kinds are skipped or handled
// by name in the loop; the rest go to the method called `_decl_` plus the kind. Since each handler
// emits as it is reached, the program keeps the order of the model.
void generate_declarations(nb::handle self, nb::handle declarations) {
    Gen g(self);
    g.emit("# Decision Variables and Parameters");
    // Starts from an empty dictionary, so tuple types of an earlier pass do not carry over.
    g.set("tuple_types", nb::dict());
    nb::object logger = module_global("logger");
    logger.attr("debug")("Entering _generate_declarations");

    nb::str k_type("type");
    nb::object iter = nb::steal(PyObject_GetIter(declarations.ptr()));
    if (!iter.is_valid())
        raise_current();
    // PyIter_Next returns a new reference, which `decl` takes over. Null stands for both the end
    // and an error, which the check after the loop tells apart.
    while (PyObject* raw = PyIter_Next(iter.ptr())) {
        nb::object decl = nb::steal(raw);
        nb::object kind = get(decl, k_type);
        // Decision expressions get no line from this pass.
        if (str_equals(kind, "dexpr") || str_equals(kind, "dexpr_indexed"))
            continue;
        if (starts_with(get(decl, k_type, nb::str("")), "parameter_")) {
            module_global("logger").attr("debug")(
                "_generate_declarations: Emitting parameter '%s' type=%s inline=%s external=%s",
                get(decl, "name"), get(decl, k_type), get(decl, "inline"), get(decl, "external"));
        }
        kind = get(decl, k_type);
        if (str_equals(kind, "set_of_tuples") || str_equals(kind, "set_of_tuples_external") ||
            str_equals(kind, "set_of_tuples_array_external")) {
            g.call("_decl_set_of_tuples", decl);
            continue;
        }
        if (str_equals(kind, "tuple_array") || str_equals(kind, "tuple_array_external"))
            continue;
        if (str_equals(kind, "typed_set") || str_equals(kind, "typed_set_external")) {
            g.call("_decl_typed_set", decl);
            continue;
        }
        // Only an array over exactly one named set is written directly. With two dimensions, or a
        // single one of another kind, the declaration goes on to the lookup of
        // `_decl_dvar_indexed` below.
        if (str_equals(kind, "dvar_indexed")) {
            nb::object dims = get(decl, "dimensions", nb::list());
            Py_ssize_t n = PyObject_Size(dims.ptr());
            if (n < 0)
                raise_current();
            if (n == 1 && str_equals(get(item(item(decl, "dimensions"), nb::int_(0)), k_type),
                                     "named_set_dimension")) {
                write_direct_array(g, decl);
                continue;
            }
        }
        if (starts_with(kind, "parameter_")) {
            // A parameter whose name is in dict_params is passed over. Where that attribute is
            // absent, the empty set lets every parameter through to its handler.
            nb::object dict_params = g.attr_or("dict_params", nb::set());
            if (has_key(dict_params, get(decl, "name")))
                continue;
        }
        // Looked up by the whole text of the kind (a C string would stop at
        // an embedded NUL and find another handler).
        nb::str method_name = make_str("_decl_" + str_of(kind));
        PyObject* found = nullptr;
        // A missing attribute is no error here and leaves `found` null; an error raised by the
        // lookup itself is passed on. Both an absent and a falsy handler end in the
        // NotImplementedError below.
        if (PyObject_GetOptionalAttr(g.self().ptr(), method_name.ptr(), &found) < 0)
            raise_current();
        nb::object method = found ? nb::steal(found) : nb::none();
        if (truthy(method)) {
            method(decl);
            continue;
        }
        raise_not_implemented("Declaration type '" + str_of(get(decl, k_type)) +
                              "' is not supported by the Gurobi code generator.");
    }
    // An iterator that failed also ends the loop, so without this check a partly read list would
    // pass for a complete one.
    if (PyErr_Occurred())
        raise_current();

    g.emit("");
    // Gurobi queues new variables until the model is updated, so one update follows all the
    // declarations, before the code that comes after them.
    g.emit("model.update()");
    g.emit("");
}

} // namespace

void add_declaration_methods(MethodTable& t) {
    t.def("_generate_declarations", &generate_declarations, nb::arg("declarations"));
    add_dvar_declaration_methods(t);
    add_set_range_declaration_methods(t);
    add_parameter_declaration_methods(t);
}

} // namespace zemlo::mip
