// How kavor-fit commits its outputs: never over an input, all or nothing
// where one target cannot be replaced (a sticky directory, an immutable
// file), and no temporary that outlives its run, even one stopped by
// SIGKILL: the next run writing the same file removes it.
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavor_fit_fixture.hpp"

namespace {

using namespace kavor_fit_test;

class KavorFitCommit : public KavorFit {
 protected:
  fs::path input;
  void SetUp() override {
    KavorFit::SetUp();
    input = write("in.csv", sample_data());
  }
};

// An output naming an input, by any name (a symbolic or hard link), is an
// invalid command line; the input stays as it was.
TEST_F(KavorFitCommit, AnOutputNeverReplacesAnInput) {
  const fs::path model = dir / "m.json";
  ASSERT_EQ(run({input.string(), "-q", "--save-model", model.string()}).status,
            0);
  const fs::path points = write("points.csv", "x\n1\n2\n");
  fs::create_symlink(input, dir / "alias.csv");
  fs::create_hard_link(input, dir / "hard.csv");
  const std::string in = input.string();
  const std::vector<std::vector<std::string>> cases = {
      {in, "-q", "--output", in},
      {in, "-q", "--json", (dir / "alias.csv").string()},
      {in, "-q", "--save-model", (dir / "hard.csv").string()},
      {in, "-q", "--eval", points.string(), "--eval-output", points.string()},
      {"--load-model", model.string(), "--grid", "3", "--eval-output",
       model.string()},
  };
  const std::string data = slurp(input), saved = slurp(model);
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("an output may not replace an input"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(input), data);
    EXPECT_EQ(slurp(model), saved);
    EXPECT_EQ(slurp(points), "x\n1\n2\n");
  }
  // Standard input is an input too.
  const result r = run({"-", "-q", "--output", in}, in);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(slurp(input), data);
}

// SIGKILL in the middle of a large write, and while a written output waits
// for its commit (the evaluation goes to a FIFO that nobody reads), leaves
// the old files; the next run writing them succeeds and leaves no temporary
// behind, neither its own nor the killed runs'; the temporary of a process
// that is still running stays.
TEST_F(KavorFitCommit, SigkillThenACleanRun) {
  const fs::path grid = dir / "grid.csv", out = dir / "out.csv";
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::ofstream(grid) << "OLD\n";
  std::ofstream(out) << "OLD\n";
  // The paths below dir that the process has open, with their sizes.
  const auto open_files = [&](pid_t pid) {
    std::vector<std::pair<std::string, off_t>> files;
    std::error_code ec;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = fs::directory_iterator(fds, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      struct stat st {};
      const std::string target = fs::read_symlink(it->path(), ec).string();
      if (!ec && target.starts_with(dir.string()) &&
          ::stat(it->path().c_str(), &st) == 0)
        files.emplace_back(target, st.st_size);
    }
    return files;
  };

  launch big;
  big.args = {input.string(),  "-q",         "--grid", "100000000",
              "--eval-output", grid.string()};
  pid_t pid = start(big);
  const bool writing = eventually([&] {
    for (const auto& [name, size] : open_files(pid))
      if (!name.ends_with("/grid.csv") && size > (1 << 20)) return true;
    return false;
  });
  ::kill(pid, SIGKILL);
  const result killed = finish(pid);
  ASSERT_TRUE(writing) << killed.err;
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(slurp(grid), "OLD\n");

  launch waiting;
  waiting.args = {input.string(), "-q", "--output",      out.string(),
                  "--grid",       "10", "--eval-output", fifo.string()};
  pid = start(waiting);
  std::vector<std::string> named;
  const bool blocked = eventually([&] {
    named = leftovers({"in.csv", "grid.csv", "out.csv", "fifo"});
    return named.size() == 1;
  });
  ::kill(pid, SIGKILL);
  const result stopped = finish(pid);
  ASSERT_TRUE(blocked) << stopped.err;
  EXPECT_EQ(slurp(out), "OLD\n");
  // The same temporary as a running process (this one) would name it.
  const std::string& stale = named[0];
  const std::size_t pid_at = stale.rfind('.', stale.size() - 8) + 1;
  const std::string live = stale.substr(0, pid_at) +
                           std::to_string(::getpid()) +
                           stale.substr(stale.size() - 7);
  write(live, "live\n");

  const result clean = run({input.string(), "-q", "--output", out.string(),
                            "--grid", "5", "--eval-output", grid.string()});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(lines(slurp(grid)).size(), 6u);
  EXPECT_TRUE(slurp(out).starts_with("x,y,w,fitted"));
  EXPECT_EQ(leftovers({"in.csv", "grid.csv", "out.csv", "fifo", live}),
            std::vector<std::string>{});
}

