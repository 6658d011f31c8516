// A growing block of output text that formatters write into through a
// pointer: room(n) makes space for n more bytes, advance(end) keeps what was
// written up to end.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace kavor::cli {

class text_buffer {
 public:
  // Space for at least n more bytes; returns where they go.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(size_ + n);
    return data_.get() + size_;
  }
  // Keeps the bytes written up to end (a pointer into the room).
  void advance(char* end) { size_ = std::size_t(end - data_.get()); }
  void append(std::string_view text) {
    char* p = room(text.size());
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    size_ += text.size();
  }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  void grow(std::size_t need) {
    std::size_t cap = capacity_ ? capacity_ : 4096;
    while (cap < need) cap *= 2;
    std::unique_ptr<char[]> more(new char[cap]);
    if (size_) std::memcpy(more.get(), data_.get(), size_);
    data_ = std::move(more);
    capacity_ = cap;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace kavor::cli
