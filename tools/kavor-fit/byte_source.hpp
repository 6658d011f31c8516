// The input bytes of the CSV reader, a block at a time, with bytes read ahead
// put back in front and whole lines handed out for the plain-line parser.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>

namespace kavor::cli {

class byte_source {
 public:
  static constexpr int end_of_input = -1;

  explicit byte_source(std::istream& s) : in_(s.rdbuf()) {}

  int peek() {
    if (pos_ == end_ && !fill()) return end_of_input;
    return static_cast<unsigned char>(data_[pos_]);
  }
  int get() {
    const int c = peek();
    if (c != end_of_input) ++pos_;
    return c;
  }
  // The bytes available now (empty at the end of the input), and
  // consuming n of them.
  std::string_view chunk() {
    if (pos_ == end_ && !fill()) return {};
    return available();
  }
  void skip(std::size_t n) { pos_ += n; }
  // Puts text back in front of what is left.
  void put_back(std::string text) {
    text.append(data_, pos_, end_ - pos_);
    end_ = text.size();
    data_ = std::move(text);
    pos_ = 0;
  }

  // About how many bytes are left to read (those the stream can tell of).
  std::size_t left() const {
    const std::streamsize more = in_ && !at_end_ ? in_->in_avail() : 0;
    return end_ - pos_ + std::size_t(std::max<std::streamsize>(more, 0));
  }

  // The bytes available from here up to the end of the last whole line
  // among them: its line end is a LF, or a CR that is not the last byte (a
  // LF may follow it in the next block). More blocks are read while fewer
  // than max_line bytes hold no whole line; empty when none is found (the
  // end of the input, or a longer line).
  std::string_view whole_lines(std::size_t max_line) {
    while (true) {
      const std::string_view a = chunk();
      std::size_t k = a.size();
      while (k > 0 && !(a[k - 1] == '\n' || (a[k - 1] == '\r' && k < a.size())))
        --k;
      if (k > 0) return a.substr(0, k);
      if (a.empty() || a.size() >= max_line || !extend()) return {};
    }
  }

 private:
  std::string_view available() const {
    return std::string_view(data_).substr(pos_, end_ - pos_);
  }

  // Reads the next block in place of the consumed one.
  bool fill() {
    pos_ = end_ = 0;
    return read_more();
  }
  // Reads the next block after the bytes not consumed yet, which move to
  // the front.
  bool extend() {
    std::memmove(data_.data(), data_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    return read_more();
  }
  bool read_more() {
    if (at_end_ || in_ == nullptr) return false;
    // Small blocks until the stream fills one (small inputs), then larger
    // ones, into the room the buffer has (it grows when that is less than
    // half a block).
    const std::size_t block = filled_ ? large_block : small_block;
    if (data_.size() < end_ + block / 2) data_.resize(end_ + block);
    const std::size_t room = data_.size() - end_;
    const std::streamsize k =
        in_->sgetn(data_.data() + end_, std::streamsize(room));
    if (k <= 0) {
      at_end_ = true;
      return false;
    }
    end_ += std::size_t(k);
    filled_ = std::size_t(k) == room;
    return true;
  }

  static constexpr std::size_t small_block = 1 << 16, large_block = 1 << 22;
  std::streambuf* in_;
  std::string data_;  // bytes [pos_, end_) not consumed yet
  std::size_t pos_ = 0, end_ = 0;
  bool at_end_ = false;
  bool filled_ = false;  // the last read filled the room it had
};

}  // namespace kavor::cli
