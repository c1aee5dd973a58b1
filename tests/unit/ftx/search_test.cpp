// Candidate search (scores, the fixed-size heap, scan range), soft values and the CRC.
#include "ftx_test_support.h"

#include "ftx/candidates.h"
#include "ftx/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tav::ftx {
namespace {

waterfall emptyWaterfall(protocol p, int samples) {
  monitorConfig config;
  config.protocol = p;
  spectrumMonitor m = monitorBuild(config);
  std::vector<float> silence(samples, 0.0f);
  monitorFeedSlot(m, silence.data(), samples);
  waterfall wf = m.wf;
  monitorFree(m);
  return wf;
}

std::size_t cellOf(const waterfall& wf, const syncCandidate& c, int position, int tone) {
  return static_cast<std::size_t>(
      (((c.timeOffset + position) * wf.timeOversampling + c.timeSub) * wf.freqOversampling +
       c.freqSub) *
          wf.numBins +
      c.freqOffset + tone);
}

// Sets the Costas cells of an FT8 candidate (where they fall inside the waterfall).
void paintFT8Sync(waterfall& wf, const syncCandidate& c, std::uint8_t first, std::uint8_t rest) {
  const int starts[3] = {0, 36, 72};
  for (int g = 0; g < 3; ++g) {
    for (int k = 0; k < 7; ++k) {
      const int a = c.timeOffset + starts[g] + k;
      if (a < 0 || a >= wf.numBlocks) continue;
      wf.mag[cellOf(wf, c, starts[g] + k, ftxdata::ft8Costas[k])] = g == 0 ? first : rest;
    }
  }
}

syncCandidate at(int timeOffset, int freqOffset, int score = 0) {
  syncCandidate c;
  c.timeOffset = static_cast<std::int16_t>(timeOffset);
  c.freqOffset = static_cast<std::int16_t>(freqOffset);
  c.score = static_cast<std::int16_t>(score);
  return c;
}

// Group 0 at 40 and groups 1, 2 at 100 over zeros: every contrast is the sync cell's own
// value, so the score is the weighted mean and shows which positions were counted.
TEST(FtxSearch, ScoresCountOnlyPositionsInsideTheWaterfall) {
  waterfall wf = emptyWaterfall(protocol::FT8, 180000);
  const syncCandidate early = at(-3, 100);
  const syncCandidate earliest = at(-10, 300);
  const syncCandidate whole = at(5, 450);
  for (const auto& c : {early, earliest, whole})
    paintFT8Sync(wf, c, 40, 100);
  // -3: group 0 gives 13 contrasts (positions 3-6, no earlier neighbour of position 3),
  // groups 1 and 2 give 25 each
  EXPECT_EQ(syncScore(wf, early), (40 * 13 + 100 * 50) / 63);
  // -10: nothing of group 0 is inside
  EXPECT_EQ(syncScore(wf, earliest), 100);
  EXPECT_EQ(syncScore(wf, whole), (40 * 25 + 100 * 50) / 75);
}

TEST(FtxSearch, SoftValuesBeforeTheFirstBlockAreZero) {
  waterfall wf = emptyWaterfall(protocol::FT8, 180000);
  for (std::size_t i = 0; i < wf.mag.size(); ++i)
    wf.mag[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  float values[codeBits];
  ASSERT_TRUE(softValues(wf, at(-10, 200), values));
  // data positions 7-9 fall on blocks -3..-1: nine values of 0
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(values[i], 0.0f) << i;
  EXPECT_NE(values[9], 0.0f);
  // normalised to a variance of 24
  double sum = 0, squares = 0;
  for (float v : values) {
    sum += v;
    squares += double(v) * v;
  }
  EXPECT_NEAR(squares / codeBits - (sum / codeBits) * (sum / codeBits), 24.0, 0.01);
  // a candidate lying wholly outside has no usable values
  EXPECT_FALSE(softValues(wf, at(200, 200), values));
}

TEST(FtxSearch, HeapKeepsTheBestWithFirstFoundTiesAndSortsBestFirst) {
  candidateHeap heap;
  heap.capacity = 140;
  for (int i = 0; i < 139; ++i)
    candidateHeapOffer(heap, at(i, 0, 50));
  for (int i = 0; i < 10; ++i)
    candidateHeapOffer(heap, at(i, 1, 30)); // ties: first stays
  ASSERT_EQ(heap.items.size(), 140u);
  auto weakest = std::min_element(heap.items.begin(), heap.items.end(),
                                  [](auto& a, auto& b) { return a.score < b.score; });
  EXPECT_EQ(weakest->score, 30);
  EXPECT_EQ(weakest->timeOffset, 0);
  EXPECT_EQ(weakest->freqOffset, 1);
  candidateHeapOffer(heap, at(0, 2, 30)); // equal to the weakest kept: discarded
  candidateHeapOffer(heap, at(0, 3, 70)); // better: replaces the weakest
  candidateHeapSort(heap);
  ASSERT_EQ(heap.items.size(), 140u);
  EXPECT_EQ(heap.items.front().score, 70);
  for (std::size_t i = 1; i < heap.items.size(); ++i) {
    EXPECT_EQ(heap.items[i].score, 50);
  }
}

TEST(FtxSearch, HeapOfManyScoresKeepsExactlyTheTop140) {
  candidateHeap heap;
  heap.capacity = 140;
  std::vector<int> scores;
  for (int i = 0; i < 1000; ++i)
    scores.push_back((i * 7919) % 613);
  for (int i = 0; i < 1000; ++i)
    candidateHeapOffer(heap, at(i, 0, scores[i]));
  candidateHeapSort(heap);
  std::sort(scores.rbegin(), scores.rend());
  ASSERT_EQ(heap.items.size(), 140u);
  for (int i = 0; i < 140; ++i)
    EXPECT_EQ(heap.items[i].score, scores[i]) << i;
}

// 60,000 FT4 samples make 105 blocks: time offsets -10..9 are scanned, 10 is not.
TEST(FtxSearch, ShortFT4SlotScansOnlyUpToOffsetNine) {
  waterfall wf = emptyWaterfall(protocol::FT4, 60000);
  ASSERT_EQ(wf.numBlocks, 105);
  const int starts[4] = {1, 34, 67, 100};
  for (auto [offset, freq] : {std::pair{9, 20}, std::pair{10, 80}}) {
    const syncCandidate c = at(offset, freq);
    for (int g = 0; g < 4; ++g) {
      for (int k = 0; k < 4; ++k) {
        if (offset + starts[g] + k < wf.numBlocks)
          wf.mag[cellOf(wf, c, starts[g] + k, ftxdata::ft4Costas[g][k])] = 120;
      }
    }
    EXPECT_GE(syncScore(wf, c), 100);
  }
  const auto found = findCandidates(wf, 140, 10);
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                          [](auto& c) { return c.timeOffset == 9 && c.freqOffset == 20; }));
  for (const auto& c : found) {
    EXPECT_GE(c.timeOffset, -10);
    EXPECT_LE(c.timeOffset, 9);
  }
}

