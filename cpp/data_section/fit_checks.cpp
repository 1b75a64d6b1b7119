// Data that must fit its declaration before anything is written from it: the
// labels each dimension takes from the model and the data, the values of a
// parameter (single values, numbers where the data holds numbers), tables
// that give an entry for every index, and single-valued parameters given a
// single value. (Sets without repeated elements: set_elements.cpp.)
#include "data_section/data_section.hpp"

#include "core/literal.hpp"
#include "core/identifiers.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace zemlo::mip::data {

namespace {

// The Exception family: what a label lookup gives up on (the label is then
// unknown and the data is written as before).
bool gives_up_on(const nb::python_error& e) {
    return e.matches(PyExc_Exception);
}

nb::object lookup(nb::handle data, nb::handle name) {
    if (data.is_none() || !node::contains(data, name))
        return nb::object();
    return item(data, name);
}

Labels range_of(nb::handle start, nb::handle end, nb::handle data) {
    try {
        nb::object s = eval_range_bound(start, data, BoundForm::Lenient);
        nb::object e = eval_range_bound(end, data, BoundForm::Lenient);
        return Labels::of_range(s, e);
    } catch (nb::python_error& e) {
        if (!gives_up_on(e))
            throw;
        return Labels{};
    }
}

// A range given in the data: bounds that are no integers are bad data, and
// their errors go through (as they do wherever such a range is read).
Labels range_from_data(nb::handle value) {
    nb::object s = nb::steal(PyNumber_Long(node::req(value, "start").ptr()));
    if (!s.is_valid())
        raise_current();
    nb::object e = nb::steal(PyNumber_Long(node::req(value, "end").ptr()));
    if (!e.is_valid())
        raise_current();
    return Labels::of_range(s, e);
}

bool is_range_data(nb::handle value) {
    return value.is_valid() && PyDict_Check(value.ptr()) && node::kind(value) == Kind::range_data;
}

Labels elements_of(nb::handle value) {
    try {
        return Labels::of_set(set_elements(unwrap_elements(value)));
    } catch (nb::python_error& e) {
        if (!gives_up_on(e))
            throw;
        return Labels{};
    }
}

} // namespace

Labels set_labels(const DataRun& run, nb::handle set_name, nb::handle data) {
    nb::object decl = find_declaration(run.g, set_name, kSetKinds);
    nb::object given = lookup(data, set_name);
    if (!decl.is_none() && is_typed_set(decl)) {
        // The one precedence every writer of a typed set follows.
        nb::object inline_value = node::opt(decl, "value");
        if (truthy(inline_value))
            return elements_of(inline_value);
        if (given.is_valid())
            return given.is_none() ? Labels{} : elements_of(given);
        return inline_value.is_none() ? Labels{} : elements_of(inline_value);
    }
    if (given.is_valid() && !given.is_none())
        return elements_of(given);
    if (decl.is_none())
        return Labels{};
    if (is_set_of_tuples(decl)) {
        nb::object found = lookup_tuple_set(run, set_name, data);
        return truthy(found) ? elements_of(found) : Labels{};
    }
    nb::object inline_value = node::opt(decl, "value");
    return inline_value.is_none() ? Labels{} : elements_of(inline_value);
}

Labels dimension_labels(const DataRun& run, nb::handle dim, nb::handle data) {
    if (!is_mapping(dim))
        return Labels{};
    nb::object kind = node::opt(dim, "type");
    const Kind k = node::kind_of(kind);
    if (k == Kind::named_set_dimension) {
        nb::object name = node::opt(dim, "name");
        return name.is_none() ? Labels{} : set_labels(run, name, data);
    }
    nb::object start = node::opt(dim, "start");
    nb::object end = node::opt(dim, "end");
    if (k == Kind::range_index)
        return range_of(start, end, data);
    if (k != Kind::named_range_dimension)
        return Labels{};
    if (is_mapping(start) && is_mapping(end))
        return range_of(start, end, data);
    nb::object name = node::opt(dim, "name");
    if (name.is_none())
        return Labels{};
    nb::object decl = find_declaration(run.g, name, {Kind::range_declaration_inline});
    if (!decl.is_none())
        return range_of(node::opt(decl, "start"), node::opt(decl, "end"), data);
    nb::object given = lookup(data, name);
    if (is_range_data(given))
        return range_from_data(given);
    // A range dimension may name a typed set: its elements label it.
    nb::object typed = find_declaration(run.g, name, {Kind::typed_set, Kind::typed_set_external});
    if (!typed.is_none())
        return set_labels(run, name, data);
    return Labels{};
}

