// Scopes of the line emitter and of generator attributes.
#pragma once

#include "core/gen.hpp"

#include <exception>

namespace zemlo::mip {

// A block of the generated program: writes its header line (if any) and
// raises the indentation by one; lowers it again when the block ends
// normally. After an error the level stays where it was, as the emitters
// have always left it.
class Block {
  public:
    Block(const Gen& g, std::string_view header) : g_(g) {
        g.emit(header);
        g.indent_by(1);
    }
    explicit Block(const Gen& g) : g_(g) { g.indent_by(1); }
    ~Block() noexcept(false) {
        if (std::uncaught_exceptions() == uncaught_)
            g_.indent_by(-1);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

  private:
    const Gen& g_;
    int uncaught_ = std::uncaught_exceptions();
};

// Sets a generator attribute for a scope and puts the previous state back
// when the scope ends, normally or by an error: the saved value, or no
// attribute at all when there was none (unless a value to restore is given).
class AttrScope {
  public:
    AttrScope(const Gen& g, const char* name, nb::handle value);
    // Only saves the attribute; the scope's owner may set it.
    AttrScope(const Gen& g, const char* name);
    // Restores `restore_to` at the end, whatever the attribute held before.
    AttrScope(const Gen& g, const char* name, nb::handle value, nb::handle restore_to);
    ~AttrScope() noexcept(false);
    // The value saved (invalid when the attribute was absent).
    nb::handle saved() const { return saved_; }
    AttrScope(const AttrScope&) = delete;
    AttrScope& operator=(const AttrScope&) = delete;

  private:
    const Gen& g_;
    const char* name_;
    nb::object saved_; // invalid: the attribute was absent
    int uncaught_ = std::uncaught_exceptions();
};

} // namespace zemlo::mip
