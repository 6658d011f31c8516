// Records, fields and numbers of kavor-fit's input.
//
// The input is read a block at a time into a byte source that can also put
// back what it has read: the delimiter is detected by reading the first data
// line ahead and handing its bytes back to the record parser. A record is one
// line, or more when a quoted field holds line ends; its fields are kept in
// one buffer and seen as views into it.
//
// Once the columns are known, the data lines are read by the plain-line
// parser (plain_lines.hpp) straight from the byte source's blocks, on
// several threads for large blocks; each line it does not take, and every
// line when there is a key column, goes through the record parser, after
// which the plain-line parser goes on.
#include "csv_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <span>
#include <string_view>
#include <unordered_map>

#include "byte_source.hpp"
#include "iso_time.hpp"
#include "message_text.hpp"
#include "plain_lines.hpp"
#include "worker_pool.hpp"

namespace kavor::cli {

namespace {

constexpr int end_of_input = byte_source::end_of_input;

bool line_end(int c) { return c == '\n' || c == '\r'; }

std::string delimiter_noun(char d) {
  switch (d) {
    case ',':
      return "commas";
    case ';':
      return "semicolons";
    case '\t':
      return "tabs";
    case ' ':
      return "blanks";
    default:
      return std::string("'") + d + "'";
  }
}

// Records of the input: fields split at the delimiter, quotes removed.
class record_reader {
 public:
  record_reader(std::istream& s, const std::string& source)
      : src_(s), source_(source) {
    // A byte order mark at the start is not part of the first field.
    std::string head;
    for (const char b : std::string_view("\xEF\xBB\xBF")) {
      const int c = src_.peek();
      if (c != static_cast<unsigned char>(b)) break;
      head += char(src_.get());
    }
    if (head.size() != 3) src_.put_back(head);
  }

  // Sets the delimiter, or detects it from the first line with data: the
  // lines up to it are read ahead and put back.
  void choose_delimiter(const delimiter_choice& choice) {
    if (choice.given) {
      set_delimiter(*choice.given);
      words_ = delimiter_noun(delimiter_) + ", as --delimiter says";
      return;
    }
    // Lines are read ahead up to the first that holds a candidate (the
    // first data line, unless that is a single field: then a later one, as
    // in a list of points under the header x), at most scan_lines of them.
    constexpr std::size_t scan_lines = 1000;
    std::string ahead;
    std::size_t line = 1, found_line = 0;
    bool commas = false, semicolons = false, tabs = false;
    for (std::size_t scanned = 0; scanned < scan_lines; ++scanned) {
      // One line; line ends inside quotes do not end it. A quote opens a
      // quoted field only where a field can begin, as in the parser.
      bool quoted = false, comment = false, content = false, at_end = false;
      bool field_start = true, in_word = false;
      std::size_t lines = 1, words = 0;
      while (true) {
        const int c = src_.get();
        if (c == end_of_input) {
          at_end = true;
          break;
        }
        ahead += char(c);
        if (line_end(c)) {
          if (c == '\r' && src_.peek() == '\n') ahead += char(src_.get());
          if (!quoted) break;
          ++lines;
          continue;
        }
        if (comment) continue;
        if (quoted) {
          if (c == '"') {
            if (src_.peek() == '"')
              ahead += char(src_.get());
            else
              quoted = false;
          }
          continue;
        }
        const bool is_blank = c == ' ' || c == '\t' || c == '\v' || c == '\f';
        if (c == '"' && field_start) {
          quoted = content = true;
          field_start = false;
          if (!in_word) ++words;
          in_word = true;
          continue;
        }
        if (c == '#') {
          comment = true;
          continue;
        }
        commas |= c == ',';
        semicolons |= c == ';';
        tabs |= c == '\t';
        field_start = is_blank || c == ',' || c == ';';
        if (!is_blank) {
          content = true;
          if (!in_word) ++words;
        }
        in_word = !is_blank;
      }
      if (!content) commas = semicolons = tabs = false;
      if (content && found_line == 0) found_line = line;
      if (content && (commas || semicolons || tabs)) {
        found_line = line;
        break;
      }
      // Blanks between words separate fields: stop there too.
      if (content && words > 1) break;
      if (at_end) break;
      line += lines;
    }
    src_.put_back(std::move(ahead));
    set_delimiter(semicolons ? ';' : commas ? ',' : tabs ? '\t' : ' ');
    words_ = delimiter_noun(delimiter_) + ", detected from line " +
             std::to_string(found_line ? found_line : 1);
  }

  char delimiter() const { return delimiter_; }
  // e.g. "commas, detected from line 1".
  const std::string& delimiter_words() const { return words_; }