nb::object dimension_name(nb::handle dim, const Labels& labels) {
    nb::object name = is_mapping(dim) ? node::opt(dim, "name") : nb::object(nb::none());
    if (!name.is_none() || labels.kind != Labels::Kind::Range)
        return name;
    return make_str(str_of(labels.range.start) + ".." + str_of(labels.range.end));
}

// ------------------------------------------------------------ the values --

// An expression written in the model (a mapping with a kind), which the
// declarations write, not the data section.
bool ValueCheck::expression(PyObject* v) {
    if (!PyDict_Check(v)) {
        // A node of another mapping class, read through its own get.
        if (!is_mapping(v))
            return false;
        return PyUnicode_Check(get(v, "type", nb::none()).ptr());
    }
    PyObject* kind = PyDict_GetItemWithError(v, key("type").ptr());
    if (!kind && PyErr_Occurred())
        raise_current();
    return kind && PyUnicode_Check(kind);
}

bool is_inline_parameter(nb::handle decl) {
    return node::is_any(decl, {Kind::parameter_inline, Kind::parameter_inline_indexed});
}

// records[name] = entry, unless the name has one.
static void keep_first(nb::handle records, nb::handle name, nb::handle entry) {
    if (PyDict_SetDefault(records.ptr(), name.ptr(), entry.ptr()) == nullptr)
        raise_current();
}

ValueCheck::ValueCheck(nb::handle name, Py_ssize_t ndims, bool from_model, const DataRun* run)
    : name_(name), ndims_(ndims), from_model_(from_model), run_(run) {}

void ValueCheck::keep_infinity(nb::handle key, nb::handle value) const {
    keep_first(run_->infinite_values, name_, nb::make_tuple(key, value));
}

void ValueCheck::refuse_nan(nb::handle key) const {
    raise_semantic("Parameter '" + str_of(name_) + "' value for index " + repr_of(key) +
                   " is NaN, where a number is expected.");
}

void ValueCheck::refuse(nb::handle key, nb::handle value) const {
    if (value.is_none())
        raise_semantic("Parameter '" + str_of(name_) + "' has no value for index " + repr_of(key) +
                       ": the data gives None.");
    raise_semantic("Parameter '" + str_of(name_) + "' value for index " + repr_of(key) +
                   " is the text " + repr_of(value) + ", where a number is expected.");
}

// The table of an inline array is written as data: an expression node among
// its values would be written as the dictionary it is.
void ValueCheck::refuse_expression(nb::handle key, nb::handle value) const {
    raise_semantic("Parameter '" + str_of(name_) + "' value for index " + repr_of(key) +
                   " is an expression (" + repr_of(node::opt(value, "type")) +
                   "): the values of an inline array must be numbers or text.");
}

void ValueCheck::nested(nb::handle key) const {
    raise_too_deep(name_, ndims_, key);
}

void ValueCheck::finish() const {
    if (!text_key_.is_valid())
        return;
    if (numbers_)
        refuse(text_key_, text_value_);
    // A parameter of text: whether the model computes with it is checked
    // once the data is read.
    if (run_)
        keep_first(run_->text_values, name_, nb::make_tuple(text_key_, text_value_));
}

