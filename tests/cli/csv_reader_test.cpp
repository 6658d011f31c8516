// The CSV reader of kavor-fit: accepted layouts, and one table of rejected
// inputs whose message must name the source, the line and the field.
#include "csv_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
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
        good_case{"no_final_newline", "1,2,3\n4,5,6", {1, 4}, {2, 5}, {3, 6}},
        good_case{"cr_only_line_ends", "x,y\r1,2\r3,4\r", {1, 3}, {2, 4}, {}},
        good_case{"mixed_line_ends",
                  "1,2\r\n3,4\r5,6\n7,8",
                  {1, 3, 5, 7},
                  {2, 4, 6, 8},
                  {}},
        good_case{"subnormal", "1,1e-320\n", {1}, {1e-320}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct bad_case {
  const char* name;
  std::string_view text;  // may hold NUL bytes
  const char* message;
};

class ReaderRejects : public ::testing::TestWithParam<bad_case> {};

TEST_P(ReaderRejects, WithSourceLineAndField) {
  const bad_case& c = GetParam();
  try {
    read(std::string(c.text));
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
        bad_case{"header_only", "x,y\n", "data.csv: no data rows"},
        bad_case{"two_signs", "1,2\n2,+-11\n",
                 "data.csv:2: field 2 (y): '+-11' is not a number"},
        bad_case{"underflow", "1,1e-400\n",
                 "data.csv:1: field 2 (y): '1e-400' underflows to 0 (it is "
                 "below the smallest positive double, 4.9e-324) and is not "
                 "accepted; write 0 if 0 is meant"},
        bad_case{"semicolons", "x;y\n1;2\n",
                 "data.csv:1: the first line 'x;y' is a single field and not "
                 "a number: no comma or blank separates columns (';' does not "
                 "separate fields); expected a header naming x and y, or "
                 "numbers"},
        bad_case{"binary", "\x89PNG\r\n\x1A\n",
                 "data.csv:1: the first line '\\x89PNG' is not text (byte "
                 "0x89 at column 1): expected a header naming x and y, or "
                 "numbers"},
        bad_case{"first_row_typo", "1O,2\n2,3\n",
                 "data.csv:1: the first line '1O,2' is neither data (field 1 "
                 "'1O' is not a number) nor a header naming the columns x and "
                 "y"},
        bad_case{"header_names_neither", "a,b\n1,2\n",
                 "data.csv:1: the header 'a,b' must name the columns x and y "
                 "(it names neither)"},
        bad_case{"nul_byte",
                 std::string_view("1,2\n3,\0"
                                  "4\n",
                                  9),
                 "data.csv:2: a NUL byte at column 3 (the line begins '3,'): "
                 "the input is not a text file"},
        bad_case{"control_byte_escaped", "1,2\n3,4\x01\n",
                 "data.csv:2: field 2 (y): '4\\x01' is not a number"},
        bad_case{"long_field_cut",
                 "1,2\n3,aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeee\n",
                 "data.csv:2: field 2 (y): "
                 "'aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd...' (45 bytes) is "
                 "not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPoints, FirstColumnWithOptionalHeader) {
  std::istringstream in("x\n1.5\n# c\n2,9\n");
  EXPECT_EQ(kavor::cli::read_points(in, "p.csv"),
            (std::vector<double>{1.5, 2}));
  std::istringstream bad("1\nfoo\n");
  EXPECT_THROW(kavor::cli::read_points(bad, "p.csv"), kavor::cli::input_error);
}

// A header must name x, and then its column is read; a first line that is
// neither (the typo 1O for 10) is a bad field, not a header that drops the
// point.
TEST(ReadPoints, HeaderMustNameX) {
  std::istringstream named("id,X\na,1\nb,2\n");
  EXPECT_EQ(kavor::cli::read_points(named, "p.csv"),
            (std::vector<double>{1, 2}));
  std::istringstream typo("1O\n2\n");
  try {
    kavor::cli::read_points(typo, "p.csv");
    FAIL() << "no error";
  } catch (const kavor::cli::input_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "p.csv:1: field 1 (x): '1O' is not a number (a header line must "
              "name the column x)");
  }
  std::istringstream signs("x\n+-1\n");
  EXPECT_THROW(kavor::cli::read_points(signs, "p.csv"),
               kavor::cli::input_error);
}

}  // namespace
