// Saved models of several responses: a document read back gives every
// response's curve, standard errors and figures bit for bit, with the names;
// one response without a name is exactly its own saved model; the inverse of
// a shared lambda is stored once; and a document that no spline_set gives is
// refused at the field that is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kavor/responses.hpp"
#include "same_fit.hpp"
#include "support/fit_problem.hpp"

namespace {

using kavor::test::same_bits;

// k responses on one x: sines of other frequencies, one far from 0 (an
// offset), one of 1e150 (a scale), with zero weights and ties as asked.
struct set_data {
  std::vector<double> x, w, packed;
  std::size_t k;

  set_data(std::size_t responses, bool tied_and_zero_weights) : k(responses) {
    const kavor::test::data_set base = kavor::test::noisy_sine(80, 5, 0.2);
    x = base.x;
    w = base.w;
    if (tied_and_zero_weights) {
      for (std::size_t i = 1; i < x.size(); i += 7) x[i] = x[i - 1];
      for (std::size_t i = 0; i < w.size(); i += 9) w[i] = 0.0;
    }
    for (std::size_t j = 0; j < k; ++j)
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = std::sin((2.0 + double(j)) * x[i]) + base.y[i];
        packed.push_back(j % 3 == 1 ? v + 1e12 : j % 3 == 2 ? 1e150 * v : v);
      }
  }
  kavor::spline_set fit(kavor::lambda_sharing sharing,
                        kavor::fit_options o = {}) const {
    kavor::response_options how;
    how.lambda = sharing;
    return kavor::fit_responses(
        x, kavor::response_matrix::columns(packed.data(), x.size(), k), w, o,
        how);
  }
};

void expect_same_curves(const kavor::spline_set& a,
                        const kavor::spline_set& b) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.sharing(), b.sharing());
  const std::vector<double> at{-0.3, 0.0, 0.1, 0.37, 0.5, 0.99, 1.0, 1.4};
  for (std::size_t j = 0; j < a.size(); ++j) {
    SCOPED_TRACE("response " + std::to_string(j));
    const kavor::smoothing_spline &s = a[j], &t = b[j];
    for (int deriv : {0, 1, 2})
      for (double x : at) {
        EXPECT_TRUE(same_bits(s.evaluate(x, deriv), t.evaluate(x, deriv)));
        EXPECT_TRUE(
            same_bits(s.standard_error(x, deriv), t.standard_error(x, deriv)));
      }
    for (const auto& [u, v] : {std::pair{s.lambda(), t.lambda()},
                               {s.df(), t.df()},
                               {s.spar(), t.spar()},
                               {s.criterion_value(), t.criterion_value()},
                               {s.sigma(), t.sigma()},
                               {s.rss(), t.rss()}})
      EXPECT_TRUE(same_bits(u, v)) << u << " " << v;
    EXPECT_EQ(s.selection(), t.selection());
    EXPECT_EQ(s.lambda_chosen(), t.lambda_chosen());
  }
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

struct set_case {
  const char* name;
  std::size_t k;
  bool tied_and_zero_weights;
  kavor::lambda_sharing sharing;
  bool named;
  // Inverses written whole: one per distinct lambda.
  std::size_t inverses;
};

class SavedSetTest : public ::testing::TestWithParam<set_case> {};

