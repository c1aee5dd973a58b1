// "/lines" with a full 600-line buffer: whole requests over loopback (keep-alive) and the
// snapshot-and-encode step alone.
#include "cluster/cluster.h"
#include "server/http_server.h"
#include "server/replies.h"

#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Fills the terminal with 600 spot lines; for i = 361 the line has IK1ABC, 14011.0 (14000 + 361 %
// 350), the mode text "CW 24 dB 28 WPM" and the time 0601Z ((361 / 60) % 24 = 6, 361 % 60 = 1).
void fillWithSpots(tav::Terminal& terminal) {
  const char* modes[] = {"FT8 -12 dB", "CW 24 dB 28 WPM", "RTTY", "USB up 5", ""};
  for (int i = 0; i < 600; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "DX de IK%dABC-#:  %7.1f  JA%dXYZ       %-30s %02d%02dZ",
                  i % 10, 14000.0 + (i % 350), i % 10, modes[i % 5], (i / 60) % 24, i % 60);
    terminal.append(line);
  }
}

void BM_LinesRequest(benchmark::State& state) {
  // Never freed, so the terminal and router stay valid for the server thread, which is never
  // stopped.
  static tav::Terminal& terminal = *new tav::Terminal;
  static tav::Router& router = *new tav::Router;
  // left running until the process ends, like the program's own server
  static tav::HttpServer* http = nullptr;
  // Set up on the first call only; later calls of the benchmark function reuse the same filled
  // buffer and server.
  if (!http) {
    fillWithSpots(terminal);
    tav::registerCluster(router, terminal);
    http = tav::bindLoopback(0).release();
    tav::startServing(*http, router);
  }
  httplib::Client client("127.0.0.1", http->port);
  client.set_keep_alive(true);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto res = client.Get("/lines");
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    // Keeps the size of the last reply; every reply encodes the same unchanged buffer, so
    // iterations times this size gives the bytes processed.
    bytes = res->body.size();
    benchmark::DoNotOptimize(res->body.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LinesRequest)->UseRealTime();

void BM_LinesSnapshotAndEncode(benchmark::State& state) {
  tav::Terminal terminal;
  fillWithSpots(terminal);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The same snapshot and JSON encoding without the socket or the HTTP layer, on a fresh buffer
    // of its own.
    std::string text = tav::jsonText(nlohmann::json(terminal.snapshot()));
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LinesSnapshotAndEncode);

} // namespace

BENCHMARK_MAIN();
