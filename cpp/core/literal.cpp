#include "core/literal.hpp"

#include "core/containers.hpp"
#include "core/mipwright.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace zemlo {

namespace {

// tp_repr of a builtin base type applied to an instance of a subclass: the
// plain value's text, without the subclass's own __repr__.
void append_base_repr(TextBuf& out, PyTypeObject* base, nb::handle value) {
    nb::object text = nb::steal(base->tp_repr(value.ptr()));
    if (!text.is_valid())
        raise_current();
    out += utf8(text);
}

// Data sections hold many numbers and names: ints that fit a machine word,
// finite floats and plain ASCII strings are written without a temporary str
// object, in exactly the text repr gives them.

// The int's text when it fits a machine word; null otherwise (no error set).
char* put_int(char* o, PyObject* v) {
#if PY_VERSION_HEX >= 0x030C0000
    if (PyLong_CheckExact(v) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(v)))
        return put_decimal_in_room(
            o, PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(v)));
#endif
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (n == -1 && PyErr_Occurred())
        raise_current();
    if (overflow)
        return nullptr;
    return put_decimal_in_room(o, n);
}

// Exact powers of ten as doubles (all of 10^0..10^22 are).
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Data is mostly short decimals (prices, 2.5, 0.35, 1200.0): for a value
// written positionally by repr (1e-4 <= |v| < 1e15 here) whose shortest
// decimal has at most 15 significant digits, the digits come from scaling.
// With k the most fraction digits that keep 15 significant digits, n =
// round(|v| * 10^k) gives back |v| as n / 10^k exactly when such a decimal
// exists: n (< 10^15 < 2^53) and 10^k (k <= 22) are exact doubles and the
// division is correctly rounded, and a decimal of at most 15 digits is the
// only one of its length within the value's rounding interval (the decimal
// spacing exceeds it), so any shorter decimal that reads back as |v| is n
// without its trailing zeros. Null when the value is not such a decimal.
char* put_short_decimal(char* o, double v) {
    const double a = std::fabs(v);
    if (!(a >= 1e-4 && a < 1e15))
        return nullptr;
    // The decimal exponent e of a (10^e <= a < 10^(e+1), up to rounding of
    // the negative powers, which only costs the fast path, never the text).
    int e = 0;
    if (a >= 1.0) {
        // From the binary exponent b (2^b <= a < 2^(b+1), b <= 49 here):
        // floor(b log10 2) is e or one less.
        uint64_t bits;
        std::memcpy(&bits, &a, 8);
        const int b = static_cast<int>(bits >> 52) - 1023;
        e = (b * 1233) >> 12;
        if (a >= kPow10[e + 1])
            ++e;
    } else {
        e = a >= 0.1 ? -1 : a >= 0.01 ? -2 : a >= 0.001 ? -3 : -4;
    }
    int k = 14 - e;
    const double scaled = a * kPow10[k];
    // scaled < 10^15 < 2^50 keeps the addition within a sixteenth of a
    // unit; a candidate taken wrongly near .5 only fails the test.
    long long n = static_cast<long long>(scaled + 0.5);
    if (n >= 1000000000000000LL || static_cast<double>(n) / kPow10[k] != a)
        return nullptr;
    if (n == 0 || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
        return nullptr;
    // The sixteen digits of n (leading zeros and all) in two words, one
    // digit a byte, made without a division by anything but constants and
    // without a step per digit. Within the text of n / 10^k, the trailing
    // zeros (the zero bytes at the top of the last word) are left off the
    // fraction, the leading zeros (at the bottom of the first) off the
    // whole part; both are found by a bit scan.
    const auto u = static_cast<uint64_t>(n);
    const uint64_t high = eight_digits(static_cast<uint32_t>(u / 100000000));
    const uint64_t low = eight_digits(static_cast<uint32_t>(u % 100000000));
    // n > 0: one of the words holds a digit that is not zero.
    const int trailing = low ? __builtin_clzll(low) / 8 : 8 + __builtin_clzll(high) / 8;
    const int leading = high ? __builtin_ctzll(high) / 8 : 8 + __builtin_ctzll(low) / 8;
    // The digits at text[16..32), between zeros: those before them are the
    // zeros a fraction of more than 16 digits (k up to 18) begins with,
    // those after them the one of ".0".
    constexpr uint64_t kZeros = 0x3030303030303030ULL;
    char text[64];
    std::memcpy(text, &kZeros, 8);
    std::memcpy(text + 8, &kZeros, 8);
    const uint64_t high_text = high + kZeros, low_text = low + kZeros;
    std::memcpy(text + 16, &high_text, 8);
    std::memcpy(text + 24, &low_text, 8);
    std::memcpy(text + 32, &kZeros, 8);
    std::memcpy(text + 40, &kZeros, 8);
    std::memcpy(text + 48, &kZeros, 8);
    const char* const point = text + 32 - k; // k <= 18: within text[14..32]
    // At least one whole digit (a 0 before the point when n < 10^k).
    const char* const whole = std::min<const char*>(text + 16 + leading, point - 1);
    // At least one fraction digit (the 0 of ".0" when it has none).
    const int fraction = k > trailing ? k - trailing : 1;
    if (std::signbit(v))
        *o++ = '-';
    // Fixed-length copies: the bytes past the text land in the writer's
    // room (kNumberRoom) and are written over or left beyond the end.
    std::memcpy(o, whole, 16); // the whole part: at most 16 digits
    o += point - whole;
    *o++ = '.';
    std::memcpy(o, point, 24); // the fraction: at most 18 digits
    return o + fraction;
}

// The float's text: the shortest digits that read back as the value (as
// float.__repr__ finds them), laid out by repr's rule: positional notation
// while the decimal point falls within 16 digits of the first one and not
// more than 3 zeros before it, exponent notation with at least two exponent
// digits otherwise. Infinities and NaN as float('inf') and float('nan').
char* put_double(char* o, double v) {
    if (uint64_t scaled; is_cents(v, scaled))
        return put_cents(o, v, scaled);
    if (char* end = put_short_decimal(o, v))
        return end;
    if (std::isnan(v)) {
        std::memcpy(o, "float('nan')", 12);
        return o + 12;
    }
    if (std::isinf(v)) {
        if (v > 0) {
            std::memcpy(o, "float('inf')", 12);
            return o + 12;
        }
        std::memcpy(o, "float('-inf')", 13);
        return o + 13;
    }
    // Where repr writes the value positionally, the shortest digits in
    // fixed notation are its text, and ".0" follows a whole number.
    const double a = std::fabs(v);
    if (a >= 1e-4 && a < 1e16) {
        char* end = std::to_chars(o, o + kNumberRoom, v, std::chars_format::fixed).ptr;
        if (a == std::floor(a)) {
            end[0] = '.';
            end[1] = '0';
            end += 2;
        }
        return end;
    }
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* p = sci;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    // d[.ddd]e±xx: the digits, then the exponent.
    char digits[24];
    int ndigits = 0;
    digits[ndigits++] = *p++;
    if (*p == '.') {
        for (++p; *p != 'e'; ++p)
            digits[ndigits++] = *p;
    }
    ++p; // 'e'
    const bool negative_exponent = *p == '-';
    ++p;
    int magnitude = 0;
    for (; p < res.ptr; ++p)
        magnitude = magnitude * 10 + (*p - '0');
    const int exponent = negative_exponent ? -magnitude : magnitude;
    const int point = exponent + 1; // digits before the decimal point
    if (point <= -4 || point > 16) {
        *o++ = digits[0];
        if (ndigits > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<size_t>(ndigits - 1));
            o += ndigits - 1;
        }
        *o++ = 'e';
        *o++ = negative_exponent ? '-' : '+';
        if (magnitude < 10)
            *o++ = '0';
        o = std::to_chars(o, o + 4, magnitude).ptr;
    } else if (point <= 0) {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', static_cast<size_t>(-point));
        o += -point;
        std::memcpy(o, digits, static_cast<size_t>(ndigits));
        o += ndigits;
    } else if (point >= ndigits) {
        std::memcpy(o, digits, static_cast<size_t>(ndigits));
        o += ndigits;
        std::memset(o, '0', static_cast<size_t>(point - ndigits));
        o += point - ndigits;
        *o++ = '.';
        *o++ = '0';
    } else {
        std::memcpy(o, digits, static_cast<size_t>(point));
        o += point;
        *o++ = '.';
        std::memcpy(o, digits + point, static_cast<size_t>(ndigits - point));
        o += ndigits - point;
    }
    return o;
}

