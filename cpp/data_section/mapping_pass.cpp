// The mapping pass: parameter data given as a mapping becomes one data table
// keyed by index tuples. Three shapes are tried in turn:
//   - keys that are index tuples (or, for two sets, a row over the second
//     set under each element of the first);
//   - mappings nested to any depth, mixed with lists, one level per
//     dimension, flattened against the labels of each dimension;
//   - list data that no earlier pass wrote is checked against the declared
//     dimensions.
// Lists are matched with the labels of their dimension (a set's elements, a
// range's values) exactly as the shape check matches them, and data nested
// deeper than the dimensions is refused: a table that indexing cannot use
// is never written.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"

#include <optional>
#include <vector>

namespace zemlo::mip::data {

namespace {

bool is_nested(nb::handle v) {
    return is_list_or_tuple(v) || PyDict_Check(v.ptr());
}

void store(nb::dict& table, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()) != 0)
        raise_current();
}

// The Exception family is what a guarded block gives up on; the shape
// errors (SemanticError) and anything outside the family go through.
bool gives_up_on(const nb::python_error& e) {
    return e.matches(PyExc_Exception) && !is_semantic_error(e);
}

// ------------------------------------------------------------ tuple keys --

enum class Outcome { Written, Next };

class TupleKeys {
  public:
    TupleKeys(DataRun& run, nb::handle name, nb::handle value)
        : run_(run), name_(name), value_(value) {}

    Outcome run() {
        nb::object dims = node::opt(item(run_.param_decl_map, name_), "dimensions");
        run_.dims = truthy(dims) ? dims : nb::object(nb::list());
        ndims_ = node::length(run_.dims);
        entries_.emplace(value_);

        enum class Shape { Scalar, Rows, Fallback, TooDeep, Nested } shape;
        nb::object table;
        nb::object deep_key;
        bool has_list_vals = false, deep = false, all_full = true;
        // The usual table, keyed by plain tuples, is read in one walk: the
        // keys' lengths and the facts of the shape test together. An error
        // of the shape test waits until every length has been seen, so that
        // a key of the wrong length still sends the data on to the next
        // shape first; a key of another type sends the walk back to the
        // general path below, which starts afresh.
        bool walked = PyList_CheckExact(run_.dims.ptr());
        std::optional<nb::python_error> failed;
        if (walked) {
            for (nb::handle d : run_.dims)
                dims_.push_back(nb::borrow(d));
            bool other_length = false;
            entries_->each([&](PyObject* k, PyObject* v) {
                if (!PyTuple_CheckExact(k)) {
                    walked = false;
                    return false;
                }
                if (PyTuple_GET_SIZE(k) != ndims_) {
                    other_length = true;
                    return false;
                }
                if (failed)
                    return true;
                try {
                    shape_facts(k, v, has_list_vals, deep, deep_key, all_full);
                } catch (nb::python_error& e) {
                    failed.emplace(std::move(e));
                }
                return true;
            });
            if (other_length)
                return Outcome::Next;
            if (!walked) {
                dims_.clear();
                tuple_dim_.clear();
                failed.reset();
                has_list_vals = deep = false;
                all_full = true;
                deep_key = nb::object();
            }
        }
        if (!walked && !one_key_length())
            return Outcome::Next;

        // Reading the dimensions, testing keys and building the table may
        // fail on data or declarations this shape cannot handle (a dimension
        // that is no mapping, a key that cannot be hashed): the next shape
        // is tried then.
        try {
            if (failed)
                throw std::move(*failed);
            if (!walked) {
                for (nb::handle d : run_.dims)
                    dims_.push_back(nb::borrow(d));
                for (const DictEntry& entry : entries_->pairs())
                    shape_facts(entry.key.ptr(), entry.value.ptr(), has_list_vals, deep, deep_key,
                                all_full);
            }
            if (!deep)
                shape = all_full ? Shape::Scalar : Shape::Fallback;
            else if (all_full)
                shape = Shape::TooDeep;
            else if (has_list_vals && rows_over_second_set())
                shape = Shape::Rows;
            else
                shape = Shape::Nested;
            // (Plain tuple keys are the table's keys unless there is one
            // dimension, whose keys are single values.)
            const bool as_they_are = walked ? ndims_ != 1 : keys_as_they_are();
            if ((shape == Shape::Scalar || shape == Shape::Fallback) && !as_they_are)
                table = normalized();
        } catch (nb::python_error& e) {
            if (!gives_up_on(e))
                throw;
            return Outcome::Next;
        }

        switch (shape) {
        case Shape::Scalar:
        case Shape::Fallback: {
            const char* info =
                shape == Shape::Scalar
                    ? "Emitting normalized scalar mapping for '%s' with %d entries"
                    : "Emitting fallback normalized mapping for '%s' with %d entries";
            // Keys that are already the table's keys: the entries are the
            // table, in its order (they come from one dict, so no two keys
            // are equal).
            if (table.is_valid()) {
                write_parameter_table(run_, name_, table, info, true);
            } else {
                write_parameter_entries(run_, name_, *entries_, value_, info, true);
            }
            return Outcome::Written;
        }
        case Shape::TooDeep:
            // Every key already names an entry: a list or mapping under it
            // is deeper than the dimensions.
            raise_too_deep(name_, ndims_, normalized_key(deep_key));
        case Shape::Rows:
            return expand_rows();
        case Shape::Nested:
            break;
        }
        return Outcome::Next;
    }

