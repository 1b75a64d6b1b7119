/*
 * Maps the `type` of a node to a Kind, trying the cheapest test first. The inline kind_of looks
 * the str up by address among the interned kind texts; on a miss, kind_of_other tries the recently
 * seen strs and then the text itself through kind_by_text. What it cannot read that way comes back
 * as Kind::unread, and KindSet::has then falls back to the interpreter's own equality.
 */
#include "core/node_kind.hpp"

#include "core/caches.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zemlo::mip {

namespace {

// Enum and texts expand from one list, so an index into kKindTexts is also the Kind's value. This
// checks that `other` comes right after the last listed kind.
static_assert(kKindCount == static_cast<size_t>(Kind::other));

// Needs a non-empty text, as it reads the first and last letters. For "dvar": 4 * 31 + 100 * 7 +
// 114 = 938, and 938 & 255 = 170.
size_t bucket_of(std::string_view t) {
    return (t.size() * 31 + static_cast<unsigned char>(t.front()) * 7 +
            static_cast<unsigned char>(t.back())) &
           255;
}

// Kinds of the str objects seen last.
caches::StrSlots<Kind, 64> g_slots;

} // namespace

Kind kind_by_text(std::string_view text) {
    // Texts differ in length or in their first and last letters almost
    // always: a table indexed by those, each entry a short list to compare.
    struct Entry {
        std::string_view text;
        Kind kind;
    };
    // Built at the first call and kept. The entries are views of the constant texts, so no text is
    // copied.
    static const auto buckets = [] {
        std::array<std::vector<Entry>, 256> b;
        for (size_t i = 0; i < kKindCount; ++i) {
            const std::string_view k = kKindTexts[i];
            b[bucket_of(k)].push_back({k, static_cast<Kind>(i)});
        }
        return b;
    }();
    if (text.empty())
        return Kind::other;
    // Different texts can share a bucket, so the full text decides.
    for (const Entry& e : buckets[bucket_of(text)])
        if (e.text == text)
            return e.kind;
    return Kind::other;
}

// Null until the first kind_of_other call; the inline kind_of takes null as "no table yet" and
// goes there.
const InternedTable<Kind>* detail::g_interned_kinds = nullptr;

Kind detail::kind_of_other(nb::handle kind) {
    if (!g_interned_kinds) {
        static const InternedTable<Kind> table([](size_t k) { return kKindTexts[k]; }, kKindCount,
                                               [](size_t k) { return static_cast<Kind>(k); });
        g_interned_kinds = &table;
        // The inline lookup was skipped while there was no table, so it is made up for here. On
        // later calls it has already missed.
        if (const Kind* k = table.find(kind.ptr()))
            return *k;
    }
    PyObject* s = kind.ptr();
    if (const Kind* kept = g_slots.find(s))
        return *kept;
    // Compact ASCII can be read in place as UTF-8. Kind::unread is returned before the slots are
    // filled, so it is not remembered, while Kind::other is.
    if (!PyUnicode_CheckExact(s) || !PyUnicode_IS_COMPACT_ASCII(s))
        return Kind::unread;
    const Kind k = kind_by_text({static_cast<const char*>(PyUnicode_DATA(s)),
                                 static_cast<size_t>(PyUnicode_GET_LENGTH(s))});
    g_slots.keep(s, k);
    return k;
}

Kind node_kind(nb::handle n) {
    if (!PyDict_CheckExact(n.ptr()))
        return Kind::unread;
    PyObject* value = nullptr;
    int found = PyDict_GetItemRef(n.ptr(), fixed_key<"type">().ptr(), &value);
    if (found < 0)
        raise_current();
    if (found == 0)
        return Kind::unread;
    // Owns the new reference, so the str lives until its kind is known.
    nb::object held = nb::steal(value);
    return kind_of(held);
}

bool KindSet::has(nb::handle kind) const {
    if (PyUnicode_CheckExact(kind.ptr())) {
        const Kind k = kind_of(kind);
        // Kind::other ends here too, with false: a plain ASCII str that names no kind needs no
        // comparisons.
        if (k != Kind::unread)
            return contains(k);
    }
    // A str subclass, or non-ASCII text: compared as `kind in [texts]`.
    for (size_t i = 0; i < count_; ++i) {
        const nb::handle text = interned_key(kKindTexts[index(order_[i])]);
        // With the text on the left, a str subclass on the right has its own __eq__ asked first,
        // by Python's rule for subclasses.
        const int r = PyObject_RichCompareBool(text.ptr(), kind.ptr(), Py_EQ);
        if (r < 0)
            raise_current();
        if (r)
            return true;
    }
    return false;
}

nb::list KindSet::texts() const {
    nb::list out;
    for (size_t i = 0; i < count_; ++i)
        out.append(make_str(kKindTexts[index(order_[i])]));
    return out;
}

} // namespace zemlo::mip
