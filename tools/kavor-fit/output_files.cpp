// Targets resolved with POSIX calls; temporaries made in the folder of the
// file they replace (rename is atomic only within one file system), unnamed
// with O_TMPFILE and named by linkat through /proc/self/fd once written, or
// created named where that is not supported; fsync'ed before the rename.
//
// The signal handler may only make async-signal-safe calls: it walks a fixed
// table of lock-free atomic pointers to the temporaries' names, unlinks each,
// and raises the signal again with its default action restored. A name enters
// the table while the handled signals are blocked, together with the mkstemp
// that creates the file, so no temporary exists that the handler cannot see.
#include "output_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "message_text.hpp"
#include "worker_pool.hpp"
#include "write_behind.hpp"

namespace kavor::cli {

namespace {

// One list serves the installation, the handler's mask and signals_blocked, so a signal added here
// is covered in all three.
constexpr int handled_signals[] = {SIGINT,  SIGTERM, SIGHUP,
                                   SIGQUIT, SIGPIPE, SIGXFSZ};

constexpr int table_size = 4096;
// A null entry is a free slot. Any other entry owns a heap copy of a name, made by claim_slot and
// freed by release_slot.
std::atomic<char*> temp_table[table_size];
// An atomic built on a lock could hang the handler if the signal arrived while the interrupted
// code held that lock.
static_assert(std::atomic<char*>::is_always_lock_free);

extern "C" void remove_temporaries_and_reraise(int sig) {
  const int saved = errno;
  // The names are only read, not freed, because delete[] is not async-signal-safe.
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

// Holds the handled signals back for one scope. The destructor restores the earlier mask instead
// of unblocking, so signals the caller had blocked stay blocked.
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
  // The slot needs its own copy, as the caller's string may move or change. Failure is reported as
  // -1 rather than thrown, so that stage() can still remove the file it has just created.
  char* copy = new (std::nothrow) char[name.size() + 1];
  if (copy == nullptr) return -1;
  std::memcpy(copy, name.c_str(), name.size() + 1);
  for (int i = 0; i < table_size; ++i) {
    // Reset on each round, because a failed exchange stores the slot's current pointer here.
    char* expected = nullptr;
    if (temp_table[i].compare_exchange_strong(expected, copy)) return i;
  }
  delete[] copy;
  return -1;
}

void release_slot(int i) {
  // The slot is emptied before the name is freed, so a handler that starts in between finds null
  // and not a dangling pointer.
  if (i >= 0) delete[] temp_table[i].exchange(nullptr);
}

// Purely textual: "a/b.csv" gives "a", "b.csv" gives "." and "/b.csv" gives "/".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A path ending in a slash gives an empty name, which add() refuses.
std::string name_in_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string read_link(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t k = ::readlink(path.c_str(), buf.data(), buf.size());
    if (k < 0) return {};
    // readlink cuts long targets without an error, so a completely filled buffer may hold only
    // part of one; it is doubled and the link read again.
    if (std::size_t(k) < buf.size()) return buf.substr(0, std::size_t(k));
    buf.resize(buf.size() * 2);
  }
}

// This host's name as temporaries carry it: letters, digits and '-' only.
const std::string& host_tag() {
  static const std::string tag = [] {
    char buf[HOST_NAME_MAX + 1] = {};
    std::string t;
    if (::gethostname(buf, sizeof buf - 1) == 0)
      for (const char* p = buf; *p != '\0' && t.size() < 32; ++p) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-';
        t += keep ? c : '_';
      }
    return t.empty() ? std::string("host") : t;
  }();
  return tag;
}

// ".NAME.tmp.": how the temporaries of NAME (cut to 150 bytes) begin.
std::string temp_prefix(const std::string& file) {
  const std::string base = name_in_folder(file);
  std::string prefix(1, '.');
  prefix.append(base, 0, std::min<std::size_t>(base.size(), 150));
  prefix += ".tmp.";
  return prefix;
}