  private:
    // One entry's part of the shape test: list values, the first key under
    // a nested value, and whether every key so far names an entry.
    [[gnu::always_inline]] void shape_facts(PyObject* k, PyObject* v, bool& has_list_vals,
                                            bool& deep, nb::object& deep_key, bool& all_full) {
        has_list_vals = has_list_vals || is_list_or_tuple(v);
        if (is_nested(v) && !deep) {
            deep = true;
            deep_key = nb::borrow(k);
        }
        all_full = all_full && is_full_key(k);
    }

    // Every key has as many components as there are dimensions (a key that
    // is not a list or tuple counts one).
    bool one_key_length() const {
        for (const DictEntry& entry : entries_->pairs()) {
            nb::handle k = entry.key.ptr();
            // A plain tuple, the usual key, has no __len__ of its own.
            Py_ssize_t n = PyTuple_CheckExact(k.ptr()) ? PyTuple_GET_SIZE(k.ptr())
                           : is_list_or_tuple(k)       ? node::length(k)
                                                       : 1;
            if (n != ndims_)
                return false;
        }
        return true;
    }

    // A set-of-tuples dimension takes a tuple component; every other
    // dimension a single value.
    // (The answer once known is read inline: it is asked for every part of
    // every key.)
    [[gnu::always_inline]] bool wants_tuple(size_t i) {
        if (i < tuple_dim_.size() && tuple_dim_[i])
            return *tuple_dim_[i];
        return find_wants_tuple(i);
    }
    [[gnu::noinline]] bool find_wants_tuple(size_t i) {
        if (tuple_dim_.size() < dims_.size())
            tuple_dim_.resize(dims_.size());
        if (!tuple_dim_[i]) {
            const nb::object& d = dims_[i];
            bool wants = false;
            if (node::kind(d) == Kind::named_set_dimension) {
                nb::object decl = find_declaration(run_.g, node::opt(d, "name"));
                wants = truthy(decl) && is_set_of_tuples(decl);
            }
            tuple_dim_[i] = wants;
        }
        return *tuple_dim_[i];
    }

