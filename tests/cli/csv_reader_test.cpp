// The CSV reader of kavor-fit: accepted layouts, and one table of rejected
// inputs whose message must name the source, the line and the field.
#include "csv_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using kavor::cli::dataset;
using kavor::cli::read_csv;

dataset read(const std::string& text) {
  std::istringstream in(text);
  return read_csv(in, "data.csv");
}

struct good_case {
  const char* name;
  const char* text;
  std::vector<double> x, y, w;
};

class ReaderAccepts : public ::testing::TestWithParam<good_case> {};

TEST_P(ReaderAccepts, Layout) {
  const good_case& c = GetParam();
  const dataset d = read(c.text);
  EXPECT_EQ(d.x, c.x);
  EXPECT_EQ(d.y, c.y);
  EXPECT_EQ(d.has_weights, !c.w.empty());
  EXPECT_EQ(d.w, c.w);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderAccepts,
    ::testing::Values(
        good_case{"comma_no_header", "1,2\n3,4\n", {1, 3}, {2, 4}, {}},
        good_case{"header_with_weights",
                  "x,y,w\n1,2,0.5\n3,4,2\n",
                  {1, 3},
                  {2, 4},
                  {0.5, 2}},
        good_case{"whitespace", "1 2\n\t3   4  \n", {1, 3}, {2, 4}, {}},
        good_case{"comments_blank_crlf",
                  "# made by hand\r\n\r\nx, y # header\r\n1, 2\r\n\n 3 ,4\r\n",
                  {1, 3},
                  {2, 4},
                  {}},
        good_case{"byte_order_mark", "\xEF\xBB\xBFx,y\n1,2\n", {1}, {2}, {}},
        good_case{"header_any_order_extra_column",
                  "W,id,Y,X\n2,a,5,1\n3,b,6,7\n",
                  {1, 7},
                  {5, 6},
                  {2, 3}},
        good_case{"signs_and_exponents",
                  "+1.5e2,-2E-1\n.5,3.\n",
                  {150, 0.5},
                  {-0.2, 3},
                  {}},
        good_case{"no_final_newline", "1,2,3\n4,5,6", {1, 4}, {2, 5}, {3, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

struct bad_case {
  const char* name;
  const char* text;
  const char* message;
};

class ReaderRejects : public ::testing::TestWithParam<bad_case> {};

TEST_P(ReaderRejects, WithSourceLineAndField) {
  const bad_case& c = GetParam();
  try {
    read(c.text);
    FAIL() << "no error";
  } catch (const kavor::cli::input_error& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderRejects,
    ::testing::Values(
        bad_case{"not_a_number", "x,y\n1,2\n3,abc\n",
                 "data.csv:3: field 2 (y): 'abc' is not a number"},
        bad_case{"trailing_garbage", "1,2\n3x,4\n",
                 "data.csv:2: field 1 (x): '3x' is not a number"},
        bad_case{"nan", "1,2\n3,nan\n",
                 "data.csv:2: field 2 (y): 'nan' is not a finite number"},
        bad_case{"overflow", "1,1e999\n",
                 "data.csv:1: field 2 (y): '1e999' is not a finite number"},
        bad_case{"empty_field", "1,2,3\n4,,6\n",
                 "data.csv:2: field 2 (y): empty field"},
        bad_case{"missing_column", "x,y,w\n1,2,1\n# note\n3,4\n",
                 "data.csv:4: missing column: expected 3 fields, found 2"},
        bad_case{"extra_column", "1,2\n3,4,5\n",
                 "data.csv:2: expected 2 fields, found 3"},
        bad_case{"one_column", "\n7\n",
                 "data.csv:2: missing column: expected x and y (and optionally "
                 "w), found 1 field"},
        bad_case{"four_without_header", "1,2,3,4\n",
                 "data.csv:1: expected 2 or 3 fields (x, y, w), found 4; name "
                 "the columns in a header line to use more"},
        bad_case{"negative_weight", "x y w\n1 2 1\n2 3 -1\n",
                 "data.csv:3: field 3 (w): weight -1 is negative"},
        bad_case{
            "header_without_y", "x,z\n1,2\n",
            "data.csv:1: the header must name the columns x and y (missing y)"},
        bad_case{"duplicate_header", "x,y,x\n1,2,3\n",
                 "data.csv:1: column 'x' appears twice in the header"},
        bad_case{"no_data", "# nothing\n\n", "data.csv: no data"},
        bad_case{"header_only", "x,y\n", "data.csv: no data rows"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPoints, FirstColumnWithOptionalHeader) {
  std::istringstream in("x\n1.5\n# c\n2,9\n");
  EXPECT_EQ(kavor::cli::read_points(in, "p.csv"),
            (std::vector<double>{1.5, 2}));
  std::istringstream bad("1\nfoo\n");
  EXPECT_THROW(kavor::cli::read_points(bad, "p.csv"), kavor::cli::input_error);
}

}  // namespace
