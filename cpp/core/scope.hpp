// Scopes of the line emitter and of generator attributes.
#pragma once

#include "core/caches.hpp"
#include "core/gen.hpp"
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

// Sets a generator attribute for a scope and puts the previous state back
// when the scope ends, normally or by an error: the saved value, or no
// attribute at all when there was none (unless a value to restore is given).
class AttrScope {
  public:
    AttrScope(const Gen& g, Key name, nb::handle value);
    // Only saves the attribute; the scope's owner may set it.
    AttrScope(const Gen& g, Key name);
    // Restores `restore_to` at the end, whatever the attribute held before.
    AttrScope(const Gen& g, Key name, nb::handle value, nb::handle restore_to);
    ~AttrScope() noexcept(false);
    // The value saved (invalid when the attribute was absent).
    nb::handle saved() const { return saved_; }
    AttrScope(const AttrScope&) = delete;
    AttrScope& operator=(const AttrScope&) = delete;

  private:
    const Gen& g_;
    Key name_;
    nb::object saved_; // invalid: the attribute was absent
    int uncaught_ = std::uncaught_exceptions();
    // Where the attribute cannot have changed unseen: the instance and the
    // count of dict writes at the save (core/caches.hpp; at_.self null when
    // the restore is always made).
    caches::Instance at_;
    uint64_t writes_ = 0;
};

} // namespace zemlo::mip
