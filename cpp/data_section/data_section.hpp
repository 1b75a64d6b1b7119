// The data section: the state of one run of `_generate_data_declarations`
// and the helpers its passes share. Every pass gets the run by reference and
// reads the run's values at the moment it runs. Declarations are looked up
// through find_declaration, which reads the index that generate_code builds
// once per run.
#pragma once

#include "core/mipwright.hpp"
#include "core/containers.hpp"
#include "core/literal.hpp"
#include "core/mapped_alloc.hpp"
#include "core/text_buf.hpp"
#include "core/where.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::mip::data {

// ------------------------------------------------------------- run state --

struct DataRun {
    explicit DataRun(const Gen& gen) : g(gen) {}

    const Gen& g;
    nb::object data = nb::dict();  // the data dictionary handed to the run (rewritten in place)
    nb::object ast = nb::none();   // the model tree, unchanged
    nb::list declarations;         // the declarations in model order (empty without the key)
    bool has_declarations = false; // the model tree has a `declarations` key

    nb::dict working_data;
    nb::dict working_data_pref;
    nb::dict param_decl_map;
    nb::set already_emitted;
    nb::object dims = nb::none(); // dimension list of the parameter at hand

    // The helper class of named data tables has been written in this run.
    bool table_class_written = false;

    // The lines of sets of tuples written by the first definitions pass,
    // kept for the second one: a set whose lookup gives the very same
    // elements again, each a tuple of plain values (whose text cannot have
    // changed), is written by appending the same line once more.
    struct TupleSetLine {
        nb::object name;     // the set's name, a str
        nb::object elements; // a tuple holding the elements written
        nb::object line;     // the str appended to the program's lines
    };
    std::vector<TupleSetLine> tuple_set_lines;

    // The line of a large set of tuples written by the repeated-element
    // check in the walk that hashes its elements (each element and its
    // parts are then read once, not once for the check and again for the
    // line). The first definitions pass writes it when the lookup gives the
    // very same elements and the name gives the same text; otherwise it is
    // dropped, and the set is written as any other. Held from the check
    // to the end of the first definitions pass.
    struct TupleSetAhead {
        nb::object name;           // the set's name, a str
        nb::object elements;       // a tuple holding the elements written
        TextBuf line;              // "<name> = [...]"
        size_t begin = 0, end = 0; // the literal's bytes
        int depth = 0;
        nb::object source;     // the elements object the walk read
        bool ints_only = true; // every element a tuple of ints (so no text, no NaN)
    };
    std::vector<TupleSetAhead> tuple_sets_ahead;

    // dict_params.add(name)
    void record_dict_param(nb::handle name) const;

    // What the value checks met that the program can hold but not compute
    // with, per parameter name: (index, value) of the first value of a
    // parameter whose values are all text, and of its first infinity (the
    // index is None for a single value). Handed to the run (data_uses.cpp).
    nb::dict text_values, infinite_values;
    // Per set of tuples whose elements the arity check read: (the elements
    // object it read, whether any field holds a text), so that the text
    // fields need not read them again (data_uses.cpp).
    nb::dict tuple_texts;

    // The frame of the pass that runs: the pass sets the entry or the
    // declaration it is at (Where::at), for the note of an error.
    Where* where = nullptr;
};

// ------------------------------------------------------------ node reading --

bool is_typed_set(nb::handle decl);
bool is_set_of_tuples(nb::handle decl);
// decl.get('dimensions') as a list; a missing or None value is no dimension.
nb::object dimensions_of(nb::handle decl);

// ------------------------------------------------------------ data values --

