// Reading declarations and set elements for the data section: node reading,
// typed-set elements and the set-of-tuples lookup.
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
