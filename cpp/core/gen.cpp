// The generator instance as the C++ side sees it: attribute access, the
// line emitter's fast path, and the module whose globals the methods read.
#include "core/gen.hpp"
#include "core/literal_lines.hpp"
#include "core/run.hpp"

#include "core/methods.hpp"
#include "core/node_kind.hpp"
#include "core/scope.hpp"

namespace zemlo::mip {

namespace {

PyObject* g_module = nullptr;

} // namespace

void set_module(nb::handle m) {
    // The first instance of the module stays the one whose globals the
    // methods read (kept alive for the life of the process): a later
    // re-import of the module under the same name makes a second module
    // object, and the classes that callers already hold must keep reading
    // the globals they see.
    if (!g_module)
        g_module = nb::borrow(m).release().ptr();
}

nb::handle module() {
    return g_module;
}

nb::object module_global(Key name) {
    return global_name(g_module, name);
}

namespace {

// `raise exc` as the interpreter does it: an exception instance is raised
// as it is, an exception class is raised as its instance, anything else is
// a TypeError. (SemanticError is a module global that may be replaced.)
[[noreturn]] void raise_object(nb::handle exc) {
    if (PyExceptionInstance_Check(exc.ptr())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        throw nb::python_error();
    }
    if (PyExceptionClass_Check(exc.ptr())) {
        nb::object instance = nb::steal(PyObject_CallNoArgs(exc.ptr()));
        if (!instance.is_valid())
            raise_current();
        if (!PyExceptionInstance_Check(instance.ptr()))
            raise_type_error("calling " + repr_of(exc) +
                             " should have returned an instance of BaseException, not " +
                             std::string(Py_TYPE(instance.ptr())->tp_name));
        PyErr_SetObject(exc.ptr(), instance.ptr());
        throw nb::python_error();
    }
    raise_type_error("exceptions must derive from BaseException");
}

} // namespace

void raise_semantic(std::string_view message) {
    nb::object cls = module_global("SemanticError");
    raise_object(cls(make_str(message)));
}

void raise_semantic(std::string_view message, nb::handle lineno) {
    nb::object cls = module_global("SemanticError");
    raise_object(cls(make_str(message), nb::arg("lineno") = lineno));
}

// ------------------------------------------------------------------- Gen --

namespace {

// The record of the lines of the run in progress, or null.
LiteralLines* literal_record(const Gen& g) {
    Run* run = run_of(g);
    return run ? &run->literals : nullptr;
}

} // namespace

long Gen::indent() const {
    nb::object level = get(Slot::indent_level);
    long v = PyLong_AsLong(level.ptr());
    if (v == -1 && PyErr_Occurred())
        raise_current();
    return v;
}

void Gen::set_indent(long level) const {
    set(Slot::indent_level, nb::int_(level));
}

namespace {
// Deepest indentation that the direct emitter writes itself; deeper levels
// go through the interpreter's own "    " * level, which fails at once with
// OverflowError or MemoryError instead of growing a buffer first.
constexpr long kDirectIndentLimit = 1L << 20;

bool is_builtin_emitter(nb::handle self, PyObject* e) {
    return PyMethod_Check(e) &&
           PyMethod_GET_FUNCTION(e) == builtin_function(Method::_add_code_line_impl).ptr() &&
           PyMethod_GET_SELF(e) == self.ptr();
}

// The level `level_obj` as the class's own emitter would use it directly: a
// plain int of sensible size; -1 otherwise (the emitter itself then runs,
// for its errors).
long direct_level(PyObject* level_obj) {
    if (!PyLong_CheckExact(level_obj))
        return -1;
    int overflow = 0;
    const long level = PyLong_AsLongAndOverflow(level_obj, &overflow);
    return overflow || level >= kDirectIndentLimit ? -1 : level;
}

// Where the class's own emitter, bound to this instance, would append a
// line: its line list (a plain list) and level, from the mirrors of the
// three attributes it reads; false when any is not mirrored now or is not
// plain.
bool mirrored_target(const Gen& g, PyObject*& lines, long& level) {
    const GenState& st = g.state();
    PyObject* emitter = st.mirrored(Slot::_add_code_line);
    lines = st.mirrored(Slot::gurobi_code_lines);
    PyObject* level_obj = st.mirrored(Slot::indent_level);
    if (!emitter || !lines || !level_obj || !PyList_CheckExact(lines) ||
        !is_builtin_emitter(g.self(), emitter))
        return false;
    level = direct_level(level_obj);
    return level >= 0;
}

// The line list when the class's own emitter, bound to this instance,
// would append a line as it is: a plain list at level 0 (read in the
// emitter's order). Invalid otherwise.
nb::object unindented_lines(const Gen& g) {
    PyObject* kept = nullptr;
    long level = 0;
    if (mirrored_target(g, kept, level))
        return level == 0 ? nb::borrow(kept) : nb::object();
    if (!is_builtin_emitter(g.self(), g.get(Slot::_add_code_line).ptr()))
        return nb::object();
    nb::object lines = g.get(Slot::gurobi_code_lines);
    nb::object level_obj = g.get(Slot::indent_level);
    if (!PyList_CheckExact(lines.ptr()) || direct_level(level_obj.ptr()) != 0)
        return nb::object();
    return lines;
}

void append_line(nb::handle lines, nb::handle line) {
    if (PyList_Append(lines.ptr(), line.ptr()) != 0)
        raise_current();
}

} // namespace

nb::object Gen::emit_literal(TextBuf&& line, size_t begin, size_t end, int depth) const {
    if (line.is_ascii() && begin <= end && end <= line.size()) {
        // The line is the buffer's own text, whose code points are its bytes.
        if (nb::object lines = unindented_lines(*this); lines.is_valid()) {
            nb::str entry = line.take_ascii_str();
            note_literal_span(
                literal_record(*this), entry,
                {static_cast<Py_ssize_t>(begin), static_cast<Py_ssize_t>(end), depth});
            append_line(lines, entry);
            return entry;
        }
    }
    nb::object entry = emit_literal(line.view(), begin, end, depth);
    line = TextBuf();
    return entry;
}

bool Gen::emit_literal_again(nb::handle line) const {
    nb::object lines = unindented_lines(*this);
    if (!lines.is_valid())
        return false;
    append_line(lines, line);
    return true;
}

nb::object Gen::emit_marked(std::string_view line, const size_t* literal) const {
    PyObject* kept = nullptr;
    long level = 0;
    nb::object lines;
    if (mirrored_target(*this, kept, level)) [[likely]] {
        lines = nb::borrow(kept);
    } else {
        nb::object emitter = get(Slot::_add_code_line);
        if (!is_builtin_emitter(self_, emitter.ptr())) {
            emitter(make_str(line));
            return nb::object();
        }
        // The class's own emitter, bound to this instance: append directly,
        // reading the state in the same order. A level that is not a plain
        // int of sensible size takes the emitter itself, for its errors.
        lines = get(Slot::gurobi_code_lines);
        level = direct_level(get(Slot::indent_level).ptr());
        if (level < 0) {
            emitter(make_str(line));
            return nb::object();
        }
    }
    const size_t indent = level > 0 ? static_cast<size_t>(level) * 4 : 0;
    nb::str entry;
    if (literal) {
        if (indent) {
            std::string text(indent, ' ');
            text += line;
            entry = make_str(text);
        } else {
            entry = make_str(line); // no copy of a long data line
        }
        note_literal_line(literal_record(*this), entry, line, literal[0], literal[1],
                          static_cast<int>(literal[2]), static_cast<Py_ssize_t>(indent));
    } else {
        entry = code_line(literal_record(*this), line, indent);
    }
    if (PyList_CheckExact(lines.ptr())) {
        append_line(lines, entry);
    } else {
        lines.attr("append")(entry);
    }
    return entry;
}

void check_model_tree(nb::handle ast) {
    if (is_mapping(ast))
        return;
    int has_get = PyObject_HasAttrWithError(ast.ptr(), key("get").ptr());
    if (has_get < 0)
        raise_current();
    if (!has_get)
        raise_type_error(concat({"GurobiCodeGenerator: ast must be a mapping (the model tree, "
                                 "with 'declarations', 'objective' and 'constraints'), not ",
                                 Py_TYPE(ast.ptr())->tp_name}));
}

nb::object data_copy(nb::handle data_dict) {
    if (data_dict.is_none())
        return nb::steal(PyDict_New());
    PyObject* copy =
        PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), data_dict.ptr());
    if (copy)
        return nb::steal(copy);
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError))
        raise_current();
    // The conversion's own error stays attached as the cause (and stands on
    // its own for a mapping, whose conversion failed inside).
    nb::object cause = nb::steal(PyErr_GetRaisedException());
    if (is_mapping(data_dict)) {
        PyErr_SetRaisedException(cause.release().ptr());
        raise_current();
    }
    nb::object error = nb::handle(PyExc_TypeError)(make_str(
        concat({"GurobiCodeGenerator: data_dict must be a mapping from the names of the data "
                "file to their values, or None, not ",
                Py_TYPE(data_dict.ptr())->tp_name})));
    PyException_SetCause(error.ptr(), cause.release().ptr());
    PyErr_SetRaisedException(error.release().ptr());
    raise_current();
}