char* put_float(char* o, PyObject* v) {
    double d = PyFloat_AS_DOUBLE(v);
    return put_double(o, d);
}

} // namespace

char* put_float_text(char* o, double value) {
    return put_double(o, value);
}

char* put_cents(char* o, double v, uint64_t n) {
    if (std::signbit(v))
        *o++ = '-';
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        // The last eight digits of n in a word (the first in the lowest
        // byte): four whole digits, then the four places. Below 10^4 (n <
        // 10^8, the usual value) they are all of them, and the whole part is
        // stored less its leading zeros (one kept); above, the whole part's
        // first digits (n / 10^8 < 10^7, not 0) are made in a word of their
        // own and stored first, less their leading zeros, and the four
        // whole digits after them as they are. The word carries the places
        // along; the point and the places are then stored over them, less
        // their trailing zeros (one kept: ".0" after a whole number).
        constexpr uint64_t kZeros = 0x3030303030303030ULL;
        uint64_t low;
        int skip;
        if (n < 100000000) {
            low = eight_digits(static_cast<uint32_t>(n));
            // The zero bytes at the bottom, up to the units digit's byte
            // (whose top bit, set here, ends the count there).
            skip = __builtin_ctzll(low | (1ULL << 31)) / 8;
        } else {
            const uint64_t high = eight_digits(static_cast<uint32_t>(n / 100000000));
            low = eight_digits(static_cast<uint32_t>(n % 100000000));
            const int leading = __builtin_ctzll(high) / 8;
            const uint64_t high_text = (high + kZeros) >> (8 * leading);
            std::memcpy(o, &high_text, 8);
            o += 8 - leading;
            skip = 0;
        }
        const uint64_t text = low + kZeros;
        const uint64_t whole = text >> (8 * skip);
        std::memcpy(o, &whole, 8);
        o += 4 - skip;
        const auto places = static_cast<uint32_t>(text >> 32);
        o[0] = '.';
        std::memcpy(o + 1, &places, 4);
        // The trailing zeros are the zero bytes at the top, down to the
        // first place's byte (whose lowest bit, set here, ends the count),
        // counted from the bottom of the reversed word: a scan up is one
        // short instruction, a scan down a longer one without the bit
        // manipulation extensions.
        return o + 5 - __builtin_ctzll(__builtin_bswap64(low | (1ULL << 32))) / 8;
    }
    const uint64_t whole = n / 10000;
    auto places = static_cast<unsigned>(n - whole * 10000);
    o = put_decimal_in_room(o, static_cast<long long>(whole));
    *o++ = '.';
    int count = 4;
    for (; count > 1 && places % 10 == 0; --count)
        places /= 10;
    for (int i = count - 1; i >= 0; --i, places /= 10)
        o[i] = static_cast<char>('0' + places % 10);
    return o + count;
}

