// kavor-fit's CSV outputs as they are streamed: the text of a number, the
// chunks written in order on any number of threads (and stopped cleanly by a
// failure), and --output's table across chunk boundaries, the same bytes on
// one thread or several as row-by-row formatting with fmt's "{}".
#include "csv_tables.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunked_output.hpp"
#include "number_text.hpp"
#include "series.hpp"

namespace {

using kavor::cli::text_buffer;

std::string number(double v) {
  char buf[kavor::cli::max_number_text];
  return std::string(buf, kavor::cli::write_number(buf, v));
}

// Fixed notation from 1e-4 up to below 1e16, an exponent of two digits or
// more elsewhere, the fewest digits that read back.
TEST(NumberText, ShortestFormLaidOutAsBefore) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2.5e-3, "-0.0025"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {123456789012345.0, "123456789012345"},
      {9999999999999998.0, "9999999999999998"},
      {1e16, "1e+16"},
      {1.25e100, "1.25e+100"},
      {5e-324, "5e-324"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.v), c.text) << c.text;
}

// The same bytes as fmt's "{}" on the values where the layout changes
// (powers of ten and their neighbours across the whole range, the ends of
// fixed notation, exponents of two and three digits, subnormals, integers
// near 2^53, negative zero, infinities and NaNs of either sign) and on
// random doubles: random bit patterns (every exponent) and random values
// of the sizes data have.
TEST(NumberText, SameBytesAsFmt) {
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                9007199254740991.0,
                                9007199254740992.0,
                                9007199254740994.0,
                                9999999999999998.0,
                                0.00009999999999999999,
                                0.0001,
                                1e-5};
  for (int e = -325; e <= 308; ++e) {
    const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL),
                     1.5 * p, 9.5 * p, 123456789.0 * p})
      values.push_back(v);
  }
  std::mt19937_64 bits(20240101);
  for (int k = 0; k < 200000; ++k)
    values.push_back(std::bit_cast<double>(std::uint64_t(bits())));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> scale(-8, 17);
  for (int k = 0; k < 200000; ++k)
    values.push_back(unit(bits) * std::pow(10.0, scale(bits)));
  for (int k = 0; k < 20000; ++k) {  // integers and short decimals
    values.push_back(double(std::int64_t(bits() % 2000000) - 1000000) /
                     std::pow(10.0, double(k % 7)));
    values.push_back(double(bits() >> (11 + k % 40)));
  }
  for (double v : values) {
    const std::string expected = fmt::format("{}", v);
    ASSERT_EQ(number(v), expected) << fmt::format("{:a}", v);
    ASSERT_LE(expected.size(), 24u);
  }
}

// Some work that takes a while, for either side of the ring to wait on the
// other: the threads for free slots behind a slow writer, the writer for
// the next chunk behind a slow thread.
void spin(int steps) {
  volatile unsigned sum = 0;  // unsigned: wraps, where an int would overflow
  for (int k = 0; k < steps; ++k) sum = sum + unsigned(k);
}

class collecting_sink final : public kavor::cli::text_sink {
 public:
  void write(std::string_view text) override {
    if (writes.size() == fail_at) throw std::runtime_error("disk full");
    spin(delay);
    writes.emplace_back(text);
  }
  std::vector<std::string> writes;
  std::size_t fail_at = std::size_t(-1);
  int delay = 0;  // spin steps per write
};

// Chunk k is "k:" and k letters; each chunk is written whole, in order.
void letters(std::size_t k, text_buffer& text) {
  text.append(std::to_string(k) + ":" + std::string(k % 23, 'a') + "\n");
}

