// Small helpers over the CPython C API shared by every deliverable: raising
// Python errors with an exact type and text, recursion guards, and reading
// model-tree nodes with the interpreter's own semantics.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace zemlo {

namespace nb = nanobind;

// Raise a Python exception of the given type with the given message. The
// message is passed through as a Python str, so '%' and braces are safe.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_value_error(std::string_view m) {
    raise(PyExc_ValueError, m);
}
[[noreturn]] inline void raise_type_error(std::string_view m) {
    raise(PyExc_TypeError, m);
}
[[noreturn]] inline void raise_not_implemented(std::string_view m) {
    raise(PyExc_NotImplementedError, m);
}
// Raise whatever error is currently set in the interpreter.
[[noreturn]] inline void raise_current() {
    throw nb::python_error();
}

// Entered by every step of a recursive walk over model trees and data, so
// that deep or cyclic input raises RecursionError instead of overflowing:
// the interpreter's recursion limit, and a check of the native stack. One
// level of a walk can run through several C frames (a handler, the method
// calls by name and their argument handling), so a tree that stays below
// the interpreter's limit could still exhaust the thread's stack; the check
// raises RecursionError while a safe margin of the stack is left.
//
// The interpreter's count is kept in the thread's state. Where the module
// has told the guard which thread runs it (trust_current_thread, called
// when a method is entered from Python; trust_no_thread when control goes
// back to Python), a guard on that thread's stack
// counts in that state directly, exactly as Py_EnterRecursiveCall and
// Py_LeaveRecursiveCall do; the interpreter's own calls take over where
// the count runs out, the stack is low or the thread is another.
#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED) &&    \
    !defined(Py_LIMITED_API)
#define ZEMLO_DIRECT_RECURSION_COUNT 1
#else
#define ZEMLO_DIRECT_RECURSION_COUNT 0
#endif
class RecursionGuard {
  public:
    explicit RecursionGuard(const char* where) {
#if ZEMLO_DIRECT_RECURSION_COUNT
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        if (here >= trusted_.low && here < trusted_.high &&
            trusted_.state->c_recursion_remaining > 0) {
            --trusted_.state->c_recursion_remaining;
            state_ = trusted_.state;
            return;
        }
#endif
        if (Py_EnterRecursiveCall(where) != 0)
            raise_current();
        if (native_stack_low()) {
            Py_LeaveRecursiveCall();
            raise(PyExc_RecursionError, std::string("maximum recursion depth exceeded") + where);
        }
    }
    ~RecursionGuard() {
#if ZEMLO_DIRECT_RECURSION_COUNT
        if (state_) {
            ++state_->c_recursion_remaining;
            return;
        }
#endif
        Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

    // The calling thread (which holds the GIL) runs the guards from now on.
    static void trust_current_thread();
    // True when the calling thread is the trusted one.
    static bool trusts_current_thread();
    // No thread is trusted: called where control goes back to Python, after
    // which the thread may end and its state be freed.
    static void trust_no_thread();

  private:
    static bool native_stack_low();
#if ZEMLO_DIRECT_RECURSION_COUNT
    // The trusted thread's state and the part of its stack where no check
    // of the native stack is due (above the safety margin); empty when no
    // thread is trusted.
    struct Trusted {
        PyThreadState* state = nullptr;
        const char* low = nullptr;
        const char* high = nullptr;
    };
    static Trusted trusted_;
    PyThreadState* state_ = nullptr;
#endif
};

// UTF-8 view of a Python str (the object must stay alive while it is used).
std::string_view utf8(nb::handle s);
// str(obj) and repr(obj) through the interpreter, as UTF-8. repr_of, for
// messages, stops after about kQuoteBudget characters with "..." (a large
// input quoted in an error, or one that holds the same lists many times
// over, costs no more than that). text_of is str(obj) for messages, cut the
// same way: a str's first characters, a container's bounded repr (a list's
// str is its repr).
inline constexpr size_t kQuoteBudget = 300;
std::string str_of(nb::handle obj);
std::string repr_of(nb::handle obj);
std::string text_of(nb::handle obj);
// The pieces joined into one string, sized once.
inline std::string concat(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view p : pieces)
        size += p.size();
    std::string out;
    out.reserve(size);
    for (std::string_view p : pieces)
        out += p;
    return out;
}

// The parts joined with `sep` between them.
std::string joined(const std::vector<std::string>& parts, std::string_view sep = ", ");

// Make a Python str from UTF-8 text.
nb::str make_str(std::string_view text);

// A fixed key or attribute name that the code spells out: a string literal
// checked when compiling against the list in core/keys.def (a name missing
// there does not compile), whose interned str is made at module init
// (init_keys) and kept for the life of the process.
namespace keys {
inline constexpr std::string_view kTexts[] = {
#define ZEMLO_KEY(text) text,
#include "core/keys.def"
#undef ZEMLO_KEY
};
inline constexpr size_t kCount = std::size(kTexts);
extern PyObject* g_strs[kCount];
} // namespace keys

