// The summary lines, six significant digits each.
#include "summary.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kavor::cli {

std::string summary(const std::string& source, const dataset& d,
                    const smoothing_spline& s, bool sigma_given) {
  std::string out;
  out += fmt::format("input               {}\n", source);
  out += fmt::format("observations        {}\n", d.x.size());
  out += fmt::format("distinct abscissae  {}\n", s.groups());
  out += fmt::format("knots               {}\n", s.knot_count());
  out += fmt::format(
      "lambda              {:.6g} (x mapped to [0, 1]); {:.6g} on the x "
      "scale\n",
      s.lambda(), s.lambda_original());
  out += fmt::format("spar                {:.6g}\n", s.spar());
  out += fmt::format("df                  {:.6g}\n", s.df());
  out += fmt::format("criterion           {} {:.6g}{}\n",
                     kavor::criterion_label(s.selection()), s.criterion_value(),
                     s.lambda_searched() ? " (minimised)" : "");
  out += fmt::format("RSS                 {:.6g}\n", s.rss());
  if (std::isfinite(s.sigma()))
    out += fmt::format(
        "sigma               {:.6g} ({})\n", s.sigma(),
        sigma_given ? "given by --sigma" : "estimated from the residuals");
  return out;
}

}  // namespace kavor::cli