// Fields are quoted where RFC 4180 needs it and wherever a control byte
// would otherwise reach a terminal or a reader bare.
TEST(CsvField, QuotedWhereNeeded) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"b,c", "\"b,c\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"#tag", "\"#tag\""},
      {" lead", "\" lead\""},
      {"two\nlines", "\"two\nlines\""},
      {"red\x1B[31m", "\"red\x1B[31m\""},
      {"c\0z"s, "\"c\0z\""s},
      {"del\x7F", "\"del\x7F\""},
      {"tab\tinside", "\"tab\tinside\""},
  };
  for (const auto& [field, want] : cases)
    EXPECT_EQ(kavor::cli::csv_field(field), want) << field;
}

TEST(WriteChunks, InOrderOnAnyNumberOfThreads) {
  enum class slow { neither, writer, some_chunks };
  for (slow which : {slow::neither, slow::writer, slow::some_chunks})
    for (unsigned threads : {0u, 1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(::testing::Message()
                   << "threads " << threads << ", slow " << int(which));
      collecting_sink sink;
      if (which == slow::writer) sink.delay = 20000;
      kavor::cli::write_chunks(sink, 1000, threads,
                               [&](std::size_t k, text_buffer& text) {
                                 if (which == slow::some_chunks && k % 7 == 3)
                                   spin(100000);
                                 letters(k, text);
                               });
      ASSERT_EQ(sink.writes.size(), 1000u);
      for (std::size_t k = 0; k < 1000; ++k) {
        text_buffer expected;
        letters(k, expected);
        ASSERT_EQ(sink.writes[k], expected.view());
      }
    }
}

// A failing format or write is rethrown once the threads are done; nothing
// comes after the chunk it concerns.
TEST(WriteChunks, StopAtTheFirstFailure) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    collecting_sink sink;
    EXPECT_THROW(kavor::cli::write_chunks(sink, 1000, threads,
                                          [](std::size_t k, text_buffer& text) {
                                            if (k == 500)
                                              throw std::bad_alloc();
                                            letters(k, text);
                                          }),
                 std::bad_alloc);
    ASSERT_LE(sink.writes.size(), 500u);
    for (std::size_t k = 0; k < sink.writes.size(); ++k)
      EXPECT_EQ(sink.writes[k].substr(0, sink.writes[k].find(':')),
                std::to_string(k));

    collecting_sink full;
    full.fail_at = 300;
    EXPECT_THROW(kavor::cli::write_chunks(full, 1000, threads, letters),
                 std::runtime_error);
    EXPECT_EQ(full.writes.size(), 300u);
  }
}

