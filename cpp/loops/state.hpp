// The loop state of a generator: the loop frames in force, `_loop_frames`
// (see loops/frames.hpp), and the ranges of the loop variables in force,
// `_active_iterator_ranges` (a dict from each variable to the text of the
// domain it walks). Both are instance attributes that Python code may read,
// set or delete at any moment (an override, a property of a subclass, a
// callback run mid-walk), so every read and write of them goes through
// here, and their values as Python code sees them are those the loops and
// sums put in force, at every moment.
//
// Where the class keeps attribute access ordinary for those names (the
// class's own properties for them, nothing of either name from a subclass,
// the generic lookup and assignment), the frames that loops and sums push
// and the ranges that sums add are kept here, in C++, and the instance dict
// holds what lies beneath them; the class's properties build the tuple or
// dict the attribute promises only when Python code (or a reader here) asks
// for it, once per state: it is the same object at every read until the
// state changes, and a change made to it in place is what is read next.
// Setting or deleting an attribute from Python, or writing the instance
// dict behind it, replaces what was kept here. Otherwise, as a property or
// a __setattr__ of a subclass must see every write, the finished values are
// written by attribute access at each change. Which way a class goes is
// kept by its version tag (core/caches.hpp).
#pragma once

#include "core/caches.hpp"
#include "core/mipwright.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zemlo::mip::loops {

enum class LoopState { frames, ranges };

// The attribute's value; invalid when the instance has none.
nb::object loop_state(const Gen& g, LoopState which);
// The same, raising the interpreter's AttributeError when it has none.
nb::object required_loop_state(const Gen& g, LoopState which);
// Whether the instance has the attribute.
bool has_loop_state(const Gen& g, LoopState which);
// Sets the attribute.
void set_loop_state(const Gen& g, LoopState which, nb::handle value);

// Whether the loop state of `g` is kept here: its class leaves both
// attributes to the generic access and the class's own properties, and the
// instance has an attribute dict. Reading the state then runs no Python
// code.
bool state_kept_here(const Gen& g);

// The ranges in force: the attribute, or `dflt` when the instance has none.
nb::object active_ranges(const Gen& g, nb::handle dflt);
// A copy of the ranges in force, a dict of its own (empty when there are
// none), which no code that holds the attribute can change.
nb::object ranges_copy(const Gen& g);
// The range in force for the loop variable `var`, as the ranges' dict holds
// it (without building the dict where the ranges are kept here); invalid
// when there is none.
nb::object active_range_of(const Gen& g, nb::handle var);

// Sets the attribute for a scope and puts `restore_to` back when the scope
// ends, normally or by an error (an error of the restore itself is dropped
// while another is on its way out).
class LoopStateScope {
  public:
    // Puts back what the attribute held (or deletes it when it was absent).
    LoopStateScope(const Gen& g, LoopState which, nb::handle value);
    LoopStateScope(const Gen& g, LoopState which, nb::handle value, nb::handle restore_to);
    ~LoopStateScope() noexcept(false);
    LoopStateScope(const LoopStateScope&) = delete;
    LoopStateScope& operator=(const LoopStateScope&) = delete;

  private:
    const Gen& g_;
    LoopState which_;
    nb::object restore_to_;
    int uncaught_ = std::uncaught_exceptions();
};

// ------------------------------------------------------------ frames --

// A frame pushed here and not yet built into the attribute's tuple.
struct FrameNode;

// A value of the frames: the frames beneath (the tuple the instance dict
// holds, or any value set from Python when nothing is pushed on it) and
// the frames pushed on them here.
struct Frames {
    nb::object base;
    std::shared_ptr<const FrameNode> top;
};

enum class FrameKind { loop, sum };

// The frames in force, as a tuple of their own (the empty tuple when the
// instance has none, or None): what a scope puts back.
Frames frames_in_force(const Gen& g);
// The attribute's value as it stands (AttributeError when there is none).
Frames frames_as_set(const Gen& g);
// `frames` with the frame (kind, vars, third) added innermost: for a written
// loop `third` is its serial, for a sum its filter text or None. `vars` is
// an iterable of names that nothing changes afterwards.
Frames with_frame(const Gen& g, const Frames& frames, FrameKind kind, nb::handle vars,
                  nb::handle third);
// Puts `frames` in force.
void set_frames(const Gen& g, const Frames& frames);
// The tuple the attribute shows for `frames`.
nb::object frames_tuple(const Frames& frames);

// Puts `value` in force for a scope and `restore_to` back when it ends,
// normally or by an error (an error of the restore itself is dropped while
// another is on its way out).
class FramesScope {
  public:
    FramesScope(const Gen& g, Frames value, Frames restore_to);
    // The frames in force with the frame (kind, vars, third) pushed on
    // them, as with_frame gives it; they are put back at the end.
    FramesScope(const Gen& g, FrameKind kind, nb::handle vars, nb::handle third);
    // The frames put back at the end.
    const Frames& restore_to() const { return restore_to_; }
    ~FramesScope() noexcept(false);
    FramesScope(const FramesScope&) = delete;
    FramesScope& operator=(const FramesScope&) = delete;

  private:
    const Gen& g_;
    Frames restore_to_;
    int uncaught_ = std::uncaught_exceptions();
    // The instance whose watched dict this scope left holding restore_to_'s
    // base, and the count of watched writes then (core/caches.hpp).
    caches::Instance at_;
    uint64_t writes_ = 0;
};

// ------------------------------------------------------------ ranges --

// The ranges a sum adds: its variables (a list that nothing changes
// afterwards) with the texts of their ranges and, for each, the str the
// ranges hold for it (null where none was made: made from the text at the
// first build for a reader, and kept). The sum fills it as it reads its
// iterators, and a RangesScope pushes it once; the scope then keeps the
// dict of all ranges up to it once built (for the dict beneath that it was
// built on).
struct RangeNode {
    nb::object vars;
    std::vector<std::string> texts;
    mutable std::vector<nb::object> strs;

    std::shared_ptr<const RangeNode> parent;
    mutable nb::object built;
    mutable nb::object built_on;

    // The str of the range of variable `k`.
    PyObject* str(size_t k) const;
};

// A value of the ranges: the dict beneath (the instance dict's value) and
// the ranges added on it here.
struct Ranges {
    nb::object base;
    std::shared_ptr<const RangeNode> top;
};

// A sum's ranges (`added`, not pushed before) added to the ranges in force
// for a scope; the ranges before, as a dict of their own, are put back when
// it ends (an error of the restore itself is dropped while another is on
// its way out). Nothing of `added` may change while the scope stands.
class RangesScope {
  public:
    RangesScope(const Gen& g, std::shared_ptr<RangeNode> added);
    ~RangesScope() noexcept(false);
    RangesScope(const RangesScope&) = delete;
    RangesScope& operator=(const RangesScope&) = delete;

  private:
    const Gen& g_;
    Ranges restore_to_;
    int uncaught_ = std::uncaught_exceptions();
    // As FramesScope's.
    caches::Instance at_;
    uint64_t writes_ = 0;
};

// Module init: installs the class's properties for both attributes.
void install_properties(nb::handle cls);

} // namespace zemlo::mip::loops
