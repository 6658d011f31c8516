// Saved models of several responses on the same abscissae: one document with
// what the responses share once and each response's own fields.
//
//   {"format": "kavor-spline-columns", "version": 1, "degree": 3,
//    "lambda_sharing": "per_response" | "shared",
//    "knots": [...], "x_min": ..., "x_max": ..., ["x_units": ...,]
//    "extrapolation": "linear", ["names": ["a", "b", ...],]
//    "exact": {"knots_unit": [...]},
//    "responses": [
//     {"coefficients": [...], "lambda": ..., ... "sigma": ..., "rss": ...,
//      "exact": {"scale_exponent": k, "offset": b, ["coefficients_scaled":
//                [...],] "inverse": {...} | "inverse_of": i}},
//     ...]}
//
// Each response's fields are those of one response's document (see
// saved_model.cpp) and mean the same; with the shared fields they are one
// response's document, which the same checks hold to. "inverse_of" names an
// earlier response whose inverse (the same lambda's) this one shares, so
// that a shared lambda stores the inverse once. Column j of the B-spline
// coefficients (t = knots, c[:, j], degree 3) is response j's curve on
// [x_min, x_max].
#include <bit>
#include <cmath>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/result/saved_fields.hpp"
#include "api/result/saved_text.hpp"
#include "api/result/spline_state.hpp"
#include "kavor/responses.hpp"

namespace kavor {

namespace {

// The length of the UTF-8 sequence at s[i], 0 when it is not one (overlong
// forms and surrogates included).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return (unsigned char)s[i + k]; };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  const std::size_t n = c >= 0xC2 && c < 0xE0   ? 2
                        : c >= 0xE0 && c < 0xF0 ? 3
                        : c >= 0xF0 && c < 0xF5 ? 4
                                                : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((at(k) & 0xC0) != 0x80) return 0;
  if ((c == 0xE0 && at(1) < 0xA0) || (c == 0xED && at(1) >= 0xA0) ||
      (c == 0xF0 && at(1) < 0x90) || (c == 0xF4 && at(1) >= 0x90))
    return 0;
  return n;
}

void put_name(std::string& out, const std::string& name, std::size_t j) {
  out += '"';
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = utf8_length(name, i);
    if (n == 0)
      throw error("the spline_set cannot be saved: names[" + std::to_string(j) +
                  "] is not UTF-8 text (byte " + std::to_string(i) + ")");
    const char c = name[i];
    if (c == '"' || c == '\\') {
      (out += '\\') += c;
    } else if ((unsigned char)c < 0x20) {
      constexpr char hex[] = "0123456789abcdef";
      ((out += "\\u00") += hex[(unsigned char)c >> 4]) += hex[c & 0xF];
    } else {
      out.append(name, i, n);
    }
    i += n;
  }
  out += '"';
}

}  // namespace

