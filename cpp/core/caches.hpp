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
//     dict_params, gurobi_code_lines,              the watched names, clearing it or freeing
//     _add_code_line)                              it moves the epoch)
//   run caches (RunCaches,        one run of       the epoch has not moved, and the tree's
//     below): declarations by     generate_code    declarations list has the length it had.
//     name, the model's loop                       Kept only where what they were read from
//     variables; per array                         is watched: the tree's dict and every
//     declaration its facts                        declaration (else lookups scan), each
//     (with, per dimension,                        array declaration with its dimensions,
//     its bounds where both are                    a dimension with a number start, a
//     numbers); per dimension its                  dimension's bounds with both ends
//     start text; per data                         watched number nodes, a data mapping
//     mapping whether a key is a                   (plain dicts). A list cannot be
//     tuple; per name its                          watched: an array's dimension list is
//     declaration; per list of a                   compared item by item at each use; the
//     set's elements their                         loop variables are gathered over the
//     frozenset                                    whole tree, whose inner lists are taken
//                                                  as they stood, and so are a set's
//                                                  elements while its list keeps its
//                                                  length. An answer found while the
//                                                  epoch moved is not kept.
//   loop state access (loop_      a class          the class's version tag is the one seen
//     state_class, read by                         (an attribute of either name added to the
//     loops/state.cpp): whether                    class or a base, or a __setattr__, gives
//     `_loop_frames` and                           the class a new tag)
//     `_active_iterator_ranges`
//     are left to the generic
//     access and the class's own
//     frames property
//   expression handler table      one instance     as the instance answers (the same Instance
//     (core/dispatch.cpp: per                      captured before and after it was resolved);
//     expression kind, the                         an instance whose answers are not kept gets
//     built-in writer in force,                    no table, and each node asks
//     or none: called by name)                     builtin_in_force for its own kind
//   an attribute left as saved    one attribute    the instance answers' rule, the class
//     (AttrScope that only saved:   scope          looks the attribute up and sets it in the
//     whether its restore can be                   instance's dict (generic lookup and
//     left out)                                    assignment, no class attribute of the
//                                                  name), and no entry of any watched dict
//                                                  set or deleted since the save (g_writes)
//   a loop state left as pushed   one frames or    the instance answers' rule for the instance
//     (loops/state.cpp: whether   ranges scope     (captured when the scope left the instance
//     a scope's end can skip                       dict holding what lay beneath its push), and
//     reading the instance dict                    no entry of any watched dict set or deleted
//     for `_loop_frames` or                        since (g_writes)
//     `_active_iterator_ranges`)
//   the line emitter's target     one instance     the instance answers' rule (the class's
//     (core/gen.cpp, line_target:                  version tag covers an indent_level or
//     the instance's line list and                 emitter put on the class), the class looks
//     its indent_level, when the                   attributes up generically and holds no
//     class's own emitter is in                    indent_level, and no entry of any watched
//     force and both are plain)                    dict set or deleted since they were read
//                                                  (g_writes: a handler that sets
//                                                  indent_level is seen at the next line)
//   an attribute's saved value    one instance     the instance answers' rule, the class
//     (AttrScope, saved_reads:                     looks attributes up and sets them
//     the values that scopes                       generically and holds none of the name,
//     saved, read from the                         and no entry of any watched dict set or
//     instance's dict, or absent;                  deleted since they were read (g_writes)
//     Gen::attr and attr_or
//     answer from them too)
//   node-kind strs (kind_of in    the process      the slot holds the str, and a str's text
//     node_kind.cpp; the walk's                    never changes
//     handler place by kind str
//     in dispatch.cpp)
//   handler index by kind         the process      constant (built from methods.def)
//   interned keys (pyutil key)    the process      constant (made at module init)
//   a data table's entries read   one walk of a    the dict is unchanged: a watcher of their
//     in place (EntriesAsTaken,   tuple-keyed      own (data_section/elements.cpp) copies the
//     data_section.hpp) instead   table            entries just before the dict changes, and
//     of a copy taken first                        the walks go on from the copy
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
// Not caches: the loop frames that loops and sums push and the ranges that
// sums add (loops/state.cpp) are the attributes' values themselves while
// they stand, and the tuple or dict built from them when asked for is that
// value from then on (the same object at every read, as an attribute is),
// with the caches off as well.
//
// Built with -DZEMLO_CACHES=OFF, no cache keeps anything (the constants
// and the stack bounds stay): every answer is looked up where it is used,
// and the suite passes both ways.
#pragma once

