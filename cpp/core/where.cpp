// The notes that say where an error stands (see where.hpp). Everything here
// runs only while an error passes a frame.
#include "core/where.hpp"

#include <string>
#include <vector>

namespace zemlo::mip {

constinit thread_local Where* Where::top_ = nullptr;

namespace {

// The note this thread added last (held for the life of the thread): an
// error whose notes hold it has been located already.
thread_local PyObject* t_last_note = nullptr;

constexpr size_t kMaxText = 80;

std::string clipped(std::string text) {
    if (text.size() > kMaxText) {
        size_t cut = kMaxText;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        text += "...";
    }
    return text;
}

// The text of a Python str, or empty.
std::string text_of(PyObject* s) {
    if (!s || !PyUnicode_Check(s))
        return {};
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s, &size);
    if (!data) {
        PyErr_Clear();
        return {};
    }
    return std::string(data, static_cast<size_t>(size));
}

// str(v) of a plain int or float, or empty.
std::string number_text(PyObject* v) {
    if (!v || !(PyLong_CheckExact(v) || PyFloat_CheckExact(v)))
        return {};
    PyObject* s = PyObject_Str(v);
    if (!s) {
        PyErr_Clear();
        return {};
    }
    std::string out = text_of(s);
    Py_DECREF(s);
    return out;
}

// repr(s) of a plain str ('capacity'), clipped; empty for anything else.
std::string quoted(PyObject* s) {
    if (!s || !PyUnicode_CheckExact(s))
        return {};
    PyObject* r = PyObject_Repr(s);
    if (!r) {
        PyErr_Clear();
        return {};
    }
    std::string out = clipped(text_of(r));
    Py_DECREF(r);
    return out;
}

// d[k] of a plain dict (borrowed), or null: only plain dicts are read, so
// making a note runs none of the model's own code.
PyObject* peek(PyObject* d, Key k) {
    if (!d || !PyDict_Check(d))
        return nullptr;
    PyObject* v = PyDict_GetItemWithError(d, key(k).ptr());
    if (!v)
        PyErr_Clear();
    return v;
}

// " (line 12)" for a node that carries its line in the model file.
std::string line_of(PyObject* n) {
    PyObject* line = peek(n, "lineno");
    if (!line || !PyLong_CheckExact(line))
        return {};
    return " (line " + number_text(line) + ")";
}

// What a declaration kind declares, in words; empty for a kind not known.
const char* declared_thing(std::string_view kind) {
    auto starts = [&](std::string_view p) {
        return kind.substr(0, p.size()) == p;
    };
    if (starts("dvar"))
        return "decision variable";
    if (starts("dexpr"))
        return "decision expression";
    if (starts("parameter_"))
        return "parameter";
    if (starts("range_declaration"))
        return "range";
    if (starts("set_of_tuples"))
        return "set of tuples";
    if (kind == "set_declaration" || starts("typed_set"))
        return "set";
    if (kind == "tuple_type")
        return "tuple type";
    if (starts("tuple_array"))
        return "tuple array";
    return "";
}

// "parameter 'cost'", "'cost' of type 'paramter'", "'cost'" or "".
std::string thing_named(PyObject* decl) {
    std::string name = quoted(peek(decl, "name"));
    PyObject* type = peek(decl, "type");
    std::string kind = text_of(type);
    const char* thing = declared_thing(kind);
    if (*thing)
        return name.empty() ? thing : std::string(thing) + " " + name;
    if (!kind.empty() && PyUnicode_CheckExact(type))
        return (name.empty() ? "" : name + " ") + "of type " + quoted(type);
    return name;
}

// The declaration of `name` in the generator's model tree (borrowed), read
// from the instance's own dictionary; null when there is none.
PyObject* declaration_of(PyObject* self, PyObject* name) {
    if (!name || !PyUnicode_Check(name))
        return nullptr;
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (!dict) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* found = nullptr;
    PyObject* decls = peek(peek(dict, "ast"), "declarations");
    if (decls && PyList_Check(decls)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(decls) && !found; ++i) {
            PyObject* decl = PyList_GET_ITEM(decls, i);
            PyObject* n = peek(decl, "name");
            if (n && PyUnicode_Check(n) && PyUnicode_Compare(n, name) == 0)
                found = decl;
            if (PyErr_Occurred())
                PyErr_Clear();
        }
    }
    Py_DECREF(dict);
    return found;
}

