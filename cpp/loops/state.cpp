// The loop state's two attributes, read and written where attribute access
// would find and leave them.
#include "loops/state.hpp"

#include "core/caches.hpp"
#include "core/helpers.hpp"

namespace zemlo::mip::loops {

namespace {

nb::handle name_of(LoopState which) {
    return which == LoopState::frames ? key("_loop_frames") : key("_active_iterator_ranges");
}

// Whether instances of `type` keep both names in their attribute dict as
// the generic lookup and assignment do: no attribute of either name on the
// class or a base (a property, a plain class attribute), no attribute
// lookup or assignment of the class's own.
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
                       !_PyType_Lookup(type, name_of(LoopState::frames).ptr()) &&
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

// Puts `value` back, or deletes the attribute when `value` is invalid.
int restore(const Gen& g, LoopState which, nb::handle value) {
    const nb::handle name = name_of(which);
    nb::object holder;
    PyObject* dict = own_dict(g, holder);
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
    if (PyObject* dict = own_dict(g, holder))
        r = PyDict_GetItemRef(dict, name.ptr(), &value);
    else
        r = PyObject_GetOptionalAttr(g.self().ptr(), name.ptr(), &value);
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

} // namespace zemlo::mip::loops
