// The nested-list pass: a parameter with two or more dimensions whose data is
// a nested list (one level per dimension) becomes one data table keyed by
// index tuples, each component the label of the position at its level. Data
// that does not fit its dimensions is left, unwritten, to the later passes.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"
#include "core/identifiers.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zemlo::mip::data {

namespace {

// The labels of each dimension from the dimension nodes themselves; false
// when a dimension has none (an unknown kind, a bound that cannot be
// evaluated, set data that cannot be read).
bool labels_of_dimensions(const DataRun& run, nb::handle dims, std::vector<Labels>& out) {
    try {
        for (nb::handle d : dims) {
            nb::object kind = node::opt(d, "type");
            const Kind k = node::kind_of(kind);
            if (k == Kind::named_range_dimension || k == Kind::range_index) {
                nb::object start =
                    eval_range_bound(node::req(d, "start"), run.working_data, BoundForm::Lenient);
                nb::object end =
                    eval_range_bound(node::req(d, "end"), run.working_data, BoundForm::Lenient);
                out.push_back(Labels::of_range(start, end));
            } else if (k == Kind::named_set_dimension) {
                nb::object set_name = node::req(d, "name");
                nb::object value = node::contains(run.working_data, set_name)
                                       ? item(run.working_data, set_name)
                                       : nb::object(nb::list());
                out.push_back(Labels::of_set(normalized_set_elements(value)));
            } else {
                return false;
            }
        }
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return false;
    }
    return true;
}

// The walk over nested lists shared by both writers: each leaf is handed to
// the writer's own `leaf(value)` with the positions that lead to it in `pos_`
// (the items of each level are held while they are walked). A leaf that
// cannot be placed stops the walk.
template <typename Writer> class NestedWalk {
  public:
    bool walk(nb::handle arr) {
        RecursionGuard guard(" while reading nested parameter data");
        if (!is_list_or_tuple(arr))
            return self().leaf(arr);
        nb::object fast = nb::steal(PySequence_Fast(arr.ptr(), "expected a sequence"));
        if (!fast.is_valid())
            raise_current();
        Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
        if constexpr (Writer::kLeavesInPlace) {
            // A list of leaves goes to the writer's leaf_list() in place (the
            // test for nested items runs no Python code).
            bool nested = false;
            for (Py_ssize_t i = 0; i < n && !nested; ++i)
                nested = is_list_or_tuple(PySequence_Fast_GET_ITEM(fast.ptr(), i));
            if (!nested)
                return self().leaf_list(fast.ptr(), n);
        }
        std::vector<nb::object> items;
        items.reserve(static_cast<size_t>(n));
        bool nested = false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            items.push_back(nb::borrow(PySequence_Fast_ITEMS(fast.ptr())[i]));
            nested = nested || is_list_or_tuple(items.back());
        }
        for (size_t i = 0; i < items.size(); ++i) {
            pos_.push_back(static_cast<Py_ssize_t>(i));
            bool ok = nested ? walk(items[i]) : self().leaf(items[i]);
            pos_.pop_back();
            if (!ok)
                return false;
        }
        return true;
    }

  protected:
    std::vector<Py_ssize_t> pos_;

  private:
    // Only the writer itself is a walk.
    NestedWalk() = default;
    friend Writer;
    Writer& self() { return static_cast<Writer&>(*this); }
};

// The walk over a nested list: in a list holding at least one list every
// element is descended into; elsewhere the elements are leaves. Each leaf
// is stored under the labels of its positions; false as soon as a leaf's
// depth differs from the dimensions or a position lies beyond its labels.
class PositionWalk : public NestedWalk<PositionWalk> {
    friend class NestedWalk<PositionWalk>;

  public:
    // Its dict stores may run code (a key's __hash__): every level is held.
    static constexpr bool kLeavesInPlace = false;

    PositionWalk(const std::vector<Labels>& labels, nb::dict& out) : labels_(labels), out_(out) {
        for (const Labels& l : labels)
            sizes_.push_back(l.size());
    }

