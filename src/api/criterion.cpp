// The table of selection criteria.
#include "api/criterion.hpp"

#include <cmath>
#include <string>

#include "kavor.h"

namespace kavor {

namespace {

struct criterion_entry {
  criterion kind;
  int core_code;         // crit_kind of the core routines (for REML that of
                         // the fit's pass over the groups: leverages and
                         // trace, its value formed in reml.cpp)
  const char* label;     // in summaries and messages
  const char* name;      // as an option value
  bool needs_leverages;  // false: follows from rss and the trace
};

constexpr criterion_entry criteria[] = {
    {criterion::gcv, KAVOR_CRIT_GCV, "GCV", "gcv", false},
    {criterion::cv, KAVOR_CRIT_CV, "CV", "cv", true},
    {criterion::df, KAVOR_CRIT_DF_MATCH, "df match", "df", false},
    {criterion::reml, KAVOR_CRIT_GCV, "REML", "reml", false},
};

const criterion_entry& entry(criterion c) {
  for (const criterion_entry& e : criteria)
    if (e.kind == c) return e;
  throw error("unknown selection criterion (" +
              std::to_string(static_cast<int>(c)) + ")");
}

}  // namespace

const char* criterion_label(criterion c) { return entry(c).label; }
const char* criterion_name(criterion c) { return entry(c).name; }

std::optional<criterion> criterion_from_name(std::string_view name) {
  for (const criterion_entry& e : criteria)
    if (name == e.name) return e.kind;
  return std::nullopt;
}

namespace detail {

criterion_settings settings_for(const fit_options& o) {
  criterion_settings c;
  c.df_penalty = o.df_penalty;
  if (o.df) {
    c.kind = criterion::df;
    c.df_offset = *o.df;
  } else {
    c.kind = o.selection;
    c.df_offset = o.df_offset;
  }
  entry(c.kind);  // an unknown criterion is an error here already
  return c;
}

int core_code(criterion kind) { return entry(kind).core_code; }
bool needs_leverages(criterion kind) { return entry(kind).needs_leverages; }

double criterion_value(const criterion_settings& c, double rss, double trace,
                       double cv_sum, double n) {
  switch (c.kind) {
    case criterion::gcv: {
      const double q = 1.0 - (c.df_offset + c.df_penalty * trace) / n;
      return (rss / n) / (q * q);
    }
    case criterion::cv:
      return cv_sum / n;
    case criterion::df:
      return (c.df_offset - trace) * (c.df_offset - trace) + 3.0;
    case criterion::reml:
      return std::nan("");
  }
  return entry(c.kind), 0.0;  // unknown: entry() throws
}

double criterion_on_data_scale(const criterion_settings& c, int y_exponent,
                               double value) {
  // GCV and CV are quadratic in y; the df match does not involve y.
  if (c.kind == criterion::df) return value;
  if (c.kind == criterion::reml)
    return value + (c.observations - 2.0) * (2.0 * y_exponent) * std::log(2.0);
  return std::ldexp(value, 2 * y_exponent);
}

}  // namespace detail

}  // namespace kavor
