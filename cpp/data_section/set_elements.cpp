// The elements of the sets the data gives: no element may repeat, and the
// walk that hashes the elements of a large set of tuples for that check writes
// the set's line at the same time (each element read once), for the
// definitions pass to append.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"
#include "core/identifiers.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace zemlo::mip::data {

namespace {

nb::object lookup(nb::handle data, nb::handle name) {
    if (data.is_none() || !node::contains(data, name))
        return nb::object();
    return item(data, name);
}

// The first of `n` items equal to an item before it, or null: a table
// of their hashes, sized once, the items compared only where hashes agree
// (the usual set of tuples holds a million, and a Python set would resize
// itself on the way).
// hash(v) for the usual set element, worked out here as the interpreter
// does it: an int of one digit is its own hash, a str keeps its hash, and
// a tuple of such values combines its items' hashes as tuple.__hash__ does
// (the xxHash rounds of the interpreter's tuple hash). Anything else is
// asked for its hash. The answer equals hash(v) in every case, so that
// equal elements meet in the table whatever their types.
Py_hash_t item_hash(PyObject* v) {
    PyTypeObject* type = Py_TYPE(v);
    if (type == &PyLong_Type && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(v))) {
        const Py_ssize_t x = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(v));
        return x == -1 ? -2 : static_cast<Py_hash_t>(x);
    }
    if (type == &PyUnicode_Type) {
        const Py_hash_t h = reinterpret_cast<PyASCIIObject*>(v)->hash;
        if (h != -1)
            return h;
    }
    return PyObject_Hash(v);
}

Py_hash_t element_hash(PyObject* v, bool inert = false, bool* other = nullptr) {
    if (sizeof(Py_hash_t) != 8 || Py_TYPE(v) != &PyTuple_Type) {
        if (inert && !inert_value(v)) {
            *other = true;
            return 0;
        }
        return PyObject_Hash(v);
    }
    // tuple.__hash__ of CPython 3.13 (Objects/tupleobject.c), 64-bit.
    constexpr uint64_t kPrime1 = 11400714785074694791ULL;
    constexpr uint64_t kPrime2 = 14029467366897019727ULL;
    constexpr uint64_t kPrime5 = 2870177450012600261ULL;
    const Py_ssize_t n = PyTuple_GET_SIZE(v);
    uint64_t acc = kPrime5;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* part = PyTuple_GET_ITEM(v, i);
        if (inert && !inert_value(part)) {
            *other = true;
            return 0;
        }
        const Py_hash_t lane = item_hash(part);
        if (lane == -1)
            return -1;
        acc += static_cast<uint64_t>(lane) * kPrime2;
        acc = (acc << 31) | (acc >> 33);
        acc *= kPrime1;
    }
    acc += static_cast<uint64_t>(n) ^ (kPrime5 ^ 3527539UL);
    if (acc == static_cast<uint64_t>(-1))
        return 1546275796;
    return static_cast<Py_hash_t>(acc);
}

// More items than this are looked for repeats part by part.
constexpr Py_ssize_t kRepeatsInParts = 8192;

// The usual element of a large set of tuples, a tuple of one to eight ints
// of a machine word, hashed and written in one walk over its items: its
// hash as element_hash gives it, its text (after ", " when `separate`) as
// append_plain_literal writes it. False, with nothing written, for any
// other element.
inline bool hash_and_write_int_tuple(PyObject* v, TextBuf& line, bool separate, Py_hash_t* hash) {
    if (sizeof(Py_hash_t) != 8 || Py_TYPE(v) != &PyTuple_Type)
        return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(v);
    if (n < 1 || n > 8)
        return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* part = PyTuple_GET_ITEM(v, i);
        if (Py_TYPE(part) != &PyLong_Type ||
            !PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(part)))
            return false;
    }
    constexpr uint64_t kPrime1 = 11400714785074694791ULL;
    constexpr uint64_t kPrime2 = 14029467366897019727ULL;
    constexpr uint64_t kPrime5 = 2870177450012600261ULL;
    char* o = line.room(6 + static_cast<size_t>(n) * (2 + kNumberRoom));
    if (separate) {
        o[0] = ',';
        o[1] = ' ';
        o += 2;
    }
    *o++ = '(';
    uint64_t acc = kPrime5;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_ssize_t x =
            PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(PyTuple_GET_ITEM(v, i)));
        const Py_hash_t lane = x == -1 ? -2 : static_cast<Py_hash_t>(x);
        acc += static_cast<uint64_t>(lane) * kPrime2;
        acc = (acc << 31) | (acc >> 33);
        acc *= kPrime1;
        if (i) {
            o[0] = ',';
            o[1] = ' ';
            o += 2;
        }
        o = put_decimal_in_room(o, x);
    }
    if (n == 1)
        *o++ = ',';
    *o++ = ')';
    line.commit(o);
    if (line.literal_depth < 1)
        line.literal_depth = 1;
    acc += static_cast<uint64_t>(n) ^ (kPrime5 ^ 3527539UL);
    *hash = acc == static_cast<uint64_t>(-1) ? 1546275796 : static_cast<Py_hash_t>(acc);
    return true;
}

