// The dict watcher behind the caches' validity (core/caches.hpp).
#include "core/caches.hpp"

#include <algorithm>
#include <vector>

namespace zemlo::mip::caches {

uint64_t g_epoch = 1;
uint64_t g_writes = 0;
std::array<Resolution, kMethodCount> resolved{};
InstanceAnswers instance;
ClassAnswer loop_state_class;
LineTarget line_target;
SavedReads saved_reads;

namespace {

// Watcher ids are few (eight per interpreter): one is taken for the life of
// the process, whichever import of the module asks first.
int g_watcher = -1;

// The hashes of the watched attribute names, in an open-addressing table
// (0: empty). A key whose hash is here moves the epoch; a rare other key
// with the same hash moves it too, which only costs a lookup.
constexpr size_t kNameSlots = 512;
std::array<Py_hash_t, kNameSlots> g_name_hashes{};

bool watched_name(PyObject* key) {
    if (!PyUnicode_CheckExact(key))
        return true; // its equality is its own: it may stand for any name
    Py_hash_t h = PyObject_Hash(key); // a str's hash is kept in the str
    if (h == -1) {
        PyErr_Clear();
        return true;
    }
    if (h == 0)
        h = 1;
    for (size_t k = static_cast<size_t>(h) % kNameSlots;; k = (k + 1) % kNameSlots) {
        if (g_name_hashes[k] == 0)
            return false;
        if (g_name_hashes[k] == h)
            return true;
    }
}

// The instances' attribute dicts being watched (the model tree's dicts are
// the others): few at a time, each dropped when it is freed.
std::vector<PyObject*> g_instance_dicts;

bool is_instance_dict(PyObject* d) {
    return std::find(g_instance_dicts.begin(), g_instance_dicts.end(), d) !=
           g_instance_dicts.end();
}

int on_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) {
    switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED:
    case PyDict_EVENT_DELETED:
        ++g_writes;
        // An instance's other attributes (indent_level, the lines) change
        // all the time and are read where they are used.
        if (is_instance_dict(dict) && !watched_name(key))
            return 0;
        ++g_epoch;
        return 0;
    case PyDict_EVENT_DEALLOCATED:
        g_instance_dicts.erase(
            std::remove(g_instance_dicts.begin(), g_instance_dicts.end(), dict),
            g_instance_dicts.end());
        ++g_epoch;
        return 0;
    default: // cleared, or filled from another dict at once
        ++g_epoch;
        return 0;
    }
}

bool watchable(PyObject* d) {
    return g_watcher >= 0 && PyDict_CheckExact(d) &&
           reinterpret_cast<PyDictObject*>(d)->ma_values == nullptr;
}

} // namespace

void init() {
    if (!kOn || g_watcher >= 0)
        return;
    g_watcher = PyDict_AddWatcher(on_dict_event);
    if (g_watcher < 0)
        PyErr_Clear(); // no id left: nothing is cached
}

void watch_name(nb::handle name) {
    Py_hash_t h = PyObject_Hash(name.ptr());
    if (h == -1)
        raise_current();
    if (h == 0)
        h = 1;
    for (size_t k = static_cast<size_t>(h) % kNameSlots;; k = (k + 1) % kNameSlots) {
        if (g_name_hashes[k] == h)
            return;
        if (g_name_hashes[k] == 0) {
            g_name_hashes[k] = h;
            return;
        }
    }
}

bool watch(PyObject* d) {
    if (!kOn || !watchable(d))
        return false;
    if (PyDict_Watch(g_watcher, d) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

void own_watched_dict(nb::handle self) {
    if (!kOn || g_watcher < 0)
        return;
    // The dict, made now where the instance has none yet.
    nb::object current = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!current.is_valid()) {
        PyErr_Clear(); // no attribute dict: nothing is kept for the instance
        return;
    }
    PyObject** slot = _PyObject_GetDictPtr(self.ptr());
    if (!slot || *slot != current.ptr() || !PyDict_CheckExact(*slot))
        return;
    if (reinterpret_cast<PyDictObject*>(*slot)->ma_values != nullptr) {
        // A dict filled key by key from empty is a combined table.
        nb::object own = nb::steal(PyDict_New());
        if (!own.is_valid())
            raise_current();
        Py_ssize_t pos = 0;
        PyObject *k = nullptr, *v = nullptr;
        while (PyDict_Next(*slot, &pos, &k, &v))
            if (PyDict_SetItem(own.ptr(), k, v) != 0)
                raise_current();
        // Through the class's own `__dict__` setter, which detaches the
        // inline values (PyObject_GenericSetDict only swaps the pointer).
        if (PyObject_SetAttr(self.ptr(), key("__dict__").ptr(), own.ptr()) != 0)
            raise_current();
    }
    PyObject* d = *slot;
    if (!watchable(d) || is_instance_dict(d) || !watch(d))
        return;
    g_instance_dicts.push_back(d);
}

bool capture(Instance& at, PyObject* self) {
    at.self = nullptr;
    if (!kOn)
        return false;
    PyTypeObject* type = Py_TYPE(self);
    if (!PyUnstable_Type_AssignVersionTag(type))
        return false;
    PyObject** slot = _PyObject_GetDictPtr(self);
    if (!slot || !*slot || !is_instance_dict(*slot))
        return false;
    at = {self, slot, *slot, type, type->tp_version_tag, g_epoch};
    return true;
}

void RunCaches::drop() {
    if (index)
        retired_indexes_.push_back(std::move(index));
    for (auto& f : facts)
        retired_facts_.push_back(std::move(f.second));
    for (nb::object& h : held_)
        retired_held_.push_back(std::move(h));
    held_.clear();
    tuple_keyed.clear();
    start_text.clear();
    facts.clear();
    by_name.clear();
    for (auto& m : members)
        retired_held_.push_back(std::move(m.second.second));
    members.clear();
}

bool RunCaches::ready() {
    if (!kOn)
        return false;
    bool same = epoch_ == g_epoch;
    if (same && index && index->length >= 0)
        same = PyList_GET_SIZE(index->list.ptr()) == index->length;
    if (!same) {
        drop();
        epoch_ = g_epoch;
    }
    return true;
}

} // namespace zemlo::mip::caches
