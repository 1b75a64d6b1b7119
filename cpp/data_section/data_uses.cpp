// What the data holds that the program can hold but not compute with, handed
// to the run for the translators (Run, expr::refuse_odd_number): per
// parameter, the first text of a parameter whose values are all text and its
// first infinity (kept by the value checks, DataRun::text_values,
// infinite_values), and per field of a set of tuples the first text it
// holds, in whichever element. Text is valid where the model reads it as text (an index, a set
// element, a comparison with text), an infinity where it stands alone as a
// bound; the translators refuse them where the model computes with them.
#include "data_section/data_section.hpp"

#include <string>
#include <vector>

namespace zemlo::mip::data {

namespace {

// Whether any element of `elements` (a list or tuple of tuples, lists or
// dicts, as the data gives them) holds a text. Reads in place.
bool holds_text(nb::handle elements) {
    for (Py_ssize_t e = 0; e < PySequence_Fast_GET_SIZE(elements.ptr()); ++e) {
        PyObject* element = PySequence_Fast_GET_ITEM(elements.ptr(), e);
        if (PyList_Check(element) || PyTuple_Check(element)) {
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(element); ++i)
                if (PyUnicode_Check(PySequence_Fast_GET_ITEM(element, i)))
                    return true;
        } else if (PyDict_Check(element)) {
            Py_ssize_t pos = 0;
            PyObject *k = nullptr, *v = nullptr;
            while (PyDict_Next(element, &pos, &k, &v))
                if (PyUnicode_Check(v))
                    return true;
        }
    }
    return false;
}

// (element, text) of the first text in each field of the set `decl` whose
// elements are tuples of its tuple type, into `out` keyed by (set, field).
// Only a set that holds a text somewhere is read through.
void text_fields_of(const DataRun& run, nb::handle decl, nb::handle out) {
    nb::object set_name = node::opt(decl, "name");
    nb::object type = find_declaration(run.g, node::opt(decl, "tuple_type"), {Kind::tuple_type});
    if (!PyUnicode_Check(set_name.ptr()) || type.is_none())
        return;
    nb::object fields = node::opt(type, "fields");
    if (!PyList_Check(fields.ptr()) && !PyTuple_Check(fields.ptr()))
        return;
    std::vector<nb::object> names;
    for (const nb::object& f : sequence_items(fields))
        names.push_back(is_mapping(f) ? node::opt(f, "name") : nb::none());
    // The elements as the data (or the declaration) gives them: a set of
    // tuples that holds no text anywhere is not read through.
    nb::object given = node::contains(run.working_data, set_name)
                           ? unwrap_elements(item(run.working_data, set_name))
                           : node::opt(decl, "value");
    if (!is_list_or_tuple(given))
        return;
    // The arity check may have read these very elements already.
    PyObject* scanned = PyDict_GetItemWithError(run.tuple_texts.ptr(), set_name.ptr());
    if (!scanned && PyErr_Occurred())
        raise_current();
    const bool text = scanned && PyTuple_GET_ITEM(scanned, 0) == given.ptr()
                          ? PyTuple_GET_ITEM(scanned, 1) == Py_True
                          : holds_text(given);
    if (!text)
        return;
    Labels labels = set_labels(run, set_name, run.working_data);
    if (labels.kind != Labels::Kind::Set || PyList_GET_SIZE(labels.elements.ptr()) == 0)
        return;
    auto part_of = [&](PyObject* element, size_t i) -> PyObject* {
        if (PyTuple_Check(element))
            return static_cast<Py_ssize_t>(i) < PyTuple_GET_SIZE(element)
                       ? PyTuple_GET_ITEM(element, static_cast<Py_ssize_t>(i))
                       : nullptr;
        if (PyDict_Check(element) && PyUnicode_Check(names[i].ptr())) {
            PyObject* v = PyDict_GetItemWithError(element, names[i].ptr());
            if (!v && PyErr_Occurred())
                raise_current();
            return v;
        }
        return nullptr;
    };
    for (size_t i = 0; i < names.size(); ++i) {
        if (!PyUnicode_Check(names[i].ptr()))
            continue;
        for (Py_ssize_t e = 0; e < PyList_GET_SIZE(labels.elements.ptr()); ++e) {
            PyObject* element = PyList_GET_ITEM(labels.elements.ptr(), e);
            PyObject* part = part_of(element, i);
            if (part && PyUnicode_Check(part)) {
                nb::object entry = nb::make_tuple(nb::handle(element), nb::handle(part));
                if (PyDict_SetItem(out.ptr(), nb::make_tuple(set_name, names[i]).ptr(),
                                   entry.ptr()) != 0)
                    raise_current();
                break;
            }
        }
    }
}

} // namespace

void keep_odd_data(DataRun& run) {
    Run* memo = run_of(run.g);
    if (!memo)
        return;
    nb::dict fields;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(run.declarations.ptr()); ++i) {
        nb::handle decl = PyList_GET_ITEM(run.declarations.ptr(), i);
        if (node::is_any(decl, {Kind::set_of_tuples, Kind::set_of_tuples_external, Kind::typed_set,
                                Kind::typed_set_external, Kind::set_declaration}) &&
            truthy(node::opt(decl, "tuple_type")))
            text_fields_of(run, decl, fields);
    }
    if (PyDict_GET_SIZE(fields.ptr()) == 0 && PyDict_GET_SIZE(run.text_values.ptr()) == 0 &&
        PyDict_GET_SIZE(run.infinite_values.ptr()) == 0)
        return;
    memo->text_values = run.text_values;
    memo->infinite_values = run.infinite_values;
    memo->text_fields = std::move(fields);
    memo->note_odd_data();
}

} // namespace zemlo::mip::data