// A list or tuple, subclasses included (strings are never containers here).
inline bool is_list_or_tuple(nb::handle v) {
    return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr());
}
// A value whose hash, comparison and literal text run no Python code: an
// int, float, str or bool of the exact type, or None.
inline bool inert_value(PyObject* v) {
    PyTypeObject* t = Py_TYPE(v);
    return t == &PyLong_Type || t == &PyFloat_Type || t == &PyUnicode_Type || t == &PyBool_Type ||
           v == Py_None;
}
// A tuple of the exact type whose items all pass `part`.
template <class Part> inline bool tuple_of_all(PyObject* v, Part part) {
    if (!PyTuple_CheckExact(v))
        return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) {
        if (!part(PyTuple_GET_ITEM(v, i)))
            return false;
    }
    return true;
}
// A tuple of the exact type holding inert values: the usual element of a
// set of tuples, whose text is fixed by its identity.
inline bool inert_tuple(PyObject* v) {
    return tuple_of_all(v, inert_value);
}
// The (key, value) pairs of a dict, held, in the dict's order.
nb::list dict_entries(nb::handle d);
// The same snapshot of the entries, held as pairs: no tuple per entry.
struct DictEntry {
    nb::object key, value;
};
// Snapshots can hold millions of entries: their pages are given back when
// they are freed.
using DictEntries = std::vector<DictEntry, MappedAllocator<DictEntry>>;
DictEntries dict_entry_pairs(nb::handle d);

// The entries of a dict as they stood when this was made, for walks that
// may run Python code between entries (a key's own equality, a logger
// call): the usual table is read in place, and a watcher on the dict copies
// the entries (as dict_entry_pairs would) just before anything changes it,
// so that every walk sees the entries as they stood. A dict that cannot be
// watched (a subclass, an instance's attribute dict) is copied at once, and
// so is every dict with the caches off.
class EntriesAsTaken : caches::InPlaceReader {
  public:
    explicit EntriesAsTaken(nb::handle d);
    ~EntriesAsTaken();
    EntriesAsTaken(const EntriesAsTaken&) = delete;
    EntriesAsTaken& operator=(const EntriesAsTaken&) = delete;

    size_t size() const { return size_; }

    // `f(key, value)` for each entry in order, both held for the call,
    // until it returns false.
    template <typename F> void each(F&& f) {
        size_t i = 0;
        if (!copied_) {
            Py_ssize_t pos = 0;
            PyObject *k = nullptr, *v = nullptr;
            while (PyDict_Next(dict_.ptr(), &pos, &k, &v)) {
                // Read without references of their own: the dict holds
                // them until it changes, and the copy before the change
                // (or, failing that, the watcher) holds them after.
                key_ = k;
                value_ = v;
                ++i;
                if (!f(k, v))
                    return;
                if (copied_)
                    break; // the dict is changing: the rest from the copy
            }
            if (!copied_)
                return;
        }
        const DictEntries& all = pairs();
        for (; i < all.size(); ++i)
            if (!f(all[i].key.ptr(), all[i].value.ptr()))
                return;
    }

    // All of them as pairs, copied now when they were not yet.
    const DictEntries& pairs();

  private:
    void before_change() noexcept override {
        if (!copied_)
            copy();
    }
    void copy() noexcept;

    nb::object dict_;
    PyObject *key_ = nullptr, *value_ = nullptr; // the entry being read in place
    nb::object held_key_, held_value_;
    size_t size_ = 0;
    DictEntries copy_;
    bool copied_ = false, watched_ = false, copy_failed_ = false;
};

// --------------------------------------------------------------- elements --

// A set's value as data holds it: a mapping holding "elements" stands for
// the list under that key.
nb::object unwrap_elements(nb::handle value);

// The elements of a typed set, by the one precedence every reader uses: a
// true inline `value` wins; otherwise the data's entry (None counts as no
// elements), or the inline value when the data has none.
nb::object typed_set_elements(nb::handle decl, nb::handle data);

// TupleSetHelper.get_tuple_set(name, ast, data), the helper looked up as a
// module global at each call.
nb::object lookup_tuple_set(const DataRun& run, nb::handle name, nb::handle data);

// ------------------------------------------------------------ range bounds --

// The two ways a range bound is checked: lenient (a node that is not a
// mapping of a known kind, or an unknown operator, is reported with the
// whole node) and strict (the interpreter's errors for the node's shape, the
// operator reported on its own).
enum class BoundForm { Lenient, Strict };

// The integer value of a range-bound expression (a number, a name looked up
// in `lookup`, or a binop of + - * and floor division /), as a Python int.
nb::object eval_range_bound(nb::handle expr, nb::handle lookup, BoundForm form);

// The parameters that the model's range bounds read hold integers (an
// integral float or numeral is made the integer in the data); refused
// otherwise, naming the range and the parameter.
void range_bound_values(DataRun& run);

