/*
 * Bridges C++ code and the Python interpreter: it measures native stack room for recursive code,
 * converts and quotes values, reads nodes of the model tree and raises Python errors. Most helpers
 * turn a failed interpreter call into a C++ exception at once; those that already prepare an error
 * text clear the failure and use a poorer text instead. Quoting goes through one bounded writer,
 * so an error about a huge value stays short, and the lookups, operator checks and suggestions
 * build their messages on it. Shared state is small: stack bounds kept per thread, one trusted
 * thread, and key strings that `init_keys` takes from the cache in `interned_key`.
 */
#include "core/pyutil.hpp"
#include "core/checked_operators.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zemlo {

namespace {

// The lowest address of the calling thread's stack and its size, looked up
// once per thread; size 0 when the platform does not tell.
struct StackBounds {
    const char* low = nullptr;
    size_t size = 0;
};

// Each failure leaves the size at 0, which the callers read as "bounds unknown"; the two lookups
// below therefore need no error path of their own.
StackBounds lookup_stack_bounds() {
    StackBounds b;
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            b.low = static_cast<const char*>(addr);
            b.size = size;
        }
        // Destroyed even when the stack query fails, because `pthread_getattr_np` has already
        // filled `attr` and may have allocated memory for it.
        pthread_attr_destroy(&attr);
    }
#endif
    return b;
}

} // namespace

namespace {

// The bounds of the calling thread's stack, looked up at its first use on
// each thread. (Bounds kept for the process would go stale: a thread that
// ends frees its stack, and a later thread's smaller stack may lie inside
// that memory, where it would pass for the old, larger one.)
const StackBounds& stack_of() {
    thread_local StackBounds bounds;
    // Kept apart from the size, so that a lookup that failed is remembered too and not repeated at
    // each check.
    thread_local bool known = false;
#if defined(__linux__)
    if (!known) {
        bounds = lookup_stack_bounds();
        known = true;
    }
#endif
    return bounds;
}

// The reserve at the low end of the stack: a quarter of it, but at most 1 MiB. A stack of 8 MiB
// keeps 1 MiB (a quarter would be 2 MiB), one of 2 MiB keeps 512 KiB.
size_t margin_of(const StackBounds& b) {
    return std::min(b.size / 4, static_cast<size_t>(1) << 20);
}

} // namespace

// Compares the address of the current frame with the reserve of this thread's stack. With unknown
// bounds the answer is false, so this test then puts no limit on the recursion.
bool RecursionGuard::native_stack_low() {
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    const StackBounds& bounds = stack_of();
    if (bounds.size == 0)
        return false;
    // The stack grows downwards: what is left lies between here and `low`.
    return here < bounds.low + margin_of(bounds);
}

#if ZEMLO_DIRECT_RECURSION_COUNT
// One value for the whole process, not one per thread; a null `state` means that no thread is
// trusted.
RecursionGuard::Trusted RecursionGuard::trusted_;
#endif

void RecursionGuard::trust_no_thread() {
#if ZEMLO_DIRECT_RECURSION_COUNT
    trusted_ = Trusted();
#endif
}

bool RecursionGuard::trusts_current_thread() {
#if ZEMLO_DIRECT_RECURSION_COUNT
    // The null test comes first because a thread without a Python thread state also reads as null,
    // and would otherwise match the cleared value.
    return trusted_.state && trusted_.state == PyThreadState_GetUnchecked();
#else
    return false;
#endif
}

void RecursionGuard::trust_current_thread() {
#if ZEMLO_DIRECT_RECURSION_COUNT
    // Cleared before anything is checked, so the early return below leaves no thread trusted and
    // not the one from an earlier call.
    trusted_ = Trusted();
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    const StackBounds& bounds = stack_of();
    PyThreadState* state = PyThreadState_GetUnchecked();
    // The current frame must lie inside the bounds found: code running on some other stack than
    // the thread's own would be measured against the wrong addresses.
    if (bounds.size == 0 || !state || here < bounds.low || here >= bounds.low + bounds.size)
        return;
    // The margin is already added to the lower bound, so a comparison with it needs no further
    // arithmetic.
    trusted_ = {state, bounds.low + margin_of(bounds), bounds.low + bounds.size};
#endif
}

