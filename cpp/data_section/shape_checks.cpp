// Checks of parameter data against the declared dimensions, before any of it
// is written: the shape pass (flat key/value lists become mappings, other
// list data is checked level by level), the shape check itself, and the
// check that one-dimensional keyed data holds scalar values.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"

#include <optional>
#include <vector>

namespace zemlo::mip::data {

// ----------------------------------------------------------------- labels --

Labels Labels::of_set(nb::list elements) {
    Labels l;
    l.kind = Kind::Set;
    l.elements = std::move(elements);
    return l;
}

Labels Labels::of_range(nb::object start, nb::object end) {
    Labels l;
    l.kind = Kind::Range;
    l.range.start = std::move(start);
    l.range.end = std::move(end);
    return l;
}

nb::object Labels::count() const {
    if (kind == Kind::Set)
        return nb::int_(PyList_GET_SIZE(elements.ptr()));
    if (kind == Kind::Range)
        return range.count();
    return nb::none();
}

Py_ssize_t Labels::size() const {
    if (kind == Kind::Set)
        return PyList_GET_SIZE(elements.ptr());
    if (kind != Kind::Range)
        return 0;
    nb::object n = range.count();
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred())
        raise_current();
    if (overflow > 0 || v > PY_SSIZE_T_MAX)
        return PY_SSIZE_T_MAX;
    return overflow < 0 || v < 0 ? 0 : static_cast<Py_ssize_t>(v);
}

bool Labels::fits(Py_ssize_t n) const {
    if (kind == Kind::Set)
        return PyList_GET_SIZE(elements.ptr()) == n;
    if (kind == Kind::Range)
        return py_equals(range.count(), nb::int_(n));
    return false;
}

nb::object Labels::at(Py_ssize_t i) const {
    if (kind == Kind::Set)
        return nb::borrow(PyList_GET_ITEM(elements.ptr(), i));
    return range.label(i);
}

bool has_own_bounds(nb::handle dim) {
    return is_mapping(node::opt(dim, "start")) && is_mapping(node::opt(dim, "end"));
}

nb::list normalized_set_elements(nb::handle value) {
    nb::object elements = nb::borrow(value);
    if (PyDict_Check(value.ptr()) && node::contains(value, key("elements")))
        elements = node::req(value, "elements");
    return set_elements(elements); // None gives no elements
}

// ----------------------------------------------------------------- errors --

namespace {

nb::object logger() {
    return module_global("logger");
}

nb::object py_len(Py_ssize_t n) {
    return nb::int_(n);
}

} // namespace

void raise_shape_scalar(nb::handle param_name, Py_ssize_t dims_left, Py_ssize_t dim_no) {
    logger().attr("debug")("shape error %s: expected %dD array, got scalar at dim %d", param_name,
                           py_len(dims_left), py_len(dim_no));
    raise_semantic("Parameter '" + str_of(param_name) + "' expected a " +
                   std::to_string(dims_left) + "D array, got scalar at dimension " +
                   std::to_string(dim_no) + ".");
}

void raise_shape_length(nb::handle param_name, Py_ssize_t data_len, nb::handle dim_name,
                        nb::handle expected, Py_ssize_t dim_no) {
    logger().attr("debug")(
        "shape error %s: data length %d does not match declared dimension '%s' length %d at dim %d",
        param_name, py_len(data_len), dim_name, expected, py_len(dim_no));
    raise_semantic("Parameter '" + str_of(param_name) + "' data length " +
                   std::to_string(data_len) + " does not match declared dimension '" +
                   str_of(dim_name) + "' of length " + str_of(expected) + " at dimension " +
                   std::to_string(dim_no) + ".");
}

void raise_too_deep(nb::handle param_name, Py_ssize_t ndims, nb::handle key) {
    raise_semantic("Parameter '" + str_of(param_name) + "' declared with " + std::to_string(ndims) +
                   " dimension" + (ndims == 1 ? "" : "s") +
                   " expects scalar values per key, but data provides an array for key " +
                   repr_of(key) + ".");
}

bool is_semantic_error(const nb::python_error& e) {
    return e.matches(module_global("SemanticError"));
}

// ------------------------------------------------------------- shape check --

