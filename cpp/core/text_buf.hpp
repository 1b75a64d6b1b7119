// A growable byte buffer for long generated text such as data literals.
// Appends of a few bytes are inline stores (std::string goes through an
// out-of-line append and a memcpy call for each), and the buffer grows
// through realloc, which moves a large block by remapping its pages instead
// of copying it, so a line of many megabytes never holds two copies of
// itself while it grows.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace zemlo {

class TextBuf {
  public:
    TextBuf() = default;
    ~TextBuf() { std::free(data_); }
    TextBuf(TextBuf&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          cap_(std::exchange(other.cap_, 0)), literal_depth(std::exchange(other.literal_depth, 0)) {
    }
    TextBuf& operator=(TextBuf&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            cap_ = std::exchange(other.cap_, 0);
            literal_depth = std::exchange(other.literal_depth, 0);
        }
        return *this;
    }
    TextBuf(const TextBuf&) = delete;
    TextBuf& operator=(const TextBuf&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return data_; }
    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }

    // Room for `n` more bytes, returned as the place where they go; the
    // writer then hands its end to commit().
    __attribute__((always_inline)) char* room(size_t n) {
        if (cap_ - size_ < n)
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
    __attribute__((always_inline)) TextBuf& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }
    void push_back(char c) { *this += c; }

    // Drop the text from `n` on (n <= size()).
    void truncate(size_t n) {
        if (n < size_)
            size_ = n;
    }
    void reserve(size_t n) {
        if (n > cap_)
            grow(n - size_);
    }
    // Give back the unused room (a large block shrinks in place).
    void shrink_to_fit() {
        if (cap_ > size_ + 64 && size_ > 0) {
            if (void* p = std::realloc(data_, size_)) {
                data_ = static_cast<char*>(p);
                cap_ = size_;
            }
        }
    }

  private:
    __attribute__((noinline)) void grow(size_t n) {
        size_t want = size_ + n;
        if (want < size_)
            throw std::bad_alloc();
        size_t cap = cap_ + cap_ / 2;
        if (cap < want)
            cap = want;
        if (cap < 64)
            cap = 64;
        void* p = std::realloc(data_, cap);
        if (!p)
            throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        cap_ = cap;
    }

    char* data_ = nullptr;
    size_t size_ = 0, cap_ = 0;

  public:
    // The deepest bracket nesting that the literal writer has written into
    // this buffer, counted from each of its calls: the program's nesting
    // check passes over a recorded literal knowing its depth.
    int literal_depth = 0;
};

} // namespace zemlo
