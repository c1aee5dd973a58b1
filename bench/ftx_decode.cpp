// Wall time of whole FT8 and FT4 slots through the decoder (one thread), and the heap
// memory one decode holds at its peak.
#include "../tests/tools/ftx_slots.h"

#include "ftx/decode.h"

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

// The counting operator new below hands out malloc'd memory on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Every operator new of the process is counted, so the decode's own allocations show.
std::atomic<long> heapInUse{0};
std::atomic<long> heapPeak{0};

void noteAllocation(long bytes) {
  const long now = heapInUse.fetch_add(bytes) + bytes;
  long peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

} // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  noteAllocation(static_cast<long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  heapInUse.fetch_sub(static_cast<long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

using tav::ftx::protocol;

const std::vector<float>& ft8Slot() {
  static const auto slot = tav::ftxtest::busySlot();
  return slot;
}

// Fifteen FT4 stations of the same kinds, -16..+5 dB, over a full 7.5 s slot.
const std::vector<float>& ft4Slot() {
  static const auto slot = [] {
    std::vector<tav::ftxgen::signalSpec> signals;
    tav::ftxgen::noiseSource random(41);
    for (int i = 0; i < 15; ++i) {
      signals.push_back({tav::ftxgen::randomMessage(random), 200.0 + 190.0 * i,
                         0.1 + 0.05 * (i % 8), 5.0 - 1.5 * i});
    }
    return tav::ftxgen::makeSlot(signals, protocol::FT4, 90000, 0.02, 42);
  }();
  return slot;
}

// Counters: messages decoded, and the peak heap held by one decode (bytes above what
// was in use before it), plus the FFT plan, which KISS FFT keeps in memory we allocate
// with malloc and so is outside the operator new count.
void decodeSlot(benchmark::State& state, const std::vector<float>& slot, const char* mode,
                int fftSize) {
  std::size_t planBytes = 0;
  kiss_fftr_alloc(fftSize, 0, nullptr, &planBytes);
  std::size_t messages = 0;
  long peak = 0;
  for (auto _ : state) {
    const long before = heapInUse.load();
    heapPeak.store(before);
    const auto result = tav::ftx::DecodeMode(slot, mode);
    benchmark::DoNotOptimize(result.data());
    messages = result.size();
    peak = std::max(peak, heapPeak.load() - before);
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak + static_cast<long>(planBytes));
}

void BM_FT8BusySlot(benchmark::State& state) {
  decodeSlot(state, ft8Slot(), "FT8", 3840);
}
void BM_FT4BusySlot(benchmark::State& state) {
  decodeSlot(state, ft4Slot(), "FT4", 1152);
}
void BM_FT8Silence(benchmark::State& state) {
  static const std::vector<float> silence(180000, 0.0f);
  decodeSlot(state, silence, "FT8", 3840);
}

} // namespace

BENCHMARK(BM_FT8BusySlot)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly();
BENCHMARK(BM_FT4BusySlot)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly();
BENCHMARK(BM_FT8Silence)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly();
BENCHMARK_MAIN();
