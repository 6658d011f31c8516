// The CSV reader of kavor-fit: accepted layouts, and one table of rejected
// inputs whose message must name the source, the line and the field.
#include "csv_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kavor::cli::dataset;
using kavor::cli::read_csv;

// Options as the command line gives them: --x, --y, --w, --by, --delimiter
// and --na skip.
struct options {
  // Column choices stay text because each can be a name or a position counted from 1: "2" picks
  // the second field, "temp_c" the column with that name in the header. An empty string stands for
  // an option that was not given, so the reader falls back on its default for that column.
  std::string x, y, w, by;
  char delimiter = 0;  // 0: detect
  // False matches the reader's default of rejecting a row with a missing value; true makes it drop
  // and count such rows.
  bool skip = false;
  // Setters for the tables: options().cols("t", "temp").key("k").skipping().
  options cols(std::string cx, std::string cy, std::string cw = "") const {
    // Each setter changes a copy and returns it, so calls chain on a temporary inside the tables
    // and no case can alter another's options. This one replaces all three columns at once:
    // leaving out cw clears a weight column chosen earlier in the chain.
    options o = *this;
    o.x = std::move(cx);
    o.y = std::move(cy);
    o.w = std::move(cw);
    return o;
  }
  options key(std::string k) const {
    options o = *this;
    // The key also takes a name or a position: key("1") takes the first field as the key, which
    // leaves the fields after it for x, y and w.
    o.by = std::move(k);
    return o;
  }
  options delim(char d) const {
    options o = *this;
    o.delimiter = d;
    return o;
  }
  options skipping() const {
    options o = *this;
    o.skip = true;
    return o;
  }
  // Translates the table's options into the reader's own type, field by field. A new option needs
  // a line here as well as a setter, or the cases that use it would silently run with the reader's
  // default.
  kavor::cli::read_options get() const {
    kavor::cli::read_options o;
    o.x = x;
    o.y = y;
    o.w = w;
    o.by = by;
    // Set only for a nonzero character. Otherwise the member keeps its initial state, which is how
    // the reader knows to detect the delimiter from the input instead of taking one as given.
    if (delimiter) o.delimiter.given = delimiter;
    o.skip_missing = skip;
    return o;
  }
};

// The common path of both tables: text goes through a string stream, so no file is touched. The
// name "data.csv" is only a label for messages, and the expected texts of the rejected cases begin
// with it, so changing it here means changing them all.
dataset read(const std::string& text, const options& o = {}) {
  std::istringstream in(text);
  return read_csv(in, "data.csv", o.get());
}

// An aggregate filled by position, so the order of its members is part of the table's format. The
// members from opt on have defaults and most cases stop before them; a case that needs a later one
// must spell out those in between, as na_skip_first_row does with two empty lists before its
// dropped count of 1.
struct good_case {
  const char* name;
  std::string text;
  // Expected columns in row order, with skipped rows left out. An empty w means that the reader
  // must report no weights at all, not weights of 1.
  std::vector<double> x, y, w;
  options opt = {};
  // Distinct keys in the order of their first appearance: rows A, B, A give {"A", "B"}.
  std::vector<std::string> keys = {};  // with --by
  // One index into keys for each row kept, so rows A, B, A give {0, 1, 0}. Without --by both lists
  // must stay empty.
  std::vector<std::uint32_t> series = {};
  // Rows left out because of a missing value. In na_skip, 8 data rows lose 6: two with an empty
  // field, three with NA, nan or NaN, and one whose key is empty.
  std::size_t dropped = 0;
};

class ReaderAccepts : public ::testing::TestWithParam<good_case> {};

TEST_P(ReaderAccepts, Layout) {
  // GetParam returns a reference to the stored case, which outlives the test body, so nothing is
  // copied here.
  const good_case& c = GetParam();
  // An input_error thrown here is not caught by the test; GoogleTest reports it as a failure of
  // this case.
  const dataset d = read(c.text, c.opt);
  // Exact equality, with no tolerance: the reader must produce the same double as the compiler
  // does for the literal, down to the subnormal 1e-320.
  EXPECT_EQ(d.x, c.x);
  EXPECT_EQ(d.y, c.y);
  // The flag is checked apart from the values, so that an input without weights cannot pass with
  // the flag set and an empty list.
  EXPECT_EQ(d.has_weights, !c.w.empty());
  EXPECT_EQ(d.w, c.w);
  EXPECT_EQ(d.keys, c.keys);
  EXPECT_EQ(d.series, c.series);
  EXPECT_EQ(d.dropped, c.dropped);
  // rows counts the data rows read, whether kept or dropped: in na_skip, 2 kept and 6 dropped make
  // 8. Header, comment and blank lines do not count.
  EXPECT_EQ(d.rows, c.x.size() + c.dropped);
}

