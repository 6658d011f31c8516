// kavor-fit's outputs: what each kind of target becomes (a device stays a
// device, a FIFO a FIFO, a link a link; a file keeps its mode), "-" as
// standard output for every output, all outputs committed together or none,
// and no temporary left behind by a failure or a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

constexpr const char* csv_header = "x,y,w,fitted,residual,leverage\n";

class KavorFitOutputs : public KavorFit {
 protected:
  fs::path input;
  void SetUp() override {
    KavorFit::SetUp();
    input = write("in.csv", sample_data());
  }

  // Temporaries anywhere below the test's directory (files may come and go
  // while the tool runs: the listing then skips them).
  std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename().string().find(".tmp.") != std::string::npos)
        found.push_back(it->path().string());
    return found;
  }

  // The size of the largest temporary that the tool pid has open below the
  // test's directory, named or not (O_TMPFILE: "/dir/#123 (deleted)").
  std::uintmax_t open_temporary_size(pid_t pid) {
    std::uintmax_t largest = 0;
    std::error_code ec;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = fs::directory_iterator(fds, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string target = fs::read_symlink(it->path(), ec).string();
      if (ec || !target.starts_with(dir.string())) continue;
      if (target.find(".tmp.") == std::string::npos &&
          !target.ends_with(" (deleted)"))
        continue;
      struct stat st {};
      if (::stat(it->path().c_str(), &st) == 0)
        largest = std::max<std::uintmax_t>(largest, st.st_size);
    }
    return largest;
  }

  mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
  }
};

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Each row prepares a target, passes it as --output and checks what it is
// after a successful run.
struct target_case {
  const char* name;
  bool needs_root;  // mknod
  std::function<fs::path(const fs::path& dir)> prepare;
  std::function<void(const fs::path& dir, const result& r)> check;
};

TEST_F(KavorFitOutputs, EachKindOfTargetKeepsItsKind) {
  auto is_new_csv = [](const fs::path& p) {
    return slurp(p).starts_with(csv_header);
  };
  auto existing_with_mode = [&](const char* name, mode_t mode) {
    return target_case{name, false,
                       [mode](const fs::path& d) {
                         std::ofstream(d / "m.csv") << "old\n";
                         ::chmod((d / "m.csv").c_str(), mode);
                         return d / "m.csv";
                       },
                       [&, mode](const fs::path& d, const result&) {
                         EXPECT_TRUE(is_new_csv(d / "m.csv"));
                         EXPECT_EQ(mode_of(d / "m.csv") & 07777, mode);
                       }};
  };
  const std::vector<target_case> cases = {
      existing_with_mode("file_mode_0600", 0600),
      existing_with_mode("file_mode_0751", 0751),
      {"new_file", false, [](const fs::path& d) { return d / "new.csv"; },
       [&](const fs::path& d, const result&) {
         EXPECT_TRUE(is_new_csv(d / "new.csv"));
         EXPECT_EQ(mode_of(d / "new.csv") & 07777, 0666 & ~current_umask());
       }},
      {"symlink_to_file", false,
       [](const fs::path& d) {
         std::ofstream(d / "target.csv") << "old\n";
         fs::create_symlink("target.csv", d / "link.csv");
         return d / "link.csv";
       },
       [&](const fs::path& d, const result&) {
         ASSERT_TRUE(fs::is_symlink(d / "link.csv"));
         EXPECT_EQ(fs::read_symlink(d / "link.csv"), "target.csv");
         EXPECT_TRUE(is_new_csv(d / "target.csv"));
       }},
      {"dangling_symlink", false,
       [](const fs::path& d) {
         fs::create_symlink("made.csv", d / "link.csv");
         return d / "link.csv";
       },
       [&](const fs::path& d, const result&) {
         ASSERT_TRUE(fs::is_symlink(d / "link.csv"));
         EXPECT_TRUE(is_new_csv(d / "made.csv"));
       }},
      {"symlink_chain_into_another_directory", false,
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         std::ofstream(d / "sub" / "t.csv") << "old\n";
         fs::create_symlink("sub/t.csv", d / "b.csv");
         fs::create_symlink("b.csv", d / "a.csv");
         return d / "a.csv";
       },
       [&](const fs::path& d, const result&) {
         EXPECT_TRUE(fs::is_symlink(d / "a.csv"));
         EXPECT_TRUE(fs::is_symlink(d / "b.csv"));
         EXPECT_TRUE(is_new_csv(d / "sub" / "t.csv"));
       }},
      {"link_to_standard_output", false,
       [](const fs::path& d) {
         fs::create_symlink("/proc/self/fd/1", d / "out.csv");
         return d / "out.csv";
       },
       [&](const fs::path& d, const result& r) {
         EXPECT_TRUE(fs::is_symlink(d / "out.csv"));
         EXPECT_TRUE(r.out.starts_with(csv_header)) << r.out.substr(0, 80);
         EXPECT_NE(r.err.find("observations"), std::string::npos) << r.err;
       }},
      {"character_device", true,
       [](const fs::path& d) {
         EXPECT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)),
                   0);
         return d / "null";
       },
       [&](const fs::path& d, const result&) {
         struct stat st {};
         ASSERT_EQ(::stat((d / "null").c_str(), &st), 0);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         EXPECT_EQ(st.st_rdev, makedev(1, 3));
       }},
  };
  for (const target_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // mknod needs root
    const fs::path target = c.prepare(dir);
    const result r = run({input.string(), "--output", target.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    c.check(dir, r);
    EXPECT_TRUE(temporaries().empty());
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path() != input) fs::remove_all(e.path());
  }
}

