// Targets resolved with POSIX calls; temporaries made by mkstemp in the
// folder of the file they replace (rename is atomic only within one file
// system), fsync'ed before the rename.
//
// The signal handler may only make async-signal-safe calls: it walks a fixed
// table of lock-free atomic pointers to the temporaries' names, unlinks each,
// and raises the signal again with its default action restored. A name enters
// the table while the handled signals are blocked, together with the mkstemp
// that creates the file, so no temporary exists that the handler cannot see.
#include "output_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "message_text.hpp"

namespace kavor::cli {

namespace {

constexpr int handled_signals[] = {SIGINT,  SIGTERM, SIGHUP,
                                   SIGQUIT, SIGPIPE, SIGXFSZ};

constexpr int table_size = 4096;
std::atomic<char*> temp_table[table_size];
static_assert(std::atomic<char*>::is_always_lock_free);

extern "C" void remove_temporaries_and_reraise(int sig) {
  const int saved = errno;
  for (auto& slot : temp_table)
    if (char* name = slot.load()) ::unlink(name);
  errno = saved;
  // SA_RESETHAND has restored the default action; the signal stays blocked
  // until the handler returns and then takes that action.
  ::raise(sig);
}

sigset_t handled_set() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : handled_signals) sigaddset(&s, sig);
  return s;
}

class signals_blocked {
 public:
  signals_blocked() {
    const sigset_t s = handled_set();
    ::sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~signals_blocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

 private:
  sigset_t old_;
};

// Enters name into the table; -1 when the table is full.
int claim_slot(const std::string& name) {
  char* copy = new (std::nothrow) char[name.size() + 1];
  if (copy == nullptr) return -1;
  std::memcpy(copy, name.c_str(), name.size() + 1);
  for (int i = 0; i < table_size; ++i) {
    char* expected = nullptr;
    if (temp_table[i].compare_exchange_strong(expected, copy)) return i;
  }
  delete[] copy;
  return -1;
}

void release_slot(int i) {
  if (i >= 0) delete[] temp_table[i].exchange(nullptr);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string read_link(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t k = ::readlink(path.c_str(), buf.data(), buf.size());
    if (k < 0) return {};
    if (std::size_t(k) < buf.size()) return buf.substr(0, std::size_t(k));
    buf.resize(buf.size() * 2);
  }
}

mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

class fd_sink final : public text_sink {
 public:
  // write_behind: fd is a new regular file, whose pages are sent to the
  // disk as it grows, so that the fsync before the rename does not have
  // to write a large output all at once after it is made.
  fd_sink(int fd, std::string name, bool write_behind = false)
      : fd_(fd), name_(std::move(name)), write_behind_(write_behind) {}
  void write(std::string_view text) override {
    write_fd(fd_, text, name_);
    written_ += text.size();
#ifdef SYNC_FILE_RANGE_WRITE
    if (write_behind_ && written_ - sent_ >= write_behind_step) {
      // Only a hint (it starts the writes and does not wait for them): the
      // fsync still makes the data durable.
      (void)::sync_file_range(fd_, off_t(sent_), off_t(written_ - sent_),
                              SYNC_FILE_RANGE_WRITE);
      sent_ = written_;
    }
#endif
  }