namespace {

// One shape check from the top of a parameter's data. The labels of each
// dimension depend only on the declarations and the data mapping, so they
// are found once, when the walk first reaches that dimension. A level whose
// labels are unknown is not measured, but the values inside it are still
// checked.
class ShapeCheck {
  public:
    ShapeCheck(const DataRun& run, nb::handle dims, nb::handle data, nb::handle param_name,
               Py_ssize_t first_dim, bool from_model, bool check_values)
        : run_(run), data_(data), name_(param_name), first_(first_dim), log_(logger()),
          dims_(held(dims)),
          values_(param_name, static_cast<Py_ssize_t>(dims_.size()), from_model, &run),
          check_values_(check_values) {
        labels_.resize(dims_.size());
    }

    void check(nb::handle param_data) {
        if (first_ == 0 && pair_form(param_data)) {
            // [element, row] pairs: each row is checked against the range;
            // which elements the pairs cover is checked with the table.
            for (const nb::object& pair : sequence_items(param_data)) {
                std::vector<nb::object> parts = sequence_items(pair);
                pair_key_ = element_as_key(parts[0]);
                path_.push_back(0);
                walk(parts[1], 1);
                path_.pop_back();
            }
        } else {
            walk(param_data, 0);
        }
        values_.finish();
    }

  private:
    void walk(nb::handle param_data, size_t level) {
        RecursionGuard guard(" while checking the shape of parameter data");
        Py_ssize_t dim = first_ + static_cast<Py_ssize_t>(level);
        if (level == dims_.size()) {
            log_.attr("debug")("shape %s: reached scalar at dim %d", name_, py_len(dim));
            return;
        }
        const nb::object& d = dims_[level];
        const Labels& labels = labels_at(level);
        nb::object expected = labels.count();
        bool seq = is_list_or_tuple(param_data);
        Py_ssize_t n = seq ? node::length(param_data) : 0;
        log_.attr("debug")("shape %s: dim %d expected_len=%s actual=%s dim_type=%s dim_name=%s",
                           name_, py_len(dim + 1), expected,
                           seq ? py_len(n) : nb::object(nb::str("scalar")), node::opt(d, "type"),
                           node::opt(d, "name"));
        if (expected.is_none() && !seq)
            return;
        if (!seq)
            raise_shape_scalar(name_, dims_left(level), dim + 1);
        if (!expected.is_none() && !py_equals(expected, py_len(n)))
            raise_shape_length(name_, n, dimension_name(level), expected, dim + 1);
        if (level + 1 < dims_.size()) {
            std::vector<nb::object> items = sequence_items(param_data);
            for (size_t i = 0; i < items.size(); ++i) {
                path_.push_back(static_cast<Py_ssize_t>(i));
                walk(items[i], level + 1);
                path_.pop_back();
            }
            return;
        }
        // The last level: its items are the values, read in place (the test
        // of each runs no Python code until an error is raised).
        if (!check_values_)
            return;
        nb::object fast = nb::steal(PySequence_Fast(param_data.ptr(), "expected a sequence"));
        if (!fast.is_valid())
            raise_current();
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (values_.plain_number(PySequence_Fast_GET_ITEM(fast.ptr(), i)))
                continue;
            nb::object value = nb::borrow(PySequence_Fast_GET_ITEM(fast.ptr(), i));
            values_.leaf(value, [&] { return key_at(i); });
        }
    }

    static std::vector<nb::object> held(nb::handle dims) {
        std::vector<nb::object> out;
        if (truthy(dims)) {
            for (nb::handle d : dims)
                out.push_back(nb::borrow(d));
        }
        return out;
    }

    Py_ssize_t dims_left(size_t level) const {
        return static_cast<Py_ssize_t>(dims_.size() - level);
    }

    const Labels& labels_at(size_t level) {
        if (!labels_[level])
            labels_[level] = find_labels(dims_[level]);
        return *labels_[level];
    }

    Labels find_labels(nb::handle d) const {
        if (node::kind(d) == Kind::named_range_dimension) {
            // Measured as the data's writer reads it: a parameter of several
            // dimensions by the dimension's own bounds when it carries both,
            // a list over the range alone by the range declared in the model
            // (its bounds, whatever they raise).
            const bool own = has_own_bounds(d) && first_ + dims_.size() > 1;
            nb::object decl = own ? nb::borrow(d)
                                  : find_declaration(run_.g, node::req(d, "name"),
                                                     {Kind::range_declaration_inline});
            if (!decl.is_none()) {
                nb::object start = eval_bound_of(run_, decl, "start", data_, BoundForm::Strict);
                nb::object end = eval_bound_of(run_, decl, "end", data_, BoundForm::Strict);
                return Labels::of_range(start, end);
            }
        } else if (node::kind(d) == Kind::named_set_dimension) {
            return set_labels(run_, node::req(d, "name"), data_);
        }
        return dimension_labels(run_, d, data_);
    }