// The message must be valid UTF-8: if `make_str` cannot decode it, that decoding error is thrown
// in place of `type`.
void raise(PyObject* type, std::string_view message) {
    nb::str msg = make_str(message);
    PyErr_SetObject(type, msg.ptr());
    throw nb::python_error();
}

// The view points into the UTF-8 buffer that the str object itself keeps, so it is valid only
// while that object lives. A str with lone surrogates has no UTF-8 form and raises.
std::string_view utf8(nb::handle s) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (!data)
        raise_current();
    return {data, static_cast<size_t>(size)};
}

std::string str_of(nb::handle obj) {
    nb::object s = nb::steal(PyObject_Str(obj.ptr()));
    if (!s.is_valid())
        raise_current();
    // Copied into a std::string here because `s` is released on return, and the buffer behind the
    // view goes with it.
    return std::string(utf8(s));
}

namespace {

// The text of repr(obj) up to about kReprBudget characters, then "...".
// Lists, tuples and dicts (and sets and frozensets of the base types) whose
// repr is the built-in one are written here, as the interpreter writes
// them, so that a large container, or one that holds the same containers
// many times over, costs no more than the budget; so are a long str (its
// first characters) and an int too long to print in full; anything else is
// its own repr().
constexpr size_t kReprBudget = kQuoteBudget;

// `put` appends one value and calls itself for the items of a container. A false result is passed
// straight up through the enclosing containers, which stop without writing further items or
// closing brackets, so "..." is written once and ends the text.
class BoundedRepr {
  public:
    std::string text;

