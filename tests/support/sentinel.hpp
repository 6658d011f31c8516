// A quiet NaN with a payload, for filling arrays whose untouched positions a
// test checks bit for bit: a routine that read such a position by mistake
// would also spread the NaN into its results.
#pragma once

#include <cstdint>
#include <cstring>

namespace kavor::test {

inline double sentinel() {
  const std::uint64_t bits = 0x7ff8dead0000beefULL;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace kavor::test
