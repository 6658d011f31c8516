// suff, pack_ and unpack_: per-group sums, weighted means and the mapping of
// group values back to the observations.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <vector>

#include "kavor.h"

namespace {

constexpr double sentinel = -777.25;

// An array of `size` entries with `guard` sentinel entries on either side, so
// that a write one or two places outside the array shows.
struct guarded {
  static constexpr std::size_t guard = 4;
  std::vector<double> buf;
  explicit guarded(std::size_t size, double fill = sentinel)
      : buf(size + 2 * guard, sentinel) {
    for (std::size_t i = 0; i < size; ++i) buf[guard + i] = fill;
  }
  guarded(std::initializer_list<double> v)
      : buf(v.size() + 2 * guard, sentinel) {
    std::size_t i = guard;
    for (double e : v) buf[i++] = e;
  }
  double* data() { return buf.data() + guard; }
  double operator[](std::size_t i) const { return buf[guard + i]; }
  std::size_t size() const { return buf.size() - 2 * guard; }
  bool guards_intact() const {
    for (std::size_t i = 0; i < guard; ++i)
      if (buf[i] != sentinel || buf[buf.size() - 1 - i] != sentinel)
        return false;
    return true;
  }
};

void expect_values(const guarded& a, const std::vector<double>& want,
                   const char* what) {
  ASSERT_EQ(a.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(a[i], want[i]) << what << "(" << i + 1 << ")";
  EXPECT_TRUE(a.guards_intact()) << what << ": written outside the array";
}

TEST(Suff, WorkedExample) {
  const int n = 5, ngroups = 3;
  const int group[] = {1, 1, 2, 3, 3};
  const double x[] = {1, 1, 2, 3, 3};
  const double y[] = {2, 4, 5, 1, 3};
  const double w[] = {1, 3, 2, 0, 0};
  guarded xgroup(3), ymean(3), wsum(3), scratch(5);
  suff(&n, &ngroups, group, x, y, w, xgroup.data(), ymean.data(), wsum.data(),
       scratch.data());
  expect_values(wsum, {4, 2, 0}, "wsum");
  expect_values(xgroup, {1, 2, 3}, "xgroup");
  expect_values(ymean, {3.5, 5, 0}, "ymean");
  expect_values(scratch, {2, 12, 10, 0, 0}, "scratch");
}

// Weights to the first power, the last abscissa of a group standing, and a
// group that no observation maps to.
TEST(Suff, EmptyGroupAndNonPositiveWeights) {
  const int n = 6, ngroups = 4;
  const int group[] = {2, 4, 2, 4, 1, 1};
  const double x[] = {5, 7, 5.5, 7, 1, 1};
  const double y[] = {1, 2, 3, 4, 5, 6};
  const double w[] = {0.25, 2, 0.75, -1, -2, 1};
  guarded xgroup(4), ymean(4), wsum(4), scratch(6);
  suff(&n, &ngroups, group, x, y, w, xgroup.data(), ymean.data(), wsum.data(),
       scratch.data());
  expect_values(wsum, {-1, 1, 0, 1}, "wsum");
  expect_values(xgroup, {1, 5.5, sentinel, 7}, "xgroup");
  expect_values(ymean, {0, (0.25 * 1 + 0.75 * 3) / 1.0, 0, (4.0 - 4.0) / 1.0},
                "ymean");
  expect_values(scratch, {0.25, 4, 2.25, -4, -10, 6}, "scratch");
}

TEST(PackUnpack, NoObservations) {
  const int n = 0, ngroups = 3;
  const int group[] = {1};
  const double x[] = {1}, y[] = {1}, w[] = {1};
  guarded sums(3);
  EXPECT_EQ(pack_(&n, &ngroups, group, x, sums.data()), 0);
  expect_values(sums, {0, 0, 0}, "sums");

  guarded xgroup(3), ymean(3), wsum(3), scratch(1);
  suff(&n, &ngroups, group, x, y, w, xgroup.data(), ymean.data(), wsum.data(),
       scratch.data());
  expect_values(wsum, {0, 0, 0}, "wsum");
  expect_values(ymean, {0, 0, 0}, "ymean");
  expect_values(xgroup, {sentinel, sentinel, sentinel}, "xgroup");
  expect_values(scratch, {sentinel}, "scratch");
}

// Each group's sum runs from 0 in increasing observation index: (0.1 + 0.2)
// + 0.3 differs from 0.1 + (0.2 + 0.3) in binary64.
TEST(PackUnpack, PackAccumulatesInObservationOrder) {
  const int n = 5, ngroups = 2;
  const int group[] = {2, 1, 2, 1, 2};
  const double values[] = {0.1, 7, 0.2, 8, 0.3};
  guarded sums(2, 99.0);
  pack_(&n, &ngroups, group, values, sums.data());
  const double in_order = ((0.0 + 0.1) + 0.2) + 0.3;
  ASSERT_NE(in_order, 0.1 + (0.2 + 0.3));
  expect_values(sums, {15, in_order}, "sums");
}

TEST(PackUnpack, UnpackWithTheExtraGroup) {
  const int n = 5, ngroups = 3;
  const int group[] = {1, 1, 2, 3, 4};
  guarded gvalues = {10, 20, 30, 99};
  guarded ovalues(5);
  EXPECT_EQ(unpack_(&n, &ngroups, group, gvalues.data(), ovalues.data()), 0);
  expect_values(ovalues, {10, 10, 20, 30, 0}, "ovalues");
  expect_values(gvalues, {10, 20, 30, 0}, "gvalues");
}

TEST(PackUnpack, UnpackAsManyGroupsAsObservationsLeavesGroupValues) {
  const int n = 3, ngroups = 3;
  const int group[] = {3, 1, 2};
  guarded gvalues = {1.5, 2.5, 3.5};
  guarded ovalues(3);
  unpack_(&n, &ngroups, group, gvalues.data(), ovalues.data());
  expect_values(ovalues, {3.5, 1.5, 2.5}, "ovalues");
  expect_values(gvalues, {1.5, 2.5, 3.5}, "gvalues");
}

// Out-of-range group indices are skipped. The per-group arrays are exact-size
// heap arrays (a stray write past them is heap corruption under a checker)
// with guards around them for the near misses.
TEST(PackUnpack, OutOfRangeGroupsAreSkipped) {
  const int n = 8, ngroups = 2;
  const int group[] = {0, 1, 3, -1, 2, INT_MAX, INT_MIN, 4};
  const double values[] = {100, 1, 200, 300, 2, 400, 500, 600};
  {
    guarded sums(2);
    pack_(&n, &ngroups, group, values, sums.data());
    expect_values(sums, {1, 2}, "pack_ sums");
    std::vector<double> exact(2);
    pack_(&n, &ngroups, group, values, exact.data());
    EXPECT_EQ(exact, (std::vector<double>{1, 2}));
  }
  {
    const double x[] = {9, 1, 9, 9, 2, 9, 9, 9};
    const double w[] = {1, 2, 1, 1, 4, 1, 1, 1};
    guarded xgroup(2), ymean(2), wsum(2), scratch(8);
    suff(&n, &ngroups, group, x, values, w, xgroup.data(), ymean.data(),
         wsum.data(), scratch.data());
    expect_values(wsum, {2, 4}, "wsum");
    expect_values(xgroup, {1, 2}, "xgroup");
    expect_values(ymean, {1, 2}, "ymean");
    expect_values(scratch, {100, 2, 200, 300, 8, 400, 500, 600}, "scratch");
  }
  {
    // ngroups < n: ngroups + 1 = 3 reads the zeroed extra entry; the others
    // keep their output entry.
    guarded gvalues = {10, 20, 99};
    guarded ovalues(8, -1.0);
    unpack_(&n, &ngroups, group, gvalues.data(), ovalues.data());
    expect_values(ovalues, {-1, 10, 0, -1, 20, -1, -1, -1}, "ovalues");
    expect_values(gvalues, {10, 20, 0}, "gvalues");
    std::vector<double> exact_g = {10, 20, 99};
    std::vector<double> exact_o(8, -1.0);
    unpack_(&n, &ngroups, group, exact_g.data(), exact_o.data());
    EXPECT_EQ(exact_o, (std::vector<double>{-1, 10, 0, -1, 20, -1, -1, -1}));
  }
  {
    // ngroups >= n: there is no extra entry, so ngroups + 1 is skipped too.
    const int m = 3, mgroups = 3;
    const int g2[] = {4, 2, 0};
    std::vector<double> gvalues = {1, 2, 3};
    guarded ovalues(3, -1.0);
    unpack_(&m, &mgroups, g2, gvalues.data(), ovalues.data());
    expect_values(ovalues, {-1, 2, -1}, "ovalues");
    EXPECT_EQ(gvalues, (std::vector<double>{1, 2, 3}));
  }
}

}  // namespace
