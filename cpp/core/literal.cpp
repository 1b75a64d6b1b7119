#include "core/literal.hpp"

#include "core/mipwright.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace zemlo {

namespace {

// ", " between items; two pushes stay inline where an append of a C string
// does not.
inline void put_separator(std::string& out) {
    out.push_back(',');
    out.push_back(' ');
}

// tp_repr of a builtin base type applied to an instance of a subclass: the
// plain value's text, without the subclass's own __repr__.
bool append_base_repr(std::string& out, PyTypeObject* base, nb::handle value) {
    nb::object text = nb::steal(base->tp_repr(value.ptr()));
    if (!text.is_valid())
        raise_current();
    out += utf8(text);
    return true;
}

// Data sections hold many numbers and names: ints that fit a machine word,
// finite floats and plain ASCII strings are written without a temporary str
// object, in exactly the text repr gives them.

bool append_int(std::string& out, nb::handle value) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred())
        raise_current();
    if (overflow)
        return append_base_repr(out, &PyLong_Type, value);
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
    return true;
}

bool append_float(std::string& out, nb::handle value) {
    double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred())
        raise_current();
    if (std::isnan(v)) {
        out += "float('nan')";
        return true;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "float('inf')" : "float('-inf')";
        return true;
    }
    // The shortest digits that read back as v (as float.__repr__ finds
    // them), laid out by repr's rule: positional notation while the decimal
    // point falls within 16 digits of the first one and not more than 3
    // zeros before it, exponent notation with at least two exponent digits
    // otherwise.
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    if (res.ec != std::errc())
        return append_base_repr(out, &PyFloat_Type, value);
    // The text is laid out in a local buffer and appended at once.
    char text[48];
    char* o = text;
    const char* p = sci;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[24];
    int ndigits = 0;
    for (; p < res.ptr && *p != 'e'; ++p) {
        if (*p != '.')
            digits[ndigits++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exponent);
    int point = exponent + 1; // digits before the decimal point
    auto put = [&](const char* from, int count) {
        std::memcpy(o, from, static_cast<size_t>(count));
        o += count;
    };
    if (point <= -4 || point > 16) {
        *o++ = digits[0];
        if (ndigits > 1) {
            *o++ = '.';
            put(digits + 1, ndigits - 1);
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            *o++ = '0';
        o = std::to_chars(o, text + sizeof text, magnitude).ptr;
    } else if (point <= 0) {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', static_cast<size_t>(-point));
        o += -point;
        put(digits, ndigits);
    } else if (point >= ndigits) {
        put(digits, ndigits);
        std::memset(o, '0', static_cast<size_t>(point - ndigits));
        o += point - ndigits;
        *o++ = '.';
        *o++ = '0';
    } else {
        put(digits, point);
        *o++ = '.';
        put(digits + point, ndigits - point);
    }
    out.append(text, static_cast<size_t>(o - text));
    return true;
}

// A string of printable ASCII without single quotes or backslashes reads as
// itself between single quotes; anything else takes repr's own escaping.
bool append_str(std::string& out, nb::handle value) {
    if (!PyUnicode_IS_ASCII(value.ptr()))
        return append_base_repr(out, &PyUnicode_Type, value);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!text)
        raise_current();
    for (Py_ssize_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e || c == '\\' || c == '\'')
            return append_base_repr(out, &PyUnicode_Type, value);
    }
    out += '\'';
    out.append(text, static_cast<size_t>(size));
    out += '\'';
    return true;
}

// The items of a tuple or list (subclasses included), read in place. Each
// item is held while it is written; the length of a list is read afresh at
// each step, as list.__repr__ does, so a list changed meanwhile (by a
// finalizer the writing's allocations set off) is never read out of bounds.
bool append_items(std::string& out, nb::handle seq, nb::object* unsupported) {
    PyObject* s = seq.ptr();
    if (PyTuple_Check(s)) {
        // Immutable, and held by the caller: its items stay alive.
        const Py_ssize_t n = PyTuple_GET_SIZE(s);
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i)
                put_separator(out);
            if (!append_python_literal(out, PyTuple_GET_ITEM(s, i), unsupported))
                return false;
        }
        return true;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(s); ++i) {
        if (i)
            put_separator(out);
        nb::object item = nb::borrow(PyList_GET_ITEM(s, i));
        if (!append_python_literal(out, item, unsupported))
            return false;
    }
    return true;
}

// The items of an iterator, in iteration order, joined with ", ".
bool append_iterator_items(std::string& out, nb::handle iter, nb::object* unsupported) {
    bool first = true;
    while (PyObject* raw = PyIter_Next(iter.ptr())) {
        nb::object element = nb::steal(raw);
        if (!first)
            put_separator(out);
        first = false;
        if (!append_python_literal(out, element, unsupported))
            return false;
    }
    if (PyErr_Occurred())
        raise_current();
    return true;
}

// The items of any iterable, in iteration order, joined with ", ".
bool append_iterated_items(std::string& out, nb::handle iterable, nb::object* unsupported) {
    nb::object iter = nb::steal(PyObject_GetIter(iterable.ptr()));
    if (!iter.is_valid())
        raise_current();
    return append_iterator_items(out, iter, unsupported);
}

// The items of a set or frozenset through the base type's iterator, so that
// a subclass's own __iter__ does not run.
bool append_set_items(std::string& out, nb::handle set, nb::object* unsupported) {
    PyTypeObject* base = PyFrozenSet_Check(set.ptr()) ? &PyFrozenSet_Type : &PySet_Type;
    nb::object iter = nb::steal(base->tp_iter(set.ptr()));
    if (!iter.is_valid())
        raise_current();
    return append_iterator_items(out, iter, unsupported);
}

} // namespace