// FT4 computes the CRC over the scrambled message: the check runs on the bits as
// received, the XOR vector comes after it.
TEST(FtxSearch, FT4CRCIsCheckedBeforeUnscrambling) {
  const auto vectors = ftxtest::loadVectors();
  for (const auto& v : vectors["ft4"]) {
    const auto message = ftxtest::payloadFromBits(v["bits77"]);
    const auto codeword = ftxgen::encodeBits(message, protocol::FT4);
    const auto received = checkCRC(codeword.data());
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(ftxtest::bitsOf(*received), v["bits77_scrambled"].get<std::string>());
    // unscrambling first breaks the check
    auto unscrambled = codeword;
    for (int i = 0; i < 77; ++i)
      unscrambled[i] = ftxtest::bitsOf(message)[i] == '1';
    EXPECT_FALSE(checkCRC(unscrambled.data()).has_value());
  }
}

TEST(FtxSearch, BeliefPropagationCorrectsErrorsAndRejectsNoise) {
  const auto payload = ftxgen::packMessage("K1ABC W9XYZ EN37");
  const auto codeword = ftxgen::encodeBits(*payload, protocol::FT8);
  float values[codeBits];
  for (int i = 0; i < codeBits; ++i)
    values[i] = codeword[i] ? 4.0f : -4.0f;
  for (int i : {3, 50, 97, 140})
    values[i] = -values[i] * 0.5f; // four wrong bits
  std::uint8_t bits[codeBits];
  ASSERT_TRUE(beliefPropagation(values, 30, bits));
  EXPECT_TRUE(std::equal(bits, bits + codeBits, codeword.begin()));
  ftxgen::noiseSource noise(7);
  for (float& v : values)
    v = static_cast<float>(noise.gaussian() * 5);
  EXPECT_FALSE(beliefPropagation(values, 30, bits));
}

} // namespace
} // namespace tav::ftx
