// The loop state's two attributes, read and written where attribute access
// would find and leave them.
#include "loops/state.hpp"

#include "core/caches.hpp"
#include "core/helpers.hpp"

#include <algorithm>
#include <vector>

namespace zemlo::mip::loops {

// A frame pushed here: its parts, and the tuple of all frames up to it once
// built (for the tuple of frames beneath it that it was built on).
struct FrameNode {
    std::shared_ptr<const FrameNode> parent;
    FrameKind kind;
    nb::object vars;
    nb::object third;
    mutable nb::object built;
    mutable nb::object built_on;
};

namespace {

nb::handle name_of(LoopState which) {
    return which == LoopState::frames ? key("_loop_frames") : key("_active_iterator_ranges");
}

// The class's own `_loop_frames` property (kept for the life of the process).
PyObject* g_frames_property = nullptr;

// The frames pushed here on an instance's frames, for each instance that has
// some: the instance (held while it has them), the tuple beneath them (the
// dict's value while they stand), and the innermost frame.
struct Pushed {
    PyObject* self;
    nb::object base;
    std::shared_ptr<const FrameNode> top;
};
std::vector<Pushed> g_pushed;

Pushed* pushed_of(PyObject* self) {
    for (Pushed& p : g_pushed)
        if (p.self == self)
            return &p;
    return nullptr;
}

void drop_pushed(PyObject* self) {
    auto at = std::find_if(g_pushed.begin(), g_pushed.end(),
                           [&](const Pushed& p) { return p.self == self; });
    if (at == g_pushed.end())
        return;
    Pushed gone = std::move(*at);
    g_pushed.erase(at);
    // (Let go last: freeing what it held may run Python code.)
    Py_DECREF(gone.self);
}

// Whether instances of `type` leave both names to the generic lookup and
// assignment and to the class's own `_loop_frames` property: nothing of
// either name from a subclass (a property, a plain class attribute), no
// attribute lookup or assignment of the class's own.
bool plain_class(PyTypeObject* type) {
    caches::ClassAnswer& kept = caches::loop_state_class;
    if (caches::kOn && kept.type == type && kept.version != 0 &&
        kept.version == type->tp_version_tag)
        return kept.answer;
    unsigned int version = 0;
    if (PyUnstable_Type_AssignVersionTag(type))
        version = type->tp_version_tag;
    const bool plain = type->tp_getattro == PyObject_GenericGetAttr &&
                       type->tp_setattro == PyObject_GenericSetAttr &&
                       _PyType_Lookup(type, name_of(LoopState::frames).ptr()) ==
                           g_frames_property &&
                       !_PyType_Lookup(type, name_of(LoopState::ranges).ptr());
    if (caches::kOn && version != 0 && version == type->tp_version_tag)
        kept = {type, version, plain};
    return plain;
}

// The instance's attribute dict (held in `holder`) where its class is
// plain for the loop state; null where attribute access must be used.
PyObject* own_dict(const Gen& g, nb::object& holder) {
    PyObject* self = g.self().ptr();
    if (!plain_class(Py_TYPE(self)))
        return nullptr;
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (!dict) {
        // No attribute dict: attribute access gives its own answer.
        PyErr_Clear();
        return nullptr;
    }
    holder = nb::steal(dict);
    return dict;
}

Frames plain_frames(PyObject* dict, PyObject* self);

// Puts `value` back, or deletes the attribute when `value` is invalid.
int restore(const Gen& g, LoopState which, nb::handle value) {
    const nb::handle name = name_of(which);
    nb::object holder;
    PyObject* dict = own_dict(g, holder);
    if (dict && which == LoopState::frames)
        drop_pushed(g.self().ptr()); // (the value replaces the frames pushed here)
    if (value.is_valid())
        return dict ? PyDict_SetItem(dict, name.ptr(), value.ptr())
                    : PyObject_SetAttr(g.self().ptr(), name.ptr(), value.ptr());
    // An attribute already gone raises the interpreter's own AttributeError.
    if (dict && PyDict_Contains(dict, name.ptr()) == 1)
        return PyDict_DelItem(dict, name.ptr());
    return PyObject_DelAttr(g.self().ptr(), name.ptr());
}

} // namespace

nb::object loop_state(const Gen& g, LoopState which) {
    const nb::handle name = name_of(which);
    nb::object holder;
    PyObject* value = nullptr;
    int r;
    if (PyObject* dict = own_dict(g, holder)) {
        if (which == LoopState::frames) {
            Frames f = plain_frames(dict, g.self().ptr());
            return f.base.is_valid() ? frames_tuple(f) : nb::object();
        }
        r = PyDict_GetItemRef(dict, name.ptr(), &value);
    } else {
        r = PyObject_GetOptionalAttr(g.self().ptr(), name.ptr(), &value);
    }
    if (r < 0)
        raise_current();
    return nb::steal(value);
}

nb::object required_loop_state(const Gen& g, LoopState which) {
    nb::object value = loop_state(g, which);
    if (value.is_valid())
        return value;
    // Asked again through attribute access for its own error.
    PyObject* found = PyObject_GetAttr(g.self().ptr(), name_of(which).ptr());
    if (!found)
        raise_current();
    return nb::steal(found);
}

bool has_loop_state(const Gen& g, LoopState which) {
    return loop_state(g, which).is_valid();
}

void set_loop_state(const Gen& g, LoopState which, nb::handle value) {
    if (restore(g, which, value) != 0)
        raise_current();
}

nb::object active_ranges(const Gen& g, nb::handle dflt) {
    nb::object ranges = loop_state(g, LoopState::ranges);
    return ranges.is_valid() ? ranges : nb::borrow(dflt);
}

nb::object ranges_copy(const Gen& g) {
    nb::object ranges = loop_state(g, LoopState::ranges);
    if (!ranges.is_valid())
        return nb::dict();
    return dict_copy(ranges);
}

LoopStateScope::LoopStateScope(const Gen& g, LoopState which, nb::handle value)
    : g_(g), which_(which), restore_to_(loop_state(g, which)) {
    set_loop_state(g, which, value);
}

LoopStateScope::LoopStateScope(const Gen& g, LoopState which, nb::handle value,
                               nb::handle restore_to)
    : g_(g), which_(which), restore_to_(nb::borrow(restore_to)) {
    set_loop_state(g, which, value);
}

LoopStateScope::~LoopStateScope() noexcept(false) {
    const bool unwinding = std::uncaught_exceptions() > uncaught_;
    // While an error is on its way out it is kept, and an error of the
    // restore itself is dropped.
    PyObject* pending = unwinding ? PyErr_GetRaisedException() : nullptr;
    const int r = restore(g_, which_, restore_to_);
    if (unwinding) {
        if (r != 0)
            PyErr_Clear();
        PyErr_SetRaisedException(pending);
    } else if (r != 0) {
        raise_current();
    }
}

// ------------------------------------------------------------ frames --

namespace {

nb::object built_frame(const FrameNode& node) {
    return nb::make_tuple(key(node.kind == FrameKind::loop ? Key("loop") : Key("sum")),
                          as_tuple(node.vars), node.third);
}

nb::object concat(nb::handle frames, nb::handle frame) {
    nb::object pushed = nb::steal(PySequence_Concat(frames.ptr(), nb::make_tuple(frame).ptr()));
    if (!pushed.is_valid())
        raise_current();
    return pushed;
}

// The frames as the instance's dict and the frames pushed here give them,
// for a class that is plain for the loop state.
Frames plain_frames(PyObject* dict, PyObject* self) {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, key("_loop_frames").ptr(), &value) < 0)
        raise_current();
    Frames f{nb::steal(value), nullptr};
    if (Pushed* p = pushed_of(self)) {
        if (f.base.is_valid() && f.base.ptr() == p->base.ptr())
            f.top = p->top;
        else
            drop_pushed(self); // the dict was written behind the property's back
    }
    return f;
}

} // namespace

