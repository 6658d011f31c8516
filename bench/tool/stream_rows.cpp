// Prints n rows "x,y" of a noisy curve to standard output, for the streamed
// fit's benchmark (bench/tool/stream.py): x uniform on [0, 10] in input
// order (not sorted), y = sin(x) + 0.3 * noise, each in the shortest text
// that reads back, with a header. Fast enough to feed kavor-fit --stream
// 1e9 rows on the fly.
//   kavor_stream_rows N [SEED]
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint64_t next(std::uint64_t& s) {  // splitmix64
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double uniform(std::uint64_t& s) { return double(next(s) >> 11) * 0x1p-53; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kavor_stream_rows N [SEED]\n", stderr);
    return 2;
  }
  const unsigned long long n = std::strtoull(argv[1], nullptr, 10);
  std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 24;
  std::string out = "x,y\n";
  char b[64];
  for (unsigned long long i = 0; i < n; ++i) {
    const double x = 10.0 * uniform(seed);
    // A sum of four uniforms: noise of variance 1/3, smooth enough.
    const double e =
        uniform(seed) + uniform(seed) + uniform(seed) + uniform(seed) - 2.0;
    const double y = std::sin(x) + 0.3 * std::sqrt(3.0) * e;
    char* p = std::to_chars(b, b + 32, x).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 32, y).ptr;
    *p++ = '\n';
    out.append(b, p);
    if (out.size() > (1 << 20)) {
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
        return 1;
      out.clear();
    }
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
