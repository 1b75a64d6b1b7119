// Lines of the generated program that hold a data literal written by the
// literal writer. Such a literal never holds a bare true/false, and its
// strings open and close within it, so the final true/false rewrite skips
// it instead of reading it again. A line is known by the str object itself:
// the record holds a reference to it, so the object seen in the line list
// is the very text that was recorded, however the list was handled since.
#pragma once

#include "core/pyutil.hpp"

#include <string_view>
#include <unordered_map>

namespace zemlo::mip {

struct LiteralSpan {
    Py_ssize_t begin, end; // code points of the line's str
    int depth;             // the deepest bracket nesting inside
};

// The record of one generate_code run; runs may nest (a method that runs
// another generator), each sees its own.
class LiteralLines {
  public:
    LiteralLines();
    ~LiteralLines();
    LiteralLines(const LiteralLines&) = delete;
    LiteralLines& operator=(const LiteralLines&) = delete;

    // The span recorded for `line`, or null.
    const LiteralSpan* find(PyObject* line) const;

  private:
    friend void note_literal_line(nb::handle, std::string_view, size_t, size_t, int, Py_ssize_t);
    friend void note_literal_span(nb::handle, LiteralSpan);
    std::unordered_map<PyObject*, std::pair<nb::object, LiteralSpan>> spans_;
    LiteralLines* outer_;
};

// Record that the str `line`, made of `indent` spaces followed by the UTF-8
// text `text`, holds a literal at bytes [begin, end) of `text` whose
// brackets nest `depth` deep. Nothing is recorded outside a run.
void note_literal_line(nb::handle line, std::string_view text, size_t begin, size_t end, int depth,
                       Py_ssize_t indent);
// The same with the span given in code points of `line`.
void note_literal_span(nb::handle line, LiteralSpan span);

} // namespace zemlo::mip
