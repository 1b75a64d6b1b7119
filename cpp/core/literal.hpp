// Values from the model tree and the data written into the generated program
// as Python literals. Only the plain data types are written (a number of
// another type as the plain number it converts to exactly); the text of any
// other object's repr could be arbitrary code, so such objects are refused.
#pragma once

#include "core/pyutil.hpp"
#include "core/text_buf.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zemlo {

namespace detail {
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr DigitPairs kDigitPairs{};
inline constexpr unsigned long long kTens[] = {10ULL,
                                               100ULL,
                                               1000ULL,
                                               10000ULL,
                                               100000ULL,
                                               1000000ULL,
                                               10000000ULL,
                                               100000000ULL,
                                               1000000000ULL,
                                               10000000000ULL,
                                               100000000000ULL,
                                               1000000000000ULL,
                                               10000000000000ULL,
                                               100000000000000ULL,
                                               1000000000000000ULL,
                                               10000000000000000ULL,
                                               100000000000000000ULL,
                                               1000000000000000000ULL,
                                               10000000000000000000ULL};
} // namespace detail

// The decimal text of `value` at `o` (at most 20 bytes); returns its end.
inline char* put_decimal(char* o, long long value) {
    unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
    if (value < 0)
        *o++ = '-';
    // The digit count: from the bit length, floor(log10(2^bits)) is
    // bits * 1233 >> 12 (exact for bits <= 64), one short when v lies below
    // the next power of ten.
    int len = 1;
    if (v >= 10) {
        const int bits = 64 - __builtin_clzll(v);
        const int t = (bits * 1233) >> 12; // 10^t <= 2^bits, t >= 1
        len = t + (v >= detail::kTens[t - 1] ? 1 : 0);
    }
    char* end = o + len;
    char* p = end;
    if (v <= 0xffffffffULL) {
        // The usual value: 32-bit divisions by 100 (a shorter multiply).
        uint32_t w = static_cast<uint32_t>(v);
        while (w >= 100) {
            const uint32_t r = w % 100;
            w /= 100;
            p -= 2;
            p[0] = detail::kDigitPairs.text[2 * r];
            p[1] = detail::kDigitPairs.text[2 * r + 1];
        }
        v = w;
    }
    while (v >= 100) {
        const unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        p -= 2;
        p[0] = detail::kDigitPairs.text[2 * r];
        p[1] = detail::kDigitPairs.text[2 * r + 1];
    }
    if (v >= 10) {
        p -= 2;
        p[0] = detail::kDigitPairs.text[2 * v];
        p[1] = detail::kDigitPairs.text[2 * v + 1];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return end;
}

// The eight decimal digits of x < 10^8, leading zeros and all, one digit a
// byte (its value, not its character), the first digit in the lowest byte:
// two groups of four digits in the halves of a word (the first digits in
// the low half), each split into two pairs in 16-bit lanes, each pair into
// two digits in bytes. Multiplications and shifts only, no branch per digit.
inline uint64_t eight_digits(uint32_t x) {
    const uint64_t groups = (x / 10000) | (static_cast<uint64_t>(x % 10000) << 32);
    const uint64_t hundreds = ((groups * 5243) >> 19) & 0x0000007F0000007FULL; // per half, / 100
    const uint64_t pairs = ((groups - 100 * hundreds) << 16) | hundreds;
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL; // per lane, / 10
    return ((pairs - 10 * tens) << 8) | tens;
}

// The same where there is room for 8 bytes past the text (kNumberRoom in
// all): a value of 3 to 8 digits, the usual one, has its eight digits made at
// once in a word, leading zeros and all, without a branch per digit pair,
// and the word is stored shifted past its leading zeros.
inline char* put_decimal_in_room(char* o, long long value) {
    unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
    if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ || v >= 100000000ULL || v < 100)
        return put_decimal(o, value); // one or two digits: no loop there either
    if (value < 0)
        *o++ = '-';
    const uint64_t digits = eight_digits(static_cast<uint32_t>(v));
    // The leading zeros are the low bytes that are zero; 0 keeps one.
    const int skip = digits == 0 ? 7 : __builtin_ctzll(digits) / 8;
    const uint64_t text = (digits + 0x3030303030303030ULL) >> (8 * skip);
    std::memcpy(o, &text, 8);
    return o + (8 - skip);
}

// An ASCII str that repr writes as its characters in single quotes: no
// control character, backslash or quote.
inline bool repr_is_quoted_ascii(PyObject* v) {
    if (!PyUnicode_IS_ASCII(v))
        return false;
    const Py_ssize_t size = PyUnicode_GET_LENGTH(v);
    const auto* text = static_cast<const unsigned char*>(PyUnicode_DATA(v));
    bool plain = true;
    for (Py_ssize_t i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        plain &= c >= 0x20 && c <= 0x7e && c != '\\' && c != '\'';
    }
    return plain;
}

// The number writers below put at most kNumberRoom bytes at `o` and return
// the end (the text itself is at most 32 bytes; the writers may store
// past its end within the room).
inline constexpr size_t kNumberRoom = 48;

// The text of a float as repr writes it (the shortest digits that read back
// as the value), except that infinities and NaN are written as
// float('inf'), float('-inf') and float('nan').
char* put_float_text(char* o, double value);

