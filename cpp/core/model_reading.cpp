// Reading the model tree and the data: see model_reading.hpp.
#include "core/model_reading.hpp"

#include "core/declaration_index.hpp"

#include <algorithm>
#include <cmath>

namespace zemlo::mip {

namespace {

bool is_key(PyObject* k, std::string_view text) {
    return PyUnicode_CheckExact(k) &&
           PyUnicode_GET_LENGTH(k) == static_cast<Py_ssize_t>(text.size()) && utf8(k) == text;
}

// The `iterator` names of the entries of one `iterators` list (and, with
// `names`, the entries that are names themselves: the index names of a
// declaration).
void gather_iterators(nb::handle list, std::unordered_set<std::string>& out, bool names) {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(list.ptr()); ++i) {
        nb::object entry = nb::borrow(PySequence_Fast_GET_ITEM(list.ptr(), i));
        if (PyDict_Check(entry.ptr())) {
            Py_ssize_t pos = 0;
            PyObject *k, *v;
            while (PyDict_Next(entry.ptr(), &pos, &k, &v))
                if (is_key(k, "iterator") && PyUnicode_Check(v))
                    out.emplace(utf8(v));
        } else if (names && PyUnicode_Check(entry.ptr())) {
            out.emplace(utf8(entry)); // an index name given as itself
        } else if (is_mapping(entry)) {
            nb::object name = get(entry, "iterator", nb::none());
            if (PyUnicode_Check(name.ptr()))
                out.emplace(utf8(name));
        }
    }
}

// The (key, value) pairs of a mapping of another class than dict, as a list
// held while they are walked.
nb::object mapping_items(nb::handle mapping) {
    nb::object items = nb::steal(PyMapping_Items(mapping.ptr()));
    if (!items.is_valid())
        raise_current();
    return items;
}

} // namespace

// Every `iterator` name of an entry of an `iterators` list in the tree. For
// dicts, lists and tuples the walk runs no code of the tree's objects (only
// exact str keys are read and no item is compared), so the containers
// cannot change under it; a mapping of another class is read once, into a
// list of its items, and walked from that list. Each child is held while it
// is walked.
void gather_loop_variables(nb::handle tree, std::unordered_set<std::string>& out) {
    RecursionGuard guard(" while gathering loop variables");
    // Whether the mapping at hand declares an array with index names.
    bool declares_indexes = false;
    auto entry = [&](PyObject* k, PyObject* v) {
        nb::object value = nb::borrow(v);
        if (is_key(k, "iterators") && (PyList_Check(v) || PyTuple_Check(v)))
            gather_iterators(value, out, declares_indexes);
        gather_loop_variables(value, out);
    };
    if ((PyDict_CheckExact(tree.ptr()) || (!PyDict_Check(tree.ptr()) && is_mapping(tree))) &&
        node::is(tree, Kind::binop) && node::is(node::opt(tree, "left"), Kind::binop)) {
        // A chain of binops, down its left spine without recursing.
        node::walk_binop_items(tree, " while gathering loop variables",
                               [&](nb::handle k, nb::handle v) {
                                   entry(k.ptr(), v.ptr());
                                   return false;
                               });
        return;
    }
    if (PyDict_Check(tree.ptr())) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(tree.ptr(), &pos, &k, &v))
            if (is_key(k, "type"))
                declares_indexes = is_key(v, "dvar_indexed") || is_key(v, "dexpr_indexed");
        pos = 0;
        while (PyDict_Next(tree.ptr(), &pos, &k, &v))
            entry(k, v);
        return;
    }
    if (PyList_Check(tree.ptr()) || PyTuple_Check(tree.ptr())) {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(tree.ptr()); ++i)
            gather_loop_variables(nb::borrow(PySequence_Fast_GET_ITEM(tree.ptr(), i)), out);
        return;
    }
    if (is_mapping(tree)) {
        nb::object items = mapping_items(tree);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
            if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2 &&
                is_key(PyTuple_GET_ITEM(pair, 0), "type"))
                declares_indexes = is_key(PyTuple_GET_ITEM(pair, 1), "dvar_indexed") ||
                                   is_key(PyTuple_GET_ITEM(pair, 1), "dexpr_indexed");
        }
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
                continue;
            entry(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
        }
    }
}