  private:
    bool leaf(nb::handle value) {
        if (pos_.size() != labels_.size())
            return false;
        nb::object key = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(pos_.size())));
        if (!key.is_valid())
            raise_current();
        for (size_t k = 0; k < pos_.size(); ++k) {
            const Labels& labels = labels_[k];
            if (pos_[k] >= sizes_[k])
                return false; // the position lies beyond the labels
            PyTuple_SET_ITEM(key.ptr(), static_cast<Py_ssize_t>(k),
                             labels.at(pos_[k]).release().ptr());
        }
        if (PyDict_SetItem(out_.ptr(), key.ptr(), value.ptr()) != 0)
            raise_current();
        return true;
    }

    const std::vector<Labels>& labels_;
    nb::dict& out_;
    std::vector<Py_ssize_t> sizes_;
};

// Labels no two of which are equal, in every dimension: the keys of the
// table are then all distinct and come in the order of the walk, so its
// text can be written during the walk without making the table.
bool distinct_labels(const std::vector<Labels>& labels) {
    for (const Labels& l : labels) {
        if (l.kind == Labels::Kind::Range)
            continue; // consecutive integers
        if (l.kind != Labels::Kind::Set)
            return false;
        nb::object seen = nb::steal(PySet_New(l.elements.ptr()));
        if (!seen.is_valid()) {
            PyErr_Clear(); // an unhashable label: the table decides
            return false;
        }
        if (PySet_GET_SIZE(seen.ptr()) != PyList_GET_SIZE(l.elements.ptr()))
            return false;
    }
    return true;
}

// The walk of PositionWalk, writing the table's literal text instead of the
// table. It gives up (false) where the walk would, and also at anything the
// plain literal writer does not write (an unsupported value or one that
// raises): the table is then made and written as before, for the same
// outcome and the same errors.
class TextWalk : public NestedWalk<TextWalk> {
    friend class NestedWalk<TextWalk>;

  public:
    static constexpr bool kLeavesInPlace = true;

    TextWalk(const std::vector<Labels>& labels, TextBuf& out)
        : labels_(labels), out_(out), texts_(labels.size()), made_(labels.size(), 0) {
        for (const Labels& l : labels)
            sizes_.push_back(l.size());
        prefix_.reserve(kShortText);
    }

    Py_ssize_t count() const { return count_; }
    // The leaves the labels allow at most.
    Py_ssize_t leaves() const {
        Py_ssize_t total = 1;
        for (Py_ssize_t size : sizes_)
            if (__builtin_mul_overflow(total, size, &total))
                return count_;
        return total;
    }
    // The deepest nesting of the labels written so far.
    int label_depth() const { return label_depth_; }

  private:
    // The literal of label i of dimension k, made once.
    const std::string* label_text(size_t k, Py_ssize_t i) {
        std::vector<std::string>& texts = texts_[k];
        if (static_cast<size_t>(i) >= texts.size())
            texts.resize(static_cast<size_t>(i) + 1);
        std::string& text = texts[static_cast<size_t>(i)];
        if (text.empty()) {
            TextBuf made;
            nb::object bad;
            if (!append_python_literal(made, labels_[k].at(i), &bad))
                return nullptr;
            text.reserve(kShortText);
            text = made.view();
            label_depth_ = std::max(label_depth_, made.literal_depth);
        }
        return &text;
    }

    // "(label, label, " of the positions before the last, made once per
    // innermost list.
    bool key_prefix() {
        const size_t outer = pos_.size() - 1;
        if (prefix_valid_ && prefix_pos_.size() == outer) {
            size_t k = 0;
            while (k < outer && pos_[k] == prefix_pos_[k])
                ++k;
            if (k == outer)
                return true;
        }
        prefix_valid_ = false;
        prefix_pos_.assign(pos_.begin(), pos_.begin() + static_cast<long>(outer));
        prefix_.assign(1, '(');
        for (size_t k = 0; k < outer; ++k) {
            if (pos_[k] >= sizes_[k])
                return false; // the position lies beyond the labels
            const std::string* text = label_text(k, pos_[k]);
            if (!text)
                return false;
            prefix_ += *text;
            prefix_ += ", ";
        }
        prefix_valid_ = true;
        return true;
    }

