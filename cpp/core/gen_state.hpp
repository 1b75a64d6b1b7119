// What the C++ side keeps for one generator instance: a GenState, found
// through a registry keyed by the instance (and erased when the instance
// dies), so that it outlives a replaced attribute dict or class.
//
// The instance's attribute dict stays the truth: every attribute of
// core/state.def is read from it and written to it, as attribute access
// would find and leave it. A GenState only mirrors what it read there,
// under one rule: a mirrored value or method answer holds until its key in
// the instance's watched dict is written or the class's version tag
// changes; C++ writes go through to the dict. (The dict watcher clears the
// one mirror whose key was written, and a C++ write that it saw alone
// mirrors the value written; a new class, version tag or dict clears them
// all.) A class that defines a slot's name itself, or its own
// attribute lookup or assignment, has that slot read and written through
// attribute access here, and nowhere else.
#pragma once

#include "core/caches.hpp"
#include "core/methods.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace zemlo::mip {

class Run;

// ----------------------------------------------------------------- slots --

enum class Slot : unsigned char {
#define GEN_STATE(name, made, holds) name,
#include "core/state.def"
#undef GEN_STATE
    count_
};
inline constexpr size_t kSlotCount = static_cast<size_t>(Slot::count_);

namespace slots {
enum Made : bool { demand = false, init = true };
enum Holds : bool { Value = false, Count = true };

// Per slot: its attribute name, whether __init__ sets it, and whether it is
// a counter.
inline constexpr Key kKeys[] = {
#define GEN_STATE(name, made, holds) #name,
#include "core/state.def"
#undef GEN_STATE
};
inline constexpr Made kMade[] = {
#define GEN_STATE(name, made, holds) made,
#include "core/state.def"
#undef GEN_STATE
};
inline constexpr Holds kHolds[] = {
#define GEN_STATE(name, made, holds) holds,
#include "core/state.def"
#undef GEN_STATE
};
// Those the constructor sets come first.
static_assert([] {
    for (size_t i = 1; i < kSlotCount; ++i)
        if (kMade[i] && !kMade[i - 1])
            return false;
    return true;
}());
} // namespace slots

// The slot's interned attribute name.
inline nb::handle slot_key(Slot s) {
    return key(slots::kKeys[static_cast<size_t>(s)]);
}

// ----------------------------------------------------------- the state --

// The walk's expression handlers in force for one instance: a built-in
// writer where the class's own handler is what attribute lookup finds,
// null where the kind is called by name (core/dispatch.cpp). Kept as the
// method answers are.
struct WalkTable {
    bool kept = false;     // the writers below are resolved
    bool traverse = false; // `_traverse_expression` is the class's own
    std::array<put::Writer, kExprCount> writers{};
};

class GenState {
  public:
    explicit GenState(PyObject* self);
    ~GenState();
    GenState(const GenState&) = delete;
    GenState& operator=(const GenState&) = delete;

    // ---- the attributes (every read and write of them goes through here)

    // The attribute's value; invalid when the instance has none.
    nb::object find(Slot s) {
        const size_t i = static_cast<size_t>(s);
        if (answers_kept() && known_[i]) [[likely]]
            return nb::borrow(value_[i]);
        return find_afresh(s);
    }
    // The same, raising the interpreter's AttributeError when it has none.
    nb::object get(Slot s);
    // The value, or `dflt` when the instance has none.
    nb::object get_or(Slot s, nb::handle dflt) {
        nb::object v = find(s);
        return v.is_valid() ? v : nb::borrow(dflt);
    }
    bool has(Slot s) { return find(s).is_valid(); }
    void set(Slot s, nb::handle value);
    // Deletes the attribute (the interpreter's AttributeError when absent).
    void del(Slot s);
    // Puts `value` in force, or deletes the attribute when it is invalid.
    void put(Slot s, nb::handle value) { value.is_valid() ? set(s, value) : del(s); }
    // A counter: its value (0 while absent) plus one, written and returned.
    nb::object next(Slot s);
    // The value, set first to a new `Made()` (an empty dict or set) where
    // the instance has none.
    template <class Made> nb::object made(Slot s) {
        if (!has(s))
            set(s, Made());
        return get(s);
    }
    // Whether the slot is read and written in the instance's watched dict
    // (no Python code runs for it), rather than through attribute access.
    bool read_in_dict(Slot s) { return direct(s); }

