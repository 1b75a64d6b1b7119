#include "core/names.hpp"

namespace zemlo {

bool is_safe_name(nb::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        return false;
    int ident = PyUnicode_IsIdentifier(name.ptr());
    if (ident < 0)
        raise_current();
    if (!ident)
        return false;
    // The keyword list of the running interpreter, kept for the process.
    static PyObject* kwset = nullptr;
    if (!kwset) {
        nb::object kwlist = nb::module_::import_("keyword").attr("kwlist");
        kwset = PyFrozenSet_New(kwlist.ptr());
        if (!kwset)
            raise_current();
    }
    // Looked up as a plain str, so that a subclass's own __hash__/__eq__
    // cannot hide a keyword.
    nb::object plain = nb::borrow(name);
    if (!PyUnicode_CheckExact(name.ptr())) {
        plain = nb::steal(PyUnicode_FromObject(name.ptr()));
        if (!plain.is_valid())
            raise_current();
    }
    int kw = PySet_Contains(kwset, plain.ptr());
    if (kw < 0)
        raise_current();
    return kw == 0;
}

std::string checked_name(nb::handle name) {
    if (!is_safe_name(name))
        raise_value_error("Invalid name " + repr_of(name) +
                          ": names written into the program must be Python identifiers");
    return std::string(utf8(name));
}

} // namespace zemlo