    bool is_full_key(nb::handle k) {
        if (PyTuple_CheckExact(k.ptr())) {
            // Read in place: a plain tuple runs no code of its own.
            const Py_ssize_t n = PyTuple_GET_SIZE(k.ptr());
            if (n != ndims_ || static_cast<size_t>(n) > dims_.size())
                return false;
            for (Py_ssize_t i = 0; i < n; ++i) {
                const bool part_is_sequence = is_list_or_tuple(PyTuple_GET_ITEM(k.ptr(), i));
                if (part_is_sequence != wants_tuple(static_cast<size_t>(i)))
                    return false;
            }
            return true;
        }
        if (!is_list_or_tuple(k) || node::length(k) != ndims_)
            return false;
        // Read in place: a list or tuple (subclasses too) is its own fast
        // sequence. Its true size is checked as well, since a subclass's
        // __len__ may say otherwise and each part needs its dimension.
        nb::object fast = nb::steal(PySequence_Fast(k.ptr(), "expected a sequence"));
        if (!fast.is_valid())
            raise_current();
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
        if (n != ndims_ || static_cast<size_t>(n) > dims_.size())
            return false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Read afresh: the lookups of wants_tuple may run code that
            // shortens a list key.
            if (i >= PySequence_Fast_GET_SIZE(fast.ptr()))
                return false;
            const bool part_is_sequence = is_list_or_tuple(PySequence_Fast_GET_ITEM(fast.ptr(), i));
            if (part_is_sequence != wants_tuple(static_cast<size_t>(i)))
                return false;
        }
        return true;
    }

    // Every key is its own normalized key (see normalized_key).
    bool keys_as_they_are() const {
        for (const DictEntry& entry : entries_->pairs()) {
            PyObject* k = entry.key.ptr();
            if (ndims_ == 1 ? is_list_or_tuple(k) : !PyTuple_CheckExact(k))
                return false;
        }
        return true;
    }

    // A key as the table holds it: one component per dimension. With one
    // dimension the component itself is the key, as indexing looks it up.
    nb::object normalized_key(nb::handle k) const {
        if (ndims_ == 1) {
            if (is_list_or_tuple(k) && node::length(k) == 1)
                return element_as_key(sequence_items(k)[0]);
            return element_as_key(k);
        }
        if (PyTuple_CheckExact(k.ptr()))
            return nb::borrow(k);
        if (is_list_or_tuple(k))
            return tuple_of(sequence_items(k));
        return tuple_of({nb::borrow(k)});
    }

    nb::object normalized() const {
        nb::dict table;
        for (const DictEntry& entry : entries_->pairs())
            store(table, normalized_key(entry.key.ptr()), entry.value.ptr());
        return table;
    }

    // Two set dimensions, with a list or tuple (no mapping) under each key:
    // rows over the second set.
    bool rows_over_second_set() const {
        if (ndims_ != 2 || node::kind(dims_[0]) != Kind::named_set_dimension ||
            node::kind(dims_[1]) != Kind::named_set_dimension)
            return false;
        for (const DictEntry& entry : entries_->pairs()) {
            if (PyDict_Check(entry.value.ptr()))
                return false;
        }
        return true;
    }

    // Each key is an element of the first set; its row runs over the second
    // set's elements, and must match them one to one.
    Outcome expand_rows() {
        nb::object second = node::opt(dims_[1], "name");
        nb::object found = lookup_tuple_set(run_, second, run_.working_data);
        if (!truthy(found))
            return Outcome::Next; // the nested shape reads the set from the data
        nb::list elements = set_elements(found);
        Py_ssize_t m = PyList_GET_SIZE(elements.ptr());
        nb::dict flat;
        for (const DictEntry& entry : entries_->pairs()) {
            nb::object key_obj = element_as_key(entry.key.ptr());
            nb::handle row = entry.value.ptr();
            if (!is_list_or_tuple(row))
                raise_shape_scalar(name_, 1, 2);
            std::vector<nb::object> items = sequence_items(row);
            if (static_cast<Py_ssize_t>(items.size()) != m)
                raise_shape_length(name_, static_cast<Py_ssize_t>(items.size()), second,
                                   nb::int_(m), 2);
            for (Py_ssize_t j = 0; j < m; ++j)
                store(flat, tuple_of({key_obj, nb::borrow(PyList_GET_ITEM(elements.ptr(), j))}),
                      items[static_cast<size_t>(j)]);
        }
        write_parameter_table(run_, name_, flat,
                              "Emitting expanded flat mapping for '%s' with %d entries", true);
        return Outcome::Written;
    }

    DataRun& run_;
    nb::handle name_;
    nb::handle value_;
    Py_ssize_t ndims_ = 0;
    mutable std::optional<EntriesAsTaken> entries_;
    std::vector<nb::object> dims_;
    std::vector<std::optional<bool>> tuple_dim_;
};

