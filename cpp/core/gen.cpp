// The generator instance as the C++ side sees it: attribute access, the
// line emitter's fast path, and the module whose globals the methods read.
#include "core/gen.hpp"
#include "core/caches.hpp"
#include "core/literal_lines.hpp"
#include "core/run.hpp"

#include "core/methods.hpp"
#include "core/node_kind.hpp"
#include "core/scope.hpp"

namespace zemlo::mip {

namespace {

PyObject* g_module = nullptr;

nb::str interned(const char* name) {
    PyObject* s = PyUnicode_InternFromString(name);
    if (!s)
        raise_current();
    return nb::steal<nb::str>(s);
}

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

// The line emitter's target kept for `self` (core/caches.hpp), or null.
const caches::LineTarget* kept_target(PyObject* self) {
    const caches::LineTarget& t = caches::line_target;
    return t.writes == caches::g_writes && t.at.holds(self) ? &t : nullptr;
}

// The value of attribute `name` of `self` that a scope saved and that still
// stands (core/caches.hpp): true when one is kept, `value` being the dict's
// own, or null where the attribute is absent.
bool kept_read(PyObject* self, PyObject* name, PyObject*& value) {
    const caches::SavedReads& kept = caches::saved_reads;
    if (kept.writes != caches::g_writes || !kept.at.holds(self))
        return false;
    for (size_t i = 0; i < kept.count; ++i) {
        if (kept.names[i] == name) {
            value = kept.values[i];
            return true;
        }
    }
    return false;
}

} // namespace

nb::object Gen::attr(Key name) const {
    return attr(key(name));
}

nb::object Gen::attr(nb::handle name) const {
    PyObject* value = nullptr;
    if (kept_read(self_.ptr(), name.ptr(), value) && value)
        return nb::borrow(value);
    value = PyObject_GetAttr(self_.ptr(), name.ptr());
    if (!value)
        raise_current();
    return nb::steal(value);
}

nb::object Gen::attr_or(Key name, nb::handle dflt) const {
    PyObject* value = nullptr;
    if (kept_read(self_.ptr(), key(name).ptr(), value))
        return value ? nb::borrow(value) : nb::borrow(dflt);
    int r = PyObject_GetOptionalAttr(self_.ptr(), key(name).ptr(), &value);
    if (r < 0)
        raise_current();
    return r == 0 ? nb::borrow(dflt) : nb::steal(value);
}

bool Gen::has(Key name) const {
    int r = PyObject_HasAttrWithError(self_.ptr(), key(name).ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

void Gen::set(Key name, nb::handle value) const {
    if (PyObject_SetAttr(self_.ptr(), key(name).ptr(), value.ptr()) != 0)
        raise_current();
}

long Gen::indent() const {
    if (const caches::LineTarget* t = kept_target(self_.ptr()))
        return t->level;
    nb::object level = attr(fixed_key<"indent_level">());
    long v = PyLong_AsLong(level.ptr());
    if (v == -1 && PyErr_Occurred())
        raise_current();
    return v;
}

void Gen::set_indent(long level) const {
    set("indent_level", nb::int_(level));
}

namespace {
// Deepest indentation that the direct emitter writes itself; deeper levels
// go through the interpreter's own "    " * level, which fails at once with
// OverflowError or MemoryError instead of growing a buffer first.
constexpr long kDirectIndentLimit = 1L << 20;
} // namespace

namespace {

bool is_builtin_emitter(nb::handle self, PyObject* e) {
    return PyMethod_Check(e) &&
           PyMethod_GET_FUNCTION(e) == builtin_function(Method::_add_code_line_impl).ptr() &&
           PyMethod_GET_SELF(e) == self.ptr();
}

nb::object emitter_of(const Gen& g) {
    nb::object emitter;
    if (plain_attr(g, Plain::add_code_line, emitter) && emitter.is_valid())
        return emitter;
    static PyObject* emitter_name = interned("_add_code_line").release().ptr();
    emitter = nb::steal(PyObject_GetAttr(g.self().ptr(), emitter_name));
    if (!emitter.is_valid())
        raise_current();
    return emitter;
}

// The instance's gurobi_code_lines.
nb::object code_lines(const Gen& g) {
    nb::object lines;
    if (plain_attr(g, Plain::gurobi_code_lines, lines) && lines.is_valid())
        return lines;
    return g.attr(fixed_key<"gurobi_code_lines">());
}

// The line list when the class's own emitter, bound to this instance,
// would append a line as it is: a plain list at level 0 (read in the
// emitter's order). Invalid otherwise.
nb::object unindented_lines(const Gen& g) {
    if (const caches::LineTarget* t = kept_target(g.self().ptr()))
        return t->level == 0 ? nb::borrow(t->lines) : nb::object();
    if (!is_builtin_emitter(g.self(), emitter_of(g).ptr()))
        return nb::object();
    nb::object lines = code_lines(g);
    nb::object level_obj = g.attr(fixed_key<"indent_level">());
    int overflow = 0;
    if (!PyLong_CheckExact(level_obj.ptr()) || !PyList_CheckExact(lines.ptr()) ||
        PyLong_AsLongAndOverflow(level_obj.ptr(), &overflow) != 0 || overflow)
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
                literal_record(*this), entry, {static_cast<Py_ssize_t>(begin), static_cast<Py_ssize_t>(end), depth});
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
    nb::object lines;
    long level = 0;
    if (const caches::LineTarget* t = kept_target(self_.ptr())) {
        lines = nb::borrow(t->lines);
        level = t->level;
    } else {
        // What is read below may be kept when the instance's answers may
        // be, and the class leaves indent_level to the instance's dict.
        PyTypeObject* type = Py_TYPE(self_.ptr());
        caches::Instance at;
        const uint64_t writes = caches::g_writes;
        const bool may_keep =
            caches::capture(at, self_.ptr()) && type->tp_getattro == PyObject_GenericGetAttr &&
            !_PyType_Lookup(type, fixed_key<"indent_level">().ptr());
        nb::object emitter = emitter_of(*this);
        if (!is_builtin_emitter(self_, emitter.ptr())) {
            emitter(make_str(line));
            return nb::object();
        }
        // The class's own emitter, bound to this instance: append directly,
        // reading the state in the same order. A level that is not a plain
        // int of sensible size takes the emitter itself, for its errors.
        // (The emitter's names are read once per line: looked up by their
        // interned str, which no other name's cache entry can push out.)
        lines = code_lines(*this);
        nb::object level_obj = attr(fixed_key<"indent_level">());
        int overflow = 0;
        level = PyLong_CheckExact(level_obj.ptr())
                    ? PyLong_AsLongAndOverflow(level_obj.ptr(), &overflow)
                    : -1;
        if (!PyLong_CheckExact(level_obj.ptr()) || overflow || level >= kDirectIndentLimit) {
            emitter(make_str(line));
            return nb::object();
        }
        if (may_keep && writes == caches::g_writes && at.holds(self_.ptr()) &&
            PyList_CheckExact(lines.ptr()))
            caches::line_target = {at, writes, lines.ptr(), level};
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
        note_literal_line(literal_record(*this), entry, line, literal[0], literal[1], static_cast<int>(literal[2]),
                          static_cast<Py_ssize_t>(indent));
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

AttrScope::AttrScope(const Gen& g, Key name) : g_(g), name_(name) {
    PyObject* self = g.self().ptr();
    PyTypeObject* type = Py_TYPE(self);
    const nb::handle attr_name = key(name);
    caches::SavedReads& kept = caches::saved_reads;
    const bool kept_hold = kept.writes == caches::g_writes && kept.at.holds(self);
    if (PyObject* value = nullptr; kept_hold && kept_read(self, attr_name.ptr(), value)) {
        at_ = kept.at;
        writes_ = kept.writes;
        if (value)
            saved_ = nb::borrow(value);
        return;
    }
    // The attribute lives in the instance's watched dict (read there, as the
    // lookup would): while no entry is written there, it holds what is saved.
    if (!(type->tp_getattro == PyObject_GenericGetAttr &&
          type->tp_setattro == PyObject_GenericSetAttr && caches::capture(at_, self) &&
          !_PyType_Lookup(type, attr_name.ptr())))
        at_.self = nullptr;
    writes_ = caches::g_writes;
    PyObject* saved = nullptr;
    if (at_.self ? PyDict_GetItemRef(at_.dict, attr_name.ptr(), &saved) < 0
                 : PyObject_GetOptionalAttr(self, attr_name.ptr(), &saved) < 0)
        raise_current();
    saved_ = nb::steal(saved);
    // Kept while the dict holds it (nothing written since the read began).
    if (at_.self && writes_ == caches::g_writes && at_.holds(self)) {
        if (!(kept_hold && kept.writes == writes_)) {
            kept.at = at_;
            kept.writes = writes_;
            kept.count = 0;
        }
        if (kept.count < kept.names.size()) {
            kept.names[kept.count] = attr_name.ptr();
            kept.values[kept.count] = saved;
            ++kept.count;
        }
    }
}

AttrScope::AttrScope(const Gen& g, Key name, nb::handle value) : AttrScope(g, name) {
    g.set(name, value);
}

AttrScope::AttrScope(const Gen& g, Key name, nb::handle value, nb::handle restore_to)
    : g_(g), name_(name), saved_(nb::borrow(restore_to)) {
    g.set(name, value);
}

AttrScope::~AttrScope() noexcept(false) {
    const bool unwinding = std::uncaught_exceptions() > uncaught_;
    // Nothing was written into the instance's dict since the save: the
    // attribute still holds the saved value.
    if (!unwinding && saved_.is_valid() && at_.self && writes_ == caches::g_writes &&
        at_.holds(g_.self().ptr()))
        return;
    // While an error is on its way out it is kept, and an error of the
    // restore itself is dropped.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    if (unwinding)
        PyErr_Fetch(&type, &value, &tb);
    int r = saved_.is_valid() ? PyObject_SetAttr(g_.self().ptr(), key(name_).ptr(), saved_.ptr())
                              : PyObject_DelAttr(g_.self().ptr(), key(name_).ptr());
    if (unwinding) {
        if (r != 0)
            PyErr_Clear();
        PyErr_Restore(type, value, tb);
    } else if (r != 0) {
        raise_current();
    }
}

} // namespace zemlo::mip