// A FIFO is written in place. Its read end is open before the tool starts
// (so that the tool's open does not wait) and holds the whole output.
TEST_F(KavorFitOutputs, FifoIsWrittenInPlace) {
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  const result r = run({input.string(), "-q", "--output", fifo.string()});
  std::string got;
  char buf[4096];
  for (ssize_t k; (k = ::read(rd, buf, sizeof buf)) > 0;)
    got.append(buf, std::size_t(k));
  ::close(rd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(got.starts_with(csv_header)) << got.substr(0, 80);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(temporaries().empty());
}

// A Unix socket is connected to and written.
TEST_F(KavorFitOutputs, SocketIsWrittenInPlace) {
  const fs::path sock = dir / "sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
            0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string got;
  std::thread server([&] {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    for (ssize_t k; (k = ::read(c, buf, sizeof buf)) > 0;)
      got.append(buf, std::size_t(k));
    ::close(c);
  });
  const result r = run({input.string(), "-q", "--output", sock.string()});
  ::shutdown(listener, SHUT_RDWR);  // releases accept() if never connected
  server.join();
  ::close(listener);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(got.starts_with(csv_header)) << got.substr(0, 80);
  EXPECT_TRUE(fs::is_socket(sock));
}

// "-" is standard output for each output option; the summary then goes to
// standard error.
TEST_F(KavorFitOutputs, DashIsStandardOutputForEveryOutput) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--output", "-"}, csv_header},
      {{"--plot", "-"}, "<?xml"},
      {{"--grid", "3", "--eval-output", "-"}, "x,value\n"},
  };
  for (const auto& [args, start] : cases) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> a = {input.string()};
    a.insert(a.end(), args.begin(), args.end());
    const result r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(start)) << r.out.substr(0, 80);
    EXPECT_NE(r.err.find("observations"), std::string::npos) << r.err;
    EXPECT_TRUE(leftovers({"in.csv"}).empty());
  }
}

// A run that fails anywhere, up to writing the summary, leaves every
// existing output as it was and creates none.
TEST_F(KavorFitOutputs, AllOrNothing) {
  const fs::path keep = dir / "keep.csv", plotdir = dir / "plotdir.svg";
  const fs::path fresh = dir / "fresh.svg";
  fs::create_directory(plotdir);
  const bool root = ::geteuid() == 0;
  if (root) {  // a device like /dev/full: every write fails
    ASSERT_EQ(::mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)),
              0);
  }
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0500);
  struct failing {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // standard output; "" the default file
    int status;
    const char* message;
    bool skip;
  };
  const std::string in = input.string(), k = keep.string();
  const std::vector<failing> cases = {
      {"plot_is_a_directory",
       {in, "-q", "--output", k, "--plot", plotdir.string()},
       "",
       1,
       "(--plot): it is a directory",
       false},
      {"plot_directory_missing",
       {in, "-q", "--output", k, "--plot", (dir / "none" / "p.svg").string()},
       "",
       1,
       "No such file or directory",
       false},
      {"plot_directory_not_writable",
       {in, "-q", "--output", k, "--plot", (dir / "locked" / "p.svg").string()},
       "",
       1,
       "Permission denied",
       root},  // root may write anywhere
      {"summary_to_a_full_device",
       {in, "--output", k, "--plot", fresh.string()},
       "/dev/full",
       1,
       "cannot write standard output: No space left on device",
       false},
      {"evaluation_to_a_full_device",
       {in, "--output", k, "--plot", fresh.string(), "--grid", "10"},
       "/dev/full",
       1,
       "cannot write standard output: No space left on device",
       false},
      {"evaluation_into_a_full_device",
       {in, "-q", "--output", k, "--plot", fresh.string(), "--grid", "10",
        "--eval-output", (dir / "full").string()},
       "",
       1,
       "No space left on device",
       !root},
      {"one_file_for_two_outputs",
       {in, "-q", "--output", (dir / "two.svg").string(), "--plot",
        (dir / "two.svg").string()},
       "",
       2,
       "--output and --plot both write",
       false},
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.skip) continue;
    std::ofstream(keep) << "OLD\n";
    launch l;
    l.args = c.args;
    l.out = c.out;
    const result r = run(l);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(slurp(keep), "OLD\n");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(fs::is_directory(plotdir));
    EXPECT_TRUE(temporaries().empty());
  }
  ::chmod((dir / "locked").c_str(), 0700);
}