char* put_int_text(char* o, PyObject* value) {
    return put_int(o, value);
}

namespace {

// A string of printable ASCII without single quotes or backslashes reads as
// itself between single quotes; anything else takes repr's own escaping.
// The text of a plain ASCII str at `o` (its length + 2 bytes).
inline char* put_plain_str(char* o, PyObject* v) {
    const auto size = static_cast<size_t>(PyUnicode_GET_LENGTH(v));
    *o++ = '\'';
    std::memcpy(o, PyUnicode_DATA(v), size);
    o += size;
    *o++ = '\'';
    return o;
}

void append_str(TextBuf& out, PyObject* v) {
    if (repr_is_quoted_ascii(v)) {
        out.commit(put_plain_str(out.room(static_cast<size_t>(PyUnicode_GET_LENGTH(v)) + 2), v));
        return;
    }
    append_base_repr(out, &PyUnicode_Type, v);
}

// None, bool, int, float and str (subclasses written as their base type);
// false for anything else, with nothing written. The exact types are told
// apart first: a subclass test of float walks the type's bases.
inline __attribute__((always_inline)) bool append_scalar(TextBuf& out, PyObject* v) {
    PyTypeObject* type = Py_TYPE(v);
    if (type == &PyFloat_Type) {
        out.commit(put_float(out.room(kNumberRoom), v));
        return true;
    }
    if (type == &PyLong_Type) {
        if (char* o = put_int(out.room(kNumberRoom), v))
            out.commit(o);
        else
            append_base_repr(out, &PyLong_Type, v);
        return true;
    }
    if (type == &PyUnicode_Type) {
        append_str(out, v);
        return true;
    }
    if (type == &PyTuple_Type || type == &PyList_Type || type == &PyDict_Type)
        return false;
    if (PyFloat_Check(v)) {
        out.commit(put_float(out.room(kNumberRoom), v));
        return true;
    }
    if (PyLong_Check(v)) {
        if (PyBool_Check(v)) {
            out += v == Py_True ? std::string_view("True") : std::string_view("False");
            return true;
        }
        char* o = put_int(out.room(kNumberRoom), v);
        if (o)
            out.commit(o);
        else
            append_base_repr(out, &PyLong_Type, v);
        return true;
    }
    if (PyUnicode_Check(v)) {
        append_str(out, v);
        return true;
    }
    if (v == Py_None) {
        out += std::string_view("None");
        return true;
    }
    return false;
}

// The containers open on the current path of a walk over data, outermost
// first, so that one met again inside itself ends the walk at once: walked
// again, it would be walked whole at every level down to the recursion
// limit. Found by a short scan while the path is short, as it is for
// nearly all data; once it is deeper (a deep path scanned at every level
// would cost the square of its depth), by a table of open addressing that
// holds the whole path from then on. Containers leave in the reverse order
// of entering, so a leaving one is the latest entry of the table that is
// still in it, and no probe of another entry passes over its slot:
// emptying the slot is removal enough.
class OpenContainers {
  public:
    // False when `c` is open already.
    bool enter(PyObject* c) {
        if (table_.empty() && stack_.size() < kScanned) {
            for (PyObject* open : stack_)
                if (open == c)
                    return false;
        } else {
            if ((stack_.size() + 1) * 2 > table_.size())
                rebuild((stack_.size() + 1) * 4);
            size_t i = home(c);
            while (table_[i]) {
                if (table_[i] == c)
                    return false;
                i = (i + 1) & (table_.size() - 1);
            }
            table_[i] = c;
        }
        stack_.push_back(c);
        return true;
    }
    void leave() {
        PyObject* c = stack_.back();
        stack_.pop_back();
        if (table_.empty())
            return;
        size_t i = home(c);
        while (table_[i] != c)
            i = (i + 1) & (table_.size() - 1);
        table_[i] = nullptr;
    }