// The first of `n` inert items equal to an item before it, or null, for
// many items: a table of a million slots is larger than the caches, and a
// probe of it per item costs a trip to memory. The items' hashes are taken
// in one walk, their positions sorted by a few bits of the hash into parts
// small enough for the caches (equal items share a part, in their order),
// and each part gets a table of its own. Comparing inert items runs no
// Python code, so the order in which pairs are compared does not matter;
// the answer is the item of the least position among those equal to an
// earlier one, as the walk in order would find it.
//
// With `ahead`, the walk that hashes the items also writes them, as the
// set's line writes them, after the line's start already in `ahead->line`,
// and holds them in `ahead->elements`: the items are inert and held by the
// sequence, so the text written now is the text they would have later. An
// item that is not written at once (append_plain_literal) ends the writing:
// `ahead->elements` is then left invalid, and the check goes on alone.
PyObject* first_repeat_in_parts(PyObject* const* items, Py_ssize_t n, bool* stopped,
                                DataRun::TupleSetAhead* ahead) {
    // About 4096 items a part: 8192 slots of 8 bytes each.
    int bits = 0;
    while (bits < 16 && (static_cast<uint64_t>(n) >> (12 + bits)) != 0)
        ++bits;
    const size_t parts = size_t{1} << bits;
    // The part of a hash: its top bits after a multiplication, since the
    // hash of an int is the int itself.
    auto part_of = [bits](uint64_t h) {
        return bits == 0 ? size_t{0}
                         : static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    };
    // Items a part, counted as the hashes are taken.
    std::vector<uint32_t> start(parts + 1, 0);
    // Each item's hash, then each item's entry sorted by part (below): one
    // block, written before read (no pass to fill it first).
    struct Entry {
        uint32_t hash;
        uint32_t at;
    };
    static_assert(sizeof(Entry) == sizeof(uint64_t));
    // The block and the tuple of the items held (below) are written whole.
    // A long block is mapped on its own in large pages (MappedAllocator), a
    // fault each instead of one a 4 KiB page; a shorter one comes from the
    // heap, where it is mostly memory used before. The tuple's pages are
    // made ready in one call (pages_for_writing).
    const size_t words = 2 * static_cast<size_t>(n);
    const bool mapped = words * sizeof(uint64_t) >= kLargePagesFrom;
    auto release = [mapped, words](uint64_t* p) {
        if (mapped)
            MappedAllocator<uint64_t>().deallocate(p, words);
        else
            delete[] p;
    };
    std::unique_ptr<uint64_t[], decltype(release)> scratch(
        mapped ? MappedAllocator<uint64_t>().allocate(words) : new uint64_t[words], release);
    uint64_t* const hashes = scratch.get();
    Entry* const order = reinterpret_cast<Entry*>(scratch.get() + n);
    nb::object kept;
    if (ahead) {
        kept = nb::steal(PyTuple_New(n));
        if (!kept.is_valid())
            raise_current();
        pages_for_writing(static_cast<const void*>(&PyTuple_GET_ITEM(kept.ptr(), 0)),
                          sizeof(PyObject*) * static_cast<size_t>(n));
        ahead->line += '[';
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = items[i];
        if (ahead) {
            if (i == kSampleItems)
                ahead->line.expect(static_cast<size_t>(i), static_cast<size_t>(n));
            Py_hash_t h;
            if (hash_and_write_int_tuple(item, ahead->line, i != 0, &h)) {
                hashes[static_cast<size_t>(i)] = static_cast<uint64_t>(h);
                ++start[part_of(static_cast<uint64_t>(h)) + 1];
                PyTuple_SET_ITEM(kept.ptr(), i, Py_NewRef(item));
                continue;
            }
        }
        const Py_hash_t h = element_hash(item, true, stopped);
        if (*stopped)
            return nullptr;
        if (h == -1)
            raise_current();
        hashes[static_cast<size_t>(i)] = static_cast<uint64_t>(h);
        ++start[part_of(static_cast<uint64_t>(h)) + 1];
        if (ahead) {
            TextBuf& line = ahead->line;
            if (i)
                line += ", ";
            if (PyTuple_CheckExact(item) && append_plain_literal(line, item)) {
                PyTuple_SET_ITEM(kept.ptr(), i, Py_NewRef(item));
                ahead->ints_only = false;
            } else {
                ahead->line = TextBuf();
                kept.reset(); // the items held so far let go
                ahead = nullptr;
            }
        }
    }
    if (ahead) {
        ahead->line += ']';
        ahead->elements = std::move(kept);
    }
    for (size_t p = 0; p < parts; ++p)
        start[p + 1] += start[p];
    // Each item's hash beside its position, sorted by part: a part is then
    // read straight through.
    // The tables compare the hash's two halves folded into one (equal
    // items still agree; the items decide wherever the hashes do).
    {
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            const uint64_t h = hashes[i];
            order[next[part_of(h)]++] = {static_cast<uint32_t>(h ^ (h >> 32)),
                                         static_cast<uint32_t>(i)};
        }
    }
    size_t first = static_cast<size_t>(n); // least position found so far
    std::vector<Entry> slots;              // a part's table; `at` + 1, 0 for a free slot
    for (size_t p = 0; p < parts; ++p) {
        const size_t count = start[p + 1] - start[p];
        size_t size = 16;
        while (size < 2 * count)
            size *= 2;
        slots.assign(size, Entry{0, 0});
        for (size_t k = start[p]; k < start[p + 1]; ++k) {
            const Entry e = order[k];
            if (e.at >= first)
                break; // later positions of this part cannot come first
            size_t at = static_cast<size_t>(e.hash) & (size - 1);
            bool found = false;
            while (slots[at].at != 0) {
                if (slots[at].hash == e.hash) {
                    int equal =
                        PyObject_RichCompareBool(items[slots[at].at - 1], items[e.at], Py_EQ);
                    if (equal < 0)
                        raise_current();
                    if (equal) {
                        found = true;
                        break;
                    }
                }
                at = (at + 1) & (size - 1);
            }
            if (found) {
                first = e.at;
                break;
            }
            slots[at] = {e.hash, e.at + 1};
        }
    }
    return first < static_cast<size_t>(n) ? items[first] : nullptr;
}

