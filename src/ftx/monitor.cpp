/*
 * Turns a slot of audio into the quantised waterfall that the candidate search reads. monitorBuild
 * sizes everything from the protocol's symbol period and allocates the FFT plan and a waterfall
 * for the whole slot. monitorProcess slides each block into a frame, windows and transforms it,
 * and writes one row per time sub-step and frequency sub-bin. monitorFeedSlot splits a slot into
 * blocks. monitorFree releases the plan memory and the buffers, so it is called last.
 */
#include "ftx/monitor.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace tav::ftx {

spectrumMonitor monitorBuild(const monitorConfig& config) {
  spectrumMonitor m;
  const bool ft8 = config.protocol == protocol::FT8;
  m.symbolPeriod = ft8 ? ft8SymbolPeriod : ft4SymbolPeriod;
  const float slotTime = ft8 ? ft8SlotTime : ft4SlotTime;
  // Single-precision products truncated toward zero, as the sizes are defined.
  m.blockSize = static_cast<int>(static_cast<float>(config.sampleRate) * m.symbolPeriod);
  m.subBlockSize = m.blockSize / config.timeOversampling;
  m.fftSize = m.blockSize * config.freqOversampling;
  m.fftNormaliser = 2.0f / static_cast<float>(m.fftSize);
  m.minBin = static_cast<int>(config.minFrequency * m.symbolPeriod);
  m.maxBin = static_cast<int>(config.maxFrequency * m.symbolPeriod) + 1;

  const int n = m.fftSize;
  constexpr float pi = 3.14159265358979323846f;
  m.window.resize(n);
  for (int i = 0; i < n; ++i) {
    const float s = std::sin(pi * static_cast<float>(i) / static_cast<float>(n));
    // The sin² window also carries the 2/fftSize normaliser, so no separate scaling pass is needed
    // per frame.
    m.window[i] = s * s * m.fftNormaliser;
  }
  m.frame.assign(n, 0.0f);
  m.scratch.assign(n, 0.0f);
  m.spectrum.assign(2 * (n / 2 + 1), 0.0f);

  // The library tells how much memory a forward plan needs; we own that memory.
  std::size_t planBytes = 0;
  // The first call only reports the plan size; the second builds the plan in our memory.
  // monitorProcess does nothing while fftPlan is null.
  kiss_fftr_alloc(n, 0, nullptr, &planBytes);
  m.fftMemory = std::malloc(planBytes);
  m.fftPlan = kiss_fftr_alloc(n, 0, m.fftMemory, &planBytes);

  waterfall& wf = m.wf;
  // Whole symbols per slot, truncated: 15 / 0.16 gives 93 blocks for FT8.
  wf.maxBlocks = static_cast<int>(slotTime / m.symbolPeriod);
  wf.numBlocks = 0;
  wf.numBins = m.maxBin - m.minBin;
  wf.timeOversampling = config.timeOversampling;
  wf.freqOversampling = config.freqOversampling;
  wf.blockStride = config.timeOversampling * config.freqOversampling * wf.numBins;
  wf.mag.assign(static_cast<std::size_t>(wf.maxBlocks) * wf.blockStride, 0);
  wf.protocol = config.protocol;
  return m;
}

void monitorProcess(spectrumMonitor& m, const float* block) {
  waterfall& wf = m.wf;
  if (wf.numBlocks >= wf.maxBlocks || m.fftPlan == nullptr) return;
  const int n = m.fftSize;
  const int sub = m.subBlockSize;
  auto* bins = reinterpret_cast<kiss_fft_cpx*>(m.spectrum.data());
  for (int s = 0; s < wf.timeOversampling; ++s) {
    std::memmove(m.frame.data(), m.frame.data() + sub, sizeof(float) * (n - sub));
    std::memcpy(m.frame.data() + (n - sub), block + s * sub, sizeof(float) * sub);
    for (int i = 0; i < n; ++i)
      m.scratch[i] = m.frame[i] * m.window[i];
    kiss_fftr(m.fftPlan, m.scratch.data(), bins);

    for (int f = 0; f < wf.freqOversampling; ++f) {
      std::uint8_t* row =
          wf.mag.data() + static_cast<std::size_t>(
                              (wf.numBlocks * wf.timeOversampling + s) * wf.freqOversampling + f) *
                              wf.numBins;
      for (int b = m.minBin; b < m.maxBin; ++b) {
        // The FFT spans freqOversampling blocks, so its bins are freqOversampling times finer than
        // the tone spacing; sub-bin f of tone b is bin b * freqOversampling + f.
        const kiss_fft_cpx x = bins[b * wf.freqOversampling + f];
        // The 1e-12 floor keeps log10 away from zero. Then 2 × dB + 240 maps -120 dB to 0 and -60
        // dB to 120, and anything above 7.5 dB clips at 255.
        const float level = 10.0f * std::log10(x.r * x.r + x.i * x.i + 1e-12f);
        const float scaled = 2.0f * level + 240.0f;
        int value = scaled <= 0.0f ? 0 : static_cast<int>(scaled);
        if (value > 255) value = 255;
        row[b - m.minBin] = static_cast<std::uint8_t>(value);
      }
    }
  }
  wf.numBlocks += 1;
}

void monitorFeedSlot(spectrumMonitor& m, const float* samples, int count) {
  // Refilled with zeros on every pass so that the last, short block is padded.
  float block[1920];
  for (int start = 0; start < count; start += m.blockSize) {
    std::fill(std::begin(block), std::end(block), 0.0f);
    const int length = std::min(m.blockSize, count - start);
    std::copy(samples + start, samples + start + length, block);
    monitorProcess(m, block);
  }
}

void monitorFree(spectrumMonitor& m) {
  std::free(m.fftMemory);
  m.fftMemory = nullptr;
  m.fftPlan = nullptr;
  m.window = {};
  m.frame = {};
  m.scratch = {};
  m.spectrum = {};
  m.wf.mag = {};
}

} // namespace tav::ftx
