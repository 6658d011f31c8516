// A set is written around the API's documents and read back by finding
// each document's text and handing it to smoothing_spline::from_json.
#include "model_file.hpp"

#include <stdexcept>

#include "json_text.hpp"

namespace kavor::cli {

namespace {

constexpr int set_version = 1;

const std::string_view* member(const std::vector<json_member>& members,
                               const char* name) {
  for (const json_member& m : members)
    if (m.name == name) return &m.value;
  return nullptr;
}

std::string columns_json(const column_names& names) {
  return "\"columns\": {\"x\": " + json_string(names.x) +
         ", \"y\": " + json_string(names.y) + "}";
}

// The x column named by a "columns" member, or empty.
std::string x_column(const std::vector<json_member>& members) {
  const std::string_view* columns = member(members, "columns");
  if (!columns) return {};
  const std::string_view* x = member(json_object_members(*columns), "x");
  return x ? json_string_value(*x) : std::string();
}

// A model document without its "columns" member: what the C++ API reads.
std::string without_columns(std::string_view text,
                            const std::vector<json_member>& members) {
  if (!member(members, "columns")) return std::string(text);
  std::string out = "{";
  for (const json_member& m : members) {
    if (m.name == "columns") continue;
    if (out.size() > 1) out += ", ";
    out += json_string(m.name) + ": " + std::string(m.value);
  }
  return out + "}";
}

smoothing_spline read_model(std::string_view text) {
  return smoothing_spline::from_json(
      without_columns(text, json_object_members(text)));
}

}  // namespace

std::string model_json(const smoothing_spline& s, const column_names& names) {
  std::string doc = s.to_json();
  while (!doc.empty() && doc.back() == '\n') doc.pop_back();
  doc.pop_back();  // the closing brace of the document
  return doc + ",\n " + columns_json(names) + "}\n";
}

std::string model_set_json(const std::string& key_name,
                           const column_names& names,
                           const std::vector<fitted_series>& series) {
  std::string out = "{\"format\": \"kavor-spline-set\", \"version\": " +
                    std::to_string(set_version) +
                    ", \"by\": " + json_string(key_name) + ",\n " +
                    columns_json(names) + ",\n \"series\": [";
  bool first = true;
  for (const fitted_series& s : series) {
    if (!s.ok()) continue;
    std::string model;
    try {
      model = s.spline->to_json();
    } catch (const std::exception& e) {
      throw std::runtime_error("series " + json_string(s.key) + ": " +
                               e.what());
    }
    while (!model.empty() && model.back() == '\n') model.pop_back();
    out += (first ? "\n" : ",\n") + std::string("{\"key\": ") +
           json_string(s.key) + ", \"model\":\n" + model + "}";
    first = false;
  }
  return out + "]}\n";
}

saved_models read_models(const std::string& text, const std::string& source) {
  const auto fail = [&](const std::string& what) -> std::runtime_error {
    return std::runtime_error(source + ": " + what);
  };
  std::vector<json_member> top;
  try {
    top = json_object_members(text);
  } catch (const std::exception& e) {
    throw fail(std::string("not a saved model: ") + e.what());
  }
  const std::string_view* format = member(top, "format");
  std::string name;
  try {
    if (format) name = json_string_value(*format);
  } catch (const std::exception&) {
  }
  saved_models out;
  std::vector<fitted_series>& models = out.models;
  if (name != "kavor-spline-set") {
    fitted_series m;
    try {
      out.x_name = x_column(top);
      m.spline = smoothing_spline::from_json(without_columns(text, top));
    } catch (const std::exception& e) {
      throw fail(e.what());
    }
    models.push_back(std::move(m));
    return out;
  }
  out.set = true;
  const std::string_view* version = member(top, "version");
  if (!version || *version != std::to_string(set_version))
    throw fail(
        "a kavor-spline-set of a version this kavor-fit does not read "
        "(it reads version " +
        std::to_string(set_version) + ")");
  const std::string_view* list = member(top, "series");
  if (!list) throw fail("the kavor-spline-set has no \"series\"");
  try {
    const std::string_view* by = member(top, "by");
    out.by = by ? json_string_value(*by) : "key";
    out.x_name = x_column(top);
    for (const std::string_view element : json_array_elements(*list)) {
      const std::vector<json_member> e = json_object_members(element);
      const std::string_view* key = member(e, "key");
      const std::string_view* model = member(e, "model");
      if (!key || !model)
        throw std::runtime_error("an entry without \"key\" or \"model\"");
      fitted_series m;
      m.key = json_string_value(*key);
      try {
        m.spline = read_model(*model);
      } catch (const std::exception& err) {
        throw std::runtime_error("series " + json_string(m.key) + ": " +
                                 err.what());
      }
      models.push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
  if (models.empty()) throw fail("the kavor-spline-set holds no series");
  return out;
}

}  // namespace kavor::cli
