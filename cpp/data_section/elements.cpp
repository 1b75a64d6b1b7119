// Reading declarations and set elements for the data section: the
// declaration index of a run, set elements made into keys, typed-set
// elements and the set-of-tuples lookup.
#include "data_section/data_section.hpp"


namespace zemlo::mip::data {

// ------------------------------------------------------------ node reading --

bool kind_is(nb::handle node, const char* kind) {
    return str_equals(get(node, key("type")), kind);
}

bool is_typed_set(nb::handle decl) {
    return kind_is(decl, "typed_set") || kind_is(decl, "typed_set_external");
}

bool is_set_of_tuples(nb::handle decl) {
    return kind_is(decl, "set_of_tuples") || kind_is(decl, "set_of_tuples_external");
}

bool has(nb::handle mapping, nb::handle k) {
    int r = PySequence_Contains(mapping.ptr(), k.ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

nb::object dimensions_of(nb::handle decl) {
    nb::object dims = get(decl, key("dimensions"));
    if (dims.is_none())
        return nb::list();
    return dims;
}

Py_ssize_t length_of(nb::handle obj) {
    Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0)
        raise_current();
    return n;
}

// ------------------------------------------------------ declaration index --

void DeclIndex::build(nb::handle declarations) {
    by_name_ = nb::dict();
    for (nb::handle decl : declarations) {
        nb::object name = get(decl, key("name"));
        nb::list fresh;
        PyObject* bucket = PyDict_SetDefault(by_name_.ptr(), name.ptr(), fresh.ptr());
        if (!bucket) {
            // A name that cannot be a key equals no name a lookup uses.
            if (!PyErr_ExceptionMatches(PyExc_TypeError))
                raise_current();
            PyErr_Clear();
            continue;
        }
        if (PyList_Append(bucket, decl.ptr()) != 0)
            raise_current();
    }
}

namespace {

nb::object bucket_of(const nb::dict& index, nb::handle name) {
    PyObject* bucket = nullptr;
    if (PyDict_GetItemRef(index.ptr(), name.ptr(), &bucket) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            raise_current();
        PyErr_Clear();
        return nb::none();
    }
    if (!bucket)
        return nb::none();
    return nb::steal(bucket);
}

} // namespace

nb::object DeclIndex::find(nb::handle name) const {
    nb::object bucket = bucket_of(by_name_, name);
    if (bucket.is_none() || PyList_GET_SIZE(bucket.ptr()) == 0)
        return nb::none();
    return nb::borrow(PyList_GET_ITEM(bucket.ptr(), 0));
}

nb::object DeclIndex::find(nb::handle name, std::initializer_list<const char*> kinds) const {
    nb::object bucket = bucket_of(by_name_, name);
    if (bucket.is_none())
        return nb::none();
    for (nb::handle decl : bucket) {
        nb::object kind = get(decl, key("type"));
        for (const char* k : kinds) {
            if (str_equals(kind, k))
                return nb::borrow(decl);
        }
    }
    return nb::none();
}

void DataRun::record_dict_param(nb::handle name) const {
    nb::object params = g.attr("dict_params");
    if (PyAnySet_Check(params.ptr())) {
        if (PySet_Add(params.ptr(), name.ptr()) != 0)
            raise_current();
    } else {
        params.attr("add")(name);
    }
}

// --------------------------------------------------------------- elements --

nb::object unwrap_elements(nb::handle value) {
    if (!value.is_none() && is_mapping(value) && has(value, key("elements")))
        return item(value, key("elements"));
    return nb::borrow(value);
}

nb::object typed_set_elements(nb::handle decl, nb::handle data) {
    nb::object name = item(decl, key("name"));
    nb::object elements = get(decl, key("value"));
    if (!truthy(elements) && has(data, name))
        elements = item(data, name);
    if (elements.is_none())
        return nb::list();
    return elements;
}

nb::object lookup_tuple_set(const DataRun& run, nb::handle name, nb::handle data) {
    return module_global("TupleSetHelper").attr("get_tuple_set")(name, run.ast, data);
}

} // namespace zemlo::mip::data