    // The dimension's name in messages; a literal range has none, and its
    // bounds stand for it.
    nb::object dimension_name(size_t level) {
        return data::dimension_name(dims_[level], labels_at(level));
    }

    // The index of item `last` of the innermost list, in the labels of its
    // dimensions (positions counted from 1 where they are not known).
    nb::object key_at(Py_ssize_t last) {
        std::vector<nb::object> parts;
        for (size_t k = 0; k <= path_.size(); ++k) {
            Py_ssize_t i = k < path_.size() ? path_[k] : last;
            if (k == 0 && pair_key_.is_valid()) {
                parts.push_back(pair_key_);
                continue;
            }
            const Labels& labels = labels_at(k);
            parts.push_back(labels.known() && i < labels.size() ? labels.at(i) : nb::int_(i + 1));
        }
        if (parts.size() == 1)
            return parts[0];
        return tuple_of(parts);
    }

    // A list of [element, row] pairs for a parameter over a set and then a
    // range: every item a pair whose second part is a row.
    bool pair_form(nb::handle data) const {
        if (dims_.size() != 2 || node::kind(dims_[0]) != Kind::named_set_dimension ||
            node::kind(dims_[1]) != Kind::named_range_dimension || !PyList_Check(data.ptr()) ||
            PyList_GET_SIZE(data.ptr()) == 0)
            return false;
        for (const nb::object& item : sequence_items(data)) {
            if (!is_list_or_tuple(item) || node::length(item) != 2 ||
                !is_list_or_tuple(sequence_items(item)[1]))
                return false;
        }
        return true;
    }

    const DataRun& run_;
    nb::handle data_;
    nb::handle name_;
    Py_ssize_t first_;
    nb::object log_;
    std::vector<nb::object> dims_;
    ValueCheck values_;
    bool check_values_;
    std::vector<std::optional<Labels>> labels_;
    std::vector<Py_ssize_t> path_; // the positions of the lists above the one at hand
    nb::object pair_key_;          // the element of the pair at hand, in the pair form
};

} // namespace

void check_shape(const DataRun& run, nb::handle param_data, nb::handle dims, nb::handle data,
                 nb::handle param_name, Py_ssize_t dim, bool from_model, bool check_values) {
    ShapeCheck(run, dims, data, param_name, dim, from_model, check_values).check(param_data);
}

// -------------------------------------------------------------- the passes --

namespace {

// A non-empty list of even length alternating strings and numbers, as its
// mapping from each string to the number after it; None otherwise.
nb::object flat_key_values(nb::handle data) {
    if (!PyList_Check(data.ptr()))
        return nb::none();
    // The test reads the list in place (it runs no Python code); only a
    // list that passes it is copied.
    const Py_ssize_t n = PyList_GET_SIZE(data.ptr());
    if (n == 0 || n % 2 != 0)
        return nb::none();
    for (Py_ssize_t i = 0; i < n; i += 2) {
        PyObject* v = PyList_GET_ITEM(data.ptr(), i + 1);
        if (!PyUnicode_Check(PyList_GET_ITEM(data.ptr(), i)) ||
            !(PyLong_Check(v) || PyFloat_Check(v)))
            return nb::none();
    }
    std::vector<nb::object> items = sequence_items(data);
    nb::dict mapping;
    for (size_t i = 0; i < items.size(); i += 2) {
        if (PyDict_SetItem(mapping.ptr(), items[i].ptr(), items[i + 1].ptr()) != 0)
            raise_current();
    }
    return mapping;
}

// A single value: NaN is refused; a text or an infinity is kept for the
// check of where the model computes with it.
void check_one_value(DataRun& run, nb::handle name, nb::handle value) {
    PyObject* v = value.ptr();
    nb::handle records;
    if (PyFloat_Check(v) && !std::isfinite(PyFloat_AS_DOUBLE(v))) {
        if (std::isnan(PyFloat_AS_DOUBLE(v)))
            raise_semantic("Parameter '" + str_of(name) +
                           "' value is NaN, where a number is expected.");
        records = run.infinite_values;
    } else if (PyUnicode_Check(v)) {
        records = run.text_values;
    } else {
        return;
    }
    nb::object entry = nb::make_tuple(nb::none(), value);
    if (PyDict_SetDefault(records.ptr(), name.ptr(), entry.ptr()) == nullptr)
        raise_current();
}

} // namespace

