// kavor: many responses on the same abscissae and weights.
//
//   // Y: n observations x k responses, a column per response
//   auto Y = kavor::response_matrix::columns(data.data(), n, k);
//   kavor::spline_set s = kavor::fit_responses(x, Y);
//   std::vector<double> v = s.evaluate(xnew);  // xnew.size() x k, row-major
//   double lam = s[2].lambda();                // the third response's fit
//
// The grouping of the abscissae, the knots and B'WB are formed once for all
// responses. With lambda_sharing::per_response (the default) each response
// then gets exactly the fit kavor::fit(x, column, w, options) gives it: the
// same lambda and the same bits. With lambda_sharing::shared every response
// is fitted at one lambda, the minimiser of the sum of the responses'
// criteria (each on the scale of its data; for REML each response its own
// sigma2, with log det(B'WB + lambda Omega) shared); each trial lambda is one
// factorisation of B'WB + lambda Omega and its trace, shared, and one band
// solve per response.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavor/smoothing_spline.hpp"

namespace kavor {

// A read-only view of n x k responses: response j of observation i is
// data[i * observation_stride + j * response_stride]. The data must stay
// valid for the duration of fit_responses.
struct response_matrix {
  const double* data = nullptr;
  std::size_t observations = 0, responses = 0;
  std::ptrdiff_t observation_stride = 1, response_stride = 0;

  // A column per response (column-major, Fortran order): (i, j) at
  // data[i + j n].
  static response_matrix columns(const double* data, std::size_t n,
                                 std::size_t k) {
    return {data, n, k, 1, std::ptrdiff_t(n)};
  }
  // A row per observation (row-major, C order): (i, j) at data[i k + j].
  static response_matrix rows(const double* data, std::size_t n,
                              std::size_t k) {
    return {data, n, k, std::ptrdiff_t(k), 1};
  }
  double at(std::size_t i, std::size_t j) const {
    return data[std::ptrdiff_t(i) * observation_stride +
                std::ptrdiff_t(j) * response_stride];
  }
};

enum class lambda_sharing { per_response, shared };

struct response_options {
  lambda_sharing lambda = lambda_sharing::per_response;
  // A response that cannot be fitted (a NaN or infinite value, a failed
  // fit) is that response's error, and the others are fitted; with
  // all_or_nothing the first such response throws kavor::error for the
  // whole call instead.
  bool all_or_nothing = false;
  // Threads for the responses' fits (0: std::thread::hardware_concurrency);
  // the results do not depend on it.
  unsigned threads = 1;
};

// The fits of k responses. Immutable; copies share the fits.
class spline_set {
 public:
  std::size_t size() const { return fits_.size(); }
  // Whether response j was fitted, and the message of its failure ("" when
  // it was). operator[] and at() throw kavor::error for a j out of range or
  // a response that was not fitted (the message names it and its error).
  bool ok(std::size_t j) const;
  const std::string& error(std::size_t j) const;
  const smoothing_spline& operator[](std::size_t j) const { return at(j); }
  const smoothing_spline& at(std::size_t j) const;
  lambda_sharing sharing() const { return sharing_; }

  // Every curve at every x: x.size() x size() values, row-major (the k
  // values at x[0] first); NaN for a response that was not fitted.
  std::vector<double> evaluate(std::span<const double> x, int deriv = 0) const;
  // Per response (NaN where it was not fitted): lambda, df, the criterion
  // value and the residual sum of squares.
  std::vector<double> lambdas() const;
  std::vector<double> dfs() const;
  std::vector<double> criterion_values() const;
  std::vector<double> rss() const;

  // The fits as one saved model: with one response and no name, exactly
  // (*this)[0].to_json(); otherwise a "kavor-spline-columns" document of the
  // knots, the range and the extrapolation rule once and, per response, its
  // coefficients on the scale of the data (B-splines (t, c_j, 3) another
  // library evaluates) and what to_json() saves of a fit, with the rss;
  // the inverse for standard errors once per distinct lambda. names: none,
  // or one UTF-8 text per response. Throws kavor::error when a response was
  // not fitted, the responses' knots or ranges differ, or a name is not
  // UTF-8. from_json reads either document back (checked as
  // smoothing_spline::from_json checks, and the responses against each
  // other): the same curves, bit for bit, with their names in *names when
  // it is given; the stream form leaves the stream after the document.
  std::string to_json(std::span<const std::string> names = {}) const;
  static spline_set from_json(std::string_view json,
                              std::vector<std::string>* names = nullptr);
  static spline_set from_json(std::istream& in,
                              std::vector<std::string>* names = nullptr);

  // Made by fit_responses, or from fits and errors of equal length (an
  // empty error where the fit is present).
  spline_set(std::vector<std::optional<smoothing_spline>> fits,
             std::vector<std::string> errors, lambda_sharing sharing);

 private:
  std::vector<std::optional<smoothing_spline>> fits_;
  std::vector<std::string> errors_;
  lambda_sharing sharing_;
};

// Fits each column of y (y.observations == x.size()) on x with weights w
// (empty: all 1) and `options` as kavor::fit does; see lambda_sharing.
// With shared, fit_options::lambda, spar or df apply to every response as
// they are, and the CV criterion is refused (kavor::error).
spline_set fit_responses(std::span<const double> x, const response_matrix& y,
                         std::span<const double> w = {},
                         const fit_options& options = {},
                         const response_options& how = {});

}  // namespace kavor
