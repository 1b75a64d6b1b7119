// Copies and joins of Python containers: see containers.hpp.
#include "core/containers.hpp"

namespace zemlo::mip {

// Only an exact dict takes the direct copy; a subclass or another mapping goes through a call of
// dict, so its own iteration can take part. The copy is shallow: the values are shared.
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

std::vector<nb::object> sequence_items(nb::handle seq) {
    // A list or tuple comes back as itself, and another iterable is read into a new list; what
    // cannot be iterated is a TypeError with this text.
    nb::object fast = nb::steal(PySequence_Fast(seq.ptr(), "expected a sequence"));
    if (!fast.is_valid())
        raise_current();
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
    std::vector<nb::object> out;
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        out.push_back(nb::borrow(PySequence_Fast_ITEMS(fast.ptr())[i]));
    return out;
}

nb::object tuple_of(const std::vector<nb::object>& items) {
    nb::object t = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!t.is_valid())
        raise_current();
    // PyTuple_SET_ITEM takes over the reference it is given, so each item gets a new one and the
    // vector keeps its own.
    for (size_t i = 0; i < items.size(); ++i)
        PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(items[i].ptr()));
    return t;
}

nb::object concat(nb::handle a, nb::handle b) {
    nb::object r = nb::steal(PyNumber_Add(a.ptr(), b.ptr()));
    if (!r.is_valid())
        raise_current();
    return r;
}

} // namespace zemlo::mip