    // The leaves of an innermost list `fast` of n items (a list or tuple
    // that PySequence_Fast gave): the usual one, a float, written in a loop
    // of its own with the key's parts made once for the list (no Python
    // code runs while floats are written); any other leaf as leaf() writes
    // it, held while it is. False where leaf() would give up, and when the
    // list changes its length meanwhile.
    bool leaf_list(PyObject* fast, Py_ssize_t n) {
        if (n == 0)
            return true;
        if (pos_.size() + 1 != labels_.size())
            return false; // a leaf at another depth than the dimensions
        const size_t last = pos_.size();
        if (n > sizes_[last])
            return false; // positions beyond the labels
        pos_.push_back(0);
        const bool prefix = key_prefix();
        pos_.pop_back();
        if (!prefix)
            return false;
        // The last dimension's label texts, made by the first list that
        // reaches them.
        std::vector<std::string>& texts = texts_[last];
        for (Py_ssize_t i = static_cast<Py_ssize_t>(made_[last]); i < n; ++i)
            if (!label_text(last, i))
                return false;
        made_[last] = std::max(made_[last], static_cast<size_t>(n));
        // A few leaves at a time: first the tests of the floats among them
        // (is_cents), which do not wait on one another, then the entries.
        constexpr Py_ssize_t kBatch = 8;
        for (Py_ssize_t i = 0; i < n;) {
            if (PySequence_Fast_GET_SIZE(fast) != n)
                return false;
            const Py_ssize_t m = std::min(kBatch, n - i);
            PyObject* items[kBatch];
            uint64_t cents[kBatch];
            bool two[kBatch];
            for (Py_ssize_t k = 0; k < m; ++k) {
                items[k] = PySequence_Fast_GET_ITEM(fast, i + k);
                two[k] = Py_TYPE(items[k]) == &PyFloat_Type &&
                         is_cents(PyFloat_AS_DOUBLE(items[k]), cents[k]);
            }
            Py_ssize_t k = 0;
            for (; k < m; ++k) {
                PyObject* v = items[k];
                if (Py_TYPE(v) != &PyFloat_Type)
                    break;
                put_float_entry(texts[static_cast<size_t>(i + k)], v, two[k] ? &cents[k] : nullptr);
                counted();
            }
            i += k;
            if (k < m) {
                // Any other leaf as leaf() writes it, held while it is; the
                // next batch starts after it, read afresh.
                nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(fast, i));
                pos_.push_back(i);
                const bool ok = leaf(item);
                pos_.pop_back();
                if (!ok)
                    return false;
                ++i;
            }
        }
        return PySequence_Fast_GET_SIZE(fast) == n;
    }

    // The usual entry, a float's, in one room: "(prefix label): value", the
    // key's two parts (short, as labels are) copied in fixed lengths.
    void put_float_entry(const std::string& label, PyObject* v, const uint64_t* cents = nullptr) {
        char* o = out_.room(2 + prefix_.size() + label.size() + 4 + kNumberRoom + 32);
        if (count_) {
            o[0] = ',';
            o[1] = ' ';
            o += 2;
        }
        o = put_short_text(o, prefix_);
        o = put_short_text(o, label);
        if (labels_.size() == 1)
            *o++ = ',';
        o[0] = ')';
        o[1] = ':';
        o[2] = ' ';
        const double value = PyFloat_AS_DOUBLE(v);
        out_.commit(cents ? put_cents(o + 3, value, *cents) : put_float_text(o + 3, value));
    }

    bool leaf(nb::handle value) {
        if (pos_.size() != labels_.size())
            return false;
        const size_t mark = out_.size();
        if (!key_prefix())
            return false;
        const size_t last = pos_.size() - 1;
        if (pos_[last] >= sizes_[last])
            return false; // the position lies beyond the labels
        const std::string* text = label_text(last, pos_[last]);
        if (!text)
            return false;
        if (Py_TYPE(value.ptr()) == &PyFloat_Type) {
            put_float_entry(*text, value.ptr());
            return counted();
        }
        if (count_)
            out_ += ", ";
        out_ += prefix_;
        out_ += *text;
        if (pos_.size() == 1)
            out_ += ',';
        out_ += "): ";
        nb::object bad;
        if (!append_python_literal(out_, value, &bad)) {
            out_.truncate(mark);
            return false;
        }
        return counted();
    }

    bool counted() {
        ++count_;
        if (count_ == kSampleItems)
            out_.expect(static_cast<size_t>(count_), static_cast<size_t>(leaves()));
        return true;
    }

    // `text` at `o`, where 16 bytes past it are room; returns its end. The
    // key's texts are made with room for 16 bytes (kShortText), so a short
    // one is copied in a fixed length from within its own storage.
    static constexpr size_t kShortText = 16;
    static char* put_short_text(char* o, const std::string& text) {
        if (text.size() <= kShortText && text.capacity() >= kShortText)
            std::memcpy(o, text.data(), 16);
        else
            std::memcpy(o, text.data(), text.size());
        return o + text.size();
    }

    const std::vector<Labels>& labels_;
    TextBuf& out_;
    std::vector<std::vector<std::string>> texts_;
    // How many of each dimension's first label texts are made.
    std::vector<size_t> made_;
    std::vector<Py_ssize_t> sizes_;
    Py_ssize_t count_ = 0;
    int label_depth_ = 0;
    std::vector<Py_ssize_t> prefix_pos_;
    std::string prefix_;
    bool prefix_valid_ = false;
};

