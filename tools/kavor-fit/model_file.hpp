// Saved models: one spline as the C++ API's document, or with --by a set of
// them:
//
//   {"format": "kavor-spline-set", "version": 1, "by": "sensor",
//    "series": [{"key": "A", "model": {...one kavor-spline document...}},
//               ...]}
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "series.hpp"

namespace kavor::cli {

// The set document of the fitted series (the failed ones are left out).
std::string model_set_json(const std::string& key_name,
                           const std::vector<fitted_series>& series);

// The models of a saved document read from in: one, or those of a set with
// its key column's name; throws std::runtime_error naming source for
// anything else. Memory holds the models, not the text (see from_json).
struct saved_models {
  bool set = false;
  std::string by;  // a set's key column
  std::vector<fitted_series> models;
};
saved_models read_models(std::istream& in, const std::string& source);

}  // namespace kavor::cli
