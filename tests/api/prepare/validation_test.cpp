// Every input the interface rejects, one table: each row must throw
// kavor::error with a message holding the given text (for data errors the
// index of the offending element).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kavor/smoothing_spline.hpp"

namespace {

// Feeds a table of invalid inputs to the fit and checks that each is refused with the expected
// text. cases() builds the rows, the instantiation near the end turns each row into a named test,
// and the shared test body calls fit and searches the error message for the row's fragment. Option
// rows reuse one valid data set, so the options are the only thing wrong in them. Two separate
// tests cover the exception's base class and the check on the spar values given to
// criterion_curve.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One row of the table. Rows are brace-initialised by position, so the order of the fields
// matters: x, y and w share a type, and swapping two of them would still compile.
struct bad_case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<double> x, y, w;
  kavor::fit_options options;
  // A fragment of the expected message, matched anywhere in it, so a row pins only the part that
  // matters, such as "(found 0)".
  const char* message;
};

// Eight distinct abscissae: the messages that quote "(2, 8)" for df and "[4, 8]" for knot_count
// take their upper limit from this length, so adding or removing a point means editing those rows.
const std::vector<double> x8 = {0, 1, 2, 3, 4, 5, 6, 7};
const std::vector<double> y8 = {1, 3, 2, 5, 4, 6, 5, 7};

// Starts from default options, lets the callable change them through a reference and returns the
// result, so that a row can state only the fields it alters inside its braces.
kavor::fit_options with(auto&& set) {
  kavor::fit_options o;
  set(o);
  return o;
}