#include "core/methods.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#ifndef ZEMLO_CACHES
#define ZEMLO_CACHES 1
#endif

namespace zemlo::mip::caches {

inline constexpr bool kOn = ZEMLO_CACHES != 0;

// Moved by the dict watcher (see above).
extern uint64_t g_epoch;
// Moved by the dict watcher at every entry set or deleted in a watched dict,
// whatever its name.
extern uint64_t g_writes;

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

// An answer about a class, kept with the version tag it was found for.
struct ClassAnswer {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    bool answer = false;
};
// Whether the class leaves the loop state's attributes to the generic
// lookup and assignment (loops/state.cpp).
extern ClassAnswer loop_state_class;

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

// The line emitter's target: the line list (the dict's own, borrowed: an
// entry replaced or deleted moves g_writes before the old value goes) and
// the indent level the class's own emitter would read, as read when g_writes
// stood at `writes`.
struct LineTarget {
    Instance at;
    uint64_t writes = 0;
    PyObject* lines = nullptr;
    long level = 0;
};
extern LineTarget line_target;

// The values that attribute scopes saved (core/gen.cpp), by the
// attribute's interned name: the dict's own (borrowed, as the line target's
// list), null where the attribute was absent; read when g_writes stood at
// `writes`.
struct SavedReads {
    Instance at;
    uint64_t writes = 0;
    size_t count = 0;
    std::array<PyObject*, 4> names{};
    std::array<PyObject*, 4> values{};
};
extern SavedReads saved_reads;

// The declarations by name, built from the model tree for one run
// (core/declaration_index.cpp builds and reads it).
struct DeclarationIndex {
    nb::object list;         // the tree's declarations object, as read
    Py_ssize_t length = -1;  // its length at the time, when it is a list
    nb::object decls;        // a tuple of them (holding them alive)
    std::unordered_map<std::string, std::vector<Py_ssize_t>> by_name;
    // Some declaration is no watched plain dict, or its name no plain str:
    // lookups scan instead.
    bool usable = true;
    // The entries found for a name, by the name's str object (held, so its
    // address stays its own): a tree repeats the same str objects.
    std::unordered_map<PyObject*, const std::vector<Py_ssize_t>*> by_object;
    std::vector<nb::object> held_names;
    // The model's loop variables, gathered at the first question.
    std::unordered_set<std::string> loop_vars;
    bool loop_vars_ready = false;
};

// What one run keeps, by object identity (the objects are held for the
// run). Everything is dropped when the epoch moves or the declarations
// list changes length; what was dropped stays alive to the run's end, as
// a caller up the stack may still be reading it.
class RunCaches {
  public:
    // True when the kept answers may be used now (dropped first where they
    // no longer hold); false with the caches off.
    bool ready();
    // The declaration index (null until built, or after it was dropped).
    std::unique_ptr<DeclarationIndex> index;

    std::unordered_map<PyObject*, bool> tuple_keyed;            // a mapping with a tuple key
    std::unordered_map<PyObject*, std::string> start_text;      // a dimension's start
    std::unordered_map<PyObject*, std::shared_ptr<void>> facts; // what a declaration tells
    // An ASCII name's declaration and its facts.
    std::unordered_map<PyObject*, std::pair<PyObject*, const void*>> by_name;
    // A set's list of elements (held): its length when read, and a frozenset
    // of its elements (None when they are not all plain numbers and texts).
    std::unordered_map<PyObject*, std::pair<Py_ssize_t, nb::object>> members;
    void hold(nb::handle h) { held_.push_back(nb::borrow(h)); }
    // The epoch the kept answers belong to: an answer found while it moved
    // is not kept.
    uint64_t epoch() const { return epoch_; }

  private:
    void drop();
    uint64_t epoch_ = 0;
    std::vector<nb::object> held_;
    std::vector<std::unique_ptr<DeclarationIndex>> retired_indexes_;
    std::vector<std::shared_ptr<void>> retired_facts_;
    std::vector<nb::object> retired_held_;
};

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
