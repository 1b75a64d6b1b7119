// The loop state of a generator: the loop frames in force, `_loop_frames`
// (see loops/frames.hpp), and the ranges of the loop variables in force,
// `_active_iterator_ranges` (a dict from each variable to the text of the
// domain it walks). Both are instance attributes, read and written as any
// other of core/state.def: every change is written through to the
// instance (by attribute access where the class defines them itself), so
// Python code that runs mid-walk (an override, a property of a subclass, a
// callback) sees the state the loops and sums put in force, and what it
// sets there is what they build on.
#pragma once

#include "core/mipwright.hpp"

#include <exception>
#include <string>
#include <vector>

namespace zemlo::mip::loops {

// ------------------------------------------------------------ frames --

enum class FrameKind { loop, sum };

// The frames in force, as a tuple of their own: the empty tuple when the
// instance has none (or None), any other value read as a tuple.
nb::object frames_in_force(const Gen& g);
// Whether the instance has frames at all.
bool has_frames(const Gen& g);

// Pushes the frame (kind, vars, third) on the frames in force for a scope:
// for a written loop `third` is its serial, for a sum its filter text or
// None; `vars` is an iterable of names that nothing changes afterwards. The
// frames before are put back when the scope ends, normally or by an error
// (an error of the restore itself is dropped while another is on its way
// out). Hold it only as a plain local: its end runs Python code and may
// throw.
class FramesScope {
  public:
    FramesScope(const Gen& g, FrameKind kind, nb::handle vars, nb::handle third);
    // Only saves the frames in force, to be put back at the end.
    explicit FramesScope(const Gen& g);
    ~FramesScope() noexcept(false);
    FramesScope(const FramesScope&) = delete;
    FramesScope& operator=(const FramesScope&) = delete;

    // The pushed frame again, with `third` (a sum's filter, once written).
    void retell(nb::handle third);

  private:
    const Gen& g_;
    nb::object before_;
    FrameKind kind_ = FrameKind::loop;
    nb::object vars_;
    int uncaught_ = std::uncaught_exceptions();
};

// Pushes the frame of a loop written into the program over `vars`, its
// serial the written-loop counter raised by one; returns the frames before.
nb::object push_written_loop(const Gen& g, nb::handle vars);
// Puts `frames` in force.
void set_frames(const Gen& g, nb::handle frames);

// ------------------------------------------------------------ ranges --

// The ranges in force: the attribute, or `dflt` when the instance has none.
nb::object active_ranges(const Gen& g, nb::handle dflt);
// The ranges in force as a dict of its own (empty when there are none),
// which no code that holds the attribute can change.
nb::object ranges_copy(const Gen& g);
// The range in force for the loop variable `var`, as the ranges hold it;
// invalid when there is none.
nb::object active_range_of(const Gen& g, nb::handle var);

// The ranges a sum adds: its variables (a list that nothing changes
// afterwards) with the texts of their domains and, for each, its str where
// one was made (made from the text when first needed, and kept).
struct AddedRanges {
    nb::object vars;
    std::vector<std::string> texts;
    mutable std::vector<nb::object> strs;

    // The str of the domain of variable `k`.
    PyObject* str(size_t k) const;
};

// The ranges in force with those of `added` set on a copy (a variable
// already there keeps its place), put in force for a scope; the ranges
// before, as a dict of their own, are put back when it ends (an error of
// the restore itself is dropped while another is on its way out).
class RangesScope {
  public:
    RangesScope(const Gen& g, const AddedRanges& added);
    ~RangesScope() noexcept(false);
    RangesScope(const RangesScope&) = delete;
    RangesScope& operator=(const RangesScope&) = delete;

  private:
    const Gen& g_;
    nb::object before_;
    int uncaught_ = std::uncaught_exceptions();
};

// Whether reading the loop state runs no Python code: the class leaves
// both attributes to the instance's dict.
bool state_read_plainly(const Gen& g);

// Runs `put` for a scope's end: an error on its way out is kept and one of
// the restore itself dropped; otherwise the restore's error is raised.
template <class Put> void put_back(int uncaught, Put&& put) {
    const bool unwinding = std::uncaught_exceptions() > uncaught;
    if (!unwinding) {
        put();
        return;
    }
    PyObject* pending = PyErr_GetRaisedException();
    try {
        put();
    } catch (nb::python_error&) { // NOLINT(bugprone-empty-catch)
        // The restore's own error is dropped.
    }
    PyErr_SetRaisedException(pending);
}

} // namespace zemlo::mip::loops