std::vector<bad_case> cases() {
  // Abscissae that only exact ties merge: the default tolerance, 1e-6 of
  // the interquartile range, would merge these few spread-out points first.
  const kavor::fit_options exact_ties =
      with([](kavor::fit_options& o) { o.tie_tolerance = 0.0; });
  // Some rows rest on arithmetic. Weights {1, 0, 1, 0, 1} leave abscissae 1, 3 and 5, hence "found
  // 3". From -1e308 to 1e308 the range is 2e308, beyond the largest double, about 1.8e308. With a
  // range of 6e20, abscissae 1 and 2 lie about 1.7e-21 apart once mapped onto [0, 1], far below
  // the spacing of doubles near 1/6, so they coincide.
  return {
      {"x_y_sizes", x8, {1, 2, 3}, {}, {}, "x and y differ in size (8 and 3"},
      {"w_size", x8, y8, {1, 1}, {}, "w has 2 elements, x has 8"},
      {"x_nan",
       {0, 1, nan, 3, 4},
       {1, 2, 3, 4, 5},
       {},
       {},
       "x[2] is not finite"},
      {"x_inf",
       {0, 1, 2, 3, -inf},
       {1, 2, 3, 4, 5},
       {},
       {},
       "x[4] is not finite"},
      {"y_nan", x8, {1, nan, 3, 4, 5, 6, 7, 8}, {}, {}, "y[1] is not finite"},
      {"w_negative", x8, y8, {1, 1, 1, 1, 1, -1, 1, 1}, {}, "w[5] = -1"},
      {"w_inf", x8, y8, {inf, 1, 1, 1, 1, 1, 1, 1}, {}, "w[0] = inf"},
      {"w_nan", x8, y8, {1, 1, 1, 1, 1, 1, 1, nan}, {}, "w[7] = nan"},
      {"three_distinct",
       {1, 2, 2, 3, 1},
       {1, 2, 3, 4, 5},
       {},
       {},
       "fewer than 4 distinct abscissae with positive weight (found 3)"},
      {"zero_weights_leave_three",
       {1, 2, 3, 4, 5},
       {1, 2, 3, 4, 5},
       {1, 0, 1, 0, 1},
       {},
       "(found 3)"},
      {"empty", {}, {}, {}, {}, "(found 0)"},
      {"range_overflows",
       {-1e308, 0, 1, 1e308},
       {1, 2, 3, 4},
       {},
       exact_ties,
       "range of x overflows"},
      {"indistinguishable",
       {-1e20, 0, 1, 2, 5e20},
       {1, 2, 3, 4, 5},
       {},
       exact_ties,
       "x[1] and x[2] differ"},
      {"penalty_overflows",
       {0, 1e-200, 1, 2, 3, 4},
       {1, 2, 3, 4, 5, 6},
       {},
       exact_ties,
       "knots at x = 0 and x = 1e-200 are too close together"},
      {"lambda_and_spar",
       x8,
       y8,
       {},
       with([](auto& o) {
         // Each of the two values is finite and not negative, so it is the pair that is refused.
         o.lambda = 1;
         o.spar = 0.5;
       }),
       "at most one of lambda, spar and df may be set (got lambda and spar)"},
      {"spar_and_df",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.spar = 0.5;
         // 3 lies inside the reachable range (2, 8), so the error must come from the pair and not
         // from the target.
         o.df = 3;
       }),
       "(got spar and df)"},
      {"lambda_negative",
       x8,
       y8,
       {},
       with([](auto& o) { o.lambda = -1; }),
       "lambda = -1"},
      {"lambda_nan",
       x8,
       y8,
       {},
       with([](auto& o) { o.lambda = nan; }),
       "lambda = nan"},
      {"spar_inf",
       x8,
       y8,
       {},
       with([](auto& o) { o.spar = inf; }),
       "spar = inf"},
      {"df_nan", x8, y8, {}, with([](auto& o) { o.df = nan; }), "df = nan"},
      {"df_one",
       x8,
       y8,
       {},
       with([](auto& o) { o.df = 1; }),
       "df = 1 cannot be reached: df runs over (2, 8)"},
      {"df_above_groups",
       x8,
       y8,
       {},
       with([](auto& o) { o.df = 8.5; }),
       "df = 8.5 cannot be reached: df runs over (2, 8)"},
      {"df_with_offset",
       x8,
       y8,
       {},
       with([](auto& o) {
         // A reachable target, so that the offset is what the message blames.
         o.df = 3;
         o.df_offset = 1;
       }),
       "df_offset = 1 contradicts a df target"},
      {"df_selection_without_target",
       x8,
       y8,
       {},
       with([](auto& o) { o.selection = kavor::criterion::df; }),
       "needs a target: set fit_options::df"},
      {"unknown_criterion",
       x8,
       y8,
       {},
       with([](auto& o) { o.selection = static_cast<kavor::criterion>(7); }),
       "unknown selection criterion (7)"},
      {"unknown_knots",
       x8,
       y8,
       {},
       with([](auto& o) { o.knots = static_cast<kavor::knot_placement>(9); }),
       "unknown knot placement (9)"},
      // Read only when lambda is searched, yet rejected with any setting.
      {"unknown_search",
       x8,
       y8,
       {},
       with([](auto& o) { o.search = static_cast<kavor::search_method>(5); }),
       "unknown search method (5)"},
      {"unknown_search_at_given_lambda",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.lambda = 1e-3;
         // A value below zero, where the row above uses one that is positive; the message must
         // print it with its sign.
         o.search = static_cast<kavor::search_method>(-1);
       }),
       "unknown search method (-1)"},
      {"knot_count_low",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.knots = kavor::knot_placement::count;
         // One below the lower limit. The placement is set to count as well, since without it the
         // message would be the one about needing that placement.
         o.knot_count = 3;
       }),
       "knot_count = 3 is outside [4, 8]"},
      {"knot_count_high",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.knots = kavor::knot_placement::count;
         // One more than the number of distinct abscissae in x8.
         o.knot_count = 9;
       }),
       "knot_count = 9 is outside [4, 8]"},
      {"knot_count_without_count",
       x8,
       y8,
       {},
       with([](auto& o) { o.knot_count = 5; }),
       "knot_count = 5 needs knot_placement::count"},
      {"tie_tolerance_negative",
       x8,
       y8,
       {},
       with([](auto& o) { o.tie_tolerance = -0.1; }),
       "tie_tolerance = -0.1"},
      {"tie_tolerance_nan",
       x8,
       y8,
       {},
       with([](auto& o) { o.tie_tolerance = nan; }),
       "tie_tolerance = nan"},
      {"df_offset_inf",
       x8,
       y8,
       {},
       with([](auto& o) { o.df_offset = inf; }),
       "df_offset = inf"},
      {"df_penalty_nan",
       x8,
       y8,
       {},
       with([](auto& o) { o.df_penalty = nan; }),
       "df_penalty = nan"},
      {"robust_constant_without_method",
       x8,
       y8,
       {},
       with([](auto& o) { o.robust_constant = 2.0; }),
       "robust_constant = 2 needs a robust method"},
      {"robust_constant_zero",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.robust = kavor::robustness::huber;
         // With a method chosen, the constant is judged by its value; without one, the message
         // would be that of robust_constant_without_method.
         o.robust_constant = 0.0;
       }),
       "robust_constant = 0: it must be finite and positive"},
      {"robust_max_steps_zero",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.robust = kavor::robustness::bisquare;
         o.robust_max_steps = 0;
       }),
       "robust_max_steps = 0: it must be at least 1"},
      // Adaptive knots compare the counts by a searched GCV or CV.
      {"adaptive_given_lambda",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.knots = kavor::knot_placement::adaptive;
         o.lambda = 1e-4;
       }),
       "cannot be combined with a given lambda"},
      {"adaptive_given_spar",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.knots = kavor::knot_placement::adaptive;
         o.spar = 0.5;
       }),
       "cannot be combined with a given spar"},
      {"adaptive_df_target",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.knots = kavor::knot_placement::adaptive;
         o.df = 4.0;
         // Selection by df agrees with the target set above, which leaves the adaptive placement
         // as the conflict.
         o.selection = kavor::criterion::df;
       }),
       "cannot be combined with a given df target"},
      {"adaptive_reml",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.knots = kavor::knot_placement::adaptive;
         o.selection = kavor::criterion::reml;
       }),
       "REML's depends on the knots"},
      {"adaptive_robust",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.knots = kavor::knot_placement::adaptive;
         o.robust = kavor::robustness::huber;
       }),
       "a robust fit reweights on one knot sequence"},
      {"adaptive_knot_count",
       x8,
       y8,
       {},
       with([](auto& o) {
         o.knots = kavor::knot_placement::adaptive;
         // 6 would be within [4, 8] for the count placement, so the row shows that adaptive
         // placement does not accept a count either.
         o.knot_count = 6;
       }),
       "knot_count = 6 needs knot_placement::count"},
      // ncoef = n + 2 coefficients and no penalty: B'WB is singular.
      {"singular_at_lambda_zero",
       {0, 1, 2, 3, 4, 5},
       {1, 3, 2, 5, 4, 6},
       {},
       with([](auto& o) { o.lambda = 0; }),
       "lambda = 0 asks for the least-squares spline, which is not unique"},
  };
}

