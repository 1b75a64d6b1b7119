// Loop frames: the frames in force, the scope variables that key an
// auxiliary made inside a sum, the text of their key, and the loops written
// over them.
#include "loops/frames.hpp"

#include "core/containers.hpp"
#include "core/literal.hpp"
#include "core/identifiers.hpp"
#include "loops/header.hpp"
#include "loops/state.hpp"

#include <algorithm>

namespace zemlo::mip {
namespace loops {

namespace {

bool seq_contains(nb::handle seq, nb::handle value) {
    int r = PySequence_Contains(seq.ptr(), value.ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

// Index of the innermost frame that binds `var`, or -1.
Py_ssize_t owner_of(nb::handle frames, nb::handle var) {
    for (Py_ssize_t k = PyTuple_GET_SIZE(frames.ptr()) - 1; k >= 0; --k) {
        nb::handle frame = PyTuple_GET_ITEM(frames.ptr(), k);
        if (seq_contains(item(frame, nb::int_(1)), var))
            return k;
    }
    return -1;
}

bool is_written_frame(nb::handle frame) {
    return str_equals(item(frame, nb::int_(0)), "loop");
}

} // namespace

// ------------------------------------------------------------ frames --

nb::object loop_frames(const Gen& g) {
    return frames_in_force(g);
}

bool is_written(nb::handle frames, nb::handle var) {
    Py_ssize_t k = owner_of(frames, var);
    return k >= 0 && is_written_frame(PyTuple_GET_ITEM(frames.ptr(), k));
}

std::string body_token(nb::handle frames) {
    for (Py_ssize_t k = PyTuple_GET_SIZE(frames.ptr()) - 1; k >= 0; --k) {
        nb::handle frame = PyTuple_GET_ITEM(frames.ptr(), k);
        if (is_written_frame(frame))
            return str_of(item(frame, nb::int_(2)));
    }
    return "0";
}

// ------------------------------------------------------ written loops --

WrittenLoop::WrittenLoop(const Gen& g, nb::handle vars, nb::handle domains)
    : g_(g), vars_(nb::borrow(vars)), saved_ranges_(ranges_copy(g)) {
    nb::object ranges = dict_copy(saved_ranges_);
    nb::object texts = nb::steal(PyObject_GetIter(domains.ptr()));
    if (!texts.is_valid())
        raise_current();
    for (nb::handle var : vars) {
        nb::object text = nb::steal(PyIter_Next(texts.ptr()));
        if (!text.is_valid()) {
            if (PyErr_Occurred())
                raise_current();
            break;
        }
        if (PyObject_SetItem(ranges.ptr(), var.ptr(), text.ptr()) != 0)
            raise_current();
    }
    g.set(Slot::_active_iterator_ranges, ranges);
}

WrittenLoop::WrittenLoop(const Gen& g, nb::handle vars, Rebinding)
    : g_(g), vars_(nb::borrow(vars)), saved_ranges_(ranges_copy(g)) {
    // (Loop frames are kept only where the enclosing loops keep them.)
    push_frame_ = has_frames(g);
    nb::object ranges = dict_copy(saved_ranges_);
    for (nb::handle var : vars)
        if (PyDict_Contains(ranges.ptr(), var.ptr()) == 1 &&
            PyDict_DelItem(ranges.ptr(), var.ptr()) != 0)
            raise_current();
    g.set(Slot::_active_iterator_ranges, ranges);
    entered_ = true; // the ranges are put back however the scope ends
}

void WrittenLoop::enter(bool deeper) {
    entered_ = true;
    if (deeper) {
        nb::object saved = g_.get_or(Slot::_materialized_loop_depth, nb::int_(0));
        nb::object depth = nb::steal(PyNumber_Add(saved.ptr(), nb::int_(1).ptr()));
        if (!depth.is_valid())
            raise_current();
        g_.set(Slot::_materialized_loop_depth, depth);
        saved_depth_ = std::move(saved);
    }
    // The loop variables are bound where the body's hoisted lines run.
    if (push_frame_)
        saved_frames_ = push_written_loop(g_, vars_);
}

WrittenLoop::~WrittenLoop() noexcept(false) {
    if (!entered_)
        return;
    // Each is put back, innermost first; the first error of a restore is
    // raised once all were tried, unless another error is on its way out.
    const bool unwinding = std::uncaught_exceptions() > uncaught_;
    PyObject* pending = unwinding ? PyErr_GetRaisedException() : nullptr;
    PyObject* failed = nullptr;
    auto attempt = [&](Slot slot, const nb::object& saved) {
        if (!saved.is_valid())
            return;
        try {
            g_.set(slot, saved);
        } catch (nb::python_error& e) {
            e.restore();
            if (pending || failed)
                PyErr_Clear();
            else
                failed = PyErr_GetRaisedException();
        }
    };
    attempt(Slot::_loop_frames, saved_frames_);
    attempt(Slot::_materialized_loop_depth, saved_depth_);
    attempt(Slot::_active_iterator_ranges, saved_ranges_);
    if (pending) {
        PyErr_SetRaisedException(pending);
    } else if (failed) {
        PyErr_SetRaisedException(failed);
        raise_current();
    }
}

std::string aux_name_arg(const Gen& g, std::string_view base, std::string_view key) {
    std::vector<std::string> values;
    nb::object frames = loop_frames(g);
    for (nb::handle frame : frames) {
        if (!is_written_frame(frame))
            continue;
        for (nb::handle var : item(frame, nb::int_(1))) {
            std::string text = loop_variable_name(g, var);
            if (std::find(values.begin(), values.end(), text) == values.end())
                values.push_back(std::move(text));
        }
    }
    if (!key.empty())
        values.push_back("*" + std::string(key));
    std::string name = "~" + std::string(base);
    if (values.empty())
        return python_literal(make_str(name));
    return "(" + python_literal(make_str(name + "[")) + " + ','.join(str(v) for v in [" +
           joined(values, ", ") + "]) + ']')";
}

// ------------------------------------------------------- scope loops --

std::string ScopeLoop::describe() const {
    std::vector<std::string> parts;
    for (size_t k = 0; k < vars.size(); ++k) {
        std::string part = vars[k] + " in " + ranges[k];
        if (k < filters.size() && filters[k])
            part += " if " + *filters[k];
        parts.push_back(std::move(part));
    }
    return joined(parts, "; ");
}

ScopeLoop scope_loop(const Gen& g, nb::handle scope_vars, nb::handle scope_ranges) {
    ScopeLoop loop;
    nb::object names = as_tuple(scope_vars);
    nb::object texts = as_tuple(scope_ranges);
    for (nb::handle v : names)
        loop.vars.push_back(loop_variable_name(g, v));
    for (nb::handle r : texts)
        loop.ranges.push_back(str_of(r));
    if (loop.ranges.size() != loop.vars.size())
        raise_value_error("Scope variables and their ranges differ in number.");
    loop.filters.assign(loop.vars.size(), std::nullopt);

    // The sum that binds each scope variable.
    nb::object frames = loop_frames(g);
    const Py_ssize_t n = PyTuple_GET_SIZE(names.ptr());
    std::vector<Py_ssize_t> owner(n, -1);
    for (Py_ssize_t p = 0; p < n; ++p) {
        Py_ssize_t k = owner_of(frames, PyTuple_GET_ITEM(names.ptr(), p));
        if (k >= 0 && !is_written_frame(PyTuple_GET_ITEM(frames.ptr(), k)))
            owner[p] = k;
    }
    // A sum's filter reads all of its variables: it is applied right after
    // the last of them, when every one is walked by this loop.
    for (Py_ssize_t p = 0; p < n; ++p) {
        Py_ssize_t k = owner[p];
        if (k < 0)
            continue;
        bool first_sighting = true;
        for (Py_ssize_t q = 0; q < p; ++q)
            if (owner[q] == k)
                first_sighting = false;
        if (!first_sighting)
            continue;
        nb::handle frame = PyTuple_GET_ITEM(frames.ptr(), k);
        nb::object filter = item(frame, nb::int_(2));
        if (filter.is_none())
            continue;
        Py_ssize_t last = -1;
        bool all_walked = true;
        for (nb::handle fv : item(frame, nb::int_(1))) {
            Py_ssize_t at = -1;
            for (Py_ssize_t q = 0; q < n; ++q)
                if (owner[q] == k && py_equals(PyTuple_GET_ITEM(names.ptr(), q), fv))
                    at = q;
            if (at < 0) {
                all_walked = false;
                break;
            }
            last = std::max(last, at);
        }
        if (all_walked && last >= 0)
            loop.filters[last] = str_of(filter);
    }
    return loop;
}

void open_loop(const Gen& g, Blocks& blocks, const std::vector<std::string>& vars,
               const std::vector<std::string>& ranges,
               const std::vector<std::optional<std::string>>& filters) {
    if (vars.empty() || vars.size() != ranges.size())
        raise_value_error("A loop needs one range for each of its variables.");
    Header header = header_line(g, vars, ranges, filters);
    blocks.open(header.line);
    if (header.nested)
        return;
    // The filters of a loop over one variable or over a product stand in
    // one "if" line under the header.
    std::vector<std::string> conditions;
    for (size_t k = 0; k < vars.size(); ++k)
        if (k < filters.size() && filters[k])
            conditions.push_back(*filters[k]);
    if (conditions.empty())
        return;
    std::string line = "if ";
    if (conditions.size() == 1) {
        line += conditions[0];
    } else {
        for (size_t k = 0; k < conditions.size(); ++k) {
            if (k)
                line += " and ";
            line += "(" + conditions[k] + ")";
        }
    }
    blocks.open(line + ":");
}

} // namespace loops

// ----------------------------------------------------------- methods --

// The enclosing loop variables that key an auxiliary made here: those of
// the active ranges that are in the loop scope, are not the caller's own
// loop variables, and are bound by a sum rather than by a loop written into
// the program (written loops are live where the auxiliary's lines run).
nb::object impl::_active_scope_iterators(const Gen& g, nb::handle current_iterators,
                                         nb::handle local_loop_vars) {
    using namespace loops;
    nb::object ranges = active_ranges(g, nb::none());
    nb::list vars, texts;
    // No enclosing loop recorded: nothing to key (and no frame to read).
    if (ranges.is_none() || (PyDict_CheckExact(ranges.ptr()) && PyDict_GET_SIZE(ranges.ptr()) == 0))
        return nb::make_tuple(vars, texts);
    nb::object entries = nb::steal(PyMapping_Items(ranges.ptr()));
    if (!entries.is_valid())
        raise_current();
    // The innermost frame of each variable, found in one pass.
    nb::object frames = loop_frames(g);
    nb::dict written;
    for (nb::handle frame : frames) {
        nb::object kind_is_loop = nb::bool_(is_written_frame(frame));
        for (nb::handle v : item(frame, nb::int_(1)))
            written[v] = kind_is_loop;
    }
    for (nb::handle entry : entries) {
        nb::object name = item(entry, nb::int_(0));
        nb::object text = item(entry, nb::int_(1));
        if (seq_contains(local_loop_vars, name))
            continue;
        if (!seq_contains(current_iterators, name))
            continue;
        if (truthy(get(written, name, Py_False)))
            continue;
        vars.append(name);
        texts.append(text);
    }
    return nb::make_tuple(vars, texts);
}

std::string impl::_format_scope_key_expr(const Gen& g, nb::handle scope_vars,
                                         nb::handle current_iterators) {
    using namespace loops;
    std::vector<std::string> parts;
    for (nb::handle v : scope_vars) {
        // A name is written as the loop variable's identifier, never
        // through a str() of its own.
        nb::object value = get(current_iterators, v, v);
        parts.push_back(is_str(value) ? loop_variable_name(g, value) : str_of(value));
    }
    if (parts.size() == 1)
        return "(" + parts[0] + ",)";
    return "(" + joined(parts, ", ") + ")";
}

} // namespace zemlo::mip