nb::object frames_tuple(const Frames& frames) {
    if (!frames.top)
        return frames.base;
    const FrameNode& node = *frames.top;
    if (node.built.is_valid() && node.built_on.ptr() == frames.base.ptr())
        return node.built;
    nb::object beneath = frames_tuple(Frames{frames.base, node.parent});
    nb::object built = concat(beneath, built_frame(node));
    node.built = built;
    node.built_on = frames.base;
    return built;
}

Frames frames_in_force(const Gen& g) {
    nb::object holder;
    Frames f;
    if (PyObject* dict = own_dict(g, holder))
        f = plain_frames(dict, g.self().ptr());
    else
        f.base = loop_state(g, LoopState::frames);
    if (f.top)
        return f; // the base is the dict's tuple
    if (!f.base.is_valid() || f.base.is_none())
        return Frames{nb::tuple(), nullptr};
    return Frames{as_tuple(f.base), nullptr};
}

Frames frames_as_set(const Gen& g) {
    nb::object holder;
    if (PyObject* dict = own_dict(g, holder)) {
        Frames f = plain_frames(dict, g.self().ptr());
        if (f.base.is_valid())
            return f;
    }
    return Frames{required_loop_state(g, LoopState::frames), nullptr};
}

Frames with_frame(const Gen& g, const Frames& frames, FrameKind kind, nb::handle vars,
                  nb::handle third) {
    nb::object holder;
    if (own_dict(g, holder)) {
        // Kept here: built only when Python code asks for it.
        auto node = std::make_shared<FrameNode>();
        node->parent = frames.top;
        node->kind = kind;
        node->vars = nb::borrow(vars);
        node->third = nb::borrow(third);
        Frames f{frames.top ? frames.base : as_tuple(frames.base), std::move(node)};
        return f;
    }
    FrameNode node{nullptr, kind, nb::borrow(vars), nb::borrow(third), {}, {}};
    return Frames{concat(as_tuple(frames_tuple(frames)), built_frame(node)), nullptr};
}

