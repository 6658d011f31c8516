// A response on a design: one column of responses per group, and what the
// fit takes from it besides the design, B'Wy and the moments about its
// weighted mean. Coefficients, fitted values and residual sums of squares
// follow from these and the design's factor at a lambda.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "api/design/design.hpp"

namespace kavor::detail {

struct line_fit;

struct response {
  const double* values = nullptr;  // per group, in the design's group order
  std::vector<double> bwy;         // B'W y (ncoef)
  // About the weighted means xbar (the design's) and ybar, each sum from +0
  // in increasing group order: w dx dy, w dy^2 and (dy root_w)^2.
  double ybar = 0.0, sxy = 0.0, syy = 0.0, ywy = 0.0;
  // The weighted least-squares line of the groups, formed on first use
  // (least_squares_line).
  mutable std::shared_ptr<const line_fit> line_cache;
};

// The moments of a response whose B'Wy is assembled: sum_wy is the sum of
// w y over the groups from +0 in increasing order.
void set_moments(const design& d, double sum_wy, response& r);
// The same and, in the same pass, the design's sxx (which
// prepare_design leaves to be formed with the first response).
void set_moments_and_sxx(design& d, double sum_wy, response& r);
// set_moments_and_sxx in steps: r's mean (start_moments), then the groups
// [b, e) added in increasing group order onto r's sums and the design's sxx
// (+0 for a new response and design).
void start_moments(const design& d, double sum_wy, response& r);
void add_moments_and_sxx(design& d, response& r, std::size_t b, std::size_t e);

// The responses of columns (each a value per group of d, alive as long as
// the result): their B'Wy and moments.
std::vector<response> make_responses(const design& d,
                                     std::span<const double* const> columns);

// The response step at one lambda: from the design's factor there, the
// coefficients A^-1 B'Wy, the fitted values at the groups and the residual
// sum of squares, for one response.
struct response_fit {
  std::vector<double> coefs;
  std::vector<double> fitted;  // per group
  double rss = 0.0;            // sum of ((y - fitted) root_w)^2
};
response_fit fit_response(const design& d, const double* factor,
                          const response& r);

}  // namespace kavor::detail
