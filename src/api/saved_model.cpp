// Saved models: a fitted spline as a small versioned JSON document, and back.
//
//   {"format": "kavor-spline", "version": 1, "degree": 3,
//    "knots": [...], "coefficients": [...],      a standard B-spline (t, c, 3)
//    "x_min": ..., "x_max": ..., "extrapolation": "linear",
//    "lambda": ..., "lambda_original": ..., "spar": ..., "df": ...,
//    "criterion": "gcv", "criterion_value": ..., "lambda_searched": true,
//    "sigma": ...,
//    "exact": {"knots_unit": [...], "scale_exponent": k,
//              "inverse": {"split": b, "band": [...], "border": [...],
//                          "c": [c00, c01, c11]}}}
//
// knots and coefficients are on the scale of the data: a B-spline evaluator
// of any library reproduces the curve on [x_min, x_max]; beyond it the curve
// is the tangent line at the nearest end ("linear"). "exact" holds what
// evaluates the curve bit for bit as the fitted spline does (the knots on
// [0, 1] and the power of two the fit scaled the responses by) and the
// inverse that standard errors need. Numbers are written in the shortest
// form that reads back to the same double; NaN (sigma without residual
// degrees of freedom) is null and an infinity (spar at lambda 0, a criterion
// beyond the largest double) the string "Infinity" or "-Infinity".
// "lambda_searched" (whether lambda was chosen by the criterion or given)
// is absent from models written before it was stored; they still load.
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api/spline_state.hpp"
#include "api/validate.hpp"

namespace kavor {

namespace {

// to_json writes this number and from_json accepts that number alone. An added key that readers
// can do without, such as lambda_searched, needs no new number, because its absence is handled on
// loading.
constexpr int format_version = 1;

// Appends v as a JSON token. JSON has no literal for NaN or an infinity, so these become null and
// quoted strings, which as_number turns back. A change to either function must be matched in the
// other.
void put_number(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "null";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // 32 bytes suffice. to_chars writes no terminating zero, hence the append up to r.ptr.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// An empty span gives [], which is how the border of an inverse without a split is written.
void put_array(std::string& out, std::span<const double> v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    put_number(out, v[i]);
  }
  out += ']';
}

// A JSON value as far as this format uses it.
struct json;
using json_object = std::map<std::string, json>;
// One parsed value. nullptr_t is the first alternative, so a default-made json, as o[key] creates
// before its assignment, is null.
struct json {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<json>,
               json_object>
      v;
};

// Recursive-descent parser over a view of the text, which must outlive the reader. The json it
// returns owns copies of its strings, so it may outlive both. Each method leaves p_ just after
// what it consumed, and fail reports that position as the byte offset.
class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}

