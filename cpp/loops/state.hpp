// The loop state of a generator: the loop frames in force, `_loop_frames`
// (see loops/frames.hpp), and the ranges of the loop variables in force,
// `_active_iterator_ranges` (a dict from each variable to the text of the
// domain it walks). Both are instance attributes that Python code may read,
// set or delete at any moment (an override, a property of a subclass, a
// callback run mid-walk), so every read and write of them goes through
// here and finds or leaves them where Python code would.
//
// Where the class keeps attribute access ordinary for those names (no
// attribute of either name on the class or a base, the generic lookup and
// assignment), they are read and written in the instance's attribute dict
// directly, exactly as the generic lookup and assignment would; otherwise,
// as a property or a __setattr__ of a subclass must see every write, by
// real attribute access. Which way a class goes is kept by its version tag
// (core/caches.hpp).
#pragma once

#include "core/mipwright.hpp"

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

// The ranges in force: the attribute, or `dflt` when the instance has none.
nb::object active_ranges(const Gen& g, nb::handle dflt);
// A copy of the ranges in force, a dict of its own (empty when there are
// none), which no code that holds the attribute can change.
nb::object ranges_copy(const Gen& g);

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

} // namespace zemlo::mip::loops