// --output over several chunks of rows: the header, then one row per data
// row (with --by the key first), as fmt formats each number; a row dropped
// for a missing value empty, a row of a failed series without fitted
// values, or with drop_skipped neither.
class ObservationTable : public ::testing::Test {
 protected:
  // key_text: each series' key as the table shows it.
  static std::string expected(const kavor::cli::dataset& d,
                              const std::vector<kavor::cli::fitted_series>& s,
                              bool band, bool drop_skipped,
                              const std::vector<std::string>& key_text = {}) {
    const bool by = !key_text.empty();
    std::string t = by ? d.key_name + "," : "";
    t += "x,y,w,fitted,residual,leverage";
    t += band ? ",se,lower,upper\n" : "\n";
    std::vector<std::vector<double>> se(s.size()), lower(s.size()),
        upper(s.size());
    for (std::size_t k = 0; k < s.size(); ++k)
      if (band && s[k].ok()) {
        se[k] = s[k].spline->standard_error(s[k].x);
        auto b = s[k].spline->confidence_band(s[k].x, 0.9);
        lower[k] = std::move(b.lower);
        upper[k] = std::move(b.upper);
      }
    const std::vector<std::size_t> pos = kavor::cli::positions_in_series(d);
    const std::size_t fields = (by ? 1 : 0) + (band ? 9 : 6);
    std::size_t skipped = 0;  // the rows dropped before row r
    for (std::size_t r = 0; r < d.x.size(); ++r) {
      while (skipped < d.dropped_rows.size() &&
             d.dropped_rows[skipped] == r + skipped) {
        ++skipped;
        if (!drop_skipped) t += std::string(fields - 1, ',') + "\n";
      }
      const std::size_t k = by ? d.series[r] : 0;
      if (!s[k].ok()) {
        if (!drop_skipped)
          t += (by ? key_text[k] + "," : "") +
               fmt::format("{},{},{}", d.x[r], d.y[r],
                           d.has_weights ? d.w[r] : 1.0) +
               std::string(fields - 3 - (by ? 1 : 0), ',') + "\n";
        continue;
      }
      const kavor::smoothing_spline& sp = *s[k].spline;
      const std::size_t i = pos[r];
      if (by) t += key_text[k] + ",";
      t += fmt::format("{},{},{},{},{},{}", d.x[r], d.y[r],
                       d.has_weights ? d.w[r] : 1.0, sp.fitted()[i],
                       sp.residuals()[i], sp.leverages()[i]);
      if (band)
        t += fmt::format(",{},{},{}", se[k][i], lower[k][i], upper[k][i]);
      t += "\n";
    }
    if (!drop_skipped)
      for (; skipped < d.dropped_rows.size(); ++skipped)
        t += std::string(fields - 1, ',') + "\n";
    return t;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t e = text.find('\n', i);
      out.push_back(text.substr(i, e - i));
      i = e + 1;
    }
    return out;
  }
  static std::string written(const kavor::cli::dataset& d,
                             const std::vector<kavor::cli::fitted_series>& s,
                             bool by, bool band, bool drop_skipped,
                             unsigned threads) {
    collecting_sink sink;
    kavor::cli::write_observations(
        sink, d, s, by, band ? std::optional<double>(0.9) : std::nullopt,
        drop_skipped, threads);
    std::string t;
    for (const std::string& w : sink.writes) t += w;
    return t;
  }
};

TEST_F(ObservationTable, SameBytesAcrossChunksAndThreads) {
  kavor::cli::dataset d;
  for (int i = 0; i < 10000; ++i) {  // three chunks of rows
    d.x.push_back(i / 9999.0);
    d.y.push_back(std::sin(6.0 * d.x.back()) + 0.1 * std::cos(i * 7.0));
  }
  const std::vector<kavor::cli::fitted_series> s = kavor::cli::fit_whole(d, {});
  for (bool band : {false, true}) {
    const std::string want = expected(d, s, band, false);
    for (unsigned threads : {1u, 3u, 8u})
      EXPECT_EQ(written(d, s, false, band, false, threads), want)
          << threads << " threads, band " << band;
  }
}

// Rows dropped for a missing value, at the ends, in runs and at the edges of
// the chunks of 4096 rows, keep their places as empty rows.
TEST_F(ObservationTable, SkippedRowsKeepTheirPlaces) {
  kavor::cli::dataset d;
  d.dropped_rows = {0, 1, 4095, 4096, 5000, 8191, 8192, 10004, 10005};
  for (std::size_t j = 0; j < 10006; ++j) {
    if (std::binary_search(d.dropped_rows.begin(), d.dropped_rows.end(), j))
      continue;
    d.x.push_back(double(j) / 10005.0);
    d.y.push_back(std::sin(6.0 * d.x.back()) + 0.1 * std::cos(j * 7.0));
  }
  d.dropped = d.dropped_rows.size();
  d.rows = d.x.size() + d.dropped;
  const std::vector<kavor::cli::fitted_series> s = kavor::cli::fit_whole(d, {});
  for (bool drop : {false, true}) {
    const std::string want = expected(d, s, true, drop);
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n'),
              1 + std::ptrdiff_t(drop ? d.x.size() : d.rows));
    for (unsigned threads : {1u, 3u})
      EXPECT_EQ(written(d, s, false, true, drop, threads), want)
          << threads << " threads, drop_skipped " << drop;
  }
  // The empty rows are where the data had them.
  const auto rows = lines(written(d, s, false, false, false, 1));
  for (std::size_t j : d.dropped_rows) EXPECT_EQ(rows[1 + j], ",,,,,") << j;
  EXPECT_EQ(rows[1 + 2].substr(0, rows[3].find(',')),
            fmt::format("{}", d.x[0]));
}

