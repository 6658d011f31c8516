// The CSV reader wherever its blocks end and however many threads parse:
// fed in short reads (every block boundary falls somewhere in every line
// kind), and large inputs whose plain lines are read in parts on several
// threads, with lines the record parser takes between them. Rows, line
// numbers and errors are those of a whole read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

#include "csv_reader.hpp"

namespace {

using kavor::cli::dataset;
using kavor::cli::input_error;
using kavor::cli::read_options;

// A stream that hands out at most `most` bytes per read.
class short_reads : public std::streambuf {
 public:
  short_reads(std::string text, std::size_t most)
      : text_(std::move(text)), most_(most) {}

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    if (gptr() < egptr()) {
      const std::streamsize k = std::min<std::streamsize>(n, egptr() - gptr());
      std::memcpy(s, gptr(), std::size_t(k));
      gbump(int(k));
      return k;
    }
    const std::size_t k =
        std::min({std::size_t(n), most_, text_.size() - pos_});
    std::memcpy(s, text_.data() + pos_, k);
    pos_ += k;
    return std::streamsize(k);
  }
  int_type underflow() override {
    if (pos_ == text_.size()) return traits_type::eof();
    const std::size_t k = std::min(most_, text_.size() - pos_);
    char* p = text_.data() + pos_;
    setg(p, p, p + k);
    pos_ += k;
    return traits_type::to_int_type(*p);
  }

 private:
  std::string text_;
  std::size_t most_, pos_ = 0;
};

dataset read_in_pieces(const std::string& text, std::size_t most,
                       const read_options& o = {}) {
  short_reads buffer(text, most);
  std::istream in(&buffer);
  return kavor::cli::read_csv(in, "data.csv", o);
}

std::string error_of(const std::string& text, std::size_t most,
                     const read_options& o = {}) {
  try {
    read_in_pieces(text, most, o);
  } catch (const input_error& e) {
    return e.what();
  }
  return "no error";
}

// Every kind of line, with every read size: the plain-line parser hands
// over to the record parser and takes over again at each boundary.
TEST(ReaderBlocks, EveryReadSizeGivesTheSameRows) {
  const std::string text =
      "\xEF\xBB\xBF# a comment\r\n"
      "x,y,note\r\n"
      "1,2,a\r\n"
      "\r\n"
      "+3, 4 ,\"quoted, with\nline ends\"\r"
      "\"5\",6,b # comment\n"
      "7,8,\n"
      "9,1e1,c\r"
      "11,12,d";
  const std::vector<double> x = {1, 3, 5, 7, 9, 11}, y = {2, 4, 6, 8, 10, 12};
  for (std::size_t most = 1; most <= text.size(); ++most) {
    SCOPED_TRACE(most);
    const dataset d = read_in_pieces(text, most);
    EXPECT_EQ(d.x, x);
    EXPECT_EQ(d.y, y);
    EXPECT_EQ(d.rows, 6u);
  }
}

// An error after plain lines names its line and field, however the reads
// fall: also after line ends of every kind and a field across lines, and a
// NUL byte with the start of its line.
TEST(ReaderBlocks, ErrorsNameTheirLineForEveryReadSize) {
  struct bad {
    std::string text;
    const char* message;
  };
  const bad cases[] = {
      {"1,2\r\n3,4\r5,6\n7,abc\n8,9\n",
       "data.csv:4: field 2 (y): 'abc' is not a number"},
      {"x,y,n\n1,2,\"a\nb\"\n3,4,c\n5,6\n",
       "data.csv:5: missing column: expected 3 fields, found 2 (separated by "
       "commas, detected from line 1)"},
      {"1,2\r\n3,4\r\n5,6\r\n7,8\r\n9,abc\r\n",
       "data.csv:5: field 2 (y): 'abc' is not a number"},
      {"1,2\n3,4\n5,+-6\n", "data.csv:3: field 2 (y): '+-6' is not a number"},
      {std::string("1,2\n3,4\n5,\0\n", 12),
       "data.csv:3: a NUL byte at column 3 (the line begins '5,'): the input "
       "is not a text file"},
      {"x y w\n1 2 1\n2 3 -1\n",
       "data.csv:3: field 3 (w): weight -1 is negative"},
  };
  for (const bad& c : cases)
    for (std::size_t most = 1; most <= c.text.size(); ++most) {
      SCOPED_TRACE(testing::Message() << c.message << ", reads of " << most);
      EXPECT_EQ(error_of(c.text, most), c.message);
    }
}

// A large input: rows i, i / 2 with a column not read, among them every so
// often a row whose note is quoted across three lines (the lines inside the
// quotes look like rows and are not) and one whose x is quoted. Rows, line
// numbers and the first error are the same on 1 to 8 threads.
class LargeInput : public ::testing::Test {
 protected:
  static constexpr std::size_t rows = 60000, every = 9973;

  // The text, with "oops" for y in the rows listed.
  static std::string text(const std::vector<std::size_t>& bad = {}) {
    std::string t = "x,y,note\n";
    for (std::size_t i = 0; i < rows; ++i) {
      const std::string x = std::to_string(i);
      const std::string y = std::find(bad.begin(), bad.end(), i) != bad.end()
                                ? "oops"
                                : std::to_string(i / 2) + (i % 2 ? ".5" : "");
      if (i % every == 5)
        t += x + "," + y + ",\"a note\n5,6,7\non three lines\"\n";
      else if (i % every == 9)
        t += "\"" + x + "\"," + y + ",quoted x\n";
      else
        t += x + "," + y + ",n\n";
    }
    return t;
  }
  static read_options on(unsigned threads) {
    read_options o;
    o.threads = threads;
    return o;
  }
};

TEST_F(LargeInput, SameRowsOnAnyNumberOfThreads) {
  const std::string t = text();
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const dataset d = read_in_pieces(t, t.size(), on(threads));
    ASSERT_EQ(d.x.size(), rows);
    EXPECT_EQ(d.rows, rows);
    for (std::size_t i = 0; i < rows; ++i) {
      ASSERT_EQ(d.x[i], double(i)) << "row " << i;
      ASSERT_EQ(d.y[i], 0.5 * double(i)) << "row " << i;
    }
  }
}

TEST_F(LargeInput, FirstErrorInFileOrderOnAnyNumberOfThreads) {
  const std::string t = text({45000, 20001, 59999});
  const std::size_t at = t.find("\n20001,oops");
  const std::size_t line =
      std::size_t(std::count(t.begin(), t.begin() + at + 1, '\n')) + 1;
  const std::string message = "data.csv:" + std::to_string(line) +
                              ": field 2 (y): 'oops' is not a number";
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(error_of(t, t.size(), on(threads)), message);
    EXPECT_EQ(error_of(t, 4093, on(threads)), message);
  }
}

}  // namespace
