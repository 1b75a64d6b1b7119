// Data made of the values a data reader built on an array library hands over
// (arrays, their scalars, series keyed by label) read as the plain values they
// stand for, before any pass looks at the data. No such library is imported:
// a value is read by the protocols it offers.
//
//   - a number that converts exactly: one with __index__ as that int (an
//     integer scalar, a zero-dimensional integer array), one that converts
//     to a float and compares equal to it as that float;
//   - a mapping (a `keys` method and item access) as a dict of its items;
//   - a sequence with a length (an array, a range) as a list of its items;
//
// at any depth, keys included. Anything else is left as it stands, for the
// checks of the data to speak first and the writers to refuse it, saying
// what to pass.
//
// The usual data holds none of these: each entry is looked at along a few of
// its items, with no reference taken and no Python code run. Only an entry
// found to hold another value is copied, with all it holds converted.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zemlo::mip::data {

namespace {

// A value every reader of the data takes as it is.
inline bool plain_leaf(PyObject* v) {
    PyTypeObject* t = Py_TYPE(v);
    return t == &PyFloat_Type || t == &PyLong_Type || t == &PyUnicode_Type || t == &PyBool_Type ||
           v == Py_None;
}

// The same for subclasses of int, float and str (an enum of ints, a float
// scalar that is a float), which the readers take as their base type.
inline bool plain_value(PyObject* v) {
    return plain_leaf(v) || PyLong_Check(v) || PyFloat_Check(v) || PyUnicode_Check(v);
}

// A tuple of plain values (a key, an element of a set of tuples).
inline bool plain_tuple(PyObject* v) {
    return tuple_of_all(v, plain_leaf);
}

// Whether a value, looked at along its first and last items at each level
// (data read from an array library is of one type throughout), holds
// anything but plain values in lists, tuples, dicts and sets. The few items
// read cost nothing next to the data; an odd value among plain ones
// elsewhere is written as the value it stands for by the literal writers.
class Sample {
  public:
    bool foreign(PyObject* v) {
        if (plain_value(v) || plain_tuple(v))
            return false;
        const bool sequence = PyList_Check(v) || PyTuple_Check(v);
        if (!sequence && !PyDict_Check(v))
            return !PyAnySet_Check(v);
        // Deeper than any data the model reads, or enough looked at.
        if (depth_ >= kDeepest || ++read_ > kMostRead)
            return false;
        ++depth_;
        bool found = false;
        if (sequence) {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
            PyObject* const* items = PySequence_Fast_ITEMS(v);
            found = n > 0 && (foreign(items[0]) || (n > 1 && foreign(items[n - 1])));
        } else {
            Py_ssize_t pos = 0;
            PyObject *k = nullptr, *value = nullptr;
            found = PyDict_Next(v, &pos, &k, &value) && (foreign(k) || foreign(value));
        }
        --depth_;
        return found;
    }

  private:
    static constexpr int kDeepest = 64, kMostRead = 256;
    int depth_ = 0, read_ = 0;
};

// The plain copy of one data entry, as deep as the scan reads it.
class Copy {
  public:
    nb::object of(nb::handle value) {
        PyObject* v = value.ptr();
        if (plain_value(v))
            return nb::borrow(value);
        auto known = done_.find(v);
        if (known != done_.end())
            return known->second;
        // Met again inside itself, or deeper than the scan reads: left to
        // the readers, which report it.
        if (depth_ >= 64 || !open_.insert(v).second)
            return nb::borrow(value);
        ++depth_;
        nb::object out;
        try {
            out = convert(value);
        } catch (nb::python_error& e) {
            // The value's own protocols failed: it is left as it stands.
            if (!e.matches(PyExc_Exception))
                throw;
            out = nb::borrow(value);
        }
        --depth_;
        open_.erase(v);
        // A container met again (shared by two places) is converted once;
        // it is held, so that its address stays its own.
        if (PyList_Check(out.ptr()) || PyTuple_Check(out.ptr()) || PyDict_Check(out.ptr()) ||
            PyAnySet_Check(out.ptr())) {
            done_.emplace(v, out);
            held_.push_back(nb::borrow(value));
        }
        return out;
    }

