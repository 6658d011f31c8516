// Input through a descriptor, so that a failed read is an error with its
// reason rather than an early end of file.
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "csv_reader.hpp"
#include "message_text.hpp"

namespace kavor::cli {

std::string input_name(const std::string& path) {
  return path == "-" ? "<stdin>" : printable(path);
}

namespace detail {

fd_buffer::fd_buffer(const std::string& path, const std::string& name)
    : name_(name) {
  if (path == "-") {
    fd_ = 0;
  } else {
    do fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
      throw input_error("cannot open '" + name + "': " + std::strerror(errno));
    owned_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (owned_) ::close(fd_);
    throw input_error(path == "-"
                          ? "standard input is a directory"
                          : "cannot read '" + name + "': it is a directory");
  }
}

fd_buffer::~fd_buffer() {
  if (owned_) ::close(fd_);
}

fd_buffer::int_type fd_buffer::underflow() {
  ssize_t k;
  do k = ::read(fd_, block_, sizeof block_);
  while (k < 0 && errno == EINTR);
  if (k < 0) throw input_error(name_ + ": read error: " + std::strerror(errno));
  if (k == 0) return traits_type::eof();
  setg(block_, block_, block_ + k);
  return traits_type::to_int_type(block_[0]);
}

}  // namespace detail

}  // namespace kavor::cli
