// Reading declarations and set elements for the data section: node reading,
// typed-set elements and the set-of-tuples lookup.
#include "data_section/data_section.hpp"

#include "core/caches.hpp"

#include <algorithm>

namespace zemlo::mip::data {

// ------------------------------------------------------------ node reading --

bool is_typed_set(nb::handle decl) {
    return node::is_any(decl, {Kind::typed_set, Kind::typed_set_external});
}

bool is_set_of_tuples(nb::handle decl) {
    return node::is_any(decl, {Kind::set_of_tuples, Kind::set_of_tuples_external});
}

nb::object dimensions_of(nb::handle decl) {
    nb::object dims = node::opt(decl, "dimensions");
    if (dims.is_none())
        return nb::list();
    return dims;
}

void DataRun::record_dict_param(nb::handle name) const {
    nb::object params = g.get(Slot::dict_params);
    if (PySet_Check(params.ptr())) { // a frozenset has no add: its error below
        if (PySet_Add(params.ptr(), name.ptr()) != 0)
            raise_current();
    } else {
        params.attr("add")(name);
    }
}

// ------------------------------------------------------------ data values --

nb::list dict_entries(nb::handle d) {
    nb::object entries = nb::steal(PyDict_Items(d.ptr()));
    if (!entries.is_valid())
        raise_current();
    return nb::borrow<nb::list>(entries);
}

DictEntries dict_entry_pairs(nb::handle d) {
    if (!PyDict_Check(d.ptr()))
        raise(PyExc_SystemError, "bad internal call: dict expected");
    // Read at once, as dict.items() would copy them: no user code runs
    // while the entries are taken.
    DictEntries out;
    out.reserve(static_cast<size_t>(PyDict_GET_SIZE(d.ptr())));
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(d.ptr(), &pos, &k, &v))
        out.push_back({nb::borrow(k), nb::borrow(v)});
    return out;
}

EntriesAsTaken::EntriesAsTaken(nb::handle d) : dict_(nb::borrow(d)) {
    if (!PyDict_Check(d.ptr()))
        raise(PyExc_SystemError, "bad internal call: dict expected");
    size_ = static_cast<size_t>(PyDict_GET_SIZE(d.ptr()));
    // The dict watcher copies the entries just before the dict changes
    // (before_change); a dict it cannot watch is copied now.
    if (caches::start_reading(d.ptr(), this)) {
        watched_ = true;
        return;
    }
    copy_ = dict_entry_pairs(d);
    copied_ = true;
}

EntriesAsTaken::~EntriesAsTaken() {
    if (watched_)
        caches::stop_reading(this);
}

void EntriesAsTaken::copy() noexcept {
    copied_ = true;
    // The entry being read stays alive whatever becomes of the copy.
    if (key_) {
        held_key_ = nb::borrow(key_);
        held_value_ = nb::borrow(value_);
    }
    try {
        copy_.reserve(size_);
        Py_ssize_t pos = 0;
        PyObject *k = nullptr, *v = nullptr;
        while (PyDict_Next(dict_.ptr(), &pos, &k, &v))
            copy_.push_back({nb::borrow(k), nb::borrow(v)});
    } catch (...) {
        copy_failed_ = true;
    }
}

const DictEntries& EntriesAsTaken::pairs() {
    if (!copied_)
        copy();
    if (copy_failed_)
        raise(PyExc_MemoryError, "out of memory copying a table's entries");
    return copy_;
}

// --------------------------------------------------------------- elements --

nb::object unwrap_elements(nb::handle value) {
    if (!value.is_none() && is_mapping(value) && node::has(value, "elements"))
        return node::req(value, "elements");
    return nb::borrow(value);
}

nb::object typed_set_elements(nb::handle decl, nb::handle data) {
    nb::object name = node::req(decl, "name");
    nb::object elements = node::opt(decl, "value");
    if (!truthy(elements) && node::contains(data, name))
        elements = item(data, name);
    if (elements.is_none())
        return nb::list();
    return elements;
}

nb::object lookup_tuple_set(const DataRun& run, nb::handle name, nb::handle data) {
    return module_global("TupleSetHelper").attr("get_tuple_set")(name, run.ast, data);
}

} // namespace zemlo::mip::data