// The same for the bound `which` ("start" or "end", a mandatory key) of
// `range`, a range declaration or a dimension with bounds of its own: an
// error passing it (a name missing from the data, say) gets the note naming
// the range and the bound.
nb::object eval_bound_of(const DataRun& run, nb::handle range, Key which, nb::handle lookup,
                         BoundForm form);

// An integer range, both ends included; its labels are computed, never
// listed.
struct IntRange {
    nb::object start, end; // Python ints
    // end - start + 1 as a Python int (negative for a reversed range).
    nb::object count() const;
    // The label at 0-based position i (< count).
    nb::object label(Py_ssize_t i) const;
};

// Labels of one dimension: the key component that each position of a list
// at that dimension's level stands for. A set's labels are its elements as
// keys; a range's are computed from its bounds.
struct Labels {
    enum class Kind { Unknown, Set, Range };
    Kind kind = Kind::Unknown;
    nb::list elements; // Kind::Set
    IntRange range;    // Kind::Range

    static Labels of_set(nb::list elements);
    static Labels of_range(nb::object start, nb::object end);
    bool known() const { return kind != Kind::Unknown; }
    // How many labels there are, as a Python int (a reversed range counts
    // below zero).
    nb::object count() const;
    // How many positions the labels cover (0 for a reversed range).
    Py_ssize_t size() const;
    // True when a list of `n` items matches the labels one to one.
    bool fits(Py_ssize_t n) const;
    // The label at position i (< count).
    nb::object at(Py_ssize_t i) const;
};

// The data of a set as key components: a mapping holding "elements" stands
// for that list, None for no elements; lists become tuples at every depth.
nb::list normalized_set_elements(nb::handle value);

// Whether a range dimension carries both its bounds as expression nodes:
// they are its bounds then, before those of the range it names.
bool has_own_bounds(nb::handle dim);

// The first and last value of a named range dimension: its own bounds when
// it carries both, else its inline range declaration's, else the range
// given in the data ("range_data"); SemanticError "Named range '<name>' has
// no bounds." otherwise.
IntRange get_range_bounds(const DataRun& run, nb::handle rng_dim);

// ---------------------------------------------------------- shape checks --

// The level-by-level check of list data against the declared dimensions
// `dims` (a list of dimension nodes from position `dim` on); set values and
// names in range bounds are looked up in `data`. Raises SemanticError for a
// scalar or a list of the wrong length where the expected length is known.
// The values at the last level are checked as ValueCheck does (`from_model`
// for a parameter written in the model), and a list of [element, row]
// pairs over a set and a range is read as pairs.
// `check_values` false leaves the values to a check that has seen them.
void check_shape(const DataRun& run, nb::handle param_data, nb::handle dims, nb::handle data,
                 nb::handle param_name, Py_ssize_t dim = 0, bool from_model = false,
                 bool check_values = true);

// The two errors of the shape check, each logged first as a debug record;
// `dims_left` counts the declared dimensions from the failing one on, and
// `dim_no` is the failing dimension counted from 1.
[[noreturn]] void raise_shape_scalar(nb::handle param_name, Py_ssize_t dims_left,
                                     Py_ssize_t dim_no);
[[noreturn]] void raise_shape_length(nb::handle param_name, Py_ssize_t data_len,
                                     nb::handle dim_name, nb::handle expected, Py_ssize_t dim_no);
// Data nested deeper than the declared dimensions: the value under `key`
// is a list, tuple or mapping where a scalar is expected.
[[noreturn]] void raise_too_deep(nb::handle param_name, Py_ssize_t ndims, nb::handle key);

// True when the error being handled is a SemanticError: the shape errors
// that a guarded block lets through.
bool is_semantic_error(const nb::python_error& e);

// ------------------------------------------------------ fitting the data --

// The labels of a dimension as the model and `data` give them: a literal
// range's integers; a named range's from the dimension's own bounds, else
// its inline declaration, else the range given in the data ("range_data");
// a set's elements from the data or the model (a typed set's true inline
// value first). Unknown when nothing tells them, or a bound cannot be
// evaluated (the data is then written as it stands).
Labels dimension_labels(const DataRun& run, nb::handle dim, nb::handle data);
Labels set_labels(const DataRun& run, nb::handle set_name, nb::handle data);