namespace {

// Whether a key part is one of a dimension's labels, answered without
// making anything per key. A "no" may be wrong only for parts of unusual
// types (1.0 for 1); the count of keys found is then short, and the slow
// search below gives the exact answer.
class LabelTest {
  public:
    explicit LabelTest(const Labels& labels) {
        if (labels.kind == Labels::Kind::Set) {
            members_ = nb::steal(PySet_New(labels.elements.ptr()));
            if (!members_.is_valid()) {
                if (!PyErr_ExceptionMatches(PyExc_TypeError))
                    raise_current();
                PyErr_Clear(); // an element that cannot be hashed: no fast answer
                distinct_ = -1;
                return;
            }
            distinct_ = PySet_GET_SIZE(members_.ptr());
            // The labels' own objects, found by identity: a key made from
            // the set's data holds those very objects, and an object is
            // always a member of a set that holds it.
            const Py_ssize_t n = PyList_GET_SIZE(labels.elements.ptr());
            size_t size = 16;
            while (size < 2 * static_cast<size_t>(n))
                size *= 2;
            ids_.assign(size, nullptr);
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject* e = PyList_GET_ITEM(labels.elements.ptr(), i);
                size_t at = slot(e);
                while (ids_[at] && ids_[at] != e)
                    at = (at + 1) & (ids_.size() - 1);
                ids_[at] = e;
            }
        } else {
            int o1 = 0, o2 = 0;
            first_ = PyLong_AsLongLongAndOverflow(labels.range.start.ptr(), &o1);
            last_ = PyLong_AsLongLongAndOverflow(labels.range.end.ptr(), &o2);
            if (PyErr_Occurred())
                raise_current();
            machine_ = o1 == 0 && o2 == 0;
            distinct_ = labels.size();
        }
    }

    // The number of distinct labels; -1 when they cannot be counted.
    Py_ssize_t distinct() const { return machine_ || members_.is_valid() ? distinct_ : -1; }

    // 1 when `part` is a label, 0 when not, -1 when the answer would run
    // Python code of the part's own (a part that is not plain).
    int has(PyObject* part) const {
        if (members_.is_valid()) {
            for (size_t at = slot(part); ids_[at]; at = (at + 1) & (ids_.size() - 1)) {
                if (ids_[at] == part)
                    return 1;
            }
            if (!plain(part))
                return -1;
            int found = PySet_Contains(members_.ptr(), part);
            if (found < 0)
                raise_current();
            return found;
        }
        if (!machine_ || !PyLong_CheckExact(part))
            return PyLong_CheckExact(part) || PyUnicode_CheckExact(part) ? 0 : -1;
        long long v;
        if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(part))) {
            v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(part));
        } else {
            int overflow = 0;
            v = PyLong_AsLongLongAndOverflow(part, &overflow);
            if (overflow)
                return 0;
        }
        return v >= first_ && v <= last_;
    }

  private:
    // A value whose hash and equality run no Python code: str, int, float
    // and tuples of them (the elements of sets of tuples), exactly.
    static bool plain(PyObject* v, int depth = 2) {
        if (PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v))
            return true;
        if (depth == 0 || !PyTuple_CheckExact(v))
            return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) {
            if (!plain(PyTuple_GET_ITEM(v, i), depth - 1))
                return false;
        }
        return true;
    }

    size_t slot(PyObject* v) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(v) >> 4) * 0x9E3779B97F4A7C15ull >>
                                   20) &
               (ids_.size() - 1);
    }

    nb::object members_;
    // The labels' objects (Kind::Set), by address; the list of labels
    // holds them while the test lives.
    std::vector<PyObject*> ids_;
    Py_ssize_t distinct_ = 0;
    long long first_ = 0, last_ = 0;
    bool machine_ = false;
};