  private:
    static constexpr size_t kScanned = 16;
    size_t home(PyObject* c) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(c) >> 4) * 0x9E3779B97F4A7C15ull) &
               (table_.size() - 1);
    }
    // A table of at least `slots` slots (a power of two) holding the path,
    // entered in order.
    void rebuild(size_t slots) {
        size_t size = 64;
        while (size < slots)
            size *= 2;
        table_.assign(size, nullptr);
        for (PyObject* open : stack_) {
            size_t i = home(open);
            while (table_[i])
                i = (i + 1) & (size - 1);
            table_[i] = open;
        }
    }
    std::vector<PyObject*> stack_;
    std::vector<PyObject*> table_;
};

inline void put_separator(TextBuf& out) {
    char* o = out.room(2);
    o[0] = ',';
    o[1] = ' ';
    out.commit(o + 2);
}

// The writer of containers. A container enters the interpreter's recursion
// guard only once it meets a container among its items, so that the usual
// leaves (tuples and lists of plain values) cost no guard, while deep or
// cyclic data still ends in RecursionError.
class LiteralWriter {
  public:
    LiteralWriter(TextBuf& out, nb::object* unsupported) : out_(out), unsupported_(unsupported) {}

    // A container enters no guard of its own: its items do, when one of
    // them is a container (see item), so a tuple of plain values costs none.
    bool value(PyObject* v) {
        if (append_scalar(out_, v))
            return true;
        return container(v);
    }

