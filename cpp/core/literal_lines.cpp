#include "core/literal_lines.hpp"

namespace zemlo::mip {

namespace {

thread_local LiteralLines* current = nullptr;

Py_ssize_t code_points(std::string_view utf8_text) {
    Py_ssize_t n = 0;
    for (char c : utf8_text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

LiteralLines::LiteralLines() : outer_(current) {
    current = this;
}

LiteralLines::~LiteralLines() {
    current = outer_;
}

const LiteralSpan* LiteralLines::find(PyObject* line) const {
    auto it = spans_.find(line);
    return it == spans_.end() ? nullptr : &it->second.second;
}

void note_literal_line(nb::handle line, std::string_view text, size_t begin, size_t end, int depth,
                       Py_ssize_t indent) {
    if (!current || !PyUnicode_CheckExact(line.ptr()) || begin > end || end > text.size())
        return;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(line.ptr());
    LiteralSpan span{indent + code_points(text.substr(0, begin)),
                     length - code_points(text.substr(end)), depth};
    note_literal_span(line, span);
}

void note_literal_span(nb::handle line, LiteralSpan span) {
    if (!current || !PyUnicode_CheckExact(line.ptr()))
        return;
    if (span.begin < 0 || span.begin > span.end || span.end > PyUnicode_GET_LENGTH(line.ptr()))
        return;
    current->spans_.insert_or_assign(line.ptr(), std::make_pair(nb::borrow(line), span));
}

} // namespace zemlo::mip
