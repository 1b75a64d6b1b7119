// General helpers: see helpers.hpp.
#include "core/helpers.hpp"

#include "core/declaration_index.hpp"

#include <cmath>
#include "core/literal.hpp"

namespace zemlo::mip {

namespace {

bool is_ident_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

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

nb::object dict_copy(nb::handle mapping) {
    // dict(d) of a plain dict is its copy.
    nb::object copy = nb::steal(
        PyDict_CheckExact(mapping.ptr())
            ? PyDict_Copy(mapping.ptr())
            : PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), mapping.ptr()));
    if (!copy.is_valid())
        raise_current();
    return copy;
}

nb::object as_tuple(nb::handle seq) {
    nb::object t = nb::steal(PySequence_Tuple(seq.ptr()));
    if (!t.is_valid())
        raise_current();
    return t;
}

nb::object concat(nb::handle a, nb::handle b) {
    nb::object r = nb::steal(PyNumber_Add(a.ptr(), b.ptr()));
    if (!r.is_valid())
        raise_current();
    return r;
}

bool mentions_any_name(std::string_view text, const std::vector<std::string>& names) {
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\'' || c == '"') {
            // Skip a string literal (the generated texts hold only one-line
            // literals written by repr).
            char quote = text[i++];
            while (i < n && text[i] != quote)
                i += text[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (!is_ident_byte(c)) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < n && is_ident_byte(static_cast<unsigned char>(text[i])))
            ++i;
        if (text[start] >= '0' && text[start] <= '9')
            continue; // a number such as 1e5
        std::string_view word = text.substr(start, i - start);
        for (const std::string& name : names)
            if (word == name)
                return true;
    }
    return false;
}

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

std::string name_expr(const Gen& g, nb::handle base_prefix, const char* suffix) {
    return call::_format_name_expr(g, base_prefix, nb::str(suffix));
}

void emit_lines(const Gen& g, std::string_view text) {
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            g.emit(text.substr(start));
            return;
        }
        g.emit(text.substr(start, end - start));
        start = end + 1;
    }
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

void raise_missing_from_data(const Gen& g, std::string_view what, nb::handle name,
                             nb::handle decl, std::string_view detail) {
    std::string message = concat({what, " '", str_of(name), "' ", detail});
    nb::object stray = misspelt_key(g, name);
    if (stray.is_valid())
        message += " The data gives " + repr_of(stray) + ". Did you mean " + repr_of(name) + "?";
    raise_semantic(message, is_mapping(decl) ? node::opt(decl, "lineno") : nb::none());
}

void raise_missing_parameter(const Gen& g, nb::handle decl) {
    nb::object name = node::req(decl, "name");
    if (node::is_any(decl, {Kind::parameter_external_explicit,
                            Kind::parameter_external_explicit_indexed}))
        raise_missing_from_data(g, "Parameter", name, decl,
                                "declared with '= ...' in .mod but not found in .dat file.");
    raise_missing_from_data(g, "Parameter", name, decl,
                            "declared in .mod but not found in .dat file. Add its value to the "
                            ".dat file (" +
                                str_of(name) + " = ...;).");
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

namespace {

// gurobipy's container of variables, whose missing keys raise KeyError
// naming the array. Only a miss reaches __missing__: a present key is read
// as from the plain container.
constexpr const char* kVariableTableClass[] = {
    "class _VarTable(gp.tupledict):",
    "    \"\"\"Variables keyed by index; an index outside them is an error naming them.\"\"\"",
    "    def __missing__(self, key):",
    "        raise KeyError(f'{self.name} has no entry for index {key!r}')",
};

} // namespace

void emit_variable_table(const Gen& g, std::string_view line, std::string_view program_name,
                         nb::handle model_name) {
    if (!g.has(Slot::_variable_table_written)) {
        for (const char* text : kVariableTableClass)
            g.emit(text);
        g.set(Slot::_variable_table_written, nb::bool_(true));
    }
    std::string name(program_name);
    if (line.empty()) {
        g.emit(name + " = _VarTable()");
        g.emit(name + ".name = " + python_literal(model_name));
        return;
    }
    g.emit(line);
    g.emit(name + ".__class__, " + name + ".name = _VarTable, " + python_literal(model_name));
}

} // namespace zemlo::mip