// Makes a new temporary for file: its name is the prefix, host, process id
// and six random characters; make(name) creates it and returns 0 or an
// errno (EEXIST: another name is tried). The name enters the signal
// handler's table together, with the handled signals blocked. Returns the
// name, or "" with errno set.
template <class Make>
std::string new_temporary(const std::string& file, int& slot, Make make) {
  static std::mt19937_64 random{std::random_device{}()};
  static const char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string stem = folder_of(file) + "/" + temp_prefix(file) +
                           host_tag() + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int k = 0; k < 6; ++k) name += letters[random() % 62];
    signals_blocked block;
    const int err = make(name);
    if (err == EEXIST) continue;
    if (err != 0) {
      errno = err;
      return {};
    }
    slot = claim_slot(name);
    if (slot < 0) {
      ::unlink(name.c_str());
      throw std::bad_alloc();
    }
    return name;
  }
  errno = EEXIST;
  return {};
}

// Removes from folder the temporaries that a process of this host left
// (killed before it could) for any of the names with these prefixes: those
// of a process that is gone, owned by this user.
void remove_stale_temporaries(const std::string& folder,
                              const std::set<std::string>& prefixes) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  const std::string host = host_tag() + ".";
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const std::size_t tmp = name.rfind(".tmp.");
    if (name[0] != '.' || tmp == std::string::npos ||
        prefixes.count(name.substr(0, tmp + 5)) == 0)
      continue;
    // HOST.PID.XXXXXX after the prefix.
    const std::string rest = name.substr(tmp + 5);
    if (!rest.starts_with(host)) continue;
    const std::string tail = rest.substr(host.size());
    const std::size_t dot = tail.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 9 ||
        tail.size() - dot != 7 || tail.find_first_not_of("0123456789") != dot)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(tail.substr(0, dot)));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      ::unlink(path.c_str());
  }
  ::closedir(d);
}

// The inode flags of path (FS_IOC_GETFLAGS), 0 when they cannot be read.
int inode_flags(const std::string& path, bool directory) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                               (directory ? O_DIRECTORY : O_NOFOLLOW));
  if (fd < 0) return 0;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  return flags;
}

// Whether this process may remove others' files from a sticky directory.
bool has_fowner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return ((data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1) != 0;
}

