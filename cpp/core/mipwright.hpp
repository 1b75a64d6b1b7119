// The gurobipy generator: a plain Python class, GurobiCodeGenerator, whose
// methods are C++ functions spread over the subsystem folders. All of the
// generator's state lives in the instance's __dict__, so Python code sees
// (and may replace) every attribute, and attributes created on demand are
// really absent until their owner sets them.
#pragma once

#include "core/pyutil.hpp"

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemlo::mip {

// ---------------------------------------------------------------- module --

// The extension module object, recorded once at import.
void set_module(nb::handle module);
nb::handle module();
// A module global, read afresh at each use so that a replaced global wins.
nb::object module_global(const char* name);

// SemanticError(message) / SemanticError(message, lineno=lineno), the class
// read from the module globals.
[[noreturn]] void raise_semantic(std::string_view message);
[[noreturn]] void raise_semantic(std::string_view message, nb::handle lineno);

// ------------------------------------------------------------- generator --

// A thin view of one generator instance.
class Gen {
  public:
    explicit Gen(nb::handle self) : self_(self) {}

    nb::handle self() const { return self_; }

    nb::object attr(const char* name) const;
    // getattr(self, name, default)
    nb::object attr_or(const char* name, nb::handle dflt) const;
    bool has(const char* name) const;
    void set(const char* name, nb::handle value) const;

    // Append one generated line through the instance's `_add_code_line`.
    void emit(std::string_view line) const;

    long indent() const;
    void set_indent(long level) const;
    void indent_by(long delta) const {
        long level = 0;
        if (__builtin_add_overflow(indent(), delta, &level))
            raise(PyExc_OverflowError, "indent_level out of range");
        set_indent(level);
    }

    nb::object ast() const { return attr("ast"); }
    nb::object data() const { return attr("data_dict"); }

    // Call a method of the generator by name. A method that the class does
    // not have raises NotImplementedError naming it.
    template <typename... Args> nb::object call(const char* method, Args&&... args) const {
        return lookup_method(method)(std::forward<Args>(args)...);
    }

  private:
    nb::object lookup_method(const char* name) const;
    nb::handle self_;
};

// Append prefix + line to self.gurobi_code_lines, the prefix being four
// spaces per indent level: the class's own line emitter.
void add_code_line_impl(nb::handle self, nb::handle line);

// --------------------------------------------------------------- methods --

// Every named argument of a generator method takes None like any other
// object, as a Python method's would: the method itself decides what None
// means (usually the interpreter's own error when it is used).
template <typename T> const T& accepting_none(const T& extra) {
    return extra;
}
template <uint32_t F, bool L> auto accepting_none(const nb::arg_t<F, L>& a) {
    return nb::arg_t<F | nb::detail::cast_flags::accepts_none, L>(a);
}
template <uint32_t F, bool L> auto accepting_none(const nb::arg_v_t<F, L>& a) {
    using Plain = nb::arg_t<F | nb::detail::cast_flags::accepts_none, L>;
    return nb::arg_v_t<F | nb::detail::cast_flags::accepts_none, L>(Plain(a), nb::object(a.value));
}

// Collects the methods of GurobiCodeGenerator from the subsystem folders;
// the module installs them on the class in class-body order.
class MethodTable {
  public:
    template <typename F, typename... Extra>
    void def(const char* name, F f, const Extra&... extra) {
        factories_[name] = [name, f, extra...](nb::handle cls) {
            nb::cpp_function(f, nb::scope(cls), nb::name(name), nb::is_method(),
                             accepting_none(extra)...);
        };
    }

    // Install the collected methods on `cls` in the given order. A method
    // registered under a name that is not in `order` is a programming error.
    void install(nb::handle cls, const std::vector<const char*>& order) const;

  private:
    std::unordered_map<std::string, std::function<void(nb::handle)>> factories_;
};

// Each subsystem registers the methods it defines.
void add_core_methods(MethodTable& t);
void add_driver_methods(MethodTable& t);
void add_declaration_methods(MethodTable& t);
void add_bound_harvest_methods(MethodTable& t);
void add_expression_methods(MethodTable& t);
void add_constraint_methods(MethodTable& t);
void add_forall_methods(MethodTable& t);
void add_aggregation_methods(MethodTable& t);
void add_logic_methods(MethodTable& t);
void add_data_section_methods(MethodTable& t);

} // namespace zemlo::mip