// The table written during the walk; false (nothing written) when the walk
// or the writing gives up, for the caller to go the way of the table.
bool write_as_walked(DataRun& run, nb::handle name, nb::handle value,
                     const std::vector<Labels>& labels) {
    if (!distinct_labels(labels))
        return false;
    TextBuf line;
    size_t begin = 0;
    int depth = 0;
    Py_ssize_t count = 0;
    try {
        line = open_table(program_name(name));
        begin = line.size();
        line += '{';
        TextWalk walk(labels, line);
        if (!walk.walk(value))
            return false;
        line += '}';
        count = walk.count();
        // {(label, ...): value, ...}
        depth = 1 + std::max(1 + walk.label_depth(), line.literal_depth);
    } catch (nb::python_error& e) {
        return false; // the table's way meets the same error, or none
    }
    write_parameter_text(run, name, line, begin, depth, count,
                         "Emitting flattened dict for '%s' with %d entries", true);
    return true;
}

} // namespace

void nested_list_pass(DataRun& run) {
    for (const DictEntry& entry : dict_entry_pairs(run.working_data_pref)) {
        const nb::object& name = entry.key;
        const nb::object& value = entry.value;
        run.where->at(-1, name);
        if (!node::contains(run.param_decl_map, name) || !is_list_or_tuple(value))
            continue;
        nb::object pdecl = item(run.param_decl_map, name);
        nb::object dims = node::opt(pdecl, "dimensions");
        run.dims = truthy(dims) ? dims : nb::object(nb::list());
        if (node::length(run.dims) < 2)
            continue;
        std::vector<Labels> labels;
        if (!labels_of_dimensions(run, run.dims, labels))
            continue;
        if (write_as_walked(run, name, value, labels))
            continue;
        nb::dict flat;
        if (!PositionWalk(labels, flat).walk(value))
            continue;
        write_parameter_table(run, name, flat, "Emitting flattened dict for '%s' with %d entries",
                              true);
    }
}

} // namespace zemlo::mip::data
