// Saved models: one spline as the C++ API's document with the names of the
// data's columns added, or with --by a set of them:
//
//   {...the kavor-spline document..., "columns": {"x": "time", "y": "temp"}}
//   {...the kavor-spline-columns document (names: the y columns)...,
//    "columns": {"x": "time", "y": "a,b,c"}}
//   {"format": "kavor-spline-set", "version": 1, "by": "sensor",
//    "columns": {"x": "time", "y": "temp"},
//    "series": [{"key": "A", "model": {...one kavor-spline document...}},
//               ...]}
//
// "columns" is absent from models saved before it was written; the C++
// API's reader skips it, and kavor-fit reads it as the bytes stream past.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "series.hpp"

namespace kavor::cli {

// The names of the x and y columns a model was fitted to.
struct column_names {
  std::string x, y;
};

// The document of one fitted spline.
std::string model_json(const smoothing_spline& s, const column_names& names);

// The set document of the fitted series (the failed ones are left out).
std::string model_set_json(const std::string& key_name,
                           const column_names& names,
                           const std::vector<fitted_series>& series);

// The document of the responses of one file (--y a,b,c): the fitted ones as
// one kavor-spline-columns model named after their columns (see
// kavor/responses.hpp), with the column names. Responses whose knots differ
// (--na skip left other rows out of each) are written as the set of
// model_set_json keyed by "response" instead.
std::string model_columns_json(const column_names& names,
                               const std::vector<fitted_series>& series);

// The models of a saved document read from in: one, or those of a set with
// its key column's name, or the responses of a kavor-spline-columns model
// (keyed by "response", each by its name or, unnamed, its index); throws
// std::runtime_error naming source for anything else. Memory holds the models,
// not the text (see from_json).
struct saved_models {
  bool set = false;
  std::string by;      // a set's key column
  std::string x_name;  // the x column of the data, empty when not recorded
  std::vector<fitted_series> models;
};
saved_models read_models(std::istream& in, const std::string& source);

}  // namespace kavor::cli
