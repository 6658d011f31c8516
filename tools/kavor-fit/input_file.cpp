// Input through a descriptor, so that a failed read is an error with its
// reason rather than an early end of file.
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "csv_reader.hpp"
#include "message_text.hpp"

namespace kavor::cli {

// Reads a file or standard input through a stream buffer over a descriptor, throwing input_error
// where an ordinary stream would merely stop. The constructor opens and checks the input;
// underflow and xsgetn then both draw on read_some and so share the descriptor's offset, which is
// why a bulk read first uses up the buffered block.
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
    // The destructor does not run when the constructor throws, so a descriptor opened here is
    // closed by hand.
    if (owned_) ::close(fd_);
    throw input_error(path == "-"
                          ? "standard input is a directory"
                          : "cannot read '" + name + "': it is a directory");
  }
}

fd_buffer::~fd_buffer() {
  if (owned_) ::close(fd_);
}

std::size_t fd_buffer::read_some(char* s, std::size_t n) {
  ssize_t k;
  // A read interrupted by a signal is repeated. Fewer than n bytes is a normal result, and 0 means
  // the end of the input.
  do k = ::read(fd_, s, n);
  while (k < 0 && errno == EINTR);
  if (k < 0) throw input_error(name_ + ": read error: " + std::strerror(errno));
  return std::size_t(k);
}

fd_buffer::int_type fd_buffer::underflow() {
  const std::size_t k = read_some(block_, sizeof block_);
  if (k == 0) return traits_type::eof();
  setg(block_, block_, block_ + k);
  // to_int_type keeps a byte 0xFF distinct from eof().
  return traits_type::to_int_type(block_[0]);
}

std::streamsize fd_buffer::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = std::min<std::streamsize>(n, egptr() - gptr());
  if (done > 0) {
    std::memcpy(s, gptr(), std::size_t(done));
    gbump(int(done));
  }
  // The buffered block is used up by now, so the rest can come from the descriptor in order; short
  // reads are repeated until n bytes or the end.
  while (done < n) {
    const std::size_t k = read_some(s + done, std::size_t(n - done));
    if (k == 0) break;
    done += std::streamsize(k);
  }
  return done;
}

std::streamsize fd_buffer::showmanyc() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // The offset counts what has been read already: after one full block of a 100000-byte file,
  // 100000 - 65536 = 34464 bytes are left.
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return at < 0 || at > st.st_size ? 0 : std::streamsize(st.st_size - at);
}

}  // namespace detail

}  // namespace kavor::cli