class Validation : public ::testing::TestWithParam<bad_case> {};

TEST_P(Validation, ThrowsWithMessage) {
  const bad_case& c = GetParam();
  try {
    // The result is dropped, because only the exception matters. An exception of another type
    // passes the handler below and googletest reports it as a failure.
    kavor::fit(c.x, c.y, c.w, c.options);
    // Reached only when fit returns normally; it ends the test at once.
    FAIL() << "no error";
  } catch (const kavor::error& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
        << "message: " << e.what() << "\nexpected to contain: " << c.message;
  }
}

// ValuesIn copies the rows, and the lambda names each test after its row, so a failure points to
// the input that caused it.
INSTANTIATE_TEST_SUITE_P(Table, Validation, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// kavor::error is an std::invalid_argument, so generic handlers catch it.
TEST(ValidationType, ErrorIsInvalidArgument) {
  const std::vector<double> y2 = {1, 2};
  // EXPECT_THROW also accepts derived types, so kavor::error satisfies it. Sizes 8 and 2 provoke
  // the error.
  EXPECT_THROW(kavor::fit(x8, y2), std::invalid_argument);
}

TEST(ValidationCurve, NonFiniteSparNamesItsIndex) {
  // The first value is finite, so the message has to name index 1; a check that always reported
  // the first element would fail here.
  const std::vector<double> spars = {0.1, nan};
  try {
    kavor::criterion_curve(x8, y8, {}, {}, spars);
    FAIL() << "no error";
  } catch (const kavor::error& e) {
    EXPECT_NE(std::string(e.what()).find("spars[1] is not finite"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
