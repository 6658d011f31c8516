// A set is written around the API's documents. It is read as it streams:
// the set's own members byte by byte, each model by
// smoothing_spline::from_json(std::istream&), so that memory holds the
// models and never the text. A document that does not start as a set is
// handed whole to spline_set::from_json, which reads one model or the
// responses of a kavor-spline-columns one: the bytes read to tell are given
// back to it.
#include "model_file.hpp"

#include <algorithm>
#include <istream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "json_text.hpp"
#include "kavor/responses.hpp"

namespace kavor::cli {

namespace {

constexpr int set_version = 1;
// The longest string literal of a set (a key column's name or a key).
constexpr std::size_t max_string = std::size_t{1} << 20;

// The bytes already read, then the rest of the stream. The bytes taken are
// watched for the document's top-level "columns" member (kavor-fit's record
// of the data's column names, which from_json skips), whose value is kept.
class replay_buffer : public std::streambuf {
 public:
  replay_buffer(std::string head, std::streambuf& rest)
      : head_(std::move(head)), rest_(rest) {}

  // The x column the "columns" member names (none: empty).
  std::string columns_x() const;

 protected:
  int_type underflow() override {
    return at_ < head_.size() ? traits_type::to_int_type(head_[at_])
                              : rest_.sgetc();
  }
  int_type uflow() override {
    const int_type c = at_ < head_.size()
                           ? traits_type::to_int_type(head_[at_++])
                           : rest_.sbumpc();
    if (c != traits_type::eof()) watch(traits_type::to_char_type(c));
    return c;
  }

 private:
  // The JSON structure of the bytes taken, as far as telling the top-level
  // keys and the extent of their values needs it.
  void watch(char c) {
    if (capturing_) {
      const bool ends = !in_string_ && depth_ == 1 && (c == ',' || c == '}');
      if (!ends) {
        if (columns_.size() == 2 * max_string + 64)
          too_long_ = true;
        else
          columns_ += c;
      } else {
        capturing_ = false;
      }
    }
    if (in_string_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        in_string_ = false;
      else if (in_key_ && key_.size() < 16)
        key_ += c;
      if (!in_string_) in_key_ = false;
      return;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        in_key_ = depth_ == 1 && key_next_;
        if (in_key_) key_.clear();
        key_next_ = false;
        break;
      case '{':
      case '[':
        if (++depth_ == 1) key_next_ = true;
        break;
      case '}':
      case ']':
        --depth_;
        break;
      case ',':
        if (depth_ == 1) key_next_ = true;
        break;
      case ':':
        if (depth_ == 1 && key_ == "columns") {
          capturing_ = seen_ = true;
          columns_.clear();
        }
        key_.clear();
        break;
      default:
        break;
    }
  }

  std::string head_;
  std::size_t at_ = 0;
  std::streambuf& rest_;
  long depth_ = 0;
  bool in_string_ = false, escaped_ = false, in_key_ = false;
  bool key_next_ = false, capturing_ = false, seen_ = false, too_long_ = false;
  std::string key_, columns_;
};

class set_reader {
 public:
  explicit set_reader(std::streambuf& in) : in_(in) {}

  // Reads the start of the document into head_: whether it is a set.
  bool starts_a_set() {
    if (!eat('{') || peek() != '"') return false;
    if (string_literal() != "\"format\"" || !eat(':') || peek() != '"')
      return false;
    return string_literal() == "\"kavor-spline-set\"";
  }
  std::string taken() { return std::move(head_); }
  void stop_keeping() { keep_ = false; }

  // A "columns" value, {"x": NAME, "y": NAME} (each member a string): the
  // name of the x column (none given: empty).
  std::string columns_x() {
    if (!eat('{')) fail("\"columns\" is not an object of column names");
    std::string x;
    if (eat('}')) return x;
    do {
      const std::string name = json_string_value(string_literal());
      if (!eat(':') || peek() != '"')
        fail("\"columns\" is not an object of column names");
      const std::string value = json_string_value(string_literal());
      if (name == "x") x = value;
    } while (eat(','));
    if (!eat('}')) fail("expected '}' after the columns");
    return x;
  }
  // Whether nothing but white space is left.
  bool at_end() { return peek() == eof; }

  // The rest of a set's members, after its format.
  void members(saved_models& out) {
    bool version = false, series = false;
    while (eat(',')) {
      const std::string key = json_string_value(string_literal());
      if (!eat(':')) fail("expected ':'");
      if (key == "version") {
        version = number_text() == std::to_string(set_version);
        if (!version) wrong_version();
      } else if (key == "by") {
        out.by = json_string_value(string_literal());
      } else if (key == "columns") {
        out.x_name = columns_x();
      } else if (key == "series") {
        entries(out);
        series = true;
      } else {
        fail("a set has no member \"" + key + "\"");
      }
    }
    if (!eat('}')) fail("expected '}'");
    space();
    if (in_.sgetc() != eof) fail("text after the document");
    if (!version) wrong_version();
    if (!series)
      throw std::runtime_error("the kavor-spline-set has no \"series\"");
  }

 private:
  static constexpr int eof = std::char_traits<char>::eof();