    // The value mirrored now (borrowed), or null when none is kept (or the
    // attribute is absent). Reads nothing.
    PyObject* mirrored(Slot s) const {
        const size_t i = static_cast<size_t>(s);
        return answers_kept() && known_[i] ? value_[i] : nullptr;
    }
    // True when the mirror shows the attribute holding `value` (absent for
    // an invalid one): nothing wrote it since it was read.
    bool holds(Slot s, nb::handle value) const {
        const size_t i = static_cast<size_t>(s);
        return answers_kept() && known_[i] && value_[i] == value.ptr();
    }

    // ---- the method answers

    // True while what is mirrored holds: the same class, version tag and
    // watched dict as when it was read (and the caches are on).
    bool answers_kept() const { return kept_ && current(); }
    // Mirrors afresh when the class, its version tag or the dict changed.
    void renew_if_stale() {
        if (caches::kOn && !current())
            renew();
    }
    // Per method: -1 not asked yet, else whether the class's own version is
    // in force for the instance (kept while answers_kept()).
    std::array<signed char, kMethodCount> in_force;
    WalkTable walk;
    // Moves whenever a method answer or `ast` is dropped, or the class
    // changes: what the runs keep is dropped with them.
    uint64_t answers() const { return answers_; }
    // Moves at every mirror dropped: an answer found while it moved (Python
    // code ran and wrote the instance) is not kept.
    uint64_t stamp() const { return stamp_; }

    // ---- the runs of generate_code in progress, innermost last
    std::vector<Run*> runs;

    // The dict watcher's report of a write of `key` to the instance's dict
    // (null: the dict was cleared, replaced wholesale, or freed).
    void on_write(PyObject* key);
    void on_dict_freed();

  private:
    // The class, its version tag and the dict are those last seen.
    bool current() const {
        return Py_TYPE(self_) == type_ && version_ != 0 && type_->tp_version_tag == version_ &&
               *dict_slot_ == seen_dict_;
    }
    nb::object find_afresh(Slot s);
    void renew();
    void forget();
    // Read and written in the watched dict (else through attribute access).
    bool direct(Slot s) {
        renew_if_stale();
        return kept_ && direct_[static_cast<size_t>(s)];
    }

    PyObject* self_;
    // Where the instance's dict pointer lives (a stand-in holding null when
    // the object has none).
    PyObject** dict_slot_;
    PyObject* no_dict_ = nullptr;
    // What the mirrors were read for: the class, its version tag, the
    // watched dict (null: nothing is kept).
    PyTypeObject* type_ = nullptr;
    unsigned int version_ = 0;
    PyObject* dict_ = nullptr;
    PyObject* seen_dict_ = nullptr;
    bool kept_ = false;
    std::array<PyObject*, kSlotCount> value_{}; // the dict's own (borrowed)
    std::array<bool, kSlotCount> known_{};
    std::array<bool, kSlotCount> direct_{};
    uint64_t answers_ = 0;
    uint64_t stamp_ = 0;
};

// The state of the instance `self`: the registry's, made at its first use.
// Null for an object that cannot be weakly referenced (no instance of the
// class): its caller keeps a state of its own for the call.
GenState* registered_state(PyObject* self);

// Module init: learns the names whose writes the dict watcher reports
// (the slots' and the methods').
void init_states();

// The dict watcher's report of an event on `dict`, handed to the state
// whose watched attribute dict it is; false when it is no such dict.
bool report_instance_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key);

// Gives `self` an attribute dict that can be watched (a plain combined dict
// of its own). Called by __init__; an instance whose dict is not made so
// keeps no mirrors.
void own_watched_dict(nb::handle self);

// ------------------------------------------------------- the generator --

inline GenState& Gen::state() const {
    return *st_;
}

inline nb::object Gen::get(Slot s) const {
    return st_->get(s);
}
inline nb::object Gen::find(Slot s) const {
    return st_->find(s);
}
inline nb::object Gen::get_or(Slot s, nb::handle dflt) const {
    return st_->get_or(s, dflt);
}
inline bool Gen::has(Slot s) const {
    return st_->has(s);
}
inline void Gen::set(Slot s, nb::handle value) const {
    st_->set(s, value);
}
inline nb::object Gen::next(Slot s) const {
    return st_->next(s);
}
template <class Made> nb::object Gen::made(Slot s) const {
    return st_->made<Made>(s);
}
inline nb::object Gen::ast() const {
    return st_->get(Slot::ast);
}
inline nb::object Gen::data() const {
    return st_->get(Slot::data_dict);
}

inline bool builtin_in_force(const Gen& g, Method m) {
    const GenState& st = g.state();
    if (st.answers_kept()) [[likely]] {
        const signed char known = st.in_force[static_cast<size_t>(m)];
        if (known >= 0)
            return known != 0;
    }
    return detail::builtin_in_force_asked(g, m);
}

} // namespace zemlo::mip