  private:
    // An item inside a container: scalars at once, containers under the
    // enclosing container's guard, entered when first needed.
    bool item(PyObject* v, std::optional<RecursionGuard>& guard) {
        if (append_scalar(out_, v))
            return true;
        if (!guard)
            guard.emplace(" while writing a Python literal");
        return container(v);
    }

    // Brackets open around the container being written, its own included.
    struct Level {
        LiteralWriter& w;
        explicit Level(LiteralWriter& writer) : w(writer) {
            if (++w.depth_ > w.out_.literal_depth)
                w.out_.literal_depth = w.depth_;
        }
        ~Level() { --w.depth_; }
    };

    // The lists and dicts being written, outermost first (only they can be
    // met inside themselves: a cycle of containers holds one of them). One
    // met again inside itself would be written again at every level down to
    // the recursion limit, each time with all its other items: it ends the
    // writing at once, with the error the limit would give.
    struct OnPath {
        OpenContainers& path;
        bool kept;
        OnPath(OpenContainers& p, PyObject* v) : path(p), kept(PyList_Check(v) || PyDict_Check(v)) {
            if (kept && !path.enter(v)) {
                kept = false;
                raise(PyExc_RecursionError,
                      "maximum recursion depth exceeded while writing a Python literal");
            }
        }
        ~OnPath() {
            if (kept)
                path.leave();
        }
    };