TEST_F(ObservationTable, KeysAndSkippedSeries) {
  kavor::cli::dataset d;
  d.key_name = "site";
  d.keys = {"a", "b,c", "lone"};
  for (int i = 0; i < 9000; ++i) {
    d.x.push_back(i / 8999.0);
    d.y.push_back(std::cos(5.0 * d.x.back()) + 0.05 * std::sin(i * 3.0));
    d.series.push_back(i == 4444 ? 2 : i % 3 == 0 ? 1 : 0);
  }
  std::vector<kavor::cli::fitted_series> s = kavor::cli::fit_by_key(d, {}, 1);
  ASSERT_TRUE(s[0].ok() && s[1].ok());
  ASSERT_FALSE(s[2].ok());  // one observation cannot be fitted
  // The key that holds a comma is quoted.
  d.dropped_rows = {2, 4446};
  for (bool drop : {false, true}) {
    const std::string want =
        expected(d, s, false, drop, {"a", "\"b,c\"", "lone"});
    for (unsigned threads : {1u, 4u})
      EXPECT_EQ(written(d, s, true, false, drop, threads), want) << threads;
  }
  // Kept in place: the lone series' row without fitted values, and the rows
  // dropped for missing values empty, the key too.
  const auto rows = lines(written(d, s, true, false, false, 1));
  EXPECT_EQ(rows[1 + 2], ",,,,,,");
  EXPECT_EQ(rows[1 + 4445],
            fmt::format("lone,{},{},1,,,", d.x[4444], d.y[4444]));
}

// The evaluation over several blocks of points, with two orders and a band,
// and with a key: the same bytes on any number of threads as fmt's "{}"
// row by row.
TEST(EvaluationTable, SameBytesAcrossBlocksAndThreads) {
  kavor::cli::dataset d;
  for (int i = 0; i < 500; ++i) {
    d.x.push_back(i / 499.0);
    d.y.push_back(std::exp(d.x.back()) + 0.1 * std::sin(i * 5.0));
  }
  std::vector<kavor::cli::fitted_series> s = kavor::cli::fit_whole(d, {});
  s[0].key = "k";
  const std::size_t n = 10000;
  const auto at = [](std::size_t k) { return -0.1 + 1.2 * double(k) / 9999; };
  std::string want =
      "id,x,value,se_value,lower_value,upper_value,deriv2,"
      "se_deriv2,lower_deriv2,upper_deriv2\n";
  std::vector<double> x(n);
  for (std::size_t k = 0; k < n; ++k) x[k] = at(k);
  const kavor::smoothing_spline& sp = *s[0].spline;
  std::vector<std::vector<double>> column;
  for (int order : {0, 2}) {
    column.push_back(sp.evaluate(x, order));
    column.push_back(sp.standard_error(x, order));
    const auto band = sp.confidence_band(x, 0.8, order);
    column.push_back(band.lower);
    column.push_back(band.upper);
  }
  for (std::size_t k = 0; k < n; ++k) {
    want += fmt::format("k,{}", x[k]);
    for (const std::vector<double>& c : column)
      want += fmt::format(",{}", c[k]);
    want += "\n";
  }
  const std::string key = "id";
  for (unsigned threads : {1u, 3u, 8u}) {
    collecting_sink sink;
    kavor::cli::write_evaluation(
        sink, s, &key, [&](const kavor::smoothing_spline&) { return n; },
        [&](const kavor::smoothing_spline&, std::size_t k) { return at(k); },
        {{0, 2}, 0.8}, threads);
    std::string got;
    for (const std::string& w : sink.writes) got += w;
    EXPECT_EQ(got, want) << threads << " threads";
  }
}

}  // namespace
