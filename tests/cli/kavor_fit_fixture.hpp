// Running kavor-fit as a program from a test: a fresh directory per test,
// the tool started by fork and exec (no shell, so any byte may appear in a
// file name), its exit status or signal and what it printed.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kavor_fit_test {

namespace fs = std::filesystem;

// Sanitizers reserve terabytes of address space, so a limit on it cannot be
// used under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

struct result {
  int status = -1;  // exit status, -1 when ended by a signal
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out, err;
  double cpu_seconds = 0.0;  // user and system time it took
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

inline std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string s; std::getline(in, s, ',');) f.push_back(s);
  return f;
}

// How to start the tool: its arguments, and where its standard streams go
// (a path, or a descriptor of the test when >= 0), optionally with a limit
// on its address space.
struct launch {
  std::vector<std::string> args;
  std::string in = "/dev/null";
  int in_fd = -1;
  std::string out, err;  // empty: files in the test's directory
  int out_fd = -1;
  rlim_t address_space = 0;  // bytes; 0: no limit (always under sanitizers)
  rlim_t cpu_seconds = 0;    // 0: no limit; beyond it SIGXCPU ends the tool
  // Run as this user and group (root only), with no supplementary groups.
  uid_t uid = uid_t(-1);
  gid_t gid = gid_t(-1);
};

// A fresh directory per test, removed afterwards.
class KavorFit : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    std::string tmpl =
        (fs::temp_directory_path() / "kavor-fit-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }

  // Starts kavor-fit; the child opens its streams, resets the signals the
  // test may have changed, sets the limit and runs the tool.
  pid_t start(launch l) {
    if (l.out.empty() && l.out_fd < 0) l.out = (dir / "stdout").string();
    if (l.err.empty()) l.err = (dir / "stderr").string();
    std::vector<std::string> args = l.args;
    args.insert(args.begin(), KAVOR_FIT_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls until exec.
    const auto redirect = [](int fd, int from, const char* path, int flags) {
      const int f = from >= 0 ? from : ::open(path, flags, 0644);
      if (f < 0 || ::dup2(f, fd) < 0) ::_exit(127);
    };
    redirect(0, l.in_fd, l.in.c_str(), O_RDONLY);
    redirect(1, l.out_fd, l.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    redirect(2, -1, l.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
      ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (l.address_space != 0 && !sanitized) {
      const rlimit r{l.address_space, l.address_space};
      ::setrlimit(RLIMIT_AS, &r);
    }
    if (l.cpu_seconds != 0) {
      const rlimit r{l.cpu_seconds, l.cpu_seconds};
      ::setrlimit(RLIMIT_CPU, &r);
    }
    if (l.uid != uid_t(-1) && (::setgroups(0, nullptr) != 0 ||
                               ::setgid(l.gid) != 0 || ::setuid(l.uid) != 0))
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // Waits for the tool and collects what it printed to the default files.
  result finish(pid_t pid) {
    int raw = 0;
    rusage usage{};
    while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
    }
    result r;
    r.cpu_seconds =
        double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    r.out = slurp(dir / "stdout");
    r.err = slurp(dir / "stderr");
    fs::remove(dir / "stdout");
    fs::remove(dir / "stderr");
    return r;
  }

  result run(launch l) { return finish(start(std::move(l))); }

  // Runs kavor-fit with the arguments, optionally feeding a file on
  // standard input.
  result run(const std::vector<std::string>& args,
             const std::string& stdin_file = "") {
    launch l;
    l.args = args;
    if (!stdin_file.empty()) l.in = stdin_file;
    return run(std::move(l));
  }

  // Files in the directory other than the ones named: temporaries left
  // behind.
  std::vector<std::string> leftovers(const std::vector<std::string>& known,
                                     const fs::path& where = {}) {
    std::vector<std::string> extra;
    for (const auto& e : fs::directory_iterator(where.empty() ? dir : where)) {
      const std::string n = e.path().filename().string();
      if (n != "stdout" && n != "stderr" &&
          std::find(known.begin(), known.end(), n) == known.end())
        extra.push_back(n);
    }
    return extra;
  }
};

inline std::string sample_data() {
  std::string s = "x,y,w\n";
  for (int i = 0; i < 40; ++i) {
    const double x = (i % 20) * 0.5;  // every abscissa twice
    s += std::to_string(x) + "," +
         std::to_string(std::sin(x) + 0.05 * ((i * 7) % 5 - 2)) + "," +
         (i % 3 == 0 ? "2" : "1") + "\n";
  }
  return s;
}

// Minimal XML well-formedness: every element closed in order, attributes
// quoted, no stray '<' or '&'.
inline bool well_formed(const std::string& s, std::string& why) {
  std::vector<std::string> stack;
  std::size_t i = 0;
  while ((i = s.find('<', i)) != std::string::npos) {
    const std::size_t end = s.find('>', i);
    if (end == std::string::npos) return why = "unterminated tag", false;
    std::string tag = s.substr(i + 1, end - i - 1);
    i = end + 1;
    if (tag.starts_with("?") || tag.starts_with("!")) continue;
    if (tag.starts_with("/")) {
      if (stack.empty() || stack.back() != tag.substr(1))
        return why = "mismatched </" + tag.substr(1) + ">", false;
      stack.pop_back();
      continue;
    }
    const bool empty = tag.ends_with("/");
    const std::string name = tag.substr(0, tag.find_first_of(" \t\n/"));
    if (std::count(tag.begin(), tag.end(), '"') % 2 != 0)
      return why = "unbalanced quotes in <" + name + ">", false;
    if (!empty) stack.push_back(name);
  }
  if (!stack.empty()) return why = "unclosed <" + stack.back() + ">", false;
  for (std::size_t a = s.find('&'); a != std::string::npos;
       a = s.find('&', a + 1))
    if (s.find(';', a) == std::string::npos || s.find(';', a) - a > 6)
      return why = "stray &", false;
  return true;
}

// Polls until pred() holds, for at most a minute; whether it did.
template <class P>
bool eventually(P pred) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kavor_fit_test
