// Saved models: the JSON round trip evaluates bit for bit as the fit, its
// knots and coefficients are a standard B-spline of the curve, and a
// document that is not one is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"
#include "support/extended_reference.hpp"
#include "support/fit_problem.hpp"

namespace {

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct model_case {
  std::string name;
  kavor::test::data_set data;
  kavor::fit_options options;
};

std::vector<model_case> cases() {
  auto sine = kavor::test::noisy_sine(150, 7, 0.2);
  for (double& v : sine.x) v = 3.0 + 40.0 * v;
  kavor::fit_options every;
  every.knots = kavor::knot_placement::all;
  every.lambda = 1e9;  // the stable route
  auto huge = kavor::test::noisy_sine(80, 8, 0.2);
  for (double& v : huge.y) v *= 1e300;
  auto offset = kavor::test::noisy_sine(80, 10, 0.2);
  for (double& v : offset.y) v += 1e12;
  kavor::fit_options at_zero;
  at_zero.lambda = 0.0;
  return {{"gcv", sine, {}},
          {"stable_route", kavor::test::noisy_sine(40, 9, 0.2), every},
          {"huge_responses", huge, {}},
          {"responses_offset_by_1e12", offset, {}},
          {"least_squares_spline", sine, at_zero}};
}

class SavedModel : public ::testing::TestWithParam<model_case> {};

TEST_P(SavedModel, RoundTripIsBitForBit) {
  const model_case& c = GetParam();
  const auto s = kavor::fit(c.data.x, c.data.y, c.data.w, c.options);
  const auto m = kavor::smoothing_spline::from_json(s.to_json());
  EXPECT_EQ(m.observations(), 0u);
  EXPECT_TRUE(same_bits(m.lambda(), s.lambda()));
  EXPECT_TRUE(same_bits(m.df(), s.df()));
  EXPECT_TRUE(same_bits(m.criterion_value(), s.criterion_value()));
  EXPECT_EQ(m.selection(), s.selection());
  EXPECT_EQ(m.lambda_chosen(), s.lambda_chosen());
  EXPECT_EQ(m.lambda_searched(), s.lambda_searched());
  ASSERT_EQ(m.coefficients().size(), s.coefficients().size());
  for (std::size_t j = 0; j < s.coefficients().size(); ++j)
    EXPECT_TRUE(same_bits(m.coefficients()[j], s.coefficients()[j]));
  const double lo = s.x_min(), hi = s.x_max();
  std::vector<double> at;
  for (int k = -10; k <= 110; ++k) at.push_back(lo + (hi - lo) * k / 100.0);
  for (int deriv = 0; deriv <= 3; ++deriv) {
    const auto a = s.evaluate(at, deriv), b = m.evaluate(at, deriv);
    for (std::size_t k = 0; k < at.size(); ++k)
      EXPECT_TRUE(same_bits(a[k], b[k])) << deriv << " " << at[k];
  }
  if (std::isfinite(s.sigma())) {
    for (int deriv = 0; deriv <= 1; ++deriv) {
      const auto a = s.standard_error(at, deriv);
      const auto b = m.standard_error(at, deriv);
      for (std::size_t k = 0; k < at.size(); ++k)
        EXPECT_TRUE(same_bits(a[k], b[k])) << deriv << " " << at[k];
    }
  }
  // Saving the loaded model writes the same document.
  EXPECT_EQ(m.to_json(), s.to_json());
}

INSTANTIATE_TEST_SUITE_P(Table, SavedModel, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The saved knots and coefficients are the curve as a plain cubic B-spline
// on the scale of the data: evaluated by Cox-de Boor in the test.
TEST(SavedModel, KnotsAndCoefficientsAreAStandardBSpline) {
  auto d = kavor::test::noisy_sine(120, 3, 0.2);
  for (double& v : d.x) v = -2.0 + 5.0 * v;
  const auto s = kavor::fit(d.x, d.y, d.w);
  const std::vector<double> t = s.knots_original();
  const std::vector<double> c(s.coefficients().begin(), s.coefficients().end());
  const int m = static_cast<int>(c.size());
  for (int k = 0; k <= 50; ++k) {
    const double x = s.x_min() + (s.x_max() - s.x_min()) * k / 50.0;
    int iv = 3;
    while (iv + 1 < m && t[std::size_t(iv + 1)] <= x) ++iv;
    const auto b = kavor::test::extended::pieces<long double>(
        std::vector<long double>(t.begin(), t.end()), iv, x, 4);
    long double v = 0.0L;
    for (int j = 0; j < m; ++j) v += b[std::size_t(j)] * c[std::size_t(j)];
    EXPECT_NEAR(s.evaluate(x), double(v), 1e-12) << x;
  }
  const std::string j = s.to_json();
  EXPECT_NE(j.find("\"format\": \"kavor-spline\""), std::string::npos);
  EXPECT_NE(j.find("\"extrapolation\": \"linear\""), std::string::npos);
}

TEST(SavedModel, RefusesWhatIsNotAModel) {
  const auto s = kavor::fit(kavor::test::noisy_sine(60, 4, 0.2).x,
                            kavor::test::noisy_sine(60, 4, 0.2).y);
  const std::string good = s.to_json();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "unexpected end"},
      {good.substr(0, good.size() / 2), "saved model"},
      {"[1, 2]", "not an object"},
      {replaced("\"kavor-spline\"", "\"other\""), "format"},
      {replaced("\"version\": 1", "\"version\": 2"), "version 2"},
      {replaced("\"degree\": 3", "\"degree\": 2"), "degree 3"},
      {replaced("\"coefficients\": [", "\"coefficients\": [1, "), "do not fit"},
      {replaced("\"linear\"", "\"cubic\""), "extrapolation"},
      {good + "x", "text after the document"},
      {replaced("\"lambda_searched\": true", "\"lambda_searched\": 1"),
       "lambda_searched"},
      {replaced("\"extrapolation\"",
                "\"x_units\": \"hours\", \"extrapolation\""),
       "x_units"},
      {replaced("\"extrapolation\"", "\"x_units\": 1, \"extrapolation\""),
       "x_units"},
  };
  for (const auto& [text, message] : bad) {
    try {
      (void)kavor::smoothing_spline::from_json(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 40);
    } catch (const kavor::error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << e.what();
    }
  }
}