// The commonest data of all, a value of at most four decimals (prices, 2.5,
// 0.125, 1200.0, 3.1416), has a shorter way, in two steps: is_cents(v, n)
// tells whether v is one (10^-4 <= |v| < 10^11), with n = round(|v| * 10^4)
// its scaled value, and put_cents(o, v, n) writes it as put_float_text
// would. (Named after the commonest of them, two places.) A writer of many
// values may take the first step for several of them before it writes any,
// so that their tests overlap (each waits on a division).
//
// Why the text is repr's. Let a = |v|: 10^-4 <= a < 10^11 < 2^37, so the
// spacing u of the doubles at a is at most 2^-16, and the values that read
// back as a (repr's interval) lie within u/2 of it.
// - The scaled value is exact: if a decimal m / 10^4 (m a whole number)
//   reads back as a, then |a * 10^4 - m| <= 10^4 * u/2 < 0.077. The product
//   (< 10^15 < 2^50) is rounded by at most 2^-4, and so is its sum with 0.5:
//   that sum lies within 0.21 of m + 0.5, and its truncation n is m.
// - The test: n (< 2^53) and 10^4 are exact doubles and the division is
//   correctly rounded, as reading a decimal is: n / 10^4 == a holds exactly
//   when the decimal n / 10^4 reads back as a. So a value passes if and only
//   if it is a decimal of at most four places.
// - The shortest digits: repr's interval is at most u < 10^-4 wide, so
//   n / 10^4 is the only multiple of 10^-4 in it. Let x be n / 10^4 less its
//   trailing zeros, of D digits, the first at 10^e (e >= -4: x >= 10^-4).
//   A decimal y of at most D digits in the interval whose first digit is at
//   10^e or above ends at x's last place or above, so it is a multiple of
//   10^-4 too: y = x. One whose first digit is lower lies below 10^e, so
//   10^e (a multiple of 10^-4) lies between y and x in the interval: x =
//   10^e, of one digit, and y, of one digit below 10^e, is at most 0.9 x,
//   farther from x than the interval is wide. So x's digits are the
//   shortest that read back as a and the only ones of their length, which
//   is what repr finds; it writes them positionally (their first digit lies
//   within 16 places of the point and at most 3 zeros follow the point),
//   with ".0" after a whole number, as put_cents does.
inline bool is_cents(double v, uint64_t& n) {
    const double a = v < 0 ? -v : v;
    if (!(a >= 1e-4 && a < 1e11))
        return false;
    // Signed conversions, the processor's own (the value is below 2^50).
    const auto scaled = static_cast<int64_t>(a * 10000.0 + 0.5);
    n = static_cast<uint64_t>(scaled);
    return static_cast<double>(scaled) / 10000.0 == a;
}
char* put_cents(char* o, double v, uint64_t n);

// The decimal text of an int (or int subclass's value) that fits a machine
// word; null otherwise, with nothing written.
char* put_int_text(char* o, PyObject* value);

// Append the literal text of `value` to `out`: None, bool, int, float, str,
// tuple, list, dict, set and frozenset (subclasses are written as their base
// type), nested to any depth. For plain values the text equals repr(value),
// except that infinities and NaN are written as float('inf'),
// float('-inf') and float('nan'). A number of another type that stands for
// an int or a float exactly (plain_number_of) is written as that value.
// Returns false when `value` holds an object of another type;
// `*unsupported` then refers to that object and `out` holds a partial text.
// Deep or cyclic containers raise RecursionError.
bool append_python_literal(TextBuf& out, nb::handle value, nb::object* unsupported);
// The same for the usual data values only, written at once: an int, float or
// str of the exact type, or a tuple of the exact type holding them. False,
// with nothing written, for any other value.
bool append_plain_literal(TextBuf& out, PyObject* value);

// The int or float that a number of another type (an array library's
// scalar, say) stands for exactly: one with __index__ as that int, one that
// converts to a float equal to it (or NaN, unequal to itself) as that float.
// An invalid object for anything else (str and bytes included), with no
// error set: an error of the Exception family that the value's conversions
// raise says only that.
nb::object plain_number_of(nb::handle value);
// Whether the type of `value` offers a number's conversions (its slots
// alone are read, no code runs): a value plain_number_of may read.
bool number_like(PyObject* value);

// The literal text of `value`; TypeError "Cannot write a value of type
// '<type>' as a Python literal." for an unsupported object.
std::string python_literal(nb::handle value);

// A set element as the generated program's sets hold it, usable as a
// dictionary key: lists become tuples, at every depth; any other value is
// returned as it is. Deep or cyclic lists raise RecursionError.
nb::object element_as_key(nb::handle element);

// A new list of the elements of `iterable` in iteration order (None gives
// an empty list), each made a key by element_as_key.
nb::list set_elements(nb::handle iterable);

} // namespace zemlo

namespace zemlo::mip {

// The literal text of `value`, written for the declaration named `decl_name`;
// an unsupported object raises the module's SemanticError "Declaration
// '<name>': a value of type '<type>' cannot be written as a Python literal.",
// followed by what to pass instead.
std::string declaration_literal(nb::handle value, std::string_view decl_name);
// The same, appended to `out`.
void append_declaration_literal(TextBuf& out, nb::handle value, std::string_view decl_name);

// The literal texts of the items of `iterable`, in iteration order, joined
// with ", "; an unsupported item raises as declaration_literal does.
std::string declaration_literal_items(nb::handle iterable, std::string_view decl_name);

} // namespace zemlo::mip