// A rename that fails after others succeeded (here the temporary of --json
// is removed by someone else while the tool waits to print its summary)
// puts back the files already replaced: the run fails with nothing changed.
TEST_F(KavorFitCommit, ARenameFailingLatePutsBackTheOthers) {
  const fs::path out = dir / "out.csv", json = dir / "j.json";
  std::ofstream(out) << "OLD\n";
  std::ofstream(json) << "OLDJ\n";
  // Standard output a full pipe: the summary waits until it is read.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string block(4096, 's');
  while (::write(p[1], block.data(), block.size()) > 0) {
  }
  ::fcntl(p[1], F_SETFL, 0);
  launch l;
  l.args = {input.string(), "--output", out.string(), "--json", json.string()};
  l.out_fd = p[1];
  const pid_t pid = start(l);
  ::close(p[1]);
  std::vector<std::string> temps;
  const bool waiting = eventually([&] {
    temps = leftovers({"in.csv", "out.csv", "j.json"});
    return temps.size() == 2;
  });
  for (const std::string& t : temps)
    if (t.starts_with(".j.json.tmp.")) fs::remove(dir / t);
  ::fcntl(p[0], F_SETFL, 0);
  char buf[4096];
  while (::read(p[0], buf, sizeof buf) > 0) {
  }
  ::close(p[0]);
  const result r = finish(pid);
  ASSERT_TRUE(waiting) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(--json): rename failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the outputs already replaced were put back"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(out), "OLD\n");
  EXPECT_EQ(slurp(json), "OLDJ\n");
  EXPECT_EQ(leftovers({"in.csv", "out.csv", "j.json"}),
            std::vector<std::string>{});
}

// The uid and gid of nobody, or none.
bool nobody(uid_t& uid, gid_t& gid) {
  const passwd* p = ::getpwnam("nobody");
  if (p == nullptr) return false;
  uid = p->pw_uid;
  gid = p->pw_gid;
  return true;
}

// In a sticky directory a file of another user cannot be replaced: the run
// fails before it replaces anything, the file it could replace included.
TEST_F(KavorFitCommit, StickyDirectoryCommitsNothing) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::geteuid() != 0 || !nobody(uid, gid))
    GTEST_SKIP() << "needs root (to own a file as another user and run as "
                    "nobody)";
  ::chmod(dir.c_str(), 0755);
  ::chmod(input.c_str(), 0644);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);  // owned by root, like /tmp
  const fs::path mine = shared / "out.csv", theirs = shared / "j.json";
  std::ofstream(mine) << "OLD\n";
  std::ofstream(theirs) << "THEIRS\n";
  ASSERT_EQ(::chown(mine.c_str(), uid, gid), 0);
  ::chmod(theirs.c_str(), 0666);  // writable, but not nobody's to replace
  launch l;
  l.args = {input.string(), "-q",     "--output",
            mine.string(),  "--json", theirs.string()};
  l.uid = uid;
  l.gid = gid;
  const result r = run(l);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(--json): the file belongs to another user"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(mine), "OLD\n");
  EXPECT_EQ(slurp(theirs), "THEIRS\n");
  EXPECT_EQ(leftovers({"out.csv", "j.json"}, shared),
            std::vector<std::string>{});
}

// An immutable file (chattr +i, which binds root too) fails the run before
// any output is replaced.
TEST_F(KavorFitCommit, ImmutableFileCommitsNothing) {
  const fs::path out = dir / "out.csv", fixed = dir / "fixed.json";
  std::ofstream(out) << "OLD\n";
  std::ofstream(fixed) << "FIXED\n";
  const int fd = ::open(fixed.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool set =
      ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  const int why = errno;
  if (!set) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a file immutable here: " << std::strerror(why);
  }
  const result r = run({input.string(), "-q", "--output", out.string(),
                        "--json", fixed.string()});
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(--json): the file is immutable"), std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(out), "OLD\n");
  EXPECT_EQ(slurp(fixed), "FIXED\n");
  EXPECT_EQ(leftovers({"in.csv", "out.csv", "fixed.json"}),
            std::vector<std::string>{});
}

}  // namespace
