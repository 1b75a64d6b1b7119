// Where an error stands: the model element being written when it was raised.
//
// The passes push a frame for the part of the model they walk (a section of
// the program, a declaration, a constraint, a forall block, the data of one
// name), each on the chain of the thread that runs them. A frame holds a
// kind, a position and the node; nothing is formatted while all goes well.
// When an error passes the innermost frame, that frame writes one note
// naming the element and the loops around it, e.g.
//
//   while writing constraint 3 'capacity', inside forall(i in Items)
//
// and adds it to the Python exception (BaseException.add_note), whose type
// and message stay as they are. Outer frames see the note and add none, so
// an error carries one note, however many frames it passes and whether it
// crosses a method called through Python on its way (the chain is the
// thread's, so a method called back from a subclass's override continues
// the path of the run that called it).
#pragma once

#include "core/gen.hpp"

#include <utility>

namespace zemlo::mip {

class Where {
  public:
    enum class Kind : unsigned char {
        Construction, // reading the declarations; subject: the declaration
        Program,      // the fixed text around the sections, the final join
        DataSection,  // one pass; subject: a declaration or a data entry's name
        Declarations, // subject: the declaration (its position in the list)
        Objective,    // the objective node
        Bounds,       // the bound harvest; subject: the constraint
        Constraints,  // subject: the top-level constraint
        Forall,       // a forall block (its node)
        Body,         // subject: a constraint of a forall's body
        RangeBound,   // a bound of a range read from the data; subject: the
                      // range (a declaration or a dimension), index 0 for
                      // its start, 1 for its end
    };

    // Pushes the frame on the thread's chain; `node` (when given) is the
    // subject from the start, at `index`.
    Where(const Gen& g, Kind kind, nb::handle node = nb::handle(), Py_ssize_t index = -1)
        : self_(g.self().ptr()), kind_(kind), index_(index), parent_(top_) {
        if (node.is_valid())
            node_ = nb::borrow(node);
        top_ = this;
    }
    ~Where() { top_ = parent_; }
    Where(const Where&) = delete;
    Where& operator=(const Where&) = delete;

    // The element the frame stands for from now on (the node is held): set
    // at each turn of the loop that the frame covers. It stays until the next
    // turn, or until clear() where the frame goes on past its loop.
    void at(Py_ssize_t index, nb::handle node) {
        index_ = index;
        node_ = nb::borrow(node);
    }
    // No element: what follows belongs to the frame's section as a whole.
    void clear() {
        index_ = -1;
        node_.reset();
    }

    // Adds the note for this frame and the frames it stands in to the error,
    // unless the error carries the note this thread added last (an inner
    // frame, or a run started inside this one, has located it). Never
    // raises: a note that cannot be made is left out.
    void locate(const nb::python_error& e) const noexcept;

  private:
    friend struct WherePath;
    PyObject* self_;
    Kind kind_;
    Py_ssize_t index_;
    nb::object node_;
    Where* parent_;
    // (constinit: initialized before any use, so that reading it from
    // another unit needs no initialization check.)
    static constinit thread_local Where* top_;
};

// Runs `body(frame)` inside a new frame; an error leaving it gets its note.
template <class F>
decltype(auto) within(const Gen& g, Where::Kind kind, F&& body, nb::handle node = nb::handle(),
                      Py_ssize_t index = -1) {
    Where frame(g, kind, node, index);
    try {
        return std::forward<F>(body)(frame);
    } catch (const nb::python_error& e) {
        frame.locate(e);
        throw;
    }
}

} // namespace zemlo::mip