    // False once the budget is spent (the text then ends in "...").
    bool put(PyObject* o) {
        // Separators are added without a check, so the text may already have reached the budget
        // here. Past this test it is shorter than the budget, which `leaf` needs for its unsigned
        // subtraction.
        if (text.size() >= kReprBudget)
            return spent();
        PyTypeObject* t = Py_TYPE(o);
        // Comparing the repr slot keeps subclasses that define their own `__repr__` out of the
        // code below; they go to `leaf`. A subclass that inherits the built-in repr is still
        // walked within the budget.
        const bool list = PyList_Check(o) && t->tp_repr == PyList_Type.tp_repr;
        const bool tuple = PyTuple_Check(o) && t->tp_repr == PyTuple_Type.tp_repr;
        const bool dict = PyDict_Check(o) && t->tp_repr == PyDict_Type.tp_repr;
        const bool set = PySet_CheckExact(o), frozen = PyFrozenSet_CheckExact(o);
        if (!list && !tuple && !dict && !set && !frozen)
            return leaf(o);
        RecursionGuard guard(" while writing a repr");
        // A container inside itself, as the interpreter marks it.
        int entered = Py_ReprEnter(o);
        if (entered < 0)
            raise_current();
        // A positive result means that this object is already being written further up. A list
        // holding itself gives "[[...]]" instead of recursing without end.
        if (entered > 0) {
            text += list    ? "[...]"
                    : dict  ? "{...}"
                    : tuple ? "(...)"
                    : set   ? "set(...)"
                            : "frozenset(...)";
            return true;
        }
        // Created only after a successful first entry, so the return for a repeated object above
        // does not remove the mark of the outer one. The destructor also covers the early returns
        // and exceptions below.
        struct Leave {
            PyObject* o;
            ~Leave() { Py_ReprLeave(o); }
        } leave{o};
        if (list) {
            text += '[';
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
                if (i)
                    text += ", ";
                // An item's repr can run Python code that changes the list, so the item is held by
                // a reference of its own and the size is read again at each step.
                nb::object item = nb::borrow(PyList_GET_ITEM(o, i));
                if (!put(item.ptr()))
                    return false;
            }
            text += ']';
        } else if (tuple) {
            const Py_ssize_t n = PyTuple_GET_SIZE(o);
            text += '(';
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (i)
                    text += ", ";
                if (!put(PyTuple_GET_ITEM(o, i)))
                    return false;
            }
            // A tuple of one item needs the trailing comma, as in "(1,)"; without it the text
            // would read as a bracketed value.
            text += n == 1 ? ",)" : ")";
        } else if (dict) {
            text += '{';
            Py_ssize_t pos = 0;
            PyObject *k = nullptr, *v = nullptr;
            bool first = true;
            while (PyDict_Next(o, &pos, &k, &v)) {
                // `PyDict_Next` lends its references; both are held here because writing the key
                // may run Python code before the value is reached.
                nb::object key = nb::borrow(k), value = nb::borrow(v);
                if (!first)
                    text += ", ";
                first = false;
                if (!put(key.ptr()))
                    return false;
                text += ": ";
                if (!put(value.ptr()))
                    return false;
            }
            text += '}';
        } else {
            // An empty set has no literal form, since "{}" is a dict, so it is written as a call.
            if (PySet_GET_SIZE(o) == 0) {
                text += set ? "set()" : "frozenset()";
                return true;
            }
            text += set ? "{" : "frozenset({";
            nb::object iter = nb::steal(PyObject_GetIter(o));
            if (!iter.is_valid())
                raise_current();
            bool first = true;
            while (PyObject* raw = PyIter_Next(iter.ptr())) {
                nb::object item = nb::steal(raw);
                if (!first)
                    text += ", ";
                first = false;
                if (!put(item.ptr()))
                    return false;
            }
            // `PyIter_Next` returns null both at the end and on an error; only the error indicator
            // tells them apart.
            if (PyErr_Occurred())
                raise_current();
            text += set ? "}" : "})";
        }
        return true;
    }

  private:
    bool leaf(PyObject* o) {
        // The room left is counted in UTF-8 bytes, while the str length tested below is in
        // characters. A str that passes that test can still be too long in bytes and is then cut
        // at the end of this method.
        const size_t room = kReprBudget - text.size();
        nb::object s;
        // One character more than fits is taken, so the repr of the part surely exceeds the room
        // and ends in "...". With 10 bytes left, 11 characters and two quotes make at least 13
        // bytes.
        if (PyUnicode_CheckExact(o) && PyUnicode_GET_LENGTH(o) > static_cast<Py_ssize_t>(room)) {
            // The repr of its first characters (the quotes as that part
            // takes them), however long the str is.
            nb::object head =
                nb::steal(PyUnicode_Substring(o, 0, static_cast<Py_ssize_t>(room) + 1));
            if (!head.is_valid())
                raise_current();
            s = nb::steal(PyObject_Repr(head.ptr()));
        } else if (PyLong_CheckExact(o) && _PyLong_NumBits(o) > 4 * kReprBudget) {
            // More digits than the budget holds (and than the interpreter
            // may print): its size instead.
            const double digits = static_cast<double>(_PyLong_NumBits(o)) * 0.30102999566398120;
            text += "<an int of about " + std::to_string(static_cast<long long>(digits) + 1) +
                    " digits>";
            return text.size() < kReprBudget || spent();
        } else {
            s = nb::steal(PyObject_Repr(o));
        }
        if (!s.is_valid())
            raise_current();
        std::string_view piece = utf8(s);
        if (piece.size() <= room) {
            text += piece;
            return true;
        }
        // Cut at a character boundary.
        size_t cut = room;
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its first
        // byte. If a three-byte character fills bytes 9 to 11 and the room is 10, the cut becomes
        // 9 and the whole character is dropped.
        while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80)
            --cut;
        text += piece.substr(0, cut);
        return spent();
    }

    bool spent() {
        text += "...";
        return false;
    }
};

} // namespace

std::string repr_of(nb::handle obj) {
    BoundedRepr r;
    // The result is not needed: a text that was cut short already ends in "...".
    r.put(obj.ptr());
    return std::move(r.text);
}

