// The last branches of the row pass: a parameter with one index whose data
// is a plain list becomes a data table from each index value to the list
// item at the same place, keyed by the elements of a typed set or the
// integers of an inline range (one named-range index), or by the elements
// of a declared or given set (one named-set index). Typed sets met on the
// way are written again with their position dicts.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"

#include "core/identifiers.hpp"

#include <charconv>
#include <limits>
#include <vector>

namespace zemlo::mip::data {

namespace {

// The only dimension of `decl` when the value is a non-empty list and the
// dimension is of the given kind; None otherwise.
nb::object only_dimension(nb::handle decl, nb::handle value, Kind kind) {
    if (!PyList_Check(value.ptr()) || PyList_GET_SIZE(value.ptr()) == 0)
        return nb::none();
    nb::object dims = dimensions_of(decl);
    if (node::length(dims) != 1)
        return nb::none();
    nb::object dim = item(dims, nb::int_(0));
    if (!node::is(dim, kind))
        return nb::none();
    return dim;
}

// key i -> item i; a repeated key keeps its first place and its last item.
nb::dict entries_by_key(const nb::list& keys, const std::vector<nb::object>& items) {
    nb::dict table;
    for (size_t i = 0; i < items.size(); ++i) {
        if (PyDict_SetItem(table.ptr(), PyList_GET_ITEM(keys.ptr(), static_cast<Py_ssize_t>(i)),
                           items[i].ptr()) != 0)
            raise_current();
    }
    return table;
}

void write_keyed(DataRun& run, nb::handle name, const nb::list& keys,
                 const std::vector<nb::object>& items) {
    std::string text = program_name(name);
    emit_table(run, text, entries_by_key(keys, items));
    run.record_dict_param(name);
}

[[noreturn]] void raise_set_size(nb::handle name, size_t items, nb::handle set_name,
                                 Py_ssize_t elements) {
    raise_semantic("Parameter '" + str_of(name) + "' has " + std::to_string(items) +
                   " items but declared set '" + str_of(set_name) + "' has " +
                   std::to_string(elements) + " elements.");
}

// The range's integers as keys, written straight into the line: plain
// decimal text while the labels fit a machine integer, Python ints beyond.
// The list is read in place (no copy of its items); each item is held while
// it is written, and a list that changes its length meanwhile (only a
// finalizer run by the writing's allocations could do that) is an error.
void write_over_range(DataRun& run, nb::handle name, const IntRange& range, nb::handle list) {
    std::string text = program_name(name);
    TextBuf line = open_table(text);
    const Py_ssize_t n = PyList_GET_SIZE(list.ptr());
    const size_t begin = line.size();
    line += '{';
    int overflow = 0;
    long long first = PyLong_AsLongLongAndOverflow(range.start.ptr(), &overflow);
    if (first == -1 && PyErr_Occurred())
        raise_current();
    bool machine = !overflow && first <= std::numeric_limits<long long>::max() - n;
    auto check_length = [&] {
        if (PyList_GET_SIZE(list.ptr()) != n)
            raise(PyExc_RuntimeError,
                  "The data of parameter '" + text + "' changed while it was being written.");
    };
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i == kSampleItems)
            line.expect(static_cast<size_t>(i), static_cast<size_t>(n));
        check_length();
        PyObject* raw = PyList_GET_ITEM(list.ptr(), i);
        if (machine) {
            // The key and, for a float (the usual item), the value in one
            // room: writing a float runs no Python code, so it is read in
            // place.
            const bool plain_float = Py_TYPE(raw) == &PyFloat_Type;
            char* o = line.room(32 + kNumberRoom);
            if (i) {
                *o++ = ',';
                *o++ = ' ';
            }
            o = put_decimal_in_room(o, first + i);
            *o++ = ':';
            *o++ = ' ';
            if (plain_float) {
                line.commit(put_float_text(o, PyFloat_AS_DOUBLE(raw)));
                continue;
            }
            line.commit(o);
        } else {
            if (i)
                line += ", ";
            append_declaration_literal(line, range.label(i), text);
            line += ": ";
        }
        nb::object item = nb::borrow(raw);
        append_declaration_literal(line, item, text);
    }
    check_length();
    line += '}';
    const size_t end = line.size();
    emit_table_line(run, line, begin, end, 1 + line.literal_depth);
    run.record_dict_param(name);
}

