// Parameters indexed by a set and then a range, given as rows over the
// range: a mapping from element to row, a list of [element, row] pairs, or a
// list of rows in the order of the set's elements. Each becomes one data
// table keyed by (element, range value). Also the bounds of a named range.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"

#include <vector>

namespace zemlo::mip::data {

IntRange get_range_bounds(const DataRun& run, nb::handle rng_dim) {
    nb::object start = node::opt(rng_dim, "start");
    nb::object end = node::opt(rng_dim, "end");
    IntRange range;
    if (is_mapping(start) && is_mapping(end)) {
        range.start = eval_bound_of(run, rng_dim, "start", run.working_data, BoundForm::Lenient);
        range.end = eval_bound_of(run, rng_dim, "end", run.working_data, BoundForm::Lenient);
        return range;
    }
    nb::object name = node::opt(rng_dim, "name");
    nb::object decl = find_declaration(run.g, name, {Kind::range_declaration_inline});
    if (!decl.is_none() && is_mapping(decl)) {
        range.start = eval_bound_of(run, decl, "start", run.working_data, BoundForm::Lenient);
        range.end = eval_bound_of(run, decl, "end", run.working_data, BoundForm::Lenient);
        return range;
    }
    nb::object value = nb::none();
    if (node::contains(run.working_data, name))
        value = item(run.working_data, name);
    if (PyDict_Check(value.ptr()) && node::kind(value) == Kind::range_data) {
        range.start = nb::steal(PyNumber_Long(node::req(value, "start").ptr()));
        if (!range.start.is_valid())
            raise_current();
        range.end = nb::steal(PyNumber_Long(node::req(value, "end").ptr()));
        if (!range.end.is_valid())
            raise_current();
        return range;
    }
    raise_semantic("Named range '" + str_of(name) + "' has no bounds.");
}

namespace {

// The declaration's two dimensions when they are a named set followed by a
// named range; an empty list otherwise.
nb::object set_then_range(nb::handle decl) {
    nb::object dims = dimensions_of(decl); // None is no dimension
    if (node::length(dims) != 2)
        return nb::list();
    nb::object first = item(dims, nb::int_(0));
    nb::object second = item(dims, nb::int_(1));
    if (node::kind(first) != Kind::named_set_dimension ||
        node::kind(second) != Kind::named_range_dimension)
        return nb::list();
    return dims;
}

void store(nb::dict& table, nb::handle element, nb::handle label, nb::handle value) {
    nb::object key = nb::steal(PyTuple_Pack(2, element.ptr(), label.ptr()));
    if (!key.is_valid())
        raise_current();
    if (PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()) != 0)
        raise_current();
}

// The row's items under (element, start + j); false when the row is no list
// or tuple or its length is not the range's. An item that is itself a list,
// tuple or mapping is deeper than the two dimensions: refused.
bool store_row(nb::handle name, nb::dict& table, nb::handle element, nb::handle row,
               const IntRange& range, const nb::object& count) {
    if (!is_list_or_tuple(row))
        return false;
    std::vector<nb::object> items = sequence_items(row);
    if (!py_equals(count, nb::int_(items.size())))
        return false;
    for (size_t j = 0; j < items.size(); ++j) {
        nb::object label = range.label(static_cast<Py_ssize_t>(j));
        if (is_list_or_tuple(items[j]) || PyDict_Check(items[j].ptr())) {
            nb::object key = nb::steal(PyTuple_Pack(2, element.ptr(), label.ptr()));
            if (!key.is_valid())
                raise_current();
            raise_too_deep(name, 2, key);
        }
        store(table, element, label, items[j]);
    }
    return true;
}

// Branch A: rows keyed by element. True when written.
bool rows_by_element(DataRun& run, nb::handle name, nb::handle value, nb::handle decl) {
    if (!PyDict_Check(value.ptr()))
        return false;
    nb::object dims = set_then_range(decl);
    if (node::length(dims) != 2)
        return false;
    // Rows under every key; the test reads the dict in place (it runs no
    // Python code), and only a dict that passes it is copied.
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *val = nullptr;
    while (PyDict_Next(value.ptr(), &pos, &key, &val)) {
        if (!is_list_or_tuple(val))
            return false;
    }
    nb::object entries = nb::steal(PyDict_Items(value.ptr()));
    if (!entries.is_valid())
        raise_current();
    IntRange range = get_range_bounds(run, item(dims, nb::int_(1)));
    nb::object count = range.count();
    nb::dict table;
    for (nb::handle entry : entries) {
        nb::handle k = PyTuple_GET_ITEM(entry.ptr(), 0);
        nb::handle row = PyTuple_GET_ITEM(entry.ptr(), 1);
        if (!store_row(name, table, element_as_key(k), row, range, count))
            raise_semantic("Parameter '" + str_of(name) + "' row for key " + str_of(k) +
                           " has length " + std::to_string(node::length(row)) + "; expected " +
                           str_of(count) + ".");
    }
    write_parameter_table(run, name, table, nullptr, false);
    return true;
}

// Branch B: [element, row] pairs, else rows in the set's order. True when
// written.
bool rows_in_a_list(DataRun& run, nb::handle name, nb::handle value, nb::handle decl) {
    if (!PyList_Check(value.ptr()) || PyList_GET_SIZE(value.ptr()) == 0)
        return false;
    nb::object dims = set_then_range(decl);
    if (node::length(dims) != 2)
        return false;
    nb::object set_name = node::req(item(dims, nb::int_(0)), "name");
    nb::object found = lookup_tuple_set(run, set_name, run.working_data);
    // Elements as the program's sets hold them: a list as a tuple, a single
    // value as itself.
    nb::list elements = truthy(found) ? set_elements(found) : nb::list();
    IntRange range = get_range_bounds(run, item(dims, nb::int_(1)));
    nb::object count = range.count();
    std::vector<nb::object> rows = sequence_items(value);

    bool pairs = true;
    for (const nb::object& r : rows)
        pairs = pairs && is_list_or_tuple(r) && node::length(r) == 2;
    if (pairs) {
        nb::dict table;
        bool ok = true;
        for (const nb::object& pair : rows) {
            std::vector<nb::object> parts = sequence_items(pair);
            if (!store_row(name, table, element_as_key(parts[0]), parts[1], range, count)) {
                ok = false;
                break;
            }
        }
        if (ok && PyDict_GET_SIZE(table.ptr()) > 0) {
            write_parameter_table(run, name, table,
                                  "Emitting tuple-range flattened dict for '%s' with %d entries",
                                  false);
            return true;
        }
    }

    if (PyList_GET_SIZE(elements.ptr()) != static_cast<Py_ssize_t>(rows.size()))
        return false;
    for (const nb::object& r : rows) {
        if (!is_list_or_tuple(r) || !py_equals(count, nb::int_(node::length(r))))
            return false;
    }
    nb::dict table;
    for (size_t i = 0; i < rows.size(); ++i)
        store_row(name, table, PyList_GET_ITEM(elements.ptr(), static_cast<Py_ssize_t>(i)), rows[i],
                  range, count);
    write_parameter_table(run, name, table,
                          "Emitting row-major flattened dict for '%s' with %d entries", false);
    return true;
}

} // namespace

bool set_by_range_branches(DataRun& run, nb::handle name, nb::handle value) {
    if (!node::contains(run.param_decl_map, name))
        return false;
    nb::object decl = item(run.param_decl_map, name);
    if (rows_by_element(run, name, value, decl))
        return true;
    return rows_in_a_list(run, name, value, decl);
}

} // namespace zemlo::mip::data