// 1 when `key` is a combination of labels, 0 when not, -1 when that cannot
// be told without running the key's own code.
// (Inlined into the walk over a table's keys, which it serves once per key.)
[[gnu::always_inline]] inline int of_labels(const std::vector<LabelTest>& tests, PyObject* key) {
    const size_t n = tests.size();
    if (n == 1)
        return tests[0].has(key);
    if (!PyTuple_CheckExact(key))
        return -1;
    if (static_cast<size_t>(PyTuple_GET_SIZE(key)) != n)
        return 0;
    int all = 1;
    for (size_t i = 0; i < n; ++i) {
        const int r = tests[i].has(PyTuple_GET_ITEM(key, static_cast<Py_ssize_t>(i)));
        if (r < 0)
            return -1;
        all &= r;
    }
    return all;
}

} // namespace

// The slow search for the first index without an entry: found within as
// many steps as the table has entries.
template <typename Stray>
static void find_missing(nb::handle name, const std::vector<Labels>& labels, nb::handle table,
                         Stray&& stray) {
    auto missing = [&](nb::handle key) {
        std::string message =
            "Parameter '" + str_of(name) + "' has no value for index " + repr_of(key);
        std::string beside = stray();
        raise_semantic(beside.empty() ? message + "." : message + beside);
    };
    auto has = [&](nb::handle key) {
        int found = PyDict_Contains(table.ptr(), key.ptr());
        if (found < 0)
            raise_current();
        return found == 1;
    };
    std::vector<Py_ssize_t> sizes;
    for (const Labels& l : labels) {
        sizes.push_back(l.size());
        if (sizes.back() == 0)
            return; // no index at all
    }
    if (labels.size() == 1) {
        for (Py_ssize_t i = 0; i < sizes[0]; ++i) {
            nb::object k = labels[0].at(i);
            if (!has(k))
                missing(k);
        }
        return;
    }
    // Every combination of labels, the last dimension fastest.
    const size_t n = labels.size();
    std::vector<Py_ssize_t> pos(n, 0);
    std::vector<nb::object> parts(n);
    for (size_t k = 0; k < n; ++k)
        parts[k] = labels[k].at(0);
    while (true) {
        nb::object key = tuple_of(parts);
        if (!has(key))
            missing(key);
        size_t k = n;
        while (k > 0) {
            --k;
            if (++pos[k] < sizes[k]) {
                parts[k] = labels[k].at(pos[k]);
                break;
            }
            pos[k] = 0;
            parts[k] = labels[k].at(0);
            if (k == 0)
                return;
        }
    }
}

// "; the data has a value for index 'fod', which is not an element of set
// 'Foods'. Did you mean 'food'?" for the first key of `table` that is no
// combination of the labels (keys whose test would run their own code are
// passed over), or "" when there is none.
static std::string stray_key(const std::vector<nb::object>& dims, const std::vector<Labels>& labels,
                             const std::vector<LabelTest>& tests, nb::handle table) {
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(table.ptr(), &pos, &k, &v)) {
        if (of_labels(tests, k) != 0)
            continue;
        nb::object key = nb::borrow(k);
        std::string message = "; the data has a value for index " + repr_of(key);
        // The part of the key that is no label, and the dimension it misses.
        const bool whole = tests.size() == 1 || !PyTuple_Check(k) ||
                           static_cast<size_t>(PyTuple_GET_SIZE(k)) != tests.size();
        if (whole && tests.size() > 1)
            return message + ", which is no tuple of " + std::to_string(tests.size()) + " indexes.";
        size_t at = 0;
        if (!whole)
            while (at + 1 < tests.size() && tests[at].has(PyTuple_GET_ITEM(k, at)) == 1)
                ++at;
        nb::object part = whole ? key : nb::borrow(PyTuple_GET_ITEM(k, at));
        const Labels& l = labels[at];
        message += whole ? ", which" : ", whose " + repr_of(part);
        if (l.kind == Labels::Kind::Set)
            return message + " is not an element of set '" + str_of(dimension_name(dims[at], l)) +
                   "'." + did_you_mean(part, l.elements);
        const std::string span = str_of(l.range.start) + ".." + str_of(l.range.end);
        nb::object range_name = is_mapping(dims[at]) ? node::opt(dims[at], "name") : nb::none();
        return message + (range_name.is_none()
                              ? " is outside the range " + span + "."
                              : " is outside range '" + str_of(range_name) + "' (" + span + ").");
    }
    return {};
}

