// Every answer the generator keeps instead of asking again, each with the
// one rule that says when it may answer. The rules are decided by the
// objects themselves (a class's version tag, a dict watcher), never by a
// call site remembering to say that Python code ran.
//
//   cache (where)                         its rule
//   ------------------------------------  ------------------------------------------------
//   method resolution (core/methods.cpp:  holds while the class's version tag is the one
//     per method, whether the class's     it was found under (CPython gives a class a new
//     own C++ version is what lookup on   tag when it or a base changes; tags are never
//     the class finds)                    reused).
//   an instance's mirrors (GenState,      a mirrored value or method answer holds until
//     core/gen_state.hpp: the attributes  its key in the instance's watched dict is
//     of core/state.def, whether each     written or the class's version tag changes;
//     method's own version is in force,   C++ writes go through to the dict.
//     the walk's handler table)
//   a run's caches (RunCaches, below:     hold while no other watched dict (the model
//     declarations by name, the model's   tree's, a data mapping) is written, the
//     loop variables, per array its       instance's method answers and `ast` hold, the
//     facts with its dimensions' bounds,  declarations list keeps its length (a list,
//     per dimension its start text, per   which cannot be watched, is compared item by
//     data mapping whether a key is a     item or by its length at each use) and, for a
//     tuple, per list of a set's          loop variable's written name, the data mapping
//     elements their frozenset, per loop  is the one it was found with.
//     variable its written name)
//   answers about plain strs (StrSlots,   holds while the slot holds the str: a str's text
//     below: the kinds of node-kind strs  never changes.
//     in core/node_kind.cpp, handler
//     places by kind str in core/
//     dispatch.cpp, safe names and
//     program names in core/
//     identifiers.cpp)
//
// An answer found while what it depends on moved is not kept: GenState and
// RunCaches each fill by one helper that compares before and after.
// Where a dict cannot be watched (no plain dict of its own table, or no
// watcher id left), nothing derived from it is kept: lookups scan.
//
// Not caches: the interned keys and the handler index (constants made at
// module init), the bounds of a thread's stack (fixed for the thread's
// life), and the entries of a data table read in place by one walk
// (EntriesAsTaken, data_section.hpp: copied just before the table changes).
//
// Built with -DZEMLO_CACHES=OFF, none of the caches above keeps anything:
// every answer is looked up where it is used, and the suite passes both
// ways.
#pragma once

#include "core/pyutil.hpp"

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

namespace zemlo::mip {
class GenState;
}

namespace zemlo::mip::caches {

inline constexpr bool kOn = ZEMLO_CACHES != 0;

// Moved by the dict watcher at every change of a watched dict that is no
// instance's attribute dict (the model tree's, a data mapping).
extern uint64_t g_epoch;

// Module init: takes the dict watcher id (once per process).
void init_watcher();
// True when `d` can be watched: a plain dict of its own table (CPython 3.13
// writes the attributes of an instance whose dict still shares the
// object's inline values without telling watchers).
bool watchable(PyObject* d);
// Watches `d` when it is watchable; false when it cannot be watched (then
// nothing derived from it may be kept).
bool watch(PyObject* d);
void unwatch(PyObject* d);

// Answers about plain str objects seen lately, by address, N slots (a power
// of two). Each slot holds its str, so an address stays that object's while
// a slot names it, and a str's text never changes. Nothing is kept with the
// caches off.
template <class T, size_t N> class StrSlots {
  public:
    static_assert((N & (N - 1)) == 0);
    // The answer kept for `s`, or null.
    const T* find(PyObject* s) const {
        const Entry& e = slots_[at(s)];
        return e.str == s ? &e.value : nullptr;
    }
    // Keeps `value` for the plain str `s`.
    void keep(PyObject* s, T value) {
        if (!kOn)
            return;
        Entry& e = slots_[at(s)];
        PyObject* old = e.str;
        Py_INCREF(s);
        e = {s, std::move(value)};
        Py_XDECREF(old); // a plain str: freeing it runs no other code
    }

  private:
    struct Entry {
        PyObject* str = nullptr;
        T value{};
    };
    static size_t at(PyObject* s) { return (reinterpret_cast<uintptr_t>(s) >> 4) & (N - 1); }
    Entry slots_[N];
};

// A walk that reads a dict in place: the watcher tells it just before the
// dict changes (the dict still as it stood). Its reaction runs no Python
// code.
class InPlaceReader {
  public:
    virtual void before_change() noexcept = 0;

  protected:
    ~InPlaceReader() = default;
};
// Watches `d` for `reader` until stop_reading (with the caches on); false
// when it cannot be watched.
bool start_reading(PyObject* d, InPlaceReader* reader);
void stop_reading(InPlaceReader* reader);

// The declarations by name, built from the model tree for one run
// (core/declaration_index.cpp builds and reads it).
struct DeclarationIndex {
    nb::object list;        // the tree's declarations object, as read
    Py_ssize_t length = -1; // its length at the time, when it is a list
    nb::object decls;       // a tuple of them (holding them alive)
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
    // For the run of generate_code on the instance of `state`.
    explicit RunCaches(GenState& state) : state_(state) {}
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
    // A loop variable's name as written into the program, per plain str,
    // while the data mapping is `loop_names_data` (held, watched).
    std::unordered_map<PyObject*, std::string> loop_names;
    nb::object loop_names_data;
    void hold(nb::handle h) { held_.push_back(nb::borrow(h)); }

    // The one way an answer is kept: `compute()` runs (it may run Python
    // code that changes what it read), and `store(answer)` keeps it only
    // when the caches hold as they did before. Returns the answer either way.
    template <class Compute, class Store> auto fill(Compute&& compute, Store&& store) {
        const uint64_t before = epoch_;
        auto answer = compute();
        if (ready() && epoch_ == before)
            store(answer);
        return answer;
    }
    // The same for an answer kept in `map` under `key` (held for the run):
    // the kept one where there is one, else computed and kept.
    template <class Map, class Compute>
    typename Map::mapped_type kept_in(Map& map, nb::handle key, Compute&& compute) {
        if (auto found = map.find(key.ptr()); found != map.end())
            return found->second;
        return fill(compute, [&](const typename Map::mapped_type& answer) {
            if (map.emplace(key.ptr(), answer).second)
                hold(key);
        });
    }

  private:
    void drop();
    GenState& state_;
    uint64_t epoch_ = 0;
    // The instance's method answers when the answers were kept
    // (GenState::answers): the methods in force write what they hold.
    uint64_t answers_ = 0;
    std::vector<nb::object> held_;
    std::vector<std::unique_ptr<DeclarationIndex>> retired_indexes_;
    std::vector<std::shared_ptr<void>> retired_facts_;
    std::vector<nb::object> retired_held_;
};

} // namespace zemlo::mip::caches