// Read in place (`inert`): every item must be inert (inert_value,
// inert_tuple), so that no Python code can change the sequence that holds
// them while they are hashed and compared; the first other item ends the
// walk with `*stopped` set, and nothing found.
PyObject* first_repeat(PyObject* const* items, Py_ssize_t n, bool inert = false,
                       bool* stopped = nullptr, DataRun::TupleSetAhead* ahead = nullptr) {
    // Each slot holds an item's position + 1 and the high half of its hash,
    // so that a probe touches one slot and compares items only where the
    // hashes agree.
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(n))
        size *= 2;
    if (static_cast<unsigned long long>(n) >= 0xffffffffULL)
        return nullptr; // beyond what a slot can name: left to the writers
    if (inert && n > kRepeatsInParts)
        return first_repeat_in_parts(items, n, stopped, ahead);
    std::vector<uint64_t> slots(size, 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_hash_t h = element_hash(items[i], inert, stopped);
        if (inert && *stopped)
            return nullptr;
        if (h == -1)
            raise_current();
        const uint64_t bits = static_cast<uint64_t>(h);
        const uint64_t high = bits >> 32;
        size_t at = static_cast<size_t>(bits) & (size - 1);
        while (slots[at] != 0) {
            if ((slots[at] >> 32) == high) {
                const Py_ssize_t j = static_cast<Py_ssize_t>((slots[at] & 0xffffffffULL) - 1);
                int equal = PyObject_RichCompareBool(items[j], items[i], Py_EQ);
                if (equal < 0)
                    raise_current();
                if (equal)
                    return items[i];
            }
            at = (at + 1) & (size - 1);
        }
        slots[at] = (high << 32) | static_cast<uint64_t>(i + 1);
    }
    return nullptr;
}