// Branch C: one named-range index. True when the entry is finished.
bool over_named_range(DataRun& run, nb::handle name, nb::handle value, nb::handle decl) {
    nb::object dim = only_dimension(decl, value, Kind::named_range_dimension);
    if (dim.is_none())
        return false;
    nb::object range_name = node::req(dim, "name");

    // A typed set that gives elements, in the data or inline.
    nb::object typed =
        find_declaration(run.g, range_name, {Kind::typed_set, Kind::typed_set_external});
    if (truthy(typed) &&
        (node::contains(run.data, range_name) || !node::opt(typed, "value").is_none())) {
        std::vector<nb::object> items = sequence_items(value);
        nb::list keys = set_elements(typed_set_elements(typed, run.data));
        Py_ssize_t m = PyList_GET_SIZE(keys.ptr());
        if (static_cast<size_t>(m) != items.size())
            raise_set_size(name, items.size(), range_name, m);
        write_keyed(run, name, keys, items);
        return true;
    }

    nb::object range_decl = find_declaration(run.g, range_name, {Kind::range_declaration_inline});
    if (truthy(range_decl)) {
        IntRange range;
        range.start = eval_bound_of(run, range_decl, "start", run.working_data, BoundForm::Strict);
        range.end = eval_bound_of(run, range_decl, "end", run.working_data, BoundForm::Strict);
        nb::object expected = range.count();
        const Py_ssize_t n = PyList_GET_SIZE(value.ptr());
        if (!py_equals(expected, nb::int_(n)))
            raise_semantic("Parameter '" + str_of(name) + "' has " + std::to_string(n) +
                           " items but declared range '" + str_of(range_name) + "' expects " +
                           str_of(expected) + ".");
        write_over_range(run, name, range, value);
        return true;
    }
    return false;
}

// Branch D: one named-set index. True when the entry is finished.
bool over_named_set(DataRun& run, nb::handle name, nb::handle value, nb::handle decl) {
    nb::object dim = only_dimension(decl, value, Kind::named_set_dimension);
    if (dim.is_none())
        return false;
    nb::object set_name = node::req(dim, "name");
    std::vector<nb::object> items = sequence_items(value);
    Py_ssize_t known_size = -1; // elements found where the set is declared or given

    nb::object set_decl =
        find_declaration(run.g, set_name,
                         {Kind::set_of_tuples, Kind::set_of_tuples_external, Kind::typed_set,
                          Kind::typed_set_external, Kind::set_declaration});
    if (!set_decl.is_none()) {
        nb::object elements;
        if (is_set_of_tuples(set_decl)) {
            elements = lookup_tuple_set(run, set_name, run.data);
            if (!truthy(elements))
                elements = nb::list();
        } else if (is_typed_set(set_decl)) {
            elements = typed_set_elements(set_decl, run.data);
        } else if (node::contains(run.data, set_name)) {
            elements = item(run.data, set_name);
        } else {
            // A plain set missing from the data and without a value of its
            // own is reported as a set without elements below.
            elements = node::opt(set_decl, "value");
        }
        elements = unwrap_elements(elements);
        if (!elements.is_none()) {
            nb::list keys = set_elements(elements);
            known_size = PyList_GET_SIZE(keys.ptr());
            if (static_cast<size_t>(known_size) == items.size()) {
                write_keyed(run, name, keys, items);
                return true;
            }
        }
    }

    // A typed set's elements are the ones just read, whatever its data says.
    bool typed = !set_decl.is_none() && is_typed_set(set_decl);
    if (!typed && node::contains(run.data, set_name)) {
        // None data is a set without elements.
        nb::list keys = set_elements(unwrap_elements(item(run.data, set_name)));
        Py_ssize_t m = PyList_GET_SIZE(keys.ptr());
        if (static_cast<size_t>(m) == items.size()) {
            write_keyed(run, name, keys, items);
            return true;
        }
        if (known_size < 0)
            known_size = m;
    }

    // The list cannot be matched with its set: stop here rather than leave a
    // program that fails when it runs.
    refuse_set_missing_from_data(run, set_name);
    if (known_size >= 0)
        raise_set_size(name, items.size(), set_name, known_size);
    raise_semantic("Parameter '" + str_of(name) + "' is indexed by set '" + str_of(set_name) +
                   "', which has no elements in the model or the .dat file.");
}