    bool container(PyObject* v) {
        std::optional<RecursionGuard> guard;
        Level level(*this);
        OnPath on_path(path_, v);
        if (PyTuple_Check(v)) {
            // Immutable, and held by the caller: its items stay alive.
            out_ += '(';
            const Py_ssize_t n = PyTuple_GET_SIZE(v);
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (i == kSampleItems && depth_ == 1)
                    out_.expect(static_cast<size_t>(i), static_cast<size_t>(n));
                if (i)
                    put_separator(out_);
                if (!item(PyTuple_GET_ITEM(v, i), guard))
                    return false;
            }
            if (n == 1)
                out_ += ',';
            out_ += ')';
            return true;
        }
        if (PyList_Check(v)) {
            // The length is read afresh at each step, as list.__repr__ does,
            // so a list changed meanwhile (by a finalizer that the writing's
            // allocations set off) is never read out of bounds; each item is
            // held while it is written.
            out_ += '[';
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
                if (i == kSampleItems && depth_ == 1)
                    out_.expect(static_cast<size_t>(i), static_cast<size_t>(PyList_GET_SIZE(v)));
                if (i)
                    put_separator(out_);
                PyObject* entry = PyList_GET_ITEM(v, i);
                nb::object held = nb::borrow(entry);
                if (!item(entry, guard))
                    return false;
            }
            out_ += ']';
            return true;
        }
        if (PyDict_Check(v)) {
            // The entries in the dict's own order, read in place; each key
            // and value is held while it is written.
            out_ += '{';
            Py_ssize_t pos = 0;
            PyObject *k = nullptr, *val = nullptr;
            bool first = true;
            Py_ssize_t written = 0;
            while (PyDict_Next(v, &pos, &k, &val)) {
                if (++written == kSampleItems && depth_ == 1)
                    out_.expect(static_cast<size_t>(written),
                                static_cast<size_t>(PyDict_GET_SIZE(v)));
                nb::object key = nb::borrow(k), entry = nb::borrow(val);
                if (!first)
                    put_separator(out_);
                first = false;
                if (!item(k, guard))
                    return false;
                char* o = out_.room(2);
                o[0] = ':';
                o[1] = ' ';
                out_.commit(o + 2);
                if (!item(val, guard))
                    return false;
            }
            out_ += '}';
            return true;
        }
        if (PyAnySet_Check(v)) {
            const bool frozen = PyFrozenSet_Check(v);
            if (PySet_GET_SIZE(v) == 0) {
                out_ += frozen ? std::string_view("frozenset()") : std::string_view("set()");
                return true;
            }
            out_ += frozen ? std::string_view("frozenset({") : std::string_view("{");
            // frozenset({...}) opens two brackets around its items.
            std::optional<Level> call_parens;
            if (frozen)
                call_parens.emplace(*this);
            // The base type's iterator, so that a subclass's own __iter__
            // does not run.
            PyTypeObject* base = frozen ? &PyFrozenSet_Type : &PySet_Type;
            nb::object iter = nb::steal(base->tp_iter(v));
            if (!iter.is_valid())
                raise_current();
            if (!iterator_items(iter.ptr(), guard))
                return false;
            out_ += frozen ? std::string_view("})") : std::string_view("}");
            return true;
        }
        if (number_like(v)) {
            nb::object plain = plain_number_of(nb::handle(v));
            if (plain.is_valid() && append_scalar(out_, plain.ptr()))
                return true;
        }
        *unsupported_ = nb::borrow(v);
        return false;
    }

  public:
    // The items of an iterator, in iteration order, joined with ", ".
    bool iterator_items(PyObject* iter, std::optional<RecursionGuard>& guard) {
        bool first = true;
        while (PyObject* raw = PyIter_Next(iter)) {
            nb::object element = nb::steal(raw);
            if (!first)
                put_separator(out_);
            first = false;
            if (!item(raw, guard))
                return false;
        }
        if (PyErr_Occurred())
            raise_current();
        return true;
    }

  private:
    TextBuf& out_;
    nb::object* unsupported_;
    int depth_ = 0;
    OpenContainers path_;
};

} // namespace

bool number_like(PyObject* v) {
    PyNumberMethods* number = Py_TYPE(v)->tp_as_number;
    return number && (number->nb_index || number->nb_float) && !PyUnicode_Check(v) &&
           !PyBytes_Check(v) && !PyByteArray_Check(v);
}

nb::object plain_number_of(nb::handle value) {
    PyObject* v = value.ptr();
    if (!number_like(v))
        return nb::object();
    // Errors of a conversion that does not apply (an array of several
    // values), or of the value's own code, only say that there is no number.
    auto failed = [] {
        if (!PyErr_ExceptionMatches(PyExc_Exception))
            raise_current();
        PyErr_Clear();
        return nb::object();
    };
    if (Py_TYPE(v)->tp_as_number->nb_index) {
        nb::object i = nb::steal(PyNumber_Index(v));
        if (i.is_valid())
            return i;
        failed();
    }
    if (!Py_TYPE(v)->tp_as_number->nb_float)
        return nb::object();
    nb::object f = nb::steal(PyNumber_Float(v));
    if (!f.is_valid())
        return failed();
    // NaN stands for NaN when it is unequal to itself (compared without
    // the identity shortcut of a comparison to a truth value).
    const double d = PyFloat_AS_DOUBLE(f.ptr());
    nb::object answer = nb::steal(d != d ? PyObject_RichCompare(v, v, Py_NE)
                                         : PyObject_RichCompare(v, f.ptr(), Py_EQ));
    if (!answer.is_valid())
        return failed();
    const int same = PyObject_IsTrue(answer.ptr());
    if (same < 0)
        return failed();
    return same ? f : nb::object();
}