std::vector<nb::object> declared_index_names(nb::handle decl) {
    std::vector<nb::object> names;
    nb::object entries = node::opt(decl, "iterators", nb::list());
    for (nb::handle entry : entries) {
        if (PyUnicode_Check(entry.ptr()))
            names.push_back(nb::borrow(entry));
        else if (is_mapping(entry))
            names.push_back(node::opt(entry, "iterator"));
    }
    return names;
}

nb::object declaration_kind(nb::handle decl, Py_ssize_t position) {
    nb::object kind = node::req_kind(decl, "a declaration node");
    if (!PyUnicode_Check(kind.ptr()))
        raise_type_error("Declaration " + std::to_string(position) + " has " +
                         describe_value(kind) +
                         " as its 'type', where a str naming its kind (such as 'dvar' or "
                         "'parameter_external') is expected.");
    return kind;
}

namespace {

// The key of the data nearest to `name` among those no declaration takes, or
// an invalid object.
nb::object misspelt_key(const Gen& g, nb::handle name) {
    nb::object data = g.get_or(Slot::data_dict, nb::none());
    if (!PyUnicode_Check(name.ptr()) || !PyDict_Check(data.ptr()))
        return nb::object();
    nb::list keys;
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(data.ptr(), &pos, &k, &v)) {
        if (PyUnicode_CheckExact(k))
            keys.append(nb::borrow(k));
    }
    nb::list strays;
    for (nb::handle k : keys) {
        if (!k.equal(name) && find_declaration(g, k).is_none())
            strays.append(k);
    }
    if (strays.size() == 0)
        return nb::object();
    nb::object close = nb::module_::import_("difflib").attr("get_close_matches")(name, strays, 1);
    return nb::len(close) > 0 ? nb::object(nb::handle(close)[0]) : nb::object();
}

} // namespace

void raise_missing_from_data(const Gen& g, std::string_view what, nb::handle name, nb::handle decl,
                             std::string_view detail) {
    std::string message = concat({what, " '", str_of(name), "' ", detail});
    nb::object stray = misspelt_key(g, name);
    if (stray.is_valid())
        message += " The data gives " + repr_of(stray) + ". Did you mean " + repr_of(name) + "?";
    raise_semantic(message, is_mapping(decl) ? node::opt(decl, "lineno") : nb::none());
}

void raise_missing_parameter(const Gen& g, nb::handle decl) {
    nb::object name = node::req(decl, "name");
    if (node::is_any(
            decl, {Kind::parameter_external_explicit, Kind::parameter_external_explicit_indexed}))
        raise_missing_from_data(g, "Parameter", name, decl,
                                "declared with '= ...' in .mod but not found in .dat file.");
    raise_missing_from_data(g, "Parameter", name, decl,
                            "declared in .mod but not found in .dat file. Add its value to the "
                            ".dat file (" +
                                str_of(name) + " = ...;).");
}

namespace {

// The type word of an OPL declaration of the values in `value`, walked to a
// bound of a thousand values and 32 levels: "string" when they are all text,
// else "float" when one is a float (or a number of another type), else "int".
class ValueType {
  public:
    void walk(nb::handle value, int depth = 0) {
        if (seen_ >= 1000 || depth > 32)
            return;
        PyObject* v = value.ptr();
        if (PyList_Check(v) || PyTuple_Check(v)) {
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v) && seen_ < 1000; ++i)
                walk(nb::borrow(PySequence_Fast_GET_ITEM(v, i)), depth + 1);
            return;
        }
        if (PyDict_Check(v)) {
            PyObject* k = nullptr;
            PyObject* item = nullptr;
            Py_ssize_t pos = 0;
            while (seen_ < 1000 && PyDict_Next(v, &pos, &k, &item))
                walk(nb::borrow(item), depth + 1);
            return;
        }
        ++seen_;
        if (PyUnicode_Check(v)) {
            text_ = true;
        } else {
            number_ = true;
            if (!PyLong_Check(v))
                real_ = true;
        }
    }
    const char* word() const { return text_ && !number_ ? "string" : real_ ? "float" : "int"; }

  private:
    size_t seen_ = 0;
    bool text_ = false, number_ = false, real_ = false;
};