  json document() {
    json j = value(0);
    // Skips the newline that to_json puts after the last brace, so only other trailing text is
    // refused.
    space();
    if (p_ != s_.size()) fail("text after the document");
    return j;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw error("saved model: " + what + " at byte " + std::to_string(p_));
  }
  void space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' ||
                              s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }
  // Skips white space even when c does not follow. That is harmless between tokens, and it lets
  // callers test for one character after another without calling space themselves.
  bool eat(char c) {
    space();
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail(std::string("expected '") + c + "'");
  }
  // Matches at p_ exactly, so the caller skips white space first. What follows the word is not
  // looked at here: in "nullx" the x is refused by the next expect, or by document at the top
  // level.
  bool word(std::string_view w) {
    if (s_.substr(p_, w.size()) == w) {
      p_ += w.size();
      return true;
    }
    return false;
  }
  // Returns the raw bytes between the quotes. Since a backslash is refused, the next quote is
  // always the closing one and nothing needs decoding.
  std::string string() {
    expect('"');
    std::string out;
    while (p_ < s_.size() && s_[p_] != '"') {
      if (s_[p_] == '\\') fail("escapes are not used in saved models");
      out += s_[p_++];
    }
    if (p_ == s_.size()) fail("unterminated string");
    ++p_;
    return out;
  }
  json value(int depth) {
    // Bounds the recursion, so that deeply nested input ends in an error and not in an exhausted
    // stack. The format itself reaches depth 4: document 0, exact 1, inverse 2, band 3, its
    // numbers 4.
    if (depth > 8) fail("nesting too deep");
    space();
    if (p_ == s_.size()) fail("unexpected end");
    const char c = s_[p_];
    if (c == '{') {
      ++p_;
      json_object o;
      if (!eat('}')) {
        do {
          std::string key = string();
          expect(':');
          // A key that occurs twice keeps its last value. After a comma the loop demands another
          // key, so a trailing comma before the brace is an error.
          o[key] = value(depth + 1);
        } while (eat(','));
        expect('}');
      }
      return {std::move(o)};
    }
    if (c == '[') {
      ++p_;
      std::vector<json> a;
      if (!eat(']')) {
        do a.push_back(value(depth + 1));
        while (eat(','));
        expect(']');
      }
      return {std::move(a)};
    }
    if (c == '"') return {string()};
    if (word("null")) return {nullptr};
    if (word("true")) return {true};
    if (word("false")) return {false};
    double d = 0.0;
    const char* b = s_.data() + p_;
    // from_chars ignores the locale and stops at the given end, so the text needs no terminating
    // zero. A number beyond the range of double, such as 1e999, sets ec and is refused instead of
    // becoming an infinity.
    const auto r = std::from_chars(b, s_.data() + s_.size(), d);
    if (r.ec != std::errc() || r.ptr == b) fail("not a JSON value");
    p_ += std::size_t(r.ptr - b);
    return {d};
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// The result refers into o, so the parsed document must stay alive while it is used. For keys that
// must be present; the optional lambda_searched is looked up with find instead.
const json& member(const json_object& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end())
    throw error(std::string("saved model: no \"") + key + "\"");
  return it->second;
}
const json_object& as_object(const json& j, const char* what) {
  if (const auto* o = std::get_if<json_object>(&j.v)) return *o;
  throw error(std::string("saved model: \"") + what + "\" is not an object");
}
// The inverse of put_number: null gives NaN and the two infinity strings give infinities. Callers
// that need a finite value must therefore check it themselves.
double as_number(const json& j, const char* what) {
  if (std::holds_alternative<std::nullptr_t>(j.v)) return std::nan("");
  if (const auto* d = std::get_if<double>(&j.v)) return *d;
  if (const auto* t = std::get_if<std::string>(&j.v)) {
    if (*t == "Infinity") return INFINITY;
    if (*t == "-Infinity") return -INFINITY;
  }
  throw error(std::string("saved model: \"") + what + "\" is not a number");
}
// The elements are read by as_number, so null and the infinity strings pass here too; from_json
// refuses them afterwards in the knots and the coefficients.
std::vector<double> as_numbers(const json& j, const char* what) {
  const auto* a = std::get_if<std::vector<json>>(&j.v);
  if (!a)
    throw error(std::string("saved model: \"") + what + "\" is not an array");
  std::vector<double> out;
  for (const json& e : *a) out.push_back(as_number(e, what));
  return out;
}
std::string as_string(const json& j, const char* what) {
  if (const auto* s = std::get_if<std::string>(&j.v)) return *s;
  throw error(std::string("saved model: \"") + what + "\" is not a string");
}

}  // namespace

