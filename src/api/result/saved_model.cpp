// Saved models: a fitted spline as a small versioned JSON document, and back.
//
//   {"format": "kavor-spline", "version": 1, "degree": 3,
//    "knots": [...], "coefficients": [...],      a standard B-spline (t, c, 3)
//    "x_min": ..., "x_max": ..., ["x_units": "seconds" | "days",]
//    "extrapolation": "linear",
//    "lambda": ..., "lambda_original": ..., "spar": ..., "df": ...,
//    "criterion": "gcv", "criterion_value": ..., "lambda_searched": true,
//    "sigma": ...,
//    "exact": {"knots_unit": [...], "scale_exponent": k, "offset": b,
//              ("coefficients_scaled": [...], when b is not 0)
//              "inverse": {"split": b, "band": [...], "border": [...],
//                          "c": [c00, c01, c11]}}}
//
// knots and coefficients are on the scale of the data: a B-spline evaluator
// of any library reproduces the curve on [x_min, x_max]; beyond it the curve
// is the tangent line at the nearest end ("linear"). "x_units", present
// only when x counts dates or times, says what: seconds since
// 1970-01-01T00:00:00 UTC or days since 1970-01-01. "exact" holds what
// evaluates the curve bit for bit as the fitted spline does (the knots on
// [0, 1], the power of two the fit scaled the responses by, the offset it
// took from them and, with an offset, the fit's own coefficients) and the
// inverse that standard errors need. Numbers are written in the shortest
// form that reads back to the same double; NaN (sigma without residual
// degrees of freedom) is null and an infinity (spar at lambda 0, a criterion
// beyond the largest double) the string "Infinity" or "-Infinity".
// "lambda_searched" (whether lambda was chosen by the criterion or given)
// is absent from models written before it was stored; they still load.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "api/prepare/validate.hpp"
#include "api/result/saved_fields.hpp"
#include "api/result/saved_text.hpp"
#include "api/result/spline_state.hpp"

namespace kavor {

namespace {

constexpr int format_version = 1;

}  // namespace

namespace detail {

void put_number(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "null";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put_array(std::string& out, std::span<const double> v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    detail::put_number(out, v[i]);
  }
  out += ']';
}

}  // namespace detail

namespace {

// The reader takes the text one byte at a time from a stream buffer and
// keeps only the numbers of the arrays it knows, as doubles: its memory is
// that of the model it makes. A model of k knots holds at most 9k + 32
// numbers and a few words, so its text is bounded by its own counts: once the
// first array has told k, a document longer than the bound (and an array longer
// than its field holds) is refused before more of it is read; before that,
// the text may take at most bytes_per_number per number read.
constexpr std::size_t bytes_fixed = 4096;
constexpr std::size_t bytes_per_number = 64;

std::size_t numbers_of_model(std::size_t knots) { return 9 * knots + 32; }

class reader {
 public:
  explicit reader(std::streambuf& in) : in_(in) {}

  detail::saved_fields document() {
    detail::saved_fields f;
    object(0, [&](const std::string& key) { return top_field(f, key, 0); });
    return f;
  }
  // Whether only white space follows the document.
  bool at_end() {
    space();
    return peek() == eof;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw error("saved model: " + what + " at byte " + std::to_string(taken_));
  }

 private:
  static constexpr int eof = std::char_traits<char>::eof();