// The lambda at the end turns each case's name into the test's name, so names must be unique and
// made of letters, digits and underscores. Once columns are chosen, a spare column is not taken as
// weights: "1,2,3" with y at position 1 gives x = 2, y = 1 and no w, while without options its
// third field would be the weight.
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
        good_case{"subnormal", "1,1e-320\n", {1}, {1e-320}, {}},
        // Delimiters detected from the first data line.
        good_case{"semicolons", "x;y\n1;2\n3;4\n", {1, 3}, {2, 4}, {}},
        good_case{"semicolon_wins_over_comma_in_a_name",
                  "x;y;a,b\n1;2;3\n",
                  {1},
                  {2},
                  {}},
        good_case{"tabs_with_blanks_in_a_name",
                  "x\ty\tthe station\n1\t2\tA B\n",
                  {1},
                  {2},
                  {}},
        good_case{"given_pipe",
                  "1|2\n3|4\n",
                  {1, 3},
                  {2, 4},
                  {},
                  options().delim('|')},
        // RFC 4180 quoting: quoted names and numbers, delimiters, quotes,
        // '#' and line ends inside quotes.
        good_case{"quoted_fields", "\"x\",\"y\"\n\"1\",\"2\"\n", {1}, {2}, {}},
        good_case{"quotes_hold_delimiters_quotes_comments_and_lines",
                  "id,x,y\n\"a, \"\"b\"\"\",1,2\n\"#3\",3,4\n\"two\nlines\","
                  "5,6\n",
                  {1, 3, 5},
                  {2, 4, 6},
                  {}},
        good_case{"quoted_in_blanks",
                  "\"the x\" y\n1 2\n",
                  {1},
                  {2},
                  {},
                  options().cols("the x", "y")},
        // Columns by name or position.
        good_case{"columns_by_name",
                  "date,temp_c,station\n1,20.5,a\n2,21,b\n",
                  {1, 2},
                  {20.5, 21},
                  {},
                  options().cols("date", "temp_c")},
        good_case{"name_in_another_case",
                  "T,Temp\n1,2\n",
                  {1},
                  {2},
                  {},
                  options().cols("t", "TEMP")},
        good_case{"positions_without_header",
                  "1,2,3,4\n5,6,7,8\n",
                  {2, 6},
                  {4, 8},
                  {},
                  options().cols("2", "4")},
        good_case{"positions_with_header_and_weights_by_name",
                  "a,b,c\n1,2,3\n",
                  {3},
                  {1},
                  {2},
                  options().cols("3", "1", "b")},
        good_case{"y_alone_takes_the_first_other_column_as_x",
                  "1,2,3\n",
                  {2},
                  {1},
                  {},
                  options().cols("", "1")},
        // Long format: a key column; rows of a series need not be
        // contiguous.
        good_case{"by_name",
                  "sensor,x,y\nA,1,2\nB,3,4\nA,5,6\n",
                  {1, 3, 5},
                  {2, 4, 6},
                  {},
                  options().key("sensor"),
                  {"A", "B"},
                  {0, 1, 0}},
        good_case{"by_position_without_header",
                  "A,1,2,1\nB,3,4,2\n",
                  {1, 3},
                  {2, 4},
                  {1, 2},
                  options().key("1"),
                  {"A", "B"},
                  {0, 1}},
        // Missing values skipped and counted.
        good_case{"na_skip",
                  "k,x,y\na,1,2\na,2,NA\na,3,\na,,4\na,5,nan\nb,6,NaN\n,7,8\n"
                  "b,9,10\n",
                  {1, 9},
                  {2, 10},
                  {},
                  options().key("k").skipping(),
                  {"a", "b"},
                  {0, 1},
                  6},
        good_case{"na_skip_first_row",
                  "NA,1\n2,3\n",
                  {2},
                  {3},
                  {},
                  options().skipping(),
                  {},
                  {},
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

struct bad_case {
  const char* name;
  // A view built from a plain literal ends at the first NUL, so nul_byte gives its length: 4 bytes
  // for "1,2\n", then '3', ',', NUL, '4' and the newline make 9. Its literal is split after \0
  // because "\04" would be read as a single octal escape. The views stay valid since literals live
  // as long as the program.
  std::string_view text;  // may hold NUL bytes
  // The complete text of the exception, compared as a whole, so any change of wording in the
  // reader must be repeated here.
  const char* message;
  options opt = {};
};

// A fixture of its own because a parameterised fixture is bound to one parameter type, and these
// cases carry a message where the others carry columns.
class ReaderRejects : public ::testing::TestWithParam<bad_case> {};

TEST_P(ReaderRejects, WithSourceLineAndField) {
  const bad_case& c = GetParam();
  // A try block rather than EXPECT_THROW, since the message has to be examined. An exception of
  // another type is not caught here and so fails the case.
  try {
    // The string is built from the view with its length, which keeps an embedded NUL and what
    // follows it.
    read(std::string(c.text), c.opt);
    // FAIL records the failure and returns from the test body; it does not throw, so the handler
    // below is not entered.
    FAIL() << "no error";
  } catch (const kavor::cli::input_error& e) {
    // Turning what() into a std::string makes this a comparison of characters; two char pointers
    // would be compared as addresses.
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
                 "data.csv:2: field 2 (y): 'nan' is not a finite number (a "
                 "missing value? --na skip drops such rows)"},
        bad_case{"na", "x,y\n1,NA\n",
                 "data.csv:2: field 2 (y): 'NA' is not a number (a missing "
                 "value? --na skip drops such rows)"},
        bad_case{"overflow", "1,1e999\n",
                 "data.csv:1: field 2 (y): '1e999' is not a finite number"},
        bad_case{"empty_field", "1,2,3\n4,,6\n",
                 "data.csv:2: field 2 (y): empty field (--na skip drops such "
                 "rows)"},
        bad_case{"missing_column", "x,y,w\n1,2,1\n# note\n3,4\n",
                 "data.csv:4: missing column: expected 3 fields, found 2 "
                 "(separated by commas, detected from line 1)"},
        bad_case{"extra_column", "1,2\n3,4,5\n",
                 "data.csv:2: expected 2 fields, found 3 (separated by "
                 "commas, detected from line 1)"},
        bad_case{"one_column", "\n7\n",
                 "data.csv:2: missing column: expected x and y (and optionally "
                 "w), found 1 field (separated by blanks, detected from line "
                 "2)"},
        bad_case{"four_without_header", "1,2,3,4\n",
                 "data.csv:1: expected 2 or 3 fields (x, y, w), found 4 "
                 "(separated by commas, detected from line 1); name the "
                 "columns in a header line or choose them with --x, --y and "
                 "--w to use more"},
        bad_case{"negative_weight", "x y w\n1 2 1\n2 3 -1\n",
                 "data.csv:3: field 3 (w): weight -1 is negative"},
        bad_case{"header_without_y", "x,z\n1,2\n",
                 "data.csv:1: the header must name the columns x and y "
                 "(missing y; --x and --y choose columns by name or "
                 "position)"},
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
        bad_case{"pipes", "x|y\n1|2\n",
                 "data.csv:1: the first line 'x|y' is a single field and not "
                 "a number (fields separated by blanks, detected from line "
                 "1) ('|' does not separate fields; --delimiter chooses it); "
                 "expected a header naming x and y, or numbers"},
        bad_case{"decimal_comma", "x;y\n1,5;2\n",
                 "data.csv:2: field 1 (x): '1,5' is not a number (a decimal "
                 "comma? numbers take a decimal point)"},
        bad_case{"given_delimiter_absent", "x,y\n1,2\n",
                 "data.csv:1: the first line 'x,y' is a single field and not "
                 "a number (fields separated by semicolons, as --delimiter "
                 "says) (',' does not separate fields; --delimiter chooses "
                 "it); expected a header naming x and y, or numbers",
                 options().delim(';')},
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
                 "(it names neither; --x and --y choose columns by name or "
                 "position)"},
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
                 "not a number"},
        // Quoting.
        bad_case{"unclosed_quote", "x,y\n1,2\n\"3,4\n5,6\n",
                 "data.csv:3: field 1: the quoted field that begins here is "
                 "not closed (the input ends inside it)"},
        bad_case{"text_after_closing_quote", "x,y\n\"1\"2,3\n",
                 "data.csv:2: field 1: text after the closing quote of '1' (a "
                 "quote inside a quoted field is written \"\")"},
        bad_case{"line_after_a_field_with_line_ends",
                 "id,x,y\n\"a\nb\",1,2\nc,3,oops\n",
                 "data.csv:4: field 3 (y): 'oops' is not a number"},
        // Columns chosen by name or position.
        bad_case{"name_not_in_header", "date,temp_c\n1,2\n",
                 "data.csv:1: --y 'temp': no column of the header "
                 "'date,temp_c' has that name (did you mean 'temp_c'?); fields "
                 "are separated by commas, detected from line 1",
                 options().cols("date", "temp")},
        bad_case{"name_on_a_line_of_numbers", "1,2\n",
                 "data.csv:1: --x 'time': no column of the header '1,2' has "
                 "that name; fields are separated by commas, detected from "
                 "line 1",
                 options().cols("time", "2")},
        bad_case{"position_beyond_the_line", "1,2\n",
                 "data.csv:1: --y 5: the first line has 2 fields (separated "
                 "by commas, detected from line 1)",
                 options().cols("", "5")},
        bad_case{"position_zero", "1,2\n",
                 "data.csv:1: --x 0: positions count from 1",
                 options().cols("0", "")},
        bad_case{"one_column_twice", "1,2\n",
                 "data.csv:1: --x and --y both take column 1; choose another "
                 "with --y",
                 options().cols("1", "1")},
        bad_case{"key_is_the_default_x", "x,y\n1,2\n",
                 "data.csv:1: x (by default) and --by both take column 1 "
                 "('x'); choose another with --x",
                 options().key("x")},
        bad_case{"empty_key", "k,x,y\na,1,2\n,3,4\n",
                 "data.csv:3: field 1 (k): empty key (--na skip drops such "
                 "rows)",
                 options().key("k")},
        bad_case{"every_row_missing", "x,y\nNA,1\n2,\n",
                 "data.csv: no data rows (all 2 have a missing value)",
                 options().skipping()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPoints, FirstColumnWithOptionalHeader) {
  // The line "2,9" has a second field, which is ignored: without a header that says otherwise, the
  // point is the first field, here 2.
  std::istringstream in("x\n1.5\n# c\n2,9\n");
  // The parentheses around the expected vector are needed because the preprocessor would split the
  // macro's arguments at the comma inside the braces.
  EXPECT_EQ(kavor::cli::read_points(in, "p.csv"),
            (std::vector<double>{1.5, 2}));
  std::istringstream bad("1\nfoo\n");
  EXPECT_THROW(kavor::cli::read_points(bad, "p.csv"), kavor::cli::input_error);
}

// A header must name x, and then its column is read; a first line that is
// neither (the typo 1O for 10) is a bad field, not a header that drops the
// point.
TEST(ReadPoints, HeaderMustNameX) {
  // x stands second and in upper case, so the reader must match it regardless of case and follow
  // its position; taking the first column would meet "a" and throw.
  std::istringstream named("id,X\na,1\nb,2\n");
  EXPECT_EQ(kavor::cli::read_points(named, "p.csv"),
            (std::vector<double>{1, 2}));
  std::istringstream typo("1O\n2\n");
  try {
    kavor::cli::read_points(typo, "p.csv");
    FAIL() << "no error";
  } catch (const kavor::cli::input_error& e) {
    // The field is called x although the input has no header, because x is the only column that
    // points have.
    EXPECT_EQ(std::string(e.what()),
              "p.csv:1: field 1 (x): '1O' is not a number (a header line must "
              "name the column x)");
  }
  // The valid header ensures that the error comes from the value. A parser that strips a leading
  // plus and then reads the rest would accept this as -1.
  std::istringstream signs("x\n+-1\n");
  EXPECT_THROW(kavor::cli::read_points(signs, "p.csv"),
               kavor::cli::input_error);
}

}  // namespace