std::string smoothing_spline::to_json() const {
  const detail::spline_state& s = *state_;
  // Checked before anything is written: put_number would turn such a coefficient into null or a
  // string, and from_json would then refuse the saved model.
  for (double c : s.coefs_original)
    if (!std::isfinite(c))
      throw error(
          "the spline cannot be saved: a coefficient on the scale of the data "
          "exceeds the largest double");
  std::string out = "{\"format\": \"kavor-spline\", \"version\": ";
  out += std::to_string(format_version);
  out += ", \"degree\": 3,\n \"knots\": ";
  put_array(out, knots_original());
  out += ",\n \"coefficients\": ";
  put_array(out, s.coefs_original);
  out += ",\n \"x_min\": ";
  put_number(out, s.x_min);
  out += ", \"x_max\": ";
  put_number(out, s.x_max);
  out += ", \"extrapolation\": \"linear\",\n \"lambda\": ";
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
  // The key is left out when the state has no record of the choice, so an older model that is
  // loaded and saved again still reports not_recorded.
  if (s.searched_recorded)
    out += std::string(", \"lambda_searched\": ") +
           (s.searched ? "true" : "false");
  out += ", \"sigma\": ";
  put_number(out, s.sigma);
  out += ",\n \"exact\": {\"knots_unit\": ";
  put_array(out, s.knots);
  out += ", \"scale_exponent\": " + std::to_string(s.y_exponent);
  out += ",\n  \"inverse\": {\"split\": ";
  out += s.inverse.split ? "true" : "false";
  out += ", \"band\": ";
  put_array(out, s.inverse.band);
  out += ", \"border\": ";
  put_array(out, s.inverse.border);
  out += ", \"c\": ";
  // from_json assigns these by position, so the order c00, c01, c11 is part of the format.
  const double c[3] = {s.inverse.c00, s.inverse.c01, s.inverse.c11};
  put_array(out, c);
  out += "}}}\n";
  return out;
}

