// Where a formatter writes its text: a file, a device or standard output.
#pragma once

#include <string_view>

namespace kavor::cli {

class text_sink {
 public:
  // Writes all of text or throws std::runtime_error naming the target.
  virtual void write(std::string_view text) = 0;

 protected:
  ~text_sink() = default;
};

}  // namespace kavor::cli
