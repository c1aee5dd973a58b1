// The spectral front end: one slot of 12 kHz samples becomes a waterfall of quantised
// magnitudes, two rows per symbol and two columns per tone spacing.
#pragma once

#include "ftx/ftx_protocol.h"

#include <cstdint>
#include <vector>

struct kiss_fftr_state;

namespace tav::ftx {

struct monitorConfig {
  float minFrequency = 100.0f;
  float maxFrequency = 3500.0f;
  int sampleRate = 12000;
  int timeOversampling = 2;
  int freqOversampling = 2;
  ftx::protocol protocol = ftx::protocol::FT8;
};

// Cell (t, s, f, b) is at ((t * timeOversampling + s) * freqOversampling + f) * numBins + b;
// a value v stands for v * 0.5 - 120 dB.
struct waterfall {
  int maxBlocks = 0;
  int numBlocks = 0;
  int numBins = 0;
  int timeOversampling = 0;
  int freqOversampling = 0;
  std::vector<std::uint8_t> mag;
  int blockStride = 0;
  ftx::protocol protocol = ftx::protocol::FT8;
};

struct spectrumMonitor {
  float symbolPeriod = 0;
  int blockSize = 0;
  int subBlockSize = 0;
  int fftSize = 0;
  float fftNormaliser = 0;
  int minBin = 0; // lowest tone bin, inclusive
  int maxBin = 0; // highest tone bin, exclusive
  std::vector<float> window;
  std::vector<float> frame;   // raw samples of the last fftSize samples
  std::vector<float> scratch; // windowed frame, FFT input
  void* fftMemory = nullptr;  // KISS FFT plan, in memory sized by the library
  kiss_fftr_state* fftPlan = nullptr;
  std::vector<float> spectrum; // fftSize/2 + 1 complex bins, interleaved
  ftx::waterfall wf;
};

inline constexpr float ft8SymbolPeriod = 0.160f;
inline constexpr float ft4SymbolPeriod = 0.048f;
inline constexpr float ft8SlotTime = 15.0f;
inline constexpr float ft4SlotTime = 7.5f;

spectrumMonitor monitorBuild(const monitorConfig& config);
// Appends one block (exactly blockSize samples) as timeOversampling rows; ignored once
// the waterfall is full.
void monitorProcess(spectrumMonitor& monitor, const float* block);
// Feeds a whole slot: consecutive blocks, the last one padded with zeros; blocks past the
// waterfall's capacity are offered and ignored.
void monitorFeedSlot(spectrumMonitor& monitor, const float* samples, int count);
void monitorFree(spectrumMonitor& monitor);

} // namespace tav::ftx
