// Line splitting and number parsing for kavor-fit's input.
#include "csv_reader.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace kavor::cli {

namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  if (line.find(',') != std::string_view::npos) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = line.find(',', start);
      fields.push_back(trim(line.substr(start, comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return fields;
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
  return fields;
}

// A finite decimal number filling the whole field, an optional sign first.
std::optional<double> parse_number(std::string_view f) {
  if (!f.empty() && f.front() == '+') f.remove_prefix(1);
  if (f.empty() || f.front() == '+') return std::nullopt;
  double v = 0.0;
  const auto r = std::from_chars(f.data(), f.data() + f.size(), v,
                                 std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) return HUGE_VAL;  // reported
  if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return std::nullopt;
  return v;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct line_reader {
  std::istream& in;
  const std::string& source;
  std::size_t number = 0;
  std::string text;

  // The next line with data (comment removed, not blank), or false at the
  // end of the input.
  bool next(std::vector<std::string_view>& fields) {
    while (std::getline(in, text)) {
      ++number;
      if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
      const std::size_t hash = text.find('#');
      if (hash != std::string::npos) text.erase(hash);
      if (trim(text).empty()) continue;
      fields = split(trim(text));
      return true;
    }
    if (in.bad()) throw input_error(source + ": read error");
    return false;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw input_error(source + ":" + std::to_string(number) + ": " + what);
  }
};

std::string field_label(std::size_t index, const std::string& name) {
  return "field " + std::to_string(index + 1) + " (" + name + ")";
}

}  // namespace

dataset read_csv(std::istream& in, const std::string& source_name) {
  line_reader r{in, source_name, 0, {}};
  std::vector<std::string_view> fields;
  dataset d;
  if (!r.next(fields)) throw input_error(source_name + ": no data");

  // Column positions of x, y and w, and the number of fields per line.
  std::size_t ix = 0, iy = 1, iw = 2, width = fields.size();
  std::vector<std::string> names;
  const bool header = !parse_number(fields[0]).has_value();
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
    if (!fx || !fy)
      r.fail(std::string("the header must name the columns x and y (missing ") +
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
      r.fail(
          (fields.size() < width ? "missing column: expected " : "expected ") +
          std::to_string(width) + " fields, found " +
          std::to_string(fields.size()));
    auto value = [&](std::size_t k) {
      const std::optional<double> v = parse_number(fields[k]);
      if (fields[k].empty()) r.fail(field_label(k, names[k]) + ": empty field");
      if (!v)
        r.fail(field_label(k, names[k]) + ": '" + std::string(fields[k]) +
               "' is not a number");
      if (!std::isfinite(*v))
        r.fail(field_label(k, names[k]) + ": '" + std::string(fields[k]) +
               "' is not a finite number");
      return *v;
    };
    d.x.push_back(value(ix));
    d.y.push_back(value(iy));
    if (d.has_weights) {
      const double w = value(iw);
      if (w < 0.0)
        r.fail(field_label(iw, names[iw]) + ": weight " +
               std::string(fields[iw]) + " is negative");
      d.w.push_back(w);
    }
  }
  if (d.x.empty()) throw input_error(source_name + ": no data rows");
  return d;
}

std::vector<double> read_points(std::istream& in,
                                const std::string& source_name) {
  line_reader r{in, source_name, 0, {}};
  std::vector<std::string_view> fields;
  std::vector<double> points;
  bool first = true;
  while (r.next(fields)) {
    const std::optional<double> v = parse_number(fields[0]);
    if (first && !v) {  // a header
      first = false;
      continue;
    }
    first = false;
    if (!v || !std::isfinite(*v))
      r.fail(field_label(0, "x") + ": '" + std::string(fields[0]) +
             "' is not a finite number");
    points.push_back(*v);
  }
  if (points.empty()) throw input_error(source_name + ": no points");
  return points;
}

}  // namespace kavor::cli