namespace {

// The items of any iterable, in iteration order, joined with ", ".
bool append_iterated_items(TextBuf& out, nb::handle iterable, nb::object* unsupported) {
    nb::object iter = nb::steal(PyObject_GetIter(iterable.ptr()));
    if (!iter.is_valid())
        raise_current();
    std::optional<RecursionGuard> guard;
    return LiteralWriter(out, unsupported).iterator_items(iter.ptr(), guard);
}

} // namespace

namespace {

// A value of the exact types int, float or str: written at once.
inline bool exact_scalar(PyTypeObject* type) {
    return type == &PyFloat_Type || type == &PyLong_Type || type == &PyUnicode_Type;
}

// The usual data values, written without the container walk: a plain
// number or string, and a tuple of them (a key of a table, an element of a
// set of tuples). False with nothing written for anything else.
inline __attribute__((always_inline)) bool append_plain(TextBuf& out, PyObject* v) {
    PyTypeObject* type = Py_TYPE(v);
    if (exact_scalar(type))
        return append_scalar(out, v);
    if (type != &PyTuple_Type)
        return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(v);
    if (n >= 1 && n <= 8) {
        // A short tuple of ints of a machine word, floats and plain ASCII
        // strs (a table's key, an element of a set of tuples): its most
        // bytes are known, so it is written in one room.
        size_t need = 4;
        bool short_items = true;
        for (Py_ssize_t i = 0; i < n && short_items; ++i) {
            PyObject* x = PyTuple_GET_ITEM(v, i);
            PyTypeObject* t = Py_TYPE(x);
            if (t == &PyLong_Type)
                short_items = PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(x));
            else if (t == &PyUnicode_Type)
                short_items = repr_is_quoted_ascii(x);
            else
                short_items = t == &PyFloat_Type;
            need += 2 + (t == &PyUnicode_Type ? static_cast<size_t>(PyUnicode_GET_LENGTH(x)) + 2
                                              : kNumberRoom);
        }
        if (short_items) {
            char* o = out.room(need);
            *o++ = '(';
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (i) {
                    o[0] = ',';
                    o[1] = ' ';
                    o += 2;
                }
                PyObject* x = PyTuple_GET_ITEM(v, i);
                PyTypeObject* t = Py_TYPE(x);
                if (t == &PyLong_Type)
                    o = put_decimal_in_room(
                        o, PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(x)));
                else if (t == &PyFloat_Type)
                    o = put_double(o, PyFloat_AS_DOUBLE(x));
                else
                    o = put_plain_str(o, x);
            }
            if (n == 1)
                *o++ = ',';
            *o++ = ')';
            out.commit(o);
            if (out.literal_depth < 1)
                out.literal_depth = 1;
            return true;
        }
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!exact_scalar(Py_TYPE(PyTuple_GET_ITEM(v, i))))
            return false;
    }
    // Immutable, and held by the caller: its items stay alive.
    out += '(';
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i == kSampleItems)
            out.expect(static_cast<size_t>(i), static_cast<size_t>(n));
        if (i)
            put_separator(out);
        append_scalar(out, PyTuple_GET_ITEM(v, i));
    }
    if (n == 1)
        out += ',';
    out += ')';
    if (out.literal_depth < 1)
        out.literal_depth = 1;
    return true;
}

} // namespace

bool append_plain_literal(TextBuf& out, PyObject* value) {
    return append_plain(out, value);
}

bool append_python_literal(TextBuf& out, nb::handle value, nb::object* unsupported) {
    if (append_plain(out, value.ptr()))
        return true;
    return LiteralWriter(out, unsupported).value(value.ptr());
}

namespace {

std::string value_type_name(nb::handle obj) {
    nb::object name = nb::steal(PyType_GetQualName(Py_TYPE(obj.ptr())));
    if (!name.is_valid())
        raise_current();
    return std::string(utf8(name));
}

} // namespace