// A dimension's name in messages; a literal range has none, and its bounds
// ("1..3") stand for it.
nb::object dimension_name(nb::handle dim, const Labels& labels);

bool is_inline_parameter(nb::handle decl);

// The values of one parameter's data, one index at a time: a value must be
// a single value, never None, and a number wherever the data also holds
// numbers (text among numbers is refused, text alone is a parameter of
// text). Each error names the parameter and the index. Values of a
// parameter written in the model may also be expressions, which the
// declarations write.
class ValueCheck {
  public:
    // `run`, when given, keeps what the check found (DataRun::text_values,
    // infinite_values).
    ValueCheck(nb::handle name, Py_ssize_t ndims, bool from_model, const DataRun* run = nullptr);

    // True when `v` is a plain number, taken as it is (the usual value,
    // read without a reference of its own); NaN and the infinities are not.
    bool plain_number(PyObject* v) {
        if (PyFloat_CheckExact(v)) {
            if (!std::isfinite(PyFloat_AS_DOUBLE(v))) [[unlikely]]
                return false;
        } else if (!PyLong_CheckExact(v)) {
            return false;
        }
        if (!numbers_) {
            numbers_ = true;
            if (text_key_.is_valid())
                refuse(text_key_, text_value_);
        }
        return true;
    }

    // `key()` gives the index of the value, made only for a message.
    template <typename Key> void leaf(nb::handle value, Key&& key) {
        PyObject* v = value.ptr();
        if (PyLong_Check(v) || PyFloat_Check(v)) {
            if (PyFloat_Check(v) && !std::isfinite(PyFloat_AS_DOUBLE(v)))
                odd_number(value, key);
            numbers_ = true;
            if (text_key_.is_valid())
                refuse(text_key_, text_value_);
            return;
        }
        if (PyUnicode_Check(v)) {
            if (!text_key_.is_valid()) {
                text_key_ = nb::object(key());
                text_value_ = nb::borrow(value);
                if (numbers_)
                    refuse(text_key_, text_value_);
            }
            return;
        }
        if (v == Py_None)
            refuse(nb::object(key()), value);
        if (number_like(v)) {
            // A number of another type, which the writers write as the
            // value it stands for.
            numbers_ = true;
            if (text_key_.is_valid())
                refuse(text_key_, text_value_);
            return;
        }
        if (PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v) ||
            (from_model_ && is_mapping(value))) {
            if (from_model_ && expression(v))
                refuse_expression(nb::object(key()), value);
            nested(nb::object(key()));
        }
    }
    // After the last value: text met before the first number.
    void finish() const;

  private:
    // NaN is refused; the first infinity is kept.
    template <typename Key> void odd_number(nb::handle value, Key&& key) {
        if (std::isnan(PyFloat_AS_DOUBLE(value.ptr())))
            refuse_nan(nb::object(key()));
        if (run_ && !infinity_)
            keep_infinity(nb::object(key()), value);
        infinity_ = true;
    }
    void keep_infinity(nb::handle key, nb::handle value) const;
    [[noreturn]] void refuse_nan(nb::handle key) const;
    static bool expression(PyObject* v);
    [[noreturn]] void refuse(nb::handle key, nb::handle value) const;
    [[noreturn]] void nested(nb::handle key) const;
    [[noreturn]] void refuse_expression(nb::handle key, nb::handle value) const;

    nb::handle name_;
    Py_ssize_t ndims_;
    bool from_model_;
    const DataRun* run_;
    bool numbers_ = false;
    bool infinity_ = false;
    nb::object text_key_, text_value_;
};

// A parameter's table before it is written: its values (ValueCheck) and,
// where every dimension's labels are known, an entry for each index
// (SemanticError naming the first index without one; keys outside the
// labels are let be).
void check_table(const DataRun& run, nb::handle name, nb::handle table);

