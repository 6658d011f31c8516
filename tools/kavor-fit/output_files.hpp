// The outputs of one run, committed together or not at all.
//
// Each target is resolved and checked when it is added, before any output is
// written: "-" is standard output; a path that exists and is neither a
// regular file nor a directory (a character or block device, a FIFO, a socket)
// is written in place, as it cannot be replaced; anything else is staged: a
// regular file, a new path or a symbolic link to either (the link is followed
// to the file it names, which is replaced and the link kept). A directory, a
// missing directory on the way or one that cannot be written is an error at
// that point.
//
// Staged targets are written to a temporary file in the directory of the file
// they replace and renamed over it by commit(); the temporary takes the
// permission bits (and, where allowed, the owner) of the file it replaces, or
// those a new file gets. While it is written the temporary has no name where
// the file system allows (O_TMPFILE), so that even SIGKILL leaves nothing
// behind; it is named once written. Named temporaries are
// ".NAME.tmp.HOST.PID.XXXXXX" beside NAME: a later run writing NAME removes
// those of processes of this host that are gone (and that belong to its
// user). Until commit() every temporary is removed when the output_set is
// destroyed, and, once remove_temporaries_on_signals() is installed, when the
// process is stopped by SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE or SIGXFSZ.
//
// commit() is all or nothing: before the first rename it checks every
// target for what would make its rename fail (a directory in its place, an
// immutable or append-only file or directory, a sticky directory where the
// file belongs to another user) and keeps a link to each file it replaces;
// should a rename fail anyway, the files already replaced are put back.
//
// Inputs are registered too: an output that names an input (the same file,
// by device and inode, after following links) is refused.
#pragma once

#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "text_sink.hpp"

namespace kavor::cli {

// Two options name the same file: an invalid command line.
class target_conflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs the handlers that remove this process's temporaries before the
// signal takes its usual effect (signals ignored on entry stay ignored).
void remove_temporaries_on_signals();

// Writes all of text to the descriptor or throws std::runtime_error with
// "cannot write NAME: reason".
void write_fd(int fd, std::string_view text, const std::string& name);

class output_set {
 public:
  using producer = std::function<void(text_sink&)>;

  output_set() = default;
  output_set(const output_set&) = delete;
  output_set& operator=(const output_set&) = delete;
  ~output_set();  // removes the temporaries of an unfinished run

  // Resolves and checks path for the option (for messages, e.g. "--plot");
  // throws std::runtime_error naming it when it cannot be written, and
  // target_conflict when an earlier option names the same file or both go
  // to standard output, or it names an input.
  void add(const std::string& option, const std::string& path, producer make);
  // An input the run reads ("-": standard input), described for messages
  // (e.g. "the input file"); target_conflict when an output names it.
  void add_input(const std::string& what, const std::string& path);
  // Whether a target is standard output.
  bool uses_standard_output() const;
  // Runs the producers: staged targets into their temporaries first, then
  // the ones written in place, then standard output, each in the order
  // added.
  void write();
  // Renames every temporary onto its file.
  void commit();

 private:
  enum class kind { standard_output, in_place, staged };
  struct target {
    std::string option, path;  // as given
    kind how = kind::staged;
    std::string file;  // staged: the file replaced or created
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    dev_t dev = 0;  // identity of an existing file (in place or staged)
    ino_t ino = 0;
    std::string temp;    // staged, once written: its temporary
    int slot = -1;       // its entry in the signal handler's table
    std::string backup;  // during commit(): a link to the file replaced
    int backup_slot = -1;
    producer make;
  };
  struct input {
    std::string option, path;  // option: what the input is
    dev_t dev = 0;
    ino_t ino = 0;
  };
  void stage(target& t);
  void write_in_place(target& t);
  void check_before_rename(const target& t) const;
  void check_inputs(const std::string& option, const std::string& path,
                    const target& t) const;
  void roll_back(std::size_t done, const std::vector<std::size_t>& order);
  std::vector<target> targets_;
  std::vector<input> inputs_;
};

}  // namespace kavor::cli