// The table of a nested list whose every level matches its dimension's
// labels, each value under the labels of its positions.
void fill_by_position(nb::handle name, nb::dict& table, const std::vector<nb::object>& dims,
                      const std::vector<Labels>& labels, nb::handle value,
                      std::vector<nb::object>& prefix) {
    RecursionGuard guard(" while reading nested parameter data");
    const size_t level = prefix.size();
    const Labels& here = labels[level];
    std::vector<nb::object> items = sequence_items(value);
    if (!here.fits(static_cast<Py_ssize_t>(items.size())))
        raise_shape_length(name, static_cast<Py_ssize_t>(items.size()),
                           dimension_name(dims[level], here), here.count(),
                           static_cast<Py_ssize_t>(level) + 1);
    const bool last = level + 1 == labels.size();
    for (size_t i = 0; i < items.size(); ++i) {
        prefix.push_back(here.at(static_cast<Py_ssize_t>(i)));
        if (last) {
            nb::object key = tuple_of(prefix);
            if (PyDict_SetItem(table.ptr(), key.ptr(), items[i].ptr()) != 0)
                raise_current();
        } else if (is_list_or_tuple(items[i])) {
            fill_by_position(name, table, dims, labels, items[i], prefix);
        } else {
            raise_shape_scalar(name, static_cast<Py_ssize_t>(labels.size() - level - 1),
                               static_cast<Py_ssize_t>(level) + 2);
        }
        prefix.pop_back();
    }
}

// The last branch: data that no branch before could key, over dimensions
// whose labels are all known, becomes a table too, so that every index is
// read by key (an index outside the data stops the program naming the
// parameter): a list by the labels of its positions, a mapping over one
// dimension as it stands. True when written.
bool by_labels(DataRun& run, nb::handle name, nb::handle value, nb::handle decl) {
    nb::object dims = dimensions_of(decl);
    const Py_ssize_t ndims = node::length(dims);
    if (ndims == 0)
        return false;
    if (PyDict_Check(value.ptr())) {
        if (ndims != 1) {
            // An empty mapping is no table of the earlier passes: it must
            // have no index either.
            if (PyDict_GET_SIZE(value.ptr()) == 0)
                check_table(run, name, value);
            return false;
        }
        // An inline value that is an expression is the declarations' to write.
        if (is_inline_parameter(decl) && node::has(value, "type"))
            return false;
        write_parameter_table(run, name, value, nullptr, false);
        return true;
    }
    if (!PyList_Check(value.ptr()))
        return false;
    std::vector<nb::object> dim_nodes;
    std::vector<Labels> labels;
    for (nb::handle d : dims) {
        dim_nodes.push_back(nb::borrow(d));
        labels.push_back(dimension_labels(run, d, run.working_data));
        if (!labels.back().known())
            return false;
    }
    if (ndims == 1 && labels[0].kind == Labels::Kind::Range) {
        const Py_ssize_t n = PyList_GET_SIZE(value.ptr());
        if (!labels[0].fits(n))
            raise_shape_length(name, n, dimension_name(dim_nodes[0], labels[0]), labels[0].count(),
                               1);
        write_over_range(run, name, labels[0].range, value);
        return true;
    }
    nb::dict table;
    std::vector<nb::object> prefix;
    fill_by_position(name, table, dim_nodes, labels, value, prefix);
    if (ndims == 1) {
        // One index: the label itself is the key.
        nb::dict plain;
        for (const DictEntry& entry : dict_entry_pairs(table))
            if (PyDict_SetItem(plain.ptr(), PyTuple_GET_ITEM(entry.key.ptr(), 0),
                               entry.value.ptr()) != 0)
                raise_current();
        table = plain;
    }
    write_parameter_table(run, name, table, nullptr, false);
    return true;
}

} // namespace

void list_parameter_branches(DataRun& run, nb::handle name, nb::handle value) {
    bool is_param = node::contains(run.param_decl_map, name);
    nb::object decl = is_param ? item(run.param_decl_map, name) : nb::object(nb::none());
    if (is_param)
        module_global("logger").attr("debug")(
            "_generate_data_declarations: Emitting parameter %s type=%s dims=%s", name,
            node::opt(decl, "type"), node::opt(decl, "dimensions"));

    nb::object typed = find_declaration(run.g, name, {Kind::typed_set, Kind::typed_set_external});
    if (!typed.is_none()) {
        emit_typed_set(run, program_name(name), typed_set_elements(typed, run.data));
        return;
    }
    if (!is_param)
        return;
    if (over_named_range(run, name, value, decl))
        return;
    if (over_named_set(run, name, value, decl))
        return;
    by_labels(run, name, value, decl);
}

} // namespace zemlo::mip::data