// The same check, run by a walk that does more with each entry (the writer
// of a table's line): `entry` for each key and value of `table` in its
// order, then `finish`. Inactive (nothing to check) where check_table
// returns at once.
class TableCheck {
  public:
    TableCheck(const DataRun& run, nb::handle name, nb::handle table);
    ~TableCheck();
    TableCheck(const TableCheck&) = delete;
    TableCheck& operator=(const TableCheck&) = delete;
    bool active() const { return s_ != nullptr; }
    void entry(PyObject* key, PyObject* value);
    void finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// No set lists an element twice: sets, typed sets, sets of tuples and each
// set of an array of sets.
void set_element_check(DataRun& run);

// Each element of a set of a declared tuple type holds one value per field
// (SemanticError naming the set and the element otherwise).
void set_data_check(DataRun& run);

// The missing-set error (SemanticError "Set 'S' declared in .mod but not
// found in .dat file.", naming a data key that looks misspelt) when `set_name`
// names a set whose elements the data must give and does not: raised where
// data over the set cannot be matched with its elements, so that the set is
// named rather than its (missing) elements counted.
void refuse_set_missing_from_data(const DataRun& run, nb::handle set_name);

// A parameter declared without an index given a list or a mapping.
void check_single_value(nb::handle name, nb::handle value);

// -------------------------------------------------------- literal writing --

// The start of a line that binds `name` to a data table keyed by index:
// name + " = _DataTable('name', ". The caller appends the mapping literal
// and hands the line to `emit_table_line`.
TextBuf open_table(const std::string& name);
// Close the table's line and write it, its literal at bytes [begin, end)
// nesting brackets `depth` deep; the table class goes first when this run
// has not written it yet.
void emit_table_line(DataRun& run, TextBuf& line, size_t begin, size_t end, int depth);
// The line of a data table holding the entries of `mapping`.
void emit_table(DataRun& run, const std::string& name, nb::handle mapping);

// A parameter written as a data table: its literal is made first, then the
// info record (when `info_format` is given, with the name and the entry
// count), the name is added to dict_params (and to already_emitted when
// `emitted`), and the line is written last, so that no later step of the
// same write can fail with the line already in the program.
void write_parameter_table(DataRun& run, nb::handle name, nb::handle mapping,
                           const char* info_format, bool emitted);
// The same for a table given as the entries of the dict `table` as they
// stood, written in their order: the text of that dict. The table is checked
// (check_table) in the same walk.
void write_parameter_entries(DataRun& run, nb::handle name, EntriesAsTaken& entries,
                             nb::handle table, const char* info_format, bool emitted);
// The same for a table whose line `line` (opened by `open_table`, then
// `count` entries from byte `begin` on, nesting `depth` deep) is made.
void write_parameter_text(DataRun& run, nb::handle name, TextBuf& line, size_t begin, int depth,
                          Py_ssize_t count, const char* info_format, bool emitted);

// A typed set's two lines: its element list and its position dict.
void emit_typed_set(const DataRun& run, const std::string& name, nb::handle elements);

// ------------------------------------------------------------------ passes --

// The values of the data that stand for plain values (array types and
// their scalars) made those values, in the data; anything else that is no
// plain value is refused.
void plain_data_pass(DataRun& run);

// Hands the run (Run) what the data holds that the program cannot
// compute with: the translators refuse it where the model computes with it.
void keep_odd_data(DataRun& run);

// The whole section: `_generate_data_declarations(data_dict)`.
void run_data_section(const Gen& g, nb::handle data_dict);

// The definitions pass: tuple types, sets of tuples, arrays of sets of
// tuples, typed sets and arrays of tuple records.
void definitions_pass(DataRun& run);

// The row pass's last two branches: one-dimensional list parameters over a
// named range (and the typed sets met on the way), then over a named set.
// Returns once the entry is finished.
void list_parameter_branches(DataRun& run, nb::handle name, nb::handle value);

// The shape pass: flat key/value lists become mappings in the data; other
// list data is checked against the declared dimensions.
void shape_pass(DataRun& run);
// One-dimensional keyed data must hold scalar values.
void scalar_value_check(DataRun& run);
// Multi-dimensional nested lists become tables keyed by index tuples.
void nested_list_pass(DataRun& run);
// Mapping data becomes tables keyed by index tuples; remaining list data is
// checked against the declared dimensions.
void mapping_pass(DataRun& run);
// The row pass's first two branches, for parameters indexed by a set and
// then a range: rows keyed by element, [element, row] pairs, or rows in the
// set's order. True when the entry was written.
bool set_by_range_branches(DataRun& run, nb::handle name, nb::handle value);

} // namespace zemlo::mip::data
