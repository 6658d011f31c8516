// Line splitting and number parsing for kavor-fit's input.
#include "csv_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>

#include "message_text.hpp"

namespace kavor::cli {

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

void split(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  if (line.find(',') != std::string_view::npos) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = line.find(',', start);
      fields.push_back(trim(line.substr(start, comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return;
  }
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    std::size_t j = i;
    while (j < line.size() &&
           !std::isspace(static_cast<unsigned char>(line[j])))
      ++j;
    if (j > i) fields.push_back(line.substr(i, j - i));
    i = j;
  }
}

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

// Lines of the stream, ended by LF, CR LF or a lone CR, read in blocks.
struct line_reader {
  std::streambuf* in;
  const std::string& source;
  std::size_t number = 0;
  std::string text;       // the current line, comment removed
  std::string_view data;  // text without a byte order mark, trimmed

  char block[1 << 16];
  std::size_t pos = 0, len = 0;
  bool at_end = false, skip_lf = false;

  line_reader(std::istream& s, const std::string& name)
      : in(s.rdbuf()), source(name), at_end(in == nullptr) {}

  bool fill() {
    if (at_end) return false;
    const std::streamsize k = in->sgetn(block, sizeof block);
    pos = 0;
    len = k > 0 ? std::size_t(k) : 0;
    if (len == 0) at_end = true;
    return len > 0;
  }

  // The next physical line into text; false at the end of the input.
  bool raw_line() {
    text.clear();
    bool any = false;
    while (true) {
      if (pos == len && !fill()) return any;
      if (skip_lf) {
        skip_lf = false;
        if (block[pos] == '\n') {
          ++pos;
          continue;
        }
      }
      any = true;
      std::size_t end = pos;
      while (end < len && block[end] != '\n' && block[end] != '\r' &&
             block[end] != '\0')
        ++end;
      text.append(block + pos, end - pos);
      if (end == len) {
        pos = len;
        continue;
      }
      if (block[end] == '\0') {
        ++number;
        fail("a NUL byte at column " + std::to_string(text.size() + 1) +
             (text.empty() ? std::string()
                           : " (the line begins " + quoted(text) + ")") +
             ": the input is not a text file");
      }
      skip_lf = block[end] == '\r';
      pos = end + 1;
      return true;
    }
  }

  // The next line with data (comment removed, not blank), split into
  // fields, or false at the end of the input.
  bool next(std::vector<std::string_view>& fields) {
    while (raw_line()) {
      ++number;
      std::string_view t = text;
      if (number == 1 && t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
      t = t.substr(0, t.find('#'));
      data = trim(t);
      if (data.empty()) continue;
      split(data, fields);
      return true;
    }
    return false;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw input_error(source + ":" + std::to_string(number) + ": " + what);
  }

  [[noreturn]] void out_of_memory(std::size_t rows) const {
    throw input_error(source + ": out of memory while reading line " +
                      std::to_string(number + 1) + " (" + std::to_string(rows) +
                      " rows read)");
  }
};

std::string field_label(std::size_t index, std::string_view name) {
  return "field " + std::to_string(index + 1) + " (" + excerpt(name, 20) + ")";
}

// The value of field k, or the reason it is not a usable number.
double field_value(const line_reader& r,
                   const std::vector<std::string_view>& fields, std::size_t k,
                   std::string_view name) {
  const std::string_view f = fields[k];
  if (f.empty()) r.fail(field_label(k, name) + ": empty field");
  const parsed_number v = parse_number(f);
  switch (v.kind) {
    case number_kind::finite:
      return v.value;
    case number_kind::not_number:
      r.fail(field_label(k, name) + ": " + quoted(f) + " is not a number");
    case number_kind::underflow:
      r.fail(field_label(k, name) + ": " + quoted(f) +
             " underflows to 0 (it is below the smallest positive double, "
             "4.9e-324) and is not accepted; write 0 if 0 is meant");
    case number_kind::not_finite:
    case number_kind::overflow:
      break;
  }
  r.fail(field_label(k, name) + ": " + quoted(f) + " is not a finite number");
}

// Why a first line that names neither x nor y is neither a header nor data.
std::string first_line_problem(std::string_view line,
                               const std::vector<std::string_view>& fields) {
  const std::string shown = "the first line " + quoted(line);
  for (std::size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const std::size_t n = utf8_sequence(line, i);
    if (n == 0 || (c < 0x20 && c != '\t') || c == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      return shown + " is not text (byte 0x" + hex[c >> 4] + hex[c & 15] +
             " at column " + std::to_string(i + 1) +
             "): expected a header naming x and y, or numbers";
    }
    i += n;
  }
  if (fields.size() == 1) {
    std::string hint;
    for (char d : {';', '|', ':'})
      if (line.find(d) != std::string_view::npos) {
        hint = std::string(" ('") + d + "' does not separate fields)";
        break;
      }
    return shown +
           " is a single field and not a number: no comma or blank "
           "separates columns" +
           hint + "; expected a header naming x and y, or numbers";
  }
  for (std::size_t k = 1; k < fields.size(); ++k)
    if (parse_number(fields[k]).is_number())
      return shown + " is neither data (field 1 " + quoted(fields[0]) +
             " is not a number) nor a header naming the columns x and y";
  return "the header " + quoted(line) +
         " must name the columns x and y (it names neither)";
}

}  // namespace

dataset read_csv(std::istream& in, const std::string& source_name) {
  line_reader r(in, source_name);
  std::vector<std::string_view> fields;
  dataset d;
  try {
    if (!r.next(fields)) throw input_error(source_name + ": no data");

    // Column positions of x, y and w, and the number of fields per line.
    std::size_t ix = 0, iy = 1, iw = 2, width = fields.size();
    std::vector<std::string> names;
    const bool header = !parse_number(fields[0]).is_number();
    if (header) {
      std::optional<std::size_t> fx, fy, fw;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::string name = lower(fields[k]);
        names.push_back(std::string(fields[k]));
        std::optional<std::size_t>* slot = name == "x"   ? &fx
                                           : name == "y" ? &fy
                                           : name == "w" ? &fw
                                                         : nullptr;
        if (slot == nullptr) continue;
        if (slot->has_value())
          r.fail("column '" + name + "' appears twice in the header");
        *slot = k;
      }
      if (!fx && !fy) r.fail(first_line_problem(r.data, fields));
      if (!fx || !fy)
        r.fail(
            std::string("the header must name the columns x and y (missing ") +
            (!fx ? "x" : "y") + ")");
      ix = *fx;
      iy = *fy;
      d.has_weights = fw.has_value();
      iw = fw.value_or(0);
    } else {
      if (width < 2)
        r.fail(
            "missing column: expected x and y (and optionally w), found 1 "
            "field");
      if (width > 3)
        r.fail("expected 2 or 3 fields (x, y, w), found " +
               std::to_string(width) +
               "; name the columns in a header line to use more");
      d.has_weights = width == 3;
      names = {"x", "y", "w"};
    }

    bool have = !header;
    while (have || r.next(fields)) {
      have = false;
      if (fields.size() != width)
        r.fail((fields.size() < width ? "missing column: expected "
                                      : "expected ") +
               std::to_string(width) + " fields, found " +
               std::to_string(fields.size()));
      d.x.push_back(field_value(r, fields, ix, names[ix]));
      d.y.push_back(field_value(r, fields, iy, names[iy]));
      if (d.has_weights) {
        const double w = field_value(r, fields, iw, names[iw]);
        if (w < 0.0)
          r.fail(field_label(iw, names[iw]) + ": weight " +
                 excerpt(fields[iw]) + " is negative");
        d.w.push_back(w);
      }
    }
  } catch (const std::bad_alloc&) {
    r.out_of_memory(d.x.size());
  }
  if (d.x.empty()) throw input_error(source_name + ": no data rows");
  return d;
}

std::vector<double> read_points(std::istream& in,
                                const std::string& source_name) {
  line_reader r(in, source_name);
  std::vector<std::string_view> fields;
  std::vector<double> points;
  try {
    std::size_t column = 0;
    std::string name = "x";
    bool first = true;
    while (r.next(fields)) {
      if (first && !parse_number(fields[0]).is_number()) {
        const auto named =
            std::find_if(fields.begin(), fields.end(),
                         [](std::string_view f) { return lower(f) == "x"; });
        if (named == fields.end())
          r.fail(field_label(0, "x") + ": " + quoted(fields[0]) +
                 " is not a number (a header line must name the column x)");
        column = std::size_t(named - fields.begin());
        name = std::string(*named);
        first = false;
        continue;
      }
      first = false;
      if (fields.size() <= column)
        r.fail("missing column: the header names x as field " +
               std::to_string(column + 1) + ", found " +
               std::to_string(fields.size()) + " fields");
      points.push_back(field_value(r, fields, column, name));
    }
  } catch (const std::bad_alloc&) {
    r.out_of_memory(points.size());
  }
  if (points.empty()) throw input_error(source_name + ": no points");
  return points;
}

}  // namespace kavor::cli
