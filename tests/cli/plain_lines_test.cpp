// The fast path of the CSV reader: which lines it takes (exactly the ones the
// record reader would read as plain numbers) and where it hands over, alone
// and split into parts on several threads.
#include "plain_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "worker_pool.hpp"

namespace {

using kavor::cli::parse_plain_lines;
using kavor::cli::plain_layout;
using kavor::cli::plain_rows;

plain_layout columns(char delimiter, std::size_t width, std::size_t x = 0,
                     std::size_t y = 1, std::optional<std::size_t> w = {}) {
  plain_layout l;
  l.delimiter = delimiter;
  l.width = width;
  l.x = x;
  l.y = y;
  l.w = w;
  return l;
}

struct plain_case {
  const char* name;
  std::string text;   // ends at a line end, as the reader hands it over
  std::size_t taken;  // lines taken before it stops (or all)
  std::vector<double> x, y;
  std::vector<double> w = {};
  plain_layout layout = columns(',', 2);
};

class PlainLines : public ::testing::TestWithParam<plain_case> {};

TEST_P(PlainLines, TakesThePlainLinesUpToTheFirstOther) {
  const plain_case& c = GetParam();
  plain_rows rows;
  const kavor::cli::plain_taken t = parse_plain_lines(c.text, c.layout, rows);
  EXPECT_EQ(t.lines, c.taken);
  EXPECT_EQ(rows.x, c.x);
  EXPECT_EQ(rows.y, c.y);
  EXPECT_EQ(rows.w, c.w);
  // It stops at the start of the line it does not take.
  std::size_t at = 0;
  for (std::size_t k = 0; k < c.taken; ++k) {
    at = c.text.find_first_of("\r\n", at);
    at += c.text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
  }
  EXPECT_EQ(t.bytes, at);
  EXPECT_EQ(t.stopped, at < c.text.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlainLines,
    ::testing::Values(
        plain_case{"numbers", "1,2\n3.5,-4e-3\n", 2, {1, 3.5}, {2, -4e-3}},
        plain_case{"line_ends_lf_crlf_cr",
                   "1,2\r\n3,4\r5,6\n7,8\r",
                   4,
                   {1, 3, 5, 7},
                   {2, 4, 6, 8}},
        plain_case{"blanks_around_fields", " 1 ,\t2 \n", 1, {1}, {2}},
        plain_case{"plus_sign_and_bare_point",
                   "+1.5e2,.5\n3.,-0\n",
                   2,
                   {150, 3},
                   {0.5, -0.0}},
        plain_case{"two_signs", "1,2\n+-1,2\n3,4\n", 1, {1}, {2}},
        plain_case{"quoted_field", "1,2\n\"3\",4\n5,6\n", 1, {1}, {2}},
        plain_case{"comment", "1,2\n3,4 # note\n", 1, {1}, {2}},
        plain_case{"empty_line", "1,2\n\n3,4\n", 1, {1}, {2}},
        plain_case{"comment_line", "# note\n1,2\n", 0, {}, {}},
        plain_case{"too_few_fields", "1,2\n3\n", 1, {1}, {2}},
        plain_case{"too_many_fields", "1,2\n3,4,5\n", 1, {1}, {2}},
        plain_case{"trailing_delimiter", "1,2,\n", 0, {}, {}},
        plain_case{"missing_value", "1,2\n3,\n", 1, {1}, {2}},
        plain_case{"not_finite", "1,nan\n", 0, {}, {}},
        plain_case{"infinity", "1,inf\n", 0, {}, {}},
        plain_case{"overflow", "1,1e999\n", 0, {}, {}},
        plain_case{"underflow", "1,1e-400\n", 0, {}, {}},
        plain_case{"subnormal", "1,1e-320\n", 1, {1}, {1e-320}},
        plain_case{"text_after_a_number", "1,2x\n", 0, {}, {}},
        plain_case{"exponent_without_digits", "1e,2\n", 0, {}, {}},
        plain_case{"hexadecimal", "0x10,2\n", 0, {}, {}},
        plain_case{"blank_inside_a_field", "1 2,3\n", 0, {}, {}},
        plain_case{"nul_byte", std::string("1,2\n3,\0\n", 8), 1, {1}, {2}},
        plain_case{"weights",
                   "1,2,0.5\n3,4,-0\n5,6,-1\n",
                   2,
                   {1, 3},
                   {2, 4},
                   {0.5, -0.0},
                   columns(',', 3, 0, 1, 2)},
        // Columns not read may hold anything but a quote that opens them,
        // '#' or NUL; an empty one is a field.
        plain_case{"other_columns",
                   "a b,1,2,\nq\"uote,3,4,z\n\"x\",5,6,\n",
                   2,
                   {1, 3},
                   {2, 4},
                   {},
                   columns(',', 4, 1, 2)},
        plain_case{"columns_in_any_order",
                   "2,1\n",
                   1,
                   {1},
                   {2},
                   {},
                   columns(',', 2, 1, 0)},
        plain_case{"semicolons_and_a_decimal_comma",
                   "1;2\n1,5;2\n",
                   1,
                   {1},
                   {2},
                   {},
                   columns(';', 2)},
        plain_case{
            "tabs", "1\t2\n 3 \t 4\n", 2, {1, 3}, {2, 4}, {}, columns('\t', 2)},
        plain_case{"runs_of_blanks",
                   "  1 \t 2  \n3 4\n5,6 7\n",
                   2,
                   {1, 3},
                   {2, 4},
                   {},
                   columns(' ', 2)},
        plain_case{"blanks_too_few_fields",
                   "1 2\n3\n",
                   1,
                   {1},
                   {2},
                   {},
                   columns(' ', 2)},
        plain_case{"blanks_other_column_missing",
                   "1 2 a\n3 4 \n",
                   1,
                   {1},
                   {2},
                   {},
                   columns(' ', 3)},
        plain_case{"blanks_other_column_and_comment",
                   "id7 1 2\nid8 3 4 #c\n",
                   1,
                   {1},
                   {2},
                   {},
                   columns(' ', 3, 1, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines "i,i/2" of exact values, with the one at `other` (if any) replaced.
std::string numbered_lines(std::size_t count, std::size_t other,
                           const std::string& replacement) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += i == other ? replacement
                       : std::to_string(i) + "," + std::to_string(i / 2) +
                             (i % 2 ? ".5" : "") + "\n";
  return text;
}

// Split into parts at every size down to single lines and on up to 4
// threads, the parse takes the rows of the plain lines in order and stops at
// the first line that is not plain, wherever it falls: also when it opens a
// quoted field whose line ends make later parts begin inside it (their
// rows, "5,6" inside the quotes, are never taken). Rows already there stay
// in front.
TEST(PlainParts, SameRowsAndStopForEverySplit) {
  const std::size_t count = 40;
  for (const std::string other : {"\"a\n5,6\n7,8\",9\n", "1,x\n"})
    for (std::size_t at : {std::size_t(0), std::size_t(1), std::size_t(17),
                           std::size_t(39), count})
      for (unsigned threads = 1; threads <= 4; ++threads) {
        kavor::cli::worker_pool pool(threads);
        const std::string text = numbered_lines(count, at, other);
        for (std::size_t min_part = 1; min_part <= text.size();
             min_part = min_part * 3 + 1) {
          SCOPED_TRACE(testing::Message() << "line " << at << ", " << threads
                                          << " threads, parts of at least "
                                          << min_part << " bytes");
          plain_rows rows;
          rows.x = {-1};
          rows.y = {-2};
          std::vector<plain_rows> scratch;
          const kavor::cli::plain_taken t = kavor::cli::parse_plain_parts(
              text, columns(',', 2), pool, min_part, rows, scratch);
          const std::size_t taken = std::min(at, count);
          EXPECT_EQ(t.lines, taken);
          EXPECT_EQ(t.stopped, at < count);
          EXPECT_EQ(t.bytes, text.find(other) == std::string::npos
                                 ? text.size()
                                 : text.find(other));
          ASSERT_EQ(rows.x.size(), taken + 1);
          ASSERT_EQ(rows.y.size(), taken + 1);
          EXPECT_EQ(rows.x[0], -1);
          EXPECT_EQ(rows.y[0], -2);
          for (std::size_t i = 0; i < taken; ++i) {
            EXPECT_EQ(rows.x[i + 1], double(i));
            EXPECT_EQ(rows.y[i + 1], 0.5 * double(i));
          }
        }
      }
}

}  // namespace