void raise_unsupported(std::string_view what, std::string_view name) {
    raise_not_implemented(
        concat({what, " '", name, "' is not supported by the Gurobi code generator."}));
}

// ---------------------------------------------------------------- scopes --

SlotScope::SlotScope(const Gen& g, Slot slot) : g_(g), slot_(slot), saved_(g.find(slot)) {}

SlotScope::SlotScope(const Gen& g, Slot slot, nb::handle value) : SlotScope(g, slot) {
    g.set(slot, value);
}

SlotScope::SlotScope(const Gen& g, Slot slot, nb::handle value, nb::handle restore_to)
    : g_(g), slot_(slot), saved_(nb::borrow(restore_to)) {
    g.set(slot, value);
}

SlotScope::~SlotScope() noexcept(false) {
    const bool unwinding = std::uncaught_exceptions() > uncaught_;
    // The attribute still holds the saved value (its mirror says so).
    if (!unwinding && g_.state().holds(slot_, saved_))
        return;
    // While an error is on its way out it is kept, and an error of the
    // restore itself is dropped.
    PyObject* pending = unwinding ? PyErr_GetRaisedException() : nullptr;
    try {
        g_.state().put(slot_, saved_);
    } catch (nb::python_error& e) {
        if (!unwinding)
            throw;
    }
    if (unwinding)
        PyErr_SetRaisedException(pending);
}

} // namespace zemlo::mip