  // The next record with at least one field; false at the end of the input.
  // The raw text of the record is kept for the first one only (the header's
  // messages quote it).
  bool next() {
    while (src_.peek() != end_of_input) {
      buf_.clear();
      refs_.clear();
      keep_raw_ = records_ == 0;
      raw_.clear();
      start_line_ = line_;
      parse_line();
      if (!refs_.empty()) {
        ++records_;
        views_.clear();
        for (const field_ref& r : refs_)
          views_.push_back(
              std::string_view(buf_).substr(r.begin, r.end - r.begin));
        return true;
      }
    }
    return false;
  }

  // Reads the plain lines from the current position on into rows, the ones
  // in a large block on up to pool.size() threads; returns the number of
  // lines taken, before the first line that is not plain or at the end of
  // the input. Once rows are known to come, room is reserved for half as
  // many again as the bytes left would hold at the density of the first
  // ones (lines vary in length; room not used is never touched, and too
  // little only costs the vectors' growth).
  // With one_block, the lines of one block at most are taken and no room is
  // reserved (a chunked read hands the rows on after each block).
  std::size_t take_plain_lines(const plain_layout& layout, worker_pool& pool,
                               plain_rows& rows,
                               std::vector<plain_rows>& scratch,
                               bool one_block = false) {
    constexpr std::size_t longest_line = 1 << 20, smallest_part = 1 << 16;
    std::size_t lines = 0;
    while (true) {
      const std::string_view text = src_.whole_lines(longest_line);
      if (text.empty()) return lines;
      const plain_taken t =
          parse_plain_parts(text, layout, pool, smallest_part, rows, scratch);
      if (!one_block && !reserved_ && t.lines > 0) {
        reserved_ = true;
        const double more =
            double(src_.left() - t.bytes) * double(t.lines) / double(t.bytes);
        const std::size_t room = rows.x.size() + std::size_t(1.5 * more);
        try {
          rows.x.reserve(room);
          rows.y.reserve(room);
          if (layout.w) rows.w.reserve(room);
        } catch (const std::bad_alloc&) {
        }
      }
      src_.skip(t.bytes);
      line_ += t.lines;
      records_ += t.lines;
      column_ = 0;
      lines += t.lines;
      if (t.stopped || one_block) return lines;
    }
  }

  const std::vector<std::string_view>& fields() const { return views_; }
  // The record's text as it stands in the input (line ends inside quotes
  // included), for messages.
  std::string_view raw() const {
    std::string_view t = raw_;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
      t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
      t.remove_suffix(1);
    return t;
  }
  std::size_t line() const { return start_line_; }