// The position of `decl` in the generator's declarations, as text ("?"
// when it is not found there).
std::string position_of(PyObject* self, PyObject* decl) {
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (!dict) {
        PyErr_Clear();
        return "?";
    }
    std::string out = "?";
    PyObject* decls = peek(peek(dict, "ast"), "declarations");
    if (decls && PyList_Check(decls))
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(decls); ++i)
            if (PyList_GET_ITEM(decls, i) == decl) {
                out = std::to_string(i);
                break;
            }
    Py_DECREF(dict);
    return out;
}

// "1..n", "Items", "S[...]" for the range node of an iterator entry.
std::string domain_text(PyObject* rng) {
    std::string kind = text_of(peek(rng, "type"));
    if (kind == "named_range" || kind == "named_set" || kind == "named_set_dimension")
        return clipped(text_of(peek(rng, "name")));
    if (kind == "indexed_set") {
        std::string name = clipped(text_of(peek(rng, "name")));
        return name.empty() ? "..." : name + "[...]";
    }
    if (kind == "range_specifier") {
        auto bound = [](PyObject* b) {
            std::string k = text_of(peek(b, "type"));
            std::string t;
            if (k == "number")
                t = number_text(peek(b, "value"));
            else if (k == "name")
                t = clipped(text_of(peek(b, "value")));
            return t.empty() ? std::string("...") : t;
        };
        return bound(peek(rng, "start")) + ".." + bound(peek(rng, "end"));
    }
    return "...";
}

// "forall(i in Items, j in 1..n)"
std::string forall_text(PyObject* n) {
    std::string out = "forall(";
    PyObject* its = peek(n, "iterators");
    if (its && PyList_Check(its) && PyList_GET_SIZE(its) > 0) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(its); ++i) {
            PyObject* entry = PyList_GET_ITEM(its, i);
            if (i)
                out += ", ";
            std::string var = clipped(text_of(peek(entry, "iterator")));
            out += var.empty() ? "..." : var;
            out += " in ";
            out += domain_text(peek(entry, "range"));
        }
    } else {
        out += "...";
    }
    return out + ")";
}

// "constraint 3 'capacity' (line 12)"
std::string constraint_text(const char* what, Py_ssize_t index, PyObject* n) {
    std::string out = what;
    if (index >= 0)
        out += " " + std::to_string(index);
    std::string label = quoted(peek(n, "label"));
    if (!label.empty())
        out += " " + label;
    return out + line_of(n);
}

// "declaration 2, parameter 'cost' (line 4)"
std::string declaration_part(Py_ssize_t index, PyObject* n) {
    std::string thing = thing_named(n);
    return "declaration " + std::to_string(index) + (thing.empty() ? "" : ", " + thing) +
           line_of(n);
}

} // namespace

struct WherePath {
    // The frames of the run that `inner` belongs to, outermost first: the
    // frames below it on the chain that serve the same generator (a run of
    // another generator, started from code this one called, has its own).
    static std::vector<const Where*> frames(const Where* inner) {
        std::vector<const Where*> out;
        for (const Where* w = inner; w && w->self_ == inner->self_; w = w->parent_)
            out.push_back(w);
        return {out.rbegin(), out.rend()};
    }