// Like `str_of`, but bounded, for values quoted in messages. A str is written without quotes and
// cut by characters; other values are cut by bytes.
std::string text_of(nb::handle obj) {
    PyObject* o = obj.ptr();
    if (PyUnicode_Check(o)) {
        if (PyUnicode_GET_LENGTH(o) <= static_cast<Py_ssize_t>(kQuoteBudget))
            return str_of(obj);
        nb::object head =
            nb::steal(PyUnicode_Substring(o, 0, static_cast<Py_ssize_t>(kQuoteBudget)));
        if (!head.is_valid())
            raise_current();
        return str_of(head) + "...";
    }
    // The types whose str() is their repr() (a bool's, a float's, None's too).
    PyTypeObject* t = Py_TYPE(o);
    // For these types str() gives the same text as repr(), so the bounded writer can replace it
    // and a large container is not printed in full first. A list, tuple or dict subclass qualifies
    // only while it inherits the plain `__str__` of object.
    const bool plain = PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyBool_Check(o) ||
                       o == Py_None || PySet_CheckExact(o) || PyFrozenSet_CheckExact(o) ||
                       ((PyList_Check(o) || PyTuple_Check(o) || PyDict_Check(o)) &&
                        t->tp_str == PyBaseObject_Type.tp_str);
    if (plain)
        return repr_of(obj);
    // Any other object has its own str(), which has to be made whole before it can be cut.
    std::string text = str_of(obj);
    if (text.size() <= kQuoteBudget)
        return text;
    size_t cut = kQuoteBudget;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text + "...";
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    size_t size = 0;
    // Counts one separator too many, which only reserves a little more memory than needed.
    for (const std::string& p : parts)
        size += p.size() + sep.size();
    std::string out;
    out.reserve(size);
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += sep;
        out += parts[k];
    }
    return out;
}

nb::str make_str(std::string_view text) {
    PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!s)
        raise_current();
    return nb::steal<nb::str>(s);
}

namespace {

// The text of a str key, or empty for any other key.
std::string key_text(nb::handle k) {
    if (!PyUnicode_Check(k.ptr()))
        return {};
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(k.ptr(), &size);
    if (!data) {
        // Both callers are composing an error about a node, so a key that cannot be encoded is
        // treated as having no text instead of replacing that error.
        PyErr_Clear();
        return {};
    }
    return std::string(data, static_cast<size_t>(size));
}

// obj[k] failed with the error now set: a str key read from something that
// is no mapping is a node of the wrong shape; anything else stands.
[[noreturn, gnu::cold, gnu::noinline]] void item_failed(nb::handle obj, nb::handle k) {
    if (PyUnicode_Check(k.ptr()) && PyErr_ExceptionMatches(PyExc_TypeError)) {
        // The pending error is taken out first, because `is_mapping` may import a module and run
        // Python code, which must not happen with an error set. If `obj` is a mapping after all,
        // its own TypeError is put back unchanged.
        nb::object error = nb::steal(PyErr_GetRaisedException());
        if (!is_mapping(obj))
            raise_not_a_node(obj, node_expected(key_text(k)));
        PyErr_SetRaisedException(error.release().ptr());
    }
    raise_current();
}

// obj.get(key, dflt) of anything but a plain dict (kept out of the way of
// the dict's path).
[[gnu::noinline]] nb::object get_through_method(nb::handle obj, nb::handle k, nb::handle dflt) {
    PyObject* method = nullptr;
    // A missing attribute gives 0 and a null method, while any other failure gives a negative
    // result. So an object without `get` is reported as no node, and an error inside a property
    // still reaches the caller.
    if (PyObject_GetOptionalAttr(obj.ptr(), key("get").ptr(), &method) < 0)
        raise_current();
    if (!method)
        raise_not_a_node(obj, node_expected(key_text(k)));
    nb::object bound = nb::steal(method);
    return bound(k, dflt);
}

} // namespace

nb::object get(nb::handle obj, nb::handle key, nb::handle dflt) {
    // Exact dicts only: a subclass may define its own `get`, which has to be honoured through the
    // method call. A key that is present with the value None returns None and not `dflt`.
    if (PyDict_CheckExact(obj.ptr())) {
        PyObject* value = nullptr;
        int found = PyDict_GetItemRef(obj.ptr(), key.ptr(), &value);
        if (found < 0)
            raise_current();
        if (found == 0)
            return nb::borrow(dflt);
        return nb::steal(value);
    }
    return get_through_method(obj, key, dflt);
}

