// Node kinds compared without building strings, and fixed keys made once.
//
// `fixed_key<"type">()` is the interned str of a key or attribute name that
// the code spells out (a Key of core/keys.def, made at module init).
//
// `kind_of(kind)` tells which kind of the list a node's `type` is. A str
// seen before is recognised by identity (the table holds the str objects it
// has seen, so an address is never taken over by another object), other
// plain ASCII str by their text. Anything else (no
// str, a str subclass, non-ASCII text) is `Kind::unread`: the caller then
// takes its general path, which reads the kind as it always did.
#pragma once

#include "core/pyutil.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <cstddef>
#include <string_view>
#include <vector>

namespace zemlo::mip {

template <size_t N> struct KeyText {
    char text[N];
    constexpr KeyText(const char (&t)[N]) { std::copy(t, t + N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <KeyText K> nb::handle fixed_key() {
    return Key(K.text).str();
}

// The interned str objects of a fixed list of texts (interned_key: made at
// the first use, kept for the life of the process), each with its value,
// found by address with one comparison: the spacing of the table is chosen
// when it is made so that no two of them share a place. A model written in
// Python source holds these very objects as its kinds. An object that is
// none of them, or one that could not be given a place of its own, is not
// found (`find` gives null).
template <typename V> class InternedTable {
  public:
    // `text_of(k)` and `value_of(k)` for k below `count` give the list.
    template <typename TextOf, typename ValueOf>
    InternedTable(TextOf text_of, size_t count, ValueOf value_of) {
        std::vector<PyObject*> strs;
        for (size_t k = 0; k < count; ++k)
            strs.push_back(interned_key(text_of(k)).ptr());
        for (size_t size = 256; size <= 4096 && !placed_; size *= 2)
            for (unsigned shift = 3; shift <= 12 && !placed_; ++shift)
                placed_ = place(strs, size, shift, value_of);
        if (!placed_) // each that finds its place free, the rest not at all
            place(strs, 4096, 4, value_of, true);
    }

    const V* find(PyObject* s) const {
        const Entry& e = entries_[(reinterpret_cast<uintptr_t>(s) >> shift_) & mask_];
        return e.str == s ? &e.value : nullptr;
    }

  private:
    struct Entry {
        PyObject* str = nullptr;
        V value{};
    };
    template <typename ValueOf>
    bool place(const std::vector<PyObject*>& strs, size_t size, unsigned shift, ValueOf value_of,
               bool partial = false) {
        std::vector<Entry> entries(size);
        for (size_t k = 0; k < strs.size(); ++k) {
            Entry& e = entries[(reinterpret_cast<uintptr_t>(strs[k]) >> shift) & (size - 1)];
            if (e.str && e.str != strs[k]) {
                if (!partial)
                    return false;
                continue;
            }
            e = {strs[k], value_of(k)};
        }
        entries_ = std::move(entries);
        shift_ = shift;
        mask_ = size - 1;
        return true;
    }
    std::vector<Entry> entries_ = std::vector<Entry>(1);
    unsigned shift_ = 0;
    size_t mask_ = 0;
    bool placed_ = false;
};

// The node kinds, one list for all code (core/node_kinds.def).
#include "core/node_kinds.def"

enum class Kind : int {
#define ZEMLO_KIND_ENUM(k, text) k,
    ZEMLO_NODE_KINDS(ZEMLO_KIND_ENUM)
#undef ZEMLO_KIND_ENUM
        other, // a plain str naming none of the kinds above (for node::kind:
               // any `type` that names none, a missing one or no str at all)
    unread     // not read here: no str, a str subclass or non-ASCII text
};

namespace detail {
// The kinds of the interned kind strs (made at the first kind_of).
extern const InternedTable<Kind>* g_interned_kinds;
Kind kind_of_other(nb::handle kind);
} // namespace detail

inline Kind kind_of(nb::handle kind) {
    if (const InternedTable<Kind>* interned = detail::g_interned_kinds) [[likely]]
        if (const Kind* k = interned->find(kind.ptr())) [[likely]]
            return *k;
    return detail::kind_of_other(kind);
}

// The kind of the text `text` names (`other` for none of the list).
Kind kind_by_text(std::string_view text);

// The `type` texts of the kinds, in the order of the list.
inline constexpr std::string_view kKindTexts[] = {
#define ZEMLO_KIND_TEXT(k, text) text,
    ZEMLO_NODE_KINDS(ZEMLO_KIND_TEXT)
#undef ZEMLO_KIND_TEXT
};
inline constexpr size_t kKindCount = std::size(kKindTexts);
// True when `text` is the `type` text of a kind of the list.
constexpr bool listed_kind(std::string_view text) {
    for (std::string_view k : kKindTexts)
        if (k == text)
            return true;
    return false;
}

// A set of kinds of the list, for lookups by kind: KindSet{Kind::dvar,
// Kind::dvar_indexed}.
class KindSet {
  public:
    constexpr KindSet(std::initializer_list<Kind> kinds) {
        for (Kind k : kinds) {
            bits_[index(k) / 64] |= uint64_t{1} << (index(k) % 64);
            if (count_ < kMost)
                order_[count_++] = k;
        }
    }
    constexpr bool contains(Kind k) const {
        return index(k) < kKindCount && ((bits_[index(k) / 64] >> (index(k) % 64)) & 1) != 0;
    }
    // `kind in [texts...]` for a `type` value, as the interpreter tests it:
    // a plain str by its text, anything else by its own equality.
    bool has(nb::handle kind) const;
    // The texts of the kinds, in the order given, as a list of strs.
    nb::list texts() const;

  private:
    static constexpr size_t index(Kind k) { return static_cast<size_t>(k); }
    static_assert(kKindCount <= 128);
    static constexpr size_t kMost = 12;
    uint64_t bits_[2] = {0, 0};
    Kind order_[kMost] = {};
    size_t count_ = 0;
};

// The declaration kinds that a loop or an array dimension can name as a set.
inline constexpr KindSet kSetKinds{Kind::set_of_tuples, Kind::set_of_tuples_external,
                                   Kind::set_declaration, Kind::typed_set,
                                   Kind::typed_set_external};
// The same and the ranges: what a loop over a named range may name.
inline constexpr KindSet kRangeAndSetKinds{Kind::set_of_tuples,
                                           Kind::set_of_tuples_external,
                                           Kind::set_declaration,
                                           Kind::typed_set,
                                           Kind::typed_set_external,
                                           Kind::range_declaration_inline,
                                           Kind::range_declaration_external};
// The declaration kinds whose names hold decision variables: the variables
// themselves and the decision expressions written over them.
inline constexpr KindSet kDecisionKinds{Kind::dvar, Kind::dvar_indexed, Kind::dexpr,
                                        Kind::dexpr_indexed};
inline constexpr KindSet kDexprKinds{Kind::dexpr, Kind::dexpr_indexed};
// The parameter declarations.
inline constexpr KindSet kParameterKinds{Kind::parameter_external,
                                         Kind::parameter_external_indexed,
                                         Kind::parameter_external_explicit,
                                         Kind::parameter_external_explicit_indexed,
                                         Kind::parameter_inline,
                                         Kind::parameter_inline_indexed};
inline bool is_parameter_kind(Kind kind) {
    return kParameterKinds.contains(kind);
}

// The kind of a node that is a plain dict, read with get; `unread` for any
// other node (or a `type` that kind_of does not read).
Kind node_kind(nb::handle n);

// fn(item) for each item of `seq`, as a Python for loop over it runs: a
// plain list or tuple is read by position (the length read again at each
// step, each item held while fn runs), anything else through iteration.
template <typename F> void for_each_item(nb::handle seq, F&& fn) {
    PyObject* s = seq.ptr();
    if (PyList_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(s); ++i) {
            nb::object held = nb::borrow(PyList_GET_ITEM(s, i));
            fn(nb::handle(held));
        }
        return;
    }
    if (PyTuple_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(s); ++i)
            fn(nb::handle(PyTuple_GET_ITEM(s, i))); // the tuple holds its items
        return;
    }
    for (nb::handle h : seq)
        fn(h);
}

} // namespace zemlo::mip
