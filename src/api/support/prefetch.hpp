// A hint to fetch memory that a loop will read some iterations on, for
// passes that follow a permutation: the next misses overlap the current ones.
#pragma once

namespace kavor::detail {

// How many iterations ahead a pass asks: enough to cover a miss to memory.
inline constexpr int prefetch_distance = 64;

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace kavor::detail
