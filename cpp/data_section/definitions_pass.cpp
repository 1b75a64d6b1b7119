// The definitions pass: registers tuple types and writes the sets of tuples,
// the arrays of sets of tuples, the typed sets with their position dicts and
// the arrays of tuple records, in model order. The data section runs it
// twice; both runs read the data dictionary handed to the section.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"
#include "core/identifiers.hpp"

#include <utility>
#include <vector>

namespace zemlo::mip::data {

namespace {

using Pair = std::pair<nb::object, nb::object>; // (index key, entry)

// The index keys that list data is paired with: the elements of the
// indexing set, or the integers of a range.
struct IndexValues {
    enum Kind { None, Elements, Range } kind = None;
    nb::list elements;
    IntRange range;
};

// The index values of the set named `set_name`: a typed set's elements (by
// the one precedence of typed sets), a set's data (a set of tuples held as
// {"elements": [...]} is unwrapped; a range given as range_data gives its
// integers), or the bounds of an inline range the data does not give.
IndexValues index_values(const DataRun& run, nb::handle set_name) {
    IndexValues out;
    if (set_name.is_none())
        return out;
    nb::object typed =
        find_declaration(run.g, set_name, {Kind::typed_set, Kind::typed_set_external});
    if (!typed.is_none()) {
        out.kind = IndexValues::Elements;
        out.elements = set_elements(typed_set_elements(typed, run.data));
        return out;
    }
    if (node::contains(run.data, set_name)) {
        nb::object value = unwrap_elements(item(run.data, set_name));
        if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
            out.kind = IndexValues::Elements;
            out.elements = set_elements(value);
        } else if (PyDict_Check(value.ptr()) && node::is(value, Kind::range_data) &&
                   node::has(value, "start") && node::has(value, "end")) {
            out.kind = IndexValues::Range;
            out.range.start = nb::steal(PyNumber_Long(node::req(value, "start").ptr()));
            if (!out.range.start.is_valid())
                raise_current();
            out.range.end = nb::steal(PyNumber_Long(node::req(value, "end").ptr()));
            if (!out.range.end.is_valid())
                raise_current();
        }
        return out;
    }
    nb::object range = find_declaration(run.g, set_name, {Kind::range_declaration_inline});
    if (!range.is_none()) {
        out.kind = IndexValues::Range;
        out.range.start = eval_bound_of(run, range, "start", run.data, BoundForm::Strict);
        out.range.end = eval_bound_of(run, range, "end", run.data, BoundForm::Strict);
    }
    return out;
}

// Each entry of `data_value` with its index key: a mapping's items sorted by
// key; list data paired position by position with the index values when
// they are exactly as many; otherwise numbered from 1.
std::vector<Pair> pair_entries(const DataRun& run, nb::handle data_value, nb::handle set_name) {
    std::vector<Pair> pairs;
    if (is_mapping(data_value)) {
        nb::object items = nb::steal(PySequence_List(data_value.attr("items")().ptr()));
        if (!items.is_valid())
            raise_current();
        nb::object by_key = nb::module_::import_("operator").attr("itemgetter")(0);
        items.attr("sort")(nb::arg("key") = by_key); // stable, by key only
        for (nb::handle pair : items)
            pairs.emplace_back(item(pair, nb::int_(0)), item(pair, nb::int_(1)));
        return pairs;
    }

    IndexValues index = index_values(run, set_name);
    std::vector<nb::object> entries;
    auto read_entries = [&] {
        for (nb::handle entry : data_value)
            entries.push_back(nb::borrow(entry));
    };
    if (index.kind == IndexValues::Elements) {
        Py_ssize_t n = node::length(data_value);
        if (n == PyList_GET_SIZE(index.elements.ptr())) {
            read_entries();
            for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(n); ++i)
                pairs.emplace_back(index.elements[i], entries[i]);
            return pairs;
        }
    } else if (index.kind == IndexValues::Range) {
        Py_ssize_t n = node::length(data_value);
        if (py_equals(index.range.count(), nb::int_(n))) {
            read_entries();
            for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(n); ++i)
                pairs.emplace_back(index.range.label(static_cast<Py_ssize_t>(i)), entries[i]);
            return pairs;
        }
    }
    read_entries();
    for (size_t i = 0; i < entries.size(); ++i)
        pairs.emplace_back(nb::int_(static_cast<Py_ssize_t>(i + 1)), entries[i]);
    return pairs;
}

void store(nb::handle mapping, nb::handle k, nb::handle value) {
    if (PyDict_SetItem(mapping.ptr(), k.ptr(), value.ptr()) != 0)
        raise_current();
}