 private:
  static constexpr std::size_t write_behind_step = std::size_t(8) << 20;
  int fd_;
  std::string name_;
  bool write_behind_;
  std::size_t written_ = 0, sent_ = 0;
};

std::string shown(const std::string& path) {
  std::string out(1, '\'');
  out += printable(path);
  out += '\'';
  return out;
}

[[noreturn]] void cannot_write(const std::string& option,
                               const std::string& path,
                               const std::string& why) {
  throw std::runtime_error("cannot write " + shown(path) + " (" + option +
                           "): " + why);
}

void run_producer(const std::string& option, const output_set::producer& make,
                  text_sink& sink) {
  try {
    make(sink);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("out of memory while writing the " + option +
                             " output");
  }
}

// Runs the producer into fd, which is closed when it throws.
void produce_into(int fd, const std::string& option, const std::string& path,
                  const output_set::producer& make, bool write_behind) {
  try {
    fd_sink sink(fd, shown(path), write_behind);
    run_producer(option, make, sink);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

void remove_temporaries_on_signals() {
  for (int sig : handled_signals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries_and_reraise;
    sa.sa_mask = handled_set();
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

void write_fd(int fd, std::string_view text, const std::string& name) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0)
      throw std::runtime_error("cannot write " + name + ": " +
                               std::strerror(k < 0 ? errno : EIO));
    done += std::size_t(k);
  }
}

output_set::~output_set() {
  for (target& t : targets_)
    if (!t.temp.empty()) {
      ::unlink(t.temp.c_str());
      release_slot(t.slot);
    }
}

void output_set::add(const std::string& option, const std::string& path,
                     producer make) {
  target t;
  t.option = option;
  t.path = path;
  t.make = std::move(make);
  if (path == "-") {
    for (const target& o : targets_)
      if (o.how == kind::standard_output)
        throw target_conflict(o.option + " and " + option +
                              " both write standard output");
    t.how = kind::standard_output;
    targets_.push_back(std::move(t));
    return;
  }
  if (path.empty()) cannot_write(option, path, "the path is empty");

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) cannot_write(option, path, "it is a directory");
    t.exists = true;
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    struct stat out {};
    if (!S_ISREG(st.st_mode)) {
      if (::access(path.c_str(), W_OK) != 0)
        cannot_write(option, path, std::strerror(errno));
      t.how = kind::in_place;
    } else if (::fstat(1, &out) == 0 && S_ISREG(out.st_mode) &&
               out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
      t.how = kind::standard_output;  // the file standard output goes to
    } else {
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) cannot_write(option, path, std::strerror(errno));
      t.file = real;
      std::free(real);
      struct stat check {};
      if (::stat(t.file.c_str(), &check) != 0 || check.st_dev != st.st_dev ||
          check.st_ino != st.st_ino)
        cannot_write(option, path, "the file it names cannot be resolved");
      t.mode = st.st_mode & 07777;
      t.uid = st.st_uid;
      t.gid = st.st_gid;
    }
  } else if (errno == ENOENT) {
    // A new file, or a symbolic link (chain) to a file not there yet: the
    // file to create is where the last link points.
    std::string p = path;
    for (int hops = 0;; ++hops) {
      struct stat l {};
      if (::lstat(p.c_str(), &l) != 0 || !S_ISLNK(l.st_mode)) break;
      if (hops == 40)
        cannot_write(option, path, "too many levels of symbolic links");
      const std::string link = read_link(p);
      if (link.empty()) cannot_write(option, path, std::strerror(errno));
      p = link.front() == '/' ? link : folder_of(p) + "/" + link;
    }
    const std::string base = name_in_folder(p);
    if (base.empty() || base == "." || base == "..")
      cannot_write(option, path, "it does not name a file");
    const std::string folder = folder_of(p);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr)
      cannot_write(option, path,
                   "directory " + shown(folder) + ": " + std::strerror(errno));
    const std::string real_folder = real;
    std::free(real);
    t.file = (real_folder == "/" ? "" : real_folder) + "/" + base;
  } else {
    cannot_write(option, path, std::strerror(errno));
  }
  if (t.how == kind::staged) {
    const std::string folder = folder_of(t.file);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      cannot_write(option, path,
                   "directory " + shown(folder) + ": " + std::strerror(errno));
  }

  for (const target& o : targets_) {
    if (o.how == kind::standard_output && t.how == kind::standard_output)
      throw target_conflict(o.option + " and " + option +
                            " both write standard output");
    if (o.how == kind::standard_output || t.how == kind::standard_output)
      continue;
    const bool same =
        (t.exists && o.exists && t.dev == o.dev && t.ino == o.ino) ||
        (t.how == kind::staged && o.how == kind::staged && t.file == o.file);
    if (same)
      throw target_conflict(o.option + " and " + option + " both write " +
                            shown(path));
  }
  targets_.push_back(std::move(t));
}