// The first element met twice among `elements` (each made a key), or an
// invalid object when every element is distinct. An element that cannot be
// hashed, even made a key, is put in `unhashable`. `ahead` as
// first_repeat_in_parts takes it.
nb::object repeated_element(nb::handle elements, nb::object& unhashable,
                            DataRun::TupleSetAhead* ahead = nullptr) {
    if (PyList_Check(elements.ptr()) || PyTuple_CheckExact(elements.ptr())) {
        // The usual data, elements whose hashing and comparing run no
        // Python code: read where they stand, without a copy.
        bool stopped = false;
        PyObject* twice =
            first_repeat(PySequence_Fast_ITEMS(elements.ptr()),
                         PySequence_Fast_GET_SIZE(elements.ptr()), true, &stopped, ahead);
        if (!stopped)
            return twice ? nb::borrow(twice) : nb::object();
    }
    if (PyList_Check(elements.ptr()) || PyTuple_Check(elements.ptr())) {
        // The elements as they stand (held in a tuple of their own, whatever
        // their __hash__ does to the list), the usual data: equal as keys,
        // equal as stored. Lists among them cannot be hashed so: made keys
        // below.
        nb::object held = nb::steal(PySequence_Tuple(elements.ptr()));
        if (!held.is_valid())
            raise_current();
        try {
            PyObject* twice =
                first_repeat(&PyTuple_GET_ITEM(held.ptr(), 0), PyTuple_GET_SIZE(held.ptr()));
            return twice ? nb::borrow(twice) : nb::object();
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_TypeError))
                throw;
        }
    }
    nb::list keys = set_elements(elements);
    nb::object seen = nb::steal(PySet_New(keys.ptr()));
    if (!seen.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            raise_current();
        PyErr_Clear();
        for (nb::handle k : keys) {
            if (PyObject_Hash(k.ptr()) != -1)
                continue;
            if (!PyErr_ExceptionMatches(PyExc_TypeError))
                raise_current();
            PyErr_Clear();
            unhashable = nb::borrow(k);
            break;
        }
        return nb::object();
    }
    if (PySet_GET_SIZE(seen.ptr()) == PyList_GET_SIZE(keys.ptr()))
        return nb::object();
    nb::object met = nb::steal(PySet_New(nullptr));
    if (!met.is_valid())
        raise_current();
    for (nb::handle k : keys) {
        int found = PySet_Contains(met.ptr(), k.ptr());
        if (found < 0)
            raise_current();
        if (found)
            return nb::borrow(k);
        if (PySet_Add(met.ptr(), k.ptr()) != 0)
            raise_current();
    }
    return nb::object();
}

// The type name of the part of `key` that cannot be hashed: the key's own,
// or that of the first component of a tuple that cannot be.
const char* unhashable_part(PyObject* key) {
    if (PyTuple_Check(key)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i) {
            PyObject* part = PyTuple_GET_ITEM(key, i);
            if (PyObject_Hash(part) != -1)
                continue;
            PyErr_Clear();
            return unhashable_part(part);
        }
    }
    return Py_TYPE(key)->tp_name;
}

void refuse_repeated(nb::handle set_name, const std::string& where, nb::handle elements,
                     DataRun::TupleSetAhead* ahead = nullptr) {
    if (elements.is_none())
        return;
    // A Python set lists its elements in the order of their hashes, which
    // changes from run to run for strings: data given by position over the
    // set would meet other elements each time.
    if (PyAnySet_Check(elements.ptr()))
        raise_type_error("Set '" + str_of(set_name) + "'" + where + " is given as " +
                         describe_value(elements) +
                         ", whose order changes from run to run; give its elements as a list "
                         "(or a tuple), in the order the data means them.");
    nb::object unhashable;
    nb::object twice = repeated_element(elements, unhashable, ahead);
    // An element the program cannot keep in a set, or look up by.
    if (unhashable.is_valid())
        raise_type_error("Set '" + str_of(set_name) + "'" + where + " has the element " +
                         repr_of(unhashable) + ", which cannot be a set element (a " +
                         unhashable_part(unhashable.ptr()) +
                         " cannot be hashed): give numbers, strings, or tuples or lists of them.");
    if (twice.is_valid())
        raise_semantic("Set '" + str_of(set_name) + "'" + where + " has the element " +
                       repr_of(twice) + " more than once.");
}

