// The generator instance as the C++ side sees it, and the module whose
// globals the methods read. All of the generator's state lives in the
// instance's __dict__, so Python code sees (and may replace) every attribute,
// and attributes created on demand are really absent until their owner sets
// them; the C++ side keeps only mirrors of it (core/gen_state.hpp).
#pragma once

#include "core/pyutil.hpp"
#include "core/text_buf.hpp"

#include <string>
#include <string_view>

namespace zemlo::mip {

// ---------------------------------------------------------------- module --

// The extension module object, recorded once at import.
void set_module(nb::handle module);
nb::handle module();
// A module global, read afresh at each use so that a replaced global wins.
nb::object module_global(Key name);

// SemanticError(message) / SemanticError(message, lineno=lineno), the class
// read from the module globals.
[[noreturn]] void raise_semantic(std::string_view message);
[[noreturn]] void raise_semantic(std::string_view message, nb::handle lineno);

// ------------------------------------------------------------- generator --

class GenState;
enum class Slot : unsigned char;

// A view of one generator instance, with the state the C++ side keeps for
// it (core/gen_state.hpp): made where a method is entered from Python and
// handed on by reference.
class Gen {
  public:
    explicit Gen(nb::handle self);
    ~Gen();
    Gen(const Gen&) = delete;
    Gen& operator=(const Gen&) = delete;

    nb::handle self() const { return self_; }
    GenState& state() const;

    // The generator's attributes of core/state.def, as attribute access
    // finds them: the value (AttributeError when absent), the value or
    // invalid, the value or `dflt`, whether there is one.
    nb::object get(Slot s) const;
    nb::object find(Slot s) const;
    nb::object get_or(Slot s, nb::handle dflt) const;
    bool has(Slot s) const;
    void set(Slot s, nb::handle value) const;
    // A counter raised by one (from 0 while absent): the new value.
    nb::object next(Slot s) const;
    // The value, set first to a new `Made()` (nb::dict, nb::set) where the
    // instance has none.
    template <class Made> nb::object made(Slot s) const;

    // Append one generated line through the instance's `_add_code_line`.
    void emit(std::string_view line) const { emit_marked(line, nullptr); }
    // The same for a line whose bytes [begin, end) are a data literal of the
    // literal writer, nesting brackets `depth` deep: the final true/false
    // rewrite and the nesting check then pass over that text.
    // Returns the str appended to the lines, or an invalid object when the
    // line went through an emitter of the instance's own.
    nb::object emit_literal(std::string_view line, size_t begin, size_t end, int depth) const {
        const size_t span[3] = {begin, end, static_cast<size_t>(depth)};
        return emit_marked(line, span);
    }
    // The same for a line made in a buffer, which the line's str takes over
    // (the buffer is empty afterwards): a long line is never copied.
    nb::object emit_literal(TextBuf&& line, size_t begin, size_t end, int depth) const;
    // Append once more the str `line` that emit_literal returned, when the
    // class's own emitter is in force at level 0 (the line is then the very
    // text a second emit_literal would make). False, with nothing written,
    // otherwise.
    bool emit_literal_again(nb::handle line) const;

    long indent() const;
    void set_indent(long level) const;
    void indent_by(long delta) const {
        long level = 0;
        if (__builtin_add_overflow(indent(), delta, &level))
            raise(PyExc_OverflowError, "indent_level out of range");
        set_indent(level);
    }

    nb::object ast() const;
    nb::object data() const;

  private:
    nb::object emit_marked(std::string_view line, const size_t* literal) const;
    nb::handle self_;
    GenState* st_;
    // The state of an object the registry cannot keep, for this call.
    GenState* own_ = nullptr;
};

// TypeError naming the argument when the model tree (`ast`) is no mapping
// (nor has a `get` of its own).
void check_model_tree(nb::handle ast);
// dict(data_dict) (a mapping, or key/value pairs), or TypeError naming the
// argument when it is neither; None gives an empty dict.
nb::object data_copy(nb::handle data_dict);

// "Method '<name>' is not supported by the Gurobi code generator.", and the
// same for a node kind without a handler ("Expression type '<kind>' ...").
[[noreturn]] void raise_unsupported(std::string_view what, std::string_view name);

} // namespace zemlo::mip