TEST_P(SavedSetTest, ReadsBackTheSameCurves) {
  const set_case& c = GetParam();
  const set_data d(c.k, c.tied_and_zero_weights);
  const kavor::spline_set s = d.fit(c.sharing);
  std::vector<std::string> names;
  if (c.named)
    for (std::size_t j = 0; j < c.k; ++j)
      names.push_back(j % 2 ? "temp \"" + std::to_string(j) + "\"\t\\"
                            : "r\xC3\xA9sponse " + std::to_string(j));
  const std::string text = s.to_json(names);
  EXPECT_EQ(count(text, "\"inverse\": {"), c.inverses);
  EXPECT_EQ(count(text, "\"inverse_of\""), c.k - c.inverses);
  std::vector<std::string> read_names{"stale"};
  const kavor::spline_set back =
      kavor::spline_set::from_json(text, &read_names);
  expect_same_curves(s, back);
  EXPECT_EQ(read_names, names);
  // Written again, the same bytes.
  EXPECT_EQ(back.to_json(names), text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedSetTest,
    ::testing::Values(set_case{"per_response", 5, false,
                               kavor::lambda_sharing::per_response, true, 5},
                      set_case{"shared", 4, false,
                               kavor::lambda_sharing::shared, false, 1},
                      set_case{"ties_zero_weights", 3, true,
                               kavor::lambda_sharing::per_response, true, 3},
                      set_case{"one_named", 1, false,
                               kavor::lambda_sharing::per_response, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One response without a name is saved as its own model, byte for byte, and
// any model of one response reads as a set of one.
TEST(SavedSet, OneResponseIsItsOwnModel) {
  const set_data d(1, false);
  const kavor::spline_set s = d.fit(kavor::lambda_sharing::per_response);
  EXPECT_EQ(s.to_json(), s[0].to_json());
  const auto alone = kavor::fit(d.x, d.packed, d.w);
  std::vector<std::string> names{"stale"};
  const kavor::spline_set back =
      kavor::spline_set::from_json(alone.to_json(), &names);
  EXPECT_TRUE(names.empty());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(same_bits(back[0].evaluate(0.3), alone.evaluate(0.3)));
}

TEST(SavedSet, StreamReadsOneDocumentAtATime) {
  const set_data d(3, false);
  const kavor::spline_set a = d.fit(kavor::lambda_sharing::per_response);
  const kavor::spline_set b = d.fit(kavor::lambda_sharing::shared);
  std::istringstream in(a.to_json() + b.to_json() + "rest");
  expect_same_curves(a, kavor::spline_set::from_json(in));
  expect_same_curves(b, kavor::spline_set::from_json(in));
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "rest");
}

TEST(SavedSet, RefusesSetsItCannotSave) {
  const set_data d(3, false);
  const kavor::spline_set s = d.fit(kavor::lambda_sharing::per_response);
  const auto other = kavor::test::noisy_sine(50, 9, 0.2);
  const kavor::spline_set mixed({s[0], kavor::fit(other.x, other.y)}, {"", ""},
                                kavor::lambda_sharing::per_response);
  const kavor::spline_set failed({s[0], std::nullopt}, {"", "a NaN at 3"},
                                 kavor::lambda_sharing::per_response);
  const std::vector<std::string> two{"a", "b"}, bad_utf8{"a", "\xC3", "c"};
  const std::vector<std::pair<std::function<std::string()>, std::string>> bad =
      {
          {[&] { return mixed.to_json(); }, "response 1 has other knots"},
          {[&] { return failed.to_json(); },
           "response 1 was not fitted (a NaN"},
          {[&] { return s.to_json(two); }, "2 names for 3 responses"},
          {[&] { return s.to_json(bad_utf8); }, "names[1] is not UTF-8"},
      };
  for (const auto& [save, message] : bad) {
    try {
      (void)save();
      ADD_FAILURE() << "saved, wanted " << message;
    } catch (const kavor::error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << e.what();
    }
  }
}

TEST(SavedSet, RefusesWhatNoSetGives) {
  const set_data d(3, false);
  const std::string good =
      d.fit(kavor::lambda_sharing::per_response).to_json({});
  const std::string shared = d.fit(kavor::lambda_sharing::shared).to_json();
  const std::string named =
      d.fit(kavor::lambda_sharing::per_response)
          .to_json(std::vector<std::string>{"a", "b", "c"});
  // text with the n-th occurrence (from 0) of `from` replaced by `to`.
  auto replaced = [](const std::string& text, const std::string& from,
                     const std::string& to, int nth = 0) {
    std::size_t at = text.find(from);
    for (int i = 0; i < nth; ++i) at = text.find(from, at + 1);
    std::string t = text;
    t.replace(at, from.size(), to);
    return t;
  };
  const std::vector<std::pair<std::string, std::string>> bad = {
      {replaced(good, "\"version\": 1", "\"version\": 2"),
       "version 2 of kavor-spline-columns"},
      {replaced(good, "\"per_response\"", "\"each\""), "\"lambda_sharing\""},
      {replaced(good, "\"responses\": [", "\"responses\": [], \"x\": ["),
       "holds no response"},
      {replaced(named, "[\"a\", ", "["), "2 names for 3 responses"},
      {replaced(named, "\"a\"", "\"\\x\""), "an unknown escape"},
      {replaced(named, "\"a\"", "\"\\ud800\""), "a high surrogate"},
      {replaced(good, "\"exact\": {", "\"lambda\": 1, \"exact\": {"),
       "\"lambda\" is a field of each response"},
      {replaced(good, "\"rss\"", "\"x_min\": 0, \"rss\"", 1),
       "response 1: \"x_min\" is a field of the document"},
      {[&] {
         // The first coefficient of response 2 not a number.
         std::string t = good;
         const std::string key = "\"coefficients\": [";
         std::size_t at = t.find(key);
         for (int i = 0; i < 2; ++i) at = t.find(key, at + 1);
         at += key.size();
         t.replace(at, t.find(',', at) - at, "null");
         return t;
       }(),
       "response 2: coefficients[0] is not finite"},
      {replaced(shared, "\"inverse_of\": 0", "\"inverse_of\": 2"),
       "response 1: inverse_of 2 is not an earlier response"},
      {replaced(shared, "\"inverse_of\": 0", "\"inverse_of\": 0.5"),
       "inverse_of 0.5"},
      {replaced(shared, ", \"inverse_of\": 0", ""),
       "response 1: give either \"inverse\" or \"inverse_of\""},
      {replaced(good, "\"rss\": ", "\"rss\": -", 2), "response 2: rss -"},
      {replaced(shared, "\"lambda\": ", "\"lambda\": 2", 1),
       "differs from response 0's under a shared lambda"},
      {replaced(good, "\"split\": false", "\"split\": true", 1),
       "response 1: the inverse does not match"},
      {good + "x", "text after the document"},
  };
  for (const auto& [text, message] : bad) {
    try {
      (void)kavor::spline_set::from_json(text);
      ADD_FAILURE() << "accepted, wanted " << message;
    } catch (const kavor::error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << e.what();
    }
  }
  try {
    (void)kavor::smoothing_spline::from_json(good);
    ADD_FAILURE() << "a document of several responses read as one";
  } catch (const kavor::error& e) {
    EXPECT_NE(std::string(e.what()).find("spline_set::from_json reads it"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