  int peek() { return in_.sgetc(); }
  char take() {
    const int c = in_.sbumpc();
    if (c == eof) fail("unexpected end");
    if (++taken_ > limit_) too_long();
    return char(c);
  }
  [[noreturn]] void too_long() const {
    if (knots_ == 0)
      fail("the text exceeds " + std::to_string(limit_) + " bytes (" +
           std::to_string(bytes_per_number) + " a number) before the knots");
    fail("a model of " + std::to_string(knots_) + " knots takes at most " +
         std::to_string(limit_) + " bytes of text");
  }
  // Each response of a document of several takes the numbers of a model,
  // and the bytes of the names are allowed as they are read.
  void counted(std::size_t numbers) {
    stored_ += numbers;
    const std::size_t models = std::max<std::size_t>(1, responses_);
    const std::size_t numbers_allowed =
        std::max(stored_, knots_ ? numbers_of_model(knots_) * models : 0);
    limit_ = bytes_fixed + name_bytes_ + bytes_per_number * numbers_allowed;
  }
  void space() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r';
         c = peek())
      take();
  }
  bool eat(char c) {
    space();
    if (peek() != (unsigned char)c) return false;
    take();
    return true;
  }
  void expect(char c) {
    if (!eat(c)) fail(std::string("expected '") + c + "'");
  }
  void word(std::string_view w) {
    for (char c : w)
      if (take() != c) fail("not a JSON value");
  }
  std::string string() {
    expect('"');
    std::string out;
    for (char c = take(); c != '"'; c = take()) {
      if (c == '\\') fail("escapes are not used in saved models");
      if ((unsigned char)c < 0x20) fail("a control byte in a string");
      if (out.size() == 256) fail("a string longer than 256 bytes");
      out += c;
    }
    return out;
  }
  // A string that may hold JSON escapes (a response's name), as UTF-8.
  std::string text(const char* what) {
    space();
    if (peek() != '"') fail(std::string("\"") + what + "\" is not a string");
    take();
    std::string out;
    for (char c = take(); c != '"'; c = take()) {
      if ((unsigned char)c < 0x20) fail("a control byte in a string");
      if (out.size() >= max_name) fail("a name longer than 1024 bytes");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = take();
      const char* plain = "\"\\/bfnrt";
      const char* as = "\"\\/\b\f\n\r\t";
      if (const char* at = std::strchr(plain, e); at && e)
        out += as[at - plain];
      else if (e == 'u')
        utf8(out, code_point());
      else
        fail("an unknown escape in a string");
    }
    if (!detail::is_utf8(out)) fail("a name that is not UTF-8 text");
    name_bytes_ += out.size();
    counted(0);
    return out;
  }
  unsigned hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = take();
      const int d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      if (d < 0) fail("a \\u escape without four hexadecimal digits");
      v = 16 * v + unsigned(d);
    }
    return v;
  }
  // The code point of a \u escape, a surrogate pair taken whole.
  unsigned code_point() {
    const unsigned v = hex4();
    if (v >= 0xDC00 && v < 0xE000) fail("a lone low surrogate in a string");
    if (v < 0xD800 || v >= 0xDC00) return v;
    if (take() != '\\' || take() != 'u')
      fail("a high surrogate without its low one in a string");
    const unsigned low = hex4();
    if (low < 0xDC00 || low >= 0xE000)
      fail("a high surrogate without its low one in a string");
    return 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
  }
  static void utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  // A number, null (NaN) or the string of an infinity.
  double number(const char* what) {
    space();
    const int c = peek();
    if (c == 'n') {
      word("null");
      return NAN;
    }
    if (c == '"') {
      const std::string t = string();
      if (t == "Infinity") return INFINITY;
      if (t == "-Infinity") return -INFINITY;
      fail(std::string("\"") + what + "\" is not a number");
    }
    char buf[bytes_per_number];
    std::size_t len = 0;
    for (int d = peek(); (d >= '0' && d <= '9') || d == '-' || d == '+' ||
                         d == '.' || d == 'e' || d == 'E';
         d = peek()) {
      if (len == sizeof buf) fail("a number longer than 64 bytes");
      buf[len++] = take();
    }
    double v = 0.0;
    const auto r = std::from_chars(buf, buf + len, v);
    if (len == 0 || r.ec != std::errc() || r.ptr != buf + len)
      fail(std::string("\"") + what + "\" is not a number");
    return v;
  }
  // The most entries of a field of per_knot * (knots - less) numbers in a
  // model of the knots read so far (none known: no bound).
  std::size_t most(std::size_t per_knot, std::size_t less) const {
    if (knots_ == 0) return std::size_t(-1);
    return per_knot * (knots_ - std::min(knots_, less));
  }
  // An array of numbers into out, of at most `most` entries. The first array
  // of one number a knot (knots, knots_unit, coefficients + 4) tells the
  // count of knots.
  void numbers(const char* what, std::vector<double>& out, std::size_t most,
               std::size_t knots_less = std::size_t(-1)) {
    space();
    if (peek() != '[') fail(std::string("\"") + what + "\" is not an array");
    take();
    if (!eat(']')) {
      do {
        if (out.size() == most)
          fail("more than " + std::to_string(most) + " " + what +
               " do not fit " + std::to_string(knots_) + " knots");
        try {
          out.push_back(number(what));
        } catch (const std::bad_alloc&) {
          fail(std::string("out of memory at entry ") +
               std::to_string(out.size()) + " of \"" + what + "\"");
        }
        counted(1);
      } while (eat(','));
      expect(']');
    }
    if (knots_ == 0 && knots_less != std::size_t(-1)) {
      knots_ = out.size() + knots_less;
      counted(0);
    }
  }
  bool boolean(const char* what) {
    space();
    if (peek() == 't') {
      word("true");
      return true;
    }
    if (peek() == 'f') {
      word("false");
      return false;
    }
    fail(std::string("\"") + what + "\" is not true or false");
  }
  // A string read and dropped. Unlike the strings this reader uses, it may
  // hold escapes and be of any length within the bound of the text (a
  // field other writers add, such as kavor-fit's column names).
  void skip_string() {
    expect('"');
    for (char c = take(); c != '"'; c = take()) {
      if ((unsigned char)c < 0x20) fail("a control byte in a string");
      if (c == '\\') (void)take();
    }
  }
  // Any value, read and dropped: a field this reader does not use.
  void skip(int depth) {
    if (depth > 8) fail("nesting too deep");
    space();
    const int c = peek();
    if (c == '{') {
      object(depth, [&](const std::string&) { return false; });
    } else if (c == '[') {
      take();
      if (!eat(']')) {
        do skip(depth + 1);
        while (eat(','));
        expect(']');
      }
    } else if (c == '"') {
      skip_string();
    } else if (c == 't' || c == 'f') {
      (void)boolean("value");
    } else {
      (void)number("value");
    }
  }
  // An object: field(key) reads the value of each key it knows and returns
  // false for the others, which are skipped. A key given twice is refused.
  template <typename Field>
  void object(int depth, Field field) {
    if (depth > 8) fail("nesting too deep");
    space();
    if (peek() == eof) fail("unexpected end");
    if (peek() != '{') fail("not an object");
    take();
    std::vector<std::string> seen;
    if (eat('}')) return;
    do {
      std::string key = string();
      if (std::find(seen.begin(), seen.end(), key) != seen.end())
        fail("\"" + key + "\" given twice");
      seen.push_back(key);
      if (seen.size() > 64) fail("more than 64 fields in an object");
      expect(':');
      if (!field(key)) skip(depth + 1);
    } while (eat(','));
    expect('}');
  }
  // A field of the document (depth 0) or of one of its responses (1).
  bool top_field(detail::saved_fields& f, const std::string& key, int depth) {
    if (key == "format") {
      f.format = string();
    } else if (key == "extrapolation") {
      f.extrapolation = string();
    } else if (key == "criterion") {
      f.criterion = string();
    } else if (key == "x_units") {
      space();
      if (peek() != '"') fail("\"x_units\" is not a string");
      f.x_units = string();
    } else if (key == "lambda_searched") {
      f.lambda_searched = boolean("lambda_searched");
    } else if (key == "knots") {
      numbers("knots", f.knots, most(1, 0), 0);
    } else if (key == "coefficients") {
      numbers("coefficients", f.coefficients, most(1, 4), 4);
    } else if (key == "exact") {
      object(depth + 1,
             [&](const std::string& k) { return exact_field(f, k, depth); });
    } else if (key == "names" && depth == 0) {
      f.names.emplace();
      expect('[');
      if (!eat(']')) {
        do f.names->push_back(text("names"));
        while (eat(','));
        expect(']');
      }
    } else if (key == "lambda_sharing" && depth == 0) {
      f.lambda_sharing = text("lambda_sharing");
    } else if (key == "responses" && depth == 0) {
      expect('[');
      if (!eat(']')) {
        do {
          f.responses.emplace_back();
          ++responses_;
          counted(0);
          object(1, [&](const std::string& k) {
            return top_field(f.responses.back(), k, 1);
          });
        } while (eat(','));
        expect(']');
      }
    } else {
      double* v = scalar(f, key);
      if (!v) return false;
      *v = number(key.c_str());
      counted(1);
    }
    return true;
  }
  static double* scalar(detail::saved_fields& f, const std::string& key) {
    const std::pair<const char*, double*> fields[] = {
        {"version", &f.version},
        {"degree", &f.degree},
        {"x_min", &f.x_min},
        {"x_max", &f.x_max},
        {"lambda", &f.lambda},
        {"lambda_original", &f.lambda_original},
        {"spar", &f.spar},
        {"df", &f.df},
        {"criterion_value", &f.criterion_value},
        {"sigma", &f.sigma},
        {"rss", &f.rss}};
    for (const auto& [name, v] : fields)
      if (key == name) return v;
    return nullptr;
  }
  bool exact_field(detail::saved_fields& f, const std::string& key, int depth) {
    if (key == "knots_unit") {
      numbers("knots_unit", f.knots_unit, most(1, 0), 0);
    } else if (key == "scale_exponent") {
      f.scale_exponent = number("scale_exponent");
      counted(1);
    } else if (key == "offset") {
      f.offset = number("offset");
      counted(1);
    } else if (key == "coefficients_scaled") {
      f.coefficients_scaled.emplace();
      numbers("coefficients_scaled", *f.coefficients_scaled, most(1, 4), 4);
    } else if (key == "inverse") {
      f.inverse_given = true;
      object(depth + 2,
             [&](const std::string& k) { return inverse_field(f, k); });
    } else if (key == "inverse_of") {
      f.inverse_of = number("inverse_of");
      counted(1);
    } else {
      return false;
    }
    return true;
  }
  bool inverse_field(detail::saved_fields& f, const std::string& key) {
    if (key == "split")
      f.split = boolean("split");
    else if (key == "band")
      numbers("band", f.band, most(4, 4));
    else if (key == "border")
      numbers("border", f.border, most(2, 4));
    else if (key == "c")
      numbers("c", f.c, 3);
    else
      return false;
    return true;
  }

  std::streambuf& in_;
  static constexpr std::size_t max_name = 1024;
  std::size_t taken_ = 0, stored_ = 0, knots_ = 0, responses_ = 0;
  std::size_t name_bytes_ = 0;
  std::size_t limit_ = bytes_fixed;
};

