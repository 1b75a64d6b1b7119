// Lines of the generated program that hold a data literal written by the
// literal writer. Such a literal never holds a bare true/false, and its
// strings open and close within it, so the final true/false rewrite skips
// it instead of reading it again. A line is known by the str object itself:
// the record holds a reference to it, so the object seen in the line list
// is the very text that was recorded, however the list was handled since.
//
// The same record keeps, for the other lines the class's own emitter writes,
// what the final passes over the program would read in them: a line whose
// strings open and close within it, whose brackets balance within it and
// that holds no backslash or line break is passed over whole by the nesting
// check (knowing its deepest bracket) and, when no bare true/false stands in
// its code, by the true/false rewrite. Those facts are read from the line's
// text as it is emitted, so the finished program is not read again for them.
#pragma once

#include "core/pyutil.hpp"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemlo::mip {

struct LiteralSpan {
    Py_ssize_t begin, end; // code points of the line's str
    int depth;             // the deepest bracket nesting inside
};

// A line of code the class's own emitter wrote.
struct CodeLine {
    int depth;   // at least the deepest bracket nesting inside
    bool within; // stays within itself (see above); the rest holds only then
    bool words;  // holds true or false (in its code, or anywhere: read as code)
};

// The record of one generate_code run (core/run.hpp).
class LiteralLines {
  public:
    LiteralLines() = default;
    LiteralLines(const LiteralLines&) = delete;
    LiteralLines& operator=(const LiteralLines&) = delete;

    // The span recorded for `line`, or null.
    const LiteralSpan* find(PyObject* line) const;
    // Forget the lines of code (once read).
    void drop_code_lines() { std::vector<std::pair<nb::object, CodeLine>>().swap(code_); }

    // The facts of the lines of code, read in the order of a line list:
    // each call gives the facts of the next entry, or null when it was not
    // recorded. The lines are mostly read in the order they were written;
    // any other order is looked up.
    class CodeLines {
      public:
        explicit CodeLines(const LiteralLines& record) : record_(record) {}
        const CodeLine* next(PyObject* line);

      private:
        const LiteralLines& record_;
        size_t at_ = 0;
        std::unique_ptr<std::unordered_map<PyObject*, CodeLine>> index_;
    };

  private:
    friend void note_literal_line(LiteralLines*, nb::handle, std::string_view, size_t, size_t, int,
                                  Py_ssize_t);
    friend void note_literal_span(LiteralLines*, nb::handle, LiteralSpan);
    friend nb::str code_line(LiteralLines*, std::string_view, size_t);
    std::unordered_map<PyObject*, std::pair<nb::object, LiteralSpan>> spans_;
    // In the order written; each holds its str.
    std::vector<std::pair<nb::object, CodeLine>> code_;
};

// Record in `record` that the str `line`, made of `indent` spaces followed
// by the UTF-8 text `text`, holds a literal at bytes [begin, end) of `text`
// whose brackets nest `depth` deep. Nothing is recorded without a record
// (outside a run).
void note_literal_line(LiteralLines* record, nb::handle line, std::string_view text, size_t begin,
                       size_t end, int depth, Py_ssize_t indent);
// The same with the span given in code points of `line`.
void note_literal_span(LiteralLines* record, nb::handle line, LiteralSpan span);

// The str of `indent` spaces followed by the UTF-8 text `text`, a line of
// code the class's own emitter writes, with its facts recorded (nothing is
// recorded without a record): one reading of the text tells both the facts
// and whether the str can be filled with the bytes as they stand.
nb::str code_line(LiteralLines* record, std::string_view text, size_t indent);

} // namespace zemlo::mip