// index key -> record (field name -> value, in field order); a field the
// entry does not give is left out.
nb::dict tuple_array_records(const DataRun& run, nb::handle data_value,
                             const std::vector<nb::object>& field_names, nb::handle set_name) {
    nb::dict records;
    for (const Pair& pair : pair_entries(run, data_value, set_name)) {
        nb::dict record;
        const nb::object& entry = pair.second;
        if (is_mapping(entry)) {
            for (const nb::object& field : field_names) {
                if (node::contains(entry, field))
                    store(record, field, item(entry, field));
            }
        } else if (!field_names.empty()) {
            Py_ssize_t n = node::length(entry);
            for (Py_ssize_t i = 0; i < n && i < static_cast<Py_ssize_t>(field_names.size()); ++i)
                store(record, field_names[static_cast<size_t>(i)], item(entry, nb::int_(i)));
        }
        store(records, pair.first, record);
    }
    return records;
}

// index key -> list of the entry's elements (lists as tuples, as the
// program's sets hold them); a false entry gives an empty list.
nb::dict tuple_set_array_records(const DataRun& run, nb::handle data_value, nb::handle set_name) {
    nb::dict records;
    for (const Pair& pair : pair_entries(run, data_value, set_name)) {
        nb::list elements = truthy(pair.second) ? set_elements(pair.second) : nb::list();
        store(records, pair.first, elements);
    }
    return records;
}

// A set of tuples as the lookup returns it, its list elements made tuples.
nb::object tuple_set_value(nb::handle result) {
    if (PyList_Check(result.ptr()))
        return set_elements(result);
    if (PyTuple_Check(result.ptr())) {
        nb::list elements = set_elements(result);
        nb::object tuple = nb::steal(PyList_AsTuple(elements.ptr()));
        if (!tuple.is_valid())
            raise_current();
        return tuple;
    }
    return nb::borrow(result);
}

void define_tuple_type(const DataRun& run, nb::handle decl) {
    nb::object fields = node::req(decl, "fields");
    nb::object types = run.g.made<nb::dict>(Slot::tuple_types);
    nb::object name = node::req(decl, "name");
    if (PyObject_SetItem(types.ptr(), name.ptr(), fields.ptr()) != 0)
        raise_current();
}

// The same name, the same elements in the same order (`r` a list or tuple;
// `seen` a TupleSetLine or a TupleSetAhead).
template <typename Seen> bool same_set(const Seen& seen, nb::handle name, PyObject* r) {
    if (!PyUnicode_CheckExact(name.ptr()) || PyUnicode_Compare(seen.name.ptr(), name.ptr()) != 0)
        return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(r);
    if (n != PyTuple_GET_SIZE(seen.elements.ptr()))
        return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PySequence_Fast_GET_ITEM(r, i) != PyTuple_GET_ITEM(seen.elements.ptr(), i))
            return false;
    }
    return true;
}

// The line the repeated-element check wrote for this set, when it holds
// these very elements (a list, as it was read there) after this text.
DataRun::TupleSetAhead* line_written_ahead(DataRun& run, nb::handle name, PyObject* r,
                                           std::string_view text) {
    if (!PyList_CheckExact(r))
        return nullptr;
    for (DataRun::TupleSetAhead& ahead : run.tuple_sets_ahead) {
        if (!ahead.elements.is_valid() || ahead.begin != text.size() + 3 ||
            ahead.line.view().substr(0, text.size()) != text || !same_set(ahead, name, r))
            continue;
        return &ahead;
    }
    return nullptr;
}