// Models written before the search was recorded load, and say so; those
// written now record a search and a given lambda.
TEST(SavedModel, RecordsHowLambdaWasChosen) {
  const auto data = kavor::test::noisy_sine(60, 4, 0.2);
  kavor::fit_options given;
  given.spar = 0.5;
  using choice = kavor::smoothing_spline::lambda_choice;
  const auto searched = kavor::fit(data.x, data.y);
  const auto at_spar = kavor::fit(data.x, data.y, {}, given);
  EXPECT_EQ(searched.lambda_chosen(), choice::searched);
  EXPECT_EQ(at_spar.lambda_chosen(), choice::given);
  std::string old = searched.to_json();
  const std::string field = ", \"lambda_searched\": true";
  ASSERT_NE(old.find(field), std::string::npos);
  old.erase(old.find(field), field.size());
  const auto loaded = kavor::smoothing_spline::from_json(old);
  EXPECT_EQ(loaded.lambda_chosen(), choice::not_recorded);
  EXPECT_FALSE(loaded.lambda_searched());
  EXPECT_EQ(loaded.to_json(), old);  // saved again, still without the record
  EXPECT_EQ(
      kavor::smoothing_spline::from_json(at_spar.to_json()).lambda_chosen(),
      choice::given);
}

// What x counts travels with the spline and its saved model, named only
// when it is not plain numbers (so that those documents stay as they were).
TEST(SavedModel, KeepsWhatXCounts) {
  const auto d = kavor::test::noisy_sine(60, 4, 0.2);
  const auto plain = kavor::fit(d.x, d.y);
  EXPECT_EQ(plain.units(), kavor::x_units::number);
  EXPECT_EQ(plain.to_json().find("x_units"), std::string::npos);
  EXPECT_EQ(kavor::smoothing_spline::from_json(plain.to_json()).units(),
            kavor::x_units::number);
  for (const kavor::x_units u :
       {kavor::x_units::seconds, kavor::x_units::days}) {
    kavor::fit_options o;
    o.units = u;
    const auto s = kavor::fit(d.x, d.y, {}, o);
    EXPECT_EQ(s.units(), u);
    EXPECT_EQ(s.coefficients()[3], plain.coefficients()[3]);  // the same fit
    const std::string j = s.to_json();
    EXPECT_NE(
        j.find(std::string("\"x_units\": \"") + kavor::x_units_name(u) + "\""),
        std::string::npos);
    EXPECT_EQ(kavor::smoothing_spline::from_json(j).units(), u);
    EXPECT_EQ(kavor::x_units_from_name(kavor::x_units_name(u)), u);
  }
  EXPECT_FALSE(kavor::x_units_from_name("hours"));
}

