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

// What the reading of a line below does at each byte.
enum Class : unsigned char { plain, comment, quote, open, close, refuse, word };

struct ClassTable {
    unsigned char of[256] = {};
    constexpr ClassTable() {
        of[static_cast<unsigned char>('#')] = comment;
        of[static_cast<unsigned char>('\'')] = of[static_cast<unsigned char>('"')] = quote;
        for (char c : {'(', '[', '{'})
            of[static_cast<unsigned char>(c)] = open;
        for (char c : {')', ']', '}'})
            of[static_cast<unsigned char>(c)] = close;
        for (char c : {'\\', '\n', '\r', '\f'})
            of[static_cast<unsigned char>(c)] = refuse;
        of[static_cast<unsigned char>('t')] = of[static_cast<unsigned char>('f')] = word;
    }
};
constexpr ClassTable kClass{};

// The facts of `s` read as the final passes read code from a line start:
// false when the line does not stay within itself (a string left open or
// triple-quoted, a backslash, a line break, a closing bracket with none
// open, a bracket left open).
bool read_code_line(std::string_view s, CodeLine& facts) {
    const size_t n = s.size();
    int depth = 0, deepest = 0;
    bool words = false;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (kClass.of[c]) {
        case plain:
            ++i;
            break;
        case comment:
            // A comment runs to the end of the line.
            if (s.find('\n', i) != std::string_view::npos)
                return false;
            i = n;
            break;
        case quote: {
            if (i + 2 < n && s[i + 1] == s[i] && s[i + 2] == s[i])
                return false;
            size_t j = i + 1;
            while (j < n && s[j] != s[i]) {
                if (s[j] == '\\' || s[j] == '\n')
                    return false;
                ++j;
            }
            if (j >= n)
                return false;
            i = j + 1;
            break;
        }
        case open:
            if (++depth > deepest)
                deepest = depth;
            ++i;
            break;
        case close:
            if (depth == 0)
                return false;
            --depth;
            ++i;
            break;
        case refuse:
            return false;
        default: // word
            if (s.compare(i, 4, "true") == 0 || s.compare(i, 5, "false") == 0)
                words = true;
            ++i;
            break;
        }
    }
    if (depth != 0)
        return false;
    facts = {true, deepest, words};
    return true;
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

const CodeLine* LiteralLines::CodeLines::next(PyObject* line) {
    const auto& code = record_.code_;
    if (!index_) {
        if (at_ < code.size() && code[at_].first.ptr() == line)
            return &code[at_++].second;
        // Out of the order written: every later line is looked up.
        index_ = std::make_unique<std::unordered_map<PyObject*, CodeLine>>();
        for (const auto& [held, facts] : code)
            index_->emplace(held.ptr(), facts);
    }
    auto it = index_->find(line);
    return it == index_->end() ? nullptr : &it->second;
}

void note_code_line(nb::handle line, std::string_view text) {
    if (!current || !PyUnicode_CheckExact(line.ptr()))
        return;
    CodeLine facts{false, 0, false};
    if (!read_code_line(text, facts))
        facts = {false, 0, false};
    current->code_.emplace_back(nb::borrow(line), facts);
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