// A set of tuples given as a mapping holds its tuples under "elements".
// Without that key the mapping is read as the list of its keys, which suits
// a mapping keyed by the tuples themselves only: one with another key (a
// misspelt "elements", say), or an empty one, is refused.
void refuse_mapping_without_elements(nb::handle set_name, nb::handle given) {
    if (!given.is_valid() || !is_mapping(given) || node::contains(given, key("elements")))
        return;
    std::vector<nb::object> all;
    bool keyed_by_tuples = true;
    for (nb::handle k : given) {
        all.push_back(nb::borrow(k));
        keyed_by_tuples = keyed_by_tuples && PyTuple_Check(k.ptr());
    }
    if (keyed_by_tuples && !all.empty())
        return;
    std::string keys;
    std::string hint;
    for (size_t i = 0; i < all.size(); ++i) {
        if (hint.empty())
            hint = did_you_mean(all[i], nb::make_tuple("elements"));
        if (i < 3)
            keys += (i ? ", " : "") + repr_of(all[i]);
        else if (i == 3)
            keys += ", ...";
    }
    const bool shown = !all.empty();
    raise_type_error("Set '" + str_of(set_name) +
                     "' is given as a mapping without the key 'elements' (" +
                     (shown ? "its keys: " + keys : std::string("it is empty")) +
                     "), where a list of its tuples or a mapping holding them under 'elements' "
                     "is expected." +
                     hint);
}

// Whether the line of the set of tuples `name` is written by the check of
// its elements (a list of many, read in place there): then its start is
// put in `ahead`. A name that cannot be written leaves the line, and the
// error, to the set's writer.
bool set_line_ahead(nb::handle name, nb::handle elements, DataRun::TupleSetAhead& ahead) {
    if (!PyUnicode_CheckExact(name.ptr()) || !PyList_CheckExact(elements.ptr()) ||
        PyList_GET_SIZE(elements.ptr()) <= kRepeatsInParts)
        return false;
    std::string text;
    try {
        text = program_name(name);
    } catch (nb::python_error&) {
        return false;
    }
    ahead.name = nb::borrow(name);
    ahead.line += text;
    ahead.line += " = ";
    ahead.begin = ahead.line.size();
    return true;
}

} // namespace

void set_element_check(DataRun& run) {
    for (nb::handle decl : run.declarations) {
        run.where->at(-1, decl);
        if (!is_mapping(decl))
            continue;
        nb::object kind = node::opt(decl, "type");
        const Kind k = node::kind_of(kind);
        bool typed = k == Kind::typed_set || k == Kind::typed_set_external;
        bool tuples = k == Kind::set_of_tuples || k == Kind::set_of_tuples_external;
        bool plain = k == Kind::set_declaration;
        bool array = k == Kind::set_of_tuples_array_external;
        if (!typed && !tuples && !plain && !array)
            continue;
        nb::object name = node::opt(decl, "name");
        if (name.is_none())
            continue;
        nb::object given = lookup(run.data, name);
        if (typed) {
            nb::object elements = typed_set_elements(decl, run.data);
            // A number has no elements (the TypeError the interpreter would
            // raise, with the set named), and a text would be read letter
            // by letter.
            if (!is_list_or_tuple(elements) && !PyAnySet_Check(elements.ptr()) &&
                !is_mapping(elements))
                raise_type_error("Set '" + str_of(name) + "' has " + describe_value(elements) +
                                 " as its elements, where a list of them is expected.");
            refuse_repeated(name, "", elements);
        } else if (array) {
            // Each entry of an array of sets is a set of its own.
            if (!given.is_valid() || given.is_none())
                continue;
            if (PyDict_Check(given.ptr())) {
                for (const DictEntry& entry : dict_entry_pairs(given))
                    refuse_repeated(name, " at index " + repr_of(entry.key),
                                    unwrap_elements(entry.value));
            } else if (is_list_or_tuple(given)) {
                std::vector<nb::object> sets = sequence_items(given);
                for (size_t i = 0; i < sets.size(); ++i)
                    refuse_repeated(name, " at position " + std::to_string(i + 1),
                                    unwrap_elements(sets[i]));
            }
        } else if (given.is_valid()) {
            if (tuples)
                refuse_mapping_without_elements(name, given);
            nb::object elements = unwrap_elements(given);
            DataRun::TupleSetAhead ahead;
            const bool write = tuples && set_line_ahead(name, elements, ahead);
            refuse_repeated(name, "", elements, write ? &ahead : nullptr);
            if (ahead.elements.is_valid()) {
                ahead.source = elements;
                ahead.end = ahead.line.size();
                ahead.depth = 1 + ahead.line.literal_depth;
                run.tuple_sets_ahead.push_back(std::move(ahead));
            }
        } else {
            refuse_repeated(name, "", node::opt(decl, "value"));
        }
    }
}

} // namespace zemlo::mip::data
