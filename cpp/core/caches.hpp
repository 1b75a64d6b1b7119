// Every answer the generator keeps instead of asking again, and when it may
// be used. Each cache answers only while what it was computed from is
// unchanged, and that is decided by the objects themselves, never by a call
// site remembering to say that Python code ran:
//
//   cache                         kept for         valid while
//   ----------------------------  ---------------  ------------------------------------------
//   method resolution             a class and      the class's version tag is the one seen
//     (resolved, per method)      method           (CPython gives the class a new tag when it
//                                                  or a base changes; tags are never reused)
//   instance answers              one instance     the same instance, class and version tag,
//     (instance: whether each                      the instance's attribute dict is the one
//     method's own version is in                   seen, and the epoch has not moved (the
//     force; the plain attributes                  dict is watched: setting or deleting an
//     gurobi_var_map, data_dict,                   attribute named like a method or one of
//     dict_params)                                 the watched names, clearing it or freeing
//                                                  it moves the epoch)
//   declaration index and run     one run of       the epoch has not moved (the model tree's
//     memo (core/declaration_        generate_code   dict and every declaration dict are
//     index.*: declarations by                     watched) and the declarations list has
//     name, loop variables; facts                  the length it had; data containers and
//     of arrays, dimension starts,                 dimension nodes whose facts are kept are
//     tuple-keyed data mappings)                   watched dicts (others are not kept)
//   node-kind strs (kind_of)      the process      the slot holds the str, and a str's text
//                                                  never changes
//   handler index by kind         the process      constant (built from methods.def)
//   interned keys (pyutil key)    the process      constant (made at module init)
//   thread stack bounds           a thread         thread_local: the thread itself
//   trusted thread (recursion     one call from    set when a method is entered from Python,
//     guard)                      Python           cleared when control returns to Python
//
// The epoch is one counter for the process, moved by the dict watcher (one
// watcher id, taken at module init). A dict can be watched only when it is
// a combined table: CPython 3.13 writes the attributes of an instance whose
// dict still shares the object's inline values without telling watchers,
// so `__init__` gives the instance a plain dict of its own.
//
// Built with -DZEMLO_CACHES=OFF, no cache keeps anything: every answer is
// looked up where it is used (the suite passes both ways).
#pragma once

#include "core/methods.hpp"

#include <array>
#include <cstdint>

#ifndef ZEMLO_CACHES
#define ZEMLO_CACHES 1
#endif

namespace zemlo::mip::caches {

inline constexpr bool kOn = ZEMLO_CACHES != 0;

// Moved by the dict watcher (see above).
extern uint64_t g_epoch;

// Module init: takes the dict watcher id (once per process) and watches the
// given attribute names on instances (the methods' and the plain ones).
void init();
void watch_name(nb::handle name);

// Gives `self` an attribute dict that can be watched (a plain combined dict
// of its own) and watches it. Called by __init__; an instance whose dict is
// not made so is simply not cached.
void own_watched_dict(nb::handle self);

// Watches `d` when it is a plain combined dict; false when it cannot be
// watched (then nothing derived from it may be kept).
bool watch(PyObject* d);

// Which instance, class and attribute dict an answer was found for.
struct Instance {
    PyObject* self = nullptr;
    PyObject** dict_slot = nullptr;
    PyObject* dict = nullptr;
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    uint64_t epoch = 0;

    bool holds(PyObject* s) const {
        PyTypeObject* t = Py_TYPE(s);
        return self == s && epoch == g_epoch && type == t && version == t->tp_version_tag &&
               version != 0 && *dict_slot == dict;
    }
};
// Fills `at` for `self` when its answers may be kept: caches on, a version
// tag for its class, and its own watched plain dict. Otherwise `at` holds
// nothing and false is returned.
bool capture(Instance& at, PyObject* self);

// --------------------------------------------------------- the caches --

// Method resolution: whether attribute lookup on the class finds the
// class's own C++ version of a method.
struct Resolution {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    bool builtin = false;
};
extern std::array<Resolution, kMethodCount> resolved;

// Instance answers.
struct InstanceAnswers {
    Instance at;
    // Per method: -1 not asked yet, else whether the class's own version
    // is in force for the instance.
    std::array<signed char, kMethodCount> in_force{};
    // Per plain attribute: read yet, and its value (null when absent). The
    // values are the dict's own (borrowed): replacing or deleting one moves
    // the epoch before the old value is let go.
    std::array<bool, static_cast<size_t>(Plain::count_)> read{};
    std::array<PyObject*, static_cast<size_t>(Plain::count_)> value{};
    // Whether the class lets the plain attributes be read from the dict
    // (generic attribute lookup, no class attribute of those names).
    signed char plain_ok = -1;
};
extern InstanceAnswers instance;

} // namespace zemlo::mip::caches

namespace zemlo::mip {

inline bool builtin_in_force(const Gen& g, Method m) {
    const caches::InstanceAnswers& a = caches::instance;
    if (a.at.holds(g.self().ptr())) {
        const signed char known = a.in_force[static_cast<size_t>(m)];
        if (known >= 0)
            return known != 0;
    }
    return detail::builtin_in_force_asked(g, m);
}

} // namespace zemlo::mip
