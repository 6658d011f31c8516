// Storage for the n-sized arrays of a fit: large blocks mapped on their own,
// aligned to and advised for transparent huge pages.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kavor::detail {

// The first touch of fresh memory costs some 1.7 us per 4 KB page, a third of
// a fast fit at large n, and a fault of a 2 MB page (0.2 ms) about a fifth of
// its 512 small ones. Blocks from 2 MB on are mapped in whole 2 MB pages: the
// one partly used page at the end at most doubles the memory cleared, so the
// first touch of such a block costs less than in small pages, and a block
// adds at most 2 MB to the memory in use. Smaller blocks take the ordinary
// allocator.
inline constexpr std::size_t big_block_from = std::size_t{2} << 20;

// A block of at least `bytes` (>= big_block_from) that starts on a 2 MB
// boundary, advised for huge pages where the system offers them (ordinary
// pages otherwise); throws std::bad_alloc.
void* map_big_block(std::size_t bytes);
void unmap_big_block(void* p, std::size_t bytes) noexcept;

template <class T>
struct big_allocator {
  using value_type = T;
  big_allocator() = default;
  template <class U>
  big_allocator(const big_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < big_block_from) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_big_block(n * sizeof(T)));
  }
  // resize() and the sized constructor leave the elements as new T[n] does
  // (numbers uninitialised): every array of a fit is written in full before
  // it is read, and filling fresh memory only to overwrite it would be a
  // pass for nothing. assign(n, value) fills.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < big_block_from)
      std::allocator<T>().deallocate(p, n);
    else
      unmap_big_block(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const big_allocator<U>&) const noexcept {
    return true;
  }
};

// The storage of the n-sized arrays of a fit; see construct() on resize().
template <class T>
using big_vector = std::vector<T, big_allocator<T>>;

}  // namespace kavor::detail
