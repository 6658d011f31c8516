// kavor-fit's input and output rates, each timed against a peer in the same
// benchmark (the two alternate, one pair per repetition), two of them held
// to a goal; the counters hold the medians, which bench/table.py prints with
// the ratio of our figure to the goal:
//   target/parse    read_csv on the CSV text of the benchmark data (x,y in
//                   the shortest form, 39 MB at n = 1e6) from memory, on
//                   kavor-fit's threads, in MB/s (goal 500); peer:
//                   std::from_chars over the same text, number after number,
//                   on one thread
//   target/parse_1  the same on one thread (for reference)
//   target/format   write_observations (--output) into a sink that drops the
//                   text, on one thread, in million numbers per second (goal
//                   10 per core); peer: std::to_chars (shortest) of the same
//                   numbers
//   target/format_threads  the same on kavor-fit's threads (for reference)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "csv_reader.hpp"
#include "csv_tables.hpp"
#include "number_text.hpp"
#include "problems.hpp"
#include "series.hpp"
#include "worker_pool.hpp"

namespace kavor_bench {
namespace {

constexpr int repetitions = 7;
constexpr int n = 1'000'000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Runs ours and the peer alternately and reports `amount` per second of
// each, in `unit`, and the goal for ours when it has one (goal > 0).
void rate_against(benchmark::State& state, const std::string& label,
                  double amount, double unit, double goal,
                  const std::function<void()>& ours,
                  const std::function<void()>& peer) {
  std::vector<double> to, tp;
  for (auto _ : state)
    for (int r = 0; r < repetitions; ++r)
      for (int k = 0; k < 2; ++k) {
        const bool first_peer = (r + k) % 2 == 0;
        (first_peer ? tp : to).push_back(seconds(first_peer ? peer : ours));
      }
  state.counters["figure"] = amount / median(to) / unit;
  state.counters["peer"] = amount / median(tp) / unit;
  if (goal > 0) state.counters["goal"] = goal;
  state.SetLabel(label);
}

// The benchmark data as kavor-fit reads them.
const std::string& csv_text() {
  static const std::string text = [] {
    const sample& d = data(n);
    std::string t = "x,y\n";
    char line[2 * kavor::cli::max_number_text + 2];
    for (std::size_t i = 0; i < d.x.size(); ++i) {
      char* p = kavor::cli::write_number(line, d.x[i]);
      *p++ = ',';
      p = kavor::cli::write_number(p, d.y[i]);
      *p++ = '\n';
      t.append(line, p);
    }
    return t;
  }();
  return text;
}

// The text as an input stream, read in place.
class memory_stream : public std::streambuf {
 public:
  explicit memory_stream(const std::string& s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

void parse(benchmark::State& state, unsigned threads, double goal) {
  const std::string& text = csv_text();
  std::size_t rows = 0;
  double sum = 0.0;
  const std::string label = "MB/s on " + std::to_string(threads) +
                            " thread(s); peer: from_chars over the text, one "
                            "thread";
  rate_against(
      state, label, double(text.size()), 1e6, goal,
      [&] {
        memory_stream buffer(text);
        std::istream in(&buffer);
        kavor::cli::read_options o;
        o.threads = threads;
        rows = kavor::cli::read_csv(in, "bench", o).x.size();
      },
      [&] {
        const char* p = text.data() + 4;
        const char* const end = text.data() + text.size();
        double v = 0.0;
        for (; p < end; ++p) {
          p = std::from_chars(p, end, v).ptr;
          sum += v;
        }
        benchmark::DoNotOptimize(sum);
      });
  if (rows != std::size_t(n)) state.SkipWithError("rows lost");
}

class dropping_sink final : public kavor::cli::text_sink {
 public:
  void write(std::string_view text) override { bytes += text.size(); }
  std::size_t bytes = 0;
};

void format(benchmark::State& state, unsigned threads, double goal) {
  const sample& s = data(n);
  kavor::cli::dataset d;
  d.x = s.x;
  d.y = s.y;
  kavor::fit_options o;
  o.search = kavor::search_method::fast;
  const std::vector<kavor::cli::fitted_series> fits =
      kavor::cli::fit_whole(d, o);
  const kavor::smoothing_spline& fit = *fits[0].spline;
  const std::vector<const double*> columns = {d.x.data(),
                                              d.y.data(),
                                              s.w.data(),
                                              fit.fitted().data(),
                                              fit.residuals().data(),
                                              fit.leverages().data()};
  std::vector<char> out(n * (kavor::cli::max_number_text + 1));
  const std::string label =
      "million numbers/s on " + std::to_string(threads) +
      " thread(s); peer: std::to_chars of the same numbers, one thread";
  rate_against(
      state, label, double(columns.size()) * n, 1e6, goal,
      [&] {
        dropping_sink sink;
        kavor::cli::write_observations(sink, d, fits, false, std::nullopt,
                                       false, threads);
        benchmark::DoNotOptimize(sink.bytes);
      },
      [&] {
        for (const double* c : columns) {
          char* p = out.data();
          for (int i = 0; i < n; ++i) {
            p = std::to_chars(p, out.data() + out.size(), c[i]).ptr;
            *p++ = ',';
          }
          benchmark::DoNotOptimize(out.data());
        }
      });
}

void register_rate(const char* name,
                   void (*body)(benchmark::State&, unsigned, double),
                   unsigned threads, double goal) {
  benchmark::RegisterBenchmark(name,
                               [body, threads, goal](benchmark::State& state) {
                                 body(state, threads, goal);
                               })
      ->ArgName("n")
      ->Arg(n)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

[[maybe_unused]] const bool registered = [] {
  const unsigned threads = kavor::cli::io_threads();
  register_rate("target/parse", parse, threads, 500.0);
  register_rate("target/parse_1", parse, 1, 0.0);
  register_rate("target/format", format, 1, 10.0);
  register_rate("target/format_threads", format, threads, 0.0);
  return true;
}();

}  // namespace
}  // namespace kavor_bench
