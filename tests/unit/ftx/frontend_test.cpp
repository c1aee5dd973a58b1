// The spectral front end: derived sizes, block counts, quantisation of known levels.
#include "ftx/candidates.h"
#include "ftx/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tav::ftx {
namespace {

// Builds a monitor with the default configuration for protocol p and feeds the whole buffer as one
// slot; the monitor is returned by value, and every caller must pass it to monitorFree.
spectrumMonitor feed(protocol p, const std::vector<float>& samples) {
  monitorConfig config;
  config.protocol = p;
  spectrumMonitor m = monitorBuild(config);
  monitorFeedSlot(m, samples.data(), static_cast<int>(samples.size()));
  return m;
}

// Worked FT8 row: a 1920-sample block is 0.16 s at 12000 Hz, the FFT is twice that, numBins is 561
// - 16 = 545, a block's stride is 2 time sub-blocks x 2 frequency sub-bins x 545 = 2180, and 93 x
// 2180 = 202,740 bytes. FT4 works the same way: 165 x 4 = 660 and 156 x 660 = 102,960.
TEST(FtxFrontEnd, DerivedSizesOfBothProtocols) {
  struct row {
    protocol p;
    int blockSize, subBlock, fftSize, minBin, maxBin, numBins, maxBlocks, stride, bytes;
  };
  const row rows[] = {{protocol::FT8, 1920, 960, 3840, 16, 561, 545, 93, 2180, 202740},
                      {protocol::FT4, 576, 288, 1152, 4, 169, 165, 156, 660, 102960}};
  for (const auto& r : rows) {
    monitorConfig config;
    config.protocol = r.p;
    spectrumMonitor m = monitorBuild(config);
    EXPECT_EQ(m.blockSize, r.blockSize);
    EXPECT_EQ(m.subBlockSize, r.subBlock);
    EXPECT_EQ(m.fftSize, r.fftSize);
    EXPECT_EQ(m.minBin, r.minBin);
    EXPECT_EQ(m.maxBin, r.maxBin);
    EXPECT_EQ(m.wf.numBins, r.numBins);
    EXPECT_EQ(m.wf.maxBlocks, r.maxBlocks);
    EXPECT_EQ(m.wf.blockStride, r.stride);
    EXPECT_EQ(m.wf.mag.size(), static_cast<std::size_t>(r.bytes));
    monitorFree(m);
  }
}

// Full and short slots: the block count, and that samples past the capacity never matter.
TEST(FtxFrontEnd, BlockCountsOfFullAndShortSlots) {
  struct row {
    protocol p;
    int samples;
    int blocks;
  };
  // The full slots of both protocols reach the maxBlocks of the test above, 93 and 156; the short
  // ones stop earlier.
  const row rows[] = {{protocol::FT8, 180000, 93},
                      {protocol::FT8, 156000, 82},
                      {protocol::FT4, 90000, 156},
                      {protocol::FT4, 60000, 105}};
  for (const auto& r : rows) {
    std::vector<float> samples(r.samples, 0.0f);
    spectrumMonitor m = feed(r.p, samples);
    EXPECT_EQ(m.wf.numBlocks, r.blocks) << r.samples;
    monitorFree(m);
  }
  // FT8 reads 93 x 1920 = 178,560 samples: noise in the last 1,440 changes nothing
  std::vector<float> quiet(180000, 0.0f);
  std::vector<float> tail = quiet;
  // 178,560 is 93 x 1920, so the alternating full-swing samples fill only the part of the slot
  // that no block reads.
  for (int i = 178560; i < 180000; ++i)
    tail[i] = (i % 2) ? 0.9f : -0.9f;
  spectrumMonitor a = feed(protocol::FT8, quiet);
  spectrumMonitor b = feed(protocol::FT8, tail);
  // The whole quantised waterfalls are compared byte for byte, so any influence of the tail would
  // show.
  EXPECT_EQ(a.wf.mag, b.wf.mag);
  monitorFree(a);
  monitorFree(b);
}

TEST(FtxFrontEnd, SilenceStoresZeroEverywhereAndGivesNoCandidates) {
  for (protocol p : {protocol::FT8, protocol::FT4}) {
    spectrumMonitor m = feed(p, std::vector<float>(p == protocol::FT8 ? 180000 : 90000, 0.0f));
    EXPECT_TRUE(std::all_of(m.wf.mag.begin(), m.wf.mag.end(), [](auto v) { return v == 0; }));
    // Silence leaves no sync contrast to score, so the search with the same limits as the search
    // tests returns nothing.
    EXPECT_TRUE(findCandidates(m.wf, 140, 10).empty());
    monitorFree(m);
  }
}

// A full-scale 1000 Hz sine sits on FT8 tone bin 160, sub-bin 0: -6.02 dB, stored as 227.
TEST(FtxFrontEnd, FullScaleSineAtABinCentreReads227) {
  // The bin spacing is 12000 / 1920 = 6.25 Hz, so 1000 Hz is 160 bins up from 0 and falls exactly
  // on a bin centre.
  std::vector<float> samples(180000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 12000.0));
  spectrumMonitor m = feed(protocol::FT8, samples);
  const waterfall& wf = m.wf;
  // Rows are laid out block, then time sub-block, then frequency sub-bin, then bin, and bins are
  // stored from minBin 16 onward.
  auto cell = [&](int t, int s, int f, int bin) {
    return wf.mag[((t * 2 + s) * 2 + f) * wf.numBins + (bin - 16)];
  };
  // Sampling every seventh row from row 2 skips the first rows, whose window reaches back before
  // the slot.
  for (int t = 2; t < wf.numBlocks; t += 7) {
    EXPECT_EQ(cell(t, 0, 0, 160), 227) << t;
    EXPECT_EQ(cell(t, 1, 0, 160), 227) << t;
    // Bin 400 is 400 x 6.25 = 2500 Hz.
    EXPECT_LT(cell(t, 0, 0, 400), 100) << t; // 1500 Hz away
  }
  // the first row holds only one sub-block of signal
  EXPECT_LT(cell(0, 0, 0, 160), cell(0, 1, 0, 160));
  EXPECT_LT(cell(0, 0, 0, 160), 227);
  monitorFree(m);
}

} // namespace
} // namespace tav::ftx
