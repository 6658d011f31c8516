// A plain line is parsed field by field with std::from_chars on the input's
// bytes; whatever the record reader would treat in any other way than as a
// plain field (a quote opening a field, '#', NUL, a field too many or too
// few, a number it would refuse) makes the line not plain.
#include "plain_lines.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kavor::cli {

namespace {

enum role : unsigned char { other_field, x_field, y_field, w_field };

class line_parser {
 public:
  explicit line_parser(const plain_layout& l)
      : roles_(l.width, other_field),
        delimiter_(l.delimiter),
        blanks_mode_(l.delimiter == ' ') {
    if (l.x < l.width) roles_[l.x] = x_field;
    if (l.y < l.width) roles_[l.y] = y_field;
    if (l.w && *l.w < l.width) roles_[*l.w] = w_field;
    for (int c = 0; c < 256; ++c) {
      blank_[c] = c == ' ' || c == '\v' || c == '\f' ||
                  (c == '\t' && delimiter_ != '\t');
      ends_field_[c] = c == '\r' || c == '\n' || c == '#' || c == 0 ||
                       (blanks_mode_ ? blank_[c] : c == delimiter_);
    }
  }

  // The end of the line at p (past its line end) with its numbers in v (x,
  // y, w), or nullptr when the line is not plain.
  const char* line(const char* p, const char* end, double v[3]) const {
    const std::size_t width = roles_.size();
    for (std::size_t k = 0; k < width; ++k) {
      p = skip_blanks(p, end);
      if (p == end) return nullptr;
      const role r = roles_[k];
      if (r == other_field) {
        if (*p == '"') return nullptr;
        const char* const begin = p;
        while (p < end && !ends_field_[byte(*p)]) ++p;
        if (blanks_mode_ && p == begin) return nullptr;
      } else {
        p = number(p, end, v[r - 1]);
        if (p == nullptr || (r == w_field && v[2] < 0.0)) return nullptr;
      }
      if (p == end) return nullptr;
      if (k + 1 == width) break;
      if (blanks_mode_) {
        if (!blank_[byte(*p)]) return nullptr;
      } else {
        p = skip_blanks(p, end);
        if (p == end || *p != delimiter_) return nullptr;
        ++p;
      }
    }
    p = skip_blanks(p, end);
    if (p == end) return nullptr;
    if (*p == '\n') return p + 1;
    if (*p != '\r') return nullptr;
    ++p;
    return p < end && *p == '\n' ? p + 1 : p;
  }

 private:
  static unsigned char byte(char c) { return static_cast<unsigned char>(c); }

  const char* skip_blanks(const char* p, const char* end) const {
    while (p < end && blank_[byte(*p)]) ++p;
    return p;
  }

  // A finite number at p as the record reader accepts it (at most one sign
  // first, '+' included); its end, or nullptr.
  static const char* number(const char* p, const char* end, double& v) {
    if (*p == '+') {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) return nullptr;
    }
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v)) return nullptr;
    return r.ptr;
  }

  std::vector<role> roles_;
  char delimiter_;
  bool blanks_mode_;
  bool blank_[256] = {}, ends_field_[256] = {};
};

// text cut at line ends (LF) into at most `parts` pieces of about equal
// size.
std::vector<std::string_view> split_at_lines(std::string_view text,
                                             std::size_t parts) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  for (std::size_t k = 1; k < parts && begin < text.size(); ++k) {
    const std::size_t aim = std::max(begin, text.size() / parts * k);
    const std::size_t lf = text.find('\n', aim);
    if (lf == std::string_view::npos) break;
    out.push_back(text.substr(begin, lf + 1 - begin));
    begin = lf + 1;
  }
  if (begin < text.size()) out.push_back(text.substr(begin));
  return out;
}

}  // namespace

plain_taken parse_plain_lines(std::string_view text, const plain_layout& layout,
                              plain_rows& rows) {
  const line_parser parser(layout);
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool weights = layout.w.has_value();
  double v[3] = {0.0, 0.0, 0.0};
  plain_taken taken;
  while (p < end) {
    const char* const next = parser.line(p, end, v);
    if (next == nullptr) {
      taken.stopped = true;
      break;
    }
    rows.x.push_back(v[0]);
    rows.y.push_back(v[1]);
    if (weights) rows.w.push_back(v[2]);
    ++taken.lines;
    p = next;
  }
  taken.bytes = std::size_t(p - text.data());
  return taken;
}

plain_taken parse_plain_parts(std::string_view text, const plain_layout& layout,
                              worker_pool& pool, std::size_t min_part,
                              plain_rows& rows,
                              std::vector<plain_rows>& scratch) {
  const std::size_t wanted = std::clamp<std::size_t>(
      text.size() / std::max<std::size_t>(min_part, 1), 1, pool.size());
  const std::vector<std::string_view> pieces = split_at_lines(text, wanted);
  if (pieces.empty()) return {};
  if (scratch.size() + 1 < pieces.size()) scratch.resize(pieces.size() - 1);
  std::vector<plain_taken> taken(pieces.size());
  pool.run(pieces.size(), [&](std::size_t k) {
    plain_rows& out = k == 0 ? rows : scratch[k - 1];
    if (k > 0) {
      out.x.clear();
      out.y.clear();
      out.w.clear();
    }
    taken[k] = parse_plain_lines(pieces[k], layout, out);
  });
  plain_taken all = taken[0];
  for (std::size_t k = 1; k < pieces.size() && !all.stopped; ++k) {
    const plain_rows& part = scratch[k - 1];
    rows.x.insert(rows.x.end(), part.x.begin(), part.x.end());
    rows.y.insert(rows.y.end(), part.y.begin(), part.y.end());
    rows.w.insert(rows.w.end(), part.w.begin(), part.w.end());
    all.lines += taken[k].lines;
    all.bytes += taken[k].bytes;
    all.stopped = taken[k].stopped;
  }
  return all;
}

}  // namespace kavor::cli