// ------------------------------------------------------------ nested data --

// The flattening of nested mappings and lists, one level per dimension,
// into one table from key tuples to the values at the last level.
class Flatten {
  public:
    Flatten(DataRun& run, nb::handle name, nb::handle dims) : run_(run), name_(name) {
        for (nb::handle d : dims)
            dims_.push_back(nb::borrow(d));
        for (const nb::object& d : dims_)
            labels_.push_back(dim_labels(d));
    }

    // Fills the table; the shape errors are raised, anything else the
    // caller may give up on.
    void walk(nb::handle node, size_t dim_idx) {
        RecursionGuard guard(" while flattening parameter data");
        bool last = dim_idx + 1 == dims_.size();
        if (PyDict_Check(node.ptr())) {
            for (nb::handle entry : dict_entries(node)) {
                prefix_.push_back(element_as_key(PyTuple_GET_ITEM(entry.ptr(), 0)));
                take(PyTuple_GET_ITEM(entry.ptr(), 1), dim_idx, last);
                prefix_.pop_back();
            }
            return;
        }
        const Labels& labels = labels_[dim_idx];
        if (is_list_or_tuple(node)) {
            std::vector<nb::object> items = sequence_items(node);
            Py_ssize_t n = static_cast<Py_ssize_t>(items.size());
            if (labels.known() && !labels.fits(n))
                raise_shape_length(name_, n, node::opt(dims_[dim_idx], "name"), labels.count(),
                                   static_cast<Py_ssize_t>(dim_idx) + 1);
            for (Py_ssize_t j = 0; j < n; ++j) {
                prefix_.push_back(label(dim_idx, j));
                take(items[static_cast<size_t>(j)], dim_idx, last);
                prefix_.pop_back();
            }
            return;
        }
        // A single value where this dimension's labels call for a list.
        if (labels.known())
            raise_shape_scalar(name_, static_cast<Py_ssize_t>(dims_.size() - dim_idx),
                               static_cast<Py_ssize_t>(dim_idx) + 1);
        prefix_.push_back(label(dim_idx, 0));
        take(node, dim_idx, last);
        prefix_.pop_back();
    }

    nb::dict table;

  private:
    // The value under the current prefix: stored at the last level (where
    // it must be a single value), walked one level down otherwise.
    void take(nb::handle value, size_t dim_idx, bool last) {
        if (!last) {
            walk(value, dim_idx + 1);
            return;
        }
        nb::object key = tuple_of(prefix_);
        if (is_nested(value))
            raise_too_deep(name_, static_cast<Py_ssize_t>(dims_.size()), key);
        store(table, key, value);
    }

    // The label of position j where the dimension has no labels: a set
    // without elements cannot label a list; a dimension of another kind
    // numbers its positions from 1.
    nb::object label(size_t dim_idx, Py_ssize_t j) const {
        const Labels& labels = labels_[dim_idx];
        if (labels.known())
            return labels.at(j);
        const nb::object& d = dims_[dim_idx];
        if (node::kind(d) == Kind::named_set_dimension) {
            refuse_set_missing_from_data(run_, node::opt(d, "name"));
            raise_semantic("Parameter '" + str_of(name_) + "' gives a list at dimension " +
                           std::to_string(dim_idx + 1) + ", but set '" +
                           str_of(node::opt(d, "name")) +
                           "' has no elements in the model or the .dat file to match it with.");
        }
        return nb::int_(j + 1);
    }

