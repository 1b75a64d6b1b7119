// Sets whose data must fit before anything is written from it: the elements
// of a set of a declared tuple type hold one value per field.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"
#include "declarations/declarations.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace zemlo::mip::data {

namespace {

// The field names of the tuple type `type_name` declared in the model, or
// an invalid object when no tuple type of that name is declared (or its
// fields are no list).
nb::object declared_fields(const DataRun& run, nb::handle type_name) {
    if (type_name.is_none())
        return nb::object();
    nb::object decl = find_declaration(run.g, type_name, {Kind::tuple_type});
    if (decl.is_none())
        return nb::object();
    nb::object fields = node::opt(decl, "fields");
    if (!PyList_Check(fields.ptr()) && !PyTuple_Check(fields.ptr()))
        return nb::object();
    nb::list names;
    for (nb::handle f : fields)
        names.append(is_mapping(f) ? node::opt(f, "name") : nb::none());
    return names;
}

// A NaN field makes an element that equals no element, itself included: the
// model could neither find it in its set nor compute with the field.
[[noreturn]] void refuse_nan_field(nb::handle set_name, const std::string& where, PyObject* element,
                                   nb::handle fields, Py_ssize_t f) {
    nb::object held = nb::borrow(element); // held while the message is made
    raise_semantic("Set '" + str_of(set_name) + "'" + where + " has the element " + repr_of(held) +
                   " whose field '" + str_of(PyList_GET_ITEM(fields.ptr(), f)) +
                   "' is NaN, where a number is expected.");
}

// Every element of `elements` (a list or tuple) holds one value per field:
// a tuple or list of as many items as the tuple type has fields, none of
// them NaN (the fields are not read again where `read_fields` is false).
// Returns whether a field holds a text.
bool check_arity(nb::handle set_name, const std::string& where, nb::handle elements,
                 nb::handle type_name, nb::handle fields, bool read_fields = true) {
    if (!PyList_Check(elements.ptr()) && !PyTuple_Check(elements.ptr()))
        return true; // not read: taken as holding text
    const Py_ssize_t nfields = PyList_GET_SIZE(fields.ptr());
    bool text = false;
    // Read in place: nothing below runs Python code before an error.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(elements.ptr()); ++i) {
        PyObject* e = PySequence_Fast_GET_ITEM(elements.ptr(), i);
        const bool sequence = PyList_Check(e) || PyTuple_Check(e);
        if (sequence && PySequence_Fast_GET_SIZE(e) == nfields) {
            for (Py_ssize_t f = 0; read_fields && f < nfields; ++f) {
                PyObject* v = PySequence_Fast_GET_ITEM(e, f);
                if (PyUnicode_Check(v))
                    text = true;
                else if (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v)))
                    refuse_nan_field(set_name, where, e, fields, f);
            }
            continue;
        }
        nb::object element = nb::borrow(e); // held while the message is made
        const Py_ssize_t values = sequence ? PySequence_Fast_GET_SIZE(e) : 0;
        std::string names;
        for (Py_ssize_t f = 0; f < nfields; ++f)
            names += (f ? ", " : "") + str_of(PyList_GET_ITEM(fields.ptr(), f));
        std::string shape =
            sequence ? "with " + std::to_string(values) + " value" + (values == 1 ? "" : "s")
                     : "which is not a tuple";
        raise_semantic("Set '" + str_of(set_name) + "'" + where + " has the element " +
                       repr_of(element) + ", " + shape + ", where tuple type '" +
                       str_of(type_name) + "' has " + std::to_string(nfields) + " field" +
                       (nfields == 1 ? "" : "s") + " (" + names + ").");
    }
    return text;
}

// Keeps what the arity check found of the elements of `name`.
void keep_tuple_texts(DataRun& run, nb::handle name, nb::handle elements, bool text) {
    if (PyDict_SetItem(run.tuple_texts.ptr(), name.ptr(),
                       nb::make_tuple(elements, nb::bool_(text)).ptr()) != 0)
        raise_current();
}

} // namespace

void set_data_check(DataRun& run) {
    for (nb::handle decl : run.declarations) {
        if (!is_mapping(decl))
            continue;
        const Kind k = node::kind(decl);
        const bool typed = k == Kind::typed_set || k == Kind::typed_set_external;
        const bool tuples = k == Kind::set_of_tuples || k == Kind::set_of_tuples_external;
        const bool array = k == Kind::set_of_tuples_array_external;
        if (!typed && !tuples && !array && k != Kind::set_declaration)
            continue;
        run.where->at(-1, decl);
        nb::object name = node::opt(decl, "name");
        if (name.is_none())
            continue;
        const bool given = node::contains(run.data, name);
        if (k == Kind::set_declaration || (!given && array))
            continue;
        nb::object type_name = node::opt(decl, "tuple_type");
        nb::object fields = declared_fields(run, type_name);
        if (!fields.is_valid())
            continue;
        if (typed) {
            nb::object elements = typed_set_elements(decl, run.data);
            keep_tuple_texts(run, name, elements,
                             check_arity(name, "", elements, type_name, fields));
            continue;
        }
        nb::object value = given ? item(run.data, name) : node::opt(decl, "value");
        if (array) {
            if (PyDict_Check(value.ptr())) {
                for (const DictEntry& entry : dict_entry_pairs(value))
                    check_arity(name, " at index " + repr_of(entry.key),
                                unwrap_elements(entry.value), type_name, fields);
            } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
                std::vector<nb::object> sets = sequence_items(value);
                for (size_t i = 0; i < sets.size(); ++i)
                    check_arity(name, " at position " + std::to_string(i + 1),
                                unwrap_elements(sets[i]), type_name, fields);
            }
            continue;
        }
        nb::object elements = unwrap_elements(value);
        // The repeated-element check may have found every element a tuple
        // of ints: then no field holds a text or a NaN.
        bool ints_only = false;
        for (const DataRun::TupleSetAhead& ahead : run.tuple_sets_ahead)
            ints_only = ints_only || (ahead.source.is(elements) && ahead.ints_only);
        keep_tuple_texts(run, name, elements,
                         check_arity(name, "", elements, type_name, fields, !ints_only));
    }
}

void refuse_set_missing_from_data(const DataRun& run, nb::handle set_name) {
    nb::object decl =
        find_declaration(run.g, set_name,
                         KindSet{Kind::set_declaration, Kind::typed_set, Kind::typed_set_external,
                                 Kind::set_of_tuples, Kind::set_of_tuples_external,
                                 Kind::set_of_tuples_array_external});
    if (!decl.is_none() && set_missing_from_data(run.data, decl, set_name))
        raise_set_not_in_data(run.g, decl);
}

} // namespace zemlo::mip::data