bool output_set::uses_standard_output() const {
  for (const target& t : targets_)
    if (t.how == kind::standard_output) return true;
  return false;
}

void output_set::stage(target& t) {
  const std::string folder = folder_of(t.file);
  std::string base = name_in_folder(t.file);
  if (base.size() > 200) base.resize(200);  // room for the suffix
  std::string temp = folder + "/." + base + ".tmp.XXXXXX";
  int fd = -1;
  {
    signals_blocked block;
    fd = ::mkstemp(temp.data());
    if (fd >= 0) {
      t.slot = claim_slot(temp);
      if (t.slot < 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw std::bad_alloc();
      }
      t.temp = temp;
    }
  }
  if (fd < 0)
    cannot_write(t.option, t.path,
                 "cannot create a temporary file in " + shown(folder) + ": " +
                     std::strerror(errno));
  int err = 0;
  if (t.exists) {
    if (t.uid != ::geteuid() || t.gid != ::getegid())
      (void)!::fchown(fd, t.uid, t.gid);  // kept where allowed
    if (::fchmod(fd, t.mode) != 0) err = errno;
  } else if (::fchmod(fd, new_file_mode()) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::close(fd);
    cannot_write(
        t.option, t.path,
        std::string("cannot set the permissions: ") + std::strerror(err));
  }
  produce_into(fd, t.option, t.path, t.make, true);
  if (::fsync(fd) != 0 && errno != EINVAL) {
    err = errno;
    ::close(fd);
    cannot_write(t.option, t.path,
                 std::string("fsync failed: ") + std::strerror(err));
  }
  if (::close(fd) != 0)
    cannot_write(t.option, t.path,
                 std::string("close failed: ") + std::strerror(errno));
}

void output_set::write_in_place(target& t) {
  struct stat st {};
  int fd = -1;
  if (::stat(t.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (t.path.size() >= sizeof addr.sun_path)
      cannot_write(t.option, t.path, "the socket's path is too long");
    std::memcpy(addr.sun_path, t.path.c_str(), t.path.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      fd = -1;
    }
  } else {
    do fd = ::open(t.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) cannot_write(t.option, t.path, std::strerror(errno));
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    ::close(fd);
    cannot_write(t.option, t.path,
                 "it was replaced by a file or directory during the run");
  }
  produce_into(fd, t.option, t.path, t.make, false);
  if (::close(fd) != 0 && errno != EINTR)
    cannot_write(t.option, t.path,
                 std::string("close failed: ") + std::strerror(errno));
}

void output_set::write() {
  for (target& t : targets_)
    if (t.how == kind::staged) stage(t);
  for (target& t : targets_)
    if (t.how == kind::in_place) write_in_place(t);
  for (target& t : targets_)
    if (t.how == kind::standard_output) {
      fd_sink sink(1, "standard output");
      run_producer(t.option, t.make, sink);
    }
}

void output_set::commit() {
  // A directory that appeared at a target since add() would fail its rename
  // after others were done: check them all first.
  for (const target& t : targets_) {
    struct stat st {};
    if (!t.temp.empty() && ::lstat(t.file.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
      cannot_write(t.option, t.path, "it is a directory");
  }
  for (target& t : targets_) {
    if (t.temp.empty()) continue;
    if (::rename(t.temp.c_str(), t.file.c_str()) != 0)
      cannot_write(t.option, t.path,
                   std::string("rename failed: ") + std::strerror(errno));
    release_slot(t.slot);
    t.slot = -1;
    t.temp.clear();
  }
}

}  // namespace kavor::cli