nb::object get(nb::handle obj, Key k, nb::handle dflt) {
    return get(obj, key(k), dflt);
}

nb::object item(nb::handle obj, nb::handle key) {
    PyObject* value = PyObject_GetItem(obj.ptr(), key.ptr());
    if (!value)
        item_failed(obj, key);
    return nb::steal(value);
}

nb::object item(nb::handle obj, Key k) {
    return item(obj, key(k));
}

// Gives phrases such as "None", "a list of 1 item", "the str 'abc'" or "a Foo object" for error
// messages. Interpreter failures on the way are cleared and yield a shorter phrase, so the error
// being composed is not displaced.
std::string describe_value(nb::handle value) {
    PyObject* v = value.ptr();
    const char* type = Py_TYPE(v)->tp_name;
    if (v == Py_None)
        return "None";
    if (PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v) || PyAnySet_Check(v)) {
        Py_ssize_t n = PyObject_Size(v);
        if (n < 0) {
            PyErr_Clear();
            return std::string("a ") + type;
        }
        return std::string("a ") + type + " of " + std::to_string(n) +
               (n == 1 ? " item" : " items");
    }
    if (PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
        PyBool_Check(v)) {
        PyObject* r = PyObject_Repr(v);
        // A repr can fail even for these plain types, for instance for an int with more digits
        // than the interpreter agrees to print; the type name alone is then given.
        if (!r) {
            PyErr_Clear();
            return std::string("the ") + type;
        }
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(r, &size);
        std::string text = data ? std::string(data, static_cast<size_t>(size)) : std::string();
        if (!data)
            PyErr_Clear();
        Py_DECREF(r);
        if (text.size() > 60) {
            size_t cut = 60;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
            text = text.substr(0, cut) + "...";
        }
        return std::string("the ") + type + " " + text;
    }
    return std::string("a ") + type + " object";
}

void raise_not_a_node(nb::handle value, std::string_view expected) {
    raise_type_error(concat({"Expected ", expected, ", got ", describe_value(value)}));
}

void raise_not_a_node_of(nb::handle value, const char* family) {
    raise_not_a_node(value, concat({family, " (a mapping with a 'type' key)"}));
}

std::string node_expected(std::string_view k) {
    // Both keys belong to the same kind of entry, so a lookup that fails on either one names the
    // pair. An empty `k` stands for a key that has no text.
    if (k == "iterator" || k == "range")
        return "an iterator entry (a mapping with 'iterator' and 'range' keys)";
    if (k.empty())
        return "a model-tree node (a mapping)";
    return concat({"a model-tree node (a mapping) with the key '", k, "'"});
}

// Returns a sentence with a leading space, ready to be appended, or an empty string. Close
// spellings are tried first, then a unique completion of the word.
std::string did_you_mean(nb::handle word, nb::handle candidates) {
    if (!PyUnicode_Check(word.ptr()))
        return {};
    nb::list names;
    // A candidate equal to the word itself is left out, since suggesting what was already written
    // would not help.
    for (nb::handle c : candidates)
        if (PyUnicode_Check(c.ptr()) && !c.equal(word))
            names.append(c);
    if (names.size() == 0)
        return {};
    nb::object close = nb::module_::import_("difflib").attr("get_close_matches")(word, names, 1);
    if (nb::len(close) > 0)
        return " Did you mean " + repr_of(nb::handle(close)[0]) + "?";
    // A word cut short ("forall" for "forall_constraint"): the one name it
    // begins.
    nb::object only;
    // Words under three characters would begin too many names by chance. The direction -1 tests
    // the start of `c`, and a second match makes the word ambiguous, so nothing is suggested.
    if (PyUnicode_GetLength(word.ptr()) >= 3)
        for (nb::handle c : names)
            if (PyUnicode_Tailmatch(c.ptr(), word.ptr(), 0, PY_SSIZE_T_MAX, -1) == 1) {
                if (only.is_valid())
                    return {};
                only = nb::borrow(c);
            }
    return only.is_valid() ? " Did you mean " + repr_of(only) + "?" : std::string();
}

