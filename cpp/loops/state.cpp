// The loop state's two attributes, read and written through the
// generator's state (core/gen_state.hpp).
#include "loops/state.hpp"

#include "core/containers.hpp"

namespace zemlo::mip::loops {

// ------------------------------------------------------------ frames --

nb::object frames_in_force(const Gen& g) {
    // The null test must come before the None test: null means the instance has no such attribute,
    // and only a valid object can be asked whether it is None.
    nb::object frames = g.find(Slot::_loop_frames);
    if (!frames.is_valid() || frames.is_none())
        return nb::tuple();
    // An exact tuple is handed on as it is, which is enough because tuples cannot change; a list
    // or a tuple subclass goes through as_tuple first.
    return PyTuple_CheckExact(frames.ptr()) ? frames : as_tuple(frames);
}

bool has_frames(const Gen& g) {
    return g.has(Slot::_loop_frames);
}

void set_frames(const Gen& g, nb::handle frames) {
    g.set(Slot::_loop_frames, frames);
}

namespace {

// `frames` with the frame (kind, vars, third) innermost.
nb::object with_frame(nb::handle frames, FrameKind kind, nb::handle vars, nb::handle third) {
    // Frames are plain tuples: a loop over i with serial 3 becomes ("loop", ("i",), 3), appended
    // last.
    nb::object frame = nb::make_tuple(key(kind == FrameKind::loop ? Key("loop") : Key("sum")),
                                      as_tuple(vars), third);
    return concat(frames, nb::make_tuple(frame));
}

} // namespace

FramesScope::FramesScope(const Gen& g) : g_(g), before_(frames_in_force(g)) {}

// Delegating matters here: once the one-argument constructor has returned, the object counts as
// built, so an error in this body still runs the destructor and puts before_ back.
FramesScope::FramesScope(const Gen& g, FrameKind kind, nb::handle vars, nb::handle third)
    : FramesScope(g) {
    kind_ = kind;
    vars_ = nb::borrow(vars);
    set_frames(g, with_frame(before_, kind, vars, third));
}

// Builds on before_, not on the frames now in force, so the pushed frame is replaced instead of a
// second one being stacked on it. It relies on the kind_ and vars_ that the pushing constructor
// stored.
void FramesScope::retell(nb::handle third) {
    set_frames(g_, with_frame(before_, kind_, vars_, third));
}

FramesScope::~FramesScope() noexcept(false) {
    put_back(uncaught_, [&] { set_frames(g_, before_); });
}

// No scope object guards this push: the caller has to keep the returned tuple and pass it to
// set_frames when the loop ends.
nb::object push_written_loop(const Gen& g, nb::handle vars) {
    nb::object serial = g.next(Slot::_written_loop_counter);
    nb::object before = frames_in_force(g);
    set_frames(g, with_frame(before, FrameKind::loop, vars, serial));
    return before;
}

// ------------------------------------------------------------ ranges --

nb::object active_ranges(const Gen& g, nb::handle dflt) {
    return g.get_or(Slot::_active_iterator_ranges, dflt);
}

nb::object ranges_copy(const Gen& g) {
    nb::object ranges = g.find(Slot::_active_iterator_ranges);
    return ranges.is_valid() ? dict_copy(ranges) : nb::dict();
}

// The result is also invalid when the attribute holds something that is not a mapping.
nb::object active_range_of(const Gen& g, nb::handle var) {
    nb::object ranges = g.find(Slot::_active_iterator_ranges);
    if (!ranges.is_valid() || !is_mapping(ranges) || !node::contains(ranges, var))
        return nb::object();
    return item(ranges, var);
}

// The pointer is borrowed from strs, which keeps the str alive. strs must already be as long as
// texts, since neither index is checked.
PyObject* AddedRanges::str(size_t k) const {
    if (!strs[k].is_valid())
        strs[k] = make_str(texts[k]);
    return strs[k].ptr();
}

RangesScope::RangesScope(const Gen& g, const AddedRanges& added) : g_(g) {
    nb::object now = g.find(Slot::_active_iterator_ranges);
    // A plain dict that nothing but the instance holds (and `now`) serves
    // as the copy put back: no code can change it meanwhile.
    if (now.is_valid() && PyDict_CheckExact(now.ptr()) && Py_REFCNT(now.ptr()) <= 2)
        before_ = now;
    else
        before_ = now.is_valid() ? dict_copy(now) : nb::dict();
    // Always a fresh copy, even when before_ is the instance's own dict, so adding the new ranges
    // never alters what the destructor puts back.
    nb::object extended = dict_copy(before_);
    const Py_ssize_t n = PyList_GET_SIZE(added.vars.ptr());
    for (Py_ssize_t k = 0; k < n; ++k)
        if (PyDict_SetItem(extended.ptr(), PyList_GET_ITEM(added.vars.ptr(), k),
                           added.str(static_cast<size_t>(k))) != 0)
            raise_current();
    // Last on purpose: if a step above throws, this constructor has not finished and no destructor
    // runs, but the ranges in force are still untouched.
    g.set(Slot::_active_iterator_ranges, extended);
}

RangesScope::~RangesScope() noexcept(false) {
    put_back(uncaught_, [&] { g_.set(Slot::_active_iterator_ranges, before_); });
}

bool state_read_plainly(const Gen& g) {
    GenState& st = g.state();
    return st.read_in_dict(Slot::_loop_frames) && st.read_in_dict(Slot::_active_iterator_ranges);
}

} // namespace zemlo::mip::loops
