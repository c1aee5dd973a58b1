/*
 * Turns one slot of samples into message results. DecodeMode checks the mode and the sample count.
 * tav_decode then builds a spectrum monitor, feeds the slot into its waterfall and ranks sync
 * candidates, trying them best first. Each candidate that passes belief propagation, the CRC and
 * unpacking becomes a result, with its frequency and time converted from waterfall steps, unless
 * it repeats one already kept. The monitor is freed before returning.
 */
#include "ftx/decode.h"

#include "ftx/candidates.h"
#include "ftx/monitor.h"
#include "ftx/unpack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tav::ftx {

namespace {

constexpr int candidateCapacity = 140;
constexpr int minimumScore = 10;
constexpr int maxIterations = 30;
constexpr float duplicateSpacingHz = 30.0f;

} // namespace

// A linear scan over the kept results that ignores the time offset; the spacing test is strict, so
// the same text at 1000 Hz and 1029.9 Hz is a duplicate while 1030 Hz is not.
bool isDuplicate(const decodeResult* kept, int count, const decodeResult& candidate) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(kept[i].text, candidate.text) == 0 &&
        std::fabs(kept[i].frequency - candidate.frequency) < duplicateSpacingHz)
      return true;
  }
  return false;
}

int tav_decode(const float* samples, int count, int modeCode, decodeResult* results, int maximum) {
  if (modeCode != ft8ModeCode && modeCode != ft4ModeCode) return 0;
  monitorConfig config;
  config.protocol = modeCode == ft8ModeCode ? protocol::FT8 : protocol::FT4;
  spectrumMonitor monitor = monitorBuild(config);

  monitorFeedSlot(monitor, samples, count);

  const waterfall& wf = monitor.wf;
  const auto candidates = findCandidates(wf, candidateCapacity, minimumScore);
  int kept = 0;
  if (!candidates.empty() && maximum > 0) {
    std::string text;
    for (const syncCandidate& c : candidates) {
      // Once the output is full, the remaining weaker candidates are not decoded at all.
      if (kept >= maximum) break;
      const auto payload = decodeCandidate(wf, c, maxIterations);
      if (!payload) continue;
      decodeResult result{};
      if (unpackMessage(*payload, text) != unpackOK) continue;
      // result was zero-initialised and at most 34 bytes are copied, so the text stays terminated
      // and longer messages are cut short.
      std::memcpy(result.text, text.data(), std::min(text.size(), sizeof(result.text) - 1));
      const float freqSub = static_cast<float>(c.freqSub) / static_cast<float>(wf.freqOversampling);
      const float timeSub = static_cast<float>(c.timeSub) / static_cast<float>(wf.timeOversampling);
      // Whole tone bins plus the fractional sub-bin, divided by the symbol period: if minBin is
      // 16, freqOffset 100 with freqSub 1 of 2 gives (116 + 0.5) / 0.16 = 728.125 Hz.
      result.frequency =
          (freqSub + static_cast<float>(c.freqOffset + monitor.minBin)) / monitor.symbolPeriod;
      // For FT8, timeOffset -2 with timeSub 1 of 2 gives (-2 + 0.5) × 0.16 = -0.24 s.
      result.offset = (timeSub + static_cast<float>(c.timeOffset)) * monitor.symbolPeriod;
      result.score = c.score;
      // Candidates arrive best first, so of two copies of one transmission the higher-scoring one
      // is kept.
      if (isDuplicate(results, kept, result)) continue;
      results[kept++] = result;
    }
  }
  monitorFree(monitor);
  return kept;
}

std::vector<Message> DecodeMode(const std::vector<float>& samples, std::string_view mode) {
  int code = 0;
  int most = 0;
  if (mode == "FT8") {
    code = ft8ModeCode;
    most = ft8MostSamples;
  } else if (mode == "FT4") {
    code = ft4ModeCode;
    most = ft4MostSamples;
  } else {
    return {};
  }
  const int count = static_cast<int>(samples.size());
  if (samples.size() < static_cast<std::size_t>(fewestDecodeSamples) ||
      samples.size() > static_cast<std::size_t>(most))
    return {};
  decodeResult results[mostResults];
  const int n = tav_decode(samples.data(), count, code, results, mostResults);
  std::vector<Message> messages;
  messages.reserve(n);
  for (int i = 0; i < n; ++i) {
    messages.push_back(
        Message{results[i].text, results[i].frequency, results[i].offset, results[i].score});
  }
  return messages;
}

} // namespace tav::ftx
