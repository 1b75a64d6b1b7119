// The states of the generator instances: the registry, the mirrors of the
// attributes and the dict watcher's reports (core/gen_state.hpp).
#include "core/gen_state.hpp"

#include <memory>
#include <unordered_map>

namespace zemlo::mip {

namespace {

// ------------------------------------------------------------- names --

// The names whose writes the watcher reports to a state: the slots' and
// the methods', by hash in an open-addressing table (hash 0: empty).
struct Name {
    Py_hash_t hash = 0;
    PyObject* str = nullptr;
    bool method = false;
    unsigned short index = 0;
};
constexpr size_t kNameSlots = 512;
static_assert(kNameSlots > 4 * (kSlotCount + kMethodCount));
std::array<Name, kNameSlots> g_names{};

Py_hash_t nonzero(Py_hash_t h) {
    return h == 0 ? 1 : h;
}

void learn(nb::handle name, bool method, size_t index) {
    const Py_hash_t h = nonzero(PyObject_Hash(name.ptr()));
    size_t k = static_cast<size_t>(h) % kNameSlots;
    while (g_names[k].hash != 0 && g_names[k].str != name.ptr())
        k = (k + 1) % kNameSlots;
    g_names[k] = {h, name.ptr(), method, static_cast<unsigned short>(index)};
}

// What a written key stands for: one of our names, none of them, or (a key
// of its own equality) possibly any.
enum class Written { none, name, any };

Written written(PyObject* key, const Name*& found) {
    if (!PyUnicode_CheckExact(key))
        return Written::any;          // its equality is its own: it may stand for any name
    Py_hash_t h = PyObject_Hash(key); // a str's hash is kept in the str
    if (h == -1) {
        PyErr_Clear();
        return Written::any;
    }
    h = nonzero(h);
    for (size_t k = static_cast<size_t>(h) % kNameSlots; g_names[k].hash != 0;
         k = (k + 1) % kNameSlots) {
        const Name& n = g_names[k];
        if (n.hash == h && (n.str == key || PyUnicode_Compare(n.str, key) == 0)) {
            found = &n;
            return Written::name;
        }
    }
    return Written::none;
}

// ---------------------------------------------------------- registry --

// The states by instance (each with the weak reference whose callback
// erases it) and by watched attribute dict. Never destroyed: they may hold
// references when the process ends.
struct Entry {
    std::unique_ptr<GenState> state;
    PyObject* ref;
};
// (Running out of memory while the module loads ends the process.)
// NOLINTBEGIN(bugprone-throwing-static-initialization)
auto& g_states = *new std::unordered_map<PyObject*, Entry>();
auto& g_by_dict = *new std::unordered_map<PyObject*, GenState*>();
// NOLINTEND(bugprone-throwing-static-initialization)
// The last instance asked for, and the last dict reported.
PyObject* g_last_self = nullptr;
GenState* g_last_state = nullptr;
PyObject* g_last_dict = nullptr;
GenState* g_last_dict_state = nullptr;

void forget_dict(PyObject* dict) {
    g_by_dict.erase(dict);
    if (g_last_dict == dict)
        g_last_dict = nullptr;
}

// The weak reference's callback: the instance is going.
PyObject* state_gone(PyObject* address, PyObject*) {
    PyObject* self = static_cast<PyObject*>(PyLong_AsVoidPtr(address));
    auto it = g_states.find(self);
    if (it != g_states.end()) {
        if (g_last_self == self)
            g_last_self = nullptr;
        Entry gone = std::move(it->second);
        g_states.erase(it);
        gone.state.reset();
        Py_DECREF(gone.ref); // (the interpreter holds it for this call)
    }
    Py_RETURN_NONE;
}

PyMethodDef g_gone_def = {"_generator_state_gone", state_gone, METH_O, nullptr};

} // namespace

GenState* registered_state(PyObject* self) {
    if (self == g_last_self) [[likely]]
        return g_last_state;
    auto it = g_states.find(self);
    if (it == g_states.end()) {
        nb::object address = nb::steal(PyLong_FromVoidPtr(self));
        if (!address.is_valid())
            raise_current();
        nb::object callback = nb::steal(PyCFunction_New(&g_gone_def, address.ptr()));
        if (!callback.is_valid())
            raise_current();
        PyObject* ref = PyWeakref_NewRef(self, callback.ptr());
        if (!ref) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError))
                raise_current();
            PyErr_Clear(); // not weakly referable: no instance of the class
            return nullptr;
        }
        it = g_states.emplace(self, Entry{std::make_unique<GenState>(self), ref}).first;
    }
    g_last_self = self;
    g_last_state = it->second.state.get();
    return g_last_state;
}