void shape_pass(DataRun& run) {
    if (!run.has_declarations)
        return;
    for (nb::handle decl : run.declarations) {
        run.where->at(-1, decl);
        if (!node::is_any(decl, kParameterKinds))
            continue;
        nb::object dims = node::opt(decl, "dimensions");
        const bool from_model = is_inline_parameter(decl);
        if (!truthy(dims)) {
            // A single-valued parameter given by the data file, where the
            // model reads it as a value (data read by index, or not read at
            // all, is the model's to decide).
            nb::object name = node::req(decl, "name");
            if (!node::contains(run.data, name))
                continue;
            nb::object value = item(run.data, name);
            if (node::is_any(decl, {Kind::parameter_external, Kind::parameter_external_explicit}) &&
                is_str(name) && (is_list_or_tuple(value) || PyDict_Check(value.ptr())) &&
                node::mentions_any(run.ast, {std::string(utf8(name))}))
                check_single_value(name, value);
            check_one_value(run, name, value);
            continue;
        }
        nb::object name = node::req(decl, "name");
        nb::object param_data =
            node::contains(run.data, name) ? item(run.data, name) : nb::object(nb::none());
        if (param_data.is_none() && from_model && !node::contains(run.data, name)) {
            // The value written in the model, checked like data.
            nb::object value = node::opt(decl, "value");
            if (is_list_or_tuple(value))
                check_shape(run, value, dims, run.data, name, 0, true);
            continue;
        }
        nb::object mapping = flat_key_values(param_data);
        if (!mapping.is_none()) {
            if (PyObject_SetItem(run.data.ptr(), name.ptr(), mapping.ptr()) != 0)
                raise_current();
            continue;
        }
        if (is_list_or_tuple(param_data)) {
            check_shape(run, param_data, dims, run.data, name, 0, from_model);
        } else if (!param_data.is_none() && !is_mapping(param_data)) {
            // One value (or a text) where the program reads one per index.
            const Py_ssize_t n = node::length(dims);
            raise_semantic("Parameter '" + str_of(name) + "' is declared with " +
                           std::to_string(n) + (n == 1 ? " dimension" : " dimensions") +
                           ", but its data is " + describe_value(param_data) +
                           ", where a list or a mapping by index is expected.");
        }
    }
}

void scalar_value_check(DataRun& run) {
    for (const DictEntry& entry : dict_entry_pairs(run.param_decl_map)) {
        const nb::object& name = entry.key;
        const nb::object& decl = entry.value;
        run.where->at(-1, decl);
        nb::object dims = node::opt(decl, "dimensions");
        run.dims = truthy(dims) ? dims : nb::object(nb::list());
        if (node::length(run.dims) != 1)
            continue;
        nb::object dim = item(run.dims, nb::int_(0));
        if (!node::is_any(dim, {Kind::named_set_dimension, Kind::named_range_dimension}))
            continue;
        PyObject* raw = PyDict_GetItemWithError(run.working_data_pref.ptr(), name.ptr());
        if (!raw && PyErr_Occurred())
            raise_current();
        if (!raw || !PyDict_Check(raw))
            continue;
        nb::object value = nb::borrow(raw);
        nb::object items = nb::steal(PyDict_Items(value.ptr()));
        if (!items.is_valid())
            raise_current();
        for (nb::handle pair : items) {
            PyObject* v = PyTuple_GET_ITEM(pair.ptr(), 1);
            if (!(PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v)))
                continue;
            nb::handle bad_key = PyTuple_GET_ITEM(pair.ptr(), 0);
            raise_semantic("Parameter '" + str_of(name) + "' declared as 1-D over '" +
                           str_of(node::opt(dim, "name", nb::str(""))) +
                           "' expects scalar values per key, but data provides an array for key " +
                           repr_of(bad_key) + ". Use scalar values (e.g., 2.0), not [2.0].");
        }
    }
}

} // namespace zemlo::mip::data
