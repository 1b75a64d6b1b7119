// The dict watcher behind the caches' validity (core/caches.hpp), and the
// caches of a run.
#include "core/caches.hpp"

#include "core/gen_state.hpp"

namespace zemlo::mip::caches {

uint64_t g_epoch = 1;

namespace {

// Watcher ids are few (eight per interpreter): one is taken for the life of
// the process, which imports the module in its main interpreter only.
int g_watcher = -1;

// The walks reading a dict in place, with their dicts.
std::vector<std::pair<PyObject*, InPlaceReader*>> g_readers;

int on_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) {
    for (const auto& [read, reader] : g_readers)
        if (read == dict)
            reader->before_change();
    // An instance's attribute dict drops the one mirror whose key was
    // written; any other watched dict moves the epoch.
    if (report_instance_dict_event(event, dict, key))
        return 0;
    ++g_epoch;
    return 0;
}

} // namespace

void init_watcher() {
    if (!kOn || g_watcher >= 0)
        return;
    g_watcher = PyDict_AddWatcher(on_dict_event);
    if (g_watcher < 0)
        PyErr_Clear(); // no id left: nothing is cached
}

bool watchable(PyObject* d) {
    return kOn && g_watcher >= 0 && PyDict_CheckExact(d) &&
           reinterpret_cast<PyDictObject*>(d)->ma_values == nullptr;
}

bool watch(PyObject* d) {
    if (!watchable(d))
        return false;
    if (PyDict_Watch(g_watcher, d) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

void unwatch(PyObject* d) {
    if (g_watcher >= 0 && PyDict_Unwatch(g_watcher, d) < 0)
        PyErr_Clear();
}

bool start_reading(PyObject* d, InPlaceReader* reader) {
    if (!watch(d))
        return false;
    g_readers.emplace_back(d, reader);
    return true;
}

void stop_reading(InPlaceReader* reader) {
    std::erase_if(g_readers, [&](const auto& r) { return r.second == reader; });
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
    state_.renew_if_stale();
    // Without the instance's method answers nothing of the run is kept.
    const bool kept = state_.answers_kept();
    bool same = kept && epoch_ == g_epoch && answers_ == state_.answers();
    if (same && index && index->length >= 0)
        same = PyList_GET_SIZE(index->list.ptr()) == index->length;
    if (!same) {
        drop();
        epoch_ = g_epoch;
        answers_ = state_.answers();
    }
    return kept;
}

} // namespace zemlo::mip::caches
