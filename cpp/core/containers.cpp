// Copies and joins of Python containers: see containers.hpp.
#include "core/containers.hpp"

namespace zemlo::mip {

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

} // namespace zemlo::mip
