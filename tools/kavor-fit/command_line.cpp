// The options are declared once, to CLI11, with their group, value name and
// description; the help text and the manual page are both rendered from
// CLI11's record of them, so the two cannot tell different stories.
#include "command_line.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "kavor.h"
#include "message_text.hpp"
#include "response_columns.hpp"
#include "stream_options.hpp"

namespace kavor::cli {

namespace {

// Turns the command line into a checked settings object, and prints the help, the manual page and
// the Markdown reference. parse() registers the options, bound to fields of the settings or to its
// own locals, lets CLI11 read the arguments, answers the flags that just print something, and then
// translates names into enumerators. validate() checks values and combinations and copies the
// typed values from the locals into the settings, so it runs after the typed option names are
// recorded. The three renderers share option_docs() and groups_of(), which makes the order of
// registration the order of the printed sections. A bad command line ends as a usage_error or a
// CLI11 parse error, reported as one line on standard error with exit status 2.
constexpr const char* summary_line =
    "fit a cubic smoothing spline to (x, y[, w]) data";

// The criteria --criterion chooses from (a df target is --df's), by name or
// label, joined as "a, b or c" (or with `separator` between all of them),
// the default marked "(default)" where asked.
std::string selectable_criteria(const char* (*text)(kavor::criterion),
                                bool mark_default,
                                const char* separator = nullptr) {
  // The names are gathered before they are joined because the separator depends on which item
  // comes last. The default mark is taken from a default-constructed fit_options, so the text
  // follows a change of the library's default.
  std::vector<std::string> items;
  for (kavor::criterion c : kavor::all_criteria())
    if (!kavor::criterion_matches_target(c))
      items.push_back(std::string(text(c)) +
                      (mark_default && c == kavor::fit_options{}.selection
                           ? " (default)"
                           : ""));
  std::string out;
  // With three items and no separator given, k = 1 adds ", " and k = 2 adds " or " since k + 1
  // equals 3, which gives "a, b or c"; two items give "a or b". A given separator replaces both,
  // as in "a|b|c" for the value name of --criterion.
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0)
      out += separator ? separator : k + 1 == items.size() ? " or " : ", ";
    out += items[k];
  }
  return out;
}

// A function rather than a constant because the list of criteria comes from the library at run
// time. The result is one long line: help_text() wraps it, man_page() escapes it and
// markdown_reference() takes it as it is.
std::string description() {
  return "Minimises sum w_i (y_i - s(x_i))^2 + lambda * integral s''^2 over "
         "cubic splines s; lambda is given (--lambda, --spar), matched to a "
         "number of degrees of freedom (--df), or chosen by " +
         selectable_criteria(kavor::criterion_label, true) +
         ". With --by each series of a long-format file gets a fit of its "
         "own; --save-model keeps a fit and --load-model evaluates it again.";
}

// One entry per usage line. The help and the manual page put a prefix before each by its index, so
// another form of the command needs just another entry.
const char* const synopsis[] = {
    "kavor-fit [OPTIONS] [FILE]",
    "kavor-fit --load-model MODEL (--eval FILE | --grid N) [OPTIONS]"};

// The sections after the options: a title and paragraphs.
struct section {
  const char* title;
  // Plain pointers, not copies: what they point to must live as long as the section, which the
  // string literals in notes() do.
  std::vector<const char*> paragraphs;
};

// Built at the first call and returned by reference from then on. The same paragraphs are wrapped
// for the help, escaped for roff and copied unchanged into Markdown, so they are written as plain
// text without the markup of any of these formats, and without line ends, which roff() does not
// handle.
const std::vector<section>& notes() {
  static const std::vector<section> s = {
      {"Input files",
       {"CSV from FILE, or standard input when FILE is absent or '-'. Fields "
        "are separated by commas, semicolons, tabs or blanks, detected from "
        "the first data line (a semicolon wins over a comma, a comma over a "
        "tab); --delimiter chooses. A field may be quoted (\"a, b\"; \"\" is a "
        "quote inside one; a quoted field may hold line ends). The first data "
        "line is a header when a column is chosen by name or its x field is "
        "neither a number nor an ISO 8601 date or time. Without --x, --y and "
        "--w the columns are the ones "
        "named x, y and w (in any case), or without a header the first two "
        "or three (other than the --by column). '#' starts a comment outside "
        "quotes; blank lines are skipped; lines end in LF, CR LF or CR. A "
        "missing value (an empty field, NA, NaN, nan) is an error unless "
        "--na skip drops its row. Abscissae within the tie tolerance (by "
        "default 1e-6 times the interquartile range of x) are merged into one "
        "weighted point (with --stream every row stays its own)."}},
      {"Output files",
       {"A summary (observations, distinct abscissae, knots, lambda, spar, "
        "df, criterion, RSS, sigma; with --by one line per series) goes to "
        "standard output, or to standard error when standard output carries "
        "an output. --output writes x,y,w,fitted,residual,leverage per "
        "data row in input order (rows that were not fitted have empty "
        "fields; --drop-skipped leaves them out); the evaluation writes "
        "x,value (derivK "
        "for order K, one column per order of --deriv); with --by both begin "
        "with the key column. --robust adds robust_weight to --output, a "
        "robust line to the summary and the JSON, and draws the observations "
        "of bisquare weight 0 as outliers in --plot. "
        "--band adds se,lower,upper (per order): "
        "pointwise Bayesian intervals, whose average coverage over the "
        "observations is near LEVEL, not a simultaneous band. Numbers are "
        "written in the shortest form that reads back to the same double.",
        "'-' is standard output for one output. Files are written to a "
        "temporary in the same directory and renamed when every output is "
        "complete and the summary is out: a failed or interrupted run leaves "
        "existing files untouched. A symbolic link is followed and its "
        "target replaced; devices and FIFOs are written in place. Plots of "
        "more than 4000 points draw the cells they occupy."}},
      {"Exit status",
       {"0 success; 1 bad input, a failed fit or a failed write (nothing is "
        "written); 2 invalid options; 3 with --by, some series failed: the "
        "others are written and the summary gives each failure."}},
  };
  return s;
}

// Shown at the end of the help and again as the first example of the manual page.
constexpr const char* example =
    "kavor-fit data.csv --band 0.95 --plot fit.svg --output fitted.csv";

