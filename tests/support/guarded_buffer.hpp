// Arrays fenced by inaccessible memory pages, so that a routine reading or
// writing one element outside the extent it was given faults at once, in
// every build (no sanitizer needed). Linux/POSIX only (mmap, mprotect).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace kavor::test {

// `count` doubles ending exactly at a page boundary followed by a no-access
// page (with `fence_before`, starting exactly at a page boundary preceded by
// one instead). With count 0, or for no_access(), data() points into a
// no-access page: any access through it faults.
class guarded_buffer {
 public:
  explicit guarded_buffer(std::size_t count, bool fence_before = false)
      : count_(count) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = count * sizeof(double);
    const std::size_t data_pages = (bytes + page - 1) / page;
    size_ = (data_pages + 2) * page;  // a fence page on either side
    void* p =
        mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char*>(p);
    unsigned char* first = base_ + page;
    if (data_pages > 0 &&
        mprotect(first, data_pages * page, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("mprotect failed");
    unsigned char* start =
        fence_before ? first : first + data_pages * page - bytes;
    if (count == 0) start = base_ + page / 2;  // inside the first fence
    data_ = reinterpret_cast<double*>(start);
  }
  static guarded_buffer no_access() { return guarded_buffer(0); }

  guarded_buffer(const guarded_buffer&) = delete;
  guarded_buffer& operator=(const guarded_buffer&) = delete;
  guarded_buffer(guarded_buffer&& o) noexcept
      : base_(o.base_), size_(o.size_), data_(o.data_), count_(o.count_) {
    o.base_ = nullptr;
  }
  ~guarded_buffer() {
    if (base_) munmap(base_, size_);
  }

  double* data() { return data_; }
  const double* data() const { return data_; }
  std::size_t size() const { return count_; }
  double& operator[](std::size_t i) { return data_[i]; }
  double operator[](std::size_t i) const { return data_[i]; }
  double* begin() { return data_; }
  double* end() { return data_ + count_; }

 private:
  unsigned char* base_ = nullptr;
  std::size_t size_ = 0;
  double* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace kavor::test