void raise_unsupported_operator(nb::handle op, bool comparisons_only) {
    std::string message = "Unsupported operator " + repr_of(op);
    message += comparisons_only
                   ? "; the comparisons accepted are '>=', '<=', '==', '!=', '>' and '<'"
                   : "; the operators accepted are '+', '-', '*', '/', '>=', '<=', '==', '!=', "
                     "'>' and '<'";
    // Spellings of other languages and of mathematics first; the nearest
    // accepted operator otherwise.
    static constexpr std::pair<std::string_view, const char*> kMeant[] = {
        {"=", "=="},      {"=>", ">="},    {"=<", "<="},     {"<>", "!="},
        {"~=", "!="},     {"=/=", "!="},   {"\u2264", "<="}, {"\u2265", ">="},
        {"\u2260", "!="}, {"\u00d7", "*"}, {"\u00f7", "/"},  {"\u2212", "-"},
    };
    if (PyUnicode_Check(op.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(op.ptr(), &size);
        if (!data)
            PyErr_Clear();
        std::string_view text = data ? std::string_view(data, static_cast<size_t>(size)) : "";
        for (const auto& [spelled, meant] : kMeant)
            if (text == spelled && (!comparisons_only || is_comparison_op(std::string_view(meant))))
                raise_value_error(concat({message, ". Did you mean '", meant, "'?"}));
    }
    nb::object accepted =
        comparisons_only ? nb::make_tuple(">=", "<=", "==", "!=", ">", "<")
                         : nb::make_tuple("+", "-", "*", "/", ">=", "<=", "==", "!=", ">", "<");
    raise_value_error(with_suggestion(std::move(message), op, accepted));
}

std::string with_suggestion(std::string message, nb::handle word, nb::handle candidates) {
    std::string hint = did_you_mean(word, candidates);
    if (hint.empty())
        return message;
    // Ends the message as a sentence before the hint, unless it already ends in a full stop or
    // question mark; without a hint the message comes back unchanged.
    if (!message.empty() && message.back() != '.' && message.back() != '?')
        message += ".";
    return message + hint;
}

namespace keys {
PyObject* g_strs[kCount] = {};
} // namespace keys

// Entries already filled are skipped, so a repeated call does no work, and a call after a failure
// goes on where the earlier one stopped. The table holds no references of its own; the cache in
// `interned_key` keeps the strings alive.
void init_keys() {
    for (size_t i = 0; i < keys::kCount; ++i)
        if (!keys::g_strs[i])
            keys::g_strs[i] = interned_key(keys::kTexts[i]).ptr();
}

// The returned handle is borrowed from the cache, whose entries are not removed, so callers may
// keep it without counting references.
nb::handle interned_key(std::string_view text) {
    struct Hash {
        using is_transparent = void;
        // The transparent hash lets `find` take the string_view directly, so a hit builds no
        // std::string.
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static std::unordered_map<std::string, PyObject*, Hash, std::equal_to<>> cache;
    auto it = cache.find(text);
    if (it != cache.end())
        return it->second;
    PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!s)
        raise_current();
    // May replace `s` by an equal string that was interned before, so the pointer is stored only
    // after this call.
    PyUnicode_InternInPlace(&s);
    cache.emplace(std::string(text), s);
    return s;
}

bool is_dict(nb::handle obj) {
    return PyDict_Check(obj.ptr());
}

bool is_mapping(nb::handle obj) {
    if (PyDict_Check(obj.ptr()))
        return true;
    // The common absent value and the tree's other plain values (names,
    // numbers, lists), without the abstract class's check.
    PyObject* o = obj.ptr();
    if (o == Py_None || PyUnicode_CheckExact(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) ||
        PyList_CheckExact(o) || PyTuple_CheckExact(o) || PyBool_Check(o))
        return false;
    // Kept for the life of the process: never released, so nothing runs at exit.
    static PyObject* mapping_abc = nullptr;
    if (!mapping_abc)
        mapping_abc =
            nb::object(nb::module_::import_("collections.abc").attr("Mapping")).release().ptr();
    int r = PyObject_IsInstance(obj.ptr(), mapping_abc);
    if (r < 0)
        raise_current();
    return r == 1;
}

bool is_str(nb::handle obj) {
    return PyUnicode_Check(obj.ptr());
}

bool truthy(nb::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

bool str_equals(nb::handle obj, std::string_view text) {
    PyObject* o = obj.ptr();
    // In a compact ASCII str each character is one byte, so the length and the bytes can be
    // compared directly. Other strs go through `utf8`, which can raise.
    if (PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o))
        return static_cast<size_t>(PyUnicode_GET_LENGTH(o)) == text.size() &&
               std::memcmp(PyUnicode_DATA(o), text.data(), text.size()) == 0;
    if (!PyUnicode_Check(o))
        return false;
    return utf8(obj) == text;
}

nb::object global_name(nb::handle module, Key name) {
    PyObject* value = nullptr;
    int r = PyDict_GetItemRef(PyModule_GetDict(module.ptr()), key(name).ptr(), &value);
    // Follows the interpreter's order for a global name: the module's own dict first, then the
    // builtins. A negative result skips the second lookup and is raised as it stands.
    if (r == 0) {
        if (PyObject* builtins = PyEval_GetBuiltins())
            r = PyDict_GetItemRef(builtins, key(name).ptr(), &value);
    }
    if (r < 0)
        raise_current();
    if (r == 0)
        raise(PyExc_NameError, concat({"name '", name.text(), "' is not defined"}));
    return nb::steal(value);
}

nb::object import_from(const char* module, const char* name) {
    nb::object mod = nb::module_::import_(module);
    PyObject* value = nullptr;
    int r = PyObject_GetOptionalAttrString(mod.ptr(), name, &value);
    if (r < 0)
        raise_current();
    if (r == 0) {
        // The interpreter's own error for `from module import name`, with
        // its name, path and name_from attributes.
        PyObject* file = nullptr;
        if (PyObject_GetOptionalAttrString(mod.ptr(), "__file__", &file) < 0)
            raise_current();
        nb::object f = nb::steal(file);
        std::string msg = std::string("cannot import name '") + name + "' from '" + module + "'";
        if (f.is_valid())
            msg += " (" + str_of(f) + ")";
        else
            msg += " (unknown location)";
        // The exception is built by calling its class because the attributes are passed as keyword
        // arguments; the plain `raise` helper carries only a message.
        nb::object error = nb::handle(PyExc_ImportError)(
            make_str(msg), nb::arg("name") = nb::str(module),
            nb::arg("path") = f.is_valid() ? f : nb::none(), nb::arg("name_from") = nb::str(name));
        PyErr_SetObject(PyExc_ImportError, error.ptr());
        raise_current();
    }
    return nb::steal(value);
}

// Runs `source` in a fresh namespace that is dropped afterwards: the names it binds are lost, but
// the modules it imported stay loaded. Being noexcept, it reports failure by false and leaves the
// Python error set for the caller.
bool run_imports(const char* source) noexcept {
    PyObject* globals = PyDict_New();
    if (!globals)
        return false;
    PyObject* result = nullptr;
    if (PyDict_SetItemString(globals, "__name__", Py_None) == 0)
        result = PyRun_String(source, Py_file_input, globals, globals);
    Py_DECREF(globals);
    Py_XDECREF(result);
    // The object may already be freed here; the pointer is only compared with null and not
    // followed.
    return result != nullptr;
}

std::pair<nb::object, nb::object> unpack_pair(nb::handle value) {
    // Accepts any iterable, not just tuples, but reads it to its end before counting, so an
    // endless iterator would not return. Three items give "too many values to unpack (expected
    // 2)".
    nb::object seq = nb::steal(PySequence_Tuple(value.ptr()));
    if (!seq.is_valid())
        raise_current();
    Py_ssize_t n = PyTuple_GET_SIZE(seq.ptr());
    if (n != 2)
        raise_value_error(n < 2 ? "not enough values to unpack (expected 2, got " +
                                      std::to_string(n) + ")"
                                : "too many values to unpack (expected 2)");
    // Each item gets its own reference, since `seq` is released when the function returns.
    return {nb::borrow(PyTuple_GET_ITEM(seq.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(seq.ptr(), 1))};
}

} // namespace zemlo
