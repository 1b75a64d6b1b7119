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

PyObject* RangeNode::str(size_t k) const {
    if (!strs[k].is_valid())
        strs[k] = make_str(texts[k]);
    return strs[k].ptr();
}

namespace {

nb::handle name_of(LoopState which) {
    return which == LoopState::frames ? key("_loop_frames") : key("_active_iterator_ranges");
}

// The class's own properties (kept for the life of the process).
PyObject* g_frames_property = nullptr;
PyObject* g_ranges_property = nullptr;

// What was pushed here on an instance's frames or ranges, for each instance
// and attribute that has some: the instance (held while it has them), the
// value beneath them (the dict's value while they stand), and the innermost
// push (a FrameNode or a RangeNode).
struct Pushed {
    PyObject* self;
    LoopState which;
    nb::object base;
    std::shared_ptr<const void> top;
};
// (Never destroyed: it may hold references when the process ends.)
std::vector<Pushed>& g_pushed = *new std::vector<Pushed>();

Pushed* pushed_of(PyObject* self, LoopState which) {
    for (Pushed& p : g_pushed)
        if (p.self == self && p.which == which)
            return &p;
    return nullptr;
}

void drop_pushed(PyObject* self, LoopState which) {
    auto at = std::find_if(g_pushed.begin(), g_pushed.end(), [&](const Pushed& p) {
        return p.self == self && p.which == which;
    });
    if (at == g_pushed.end())
        return;
    Pushed gone = std::move(*at);
    g_pushed.erase(at);
    // (Let go last: freeing what it held may run Python code.)
    Py_DECREF(gone.self);
}

// The value of `which` (Frames or Ranges) as the instance's dict and what
// was pushed here give it, for a class that is plain for the loop state.
template <class Value> Value plain_value(PyObject* dict, PyObject* self, LoopState which) {
    using Node = typename decltype(Value::top)::element_type;
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, name_of(which).ptr(), &value) < 0)
        raise_current();
    Value v{nb::steal(value), nullptr};
    if (Pushed* p = pushed_of(self, which)) {
        if (v.base.is_valid() && v.base.ptr() == p->base.ptr())
            v.top = std::static_pointer_cast<Node>(p->top);
        else
            drop_pushed(self, which); // the dict was written behind the property's back
    }
    return v;
}

// Whether instances of `type` leave both names to the generic lookup and
// assignment and to the class's own properties for them: nothing of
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
                       _PyType_Lookup(type, name_of(LoopState::ranges).ptr()) ==
                           g_ranges_property;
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
Ranges plain_ranges(PyObject* dict, PyObject* self);
nb::object ranges_dict(const Ranges& ranges);

// Puts `value` back, or deletes the attribute when `value` is invalid.
int restore(const Gen& g, LoopState which, nb::handle value) {
    const nb::handle name = name_of(which);
    nb::object holder;
    PyObject* dict = own_dict(g, holder);
    if (dict)
        drop_pushed(g.self().ptr(), which); // (the value replaces what was pushed here)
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
        Ranges ranges = plain_ranges(dict, g.self().ptr());
        return ranges.base.is_valid() ? ranges_dict(ranges) : nb::object();
        r = PyDict_GetItemRef(dict, name.ptr(), &value);
    } else {
        r = PyObject_GetOptionalAttr(g.self().ptr(), name.ptr(), &value);
    }
    if (r < 0)
        raise_current();
    return nb::steal(value);
}