  [[noreturn]] void fail(const std::string& what) const {
    fail_at(start_line_, what);
  }
  [[noreturn]] void fail_at(std::size_t line, const std::string& what) const {
    throw input_error(source_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void out_of_memory(std::size_t rows) const {
    throw input_error(source_ + ": out of memory while reading line " +
                      std::to_string(line_) + " (" + std::to_string(rows) +
                      " rows read)");
  }

 private:
  struct field_ref {
    std::size_t begin, end;
  };

  bool blank(int c) const {
    return c == ' ' || c == '\v' || c == '\f' ||
           (c == '\t' && delimiter_ != '\t');
  }
  bool blanks_mode() const { return delimiter_ == ' '; }

  void set_delimiter(char d) {
    delimiter_ = d;
    for (int c = 0; c < 256; ++c)
      special_[c] = c == '\r' || c == '\n' || c == '#' || c == 0 ||
                    (blanks_mode() ? blank(c) : c == d);
  }

  [[noreturn]] void nul_byte() const {
    // The line so far: the record's fields and the one being read (exact
    // for a line of unquoted fields).
    std::string begun;
    for (std::size_t k = 0; k < refs_.size(); ++k)
      begun += buf_.substr(refs_[k].begin, refs_[k].end - refs_[k].begin) +
               delimiter_;
    if (!refs_.empty() || buf_.size() > 0)
      begun += buf_.substr(refs_.empty() ? 0 : refs_.back().end);
    fail_at(line_,
            "a NUL byte at column " + std::to_string(column_ + 1) +
                (begun.empty() ? std::string()
                               : " (the line begins " + quoted(begun) + ")") +
                ": the input is not a text file");
  }
  // The next byte (not a line end); a NUL is an error.
  int take() {
    const int c = src_.get();
    if (c == 0) nul_byte();
    if (c != end_of_input) {
      ++column_;
      if (keep_raw_) raw_ += char(c);
    }
    return c;
  }
  // Consumes a line end (LF, CR LF or CR) at the current position; inside a
  // quoted field it is part of the field.
  void take_line_end(bool in_field) {
    const int c = src_.get();
    if (in_field) {
      if (keep_raw_) raw_ += char(c);
      buf_ += char(c);
    }
    if (c == '\r' && src_.peek() == '\n') {
      src_.get();
      if (in_field) {
        if (keep_raw_) raw_ += '\n';
        buf_ += '\n';
      }
    }
    ++line_;
    column_ = 0;
  }
  void skip_blanks() {
    while (blank(src_.peek())) take();
  }
  bool field_end(int c) const {
    return c == end_of_input || line_end(c) || c == '#' ||
           (blanks_mode() ? blank(c) : c == delimiter_);
  }

  // One field from the current position (blanks before it skipped).
  void read_field() {
    const std::size_t begin = buf_.size();
    if (src_.peek() == '"') {
      take();
      const std::size_t opened = line_;
      while (true) {
        const int c = src_.peek();
        if (c == end_of_input)
          fail_at(opened, "field " + std::to_string(refs_.size() + 1) +
                              ": the quoted field that begins here is not "
                              "closed (the input ends inside it)");
        if (line_end(c)) {
          take_line_end(true);
          continue;
        }
        take();
        if (c == '"') {
          if (src_.peek() != '"') break;
          take();
        }
        buf_ += char(c);
      }
      refs_.push_back({begin, buf_.size()});
      if (!blanks_mode()) skip_blanks();
      if (!field_end(src_.peek()))
        fail("field " + std::to_string(refs_.size()) +
             ": text after the closing quote of " +
             quoted(std::string_view(buf_).substr(begin)) +
             " (a quote inside a quoted field is written \"\")");
      return;
    }
    // Unquoted: every byte up to the next special one, a block at a time.
    while (true) {
      const std::string_view c = src_.chunk();
      std::size_t n = 0;
      while (n < c.size() && !special_[static_cast<unsigned char>(c[n])]) ++n;
      buf_.append(c.data(), n);
      if (keep_raw_) raw_.append(c.data(), n);
      column_ += n;
      src_.skip(n);
      if (n < c.size() || c.empty()) break;
    }
    if (src_.peek() == 0) nul_byte();
    std::size_t end = buf_.size();
    while (end > begin && blank(static_cast<unsigned char>(buf_[end - 1])))
      --end;
    buf_.resize(end);
    refs_.push_back({begin, end});
  }

  // The rest of the line: a comment, then the line end.
  void finish_line() {
    if (src_.peek() == '#')
      while (src_.peek() != end_of_input && !line_end(src_.peek())) {
        if (src_.get() == 0) nul_byte();
        ++column_;
      }
    if (line_end(src_.peek())) take_line_end(false);
  }

  void parse_line() {
    skip_blanks();
    const int first = src_.peek();
    if (first == end_of_input || line_end(first) || first == '#') {
      finish_line();
      return;
    }
    while (true) {
      read_field();
      if (blanks_mode()) {
        skip_blanks();
        if (src_.peek() == end_of_input || line_end(src_.peek()) ||
            src_.peek() == '#')
          break;
        continue;
      }
      if (src_.peek() != delimiter_) break;
      take();
      skip_blanks();
    }
    finish_line();
  }

  byte_source src_;
  const std::string& source_;
  char delimiter_ = ',';
  std::string words_;
  bool special_[256] = {};  // the bytes that end an unquoted field
  std::size_t line_ = 1, start_line_ = 1, column_ = 0, records_ = 0;
  bool keep_raw_ = true;
  bool reserved_ = false;  // room for the rows made (take_plain_lines)
  std::string buf_, raw_;
  std::vector<field_ref> refs_;
  std::vector<std::string_view> views_;
};

enum class number_kind { finite, not_finite, overflow, underflow, not_number };

struct parsed_number {
  number_kind kind = number_kind::not_number;
  double value = 0.0;
  bool is_number() const { return kind != number_kind::not_number; }
};

// A decimal number filling the whole field, at most one sign first.
parsed_number parse_number(std::string_view f) {
  if (!f.empty() && f.front() == '+') {
    f.remove_prefix(1);
    if (!f.empty() && (f.front() == '+' || f.front() == '-')) return {};
  }
  if (f.empty()) return {};
  double v = 0.0;
  const auto r = std::from_chars(f.data(), f.data() + f.size(), v,
                                 std::chars_format::general);
  if (r.ptr != f.data() + f.size()) return {};
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars does not say which way; strtod does (the field is a
    // well-formed number, so it reads all of it the same way).
    const std::string copy(f);
    errno = 0;
    const double s = std::strtod(copy.c_str(), nullptr);
    return {std::fabs(s) >= HUGE_VAL ? number_kind::overflow
                                     : number_kind::underflow,
            s};
  }
  if (r.ec != std::errc()) return {};
  return {std::isfinite(v) ? number_kind::finite : number_kind::not_finite, v};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string field_label(std::size_t index, std::string_view name) {
  return "field " + std::to_string(index + 1) + " (" + excerpt(name, 20) + ")";
}

constexpr const char* skip_hint = "--na skip drops such rows";

// Why field k is not a usable number (v is what it parses as).
[[noreturn]] void bad_field(const record_reader& r, std::size_t k,
                            std::string_view name, const parsed_number& v) {
  const std::string_view f = r.fields()[k];
  const std::string label = field_label(k, name);
  if (f.empty()) r.fail(label + ": empty field (" + skip_hint + ")");
  const std::string hint =
      is_missing(f) ? std::string(" (a missing value? ") + skip_hint + ")"
                    : std::string();
  if (v.kind == number_kind::not_number) {
    std::string other;
    std::string point(f);
    std::replace(point.begin(), point.end(), ',', '.');
    if (point != f && parse_number(point).is_number())
      other = " (a decimal comma? numbers take a decimal point)";
    else
      for (const char d : {',', ';', '\t', ' '})
        if (d != r.delimiter() && f.find(d) != std::string_view::npos) {
          other = " (fields are separated by " + r.delimiter_words() +
                  "; --delimiter chooses another)";
          break;
        }
    r.fail(label + ": " + quoted(f) + " is not a number" + hint + other);
  }
  if (v.kind == number_kind::underflow)
    r.fail(label + ": " + quoted(f) +
           " underflows to 0 (it is below the smallest positive double, "
           "4.9e-324) and is not accepted; write 0 if 0 is meant");
  r.fail(label + ": " + quoted(f) + " is not a finite number" + hint);
}

// The value of field k, or an error saying why it is not a usable number.
double field_value(const record_reader& r, std::size_t k,
                   std::string_view name) {
  const parsed_number v = parse_number(r.fields()[k]);
  if (v.kind != number_kind::finite) bad_field(r, k, name, v);
  return v.value;
}

// Field k as an ISO 8601 date or time, in seconds; dates_only tells whether
// every one so far was a date.
double time_value(const record_reader& r, std::size_t k, std::string_view name,
                  bool& dates_only) {
  const std::string_view f = r.fields()[k];
  const std::optional<iso_moment> t = parse_iso_time(f);
  if (!t) {
    if (is_missing(f)) bad_field(r, k, name, parse_number(f));
    r.fail(field_label(k, name) + ": " + quoted(f) +
           " is not an ISO 8601 date or time (2022-01-31, "
           "2022-01-31T08:30:00Z, ...)");
  }
  dates_only = dates_only && t->date_only;
  return t->seconds;
}

// Why a first line that names neither x nor y is neither a header nor data.
std::string first_line_problem(const record_reader& r) {
  const std::string_view line = r.raw();
  const std::vector<std::string_view>& fields = r.fields();
  const std::string shown = "the first line " + quoted(line);
  for (std::size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const std::size_t n = utf8_sequence(line, i);
    if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
        c == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      return shown + " is not text (byte 0x" + hex[c >> 4] + hex[c & 15] +
             " at column " + std::to_string(i + 1) +
             "): expected a header naming x and y, or numbers";
    }
    i += n;
  }
  if (fields.size() == 1) {
    std::string hint;
    for (char d : {'|', ':', ',', ';', '\t'})
      if (d != r.delimiter() && line.find(d) != std::string_view::npos) {
        hint = std::string(" ('") +
               (d == '\t' ? std::string("\\t") : std::string(1, d)) +
               "' does not separate fields; --delimiter chooses it)";
        break;
      }
    return shown + " is a single field and not a number (fields separated " +
           "by " + r.delimiter_words() + ")" + hint +
           "; expected a header naming x and y, or numbers";
  }
  for (std::size_t k = 1; k < fields.size(); ++k)
    if (parse_number(fields[k]).is_number())
      return shown + " is neither data (field 1 " + quoted(fields[0]) +
             " is not a number) nor a header naming the columns x and y";
  return "the header " + quoted(line) +
         " must name the columns x and y (it names neither; --x and --y "
         "choose columns by name or position)";
}

bool is_position(const std::string& column) {
  return !column.empty() &&
         std::all_of(column.begin(), column.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Names longer than this are not compared for a "did you mean": no one
// mistypes a name that long, and the comparison costs the product of the
// lengths.
constexpr std::size_t longest_suggested = 128;

// The edit distance of a and b, ignoring case; at most `limit` + 1 when it
// exceeds `limit`. Both are at most longest_suggested long.
std::size_t distance(std::string_view a, std::string_view b,
                     std::size_t limit) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit)
    return limit + 1;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    std::size_t least = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      least = std::min(least, row[j]);
      diag = up;
    }
    if (least > limit) return limit + 1;  // every later row is as far
  }
  return row[b.size()];
}

// The roles a column can take, with the option that chooses each.
enum role { role_x, role_y, role_w, role_key, role_count };
constexpr const char* role_option[] = {"--x", "--y", "--w", "--by"};
constexpr const char* role_default_name[] = {"x", "y", "w", "key"};

// Where x, y, w and the key are, from the first record.
struct layout {
  std::optional<std::size_t> column[role_count];
  std::string name[role_count];
  std::size_t width = 0;
  bool header = false;
};

layout find_columns(const record_reader& r, const read_options& o) {
  const std::vector<std::string_view>& first = r.fields();
  // The columns --x, --y, --w and --by name (empty: not given).
  const std::string* chosen[role_count] = {&o.x, &o.y, &o.w, &o.by};
  layout l;
  l.width = first.size();
  for (int k = 0; k < role_count; ++k) l.name[k] = role_default_name[k];
  const auto position = [&](int k) -> std::optional<std::size_t> {
    if (!is_position(*chosen[k])) return std::nullopt;
    const std::string& s = *chosen[k];
    const std::size_t digits = s.find_first_not_of('0');
    if (digits == std::string::npos)
      r.fail(std::string(role_option[k]) + " 0: positions count from 1");
    if (s.size() - digits > 9 || std::stoul(s) > l.width)
      r.fail(std::string(role_option[k]) + " " + excerpt(s) + ": the " +
             (l.header ? "header" : "first line") + " has " +
             std::to_string(l.width) + (l.width == 1 ? " field" : " fields") +
             " (separated by " + r.delimiter_words() + ")");
    return std::stoul(s) - 1;
  };

  bool by_name = false;
  for (int k = 0; k < role_count; ++k)
    if (!chosen[k]->empty() && !is_position(*chosen[k])) by_name = true;
  if (by_name) {
    l.header = true;
  } else {
    // The x column as the rule would place it without a header.
    std::vector<bool> claimed(l.width, false);
    for (int k = role_y; k < role_count; ++k)
      if (const auto p = position(k)) claimed[*p] = true;
    std::size_t xpos = 0;
    if (const auto p = position(role_x))
      xpos = *p;
    else
      while (xpos + 1 < l.width && claimed[xpos]) ++xpos;
    const std::string_view f = first[std::min(xpos, l.width - 1)];
    l.header = !(parse_number(f).is_number() ||
                 (o.x_read != x_format::number && parse_iso_time(f)) ||
                 (o.skip_missing && !f.empty() && is_missing(f)));
  }

  if (l.header) {
    for (int k = 0; k < role_count; ++k) {
      if (chosen[k]->empty()) continue;
      if (is_position(*chosen[k])) {
        l.column[k] = position(k);
        continue;
      }
      const std::string& want = *chosen[k];
      std::vector<std::size_t> exact, folded;
      for (std::size_t c = 0; c < l.width; ++c) {
        if (first[c] == want) exact.push_back(c);
        if (lower(first[c]) == lower(want)) folded.push_back(c);
      }
      const std::vector<std::size_t>& hits = exact.empty() ? folded : exact;
      if (hits.size() > 1)
        r.fail(std::string(role_option[k]) + " " + quoted(want) +
               ": the header names it " + std::to_string(hits.size()) +
               " times; give its position");
      if (hits.empty()) {
        const std::size_t limit = std::max<std::size_t>(2, want.size() / 3);
        std::size_t best = 0, best_d = limit + 1;
        for (std::size_t c = 0; c < l.width && want.size() <= longest_suggested;
             ++c) {
          if (first[c].size() > longest_suggested) continue;
          const std::size_t d = distance(want, first[c], limit);
          if (d < best_d) best_d = d, best = c;
        }
        const bool near = best_d <= limit;
        r.fail(std::string(role_option[k]) + " " + quoted(want) +
               ": no column of the header " + quoted(r.raw()) +
               " has that name" +
               (near ? " (did you mean " + quoted(first[best]) + "?)"
                     : std::string()) +
               "; fields are separated by " + r.delimiter_words());
      }
      l.column[k] = hits.front();
    }
    // Columns not chosen: the ones named x, y and w.
    for (int k = role_x; k <= role_w; ++k) {
      if (!chosen[k]->empty()) continue;
      for (std::size_t c = 0; c < l.width; ++c) {
        if (lower(first[c]) != role_default_name[k]) continue;
        if (l.column[k])
          r.fail(std::string("column '") + role_default_name[k] +
                 "' appears twice in the header");
        l.column[k] = c;
      }
    }
    if (!l.column[role_x] && !l.column[role_y]) r.fail(first_line_problem(r));
    if (!l.column[role_x] || !l.column[role_y])
      r.fail(std::string("the header must name the columns x and y (missing ") +
             (!l.column[role_x] ? "x" : "y") +
             "; --x and --y choose columns by name or position)");
    for (int k = 0; k < role_count; ++k)
      if (l.column[k]) l.name[k] = std::string(first[*l.column[k]]);
  } else {
    for (int k = 0; k < role_count; ++k)
      if (!chosen[k]->empty()) l.column[k] = position(k);
    std::vector<std::size_t> rest;
    for (std::size_t c = 0; c < l.width; ++c) {
      bool taken = false;
      for (int k = 0; k < role_count; ++k)
        if (l.column[k] == c) taken = true;
      if (!taken) rest.push_back(c);
    }
    const bool chosen =
        l.column[role_x] || l.column[role_y] || l.column[role_w];
    const std::string besides = l.column[role_key] ? " besides the key" : "";
    const std::size_t needed =
        (l.column[role_x] ? 0 : 1) + (l.column[role_y] ? 0 : 1);
    if (rest.size() < needed)
      r.fail("missing column: expected x and y (and optionally w)" + besides +
             ", found " + std::to_string(l.width) +
             (l.width == 1 ? " field" : " fields") + " (separated by " +
             r.delimiter_words() + ")");
    if (!chosen && rest.size() > 3)
      r.fail("expected 2 or 3 fields (x, y, w)" + besides + ", found " +
             std::to_string(rest.size()) + " (separated by " +
             r.delimiter_words() +
             "); name the columns in a header line or choose them with --x, "
             "--y and --w to use more");
    std::size_t next = 0;
    for (int k = role_x; k <= role_y; ++k)
      if (!l.column[k]) l.column[k] = rest[next++];
    if (!chosen && next < rest.size()) l.column[role_w] = rest[next];
  }
  const auto who = [&](int k) {
    return chosen[k]->empty()
               ? std::string(role_default_name[k]) + " (by default)"
               : std::string(role_option[k]);
  };
  for (int a = 0; a < role_count; ++a)
    for (int b = a + 1; b < role_count; ++b)
      if (l.column[a] && l.column[a] == l.column[b])
        r.fail(who(a) + " and " + who(b) + " both take column " +
               std::to_string(*l.column[a] + 1) +
               (l.header ? " (" + quoted(first[*l.column[a]]) + ")"
                         : std::string()) +
               "; choose another with " +
               role_option[chosen[a]->empty() ? a : b]);
  return l;
}

}  // namespace

bool is_missing(std::string_view f) {
  return f.empty() || f == "NA" || f == "NaN" || f == "nan";
}

std::optional<delimiter_choice> delimiter_from_name(const std::string& name) {
  static const std::pair<const char*, char> named[] = {
      {"comma", ','},  {"semicolon", ';'}, {"tab", '\t'}, {"\\t", '\t'},
      {"blanks", ' '}, {"space", ' '},     {"pipe", '|'}};
  if (name == "auto") return delimiter_choice{};
  for (const auto& [n, c] : named)
    if (name == n) return delimiter_choice{c};
  if (name.size() == 1) {
    const char c = name[0];
    if (c == '\t' || c == ' ') return delimiter_choice{c};
    if (std::ispunct(static_cast<unsigned char>(c)) && c != '"' && c != '#' &&
        c != '.' && c != '+' && c != '-')
      return delimiter_choice{c};
  }
  return std::nullopt;
}

namespace {

// read_csv, and with chunk_rows > 0 read_csv_chunks: the rows are then
// handed to take whenever chunk_rows of them are read (and at the end), and
// cleared.
dataset read_rows(std::istream& in, const std::string& source_name,
                  const read_options& options, std::size_t chunk_rows,
                  const row_chunk_sink& take) {
  record_reader r(in, source_name);
  dataset d;
  plain_rows rows;  // the rows read, moved to d at the end
  const bool chunked = chunk_rows > 0;
  // Hands on the whole chunks of chunk_rows rows read (at the end, the
  // rest too), so that the chunks do not depend on the reader's blocks.
  const auto hand_on = [&](bool at_end) {
    const std::size_t n = rows.x.size();
    std::size_t k = 0;
    for (; k < n && (k + chunk_rows <= n || at_end); k += chunk_rows) {
      const std::size_t m = std::min(chunk_rows, n - k);
      const std::span<const double> w =
          rows.w.empty() ? std::span<const double>()
                         : std::span<const double>(rows.w).subspan(k, m);
      take(std::span<const double>(rows.x).subspan(k, m),
           std::span<const double>(rows.y).subspan(k, m), w);
      d.streamed += m;
    }
    k = std::min(k, n);
    rows.x.erase(rows.x.begin(), rows.x.begin() + std::ptrdiff_t(k));
    rows.y.erase(rows.y.begin(), rows.y.begin() + std::ptrdiff_t(k));
    if (!rows.w.empty())
      rows.w.erase(rows.w.begin(), rows.w.begin() + std::ptrdiff_t(k));
  };
  try {
    r.choose_delimiter(options.delimiter);
    d.delimiter = r.delimiter_words();
    if (!r.next()) throw input_error(source_name + ": no data");
    const layout l = find_columns(r, options);
    const std::size_t ix = *l.column[role_x], iy = *l.column[role_y];
    const std::optional<std::size_t> iw = l.column[role_w],
                                     ikey = l.column[role_key];
    d.has_weights = iw.has_value();
    d.x_name = l.name[role_x];
    d.y_name = l.name[role_y];
    d.w_name = l.name[role_w];
    d.key_name = l.name[role_key];
    d.header = l.header;
    std::unordered_map<std::string, std::uint32_t> series_of;

    // Without a key column the plain-line parser reads the rows it can.
    plain_layout plain;
    plain.delimiter = r.delimiter();
    plain.width = l.width;
    plain.x = ix;
    plain.y = iy;
    plain.w = iw;
    worker_pool pool(options.threads ? options.threads : io_threads());
    std::vector<plain_rows> scratch;

    // Whether x holds dates and times: decided by the first x read unless
    // --x-format says.
    std::optional<bool> dates;
    if (options.x_read != x_format::automatic)
      dates = options.x_read == x_format::iso;
    bool dates_only = true;
    bool have = !l.header;
    while (true) {
      if (!have) {
        if (!ikey && dates != true) {
          d.rows += r.take_plain_lines(plain, pool, rows, scratch, chunked);
          if (!rows.x.empty()) dates = dates.value_or(false);
        }
        if (chunked && rows.x.size() >= chunk_rows) hand_on(false);
        if (!r.next()) break;
      }
      have = false;
      const std::vector<std::string_view>& f = r.fields();
      if (f.size() != l.width)
        r.fail(
            (f.size() < l.width ? "missing column: expected " : "expected ") +
            std::to_string(l.width) + " fields, found " +
            std::to_string(f.size()) + " (separated by " + r.delimiter_words() +
            ")");
      ++d.rows;
      if (options.skip_missing &&
          (is_missing(f[ix]) || is_missing(f[iy]) ||
           (iw && is_missing(f[*iw])) || (ikey && f[*ikey].empty()))) {
        ++d.dropped;
        if (!chunked) d.dropped_rows.push_back(d.rows - 1);
        for (const std::optional<std::size_t> c :
             {std::optional<std::size_t>(ix), std::optional<std::size_t>(iy),
              iw})
          if (c && is_missing(f[*c]))
            ++(f[*c].empty() ? d.blank_fields : d.na_fields);
        if (ikey && f[*ikey].empty()) ++d.blank_fields;
        continue;
      }
      if (!dates && !is_missing(f[ix]))
        dates = !parse_number(f[ix]).is_number() && parse_iso_time(f[ix]);
      // Their unit (days or seconds) is known at the end only.
      if (chunked && dates == true)
        r.fail(field_label(ix, l.name[role_x]) + ": " + excerpt(f[ix]) +
               ": ISO dates and times are read whole, not in chunks; give x "
               "as numbers");
      const double x = dates == true
                           ? time_value(r, ix, l.name[role_x], dates_only)
                           : field_value(r, ix, l.name[role_x]);
      const double y = field_value(r, iy, l.name[role_y]);
      double w = 1.0;
      if (iw) {
        w = field_value(r, *iw, l.name[role_w]);
        if (w < 0.0)
          r.fail(field_label(*iw, l.name[role_w]) + ": weight " +
                 excerpt(f[*iw]) + " is negative");
      }
      if (ikey) {
        const std::string_view key = f[*ikey];
        if (key.empty())
          r.fail(field_label(*ikey, l.name[role_key]) + ": empty key (" +
                 skip_hint + ")");
        const auto [it, added] = series_of.try_emplace(
            std::string(key), static_cast<std::uint32_t>(d.keys.size()));
        if (added) {
          if (d.keys.size() == UINT32_MAX)
            r.fail(field_label(*ikey, l.name[role_key]) +
                   ": more than 4294967295 series");
          d.keys.emplace_back(key);
        }
        d.series.push_back(it->second);
      }
      rows.x.push_back(x);
      rows.y.push_back(y);
      if (iw) rows.w.push_back(w);
      if (chunked && rows.x.size() >= chunk_rows) hand_on(false);
    }
    if (chunked) hand_on(true);
    if (dates == true) {
      d.x_is = dates_only ? x_kind::days : x_kind::seconds;
      if (dates_only)
        for (double& x : rows.x) x /= 86400.0;  // exact: whole days
    }
  } catch (const std::bad_alloc&) {
    r.out_of_memory(rows.x.size());
  }
  d.x = std::move(rows.x);
  d.y = std::move(rows.y);
  d.w = std::move(rows.w);
  if (d.x.empty() && d.streamed == 0)
    throw input_error(source_name + ": no data rows" +
                      (d.dropped ? " (all " + std::to_string(d.dropped) +
                                       " have a missing value)"
                                 : std::string()));
  return d;
}

}  // namespace

dataset read_csv(std::istream& in, const std::string& source_name,
                 const read_options& options) {
  return read_rows(in, source_name, options, 0, {});
}

dataset read_csv_chunks(std::istream& in, const std::string& source_name,
                        const read_options& options, std::size_t chunk_rows,
                        const row_chunk_sink& take) {
  return read_rows(in, source_name, options,
                   std::max<std::size_t>(chunk_rows, 1), take);
}

std::vector<std::size_t> response_positions(std::istream& in,
                                            const std::string& source_name,
                                            const read_options& options) {
  record_reader r(in, source_name);
  r.choose_delimiter(options.delimiter);
  if (!r.next()) throw input_error(source_name + ": no data");
  const std::size_t width = r.fields().size();
  std::string last_problem;
  const auto layout_with_y = [&](std::size_t c) -> std::optional<layout> {
    read_options o = options;
    o.y = std::to_string(c + 1);
    try {
      return find_columns(r, o);
    } catch (const input_error& e) {
      last_problem = e.what();  // c is x, w or the key, or x is not found
      return std::nullopt;
    }
  };
  // x, w and the key as they are placed with y the last column that can be
  // y (without a header x is then the first); every column that is y with
  // the others in those places is a response.
  std::optional<layout> ref;
  for (std::size_t c = width; c-- > 0 && !ref;) ref = layout_with_y(c);
  std::vector<std::size_t> out;
  for (std::size_t c = 0; ref && c < width; ++c) {
    const std::optional<layout> l = layout_with_y(c);
    if (l && l->column[role_y] == c &&
        l->column[role_x] == ref->column[role_x] &&
        l->column[role_w] == ref->column[role_w] &&
        l->column[role_key] == ref->column[role_key])
      out.push_back(c + 1);
  }
  if (out.empty())
    throw input_error(source_name + ": no column to fit as y (" + last_problem +
                      ")");
  return out;
}

std::vector<double> read_points(std::istream& in,
                                const std::string& source_name,
                                const std::string& x_name, x_kind dates) {
  record_reader r(in, source_name);
  std::vector<double> points;
  try {
    r.choose_delimiter({});
    std::size_t column = 0;
    std::string name = "x";
    bool first = true;
    while (r.next()) {
      const std::vector<std::string_view>& fields = r.fields();
      const auto moment = [&](std::string_view f) {
        return dates == x_kind::number ? std::nullopt : parse_iso_time(f);
      };
      if (first && !parse_number(fields[0]).is_number() && !moment(fields[0])) {
        auto named = std::find(fields.begin(), fields.end(), x_name);
        if (x_name.empty() || named == fields.end())
          named =
              std::find_if(fields.begin(), fields.end(),
                           [](std::string_view f) { return lower(f) == "x"; });
        // The one column of a file is read whatever its header says, unless
        // the header begins like a number (a mistyped first point).
        const char c = fields[0].empty() ? '0' : fields[0][0];
        const bool numeric_start =
            (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (named == fields.end() && fields.size() == 1 && !numeric_start)
          named = fields.begin();
        if (named == fields.end())
          r.fail(field_label(0, "x") + ": " + quoted(fields[0]) +
                 " is not a number (a header line must name the column " +
                 (x_name.empty() || lower(x_name) == "x"
                      ? std::string("x")
                      : quoted(x_name) + " or x") +
                 ")");
        column = std::size_t(named - fields.begin());
        name = std::string(*named);
        first = false;
        continue;
      }
      first = false;
      if (fields.size() <= column)
        r.fail("missing column: the header names x as field " +
               std::to_string(column + 1) + ", found " +
               std::to_string(fields.size()) + " fields (separated by " +
               r.delimiter_words() + ")");
      const std::optional<iso_moment> t = moment(fields[column]);
      points.push_back(!t                      ? field_value(r, column, name)
                       : dates == x_kind::days ? t->seconds / 86400.0
                                               : t->seconds);
    }
  } catch (const std::bad_alloc&) {
    r.out_of_memory(points.size());
  }
  if (points.empty()) throw input_error(source_name + ": no points");
  return points;
}

}  // namespace kavor::cli
