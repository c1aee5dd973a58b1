// Decode probability of one FT8 or FT4 station against SNR (in 2500 Hz): random standard
// message, start -1..+2 s (FT4: -0.3..+1.2 s), tone 0 at 200..3000 Hz, fresh noise per
// trial. Prints one table per mode and the SNR where the probability crosses 50 %.
// Usage: bench_ftx_sensitivity [trials per point, default 200]
#include "../tests/tools/ftx_generator.h"

#include "ftx/decode.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using tav::ftx::protocol;
namespace gen = tav::ftxgen;

// One row of the table: how many trials decoded the sent text, and how many decoded texts were
// something else.
struct point {
  double snr;
  int decoded;
  int falseDecodes;
};

std::vector<point> sweep(protocol p, double from, double to, int trials, std::uint64_t seed) {
  const bool ft8 = p == protocol::FT8;
  const int samples = ft8 ? 180000 : 90000;
  const double sigma = 0.02;
  gen::noiseSource random(seed);
  std::vector<point> points;
  // Steps down 2 dB at a time and includes the end point despite rounding drift; -10 to -22 gives
  // seven points.
  for (double snr = from; snr >= to - 1e-9; snr -= 2) {
    point pt{snr, 0, 0};
    // Every trial draws its message, start time and frequency from the one seeded source, so the
    // same seed and trial count repeat the sweep.
    for (int t = 0; t < trials; ++t) {
      const std::string text = gen::randomMessage(random);
      const double start = ft8 ? -1.0 + 3.0 * random.uniform() : -0.3 + 1.5 * random.uniform();
      const double frequency = 200.0 + 2800.0 * random.uniform();
      const auto slot =
          gen::makeSlot({{text, frequency, start, snr}}, p, samples, sigma, random.rng());
      bool found = false;
      for (const auto& m : tav::ftx::DecodeMode(slot, ft8 ? "FT8" : "FT4")) {
        if (m.Text == text)
          found = true;
        else {
          ++pt.falseDecodes;
          if (std::getenv("FTX_SHOW_FALSE"))
            std::fprintf(stderr, "sent %s, decoded %s\n", text.c_str(), m.Text.c_str());
        }
      }
      // A trial counts once however many times the sent text is decoded; every other decoded text
      // adds a false decode, printed to stderr when FTX_SHOW_FALSE is set.
      pt.decoded += found;
    }
    points.push_back(pt);
  }
  return points;
}

void report(const char* name, const std::vector<point>& points, int trials) {
  std::printf("\n%s, %d trials per point\n\n| SNR (dB) | decoded | probability | false decodes |\n"
              "|---:|---:|---:|---:|\n",
              name, trials);
  for (const auto& p : points)
    std::printf("| %.0f | %d | %.2f | %d |\n", p.snr, p.decoded,
                static_cast<double>(p.decoded) / trials, p.falseDecodes);
  // Prints a crossing for each adjacent pair where the probability drops from at least 0.5 to
  // below it: 0.8 at -14 dB and 0.3 at -16 dB give -14 + 0.3 / 0.5 × (-2) = -15.2 dB.
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double a = static_cast<double>(points[i - 1].decoded) / trials;
    const double b = static_cast<double>(points[i].decoded) / trials;
    if (a >= 0.5 && b < 0.5) {
      const double crossing =
          points[i - 1].snr + (a - 0.5) / (a - b) * (points[i].snr - points[i - 1].snr);
      std::printf("\n50 %% crossing (linear between points): %.1f dB\n", crossing);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  // The first argument, if present, sets the trials per point for both modes; the seeds are fixed
  // per mode.
  const int trials = argc > 1 ? std::atoi(argv[1]) : 200;
  report("FT8", sweep(protocol::FT8, -10, -22, trials, 8008), trials);
  report("FT4", sweep(protocol::FT4, -8, -18, trials, 4004), trials);
  return 0;
}