std::string python_literal(nb::handle value) {
    // Numbers, the usual case inside expressions, go straight to the string.
    PyObject* v = value.ptr();
    char buf[kNumberRoom];
    if (PyFloat_Check(v))
        return std::string(buf, put_float(buf, v));
    if (PyLong_CheckExact(v)) {
        if (char* end = put_int(buf, v))
            return std::string(buf, end);
    }
    TextBuf out;
    nb::object bad;
    if (!append_python_literal(out, value, &bad))
        raise_type_error("Cannot write a value of type '" + value_type_name(bad) +
                         "' as a Python literal.");
    return std::string(out.view());
}

namespace {

// element_as_key below, with the lists and tuples being converted,
// outermost first: one met again inside itself would be copied again at
// every level down to the recursion limit, so it ends the conversion at
// once, with the error the limit would give.
nb::object element_key(nb::handle element, OpenContainers& path) {
    PyObject* e = element.ptr();
    if (!PyList_Check(e) && !PyTuple_Check(e))
        return nb::borrow(element);
    if (PyTuple_CheckExact(e)) {
        // The usual element: a tuple of plain values, which is its own key.
        bool plain = true;
        for (Py_ssize_t i = 0; plain && i < PyTuple_GET_SIZE(e); ++i) {
            PyObject* part = PyTuple_GET_ITEM(e, i);
            plain = !PyList_Check(part) && !PyTuple_Check(part);
        }
        if (plain)
            return nb::borrow(element);
    }
    RecursionGuard guard(" while reading a set element");
    if (!path.enter(e))
        raise(PyExc_RecursionError, "maximum recursion depth exceeded while reading a set element");
    struct Leave {
        OpenContainers& path;
        ~Leave() { path.leave(); }
    } leave{path};
    // Own references to the items, taken before any of them is converted.
    const std::vector<nb::object> held = mip::sequence_items(element);
    bool changed = !PyTuple_CheckExact(e);
    std::vector<nb::object> converted;
    converted.reserve(held.size());
    for (const nb::object& item : held) {
        converted.push_back(element_key(item, path));
        changed = changed || !converted.back().is(item);
    }
    if (!changed)
        return nb::borrow(element);
    return mip::tuple_of(converted);
}

} // namespace

nb::object element_as_key(nb::handle element) {
    OpenContainers path;
    return element_key(element, path);
}

nb::list set_elements(nb::handle iterable) {
    nb::list out;
    if (iterable.is_none())
        return out;
    nb::object iter = nb::steal(PyObject_GetIter(iterable.ptr()));
    if (!iter.is_valid())
        raise_current();
    while (PyObject* raw = PyIter_Next(iter.ptr())) {
        nb::object element = nb::steal(raw);
        out.append(element_as_key(element));
    }
    if (PyErr_Occurred())
        raise_current();
    return out;
}

} // namespace zemlo

namespace zemlo::mip {

namespace {

[[noreturn]] void raise_unwritable(std::string_view decl_name, nb::handle bad) {
    raise_semantic("Declaration '" + std::string(decl_name) + "': a value of type '" +
                   value_type_name(bad) +
                   "' cannot be written as a Python literal. Pass numbers as int or float, "
                   "texts as str and arrays as lists, tuples or dicts of them.");
}

} // namespace

void append_declaration_literal(TextBuf& out, nb::handle value, std::string_view decl_name) {
    nb::object bad;
    if (!append_python_literal(out, value, &bad))
        raise_unwritable(decl_name, bad);
}

std::string declaration_literal(nb::handle value, std::string_view decl_name) {
    TextBuf out;
    append_declaration_literal(out, value, decl_name);
    return std::string(out.view());
}

std::string declaration_literal_items(nb::handle iterable, std::string_view decl_name) {
    TextBuf out;
    nb::object bad;
    if (!append_iterated_items(out, iterable, &bad))
        raise_unwritable(decl_name, bad);
    return std::string(out.view());
}

} // namespace zemlo::mip