bool state_kept_here(const Gen& g) {
    nb::object holder;
    return own_dict(g, holder) != nullptr;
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

nb::object active_range_of(const Gen& g, nb::handle var) {
    nb::object holder;
    nb::object beneath;
    if (PyObject* dict = own_dict(g, holder)) {
        Ranges ranges = plain_ranges(dict, g.self().ptr());
        if (!ranges.base.is_valid())
            return nb::object();
        // The innermost range that adds the variable is the one in force.
        for (const RangeNode* node = ranges.top.get(); node; node = node->parent.get()) {
            const Py_ssize_t n = PyList_GET_SIZE(node->vars.ptr());
            for (Py_ssize_t k = 0; k < n; ++k) {
                const int r = PyObject_RichCompareBool(PyList_GET_ITEM(node->vars.ptr(), k),
                                                       var.ptr(), Py_EQ);
                if (r < 0)
                    raise_current();
                if (r)
                    return nb::borrow(node->str(static_cast<size_t>(k)));
            }
        }
        beneath = ranges.base;
    } else {
        beneath = loop_state(g, LoopState::ranges);
        if (!beneath.is_valid())
            return nb::object();
    }
    if (!is_mapping(beneath) || !node::contains(beneath, var))
        return nb::object();
    return item(beneath, var);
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
    return plain_value<Frames>(dict, self, LoopState::frames);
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

// Puts in force, on an instance dict that holds `now` for `which`, `base`
// with `top` pushed on it (`top` null: `base` alone).
template <class Node>
int put_on_dict(PyObject* self, LoopState which, PyObject* dict, PyObject* now,
                const nb::object& base, const std::shared_ptr<const Node>& top) {
    // (The dict keeps what it holds already: writing it again would change
    // nothing that Python code can see.)
    if (now != base.ptr()) {
        drop_pushed(self, which);
        if (PyDict_SetItem(dict, name_of(which).ptr(), base.ptr()) < 0)
            return -1;
    }
    if (!top) {
        drop_pushed(self, which);
        return 0;
    }
    if (Pushed* p = pushed_of(self, which)) {
        p->base = base;
        p->top = top;
    } else {
        g_pushed.push_back(Pushed{nb::borrow(self).release().ptr(), which, base, top});
    }
    return 0;
}

// Puts in force `base` with `top` pushed on it (`top` null: `base` alone).
// For a class that is plain for the loop state the dict holds `base` and
// `top` is kept here; otherwise the finished value, as `built` gives it, is
// written by attribute access.
template <class Node, class Build>
int put_pushed(const Gen& g, LoopState which, const nb::object& base,
               const std::shared_ptr<const Node>& top, Build built) {
    PyObject* self = g.self().ptr();
    const nb::handle name = name_of(which);
    nb::object holder;
    PyObject* dict = own_dict(g, holder);
    if (!dict) {
        drop_pushed(self, which);
        nb::object value;
        try {
            value = built();
        } catch (nb::python_error& e) {
            e.restore();
            return -1;
        }
        return PyObject_SetAttr(self, name.ptr(), value.ptr());
    }
    PyObject* now = nullptr;
    if (PyDict_GetItemRef(dict, name.ptr(), &now) < 0)
        return -1;
    nb::object held = nb::steal(now);
    return put_on_dict(self, which, dict, now, base, top);
}

int put_frames(const Gen& g, const Frames& frames) {
    return put_pushed(g, LoopState::frames, frames.base, frames.top,
                      [&] { return frames_tuple(frames); });
}

int put_ranges(const Gen& g, const Ranges& ranges) {
    return put_pushed(g, LoopState::ranges, ranges.base, ranges.top,
                      [&] { return ranges_dict(ranges); });
}

// Runs `put` for a scope's end: an error on its way out is kept and one of
// the restore itself dropped; otherwise the restore's error is raised.
template <class Put> void put_back(int uncaught, Put put) {
    const bool unwinding = std::uncaught_exceptions() > uncaught;
    PyObject* pending = unwinding ? PyErr_GetRaisedException() : nullptr;
    const int r = put();
    if (unwinding) {
        if (r != 0)
            PyErr_Clear();
        PyErr_SetRaisedException(pending);
    } else if (r != 0) {
        raise_current();
    }
}

// Whether the instance's dict still holds, for the loop state, what a scope
// left in it when it was pushed: `at` captured then (the instance answers'
// rule: the same instance, class, version tag and dict, the epoch unmoved)
// and no entry of a watched dict set or deleted since (core/caches.hpp).
// The scope then puts its state back without reading the dict again.
bool left_as_pushed(const Gen& g, const caches::Instance& at, uint64_t writes) {
    return caches::kOn && at.self && writes == caches::g_writes && at.holds(g.self().ptr());
}

// Captures, for a scope that has just left `dict` holding its base, what
// left_as_pushed tests at its end.
void capture_pushed(const Gen& g, PyObject* dict, caches::Instance& at, uint64_t& writes) {
    if (!caches::capture(at, g.self().ptr()) || at.dict != dict) {
        at.self = nullptr;
        return;
    }
    writes = caches::g_writes;
}

// A scope's end: `restore_to` put back by `put`, or straight onto the
// instance dict where it still holds what the scope left there.
template <class Value>
void end_scope(const Gen& g, LoopState which, int uncaught, const caches::Instance& at,
               uint64_t writes, const Value& restore_to, int (*put)(const Gen&, const Value&)) {
    put_back(uncaught, [&] {
        if (left_as_pushed(g, at, writes))
            return put_on_dict(g.self().ptr(), which, at.dict, restore_to.base.ptr(),
                               restore_to.base, restore_to.top);
        return put(g, restore_to);
    });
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

FramesScope::FramesScope(const Gen& g, FrameKind kind, nb::handle vars, nb::handle third)
    : g_(g) {
    nb::object holder;
    PyObject* dict = own_dict(g, holder);
    PyObject* self = g.self().ptr();
    Frames now;
    if (dict)
        now = plain_frames(dict, self);
    // A value set from Python that is no tuple is read as one (which may
    // run its own code) by frames_in_force, and the dict read again.
    if (!dict || (!now.top && now.base.is_valid() && !now.base.is_none() &&
                  !PyTuple_CheckExact(now.base.ptr()))) {
        restore_to_ = frames_in_force(g);
        set_frames(g, with_frame(g, restore_to_, kind, vars, third));
        return;
    }
    // As frames_in_force, with_frame and set_frames give it, the instance
    // dict read once: nothing runs between the read and the write.
    if (now.top)
        restore_to_ = now;
    else if (!now.base.is_valid() || now.base.is_none())
        restore_to_ = Frames{nb::tuple(), nullptr};
    else
        restore_to_ = Frames{now.base, nullptr};
    auto node = std::make_shared<FrameNode>();
    node->parent = restore_to_.top;
    node->kind = kind;
    node->vars = nb::borrow(vars);
    node->third = nb::borrow(third);
    // (The tuple beneath is the dict's own where frames are pushed on it.)
    const nb::object& base = restore_to_.base;
    if (put_on_dict(self, LoopState::frames, dict, now.base.ptr(), base,
                    std::shared_ptr<const FrameNode>(std::move(node))) != 0)
        raise_current();
    capture_pushed(g, dict, at_, writes_);
}

FramesScope::~FramesScope() noexcept(false) {
    end_scope(g_, LoopState::frames, uncaught_, at_, writes_, restore_to_, put_frames);
}

// ------------------------------------------------------------ ranges --

namespace {

// The ranges as the instance's dict and the ranges pushed here give them,
// for a class that is plain for the loop state.
Ranges plain_ranges(PyObject* dict, PyObject* self) {
    return plain_value<Ranges>(dict, self, LoopState::ranges);
}

// Sets each variable `node` adds to its range in `dict` (a variable
// already there keeps its place).
void set_node_ranges(nb::handle dict, const RangeNode& node) {
    const Py_ssize_t n = PyList_GET_SIZE(node.vars.ptr());
    for (Py_ssize_t k = 0; k < n; ++k)
        if (PyObject_SetItem(dict.ptr(), PyList_GET_ITEM(node.vars.ptr(), k),
                             node.str(static_cast<size_t>(k))) != 0)
            raise_current();
}

// The dict of `ranges`: the one beneath, copied, with each pushed variable
// set to its range (a variable already there keeps its place).
nb::object ranges_dict(const Ranges& ranges) {
    if (!ranges.top)
        return ranges.base;
    const RangeNode& node = *ranges.top;
    if (node.built.is_valid() && node.built_on.ptr() == ranges.base.ptr())
        return node.built;
    nb::object built = dict_copy(ranges_dict(Ranges{ranges.base, node.parent}));
    set_node_ranges(built, node);
    node.built = built;
    node.built_on = ranges.base;
    return built;
}

} // namespace

RangesScope::RangesScope(const Gen& g, std::shared_ptr<RangeNode> added) : g_(g) {
    nb::object holder;
    PyObject* dict = own_dict(g, holder);
    Ranges before;
    if (dict) {
        Ranges now = plain_ranges(dict, g.self().ptr());
        if (now.top && !now.top->built.is_valid()) {
            // Pushed here and never built: nothing but this can change it.
            before = now;
        } else if (!now.top && now.base.is_valid() && PyDict_CheckExact(now.base.ptr()) &&
                   Py_REFCNT(now.base.ptr()) == 2) {
            // A dict that only the instance dict holds (and `now`): nothing
            // else can change it, so it serves as the sum's own copy.
            before = now;
        } else {
            // A dict of its own that nothing else holds, as the ranges before.
            nb::object current = now.top ? ranges_dict(now) : now.base;
            before.base = current.is_valid() ? dict_copy(current) : nb::dict();
        }
        added->parent = before.top;
        Ranges in_force{before.base, std::move(added)};
        // Where the dict's value was taken as it stands nothing ran since it
        // was read; a dict built or copied here is put by a fresh read.
        const int r = before.base.ptr() == now.base.ptr()
                          ? put_on_dict(g.self().ptr(), LoopState::ranges, dict,
                                        now.base.ptr(), in_force.base, in_force.top)
                          : put_ranges(g, in_force);
        if (r != 0)
            raise_current();
        capture_pushed(g, dict, at_, writes_);
    } else {
        before.base = ranges_copy(g);
        nb::object extended = dict_copy(before.base);
        set_node_ranges(extended, *added);
        set_loop_state(g, LoopState::ranges, extended);
    }
    restore_to_ = std::move(before);
}

RangesScope::~RangesScope() noexcept(false) {
    end_scope(g_, LoopState::ranges, uncaught_, at_, writes_, restore_to_, put_ranges);
}

// ------------------------------------------------------- properties --

namespace {

// The class's property for `which`: the instance dict's value with what
// was pushed here on it, built by `value`.
template <class Value>
PyObject* install_property(nb::handle cls, LoopState which, Value value, const char* doc) {
    const nb::handle name = name_of(which);
    auto dict_of = [](nb::handle self) {
        nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
        if (!dict.is_valid())
            raise_current();
        return dict;
    };
    // The interpreter's own error for an absent attribute, with its name
    // and object for the suggestions of a traceback.
    auto missing = [name](nb::handle self) {
        PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'",
                     Py_TYPE(self.ptr())->tp_name, name.ptr());
        PyObject* exc = PyErr_GetRaisedException();
        if (PyObject_SetAttrString(exc, "name", name.ptr()) != 0 ||
            PyObject_SetAttrString(exc, "obj", self.ptr()) != 0)
            PyErr_Clear();
        PyErr_SetRaisedException(exc);
        raise_current();
    };
    nb::object fget = nb::cpp_function([=](nb::handle self) -> nb::object {
        nb::object dict = dict_of(self);
        nb::object found = value(dict.ptr(), self.ptr());
        if (!found.is_valid())
            missing(self);
        return found;
    });
    nb::object fset = nb::cpp_function([=](nb::handle self, nb::handle v) {
        nb::object dict = dict_of(self);
        drop_pushed(self.ptr(), which);
        if (PyDict_SetItem(dict.ptr(), name.ptr(), v.ptr()) < 0)
            raise_current();
    });
    nb::object fdel = nb::cpp_function([=](nb::handle self) {
        nb::object dict = dict_of(self);
        drop_pushed(self.ptr(), which);
        int r = PyDict_Contains(dict.ptr(), name.ptr());
        if (r < 0)
            raise_current();
        if (r == 0)
            missing(self);
        if (PyDict_DelItem(dict.ptr(), name.ptr()) < 0)
            raise_current();
    });
    nb::object property = nb::borrow(reinterpret_cast<PyObject*>(&PyProperty_Type))(
        fget, fset, fdel, doc);
    if (PyObject_SetAttr(cls.ptr(), name.ptr(), property.ptr()) != 0)
        raise_current();
    return property.release().ptr();
}

} // namespace

void install_properties(nb::handle cls) {
    g_frames_property = install_property(
        cls, LoopState::frames,
        [](PyObject* dict, PyObject* self) {
            Frames f = plain_frames(dict, self);
            return f.base.is_valid() ? frames_tuple(f) : nb::object();
        },
        "The loop frames in force: a tuple, innermost last, of (\"loop\", variables, "
        "serial) and (\"sum\", variables, filter text or None).");
    g_ranges_property = install_property(
        cls, LoopState::ranges,
        [](PyObject* dict, PyObject* self) {
            Ranges r = plain_ranges(dict, self);
            return r.base.is_valid() ? ranges_dict(r) : nb::object();
        },
        "The loop variables in force, each with the text of the range it walks.");
}

} // namespace zemlo::mip::loops
