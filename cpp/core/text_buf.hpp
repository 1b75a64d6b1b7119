// A growable byte buffer for long generated text such as data literals.
// Appends of a few bytes are inline stores (std::string goes through an
// out-of-line append and a memcpy call for each). The bytes live in the
// storage of a fresh str object that nothing else sees, grown in place
// (the interpreter's realloc moves a large block by remapping its pages),
// so that a line of many megabytes becomes the program's str without a
// second copy of itself when the text is ASCII, the usual case (any other
// text is decoded into a new str by the caller).
// Needs the GIL, as every use in the generator has.
#pragma once

#include "core/pyutil.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zemlo {

// madvise(advice) over the whole pages that hold [begin, begin + n), on
// Linux (elsewhere nothing); a refusal is no error here (the memory is then
// used as it comes), and errno is left as it was.
inline void advise_pages(const void* begin, size_t n, int advice) {
#if defined(__linux__)
    constexpr size_t kPage = 4096;
    if (n == 0)
        return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~uintptr_t{kPage - 1};
    const uintptr_t last =
        (reinterpret_cast<uintptr_t>(begin) + n + kPage - 1) & ~uintptr_t{kPage - 1};
    const int saved = errno;
    (void)madvise(reinterpret_cast<void*>(first), last - first, advice);
    errno = saved;
#else
    (void)begin;
    (void)n;
    (void)advice;
#endif
}

// Fresh memory is given by the system a page at a time, each page's first
// write a fault of its own: a text of 50 MB takes about 12,800 of them, a
// third of the time it takes to write it. `large_pages_for(object, n)` asks
// for the pages of an object of `n` bytes (4 MiB or more) to be given as
// large pages (2 MiB, one fault each) where the system gives them on request
// (Linux with transparent huge pages in "madvise" mode; in "always" mode
// they come anyway, and where they are off nothing changes). The request
// covers the object's pages and no more: an object its allocator mapped on
// its own stays one mapping (which the allocator can still grow and shrink
// in place, as TextBuf's growth needs), and a large page lies within the
// object but for the ends of its first and last small page. For memory the
// caller writes from its start on: a large page counts whole once written
// to, so the written part holds at most one large page more than it fills,
// and the pages never written cost nothing.
inline constexpr size_t kLargePagesFrom = size_t{4} << 20;
inline void large_pages_for(const void* object, size_t n) {
#if defined(MADV_HUGEPAGE)
    if (n >= kLargePagesFrom)
        advise_pages(object, n, MADV_HUGEPAGE);
#else
    (void)object;
    (void)n;
#endif
}

// Memory below that size is asked for in small pages, a fault each on first
// write. `pages_for_writing(begin, n)` has the system give the pages of
// bytes about to be written in one call instead (Linux 5.14 and later;
// elsewhere nothing happens and the pages fault as before): a fault costs
// about 2.2 us a page here, the call 1.3 us. The range is the caller's to
// write, rounded out to whole pages. (For large pages the call does no
// better than their one fault each, and a call for part of one was
// measured slower.)
inline void pages_for_writing(const void* begin, size_t n) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    advise_pages(begin, n, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)n;
#endif
}

// The items written before a writer of a long literal estimates the rest.
inline constexpr Py_ssize_t kSampleItems = 1024;