// Pairs of an explanation and a command. A command may hold several lines separated by LF, which
// man_page() takes apart again; an explanation is a single line.
const char* const man_examples[][2] = {
    {"Fit, plot with a 95 % band, and write the fitted values:", example},
    {"One fit per sensor of a long-format file, on 8 threads, with a JSON "
     "summary:",
     "kavor-fit readings.csv --x time --y temp --by sensor --threads 8 --json "
     "summary.json"},
    {"Save a fit and evaluate it later, value and slope:",
     "kavor-fit data.csv --save-model model.json\n"
     "kavor-fit --load-model model.json --eval points.csv --deriv 0,1"}};

// The words of text in lines of at most width columns.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  // Greedy filling: a word goes on the current line while it fits. Runs of blanks count as one
  // separator, a word longer than width is not broken and gets a line of its own that exceeds
  // width, and text without words gives no lines. Widths are counted in bytes.
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t j = std::min(text.find(' ', i), text.size());
    // Reached when blanks end the text: i is then the size, the search finds nothing and j is the
    // size too. Stopping here keeps an empty word out of the last line.
    if (j == i) break;
    const std::string word = text.substr(i, j - i);
    // The 1 is the blank before the word. With width 10 and "abc def" on the line, "gh" makes 7 +
    // 1 + 2 = 10 and fits, while "ghi" makes 11 and starts a new line. Without the test for an
    // empty line, an overlong first word would be preceded by a blank line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    i = j;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// What the renderers need of one option, copied out of CLI11's record. names is the form shown to
// the reader, joined by commas; flags holds the same names one by one for the spelling
// suggestions, and is empty for the positional FILE, by which man_page() tells it apart.
struct option_doc {
  std::string group, names, value, text;
  std::vector<std::string> flags;  // "-q", "--quiet"
};

// Lists the options in the order they were registered. parse() removes CLI11's built-in help flag
// and registers its own, so what appears here is what parse() declares.
std::vector<option_doc> option_docs(const CLI::App& app) {
  std::vector<option_doc> docs;
  for (const CLI::Option* opt : app.get_options()) {
    option_doc d;
    d.group = opt->get_group();
    d.text = opt->get_description();
    if (opt->get_positional()) {
      d.names = opt->get_name(true, false);
    } else {
      // CLI11 keeps the names without their dashes, so they are put back here. Short names come
      // first, which gives "-q, --quiet".
      for (const std::string& s : opt->get_snames()) d.flags.push_back("-" + s);
      for (const std::string& l : opt->get_lnames())
        d.flags.push_back("--" + l);
      for (const std::string& f : d.flags)
        d.names += (d.names.empty() ? "" : ", ") + f;
      // A flag expects no value, so its type name is left out; otherwise the help would show a
      // value where none may be typed.
      if (opt->get_items_expected_max() > 0) d.value = opt->get_type_name();
    }
    docs.push_back(d);
  }
  return docs;
}

// Groups appear in the order of their first option. The renderers then go through all options once
// per group, so options of one group need not be registered next to each other to be printed
// together.
std::vector<std::string> groups_of(const std::vector<option_doc>& docs) {
  std::vector<std::string> groups;
  for (const option_doc& d : docs)
    if (std::find(groups.begin(), groups.end(), d.group) == groups.end())
      groups.push_back(d.group);
  return groups;
}

// Lays the text out for a terminal of about 80 columns: paragraphs are wrapped at 78, and each
// option is printed as its names on the left and its description on the right.
std::string help_text(const CLI::App& app) {
  std::string out = std::string("kavor-fit: ") + summary_line + ".\n\n";
  for (const std::string& l : wrap(description(), 78)) out += l + "\n";
  out += "\n";
  for (std::size_t k = 0; k < std::size(synopsis); ++k)
    out += std::string(k == 0 ? "Usage: " : "       ") + synopsis[k] + "\n";
  const std::vector<option_doc> docs = option_docs(app);
  // The descriptions start at this column and are wrapped to the 78 - 24 = 54 columns that remain.
  constexpr std::size_t column = 24;
  for (const std::string& g : groups_of(docs)) {
    out += "\n" + g + ":\n";
    for (const option_doc& d : docs) {
      if (d.group != g) continue;
      std::string head =
          "  " + d.names + (d.value.empty() ? "" : " " + d.value);
      const std::vector<std::string> text = wrap(d.text, 78 - column);
      // At least two blanks must separate the names from the description. "  --x COL" has 9
      // characters and shares its line with the text; "  --robust none|huber|bisquare" has 30, so
      // it gets a line of its own and the description begins on the next.
      if (head.size() + 2 > column) {
        out += head + "\n";
        head.clear();
      }
      for (const std::string& l : text) {
        // Pads the names to the text column on the first line. As head is emptied after each line,
        // the same call makes the indentation of the lines that follow.
        head.resize(column, ' ');
        out += head + l + "\n";
        head.clear();
      }
    }
  }
  for (const section& s : notes()) {
    out += "\n" + std::string(s.title) + ":\n";
    // 76 columns and the indentation of two make the same 78 as above.
    for (const char* p : s.paragraphs)
      for (const std::string& l : wrap(p, 76)) out += "  " + l + "\n";
  }
  out += "\nExample: " + std::string(example) + "\n";
  return out;
}