// What one walk over a table's entries needs: the dimensions, their labels
// and label tests, the values' check and the count of keys made of labels.
struct TableCheck::State {
    State(nb::handle name, nb::handle table, Py_ssize_t ndims, bool from_model, const DataRun* run)
        : name(name), table(table), values(name, ndims, from_model, run) {}
    nb::handle name, table;
    std::vector<nb::object> dims;
    std::vector<Labels> labels;
    std::vector<LabelTest> tests;
    ValueCheck values;
    bool complete = false, counting = false;
    Py_ssize_t combinations = -1, found = 0;
};

TableCheck::TableCheck(const DataRun& run, nb::handle name, nb::handle table) {
    if (!PyDict_Check(table.ptr()) || !node::contains(run.param_decl_map, name))
        return;
    nb::object decl = item(run.param_decl_map, name);
    std::vector<nb::object> dims;
    for (nb::handle d : dimensions_of(decl))
        dims.push_back(nb::borrow(d));
    s_ = std::make_unique<State>(name, table, static_cast<Py_ssize_t>(dims.size()),
                                 is_inline_parameter(decl), &run);
    State& s = *s_;
    s.dims = std::move(dims);
    for (const nb::object& d : s.dims) {
        s.labels.push_back(dimension_labels(run, d, run.working_data));
        if (!s.labels.back().known()) {
            s.labels.clear(); // what the dimension's indexes are is not known here
            break;
        }
    }
    s.complete = !s.dims.empty() && !s.labels.empty();

    // The usual table has as many keys made of labels as there are
    // combinations of distinct labels: then every combination is there.
    // The keys are counted in the same walk that checks the values.
    s.combinations = s.complete ? 1 : -1;
    for (const Labels& l : s.labels) {
        s.tests.emplace_back(l);
        const Py_ssize_t d = s.tests.back().distinct();
        if (s.combinations >= 0 &&
            (d < 0 || __builtin_mul_overflow(s.combinations, d, &s.combinations)))
            s.combinations = -1;
    }
    s.counting = s.combinations >= 0 && s.combinations <= PyDict_GET_SIZE(table.ptr());
}

TableCheck::~TableCheck() = default;

void TableCheck::entry(PyObject* k, PyObject* v) {
    State& s = *s_;
    // Values and keys are read in place: their tests run no Python code
    // (a key that is not plain stops the count) until a message is made.
    if (!s.values.plain_number(v)) {
        nb::object key = nb::borrow(k);
        s.values.leaf(nb::borrow(v), [&] { return key; });
    }
    if (s.counting) {
        const int r = of_labels(s.tests, k);
        s.counting = r >= 0;
        s.found += r > 0;
    }
}

void TableCheck::finish() {
    State& s = *s_;
    s.values.finish();
    if (!s.complete || (s.counting && s.found == s.combinations))
        return;
    // A key that is no index of the parameter (a misspelt element, a number
    // given as text) is named beside the index found missing.
    find_missing(s.name, s.labels, s.table,
                 [&] { return stray_key(s.dims, s.labels, s.tests, s.table); });
}

void check_table(const DataRun& run, nb::handle name, nb::handle table) {
    TableCheck check(run, name, table);
    if (!check.active())
        return;
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(table.ptr(), &pos, &k, &v))
        check.entry(k, v);
    check.finish();
}

// -------------------------------------------------------- single values --

void check_single_value(nb::handle name, nb::handle value) {
    const char* what = nullptr;
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()))
        what = "a list";
    else if (PyDict_Check(value.ptr()))
        what = "a mapping";
    if (what)
        raise_semantic("Parameter '" + str_of(name) +
                       "' is declared as a single value, but the data gives " + what + ".");
}

} // namespace zemlo::mip::data
