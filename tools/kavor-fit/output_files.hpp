// Output files that appear whole or not at all: each is written to a
// temporary file in the target's folder and renamed over the target only
// when every file of the run has been written.
#pragma once

#include <string>
#include <vector>

namespace kavor::cli {

class staged_outputs {
 public:
  staged_outputs() = default;
  staged_outputs(const staged_outputs&) = delete;
  staged_outputs& operator=(const staged_outputs&) = delete;
  ~staged_outputs();  // removes the temporaries of an unfinished run

  // Writes content to a temporary beside path; throws std::runtime_error
  // naming the path on failure.
  void stage(const std::string& path, const std::string& content);
  // Renames every staged temporary onto its target.
  void commit();

 private:
  struct entry {
    std::string target, temp;
  };
  std::vector<entry> staged_;
};

}  // namespace kavor::cli