// The pieces between line ends, without them. The condition i <= size lets the last piece through
// even when it is empty: "a\nb" gives "a" and "b", "a\n" gives "a" and "", and an empty string
// gives one empty line.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i <= s.size()) {
    const std::size_t j = std::min(s.find('\n', i), s.size());
    lines.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return lines;
}

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string roff(const std::string& s) {
  // An unescaped hyphen may be typeset as a typographic one, which would spoil an option name
  // copied from the page; "\-" prints a minus sign, and "\e" prints a backslash. Text that already
  // holds roff requests must not pass through here, as its escapes would be printed literally.
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // A leading period or apostrophe would make roff read the line as a request; "\&" is a
  // zero-width character that moves it away from the start. Just the start of s is looked at, so s
  // must be a single line; text with line ends goes through split_lines() first.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// Writes the requests themselves as literals and passes the descriptive text through roff(), so
// that a backslash or a hyphen in a description cannot act as markup. The version in the title
// line is that of the library linked at run time.
std::string man_page(const CLI::App& app) {
  std::string out = fmt::format(
      ".TH KAVOR\\-FIT 1 \"\" \"kavor {}\" \"User Commands\"\n.SH NAME\n"
      "kavor\\-fit \\- {}\n.SH SYNOPSIS\n",
      kavor_version(), roff(summary_line));
  // Without the break between them, roff would fill the two usage forms into one paragraph.
  for (std::size_t k = 0; k < std::size(synopsis); ++k)
    out += (k ? ".br\n" : "") + roff(synopsis[k]) + "\n";
  out += ".SH DESCRIPTION\n" + roff(description()) + "\n.SH OPTIONS\n";
  const std::vector<option_doc> docs = option_docs(app);
  for (const std::string& g : groups_of(docs)) {
    out += ".SS " + roff(g) + "\n";
    for (const option_doc& d : docs) {
      if (d.group != g) continue;
      // .TP takes the next line as the tag and what follows as the indented text. Flags are set in
      // bold, the positional FILE and the value names in italics, each closed by \fR: "-q,
      // --quiet" becomes "\fB\-q, \-\-quiet\fR". The line starts with a font escape, so it cannot
      // be taken for a request.
      out += ".TP\n" + std::string(d.flags.empty() ? "\\fI" : "\\fB") +
             roff(d.names) + "\\fR" +
             (d.value.empty() ? "" : " \\fI" + roff(d.value) + "\\fR") + "\n" +
             roff(d.text) + "\n";
    }
  }
  for (const section& s : notes()) {
    std::string title = s.title;
    // The cast matters: toupper is undefined for negative arguments, which a plain char may have.
    for (char& c : title) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The quotes keep a title of several words one argument of .SH.
    out += ".SH \"" + roff(title) + "\"\n";
    // .SH already begins a paragraph, so .PP goes between the paragraphs and not before the first.
    for (std::size_t k = 0; k < s.paragraphs.size(); ++k)
      out += (k ? ".PP\n" : "") + roff(s.paragraphs[k]) + "\n";
  }
  out += ".SH EXAMPLES\n";
  for (const auto& [what, how] : man_examples) {
    out += ".PP\n" + roff(what) + "\n.PP\n.RS\n.nf\n";
    // Between .nf and .fi roff does not fill lines, so each line of a command stays a line. They
    // are escaped one at a time because roff() guards just the beginning of its argument.
    for (const std::string& line : split_lines(how)) out += roff(line) + "\n";
    out += ".fi\n.RE\n";
  }
  out +=
      ".SH LICENCE\nMIT; see the LICENSE file of kavor.\n"
      ".SH \"SEE ALSO\"\nThe documentation of kavor (docs/ in its source), for "
      "the C++ API, the Python package and the saved-model format.\n";
  return out;
}

// A Markdown table cell: a '|' would end the cell.
std::string markdown_cell(const std::string& s) {
  // The escape is needed even inside backquotes, because a Markdown table is divided into cells
  // before code spans are read: "N|adaptive" is written as "N\|adaptive".
  std::string out;
  for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

// The option reference of docs/kavor-fit.md: the groups of options as tables
// and the notes, from the same records as the help and the manual page.
std::string markdown_reference(const CLI::App& app) {
  // Unlike the other two renderers this one wraps nothing: Markdown flows the paragraphs itself,
  // and a table row has to stay on one line.
  std::string out;
  out += "```\n";
  for (const char* line : synopsis) (out += line) += '\n';
  ((out += "```\n\n") += description()) += '\n';
  const std::vector<option_doc> docs = option_docs(app);
  for (const std::string& g : groups_of(docs)) {
    ((out += "\n### ") += g) += "\n\n| Option | Meaning |\n|---|---|\n";
    for (const option_doc& d : docs) {
      if (d.group != g) continue;
      // Names and value share one code span, so that their dashes and bars are shown as typed.
      out += "| `";
      out += markdown_cell(d.names);
      if (!d.value.empty()) (out += ' ') += markdown_cell(d.value);
      out += "` | ";
      out += markdown_cell(d.text);
      out += " |\n";
    }
  }
  for (const section& s : notes()) {
    (out += "\n### ") += s.title;
    out += '\n';
    for (const char* p : s.paragraphs) ((out += '\n') += p) += '\n';
  }
  return out;
}

// The edit distance of a and b (adjacent swaps count one).
std::size_t distance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits that turn the first i characters of a into the first j of b;
  // the table is filled so that the entries an entry depends on are there before it. "--lamda" and
  // "--lambda" are at distance 1, the missing b.
  std::vector<std::vector<std::size_t>> d(
      a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Against an empty prefix each character costs one deletion, or one insertion in the row below.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The last two characters of both prefixes are the same pair crossed, so one swap replaces
      // two substitutions: "--grdi" is at distance 1 from "--grid", not 2. The tests on i and j
      // come first because they keep i - 2 and j - 2 inside the strings and the table.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// "unknown option --lamda (did you mean --lambda?)".
std::string unknown_option(const CLI::App& app, const std::string& arg) {
  // The value is cut off before comparing, so "--lamda=3" is measured as "--lamda"; with the value
  // kept, its length would count as edits. Without a '=' the whole argument is the name.
  const std::string name = arg.substr(0, arg.find('='));
  std::string best;
  std::size_t best_d = std::string::npos;
  for (const option_doc& d : option_docs(app))
    for (const std::string& f : d.flags) {
      const std::size_t k = distance(name, f);
      // The strict comparison gives a tie to the flag registered first.
      if (k < best_d) best_d = k, best = f;
    }
  // Longer names may hold more slips: "--lamda" has 7 characters and gets the minimum of 2, a name
  // of 12 characters gets 4. Beyond the limit no suggestion is made, since the nearest flag would
  // have little to do with what was typed.
  const std::size_t limit = std::max<std::size_t>(2, name.size() / 3);
  return "unknown option " + excerpt(name) +
         (best_d <= limit ? " (did you mean " + best + "?)" : std::string());
}

// Keeps the orders as typed, so "2,0" gives 2 and then 0. An empty item is an error, which also
// covers an empty text and a comma at the end: for "0," the second round starts at the end of the
// text and finds an item of length 0. The result thus has at least one order.
std::vector<int> parse_orders(const std::string& text) {
  std::vector<int> orders;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = std::min(text.find(',', i), text.size());
    const std::string item = text.substr(i, j - i);
    // An item must be one digit, so "01", "+1" and " 1" are refused as well as 4.
    if (item.size() != 1 || item[0] < '0' || item[0] > '3')
      throw usage_error("--deriv " + excerpt(text) +
                        ": orders are 0, 1, 2 or 3, separated by commas (e.g. "
                        "0,1,2)");
    const int k = item[0] - '0';
    if (std::find(orders.begin(), orders.end(), k) != orders.end())
      throw usage_error("--deriv " + excerpt(text) + ": order " + item +
                        " appears twice");
    orders.push_back(k);
    if (j == text.size()) break;
    i = j + 1;
  }
  return orders;
}

// The checks of option values and combinations that do not depend on the
// data, made before anything is read, so that each is an invalid command
// line rather than a failed fit. The fit repeats those it knows; the ones
// that need the data (a df target above the number of distinct abscissae,
// more knots than abscissae) are failed fits.
void validate(settings& o, const CLI::App& app, const std::string& deriv,
              const std::string& delimiter, const std::string& na,
              const std::string& knots, long long grid, long long threads,
              double lambda, double spar, double df, double sigma, double band,
              const std::string& robust, double robust_constant,
              long long robust_steps, double tie_tolerance) {
  // The tests ask whether an option was typed because the parameters hold placeholders otherwise:
  // band is 0 when --band is absent, which the range test would refuse. parse() must have recorded
  // the typed names before this call.
  const auto given = [&](const char* name) { return o.has(name); };
  // The option and its value as typed.
  const auto value = [&](const char* name, double v) {
    // Messages quote the text as typed, the last one if there are several, not the double made
    // from it; the number is printed when nothing was typed. name must be registered in parse():
    // for another, get_option throws an error that is not a CLI::ParseError and would pass the
    // handlers there.
    const CLI::Option* opt = app.get_option(name);
    const std::string typed =
        opt->results().empty() ? number(v) : excerpt(opt->results().back());
    return std::string(name) + " " + typed + ": ";
  };
  if (given("--lambda") && !(std::isfinite(lambda) && lambda >= 0.0))
    throw usage_error(value("--lambda", lambda) +
                      "lambda must be finite and non-negative");
  if (given("--spar") && !std::isfinite(spar))
    throw usage_error(value("--spar", spar) + "spar must be finite");
  // 2 itself is refused: a smoothing spline approaches the straight line, which has two degrees of
  // freedom, as lambda grows, and reaches it at no finite lambda.
  if (given("--df") && !(std::isfinite(df) && df > 2.0))
    throw usage_error(value("--df", df) +
                      "the target must be finite and above 2 (and below the "
                      "numbers of distinct abscissae and of coefficients)");
  // This and the penalty are tested whether typed or not, because they are bound directly to the
  // fit options and hold the library's default when absent.
  if (!std::isfinite(o.fit.df_offset))
    throw usage_error(value("--df-offset", o.fit.df_offset) +
                      "it must be finite");
  if (!std::isfinite(o.fit.df_penalty))
    throw usage_error(value("--df-penalty", o.fit.df_penalty) +
                      "it must be finite");
  // Compares the value rather than asking for the option, so an explicit --df-offset 0 beside --df
  // is accepted.
  if (given("--df") && o.fit.df_offset != 0.0)
    throw usage_error(value("--df-offset", o.fit.df_offset) +
                      "it contradicts --df (the target takes its place)");
  if (given("--tie-tolerance") &&
      !(std::isfinite(tie_tolerance) && tie_tolerance >= 0.0))
    throw usage_error(value("--tie-tolerance", tie_tolerance) +
                      "it must be finite and non-negative");
  // Written as the negation of the accepted range so that NaN, for which both comparisons are
  // false, is refused too.
  if (given("--band") && !(band > 0.0 && band < 1.0))
    throw usage_error(value("--band", band) +
                      "the level must lie strictly between 0 and 1 (e.g. "
                      "0.95)");
  if (given("--sigma") && !(std::isfinite(sigma) && sigma > 0.0))
    throw usage_error(value("--sigma", sigma) +
                      "the noise level must be finite and positive");
  // --knots: a count, or adaptive.
  long long knot_count = 0;
  const bool adaptive = given("--knots") && knots == "adaptive";
  if (given("--knots") && !adaptive) {
    const char* end = knots.data() + knots.size();
    // from_chars takes neither leading blanks nor a plus sign, and reports a number too large for
    // long long through ec. The comparison of ptr with end refuses trailing text: "12x" stops at
    // the x.
    const auto [ptr, ec] = std::from_chars(knots.data(), end, knot_count);
    if (ec != std::errc() || ptr != end || knots.empty())
      throw usage_error("--knots " + excerpt(knots) +
                        ": expected a number of knots or adaptive");
    // The upper bound makes the conversion to int further down exact; whether there are that many
    // distinct abscissae is known when the data are.
    if (knot_count < 4 || knot_count > INT_MAX)
      throw usage_error("--knots " + excerpt(knots) +
                        ": at least 4 knots (and at most the distinct "
                        "abscissae)");
  }
  // Adaptive knots need a criterion that is being minimised to compare counts by. With lambda,
  // spar or df fixed there is none.
  if (adaptive)
    for (const char* fixed : {"--lambda", "--spar", "--df"})
      if (given(fixed))
        throw usage_error(std::string("--knots adaptive with ") + fixed +
                          ": the counts are compared by the searched "
                          "criterion, GCV or CV");
  if (adaptive && o.fit.selection == kavor::criterion::reml)
    throw usage_error(
        "--knots adaptive with --criterion reml: REML's value depends on the "
        "knots, so the counts are compared by GCV or CV");
  if (given("--grid") && (grid < 2 || grid > 100000000))
    throw usage_error(value("--grid", double(grid)) +
                      "from 2 to 100000000 points");
  if (given("--threads") && (threads < 0 || threads > 4096))
    throw usage_error(value("--threads", double(threads)) +
                      "from 0 (all cores) to 4096");

  // The choice goes into the fit options at once because the tests below read it from there.
  // "--robust none" is accepted and leaves no robustness, so --robust-constant beside it is
  // refused like it is without --robust.
  if (given("--robust")) {
    const std::optional<robustness> r = robustness_from_name(robust);
    if (!r)
      throw usage_error("--robust " + excerpt(robust) +
                        ": expected none, huber or bisquare");
    o.fit.robust = *r;
  }
  for (const char* option : {"--robust-constant", "--robust-steps"})
    if (given(option) && o.fit.robust == robustness::none)
      throw usage_error(std::string(option) + " needs --robust huber or " +
                        "--robust bisquare");
  if (given("--robust-constant") &&
      !(std::isfinite(robust_constant) && robust_constant > 0.0))
    throw usage_error(value("--robust-constant", robust_constant) +
                      "the tuning constant must be finite and positive");
  if (given("--robust-steps") && (robust_steps < 1 || robust_steps > 100000))
    throw usage_error(value("--robust-steps", double(robust_steps)) +
                      "from 1 to 100000 reweighted fits");
  if (adaptive && o.fit.robust != robustness::none)
    throw usage_error(
        "--knots adaptive with --robust: a robust fit reweights on one knot "
        "sequence (give --knots N or --all-knots)");
  // Here the typed values move into the settings. An option that was not typed is left alone, so
  // the fit keeps its own default; copying the placeholder 0 of lambda, for instance, would ask
  // for a fit at lambda 0. The conversions rely on the range tests above.
  if (given("--robust-constant")) o.fit.robust_constant = robust_constant;
  if (given("--robust-steps")) o.fit.robust_max_steps = int(robust_steps);
  if (given("--lambda")) o.fit.lambda = lambda;
  if (given("--tie-tolerance")) o.fit.tie_tolerance = tie_tolerance;
  if (given("--spar")) o.fit.spar = spar;
  if (given("--df")) o.fit.df = df;
  if (given("--sigma")) o.fit.sigma = sigma;
  if (given("--band")) o.band = band;
  if (adaptive) {
    o.fit.knots = knot_placement::adaptive;
  } else if (given("--knots")) {
    o.fit.knots = knot_placement::count;
    o.fit.knot_count = int(knot_count);
  }
  if (given("--grid")) o.grid = std::size_t(grid);
  // A negative number typed has been refused above and the default is 0, the request for all
  // cores, so the maximum leaves the value as it is and keeps the conversion to unsigned in range.
  o.threads = unsigned(std::max(0LL, threads));
  if (given("--deriv")) o.orders = parse_orders(deriv);
  const std::optional<delimiter_choice> d = delimiter_from_name(delimiter);
  if (!d)
    throw usage_error("--delimiter " + excerpt(delimiter) +
                      ": expected auto, comma, semicolon, tab, blanks, pipe or "
                      "one punctuation character");
  o.read.delimiter = *d;
  // parse() has already limited the text to error or skip.
  o.read.skip_missing = na == "skip";

  // The first element spells out its type so that the others can be bare pairs. They hold
  // references to the strings in the settings, so nothing is copied; a new path or column option
  // belongs in this list to have its empty value refused.
  for (const auto& [name, path] :
       {std::pair<const char*, const std::string&>{"FILE", o.input},
        {"--eval", o.eval_file},
        {"--eval-output", o.eval_output},
        {"--output", o.output},
        {"--plot", o.plot},
        {"--json", o.json},
        {"--save-model", o.save_model},
        {"--load-model", o.load_model},
        {"--x", o.read.x},
        {"--y", o.read.y},
        {"--w", o.read.w},
        {"--by", o.read.by}})
    if (given(name) && path.empty()) {
      const std::string n = name;
      // n is a std::string so that these comparisons look at the text and not at pointers.
      const bool column = n == "--x" || n == "--y" || n == "--w" || n == "--by";
      throw usage_error(n + ": the " + (column ? "column" : "path") +
                        " is empty");
    }
  // --band is not among these because it also adds columns to --output and a shaded band to
  // --plot.
  if ((given("--deriv") || given("--eval-output") || given("--extrapolate")) &&
      !o.evaluates())
    throw usage_error(
        "--deriv, --eval-output and --extrapolate need --grid or --eval");
  if (o.y_all && given("--y"))
    throw usage_error(
        "--y-all fits every column but x and w; --y chooses "
        "columns: give one of them");
  if (o.several_y()) {
    const std::string what =
        o.y_all ? std::string("--y-all") : "--y " + excerpt(o.read.y);
    if (given("--by"))
      throw usage_error(what +
                        ": several response columns cannot be combined with "
                        "--by");
    if (o.input == "-")
      throw usage_error(what +
                        ": several response columns are read from a file, "
                        "not from standard input");
    if (!o.y_all)
      for (const std::string& c : y_columns(o.read.y))
        if (c.empty()) throw usage_error(what + ": an empty column name");
  }
  if (given("--drop-skipped") && !given("--output"))
    throw usage_error("--drop-skipped applies to the rows of --output");

  if (given("--load-model")) {
    // The options that have no meaning without data. A new option for reading, fitting or data
    // output has to be added here, or it would be accepted beside --load-model and ignored. The
    // value tests above come first, so "--load-model m --lambda -1" is reported as a bad lambda.
    for (const char* other : {"FILE",
                              "--x",
                              "--y",
                              "--y-all",
                              "--w",
                              "--by",
                              "--delimiter",
                              "--x-format",
                              "--na",
                              "--lambda",
                              "--spar",
                              "--df",
                              "--criterion",
                              "--all-knots",
                              "--knots",
                              "--knot-positions",
                              "--knot-range",
                              "--stream",
                              "--fast",
                              "--tie-tolerance",
                              "--df-offset",
                              "--df-penalty",
                              "--sigma",
                              "--threads",
                              "--output",
                              "--drop-skipped",
                              "--plot",
                              "--json",
                              "--save-model",
                              "--robust",
                              "--robust-constant",
                              "--robust-steps"})
      if (given(other))
        throw usage_error((std::string(other) == "FILE"
                               ? std::string("an input FILE")
                               : std::string(other)) +
                          " does not apply to --load-model, which evaluates "
                          "the saved fit without data");
    if (!o.evaluates())
      throw usage_error("--load-model needs --eval or --grid");
    // Standard input can be read once, so two inputs cannot both come from it; the same holds for
    // the test of --eval and the data below.
    if (o.load_model == "-" && o.eval_file == "-")
      throw usage_error(
          "--load-model - and --eval - both read standard input; name a "
          "file for one");
    // What follows concerns the data and the plot, both excluded for a saved model by the list
    // above.
    return;
  }
  if (given("--eval") && o.eval_file == "-" && o.input == "-")
    throw usage_error(
        "--eval - and the data both read standard input; name a file for one");
  if (given("--plot") && o.plot != "-") {
    // The name must have something before the suffix, so ".svg" alone does not count, and the
    // comparison is case-sensitive: "fit.SVG" is not taken as an SVG name.
    const bool svg =
        o.plot.size() > 4 && o.plot.compare(o.plot.size() - 4, 4, ".svg") == 0;
    // --plot means a folder with --by and a file otherwise, so the suffix is refused in the first
    // case and required in the second. Several --y columns fall under the second, as their curves
    // share one figure.
    if (o.has("--by")) {
      if (svg)
        throw usage_error("--plot " + excerpt(o.plot) +
                          ": with --by, --plot names a folder, which gets one "
                          "SVG per series");
    } else if (!svg) {
      throw usage_error("--plot " + excerpt(o.plot) +
                        ": the plot is an SVG file, its name ends in .svg");
    }
  }
  if (given("--plot") && o.plot == "-" && o.has("--by"))
    throw usage_error(
        "--plot -: with --by, --plot names a folder, which gets one SVG per "
        "series");
}

}  // namespace

// On success run holds the settings; otherwise it is left unset, everything to be said has been
// printed, and exit_status is 0 after a text that was asked for or 2 after an error. The status is
// still 2 on success, so a caller has to look at run first.
parse_result parse(int argc, char** argv) {
  settings o;
  // CLI11 writes into these locals by reference while it parses. They hold options whose text is
  // still to be translated or whose range is still to be checked. The defaults of criterion, na,
  // extrapolate and x_format pass through the same checks as typed values, so they must be valid
  // names.
  std::string deriv = "0", delimiter = "auto", na = "error", x_format = "auto";
  std::string criterion = kavor::criterion_name(kavor::fit_options{}.selection);
  std::string extrapolate = "linear", robust = "none";
  // Wide and signed, so that a negative or very large number arrives at the range tests in
  // validate() and gets their message, instead of wrapping round in a narrower type.
  long long grid = 0, threads = 0, robust_steps = 0;
  std::string knots;
  double lambda = 0.0, spar = 0.0, df = 0.0, sigma = 0.0, band = 0.0;
  double robust_constant = 0.0, tie_tolerance = 0.0;
  bool all_knots = false, fast = false, version = false, man = false,
       markdown = false;

  CLI::App app{summary_line, "kavor-fit"};
  // Arguments CLI11 does not know are collected instead of raising its own error, so that the loop
  // over them below can suggest the nearest option.
  app.allow_extras();
  // Removes the built-in -h,--help. It would clash with the flag of the same name registered
  // below, which belongs to a group and is answered here like --version.
  app.set_help_flag();

  const char* input = "Input";
  // A name without dashes declares a positional argument. The type name and group given to each
  // option are what option_docs() reads back; without a type name the help would show CLI11's
  // generic one.
  app.add_option("FILE", o.input,
                 "input CSV file ('-' or absent: standard input)")
      ->type_name("FILE")
      ->group(input);
  app.add_option("--x", o.read.x,
                 "the column of x: a header name or a 1-based position "
                 "(default: the column named x, or the first)")
      ->type_name("COL")
      ->group(input);
  app.add_option("--y", o.read.y,
                 "the column of y (default: the one named y, or the second); "
                 "several, a,b,c, fit one series per column on the same x, "
                 "keyed by column name as with --by")
      ->type_name("COL")
      ->group(input);
  app.add_flag("--stream", o.stream,
               "fit in constant memory, reading the data in chunks: from a "
               "file in two passes (knots, then the fit) or one with the "
               "knots given, from standard input in one (--knot-positions or "
               "--knot-range needed); GCV, REML, --df, --lambda or --spar, "
               "one series; --output reads the file once more")
      ->group(input);
  app.add_flag("--y-all", o.y_all,
               "fit every column but x, w and the key as a response, as "
               "--y a,b,c does with all of them")
      ->group(input);
  app.add_option("--w", o.read.w,
                 "the column of the weights w >= 0 (default: the one named w, "
                 "or a third; none: weights 1)")
      ->type_name("COL")
      ->group(input);
  app.add_option("--delimiter", delimiter,
                 "the field separator: auto (default), comma, semicolon, tab, "
                 "blanks, pipe or one punctuation character")
      ->type_name("D")
      ->group(input);
  app.add_option("--na", na,
                 "missing values (empty, NA, NaN, nan) in x, y, w or the key: "
                 "error (default) or skip, which drops their rows and says "
                 "how many")
      ->type_name("error|skip")
      ->group(input);
  app.add_option("--x-format", x_format,
                 "how x is read: auto (default: ISO 8601 dates and times when "
                 "the first x is one, else numbers), number or iso; dates "
                 "become days since 1970-01-01, times (UTC unless a zone is "
                 "given) seconds since 1970-01-01T00:00:00Z")
      ->type_name("auto|number|iso")
      ->group(input);
  app.add_option("--by", o.read.by,
                 "long format: fit one series per distinct value of this "
                 "column (rows of a series need not be contiguous)")
      ->type_name("COL")
      ->group(input);

  const char* fitting = "Fit";
  auto* lambda_opt =
      app.add_option("--lambda", lambda,
                     "fit at this lambda (>= 0), for x mapped to [0, 1]")
          ->type_name("L")
          ->group(fitting);
  auto* spar_opt =
      app.add_option("--spar", spar,
                     "fit at lambda = trace_ratio * 256^(3 spar - 1)")
          ->type_name("S")
          ->group(fitting);
  auto* df_opt = app.add_option("--df", df,
                                "choose lambda to match this many equivalent "
                                "degrees of freedom, in (2, min(distinct x, "
                                "coefficients))")
                     ->type_name("D")
                     ->group(fitting);
  // An exclusion works in both directions in CLI11, so three calls cover the three pairs of these
  // options.
  lambda_opt->excludes(spar_opt)->excludes(df_opt);
  spar_opt->excludes(df_opt);
  // The value name is built from the library's list as well, joined by bars and without the
  // default mark, so that a new criterion shows up in it unasked.
  auto* criterion_opt =
      app.add_option("--criterion", criterion,
                     "criterion that chooses lambda: " +
                         selectable_criteria(kavor::criterion_name, true))
          ->type_name(selectable_criteria(kavor::criterion_name, false, "|"))
          ->group(fitting);
  // Exclusions look at what was typed, so the default text of criterion does not collide with
  // --lambda, --spar or --df.
  criterion_opt->excludes(lambda_opt)->excludes(spar_opt)->excludes(df_opt);
  auto* all_opt = app.add_flag("--all-knots", all_knots,
                               "use every distinct abscissa as a knot "
                               "(default: all below 50, then a slowly growing "
                               "number)")
                      ->group(fitting);
  auto* knots_opt =
      app.add_option("--knots", knots,
                     "use N knots at evenly spaced distinct abscissae, 4 <= N "
                     "<= distinct x; or adaptive: the default knots, "
                     "doubled while they cap df (within 5 % of the "
                     "coefficients, then above 80 %) and GCV or CV improves "
                     "(one fit per count tried)")
          ->type_name("N|adaptive")
          ->group(fitting);
  all_opt->excludes(knots_opt);
  // Kept as text and handed to validate_stream() at the end. With --load-model that call is not
  // made, and validate() refuses both options.
  std::string knot_positions, knot_range;
  app.add_option("--knot-positions", knot_positions,
                 "the knots at these abscissae, increasing, separated by "
                 "commas (an in-memory fit adds the data's ends; with "
                 "--stream they bound the data)")
      ->type_name("X1,X2,...")
      ->group(fitting);
  app.add_option("--knot-range", knot_range,
                 "with --stream: --knots N evenly spaced knots from A to B, "
                 "which hold every x")
      ->type_name("A,B")
      ->group(fitting);
  auto* fast_opt =
      app.add_flag("--fast", fast,
                   "search lambda in O(knots) per trial (GCV, REML and --df; "
                   "the chosen lambda gets one full fit, so the outputs are "
                   "exact for it; CV keeps the exact search)")
          ->group(fitting);
  // A given lambda or spar leaves nothing to search. --df is not excluded, because matching it is
  // a search over lambda too.
  fast_opt->excludes(lambda_opt)->excludes(spar_opt);
  app.add_option("--tie-tolerance", tie_tolerance,
                 "merge abscissae within T of their predecessor (sorted) and "
                 "nearest the same multiple of T into one weighted point at "
                 "their weighted mean, no group wider than T (default 1e-6 "
                 "times the interquartile range of x; 0: equal ones only)")
      ->type_name("T")
      ->group(fitting);
  app.add_option("--df-offset", o.fit.df_offset,
                 "GCV uses 1 - (df_offset + df_penalty * df) / n in its "
                 "denominator (default 0)")
      ->type_name("V")
      ->group(fitting);
  app.add_option("--df-penalty", o.fit.df_penalty,
                 "see --df-offset (default 1)")
      ->type_name("V")
      ->group(fitting);
  app.add_option("--sigma", sigma,
                 "the noise level when it is known (> 0, on the scale of y); "
                 "otherwise it is estimated from the residuals")
      ->type_name("S")
      ->group(fitting);
  app.add_option("--robust", robust,
                 "resist outliers: refit with Huber or Tukey bisquare weights "
                 "of the residuals standardised by leverage and 1.4826 MAD, "
                 "lambda chosen again each time, until the fit settles "
                 "(default none)")
      ->type_name("none|huber|bisquare")
      ->group(fitting);
  app.add_option("--robust-constant", robust_constant,
                 "the tuning constant of --robust (default 1.345 for huber, "
                 "4.685 for bisquare)")
      ->type_name("C")
      ->group(fitting);
  app.add_option("--robust-steps", robust_steps,
                 "at most N reweighted fits (default 50)")
      ->type_name("N")
      ->group(fitting);
  app.add_option("--threads", threads,
                 "fit the series of --by or several --y on N threads, or take "
                 "one fit's passes over its data on N (default 0: all cores; "
                 "the results are the same bits on any number)")
      ->type_name("N")
      ->group(fitting);

  const char* evaluation = "Evaluation";
  auto* grid_opt =
      app.add_option("--grid", grid,
                     "evaluate the fit at N evenly spaced points over the data "
                     "range (written as they are computed)")
          ->type_name("N")
          ->group(evaluation);
  auto* eval_opt =
      app.add_option("--eval", o.eval_file,
                     "evaluate the fit at the points of FILE: its only "
                     "column, or the one its header names as the data's x "
                     "column (of the saved model with --load-model) or x")
          ->type_name("FILE")
          ->group(evaluation);
  // Both say where to evaluate, and one evaluation is written per run.
  grid_opt->excludes(eval_opt);
  app.add_option("--extrapolate", extrapolate,
                 "beyond the data range: linear (the tangent line at the "
                 "nearest end; default), cubic (the end cubic continued), "
                 "constant (the end value) or nan")
      ->type_name("HOW")
      ->group(evaluation);
  app.add_option("--deriv", deriv,
                 "evaluate these derivatives, orders 0..3 separated by commas "
                 "(default 0), one column each")
      ->type_name("K[,K]")
      ->group(evaluation);
  app.add_option("--band", band,
                 "pointwise Bayesian intervals at this level, 0 < LEVEL < 1: "
                 "columns se,lower,upper in --output and the evaluation, a "
                 "shaded band in --plot")
      ->type_name("LEVEL")
      ->group(evaluation);
  app.add_option("--eval-output", o.eval_output,
                 "where the evaluation goes (default: standard output)")
      ->type_name("FILE")
      ->group(evaluation);

  const char* outputs = "Outputs";
  app.add_option("--output", o.output,
                 "write x,y,w,fitted,residual,leverage (and robust_weight "
                 "with --robust) per data row, in input order ('-': standard "
                 "output); a row dropped by --na skip is a row of empty "
                 "fields, a row of a series that failed has empty fitted "
                 "fields")
      ->type_name("FILE")
      ->group(outputs);
  app.add_flag("--drop-skipped", o.drop_skipped,
               "leave the rows that were not fitted out of --output")
      ->group(outputs);
  app.add_option("--plot", o.plot,
                 "write an SVG figure: data with the fit, and the criterion "
                 "against spar; with several --y, one figure of their curves; "
                 "with --by, a folder that gets KEY.svg per series")
      ->type_name("FILE.svg|DIR")
      ->group(outputs);
  app.add_option("--json", o.json,
                 "write the summary as JSON (per series with --by; '-': "
                 "standard output)")
      ->type_name("FILE")
      ->group(outputs);
  app.add_option("--save-model", o.save_model,
                 "save the fitted spline (or, with --by, every series' spline) "
                 "as a versioned JSON document")
      ->type_name("FILE")
      ->group(outputs);
  app.add_flag("-q,--quiet", o.quiet, "do not print the summary")
      ->group(outputs);
  app.add_option("--load-model", o.load_model,
                 "evaluate a saved model instead of fitting: with --eval or "
                 "--grid, and --deriv, --band, --eval-output")
      ->type_name("MODEL")
      ->group("Saved models");
  bool help_flag = false;
  auto* help = app.add_flag("-h,--help", help_flag, "print this help and exit");
  help->group("Other");
  app.add_flag("--version", version, "print the version and exit")
      ->group("Other");
  app.add_flag("--man", man,
               "print the manual page (roff; kavor-fit.1 is made from it)")
      ->group("Other");
  app.add_flag("--markdown", markdown,
               "print the option reference as Markdown (docs/kavor-fit.md "
               "holds it)")
      ->group("Other");

  // Written by length and not as a format string, so a percent sign in an argument quoted by the
  // message is printed as it is.
  const auto report = [](const std::string& message) {
    const std::string line = "kavor-fit: " + message + " (see --help)\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
  parse_result result;
  // Failure is the starting assumption; the branches that print a requested text set 0.
  result.exit_status = 2;
  try {
    // Throws for values that do not convert, missing values and excluded pairs. These therefore
    // win over --help, whereas the checks made further down do not.
    app.parse(argc, argv);
    // Answered before the unknown arguments and the values are looked at, so "--help --na maybe"
    // still prints the help. When several of these flags are typed, the first tested here wins.
    if (help->count()) {
      std::cout << help_text(app) << std::flush;
      result.exit_status = 0;
      return result;
    }
    if (version) {
      std::printf("kavor-fit %d.%d.%d (libkavor %s), MIT licence\n",
                  KAVOR_VERSION_MAJOR, KAVOR_VERSION_MINOR, KAVOR_VERSION_PATCH,
                  kavor_version());
      result.exit_status = 0;
      return result;
    }
    if (man) {
      std::cout << man_page(app) << std::flush;
      result.exit_status = 0;
      return result;
    }
    if (markdown) {
      std::cout << markdown_reference(app) << std::flush;
      result.exit_status = 0;
      return result;
    }
    // CLI11 leaves the "--" itself among the remaining arguments, so the first one is passed over
    // and marks the change. In "-- a -b", a is taken as FILE and -b is reported as an unexpected
    // argument, not as an unknown option. Any other entry ends in an error, so the loop finishes
    // only when nothing is left over.
    bool options_ended = false;  // after "--" every argument is a FILE
    for (const std::string& extra : app.remaining()) {
      if (extra == "--" && !options_ended) {
        options_ended = true;
        continue;
      }
      // A lone "-" stands for standard input and is no option, hence the test of the size.
      if (extra.size() > 1 && extra[0] == '-' && !options_ended)
        throw usage_error(unknown_option(app, extra));
      throw usage_error("unexpected argument " + kavor::cli::quoted(extra) +
                        " (one input FILE is read)");
    }
    // Records what was typed under the long name, the spelling validate() asks for. Each option
    // with dashes needs a long name for this, since front() of an empty list is undefined. It must
    // come before validate(), whose tests depend on it.
    for (const CLI::Option* opt : app.get_options())
      if (opt->count() > 0)
        o.given.insert(
            opt->get_positional() ? "FILE" : "--" + opt->get_lnames().front());
    if (all_knots) o.fit.knots = knot_placement::all;
    if (fast) o.fit.search = search_method::fast;
    const std::optional<kavor::criterion> chosen =
        criterion_from_name(criterion);
    // A criterion that matches a target has a name that is recognised, but it is refused here
    // because it needs the number given with --df.
    if (!chosen || kavor::criterion_matches_target(*chosen))
      throw usage_error("--criterion " + excerpt(criterion) + ": expected " +
                        selectable_criteria(kavor::criterion_name, false));
    o.fit.selection = *chosen;
    if (na != "error" && na != "skip")
      throw usage_error("--na " + excerpt(na) + ": expected error or skip");
    const std::optional<extrapolation> how =
        extrapolation_from_name(extrapolate);
    if (!how)
      throw usage_error("--extrapolate " + excerpt(extrapolate) +
                        ": expected linear, cubic, constant or nan");
    o.extrapolate = *how;
    if (x_format != "auto" && x_format != "number" && x_format != "iso")
      throw usage_error("--x-format " + excerpt(x_format) +
                        ": expected auto, number or iso");
    // The test above leaves three possible texts, so the last branch can only mean auto. The
    // qualified name is needed because the local string x_format hides the type.
    o.read.x_read = x_format == "iso"      ? cli::x_format::iso
                    : x_format == "number" ? cli::x_format::number
                                           : cli::x_format::automatic;
    // Called after the criterion and the extrapolation are set and the names recorded, because it
    // reads the criterion from the settings and asks which options were typed. It also fills in
    // the band that the last check uses.
    validate(o, app, deriv, delimiter, na, knots, grid, threads, lambda, spar,
             df, sigma, band, robust, robust_constant, robust_steps,
             tie_tolerance);
    if (!o.has("--load-model")) validate_stream(o, knot_positions, knot_range);
    // Tested here rather than with the other combinations because it covers saved models too, for
    // which validate() returns early. The default, linear, passes.
    if (o.band && (o.extrapolate == extrapolation::cubic ||
                   o.extrapolate == extrapolation::constant))
      throw usage_error("--band with --extrapolate " + extrapolate +
                        ": intervals exist for the linear continuation "
                        "(or nan) only");
  } catch (const CLI::ParseError& e) {
    // CLI11's messages may run over several lines; turning the line ends into blanks keeps each
    // report on one line.
    std::string msg = e.what();
    for (char& c : msg)
      if (c == '\n') c = ' ';
    report(msg);
    return result;
  } catch (const usage_error& e) {
    report(e.what());
    return result;
  }
  // Reached when every check has passed, so a caller does not get settings that were refused
  // halfway.
  result.run = std::move(o);
  return result;
}

}  // namespace kavor::cli
