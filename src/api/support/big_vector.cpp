// Large blocks in 2 MB pages: mapped with room to align, the unaligned ends
// given back, the rest advised for transparent huge pages. Whether the system
// grants them (its THP mode "always", "madvise" or "never", and whether a
// huge page is free) changes only the cost of the first touch, never the
// contents: a fresh anonymous mapping reads as zeros either way.
#include "api/support/big_vector.hpp"

#include <cstdint>
#include <cstdlib>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace kavor::detail {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t rounded(std::size_t bytes) {
  return (bytes + huge_page - 1) / huge_page * huge_page;
}

}  // namespace

#if __has_include(<sys/mman.h>)

void* map_big_block(std::size_t bytes) {
  if (bytes > std::size_t(-1) - 2 * huge_page) throw std::bad_alloc();
  const std::size_t length = rounded(bytes);
  const std::size_t mapped = length + huge_page;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned =
      (start + huge_page - 1) / huge_page * huge_page;
  const std::size_t head = aligned - start;
  if (head > 0) munmap(p, head);
  if (huge_page - head > 0)
    munmap(reinterpret_cast<void*>(aligned + length), huge_page - head);
#ifdef MADV_HUGEPAGE
  // Advice only: where it is refused the block keeps ordinary pages.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void unmap_big_block(void* p, std::size_t bytes) noexcept {
  munmap(p, rounded(bytes));
}

#else

void* map_big_block(std::size_t bytes) {
  return ::operator new (rounded(bytes), std::align_val_t{huge_page});
}

void unmap_big_block(void* p, std::size_t) noexcept {
  ::operator delete (p, std::align_val_t{huge_page});
}

#endif

}  // namespace kavor::detail
