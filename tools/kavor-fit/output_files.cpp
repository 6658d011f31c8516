// Temporary-then-rename output with POSIX calls: mkstemp in the target's
// folder (rename is atomic only within one file system), the permissions a
// plain open would give, fsync before the rename.
#include "output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kavor::cli {

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int err) {
  throw std::runtime_error("cannot write '" + path + "': " + what + ": " +
                           std::strerror(err));
}

}  // namespace

staged_outputs::~staged_outputs() {
  for (const entry& e : staged_) ::unlink(e.temp.c_str());
}

void staged_outputs::stage(const std::string& path,
                           const std::string& content) {
  const std::size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) fail(path, "not a file name", EISDIR);
  std::string temp = dir + "." + base + ".tmp.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail(path, "cannot create a temporary file", errno);
  staged_.push_back({path, temp});

  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t k = ::write(fd, content.data() + done, content.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      const int err = k < 0 ? errno : EIO;
      ::close(fd);
      fail(path, "write failed", err);
    }
    done += std::size_t(k);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int err = errno;
    ::close(fd);
    fail(path, "fsync failed", err);
  }
  if (::close(fd) != 0) fail(path, "close failed", errno);
}

void staged_outputs::commit() {
  while (!staged_.empty()) {
    const entry& e = staged_.front();
    if (::rename(e.temp.c_str(), e.target.c_str()) != 0)
      fail(e.target, "rename failed", errno);
    staged_.erase(staged_.begin());
  }
}

}  // namespace kavor::cli