// A declaration of `name` that fits the data `value`: "int q = ...;", one
// index per level of its first entries ("float q[1..3][1..2] = ...;" for
// nested lists, "float q[K] = ...;" for a mapping, then " where K is the set
// or range of its keys"), "range q = 1..8;" for a range given in the data.
std::string declaration_example(nb::handle name, nb::handle value) {
    const std::string text = PyUnicode_Check(name.ptr()) ? std::string(utf8(name)) : repr_of(name);
    if (PyDict_Check(value.ptr()) && node::is(value, Kind::range_data))
        return "range " + text + " = " + repr_of(node::opt(value, "start")) + ".." +
               repr_of(node::opt(value, "end")) + ";";
    ValueType type;
    type.walk(value);
    // Each index is a range 1..n (a list's positions) or a set of keys (-1).
    std::vector<Py_ssize_t> dims;
    nb::object level = nb::borrow(value);
    while (dims.size() < 32) {
        PyObject* v = level.ptr();
        if (PyList_Check(v) || PyTuple_Check(v)) {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
            dims.push_back(n);
            if (n == 0)
                break;
            level = nb::borrow(PySequence_Fast_GET_ITEM(v, 0));
        } else if (PyDict_Check(v)) {
            PyObject* k = nullptr;
            PyObject* item = nullptr;
            Py_ssize_t pos = 0;
            if (!PyDict_Next(v, &pos, &k, &item)) {
                dims.push_back(-1);
                break;
            }
            const Py_ssize_t n =
                PyTuple_Check(k) && PyTuple_GET_SIZE(k) > 1 ? PyTuple_GET_SIZE(k) : 1;
            dims.insert(dims.end(), static_cast<size_t>(n), -1);
            level = nb::borrow(item);
        } else {
            break;
        }
    }
    const auto keyed = static_cast<size_t>(std::count(dims.begin(), dims.end(), -1));
    std::string shown;
    size_t key = 0;
    for (Py_ssize_t n : dims) {
        if (n >= 0)
            shown += "[1.." + std::to_string(n) + "]";
        else
            shown += keyed == 1 ? "[K]" : "[K" + std::to_string(++key) + "]";
    }
    std::string example = std::string(type.word()) + " " + text + shown + " = ...;";
    if (keyed == 1)
        example += " where K is the set or range of its keys";
    else if (keyed == 2)
        example += " where K1 and K2 are the sets or ranges of its keys";
    else if (keyed > 2)
        example += " where K1 to K" + std::to_string(keyed) + " are the sets or ranges of its keys";
    return example;
}

} // namespace

void raise_undeclared_data(nb::handle name, nb::handle value) {
    raise_value_error("Undeclared name " + repr_of(name) +
                      ": the data gives it, but the model does not declare it. Declare it in "
                      "the model, e.g. " +
                      declaration_example(name, value));
}

namespace {

// The integer an integral float or an integral numeral stands for; an
// invalid object for any other float or text.
nb::object integral_value(nb::handle value) {
    PyObject* v = value.ptr();
    double d = 0;
    if (PyFloat_Check(v)) {
        d = PyFloat_AS_DOUBLE(v);
    } else {
        // int("6") and float("6.0") alike: the text of a whole number.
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
    }
    if (!std::isfinite(d) || d != std::floor(d))
        return nb::object();
    nb::object i = nb::steal(PyLong_FromDouble(d));
    if (!i.is_valid())
        raise_current();
    return i;
}

} // namespace

nb::object bound_integer(std::string_view site, nb::handle name, nb::handle value) {
    PyObject* v = value.ptr();
    if (PyLong_Check(v))
        return nb::borrow(value);
    if (v == Py_None)
        raise_semantic("Parameter '" + str_of(name) + "' has no value: the data gives None.");
    if (!PyFloat_Check(v) && !PyUnicode_Check(v))
        return nb::object();
    nb::object whole = integral_value(value);
    if (!whole.is_valid())
        raise_semantic(concat({site, " reads parameter '", str_of(name), "', whose value ",
                               repr_of(value), " is not an integer; range bounds take integers."}));
    return whole;
}

void raise_value_error_during(std::string_view message, nb::handle context) {
    nb::object exc = nb::handle(PyExc_ValueError)(make_str(message));
    PyException_SetContext(exc.ptr(), nb::borrow(context).release().ptr());
    PyErr_SetObject(PyExc_ValueError, exc.ptr());
    raise_current();
}

} // namespace zemlo::mip