bool report_instance_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key) {
    GenState* st = nullptr;
    if (dict == g_last_dict) {
        st = g_last_dict_state;
    } else {
        auto it = g_by_dict.find(dict);
        if (it == g_by_dict.end())
            return false;
        st = it->second;
        g_last_dict = dict;
        g_last_dict_state = st;
    }
    switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED:
    case PyDict_EVENT_DELETED:
        st->on_write(key);
        break;
    case PyDict_EVENT_DEALLOCATED:
        st->on_dict_freed();
        break;
    default: // cleared, or filled from another dict at once
        st->on_write(nullptr);
        break;
    }
    return true;
}

void init_states() {
    caches::init_watcher();
    for (size_t i = 0; i < kSlotCount; ++i)
        learn(slot_key(static_cast<Slot>(i)), false, i);
    for (size_t m = 0; m < static_cast<size_t>(kMethodCount); ++m)
        learn(method_name(static_cast<Method>(m)), true, m);
}

// ------------------------------------------------------------- state --

GenState::GenState(PyObject* self) : self_(self) {
    in_force.fill(-1);
    dict_slot_ = _PyObject_GetDictPtr(self);
    if (!dict_slot_)
        dict_slot_ = &no_dict_;
}

GenState::~GenState() {
    if (dict_) {
        forget_dict(dict_);
        caches::unwatch(dict_);
    }
}

void GenState::forget() {
    known_.fill(false);
    value_.fill(nullptr);
    in_force.fill(-1);
    walk.kept = false;
    ++answers_;
    ++stamp_;
}

void GenState::renew() {
    forget();
    PyTypeObject* type = Py_TYPE(self_);
    type_ = type;
    version_ = PyUnstable_Type_AssignVersionTag(type) ? type->tp_version_tag : 0;
    // A slot is read and written in the dict where attribute access would
    // find and leave it there: generic lookup and assignment, and nothing
    // of its name on the class.
    const bool generic = type->tp_getattro == PyObject_GenericGetAttr &&
                         type->tp_setattro == PyObject_GenericSetAttr;
    for (size_t i = 0; i < kSlotCount; ++i)
        direct_[i] = generic && !_PyType_Lookup(type, slot_key(static_cast<Slot>(i)).ptr());
    PyObject* d = *dict_slot_;
    if (d != dict_) {
        if (dict_) {
            forget_dict(dict_);
            caches::unwatch(dict_);
        }
        dict_ = nullptr;
        if (d && caches::watch(d)) {
            dict_ = d;
            g_by_dict[d] = this;
        }
    }
    seen_dict_ = d;
    kept_ = dict_ != nullptr && dict_ == d && version_ != 0 && version_ == type->tp_version_tag;
}

void GenState::on_write(PyObject* key) {
    const Name* n = nullptr;
    switch (key ? written(key, n) : Written::any) {
    case Written::none:
        return;
    case Written::any:
        forget();
        return;
    case Written::name:
        break;
    }
    ++stamp_;
    if (n->method) {
        in_force[n->index] = -1;
        walk.kept = false;
        ++answers_;
        return;
    }
    known_[n->index] = false;
    value_[n->index] = nullptr;
    if (n->index == static_cast<size_t>(Slot::ast))
        ++answers_;
}

void GenState::on_dict_freed() {
    forget();
    forget_dict(dict_);
    dict_ = nullptr;
    kept_ = false;
}