constexpr std::pair<x_units, const char*> unit_names[] = {
    {x_units::number, "number"},
    {x_units::seconds, "seconds"},
    {x_units::days, "days"}};

}  // namespace

const char* x_units_name(x_units u) {
  for (const auto& [unit, name] : unit_names)
    if (unit == u) return name;
  throw error("unknown x_units value " + std::to_string(int(u)));
}

std::optional<x_units> x_units_from_name(std::string_view name) {
  for (const auto& [unit, n] : unit_names)
    if (name == n) return unit;
  return std::nullopt;
}

namespace detail {

void check_saveable(const spline_state& s) {
  for (double c : s.coefs_original)
    if (!std::isfinite(c))
      throw error(
          "the spline cannot be saved: a coefficient on the scale of the data "
          "exceeds the largest double");
}

void put_range(std::string& out, const spline_state& s) {
  out += "\"x_min\": ";
  put_number(out, s.x_min);
  out += ", \"x_max\": ";
  put_number(out, s.x_max);
  if (s.units != x_units::number)
    ((out += ", \"x_units\": \"") += x_units_name(s.units)) += '"';
  out += ", \"extrapolation\": \"linear\"";
}

void put_choice(std::string& out, const spline_state& s) {
  out += "\"lambda\": ";
  put_number(out, s.lambda);
  out += ", \"lambda_original\": ";
  put_number(out, s.lambda_original);
  out += ", \"spar\": ";
  put_number(out, s.spar);
  out += ", \"df\": ";
  put_number(out, s.df);
  out += ", \"criterion\": \"";
  out += criterion_name(s.selection);
  out += "\", \"criterion_value\": ";
  put_number(out, s.criterion_value);
  if (s.searched_recorded)
    out += std::string(", \"lambda_searched\": ") +
           (s.searched ? "true" : "false");
  out += ", \"sigma\": ";
  put_number(out, s.sigma);
}

void put_scaling(std::string& out, const spline_state& s) {
  out += "\"scale_exponent\": " + std::to_string(s.y_exponent);
  out += ", \"offset\": ";
  put_number(out, s.y_offset);
  // With an offset the coefficients above are rounded sums: the fit's own
  // are kept as well, so that the model evaluates bit for bit as the fit.
  if (s.y_offset != 0.0) {
    out += ", \"coefficients_scaled\": ";
    put_array(out, s.coefs);
  }
}

void put_inverse(std::string& out, const inverse_form& inverse) {
  out += "\"inverse\": {\"split\": ";
  out += inverse.split ? "true" : "false";
  out += ", \"band\": ";
  put_array(out, inverse.band);
  out += ", \"border\": ";
  put_array(out, inverse.border);
  out += ", \"c\": ";
  const double c[3] = {inverse.c00, inverse.c01, inverse.c11};
  put_array(out, c);
  out += "}";
}

}  // namespace detail

