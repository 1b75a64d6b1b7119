// Loop frames and written loops: which enclosing loops are written out as loops
// of the generated program and which live only inside the generator
// expression of a sum, and the loops that the auxiliary emitters write to
// make one auxiliary per combination of enclosing sum variables.
//
// The generator keeps a stack of loop frames, `_loop_frames` (a tuple,
// innermost last). A forall block, and every loop this subsystem writes for
// its auxiliaries, pushes a written frame ("loop", vars, serial): its
// variables are bound where hoisted lines run, so auxiliaries need no key
// for them. A sum pushes a sum frame ("sum", vars, filter text or None): its
// variables exist only inside "gp.quicksum(", so auxiliaries made in its
// body are keyed by them and built by a loop of their own that walks the
// same domain under the same filter. The serial of the innermost written
// frame names the loop body in which hoisted lines stand, so that an
// auxiliary list is reused only where its lines have run.
#pragma once

#include "core/mipwright.hpp"
#include "loops/state.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::mip::loops {

// ------------------------------------------------------------ frames --

// The frames in force (an empty tuple when none were pushed).
nb::object loop_frames(const Gen& g);
// True when the innermost frame that binds `var` is a written loop.
bool is_written(nb::handle frames, nb::handle var);
// The serial of the innermost written loop, "0" outside every loop.
std::string body_token(nb::handle frames);

// ------------------------------------------------------ written loops --

// A loop written into the program, entered for the length of a scope: its
// variables stand in the ranges in force (with their domains, or taken out
// of them where the loop walks enclosing sums' variables again), and once
// its body is entered the written-loop depth is one deeper and its frame
// is pushed. What was in force before is put back when the scope ends,
// normally or by an error (an error of a restore itself is dropped while
// another is on its way out); a scope that ends before its body was entered
// leaves the ranges as they were set.
//
// Hold it only as a plain local: its end runs Python code and may throw.
class WrittenLoop {
  public:
    // A loop over `vars` (names) whose domains are the texts `domains`, in
    // order: recorded in the ranges at once.
    WrittenLoop(const Gen& g, nb::handle vars, nb::handle domains);
    // A loop written for auxiliaries over the variables `vars` of enclosing
    // sums: bound by this loop now, they leave the ranges at once. Its frame
    // is pushed only where frames are kept.
    struct Rebinding {};
    WrittenLoop(const Gen& g, nb::handle vars, Rebinding);
    ~WrittenLoop() noexcept(false);
    WrittenLoop(const WrittenLoop&) = delete;
    WrittenLoop& operator=(const WrittenLoop&) = delete;

    // The body begins: the depth one deeper (unless `deeper` is false) and
    // the loop's frame pushed.
    void enter(bool deeper = true);

  private:
    const Gen& g_;
    nb::object vars_;
    nb::object saved_ranges_; // a dict of its own
    nb::object saved_depth_;  // invalid: left as it was
    nb::object saved_frames_; // invalid: no frame pushed
    bool push_frame_ = true;
    bool entered_ = false;
    int uncaught_ = std::uncaught_exceptions();
};

// The `name=` argument of a variable the generator makes (an auxiliary
// binary), from `base` (the text it is known by): "~" + base, a name no
// model variable can take, as a model variable's solver name is an
// identifier, or an identifier followed by "[" for an element of an array.
// Where written loops enclose the line, the values of their variables
// follow in brackets, so that each pass names its own variable:
// ('~base[' + ','.join(str(v) for v in [i, j]) + ']'). `key`, the text of
// a tuple such as "(i,)", adds the values of a loop whose frame is not
// pushed where the line is made.
std::string aux_name_arg(const Gen& g, std::string_view base, std::string_view key = {});

// ------------------------------------------------------- scope loops --

// The loop over the scope variables of an auxiliary: the variables (as
// written, loop_variable_name) with
// their range texts, and after each position the filter of the enclosing
// sum whose variables are all bound there (if it has one).
struct ScopeLoop {
    std::vector<std::string> vars;
    std::vector<std::string> ranges;
    std::vector<std::optional<std::string>> filters;

    bool empty() const { return vars.empty(); }
    // A text that differs whenever the loop walks other combinations.
    std::string describe() const;
};

// The scope loop for `scope_vars` and `scope_ranges` (the pair returned by
// `_active_scope_iterators`), with the filters of the enclosing sums read
// from the frames in force.
ScopeLoop scope_loop(const Gen& g, nb::handle scope_vars, nb::handle scope_ranges);

// Open, in `blocks`, a loop over `vars` and `ranges` (and its filter line
// where there is one). One variable: "for v
// in R:"; several over independent domains: the import line and a header
// over itertools.product; several where a domain names an earlier variable:
// a header over a nested generator, "for a, b in ((a, b) for a in A for b
// in B):". Filters (one per position, optional) are written inside a
// nested generator after their position, and otherwise as one "if" line
// under the header.
void open_loop(const Gen& g, Blocks& blocks, const std::vector<std::string>& vars,
               const std::vector<std::string>& ranges,
               const std::vector<std::optional<std::string>>& filters = {});

} // namespace zemlo::mip::loops