    static std::string note(const Where* inner) {
        const char* verb = "writing";
        std::string section;
        // The parts of the path, outermost first; `loop` marks a forall.
        struct Part {
            std::string text;
            bool loop = false;
        };
        std::vector<Part> parts;
        auto subject = [](const Where* w) {
            return w->node_.is_valid() ? w->node_.ptr() : nullptr;
        };
        for (const Where* w : frames(inner)) {
            PyObject* n = subject(w);
            switch (w->kind_) {
            case Where::Kind::Construction:
                verb = "reading";
                section = "the declarations";
                if (n)
                    parts.push_back({declaration_part(w->index_, n)});
                break;
            case Where::Kind::Program:
                section = "the program text";
                break;
            case Where::Kind::DataSection:
                section = "the data section";
                if (n) {
                    // The subject is a declaration or the name of an entry.
                    PyObject* decl = PyDict_Check(n) ? n : declaration_of(w->self_, n);
                    std::string thing = decl ? thing_named(decl) : "";
                    PyObject* name = decl ? peek(decl, "name") : nullptr;
                    if (decl && !(name && PyUnicode_Check(name)))
                        parts.push_back({"the data of declaration " + position_of(w->self_, decl) +
                                         (thing.empty() ? "" : ", " + thing)});
                    else if (!thing.empty())
                        parts.push_back({"the data of " + thing});
                    else if (PyUnicode_Check(n))
                        parts.push_back({"the data entry " + quoted(n)});
                }
                break;
            case Where::Kind::Declarations:
                section = "the declarations";
                if (n)
                    parts.push_back({declaration_part(w->index_, n)});
                break;
            case Where::Kind::Objective:
                // (generate_code's frame and the objective writer's own.)
                if (!parts.empty() && parts.back().text.rfind("the objective", 0) == 0)
                    parts.back().text = "the objective" + line_of(n);
                else
                    parts.push_back({"the objective" + line_of(n)});
                break;
            case Where::Kind::Bounds:
                verb = "collecting variable bounds from";
                section = "the constraints";
                if (n)
                    parts.push_back({constraint_text("constraint", w->index_, n)});
                break;
            case Where::Kind::Constraints:
                section = "the constraints";
                if (n)
                    parts.push_back({constraint_text("constraint", w->index_, n)});
                break;
            case Where::Kind::Forall:
                parts.push_back({forall_text(n), true});
                break;
            case Where::Kind::RangeBound: {
                std::string range = quoted(peek(n, "name"));
                std::string bound = w->index_ == 0 ? "in the start of " : "in the end of ";
                parts.push_back({bound + (range.empty() ? "a range" : "range " + range)});
                break;
            }
            case Where::Kind::Body:
                // A lone body without a label is the forall's own constraint.
                if (n && (w->index_ >= 0 || peek(n, "label")))
                    parts.push_back({constraint_text("body constraint", w->index_, n)});
                break;
            }
        }
        if (parts.empty())
            return section.empty() ? std::string() : "while " + std::string(verb) + " " + section;
        // A long path keeps its ends.
        constexpr size_t kKeep = 12;
        if (parts.size() > kKeep) {
            const size_t dropped = parts.size() - kKeep;
            parts.erase(parts.begin() + kKeep / 2,
                        parts.begin() + static_cast<std::ptrdiff_t>(kKeep / 2 + dropped));
            parts.insert(parts.begin() + kKeep / 2,
                         {"... (" + std::to_string(dropped) + " more levels)"});
        }
        // "inside" before a forall that follows something other than a forall.
        std::string out = "while ";
        out += verb;
        for (size_t k = 0; k < parts.size(); ++k) {
            out += k == 0 ? " " : ", ";
            if (parts[k].loop && k > 0 && !parts[k - 1].loop)
                out += "inside ";
            out += parts[k].text;
        }
        return out;
    }
};

namespace {

// True when the error's notes hold the note this thread added last.
bool located_already(PyObject* exc) {
    if (!t_last_note)
        return false;
    PyObject* notes = nullptr;
    if (PyObject_GetOptionalAttr(exc, key("__notes__").ptr(), &notes) < 0) {
        PyErr_Clear();
        return false;
    }
    bool found = false;
    if (notes && PyList_Check(notes))
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(notes) && !found; ++i)
            found = PyList_GET_ITEM(notes, i) == t_last_note;
    Py_XDECREF(notes);
    return found;
}

} // namespace

void Where::locate(const nb::python_error& e) const noexcept {
    PyObject* exc = e.value().ptr();
    if (!exc)
        return;
    // Whatever was set before stays set: a note never replaces the error.
    PyObject* pending = PyErr_GetRaisedException();
    try {
        if (!located_already(exc)) {
            std::string text = WherePath::note(this);
            if (!text.empty()) {
                PyObject* note =
                    PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
                PyObject* r =
                    note ? PyObject_CallMethodOneArg(exc, key("add_note").ptr(), note) : nullptr;
                if (r) {
                    Py_DECREF(r);
                    Py_XSETREF(t_last_note, note);
                } else {
                    Py_XDECREF(note);
                }
            }
        }
    } catch (...) { // NOLINT(bugprone-empty-catch)
        // A note that cannot be added is left out: the error goes on as it is.
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

} // namespace zemlo::mip