namespace detail {

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace detail

namespace {

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

bool same_inverse(const detail::inverse_form& a,
                  const detail::inverse_form& b) {
  return a.split == b.split && same_bits(a.band, b.band) &&
         same_bits(a.border, b.border) && same_bits(a.c00, b.c00) &&
         same_bits(a.c01, b.c01) && same_bits(a.c11, b.c11);
}

std::string response(std::size_t j) { return "response " + std::to_string(j); }

spline_set read_set(std::streambuf& in, bool to_end,
                    std::vector<std::string>* names) {
  detail::saved_fields f = detail::read_saved(in, to_end);
  std::vector<std::optional<smoothing_spline>> fits;
  if (f.format != "kavor-spline-columns") {
    // One response's document.
    detail::check_saved_fields(f);
    fits.push_back(detail::spline_of(std::move(f)));
    if (names) names->clear();
    return spline_set(std::move(fits), std::vector<std::string>(1),
                      lambda_sharing::per_response);
  }
  detail::check_saved_set(f);
  for (std::size_t j = 0; j < f.responses.size(); ++j)
    fits.push_back(detail::spline_of(detail::response_fields(f, j)));
  if (names) *names = f.names.value_or(std::vector<std::string>{});
  const std::size_t k = fits.size();
  return spline_set(std::move(fits), std::vector<std::string>(k),
                    *f.lambda_sharing == "shared"
                        ? lambda_sharing::shared
                        : lambda_sharing::per_response);
}

}  // namespace

namespace detail {

saved_fields response_fields(const saved_fields& set, std::size_t j) {
  saved_fields f = set.responses[j];
  f.format = "kavor-spline";
  f.version = set.version;
  f.degree = set.degree;
  f.extrapolation = set.extrapolation;
  f.x_units = set.x_units;
  f.x_min = set.x_min;
  f.x_max = set.x_max;
  f.knots = set.knots;
  f.knots_unit = set.knots_unit;
  if (!f.inverse_given) {
    // The response it names is earlier and has an inverse of its own.
    const saved_fields& of = set.responses[std::size_t(f.inverse_of)];
    f.split = of.split;
    f.band = of.band;
    f.border = of.border;
    f.c = of.c;
  }
  return f;
}

}  // namespace detail

std::string spline_set::to_json(std::span<const std::string> names) const {
  const std::size_t k = size();
  if (k == 0) throw kavor::error("an empty spline_set cannot be saved");
  if (!names.empty() && names.size() != k)
    throw kavor::error(
        "the spline_set cannot be saved: " + std::to_string(names.size()) +
        " names for " + std::to_string(k) + " responses");
  for (std::size_t j = 0; j < k; ++j)
    if (!ok(j))
      throw kavor::error("the spline_set cannot be saved: " + response(j) +
                         " was not fitted (" + error(j) + ")");
  if (k == 1 && names.empty()) return at(0).to_json();

  using detail::spline_access;
  const detail::spline_state& first = spline_access::state(at(0));
  for (std::size_t j = 0; j < k; ++j) {
    const detail::spline_state& s = spline_access::state(at(j));
    try {
      detail::check_saveable(s);
    } catch (const kavor::error& e) {
      throw kavor::error(response(j) + ": " + e.what());
    }
    if (!same_bits(s.knots, first.knots) || !same_bits(s.x_min, first.x_min) ||
        !same_bits(s.x_max, first.x_max) || s.units != first.units)
      throw kavor::error(
          "the spline_set cannot be saved as one model: " + response(j) +
          " has other knots, range or units than response 0");
  }

  std::string out =
      "{\"format\": \"kavor-spline-columns\", \"version\": 1, \"degree\": 3, "
      "\"lambda_sharing\": ";
  out +=
      sharing() == lambda_sharing::shared ? "\"shared\"" : "\"per_response\"";
  out += ",\n \"knots\": ";
  detail::put_array(out, at(0).knots_original());
  out += ",\n ";
  detail::put_range(out, first);
  if (!names.empty()) {
    out += ",\n \"names\": [";
    for (std::size_t j = 0; j < k; ++j) {
      if (j) out += ", ";
      put_name(out, names[j], j);
    }
    out += ']';
  }
  out += ",\n \"exact\": {\"knots_unit\": ";
  detail::put_array(out, first.knots);
  out += "},\n \"responses\": [";
  // The responses with an inverse of their own, by the bits of lambda.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> inverses;
  for (std::size_t j = 0; j < k; ++j) {
    const detail::spline_state& s = spline_access::state(at(j));
    out += j ? ",\n{\"coefficients\": " : "\n{\"coefficients\": ";
    detail::put_array(out, s.coefs_original);
    out += ",\n ";
    detail::put_choice(out, s);
    out += ", \"rss\": ";
    detail::put_number(out, s.rss);
    out += ",\n \"exact\": {";
    detail::put_scaling(out, s);
    std::vector<std::size_t>& same_lambda =
        inverses[std::bit_cast<std::uint64_t>(s.lambda)];
    std::optional<std::size_t> shared;
    for (std::size_t i : same_lambda)
      if (same_inverse(spline_access::state(at(i)).inverse_values(),
                       s.inverse_values())) {
        shared = i;
        break;
      }
    if (shared) {
      out += ", \"inverse_of\": " + std::to_string(*shared);
    } else {
      same_lambda.push_back(j);
      out += ",\n  ";
      detail::put_inverse(out, s.inverse_values());
    }
    out += "}}";
  }
  out += "]}\n";
  return out;
}

spline_set spline_set::from_json(std::string_view json,
                                 std::vector<std::string>* names) {
  detail::view_buffer buffer(json);
  return read_set(buffer, true, names);
}

spline_set spline_set::from_json(std::istream& in,
                                 std::vector<std::string>* names) {
  std::istream::sentry ok(in, true);
  if (!ok) throw kavor::error("saved model: the stream cannot be read");
  return read_set(*in.rdbuf(), false, names);
}

}  // namespace kavor
