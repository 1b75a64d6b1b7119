#include "core/literal_lines.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zemlo::mip {

namespace {

Py_ssize_t code_points(std::string_view utf8_text) {
    Py_ssize_t n = 0;
    for (char c : utf8_text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// What the reading of a line below does at each byte.
enum Class : unsigned char { plain, open, close, comment, quote, refuse, wide };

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
        for (int c = 0x80; c < 0x100; ++c)
            of[c] = wide;
    }
};
constexpr ClassTable kClass{};

bool all_ascii(const char* p, const char* end) {
    unsigned char seen = 0;
    for (; p < end; ++p)
        seen |= static_cast<unsigned char>(*p);
    return seen < 0x80;
}

bool holds_words(std::string_view s) {
    return s.find("true") != std::string_view::npos || s.find("false") != std::string_view::npos;
}

// The facts of `s` read as the final passes read code from a line start:
// false when the line does not stay within itself (a string left open or
// triple-quoted, a backslash, a line break, a closing bracket with none
// open, a bracket left open). A true or false anywhere in the line, in a
// string or comment too, counts as one in its code (the rewrite then reads
// the line itself). `ascii` tells, whatever is returned, whether every byte
// of `s` is below 0x80: the same reading answers it.
bool read_code_line(std::string_view s, CodeLine& facts, bool& ascii) {
    const char* p = s.data();
    const char* const end = p + s.size();
    // `deepest` may be above the deepest nesting (never below it): a line
    // read in blocks counts the brackets a block opens on top of its depth.
    int depth = 0, deepest = 0;
    // The words are looked for from here on (see below).
    const char* words_from = p;
    bool wide_seen = false;
    // Where the reading stops early, the bytes it did not read are asked.
    auto stop = [&](const char* at) {
        ascii = !wide_seen && all_ascii(at, end);
        return false;
    };
    // The end of a string opening at `at` (its closing quote), or null when
    // the string does not close on this line within itself.
    auto string_end = [&](const char* at) -> const char* {
        const char q = *at;
        if (end - at > 2 && at[1] == q && at[2] == q)
            return nullptr;
        const char* j = at + 1;
        while (j < end && *j != q) {
            if (*j == '\\' || *j == '\n')
                return nullptr;
            wide_seen = wide_seen || (static_cast<unsigned char>(*j) & 0x80);
            ++j;
        }
        return j < end ? j : nullptr;
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time while they hold no comment, backslash, control
    // character or byte above 0x7f (a string is passed over in place);
    // brackets are taken from the block's masks. Every "true" holds "ru"
    // and every "false" "al": blocks without either pair (the pair's second
    // byte read from the next block) leave the words to the bytes after
    // them.
    const __m128i one = _mm_set1_epi8(1), thirty_two = _mm_set1_epi8(32),
                  zero = _mm_setzero_si128();
    __m128i pairs = zero;
    // The brackets of a block's masks in their order; false when one closes
    // with none open.
    auto take_brackets = [&](unsigned opens, unsigned closes) {
        for (unsigned both = opens | closes; both != 0; both &= both - 1) {
            if (opens & both & -both) {
                if (++depth > deepest)
                    deepest = depth;
            } else if (--depth < 0) {
                return false;
            }
        }
        return true;
    };
    while (end - p >= 17) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto is = [&](char c) {
            return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
        };
        // Signed: below 14 are the line breaks, and every byte above 0x7f.
        const __m128i rare =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(14)), is('#')),
                         _mm_or_si128(_mm_or_si128(is('\''), is('"')), is('\\')));
        const unsigned rare_bits = static_cast<unsigned>(_mm_movemask_epi8(rare));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        auto next_is = [&](char c) {
            return _mm_cmpeq_epi8(next, _mm_set1_epi8(c));
        };
        pairs = _mm_or_si128(pairs, _mm_or_si128(_mm_and_si128(is('r'), next_is('u')),
                                                 _mm_and_si128(is('a'), next_is('l'))));
        // '[' and '{' differ in one bit, as do ']' and '}'.
        const __m128i folded = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xdf)));
        const __m128i open_bytes =
            _mm_or_si128(is('('), _mm_cmpeq_epi8(folded, _mm_set1_epi8('[')));
        const __m128i close_bytes =
            _mm_or_si128(is(')'), _mm_cmpeq_epi8(folded, _mm_set1_epi8(']')));
        if (rare_bits != 0) {
            // A string opening first is passed over here; anything else is
            // read byte by byte from the block's start.
            const unsigned first = static_cast<unsigned>(__builtin_ctz(rare_bits));
            const char q = p[first];
            if (q != '\'' && q != '"')
                break;
            const unsigned before = (1u << first) - 1;
            const unsigned opens = static_cast<unsigned>(_mm_movemask_epi8(open_bytes)) & before;
            const unsigned closes = static_cast<unsigned>(_mm_movemask_epi8(close_bytes)) & before;
            if (!take_brackets(opens, closes))
                return stop(p);
            const char* at = p + first;
            const char* j = string_end(at);
            if (!j)
                return stop(at);
            // The pairs were looked for up to the block's end only.
            if (j >= p + 16)
                pairs = _mm_set1_epi8(-1);
            p = j + 1;
            continue;
        }
        // The counts in one sum: an opening byte (0xff) as 1, a closing one
        // as 32 (at most sixteen of either).
        const __m128i sum = _mm_sad_epu8(
            _mm_or_si128(_mm_and_si128(open_bytes, one), _mm_and_si128(close_bytes, thirty_two)),
            zero);
        const int both_counts = _mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4);
        const int opened = both_counts & 31, closed = both_counts >> 5;
        if (closed <= depth) {
            // No close can find the line's brackets all closed.
            deepest = std::max(deepest, depth + opened);
            depth += opened - closed;
            p += 16;
            continue;
        }
        const unsigned opens = static_cast<unsigned>(_mm_movemask_epi8(open_bytes));
        const unsigned closes = static_cast<unsigned>(_mm_movemask_epi8(close_bytes));
        if (!take_brackets(opens, closes))
            return stop(p + 16);
        p += 16;
    }
    // A word whose pair began in the blocks was seen there; any other
    // begins at most one byte before them.
    if (_mm_movemask_epi8(pairs) == 0 && p > words_from)
        words_from = p - 1;
