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

nb::list normalized_set_elements(nb::handle value) {
    nb::object elements = nb::borrow(value);
    if (PyDict_Check(value.ptr()) && node::contains(value, key("elements")))
        elements = item(value, "elements");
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

// One shape check from the top of a parameter's data. The expected length
// of each dimension depends only on the declarations and the data mapping,
// so it is found once, when the walk first reaches that dimension.
class ShapeCheck {
  public:
    ShapeCheck(const DataRun& run, nb::handle dims, nb::handle data, nb::handle param_name,
               Py_ssize_t first_dim)
        : run_(run), data_(data), name_(param_name), first_(first_dim), log_(logger()) {
        if (truthy(dims)) {
            for (nb::handle d : dims)
                dims_.push_back(nb::borrow(d));
        }
        expected_.resize(dims_.size());
    }

    void walk(nb::handle param_data, size_t level) {
        RecursionGuard guard(" while checking the shape of parameter data");
        Py_ssize_t dim = first_ + static_cast<Py_ssize_t>(level);
        if (level == dims_.size()) {
            log_.attr("debug")("shape %s: reached scalar at dim %d", name_, py_len(dim));
            return;
        }
        const nb::object& d = dims_[level];
        nb::object expected = expected_length(level);
        bool seq = is_list_or_tuple(param_data);
        Py_ssize_t n = seq ? node::length(param_data) : 0;
        log_.attr("debug")("shape %s: dim %d expected_len=%s actual=%s dim_type=%s dim_name=%s",
                           name_, py_len(dim + 1), expected,
                           seq ? py_len(n) : nb::object(nb::str("scalar")), node::opt(d, "type"),
                           node::opt(d, "name"));
        if (expected.is_none())
            return;
        Py_ssize_t dims_left = static_cast<Py_ssize_t>(dims_.size() - level);
        if (!seq)
            raise_shape_scalar(name_, dims_left, dim + 1);
        if (!py_equals(expected, py_len(n)))
            raise_shape_length(name_, n, node::opt(d, "name"), expected, dim + 1);
        if (dims_left > 1) {
            for (const nb::object& element : sequence_items(param_data))
                walk(element, level + 1);
        }
    }

  private:
    nb::object expected_length(size_t level) {
        if (!expected_[level])
            expected_[level] = find_expected(dims_[level]);
        return *expected_[level];
    }

    nb::object find_expected(nb::handle d) const {
        nb::object kind = node::opt(d, "type");
        if (str_equals(kind, "named_range_dimension")) {
            nb::object decl =
                find_declaration(run_.g, node::req(d, "name"), {"range_declaration_inline"});
            if (decl.is_none())
                return nb::none();
            IntRange range;
            range.start = eval_range_bound(node::req(decl, "start"), data_, BoundForm::Strict);
            range.end = eval_range_bound(node::req(decl, "end"), data_, BoundForm::Strict);
            return range.count();
        }
        if (str_equals(kind, "named_set_dimension")) {
            nb::object set_name = node::req(d, "name");
            nb::object value = nb::none();
            if (node::contains(data_, set_name))
                value = item(data_, set_name);
            if (value.is_none())
                return nb::none();
            value = unwrap_elements(value);
            Py_ssize_t n = PyObject_Length(value.ptr());
            if (n < 0) {
                // A value without a length says nothing about the set's size.
                PyErr_Clear();
                return nb::none();
            }
            return py_len(n);
        }
        return nb::none();
    }

    const DataRun& run_;
    nb::handle data_;
    nb::handle name_;
    Py_ssize_t first_;
    nb::object log_;
    std::vector<nb::object> dims_;
    std::vector<std::optional<nb::object>> expected_;
};

} // namespace

void check_shape(const DataRun& run, nb::handle param_data, nb::handle dims, nb::handle data,
                 nb::handle param_name, Py_ssize_t dim) {
    ShapeCheck(run, dims, data, param_name, dim).walk(param_data, 0);
}

// -------------------------------------------------------------- the passes --

namespace {

bool is_parameter_kind(nb::handle decl) {
    return node::is_any(decl, {"parameter_external", "parameter_external_indexed",
                               "parameter_external_explicit", "parameter_external_explicit_indexed",
                               "parameter_inline", "parameter_inline_indexed"});
}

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

} // namespace

void shape_pass(DataRun& run) {
    if (!run.has_declarations)
        return;
    for (nb::handle decl : run.declarations) {
        if (!is_parameter_kind(decl))
            continue;
        nb::object dims = node::opt(decl, "dimensions");
        if (!truthy(dims))
            continue;
        nb::object name = node::req(decl, "name");
        nb::object param_data =
            node::contains(run.data, name) ? item(run.data, name) : nb::object(nb::none());
        nb::object mapping = flat_key_values(param_data);
        if (!mapping.is_none()) {
            if (PyObject_SetItem(run.data.ptr(), name.ptr(), mapping.ptr()) != 0)
                raise_current();
            continue;
        }
        if (is_list_or_tuple(param_data))
            check_shape(run, param_data, dims, run.data, name, 0);
    }
}

void scalar_value_check(DataRun& run) {
    nb::object entries = nb::steal(PyDict_Items(run.param_decl_map.ptr()));
    if (!entries.is_valid())
        raise_current();
    for (nb::handle entry : entries) {
        nb::object name = nb::borrow(PyTuple_GET_ITEM(entry.ptr(), 0));
        nb::object decl = nb::borrow(PyTuple_GET_ITEM(entry.ptr(), 1));
        nb::object dims = node::opt(decl, "dimensions");
        run.dims = truthy(dims) ? dims : nb::object(nb::list());
        if (node::length(run.dims) != 1)
            continue;
        nb::object dim = item(run.dims, nb::int_(0));
        if (!node::is_any(dim, {"named_set_dimension", "named_range_dimension"}))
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