    // A set's elements come from the working data, else from the set's
    // declaration; a range's values from the dimension's own bounds.
    Labels dim_labels(nb::handle d) const {
        nb::object kind = node::opt(d, "type");
        const Kind k = node::kind_of(kind);
        if (k == Kind::named_set_dimension) {
            nb::object set_name = node::req(d, "name");
            nb::object value = nb::none();
            if (node::contains(run_.working_data, set_name))
                value = item(run_.working_data, set_name);
            if (value.is_none()) {
                nb::object decl = find_declaration(run_.g, set_name, kSetKinds);
                if (decl.is_none())
                    return Labels{};
                value = node::opt(decl, "value");
                if (value.is_none())
                    return Labels{};
            }
            return Labels::of_set(normalized_set_elements(value));
        }
        if (k == Kind::named_range_dimension &&
            !(is_mapping(node::opt(d, "start")) && is_mapping(node::opt(d, "end")))) {
            // A range without bounds of its own: its declaration's, else the
            // range given in the data.
            IntRange range = get_range_bounds(run_, d);
            return Labels::of_range(range.start, range.end);
        }
        if (k == Kind::named_range_dimension || k == Kind::range_index) {
            nb::object start =
                eval_range_bound(node::req(d, "start"), run_.working_data, BoundForm::Lenient);
            nb::object end =
                eval_range_bound(node::req(d, "end"), run_.working_data, BoundForm::Lenient);
            return Labels::of_range(start, end);
        }
        return Labels{};
    }

    DataRun& run_;
    nb::handle name_;
    std::vector<nb::object> dims_;
    std::vector<Labels> labels_;
    std::vector<nb::object> prefix_;
};

// True when the nested data was written.
bool nested_mapping(DataRun& run, nb::handle name, nb::handle value) {
    // Reading the labels is not guarded: a dimension without its name or
    // bounds, or a bound that cannot be evaluated, ends the run.
    Flatten flat(run, name, run.dims);
    try {
        flat.walk(value, 0);
    } catch (nb::python_error& e) {
        if (!gives_up_on(e))
            throw;
        return false;
    }
    // Entries that hold no value at all (an empty mapping under each key)
    // are a table without entries, which the check of every index refuses
    // as any table missing its indexes.
    if (PyDict_GET_SIZE(flat.table.ptr()) == 0 && PyDict_GET_SIZE(value.ptr()) == 0)
        return false;
    write_parameter_table(run, name, flat.table, nullptr, true);
    return true;
}

} // namespace

void mapping_pass(DataRun& run) {
    for (nb::handle entry : dict_entries(run.working_data_pref)) {
        nb::object name = nb::borrow(PyTuple_GET_ITEM(entry.ptr(), 0));
        nb::object value = nb::borrow(PyTuple_GET_ITEM(entry.ptr(), 1));
        run.where->at(-1, name);
        if (node::contains(run.already_emitted, name))
            continue;
        if (!node::contains(run.param_decl_map, name))
            continue;
        nb::object pdecl = item(run.param_decl_map, name);

        if (PyDict_Check(value.ptr())) {
            bool tuple_key = false;
            Py_ssize_t pos = 0;
            PyObject *k = nullptr, *v = nullptr;
            while (!tuple_key && PyDict_Next(value.ptr(), &pos, &k, &v))
                tuple_key = is_list_or_tuple(k);
            if (tuple_key && TupleKeys(run, name, value).run() == Outcome::Written)
                continue;
            nb::object dims = dimensions_of(pdecl); // None is no dimension
            if (node::length(dims) >= 2) {
                run.dims = dims;
                if (nested_mapping(run, name, value))
                    continue;
            }
        }
        // (its values were checked by the shape pass, which sees every
        // parameter's list)
        if (is_list_or_tuple(value))
            check_shape(run, value, dimensions_of(pdecl), run.working_data, name, 0,
                        is_inline_parameter(pdecl), false);
    }
}

} // namespace zemlo::mip::data