nb::object GenState::find_afresh(Slot s) {
    const size_t i = static_cast<size_t>(s);
    const nb::handle name = slot_key(s);
    PyObject* value = nullptr;
    if (direct(s)) {
        const uint64_t before = stamp_;
        if (PyDict_GetItemRef(dict_, name.ptr(), &value) < 0)
            raise_current();
        // Kept where nothing was written meanwhile (a key's own equality
        // may run Python code).
        if (stamp_ == before && answers_kept()) {
            value_[i] = value;
            known_[i] = true;
        }
        return nb::steal(value);
    }
    if (PyObject_GetOptionalAttr(self_, name.ptr(), &value) < 0)
        raise_current();
    return nb::steal(value);
}

nb::object GenState::get(Slot s) {
    nb::object value = find(s);
    if (value.is_valid())
        return value;
    // Asked again through attribute access for the interpreter's own error.
    PyObject* found = PyObject_GetAttr(self_, slot_key(s).ptr());
    if (!found)
        raise_current();
    return nb::steal(found);
}

void GenState::set(Slot s, nb::handle value) {
    const nb::handle name = slot_key(s);
    if (direct(s)) {
        const uint64_t before = stamp_;
        if (PyDict_SetItem(dict_, name.ptr(), value.ptr()) < 0)
            raise_current();
        // The value is mirrored where the watcher saw this write and no
        // other (the old value's release may run Python code).
        if (stamp_ == before + 1 && answers_kept()) {
            const size_t i = static_cast<size_t>(s);
            value_[i] = value.ptr();
            known_[i] = true;
        }
        return;
    }
    if (PyObject_SetAttr(self_, name.ptr(), value.ptr()) != 0)
        raise_current();
}

void GenState::del(Slot s) {
    const nb::handle name = slot_key(s);
    if (direct(s)) {
        const int present = PyDict_Contains(dict_, name.ptr());
        if (present < 0)
            raise_current();
        if (present) {
            if (PyDict_DelItem(dict_, name.ptr()) < 0)
                raise_current();
            return;
        }
    }
    // (Absent: the interpreter's own AttributeError.)
    if (PyObject_DelAttr(self_, name.ptr()) != 0)
        raise_current();
}

nb::object GenState::next(Slot s) {
    nb::object count = get_or(s, nb::int_(0));
    nb::object raised = nb::steal(PyNumber_Add(count.ptr(), nb::int_(1).ptr()));
    if (!raised.is_valid())
        raise_current();
    set(s, raised);
    return raised;
}

// -------------------------------------------------------- the dict --

void own_watched_dict(nb::handle self) {
    if (!caches::kOn)
        return;
    // The dict, made now where the instance has none yet.
    nb::object current = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!current.is_valid()) {
        PyErr_Clear(); // no attribute dict: nothing is kept for the instance
        return;
    }
    PyObject** slot = _PyObject_GetDictPtr(self.ptr());
    if (!slot || *slot != current.ptr() || !PyDict_CheckExact(*slot) ||
        reinterpret_cast<PyDictObject*>(*slot)->ma_values == nullptr)
        return;
    // A dict filled key by key from empty is a combined table.
    nb::object own = nb::steal(PyDict_New());
    if (!own.is_valid())
        raise_current();
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(*slot, &pos, &k, &v))
        if (PyDict_SetItem(own.ptr(), k, v) != 0)
            raise_current();
    // Through the class's own `__dict__` setter, which detaches the inline
    // values (PyObject_GenericSetDict only swaps the pointer).
    if (PyObject_SetAttr(self.ptr(), key("__dict__").ptr(), own.ptr()) != 0)
        raise_current();
}

// --------------------------------------------------------- generator --

Gen::Gen(nb::handle self) : self_(self), st_(registered_state(self.ptr())) {
    if (!st_)
        st_ = own_ = new GenState(self.ptr());
}

Gen::~Gen() {
    delete own_;
}

} // namespace zemlo::mip