// Parses the whole text first, then fills a fresh state field by field, checking sizes and ranges
// before later steps rely on them. Any failure throws, so no partly filled spline is returned. The
// references o, exact and inv point into doc.
smoothing_spline smoothing_spline::from_json(std::string_view text) {
  const json doc = reader(text).document();
  const json_object& o = as_object(doc, "document");
  if (as_string(member(o, "format"), "format") != "kavor-spline")
    throw error("saved model: \"format\" is not \"kavor-spline\"");
  const double version = as_number(member(o, "version"), "version");
  // A null version reads as NaN, which differs from every number and so is refused here as well.
  if (version != format_version)
    throw error("saved model: version " + detail::number(version) +
                " is not one this kavor reads (" +
                std::to_string(format_version) + ")");
  if (as_number(member(o, "degree"), "degree") != 3.0)
    throw error("saved model: only degree 3 splines are read");
  if (as_string(member(o, "extrapolation"), "extrapolation") != "linear")
    throw error("saved model: \"extrapolation\" must be \"linear\"");

  auto s = std::make_shared<detail::spline_state>();
  const json_object& exact = as_object(member(o, "exact"), "exact");
  s->knots = as_numbers(member(exact, "knots_unit"), "knots_unit");
  const std::vector<double> coefs =
      as_numbers(member(o, "coefficients"), "coefficients");
  const double ye =
      as_number(member(exact, "scale_exponent"), "scale_exponent");
  s->x_min = as_number(member(o, "x_min"), "x_min");
  s->x_max = as_number(member(o, "x_max"), "x_max");
  s->range = s->x_max - s->x_min;
  const std::size_t nk = s->knots.size();
  // A cubic spline has four more knots than coefficients, so 8 knots go with 4 coefficients, the
  // fewest accepted. The sum is formed on the coefficient side because nk - 4 would wrap around
  // for fewer than 4 knots. The check also keeps the subtraction of 2 in band_columns from
  // wrapping.
  if (nk < 8 || coefs.size() + 4 != nk)
    throw error("saved model: " + std::to_string(coefs.size()) +
                " coefficients do not fit " + std::to_string(nk) +
                " knots (ncoef + 4, ncoef >= 4)");
  // The range test is negated so that NaN fails it. Equal neighbours are allowed, since knots may
  // repeat; only a decrease is refused.
  for (std::size_t i = 0; i < nk; ++i)
    if (!(s->knots[i] >= 0.0 && s->knots[i] <= 1.0) ||
        (i > 0 && s->knots[i] < s->knots[i - 1]))
      throw error("saved model: knots_unit[" + std::to_string(i) +
                  "] is not in order on [0, 1]");
  // Testing the difference covers both ends: a NaN or infinite end makes it NaN or infinite, and
  // so does an overflow, as from -1e308 to 1e308. Evaluation divides by the range, so zero is
  // refused too.
  if (!(std::isfinite(s->range) && s->range > 0.0))
    throw error("saved model: x_min and x_max do not span a finite range");
  // Must come before the cast below, which is undefined for NaN or a value that int cannot hold.
  if (!(std::isfinite(ye) && ye == std::floor(ye) && std::fabs(ye) <= 2200))
    throw error("saved model: scale_exponent is not an integer");
  s->y_exponent = static_cast<int>(ye);
  s->coefs_original = coefs;
  for (std::size_t j = 0; j < coefs.size(); ++j) {
    if (!std::isfinite(coefs[j]))
      throw error("saved model: coefficients[" + std::to_string(j) +
                  "] is not a number");
    // Undoes the scaling by a power of two: with scale_exponent 3, a coefficient 12 becomes 12 / 8
    // = 1.5. ldexp changes only the exponent, so no digits are lost while the result stays a
    // normal number.
    s->coefs.push_back(std::ldexp(coefs[j], -s->y_exponent));
  }
  s->lambda = as_number(member(o, "lambda"), "lambda");
  s->lambda_original =
      as_number(member(o, "lambda_original"), "lambda_original");
  s->spar = as_number(member(o, "spar"), "spar");
  s->df = as_number(member(o, "df"), "df");
  const auto kind =
      criterion_from_name(as_string(member(o, "criterion"), "criterion"));
  if (!kind) throw error("saved model: unknown criterion");
  s->selection = *kind;
  s->criterion_value =
      as_number(member(o, "criterion_value"), "criterion_value");
  s->sigma = as_number(member(o, "sigma"), "sigma");
  const auto recorded = o.find("lambda_searched");
  s->searched_recorded = recorded != o.end();
  if (s->searched_recorded) {
    const auto* searched = std::get_if<bool>(&recorded->second.v);
    if (!searched)
      throw error("saved model: \"lambda_searched\" is not true or false");
    s->searched = *searched;
  }

  const json_object& inv = as_object(member(exact, "inverse"), "inverse");
  const auto* split = std::get_if<bool>(&member(inv, "split").v);
  if (!split) throw error("saved model: \"split\" is not true or false");
  s->inverse.split = *split;
  s->inverse.band = as_numbers(member(inv, "band"), "band");
  s->inverse.border = as_numbers(member(inv, "border"), "border");
  const std::vector<double> c = as_numbers(member(inv, "c"), "c");
  // With a split, two coefficients are left out of the band and the border holds two values for
  // each remaining column. For 10 coefficients that is 8 columns, 32 band and 16 border values;
  // without a split it is 40 band values and an empty border.
  const std::size_t band_columns = coefs.size() - (*split ? 2 : 0);
  if (s->inverse.band.size() != 4 * band_columns ||
      s->inverse.border.size() != (*split ? 2 * band_columns : 0) ||
      c.size() != 3)
    throw error("saved model: the inverse does not match the coefficients");
  s->inverse.c00 = c[0];
  s->inverse.c01 = c[1];
  s->inverse.c11 = c[2];

  // The end values and slopes are not stored in the document. They are computed here from the
  // knots and scaled coefficients, so those must be in place, and the slopes are taken on the [0,
  // 1] scale.
  s->left_value = detail::spline_at(*s, 0.0, 0);
  s->left_slope = detail::spline_at(*s, 0.0, 1);
  s->right_value = detail::spline_at(*s, 1.0, 0);
  s->right_slope = detail::spline_at(*s, 1.0, 1);
  return detail::spline_access::make(std::move(s));
}

smoothing_spline::lambda_choice smoothing_spline::lambda_chosen() const {
  // Tested first, because searched carries no information when the model did not record it.
  if (!state_->searched_recorded) return lambda_choice::not_recorded;
  return state_->searched ? lambda_choice::searched : lambda_choice::given;
}

}  // namespace kavor