class Key {
  public:
    template <size_t N>
    consteval Key(const char (&text)[N]) : id_(index_of(std::string_view(text, N - 1))) {}
    nb::handle str() const { return keys::g_strs[id_]; }
    std::string_view text() const { return keys::kTexts[id_]; }

  private:
    static consteval size_t index_of(std::string_view text) {
        for (size_t i = 0; i < keys::kCount; ++i)
            if (keys::kTexts[i] == text)
                return i;
        // A compile-time error: no exception is thrown at run time.
        throw "a fixed name missing from core/keys.def"; // NOLINT(bugprone-std-exception-baseclass)
    }
    size_t id_;
};

// Makes the interned strs of every fixed name (each module's init, first).
void init_keys();

// The interned str of a fixed name.
inline nb::handle key(Key k) {
    return k.str();
}
// The interned str of a name known only at run time, made at its first use
// and kept for the life of the process. Meant for the names the code uses,
// not for input text.
nb::handle interned_key(std::string_view text);

// obj.get(key, default): dictionaries are read directly, other objects
// through their own `get`. Kept beside nanobind's item access because a
// missing key is no error here. An object without `get` (a str or a number
// where a node was expected) raises the TypeError of raise_not_a_node.
nb::object get(nb::handle obj, nb::handle key, nb::handle dflt = nb::none());
nb::object get(nb::handle obj, Key key, nb::handle dflt = nb::none());
// obj[key] with the interpreter's error (KeyError for a missing key) when it
// fails; a str key read from something that is no mapping raises the
// TypeError of raise_not_a_node instead of "string indices must be integers".
nb::object item(nb::handle obj, nb::handle key);
nb::object item(nb::handle obj, Key key);

// "the str 'capacity'", "the int 9", "a list of 3 items": a value as an
// error message shows it (short, and without running code of the value's).
std::string describe_value(nb::handle value);
// TypeError "Expected <expected>, got <describe_value(value)>", where
// `expected` names the kind of node and the key the reader needs, e.g.
// "an expression node (a mapping with a 'type' key)".
[[noreturn]] void raise_not_a_node(nb::handle value, std::string_view expected);
// The same with `expected` "<family> (a mapping with a 'type' key)".
[[noreturn]] void raise_not_a_node_of(nb::handle value, const char* family);
// What a reader of `key` expects to find: "an iterator entry (...)" for the
// keys of iterator entries, else "a model-tree node (a mapping) with the
// key '<key>'".
std::string node_expected(std::string_view key);

// " Did you mean 'capacity'?" when one of `candidates` (an iterable; its
// str items count) is close to `word` as difflib.get_close_matches finds it
// (the one best match at its usual cutoff), or else is the only candidate
// that begins with `word` (of three characters or more); "" otherwise.
// Meant for messages of errors about to be raised: it imports difflib.
std::string did_you_mean(nb::handle word, nb::handle candidates);
// `message` with that suggestion appended (after ". " when the message does
// not end in a full stop).
std::string with_suggestion(std::string message, nb::handle word, nb::handle candidates);

// True when obj is a mapping (a dict or a collections.abc.Mapping).
bool is_mapping(nb::handle obj);
bool is_dict(nb::handle obj);
bool is_str(nb::handle obj);
// Truth value of obj through the interpreter.
bool truthy(nb::handle obj);
// obj == text, where obj is compared as the interpreter would (a non-str is
// never equal to a str here, which matches str.__eq__).
bool str_equals(nb::handle obj, std::string_view text);
// Rich comparison a == b with the interpreter's truth value of the result.
inline bool py_equals(nb::handle a, nb::handle b) {
    return a.equal(b);
}

// `a, b = value` as the interpreter unpacks it: any iterable of exactly two
// items; ValueError (with the interpreter's text) for another length.
std::pair<nb::object, nb::object> unpack_pair(nb::handle value);

// The value of a global name as code in `module` sees it: the module's
// namespace, then the builtins, else NameError "name '<name>' is not defined".
nb::object global_name(nb::handle module, Key name);

// `from <module> import <name>`, failing with the interpreter's ImportError
// text when the module lacks the name.
nb::object import_from(const char* module, const char* name);

// Run import statements (Python source) the way a module body would. On
// failure returns false with the interpreter's own error set. The modules'
// init functions run their imports of sibling modules through this before
// the binding layer starts, so that a failed import reaches the importer as
// it is (the binding layer would wrap it in an ImportError of its own).
bool run_imports(const char* source) noexcept;

} // namespace zemlo