void define_set_of_tuples(DataRun& run, nb::handle decl) {
    nb::object name = node::req(decl, "name");
    nb::object result = lookup_tuple_set(run, name, run.data);
    if (!truthy(result)) {
        // A set the data (or the model) gives without elements is an empty
        // list, which loops, sums and arrays over it read as such.
        if (node::contains(run.data, name) || !node::opt(decl, "value").is_none())
            run.g.emit(program_name(name) + " = []");
        return;
    }
    std::string text = program_name(name);
    PyObject* r = result.ptr();
    const bool sequence = PyList_CheckExact(r) || PyTuple_CheckExact(r);
    if (sequence) {
        for (const DataRun::TupleSetLine& seen : run.tuple_set_lines) {
            if (same_set(seen, name, r) && run.g.emit_literal_again(seen.line))
                return;
        }
    }
    if (DataRun::TupleSetAhead* ahead = line_written_ahead(run, name, r, text)) {
        nb::object kept = std::move(ahead->elements);
        nb::object written =
            run.g.emit_literal(std::move(ahead->line), ahead->begin, ahead->end, ahead->depth);
        if (written.is_valid())
            run.tuple_set_lines.push_back({name, kept, written});
        return;
    }
    // A line written ahead for this name that does not fit is let go
    // before the set is written afresh: the two are never held at once.
    if (PyUnicode_CheckExact(name.ptr()))
        std::erase_if(run.tuple_sets_ahead, [&](const DataRun::TupleSetAhead& ahead) {
            return PyUnicode_Compare(ahead.name.ptr(), name.ptr()) == 0;
        });
    TextBuf line;
    line += text;
    line += " = ";
    const size_t begin = line.size();
    int around = 0; // brackets written here around the literals
    // Whether every element is an inert tuple (inert_tuple), written as it
    // stands: then no Python code has run since the lookup, and the
    // elements as written are kept, as a tuple, for the second pass.
    bool inert = true;
    if (sequence) {
        // The elements written as they are read, each made a key: no list
        // of the converted elements. A list is read in place, each element
        // held while it is converted and written.
        const bool list = PyList_CheckExact(r);
        around = 1;
        line += list ? '[' : '(';
        Py_ssize_t i = 0;
        for (; i < PySequence_Fast_GET_SIZE(r); ++i) {
            if (i == kSampleItems)
                line.expect(static_cast<size_t>(i),
                            static_cast<size_t>(PySequence_Fast_GET_SIZE(r)));
            if (i)
                line += ", ";
            PyObject* raw = PySequence_Fast_GET_ITEM(r, i);
            // An inert tuple is immutable, and held by the sequence, which
            // nothing can change while such elements are written: its own
            // key. Those of ints, floats and strs are written at once.
            if (inert && PyTuple_CheckExact(raw) && append_plain_literal(line, raw))
                continue;
            if (inert && inert_tuple(raw)) {
                append_declaration_literal(line, raw, text);
                continue;
            }
            inert = false;
            nb::object element = nb::borrow(raw);
            append_declaration_literal(line, element_as_key(element), text);
        }
        if (!list && i == 1)
            line += ',';
        line += list ? ']' : ')';
    } else {
        append_declaration_literal(line, tuple_set_value(result), text);
    }
    nb::object kept;
    if (sequence && inert && PyUnicode_CheckExact(name.ptr())) {
        kept = nb::steal(PySequence_Tuple(r));
        if (!kept.is_valid())
            raise_current();
    }
    const size_t end = line.size();
    const int depth = around + line.literal_depth;
    nb::object written = run.g.emit_literal(std::move(line), begin, end, depth);
    if (kept.is_valid() && written.is_valid())
        run.tuple_set_lines.push_back({name, kept, written});
}

void define_set_of_tuples_array(DataRun& run, nb::handle decl) {
    nb::object name = node::req(decl, "name");
    nb::object dims = node::opt(decl, "dimensions");
    if (!truthy(dims))
        dims = nb::list();
    nb::object set_name = nb::none();
    if (node::length(dims) == 1) {
        nb::object dim = item(dims, nb::int_(0));
        if (node::is(dim, Kind::named_range_dimension) || node::is(dim, Kind::named_set_dimension))
            set_name = node::opt(dim, "name");
    }
    if (!node::contains(run.data, name))
        return;
    nb::object value = item(run.data, name);
    if (value.is_none())
        return;
    std::string text = program_name(name);
    emit_table(run, text, tuple_set_array_records(run, value, set_name));
}

void define_typed_set(const DataRun& run, nb::handle decl) {
    nb::object name = node::req(decl, "name");
    emit_typed_set(run, program_name(name), typed_set_elements(decl, run.data));
}

void define_tuple_array(DataRun& run, nb::handle decl) {
    nb::object name = node::req(decl, "name");
    nb::object type_name = node::req(decl, "tuple_type");
    nb::object set_name = node::req(decl, "index_set");
    if (!node::contains(run.data, name))
        return;
    nb::object value = item(run.data, name);
    if (value.is_none())
        return;
    if (!run.g.has(Slot::tuple_types))
        return;
    nb::object types = run.g.get(Slot::tuple_types);
    if (!node::contains(types, type_name))
        return;
    std::vector<nb::object> field_names;
    for (nb::handle field : item(types, type_name))
        field_names.push_back(node::req(field, "name"));
    std::string text = program_name(name);
    emit_table(run, text, tuple_array_records(run, value, field_names, set_name));
}

} // namespace

void definitions_pass(DataRun& run) {
    if (!run.has_declarations)
        return;
    for (nb::handle decl : run.declarations) {
        run.where->at(-1, decl);
        const Kind k = node::kind(decl);
        if (k == Kind::tuple_type)
            define_tuple_type(run, decl);
        else if (k == Kind::set_of_tuples || k == Kind::set_of_tuples_external)
            define_set_of_tuples(run, decl);
        else if (k == Kind::set_of_tuples_array_external)
            define_set_of_tuples_array(run, decl);
        else if (k == Kind::typed_set || k == Kind::typed_set_external)
            define_typed_set(run, decl);
        else if (k == Kind::tuple_array || k == Kind::tuple_array_external)
            define_tuple_array(run, decl);
    }
    // Lines written ahead and not taken (the first pass takes each it can).
    run.tuple_sets_ahead.clear();
}

} // namespace zemlo::mip::data