#endif
    for (; p < end; ++p) {
        const unsigned char c = kClass.of[static_cast<unsigned char>(*p)];
        if (c == plain)
            continue;
        if (c == open) {
            if (++depth > deepest)
                deepest = depth;
            continue;
        }
        if (c == close) {
            if (--depth < 0)
                return stop(p);
            continue;
        }
        if (c == wide) {
            wide_seen = true;
            continue;
        }
        if (c == refuse)
            return stop(p);
        if (c == comment) {
            // A comment runs to the end of the line.
            if (std::memchr(p, '\n', static_cast<size_t>(end - p)))
                return stop(p);
            wide_seen = wide_seen || !all_ascii(p, end);
            break;
        }
        // A string: closed by its own quote on this line.
        const char* j = string_end(p);
        if (!j)
            return stop(p);
        p = j;
    }
    ascii = !wide_seen;
    if (depth != 0)
        return false;
    facts = {deepest, true, holds_words({words_from, static_cast<size_t>(end - words_from)})};
    return true;
}

} // namespace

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

nb::str code_line(LiteralLines* record, std::string_view text, size_t indent) {
    CodeLine facts{0, false, false};
    bool ascii = false;
    if (!record) {
        ascii = all_ascii(text.data(), text.data() + text.size());
    } else if (!read_code_line(text, facts, ascii)) {
        facts = {0, false, false};
    }
    nb::str entry;
    if (ascii) {
        // Its code points are its bytes: the str is filled as it stands.
        PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(indent + text.size()), 127);
        if (!s)
            raise_current();
        entry = nb::steal<nb::str>(s);
        if (PyUnicode_GET_LENGTH(s) != 0) {
            char* out = static_cast<char*>(PyUnicode_DATA(s));
            if (indent)
                std::memset(out, ' ', indent);
            std::memcpy(out + indent, text.data(), text.size());
        }
    } else {
        std::string full(indent, ' ');
        full += text;
        entry = make_str(full);
    }
    if (record)
        record->code_.emplace_back(entry, facts);
    return entry;
}

void note_literal_line(LiteralLines* record, nb::handle line, std::string_view text, size_t begin,
                       size_t end, int depth, Py_ssize_t indent) {
    if (!record || !PyUnicode_CheckExact(line.ptr()) || begin > end || end > text.size())
        return;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(line.ptr());
    LiteralSpan span{indent + code_points(text.substr(0, begin)),
                     length - code_points(text.substr(end)), depth};
    note_literal_span(record, line, span);
}

void note_literal_span(LiteralLines* record, nb::handle line, LiteralSpan span) {
    if (!record || !PyUnicode_CheckExact(line.ptr()))
        return;
    if (span.begin < 0 || span.begin > span.end || span.end > PyUnicode_GET_LENGTH(line.ptr()))
        return;
    record->spans_.insert_or_assign(line.ptr(), std::make_pair(nb::borrow(line), span));
}

} // namespace zemlo::mip