namespace {

int put_frames(const Gen& g, const Frames& frames) {
    PyObject* self = g.self().ptr();
    nb::object holder;
    PyObject* dict = own_dict(g, holder);
    if (!dict) {
        drop_pushed(self);
        nb::object value;
        try {
            value = frames_tuple(frames);
        } catch (nb::python_error& e) {
            e.restore();
            return -1;
        }
        return PyObject_SetAttr(self, key("_loop_frames").ptr(), value.ptr());
    }
    if (!frames.top) {
        drop_pushed(self);
        return PyDict_SetItem(dict, key("_loop_frames").ptr(), frames.base.ptr());
    }
    // The frames beneath in the dict, the pushed ones here.
    PyObject* now = nullptr;
    if (PyDict_GetItemRef(dict, key("_loop_frames").ptr(), &now) < 0)
        return -1;
    nb::object held = nb::steal(now);
    if (now != frames.base.ptr()) {
        drop_pushed(self);
        if (PyDict_SetItem(dict, key("_loop_frames").ptr(), frames.base.ptr()) < 0)
            return -1;
    }
    if (Pushed* p = pushed_of(self)) {
        p->base = frames.base;
        p->top = frames.top;
    } else {
        g_pushed.push_back(Pushed{nb::borrow(self).release().ptr(), frames.base, frames.top});
    }
    return 0;
}

} // namespace

void set_frames(const Gen& g, const Frames& frames) {
    if (put_frames(g, frames) != 0)
        raise_current();
}

FramesScope::FramesScope(const Gen& g, Frames value, Frames restore_to)
    : g_(g), restore_to_(std::move(restore_to)) {
    set_frames(g, value);
}

FramesScope::~FramesScope() noexcept(false) {
    const bool unwinding = std::uncaught_exceptions() > uncaught_;
    PyObject* pending = unwinding ? PyErr_GetRaisedException() : nullptr;
    const int r = put_frames(g_, restore_to_);
    if (unwinding) {
        if (r != 0)
            PyErr_Clear();
        PyErr_SetRaisedException(pending);
    } else if (r != 0) {
        raise_current();
    }
}

// The class's `_loop_frames`: the instance dict's value with the frames
// pushed here on it.
void install_frames_property(nb::handle cls) {
    auto dict_of = [](nb::handle self) {
        nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
        if (!dict.is_valid())
            raise_current();
        return dict;
    };
    auto missing = [](nb::handle self) {
        PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'",
                     Py_TYPE(self.ptr())->tp_name, key("_loop_frames").ptr());
        raise_current();
    };
    nb::object fget = nb::cpp_function([=](nb::handle self) -> nb::object {
        nb::object dict = dict_of(self);
        Frames f = plain_frames(dict.ptr(), self.ptr());
        if (!f.base.is_valid())
            missing(self);
        return frames_tuple(f);
    });
    nb::object fset = nb::cpp_function([=](nb::handle self, nb::handle value) {
        nb::object dict = dict_of(self);
        drop_pushed(self.ptr());
        if (PyDict_SetItem(dict.ptr(), key("_loop_frames").ptr(), value.ptr()) < 0)
            raise_current();
    });
    nb::object fdel = nb::cpp_function([=](nb::handle self) {
        nb::object dict = dict_of(self);
        drop_pushed(self.ptr());
        int r = PyDict_Contains(dict.ptr(), key("_loop_frames").ptr());
        if (r < 0)
            raise_current();
        if (r == 0)
            missing(self);
        if (PyDict_DelItem(dict.ptr(), key("_loop_frames").ptr()) < 0)
            raise_current();
    });
    nb::object property = nb::borrow(reinterpret_cast<PyObject*>(&PyProperty_Type))(
        fget, fset, fdel,
        "The loop frames in force: a tuple, innermost last, of (\"loop\", variables, "
        "serial) and (\"sum\", variables, filter text or None).");
    if (PyObject_SetAttr(cls.ptr(), key("_loop_frames").ptr(), property.ptr()) != 0)
        raise_current();
    g_frames_property = property.release().ptr();
}

} // namespace zemlo::mip::loops