bool append_python_literal(std::string& out, nb::handle value, nb::object* unsupported) {
    PyObject* v = value.ptr();
    if (v == Py_None) {
        out += "None";
        return true;
    }
    if (PyBool_Check(v)) {
        out += v == Py_True ? "True" : "False";
        return true;
    }
    if (PyLong_Check(v))
        return append_int(out, value);
    if (PyFloat_Check(v))
        return append_float(out, value);
    if (PyUnicode_Check(v))
        return append_str(out, value);

    RecursionGuard guard(" while writing a Python literal");
    if (PyTuple_Check(v)) {
        out += '(';
        if (!append_items(out, value, unsupported))
            return false;
        if (PyTuple_GET_SIZE(v) == 1)
            out += ',';
        out += ')';
        return true;
    }
    if (PyList_Check(v)) {
        out += '[';
        if (!append_items(out, value, unsupported))
            return false;
        out += ']';
        return true;
    }
    if (PyDict_Check(v)) {
        // The entries in the dict's own order, read in place; each key and
        // value is held while it is written.
        out += '{';
        Py_ssize_t pos = 0;
        PyObject *k = nullptr, *val = nullptr;
        bool first = true;
        while (PyDict_Next(v, &pos, &k, &val)) {
            nb::object key = nb::borrow(k), entry = nb::borrow(val);
            if (!first)
                put_separator(out);
            first = false;
            if (!append_python_literal(out, key, unsupported))
                return false;
            out.push_back(':');
            out.push_back(' ');
            if (!append_python_literal(out, entry, unsupported))
                return false;
        }
        out += '}';
        return true;
    }
    if (PyAnySet_Check(v)) {
        bool frozen = PyFrozenSet_Check(v);
        if (PySet_GET_SIZE(v) == 0) {
            out += frozen ? "frozenset()" : "set()";
            return true;
        }
        out += frozen ? "frozenset({" : "{";
        if (!append_set_items(out, value, unsupported))
            return false;
        out += frozen ? "})" : "}";
        return true;
    }
    *unsupported = nb::borrow(value);
    return false;
}

namespace {

std::string value_type_name(nb::handle obj) {
    nb::object name = nb::steal(PyType_GetQualName(Py_TYPE(obj.ptr())));
    if (!name.is_valid())
        raise_current();
    return std::string(utf8(name));
}

} // namespace

std::string python_literal(nb::handle value) {
    std::string out;
    nb::object bad;
    if (!append_python_literal(out, value, &bad))
        raise_type_error("Cannot write a value of type '" + value_type_name(bad) +
                         "' as a Python literal.");
    return out;
}

nb::object element_as_key(nb::handle element) {
    PyObject* e = element.ptr();
    if (!PyList_Check(e) && !PyTuple_Check(e))
        return nb::borrow(element);
    if (PyTuple_CheckExact(e)) {
        // The usual element: a tuple of plain values, which is its own key.
        bool plain = true;
        for (Py_ssize_t i = 0; plain && i < PyTuple_GET_SIZE(e); ++i) {
            PyObject* part = PyTuple_GET_ITEM(e, i);
            plain = !PyList_Check(part) && !PyTuple_Check(part);
        }
        if (plain)
            return nb::borrow(element);
    }
    RecursionGuard guard(" while reading a set element");
    // Own references to the items, taken before any of them is converted.
    nb::object fast = nb::steal(PySequence_Fast(e, "expected a sequence"));
    if (!fast.is_valid())
        raise_current();
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
    std::vector<nb::object> held;
    held.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        held.push_back(nb::borrow(PySequence_Fast_ITEMS(fast.ptr())[i]));
    bool changed = !PyTuple_CheckExact(e);
    std::vector<nb::object> converted;
    converted.reserve(held.size());
    for (const nb::object& item : held) {
        converted.push_back(element_as_key(item));
        changed = changed || !converted.back().is(item);
    }
    if (!changed)
        return nb::borrow(element);
    nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(converted.size())));
    if (!tuple.is_valid())
        raise_current();
    for (size_t i = 0; i < converted.size(); ++i)
        PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), converted[i].release().ptr());
    return tuple;
}

nb::list set_elements(nb::handle iterable) {
    nb::list out;
    if (iterable.is_none())
        return out;
    nb::object iter = nb::steal(PyObject_GetIter(iterable.ptr()));
    if (!iter.is_valid())
        raise_current();
    while (PyObject* raw = PyIter_Next(iter.ptr())) {
        nb::object element = nb::steal(raw);
        out.append(element_as_key(element));
    }
    if (PyErr_Occurred())
        raise_current();
    return out;
}

} // namespace zemlo

namespace zemlo::mip {

namespace {

[[noreturn]] void raise_unwritable(std::string_view decl_name, nb::handle bad) {
    raise_semantic("Declaration '" + std::string(decl_name) + "': a value of type '" +
                   value_type_name(bad) + "' cannot be written as a Python literal.");
}

} // namespace

std::string declaration_literal(nb::handle value, std::string_view decl_name) {
    std::string out;
    nb::object bad;
    if (!append_python_literal(out, value, &bad))
        raise_unwritable(decl_name, bad);
    return out;
}

std::string declaration_literal_items(nb::handle iterable, std::string_view decl_name) {
    std::string out;
    nb::object bad;
    if (!append_iterated_items(out, iterable, &bad))
        raise_unwritable(decl_name, bad);
    return out;
}

} // namespace zemlo::mip