  private:
    nb::object convert(nb::handle value) {
        PyObject* v = value.ptr();
        if (PyList_Check(v) || PyTuple_Check(v))
            return items_of(value, PyTuple_Check(v));
        if (PyDict_Check(v)) {
            std::vector<std::pair<nb::object, nb::object>> entries;
            Py_ssize_t pos = 0;
            PyObject *k = nullptr, *item_value = nullptr;
            while (PyDict_Next(v, &pos, &k, &item_value))
                entries.emplace_back(nb::borrow(k), nb::borrow(item_value));
            return dict_of(entries);
        }
        if (PyAnySet_Check(v)) {
            nb::object out =
                nb::steal(PyFrozenSet_Check(v) ? PyFrozenSet_New(nullptr) : PySet_New(nullptr));
            if (!out.is_valid())
                raise_current();
            for (nb::handle element : iterated(value)) {
                nb::object e = of(element);
                if (PySet_Add(out.ptr(), e.ptr()) != 0)
                    raise_current();
            }
            return out;
        }
        // A number with an integer of its own (an array of more than one
        // value is read as a sequence below).
        if (PyIndex_Check(v)) {
            nb::object i = plain_number_of(value);
            if (i.is_valid())
                return i;
        }
        if (!PyBytes_Check(v) && !PyByteArray_Check(v) && !PyMemoryView_Check(v)) {
            // A mapping: its items by its keys.
            if (PyMapping_Check(v) && PyObject_HasAttrString(v, "keys") == 1) {
                std::vector<std::pair<nb::object, nb::object>> entries;
                for (nb::handle k : iterated(nb::steal(PyMapping_Keys(v)))) {
                    nb::object item_value = nb::steal(PyObject_GetItem(v, k.ptr()));
                    if (!item_value.is_valid())
                        raise_current();
                    entries.emplace_back(nb::borrow(k), std::move(item_value));
                }
                return dict_of(entries);
            }
            // A sequence with a length: its items in order.
            if (PySequence_Check(v)) {
                if (PyObject_Size(v) >= 0)
                    return items_of(value, false);
                PyErr_Clear(); // no length: a single value of an array type
            }
        }
        // A number that converts to a float, when it is that float exactly.
        nb::object f = plain_number_of(value);
        return f.is_valid() ? f : nb::borrow(value); // else its writer refuses it
    }

    // `seq` (a list, a tuple, or any sequence read as a list) with each
    // item converted; the same object when nothing changed.
    nb::object items_of(nb::handle seq, bool tuple) {
        std::vector<nb::object> items;
        if (PyList_Check(seq.ptr()) || PyTuple_Check(seq.ptr())) {
            items = sequence_items(seq);
        } else {
            for (nb::handle item : iterated(seq))
                items.push_back(nb::borrow(item));
        }
        const bool plain_container = PyList_Check(seq.ptr()) || PyTuple_Check(seq.ptr());
        bool changed = !plain_container;
        std::vector<nb::object> out;
        out.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            out.push_back(of(items[i]));
            changed = changed || !out.back().is(items[i]);
        }
        if (!changed)
            return nb::borrow(seq);
        const Py_ssize_t n = static_cast<Py_ssize_t>(out.size());
        nb::object made = nb::steal(tuple ? PyTuple_New(n) : PyList_New(n));
        if (!made.is_valid())
            raise_current();
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = out[static_cast<size_t>(i)].release().ptr();
            if (tuple)
                PyTuple_SET_ITEM(made.ptr(), i, item);
            else
                PyList_SET_ITEM(made.ptr(), i, item);
        }
        return made;
    }

    nb::object dict_of(const std::vector<std::pair<nb::object, nb::object>>& entries) {
        nb::dict out;
        for (const auto& [k, v] : entries) {
            nb::object key = of(k);
            nb::object value = of(v);
            if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0)
                raise_current();
        }
        return out;
    }

    nb::object iterated(nb::handle iterable) {
        if (!iterable.is_valid())
            raise_current();
        nb::object items = nb::steal(PySequence_List(iterable.ptr()));
        if (!items.is_valid())
            raise_current();
        return items;
    }

    std::unordered_map<PyObject*, nb::object> done_;
    std::unordered_set<PyObject*> open_;
    std::vector<nb::object> held_;
    int depth_ = 0;
};

} // namespace

void plain_data_pass(DataRun& run) {
    if (!PyDict_Check(run.data.ptr()))
        return;
    std::vector<std::pair<nb::object, nb::object>> converted;
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(run.data.ptr(), &pos, &k, &v)) {
        if (plain_leaf(v) || !Sample().foreign(v))
            continue;
        converted.emplace_back(nb::borrow(k), nb::object());
    }
    for (auto& [name, value] : converted) {
        run.where->at(-1, name);
        value = Copy().of(item(run.data, name));
        if (PyObject_SetItem(run.data.ptr(), name.ptr(), value.ptr()) != 0)
            raise_current();
    }
}

} // namespace zemlo::mip::data