mode_t new_file_mode() {
  static const mode_t mode = [] {
    // The mask can only be read by setting it, so it is zero for a moment and then put back. A
    // mask of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

class fd_sink final : public text_sink {
 public:
  // new_file: fd is a new regular file, whose pages are sent to the disk as
  // it grows (write_behind.hpp).
  fd_sink(int fd, std::string name, bool new_file = false)
      : fd_(fd), name_(std::move(name)) {
    if (new_file) behind_.emplace(fd);
  }
  void write(std::string_view text) override {
    write_fd(fd_, text, name_);
    written_ += text.size();
    if (behind_) behind_->written_up_to(written_);
  }

 private:
  int fd_;
  std::string name_;
  std::size_t written_ = 0;
  std::optional<write_behind> behind_;
};

// Drops the page cache of the file a staged target replaces, on a thread of
// its own while the new text is made: the cached pages of the old file are
// freed then, beside the formatting, rather than at its removal after the
// rename, when the run waits for it (0.04 s a GB here). The file itself is
// not changed (dirty pages are only started on their way to the disk), and a
// file that cannot be opened for reading is left as it is.
class old_cache_dropper {
 public:
  explicit old_cache_dropper(const std::string& file) {
    try {
      thread_ = signal_free_thread([file] {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY |
                                                O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      });
    } catch (const std::exception&) {  // no thread: the cache stays
    }
  }
  ~old_cache_dropper() {
    if (thread_.joinable()) thread_.join();
  }
  old_cache_dropper(const old_cache_dropper&) = delete;
  old_cache_dropper& operator=(const old_cache_dropper&) = delete;

 private:
  std::thread thread_;
};

// Unlike quoted(), this does not shorten, so a long path appears whole in the message.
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

// Running out of memory becomes an error that names the option; other exceptions pass through
// unchanged.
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
                  const output_set::producer& make, bool new_file) {
  try {
    fd_sink sink(fd, shown(path), new_file);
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
    // Blocks the other handled signals during the handler, so a second one cannot interrupt the
    // removal.
    sa.sa_mask = handled_set();
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

void write_fd(int fd, std::string_view text, const std::string& name) {
  std::size_t done = 0;
  // write may take only part of the text: if 4 of 10 bytes go out, the next round offers the 6
  // from offset 4. Empty text makes no call.
  while (done < text.size()) {
    const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
    if (k < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in for the reason.
    if (k <= 0)
      throw std::runtime_error("cannot write " + name + ": " +
                               std::strerror(k < 0 ? errno : EIO));
    done += std::size_t(k);
  }
}

output_set::~output_set() {
  for (target& t : targets_) {
    if (!t.temp.empty()) {
      ::unlink(t.temp.c_str());
      release_slot(t.slot);
    }
    if (!t.backup.empty()) {
      ::unlink(t.backup.c_str());
      release_slot(t.backup_slot);
    }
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
    struct stat out {};
    if (::fstat(1, &out) == 0 && S_ISREG(out.st_mode)) {
      t.exists = true;
      t.dev = out.st_dev;
      t.ino = out.st_ino;
    }
    check_inputs(t.option, t.path, t);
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
  check_inputs(option, path, t);
  targets_.push_back(std::move(t));
}

void output_set::check_inputs(const std::string& option,
                              const std::string& path, const target& t) const {
  for (const input& i : inputs_)
    if (t.exists && t.dev == i.dev && t.ino == i.ino)
      throw target_conflict(option + " " + shown(path) + " names " + i.option +
                            " " + shown(i.path) +
                            ": an output may not replace an input");
}

void output_set::add_input(const std::string& option, const std::string& path) {
  struct stat st {};
  const bool found =
      path == "-" ? ::fstat(0, &st) == 0 : ::stat(path.c_str(), &st) == 0;
  if (!found || !S_ISREG(st.st_mode)) return;  // a pipe, a device: not kept
  inputs_.push_back({option, path, st.st_dev, st.st_ino});
  for (const target& t : targets_) check_inputs(t.option, t.path, t);
}

bool output_set::uses_standard_output() const {
  for (const target& t : targets_)
    if (t.how == kind::standard_output) return true;
  return false;
}

void output_set::stage(target& t) {
  const std::string folder = folder_of(t.file);
  // Unnamed while it is written where the file system allows it (naming it
  // goes through /proc/self/fd), else named from the start.
  int fd = -1;
  if (::access("/proc/self/fd", X_OK) == 0)
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  if (!unnamed)
    t.temp = new_temporary(t.file, t.slot, [&](const std::string& name) {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      return fd < 0 ? errno : 0;
    });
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
  {
    std::optional<old_cache_dropper> drop;
    if (t.exists) drop.emplace(t.file);
    produce_into(fd, t.option, t.path, t.make, true);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    err = errno;
    ::close(fd);
    cannot_write(t.option, t.path,
                 std::string("fsync failed: ") + std::strerror(err));
  }
  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    t.temp = new_temporary(t.file, t.slot, [&](const std::string& name) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(),
                      AT_SYMLINK_FOLLOW) != 0
                 ? errno
                 : 0;
    });
    if (t.temp.empty()) {
      err = errno;
      ::close(fd);
      cannot_write(t.option, t.path,
                   "cannot name the temporary file in " + shown(folder) + ": " +
                       std::strerror(err));
    }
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
  std::map<std::string, std::set<std::string>> prefixes;  // by folder
  for (const target& t : targets_)
    if (t.how == kind::staged)
      prefixes[folder_of(t.file)].insert(temp_prefix(t.file));
  for (const auto& [folder, names] : prefixes)
    remove_stale_temporaries(folder, names);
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

void output_set::check_before_rename(const target& t) const {
  const std::string folder = folder_of(t.file);
  const int folder_flags = inode_flags(folder, true);
  if (folder_flags & FS_IMMUTABLE_FL)
    cannot_write(t.option, t.path,
                 "directory " + shown(folder) + " is immutable (chattr +i)");
  if (folder_flags & FS_APPEND_FL)
    cannot_write(t.option, t.path,
                 "directory " + shown(folder) +
                     " is append-only (chattr +a): no file in it can be "
                     "replaced");
  struct stat st {};
  if (::lstat(t.file.c_str(), &st) != 0) return;  // a new file
  if (S_ISDIR(st.st_mode)) cannot_write(t.option, t.path, "it is a directory");
  const int flags = inode_flags(t.file, false);
  if (flags & FS_IMMUTABLE_FL)
    cannot_write(t.option, t.path,
                 "the file is immutable (chattr +i): it cannot be replaced");
  if (flags & FS_APPEND_FL)
    cannot_write(t.option, t.path,
                 "the file is append-only (chattr +a): it cannot be replaced");
  struct stat ds {};
  if (::stat(folder.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) &&
      st.st_uid != ::geteuid() && ds.st_uid != ::geteuid() && !has_fowner())
    cannot_write(t.option, t.path,
                 "the file belongs to another user (uid " +
                     std::to_string(st.st_uid) + ") in the sticky directory " +
                     shown(folder) + ", where only its owner may replace it");
}

void output_set::roll_back(std::size_t done,
                           const std::vector<std::size_t>& order) {
  for (std::size_t k = done; k-- > 0;) {
    target& t = targets_[order[k]];
    if (!t.backup.empty()) {
      if (::rename(t.backup.c_str(), t.file.c_str()) == 0) {
        release_slot(t.backup_slot);
        t.backup_slot = -1;
        t.backup.clear();
      }
    } else {
      ::unlink(t.file.c_str());  // it did not exist before
    }
  }
}

void output_set::commit() {
  // Whatever would make a rename fail is found before the first one.
  for (const target& t : targets_)
    if (!t.temp.empty()) check_before_rename(t);
  // A link to each file replaced, to put it back should a rename fail all
  // the same. A file that cannot be linked is replaced last.
  std::vector<std::size_t> order, unlinked;
  for (std::size_t k = 0; k < targets_.size(); ++k) {
    target& t = targets_[k];
    if (t.temp.empty()) continue;
    struct stat st {};
    if (::lstat(t.file.c_str(), &st) == 0) {
      t.backup =
          new_temporary(t.file, t.backup_slot, [&](const std::string& n) {
            return ::link(t.file.c_str(), n.c_str()) != 0 ? errno : 0;
          });
      if (t.backup.empty()) {
        unlinked.push_back(k);
        continue;
      }
    }
    order.push_back(k);
  }
  order.insert(order.end(), unlinked.begin(), unlinked.end());
  {
    // No signal handler runs between the renames.
    signals_blocked block;
    for (std::size_t k = 0; k < order.size(); ++k) {
      target& t = targets_[order[k]];
      if (::rename(t.temp.c_str(), t.file.c_str()) != 0) {
        const int err = errno;
        roll_back(k, order);
        for (std::size_t j = 0; j < k; ++j) {
          target& r = targets_[order[j]];
          release_slot(r.slot);
          r.slot = -1;
          r.temp.clear();
        }
        cannot_write(t.option, t.path,
                     std::string("rename failed: ") + std::strerror(err) +
                         (k == 0 ? ""
                                 : "; the outputs already replaced were "
                                   "put back"));
      }
    }
    for (const std::size_t k : order) {
      target& t = targets_[k];
      release_slot(t.slot);
      t.slot = -1;
      t.temp.clear();
    }
  }
  for (target& t : targets_)
    if (!t.backup.empty()) {
      ::unlink(t.backup.c_str());
      release_slot(t.backup_slot);
      t.backup_slot = -1;
      t.backup.clear();
    }
}

}  // namespace kavor::cli
