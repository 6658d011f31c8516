// kavor-fit's input files: FILE or standard input for "-", read with the
// reason of a failure in the message (a directory, a read error).
#pragma once

#include <istream>
#include <string>

namespace kavor::cli {

// Opens path ("-": standard input) and calls read(stream, name), name being
// the path as shown in messages ("<stdin>" for standard input). Throws
// input_error when the path cannot be opened, is a directory, or a read
// fails.
template <class F>
auto with_input(const std::string& path, F&& read);

// The name under which path appears in messages.
std::string input_name(const std::string& path);

namespace detail {

class fd_buffer : public std::streambuf {
 public:
  fd_buffer(const std::string& path, const std::string& name);
  ~fd_buffer() override;
  fd_buffer(const fd_buffer&) = delete;
  fd_buffer& operator=(const fd_buffer&) = delete;

 protected:
  int_type underflow() override;
  // Large reads go straight into the caller's buffer.
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  // The bytes left in a regular file (0 when unknown).
  std::streamsize showmanyc() override;

 private:
  std::size_t read_some(char* s, std::size_t n);

  int fd_ = -1;
  bool owned_ = false;
  std::string name_;
  char block_[1 << 16];
};

}  // namespace detail

template <class F>
auto with_input(const std::string& path, F&& read) {
  const std::string name = input_name(path);
  detail::fd_buffer buffer(path, name);
  std::istream in(&buffer);
  return read(in, name);
}

}  // namespace kavor::cli
