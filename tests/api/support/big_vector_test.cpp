// The storage of the n-sized arrays: blocks on either side of the size from
// which they are mapped in 2 MB pages hold what is written to them through
// growth, copies and shrinking, and the mapped ones start on a 2 MB boundary.
#include "api/support/big_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

using kavor::detail::big_block_from;
using kavor::detail::big_vector;

constexpr std::size_t huge_page = std::size_t{2} << 20;

TEST(BigVector, KeepsItsContentsAcrossTheMappedSize) {
  const std::size_t small = big_block_from / sizeof(double) / 2;
  const std::size_t large = 3 * big_block_from / sizeof(double) + 5;
  big_vector<double> v;
  for (std::size_t i = 0; i < small; ++i) v.push_back(double(i));
  v.resize(large, -1.0);  // moves the small block into a mapped one
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % huge_page, 0u);
  for (std::size_t i = 0; i < large; ++i)
    ASSERT_EQ(v[i], i < small ? double(i) : -1.0) << i;
  big_vector<double> copy = v;
  v.resize(small);
  v.shrink_to_fit();  // back to the ordinary allocator
  for (std::size_t i = 0; i < small; ++i) ASSERT_EQ(v[i], double(i)) << i;
  const big_vector<double> moved = std::move(copy);
  EXPECT_EQ(moved.size(), large);
  EXPECT_EQ(moved.back(), -1.0);
}

TEST(BigVector, MapsBlocksOfEveryElementSize) {
  big_vector<std::uint32_t> order(big_block_from / sizeof(std::uint32_t), 3u);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(order.data()) % huge_page, 0u);
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], 3u);
  order.back() = 7;
  EXPECT_EQ(order.back(), 7u);
}

}  // namespace