std::string smoothing_spline::to_json() const {
  const detail::spline_state& s = *state_;
  detail::check_saveable(s);
  std::string out = "{\"format\": \"kavor-spline\", \"version\": ";
  out += std::to_string(format_version);
  out += ", \"degree\": 3,\n \"knots\": ";
  detail::put_array(out, knots_original());
  out += ",\n \"coefficients\": ";
  detail::put_array(out, s.coefs_original);
  out += ",\n ";
  detail::put_range(out, s);
  out += ",\n ";
  detail::put_choice(out, s);
  out += ",\n \"exact\": {\"knots_unit\": ";
  detail::put_array(out, s.knots);
  out += ", ";
  detail::put_scaling(out, s);
  out += ",\n  ";
  detail::put_inverse(out, s.inverse_values());
  out += "}}\n";
  return out;
}

namespace detail {

smoothing_spline spline_of(saved_fields f) {
  auto s = std::make_shared<detail::spline_state>();
  s->knots = std::move(f.knots_unit);
  s->x_min = f.x_min;
  s->x_max = f.x_max;
  s->range = s->x_max - s->x_min;
  s->y_exponent = static_cast<int>(f.scale_exponent);
  // Models saved before responses were centred have no offset: 0. With an
  // offset the fit's own coefficients are saved beside the caller's.
  s->y_offset = f.offset;
  if (f.coefficients_scaled) {
    s->coefs = std::move(*f.coefficients_scaled);
  } else {
    for (const double c : f.coefficients)
      s->coefs.push_back(std::ldexp(c, -s->y_exponent));
  }
  s->coefs_original = std::move(f.coefficients);
  s->lambda = f.lambda;
  s->lambda_original = f.lambda_original;
  s->spar = f.spar;
  s->df = f.df;
  s->selection = *criterion_from_name(f.criterion);
  s->criterion_value = f.criterion_value;
  s->sigma = f.sigma;
  if (f.x_units) s->units = *x_units_from_name(*f.x_units);
  s->searched_recorded = f.lambda_searched.has_value();
  s->searched = f.lambda_searched.value_or(false);
  if (!std::isnan(f.rss)) s->rss = f.rss;
  s->inverse.split = f.split;
  s->inverse.band = std::move(f.band);
  s->inverse.border = std::move(f.border);
  s->inverse.c00 = f.c[0];
  s->inverse.c01 = f.c[1];
  s->inverse.c11 = f.c[2];
  s->left_value = detail::spline_at(*s, 0.0, 0);
  s->left_slope = detail::spline_at(*s, 0.0, 1);
  s->right_value = detail::spline_at(*s, 1.0, 0);
  s->right_slope = detail::spline_at(*s, 1.0, 1);
  return spline_access::make(std::move(s));
}

saved_fields read_saved(std::streambuf& in, bool to_end) {
  reader r(in);
  saved_fields f = r.document();
  if (to_end && !r.at_end()) r.fail("text after the document");
  return f;
}

}  // namespace detail

namespace {

smoothing_spline make_from(detail::saved_fields f) {
  if (f.format == "kavor-spline-columns")
    throw error(
        "saved model: a model of several responses (kavor-spline-columns); "
        "spline_set::from_json reads it");
  detail::check_saved_fields(f);
  return detail::spline_of(std::move(f));
}

}  // namespace

smoothing_spline smoothing_spline::from_json(std::string_view text) {
  detail::view_buffer buffer(text);
  return make_from(detail::read_saved(buffer, true));
}

smoothing_spline smoothing_spline::from_json(std::istream& in) {
  std::istream::sentry ok(in, true);
  if (!ok) throw error("saved model: the stream cannot be read");
  return make_from(detail::read_saved(*in.rdbuf(), false));
}

smoothing_spline::lambda_choice smoothing_spline::lambda_chosen() const {
  if (!state_->searched_recorded) return lambda_choice::not_recorded;
  return state_->searched ? lambda_choice::searched : lambda_choice::given;
}

}  // namespace kavor