// The numbers of the array `name` in a document, changed by edit and written
// back.
std::string with_array(const std::string& doc, const std::string& name,
                       const std::function<void(std::vector<double>&)>& edit) {
  const std::size_t at = doc.find("\"" + name + "\": [");
  const std::size_t begin = doc.find('[', at) + 1;
  const std::size_t end = doc.find(']', begin);
  std::vector<double> v;
  for (const char* p = doc.c_str() + begin; p < doc.c_str() + end;) {
    char* next = nullptr;
    v.push_back(std::strtod(p, &next));
    p = next + 1;  // the comma
  }
  edit(v);
  std::ostringstream out;
  out.precision(17);
  for (std::size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << v[i];
  return doc.substr(0, begin) + out.str() + doc.substr(end);
}

std::string replaced(const std::string& doc, const std::string& from,
                     const std::string& to) {
  std::string t = doc;
  t.replace(t.find(from), from.size(), to);
  return t;
}

// Documents that parse but hold no fit: each field against what a fit
// gives, and the text against the bound its counts set.
TEST(SavedModel, RefusesModelsNoFitGives) {
  const auto data = kavor::test::noisy_sine(60, 4, 0.2);
  const std::string good = kavor::fit(data.x, data.y).to_json();
  // Responses of one sign: the fit takes an offset from them.
  std::vector<double> shifted = data.y;
  for (double& v : shifted) v += 10.0;
  const std::string centred = kavor::fit(data.x, shifted).to_json();
  ASSERT_NE(centred.find("\"coefficients_scaled\""), std::string::npos);
  const auto set = [](std::size_t i, double v) {
    return [=](std::vector<double>& a) { a[i] = v; };
  };
  const std::vector<std::pair<std::string, std::string>> bad = {
      {with_array(good, "knots_unit",
                  [](std::vector<double>& a) {
                    for (double& t : a) t = 0.5;
                  }),
       "knots_unit[0]"},
      {with_array(good, "knots_unit", set(3, 0.01)), "knots_unit[3]"},
      {with_array(good, "knots_unit", set(5, 0.0)), "knots_unit[5]"},
      {with_array(good, "knots", set(5, 3.0)), "knots[5] = 3 is not"},
      {replaced(good, "\"scale_exponent\": 0", "\"scale_exponent\": 2200"),
       "scale_exponent 2200"},
      {replaced(good, "\"scale_exponent\": 0", "\"scale_exponent\": -2200"),
       "scale_exponent -2200"},
      {replaced(good, "\"scale_exponent\": 0", "\"scale_exponent\": 0.5"),
       "scale_exponent 0.5"},
      {replaced(good, "\"sigma\": ", "\"sigma\": -"), "is negative"},
      {replaced(good, "\"df\": ", "\"df\": 1e3, \"ignored\": "), "df 1000"},
      {replaced(good, "\"lambda\": ", "\"lambda\": -"), "lambda -"},
      {replaced(good, "\"spar\": ", "\"spar\": null, \"ignored\": "),
       "spar is not a number"},
      {with_array(good, "band", set(3, -1.0)), "band[3] = -1"},
      {with_array(good, "band", set(7, 0.0)), "band[7] = 0"},
      {with_array(good, "c", [](std::vector<double>& a) { a.pop_back(); }),
       "the inverse does not match"},
      {replaced(good, "\"degree\": 3", "\"degree\": 3, \"degree\": 3"),
       "\"degree\" given twice"},
      {replaced(good, "\"band\": [", "\"band\": [1, "), "more than"},
      {replaced(good, "{", "{" + std::string(5000, ' ')), "exceeds 4096 bytes"},
      {replaced(good, "\"x_min\"", std::string(300000, ' ') + "\"x_min\""),
       "knots takes at most"},
      {std::string(1 << 20, '\0'), "not an object at byte 0"},
      // The offset taken from responses of one sign, and the fit's own
      // coefficients saved beside the caller's exactly when it is not 0.
      {replaced(good, "\"offset\": 0", "\"offset\": \"Infinity\""),
       "offset inf is not finite"},
      {replaced(good, "\"offset\": 0", "\"offset\": null"),
       "offset nan is not finite"},
      {replaced(good, "\"offset\": 0", "\"offset\": 2"),
       "offset 2 is not 0 but coefficients_scaled is missing"},
      {replaced(good, "\"offset\": 0",
                "\"offset\": 0, \"coefficients_scaled\": [1, 2]"),
       "coefficients_scaled is given but the offset is 0"},
      {replaced(centred, "\"coefficients_scaled\": ", "\"ignored\": "),
       "is not 0 but coefficients_scaled is missing"},
      {with_array(centred, "coefficients_scaled",
                  [](std::vector<double>& a) { a.pop_back(); }),
       "coefficients_scaled but"},
      {replaced(with_array(centred, "coefficients_scaled",
                           [](std::vector<double>& a) { a.pop_back(); }),
                "\"coefficients_scaled\": [",
                "\"coefficients_scaled\": [\"-Infinity\", "),
       "coefficients_scaled[0] is not finite"},
      {with_array(centred, "coefficients_scaled",
                  [](std::vector<double>& a) { a[2] = a[2] + 0.5; }),
       "coefficients[2] = "},
      {replaced(centred, "\"coefficients_scaled\": [",
                "\"coefficients_scaled\": true, \"ignored\": ["),
       "\"coefficients_scaled\" is not an array"},
  };
  for (const auto& [text, message] : bad) {
    try {
      (void)kavor::smoothing_spline::from_json(text);
      ADD_FAILURE() << "accepted, wanted " << message;
    } catch (const kavor::error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << e.what();
    }
  }
}

TEST(SavedModel, StreamReadsOneDocumentAtATime) {
  const auto a = kavor::test::noisy_sine(60, 4, 0.2);
  const auto b = kavor::test::noisy_sine(90, 5, 0.2);
  const auto sa = kavor::fit(a.x, a.y), sb = kavor::fit(b.x, b.y);
  std::istringstream in(sa.to_json() + sb.to_json() + "rest");
  const auto ma = kavor::smoothing_spline::from_json(in);
  const auto mb = kavor::smoothing_spline::from_json(in);
  EXPECT_TRUE(same_bits(ma.evaluate(2.5), sa.evaluate(2.5)));
  EXPECT_TRUE(same_bits(mb.evaluate(2.5), sb.evaluate(2.5)));
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "rest");
}

}  // namespace
