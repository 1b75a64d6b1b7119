// General helpers: see helpers.hpp.
#include "core/helpers.hpp"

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

// The `iterator` names of the entries of one `iterators` list.
void gather_iterators(nb::handle list, std::unordered_set<std::string>& out) {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(list.ptr()); ++i) {
        nb::object entry = nb::borrow(PySequence_Fast_GET_ITEM(list.ptr(), i));
        if (PyDict_Check(entry.ptr())) {
            Py_ssize_t pos = 0;
            PyObject *k, *v;
            while (PyDict_Next(entry.ptr(), &pos, &k, &v))
                if (is_key(k, "iterator") && PyUnicode_Check(v))
                    out.emplace(utf8(v));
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
    auto entry = [&](PyObject* k, PyObject* v) {
        nb::object value = nb::borrow(v);
        if (is_key(k, "iterators") && (PyList_Check(v) || PyTuple_Check(v)))
            gather_iterators(value, out);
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
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
                continue;
            entry(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
        }
    }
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

void raise_value_error_during(std::string_view message, nb::handle context) {
    nb::object exc = nb::handle(PyExc_ValueError)(make_str(message));
    PyException_SetContext(exc.ptr(), nb::borrow(context).release().ptr());
    PyErr_SetObject(PyExc_ValueError, exc.ptr());
    raise_current();
}

} // namespace zemlo::mip