class TextBuf {
  public:
    TextBuf() = default;
    ~TextBuf() { Py_XDECREF(str_); }
    TextBuf(TextBuf&& other) noexcept
        : str_(std::exchange(other.str_, nullptr)), data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)), cap_(std::exchange(other.cap_, 0)),
          limit_(std::exchange(other.limit_, 0)),
          literal_depth(std::exchange(other.literal_depth, 0)) {}
    TextBuf& operator=(TextBuf&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(str_);
            str_ = std::exchange(other.str_, nullptr);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            cap_ = std::exchange(other.cap_, 0);
            limit_ = std::exchange(other.limit_, 0);
            literal_depth = std::exchange(other.literal_depth, 0);
        }
        return *this;
    }
    TextBuf(const TextBuf&) = delete;
    TextBuf& operator=(const TextBuf&) = delete;

    size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }

    // Room for `n` more bytes, returned as the place where they go; the
    // writer then hands its end to commit().
    __attribute__((always_inline)) char* room(size_t n) {
        if (limit_ - size_ < n)
            grow(n);
        return data_ + size_;
    }
    void commit(char* end) { size_ = static_cast<size_t>(end - data_); }

    __attribute__((always_inline)) void append(const char* text, size_t n) {
        std::memcpy(room(n), text, n);
        size_ += n;
    }
    __attribute__((always_inline)) TextBuf& operator+=(std::string_view text) {
        append(text.data(), text.size());
        return *this;
    }
    // A string literal: its length is known here.
    template <size_t N> __attribute__((always_inline)) TextBuf& operator+=(const char (&text)[N]) {
        append(text, N - 1);
        return *this;
    }
    __attribute__((always_inline)) TextBuf& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }

    // Drop the text from `n` on (n <= size()).
    void truncate(size_t n) {
        if (n < size_)
            size_ = n;
    }
    void reserve(size_t n) {
        if (n > cap_)
            grow_to(n);
    }
    // After `done` of `total` items, room for the rest at the same rate and a
    // margin (untouched room costs no memory, and is given back at the end), so
    // that a long literal grows once instead of by steps (each step of a
    // block that cannot grow in place is a copy, and the freed blocks stay
    // with the process).
    void expect(size_t done, size_t total) {
        if (done == 0 || total <= done)
            return;
        const double rate = static_cast<double>(size_) / static_cast<double>(done);
        const double rest = rate * static_cast<double>(total - done);
        // A long text's items often grow along it (their numbers gain
        // digits): such a text, in large pages, is given room for twice the
        // rest, so that it does not outgrow it. Its untouched pages cost no
        // memory, and they are given back at the end.
        const double margin =
            static_cast<double>(size_) + 1.3 * rest >= static_cast<double>(kLargePagesFrom) ? 2.0
                                                                                            : 1.3;
        const double want = static_cast<double>(size_) + margin * rest + 64.0;
        if (want < static_cast<double>(PY_SSIZE_T_MAX) / 2)
            reserve(static_cast<size_t>(want));
    }

    // The text, which is_ascii(), as a str: the storage itself, trimmed.
    // The buffer is empty afterwards.
    nb::str take_ascii_str() {
        if (size_ == 0) {
            *this = TextBuf();
            return nb::str("");
        }
        PyObject* s = std::exchange(str_, nullptr);
        const size_t size = size_;
        *this = TextBuf();
        if (PyUnicode_Resize(&s, static_cast<Py_ssize_t>(size)) < 0) {
            Py_XDECREF(s);
            raise_current();
        }
        return nb::steal<nb::str>(s);
    }

    bool is_ascii() const { return is_ascii(data_, size_); }

  private:
    static bool is_ascii(const char* data, size_t n) {
        size_t i = 0;
        unsigned long long any = 0;
        for (; i + 8 <= n; i += 8) {
            unsigned long long word;
            std::memcpy(&word, data + i, 8);
            any |= word;
        }
        for (; i < n; ++i)
            any |= static_cast<unsigned char>(data[i]);
        return (any & 0x8080808080808080ULL) == 0;
    }

    // The window of pages made ready ahead of the writer in a long buffer.
    static constexpr size_t kWindow = size_t{256} << 10, kWindowFrom = size_t{256} << 10;

    // Room for `n` more bytes: a larger buffer where it is short, then the
    // pages up to past them made ready.
    __attribute__((noinline)) void grow(size_t n) {
        if (n > cap_ - size_) {
            if (n > static_cast<size_t>(PY_SSIZE_T_MAX) - 64 - size_)
                raise(PyExc_MemoryError, "generated text too long");
            grow_to(size_ + n);
        }
        advance_window(size_ + n);
    }

    // A buffer of at least `want` bytes (more than it has).
    void grow_to(size_t want) {
        if (want > static_cast<size_t>(PY_SSIZE_T_MAX) - 64)
            raise(PyExc_MemoryError, "generated text too long");
        size_t cap = cap_ + cap_ / 2;
        if (cap < want)
            cap = want;
        if (cap < 64)
            cap = 64;
        if (!str_) {
            str_ = PyUnicode_New(static_cast<Py_ssize_t>(cap), 127);
            if (!str_)
                raise_current();
        } else {
            // A fresh str of one reference is resized in place; on failure
            // it stays as it was.
            PyObject* s = str_;
            if (PyUnicode_Resize(&s, static_cast<Py_ssize_t>(cap)) < 0)
                raise_current();
            str_ = s;
        }
        data_ = static_cast<char*>(PyUnicode_DATA(str_));
        cap_ = cap;
        large_pages_for(str_, static_cast<size_t>(data_ - reinterpret_cast<char*>(str_)) + cap + 1);
    }

    // Makes the pages from the window's end up to past `need` ready, a
    // window at a time, where the buffer is long but below large pages; any
    // other buffer is used whole. At most a window past the text is made
    // ready and not written: its pages go with the room trimmed at the end.
    void advance_window(size_t need) {
        if (cap_ < kWindowFrom || cap_ >= kLargePagesFrom) {
            limit_ = cap_;
            return;
        }
        const size_t from = std::max(limit_, size_);
        const size_t to = std::min(cap_, std::max(need, from) + kWindow);
        pages_for_writing(data_ + from, to - from);
        limit_ = to;
    }

    PyObject* str_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0, cap_ = 0;
    // The end of the pages made ready (cap_ for a short buffer): the writers
    // ask for room below it, and past it grow() makes the next ones ready.
    size_t limit_ = 0;

  public:
    // The deepest bracket nesting that the literal writer has written into
    // this buffer, counted from each of its calls: the program's nesting
    // check passes over a recorded literal knowing its depth.
    int literal_depth = 0;
};

} // namespace zemlo
