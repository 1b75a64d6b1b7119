// Scopes of the line emitter and of generator attributes.
#pragma once

#include "core/gen_state.hpp"
#include "core/program_limits.hpp"

#include <exception>

namespace zemlo::mip {

// Both scopes below run Python code when they end and may throw from their
// destructors: hold them only as plain locals, never inside a std::optional
// or another object whose destructor is noexcept (an error while closing
// would end the process instead of reaching the caller).

// Blocks of the generated program opened one inside the other: each `open`
// writes its header line and raises the indentation by one; `close` (or
// the end of the scope, when it ends normally) lowers it by as many levels
// as were opened. After an error the level stays where it was, as the
// emitters have always left it.
class Blocks {
  public:
    explicit Blocks(const Gen& g) : g_(g) {}
    ~Blocks() noexcept(false) {
        if (std::uncaught_exceptions() == uncaught_)
            close();
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    void open(std::string_view header) {
        // (A run nested beyond the compiler's limits is refused here.)
        nesting_.enter(g_, header);
        g_.emit(header);
        g_.indent_by(1);
        ++open_;
    }
    void close() {
        const long levels = open_;
        open_ = 0;
        nesting_.leave();
        if (levels)
            g_.indent_by(-levels);
    }

  private:
    const Gen& g_;
    long open_ = 0;
    int uncaught_ = std::uncaught_exceptions();
    // Counted for the run until closed, or until the scope ends however it
    // ends.
    OpenLevels nesting_;
};

// One block: its header written and the indentation raised at once.
class Block : public Blocks {
  public:
    Block(const Gen& g, std::string_view header) : Blocks(g) { open(header); }
};

// Sets a generator attribute (a slot of core/state.def) for a scope and
// puts the previous state back when the scope ends, normally or by an
// error: the saved value, or no attribute at all when there was none
// (unless a value to restore is given).
class SlotScope {
  public:
    SlotScope(const Gen& g, Slot slot, nb::handle value);
    // Only saves the attribute; the scope's owner may set it.
    SlotScope(const Gen& g, Slot slot);
    // Restores `restore_to` at the end, whatever the attribute held before.
    SlotScope(const Gen& g, Slot slot, nb::handle value, nb::handle restore_to);
    ~SlotScope() noexcept(false);
    // The value saved (invalid when the attribute was absent).
    nb::handle saved() const { return saved_; }
    SlotScope(const SlotScope&) = delete;
    SlotScope& operator=(const SlotScope&) = delete;

  private:
    const Gen& g_;
    Slot slot_;
    nb::object saved_; // invalid: the attribute was absent
    int uncaught_ = std::uncaught_exceptions();
};

} // namespace zemlo::mip