  // Positions are told by series: the bytes of the models are read by
  // from_json.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(
        "not a valid kavor-spline-set: " + what +
        (read_ ? " after series " + std::to_string(read_) : std::string()));
  }
  [[noreturn]] static void wrong_version() {
    throw std::runtime_error(
        "a kavor-spline-set of a version this kavor-fit does not read (it "
        "reads version " +
        std::to_string(set_version) + ")");
  }
  int peek() {
    space();
    return in_.sgetc();
  }
  char take() {
    const int c = in_.sbumpc();
    if (c == eof) fail("unexpected end");
    if (keep_) head_ += char(c);
    return char(c);
  }
  void space() {
    for (int c = in_.sgetc(); c == ' ' || c == '\t' || c == '\n' || c == '\r';
         c = in_.sgetc())
      take();
  }
  bool eat(char c) {
    if (peek() != (unsigned char)c) return false;
    take();
    return true;
  }
  // A string literal as written, quotes and escapes included.
  std::string string_literal() {
    if (!eat('"')) fail("expected a string");
    std::string text = "\"";
    for (char c = take(); c != '"'; c = take()) {
      text += c;
      if (c == '\\') text += take();
      if (text.size() > max_string)
        fail("a string longer than " + std::to_string(max_string) + " bytes");
    }
    return text + '"';
  }
  std::string number_text() {
    space();
    std::string text;
    for (int c = in_.sgetc(); (c >= '0' && c <= '9') || c == '-' || c == '+' ||
                              c == '.' || c == 'e' || c == 'E';
         c = in_.sgetc()) {
      if (text.size() == 64) fail("a number longer than 64 bytes");
      text += take();
    }
    return text;
  }
  void entries(saved_models& out) {
    if (!eat('[')) fail("\"series\" is not an array");
    if (eat(']')) return;
    do {
      if (!eat('{')) fail("expected an entry {\"key\": ..., \"model\": ...}");
      fitted_series m;
      bool key = false, model = false;
      do {
        const std::string name = json_string_value(string_literal());
        if (!eat(':')) fail("expected ':'");
        if (name == "key" && !key) {
          m.key = json_string_value(string_literal());
          key = true;
        } else if (name == "model" && !model) {
          space();
          std::istream in(&in_);
          try {
            m.spline = smoothing_spline::from_json(in);
          } catch (const std::exception& e) {
            throw std::runtime_error(
                (key ? "series " + json_string(m.key) : "a series") + ": " +
                e.what());
          }
          model = true;
        } else {
          fail("an entry has \"key\" and \"model\", not \"" + name + "\"");
        }
      } while (eat(','));
      if (!eat('}')) fail("expected '}'");
      if (!key || !model)
        throw std::runtime_error("an entry without \"key\" or \"model\"");
      out.models.push_back(std::move(m));
      ++read_;
    } while (eat(','));
    if (!eat(']')) fail("expected ']'");
  }

  std::streambuf& in_;
  std::size_t read_ = 0;  // series
  bool keep_ = true;
  std::string head_;
};

std::string replay_buffer::columns_x() const {
  if (!seen_) return {};
  if (too_long_)
    throw std::runtime_error(
        "saved model: \"columns\" is longer than any column names");
  std::stringbuf text(columns_);
  set_reader r(text);
  r.stop_keeping();
  std::string x;
  bool ok = false;
  try {
    x = r.columns_x();
    ok = r.at_end();
  } catch (const std::runtime_error&) {
  }
  if (!ok)
    throw std::runtime_error(
        "saved model: \"columns\" is not an object of column names");
  return x;
}

std::string columns_json(const column_names& names) {
  return "\"columns\": {\"x\": " + json_string(names.x) +
         ", \"y\": " + json_string(names.y) + "}";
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

std::string model_columns_json(const column_names& names,
                               const std::vector<fitted_series>& series) {
  std::vector<std::optional<smoothing_spline>> fits;
  std::vector<std::string> keys;
  for (const fitted_series& s : series) {
    if (!s.ok()) continue;
    const smoothing_spline& first = fits.empty() ? *s.spline : *fits[0];
    const auto a = s.spline->knots(), b = first.knots();
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end()) ||
        s.spline->x_min() != first.x_min() ||
        s.spline->x_max() != first.x_max())
      return model_set_json("response", names, series);
    fits.push_back(s.spline);
    // Names as the JSON of the outputs writes them: UTF-8 text.
    keys.push_back(json_string_value(json_string(s.key)));
  }
  const std::size_t k = fits.size();
  const spline_set set(std::move(fits), std::vector<std::string>(k),
                       lambda_sharing::per_response);
  std::string doc = set.to_json(keys);
  while (!doc.empty() && doc.back() == '\n') doc.pop_back();
  doc.pop_back();  // the closing brace of the document
  return doc + ",\n " + columns_json(names) + "}\n";
}

saved_models read_models(std::istream& in, const std::string& source) {
  const auto fail = [&](const std::string& what) -> std::runtime_error {
    return std::runtime_error(source + ": " + what);
  };
  saved_models out;
  set_reader r(*in.rdbuf());
  bool set = false;
  try {
    set = r.starts_a_set();
  } catch (const std::runtime_error&) {
    // Not a set: from_json tells what it is not.
  }
  if (!set) {
    replay_buffer replay(r.taken(), *in.rdbuf());
    std::istream whole(&replay);
    std::vector<std::string> names;
    try {
      const spline_set models = spline_set::from_json(whole, &names);
      // A model of several responses reads as a set keyed by response.
      out.set = models.size() > 1 || !names.empty();
      for (std::size_t j = 0; j < models.size(); ++j) {
        fitted_series m;
        if (out.set) m.key = names.empty() ? std::to_string(j) : names[j];
        m.spline = models[j];
        out.models.push_back(std::move(m));
      }
      for (int c = replay.sgetc(); c != std::char_traits<char>::eof();
           c = replay.sgetc()) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
          throw std::runtime_error("saved model: text after the document");
        replay.sbumpc();
      }
      out.x_name = replay.columns_x();
    } catch (const std::exception& e) {
      throw fail(e.what());
    }
    if (out.set) out.by = "response";
    return out;
  }
  out.set = true;
  out.by = "key";
  r.stop_keeping();
  try {
    r.members(out);
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
  if (out.models.empty()) throw fail("the kavor-spline-set holds no series");
  return out;
}

}  // namespace kavor::cli