// Stopped by a signal while its temporaries exist (it then waits for a
// reader of the FIFO that takes the evaluation), the tool removes them; the
// existing output stays, the new one does not appear.
TEST_F(KavorFitOutputs, SignalsRemoveTemporaries) {
  const fs::path keep = dir / "keep.csv", fresh = dir / "fresh.svg";
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::ofstream(keep) << "OLD\n";
    launch l;
    l.args = {input.string(),  "-q",           "--output", keep.string(),
              "--plot",        fresh.string(), "--grid",   "10",
              "--eval-output", fifo.string()};
    const pid_t pid = start(l);
    const bool staged = eventually([&] { return temporaries().size() == 2; });
    ::kill(pid, sig);
    const result r = finish(pid);
    ASSERT_TRUE(staged) << "the temporaries never appeared: " << r.err;
    EXPECT_EQ(r.signal, sig) << r.err;
    EXPECT_EQ(slurp(keep), "OLD\n");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(temporaries().empty());
  }
}

// The same in the middle of writing a large output.
TEST_F(KavorFitOutputs, SigtermDuringALargeWrite) {
  const fs::path keep = dir / "grid.csv";
  std::ofstream(keep) << "OLD\n";
  launch l;
  l.args = {input.string(),  "-q",         "--grid", "100000000",
            "--eval-output", keep.string()};
  const pid_t pid = start(l);
  const bool writing =
      eventually([&] { return open_temporary_size(pid) > (1u << 20); });
  ::kill(pid, SIGTERM);
  const result r = finish(pid);
  ASSERT_TRUE(writing) << r.err;
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(slurp(keep), "OLD\n");
  EXPECT_TRUE(temporaries().empty());
}

// A large output replacing a file is sent to the disk as it is written, on a
// thread of its own: the file is then the same bytes as the output on
// standard output, which is written without that.
TEST_F(KavorFitOutputs, LargeStagedOutputIsWhole) {
  const fs::path grid = dir / "grid.csv";
  std::ofstream(grid) << "OLD\n";
  const std::vector<std::string> args = {input.string(), "-q", "--grid",
                                         "1000000"};
  std::vector<std::string> to_file = args;
  to_file.insert(to_file.end(), {"--eval-output", grid.string()});
  const result staged = run(to_file);
  ASSERT_EQ(staged.status, 0) << staged.err;
  const result shown = run(args);
  ASSERT_EQ(shown.status, 0) << shown.err;
  ASSERT_GT(shown.out.size(), 32u << 20);  // several steps of the writes
  EXPECT_TRUE(slurp(grid) == shown.out);
  EXPECT_TRUE(temporaries().empty());
}

// Standard output a pipe nobody reads: SIGPIPE ends the tool as any other,
// after its temporaries are gone.
TEST_F(KavorFitOutputs, BrokenPipe) {
  const fs::path keep = dir / "keep.csv";
  std::ofstream(keep) << "OLD\n";
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);
  launch l;
  l.args = {input.string(), "--output", keep.string(), "--grid", "100000"};
  l.out_fd = p[1];
  const result r = run(l);
  ::close(p[1]);
  EXPECT_EQ(r.signal, SIGPIPE) << r.err;
  EXPECT_EQ(slurp(keep), "OLD\n");
  EXPECT_TRUE(temporaries().empty());
}

}  // namespace
