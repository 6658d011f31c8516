// The table of selection criteria.
#include "api/search/criterion.hpp"

#include <cmath>
#include <iterator>
#include <string>

namespace kavor {

namespace {

struct criterion_entry {
  criterion kind;
  int core_code;        // crit_kind of the core routines
  const char* label;    // in summaries and messages
  const char* name;     // as an option value
  bool every_leverage;  // false: follows from rss and the trace
  bool matches_target;  // chosen by fit_options::df, not by selection
  bool quadratic_in_y;
  bool log_determinant;  // formed from the fit's factor as well (REML)
};

template <class K>
constexpr criterion_entry entry_of(criterion kind) {
  return {kind,
          K::code,
          K::label,
          K::name,
          K::needs_every_leverage,
          K::matches_target,
          K::quadratic_in_y,
          K::needs_log_determinant};
}

// In the order of the enumeration.
constexpr criterion_entry criteria[] = {
    entry_of<detail::gcv_criterion>(criterion::gcv),
    entry_of<detail::cv_criterion>(criterion::cv),
    entry_of<detail::df_match_criterion>(criterion::df),
    entry_of<detail::reml_criterion>(criterion::reml),
};
constexpr criterion kinds[] = {criterion::gcv, criterion::cv, criterion::df,
                               criterion::reml};
static_assert(std::size(kinds) == std::size(criteria));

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

std::span<const criterion> all_criteria() { return kinds; }
bool criterion_matches_target(criterion c) { return entry(c).matches_target; }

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
bool needs_leverages(criterion kind) { return entry(kind).every_leverage; }
bool needs_log_determinant(criterion kind) {
  return entry(kind).log_determinant;
}

double criterion_value(const criterion_settings& c, const criterion_sums& sums,
                       double n) {
  return with_criterion(c,
                        [&](auto k) { return k.value(c.params(), n, sums); });
}

double criterion_on_data_scale(const criterion_settings& c, int y_exponent,
                               double value) {
  if (c.kind == criterion::reml)
    return detail::reml_criterion::on_data_scale(c.observations, y_exponent,
                                                 value);
  if (!entry(c.kind).quadratic_in_y) return value;
  return std::ldexp(value, 2 * y_exponent);
}

}  // namespace detail

}  // namespace kavor
